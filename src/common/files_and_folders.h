// File and path helpers shared by the commands. Paths are UTF-8 text; both
// "/" and "\" count as separators where the platform's path rules apply.
#ifndef TARVIK_COMMON_FILES_AND_FOLDERS_H_
#define TARVIK_COMMON_FILES_AND_FOLDERS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace common {

// Every "/" replaced by the platform's path separator.
std::string ReplacePathSeparator(std::string_view path);

// A local file as one look at its status saw it.
struct FileFacts {
  std::string path;
  bool regular = false;  // a regular file: its size and time are known
  int64_t size = -1;     // bytes; -1 unless |regular|
  int64_t mtime = 0;     // whole seconds since 1970
};

// The facts of |path|, links followed. |regular| is false when they cannot
// be read or the path names no regular file.
FileFacts ReadFileFacts(const std::string& path);

// The newest file under |folderPath| (depth-first, names in byte order,
// links not followed, ties keep the first met), with the facts the walk saw
// of it; a link found newest is followed once for them. An empty path when
// there is none. A walk error stops the search and is returned with an empty
// path.
base::Error GetLatestFile(const std::string& folderPath, FileFacts* latest);

// The whole file, white space trimmed at both ends.
base::Error GetFileContent(const std::string& filePath, std::string* content);

// Size in bytes as the file's status reports it.
base::Error GetFileSize(const std::string& path, int64_t* size);

// Whether the path (trimmed of white space) exists. Only "not found" is an
// error; any other status failure still counts as existing.
bool PathExist(const std::string& path, base::Error* err = nullptr);

// "C:\backup\base.bak" -> "base"; "archive.tar.gz" -> "archive.tar".
std::string FileNameWithoutExt(std::string_view fileName);

// The rest of the first line (trimmed) that begins with |searchString|, or
// empty. A file that cannot be opened is a final error under |logPrefix|.
base::Error FindAfterStringInTextFile(const std::string& path,
                                      const std::string& searchString,
                                      const std::string& logPrefix,
                                      std::string* rest);

}  // namespace common

#endif  // TARVIK_COMMON_FILES_AND_FOLDERS_H_
