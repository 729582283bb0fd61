/*
 * Checks the parts of the client layer that need no server: splitting version texts, looking up
 * character set numbers, widths and code pages, building column descriptions and filling a
 * MYSQL_TIME. The tests feed tables of literal cases to free functions and compare plain values,
 * so they share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "mysql/client/MyCall.h"
#include "platform/FormatSettings.h"
#include "platform/SysUtils.h"

namespace nx {
namespace {

struct TVersionCase {
  const char* name;
  const char* text;
  int32_t major, minor, release;
  bool mariadb;
};

// TestWithParam runs the body below once per listed case, and the case's name becomes part of the
// test name, so it may hold only letters, digits and underscores.
class DecodeVersionCases : public testing::TestWithParam<TVersionCase> {};

TEST_P(DecodeVersionCases, SplitsTheThreeNumbers) {
  const TVersionCase& c = GetParam();
  const TMyVersion v = DecodeVersion(std::string_view(c.text));
  EXPECT_EQ(v.Major, c.major);
  EXPECT_EQ(v.Minor, c.minor);
  EXPECT_EQ(v.Release, c.release);
  EXPECT_EQ(v.IsMariaDB, c.mariadb);
}

// A leading "5.5.5-" is dropped only when a digit follows. "5.5.5-10.3.7-MariaDB" therefore gives
// 10.3.7, while "5.5.5-log" and a bare "5.5.5" keep 5, 5, 5.
INSTANTIATE_TEST_SUITE_P(
    Texts, DecodeVersionCases,
    testing::Values(
        TVersionCase{"mysql_log_suffix", "5.7.30-log", 5, 7, 30, false},
        TVersionCase{"mariadb_old_client_prefix", "5.5.5-10.3.7-MariaDB", 10, 3, 7, true},
        TVersionCase{"mariadb_10_11_debian", "5.5.5-10.11.6-MariaDB-0+deb12u1", 10, 11, 6, true},
        TVersionCase{"mariadb_without_prefix", "10.11.19-MariaDB", 10, 11, 19, true},
        TVersionCase{"direct_client", "8.0.0 Direct", 8, 0, 0, false},
        TVersionCase{"plain_three_numbers", "4.1.22", 4, 1, 22, false},
        TVersionCase{"prefix_not_followed_by_digit", "5.5.5-log", 5, 5, 5, false},
        TVersionCase{"mysql_5_5_5_itself", "5.5.5", 5, 5, 5, false}),
    [](const auto& i) { return std::string(i.param.name); });

// "5.5.5-1" is refused although it starts with three numbers: the digit after the dash makes
// "5.5.5-" a prefix, and the remaining "1" is too short.
TEST(DecodeVersion, TextsWithoutThreeNumbersAreRefused) {
  for (const char* text : {"", "abc", "5", "5.", "5.7", "5.7.", "x.1.2", "5.5.5-1"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(DecodeVersion(std::string_view(text)), EConvertError);
  }
}

TEST(DecodeVersion, Utf16TextDecodesAlike) {
  const TMyVersion v = DecodeVersion(std::u16string_view(u"5.5.5-10.11.6-MariaDB"));
  EXPECT_EQ(v.Major, 10);
  EXPECT_TRUE(v.IsMariaDB);
}

// An unknown name gives number 0 and width 1 instead of an error. Matching here is exact: "UTF8",
// "utf8mb3" and the partial "latin" count as unknown, unlike in the code page lookup.
TEST(CharSetTable, NumbersAndWidths) {
  struct {
    const char* name;
    int32_t id, width;
  } const cases[] = {{"big5", 1, 2},    {"utf8mb4", 45, 4}, {"utf8", 33, 3},  {"latin1", 8, 1},
                     {"eucjpms", 97, 3}, {"binary", 63, 1},  {"utf16le", 56, 4}, {"cp932", 95, 2},
                     {"UTF8", 0, 1},     {"", 0, 1},         {"utf8mb3", 0, 1}, {"latin", 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetCharSetID(c.name), c.id);
    EXPECT_EQ(GetCharSetWidth(c.name), c.width);
  }
}

// The code page a session's character set is converted with: the name as
// the server reports it (any case, "utf8mb3" for "utf8"), and a code page
// the converter accepts; 0 for a set without one.
TEST(CharSetTable, CodePages) {
  struct {
    const char* name;
    uint32_t codePage;
  } const cases[] = {{"utf8mb4", 65001}, {"utf8mb3", 65001}, {"UTF8", 65001}, {"latin1", 1252},
                     {"koi8r", 20866},   {"cp1251", 1251},   {"sjis", 932},   {"gb18030", 54936},
                     {"binary", 0},      {"armscii8", 0},    {"", 0},         {"latin", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetCharSetCodePage(c.name), c.codePage);
  }
  // A nonzero number is not enough: the converter must also know the code page and turn plain
  // ASCII into the same UTF-16 text.
  for (std::string_view name :
       {"utf8",   "latin1", "cp1251", "koi8r",  "koi8u",    "cp1250", "cp1256",
        "cp1257", "latin2", "latin5", "latin7", "greek",    "hebrew", "cp850",
        "cp852",  "cp866",  "tis620", "ascii",  "macroman", "macce",  "cp932",
        "gbk",    "gb2312", "big5",   "euckr",  "ujis",     "eucjpms"}) {
    SCOPED_TRACE(std::string(name));
    const uint32_t cp = GetCharSetCodePage(name);
    ASSERT_NE(cp, 0u);
    EXPECT_NE(FindCodePage(cp), nullptr);
    EXPECT_EQ(CodePageToUnicode(cp, "abc"), u"abc");
  }
}

// A TIMESTAMP counts as numeric at lengths 14 and 8 but not at 19, and NEWDECIMAL is not numeric
// although DECIMAL is.
TEST(MySqlFieldInfo, NumericFlagByTypeAndLength) {
  struct {
    TMySqlFieldType type;
    uint32_t length;
    bool numeric;
  } const cases[] = {
      {FIELD_TYPE_TIMESTAMP, 19, false}, {FIELD_TYPE_TIMESTAMP, 14, true},
      {FIELD_TYPE_TIMESTAMP, 8, true},   {FIELD_TYPE_YEAR, 4, true},
      {FIELD_TYPE_DECIMAL, 10, true},    {FIELD_TYPE_INT24, 9, true},
      {FIELD_TYPE_LONGLONG, 20, true},   {FIELD_TYPE_DATE, 10, false},
      {FIELD_TYPE_VAR_STRING, 5, false}, {FIELD_TYPE_NEWDECIMAL, 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.type) << "/" << c.length);
    const TMySqlFieldInfo f =
        MySqlFieldInfo("n", "on", "t", "ot", "db", "def", c.length, 2, 7, 0x21, 45, c.type);
    EXPECT_EQ((f.Flags & NUM_FLAG) != 0, c.numeric);
    // The mask leaves out NUM_FLAG, bit 15, which the function may add itself. The lower bits must
    // come back exactly as passed in.
    EXPECT_EQ(f.Flags & 0x7FFF, 0x21);
    EXPECT_EQ(f.Name, "n");
    EXPECT_EQ(f.OrgTable, "ot");
    EXPECT_EQ(f.DefaultValue, "def");
    EXPECT_EQ(f.Length, c.length);
    EXPECT_EQ(f.Scale, 2);
    EXPECT_EQ(f.MaxLength, 7);
    EXPECT_EQ(f.CharsetNr, 45);
    EXPECT_EQ(f.MyType, c.type);
  }
}

TEST(MysqlTime, FilledFromADateTime) {
  MYSQL_TIME t;
  // Filling the struct with a nonzero pattern first exposes a member that the conversion leaves
  // unset, such as neg, which must end up 0.
  std::memset(&t, 0xAB, sizeof t);
  DateTimeToMYSQL_TIME(EncodeDateTime(2024, 2, 29, 23, 59, 58, 125), t);
  EXPECT_EQ(t.year, 2024u);
  EXPECT_EQ(t.month, 2u);
  EXPECT_EQ(t.day, 29u);
  EXPECT_EQ(t.hour, 23u);
  EXPECT_EQ(t.minute, 59u);
  EXPECT_EQ(t.second, 58u);
  // Milliseconds become microseconds: 125 * 1000 = 125000.
  EXPECT_EQ(t.second_part, 125000u);
  EXPECT_EQ(t.neg, 0);
  EXPECT_EQ(t.time_type, MYSQL_TIMESTAMP_DATETIME);
}

}  // namespace
}  // namespace nx
