#include <gtest/gtest.h>

#include "platform/SysUtils.h"

namespace nx {

TEST(AssertFailed, MessageNamesFileAndLine) {
  try {
    AssertFailed("Assertion failure", "Orvo/Common/Source/MemUtils", 1349);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "Assertion failure (Orvo/Common/Source/MemUtils, line 1349)");
  }
}

TEST(CodePage, Utf8IsTheDefaultAndSwitches) {
  EXPECT_EQ(GetACP(), CP_UTF8);
  SetACP(1252);
  EXPECT_EQ(UnicodeToAnsi(u"\u00e9"), "\xe9");
  EXPECT_EQ(AnsiToUnicode("\x80"), u"\u20ac");
  SetACP(CP_UTF8);
  EXPECT_EQ(UnicodeToAnsi(u"\u00e9"), "\xc3\xa9");
}

TEST(CodePage, MalformedUtf8BecomesReplacement) {
  EXPECT_EQ(CodePageToUnicode(CP_UTF8, "A\xC3"), u"A\uFFFD");
  EXPECT_EQ(CodePageToUnicode(CP_UTF8, "\xE2\x82\xAC"), u"\u20ac");
  EXPECT_EQ(UnicodeToCodePage(CP_UTF8, std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(UnicodeToCodePage(1252, u"A\u4e2d"), "A?");
  EXPECT_THROW(CodePageToUnicode(12345, "x"), EOSError);
}

TEST(CodePage, StatefulCodePageReturnsToAscii) {
  // ISO-2022-JP shifts into JIS X 0208 for kanji; the text must end (and a
  // replacement character must stand) in the ASCII state.
  EXPECT_EQ(UnicodeToCodePage(50220, u"a\u65e5"), "a\x1B$BF|\x1B(B");
  EXPECT_EQ(UnicodeToCodePage(50220, u"\u65e5\U0001F600b"), "\x1B$BF|\x1B(B?b");
  EXPECT_EQ(CodePageToUnicode(50220, "a\x1B$BF|\x1B(B"), u"a\u65e5");
}

TEST(CompareText, AsciiOnlyCaseFolding) {
  EXPECT_EQ(CompareText("beta", "BETA"), 0);
  EXPECT_LT(CompareText("Alpha", "beta"), 0);
  EXPECT_NE(CompareText("\xc3\xa9", "\xc3\x89"), 0);
  EXPECT_GT(CompareText("abc", "ab"), 0);
}

}  // namespace nx
