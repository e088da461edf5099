// File-name and path helpers on names of any content, under both the
// Windows and the POSIX path rules, and the quoting used in messages.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/path_rules.h"
#include "base/text.h"
#include "common/files_and_folders.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool HasSeparator(std::string_view s, bool windows) {
  return s.find('/') != std::string_view::npos ||
         (windows && s.find('\\') != std::string_view::npos);
}

// A last element: never empty, and free of separators unless it is the one
// separator that stands for the root.
void CheckLastElement(const std::string& name, bool windows) {
  Check(!name.empty());
  Check(!HasSeparator(name, windows) || name == (windows ? "\\" : "/"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  std::string stem = common::FileNameWithoutExt(input);
  Check(!stem.empty());

  for (bool windows : {false, true}) {
    CheckLastElement(base::BaseName(input, windows), windows);
    std::string clean = base::CleanPath(input, windows);
    Check(!clean.empty());
    std::string dir = base::DirName(input, windows);
    Check(!dir.empty());
    if (!windows) {
      Check(base::CleanPath(clean, false) == clean);
      Check(base::CleanPath(dir, false) == dir);
    }
  }

  std::string quoted = base::Quote(input);
  Check(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
  Check(base::IsValidUtf8(quoted));
  base::DisplayWidth(input);
  return 0;
}
