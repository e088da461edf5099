#include "base/text.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(TrimSpace, RemovesAsciiAndUnicodeWhiteSpace) {
  EXPECT_EQ(TrimSpace("\n  word  \n"), "word");
  EXPECT_EQ(TrimSpace("\xC2\xA0 слово\t\xE3\x80\x80"),
            "слово");  // NBSP, ideographic space
  EXPECT_EQ(TrimSpace("\xEF\xBB\xBFtext "),
            "\xEF\xBB\xBFtext");  // BOM is no space
  EXPECT_EQ(TrimSpace(" \t "), "");
}

TEST(ToUpper, LatinAndCyrillic) {
  EXPECT_EQ(ToUpper("srv-1c-01"), "SRV-1C-01");
  EXPECT_EQ(ToUpper("сервер-ёж"), "СЕРВЕР-ЁЖ");
  EXPECT_EQ(ToLower("СЕРВЕР-ЁЖ Srv"), "сервер-ёж srv");
}

TEST(EqualIgnoringAsciiCase, FoldsAsciiLettersOnly) {
  EXPECT_TRUE(EqualIgnoringAsciiCase("FreeTDS", "freetds"));
  EXPECT_TRUE(EqualIgnoringAsciiCase("", ""));
  EXPECT_FALSE(EqualIgnoringAsciiCase("FreeTDS", "FreeTD"));
  EXPECT_FALSE(EqualIgnoringAsciiCase("Пароль", "пароль"));
  EXPECT_FALSE(EqualIgnoringAsciiCase("[", "{"));  // 'Z' + 1 is no letter
}

TEST(ParseBool, TakesOnlyTheWordsGiven) {
  bool value = false;
  EXPECT_TRUE(ParseBool("yes", {"true", "yes"}, {"false", "no"}, &value));
  EXPECT_TRUE(value);
  EXPECT_TRUE(ParseBool("no", {"true", "yes"}, {"false", "no"}, &value));
  EXPECT_FALSE(value);
  value = true;
  for (const char* other : {"Yes", "", "y", "yes "})
    EXPECT_FALSE(ParseBool(other, {"true", "yes"}, {"false", "no"}, &value))
        << other;
  EXPECT_TRUE(value);  // untouched
}

TEST(Quote, EscapesLikeAQuotedLiteral) {
  EXPECT_EQ(Quote("C:\\config\\a.yaml"), "\"C:\\\\config\\\\a.yaml\"");
  EXPECT_EQ(Quote("say \"hi\"\n"), "\"say \\\"hi\\\"\\n\"");
  EXPECT_EQ(Quote("файл"), "\"файл\"");
  EXPECT_EQ(Quote("\xff"), "\"\\xff\"");
}

TEST(Split, KeepsEmptyPieces) {
  EXPECT_EQ(Split("", ","), std::vector<std::string>{""});
  EXPECT_EQ(Split("a,,b,", ","), (std::vector<std::string>{"a", "", "b", ""}));
}

TEST(DisplayWidth, CountsCodePoints) {
  EXPECT_EQ(DisplayWidth("Загрузка"), 8u);
  EXPECT_EQ(DisplayWidth("abc"), 3u);
}

TEST(InvalidUtf8Offset, PointsAtTheFirstBadByte) {
  const size_t npos = std::string_view::npos;
  EXPECT_EQ(InvalidUtf8Offset("\xEF\xBB\xBFurl: Привет"), npos);
  EXPECT_EQ(InvalidUtf8Offset("ab\xC1\xFD"), 2u);    // windows-1251 "Бэ"
  EXPECT_EQ(InvalidUtf8Offset("Ж\xD0"), 2u);         // cut sequence
  EXPECT_EQ(InvalidUtf8Offset("\xED\xA0\x80"), 0u);  // surrogate
  EXPECT_EQ(InvalidUtf8Offset("\xC0\xAF"), 0u);      // overlong "/"
  EXPECT_FALSE(IsValidUtf8("x\xFF"));
}

TEST(Utf16, RoundTripsEveryPlane) {
  std::string text = "Aб€😀";  // one, two, three and four UTF-8 bytes
  std::u16string wide = Utf8ToUtf16(text);
  EXPECT_EQ(wide, (std::u16string{u'A', u'б', u'€', 0xD83D, 0xDE00}));
  EXPECT_EQ(Utf16ToUtf8(wide), text);
}

TEST(Utf16, BrokenInputBecomesReplacementCharacters) {
  // A single-byte code page script: "Пр" in Windows-1251, then a cut sequence.
  EXPECT_EQ(Utf8ToUtf16("\xCF\xF0!\xE2\x82"),
            (std::u16string{0xFFFD, 0xFFFD, u'!', 0xFFFD, 0xFFFD}));
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"),
            (std::u16string{0xFFFD, 0xFFFD, 0xFFFD}));  // surrogate
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD800, u'x', 0xDC00}),
            "\xEF\xBF\xBDx\xEF\xBF\xBD");
}

}  // namespace
}  // namespace base
