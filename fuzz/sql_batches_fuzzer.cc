// Cutting SQL text into batches, and hiding a password's connection-string
// attribute in the texts that may be shown. The first line of the input is the
// password, the rest the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sql/batches.h"
#include "sql/connection_string.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Length of the separator line "<blanks>GO<blanks>[--comment]" with its line
// end at |pos|, or 0 when there is none.
size_t SeparatorAt(std::string_view text, size_t pos) {
  size_t i = pos;
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (text.substr(i, 2) != "GO") return 0;
  i += 2;
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (text.substr(i, 2) == "--") {
    while (i < text.size() && text[i] != '\n') ++i;
  }
  if (i < text.size()) {
    if (text[i] != '\n') return 0;
    ++i;
  }
  return i - pos;
}

// The text is the batches with one separator line between each two, every
// separator at the start of a line.
void CheckBatches(std::string_view text,
                  const std::vector<std::string>& batches) {
  Check(!batches.empty());
  size_t pos = 0;
  for (size_t k = 0; k < batches.size(); ++k) {
    if (k > 0) {
      Check(pos == 0 || text[pos - 1] == '\n');
      size_t sep = SeparatorAt(text, pos);
      Check(sep > 0);
      pos += sep;
    }
    Check(text.substr(pos, batches[k].size()) == batches[k]);
    pos += batches[k].size();
  }
  Check(pos == text.size());
  if (text.find("GO") == std::string_view::npos) Check(batches.size() == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t eol = input.find('\n');
  std::string_view secret =
      eol == std::string_view::npos ? std::string_view() : input.substr(0, eol);
  std::string_view text =
      eol == std::string_view::npos ? input : input.substr(eol + 1);

  CheckBatches(text, sql::SplitBatches(text));

  // The password's attribute, as each driver's connection string writes it,
  // is hidden; only asterisks are put in, so an attribute without one cannot
  // be left. A text without any "PWD=" stays as it is.
  for (const char* driver : {"FreeTDS", "ODBC Driver 18 for SQL Server"}) {
    sql::ConnectionSettings settings;
    settings.driver = driver;
    settings.user = "sa";
    settings.password = std::string(secret);
    std::string attribute = sql::PasswordAttribute(settings);
    std::string hidden = sql::HideSecret(text, attribute);
    if (!attribute.empty() && attribute.find('*') == std::string::npos)
      Check(hidden.find(attribute) == std::string::npos);
    if (text.find("PWD=") == std::string_view::npos) Check(hidden == text);
  }
  return 0;
}
