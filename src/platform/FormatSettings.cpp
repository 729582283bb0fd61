/*
 * Converts between calendar fields, date-time values, numbers, Booleans and their text, and holds
 * the process's format settings. Dates pass through a day number counted from 1 January of year 1:
 * encoding validates the fields and subtracts DateDelta, decoding adds it back and derives the
 * civil date. Text parsing runs a cursor over the input, tries a date first and then a time, and
 * joins both with the same sign rule as the encoder. The settings are one shared immutable
 * snapshot behind a mutex, replaced whole, so a reader keeps a consistent set; most text routines
 * instead take their settings as a parameter.
 */
#include "platform/FormatSettings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace nx {

namespace {

constexpr const char* SInvalidDateEncode = "Invalid argument to date encode";
constexpr const char* SInvalidTimeEncode = "Invalid argument to time encode";
constexpr const char* SInvalidDateTimeValue = "Invalid date-time value";
constexpr const char* SInvalidDateTime = "'%s' is not a valid date and time";

std::mutex gFormatLock;
// Built on first use, so it does not depend on the order of static initialisation. It returns a
// reference to the shared slot, so callers must hold gFormatLock while they read or assign through
// it.
std::shared_ptr<const TFormatSettings>& FormatSlot() {
  static std::shared_ptr<const TFormatSettings> slot =
      std::make_shared<const TFormatSettings>(TFormatSettings::Create());
  return slot;
}

// Days from 1 January of year 1 (day 1) for a valid date.
int32_t DayNumber(uint16_t y, uint16_t m, uint16_t d) {
  int32_t n = d;
  for (uint16_t i = 1; i < m; ++i) n += DaysInMonth(y, i);
  // p is the number of complete years before y; the divisions add their leap days. For 30 December
  // 1899, p = 1898 gives 692770 + 474 - 18 + 4 = 693230, and n = 364 makes 693594, the day that
  // encodes as 0.
  int32_t p = y - 1;
  return p * 365 + p / 4 - p / 100 + p / 400 + n;
}

std::string Narrow(std::u16string_view s) {
  return UnicodeToCodePage(CP_UTF8, s);
}

}  // namespace

TFormatSettings TFormatSettings::Create() {
  TFormatSettings fs;
  fs.ShortDateFormat = u"M/d/yyyy";
  fs.LongDateFormat = u"dddd, MMMM d, yyyy";
  fs.ShortTimeFormat = u"h:nn AMPM";
  fs.LongTimeFormat = u"h:nn:ss AMPM";
  fs.TimeAMString = u"AM";
  fs.TimePMString = u"PM";
  fs.ShortMonthNames = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                        u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
  fs.LongMonthNames = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                       u"July",    u"August",   u"September", u"October", u"November", u"December"};
  fs.ShortDayNames = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
  fs.LongDayNames = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                     u"Thursday", u"Friday", u"Saturday"};
  fs.CurrencyString = u"$";
  return fs;
}

std::shared_ptr<const TFormatSettings> GetFormatSettings() {
  std::lock_guard<std::mutex> g(gFormatLock);
  // The pointer is copied before the guard unlocks, so the caller shares ownership and a later
  // SetFormatSettings cannot free the settings it holds.
  return FormatSlot();
}

void SetFormatSettings(const TFormatSettings& fs) {
  // The copy of the strings is made before locking; readers wait only for the pointer assignment.
  auto p = std::make_shared<const TFormatSettings>(fs);
  std::lock_guard<std::mutex> g(gFormatLock);
  FormatSlot() = std::move(p);
}

// ---------------------------------------------------------------------------

bool IsValidDate(uint16_t year, uint16_t month, uint16_t day) noexcept {
  // The month is tested before DaysInMonth is called, so that call gets a month from 1 to 12.
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month);
}

TDateTime EncodeDate(uint16_t year, uint16_t month, uint16_t day) {
  if (!IsValidDate(year, month, day)) throw EConvertError(SInvalidDateEncode);
  return static_cast<TDateTime>(DayNumber(year, month, day) - DateDelta);
}

TDateTime EncodeTime(uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec) {
  if (hour > 23 || min > 59 || sec > 59 || msec > 999) throw EConvertError(SInvalidTimeEncode);
  // The result is a fraction of a day in [0, 1): 06:00 is 21600000 ms, or 0.25.
  return (hour * 3600000.0 + min * 60000.0 + sec * 1000.0 + msec) / MSecsPerDay;
}

