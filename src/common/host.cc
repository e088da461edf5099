#include "common/host.h"

#include "base/text.h"
#include "platform/platform.h"

namespace common {

base::Error GetHostname(std::string* name) {
  std::string host, err;
  if (!platform::HostName(&host, &err)) return base::Error::FinalUnlogged(err);
  *name = base::ToUpper(host);
  return base::Error();
}

}  // namespace common
