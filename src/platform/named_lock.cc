#include "platform/named_lock.h"

#include "platform/sha1.h"

namespace platform {

std::string NamedLockName(std::string_view key) {
  Sha1 sha;
  sha.Update(key.data(), key.size());
  return "tarvik-" + sha.HexDigest().substr(0, 16);
}

}  // namespace platform
