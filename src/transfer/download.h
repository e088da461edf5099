// Fetching one file from an HTTP server with Basic authentication into a
// local folder, with the progress bar on standard error. Generic: the callers
// give complete URLs, the credentials and their own log prefix.
#ifndef TARVIK_TRANSFER_DOWNLOAD_H_
#define TARVIK_TRANSFER_DOWNLOAD_H_

#include <cstdint>
#include <string>

#include "base/error.h"
#include "webdav/dav.h"
#include "webdav/settings.h"

namespace transfer {

// The last segment of the URL's path, percent-escapes decoded; empty when
// the path ends with "/".
base::Error GetFilenameFromURL(const std::string& u, std::string* name);

// Fetches |u| into the folder |dest| under the name the URL gives, with the
// progress bar, and reports the saved file under |logPrefix|. The body goes
// into a temporary file beside the target, which replaces the target only
// once the whole body has arrived; on failure nothing of it stays behind.
// Ctrl+C and the like stop it; |wiring| is the tests' (a sender, a sleeper),
// its stop signal set here.
base::Error DownloadFileByURL(const std::string& u, const std::string& dest,
                              const std::string& login, const std::string& pass,
                              const std::string& logPrefix,
                              const webdav::Settings& settings = {},
                              webdav::Wiring wiring = {});

}  // namespace transfer

#endif  // TARVIK_TRANSFER_DOWNLOAD_H_
