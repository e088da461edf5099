#include "common/files_and_folders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "base/path_rules.h"
#include "base/text.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace common {

namespace {

// Walks the tree below |dir| (which is a folder) depth-first, names in byte
// order, keeping only the newest file seen. Memory holds one folder's names
// per level, never the whole tree.
base::Error WalkNewest(const std::string& dir, int64_t* newest,
                       std::string* latest) {
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(platform::PathFromUtf8(dir), ec), end;
       !ec && it != end; it.increment(ec)) {
    names.push_back(platform::PathToUtf8(it->path().filename()));
  }
  if (ec) return base::Error(base::OsErrorText("open", dir, ec.message()));
  std::sort(names.begin(), names.end());

  for (const std::string& name : names) {
    std::string path = dir + platform::kPathSeparator + name;
    fs::path p = platform::PathFromUtf8(path);
    fs::file_status st = fs::symlink_status(p, ec);
    if (ec) return base::Error(base::OsErrorText("lstat", path, ec.message()));
    if (fs::is_directory(st)) {
      if (base::Error err = WalkNewest(path, newest, latest)) return err;
      continue;
    }
    int64_t mtime = 0;
    std::string reason;
    if (!platform::ModTimeNoFollow(p, &mtime, &reason))
      return base::Error(base::OsErrorText("lstat", path, reason));
    if (mtime > *newest) {
      *newest = mtime;
      *latest = path;
    }
  }
  return base::Error();
}

}  // namespace

std::string ReplacePathSeparator(std::string_view path) {
  return base::ReplaceAll(path, "/", std::string(1, platform::kPathSeparator));
}

base::Error GetLatestFile(const std::string& folderPath, std::string* latest) {
  latest->clear();
  std::string root = ReplacePathSeparator(folderPath);
  fs::path p = platform::PathFromUtf8(root);
  std::error_code ec;
  fs::file_status st = fs::symlink_status(p, ec);
  if (ec || st.type() == fs::file_type::not_found) {
    std::string reason =
        ec ? ec.message()
           : std::make_error_code(std::errc::no_such_file_or_directory)
                 .message();
    return base::Error(base::OsErrorText("lstat", root, reason));
  }

  int64_t newest = 0;
  std::string found;
  if (fs::is_directory(st)) {
    if (base::Error err = WalkNewest(root, &newest, &found)) return err;
  } else {
    std::string reason;
    if (!platform::ModTimeNoFollow(p, &newest, &reason))
      return base::Error(base::OsErrorText("lstat", root, reason));
    if (newest > 0) found = root;
  }
  if (!found.empty())
    *latest =
        ReplacePathSeparator(base::CleanPath(found, platform::kIsWindows));
  return base::Error();
}

namespace {

// True when a status query that found nothing means that nothing is there:
// the nearest part of the path that exists is a folder, or no part does. A
// file where a folder should be ("ok.yaml/", "ok.yaml/sub", which the system
// reports as not found too) names something that exists but cannot be used
// as given: its reader reports why.
bool TrulyMissing(const std::string& path) {
  for (fs::path up = platform::PathFromUtf8(path).parent_path(); !up.empty();
       up = up.parent_path()) {
    std::error_code ec;
    fs::file_status st = fs::status(up, ec);
    if (st.type() != fs::file_type::not_found) return fs::is_directory(st);
    if (up == up.parent_path()) break;  // the root
  }
  return true;
}

}  // namespace

bool PathExist(const std::string& path, base::Error* err) {
  std::string trimmed = base::TrimSpace(path);
  std::error_code ec;
  fs::file_status st = fs::status(platform::PathFromUtf8(trimmed), ec);
  if (trimmed.empty() ||
      (st.type() == fs::file_type::not_found && TrulyMissing(trimmed))) {
    if (err) {
      *err = base::Error(base::OsErrorText(
          "stat", trimmed,
          std::make_error_code(std::errc::no_such_file_or_directory)
              .message()));
    }
    return false;
  }
  if (err) *err = base::Error();
  return true;
}

base::Error GetFileContent(const std::string& filePath, std::string* content) {
  content->clear();
  base::Error err;
  if (!PathExist(filePath, &err)) return err;
  fs::path p = platform::PathFromUtf8(filePath);
  std::error_code ec;
  if (fs::is_directory(p, ec))
    return base::Error(base::OsErrorText(
        "read", filePath,
        std::make_error_code(std::errc::is_a_directory).message()));
  std::ifstream in(p, std::ios::binary);
  if (!in)
    return base::Error(
        base::OsErrorText("open", filePath, std::strerror(errno)));
  // istream::read turns a failed read into badbit; a stream iterator would
  // let the library's exception escape.
  std::string data;
  char buffer[1 << 16];
  while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0)
    data.append(buffer, static_cast<size_t>(in.gcount()));
  if (in.bad())
    return base::Error(
        base::OsErrorText("read", filePath, std::strerror(errno)));
  *content = base::TrimSpace(data);
  return base::Error();
}

base::Error GetFileSize(const std::string& path, int64_t* size) {
  *size = 0;
  base::Error err;
  if (!PathExist(path, &err)) return err;
  std::error_code ec;
  fs::path p = platform::PathFromUtf8(path);
  fs::file_status st = fs::status(p, ec);
  if (ec) return base::Error(base::OsErrorText("stat", path, ec.message()));
  if (!fs::is_regular_file(st)) return base::Error();
  uintmax_t n = fs::file_size(p, ec);
  if (ec) return base::Error(base::OsErrorText("stat", path, ec.message()));
  *size = static_cast<int64_t>(n);
  return base::Error();
}

std::string FileNameWithoutExt(std::string_view fileName) {
  size_t cut = fileName.size();
  for (size_t i = fileName.size(); i > 0; --i) {
    char c = fileName[i - 1];
    if (c == '/' || c == '\\') break;
    if (c == '.') {
      cut = i - 1;
      break;
    }
  }
  return base::BaseName(fileName.substr(0, cut), platform::kIsWindows);
}

base::Error FindAfterStringInTextFile(const std::string& path,
                                      const std::string& searchString,
                                      const std::string& logPrefix,
                                      std::string* rest) {
  rest->clear();
  std::ifstream in(platform::PathFromUtf8(path), std::ios::binary);
  if (!in) {
    return base::Error::Final(
        logPrefix, "Ошибка открытия файла: " +
                       base::OsErrorText("open", path, std::strerror(errno)));
  }
  // Lines of any length are read: a long line must not hide a later match.
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string trimmed = base::TrimSpace(line);
    if (trimmed.compare(0, searchString.size(), searchString) == 0) {
      *rest = trimmed.substr(searchString.size());
      break;
    }
  }
  return base::Error();
}

}  // namespace common
