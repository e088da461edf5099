#include "nextcloud/remote_names.h"

#include "base/path_rules.h"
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

std::string RemoteFileName(const std::string& file, NameFrom from,
                           const std::string& postfix) {
  std::string filenamePostfix =
      (postfix.empty() ? std::string() : "_" + postfix) + FileExtension(file);
  switch (from) {
    case NameFrom::kNothing:
      break;
    case NameFrom::kFile:
      return common::FileNameWithoutExt(file) + filenamePostfix;
    case NameFrom::kFolder: {
      std::string folder = base::DirName(file, platform::kIsWindows);
      return base::BaseName(folder, platform::kIsWindows) + filenamePostfix;
    }
  }
  return std::string();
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

webdav::Url AsFile(const RemoteUrl& url) { return {url.wire, url.shown}; }

webdav::Url AsFolder(const RemoteUrl& url) {
  return {url.wire + "/", url.shown + "/"};
}

}  // namespace nextcloud
