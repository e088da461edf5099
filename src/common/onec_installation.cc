#include "common/onec_installation.h"

#include "base/path_rules.h"
#include "base/text.h"
#include "logger/logger.h"
#include "platform/platform.h"

namespace common {

namespace {

const char kClusterManager[] = "rmngr.exe";

// The path of the running cluster manager; a failed search is final.
base::Error ClusterManagerPath(const ProcessLister& lister,
                               const std::string& logPrefix,
                               std::string* path) {
  base::Error err = ProcessPath(lister, kClusterManager, logPrefix, path);
  if (err && !err.IsFinal())
    return base::Error::Final(logPrefix, "Ошибка: " + err.Message());
  return err;
}

bool IsVersionChar(char c) { return (c >= '0' && c <= '9') || c == '.'; }

}  // namespace

std::string OneCInstallation::ToolPath(const std::string& version,
                                       const std::string& tool) const {
  const std::string sep(1, separator);
  return root + sep + version + sep + "bin" + sep + tool;
}

std::string Find1CVersion(std::string_view path) {
  const size_t kLength = 11;
  size_t run = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    run = IsVersionChar(path[i]) ? run + 1 : 0;
    if (run == kLength)
      return std::string(path.substr(i + 1 - kLength, kLength));
  }
  return std::string();
}

base::Error Get1CVersionWindows(const std::string& logPrefix,
                                std::string* version) {
  return Get1CVersionWindows(SystemProcessLister(), logPrefix, version);
}

base::Error Get1CVersionWindows(const ProcessLister& lister,
                                const std::string& logPrefix,
                                std::string* version) {
  std::string path;
  if (base::Error err = ClusterManagerPath(lister, logPrefix, &path))
    return err;
  *version = Find1CVersion(path);
  if (version->empty()) {
    return base::Error::Final(logPrefix,
                              "Не удалось определить версию 1С по пути к " +
                                  std::string(kClusterManager) + ": \"" +
                                  base::TrimSpace(path) + "\"");
  }
  logger::LogOutput("Версия 1С: " + *version, logPrefix);
  return base::Error();
}

base::Error Get1CFolder(const std::string& logPrefix, std::string* folder) {
  return Get1CFolder(SystemProcessLister(), logPrefix, folder);
}

base::Error Get1CFolder(const ProcessLister& lister,
                        const std::string& logPrefix, std::string* out) {
  std::string path;
  if (base::Error err = ClusterManagerPath(lister, logPrefix, &path))
    return err;
  std::string& folder = *out;
  size_t cut = path.rfind('\\');
  if (cut != std::string::npos) {
    folder = base::CleanPath(path.substr(0, cut), /*windows=*/true);
  } else {
    // Not a Windows path (there is no process list off Windows): the
    // platform's own rule for the folder part.
    folder = base::DirName(base::TrimSpace(path), platform::kIsWindows);
  }
  logger::LogOutput("Папка 1С: " + folder, logPrefix);
  return base::Error();
}

}  // namespace common
