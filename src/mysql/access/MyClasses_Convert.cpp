// The MySQL record set: values of a row into the slots of a record. Text
// rows and the Direct engine's binary rows are read value by value through
// the client interface's row accessors; rows that the client library wrote
// through result binds are finished from the record and the fetch buffer.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>
#include <type_traits>

#include "core/MemData_Slots.h"
#include "core/MemUtils.h"
#include "core/NxFunctions.h"
#include "mysql/access/MyClasses.h"
#include "mysql/client/MySqlApiDirect.h"
#include "platform/FMTBcd.h"

namespace nx {

using memdata_slots::StoreHeapLen;
using memdata_slots::StoreLen;
using memdata_slots::StorePtr;

namespace {

// ---------------------------------------------------------------------------
// Slots
// ---------------------------------------------------------------------------

template <class T>
void Put(uint8_t* At, T Value) noexcept {
  std::memcpy(At, &Value, sizeof Value);
}

template <class T>
T Get(const void* At) noexcept {
  T v;
  std::memcpy(&v, At, sizeof v);
  return v;
}

[[noreturn]] void Internal(int Line) {
  AssertFailed("Assertion failure", SMyClassesUnit, Line);
}

std::string FieldName(const TFieldDesc& Field) {
  return UnicodeToAnsi(Field.Name());
}

[[noreturn]] void OutOfRange(const TFieldDesc& Field, std::string_view Value) {
  throw EConvertError(
      Format(SMyValueOutOfRange, std::string(Value).c_str(), FieldName(Field).c_str()));
}

// A text longer than its field holds (a statement prepared on the server
// describes a column computed from a parameter before the value is known):
// an error, never a cut value.
[[noreturn]] void ValueTooLong(const TFieldDesc& Field) {
  throw EConvertError(Format(SValueTruncated, FieldName(Field).c_str()));
}

// ---------------------------------------------------------------------------
// Integers
// ---------------------------------------------------------------------------

// An integer of any width the server sends: sign and magnitude.
struct TIntValue {
  bool Neg = false;
  uint64_t Mag = 0;
};

// The largest magnitudes of a data type's positive and negative values.
struct TIntRange {
  uint64_t Pos;
  uint64_t Neg;
};

TIntRange RangeOf(uint16_t DataType) {
  switch (DataType) {
    case dcInt8:
      return {127, 128};
    case dcInt16:
      return {32767, 32768};
    case dcInt32:
      return {2147483647u, 2147483648u};
    case dcInt64:
      return {9223372036854775807u, 9223372036854775808u};
    case dcUInt8:
      return {255, 0};
    case dcUInt16:
      return {65535, 0};
    case dcUInt32:
      return {4294967295u, 0};
    case dcUInt64:
      return {std::numeric_limits<uint64_t>::max(), 0};
    default:
      Internal(__LINE__);
  }
}

// The text of a value for a message.
std::string IntText(const TIntValue& V) {
  return (V.Neg ? "-" : "") + std::to_string(V.Mag);
}

// The value in the slot of an integer data type (Boolean: -1 for any value
// but 0); a value outside the type's range raises, naming the field and the
// value as Text gives it (as a number when Text is empty).
void StoreInt(const TFieldDesc& Field, uint16_t DataType, uint8_t* Slot, const TIntValue& V,
              std::string_view Text = {}) {
  if (DataType == dcBoolean) {
    Put<int16_t>(Slot, V.Mag != 0 ? -1 : 0);
    return;
  }
  const TIntRange r = RangeOf(DataType);
  if (V.Mag > (V.Neg ? r.Neg : r.Pos)) OutOfRange(Field, Text.empty() ? IntText(V) : Text);
  const uint64_t bits = V.Neg ? 0 - V.Mag : V.Mag;
  switch (DataType) {
    case dcInt8:
    case dcInt16:
    case dcUInt8:
    case dcUInt16:
      Put<uint16_t>(Slot, static_cast<uint16_t>(bits));
      break;
    case dcInt32:
    case dcUInt32:
      Put<uint32_t>(Slot, static_cast<uint32_t>(bits));
      break;
    default:
      Put<uint64_t>(Slot, bits);
      break;
  }
}

// Decimal text: an optional "-", then digits only.
TIntValue ParseTextInt(const TFieldDesc& Field, std::string_view Text) {
  TIntValue v;
  size_t i = 0;
  if (!Text.empty() && Text[0] == '-') {
    v.Neg = true;
    i = 1;
  }
  if (i == Text.size()) throw EConvertError(Format(SInvalidInteger, std::string(Text).c_str()));
  // Up to 19 digits never exceed 64 bits: only longer texts are checked.
  const bool mayOverflow = Text.size() - i > 19;
  for (; i < Text.size(); ++i) {
    const char c = Text[i];
    if (c < '0' || c > '9') throw EConvertError(Format(SInvalidInteger, std::string(Text).c_str()));
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (mayOverflow && v.Mag > (std::numeric_limits<uint64_t>::max() - d) / 10)
      OutOfRange(Field, Text);
    v.Mag = v.Mag * 10 + d;
  }
  return v;
}

// A little-endian binary value of 1, 2, 4 or 8 bytes, signed unless the
// column is unsigned.
TIntValue BinToInt(std::string_view Bin, bool Unsigned) {
  uint64_t bits = 0;
  const size_t n = Bin.size();
  if (n != 1 && n != 2 && n != 4 && n != 8) Internal(__LINE__);
  for (size_t i = n; i-- > 0;) bits = (bits << 8) | static_cast<uint8_t>(Bin[i]);
  TIntValue v;
  if (!Unsigned && n < 8 && (bits >> (n * 8 - 1)) != 0) bits |= ~uint64_t{0} << (n * 8);
  if (!Unsigned && static_cast<int64_t>(bits) < 0) {
    v.Neg = true;
    v.Mag = 0 - bits;
  } else {
    v.Mag = bits;
  }
  return v;
}

// Bytes as 0x and hexadecimal digits, for a message.
std::string HexText(std::string_view Bin) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string s = "0x";
  for (const char c : Bin) {
    s += Hex[static_cast<uint8_t>(c) >> 4];
    s += Hex[static_cast<uint8_t>(c) & 15];
  }
  return s;
}

void StoreBinInt(const TFieldDesc& Field, uint16_t DataType, uint8_t* Slot, std::string_view Bin) {
  const auto* my = static_cast<const TMySQLFieldDesc*>(&Field);
  const TIntValue v = BinToInt(Bin, my->IsUnsigned());
  StoreInt(Field, DataType, Slot, v);
}

// BIT columns: the value's bytes as one big-endian unsigned number. A
// Boolean is true when the last byte is not 0; an 8-byte slot takes the
// 64 bits as they are.
void StoreBit(const TFieldDesc& Field, uint16_t DataType, uint8_t* Slot, std::string_view Bin) {
  if (DataType == dcBoolean) {
    Put<int16_t>(Slot, !Bin.empty() && Bin.back() != 0 ? -1 : 0);
    return;
  }
  TIntValue v;
  for (const char c : Bin) {
    if (v.Mag >> 56 != 0) OutOfRange(Field, HexText(Bin));
    v.Mag = (v.Mag << 8) | static_cast<uint8_t>(c);
  }
  if (Field.Size() == 8)
    Put<uint64_t>(Slot, v.Mag);
  else
    StoreInt(Field, DataType, Slot, v);
}

// ---------------------------------------------------------------------------
// Floating-point numbers
// ---------------------------------------------------------------------------

// The plain decimal forms [-]digits[.digits] of at most 19 digits whose
// digits, read as an integer, are at most 2^53: that integer and the power
// of ten (at most 10^19) are exact doubles, so that their quotient is the
// double nearest to the decimal value, as any exact reading gives. False
// for every other text.
bool TryPlainDecimal(std::string_view Text, double& Value) noexcept {
  const char* p = Text.data();
  const char* const end = p + Text.size();
  const bool neg = p != end && *p == '-';
  if (neg) ++p;
  // More than 20 characters hold more than 19 digits.
  if (end - p > 20) return false;
  auto digit = [](char c) { return static_cast<unsigned char>(c - '0') <= 9; };
  const char* const first = p;
  uint64_t digits = 0;
  for (; p != end && digit(*p); ++p) digits = digits * 10 + static_cast<uint64_t>(*p - '0');
  const ptrdiff_t count = p - first;
  if (count == 0) return false;
  int fraction = 0;
  if (p != end) {
    if (*p != '.') return false;
    const char* const point = ++p;
    for (; p != end && digit(*p); ++p) digits = digits * 10 + static_cast<uint64_t>(*p - '0');
    fraction = static_cast<int>(p - point);
    if (p != end || fraction == 0) return false;
  }
  // Beyond 19 digits the sum may have wrapped: never used then.
  if (count + fraction > 19 || digits > (uint64_t{1} << 53)) return false;
  static constexpr double Powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const double v = fraction > 0 ? static_cast<double>(digits) / Powers[fraction]
                                : static_cast<double>(digits);
  Value = neg ? -v : v;
  return true;
}

// [sign] digits [. digits] [e|E [sign] digits], read exactly: the result is
// the floating-point value nearest to the decimal one.
template <class T>
T ParseTextFloat(std::string_view Text) {
  if constexpr (std::is_same_v<T, double>) {
    // A text of 18 characters or more has at least 16 digits, which seldom
    // fit the quotient: from_chars below reads it exactly as well.
    double plain;
    if (Text.size() < 18 && TryPlainDecimal(Text, plain)) return plain;
  }
  // What the server sends (digits, maybe signed) nearly always reads in one
  // pass; anything else takes the checks below.
  const size_t lead = !Text.empty() && Text[0] == '-' ? 1 : 0;
  if (lead < Text.size() && Text[lead] >= '0' && Text[lead] <= '9') {
    T value{};
    const std::from_chars_result r = std::from_chars(Text.data(), Text.data() + Text.size(), value,
                                                     std::chars_format::general);
    if (r.ec == std::errc() && r.ptr == Text.data() + Text.size()) return value;
  }
  auto invalid = [&] { return EConvertError(Format(SInvalidFloat, std::string(Text).c_str())); };
  size_t i = 0;
  const size_t n = Text.size();
  if (i < n && (Text[i] == '-' || Text[i] == '+')) ++i;
  const size_t start = n > 0 && Text[0] == '+' ? 1 : 0;
  bool digits = false, point = false, negExp = false;
  for (; i < n; ++i) {
    const char c = Text[i];
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && !point) {
      point = true;
    } else if (c == 'e' || c == 'E') {
      break;
    } else {
      throw invalid();
    }
  }
  if (!digits) throw invalid();
  if (i < n) {
    const std::string_view exp = Text.substr(i + 1);
    size_t j = 0;
    if (j < exp.size() && (exp[j] == '-' || exp[j] == '+')) negExp = exp[j++] == '-';
    bool expDigits = false;
    for (; j < exp.size(); ++j) {
      if (exp[j] < '0' || exp[j] > '9')
        throw EConvertError(Format(SInvalidInteger, std::string(exp).c_str()));
      expDigits = true;
    }
    if (!expDigits) throw EConvertError(Format(SInvalidInteger, std::string(exp).c_str()));
  }
  T value{};
  const char* first = Text.data() + start;
  const char* last = Text.data() + n;
  // from_chars takes no "+" in the exponent: such a text is rebuilt.
  std::string plain;
  if (i < n && i + 1 < n && Text[i + 1] == '+') {
    plain.assign(first, Text.data() + i + 1);
    plain.append(Text.data() + i + 2, last);
    first = plain.data();
    last = plain.data() + plain.size();
  }
  const std::from_chars_result r = std::from_chars(first, last, value, std::chars_format::general);
  if (r.ptr != last) throw invalid();
  if (r.ec == std::errc::result_out_of_range) {
    // Too small for the type: zero; too large: not a value.
    if (!negExp) throw invalid();
    value = start == 0 && Text[0] == '-' ? -T{0} : T{0};
  } else if (r.ec != std::errc()) {
    throw invalid();
  }
  return value;
}

