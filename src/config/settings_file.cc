#include "config/settings_file.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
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

std::string Where(int line, int column) {
  return "строка " + std::to_string(line) + ", столбец " +
         std::to_string(column) + ": ";
}

std::string Where(const YAML::Node& node) {
  YAML::Mark m = node.Mark();
  if (m.is_null()) return "";
  return Where(m.line + 1, m.column + 1);
}

bool IsPlain(const YAML::Node& node) { return node.Tag() == "?"; }

// What the file holds where a setting was expected, as the messages name it.
std::string Found(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map:
      return "словарь";
    case YAML::NodeType::Sequence:
      return "список";
    case YAML::NodeType::Scalar:
      if (IsPlain(node)) return base::Quote(node.Scalar());
      return "текст в кавычках " + base::Quote(node.Scalar());
    default:
      return "пусто";
  }
}

// The same key twice in one mapping is an error, as in any strict reader.
// An alias shares its anchor's node, so one node may be met many times, even
// inside itself: each mapping and sequence is checked once, known by where it
// starts in the text. Otherwise nested aliases make the walk exponential and
// a node that holds itself runs it down to the depth limit.
void CheckUniqueKeys(const YAML::Node& node, int depth,
                     std::set<std::pair<int, int>>* checked) {
  if (depth > 10000)
    throw DecodeError{Where(node) + "слишком глубокая вложенность"};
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
          throw DecodeError{Where(kv.first) + "ключ \"" + key +
                            "\" задан дважды"};
      }
      CheckUniqueKeys(kv.second, depth + 1, checked);
    }
  } else {
    for (const auto& item : node) CheckUniqueKeys(item, depth + 1, checked);
  }
}

// The child of mapping |node| under |key|, or an undefined node. Only
// mappings may hold settings: anything else under a record's key is an error.
// |record| is the key path of |node|, empty for the top level.
YAML::Node Child(const YAML::Node& node, const std::string& key,
                 const std::string& record) {
  if (!node || node.IsNull()) return YAML::Node(YAML::NodeType::Undefined);
  if (!node.IsMap()) {
    std::string what = record.empty() ? "файл настроек" : "раздел " + record;
    throw DecodeError{Where(node) + what +
                      " должен быть словарём ключей, получено: " + Found(node)};
  }
  for (const auto& kv : node)
    if (kv.first.IsScalar() && kv.first.Scalar() == key) return kv.second;
  return YAML::Node(YAML::NodeType::Undefined);
}

