#include "nextcloud/capabilities.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace nextcloud {

int64_t MaxParallelChunks(const std::string& json) {
  nlohmann::json answer = nlohmann::json::parse(json, nullptr, false);
  if (answer.is_discarded()) return 0;
  const nlohmann::json* at = &answer;
  for (const char* key : {"ocs", "data", "capabilities", "files",
                          "chunked_upload", "max_parallel_count"}) {
    if (!at->is_object() || !at->contains(key)) return 0;
    at = &(*at)[key];
  }
  const nlohmann::json& value = *at;
  // Some servers write numbers as strings.
  int64_t count = 0;
  if (value.is_number_integer()) {
    count = value.get<int64_t>();
  } else if (value.is_number_float()) {
    double d = value.get<double>();
    if (d >= 1 && d < static_cast<double>(std::numeric_limits<int>::max()))
      count = static_cast<int64_t>(d);
  } else if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
      return 0;
    count = std::stoll(text);
  }
  return count >= 1 ? count : 0;
}

}  // namespace nextcloud
