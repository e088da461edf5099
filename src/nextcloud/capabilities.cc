#include "nextcloud/capabilities.h"

#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>

namespace nextcloud {

namespace {

using json = nlohmann::json;

// The keys from the answer's top down to the limit.
constexpr std::array<std::string_view, 6> kPath = {
    "ocs",   "data",           "capabilities",
    "files", "chunked_upload", "max_parallel_count"};

// Real answers nest a few levels; one nested deeper is no answer.
constexpr size_t kMaxDepth = 64;

// The count a value of the limit's key stands for; 0 when it is none.
int64_t countOf(const json& value) {
  // Some servers write numbers as strings.
  int64_t count = 0;
  if (value.is_number_unsigned()) {
    uint64_t n = value.get<uint64_t>();
    if (n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      count = static_cast<int64_t>(n);
  } else if (value.is_number_integer()) {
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

// Reads the answer as it is parsed, keeping nothing but where it is and the
// limit's value, so that no answer costs more memory than its nesting; an
// answer nested deeper than kMaxDepth stops the parse.
class LimitFinder : public nlohmann::json_sax<json> {
 public:
  int64_t limit() const { return limit_; }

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
    // Within an object of the path, a key that leads on.
    wanted_ = depth_ == on_path_ && depth_ <= kPath.size() &&
              key == kPath[depth_ - 1];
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
  // The next value is the limit's.
  bool AtLimit() const { return wanted_ && depth_ == kPath.size(); }
  template <typename Value>
  bool Scalar(const Value& value) {
    if (AtLimit())
      limit_ = countOf(json(value));  // of a key written twice, the last
    wanted_ = false;
    return true;
  }
  bool Enter() {
    if (AtLimit()) limit_ = 0;  // the limit's key holds no count
    ++depth_;
    if (wanted_ && depth_ <= kPath.size()) on_path_ = depth_;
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
  int64_t limit_ = 0;
};

}  // namespace

int64_t MaxParallelChunks(const std::string& json) {
  LimitFinder finder;
  if (!json::sax_parse(json, &finder)) return 0;
  return finder.limit();
}

}  // namespace nextcloud
