// Run-time library stand-in: the SQL time-stamp records that the framework
// exchanges through the flat C interface, and their conversions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/FormatSettings.h"

namespace nx {

// A date and time as SQL servers keep it. Fractions are milliseconds.
struct TSQLTimeStamp {
  int16_t Year;
  uint16_t Month;
  uint16_t Day;
  uint16_t Hour;
  uint16_t Minute;
  uint16_t Second;
  uint32_t Fractions;
};

// The same with the offset of the local time from UTC. The minutes carry no
// sign of their own: the hour's sign applies (-3:30 is TimeZoneHour -3,
// TimeZoneMinute 30), and with hour 0 the minutes count as negative (hour
// 0, minute 30 is -00:30), as ConvertToUTC of the NxTimeStamp module takes
// them. So +00:mm with mm other than 0 cannot be held.
struct TSQLTimeStampOffset {
  int16_t Year;
  uint16_t Month;
  uint16_t Day;
  uint16_t Hour;
  uint16_t Minute;
  uint16_t Second;
  uint32_t Fractions;
  int16_t TimeZoneHour;
  int16_t TimeZoneMinute;
};

// The memory layout crosses the flat C interface: it must not change.
static_assert(sizeof(TSQLTimeStamp) == 16);
static_assert(offsetof(TSQLTimeStamp, Year) == 0);
static_assert(offsetof(TSQLTimeStamp, Month) == 2);
static_assert(offsetof(TSQLTimeStamp, Day) == 4);
static_assert(offsetof(TSQLTimeStamp, Hour) == 6);
static_assert(offsetof(TSQLTimeStamp, Minute) == 8);
static_assert(offsetof(TSQLTimeStamp, Second) == 10);
static_assert(offsetof(TSQLTimeStamp, Fractions) == 12);
static_assert(sizeof(TSQLTimeStampOffset) == 20);
static_assert(offsetof(TSQLTimeStampOffset, Fractions) == 12);
static_assert(offsetof(TSQLTimeStampOffset, TimeZoneHour) == 16);
static_assert(offsetof(TSQLTimeStampOffset, TimeZoneMinute) == 18);

inline bool operator==(const TSQLTimeStamp& a, const TSQLTimeStamp& b) noexcept {
  return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day && a.Hour == b.Hour &&
         a.Minute == b.Minute && a.Second == b.Second && a.Fractions == b.Fractions;
}
inline bool operator==(const TSQLTimeStampOffset& a, const TSQLTimeStampOffset& b) noexcept {
  return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day && a.Hour == b.Hour &&
         a.Minute == b.Minute && a.Second == b.Second && a.Fractions == b.Fractions &&
         a.TimeZoneHour == b.TimeZoneHour && a.TimeZoneMinute == b.TimeZoneMinute;
}

constexpr TSQLTimeStamp NullSQLTimeStamp{0, 0, 0, 0, 0, 0, 0};
constexpr TSQLTimeStampOffset NullSQLTimeStampOffset{0, 0, 0, 0, 0, 0, 0, 0, 0};

// All fields zero.
bool IsSQLTimeStampBlank(const TSQLTimeStamp& ts) noexcept;
bool IsSQLTimeStampOffsetBlank(const TSQLTimeStampOffset& ts) noexcept;

// True when the date exists, the time is within the day, Fractions < 1000
// and, for the offset form, -14 <= TimeZoneHour <= 14, 0 <= TimeZoneMinute
// <= 59.
bool IsValidSQLTimeStamp(const TSQLTimeStamp& ts) noexcept;
bool IsValidSQLTimeStampOffset(const TSQLTimeStampOffset& ts) noexcept;

inline constexpr const char* SInvalidSQLTimeStamp = "Invalid SQL timestamp value";

// A blank record gives 0; an invalid one raises EConvertError
// "Invalid SQL timestamp value".
TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& ts);
// The value rounded to whole milliseconds; an out-of-range value raises
// EConvertError.
TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value);

// Local wall-clock fields of an offset time stamp (the offset is dropped),
// and the reverse with a given offset.
TSQLTimeStamp SQLTimeStampOffsetToSQLTimeStamp(const TSQLTimeStampOffset& ts) noexcept;
TSQLTimeStampOffset SQLTimeStampToSQLTimeStampOffset(const TSQLTimeStamp& ts, int16_t tzHour = 0,
                                                     int16_t tzMinute = 0) noexcept;
// The local wall-clock date-time of an offset time stamp.
TDateTime SQLTimeStampOffsetToDateTime(const TSQLTimeStampOffset& ts);
TSQLTimeStampOffset DateTimeToSQLTimeStampOffset(TDateTime value, int16_t tzHour = 0,
                                                 int16_t tzMinute = 0);

// Fixed, locale-independent text: "yyyy-mm-dd hh:nn:ss", then ".zzz" when
// Fractions is not 0; the offset form adds " +hh:mm" (or " -hh:mm", also for
// hour 0 with minutes).
// (Locale formatting by pattern is in the NxTimeStamp module.)
std::u16string SQLTimeStampToStr(const TSQLTimeStamp& ts);
std::u16string SQLTimeStampOffsetToStr(const TSQLTimeStampOffset& ts);

// Reads the text forms above, and any date-time text that TryStrToDateTime
// accepts with the given settings (milliseconds included). The offset form
// accepts an optional trailing "+hh:mm" / "-hh:mm" (blank before it
// optional) and "Z"; "+00:mm" with mm other than 0 has no record form and
// is refused. Raises EConvertError "'<s>' is not a valid SQL timestamp"
// otherwise.
bool TryStrToSQLTimeStamp(std::u16string_view s, TSQLTimeStamp& ts, const TFormatSettings& fs);
TSQLTimeStamp StrToSQLTimeStamp(std::u16string_view s, const TFormatSettings& fs);
bool TryStrToSQLTimeStampOffset(std::u16string_view s, TSQLTimeStampOffset& ts,
                                const TFormatSettings& fs);
TSQLTimeStampOffset StrToSQLTimeStampOffset(std::u16string_view s, const TFormatSettings& fs);

}  // namespace nx