TDateTime EncodeDateTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t min,
                         uint16_t sec, uint16_t msec) {
  TDateTime d = EncodeDate(year, month, day);
  TDateTime t = EncodeTime(hour, min, sec, msec);
  // The time moves a negative date further from zero, which is how DecodeDateTime reads it back.
  // 29 December 1899 is -1, so 06:00 on it is -1.25; adding instead would give -0.75, which
  // decodes as day 0 at 18:00.
  return d < 0 ? d - t : d + t;
}

TDateTime Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tmv{};
  localtime_r(&ts.tv_sec, &tmv);
  // tm_sec can be 60 in a leap second, which EncodeTime would reject with an exception, so it is
  // held at 59.
  return EncodeDateTime(static_cast<uint16_t>(tmv.tm_year + 1900),
                        static_cast<uint16_t>(tmv.tm_mon + 1), static_cast<uint16_t>(tmv.tm_mday),
                        static_cast<uint16_t>(tmv.tm_hour), static_cast<uint16_t>(tmv.tm_min),
                        static_cast<uint16_t>(std::min(tmv.tm_sec, 59)),
                        static_cast<uint16_t>(ts.tv_nsec / 1000000));
}

TDateTimeParts DecodeDateTime(TDateTime value) {
  // A coarse filter with a day of slack at each end. It keeps NaN, infinities and huge values away
  // from the integer casts below; the exact limits are tested on the day number after rounding.
  if (!std::isfinite(value) || value < MinDateTime - 1 || value > MaxDateTime + 1)
    throw EConvertError(SInvalidDateTimeValue);
  // Whole milliseconds since 30 December 1899, the time counted away from
  // zero for negative values (as date-time values store it).
  double whole = std::trunc(value);
  double frac = std::fabs(value - whole);
  // Rounded half away from zero, as llround does: the product lies in
  // [0, 86400000], where its whole part and the rest are exact.
  const double scaled = frac * MSecsPerDay;
  const double scaledWhole = std::trunc(scaled);
  int64_t ms = static_cast<int64_t>(scaledWhole) + (scaled - scaledWhole >= 0.5 ? 1 : 0);
  int64_t days = static_cast<int64_t>(whole);
  if (ms >= 86400000) {  // rounding reached the next day
    ms -= 86400000;
    days += value < 0 ? -1 : 1;
  }
  int64_t dayNum = days + DateDelta;  // day 1 = 1 January of year 1
  constexpr int64_t LastDayNumber = 3652059;  // 31 December 9999
  if (dayNum < 1 || dayNum > LastDayNumber) throw EConvertError(SInvalidDateTimeValue);
  TDateTimeParts p{};
  // Civil date from the day number, in years that begin on 1 March (so that
  // the leap day ends a year): 400-year eras of 146097 days, then the year
  // of the era, then the month from the day of that year by a linear rule.
  const uint32_t z = static_cast<uint32_t>(dayNum - 1) + 306;  // day 0 = 1 March of year 0
  // Day 1 gives z = 306, which runs through the steps below as era 0, yoe 0, doy 306, mp 10, so
  // month 1, year 1, day 1.
  const uint32_t era = z / 146097;
  const uint32_t doe = z - era * 146097;
  // The corrections take out leap days so that division by 365 does not run ahead. On the leap day
  // that ends the fourth year, doe = 1460 would give year 4; subtracting 1460 / 1460 leaves 1459 /
  // 365 = 3, and doy becomes 365.
  const uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // The rule yields month lengths of 31, 30, 31, 30, 31 repeating from March. doy 31 gives 157 /
  // 153 = 1, April, and its first day is (153 + 2) / 5 = 31, so n is 0 and the day is 1.
  const uint32_t mp = (5 * doy + 2) / 153;  // 0 = March ... 11 = February
  const uint32_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year that began in the previous calendar year,
  // hence the added 1.
  const uint32_t y = era * 400 + yoe + (m <= 2 ? 1 : 0);
  const uint32_t n = doy - (153 * mp + 2) / 5;
  p.Year = static_cast<uint16_t>(y);
  p.Month = static_cast<uint16_t>(m);
  p.Day = static_cast<uint16_t>(n + 1);
  p.DayOfWeek = static_cast<uint16_t>(dayNum % 7 + 1);  // day 1 was a Monday
  p.Hour = static_cast<uint16_t>(ms / 3600000);
  p.Minute = static_cast<uint16_t>(ms / 60000 % 60);
  p.Second = static_cast<uint16_t>(ms / 1000 % 60);
  p.MSec = static_cast<uint16_t>(ms % 1000);
  return p;
}

