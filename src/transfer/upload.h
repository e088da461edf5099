// Sending one local file to an HTTP server with Basic authentication, with
// the progress line on standard error. Generic: the callers give complete
// URLs, the credentials and their own log prefix.
#ifndef TARVIK_TRANSFER_UPLOAD_H_
#define TARVIK_TRANSFER_UPLOAD_H_

#include <string>

#include "base/error.h"
#include "transfer/options.h"

namespace transfer {

// Sends the file |path| to |link| with PUT and the progress line, its length
// declared up front. Every failure is final, under |logPrefix|. |shownLink|,
// when given, is how the messages write |link| (its names not percent-encoded).
// The body moves no faster than |options| allow.
base::Error UploadFileToURL(const std::string& path, const std::string& link,
                            const std::string& user, const std::string& pass,
                            const std::string& logPrefix,
                            const std::string& shownLink = std::string(),
                            const Options& options = Options());

}  // namespace transfer

#endif  // TARVIK_TRANSFER_UPLOAD_H_
