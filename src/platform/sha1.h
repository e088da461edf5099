// SHA-1 of a stream of bytes, computed by the system's cryptography library
// (libcrypto on POSIX, BCrypt on Windows). Servers such as Nextcloud name a
// file's content by it.
#ifndef TARVIK_PLATFORM_SHA1_H_
#define TARVIK_PLATFORM_SHA1_H_

#include <cstddef>
#include <memory>
#include <string>

namespace platform {

class Sha1 {
 public:
  Sha1();
  ~Sha1();
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;

  void Update(const void* data, size_t size);
  // The digest of everything given so far, as 40 lower-case hex digits. The
  // hash starts afresh afterwards.
  std::string HexDigest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform

#endif  // TARVIK_PLATFORM_SHA1_H_