void DecodeDate(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day) {
  // The full decode includes rounding to milliseconds, so a time just short of midnight can change
  // the date: 0.9999999999 yields 31 December 1899, not 30 December.
  TDateTimeParts p = DecodeDateTime(value);
  year = p.Year;
  month = p.Month;
  day = p.Day;
}

void DecodeTime(TDateTime value, uint16_t& hour, uint16_t& min, uint16_t& sec, uint16_t& msec) {
  TDateTimeParts p = DecodeDateTime(value);
  hour = p.Hour;
  min = p.Minute;
  sec = p.Second;
  msec = p.MSec;
}

uint16_t DayOfWeek(TDateTime value) {
  return DecodeDateTime(value).DayOfWeek;
}

// ---------------------------------------------------------------------------

namespace {

// A forward cursor over text it does not own; the viewed string must outlive it. A failed Take,
// Number or TakeText leaves the position unchanged, so callers can try alternatives in turn;
// longer backtracking uses Pos and SetPos.
class TScanner {
 public:
  explicit TScanner(std::u16string_view s) : FS(s) {}
  bool AtEnd() const { return FPos >= FS.size(); }
  char16_t Peek() const { return AtEnd() ? 0 : FS[FPos]; }
  void SkipBlanks() {
    while (!AtEnd() && FS[FPos] == u' ') ++FPos;
  }
  bool Take(char16_t c) {
    // Peek returns 0 at the end, so without the AtEnd test taking a zero character would succeed
    // there and move past the text.
    if (Peek() != c || AtEnd()) return false;
    ++FPos;
    return true;
  }
  // Up to maxDigits decimal digits; false when there is none.
  bool Number(int32_t& v, int32_t& digits, int32_t maxDigits = 9) {
    v = 0;
    digits = 0;
    // The default limit of 9 digits keeps v within int32. Digits beyond the limit stay unread and
    // meet whatever the caller expects next.
    while (!AtEnd() && FS[FPos] >= u'0' && FS[FPos] <= u'9' && digits < maxDigits) {
      v = v * 10 + (FS[FPos] - u'0');
      ++FPos;
      ++digits;
    }
    return digits > 0;
  }
  bool TakeText(std::u16string_view t) {
    // An empty text never matches, so settings with an empty AM or PM string do not mark a time as
    // morning or afternoon.
    if (t.empty() || FS.size() - FPos < t.size()) return false;
    if (CompareText(FS.substr(FPos, t.size()), t) != 0) return false;
    FPos += t.size();
    return true;
  }
  size_t Pos() const { return FPos; }
  void SetPos(size_t p) { FPos = p; }

