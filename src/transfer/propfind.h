// Asking a WebDAV server what it holds at a URL: PROPFIND for a resource's
// size, time and checksums, and with depth 1 for those of its members.
#ifndef TARVIK_TRANSFER_PROPFIND_H_
#define TARVIK_TRANSFER_PROPFIND_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "http/client.h"
#include "transfer/retry.h"

namespace transfer {

// One resource of a multistatus answer.
struct DavEntry {
  std::string path;  // the href's path, percent-escapes decoded
  bool collection = false;
  int64_t length = -1;        // getcontentlength; -1 when not given
  std::string last_modified;  // getlastmodified, as the server wrote it
  std::string checksums;      // oc:checksums, such as "SHA1:… MD5:…"

  // The last segment of |path| (a trailing "/" ignored).
  std::string Name() const;
};

struct PropfindAnswer {
  long status = 0;
  std::vector<DavEntry> entries;  // parsed from a 207 answer
};

// PROPFIND |request|'s URL (method, body and Depth are set here; the URL,
// credentials and limits come from |request|) with depth 0 or 1, retried as
// |retries| allows. A 207 whose body is no multistatus fails.
base::Error Propfind(http::Sender* sender, http::Request request, int depth,
                     Retries* retries, PropfindAnswer* answer);

// The resources of a multistatus document, with the properties that came
// with status 200.
base::Error ParseMultistatus(const std::string& xml,
                             std::vector<DavEntry>* entries);

}  // namespace transfer

#endif  // TARVIK_TRANSFER_PROPFIND_H_
