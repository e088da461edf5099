#include "publication/windows.h"

namespace publication {

common::Error WindowsPub(config::GlobalConf) { return common::Error("not built yet"); }

}  // namespace publication