 private:
  std::u16string_view FS;
  size_t FPos = 0;
};

// Order of Y, M and D in a short date format, e.g. "MDY".
std::string DateOrder(const std::u16string& fmt) {
  std::string order;
  for (char16_t c : fmt) {
    char u = (c >= u'a' && c <= u'z') ? static_cast<char>(c - 32) : static_cast<char>(c);
    if ((u == 'Y' || u == 'M' || u == 'D') && order.find(u) == std::string::npos) order += u;
  }
  // Each letter counts once, at its first appearance, so "M/d/yyyy" gives "MDY". A format lacking
  // even one of the three falls back to that order.
  return order.size() == 3 ? order : "MDY";
}

// On failure the cursor returns to the start, because the caller then tries the same text as a
// time: "10:30" reads 10, finds no date separator and rewinds.
bool ScanDate(TScanner& sc, TDateTime& d, const TFormatSettings& fs) {
  size_t start = sc.Pos();
  int32_t n[3], dg[3];
  if (!sc.Number(n[0], dg[0], 4)) return false;
  char16_t sep = sc.Peek();
  if (sep != fs.DateSeparator && sep != u'-') return sc.SetPos(start), false;
  sc.Take(sep);
  if (!sc.Number(n[1], dg[1], 4)) return sc.SetPos(start), false;
  std::string order = DateOrder(fs.ShortDateFormat);
  int32_t y, m, day;
  int32_t yDigits;
  // A hyphen that is not the configured separator also means year first, so with '/' configured
  // "24-05-06" is 6 May of a two-digit year 24.
  if (dg[0] == 4 || (sep == u'-' && fs.DateSeparator != u'-')) {
    order = "YMD";
  }
  // Both separators must be the same character; "1/2-2024" is no date.
  if (!sc.Take(sep)) return sc.SetPos(start), false;
  if (!sc.Number(n[2], dg[2], 4)) return sc.SetPos(start), false;
  // order always holds Y, M and D once each.
  size_t iy = 0, im = 1, id = 2;
  for (size_t i = 0; i < 3 && i < order.size(); ++i) {
    if (order[i] == 'Y')
      iy = i;
    else if (order[i] == 'M')
      im = i;
    else if (order[i] == 'D')
      id = i;
  }
  y = n[iy];
  m = n[im];
  day = n[id];
  yDigits = dg[iy];
  if (yDigits <= 2) {
    // Two-digit year: the century that places it within the window.
    auto now = std::time(nullptr);
    std::tm tmv{};
    localtime_r(&now, &tmv);
    int32_t thisYear = tmv.tm_year + 1900;
    // The window starts at pivot and spans 100 years. With 2024 as the current year and a window
    // of 50, pivot is 1974: 80 becomes 1980, while 24 becomes 1924, lies below pivot and moves to
    // 2024. A window of 0 keeps the current century.
    int32_t pivot = thisYear - fs.TwoDigitYearCenturyWindow;
    y += pivot / 100 * 100;
    if (fs.TwoDigitYearCenturyWindow > 0 && y < pivot) y += 100;
  }
  if (y < 1 || y > 9999 ||
      !IsValidDate(static_cast<uint16_t>(y), static_cast<uint16_t>(m), static_cast<uint16_t>(day)))
    return sc.SetPos(start), false;
  d = EncodeDate(static_cast<uint16_t>(y), static_cast<uint16_t>(m), static_cast<uint16_t>(day));
  return true;
}

// Unlike ScanDate it does not restore the cursor on failure; the caller gives up on the whole text
// then.
bool ScanTime(TScanner& sc, TDateTime& t, const TFormatSettings& fs) {
  int32_t h, mi = 0, s = 0, ms = 0, dg;
  if (!sc.Number(h, dg, 2)) return false;
  auto sepTake = [&] { return sc.Take(fs.TimeSeparator) || sc.Take(u':'); };
  if (sepTake()) {
    if (!sc.Number(mi, dg, 2)) return false;
    if (sepTake()) {
      if (!sc.Number(s, dg, 2)) return false;
      if (sc.Take(fs.DecimalSeparator) || sc.Take(u'.')) {
        int32_t frac;
        if (!sc.Number(frac, dg, 3)) return false;
        // The digits are a decimal fraction, so their count sets the scale: ".5" is 500 ms and
        // ".05" is 50 ms.
        ms = dg == 1 ? frac * 100 : dg == 2 ? frac * 10 : frac;
        int32_t extra;
        sc.Number(extra, dg, 9);  // finer digits are dropped
      }
    }
  } else {
    return false;  // an hour alone is no time
  }
  sc.SkipBlanks();
  bool am = sc.TakeText(fs.TimeAMString) || sc.TakeText(u"AM");
  bool pm = !am && (sc.TakeText(fs.TimePMString) || sc.TakeText(u"PM"));
  if (am || pm) {
    // With a marker the hour must be on the 12-hour clock. 12 AM becomes 0, 12 PM stays 12, and 1
    // to 11 PM gain 12.
    if (h < 1 || h > 12) return false;
    if (am && h == 12) h = 0;
    if (pm && h < 12) h += 12;
  }
  // Checked here because EncodeTime raises an exception, while this parser reports bad text by
  // returning false.
  if (h > 23 || mi > 59 || s > 59) return false;
  t = EncodeTime(static_cast<uint16_t>(h), static_cast<uint16_t>(mi), static_cast<uint16_t>(s),
                 static_cast<uint16_t>(ms));
  return true;
}

}  // namespace

