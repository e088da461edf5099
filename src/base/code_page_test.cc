#include "base/code_page.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// "успешно завершено" and "Ёё№ «»" as windows-1251 bytes.
const char kSuccess1251[] =
    "\xf3\xf1\xef\xe5\xf8\xed\xee\x20\xe7\xe0\xe2\xe5\xf0\xf8\xe5\xed\xee";
const char kSigns1251[] = "\xa8\xb8\xb9\x20\xab\xbb";

TEST(Windows1251ToUtf8, CyrillicAndSigns) {
  EXPECT_EQ(Windows1251ToUtf8(kSuccess1251), "успешно завершено");
  EXPECT_EQ(Windows1251ToUtf8(kSigns1251), "Ёё№ «»");
  EXPECT_EQ(Windows1251ToUtf8("\xc0\xdf\xe0\xff"), "АЯая");
  EXPECT_EQ(Windows1251ToUtf8("\x80\x88\x96\x98"), "Ђ€–\xc2\x98");
  EXPECT_EQ(Windows1251ToUtf8("plain ASCII\r\n"), "plain ASCII\r\n");
}

TEST(DecodeWindowsText, Utf8IsKeptAndAnythingElseIsWindows1251) {
  EXPECT_EQ(DecodeWindowsText("успешно завершено"), "успешно завершено");
  EXPECT_EQ(DecodeWindowsText("\xEF\xBB\xBFуспешно завершено"),
            "успешно завершено");
  EXPECT_EQ(DecodeWindowsText(kSuccess1251), "успешно завершено");
  EXPECT_EQ(DecodeWindowsText(""), "");
}

}  // namespace
}  // namespace base
