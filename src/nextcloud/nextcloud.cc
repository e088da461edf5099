#include "nextcloud/nextcloud.h"

namespace nextcloud {

common::Error Upload(config::GlobalConf) { return common::Error("not built yet"); }
common::Error Download(config::GlobalConf) { return common::Error("not built yet"); }

}  // namespace nextcloud
