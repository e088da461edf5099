// The transfer settings of the nextcloud commands, read into the settings
// of every request of an upload or a download.
#ifndef TARVIK_TRANSFER_SETTINGS_H_
#define TARVIK_TRANSFER_SETTINGS_H_

#include <cstdint>
#include <string>

#include "base/error.h"
#include "webdav/settings.h"

namespace transfer {

// The retry count and the minutes of the maintenance wait (neither
// negative) and the rate limit text (see ParseRateLimit): Nextcloud.Retries,
// Nextcloud.MaintenanceWait and Nextcloud.LimitRate.
base::Error ReadSettings(int64_t retries, int64_t maintenanceWait,
                         const std::string& limitRate,
                         webdav::Settings* settings);

}  // namespace transfer

#endif  // TARVIK_TRANSFER_SETTINGS_H_
