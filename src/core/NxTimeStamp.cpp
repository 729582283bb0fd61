/*
 * Compares SQL time stamps, shifts those with a zone offset to UTC and turns them into text by a
 * format string. Comparison works on the separate fields, and values with an offset go through
 * ConvertToUTC first. Formatting runs through a TDateTimeFormatter made for one call: AppendFormat
 * reads the format token by token, calls itself for the formats stored in the settings, and
 * collects the output in a fixed buffer that spills into a string. Fields that cannot form a date
 * raise EConvertError only where a real date or month name is needed.
 */
#include "core/NxTimeStamp.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <optional>

namespace nx {

namespace {

// Size of the formatting work buffer in UTF-16 units.
constexpr int32_t FormatBufferSize = 256;

int32_t Sign(int64_t v) {
  return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// The first non-zero field difference, in the documented field order.
int64_t FieldDifference(const TSQLTimeStamp& A, const TSQLTimeStamp& B) {
  // The year is compared as an unsigned 16-bit number, so -1 counts as 65535 and sorts after the
  // positive years.
  int64_t d = static_cast<int64_t>(static_cast<uint16_t>(A.Year)) -
              static_cast<int64_t>(static_cast<uint16_t>(B.Year));
  // A lower field counts only while all higher ones are equal: 2024-03-01 against 2024-01-31 stops
  // at the month and gives 2.
  if (d == 0) d = static_cast<int64_t>(A.Month) - B.Month;
  if (d == 0) d = static_cast<int64_t>(A.Day) - B.Day;
  if (d == 0) d = static_cast<int64_t>(A.Hour) - B.Hour;
  if (d == 0) d = static_cast<int64_t>(A.Minute) - B.Minute;
  if (d == 0) d = static_cast<int64_t>(A.Second) - B.Second;
  if (d == 0) d = static_cast<int32_t>(A.Fractions - B.Fractions);  // signed 32-bit difference
  return d;
}

// The date value of a time stamp's date; an invalid date raises.
TDateTime DateOf(const TSQLTimeStamp& ts) {
  // The signed test has to come before the cast, which would turn year -1 into 65535.
  if (ts.Year < 1 || !IsValidDate(static_cast<uint16_t>(ts.Year), ts.Month, ts.Day))
    throw EConvertError(SInvalidSQLTimeStamp);
  return EncodeDate(static_cast<uint16_t>(ts.Year), ts.Month, ts.Day);
}

bool IsSurrogate(char16_t c) {
  return c >= 0xD800 && c <= 0xDFFF;
}

// Case-insensitive (ASCII) test whether fmt holds text at pos.
bool StartsWithText(std::u16string_view fmt, size_t pos, std::u16string_view text) {
  // pos must not exceed the length of fmt, or the unsigned subtraction wraps round to a huge
  // number.
  return fmt.size() - pos >= text.size() && CompareText(fmt.substr(pos, text.size()), text) == 0;
}

// digits is a minimum width, not a limit: 123 with 2 digits stays "123". The sign goes in after
// the padding, so -5 with 2 digits gives "-05".
std::u16string NumberText(int64_t number, int32_t digits) {
  std::string s = std::to_string(number < 0 ? -number : number);
  if (static_cast<int32_t>(s.size()) < digits) s.insert(0, digits - s.size(), '0');
  if (number < 0) s.insert(0, 1, '-');
  return std::u16string(s.begin(), s.end());
}

// State of one DateTimeToString call.
class TDateTimeFormatter {
 public:
  // Only references to the value and the settings are kept, so both must outlive the formatter.
  TDateTimeFormatter(const TSQLTimeStamp& value, const TFormatSettings& settings)
      : FValue(value), FSettings(settings) {}

  void AppendFormat(std::u16string_view format);

  std::u16string Result() const {
    // Spilled text is older than whatever the buffer holds now, so it goes first.
    std::u16string r = FOverflow;
    r.append(FBuffer.data(), FFill);
    return r;
  }

 private:
  void AppendChars(const char16_t* chars, int32_t count);
  void AppendString(std::u16string_view s) {
    AppendChars(s.data(), static_cast<int32_t>(s.size()));
  }
  void AppendNumber(int64_t number, int32_t digits) { AppendString(NumberText(number, digits)); }
  void AppendNumberWithScale(int64_t number, int32_t scale) {
    AppendString(NumberText(number, scale).substr(0, scale));
  }
  // Length of the run of the character at pos (the character included);
  // moves pos past the run.
  static int32_t GetCount(std::u16string_view format, size_t& pos);
  // The date value of the time stamp, computed once per expansion level.
  TDateTime GetDateTime(std::optional<TDateTime>& cache) const {
    // DateOf can raise, and it is reached only by tokens that need a weekday or an era. A purely
    // numeric format therefore accepts an invalid date.
    if (!cache) cache = DateOf(FValue);
    return *cache;
  }
  int32_t DayIndex(std::optional<TDateTime>& cache) const {
    return DayOfWeek(GetDateTime(cache)) - 1;  // 0 = Sunday
  }
  const TEraInfo* FindEra(std::optional<TDateTime>& cache) const;
  void ConvertEraString(int32_t count, std::optional<TDateTime>& cache);
  void ConvertYearString(int32_t count, std::optional<TDateTime>& cache);
  int32_t MonthIndex() const {
    // Guards the index into the month name arrays; a numeric month token does not pass through
    // here.
    if (FValue.Month < 1 || FValue.Month > 12) throw EConvertError(SInvalidSQLTimeStamp);
    return FValue.Month - 1;
  }

  std::array<char16_t, FormatBufferSize> FBuffer{};
  int32_t FFill = 0;
  std::u16string FOverflow;
  // Number of AppendFormat calls now running, used to limit nesting.
  int32_t FLevel = 0;
  const TSQLTimeStamp& FValue;
  const TFormatSettings& FSettings;
};

// FOverflow followed by the first FFill units of FBuffer is the whole output so far. If a piece
// does not fit, the buffer and then the piece move to FOverflow: with FFill at 250 and 10 new
// units only 6 are free, so 260 units move and FFill returns to 0. Pieces longer than the buffer
// take the same path.
void TDateTimeFormatter::AppendChars(const char16_t* chars, int32_t count) {
  if (count <= 0) return;
  if (FormatBufferSize - FFill < count) {
    FOverflow.reserve(FOverflow.size() + FFill + count);
    FOverflow.append(FBuffer.data(), FFill);
    FOverflow.append(chars, count);
    FFill = 0;
  } else {
    std::copy(chars, chars + count, FBuffer.begin() + FFill);
    FFill += count;
  }
}

// Compares with the letter as written, so a change of case ends the run: "yyYY" is read as two
// runs of 2.
int32_t TDateTimeFormatter::GetCount(std::u16string_view format, size_t& pos) {
  // pos is just past the token letter.
  char16_t c = format[pos - 1];
  int32_t n = 1;
  while (pos < format.size() && format[pos] == c) {
    ++pos;
    ++n;
  }
  return n;
}

// The last entry that starts on or before the date wins, so EraInfo must be sorted by ascending
// start. An empty list returns before the date is computed, and so does not raise for an invalid
// date.
const TEraInfo* TDateTimeFormatter::FindEra(std::optional<TDateTime>& cache) const {
  if (FSettings.EraInfo.empty()) return nullptr;
  TDateTime d = GetDateTime(cache);
  const TEraInfo* era = nullptr;
  for (const TEraInfo& e : FSettings.EraInfo) {
    // Drops the time part by rounding towards zero: -1.5 becomes -1, where a plain floor would
    // give -2.
    double start = e.EraStart < 0 ? -std::floor(-e.EraStart) : std::floor(e.EraStart);
    if (start <= d) era = &e;
  }
  return era;
}

void TDateTimeFormatter::ConvertEraString(int32_t /*count*/, std::optional<TDateTime>& cache) {
  if (const TEraInfo* era = FindEra(cache)) AppendString(era->EraName);
}

// Writes the year within the era in exactly count characters, padded or cut on the left. Year 2024
// with EraOffset 2018 and count 2 gives "06"; with offset 0 it gives "24". Without a matching era
// nothing is written.
void TDateTimeFormatter::ConvertYearString(int32_t count, std::optional<TDateTime>& cache) {
  const TEraInfo* era = FindEra(cache);
  if (!era) return;
  std::u16string s = NumberText(static_cast<int64_t>(FValue.Year) - era->EraOffset, count);
  if (static_cast<int32_t>(s.size()) > count) s = s.substr(s.size() - count);
  AppendString(s);
}

void TDateTimeFormatter::AppendFormat(std::u16string_view format) {
  // A format may expand a stored format, but that one cannot expand another. This ends the
  // recursion when, say, ShortDateFormat itself contains "c".
  if (format.empty() || FLevel >= 2) return;
  ++FLevel;
  // Lowers the level on every way out, including an exception raised for an invalid date.
  struct TLevelGuard {
    int32_t& level;
    ~TLevelGuard() { --level; }
  } guard{FLevel};

  char16_t lastToken = u' ';
  bool use12HourClock = false;
  std::optional<TDateTime> dateCache;
  size_t pos = 0;
  while (pos < format.size()) {
    char16_t written = format[pos];
    // A surrogate pair is copied as one piece so that a spill cannot split it; an unpaired half is
    // copied alone.
    if (IsSurrogate(written)) {
      int32_t n = (written <= 0xDBFF && pos + 1 < format.size() && format[pos + 1] >= 0xDC00 &&
                   format[pos + 1] <= 0xDFFF)
                      ? 2
                      : 1;
      AppendChars(format.data() + pos, n);
      pos += n;
      lastToken = u' ';
      continue;
    }
    size_t tokenPos = pos;
    ++pos;
    char16_t token = (written >= u'a' && written <= u'z') ? written - 32 : written;
    if (token >= u'A' && token <= u'Z') {
      // An M whose preceding letter token was H means minutes. In "hh:mm" the colon leaves
      // lastToken at H, so mm becomes N; in "hh:nn mm" the last token is a month again.
      if (token == u'M' && lastToken == u'H') token = u'N';
      lastToken = token;
    }
    switch (token) {
      case u'"':
      case u'\'': {
        // Only the same kind of quote closes the text, so the other kind can appear inside it.
        // Without a closing quote the rest of the format is literal.
        size_t close = format.find(written, pos);
        if (close == std::u16string_view::npos) close = format.size();
        AppendString(format.substr(pos, close - pos));
        pos = close < format.size() ? close + 1 : close;
        break;
      }
      case u'/':
        if (FSettings.DateSeparator != 0) AppendChars(&FSettings.DateSeparator, 1);
        break;
      case u':':
        if (FSettings.TimeSeparator != 0) AppendChars(&FSettings.TimeSeparator, 1);
        break;
      case u'A':
        if (StartsWithText(format, tokenPos, u"AM/PM")) {
          // The marker is copied from the format itself, which keeps its case: for "am/pm" offset
          // 0 gives "am" and offset 3 gives "pm".
          AppendChars(format.data() + tokenPos + (FValue.Hour >= 12 ? 3 : 0), 2);
          pos = tokenPos + 5;
          use12HourClock = true;
        } else if (StartsWithText(format, tokenPos, u"A/P")) {
          AppendChars(format.data() + tokenPos + (FValue.Hour >= 12 ? 2 : 0), 1);
          pos = tokenPos + 3;
          use12HourClock = true;
        } else if (StartsWithText(format, tokenPos, u"AMPM")) {
          AppendString(FValue.Hour <= 11 ? FSettings.TimeAMString : FSettings.TimePMString);
          pos = tokenPos + 4;
          use12HourClock = true;
        } else if (StartsWithText(format, tokenPos, u"AAAA")) {
          AppendString(FSettings.LongDayNames[DayIndex(dateCache)]);
          pos = tokenPos + 4;
        } else if (StartsWithText(format, tokenPos, u"AAA")) {
          AppendString(FSettings.ShortDayNames[DayIndex(dateCache)]);
          pos = tokenPos + 3;
        } else {
          AppendChars(&token, 1);
        }
        break;
      case u'C':
        GetCount(format, pos);
        AppendFormat(FSettings.ShortDateFormat);
        // At exactly midnight the time is left out and only the date appears.
        if (FValue.Hour != 0 || FValue.Minute != 0 || FValue.Second != 0 || FValue.Fractions != 0) {
          AppendChars(u" ", 1);
          AppendFormat(FSettings.LongTimeFormat);
        }
        break;
      case u'D': {
        int32_t count = GetCount(format, pos);
        switch (count) {
          case 1:
          case 2:
            AppendNumber(FValue.Day, count);
            break;
          case 3:
            AppendString(FSettings.ShortDayNames[DayIndex(dateCache)]);
            break;
          case 4:
            AppendString(FSettings.LongDayNames[DayIndex(dateCache)]);
            break;
          case 5:
            AppendFormat(FSettings.ShortDateFormat);
            break;
          default:
            AppendFormat(FSettings.LongDateFormat);
            break;
        }
        break;
      }
      case u'E':
        ConvertYearString(GetCount(format, pos), dateCache);
        break;
      case u'G':
        ConvertEraString(GetCount(format, pos), dateCache);
        break;
      case u'H': {
        int32_t count = GetCount(format, pos);
        // An hour may come before its AM/PM marker, so the rest of the format is searched for one.
        // The search ends at the next H or at the first A outside quotes. In "h:nn am/pm" hour 15
        // is thus written as 3.
        if (!use12HourClock) {
          bool betweenQuotes = false;
          for (size_t p = pos; p < format.size(); ++p) {
            char16_t c = format[p];
            if (c == u'A' || c == u'a') {
              if (!betweenQuotes) {
                if (StartsWithText(format, p, u"AM/PM") || StartsWithText(format, p, u"A/P") ||
                    StartsWithText(format, p, u"AMPM"))
                  use12HourClock = true;
                break;
              }
            } else if (c == u'H' || c == u'h') {
              break;
            } else if (c == u'\'' || c == u'"') {
              betweenQuotes = !betweenQuotes;
            }
          }
        }
        int32_t hour = FValue.Hour;
        if (use12HourClock) {
          // Hour 0 becomes 12, 12 stays, and 13 to 23 become 1 to 11.
          if (hour == 0)
            hour = 12;
          else if (hour > 12)
            hour -= 12;
        }
        AppendNumber(hour, count > 2 ? 2 : count);
        break;
      }
      case u'M': {
        int32_t count = GetCount(format, pos);
        switch (count) {
          case 1:
          case 2:
            AppendNumber(FValue.Month, count);
            break;
          case 3:
            AppendString(FSettings.ShortMonthNames[MonthIndex()]);
            break;
          default:
            AppendString(FSettings.LongMonthNames[MonthIndex()]);
            break;
        }
        break;
      }
      case u'N': {
        int32_t count = GetCount(format, pos);
        AppendNumber(FValue.Minute, count > 2 ? 2 : count);
        break;
      }
      case u'S': {
        int32_t count = GetCount(format, pos);
        AppendNumber(FValue.Second, count > 2 ? 2 : count);
        break;
      }
      case u'T':
        if (GetCount(format, pos) == 1)
          AppendFormat(FSettings.ShortTimeFormat);
        else
          AppendFormat(FSettings.LongTimeFormat);
        break;
      case u'Y':
        // One or two letters give two digits, so 2005 becomes "05"; three or more give at least
        // four.
        if (GetCount(format, pos) <= 2)
          AppendNumber(FValue.Year % 100, 2);
        else
          AppendNumber(FValue.Year, 4);
        break;
      case u'Z': {
        int32_t count = GetCount(format, pos);
        AppendNumberWithScale(FValue.Fractions, count > 7 ? 7 : count);
        break;
      }
      default:
        // Writes the character as it stood in the format, not its upper-case form.
        AppendChars(&written, 1);
        break;
    }
  }
}

}  // namespace

int32_t SQLTimeStampCompare(const TSQLTimeStamp& A, const TSQLTimeStamp& B) {
  return Sign(FieldDifference(A, B));
}

int32_t SQLTimeStampOffsetCompare(const TSQLTimeStampOffset& A, const TSQLTimeStampOffset& B) {
  // Both values go to UTC first, so equal moments in different zones compare as 0. The result is
  // the field difference itself, not just its sign.
  int64_t d = FieldDifference(ConvertToUTC(A), ConvertToUTC(B));
  if (d > INT32_MAX) return INT32_MAX;
  if (d < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(d);
}

TSQLTimeStamp ConvertToUTC(const TSQLTimeStampOffset& value) {
  TSQLTimeStamp r = SQLTimeStampOffsetToSQLTimeStamp(value);
  // With a zero offset the fields return unchanged and the date is not checked.
  if (value.TimeZoneHour == 0 && value.TimeZoneMinute == 0) return r;
  if (r.Hour > 23 || r.Minute > 59) throw EConvertError(SInvalidSQLTimeStamp);
  TDateTime d = DateOf(r);
  // Local time minus the offset, in minutes. The offset minutes carry no sign of their own here
  // and follow the hour: +5 and 30 subtract 330, -5 and 30 add 330.
  int32_t m = r.Hour * 60 + r.Minute - value.TimeZoneHour * 60;
  if (value.TimeZoneHour <= 0)
    m += value.TimeZoneMinute;
  else
    m -= value.TimeZoneMinute;
  // One day is the most that can be carried. 01:30 at +5:30 gives 90 - 330 = -240, which becomes
  // 1200, or 20:00 on the day before.
  if (m < 0) {
    d -= 1;
    m += 1440;
  } else if (m >= 1440) {
    d += 1;
    m -= 1440;
  }
  // More than one day away: the offset is out of range.
  if (m < 0 || m >= 1440) throw EConvertError(SInvalidSQLTimeStamp);
  uint16_t y, mo, dd;
  DecodeDate(d, y, mo, dd);
  // Seconds and fractions stay as they are, since the offset is in whole minutes.
  r.Year = static_cast<int16_t>(y);
  r.Month = mo;
  r.Day = dd;
  r.Hour = static_cast<uint16_t>(m / 60);
  r.Minute = static_cast<uint16_t>(m % 60);
  return r;
}

void DateTimeToString(std::u16string& Result, std::u16string_view Format,
                      const TSQLTimeStamp& value, const TFormatSettings& settings) {
  TDateTimeFormatter f(value, settings);
  f.AppendFormat(Format.empty() ? std::u16string_view(u"C") : Format);
  // Assigned only after formatting has finished, so an exception leaves the caller's string
  // untouched.
  Result = f.Result();
}

std::u16string DateTimeToString(std::u16string_view Format, const TSQLTimeStamp& value,
                                const TFormatSettings& settings) {
  std::u16string r;
  DateTimeToString(r, Format, value, settings);
  return r;
}

}  // namespace nx
