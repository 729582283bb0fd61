/*
 * Checks general helpers: the assertion message, code page conversion, case-insensitive
 * comparison, and the reading and writing of integers and Booleans as text. The code page chosen
 * with SetACP stays in force after the call, so the test that switches it must put UTF-8 back for
 * whatever runs next. The other conversion tests name their code page in each call and do not
 * depend on that setting.
 */
#include <gtest/gtest.h>

#include "platform/FormatSettings.h"
#include "platform/SysUtils.h"

namespace nx {

TEST(AssertFailed, MessageNamesFileAndLine) {
  try {
    AssertFailed("Assertion failure", "Orvo/Common/Source/MemUtils", 1349);
    // Reached only if AssertFailed returns, which it must not do.
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "Assertion failure (Orvo/Common/Source/MemUtils, line 1349)");
  }
}

TEST(CodePage, Utf8IsTheDefaultAndSwitches) {
  EXPECT_EQ(GetACP(), CP_UTF8);
  SetACP(1252);
  // The same character is one byte in code page 1252 and two in UTF-8, which shows that the switch
  // took effect.
  EXPECT_EQ(UnicodeToAnsi(u"\u00e9"), "\xe9");
  EXPECT_EQ(AnsiToUnicode("\x80"), u"\u20ac");
  SetACP(CP_UTF8);
  EXPECT_EQ(UnicodeToAnsi(u"\u00e9"), "\xc3\xa9");
}

TEST(CodePage, MalformedUtf8BecomesReplacement) {
  EXPECT_EQ(CodePageToUnicode(CP_UTF8, "A\xC3"), u"A\uFFFD");
  EXPECT_EQ(CodePageToUnicode(CP_UTF8, "\xE2\x82\xAC"), u"\u20ac");
  // An unpaired surrogate has no UTF-8 form, so the three bytes of U+FFFD stand in for it; code
  // page 1252 falls back to a question mark.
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
  // These are the UTF-8 bytes of a small and a capital e with acute, which must stay different.
  EXPECT_NE(CompareText("\xc3\xa9", "\xc3\x89"), 0);
  EXPECT_GT(CompareText("abc", "ab"), 0);
}

// Integer text with a default, as typed settings read it.
TEST(StrToIntDef, DecimalTextOrTheDefault) {
  struct Case {
    std::u16string_view Text;
    int32_t Expected;
  };
  // Blanks and a plus sign may lead, but nothing may follow the digits. One step outside the
  // 32-bit range gives the default, not a wrapped number.
  const Case cases[] = {
      {u"-1", -1},           {u"1024", 1024},      {u"  +7", 7},         {u"2147483647", 2147483647},
      {u"-2147483648", INT32_MIN},                 {u"2147483648", 99},  {u"-2147483649", 99},
      {u"99999999999999999999", 99},               {u"", 99},            {u" ", 99},
      {u"x", 99},            {u"12x", 99},         {u"1 ", 99},          {u"-", 99},
      {u"1.5", 99},          {u"１", 99},  // a full-width digit is no digit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Text.begin(), c.Text.end()));
    EXPECT_EQ(StrToIntDef(c.Text, 99), c.Expected);
  }
}

// Boolean text: numbers (0 false) and the words True and False in any case.
TEST(StrToBoolDef, WordsAndNumbers) {
  struct Case {
    std::u16string_view Text;
    int Expected;  // 1 true, 0 false, -1 not a Boolean
  };
  const Case cases[] = {
      {u"True", 1}, {u"TRUE", 1},  {u"true", 1},    {u"False", 0}, {u"fAlSe", 0}, {u"0", 0},
      {u"1", 1},    {u"-1", 1},    {u"2", 1},       {u"0.0", 0},   {u" 0 ", 0},   {u"0.5", 1},
      {u"", -1},    {u"abc", -1},  {u"Truth", -1},  {u"T", -1},    {u"yes", -1},  {u"True ", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Text.begin(), c.Text.end()));
    bool v = false;
    EXPECT_EQ(TryStrToBool(c.Text, v), c.Expected >= 0);
    if (c.Expected >= 0) {
      EXPECT_EQ(v, c.Expected == 1);
    }
    // For text that is no Boolean, Expected is -1, so this line expects the default true and the
    // next one the default false.
    EXPECT_EQ(StrToBoolDef(c.Text, true), c.Expected != 0);
    EXPECT_EQ(StrToBoolDef(c.Text, false), c.Expected == 1);
  }
}

TEST(BoolToStr, WordsOrNumbers) {
  EXPECT_EQ(BoolToStr(true, true), u"True");
  EXPECT_EQ(BoolToStr(false, true), u"False");
  // The numeric form of true is -1, which TryStrToBool above reads back as true.
  EXPECT_EQ(BoolToStr(true), u"-1");
  EXPECT_EQ(BoolToStr(false), u"0");
}

}  // namespace nx
