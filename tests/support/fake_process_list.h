// A process list for tests that knows the executable paths of a few running
// processes by image name.
#ifndef TARVIK_TESTS_SUPPORT_FAKE_PROCESS_LIST_H_
#define TARVIK_TESTS_SUPPORT_FAKE_PROCESS_LIST_H_

#include <map>
#include <string>

#include "common/processes.h"

namespace standin {

class FakeProcessList : public common::ProcessLister {
 public:
  std::map<std::string, std::string> paths;

  base::Error ExecutablePath(const std::string& processName,
                             std::string* path) const override {
    path->clear();
    auto it = paths.find(processName);
    if (it == paths.end())
      return base::Error("Процесс " + processName + " не найден");
    *path = it->second;
    return base::Error();
  }
};

}  // namespace standin

#endif  // TARVIK_TESTS_SUPPORT_FAKE_PROCESS_LIST_H_
