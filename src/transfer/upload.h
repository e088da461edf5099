// Sending one local file to an HTTP server with Basic authentication, with
// the progress line on standard error. Generic: the callers give complete
// URLs, the credentials and their own log prefix.
#ifndef TARVIK_TRANSFER_UPLOAD_H_
#define TARVIK_TRANSFER_UPLOAD_H_

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "http/client.h"
#include "transfer/options.h"

namespace transfer {

class FilePart;
class Retries;
class UploadProgress;

// No byte moving for this long cuts an upload's connection.
inline constexpr std::chrono::seconds kUploadStall{120};

// Sends the file |path| to |link| with PUT and the progress line, its length
// declared up front. Every failure is final, under |logPrefix|. |shownLink|,
// when given, is how the messages write |link| (its names not percent-encoded).
// The body moves no faster than |options| allow; a transient failure sends
// the whole file again while |options| allow retries, and a connection on
// which nothing moves for kUploadStall counts as cut. |headers| go with the
// request as they are.
base::Error UploadFileToURL(
    const std::string& path, const std::string& link, const std::string& user,
    const std::string& pass, const std::string& logPrefix,
    const std::string& shownLink = std::string(),
    const Options& options = Options(),
    const std::vector<std::pair<std::string, std::string>>& headers = {});

// Whether the answer to an upload's PUT says that the server stored it.
bool IsUploadDone(long status);

// Sends |request|, a PUT whose body is |body|, while |retries| allow, with
// |progress| started first and broken off before each new try and when the
// upload fails. The failure's text is the message an upload reports.
base::Error SendBody(http::Sender* sender, const http::Request& request,
                     FilePart* body, Retries* retries,
                     UploadProgress* progress);

}  // namespace transfer

#endif  // TARVIK_TRANSFER_UPLOAD_H_
