#include "onec/db.h"

namespace onec {

common::Error CreateDB(config::GlobalConf) { return common::Error("not built yet"); }

}  // namespace onec
