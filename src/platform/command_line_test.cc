#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(QuoteWindowsArgument, Cases) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"with blank", "\"with blank\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},  // a\"b  -> "a\\\"b"
      {"C:\\dir with blank\\", "\"C:\\dir with blank\\\\\""},
      {"C:\\no\\blank\\", "C:\\no\\blank\\"},  // no quoting: unchanged
      {"Srvr=\"localhost:1541\";Ref=\"zup\";",
       "\"Srvr=\\\"localhost:1541\\\";Ref=\\\"zup\\\";\""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(QuoteWindowsArgument(c.in), c.want) << c.in;
}

TEST(BuildWindowsCommandLine, JoinsQuotedElements) {
  EXPECT_EQ(BuildWindowsCommandLine(
                "C:\\Program Files\\1cv8\\bin\\1cv8.exe",
                {"CREATEINFOBASE", "/Out C:\\Temp\\onec.log", ""}),
            "\"C:\\Program Files\\1cv8\\bin\\1cv8.exe\" CREATEINFOBASE "
            "\"/Out C:\\Temp\\onec.log\" \"\"");
}

}  // namespace
}  // namespace platform