// A plain scalar that YAML's core schema reads as a boolean. The command
// line takes other words for a flag (parser.cc).
bool DecodeBool(const YAML::Node& node, bool* value) {
  return IsPlain(node) &&
         base::ParseBool(node.Scalar(), {"true", "True", "TRUE"},
                         {"false", "False", "FALSE"}, value);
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

const char* TypeName(FlagType type) {
  switch (type) {
    case FlagType::kText:
      return "текст";
    case FlagType::kBool:
      return "логическое значение (true или false)";
    case FlagType::kInt:
      return "целое число";
  }
  return "";
}

// |key| is the field's key path as the file writes it.
void DecodeField(const FlagSpec& f, std::string_view key,
                 const YAML::Node& node, GlobalConf* g) {
  if (node.IsNull()) return;  // "key:" with nothing leaves the field empty
  bool decoded = false;
  if (node.IsScalar()) {
    switch (f.type) {
      case FlagType::kText:
        f.text(*g) = node.Scalar();
        decoded = true;
        break;
      case FlagType::kBool:
        decoded = DecodeBool(node, &f.boolean(*g));
        break;
      case FlagType::kInt:
        decoded = DecodeInt(node, &f.integer(*g));
        break;
    }
  }
  if (!decoded)
    throw DecodeError{Where(node) + "поле " + std::string(key) + " ждёт " +
                      TypeName(f.type) + ", получено: " + Found(node)};
}

// Decodes every field whose settings key begins with |prefix|, the prefix
// cut off, from |root|.
void DecodeFields(const YAML::Node& root, std::string_view prefix,
                  GlobalConf* g) {
  for (const FlagSpec& f : Flags()) {
    if (f.key.empty() || f.key.compare(0, prefix.size(), prefix) != 0) continue;
    std::string_view key = f.key.substr(prefix.size());
    std::vector<std::string> parts = base::Split(key, ".");
    YAML::Node node;
    node.reset(root);  // yaml-cpp's operator= would write into the tree
    std::string record;
    for (size_t i = 0; i < parts.size() && node.IsDefined(); ++i) {
      node.reset(Child(node, parts[i], record));
      record += (record.empty() ? "" : ".") + parts[i];
    }
    if (node.IsDefined()) {
      DecodeField(f, key, node, g);
    } else if (f.default_when_absent) {
      ApplyDefault(f, g);
    }
  }
}

// A settings file holds a few kilobytes. The YAML reader spends some hundred
// bytes of memory on every value, so a file of many megabytes could exhaust
// the memory: anything beyond this size is refused unread.
const size_t kMaxSettingsBytes = 1 << 20;

// The file's content, or as much of it as shows it is too big. Anything but
// a file (a FIFO, a device) is refused before it is read, as reading it
// might never end; a folder fails on reading, as it always did.
base::Error ReadFile(const std::string& path, std::string* content) {
  platform::FileType type;
  std::string reason;
  std::FILE* in = platform::OpenForReading(path, &type, &reason);
  if (!in) return base::Error("open " + path + ": " + reason);
  if (type == platform::FileType::kOther) {
    fclose(in);
    return base::Error("Файл настроек " + base::Quote(path) +
                       " не является обычным файлом");
  }
  content->clear();
  char buffer[1 << 16];
  while (content->size() <= kMaxSettingsBytes) {
    size_t n = fread(buffer, 1, sizeof(buffer), in);
    if (n == 0) break;
    content->append(buffer, n);
  }
  bool failed = ferror(in) != 0;
  int code = errno;
  fclose(in);
  if (failed) return base::Error("read " + path + ": " + std::strerror(code));
  return base::Error();
}

bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// Settings are UTF-8. A file saved in a single-byte code page (Notepad's
// "ANSI") would hand its raw bytes on to URLs, folders and passwords, so it is
// refused at its first byte that is no UTF-8. Files that announce UTF-16 or
// UTF-32 by their byte-order mark are the reader's to decode.
void CheckEncoding(std::string_view content) {
  for (std::string_view bom :
       {std::string_view("\xFF\xFE"), std::string_view("\xFE\xFF"),
        std::string_view("\0\0\xFE\xFF", 4)}) {
    if (StartsWith(content, bom)) return;
  }
  size_t bad = base::InvalidUtf8Offset(content);
  if (bad == std::string_view::npos) return;
  size_t line_start = content.rfind('\n', bad);
  line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
  std::string_view before = content.substr(line_start, bad - line_start);
  if (line_start == 0 && StartsWith(before, "\xEF\xBB\xBF"))
    before.remove_prefix(3);
  int line = 1 + static_cast<int>(std::count(
                     content.begin(), content.begin() + line_start, '\n'));
  // Characters before the bad byte: the bytes that begin one.
  int column = 1 + static_cast<int>(std::count_if(
                       before.begin(), before.end(),
                       [](char c) { return (c & 0xC0) != 0x80; }));
  char byte[8];
  std::snprintf(byte, sizeof(byte), "0x%02X",
                static_cast<unsigned char>(content[bad]));
  throw DecodeError{Where(line, column) + "байт " + byte +
                    " не из кодировки UTF-8: файл сохранён в другой "
                    "кодировке (например, ANSI). Сохраните его в кодировке "
                    "UTF-8"};
}

// Reads |path| and decodes the fields under |prefix| into a fresh, all-empty
// record.
base::Error Decode(const std::string& path, std::string_view prefix,
                   GlobalConf* out) {
  *out = GlobalConf();
  std::string content;
  if (base::Error err = ReadFile(path, &content)) return err;
  if (content.size() > kMaxSettingsBytes)
    return base::Error("в файле " + base::Quote(path) + ": файл больше " +
                       std::to_string(kMaxSettingsBytes) + " байт");
  GlobalConf decoded;
  try {
    CheckEncoding(content);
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
