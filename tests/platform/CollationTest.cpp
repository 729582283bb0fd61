#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/SysUtils.h"
#include "platform/SysUtils_SortKey.h"

namespace nx {
namespace {

// Sets the locale variables for one test and restores them (and the
// comparison's locale) afterwards.
class CollationEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kVars) {
      const char* value = std::getenv(v);
      FSaved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(v);
    }
  }
  void TearDown() override {
    for (size_t i = 0; i < std::size(kVars); ++i) {
      if (FSaved[i])
        setenv(kVars[i], FSaved[i]->c_str(), 1);
      else
        unsetenv(kVars[i]);
    }
    SetCollationLocale(nullptr);
  }
  // LANG alone set, then read by the comparison.
  void UseLang(const char* lang) {
    setenv("LANG", lang, 1);
    SetCollationLocale(nullptr);
  }

  static constexpr const char* kVars[] = {"LC_ALL", "LC_COLLATE", "LANG"};
  std::vector<std::optional<std::string>> FSaved;
};

struct TOrderCase {
  const char16_t* S1;
  const char16_t* S2;
  int32_t Comp, IComp;
};

// Orders that the root collation and English share.
const TOrderCase kOrders[] = {
    {u"apple", u"Zebra", -1, -1},
    {u"a-c", u"ab", -1, -1},
    {u"A-C", u"a-c", 1, 0},
    {u"\u00c9T\u00c9", u"\u00e9t\u00e9", 1, 0},
};

void ExpectOrders(const char* where) {
  for (const TOrderCase& c : kOrders) {
    const std::string what = std::string(where) + " " + UnicodeToCodePage(CP_UTF8, c.S1) + " : " +
                             UnicodeToCodePage(CP_UTF8, c.S2);
    EXPECT_EQ(LocaleCompare(c.S1, c.S2, false), c.Comp) << what;
    EXPECT_EQ(LocaleCompare(c.S1, c.S2, true), c.IComp) << what;
    // The 8-bit forms, in the ANSI code page (UTF-8 here).
    const std::string a = UnicodeToAnsi(c.S1), b = UnicodeToAnsi(c.S2);
    EXPECT_EQ(AnsiCompareStr(a, b), c.Comp) << what;
    EXPECT_EQ(AnsiCompareText(a, b), c.IComp) << what;
  }
}

TEST_F(CollationEnv, TheCLocaleUsesTheRootCollation) {
  for (const char* lang : {"C.UTF-8", "C", "POSIX"}) {
    UseLang(lang);
    ExpectOrders(lang);
  }
}

TEST_F(CollationEnv, LocaleComesFromTheEnvironment) {
  // Swedish sorts o with diaeresis after z; the root collation beside o.
  UseLang("sv_SE.UTF-8");
  EXPECT_EQ(LocaleCompare(u"\u00f6", u"z", false), 1);
  UseLang("en_US.UTF-8");
  EXPECT_EQ(LocaleCompare(u"\u00f6", u"z", false), -1);
  ExpectOrders("en_US.UTF-8");
  // LC_ALL wins over LANG.
  setenv("LC_ALL", "sv_SE.UTF-8", 1);
  SetCollationLocale(nullptr);
  EXPECT_EQ(LocaleCompare(u"\u00f6", u"z", false), 1);
}

TEST_F(CollationEnv, PinnedRootIgnoresTheEnvironment) {
  for (const char* lang : {"C.UTF-8", "en_US.UTF-8", "sv_SE.UTF-8"}) {
    setenv("LANG", lang, 1);
    SetCollationLocale("");
    ExpectOrders(lang);
    EXPECT_EQ(LocaleCompare(u"\u00f6", u"z", false), -1) << lang;
  }
}

TEST_F(CollationEnv, ZeroCharactersSeparateSegments) {
  SetCollationLocale("");
  using namespace std::string_view_literals;
  EXPECT_EQ(LocaleCompare(u"a\0b"sv, u"a\0c"sv, false), -1);
  EXPECT_EQ(LocaleCompare(u"a\0b"sv, u"ab"sv, false), -1);  // "a" ends before "ab"
  EXPECT_EQ(LocaleCompare(u"a\0"sv, u"a"sv, false), 1);
  EXPECT_EQ(LocaleCompare(u"A\0b"sv, u"a\0B"sv, true), 0);
}

// Sort keys order every pair of texts as LocaleCompare does, in both
// strengths and in two locales: zero characters, empty texts, common
// starts, case, accents, punctuation and characters beyond the BMP.
TEST_F(CollationEnv, SortKeysOrderAsLocaleCompare) {
  using namespace std::string_view_literals;
  const std::u16string_view texts[] = {
      u""sv,       u"\0"sv,       u"\0\0"sv,    u"a"sv,       u"A"sv,     u"a\0"sv,
      u"a\0b"sv,   u"a\0B"sv,     u"ab"sv,      u"Ab"sv,      u"ab-"sv,   u"a-b"sv,
      u"a b"sv,    u"\u00e9"sv,   u"\u00c9"sv,  u"e"sv,       u"\u00f6"sv, u"z"sv,
      u"\u00df"sv, u"ss"sv,       u"SS"sv,      u"10"sv,      u"9"sv,     u"\U0001F600"sv,
      u"\u0301"sv, u"e\u0301"sv,  u"\u4e2d"sv,  u"\xD800"sv,  u" "sv,     u"."sv};
  for (const char* locale : {"", "sv_SE"}) {
    SetCollationLocale(locale);
    for (bool ignoreCase : {false, true}) {
      const TLocaleSortKeyMaker maker(ignoreCase);
      ASSERT_TRUE(maker.Available());
      for (std::u16string_view a : texts)
        for (std::u16string_view b : texts) {
          std::string ka, kb;
          ASSERT_TRUE(maker.Append(a, ka));
          ASSERT_TRUE(maker.Append(b, kb));
          const int c = ka.compare(kb);  // bytes as unsigned, the shorter first
          EXPECT_EQ(c < 0 ? -1 : (c > 0 ? 1 : 0), LocaleCompare(a, b, ignoreCase))
              << locale << " " << ignoreCase << " " << UnicodeToCodePage(CP_UTF8, a) << " : "
              << UnicodeToCodePage(CP_UTF8, b);
        }
      // Appending keeps what the key held.
      std::string key = "x";
      ASSERT_TRUE(maker.Append(u"abc", key));
      EXPECT_EQ(key[0], 'x');
      EXPECT_GT(key.size(), 1u);
    }
  }
}

}  // namespace
}  // namespace nx
