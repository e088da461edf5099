#include "transfer/range_sha1.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/platform.h"
#include "platform/sha1.h"

namespace transfer {

namespace {

constexpr int64_t kPiece = int64_t{256} * 1024;

}  // namespace

base::Error RangeSha1(const std::string& path, int64_t offset, int64_t length,
                      std::string* hex) {
  if (offset < 0 || length < 0)
    return base::Error("неверный участок файла " + path + ": смещение " +
                       std::to_string(offset) + ", длина " +
                       std::to_string(length));
  std::ifstream file(platform::PathFromUtf8(path), std::ios::binary);
  if (!file)
    return base::Error(base::OsErrorText("open", path, std::strerror(errno)));
  file.seekg(offset);
  platform::Sha1 sha;
  std::vector<char> buffer(static_cast<size_t>(std::min(length, kPiece)));
  int64_t done = 0;
  while (done < length && file) {
    file.read(buffer.data(),
              static_cast<std::streamsize>(std::min(length - done, kPiece)));
    if (file.bad())
      return base::Error(base::OsErrorText("read", path, std::strerror(errno)));
    sha.Update(buffer.data(), static_cast<size_t>(file.gcount()));
    done += file.gcount();
  }
  if (done < length)
    return base::Error("файл " + path + " короче, чем ожидалось: участок " +
                       std::to_string(offset) + "+" + std::to_string(length) +
                       " выходит за его конец");
  *hex = sha.HexDigest();
  return base::Error();
}

}  // namespace transfer
