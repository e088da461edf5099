#include "sql/script_text.h"

#include <gtest/gtest.h>

namespace sql {
namespace {

TEST(ScriptText, ReadsUtf16ByItsByteOrderMark) {
  // "Я\n" and a character beyond the basic plane (a surrogate pair).
  EXPECT_EQ(
      ScriptText(std::string_view("\xFF\xFE\x2F\x04\n\0\x3D\xD8\x00\xDE", 10)),
      "Я\n\U0001F600");
  EXPECT_EQ(ScriptText(std::string_view("\xFE\xFF\x04\x2F\0\n", 6)), "Я\n");
  // An odd last byte and a lone surrogate are spoiled, never dropped.
  EXPECT_EQ(ScriptText(std::string_view("\xFF\xFEG\0O\0\x00\xD8!", 9)),
            "GO\uFFFD\uFFFD");
}

TEST(ScriptText, TakesAnyOtherFileByteForByte) {
  for (std::string_view bytes :
       {std::string_view("\xEF\xBB\xBFSELECT 1"),
        std::string_view("SELECT '\xD1\xEE'"), std::string_view("")}) {
    EXPECT_EQ(ScriptText(bytes), bytes);
  }
}

TEST(FirstNonUtf8Line, CountsLinesUpToTheFirstBadByte) {
  EXPECT_EQ(FirstNonUtf8Line("SELECT 'Я'\nGO\n"), 0u);
  EXPECT_EQ(FirstNonUtf8Line("\xD1"), 1u);
  EXPECT_EQ(FirstNonUtf8Line("SELECT 'Я'\n\nDELETE -- \xF3\xE4\n\xFF"), 3u);
}

}  // namespace
}  // namespace sql
