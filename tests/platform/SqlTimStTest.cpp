/*
 * Checks dates and times in three forms, a record of separate fields, a day count held in a
 * double, and text, together with the conversions between them. Impossible values must raise, or
 * return false from the Try functions, and must not roll over into a neighbouring date. Two loops
 * encode long runs of dates and decode them again, which covers month ends and leap years without
 * listing them. Parsing depends on the format settings passed in, and each test creates its own,
 * so a changed date order does not reach other tests.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "platform/FormatSettings.h"
#include "platform/SqlTimSt.h"

namespace nx {
namespace {

TEST(SqlTimSt, LayoutIsTheFrameworksRecord) {
  // Year -2 (0xFFFE), month 3 ... fractions 0x01020304, offset -5:30.
  TSQLTimeStampOffset ts{-2, 3, 4, 5, 6, 7, 0x01020304, -5, 30};
  // Six 16-bit fields, a 32-bit fraction and two 16-bit offset fields fill 20 bytes with no
  // padding. The expected bytes are little-endian, so 0x01020304 appears as 4, 3, 2, 1.
  uint8_t raw[20];
  std::memcpy(raw, &ts, sizeof raw);
  const uint8_t expected[20] = {0xFE, 0xFF, 3, 0, 4, 0, 5,    0,    6,  0,
                                7,    0,    4, 3, 2, 1, 0xFB, 0xFF, 30, 0};
  EXPECT_EQ(0, std::memcmp(raw, expected, sizeof raw));
}

TEST(SqlTimSt, DateTimeRoundTrip) {
  struct Row {
    TSQLTimeStamp Ts;
    TDateTime Dt;
  };
  // Whole days count from 1899-12-30 and the fraction is the time of day: 6:00 on 2000-01-01 is
  // 36526 + 6/24. Noon on 1899-12-29 is day -1 with half a day taken away, so -1.5 and not -0.5.
  const Row rows[] = {
      {{1899, 12, 30, 0, 0, 0, 0}, 0.0},
      {{1899, 12, 29, 12, 0, 0, 0}, -1.5},  // before day 0 the time counts away from zero
      {{2000, 1, 1, 6, 0, 0, 0}, 36526.25},
      {{1, 1, 1, 0, 0, 0, 0}, -693593.0},
      {{2024, 12, 31, 0, 0, 0, 0}, EncodeDate(2024, 12, 31)},  // last day of a leap year
      {{2000, 12, 31, 23, 59, 59, 999}, EncodeDateTime(2000, 12, 31, 23, 59, 59, 999)},
      {{2023, 12, 31, 12, 0, 0, 0}, EncodeDateTime(2023, 12, 31, 12, 0, 0, 0)},
      {{9999, 12, 31, 23, 59, 59, 999}, EncodeDateTime(9999, 12, 31, 23, 59, 59, 999)},
  };
  for (const Row& r : rows) {
    // The double may differ by a few units in the last place, but the fields read back from it
    // must match exactly.
    EXPECT_DOUBLE_EQ(SQLTimeStampToDateTime(r.Ts), r.Dt) << r.Ts.Year;
    EXPECT_EQ(DateTimeToSQLTimeStamp(r.Dt), r.Ts) << r.Dt;
  }
  // Milliseconds survive the double.
  TSQLTimeStamp ms{2024, 2, 29, 23, 59, 59, 999};
  EXPECT_EQ(DateTimeToSQLTimeStamp(SQLTimeStampToDateTime(ms)), ms);
  // The null timestamp converts to day 0 instead of raising as an invalid date.
  EXPECT_DOUBLE_EQ(SQLTimeStampToDateTime(NullSQLTimeStamp), 0.0);
}

TEST(SqlTimSt, InvalidValuesRaise) {
  // Each of these three is one step past a limit: 29 February in a common year, hour 24 and
  // millisecond 1000.
  EXPECT_THROW(SQLTimeStampToDateTime({2023, 2, 29, 0, 0, 0, 0}), EConvertError);
  EXPECT_THROW(SQLTimeStampToDateTime({2023, 1, 1, 24, 0, 0, 0}), EConvertError);
  EXPECT_THROW(SQLTimeStampToDateTime({2023, 1, 1, 0, 0, 0, 1000}), EConvertError);
  // 1e10 days lies far beyond year 9999, whose last day is 2958465.
  EXPECT_THROW(DateTimeToSQLTimeStamp(1e10), EConvertError);
  EXPECT_THROW(DateTimeToSQLTimeStamp(std::nan("")), EConvertError);
  EXPECT_THROW(EncodeDate(0, 1, 1), EConvertError);
}

TEST(SqlTimSt, TextForms) {
  TFormatSettings fs = TFormatSettings::Create();
  // Milliseconds print as three digits, so 60 becomes .060. The offset texts below have zero
  // milliseconds and leave that part out.
  EXPECT_EQ(SQLTimeStampToStr({2024, 1, 2, 3, 4, 5, 60}), u"2024-01-02 03:04:05.060");
  // With hour 0 the minutes are a negative offset (as ConvertToUTC takes
  // them), so the text shows a minus sign and reads back the same.
  EXPECT_EQ(SQLTimeStampOffsetToStr({2024, 1, 2, 3, 4, 5, 0, 0, 30}),
            u"2024-01-02 03:04:05 -00:30");
  EXPECT_EQ(StrToSQLTimeStampOffset(u"2024-01-02 03:04:05 -00:30", fs),
            (TSQLTimeStampOffset{2024, 1, 2, 3, 4, 5, 0, 0, 30}));
  // The record for 0 hours and 30 minutes already stands for -00:30, so the positive text is
  // refused and not read back with the wrong sign.
  EXPECT_THROW(StrToSQLTimeStampOffset(u"2024-01-02 03:04:05 +00:30", fs), EConvertError);
  EXPECT_EQ(SQLTimeStampOffsetToStr({2024, 1, 2, 3, 4, 5, 0, 5, 45}),
            u"2024-01-02 03:04:05 +05:45");
  // The digits after the point are a decimal fraction of a second, so .06 means 60 milliseconds
  // and not 6.
  EXPECT_EQ(StrToSQLTimeStamp(u"2024-01-02 03:04:05.06", fs),
            (TSQLTimeStamp{2024, 1, 2, 3, 4, 5, 60}));
  // The default settings read the month first, so this is 2 January, and a missing time means
  // midnight.
  EXPECT_EQ(StrToSQLTimeStamp(u"1/2/2024", fs), (TSQLTimeStamp{2024, 1, 2, 0, 0, 0, 0}));
  EXPECT_EQ(StrToSQLTimeStampOffset(u"2024-01-02T03:04:05-08:00", fs),
            (TSQLTimeStampOffset{2024, 1, 2, 3, 4, 5, 0, -8, 0}));
  EXPECT_THROW(StrToSQLTimeStamp(u"2024-13-01", fs), EConvertError);
  EXPECT_THROW(StrToSQLTimeStampOffset(u"2024-01-02 00:00 +15:00", fs), EConvertError);
}

TEST(FormatSettings, DecodeAndDayOfWeek) {
  TDateTimeParts p = DecodeDateTime(EncodeDateTime(2024, 3, 1, 13, 5, 9, 7));
  EXPECT_EQ(p.Year, 2024);
  EXPECT_EQ(p.Month, 3);
  EXPECT_EQ(p.Day, 1);
  EXPECT_EQ(p.Hour, 13);
  EXPECT_EQ(p.MSec, 7);
  EXPECT_EQ(p.DayOfWeek, 6);                     // a Friday
  // Weekdays run from 1 for Sunday to 7 for Saturday.
  EXPECT_EQ(DayOfWeek(EncodeDate(1, 1, 1)), 2);  // a Monday
  EXPECT_EQ(DayOfWeek(EncodeDate(2000, 2, 29)), 3);
}

// Every day of years around the leap rules decodes to the date it was
// encoded from; the day after the last date is no date.
TEST(FormatSettings, DecodesEveryDayOfTheYear) {
  // 100 and 1900 are common years despite dividing by 4, while 2000 is a leap year; 1899 contains
  // the zero date.
  for (uint16_t year : {1, 4, 100, 1899, 1900, 2000, 2023, 2024, 9999})
    for (uint16_t month = 1; month <= 12; ++month)
      for (uint16_t day = 1; day <= DaysInMonth(year, month); ++day) {
        // The last millisecond of the day is the hardest time to decode: rounding up there would
        // give the next date.
        const TDateTimeParts p = DecodeDateTime(EncodeDateTime(year, month, day, 23, 59, 59, 999));
        EXPECT_EQ((std::array<uint16_t, 4>{p.Year, p.Month, p.Day, p.MSec}),
                  (std::array<uint16_t, 4>{year, month, day, 999}));
      }
  EXPECT_THROW(DecodeDateTime(EncodeDate(9999, 12, 31) + 1), EConvertError);
  EXPECT_THROW(DecodeDateTime(EncodeDate(1, 1, 1) - 1), EConvertError);
}

// Every date of the whole range, both sides of the zero date (where the time
// counts backwards), decodes to the date and the weekday it was made from.
TEST(FormatSettings, DecodesEveryDateOfTheRange) {
  uint16_t weekday = 2;  // 1 January of year 1 was a Monday
  for (uint16_t year = 1; year <= 9999; ++year)
    for (uint16_t month = 1; month <= 12; ++month)
      for (uint16_t day = 1; day <= DaysInMonth(year, month); ++day) {
        const TDateTimeParts p = DecodeDateTime(EncodeDateTime(year, month, day, 12, 30, 15, 250));
        const std::array<uint16_t, 8> got{p.Year, p.Month,  p.Day,    p.DayOfWeek,
                                          p.Hour, p.Minute, p.Second, p.MSec};
        const std::array<uint16_t, 8> want{year, month, day, weekday, 12, 30, 15, 250};
        // Compared by hand and stopped at the first mismatch, because a single error could
        // otherwise be reported for millions of dates.
        if (got != want) {
          ADD_FAILURE() << year << "-" << month << "-" << day << " decodes as " << p.Year << "-"
                        << p.Month << "-" << p.Day << " weekday " << p.DayOfWeek << " time "
                        << p.Hour << ":" << p.Minute << ":" << p.Second << "." << p.MSec;
          return;
        }
        // Steps 7 back to 1 and otherwise adds one. It relies on the loops visiting each date once
        // and in order.
        weekday = static_cast<uint16_t>(weekday % 7 + 1);
      }
}

TEST(FormatSettings, ParsesByShortDateOrder) {
  TFormatSettings fs = TFormatSettings::Create();
  // Day, month and year are taken in the order of this pattern, so 31.12.2023 parses here while
  // 12/31/2023 is refused.
  fs.ShortDateFormat = u"dd.MM.yyyy";
  fs.DateSeparator = u'.';
  TDateTime d;
  ASSERT_TRUE(TryStrToDateTime(u"31.12.2023 23:59:58", d, fs));
  EXPECT_EQ(DateTimeToSQLTimeStamp(d), (TSQLTimeStamp{2023, 12, 31, 23, 59, 58, 0}));
  EXPECT_FALSE(TryStrToDateTime(u"12/31/2023", d, fs));
  EXPECT_FALSE(TryStrToDateTime(u"31.12.2023 25:00", d, fs));
  EXPECT_FALSE(TryStrToDateTime(u"", d, fs));
  EXPECT_THROW(StrToDateTime(u"x", fs), EConvertError);
}

TEST(FormatSettings, FloatText) {
  TFormatSettings fs = TFormatSettings::Create();
  // Large and tiny values print with an exponent that has no plus sign or padding, while 100 stays
  // plain.
  EXPECT_EQ(FloatToStr(1e20, fs), u"1E20");
  EXPECT_EQ(FloatToStr(-2.5e-7, fs), u"-2.5E-7");
  EXPECT_EQ(FloatToStr(100, fs), u"100");
  double v;
  EXPECT_TRUE(TryStrToFloat(u" -1.5e3 ", v, fs));
  EXPECT_DOUBLE_EQ(v, -1500);
  // A comma is not the decimal separator here, and neither the word inf nor a value too large for
  // a double may come back as infinity.
  EXPECT_FALSE(TryStrToFloat(u"1,5", v, fs));
  EXPECT_FALSE(TryStrToFloat(u"inf", v, fs));
  EXPECT_FALSE(TryStrToFloat(u"1e999", v, fs));
}

}  // namespace
}  // namespace nx