bool TryStrToDateTime(std::u16string_view s, TDateTime& value, const TFormatSettings& fs) {
  TScanner sc(s);
  sc.SkipBlanks();
  TDateTime d = 0, t = 0;
  bool hasDate = ScanDate(sc, d, fs);
  if (hasDate) {
    // The 'T' must directly follow the date and makes a time mandatory, so "2024-01-02T" fails
    // while the date with trailing blanks passes.
    bool sep = sc.Take(u'T');
    sc.SkipBlanks();
    if (!sc.AtEnd() || sep) {
      if (!ScanTime(sc, t, fs)) return false;
    }
  } else if (!ScanTime(sc, t, fs)) {
    return false;
  }
  sc.SkipBlanks();
  if (!sc.AtEnd()) return false;
  // Same sign rule as EncodeDateTime. The output is assigned only once the whole text has been
  // accepted.
  value = d < 0 ? d - t : d + t;
  return true;
}

TDateTime StrToDateTime(std::u16string_view s, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToDateTime(s, v, fs)) throw EConvertError(Format(SInvalidDateTime, Narrow(s).c_str()));
  return v;
}

bool TryStrToFloat(std::u16string_view s, double& value, const TFormatSettings& fs) {
  std::string a;
  size_t i = 0, n = s.size();
  while (i < n && s[i] == u' ') ++i;
  while (n > i && s[n - 1] == u' ') --n;
  if (i == n) return false;
  bool digits = false, sep = false, exp = false;
  // Rewrites the text as plain ASCII with '.' and 'E' for strtod, which keeps out forms strtod
  // would take, such as "INF" or hexadecimal.
  for (size_t k = i; k < n; ++k) {
    char16_t c = s[k];
    if (c >= u'0' && c <= u'9') {
      a += static_cast<char>(c);
      digits = true;
    } else if ((c == u'+' || c == u'-') && (k == i || (exp && (a.back() == 'E')))) {
      a += static_cast<char>(c);
    } else if (c == fs.DecimalSeparator && !sep && !exp) {
      a += '.';
      sep = true;
    } else if ((c == u'e' || c == u'E') && digits && !exp) {
      a += 'E';
      exp = true;
      // The exponent needs digits of its own, so "1E" and "1E+" are rejected by the test after the
      // loop.
      digits = false;
    } else {
      return false;
    }
  }
  if (!digits) return false;
  char* end = nullptr;
  double v = std::strtod(a.c_str(), &end);
  // An overflow such as "1E999" reads as infinity and is refused; value is left untouched.
  if (end != a.c_str() + a.size() || !std::isfinite(v)) return false;
  value = v;
  return true;
}

std::u16string FloatToStr(double value, const TFormatSettings& fs) {
  if (std::isnan(value)) return u"NAN";
  if (std::isinf(value)) return value > 0 ? u"INF" : u"-INF";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", value);
  // 15 digits keep 0.1 as "0.1"; the sum 0.1 + 0.2 does not read back from 15, so it gets 17,
  // which suffice for any double.
  if (std::strtod(buf, nullptr) != value) std::snprintf(buf, sizeof buf, "%.17g", value);
  std::u16string out;
  for (const char* p = buf; *p; ++p) {
    if (*p == '.') {
      out += fs.DecimalSeparator;
    } else if (*p == 'e') {
      out += u'E';
      // The look-ahead drops the plus sign and exponent padding: "1e+20" becomes "1E20" and
      // "1e-05" becomes "1E-5". The p[2] test in the loop keeps the last digit even if it is zero.
      if (p[1] == '+') ++p;
      if (p[1] == '-') out += u'-', ++p;
      while (p[1] == '0' && p[2]) ++p;  // no leading zeros in the exponent
    } else {
      out += static_cast<char16_t>(*p);
    }
  }
  return out;
}

bool TryStrToBool(std::u16string_view s, bool& value) {
  double number;
  // The temporary snapshot lives until the call returns, so the dereferenced settings stay valid
  // throughout it.
  if (TryStrToFloat(s, number, *GetFormatSettings())) {
    value = number != 0;
    return true;
  }
  if (CompareText(s, u"True") == 0) {
    value = true;
    return true;
  }
  if (CompareText(s, u"False") == 0) {
    value = false;
    return true;
  }
  return false;
}

bool StrToBoolDef(std::u16string_view s, bool def) {
  bool v;
  return TryStrToBool(s, v) ? v : def;
}

std::u16string BoolToStr(bool value, bool useBoolStrs) {
  if (useBoolStrs) return value ? u"True" : u"False";
  // Both numeric forms read back through TryStrToBool, where any nonzero number is true.
  return value ? u"-1" : u"0";
}

}  // namespace nx
