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

std::string NotFound() {
  return std::make_error_code(std::errc::no_such_file_or_directory).message();
}

// The status of |path| itself (a link is not followed), or the error.
base::Error StatNoFollow(const std::string& path, platform::FileInfo* info) {
  std::string reason;
  if (!platform::GetFileInfo(platform::PathFromUtf8(path), false, info,
                             &reason))
    return base::Error(base::OsErrorText("lstat", path, reason));
  if (info->type == platform::FileType::kMissing)
    return base::Error(base::OsErrorText("lstat", path, NotFound()));
  return base::Error();
}

// Walks the tree below |dir| (which is a folder) depth-first, names in byte
// order, keeping only the newest file seen. Memory holds one folder's names
// per level, never the whole tree.
base::Error WalkNewest(const std::string& dir, std::string* latest,
                       platform::FileInfo* newest) {
  std::vector<std::string> names;
  std::string reason;
  if (!platform::ListFolder(platform::PathFromUtf8(dir), &names, &reason))
    return base::Error(base::OsErrorText("open", dir, reason));
  std::sort(names.begin(), names.end());

  for (const std::string& name : names) {
    std::string path = dir + platform::kPathSeparator + name;
    platform::FileInfo info;
    if (base::Error err = StatNoFollow(path, &info)) return err;
    if (info.type == platform::FileType::kFolder) {
      if (base::Error err = WalkNewest(path, latest, newest)) return err;
      continue;
    }
    if (info.mod_time > newest->mod_time) {
      *newest = info;
      *latest = path;
    }
  }
  return base::Error();
}

}  // namespace

std::string ReplacePathSeparator(std::string_view path) {
  return base::ReplaceAll(path, "/", std::string(1, platform::kPathSeparator));
}

FileFacts ReadFileFacts(const std::string& path) {
  FileFacts facts;
  facts.path = path;
  platform::FileInfo info;
  std::string reason;
  if (!platform::GetFileInfo(platform::PathFromUtf8(path), true, &info,
                             &reason) ||
      info.type != platform::FileType::kFile)
    return facts;
  facts.regular = true;
  facts.size = info.size;
  facts.mtime = info.mod_time;
  return facts;
}

base::Error GetLatestFile(const std::string& folderPath, FileFacts* latest) {
  *latest = FileFacts();
  std::string root = ReplacePathSeparator(folderPath);
  platform::FileInfo info;
  if (base::Error err = StatNoFollow(root, &info)) return err;

  platform::FileInfo newest;
  std::string found;
  if (info.type == platform::FileType::kFolder) {
    if (base::Error err = WalkNewest(root, &found, &newest)) return err;
  } else if (info.mod_time > 0) {
    newest = info;
    found = root;
  }
  if (found.empty()) return base::Error();
  std::string path =
      ReplacePathSeparator(base::CleanPath(found, platform::kIsWindows));
  // A link's own status says nothing of the file it names.
  if (newest.type != platform::FileType::kFile) {
    *latest = ReadFileFacts(path);
    return base::Error();
  }
  latest->path = path;
  latest->regular = true;
  latest->size = newest.size;
  latest->mtime = newest.mod_time;
  return base::Error();
}

namespace {

// True when nothing is at |path|. A path that runs into a file where a
// folder should be ("ok.yaml/", "ok.yaml/sub") names something that exists
// but cannot be used as given, and its reader reports why. POSIX calls that
// "not a folder", Windows "nothing there"; so when nothing is there, the
// nearest part of the path that exists decides: a folder means missing. A
// failure other than "nothing there" (no access) means something is there.
bool NothingAt(const std::string& path) {
  std::string_view part = path;
  bool whole = true;
  while (!part.empty()) {
    platform::FileInfo info;
    std::string reason;
    if (!platform::GetFileInfo(platform::PathFromUtf8(part), true, &info,
                               &reason))
      return false;
    if (info.type != platform::FileType::kMissing)
      return !whole && info.type == platform::FileType::kFolder;
    // Up: first the trailing separators go, then the last element.
    size_t end = part.find_last_not_of("/\\");
    if (end == std::string_view::npos) break;
    if (end + 1 < part.size()) {
      part = part.substr(0, end + 1);
    } else {
      size_t separator = part.find_last_of("/\\");
      if (separator == std::string_view::npos) break;
      part = part.substr(0, separator);
    }
    whole = false;
  }
  return true;
}

}  // namespace

bool PathExist(const std::string& path, base::Error* err) {
  std::string trimmed = base::TrimSpace(path);
  if (trimmed.empty() || NothingAt(trimmed)) {
    if (err) *err = base::Error(base::OsErrorText("stat", trimmed, NotFound()));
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
  platform::FileInfo info;
  std::string reason;
  if (platform::GetFileInfo(p, true, &info, &reason) &&
      info.type == platform::FileType::kFolder)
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
  platform::FileInfo info;
  std::string reason;
  if (!platform::GetFileInfo(platform::PathFromUtf8(path), true, &info,
                             &reason))
    return base::Error(base::OsErrorText("stat", path, reason));
  if (info.type == platform::FileType::kMissing)
    return base::Error(base::OsErrorText("stat", path, NotFound()));
  if (info.type == platform::FileType::kFile) *size = info.size;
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
