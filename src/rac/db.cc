#include "rac/db.h"

namespace rac {

common::Error CreateDB(config::GlobalConf) { return common::Error("not built yet"); }

}  // namespace rac
