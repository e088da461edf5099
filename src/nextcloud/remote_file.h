// What the server holds at a file's destination, asked with PROPFIND: to
// skip a file it holds unchanged, to check what a finished upload left
// there, and to prove an assembly whose answer was lost.
#ifndef TARVIK_NEXTCLOUD_REMOTE_FILE_H_
#define TARVIK_NEXTCLOUD_REMOTE_FILE_H_

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "nextcloud/remote_names.h"
#include "webdav/dav.h"

namespace nextcloud {

// One look at a destination.
struct RemoteFile {
  long status = 0;  // the PROPFIND's answer
  // What the server holds there: set with a 207 that names it.
  std::optional<webdav::DavEntry> entry;
  // The answer's text, when it was not a 207 (see webdav::RefusalText).
  std::string refusal;
};

// Looks at |url|. No complete answer after the retries, or a size that is
// none, fails.
base::Error LookAt(webdav::Dav* dav, const RemoteUrl& url, RemoteFile* file);

// Checks what the server holds at |url| after it acknowledged a file of
// |size| bytes: the file must be there with that size. A server without
// PROPFIND (405, 501) leaves it unchecked (|*unchecked|); any other answer
// fails, naming it.
base::Error CheckArrival(webdav::Dav* dav, const RemoteUrl& url, int64_t size,
                         bool* unchecked);

// The file of |size| bytes, modified at |mtime| (seconds since 1970), with
// the SHA1 |sha1|, has arrived at a destination that now holds |now|, and of
// which |before| was seen before it was sent: the server keeps its SHA1, or
// the size and time are the file's and the destination changed meanwhile (a
// new ETag, or nothing there before). Nothing else proves it: an older file
// of the same size and time is no proof, nor is a checksum a server kept
// from the file it replaced.
bool Arrived(const webdav::DavEntry& now, int64_t size, int64_t mtime,
             const std::string& sha1, const RemoteFile& before);

}  // namespace nextcloud

#endif  // TARVIK_NEXTCLOUD_REMOTE_FILE_H_
