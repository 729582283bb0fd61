// Parameter values written into SQL text: the literal of each data type,
// quoting and escaping by the session's backslash mode and character set,
// and the command's walk over its markers.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/MemData.h"
#include "core/NxFunctions.h"
#include "mysql/access/MyClasses.h"
#include "platform/FormatSettings.h"

namespace nx {

namespace {

// A TDateTime counts days, so multiplying its fraction by this gives milliseconds: 0.5 becomes
// 43200000, which AppendTime writes as 12:00:00.
constexpr int64_t MSecsPerDay = 86400000;

// The character after the backslash for the bytes that need one (0: none).
constexpr auto BackslashEscapes = [] {
  // The array sits in a struct because a lambda cannot return a bare array. Entries not set below
  // stay 0, and callers test the looked-up character directly as a condition.
  struct {
    char Of[256] = {};
  } t;
  // The entry for the zero byte is the digit character '0', not the number 0, so it still tests as
  // "needs a backslash".
  t.Of[0] = '0';
  t.Of[10] = 'n';
  t.Of[13] = 'r';
  t.Of[26] = 'Z';
  t.Of[uint8_t('"')] = '"';
  t.Of[uint8_t('\'')] = '\'';
  t.Of[uint8_t('\\')] = '\\';
  return t;
}();

bool InRange(uint8_t c, uint8_t low, uint8_t high) noexcept {
  return c >= low && c <= high;
}

bool IsLeadByte(TMyMbCharset Mb, uint8_t c) noexcept {
  switch (Mb) {
    case mbBig5:
      return InRange(c, 0xA1, 0xF9);
    case mbSjis:
      return InRange(c, 0x81, 0x9F) || InRange(c, 0xE0, 0xFC);
    case mbGbk:
    case mbGb18030:
      return InRange(c, 0x81, 0xFE);
    default:
      return false;
  }
}

// The ranges of all four sets cover 0x5C, the backslash, so a backslash byte can be the second
// half of a character. None of them covers 0x27, the apostrophe. EscapeBytes depends on both
// facts.
bool IsTrailByte(TMyMbCharset Mb, uint8_t c) noexcept {
  switch (Mb) {
    case mbBig5:
      return InRange(c, 0x40, 0x7E) || InRange(c, 0xA1, 0xFE);
    case mbSjis:
      return InRange(c, 0x40, 0x7E) || InRange(c, 0x80, 0xFC);
    case mbGbk:
    case mbGb18030:
      return InRange(c, 0x40, 0x7E) || InRange(c, 0x80, 0xFE);
    default:
      return false;
  }
}

// The length of the valid multi-byte character at s (Left bytes remain),
// or 0 when none starts there; the lead byte is checked by the caller.
size_t MbCharLength(TMyMbCharset Mb, const uint8_t* s, size_t Left) noexcept {
  // Left is tested before each read past s[0], so a character cut off at the end of the text gives
  // 0. The two tests cannot both match: the second byte of a four-byte GB18030 character is 0x30
  // to 0x39, below the two-byte trail range.
  if (Left >= 2 && IsTrailByte(Mb, s[1])) return 2;
  if (Mb == mbGb18030 && Left >= 4 && InRange(s[1], 0x30, 0x39) && InRange(s[2], 0x81, 0xFE) &&
      InRange(s[3], 0x30, 0x39))
    return 4;
  return 0;
}

// Being noreturn, it can end a switch branch: DataTypeOfVariant needs no return after it, and
// AppendLiteral does not fall through into its default case.
[[noreturn]] void NoLiteral(uint16_t DataType) {
  throw EConvertError(Format(SNoLiteralForDataType, DataType));
}

bool IsObjectVariant(const Variant& v) noexcept {
  return v.VarType() == varByRef;
}

// Appends a decimal number with at least Width digits.
void AppendNumber(std::string& s, int64_t Value, int Width = 0) {
  // The longest int64_t takes 20 characters with its sign, so to_chars always has room and its
  // error code need not be looked at.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, Value);
  // The padding goes in front of the converted text, and a minus sign counts as a digit. Callers
  // that ask for a width therefore pass values that are not negative: 5 with width 2 gives 05.
  for (int n = static_cast<int>(r.ptr - buf); n < Width; ++n) s.push_back('0');
  s.append(buf, r.ptr);
}

// The text of a currency (scaled by 10 000): its decimals without trailing
// zeros.
std::string CurrencyText(int64_t Scaled) {
  std::string s;
  // The magnitude as unsigned, so that the smallest value has one too.
  uint64_t m = Scaled < 0 ? 0 - static_cast<uint64_t>(Scaled) : static_cast<uint64_t>(Scaled);
  if (Scaled < 0) s.push_back('-');
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, m / CurrencyScale);
  s.append(buf, r.ptr);
  uint64_t fraction = m % CurrencyScale;
  if (fraction != 0) {
    s.push_back('.');
    // Each pass writes one decimal and stops once the rest is 0. For 123400 the whole part is 12
    // and the fraction 3400: unit 1000 writes 3 and leaves 400, unit 100 writes 4 and leaves 0,
    // giving 12.34. A fraction of 50 writes 0, 0, 5, so leading zeros are kept.
    for (uint64_t unit = CurrencyScale / 10; fraction != 0; unit /= 10) {
      s.push_back(static_cast<char>('0' + fraction / unit));
      fraction %= unit;
    }
  }
  return s;
}

template <class TFloat>
std::string FloatText(TFloat Value) {
  // Infinity and NaN have no SQL number, so they are refused; to_chars is used here only to name
  // the value in the message. Finite values get the shortest text that reads back as the same
  // TFloat, with a point whatever the locale. A float 0.1 thus gives 0.1 and not the longer digits
  // of its double.
  if (!std::isfinite(Value)) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, Value);
    throw EConvertError(Format(SNoLiteralForNumber, std::string(buf, r.ptr).c_str()));
  }
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, Value);
  return std::string(buf, r.ptr);
}

