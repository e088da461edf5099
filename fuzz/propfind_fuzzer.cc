// The PROPFIND answer reader on any body a server may send. Whatever the
// bytes: the resources of a multistatus, or an error and no resource; the
// same body always read the same way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "webdav/propfind.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Same(const webdav::DavEntry& a, const webdav::DavEntry& b) {
  return a.path == b.path && a.collection == b.collection &&
         a.length == b.length && a.last_modified == b.last_modified &&
         a.checksums == b.checksums;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string xml(reinterpret_cast<const char*>(data), size);

  std::vector<webdav::DavEntry> entries(1);
  base::Error err = webdav::ParseMultistatus(xml, &entries);
  if (err) {
    Check(!err.Message().empty());
    Check(entries.empty());
  }
  for (const webdav::DavEntry& e : entries) {
    Check(e.length >= -1);
    Check(e.Name().find('/') == std::string::npos);
  }

  std::vector<webdav::DavEntry> again;
  base::Error err_again = webdav::ParseMultistatus(xml, &again);
  Check(static_cast<bool>(err) == static_cast<bool>(err_again));
  Check(err.Message() == err_again.Message());
  Check(entries.size() == again.size());
  for (size_t i = 0; i < entries.size(); ++i) Check(Same(entries[i], again[i]));
  return 0;
}