void StoreFloatText(uint16_t DataType, uint8_t* Slot, std::string_view Text) {
  if (DataType == dcSingle)
    Put<float>(Slot, ParseTextFloat<float>(Text));
  else
    Put<double>(Slot, ParseTextFloat<double>(Text));
}

// ---------------------------------------------------------------------------
// Exact numbers
// ---------------------------------------------------------------------------

TBcd TextToBcd(const TFieldDesc& Field, std::string_view Text) {
  try {
    return StrToBcd(Text);
  } catch (const EBcdOverflowException&) {
    OutOfRange(Field, Text);
  }
}

void StoreCurrency(const TFieldDesc& Field, uint8_t* Slot, std::string_view Text) {
  int64_t currency = 0;
  if (!BcdToCurr(TextToBcd(Field, Text), currency)) OutOfRange(Field, Text);
  Put<int64_t>(Slot, currency);
}

// The value at the field's precision and scale; a value that loses digits
// there raises, naming the field.
void StoreFmtBcd(const TFieldDesc& Field, uint8_t* Slot, std::string_view Text) {
  TBcd bcd{};
  // What the server sends nearly always reads straight into the shape.
  if (PlainTextToBcd(Text, Field.Length(), Field.Scale(), bcd)) {
    std::memcpy(Slot, &bcd, sizeof bcd);
    return;
  }
  if (!NormalizeBcd(TextToBcd(Field, Text), bcd, Field.Length(), Field.Scale()))
    OutOfRange(Field, Text);
  std::memcpy(Slot, &bcd, sizeof bcd);
}

// ---------------------------------------------------------------------------
// Dates and times
// ---------------------------------------------------------------------------

// Count ASCII digits from Pos; false when one is missing or not a digit.
[[gnu::always_inline]] inline bool Digits(std::string_view Text, size_t Pos, size_t Count,
                                          uint32_t& Value) {
  if (Pos + Count > Text.size()) return false;
  Value = 0;
  for (size_t i = Pos; i < Pos + Count; ++i) {
    const char c = Text[i];
    if (c < '0' || c > '9') return false;
    Value = Value * 10 + static_cast<uint32_t>(c - '0');
  }
  return true;
}

uint32_t Year2(uint32_t YY) {
  return YY < 70 ? 2000 + YY : 1900 + YY;
}

// Up to Scale fraction digits from Pos, as microseconds.
[[gnu::always_inline]] inline bool Fraction(std::string_view Text, size_t Pos, int32_t Scale,
                                            uint32_t& Micro) {
  const size_t count = std::min<size_t>(static_cast<size_t>(std::max(Scale, 0)),
                                        Text.size() - std::min(Pos, Text.size()));
  const size_t used = std::min<size_t>(count, 6);
  if (!Digits(Text, Pos, used, Micro)) return false;
  for (size_t i = used; i < 6; ++i) Micro *= 10;
  return true;
}

// The date-time of the parts of a date, date-time or time-stamp (binary or
// text), worked out here in the same steps as TryEncodeDateTime (the same
// checks, the same arithmetic, so the same value) without its calls.
inline bool EncodeBinaryParts(uint32_t Y, uint32_t M, uint32_t D, uint32_t H, uint32_t N,
                              uint32_t S, uint32_t Micro, TDateTime& Value) {
  static constexpr int32_t DaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  static constexpr uint32_t Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (Y == 0 || Y > 9999 || M == 0 || M > 12 || D == 0 || H > 23 || N > 59 || S > 59 ||
      Micro > 999999)
    return false;
  const bool leap = Y % 4 == 0 && (Y % 100 != 0 || Y % 400 == 0);
  if (D > Days[M - 1] + (M == 2 && leap ? 1 : 0)) return false;
  const int32_t n = static_cast<int32_t>(D) + DaysBefore[M - 1] + (M > 2 && leap ? 1 : 0);
  const int32_t y = static_cast<int32_t>(Y) - 1;
  const TDateTime date = static_cast<double>(y * 365 + y / 4 - y / 100 + y / 400 + n - DateDelta);
  const TDateTime time = (H * 3600000.0 + N * 60000.0 + S * 1000.0 + Micro / 1000) / MSecsPerDay;
  Value = date >= 0 ? date + time : date - time;
  return true;
}