// 'yyyy-mm-dd' without the apostrophes. Day counts from 30 December 1899;
// a day outside the years 1 to 9999 is refused as DecodeDate refuses it.
void AppendDate(std::string& s, int64_t Day) {
  constexpr int64_t LastDayNumber = 3652059;  // 31 December 9999
  const int64_t dayNum = Day + DateDelta;      // 1 January of year 1 is day 1
  // Days outside the range go through DecodeDate, so the arithmetic below sees only positive day
  // numbers and years that fit four digits.
  if (dayNum < 1 || dayNum > LastDayNumber) {
    uint16_t year, month, day;
    DecodeDate(static_cast<TDateTime>(Day), year, month, day);
    AppendNumber(s, year, 4);
    s.push_back('-');
    AppendNumber(s, month, 2);
    s.push_back('-');
    AppendNumber(s, day, 2);
    return;
  }
  // The proleptic Gregorian date from the day number, by 400-year eras
  // counted from 1 March of year 0.
  const int64_t z = dayNum + 305;  // days since 1 March of year 0
  // An era is 400 years, or 146097 days. Traced for day number 730120, which is 1 January 2000: z
  // is 730425, era 4, doe 146037, yoe 399, doy 306, mp 10, day 1, month 1. The year is 399 + 1600,
  // plus 1 because January counts as the end of the year before, hence 2000.
  const int64_t era = z / 146097;
  const int64_t doe = z - era * 146097;
  // The three divisions take out the leap days passed so far, so that dividing by 365 gives the
  // year within the era, 0 to 399, even on the last day of a leap year.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // With years starting in March the leap day comes last, and the month lengths before it repeat
  // in groups of five months with 153 days. mp is 0 for March and 11 for February.
  const int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const auto year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  // Exactly ten characters with no terminator, which is why the append below passes the size. One
  // digit per place works because the year is at most 9999 here.
  const char text[10] = {static_cast<char>('0' + year / 1000),
                         static_cast<char>('0' + year / 100 % 10),
                         static_cast<char>('0' + year / 10 % 10),
                         static_cast<char>('0' + year % 10),
                         '-',
                         static_cast<char>('0' + month / 10),
                         static_cast<char>('0' + month % 10),
                         '-',
                         static_cast<char>('0' + day / 10),
                         static_cast<char>('0' + day % 10)};
  s.append(text, sizeof text);
}

// h:nn:ss with at least HourDigits digits of hours, then .zzz when the
// milliseconds are not 0.
void AppendTime(std::string& s, int64_t MSecs, int HourDigits) {
  // MSecs must not be negative, or every field would carry its own sign. Hours are not cut at 24,
  // so longer spans stay whole. 3723004 with one hour digit gives 1:02:03.004.
  AppendNumber(s, MSecs / 3600000, HourDigits);
  s.push_back(':');
  AppendNumber(s, MSecs / 60000 % 60, 2);
  s.push_back(':');
  AppendNumber(s, MSecs / 1000 % 60, 2);
  if (MSecs % 1000 != 0) {
    s.push_back('.');
    AppendNumber(s, MSecs % 1000, 3);
  }
}

// A date-time with every field taken from one count of milliseconds, so
// that rounding carries into the second, minute, hour and day.
std::string DateTimeLiteral(TDateTime Value) {
  if (!std::isfinite(Value)) throw EConvertError(Format(SNoLiteralForDataType, dcDateTime));
  // For negative values the whole part is the day and the fraction still counts forward within it:
  // -1.25 is day -1 at 06:00, not 18:00 of the day before. Hence trunc with fabs rather than
  // floor.
  double whole = std::trunc(Value);
  auto day = static_cast<int64_t>(whole);
  int64_t ms = std::llround(std::fabs(Value - whole) * MSecsPerDay);
  // Rounding can reach a full day: a fraction of 0.999999999 gives 86400000 ms. That becomes
  // 00:00:00 of the next day instead of hour 24. Adding one day is right for negative days too,
  // since the fraction runs forward there as well.
  if (ms >= MSecsPerDay) {
    ms -= MSecsPerDay;
    ++day;
  }
  std::string s = "'";
  AppendDate(s, day);
  s.push_back(' ');
  AppendTime(s, ms, 2);
  s.push_back('\'');
  return s;
}

// A time of any length and sign.
std::string TimeLiteral(TDateTime Value) {
  // The limit of 1e9 days keeps the product with MSecsPerDay near 8.6e16, well inside int64_t, so
  // llround cannot overflow.
  if (!std::isfinite(Value) || std::fabs(Value) > 1e9)
    throw EConvertError(Format(SNoLiteralForDataType, dcTime));
  // Whole days are turned into hours: 1.5 gives '36:00:00' and -0.25 gives '-6:00:00'. The sign is
  // tested after rounding, so a tiny negative value that rounds to 0 gets no minus.
  int64_t t = std::llround(Value * MSecsPerDay);
  std::string s = "'";
  if (t < 0) {
    s.push_back('-');
    t = -t;
  }
  AppendTime(s, t, 1);
  s.push_back('\'');
  return s;
}

