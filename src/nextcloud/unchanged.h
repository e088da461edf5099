// Whether the server already holds a local file as it is, from what a
// PROPFIND of the file's destination told: the same size and the same SHA1,
// or, where the server keeps no SHA1, the same size and modification time
// to the second. Reading a large file for its SHA1 takes minutes, so the
// decision asks for it only where it settles the question.
#ifndef TARVIK_NEXTCLOUD_UNCHANGED_H_
#define TARVIK_NEXTCLOUD_UNCHANGED_H_

#include <cstdint>
#include <string>

#include "webdav/propfind.h"

namespace nextcloud {

enum class ServerCopy {
  kDiffers,      // missing, or not the local file: send it
  kSame,         // the local file as it is: nothing to send
  kCompareSha1,  // same size, and the server names its SHA1: compare them
};

// Compares the local file (|size| bytes, modified at |mtime|, seconds since
// 1970) with what the server holds at its destination; |remote| is null when
// it holds nothing there.
ServerCopy CompareWithServer(int64_t size, int64_t mtime,
                             const webdav::DavEntry* remote);

// The SHA1 among the checksums a server names ("SHA1:… MD5:…"), as 40
// lower-case hex digits; empty when there is none.
std::string OfferedSha1(const webdav::DavEntry& remote);

}  // namespace nextcloud

#endif  // TARVIK_NEXTCLOUD_UNCHANGED_H_
