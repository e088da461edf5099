#include "nextcloud/unchanged.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"
#include "http/http_date.h"

namespace nextcloud {

namespace {

bool IsHexDigest(const std::string& text) {
  return text.size() == 40 &&
         std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isxdigit(c) != 0; });
}

}  // namespace

std::string OfferedSha1(const webdav::DavEntry& remote) {
  const std::string prefix = "sha1:";
  for (const std::string& word : base::Split(remote.checksums, " ")) {
    std::string sum = base::ToLower(base::TrimSpace(word));
    if (!sum.starts_with(prefix)) continue;
    std::string hex = sum.substr(prefix.size());
    if (IsHexDigest(hex)) return hex;
  }
  return std::string();
}

ServerCopy CompareWithServer(int64_t size, int64_t mtime,
                             const webdav::DavEntry* remote) {
  if (remote == nullptr || remote->collection || remote->length != size)
    return ServerCopy::kDiffers;
  if (!OfferedSha1(*remote).empty()) return ServerCopy::kCompareSha1;
  int64_t remote_mtime = 0;
  if (http::ParseHttpDate(remote->last_modified, &remote_mtime) &&
      remote_mtime == mtime)
    return ServerCopy::kSame;
  return ServerCopy::kDiffers;
}

}  // namespace nextcloud