// The declared data type, not the variant's own type, picks the accessor and so the conversion.
// Unsigned 64-bit values are written separately because AppendNumber takes int64_t, which cannot
// hold values from 2^63 up.
void AppendInteger(std::string& s, uint16_t DataType, const Variant& Value) {
  switch (DataType) {
    case dcInt8:
      AppendNumber(s, Value.AsShortInt());
      break;
    case dcInt16:
      AppendNumber(s, Value.AsSmallint());
      break;
    case dcInt32:
      AppendNumber(s, Value.AsInteger());
      break;
    case dcUInt8:
      AppendNumber(s, Value.AsByte());
      break;
    case dcUInt16:
      AppendNumber(s, Value.AsWord());
      break;
    case dcUInt32:
      AppendNumber(s, Value.AsLongWord());
      break;
    case dcUInt64: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, Value.AsUInt64());
      s.append(buf, r.ptr);
      break;
    }
    default:
      AppendNumber(s, Value.AsInt64());
  }
}

std::string IntegerText(uint16_t DataType, const Variant& Value) {
  std::string s;
  AppendInteger(s, DataType, Value);
  return s;
}

// The data type whose literal a variant's content takes.
uint16_t DataTypeOfVariant(const Variant& v) {
  switch (v.VarType()) {
    case varShortInt:
    case varByte:
    case varSmallint:
    case varWord:
    case varInteger:
    case varLongWord:
    case varInt64:
      return dcInt64;
    case varUInt64:
      return dcUInt64;
    case varSingle:
      return dcSingle;
    case varDouble:
      return dcDouble;
    case varCurrency:
      return dcCurrency;
    case varDate:
      return dcDateTime;
    case varBoolean:
      return dcBoolean;
    case varString:
      return dcAnsiText;
    case varOleStr:
    case varUString:
      return dcWideText;
    case varFMTBcd:
      return dcFmtBcd;
    case varSQLTimeStamp:
      return dcSqlTimeStamp;
    case varSQLTimeStampOffset:
      return dcSqlTimeStampOffset;
    case varByteArray:
      return dcVarBytes;
    case varByRef: {
      TSharedObject* obj = TSharedObject::FromVariant(v);
      auto* blob = dynamic_cast<TBlob*>(obj);
      // Of the object variants only a blob has a literal. Its Unicode flag decides between quoted
      // text and bytes.
      if (blob == nullptr) NoLiteral(dcVariant);
      return blob->IsUnicode() ? dcWideMemo : dcBlob;
    }
    default:
      NoLiteral(dcVariant);
  }
}

// The content a literal of data type 34 stands for: a variant object's
// value, else the value itself.
const Variant& VariantContent(const Variant& Value) {
  // One level is unwrapped. The result is a reference into Value or the object it holds, so it
  // must not outlive them.
  if (IsObjectVariant(Value))
    if (auto* obj = dynamic_cast<TVariantObject*>(TSharedObject::FromVariant(Value)))
      return obj->Value();
  return Value;
}

}  // namespace

// ---------------------------------------------------------------------------
// Escaping
// ---------------------------------------------------------------------------

TMyMbCharset MbCharsetOf(std::string_view Charset) noexcept {
  // Only sets whose second bytes can equal a backslash need their own value. In UTF-8 every byte
  // after the first is 0x80 or above, so byte-by-byte escaping under mbNone is right there.
  if (SameText(Charset, "big5")) return mbBig5;
  if (SameText(Charset, "sjis") || SameText(Charset, "cp932")) return mbSjis;
  if (SameText(Charset, "gbk")) return mbGbk;
  if (SameText(Charset, "gb18030")) return mbGb18030;
  return mbNone;
}

// Dest must have room for 2 * Length bytes, since every byte may gain a partner; no terminator is
// written and the return value is the count. For it's the result is it''s without backslashes and
// it\'s with them. Without backslashes Mb is not needed, as no trail byte equals the apostrophe.
size_t EscapeBytes(const char* Source, size_t Length, char* Dest, bool Backslashes,
                   TMyMbCharset Mb) noexcept {
  const auto* s = reinterpret_cast<const uint8_t*>(Source);
  char* d = Dest;
  if (!Backslashes) {
    for (size_t i = 0; i < Length; ++i) {
      if (s[i] == '\'') *d++ = '\'';
      *d++ = static_cast<char>(s[i]);
    }
    return static_cast<size_t>(d - Dest);
  }
  for (size_t i = 0; i < Length; ++i) {
    const uint8_t c = s[i];
    if (Mb != mbNone && IsLeadByte(Mb, c)) {
      // A whole character is copied untouched, so Shift-JIS 95 5C does not get its second byte
      // doubled. A lead byte with no valid partner gets a backslash of its own, and the next byte
      // is then judged separately: GBK BF 27 becomes 5C BF 5C 27. Without the first backslash, BF
      // would join the escaping 5C into one character.
      if (size_t n = MbCharLength(Mb, s + i, Length - i)) {
        std::memcpy(d, s + i, n);
        d += n;
        // The loop adds the remaining step itself.
        i += n - 1;
      } else {
        *d++ = '\\';
        *d++ = static_cast<char>(c);
      }
      continue;
    }
    if (const char e = BackslashEscapes.Of[c]) {
      *d++ = '\\';
      *d++ = e;
    } else {
      *d++ = static_cast<char>(c);
    }
  }
  return static_cast<size_t>(d - Dest);
}

// True when a byte of 0x80 or above stands right before one that would be escaped, because only
// the character set tells whether the two belong together. It errs towards true: the UTF-8 bytes
// C3 A9 27 also qualify. A high byte at the very end has nothing after it to misjudge.
bool NeedsCharsetForEscaping(std::string_view Bytes, bool Backslashes) noexcept {
  const auto* s = reinterpret_cast<const uint8_t*>(Bytes.data());
  for (size_t i = 0; i + 1 < Bytes.size(); ++i) {
    if (s[i] < 0x80) continue;
    const uint8_t next = s[i + 1];
    if (Backslashes ? BackslashEscapes.Of[next] != 0 : next == '\'') return true;
  }
  return false;
}

