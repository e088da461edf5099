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

// What the server allows a chunked upload
// (ocs.data.capabilities.files.chunked_upload); Nextcloud names both from
// version 31 on, older servers neither.
struct ChunkingLimits {
  int64_t max_parallel = 0;  // chunks of one file at once; 0: none named
  int64_t max_size = 0;      // bytes of one chunk; 0: none named
};

// The limits in the JSON answer |json|: a value that is missing, below 1,
// or no count leaves its limit unnamed, as does an answer that is no JSON.
ChunkingLimits ReadChunkingLimits(const std::string& json);

}  // namespace nextcloud

#endif  // TARVIK_NEXTCLOUD_CAPABILITIES_H_
