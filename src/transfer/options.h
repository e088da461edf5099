// The transfer settings of the nextcloud commands as the options of every
// request of an upload or a download.
#ifndef TARVIK_TRANSFER_OPTIONS_H_
#define TARVIK_TRANSFER_OPTIONS_H_

#include <cstdint>
#include <string>

#include "base/error.h"
#include "webdav/options.h"

namespace transfer {

using Options = webdav::Options;

// The options from the settings: the retry count (not negative) and the rate
// limit text (Nextcloud.Retries and Nextcloud.LimitRate, see ParseRateLimit).
base::Error OptionsFromSettings(int64_t retries, const std::string& limitRate,
                                Options* options);

}  // namespace transfer

#endif  // TARVIK_TRANSFER_OPTIONS_H_
