#include "nextcloud/capabilities.h"

#include <array>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>

namespace nextcloud {

namespace {

using json = nlohmann::json;

// The keys from the answer's top down to the object of the limits.
constexpr std::array<std::string_view, 5> kPath = {
    "ocs", "data", "capabilities", "files", "chunked_upload"};

// Real answers nest a few levels; one nested deeper is no answer.
constexpr size_t kMaxDepth = 64;

// The count a value stands for; 0 when it is none. Some servers write
// numbers as strings.
int64_t countOf(const json& value) {
  int64_t count = 0;
  if (value.is_number_unsigned()) {
    uint64_t n = value.get<uint64_t>();
    if (n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      count = static_cast<int64_t>(n);
  } else if (value.is_number_integer()) {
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

// Reads the answer as it is parsed, keeping nothing but where it is and the
// limits' values, so that no answer costs more memory than its nesting; an
// answer nested deeper than kMaxDepth stops the parse.
class LimitsFinder : public nlohmann::json_sax<json> {
 public:
  const ChunkingLimits& limits() const { return limits_; }

  bool null() override { return Scalar(nullptr); }
  bool boolean(bool value) override { return Scalar(value); }
  bool number_integer(number_integer_t value) override { return Scalar(value); }
  bool number_unsigned(number_unsigned_t value) override {
    return Scalar(value);
  }
  bool number_float(number_float_t value, const string_t&) override {
    return Scalar(value);
  }
  bool string(string_t& value) override { return Scalar(value); }
  bool binary(binary_t&) override { return Scalar(nullptr); }
  bool start_object(std::size_t) override { return Enter(); }
  bool key(string_t& key) override {
    // Within an object of the path, a key that leads on, or a limit's.
    at_ = nullptr;
    wanted_ = false;
    if (depth_ != on_path_) return true;
    if (depth_ <= kPath.size()) {
      wanted_ = key == kPath[depth_ - 1];
    } else if (key == "max_parallel_count") {
      at_ = &limits_.max_parallel;
    } else if (key == "max_size") {
      at_ = &limits_.max_size;
    }
    return true;
  }
  bool end_object() override { return Leave(); }
  bool start_array(std::size_t) override {
    wanted_ = false;  // the path goes through objects only
    return Enter();
  }
  bool end_array() override { return Leave(); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  template <typename Value>
  bool Scalar(const Value& value) {
    if (at_) *at_ = countOf(json(value));  // of a key written twice, the last
    at_ = nullptr;
    wanted_ = false;
    return true;
  }
  bool Enter() {
    if (at_) *at_ = 0;  // a limit's key that holds no count
    at_ = nullptr;
    ++depth_;
    if (wanted_) on_path_ = depth_;
    wanted_ = false;
    return depth_ <= kMaxDepth;
  }
  bool Leave() {
    if (on_path_ == depth_) --on_path_;
    --depth_;
    return true;
  }

  size_t depth_ = 0;
  // The depth of the innermost object on the path; objects enclosing it are
  // on the path too.
  size_t on_path_ = 0;
  // The next value is that of a key on the path (the answer itself, at
  // first).
  bool wanted_ = true;
  // The limit the next value is the value of.
  int64_t* at_ = nullptr;
  ChunkingLimits limits_;
};

}  // namespace

ChunkingLimits ReadChunkingLimits(const std::string& text) {
  LimitsFinder finder;
  if (!json::sax_parse(text, &finder)) return ChunkingLimits();
  return finder.limits();
}

}  // namespace nextcloud
