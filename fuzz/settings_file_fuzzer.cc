// The settings-file readers on files of any content. Whatever the bytes,
// a reader either decodes a record or fails with "в файле <path>: ..." and
// leaves the record all empty; it never crashes or hangs.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/conf.h"
#include "config/model.h"
#include "config/settings_file.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

const std::string& ScratchFile() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/tarvik-settings-fuzz-" +
           std::to_string(getpid()) + ".yaml";
  }();
  return path;
}

void WriteScratch(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(ScratchFile().c_str(), "wb");
  Check(f != nullptr);
  Check(std::fwrite(data, 1, size, f) == size);
  Check(std::fclose(f) == 0);
}

// Every field that has a settings key under |prefix| is empty, false or 0.
bool AllEmpty(config::GlobalConf& conf, std::string_view prefix) {
  for (const config::FlagSpec& f : config::Flags()) {
    if (f.key.empty() || f.key.substr(0, prefix.size()) != prefix) continue;
    if (f.text && !f.text(conf).empty()) return false;
    if (f.boolean && f.boolean(conf)) return false;
    if (f.integer && f.integer(conf) != 0) return false;
  }
  return true;
}

bool IsOrderlyError(const base::Error& err) {
  return err.Message().rfind("в файле \"", 0) == 0;
}

struct RemoveAtExit {
  ~RemoveAtExit() { std::remove(ScratchFile().c_str()); }
} remove_at_exit;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteScratch(data, size);

  config::GlobalConf all;
  if (base::Error err = config::GetAllConf(ScratchFile(), &all)) {
    Check(IsOrderlyError(err));
    Check(AllEmpty(all, ""));
  }

  config::GlobalConf holder;
  if (base::Error err = config::GetVaultConf(ScratchFile(), &holder.Vault)) {
    Check(IsOrderlyError(err));
    Check(AllEmpty(holder, "vault."));
  }
  return 0;
}
