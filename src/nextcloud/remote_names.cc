#include "nextcloud/remote_names.h"

#include "base/path_rules.h"
#include "base/text.h"
#include "common/files_and_folders.h"
#include "http/url.h"
#include "platform/platform.h"

namespace nextcloud {

std::string FileExtension(std::string_view file) {
  for (size_t i = file.size(); i > 0; --i) {
    char c = file[i - 1];
    if (c == '/' || c == '\\') break;
    if (c == '.') return std::string(file.substr(i - 1));
  }
  return std::string();
}

std::string RemoteFileName(const std::string& file,
                           const std::string& uploadFile,
                           const std::string& uploadDir,
                           const std::string& postfix) {
  std::string filenamePostfix =
      (postfix.empty() ? std::string() : "_" + postfix) + FileExtension(file);
  std::string fileName;
  if (!base::TrimSpace(uploadFile).empty())
    fileName = common::FileNameWithoutExt(file) + filenamePostfix;
  if (!base::TrimSpace(uploadDir).empty()) {
    std::string folder = base::DirName(file, platform::kIsWindows);
    fileName = base::BaseName(folder, platform::kIsWindows) + filenamePostfix;
  }
  return fileName;
}

std::string LinkSegment(std::string_view segment) {
  static const std::string_view kNotLiteral = "\"#%/<>?[\\]^`{|}";
  std::string out;
  for (char c : segment) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F ||
        kNotLiteral.find(c) != std::string_view::npos) {
      static const char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

RemoteUrl RemoteUrl::At(const std::string& base) {
  return {http::MaskPassword(base), base, base};
}

RemoteUrl RemoteUrl::Child(std::string_view segment) const {
  return {shown + "/" + std::string(segment), link + "/" + LinkSegment(segment),
          wire + "/" + http::EscapePathSegment(segment)};
}

}  // namespace nextcloud
