#include "sql/script_text.h"

#include <algorithm>

#include "base/text.h"

namespace sql {

std::string ScriptText(std::string_view bytes) {
  bool little = bytes.starts_with("\xFF\xFE");
  if (!little && !bytes.starts_with("\xFE\xFF")) return std::string(bytes);
  std::u16string wide;
  wide.reserve(bytes.size() / 2);
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    auto low = static_cast<unsigned char>(bytes[little ? i : i + 1]);
    auto high = static_cast<unsigned char>(bytes[little ? i + 1 : i]);
    wide.push_back(static_cast<char16_t>(high << 8 | low));
  }
  std::string text = base::Utf16ToUtf8(wide);
  if (bytes.size() % 2) base::AppendUtf8(&text, U'\uFFFD');
  return text;
}

size_t FirstNonUtf8Line(std::string_view text) {
  size_t bad = base::InvalidUtf8Offset(text);
  if (bad == std::string_view::npos) return 0;
  return 1 + static_cast<size_t>(std::count(
                 text.begin(), text.begin() + static_cast<std::ptrdiff_t>(bad),
                 '\n'));
}

}  // namespace sql
