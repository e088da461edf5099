// What a Nextcloud server says of itself in its capabilities answer
// (GET /ocs/v1.php/cloud/capabilities?format=json), as far as an upload
// needs it.
#ifndef TARVIK_NEXTCLOUD_CAPABILITIES_H_
#define TARVIK_NEXTCLOUD_CAPABILITIES_H_

#include <cstdint>
#include <string>

namespace nextcloud {

// The path of the capabilities request below the server's address.
inline constexpr char kCapabilitiesPath[] =
    "/ocs/v1.php/cloud/capabilities?format=json";

// The most chunks of one file the server takes at once
// (ocs.data.capabilities.files.chunked_upload.max_parallel_count) in the
// JSON answer |json|; 0 when the answer names none, names one below 1, or
// is no JSON at all.
int64_t MaxParallelChunks(const std::string& json);

}  // namespace nextcloud

#endif  // TARVIK_NEXTCLOUD_CAPABILITIES_H_