namespace {

bool IsWellFormedUtf8(std::string_view Bytes, size_t MaxLength) noexcept {
  const auto* s = reinterpret_cast<const uint8_t*>(Bytes.data());
  const size_t n = Bytes.size();
  for (size_t i = 0; i < n;) {
    const uint8_t c = s[i];
    size_t length;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // MaxLength of 3 refuses four-byte characters, which the three-byte utf8 set of MySQL cannot
    // hold. The second test keeps the loop below from reading past the end.
    if (length > MaxLength || i + length > n) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past the Unicode range. E0 80 AF, for example,
    // decodes to 2F, which is below 800. Two-byte forms need no test, as their lead bytes start at
    // C2.
    if ((length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += length;
  }
  return true;
}

}  // namespace

// HexLiteral asks this before it names a character set, so where the bytes cannot be judged the
// answer is false.
bool IsWellFormedIn(std::string_view Charset, std::string_view Bytes) noexcept {
  const std::string cs = LowerCase(Charset);
  if (cs == "utf8mb4") return IsWellFormedUtf8(Bytes, 4);
  if (cs == "utf8" || cs == "utf8mb3") return IsWellFormedUtf8(Bytes, 3);
  const auto* s = reinterpret_cast<const uint8_t*>(Bytes.data());
  const size_t n = Bytes.size();
  if (cs == "ascii") {
    for (size_t i = 0; i < n; ++i)
      if (s[i] >= 0x80) return false;
    return true;
  }
  if (const TMyMbCharset mb = MbCharsetOf(cs); mb != mbNone) {
    for (size_t i = 0; i < n; ++i) {
      if (s[i] < 0x80) continue;
      // Single-byte katakana of Shift-JIS.
      if (mb == mbSjis && InRange(s[i], 0xA1, 0xDF)) continue;
      if (!IsLeadByte(mb, s[i])) return false;
      const size_t length = MbCharLength(mb, s + i, n - i);
      if (length == 0) return false;
      i += length - 1;
    }
    return true;
  }
  // Other multi-byte sets are not checked here.
  static constexpr std::string_view Unchecked[] = {"ujis", "eucjpms", "euckr", "gb2312",
                                                   "ucs2", "utf16", "utf16le", "utf32"};
  // A name not listed gets true, as suits single-byte sets such as latin1, where each byte is a
  // character by itself.
  for (std::string_view u : Unchecked)
    if (cs == u) return false;
  return true;
}

// Bytes as hexadecimal digits, which need no escaping in either backslash mode. The bytes 41 27
// with gbk give _gbk X'4127'. If the set is empty or the bytes are not well formed in it, the set
// name is left out, so that the literal claims nothing its bytes do not meet.
std::string HexLiteral(std::string_view Charset, std::string_view Bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  // The 5 covers the underscore, the space, the X and the two apostrophes.
  s.reserve(2 * Bytes.size() + Charset.size() + 5);
  if (!Charset.empty() && IsWellFormedIn(Charset, Bytes)) {
    s.push_back('_');
    s.append(Charset);
    s.push_back(' ');
  }
  s += "X'";
  for (const char ch : Bytes) {
    const auto c = static_cast<uint8_t>(ch);
    s.push_back(digits[c >> 4]);
    s.push_back(digits[c & 15]);
  }
  s.push_back('\'');
  return s;
}

// No separator is replaced: each kind is written with a point from the start. Integers, currency
// and BCD keep their own exact path instead of passing through a double; other kinds, text
// included, are converted by AsDouble.
std::string ChangeDecimalSeparator(const Variant& Value) {
  switch (Value.VarType()) {
    case varShortInt:
    case varByte:
    case varSmallint:
    case varWord:
    case varInteger:
    case varLongWord:
    case varInt64:
      return IntegerText(dcInt64, Value);
    case varUInt64:
      return IntegerText(dcUInt64, Value);
    case varCurrency:
      return CurrencyText(Value.AsCurrency());
    case varFMTBcd:
      return BcdToStr(Value.AsBcd());
    case varSingle:
      return FloatText(Value.AsSingle());
    default:
      return FloatText(Value.AsDouble());
  }
}

void TMySQLConnection::ReadLiteralRules(TLiteralRules& Rules) {
  // The rules are read once per TLiteralRules object, so all values written with the same object
  // follow the same mode and set. A caller that spans a change of session settings needs a new
  // object.
  if (Rules.Read) return;
  // This comes before FNeedBackslashes is read, so that whatever the check updates is taken into
  // account.
  CheckNoBackslashEscapesMode();
  Rules.Backslashes = FNeedBackslashes;
  std::string charset;
  Rules.CharsetKnown = GetClientCharset(charset);
  // The name comparison in MbCharsetOf is repeated only when the set's name has changed since the
  // last reading.
  if (Rules.CharsetKnown && charset != FLiteralCharset) {
    FLiteralCharset = charset;
    FLiteralMb = MbCharsetOf(charset);
  }
  // mbNone stands here both for "no special set" and for "unknown"; CharsetKnown tells them apart,
  // and AppendQuotedStr must test it before relying on Mb.
  Rules.Mb = Rules.CharsetKnown ? FLiteralMb : mbNone;
  Rules.AnsiIsUtf8 = GetACP() == CP_UTF8;
  Rules.Read = true;
}

void TMySQLConnection::AppendQuotedStr(std::string& Out, TLiteralRules& Rules,
                                       std::string_view Bytes) {
  ReadLiteralRules(Rules);
  if (!Rules.CharsetKnown && NeedsCharsetForEscaping(Bytes, Rules.Backslashes)) {
    // Only a form without any escape is right in every character set. It
    // names the set its bytes are in: the session's client set where the
    // application changed it.
    Out += HexLiteral(FSessionTextCodePage != 0 ? FSessionClientCharset : FUsedCharset, Bytes);
    return;
  }
  // The output grows to the worst case, is escaped in place and is then cut back. For it's with
  // backslashes it grows by 10, EscapeBytes writes 5 bytes, and 7 remain with the quotes. Bytes
  // must not point into Out, because the resize may move its buffer.
  const size_t at = Out.size();
  Out.resize(at + 2 * Bytes.size() + 2);
  Out[at] = '\'';
  const size_t n = EscapeBytes(Bytes.data(), Bytes.size(), Out.data() + at + 1,
                               Rules.Backslashes, Rules.Mb);
  Out[at + n + 1] = '\'';
  Out.resize(at + n + 2);
}

// A length of zero or below gives ''. The session's rules are read anew on each call, so code that
// writes many values does better to share one TLiteralRules through AppendQuotedStr.
std::string TMySQLConnection::EscapeAndQuoteStr(const char* Bytes, int32_t Length) {
  TLiteralRules rules;
  std::string result;
  AppendQuotedStr(result, rules,
                  std::string_view(Bytes, Length > 0 ? static_cast<size_t>(Length) : 0));
  return result;
}

std::u16string TMySQLConnection::EscapeAndQuoteWideStr(const char16_t* Units, int32_t Count) {
  const std::u16string_view units(Units, static_cast<size_t>(std::max(Count, 0)));
  // The statement text goes out in its code page.
  const uint32_t codePage = StatementCodePage();
  auto toBytes = [codePage](std::u16string_view w) { return UnicodeToCodePage(codePage, w); };
  // Escaping works on the bytes in the statement's code page, not on UTF-16 units, because only
  // the bytes show where a backslash is half of a character.
  const std::string bytes = toBytes(units);
  const std::string literal = EscapeAndQuoteStr(bytes);
  std::u16string result = CodePageToUnicode(codePage, literal);
  // The literal is handed back as UTF-16 and must turn into the same bytes when the statement is
  // encoded. If the round trip changes them, for instance through a byte sequence the code page
  // cannot decode, the hexadecimal form is used, which is plain ASCII.
  if (toBytes(result) == literal) return result;
  return AnsiToUnicode(
      HexLiteral(FSessionTextCodePage != 0 ? FSessionClientCharset : FUsedCharset, bytes));
}

namespace {

// Appends UTF-16 units that are all ASCII as a quoted literal: they are the
// same bytes in UTF-8 and in every ANSI code page, none of them can be part
// of a multi-byte character, and so no character set is needed to escape
// them.
bool AppendQuotedAscii(std::string& Out, std::u16string_view Units, bool Backslashes) {
  // All units are checked before Out is touched, so on false the caller can still write the value
  // another way.
  for (const char16_t u : Units)
    if (u >= 0x80) return false;
  const size_t at = Out.size();
  Out.resize(at + 2 * Units.size() + 2);
  char* d = Out.data() + at;
  *d++ = '\'';
  for (const char16_t u : Units) {
    const auto c = static_cast<uint8_t>(u);
    if (Backslashes) {
      if (const char e = BackslashEscapes.Of[c]) {
        *d++ = '\\';
        *d++ = e;
        // The pair has been written, so the plain character must not follow. In the other mode the
        // added apostrophe does fall through to it, which doubles the quote.
        continue;
      }
    } else if (c == '\'') {
      *d++ = '\'';
    }
    *d++ = static_cast<char>(c);
  }
  *d++ = '\'';
  Out.resize(static_cast<size_t>(d - Out.data()));
  return true;
}

// Quotes a text, byte or blob value through the converter of its kind:
// FromAnsi for 8-bit text, FromWide for UTF-16 text, Raw for bytes taken
// as they are; an empty value is ''.
template <class TFromAnsi, class TFromWide, class TRaw>
void AppendQuotedText(std::string& Out, const Variant& Value, bool UseUnicode, TFromAnsi FromAnsi,
                      TFromWide FromWide, TRaw Raw) {
  if (IsObjectVariant(Value)) {
    auto* blob = dynamic_cast<TBlob*>(TSharedObject::FromVariant(Value));
    NX_ASSERT(blob != nullptr, SMyClassesUnit);
    // Only the first piece is read below, so the blob must be joined into one piece beforehand.
    blob->Defrag();
    PPieceHeader piece = blob->FirstPiece();
    if (piece == nullptr || piece->Used == 0) {
      Out += "''";
      return;
    }
    const char* data = reinterpret_cast<const char*>(PieceData(piece));
    if (blob->IsUnicode())
      FromWide(std::u16string_view(reinterpret_cast<const char16_t*>(data),
                                   static_cast<size_t>(piece->Used) / 2));
    else
      FromAnsi(std::string_view(data, static_cast<size_t>(piece->Used)));
    return;
  }
  if (const std::vector<uint8_t>* bytes = Value.BytesPtr()) {
    Raw(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    return;
  }
  if (const std::u16string* text = Value.UStringPtr()) {
    if (text->empty())
      Out += "''";
    else
      FromWide(*text);
    return;
  }
  // Stored 8-bit text goes through FromAnsi, which may convert it. Other kinds, such as numbers,
  // reach the end of the function, where they are first turned into text and then go wide or raw
  // according to UseUnicode.
  if (const std::string* text = Value.StringPtr()) {
    if (text->empty())
      Out += "''";
    else
      FromAnsi(*text);
    return;
  }
  if (Value.VarType() == varEmpty) {
    Out += "''";
    return;
  }
  if (UseUnicode)
    FromWide(Value.AsUString());
  else
    Raw(Value.AsString());
}

}  // namespace

void TMySQLConnection::AppendQuotedVar(std::string& Out, TLiteralRules& Rules, const Variant& Value,
                                       bool UseUnicode) {
  // Text becomes the bytes that are sent first, and only those are escaped.
  ReadLiteralRules(Rules);
  if (const uint32_t session = FSessionTextCodePage; session != 0) {
    // The application changed the session's client character set: text
    // goes in that set.
    auto fromAnsi = [&](std::string_view bytes) {
      AppendQuotedStr(Out, Rules, AnsiTextToCodePage(session, bytes));
    };
    auto fromWide = [&](std::u16string_view text) {
      // Pure ASCII skips both the conversion and the question of character set; a false return has
      // written nothing, and the general path follows.
      if (AppendQuotedAscii(Out, text, Rules.Backslashes)) return;
      AppendQuotedStr(Out, Rules, UnicodeToCodePage(session, text));
    };
    AppendQuotedText(Out, Value, UseUnicode, fromAnsi, fromWide,
                     [&](std::string_view bytes) { AppendQuotedStr(Out, Rules, bytes); });
    return;
  }
  auto fromAnsi = [&](std::string_view bytes) {
    // The bytes are in the ANSI code page. They are converted only when UTF-8 is wanted and ANSI
    // is not UTF-8 already; otherwise they go as they are.
    if (UseUnicode && !Rules.AnsiIsUtf8)
      AppendQuotedStr(Out, Rules, AnsiToUtf8(bytes));
    else
      AppendQuotedStr(Out, Rules, bytes);
  };
  auto fromWide = [&](std::u16string_view text) {
    // The shortcut is tried only when the text is sent as UTF-8, either by UseUnicode or because
    // the ANSI code page is UTF-8.
    if ((UseUnicode || Rules.AnsiIsUtf8) && AppendQuotedAscii(Out, text, Rules.Backslashes)) return;
    AppendQuotedStr(Out, Rules,
                    UseUnicode ? UnicodeToCodePage(CP_UTF8, text) : UnicodeToAnsi(text));
  };

  AppendQuotedText(Out, Value, UseUnicode, fromAnsi, fromWide,
                   [&](std::string_view bytes) { AppendQuotedStr(Out, Rules, bytes); });
}

namespace {

// Appends bytes as a binary hexadecimal literal: the server takes them as
// they are, converting nothing from the connection's character set, and
// the literal holds no quote or backslash that a multi-byte set could join
// to the byte before it.
void AppendHexBytes(std::string& Out, std::string_view Bytes) {
  static const char* digits = "0123456789ABCDEF";
  constexpr std::string_view head = "_binary X'";
  const size_t at = Out.size();
  // The size is exact, 10 characters of head, two per byte and the closing apostrophe, so nothing
  // is cut back afterwards. The single byte 1F gives _binary X'1F'.
  Out.resize(at + head.size() + 2 * Bytes.size() + 1);
  char* d = Out.data() + at;
  d = std::copy(head.begin(), head.end(), d);
  for (const char ch : Bytes) {
    const auto c = static_cast<uint8_t>(ch);
    *d++ = digits[c >> 4];
    *d++ = digits[c & 15];
  }
  *d = '\'';
}

}  // namespace

// Returns false with Out unchanged when the value is not bytes, and the caller then quotes it as
// text. TextIsBytes decides only about 8-bit strings; byte arrays and non-Unicode blobs count as
// bytes either way.
bool TMySQLConnection::AppendBinaryLiteral(std::string& Out, const Variant& Value,
                                           bool TextIsBytes) {
  std::string_view bytes;
  if (IsObjectVariant(Value)) {
    auto* blob = dynamic_cast<TBlob*>(TSharedObject::FromVariant(Value));
    // A blob of UTF-16 text is text.
    if (blob == nullptr || blob->IsUnicode()) return false;
    blob->Defrag();
    PPieceHeader piece = blob->FirstPiece();
    if (piece != nullptr)
      bytes = std::string_view(reinterpret_cast<const char*>(PieceData(piece)),
                               static_cast<size_t>(piece->Used));
  } else if (const std::vector<uint8_t>* b = Value.BytesPtr()) {
    bytes = std::string_view(reinterpret_cast<const char*>(b->data()), b->size());
  } else if (const std::string* text = Value.StringPtr(); text != nullptr && TextIsBytes) {
    bytes = *text;
  } else {
    return false;
  }
  // A blob without a first piece also arrives here as empty.
  if (bytes.empty())
    Out += "''";
  else
    AppendHexBytes(Out, bytes);
  return true;
}

std::string TMySQLConnection::EscapeAndQuoteVar(const Variant& Value, bool UseUnicode) {
  TLiteralRules rules;
  std::string result;
  AppendQuotedVar(result, rules, Value, UseUnicode);
  return result;
}

// ---------------------------------------------------------------------------
// Literals
// ---------------------------------------------------------------------------

void TMySQLConnection::AppendLiteral(std::string& Out, TLiteralRules& Rules, uint16_t DataType,
                                     const Variant& Value, bool IsNull, bool UseUnicode) {
  // Either the flag or the value itself makes a NULL, ahead of the data type, so even types that
  // have no literal can be written as NULL.
  if (IsNull || Value.IsNull()) {
    Out += "NULL";
    return;
  }
  switch (DataType) {
    case dcDate:
    case dcTime:
    case dcDateTime:
    case dcSqlTimeStamp:
      // The zero date is a marker value, so it has to be caught before the date formatting below
      // would write it as an ordinary day.
      if (ParamDateTime(Value) == MyZeroDate) {
        Out += SZeroDateLiteral;
        return;
      }
      break;
    default:
      break;
  }
  // A value that has no literal leaves nothing of itself behind.
  const size_t at = Out.size();
  try {
    switch (DataType) {
      case dcUnknown:
      case dcFixedBytes:
      case dcVarBytes:
      case dcVarBytesRef:
      case dcBlob:
        // For dcUnknown an 8-bit string is text and goes on to be quoted; for the declared byte
        // types the same string is written as hexadecimal.
        if (AppendBinaryLiteral(Out, Value, DataType != dcUnknown)) return;
        AppendQuotedVar(Out, Rules, Value, false);
        return;
      case dcAnsiText:
      case dcAnsiTextRef:
      case dcWideText:
      case dcWideTextRef:
      case dcMemo:
      case dcWideMemo:
        AppendQuotedVar(Out, Rules, Value, UseUnicode);
        return;
      case dcInt8:
      case dcInt16:
      case dcInt32:
      case dcInt64:
      case dcUInt8:
      case dcUInt16:
      case dcUInt32:
      case dcUInt64:
        AppendInteger(Out, DataType, Value);
        return;
      case dcSingle:
        // A currency keeps its exact decimals here. Passed through a single, 1234567.89 would lose
        // its last digits, as that type holds only about seven.
        Out += Value.VarType() == varCurrency ? CurrencyText(Value.AsCurrency())
                                              : FloatText(Value.AsSingle());
        return;
      case dcDouble:
      case dcExtended:
      case dcMoney:
        Out += Value.VarType() == varCurrency ? CurrencyText(Value.AsCurrency())
                                              : FloatText(Value.AsDouble());
        return;
      case dcCurrency:
        Out += CurrencyText(Value.AsCurrency());
        return;
      case dcFmtBcd:
        Out += BcdToStr(Value.AsBcd());
        return;
      case dcDate: {
        const TDateTime v = Value.AsDateTime();
        // The test must precede the cast below, since converting NaN or infinity to an integer is
        // undefined. The time of day is dropped by trunc: 1.75 is written as day 1.
        if (!std::isfinite(v)) NoLiteral(dcDate);
        Out.push_back('\'');
        AppendDate(Out, static_cast<int64_t>(std::trunc(v)));
        Out.push_back('\'');
        return;
      }
      case dcTime:
        Out += TimeLiteral(Value.AsDateTime());
        return;
      case dcDateTime:
      case dcSqlTimeStamp:
        Out += DateTimeLiteral(Value.AsDateTime());
        return;
      case dcBoolean:
        Out += Value.AsBoolean() ? "1" : "0";
        return;
      case dcVariant: {
        const Variant& content = VariantContent(Value);
        if (content.IsClear()) {
          Out += "NULL";
          return;
        }
        // The content is written by its own type, so a zero date inside a variant is caught by the
        // test at the top of the second call. That call never gets dcVariant again, so the
        // recursion goes one level deep.
        AppendLiteral(Out, Rules, DataTypeOfVariant(content), content, false, UseUnicode);
        return;
      }
      case dcObject:
      case dcReference:
      case dcArray:
      case dcNestedTable:
      case dcCursor:
        NoLiteral(DataType);
      default:
        // Anything else goes as quoted text, never bare.
        AppendQuotedVar(Out, Rules, Value, UseUnicode);
        return;
    }
  } catch (...) {
    // Cuts off the opening apostrophe or partial text already added, then passes the exception on.
    // What Out held before the call stays.
    Out.resize(at);
    throw;
  }
}

void TMySQLConnection::AppendValueToSQL(AnsiStringBuilder& SB, uint16_t DataType,
                                        const Variant& Value, bool IsNull, bool UseUnicode) {
  TLiteralRules rules;
  std::string literal;
  // The literal is built in a string of its own, so an exception leaves SB as it was.
  AppendLiteral(literal, rules, DataType, Value, IsNull, UseUnicode);
  SB.Append(literal);
}

void TMySQLConnection::AppendValueToSQL(WideStringBuilder& SB, uint16_t DataType,
                                        const Variant& Value, bool IsNull, bool UseUnicode) {
  // The characters of the literal's bytes, read as they were encoded.
  TLiteralRules rules;
  std::string literal;
  AppendLiteral(literal, rules, DataType, Value, IsNull, UseUnicode);
  // The code page must match the one the literal's bytes were made in, which depends on
  // UseUnicode; another one would decode non-ASCII text wrongly.
  SB.Append(CodePageToUnicode(LiteralCodePage(UseUnicode), literal));
}

// ---------------------------------------------------------------------------
// The command's markers
// ---------------------------------------------------------------------------

void TMySQLCommand::FillCachedSQL() {
  // Splits the statement at its question-mark tokens, so n markers give n + 1 pieces, empty ones
  // included: a=? and b=? gives "a=", " and b=" and "". Pieces are cut from FSQL by position
  // rather than built from tokens, so spacing and comments stay as written.
  FCachedSQL.Clear();
  auto parser = NewParser<TMyParser>(FSQL);
  parser->SetOmitBlank(false);
  parser->SetOmitComment(true);
  parser->SetQuotedString(true);
  InitSQLLexer(*parser);
  size_t start = 0;
  int32_t code;
  while ((code = parser->GetNextToken()) != TokenEnd) {
    if (code != lxQuestion) continue;
    const auto pos = static_cast<size_t>(parser->CurrPos()) - 1;
    FCachedSQL.Add(
        UnicodeToCodePage(CP_UTF8, std::u16string_view(FSQL).substr(start, pos - start)));
    start = pos + 1;
  }
  // The rest is added even when empty, so a filled cache has at least one piece and
  // PlaceParamValues can take a count of 0 to mean "not built yet".
  FCachedSQL.Add(UnicodeToCodePage(CP_UTF8, std::u16string_view(FSQL).substr(start)));
}

TParamDesc* TMySQLCommand::GetParam(int32_t Index, int32_t& Pos) {
  if (!FStoredProc) return Index >= 0 && Index < FParams.Count() ? FParams[Index] : nullptr;
  // A procedure call names its input-output parameters first, then its
  // input ones; Pos is where the input ones begin.
  if (Pos == -1) {
    // The count is made once per walk: the caller starts with -1 and passes the same variable for
    // each marker. With parameters A input, B input-output and C input, Pos becomes 1, and indexes
    // 0, 1, 2 give B, A, C.
    Pos = 0;
    for (int32_t i = 0; i < FParams.Count(); ++i)
      if (FParams[i]->GetParamType() == pdInputOutput) ++Pos;
  }
  const TParamDirection wanted = Index < Pos ? pdInputOutput : pdInput;
  int32_t n = Index < Pos ? Index : Index - Pos;
  // n is counted down only for parameters of the wanted direction, since && skips the decrement
  // for the others. Running out of them gives nullptr.
  for (int32_t i = 0; i < FParams.Count(); ++i)
    if (FParams[i]->GetParamType() == wanted && n-- == 0) return FParams[i];
  return nullptr;
}

void TMySQLCommand::PlaceParamValues(AnsiStringBuilder& SB) {
  SB.SetLength(0);
  int32_t pos = -1;
  TMySQLConnection& connection = *FConnection;
  const uint32_t codePage = connection.StatementCodePage();
  const bool useUnicode = connection.FUseUnicode;
  auto appendText = [&](std::u16string_view text) {
    if (!text.empty()) SB.Append(UnicodeToCodePage(codePage, text));
  };
  // The text is built before it is sent: one reading of the session's
  // quoting rules serves all its values.
  TMySQLConnection::TLiteralRules rules;
  std::string literal;
  auto appendValue = [&](TParamDesc* param) {
    if (param == nullptr) return;
    const TParamDirection direction = param->GetParamType();
    const bool output = direction == pdOutput || direction == pdInputOutput;
    // The variable's name goes into the statement while its starting value goes into
    // FOutMarkerAssign, as a comma-separated list such as v = 5, w = NULL. This method only adds
    // to that list and counts on from FOutMarkerCount; it resets neither.
    if (FOutMarkerCall && output) {
      // The variable that carries the parameter through the call; an
      // input-output one is set to the value first.
      const std::string name = SOutMarkerVariable + IntToStr(++FOutMarkerCount);
      SB.Append(name);
      if (!FOutMarkerAssign.empty()) FOutMarkerAssign += ", ";
      FOutMarkerAssign += name + " = ";
      if (direction == pdOutput) {
        FOutMarkerAssign += "NULL";
        return;
      }
      literal.clear();
      connection.AppendLiteral(literal, rules, param->GetDataType(), *param->GetItemPtr(0),
                               param->GetItemNull(0), useUnicode);
      FOutMarkerAssign += literal;
      return;
    }
    literal.clear();
    connection.AppendLiteral(literal, rules, param->GetDataType(), *param->GetItemPtr(0),
                             param->GetItemNull(0), useUnicode);
    SB.Append(literal);
  };

  if (FParamsInfo.Count() > 0) {
    // Checked before any text is added. A stored procedure is exempt, as its markers are matched
    // by GetParam in call order.
    if (!FStoredProc && FParamsInfo.Count() != FParams.Count())
      throw Exception(Format(SIncorrectParamCount, FParamsInfo.Count(), FParams.Count()));
    const std::u16string_view sql(FSQL);
    size_t done = 0;
    for (int32_t i = 0; i < FParamsInfo.Count(); ++i) {
      const TDAParamInfo& info = *FParamsInfo[i];
      // Positions are 1-based and EndPosition is the character after the marker. For a=:p they are
      // 3 and 5, so "a=" is copied and done becomes 4. The entries must come in ascending order
      // without overlap, or start - done would wrap round.
      const auto start = static_cast<size_t>(info.StartPosition - 1);
      appendText(sql.substr(done, start - done));
      TParamDesc* param = info.ParamRef;
      // A direct reference is used where there is one, but for a stored procedure the position
      // always decides, so that input-output parameters come first.
      if (param == nullptr || FStoredProc) param = GetParam(i, pos);
      appendValue(param);
      done = static_cast<size_t>(info.EndPosition - 1);
    }
    // The min is needed because substr throws when its start lies beyond the end.
    appendText(sql.substr(std::min(done, sql.size())));
    return;
  }

  if (FCachedSQL.Count() == 0) FillCachedSQL();
  int32_t k = 0;
  for (int32_t i = 0; i < FCachedSQL.Count(); ++i) {
    const std::string& piece = FCachedSQL[i];
    // The pieces are cached as UTF-8, so a statement in that code page takes them directly; others
    // go back through UTF-16 first.
    if (codePage == CP_UTF8)
      SB.Append(piece);
    else
      appendText(CodePageToUnicode(CP_UTF8, piece));
    // There is one piece more than there are markers, so no value follows the last.
    if (i == FCachedSQL.Count() - 1) break;
    TParamDesc* param = GetParam(k, pos);
    // A function result has no marker in the text, so it is stepped over, and k moves with it.
    // With parameters R (result), A and B, the first marker goes from 0 to 1 and takes A, and the
    // second takes B at 2.
    if (param != nullptr && param->GetParamType() == pdResult) param = GetParam(++k, pos);
    appendValue(param);
    ++k;
  }
}

}  // namespace nx