bool EncodeParts(uint32_t Y, uint32_t M, uint32_t D, uint32_t H, uint32_t N, uint32_t S,
                 uint32_t Micro, TDateTime& Value) {
  return EncodeBinaryParts(Y, M, D, H, N, S, Micro, Value);
}

// [-]H...H:MM:SS[.f...]: at most four hour digits; the value may exceed a
// day and is never impossible.
TDateTime TextToTime(const TFieldDesc& Field, std::string_view Text) {
  auto wrong = [&] { return Exception(Format(SWrongTimeFormat, FieldName(Field).c_str())); };
  const bool neg = !Text.empty() && Text[0] == '-';
  const size_t start = neg ? 1 : 0;
  const size_t colon = Text.find(':', start);
  if (colon == std::string_view::npos || colon == start || colon - start > 4) throw wrong();
  uint32_t h = 0, m = 0, s = 0, micro = 0;
  if (!Digits(Text, start, colon - start, h) || !Digits(Text, colon + 1, 2, m) ||
      colon + 3 >= Text.size() || Text[colon + 3] != ':' || !Digits(Text, colon + 4, 2, s))
    throw wrong();
  const size_t dot = colon + 6;
  if (dot < Text.size()) {
    if (Text[dot] != '.' || !Fraction(Text, dot + 1, Field.Scale(), micro)) throw wrong();
  }
  const double ms = h * 3600000.0 + m * 60000.0 + s * 1000.0 + micro / 1000;
  return (neg ? -ms : ms) / MSecsPerDay;
}

// The text forms of DATE, DATETIME and TIMESTAMP values; false for an
// impossible date.
bool TextToDateTime(const TMySQLFieldDesc& Field, std::string_view Text, TDateTime& Value) {
  const size_t L = Text.size();
  uint32_t y = 0, mo = 1, d = 1, h = 0, mi = 0, s = 0, micro = 0;
  auto at = [&](size_t Pos, size_t Count, uint32_t& V) { return Digits(Text, Pos, Count, V); };
  const TMySqlFieldType type = Field.MySQLType();
  if (type == FIELD_TYPE_DATE || type == FIELD_TYPE_NEWDATE) {
    return at(0, 4, y) && at(5, 2, mo) && at(8, 2, d) && EncodeParts(y, mo, d, 0, 0, 0, 0, Value);
  }
  bool ok;
  switch (L) {
    case 2:
      ok = at(0, 2, y);
      y = Year2(y);
      break;
    case 4:
      ok = at(0, 2, y) && at(2, 2, mo);
      y = Year2(y);
      break;
    case 6:
      ok = at(0, 2, y) && at(2, 2, mo) && at(4, 2, d);
      y = Year2(y);
      break;
    case 8:
      ok = at(0, 4, y) && at(4, 2, mo) && at(6, 2, d);
      break;
    case 10:
      ok = at(0, 2, y) && at(2, 2, mo) && at(4, 2, d) && at(6, 2, h) && at(8, 2, mi);
      y = Year2(y);
      break;
    case 12:
      ok =
          at(0, 2, y) && at(2, 2, mo) && at(4, 2, d) && at(6, 2, h) && at(8, 2, mi) && at(10, 2, s);
      y = Year2(y);
      break;
    case 14:
      ok = at(0, 4, y) && at(4, 2, mo) && at(6, 2, d) && at(8, 2, h) && at(10, 2, mi) &&
           at(12, 2, s);
      break;
    case 19:
    case 21:
    case 22:
    case 23:
    case 24:
    case 25:
    case 26:
      ok = at(0, 4, y) && at(5, 2, mo) && at(8, 2, d) && at(11, 2, h) && at(14, 2, mi) &&
           at(17, 2, s) && (L == 19 || Fraction(Text, 20, Field.Scale(), micro));
      break;
    default:
      throw Exception(Format(SInvalidTimestampLength, static_cast<int>(Field.Length())));
  }
  return ok && EncodeParts(y, mo, d, h, mi, s, micro, Value);
}

uint32_t LE(std::string_view Bin, size_t Pos, size_t Count) {
  uint32_t v = 0;
  for (size_t i = Pos + Count; i-- > Pos;) v = (v << 8) | static_cast<uint8_t>(Bin[i]);
  return v;
}

// The binary forms; false for a zero or impossible date.
bool BinToDateTime(const TMySQLFieldDesc& Field, std::string_view Bin, TDateTime& Value) {
  const size_t L = Bin.size();
  if (Field.MySQLType() == FIELD_TYPE_TIME) {
    // Length 0 is 00:00:00.
    if (L == 0) {
      Value = 0;
      return true;
    }
    if (L != 8 && L != 12)
      AssertFailed(SInvalidDateTimePrepLength + IntToStr(static_cast<int64_t>(L)), SMyClassesUnit,
                   __LINE__);
    const uint32_t days = LE(Bin, 1, 4);
    const uint32_t micro = L == 12 ? LE(Bin, 8, 4) : 0;
    TDateTime time;
    if (micro > 999999 ||
        !TryEncodeTime(static_cast<uint8_t>(Bin[5]), static_cast<uint8_t>(Bin[6]),
                       static_cast<uint8_t>(Bin[7]), static_cast<uint16_t>(micro / 1000), time))
      return false;
    Value = days + time;
    if (Bin[0] != 0) Value = -Value;
    return true;
  }
  switch (L) {
    case 0:
      return false;
    case 4:
    case 7:
    case 11: {
      const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(Bin[i])); };
      return EncodeParts(LE(Bin, 0, 2), b(2), b(3), L > 4 ? b(4) : 0, L > 4 ? b(5) : 0,
                         L > 4 ? b(6) : 0, L == 11 ? LE(Bin, 7, 4) : 0, Value);
    }
    default:
      throw Exception(Format(SInvalidDateTimeLength, static_cast<int>(L)));
  }
}

bool IsNativeDate(TMySqlFieldType Type) {
  return Type == FIELD_TYPE_DATE || Type == FIELD_TYPE_NEWDATE || Type == FIELD_TYPE_DATETIME ||
         Type == FIELD_TYPE_TIMESTAMP;
}

// ---------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------

// Characters of UTF-16 text (a surrogate pair is one).
int32_t CharCount(const char16_t* Units, size_t Count) {
  int32_t n = 0;
  for (size_t i = 0; i < Count; ++i)
    if (Units[i] < 0xDC00 || Units[i] > 0xDFFF) ++n;
  return n;
}

// Room for Count bytes in a conversion buffer.
uint8_t* Grow(std::vector<uint8_t>& Buff, size_t Count) {
  if (Buff.size() < Count) Buff.resize(Count);
  return Buff.data();
}

void FillWideChar(uint8_t* Dest, size_t Bytes, char16_t Ch) {
  for (size_t i = 0; i + 2 <= Bytes; i += 2) Put<char16_t>(Dest + i, Ch);
}

// Characters of Count bytes of UTF-8 text.
int32_t Utf8CharCount(const char* Text, size_t Count) {
  int32_t n = 0;
  for (size_t i = 0; i < Count; ++i)
    if ((static_cast<uint8_t>(Text[i]) & 0xC0) != 0x80) ++n;
  return n;
}

// Characters of Count bytes of text in the ANSI code page.
int32_t AnsiCharCount(const char* Text, size_t Count) {
  if (GetACP() == CP_UTF8) return Utf8CharCount(Text, Count);
  if (CodePageMaxCharSize(GetACP()) == 1) return static_cast<int32_t>(Count);
  const std::u16string units = AnsiToUnicode(std::string_view(Text, Count));
  return CharCount(units.data(), units.size());
}

// The declared length in characters that a fixed-width text is padded to:
// the kept length of the column (its length in bytes, or in UTF-16 units,
// may be several times that).
int32_t FixedChars(const TMySQLFieldDesc& Field) {
  const int32_t declared = Field.DBLength();
  return declared > 0 && declared <= Field.Length() ? declared : Field.Length();
}

