// Exchange with a Nextcloud server over WebDAV.
#ifndef TARVIK_NEXTCLOUD_NEXTCLOUD_H_
#define TARVIK_NEXTCLOUD_NEXTCLOUD_H_

#include <cstdint>
#include <string>

#include "base/error.h"
#include "nextcloud/plan.h"

namespace nextcloud {

inline const std::string logPrefix = "[Nextcloud]";

// Sends the named files and the newest file of each named folder.
base::Error Upload(const UploadPlan& plan);

// The failure of a file of |size| bytes for which the server has no room:
// |available| bytes where it told, -1 when it only refused (507).
std::string NoRoomText(const std::string& file, int64_t size,
                       int64_t available);

// Fetches the plan's URL into its folder.
base::Error Download(const DownloadPlan& plan);

}  // namespace nextcloud

#endif  // TARVIK_NEXTCLOUD_NEXTCLOUD_H_
