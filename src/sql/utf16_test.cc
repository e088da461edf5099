#include "sql/utf16.h"

#include <gtest/gtest.h>

namespace sql {
namespace {

TEST(Utf16, RoundTripsEveryPlane) {
  std::string text = "Aб€😀";  // one, two, three and four UTF-8 bytes
  std::u16string wide = Utf8ToUtf16(text);
  EXPECT_EQ(wide, (std::u16string{u'A', u'б', u'€', 0xD83D, 0xDE00}));
  EXPECT_EQ(Utf16ToUtf8(wide), text);
}

TEST(Utf16, BrokenInputBecomesReplacementCharacters) {
  // A single-byte code page script: "Пр" in Windows-1251, then a cut sequence.
  EXPECT_EQ(Utf8ToUtf16("\xCF\xF0!\xE2\x82"), (std::u16string{0xFFFD, 0xFFFD, u'!', 0xFFFD, 0xFFFD}));
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), (std::u16string{0xFFFD, 0xFFFD, 0xFFFD}));  // surrogate
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD800, u'x', 0xDC00}), "\xEF\xBF\xBDx\xEF\xBF\xBD");
}

}  // namespace
}  // namespace sql
