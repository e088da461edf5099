// What a WebDAV server says it holds: the multistatus answer to PROPFIND,
// with a resource's size, time, checksums and the room left for it.
#ifndef TARVIK_WEBDAV_PROPFIND_H_
#define TARVIK_WEBDAV_PROPFIND_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace webdav {

// The body of every PROPFIND: the properties read below.
extern const char kPropfindBody[];
// The body of the PROPFIND that asks whose account this is.
extern const char kPrincipalBody[];

// One resource of a multistatus answer.
struct DavEntry {
  std::string path;  // the href's path, percent-escapes decoded
  bool collection = false;
  int64_t length = -1;  // getcontentlength; -1 when not given
  // getcontentlength as the server wrote it when it is no size at all
  // (negative, past 2^63, not a number); empty otherwise.
  std::string bad_length;
  // quota-available-bytes; -1 when not given or not a size (a server writes
  // negative values for "unknown" and "unlimited").
  int64_t quota_available = -1;
  std::string last_modified;  // getlastmodified, as the server wrote it
  std::string checksums;      // oc:checksums, such as "SHA1:… MD5:…"
  std::string etag;           // getetag, as the server wrote it
  // current-user-principal's href, percent-escapes decoded, when asked for.
  std::string principal;

  // The last segment of |path| (a trailing "/" ignored).
  std::string Name() const;
};

struct PropfindAnswer {
  long status = 0;
  std::vector<DavEntry> entries;  // parsed from a 207 answer
  // What an answer other than 207 said, for a message (see RefusalText).
  std::string refusal;
};

// The resources of a multistatus document, with the properties that came
// with status 200. The document is parsed in its own buffer, and in bounded
// memory: one that would take far more than a listing of the most chunks a
// file may have, or that lists more than twice as many resources, fails.
base::Error ParseMultistatus(std::string xml, std::vector<DavEntry>* entries);

}  // namespace webdav

#endif  // TARVIK_WEBDAV_PROPFIND_H_
