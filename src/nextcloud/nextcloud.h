// Exchange with a Nextcloud server over WebDAV.
#ifndef TARVIK_NEXTCLOUD_NEXTCLOUD_H_
#define TARVIK_NEXTCLOUD_NEXTCLOUD_H_

#include <cstdint>
#include <string>

#include "base/error.h"
#include "config/conf.h"

namespace nextcloud {

inline const std::string logPrefix = "[Nextcloud]";

// Sends the named files and the newest file of each named folder.
base::Error Upload(config::GlobalConf g);

// The failure of a file of |size| bytes for which the server has no room:
// |available| bytes where it told, -1 when it only refused (507).
std::string NoRoomText(const std::string& file, int64_t size,
                       int64_t available);

// Fetches Nextcloud.Download.URL into Nextcloud.Download.Dest.
base::Error Download(config::GlobalConf g);

}  // namespace nextcloud

#endif  // TARVIK_NEXTCLOUD_NEXTCLOUD_H_
