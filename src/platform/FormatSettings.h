// Run-time library stand-in: locale format settings (separators, date and
// time formats, month and day names, AM/PM texts, era table) and the date
// encoding and text routines that read them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SysUtils.h"

namespace nx {

// One era of a calendar (for the era tokens of date formats). An era starts
// on EraStart (a date-time; its time part is ignored); its year 1 is the
// Gregorian year EraOffset + 1.
struct TEraInfo {
  std::u16string EraName;
  int32_t EraOffset = 0;
  TDateTime EraStart = 0;
  TDateTime EraEnd = 0;  // informational; the next era's start ends an era
};

// Format settings. Strings are UTF-16, the library's native text. The
// defaults (TFormatSettings::Create) are English:
//   DateSeparator '/', TimeSeparator ':', DecimalSeparator '.',
//   ThousandSeparator ',', ListSeparator ',',
//   ShortDateFormat "M/d/yyyy", LongDateFormat "dddd, MMMM d, yyyy",
//   ShortTimeFormat "h:nn AMPM", LongTimeFormat "h:nn:ss AMPM",
//   TimeAMString "AM", TimePMString "PM", English month and day names
//   (Sunday first), no eras, TwoDigitYearCenturyWindow 50.
struct TFormatSettings {
  char16_t DateSeparator = u'/';
  char16_t TimeSeparator = u':';
  char16_t DecimalSeparator = u'.';
  char16_t ThousandSeparator = u',';
  char16_t ListSeparator = u',';
  std::u16string ShortDateFormat;
  std::u16string LongDateFormat;
  std::u16string ShortTimeFormat;
  std::u16string LongTimeFormat;
  std::u16string TimeAMString;
  std::u16string TimePMString;
  std::array<std::u16string, 12> ShortMonthNames;
  std::array<std::u16string, 12> LongMonthNames;
  std::array<std::u16string, 7> ShortDayNames;  // [0] is Sunday
  std::array<std::u16string, 7> LongDayNames;
  std::u16string CurrencyString;
  uint8_t CurrencyDecimals = 2;
  uint16_t TwoDigitYearCenturyWindow = 50;
  // Eras in ascending order of EraStart; empty for the Gregorian calendar.
  std::vector<TEraInfo> EraInfo;

  // English defaults (see above).
  static TFormatSettings Create();
};

// The process's format settings. Reading is thread-safe (the snapshot stays
// valid while held); SetFormatSettings replaces them for later readers
// (tests switch them this way).
std::shared_ptr<const TFormatSettings> GetFormatSettings();
void SetFormatSettings(const TFormatSettings& fs);

// ---------------------------------------------------------------------------
// Date encoding (date-time values count days from 30 December 1899; the
// time of day is the fraction, counted away from zero before that day).
// ---------------------------------------------------------------------------

// True for 1 <= year <= 9999, 1 <= month <= 12, 1 <= day <= days of month.
bool IsValidDate(uint16_t year, uint16_t month, uint16_t day) noexcept;
// Raises EConvertError "Invalid argument to date encode" for an invalid date.
TDateTime EncodeDate(uint16_t year, uint16_t month, uint16_t day);
// Raises EConvertError "Invalid argument to time encode" for an invalid time.
TDateTime EncodeTime(uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec);
// Date and time combined as the run-time library does (the time is
// subtracted from a negative date).
TDateTime EncodeDateTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t min,
                         uint16_t sec, uint16_t msec);

// The current local date and time.
TDateTime Now();

// Splits a date-time into its parts. The value is first rounded to whole
// milliseconds. Raises EConvertError for a value outside 1/1/1 .. 12/31/9999
// or that is not a number.
struct TDateTimeParts {
  uint16_t Year, Month, Day, Hour, Minute, Second, MSec;
  uint16_t DayOfWeek;  // 1 = Sunday .. 7 = Saturday
};
TDateTimeParts DecodeDateTime(TDateTime value);
void DecodeDate(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day);
void DecodeTime(TDateTime value, uint16_t& hour, uint16_t& min, uint16_t& sec, uint16_t& msec);
// 1 = Sunday .. 7 = Saturday.
uint16_t DayOfWeek(TDateTime value);

// Smallest and largest date-time that the date routines accept.
constexpr TDateTime MinDateTime = -693593.0;         // 1 January 0001
constexpr TDateTime MaxDateTime = 2958465.99999999;  // 31 December 9999, end of day

// ---------------------------------------------------------------------------
// Date and number text
// ---------------------------------------------------------------------------

// Parses a date, a time or both, as the run-time library's StrToDateTime:
//   - a date in the order of fs.ShortDateFormat (Y, M and D as they first
//     appear in it; M/D/Y when it holds none) with fs.DateSeparator between
//     the numbers, or in ISO order yyyy-mm-dd (a 4-digit first number);
//     a two-digit year is placed by fs.TwoDigitYearCenturyWindow;
//   - a time "h[:n[:s[.zzz]]]" with fs.TimeSeparator, optionally followed by
//     fs.TimeAMString / fs.TimePMString (or AM/PM), any case;
//   - a date, blanks (or a 'T'), then a time.
// Surrounding blanks are ignored. Returns false for anything else.
bool TryStrToDateTime(std::u16string_view s, TDateTime& value, const TFormatSettings& fs);
// Raises EConvertError "'<s>' is not a valid date and time".
TDateTime StrToDateTime(std::u16string_view s, const TFormatSettings& fs);

// Parses a floating-point number written with fs.DecimalSeparator (an
// optional sign, digits, separator, digits, an exponent "E[+-]n"); blanks
// around it are ignored. "INF"/"NAN" are not accepted.
bool TryStrToFloat(std::u16string_view s, double& value, const TFormatSettings& fs);
// Shortest text that reads back to the same double (up to 17 significant
// digits, "%.15g" first as the run-time library does), with
// fs.DecimalSeparator; "INF", "-INF" and "NAN" for the special values.
std::u16string FloatToStr(double value, const TFormatSettings& fs);

// Boolean text as the run-time library reads it: a number (0 is false, any
// other number true, read as TryStrToFloat does with the process's format
// settings), else "True" or "False" in any letter case. False for any other
// text.
bool TryStrToBool(std::u16string_view s, bool& value);
// The Boolean of s, or def when s is not one.
bool StrToBoolDef(std::u16string_view s, bool def);
// "True" or "False" with useBoolStrs, else "-1" or "0".
std::u16string BoolToStr(bool value, bool useBoolStrs = false);

}  // namespace nx
