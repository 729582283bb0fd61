/*
 * Converts SQL time-stamp records to and from TDateTime and text. Parsing first turns the text
 * into a TDateTime and then decodes that into fields, while text output is written straight from
 * the fields. The offset functions wrap the plain ones: they split off or add the offset, which is
 * stored beside the clock fields and never shifts them. The StrTo forms call the TryStrTo forms
 * and turn false into EConvertError.
 */
#include "platform/SqlTimSt.h"

#include <cstdio>

namespace nx {

namespace {

constexpr const char* SNotSQLTimeStamp = "'%s' is not a valid SQL timestamp";

TSQLTimeStamp FromParts(const TDateTimeParts& p) {
  return TSQLTimeStamp{
      static_cast<int16_t>(p.Year), p.Month, p.Day, p.Hour, p.Minute, p.Second, p.MSec};
}

// Suits ASCII text such as the snprintf results below. The step through unsigned char keeps a byte
// above 0x7F from being sign-extended.
std::u16string Widen(const char* s) {
  std::u16string r;
  for (; *s; ++s) r += static_cast<char16_t>(static_cast<unsigned char>(*s));
  return r;
}

}  // namespace

bool IsSQLTimeStampBlank(const TSQLTimeStamp& ts) noexcept {
  return ts == NullSQLTimeStamp;
}

bool IsSQLTimeStampOffsetBlank(const TSQLTimeStampOffset& ts) noexcept {
  return ts == NullSQLTimeStampOffset;
}

bool IsValidSQLTimeStamp(const TSQLTimeStamp& ts) noexcept {
  // The year test must come first: the cast would turn year -1 into 65535. A blank record has year
  // 0 and so is not valid.
  return ts.Year >= 1 && IsValidDate(static_cast<uint16_t>(ts.Year), ts.Month, ts.Day) &&
         ts.Hour <= 23 && ts.Minute <= 59 && ts.Second <= 59 && ts.Fractions <= 999;
}

bool IsValidSQLTimeStampOffset(const TSQLTimeStampOffset& ts) noexcept {
  return IsValidSQLTimeStamp(SQLTimeStampOffsetToSQLTimeStamp(ts)) && ts.TimeZoneHour >= -14 &&
         ts.TimeZoneHour <= 14 && ts.TimeZoneMinute >= 0 && ts.TimeZoneMinute <= 59;
}

TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& ts) {
  // Blank is tested before validity, because year 0 of a blank record would otherwise raise.
  if (IsSQLTimeStampBlank(ts)) return 0;
  if (!IsValidSQLTimeStamp(ts)) throw EConvertError(SInvalidSQLTimeStamp);
  return EncodeDateTime(static_cast<uint16_t>(ts.Year), ts.Month, ts.Day, ts.Hour, ts.Minute,
                        ts.Second, static_cast<uint16_t>(ts.Fractions));
}

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value) {
  return FromParts(DecodeDateTime(value));
}

TSQLTimeStamp SQLTimeStampOffsetToSQLTimeStamp(const TSQLTimeStampOffset& ts) noexcept {
  return TSQLTimeStamp{ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second, ts.Fractions};
}

TSQLTimeStampOffset SQLTimeStampToSQLTimeStampOffset(const TSQLTimeStamp& ts, int16_t tzHour,
                                                     int16_t tzMinute) noexcept {
  return TSQLTimeStampOffset{ts.Year,   ts.Month,     ts.Day, ts.Hour, ts.Minute,
                             ts.Second, ts.Fractions, tzHour, tzMinute};
}

TDateTime SQLTimeStampOffsetToDateTime(const TSQLTimeStampOffset& ts) {
  // The check has to see the whole record. With zero date and time but TimeZoneHour 2 it is not
  // blank and raises here; once the offset is dropped it would look blank and give 0.
  if (!IsSQLTimeStampOffsetBlank(ts) && !IsValidSQLTimeStampOffset(ts))
    throw EConvertError(SInvalidSQLTimeStamp);
  return SQLTimeStampToDateTime(SQLTimeStampOffsetToSQLTimeStamp(ts));
}

TSQLTimeStampOffset DateTimeToSQLTimeStampOffset(TDateTime value, int16_t tzHour,
                                                 int16_t tzMinute) {
  return SQLTimeStampToSQLTimeStampOffset(DateTimeToSQLTimeStamp(value), tzHour, tzMinute);
}

