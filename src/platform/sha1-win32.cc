#include <windows.h>
// bcrypt.h needs the types of windows.h.
#include <bcrypt.h>

#include <cstdio>
#include <vector>

#include "platform/sha1.h"

namespace platform {

struct Sha1::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;

  void Open() { BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0); }
  ~State() {
    if (hash) BCryptDestroyHash(hash);
    if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

Sha1::Sha1() : state_(std::make_unique<State>()) {
  BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA1_ALGORITHM,
                              nullptr, 0);
  state_->Open();
}

Sha1::~Sha1() = default;

void Sha1::Update(const void* data, size_t size) {
  // BCrypt takes at most 4 GiB at a time.
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    ULONG piece = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
    BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes), piece, 0);
    bytes += piece;
    size -= piece;
  }
}

std::string Sha1::HexDigest() {
  unsigned char digest[20];
  BCryptFinishHash(state_->hash, digest, sizeof(digest), 0);
  BCryptDestroyHash(state_->hash);
  state_->hash = nullptr;
  state_->Open();
  std::string hex;
  char pair[3];
  for (unsigned char byte : digest) {
    std::snprintf(pair, sizeof(pair), "%02x", byte);
    hex += pair;
  }
  return hex;
}

}  // namespace platform
