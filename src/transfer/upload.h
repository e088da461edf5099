// Sending one local file, or a part of it, with PUT through the WebDAV
// client, with the progress line on standard error.
#ifndef TARVIK_TRANSFER_UPLOAD_H_
#define TARVIK_TRANSFER_UPLOAD_H_

#include <cstdint>
#include <string>

#include "base/error.h"
#include "webdav/dav.h"

namespace transfer {

class Bandwidth;
class FilePart;
class UploadProgress;

// Sends |body| to |url| with PUT, retried as |dav| allows, with |progress|
// started first and broken off before each new try and when the upload
// fails. Success is a complete 200, 201 or 204 answer; the failure's text is
// the message an upload reports, and |status|, when given, keeps the status
// of a complete answer that refused the body (else 0).
base::Error SendBody(webdav::Dav* dav, const webdav::Url& url, FilePart* body,
                     const webdav::Headers& headers, UploadProgress* progress,
                     long* status = nullptr);

// Sends the file |path| to |url| with PUT and the progress line, its length
// declared up front: |size| as the caller saw it, or with -1 as its status
// tells now. Every failure is final, under |logPrefix|. |headers| go with the
// request as they are; the body draws on |budget|, when given.
base::Error UploadFileToURL(webdav::Dav* dav, const std::string& path,
                            int64_t size, const webdav::Url& url,
                            const std::string& logPrefix,
                            const webdav::Headers& headers = {},
                            long* status = nullptr,
                            Bandwidth* budget = nullptr);

}  // namespace transfer

#endif  // TARVIK_TRANSFER_UPLOAD_H_
