// The place on disk that a download writes to: the file that a link there
// leads to, and whether its folder has room for the file.
#ifndef TARVIK_TRANSFER_DOWNLOAD_TARGET_H_
#define TARVIK_TRANSFER_DOWNLOAD_TARGET_H_

#include <cstdint>
#include <string>

#include "base/error.h"

namespace transfer {

// Where the file at |path| really lives: a symbolic link is followed, link
// by link, to the file it names, which need not exist yet.
base::Error FollowLinks(const std::string& path, std::string* real);

// Fails at once when the folder of |path| has less room than |size| bytes;
// room that cannot be read is not checked.
base::Error CheckFreeSpace(const std::string& path, int64_t size);

}  // namespace transfer

#endif  // TARVIK_TRANSFER_DOWNLOAD_TARGET_H_
