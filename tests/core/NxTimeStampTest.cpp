/*
 * Pins down timestamp arithmetic and text formatting with literal values. Plain timestamps are
 * written as year, month, day, hour, minute, second and fraction; offset ones append the offset's
 * hour and minute. The offset comparison builds on the same UTC rule that the conversion rows
 * establish. The formatting cases share a fixture whose settings supply separators, nested formats
 * and eras, so a test adjusts those settings before it formats.
 */
#include <gtest/gtest.h>

#include "core/NxTimeStamp.h"

namespace nx {
namespace {

TEST(ConvertToUTC, MovesAcrossMidnight) {
  struct Row {
    const char* Name;
    TSQLTimeStampOffset In;
    TSQLTimeStamp Out;
  };
  // The offset minute has no sign of its own and follows the hour. With -3 and 30, 22:00 moves
  // forward 3:30 to 01:30 on 29 February, a date that exists because 2024 is a leap year. With 5
  // and 45, 00:10 moves back to 18:25 the day before.
  const Row rows[] = {
      {"back over new year", {2024, 1, 1, 0, 30, 0, 0, 1, 0}, {2023, 12, 31, 23, 30, 0, 0}},
      {"hour 0 adds the minutes", {2024, 1, 1, 23, 45, 0, 0, 0, 30}, {2024, 1, 2, 0, 15, 0, 0}},
      {"negative hour adds", {2024, 2, 28, 22, 0, 9, 5, -3, 30}, {2024, 2, 29, 1, 30, 9, 5}},
      {"positive hour subtracts", {2024, 3, 1, 0, 10, 0, 0, 5, 45}, {2024, 2, 29, 18, 25, 0, 0}},
      {"zero offset unchanged", {2024, 3, 1, 0, 10, 0, 7, 0, 0}, {2024, 3, 1, 0, 10, 0, 7}},
      {"lands on utc midnight", {2024, 3, 10, 23, 0, 0, 0, -1, 0}, {2024, 3, 11, 0, 0, 0, 0}},
      {"leaves utc midnight", {2024, 3, 11, 1, 0, 0, 0, 1, 0}, {2024, 3, 11, 0, 0, 0, 0}},
  };
  for (const Row& r : rows) EXPECT_EQ(ConvertToUTC(r.In), r.Out) << r.Name;
}

// Each call breaks one field only: a 29 February outside a leap year, an offset hour of 30, and a
// clock hour of 25.
TEST(ConvertToUTC, InvalidInputRaises) {
  EXPECT_THROW(ConvertToUTC({2023, 2, 29, 0, 0, 0, 0, 1, 0}), EConvertError);
  EXPECT_THROW(ConvertToUTC({2023, 2, 1, 0, 0, 0, 0, 30, 0}), EConvertError);
  EXPECT_THROW(ConvertToUTC({2023, 2, 1, 25, 0, 0, 0, 1, 0}), EConvertError);
}

// The result is a bare sign: fractions 5 and 7 give -1, not -2. A higher field outranks the lower
// ones, so 1 February beats 31 January 23:00.
TEST(SQLTimeStampCompare, FieldOrderAndSign) {
  EXPECT_EQ(SQLTimeStampCompare({2024, 1, 1, 0, 0, 0, 5}, {2024, 1, 1, 0, 0, 0, 7}), -1);
  EXPECT_EQ(SQLTimeStampCompare({2024, 2, 1, 0, 0, 0, 0}, {2024, 1, 31, 23, 0, 0, 0}), 1);
  EXPECT_EQ(SQLTimeStampCompare({2024, 2, 1, 0, 0, 0, 0}, {2024, 2, 1, 0, 0, 0, 0}), 0);
}

// The size of the result is in the unit of the first field that differs after conversion: -3
// counts hours, while 30 counts minutes (23:30 against 23:00 on 5 May). Only its sign can be
// compared between calls.
TEST(SQLTimeStampOffsetCompare, ComparesInUTCAndReturnsTheDifference) {
  EXPECT_EQ(
      SQLTimeStampOffsetCompare({2024, 5, 5, 10, 0, 0, 0, 2, 0}, {2024, 5, 5, 8, 0, 0, 0, 0, 0}),
      0);
  // 10:00 +01:00 is 09:00 UTC, three hours before 12:00 UTC.
  EXPECT_EQ(
      SQLTimeStampOffsetCompare({2024, 5, 5, 10, 0, 0, 0, 1, 0}, {2024, 5, 5, 12, 0, 0, 0, 0, 0}),
      -3);
  // Across midnight the day decides.
  EXPECT_EQ(
      SQLTimeStampOffsetCompare({2024, 5, 6, 0, 30, 0, 0, 1, 0}, {2024, 5, 5, 23, 0, 0, 0, 0, 0}),
      30);
}

class DateTimeToStringTest : public ::testing::Test {
 protected:
  // Googletest builds a new fixture object for each test, so a setting changed in one test does
  // not leak into the next.
  TFormatSettings FS = TFormatSettings::Create();
  std::u16string Fmt(std::u16string_view f, const TSQLTimeStamp& ts) {
    return DateTimeToString(f, ts, FS);
  }
};

TEST_F(DateTimeToStringTest, TokenTable) {
  const TSQLTimeStamp pm{2024, 3, 5, 13, 5, 9, 7};  // a Tuesday
  const TSQLTimeStamp am{2024, 3, 5, 0, 7, 0, 450};
  struct Row {
    const char16_t* Format;
    TSQLTimeStamp Ts;
    const char16_t* Out;
  };
  // The number of z's sets the digits: one z takes the first digit of 450, three pad 45 to 045,
  // and nine stop at seven digits. An AM/PM marker later in the format still turns an earlier hh
  // into 01, so hours depend on the text that follows them. The emoji is two UTF-16 units, and
  // both must be copied.
  const Row rows[] = {
      {u"hh:nn AM/PM", pm, u"01:05 PM"},
      {u"hh:nn am/pm", pm, u"01:05 pm"},
      {u"h:nn a/p", am, u"12:07 a"},
      {u"h AMPM", pm, u"1 PM"},
      {u"hh:mm", pm, u"13:05"},  // an m after an h is the minute
      {u"yyyy-mm-dd hh:nn:ss.zzz", pm, u"2024-03-05 13:05:09.007"},
      {u"z", am, u"4"},
      {u"zzz", {2024, 3, 5, 0, 0, 0, 45}, u"045"},
      {u"zzzzzzzzz", {2024, 3, 5, 0, 0, 0, 45}, u"0000045"},
      {u"d/m/yy", pm, u"5/3/24"},
      {u"ddd dddd aaa aaaa", pm, u"Tue Tuesday Tue Tuesday"},
      {u"mmm mmmm", pm, u"Mar March"},
      {u"ddddd", pm, u"3/5/2024"},
      {u"dddddd", pm, u"Tuesday, March 5, 2024"},
      {u"t|tt", pm, u"1:05 PM|1:05:09 PM"},
      {u"'hh' \"nn\" hh", pm, u"hh nn 13"},
      {u"'unclosed hh", pm, u"unclosed hh"},
      {u"hh 'AM/PM'", pm, u"13 AM/PM"},  // a quoted AM/PM does not switch the clock
      {u"x%Q", pm, u"x%Q"},
      {u"a", pm, u"A"},
      {u"\U0001F600yy", pm, u"\U0001F60024"},
      {u"", {2024, 3, 5, 0, 0, 0, 0}, u"3/5/2024"},
      {u"", pm, u"3/5/2024 1:05:09 PM"},
      {u"c", am, u"3/5/2024 12:07:00 AM"},
  };
  // The narrow output stream cannot print UTF-16 text, so the format is converted to label a
  // failing row.
  for (const Row& r : rows)
    EXPECT_EQ(Fmt(r.Format, r.Ts), r.Out) << UnicodeToCodePage(CP_UTF8, r.Format);
}

TEST_F(DateTimeToStringTest, SeparatorsComeFromSettings) {
  FS.DateSeparator = u'-';
  FS.TimeSeparator = 0;  // the zero character writes nothing
  EXPECT_EQ(Fmt(u"yyyy/mm/dd hh:nn", {2024, 3, 5, 13, 5, 0, 0}), u"2024-03-05 1305");
}

TEST_F(DateTimeToStringTest, NestingStopsAfterOneLevel) {
  // The outer ddddd expands to "c", whose own date and time parts would need a second level and
  // therefore come out empty.
  FS.ShortDateFormat = std::u16string(u"c");  // would expand itself forever
  FS.LongTimeFormat = std::u16string(u"hh");
  EXPECT_EQ(Fmt(u"ddddd|", {2024, 3, 5, 13, 0, 0, 0}), u" |");  // only the blank of "c" is left
  FS.ShortDateFormat = std::u16string(u"yyyy");
  EXPECT_EQ(Fmt(u"c", {2024, 3, 5, 13, 0, 0, 0}), u"2024 13");
}

TEST_F(DateTimeToStringTest, LongOutputIsReturnedWhole) {
  std::u16string format, expected;
  for (int i = 0; i < 100; ++i) {
    format += u"yyyy-mm-dd ";
    expected += u"2024-03-05 ";
  }
  // The quote is never closed, so the q's run to the end as literal text. The result is 100 * 11 +
  // 300 = 1400 characters.
  format += u"'";
  format += std::u16string(300, u'q');
  expected += std::u16string(300, u'q');
  EXPECT_EQ(Fmt(format, {2024, 3, 5, 0, 0, 0, 0}), expected);
  // A short call after the long one must carry nothing over from it.
  EXPECT_EQ(Fmt(u"mmmm", {2024, 3, 5, 0, 0, 0, 0}), u"March");
}

TEST_F(DateTimeToStringTest, EraTable) {
  // A synthetic calendar: era "Old" from 1900, era "New" from 1 May 2019
  // (year 1 is 2019).
  FS.EraInfo = {{u"Old", 1899, EncodeDate(1900, 1, 1), 0},
                {u"New", 2018, EncodeDate(2019, 5, 1), 0}};
  // A year longer than the count keeps its last digits.
  EXPECT_EQ(Fmt(u"g e", {2019, 4, 30, 0, 0, 0, 0}), u"Old 0");
  // The era year is the calendar year minus the entry's number: 2019 - 1899 = 120 on the last day
  // of "Old", and 2019 - 2018 = 1 a day later.
  EXPECT_EQ(Fmt(u"ggg eee", {2019, 4, 30, 0, 0, 0, 0}), u"Old 120");
  EXPECT_EQ(Fmt(u"gg ee", {2019, 5, 1, 0, 0, 0, 0}), u"New 01");
  EXPECT_EQ(Fmt(u"g e", {2024, 5, 1, 0, 0, 0, 0}), u"New 6");
  EXPECT_EQ(Fmt(u"[g][e]", {1850, 1, 1, 0, 0, 0, 0}), u"[][]");  // before every era
}

// Names have to be looked up, a weekday from a real date and a month from 1 to 12, so these inputs
// raise.
TEST_F(DateTimeToStringTest, InvalidDateForDayNamesRaises) {
  EXPECT_THROW(Fmt(u"dddd", {2023, 2, 30, 0, 0, 0, 0}), EConvertError);
  EXPECT_THROW(Fmt(u"mmm", {2023, 13, 1, 0, 0, 0, 0}), EConvertError);
  EXPECT_EQ(Fmt(u"dd", {2023, 2, 30, 0, 0, 0, 0}), u"30");  // numbers need no valid date
}

}  // namespace
}  // namespace nx
