#include "config/settings_file.h"

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>

#include "base/text.h"
#include "config/model.h"
#include "platform/platform.h"

namespace config {

namespace {

// A decoding problem, carried up to the reader's entry point.
struct DecodeError {
  std::string message;
};

std::string Where(const YAML::Node& node) {
  YAML::Mark m = node.Mark();
  if (m.is_null()) return "";
  return "line " + std::to_string(m.line + 1) + ", column " +
         std::to_string(m.column + 1) + ": ";
}

const char* KindName(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map:
      return "a mapping";
    case YAML::NodeType::Sequence:
      return "a sequence";
    case YAML::NodeType::Scalar:
      return "a scalar";
    default:
      return "nothing";
  }
}

// The same key twice in one mapping is an error, as in any strict reader.
// An alias shares its anchor's node, so one node may be met many times, even
// inside itself: each mapping and sequence is checked once, known by where it
// starts in the text. Otherwise nested aliases make the walk exponential and
// a node that holds itself runs it down to the depth limit.
void CheckUniqueKeys(const YAML::Node& node, int depth,
                     std::set<std::pair<int, int>>* checked) {
  if (depth > 10000) throw DecodeError{Where(node) + "nesting is too deep"};
  if (!node.IsMap() && !node.IsSequence()) return;
  YAML::Mark mark = node.Mark();
  if (!mark.is_null() &&
      !checked->insert({mark.pos, static_cast<int>(node.Type())}).second)
    return;
  if (node.IsMap()) {
    std::set<std::string> seen;
    for (const auto& kv : node) {
      if (kv.first.IsScalar()) {
        const std::string& key = kv.first.Scalar();
        if (!seen.insert(key).second)
          throw DecodeError{Where(kv.first) + "mapping key \"" + key +
                            "\" already defined"};
      }
      CheckUniqueKeys(kv.second, depth + 1, checked);
    }
  } else {
    for (const auto& item : node) CheckUniqueKeys(item, depth + 1, checked);
  }
}

// The child of mapping |node| under |key|, or an undefined node. Only
// mappings may hold settings: anything else under a record's key is an error.
YAML::Node Child(const YAML::Node& node, const std::string& key,
                 const std::string& record) {
  if (!node || node.IsNull()) return YAML::Node(YAML::NodeType::Undefined);
  if (!node.IsMap())
    throw DecodeError{Where(node) + "cannot decode " + KindName(node) +
                      " into the record " + record};
  for (const auto& kv : node)
    if (kv.first.IsScalar() && kv.first.Scalar() == key) return kv.second;
  return YAML::Node(YAML::NodeType::Undefined);
}

bool IsPlain(const YAML::Node& node) { return node.Tag() == "?"; }

bool DecodeBool(const YAML::Node& node, bool* value) {
  static const char* const kTrue[] = {"true", "True", "TRUE"};
  static const char* const kFalse[] = {"false", "False", "FALSE"};
  if (!IsPlain(node)) return false;
  for (const char* t : kTrue)
    if (node.Scalar() == t) return *value = true, true;
  for (const char* f : kFalse)
    if (node.Scalar() == f) return *value = false, true;
  return false;
}

bool DecodeInt(const YAML::Node& node, int64_t* value) {
  if (!IsPlain(node)) return false;
  std::string text = node.Scalar();
  int base = 10;
  size_t start = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  std::string digits = text.substr(start);
  if (digits.size() > 2 && digits[0] == '0' &&
      (digits[1] == 'x' || digits[1] == 'o')) {
    base = digits[1] == 'x' ? 16 : 8;
    digits = digits.substr(2);
  }
  if (digits.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(digits.c_str(), &end, base);
  if (errno != 0 || *end != '\0' || digits[0] == '-' || digits[0] == '+')
    return false;
  *value = (start == 1 && text[0] == '-') ? -v : v;
  return true;
}

void DecodeField(const FlagSpec& f, const YAML::Node& node, GlobalConf* g) {
  if (node.IsNull()) return;  // "key:" with nothing leaves the field empty
  if (!node.IsScalar())
    throw DecodeError{Where(node) + "cannot decode " + KindName(node) +
                      " into the text field " + std::string(f.key)};
  switch (f.type) {
    case FlagType::kText:
      f.text(*g) = node.Scalar();
      return;
    case FlagType::kBool:
      if (!DecodeBool(node, &f.boolean(*g)))
        throw DecodeError{Where(node) + "cannot decode \"" + node.Scalar() +
                          "\" into the boolean field " + std::string(f.key)};
      return;
    case FlagType::kInt:
      if (!DecodeInt(node, &f.integer(*g)))
        throw DecodeError{Where(node) + "cannot decode \"" + node.Scalar() +
                          "\" into the integer field " + std::string(f.key)};
      return;
  }
}

// Decodes every field whose settings key begins with |prefix|, the prefix
// cut off, from |root|.
void DecodeFields(const YAML::Node& root, std::string_view prefix,
                  GlobalConf* g) {
  for (const FlagSpec& f : Flags()) {
    if (f.key.empty() || f.key.compare(0, prefix.size(), prefix) != 0) continue;
    std::vector<std::string> parts =
        base::Split(f.key.substr(prefix.size()), ".");
    YAML::Node node;
    node.reset(root);  // yaml-cpp's operator= would write into the tree
    std::string record = "settings";
    for (size_t i = 0; i < parts.size() && node.IsDefined(); ++i) {
      node.reset(Child(node, parts[i], record));
      record = parts[i];
    }
    if (node.IsDefined()) DecodeField(f, node, g);
  }
}

// A settings file holds a few kilobytes. The YAML reader spends some hundred
// bytes of memory on every value, so a file of many megabytes could exhaust
// the memory: anything beyond this size is refused unread.
const size_t kMaxSettingsBytes = 1 << 20;

// The file's content, or as much of it as shows it is too big.
base::Error ReadFile(const std::string& path, std::string* content) {
  std::ifstream in(platform::PathFromUtf8(path), std::ios::binary);
  if (!in) return base::Error("open " + path + ": " + std::strerror(errno));
  content->clear();
  char buffer[1 << 16];
  while (content->size() <= kMaxSettingsBytes &&
         (in.read(buffer, sizeof(buffer)) || in.gcount() > 0)) {
    content->append(buffer, static_cast<size_t>(in.gcount()));
  }
  if (in.bad())
    return base::Error("read " + path + ": " + std::strerror(errno));
  return base::Error();
}

// Reads |path| and decodes the fields under |prefix| into a fresh, all-empty
// record.
base::Error Decode(const std::string& path, std::string_view prefix,
                   GlobalConf* out) {
  *out = GlobalConf();
  std::string content;
  if (base::Error err = ReadFile(path, &content)) return err;
  if (content.size() > kMaxSettingsBytes)
    return base::Error("в файле " + base::Quote(path) +
                       ": the file is larger than " +
                       std::to_string(kMaxSettingsBytes) + " bytes");
  GlobalConf decoded;
  try {
    YAML::Node root = YAML::Load(content);
    std::set<std::pair<int, int>> checked;
    CheckUniqueKeys(root, 0, &checked);
    DecodeFields(root, prefix, &decoded);
  } catch (const YAML::Exception& e) {
    return base::Error("в файле " + base::Quote(path) + ": " + e.what());
  } catch (const DecodeError& e) {
    return base::Error("в файле " + base::Quote(path) + ": " + e.message);
  }
  *out = decoded;
  return base::Error();
}

}  // namespace

base::Error GetAllConf(const std::string& path, GlobalConf* conf) {
  return Decode(path, "", conf);
}

base::Error GetVaultConf(const std::string& path, Vault* vault) {
  GlobalConf decoded;
  base::Error err = Decode(path, "vault.", &decoded);
  *vault = decoded.Vault;
  return err;
}

}  // namespace config