std::u16string SQLTimeStampToStr(const TSQLTimeStamp& ts) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u", static_cast<int>(ts.Year),
                ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second);
  std::u16string r = Widen(buf);
  if (ts.Fractions != 0) {
    // Padded to three digits because Fractions counts milliseconds: 7 must read .007, not .7.
    std::snprintf(buf, sizeof buf, ".%03u", ts.Fractions);
    r += Widen(buf);
  }
  return r;
}

std::u16string SQLTimeStampOffsetToStr(const TSQLTimeStampOffset& ts) {
  std::u16string r = SQLTimeStampToStr(SQLTimeStampOffsetToSQLTimeStamp(ts));
  char buf[32];
  int h = ts.TimeZoneHour, m = ts.TimeZoneMinute;
  // The sign is worked out apart from the digits, since "%d" of hour 0 shows none: 0 and 30 give
  // -00:30, -3 and 30 give -03:30.
  const bool negative = h < 0 || (h == 0 && m != 0);
  std::snprintf(buf, sizeof buf, " %c%02d:%02d", negative ? '-' : '+', h < 0 ? -h : h,
                m < 0 ? -m : m);
  return r + Widen(buf);
}

bool TryStrToSQLTimeStamp(std::u16string_view s, TSQLTimeStamp& ts, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToDateTime(s, v, fs)) return false;
  try {
    // Decoding raises for a value out of range; that becomes false here, and ts keeps its old
    // contents.
    ts = DateTimeToSQLTimeStamp(v);
  } catch (const EConvertError&) {
    return false;
  }
  return true;
}

TSQLTimeStamp StrToSQLTimeStamp(std::u16string_view s, const TFormatSettings& fs) {
  TSQLTimeStamp ts;
  if (!TryStrToSQLTimeStamp(s, ts, fs))
    throw EConvertError(Format(SNotSQLTimeStamp, UnicodeToCodePage(CP_UTF8, s).c_str()));
  return ts;
}

bool TryStrToSQLTimeStampOffset(std::u16string_view s, TSQLTimeStampOffset& ts,
                                const TFormatSettings& fs) {
  while (!s.empty() && s.back() == u' ') s.remove_suffix(1);
  int16_t h = 0, m = 0;
  if (!s.empty() && (s.back() == u'Z' || s.back() == u'z')) {
    s.remove_suffix(1);
  } else if (s.size() >= 6 && (s[s.size() - 6] == u'+' || s[s.size() - 6] == u'-') &&
             s[s.size() - 3] == u':') {
    // The colon test above keeps a bare date from being taken for an offset: "2024-01-05" also has
    // '-' six characters from its end, but '-' again where the colon would be.
    std::u16string_view z = s.substr(s.size() - 6);
    auto dig = [](char16_t c) { return c >= u'0' && c <= u'9'; };
    if (!dig(z[1]) || !dig(z[2]) || !dig(z[4]) || !dig(z[5])) return false;
    h = static_cast<int16_t>((z[1] - u'0') * 10 + (z[2] - u'0'));
    m = static_cast<int16_t>((z[4] - u'0') * 10 + (z[5] - u'0'));
    // Only the hour takes the sign: "-03:30" becomes -3 and 30, "-00:30" becomes 0 and 30.
    // "+00:30" would give that same pair and read back as negative.
    if (z[0] == u'-') h = static_cast<int16_t>(-h);
    if (z[0] == u'+' && h == 0 && m != 0) return false;  // no record form
    s.remove_suffix(6);
  }
  TSQLTimeStamp base;
  if (!TryStrToSQLTimeStamp(s, base, fs)) return false;
  TSQLTimeStampOffset r = SQLTimeStampToSQLTimeStampOffset(base, h, m);
  // Two digits can still be out of range, as in "+15:00" or "+05:75". The caller's ts is written
  // only after this last check.
  if (!IsValidSQLTimeStampOffset(r)) return false;
  ts = r;
  return true;
}

TSQLTimeStampOffset StrToSQLTimeStampOffset(std::u16string_view s, const TFormatSettings& fs) {
  TSQLTimeStampOffset ts;
  if (!TryStrToSQLTimeStampOffset(s, ts, fs))
    throw EConvertError(Format(SNotSQLTimeStamp, UnicodeToCodePage(CP_UTF8, s).c_str()));
  return ts;
}

}  // namespace nx