// The slot of a NULL value: a reference slot points nowhere, a blob slot
// gets an empty blob when it has none.
void StoreNull(TMySQLRecordSet& RecordSet, const TMySQLFieldDesc& Field, uint8_t* Rec) {
  const uint16_t dataType = Field.DataType();
  if (dataType == dcAnsiTextRef || dataType == dcWideTextRef || dataType == dcVarBytesRef) {
    StorePtr(Rec + Field.DataOffset(), nullptr);
  } else if (dataType == dcBlob || dataType == dcMemo || dataType == dcWideMemo) {
    if (TMemData::GetObjectRef(&Field, Rec) == nullptr)
      TMemData::SetObjectRef(&Field, Rec, RecordSet.CreateBlob(Field).Detach());
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Record-set routines
// ---------------------------------------------------------------------------

int32_t AnsiMaxCharBytes() {
  // A character outside the basic plane is one unit pair: four bytes in
  // UTF-8, one replacement byte elsewhere.
  return GetACP() == CP_UTF8 ? 4 : CodePageMaxCharSize(GetACP());
}

TRefPtr<TBlob> TMySQLRecordSet::CreateBlob(const TFieldDesc& Field) {
  TRefPtr<TBlob> blob = NewShared<TBlob>(Field.DataType() == dcWideMemo);
  blob->EnableRollback();
  return blob;
}

void TMySQLRecordSet::SaveMaxTimestamp(const TMySQLFieldDesc& Field, TDateTime Value) {
  auto* table = dynamic_cast<TMyTableInfo*>(Field.TableInfo());
  if (table != nullptr && table->FTimestampField == &Field && Value > table->FMaxTimestamp)
    table->FMaxTimestamp = Value;
}

void TMySQLRecordSet::SetZeroDate(const TMySQLFieldDesc& Field, void* RecBuf) {
  if (FNullForZeroDate)
    *IndicatorPtr(&Field, RecBuf) = 1;
  else
    Put<double>(static_cast<uint8_t*>(RecBuf) + Field.DataOffset(), MyZeroDate);
}

TMySQLAPI& TMySQLRecordSet::RowAPI() {
  if (FMySQLAPI == nullptr) FMySQLAPI = MyConnection()->FMySQLAPI;
  return *FMySQLAPI;
}

void TMySQLRecordSet::GetDataFromRow(void* RecBuf, PMYSQL_ROW Row) {
  TMySQLAPI& api = RowAPI();
  const bool binary = GetPrepared();
  if (binary) {
    PlanBinaryColumns();
    FBinaryPlanned = false;
    GetDataFromBinaryRow(RecBuf, Row);
    return;
  }
  if (&api == &MyAPIDirect()) {
    // The Direct engine's row is read in place: each column's NULL flag,
    // offset and length, without a call through the interface per value.
    if (Row == nullptr) Internal(__LINE__);
    const TMySqlBinds& binds = *IntPtrToObj<TMySqlBinds>(Row);
    const std::vector<TMySqlBind>& items = binds.Items;
    const auto* buffer = reinterpret_cast<const char*>(binds.Buffer);
    uint8_t* rec = static_cast<uint8_t*>(RecBuf);
    const int32_t count = FFields->Count();
    for (int32_t i = 0; i < count; ++i) {
      auto& field = *static_cast<TMySQLFieldDesc*>(FFields->Items(i));
      if (field.FieldDescKind() != fdkData || field.ActualFieldNo() == -1) continue;
      const size_t column = static_cast<size_t>(field.ActualFieldNo());
      const size_t flag = field.FieldNo() - 1u;
      if (flag >= FNulls.size() || column >= items.size()) Internal(__LINE__);
      const TMySqlBind& item = items[column];
      FNulls[flag] = item.IsNull ? 1 : 0;
      if (item.IsNull) {
        StoreNull(*this, field, rec);
        continue;
      }
      const std::string_view value =
          item.Length > 0 && buffer != nullptr
              ? std::string_view(buffer + item.Offset, static_cast<size_t>(item.Length))
              : std::string_view();
      StoreValue(field, field.DataType(), rec, value, binary, FNulls[flag]);
    }
    std::memcpy(rec + FDataSize, FNulls.data(), FNulls.size());
    return;
  }
  if (binary)
    api._mysql_stmt_fetch_lengths(Row, FValueLens);
  else
    api._mysql_fetch_lengths(FCommand->FSQLResult, FValueLens);
  for (int32_t i = 0; i < FFields->Count(); ++i) {
    auto* field = static_cast<TMySQLFieldDesc*>(FFields->Items(i));
    if (field->FieldDescKind() == fdkData && field->ActualFieldNo() != -1)
      ReadFieldValue(api, *field, RecBuf, Row, binary);
  }
  std::memcpy(static_cast<uint8_t*>(RecBuf) + FDataSize, FNulls.data(), FNulls.size());
}

namespace {

// Bytes of a binary integer of a MySQL type; 0 for other types.
uint8_t BinIntWidth(TMySqlFieldType Type) {
  switch (Type) {
    case FIELD_TYPE_TINY:
      return 1;
    case FIELD_TYPE_SHORT:
    case FIELD_TYPE_YEAR:
      return 2;
    case FIELD_TYPE_LONG:
    case FIELD_TYPE_INT24:
      return 4;
    case FIELD_TYPE_LONGLONG:
      return 8;
    default:
      return 0;
  }
}

// Whether every value of a binary integer (Width bytes, Signed or not) lies
// in the range of an integer data type: then no value needs the range check.
bool HoldsEveryValue(uint16_t DataType, uint8_t Width, bool Signed) {
  const TIntRange r = RangeOf(DataType);
  const uint64_t top = Width == 8 ? std::numeric_limits<uint64_t>::max()
                                  : (uint64_t{1} << (8 * Width)) - 1;
  const uint64_t pos = Signed ? top >> 1 : top;
  const uint64_t neg = Signed ? pos + 1 : 0;
  return pos <= r.Pos && neg <= r.Neg;
}

// Bytes of the slot of an integer data type.
uint8_t IntSlotWidth(uint16_t DataType) {
  switch (DataType) {
    case dcInt8:
    case dcInt16:
    case dcUInt8:
    case dcUInt16:
      return 2;
    case dcInt32:
    case dcUInt32:
      return 4;
    default:
      return 8;
  }
}

// A little-endian integer of Width bytes, sign-extended when Signed, as the
// two's-complement bits of its value.
uint64_t BinIntBits(const char* At, uint8_t Width, bool Signed) noexcept {
  switch (Width) {
    case 1:
      return Signed ? static_cast<uint64_t>(static_cast<int64_t>(Get<int8_t>(At)))
                    : Get<uint8_t>(At);
    case 2:
      return Signed ? static_cast<uint64_t>(static_cast<int64_t>(Get<int16_t>(At)))
                    : Get<uint16_t>(At);
    case 4:
      return Signed ? static_cast<uint64_t>(static_cast<int64_t>(Get<int32_t>(At)))
                    : Get<uint32_t>(At);
    default:
      return Get<uint64_t>(At);
  }
}

}  // namespace

bool TMySQLRecordSet::PlaceOfField(int32_t I, TMyColumnPlace& Place) {
  auto& field = *static_cast<TMySQLFieldDesc*>(FFields->Items(I));
  if (field.FieldDescKind() != fdkData || field.ActualFieldNo() == -1) return false;
  Place.Field = &field;
  Place.Column = static_cast<uint32_t>(field.ActualFieldNo());
  Place.Flag = field.FieldNo() - 1u;
  if (Place.Flag >= FNulls.size()) Internal(__LINE__);
  Place.DataOffset = field.DataOffset();
  Place.DataType = field.DataType();
  return true;
}

void TMySQLRecordSet::PlanBinaryColumns() {
  FBinaryColumns.clear();
  const int32_t count = FFields->Count();
  for (int32_t i = 0; i < count; ++i) {
    TMyBinaryColumn c;
    if (!PlaceOfField(i, c)) continue;
    const TMySQLFieldDesc& field = *c.Field;
    const TMySqlFieldType myType = field.MySQLType();
    switch (c.DataType) {
      case dcInt8:
      case dcInt16:
      case dcInt32:
      case dcInt64:
      case dcUInt8:
      case dcUInt16:
      case dcUInt32:
      case dcUInt64: {
        const uint8_t width = BinIntWidth(myType);
        const bool isSigned = !field.IsUnsigned();
        if (width != 0 && HoldsEveryValue(c.DataType, width, isSigned)) {
          c.Road = brInt;
          c.Width = width;
          c.Signed = isSigned;
          c.SlotWidth = IntSlotWidth(c.DataType);
        }
        break;
      }
      case dcSingle:
      case dcDouble:
        if (myType == FIELD_TYPE_FLOAT || myType == FIELD_TYPE_DOUBLE) {
          c.Road = brFloat;
          c.Width = myType == FIELD_TYPE_FLOAT ? 4 : 8;
        }
        break;
      case dcDate:
      case dcTime:
      case dcDateTime:
        if (myType == FIELD_TYPE_DATE || myType == FIELD_TYPE_DATETIME ||
            myType == FIELD_TYPE_TIMESTAMP)
          c.Road = brDate;
        break;
      default:
        break;
    }
    FBinaryColumns.push_back(c);
  }
}

void TMySQLRecordSet::GetDataFromBinaryRow(void* RecBuf, PMYSQL_ROW Row) {
  if (Row == nullptr) Internal(__LINE__);
  TMySQLAPI& api = RowAPI();
  uint8_t* rec = static_cast<uint8_t*>(RecBuf);
  const bool direct = &api == &MyAPIDirect();
  // The Direct engine's row is read in place: each column's NULL flag,
  // offset and length, without a call through the interface per value.
  const TMySqlBinds* binds = direct ? IntPtrToObj<TMySqlBinds>(Row) : nullptr;
  if (!direct) api._mysql_stmt_fetch_lengths(Row, FValueLens);
  const size_t columns = direct ? binds->Items.size() : FValueLens.size();
  for (const TMyBinaryColumn& c : FBinaryColumns) {
    bool isNull;
    std::string_view value;
    if (direct) {
      if (c.Column >= columns) Internal(__LINE__);
      const TMySqlBind& item = binds->Items[c.Column];
      isNull = item.IsNull;
      if (!isNull && item.Length > 0 && binds->Buffer != nullptr)
        value = std::string_view(reinterpret_cast<const char*>(binds->Buffer) + item.Offset,
                                 static_cast<size_t>(item.Length));
    } else {
      if (c.Column >= columns) Internal(__LINE__);
      isNull = api._mysql_fetch_value_is_null(Row, c.Column);
      if (!isNull) {
        int32_t offset = 0;
        const int32_t length = FValueLens[c.Column];
        auto* base =
            static_cast<const char*>(api._mysql_fetch_value_arr(Row, c.Column, offset, length));
        if (length > 0 && base != nullptr)
          value = std::string_view(base + offset, static_cast<size_t>(length));
      }
    }
    uint8_t& nullFlag = FNulls[c.Flag];
    nullFlag = isNull ? 1 : 0;
    if (isNull) {
      StoreNull(*this, *c.Field, rec);
      continue;
    }
    uint8_t* slot = rec + c.DataOffset;
    switch (c.Road) {
      case brInt:
        if (value.size() == c.Width) {
          const uint64_t bits = BinIntBits(value.data(), c.Width, c.Signed);
          if (c.SlotWidth == 2)
            Put<uint16_t>(slot, static_cast<uint16_t>(bits));
          else if (c.SlotWidth == 4)
            Put<uint32_t>(slot, static_cast<uint32_t>(bits));
          else
            Put<uint64_t>(slot, bits);
          continue;
        }
        break;
      case brFloat:
        if (value.size() == c.Width) {
          const double v = c.Width == 4 ? Get<float>(value.data()) : Get<double>(value.data());
          if (c.DataType == dcSingle)
            Put<float>(slot, static_cast<float>(v));
          else
            Put<double>(slot, v);
          continue;
        }
        break;
      case brDate: {
        const size_t n = value.size();
        if (n == 4 || n == 7 || n == 11) {
          const auto b = [&](size_t i) {
            return static_cast<uint32_t>(static_cast<uint8_t>(value[i]));
          };
          TDateTime v = 0;
          const bool ok = EncodeBinaryParts(b(0) | b(1) << 8, b(2), b(3), n > 4 ? b(4) : 0,
                                            n > 4 ? b(5) : 0, n > 4 ? b(6) : 0,
                                            n == 11 ? LE(value, 7, 4) : 0, v);
          StoreDate(*c.Field, slot, ok, v, nullFlag);
          continue;
        }
        break;
      }
      case brValue:
        break;
    }
    StoreValue(*c.Field, c.DataType, rec, value, true, nullFlag);
  }
  std::memcpy(rec + FDataSize, FNulls.data(), FNulls.size());
}

void TMySQLRecordSet::PlanTextColumns() {
  FTextColumns.clear();
  const int32_t count = FFields->Count();
  for (int32_t i = 0; i < count; ++i) {
    TMyTextColumn c;
    if (!PlaceOfField(i, c)) continue;
    const TMySQLFieldDesc& field = *c.Field;
    switch (c.DataType) {
      case dcInt8:
      case dcInt16:
      case dcInt32:
      case dcInt64:
      case dcUInt8:
      case dcUInt16:
      case dcUInt32:
      case dcUInt64:
        if (field.MySQLType() != FIELD_TYPE_BIT) {
          const TIntRange r = RangeOf(c.DataType);
          c.Kind = TMyTextColumn::tkInt;
          c.SlotWidth = IntSlotWidth(c.DataType);
          c.Pos = r.Pos;
          c.Neg = r.Neg;
        }
        break;
      case dcDouble:
        c.Kind = TMyTextColumn::tkDouble;
        break;
      case dcFmtBcd:
        c.Kind = TMyTextColumn::tkFmtBcd;
        break;
      case dcDate:
      case dcTime:
      case dcDateTime:
        if (field.MySQLType() != FIELD_TYPE_TIME) c.Kind = TMyTextColumn::tkDateTime;
        break;
      default:
        break;
    }
    FTextColumns.push_back(c);
  }
}

void TMySQLRecordSet::GetDataFromTextRow(void* RecBuf, PMYSQL_ROW Row) {
  if (Row == nullptr) Internal(__LINE__);
  const TMySqlBinds& binds = *IntPtrToObj<TMySqlBinds>(Row);
  const TMySqlBind* const items = binds.Items.data();
  const size_t columns = binds.Items.size();
  const auto* buffer = reinterpret_cast<const char*>(binds.Buffer);
  uint8_t* rec = static_cast<uint8_t*>(RecBuf);
  for (const TMyTextColumn& c : FTextColumns) {
    if (c.Column >= columns) Internal(__LINE__);
    const TMySqlBind& item = items[c.Column];
    uint8_t& nullFlag = FNulls[c.Flag];
    nullFlag = item.IsNull ? 1 : 0;
    if (item.IsNull) {
      StoreNull(*this, *c.Field, rec);
      continue;
    }
    const std::string_view value =
        item.Length > 0 && buffer != nullptr
            ? std::string_view(buffer + item.Offset, static_cast<size_t>(item.Length))
            : std::string_view();
    switch (c.Kind) {
      case TMyTextColumn::tkDouble:
        Put<double>(rec + c.DataOffset, ParseTextFloat<double>(value));
        continue;
      case TMyTextColumn::tkFmtBcd:
        StoreFmtBcd(*c.Field, rec + c.DataOffset, value);
        continue;
      case TMyTextColumn::tkDateTime: {
        TDateTime v = 0;
        const bool ok = TextToDateTime(*c.Field, value, v);
        StoreDate(*c.Field, rec + c.DataOffset, ok, v, nullFlag);
        continue;
      }
      default:
        break;
    }
    if (c.Kind == TMyTextColumn::tkInt) {
      // An optional "-" and 1 to 19 digits: no overflow of 64 bits.
      const char* p = value.data();
      const char* const end = p + value.size();
      const bool neg = p != end && *p == '-';
      if (neg) ++p;
      const size_t digits = static_cast<size_t>(end - p);
      if (digits > 0 && digits <= 19) {
        uint64_t mag = 0;
        for (; p != end; ++p) {
          const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(*p) - '0');
          if (d > 9) break;
          mag = mag * 10 + d;
        }
        if (p == end && mag <= (neg ? c.Neg : c.Pos)) {
          const uint64_t bits = neg ? 0 - mag : mag;
          uint8_t* slot = rec + c.DataOffset;
          if (c.SlotWidth == 2)
            Put<uint16_t>(slot, static_cast<uint16_t>(bits));
          else if (c.SlotWidth == 4)
            Put<uint32_t>(slot, static_cast<uint32_t>(bits));
          else
            Put<uint64_t>(slot, bits);
          continue;
        }
      }
    }
    StoreValue(*c.Field, c.DataType, rec, value, false, nullFlag);
  }
  std::memcpy(rec + FDataSize, FNulls.data(), FNulls.size());
}

void TMySQLRecordSet::ReadFieldValue(TMySQLAPI& Api, TMySQLFieldDesc& Field, void* RecBuf,
                                     PMYSQL_ROW Row, bool Binary) {
  const uint32_t column = static_cast<uint32_t>(Field.ActualFieldNo());
  const size_t flag = Field.FieldNo() - 1u;
  if (flag >= FNulls.size() || column >= FValueLens.size()) Internal(__LINE__);
  uint8_t* rec = static_cast<uint8_t*>(RecBuf);
  const bool isNull = Api._mysql_fetch_value_is_null(Row, column);
  FNulls[flag] = isNull ? 1 : 0;
  const uint16_t dataType = Field.DataType();
  if (isNull) {
    StoreNull(*this, Field, rec);
    return;
  }
  int32_t offset = 0;
  const int32_t length = FValueLens[column];
  auto* base = static_cast<const char*>(Api._mysql_fetch_value_arr(Row, column, offset, length));
  const std::string_view value = length > 0 && base != nullptr
                                     ? std::string_view(base + offset, static_cast<size_t>(length))
                                     : std::string_view();
  StoreValue(Field, dataType, rec, value, Binary, FNulls[flag]);
}

void TMySQLRecordSet::StoreValue(const TMySQLFieldDesc& Field, uint16_t DataType, uint8_t* Rec,
                                 std::string_view Value, bool Binary, uint8_t& NullFlag) {
  uint8_t* slot = Rec + Field.DataOffset();
  const TMySqlFieldType myType = Field.MySQLType();
  switch (DataType) {
    case dcAnsiText:
    case dcAnsiTextRef:
      StoreAnsiText(Field, Rec, Value);
      break;
    case dcWideText:
    case dcWideTextRef:
      StoreWideText(Field, Rec, Value);
      break;
    case dcInt8:
    case dcInt16:
    case dcInt32:
    case dcInt64:
    case dcUInt8:
    case dcUInt16:
    case dcUInt32:
    case dcUInt64:
    case dcBoolean:
      if (myType == FIELD_TYPE_BIT)
        StoreBit(Field, DataType, slot, Value);
      else if (Binary)
        StoreBinInt(Field, DataType, slot, Value);
      else
        StoreInt(Field, DataType, slot, ParseTextInt(Field, Value), Value);
      break;
    case dcSingle:
    case dcDouble:
      if (Binary && (myType == FIELD_TYPE_FLOAT || myType == FIELD_TYPE_DOUBLE)) {
        double v;
        if (Value.size() == 4)
          v = Get<float>(Value.data());
        else if (Value.size() == 8)
          v = Get<double>(Value.data());
        else
          Internal(__LINE__);
        if (DataType == dcSingle)
          Put<float>(slot, static_cast<float>(v));
        else
          Put<double>(slot, v);
      } else {
        StoreFloatText(DataType, slot, Value);
      }
      break;
    case dcCurrency:
      StoreCurrency(Field, slot, Value);
      break;
    case dcFmtBcd:
      StoreFmtBcd(Field, slot, Value);
      break;
    case dcDate:
    case dcTime:
    case dcDateTime: {
      TDateTime v = 0;
      bool ok;
      if (myType == FIELD_TYPE_TIME && !Binary) {
        v = TextToTime(Field, Value);
        ok = true;
      } else if (Binary && myType != FIELD_TYPE_NEWDATE) {
        ok = BinToDateTime(Field, Value, v);
      } else {
        ok = TextToDateTime(Field, Value, v);
      }
      StoreDate(Field, slot, ok, v, NullFlag);
      break;
    }
    case dcFixedBytes:
    case dcVarBytes: {
      // Never past the slot, and never cut: its room is the field's length.
      if (Value.size() > static_cast<size_t>(Field.Size() - 2)) ValueTooLong(Field);
      const size_t n = Value.size();
      StoreLen(Rec + Field.Offset(), static_cast<uint16_t>(n));
      if (n > 0) std::memcpy(slot, Value.data(), n);
      break;
    }
    case dcVarBytesRef: {
      // Exactly the value's bytes (none for an empty value), as a long
      // value's length is read back from its buffer.
      void* buf = FStringHeap->NewBuf(static_cast<int32_t>(Value.size()));
      if (!Value.empty()) std::memcpy(buf, Value.data(), Value.size());
      StorePtr(slot, buf);
      StoreHeapLen(Rec + Field.Offset(), Value.size());
      break;
    }
    case dcBlob:
    case dcMemo:
    case dcWideMemo:
      StoreBlob(Field, Rec, Value);
      break;
    default:
      Internal(__LINE__);
  }
}

void TMySQLRecordSet::StoreDate(const TMySQLFieldDesc& Field, uint8_t* Slot, bool Ok,
                                TDateTime Value, uint8_t& NullFlag) {
  if (!Ok) {
    if (FNullForZeroDate)
      NullFlag = 1;
    else
      Put<double>(Slot, MyZeroDate);
    return;
  }
  if (Value == 0 && IsNativeDate(Field.MySQLType()) && GetNullForZeroNativeDate()) {
    NullFlag = 1;
    return;
  }
  Put<double>(Slot, Value);
  if (Field.FIsCurrentTimestamp &&
      (Field.MySQLType() == FIELD_TYPE_TIMESTAMP || Field.MySQLType() == FIELD_TYPE_DATETIME))
    SaveMaxTimestamp(Field, Value);
}

// Data types 1 and 2. The bytes are text of the connection's character set:
// taken as they are, or, with UseUnicode, UTF-8 converted into the ANSI
// code page, where a character may take several bytes (measured in bytes,
// padded in characters).
void TMySQLRecordSet::StoreAnsiText(const TMySQLFieldDesc& Field, uint8_t* Rec,
                                    std::string_view Value) {
  std::string transcoded;
  if (Field.FResultsCodePage != 0) Value = Transcoded(Field, Value, transcoded);
  const bool inRecord = Field.DataType() == dcAnsiText;
  const bool pad = !FTrimFixedChar && Field.Fixed();
  const char* text = Value.data();
  size_t n = Value.size();
  size_t padTo;
  if (GetUseUnicode()) {
    // UTF-8 to UTF-16, then to the ANSI code page.
    char16_t* units = reinterpret_cast<char16_t*>(Grow(FWsBuff, 2 * (Value.size() + 1)));
    const size_t unitCount =
        static_cast<size_t>(Utf8ToWs(units, static_cast<uint32_t>(2 * (Value.size() + 1)), text,
                                     static_cast<uint32_t>(Value.size()), false)) /
        2;
    const size_t maxBytes =
        static_cast<size_t>(CodePageMaxByteCount(GetACP(), static_cast<int32_t>(unitCount)));
    char* ansi = reinterpret_cast<char*>(Grow(FUtf8Buff, maxBytes + 1));
    n = static_cast<size_t>(WsToAnsi(ansi, static_cast<uint32_t>(maxBytes), units,
                                     static_cast<uint32_t>(unitCount * 2), false));
    if (inRecord && n > static_cast<size_t>(Field.Size() - 3)) ValueTooLong(Field);
    text = ansi;
    padTo = n;
    if (pad) {
      const int32_t missing = FixedChars(Field) - AnsiCharCount(ansi, n);
      padTo = n + static_cast<size_t>(std::max(missing, 0));
    }
  } else {
    if (inRecord && n > static_cast<size_t>(Field.Size() - 3)) ValueTooLong(Field);
    padTo = n;
    if (pad) {
      // Text of the connection's character set: its characters may take
      // several bytes each, the padding one space per missing character.
      TMySQLConnection* connection = FCommand != nullptr ? FCommand->FConnection : nullptr;
      const bool singleByte = connection == nullptr || connection->DBCharLength() <= 1;
      int32_t chars;
      if (singleByte)
        chars = static_cast<int32_t>(n);
      else if (GetIsUtf8())
        chars = Utf8CharCount(text, n);
      else
        chars = AnsiCharCount(text, n);
      padTo = n + static_cast<size_t>(std::max(FixedChars(Field) - chars, 0));
    }
  }
  if (inRecord) padTo = std::min(padTo, static_cast<size_t>(Field.Size() - 3));
  char* dest;
  if (inRecord) {
    dest = reinterpret_cast<char*>(Rec + Field.DataOffset());
  } else {
    dest = static_cast<char*>(FStringHeap->NewBuf(static_cast<int32_t>(padTo) + 1));
    StorePtr(Rec + Field.DataOffset(), dest);
  }
  if (n > 0) std::memmove(dest, text, n);
  if (padTo > n) std::memset(dest + n, ' ', padTo - n);
  dest[padTo] = '\0';
  StoreHeapLen(Rec + Field.Offset(), padTo);
}

// Data types 3 and 4: UTF-8 (with UseUnicode) or ANSI text as UTF-16.
void TMySQLRecordSet::StoreWideText(const TMySQLFieldDesc& Field, uint8_t* Rec,
                                    std::string_view Value) {
  std::string transcoded;
  if (Field.FResultsCodePage != 0) Value = Transcoded(Field, Value, transcoded);
  const bool inRecord = Field.DataType() == dcWideText;
  const bool pad = !FTrimFixedChar && Field.Fixed();
  const size_t whole = 2 * (Value.size() + 1);
  const size_t room = inRecord ? static_cast<size_t>(Field.Size() - 2) : whole;
  // A text has no more UTF-16 units than bytes: one that may not fit its
  // slot is converted aside first and checked.
  const bool aside = inRecord && whole > room;
  uint8_t* units = inRecord && !aside ? Rec + Field.DataOffset() : Grow(FWsBuff, whole);
  const uint32_t srcLen = static_cast<uint32_t>(Value.size());
  const size_t convertRoom = aside ? whole : room;
  // Bytes written with the terminator.
  const size_t c = static_cast<size_t>(
      GetUseUnicode()
          ? Utf8ToWs(units, static_cast<uint32_t>(convertRoom), Value.data(), srcLen, true)
          : AnsiToWs(units, static_cast<uint32_t>(convertRoom / 2), Value.data(), srcLen, true));
  if (aside) {
    if (c > room) ValueTooLong(Field);
    std::memcpy(Rec + Field.DataOffset(), units, c);
    units = Rec + Field.DataOffset();
  }
  size_t bytes = c - 2;
  if (pad) {
    const int32_t chars = CharCount(reinterpret_cast<const char16_t*>(units), bytes / 2);
    bytes += 2 * static_cast<size_t>(std::max(FixedChars(Field) - chars, 0));
    if (inRecord) bytes = std::min(bytes, room - 2);
  }
  uint8_t* dest = units;
  if (!inRecord) {
    dest = static_cast<uint8_t*>(FStringHeap->NewBuf(static_cast<int32_t>(bytes) + 2));
    std::memcpy(dest, units, c - 2);
    StorePtr(Rec + Field.DataOffset(), dest);
  }
  if (bytes > c - 2) FillWideChar(dest + (c - 2), bytes - (c - 2), u' ');
  Put<char16_t>(dest + bytes, 0);
  StoreHeapLen(Rec + Field.Offset(), bytes / 2);
}

// Data types 31-33: the slot's blob (one is created when it has none)
// takes the value without a rollback copy.
void TMySQLRecordSet::StoreBlob(const TMySQLFieldDesc& Field, uint8_t* Rec,
                                std::string_view Value) {
  TBlob* blob = static_cast<TBlob*>(GetObjectRef(&Field, Rec));
  if (blob == nullptr) {
    blob = CreateBlob(Field).Detach();
    SetObjectRef(&Field, Rec, blob);
  }
  TNxBlobData& data = *blob->GetData();
  data.Clear();
  if (Value.empty()) return;
  std::string transcoded;
  if (Field.FResultsCodePage != 0) Value = Transcoded(Field, Value, transcoded);
  if (blob->IsUnicode()) {
    const size_t room = 2 * Value.size() + 2;
    uint8_t* units = Grow(FWsBuff, room);
    const uint32_t srcLen = static_cast<uint32_t>(Value.size());
    const int32_t bytes =
        GetUseUnicode()
            ? Utf8ToWs(units, static_cast<uint32_t>(room), Value.data(), srcLen, false)
            : AnsiToWs(units, static_cast<uint32_t>(room / 2), Value.data(), srcLen, false);
    data.Write(0, static_cast<uint32_t>(bytes), units);
  } else {
    data.Write(0, static_cast<uint32_t>(Value.size()), Value.data());
  }
}

// ---------------------------------------------------------------------------
// Bound rows
// ---------------------------------------------------------------------------

bool TMySQLRecordSet::IsNeedFetchBlock(const TMySQLFieldDesc& Field, uint16_t DataType) {
  switch (DataType) {
    case dcAnsiTextRef:
    case dcWideText:
    case dcWideTextRef:
    case dcCurrency:
    case dcFmtBcd:
    case dcDate:
    case dcTime:
    case dcDateTime:
    case dcVarBytes:
    case dcVarBytesRef:
    case dcBlob:
    case dcMemo:
    case dcWideMemo:
      return true;
    case dcInt8:
    case dcInt16:
    case dcInt32:
    case dcInt64:
    case dcUInt8:
    case dcUInt16:
    case dcUInt32:
    case dcUInt64:
    case dcBoolean:
      return Field.MySQLType() == FIELD_TYPE_BIT || DataType == dcUInt16 || DataType == dcUInt32 ||
             (DataType == dcInt32 && Field.MySQLType() == FIELD_TYPE_LONGLONG);
    default:
      return false;
  }
}

int32_t TMySQLRecordSet::FetchBlockValueSize(const TMySQLFieldDesc& Field, uint16_t DataType) {
  TMySQLConnection* connection = FCommand != nullptr ? FCommand->FConnection : nullptr;
  const int32_t width =
      connection != nullptr && connection->DBCharLength() > 0 ? connection->DBCharLength() : 1;
  const int32_t length = Field.Length();
  switch (DataType) {
    case dcAnsiTextRef:
      // Text of the connection's character set: its length may count
      // characters.
      return (length + 1) * width + 1;
    case dcVarBytes:
    case dcVarBytesRef:
      return length + 2;
    case dcWideText:
    case dcWideTextRef:
      return (length + 1) * width;
    case dcSingle:
    case dcDouble:
    case dcCurrency:
    case dcFmtBcd:
      return length + Field.Scale() + 5;
    case dcDate:
    case dcTime:
    case dcDateTime:
      return static_cast<int32_t>(sizeof(MYSQL_TIME));
    case dcBlob:
    case dcMemo:
    case dcWideMemo:
      return Field.MySQLType() == FIELD_TYPE_TINY_BLOB ? 255 : DefaultPieceSize;
    default:
      if (IsNeedFetchBlock(Field, DataType)) return 8;
      AssertFailed(Format(SInvalidFetchBlockField, Field.FieldNo(), DataType), SMyClassesUnit,
                   __LINE__);
  }
}

int32_t TMySQLRecordSet::IncFetchBlockOffset(int32_t Offset, const TMySQLFieldDesc& Field,
                                             uint16_t DataType) {
  // Areas start at multiples of 8: the library stores whole records there.
  const int32_t size =
      static_cast<int32_t>(sizeof(TMyCULong)) + FetchBlockValueSize(Field, DataType);
  return Offset + ((size + 7) & ~7);
}

void TMySQLRecordSet::GetDataFromRowPrepClient(void* RecBuf) {
  uint8_t* rec = static_cast<uint8_t*>(RecBuf);
  auto* buffer = static_cast<uint8_t*>(FFetchBuffer);
  int32_t pos = 0;
  for (size_t i = 0; i < FNulls.size(); ++i) {
    auto& field = static_cast<TMySQLFieldDesc&>(*FFields->Items(static_cast<int32_t>(i)));
    const uint16_t t = GetCorrectedDataType(&field);
    const bool inArea = IsNeedFetchBlock(field, t);
    uint8_t* area = inArea ? buffer + pos : nullptr;
    if (inArea) {
      pos = IncFetchBlockOffset(pos, field, t);
      if (pos > FFetchBufferSize) Internal(__LINE__);
    }
    if (field.FieldDescKind() != fdkData || field.ActualFieldNo() == -1) continue;
    uint8_t& nullFlag = *IndicatorPtr(&field, rec);
    uint8_t* slot = rec + field.DataOffset();
    if (!inArea) {
      if (nullFlag != 0) continue;
      switch (t) {
        case dcInt8:
          Put<int16_t>(slot, static_cast<int8_t>(slot[0]));
          break;
        case dcBoolean:
          Put<int16_t>(slot, slot[0] != 0 ? -1 : 0);
          break;
        case dcAnsiText:
        case dcFixedBytes: {
          if (i >= FBindLens.size()) Internal(__LINE__);
          const size_t room = static_cast<size_t>(field.Size() - (t == dcAnsiText ? 3 : 2));
          const size_t n = std::min<size_t>(FBindLens[i], room);
          if (t == dcAnsiText) {
            // As a text row would give it: padded when fixed, terminated.
            StoreAnsiText(field, rec, std::string_view(reinterpret_cast<const char*>(slot), n));
          } else {
            StoreLen(rec + field.Offset(), static_cast<uint16_t>(n));
          }
          break;
        }
        default:
          break;
      }
      continue;
    }
    const TMyCULong length = Get<TMyCULong>(area);
    uint8_t* value = area + sizeof(TMyCULong);
    if (nullFlag != 0) {
      switch (t) {
        case dcAnsiTextRef:
        case dcWideTextRef:
        case dcVarBytesRef:
          StorePtr(slot, nullptr);
          StoreLen(rec + field.Offset(), 0);
          break;
        case dcWideText:
        case dcVarBytes:
          StoreLen(rec + field.Offset(), 0);
          break;
        case dcBlob:
        case dcMemo:
        case dcWideMemo:
          if (GetObjectRef(&field, rec) == nullptr)
            SetObjectRef(&field, rec, CreateBlob(field).Detach());
          break;
        default:
          break;
      }
      continue;
    }
    const size_t room = static_cast<size_t>(FetchBlockValueSize(field, t));
    const std::string_view bytes(reinterpret_cast<const char*>(value),
                                 std::min<size_t>(length, room));
    switch (t) {
      case dcDate:
      case dcTime:
      case dcDateTime:
        StoreBoundDate(field, rec, Get<MYSQL_TIME>(value));
        break;
      case dcBlob:
      case dcMemo:
      case dcWideMemo:
        StoreBoundBlob(field, rec, value, length, room);
        break;
      case dcCurrency:
        if (field.DataType() == dcDouble)
          StoreFloatText(dcDouble, slot, bytes);
        else
          StoreCurrency(field, slot, bytes);
        break;
      case dcInt8:
      case dcInt16:
      case dcInt32:
      case dcInt64:
      case dcUInt8:
      case dcUInt16:
      case dcUInt32:
      case dcUInt64:
      case dcBoolean:
        if (field.MySQLType() == FIELD_TYPE_BIT) {
          StoreBit(field, t, slot, bytes);
        } else {
          StoreBinInt(field, t, slot, std::string_view(reinterpret_cast<const char*>(value), 8));
        }
        break;
      default:
        StoreValue(field, t, rec, bytes, false, nullFlag);
        break;
    }
  }
}

// The library's date-time record: a date, a date and time, or a time of
// any length and sign; none or an error is a zero date.
void TMySQLRecordSet::StoreBoundDate(const TMySQLFieldDesc& Field, uint8_t* Rec,
                                     const MYSQL_TIME& Time) {
  constexpr int32_t TimeNone = -2, TimeError = -1, TimeDate = 0, TimeDateTime = 1, TimeOnly = 2;
  // The library gives a TIME column of 00:00:00 (sent as no bytes) the
  // kind of a date: a TIME column is read as a time whatever the kind.
  int32_t kind = static_cast<int32_t>(Time.time_type);
  if (Field.MySQLType() == FIELD_TYPE_TIME && kind != TimeError) kind = TimeOnly;
  TDateTime v = 0;
  bool ok = false;
  switch (kind) {
    case TimeNone:
    case TimeError:
      break;
    case TimeDate:
    case TimeDateTime:
      ok = EncodeParts(Time.year, Time.month, Time.day, kind == TimeDate ? 0 : Time.hour,
                       kind == TimeDate ? 0 : Time.minute, kind == TimeDate ? 0 : Time.second,
                       kind == TimeDate ? 0 : static_cast<uint32_t>(Time.second_part), v);
      break;
    case TimeOnly: {
      if (Time.minute > 59 || Time.second > 59 || Time.second_part > 999999) break;
      const double ms = Time.hour * 3600000.0 + Time.minute * 60000.0 + Time.second * 1000.0 +
                        static_cast<double>(Time.second_part / 1000);
      v = (Time.neg != 0 ? -ms : ms) / MSecsPerDay;
      ok = true;
      break;
    }
    default:
      Internal(__LINE__);
  }
  if (ok)
    StoreDate(Field, Rec + Field.DataOffset(), true, v, *IndicatorPtr(&Field, Rec));
  else
    SetZeroDate(Field, Rec);
}

// A blob read in pieces of the area's room: the library refills the area
// from the running offset until the value's Length bytes are read.
void TMySQLRecordSet::StoreBoundBlob(const TMySQLFieldDesc& Field, uint8_t* Rec, uint8_t* Area,
                                     size_t Length, size_t Room) {
  TBlob* blob = static_cast<TBlob*>(GetObjectRef(&Field, Rec));
  if (blob == nullptr) {
    blob = CreateBlob(Field).Detach();
    SetObjectRef(&Field, Rec, blob);
  }
  TNxBlobData& data = *blob->GetData();
  data.Clear();
  const bool collect = blob->IsUnicode() || Field.FResultsCodePage != 0;
  uint8_t* all = collect ? Grow(FUtf8Buff, Length) : nullptr;
  size_t done = 0;
  while (done < Length) {
    if (done > 0) {
      const int32_t r = FMySQLAPI->_mysql_stmt_fetch_column(
          FCommand->Fstmt, FFetchBnd, static_cast<uint32_t>(Field.ActualFieldNo()),
          static_cast<uint32_t>(done));
      if (r != 0) MyConnection()->CheckStmt(FCommand->Fstmt, r, GetComponent());
    }
    const size_t piece = std::min(Room, Length - done);
    if (collect)
      std::memcpy(all + done, Area, piece);
    else
      data.Write(static_cast<uint32_t>(done), static_cast<uint32_t>(piece), Area);
    done += piece;
  }
  if (collect && Length > 0)
    StoreBlob(Field, Rec, std::string_view(reinterpret_cast<char*>(all), Length));
}

}  // namespace nx
