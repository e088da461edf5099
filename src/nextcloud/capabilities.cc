#include "nextcloud/capabilities.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace nextcloud {

namespace {

// A count as servers write it: a number, or digits in a string; 0 when it
// is none or below 1.
int64_t Count(const nlohmann::json& value) {
  int64_t count = 0;
  if (value.is_number_integer()) {
    count = value.get<int64_t>();
  } else if (value.is_number_float()) {
    double d = value.get<double>();
    if (d >= 1 && d < static_cast<double>(std::numeric_limits<int64_t>::max()))
      count = static_cast<int64_t>(d);
  } else if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text.empty() || text.size() > 18 ||
        text.find_first_not_of("0123456789") != std::string::npos)
      return 0;
    count = std::stoll(text);
  }
  return count >= 1 ? count : 0;
}

}  // namespace

ChunkingLimits ReadChunkingLimits(const std::string& json) {
  ChunkingLimits limits;
  nlohmann::json answer = nlohmann::json::parse(json, nullptr, false);
  if (answer.is_discarded()) return limits;
  const nlohmann::json* at = &answer;
  for (const char* key :
       {"ocs", "data", "capabilities", "files", "chunked_upload"}) {
    if (!at->is_object() || !at->contains(key)) return limits;
    at = &(*at)[key];
  }
  if (!at->is_object()) return limits;
  if (at->contains("max_parallel_count"))
    limits.max_parallel = Count((*at)["max_parallel_count"]);
  if (at->contains("max_size")) limits.max_size = Count((*at)["max_size"]);
  return limits;
}

}  // namespace nextcloud
