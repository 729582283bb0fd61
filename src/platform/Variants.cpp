/*
 * Implements a value that carries its type at run time, with the conversions, comparison,
 * arithmetic and arrays built on it. A value is a type code beside a payload, and several codes
 * share a payload type: singles, doubles and dates all hold a double, and currency holds an
 * integer scaled by CurrencyScale, so the code decides how the payload is read. Comparison and
 * arithmetic look at both type codes first, choose a common kind that loses as little as possible,
 * and then fetch the operands through the conversion methods. Conversions that involve text follow
 * the format settings in force at the call. Failures leave as exceptions: a cast error when the
 * types do not fit, an overflow error when only the size does not.
 */
#include "platform/Variants.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

namespace nx {

NX_DEFINE_CLASS(TRefCounted, TObject)

namespace {

using i128 = __int128;

constexpr const char* SVarTypeCast = "Could not convert variant of type (%s) into type (%s)";
constexpr const char* SVarOverflow =
    "Overflow while converting variant of type (%s) into type (%s)";
constexpr const char* SVarInvalidOp = "Invalid variant operation";
constexpr const char* SArithmeticOverflow = "Arithmetic overflow";
constexpr const char* SFloatingPointOverflow = "Floating point overflow";
constexpr const char* SVarArrayBounds = "Variant or safe array index out of bounds";
constexpr const char* SVarDivByZero = "Division by zero";
constexpr TVarType varVariantArray = varArray | varVariant;
constexpr TVarType varVariantArrayRef = varByRef | varArray | varVariant;
// A date-time counts days, so a millisecond is this fraction of 1.
constexpr double OneMillisecond = 1.0 / MSecsPerDay;

// Being noreturn, it can end a switch case or a function that returns a value, and several cases
// below rely on that to not run on into the next one. A Null asked for as an integer reads "Could
// not convert variant of type (Null) into type (Integer)".
[[noreturn]] void CastError(TVarType from, TVarType to) {
  throw EVariantTypeCastError(
      Format(SVarTypeCast, VarTypeAsText(from).c_str(), VarTypeAsText(to).c_str()));
}
// For values whose type converts but whose size does not fit the target.
[[noreturn]] void OverflowError(TVarType from, TVarType to) {
  throw EVariantOverflowError(
      Format(SVarOverflow, VarTypeAsText(from).c_str(), VarTypeAsText(to).c_str()));
}
[[noreturn]] void InvalidOp() {
  throw EVariantInvalidOpError(SVarInvalidOp);
}

// Boolean is not counted here; callers that accept it as a number ask for it separately.
bool IsIntType(TVarType t) {
  switch (t) {
    case varShortInt:
    case varByte:
    case varSmallint:
    case varWord:
    case varInteger:
    case varLongWord:
    case varInt64:
    case varUInt64:
      return true;
    default:
      return false;
  }
}
bool IsStrType(TVarType t) {
  return t == varOleStr || t == varString || t == varUString;
}
// Dates are left out although their payload is a double too, since they follow rules of their own
// in comparison and arithmetic.
bool IsFloatType(TVarType t) {
  return t == varSingle || t == varDouble;
}
bool IsDateType(TVarType t) {
  return t == varDate || t == varSQLTimeStamp || t == varSQLTimeStampOffset;
}

// The bounds are 128 bits wide because no 64-bit type holds both INT64_MIN and UINT64_MAX. Each
// code without a case gets the varUInt64 range, so only integer codes may be passed.
void IntRange(TVarType t, i128& lo, i128& hi) {
  switch (t) {
    case varShortInt:
      lo = INT8_MIN, hi = INT8_MAX;
      break;
    case varByte:
      lo = 0, hi = UINT8_MAX;
      break;
    case varSmallint:
      lo = INT16_MIN, hi = INT16_MAX;
      break;
    case varWord:
      lo = 0, hi = UINT16_MAX;
      break;
    case varInteger:
      lo = INT32_MIN, hi = INT32_MAX;
      break;
    case varLongWord:
      lo = 0, hi = UINT32_MAX;
      break;
    case varInt64:
      lo = INT64_MIN, hi = INT64_MAX;
      break;
    default:
      lo = 0, hi = UINT64_MAX;
      break;  // varUInt64
  }
}

// Trims blanks (and nothing else) from both ends.
std::u16string_view TrimSpaces(std::u16string_view s) {
  while (!s.empty() && s.front() == u' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == u' ') s.remove_suffix(1);
  // The view still points into the caller's text and must not outlive it.
  return s;
}

// A decimal integer text: optional sign, 1..38 digits.
bool TryParseInteger(std::u16string_view s, i128& v) {
  s = TrimSpaces(s);
  bool neg = false;
  if (!s.empty() && (s[0] == u'+' || s[0] == u'-')) {
    neg = s[0] == u'-';
    s.remove_prefix(1);
  }
  // The largest text of 38 digits is 10^38 - 1, below 2^127 (about 1.7 * 10^38), so neither the
  // loop nor the negation can overflow. Whether the number fits the wanted type is left to the
  // caller.
  if (s.empty() || s.size() > 38) return false;
  i128 r = 0;
  for (char16_t c : s) {
    if (c < u'0' || c > u'9') return false;
    r = r * 10 + (c - u'0');
  }
  v = neg ? -r : r;
  return true;
}

// Widens char by char without decoding, so the text must be plain ASCII, as digits, signs and
// points are.
std::u16string Ascii(const std::string& s) {
  return std::u16string(s.begin(), s.end());
}

// Rounds x/10000 to an integer, halves away from zero.
i128 RoundScaled(i128 x, i128 scale) {
  // Division cuts toward zero and the remainder takes the sign of x, so its magnitude is doubled
  // and held against the scale. With scale 10000, -25000 gives q = -2 and r = -5000; 2 * 5000
  // reaches 10000, so the result is -3. 24999 leaves 4999 and stays 2.
  i128 q = x / scale, r = x % scale;
  if (2 * (r < 0 ? -r : r) >= scale) q += x < 0 ? -1 : 1;
  return q;
}

// Digits are taken from the signed value, lowest first, and each one is made positive by itself.
// Negating v beforehand would overflow for the lowest 128-bit value. -120 yields 0, 2, 1, is put
// together as "120" and then gets its sign.
std::string I128ToString(i128 v) {
  if (v == 0) return "0";
  bool neg = v < 0;
  std::string s;
  while (v != 0) {
    int d = static_cast<int>(v % 10);
    s.insert(s.begin(), static_cast<char>('0' + (d < 0 ? -d : d)));
    v /= 10;
  }
  if (neg) s.insert(s.begin(), '-');
  return s;
}

char16_t DecimalSeparator() {
  return GetFormatSettings()->DecimalSeparator;
}

std::u16string DateToText(TDateTime d) {
  TSQLTimeStamp ts = DateTimeToSQLTimeStamp(d);
  // A time of exactly midnight is shown as a date alone; even one nonzero fraction brings the full
  // text back.
  if (ts.Hour == 0 && ts.Minute == 0 && ts.Second == 0 && ts.Fractions == 0)
    return SQLTimeStampToStr(ts).substr(0, 10);
  return SQLTimeStampToStr(ts);
}

// Text of a single: the shortest of 7 or 9 significant digits that reads back.
std::u16string SingleToStr(float f) {
  // Printing the widened double directly would show digits the single never had: 0.1f widens to
  // 0.10000000149. The short text is tested by reading it back as a float.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.7g", static_cast<double>(f));
  if (std::strtof(buf, nullptr) != f)
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(f));
  // Read again as a double, "0.1" becomes the double nearest to 0.1, which FloatToStr can show
  // briefly and with the separator of the settings.
  double back = std::strtod(buf, nullptr);
  return FloatToStr(back, *GetFormatSettings());
}

// The sign is kept apart from the number because the whole part may be 0: -5000 splits into 0 and
// 5000 and must still give "-0.5". The step to 128 bits lets INT64_MIN be negated.
std::u16string CurrencyToStr(int64_t c) {
  i128 v = c;
  bool neg = v < 0;
  if (neg) v = -v;
  std::string s = I128ToString(v / CurrencyScale);
  int frac = static_cast<int>(v % CurrencyScale);
  std::u16string r = Ascii((neg ? "-" : "") + s);
  if (frac != 0) {
    // Padding to four digits keeps the leading zeros of the fraction: 500 becomes "0500" and, with
    // the zeros at the end dropped, "05", so the amount reads 0.05. The dropping stops in time
    // because frac is not 0 here.
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04d", frac);
    std::string f = buf;
    while (f.back() == '0') f.pop_back();
    r += DecimalSeparator();
    r += Ascii(f);
  }
  return r;
}

std::u16string BcdText(const TBcd& b) {
  // The point is replaced by the separator of the settings; TextToBcd makes the opposite exchange.
  std::u16string r = Ascii(BcdToStr(b));
  for (auto& c : r)
    if (c == u'.') c = DecimalSeparator();
  return r;
}

TBcd TextToBcd(std::u16string_view s, TVarType from) {
  // Rewrites the text with a point as its separator. A point in the text is accepted only if it is
  // the separator itself: with a comma set, "1,5" becomes "1.5" while "1.5" is refused. Characters
  // beyond ASCII are refused before the cast to char could cut them down to something else.
  std::string a;
  char16_t sep = DecimalSeparator();
  for (char16_t c : TrimSpaces(s)) {
    if (c == sep)
      a += '.';
    else if (c < 0x80 && c != u'.')
      a += static_cast<char>(c);
    else
      CastError(from, varFMTBcd);
  }
  TBcd b;
  // The quiet form runs first, so exceptions are needed only for text that fails. The parameter
  // from serves just to name the source type in the error.
  if (!TryStrToBcd(a, b)) {
    try {
      b = StrToBcd(a);  // tells overflow from bad text
    } catch (const EBcdOverflowException&) {
      OverflowError(from, varFMTBcd);
    } catch (const Exception&) {
      CastError(from, varFMTBcd);
    }
  }
  return b;
}

}  // namespace

// Access to the payload for the free functions of this file.
class TVariantAccess {
 public:
  // Gives the raw payload; the caller has to match it with the type code before taking an
  // alternative out.
  static const Variant::TData& Data(const Variant& v) { return v.FData; }

  // Reads signed and unsigned payloads alike into 128 bits, where both fit. Currency comes out
  // still scaled. A payload of another type gives 0 without an error, whereas the accessors below
  // throw std::bad_variant_access, so the type code must be checked first.
  static i128 Int(const Variant& v) {
    if (auto p = std::get_if<int64_t>(&v.FData)) return *p;
    if (auto p = std::get_if<uint64_t>(&v.FData)) return *p;
    return 0;
  }
  static double Dbl(const Variant& v) { return std::get<double>(v.FData); }
  static const std::string& AStr(const Variant& v) { return std::get<std::string>(v.FData); }
  static const std::u16string& UStr(const Variant& v) { return std::get<std::u16string>(v.FData); }
};

namespace {

using A = TVariantAccess;

// The value of an integer-valued conversion before the target's range check.
i128 ToInteger(const Variant& v, TVarType target) {
  // The parameter target serves only to name the type in errors. The cases either return an exact
  // integer or leave a double in d for the rounding at the end.
  TVarType t = v.VarType();
  if (IsIntType(t)) return A::Int(v);
  double d;
  switch (t) {
    case varEmpty:
      return 0;
    case varBoolean:
      return std::get<bool>(A::Data(v)) ? 1 : 0;
    case varCurrency:
      // An amount of 2.5 is held as 25000 and rounds to 3.
      return RoundScaled(A::Int(v), CurrencyScale);
    case varFMTBcd:
      try {
        return BcdToInt64(std::get<TBcd>(A::Data(v)));
      } catch (const EBcdOverflowException&) {
        // This never returns, so the case does not run on into the text cases.
        OverflowError(t, target);
      }
    case varOleStr:
    case varString:
    case varUString: {
      std::u16string s = v.AsUString();
      i128 r;
      // Whole numbers are read without passing through a double, which would lose digits above
      // 2^53: "9007199254740993" would turn into 9007199254740992. Only other texts, such as
      // "1.5", take the floating-point way and are rounded, here to 2.
      if (TryParseInteger(s, r)) return r;
      if (!TryStrToFloat(s, d, *GetFormatSettings())) CastError(t, target);
      break;
    }
    case varSingle:
    case varDouble:
    case varDate:
      d = A::Dbl(v);
      break;
    case varSQLTimeStamp:
    case varSQLTimeStampOffset:
      d = v.AsDateTime();
      break;
    default:
      CastError(t, target);
  }
  double r = std::round(d);  // halves away from zero
  // The limit lies below 2^127, so the cast that follows is defined for every value that passes.
  // NaN and the infinities are stopped here as well.
  if (!std::isfinite(r) || std::fabs(r) >= 1e38) OverflowError(t, target);
  return static_cast<i128>(r);
}

// The value is found at full width first and compared with the target's range afterwards, so an
// excess is reported and never wrapped. An integer 300 asked for as a Byte overflows, and so does
// -1 asked for as a UInt64. T must be the type that belongs to target, or the final cast could cut
// bits off.
template <class T>
T ToIntegerOf(const Variant& v, TVarType target) {
  if (v.IsNull()) CastError(varNull, target);
  i128 r = ToInteger(v, target), lo, hi;
  IntRange(target, lo, hi);
  if (r < lo || r > hi) OverflowError(v.VarType(), target);
  return static_cast<T>(r);
}

// Numeric category of a value for comparison and arithmetic.
enum TNumKind { nkInt, nkCurrency, nkBcd, nkFloat };

// Boolean and Empty count as integers, 1 or 0 and 0. Whatever is not named ends as nkFloat, dates
// and even texts included, so texts have to be converted and arrays refused before the kind is
// asked.
TNumKind NumKind(TVarType t) {
  if (IsIntType(t) || t == varBoolean || t == varEmpty) return nkInt;
  if (t == varCurrency) return nkCurrency;
  if (t == varFMTBcd) return nkBcd;
  return nkFloat;
}

// Takes just the sign of c, so the comparison it comes from need not keep to -1, 0 and 1.
TVariantRelationship Rel(int c) {
  return c < 0 ? vrLessThan : (c > 0 ? vrGreaterThan : vrEqual);
}

// Uses only the < operator. Two values of which neither is less count as equal, which would be
// wrong for NaN, so doubles go through CompareDoubles.
template <class T>
TVariantRelationship Cmp(const T& a, const T& b) {
  return a < b ? vrLessThan : (b < a ? vrGreaterThan : vrEqual);
}

// NaN is unequal to everything, itself included, and is reported as neither less nor greater.
TVariantRelationship CompareDoubles(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return vrNotEqual;
  return Cmp(a, b);
}

// An integer against a double, exactly (no rounding of the integer to the
// nearest double: 2^53 + 1 is greater than 2^53.0).
TVariantRelationship CompareIntDouble(i128 x, double y) {
  if (std::isnan(y)) return vrNotEqual;
  // A double from 2^127 on cannot be cast to 128 bits, but the answer is known without the cast,
  // because x comes from a payload of at most 64 bits. The infinities are settled here too.
  constexpr double Limit = 1.7014118346046923e38;  // 2^127
  if (y >= Limit) return vrLessThan;
  if (y <= -Limit) return vrGreaterThan;
  double fl = std::floor(y);
  i128 f = static_cast<i128>(fl);  // exact: fl is integral and within range
  if (x < f) return vrLessThan;
  if (x > f) return vrGreaterThan;
  // With x equal to the floor, a remaining fraction in y decides: 3 against 3.5 is less. For
  // negative numbers the floor already does it: -3.5 has the floor -4, and -3 is greater.
  return y > fl ? vrLessThan : vrEqual;
}

// Turns the answer round for operands that were compared in swapped order; equal and not equal
// read the same both ways.
TVariantRelationship Reverse(TVariantRelationship r) {
  return r == vrLessThan ? vrGreaterThan : (r == vrGreaterThan ? vrLessThan : r);
}

// Both values numeric (integer kinds, Boolean, Empty, currency, BCD, float).
TVariantRelationship CompareNumbers(const Variant& a, const Variant& b) {
  // The order of the tests sets the common kind. An integer beside a float is compared exactly,
  // another pair with a float as doubles, then BCD, then currency, and last plain integers.
  TNumKind ka = NumKind(a.VarType()), kb = NumKind(b.VarType());
  if (ka == nkInt && kb == nkFloat) return CompareIntDouble(ToInteger(a, varInt64), b.AsDouble());
  if (ka == nkFloat && kb == nkInt)
    return Reverse(CompareIntDouble(ToInteger(b, varInt64), a.AsDouble()));
  if (ka == nkFloat || kb == nkFloat) return CompareDoubles(a.AsDouble(), b.AsDouble());
  if (ka == nkBcd || kb == nkBcd) return Rel(BcdCompare(a.AsBcd(), b.AsBcd()));
  if (ka == nkCurrency || kb == nkCurrency) {
    // Brings both sides to the currency scale: 2.5 against the integer 2 becomes 25000 against
    // 20000. Even the largest UInt64 times the scale fits in 128 bits. ToInteger is used here, not
    // the raw payload, because the other side may be a Boolean or Empty; varInt64 only names a
    // target for errors and limits nothing.
    i128 x = ka == nkCurrency ? A::Int(a) : ToInteger(a, varInt64) * CurrencyScale;
    i128 y = kb == nkCurrency ? A::Int(b) : ToInteger(b, varInt64) * CurrencyScale;
    return Cmp(x, y);
  }
  return Cmp(ToInteger(a, varInt64), ToInteger(b, varInt64));
}

// Neither Boolean nor Empty is included; conversions that accept Empty as a number ask for it
// beside this test.
bool IsNumberType(TVarType t) {
  return IsIntType(t) || IsFloatType(t) || t == varCurrency || t == varFMTBcd;
}

// A text converted to the kind of a number it is compared with or joined to.
Variant TextAsNumber(const Variant& s, TVarType numType) {
  switch (NumKind(numType)) {
    case nkInt: {
      i128 r;
      // A text with a fraction stays a fraction and is not rounded to the integer's kind: "1.5"
      // compared with 1 is greater.
      if (TryParseInteger(s.AsUString(), r) && r >= INT64_MIN && r <= INT64_MAX)
        return Variant(static_cast<int64_t>(r));
      return Variant(s.AsDouble());
    }
    case nkCurrency:
      // Text beside a currency or a BCD is read in decimal, so "0.1" does not pick up the error of
      // a binary fraction.
      return Variant::FromCurrency(s.AsCurrency());
    case nkBcd:
      return Variant(s.AsBcd());
    default:
      return Variant(s.AsDouble());
  }
}

// The UTC instant of an offset time stamp in whole milliseconds, exactly
// (a date-time double would round, so that 10:00 at +02:00 and 08:00 at
// +00:00 could differ). The offset is local time minus UTC; the hour's sign
// applies to the minutes, and with hour 0 the minutes count as negative, as
// the time-stamp module's ConvertToUTC takes them.
int64_t UtcMSecs(const TSQLTimeStampOffset& ts) {
  // Validates the record (EConvertError); a blank record is day 0.
  SQLTimeStampOffsetToDateTime(ts);
  int64_t days = 0;
  if (!IsSQLTimeStampOffsetBlank(ts))
    days = static_cast<int64_t>(EncodeDate(static_cast<uint16_t>(ts.Year), ts.Month, ts.Day));
  // Offset in minutes: +02:00 gives 120, and hour -3 with minute 30 gives -180 - 30 = -210.
  int64_t offset =
      ts.TimeZoneHour * 60 + (ts.TimeZoneHour <= 0 ? -ts.TimeZoneMinute : ts.TimeZoneMinute);
  // 10:00 at +02:00 gives 36000000 - 7200000 = 28800000, the same as 08:00 at +00:00. The days are
  // 64 bits wide, which carries the whole sum at that width.
  return days * 86400000 + ts.Hour * 3600000 + ts.Minute * 60000 + ts.Second * 1000 +
         static_cast<int64_t>(ts.Fractions) - offset * 60000;
}

// Tests the flag bit alone, so references to arrays count as well as arrays held by value.
bool IsArrayType(TVarType t) {
  return (t & varArray) != 0;
}

// The switches in Arith handle aoMul in their default branch, so a further operation here needs a
// case of its own in each of them.
enum TArithOp { aoAdd, aoSub, aoMul };

// Picks the smallest fitting type, starting at Integer when narrow is set and at Int64 otherwise.
// 2147483647 + 1 on two Integers gives an Int64, while 5 + 1 with an Int64 operand stays an Int64.
// UInt64 is used only for results above INT64_MAX.
Variant IntResult(i128 r, bool narrow) {
  if (narrow && r >= INT32_MIN && r <= INT32_MAX) return Variant(static_cast<int32_t>(r));
  if (r >= INT64_MIN && r <= INT64_MAX) return Variant(static_cast<int64_t>(r));
  if (r >= 0 && r <= static_cast<i128>(UINT64_MAX)) return Variant(static_cast<uint64_t>(r));
  throw EVariantOverflowError(SArithmeticOverflow);
}

// The operands come by value because they are rewritten below. Null is tested first, so it wins
// even over an operand that would otherwise be refused.
Variant Arith(TArithOp op, Variant a, Variant b) {
  if (a.IsNull() || b.IsNull()) return Variant::Null();
  TVarType ta = a.VarType(), tb = b.VarType();
  if (IsArrayType(ta) || IsArrayType(tb) || ta == varByRef || tb == varByRef) InvalidOp();
  // Text joins text.
  if (op == aoAdd && (IsStrType(ta) || ta == varEmpty) && (IsStrType(tb) || tb == varEmpty) &&
      (IsStrType(ta) || IsStrType(tb))) {
    // Byte strings stay byte strings, also beside an Empty, which joins as an empty text; one wide
    // string makes the result wide. Two Empty values are not a text and go on to be added as 0 +
    // 0.
    if ((ta == varString || ta == varEmpty) && (tb == varString || tb == varEmpty))
      return Variant(a.AsString() + b.AsString());
    return Variant(a.AsUString() + b.AsUString());
  }
  // Beside a BCD a text is read as a BCD, so that no digit is lost.
  auto normalize = [](Variant& v, TVarType other) {
    // Leaves only integer, float, date, currency and BCD operands for the branches below. A text
    // beside anything but a BCD becomes a double, so "2" * 3 gives 6 as a Double.
    TVarType t = v.VarType();
    if (t == varEmpty)
      v = Variant(int32_t{0});
    else if (t == varBoolean)
      v = Variant(int32_t{v.AsBoolean() ? 1 : 0});
    else if (IsStrType(t))
      v = other == varFMTBcd ? Variant(v.AsBcd()) : Variant(v.AsDouble());
    else if (t == varSQLTimeStamp || t == varSQLTimeStampOffset)
      v = Variant::FromDateTime(v.AsDateTime());
  };
  // Both calls use the types as they were before any change, so converting a does not affect how b
  // is read. The types are fetched again afterwards because the branches below depend on the new
  // ones.
  normalize(a, tb);
  normalize(b, ta);
  ta = a.VarType();
  tb = b.VarType();
  auto checked = [](double r) {
    if (!std::isfinite(r)) throw EVariantOverflowError(SFloatingPointOverflow);
    return r;
  };
  // Dates must be handled before the numeric kinds, since NumKind would take them for plain floats
  // and the result would lose its date type.
  if (ta == varDate || tb == varDate) {
    double x = a.AsDouble(), y = b.AsDouble(), r;
    switch (op) {
      case aoAdd:
        r = x + y;
        break;
      case aoSub:
        r = x - y;
        break;
      default:
        return Variant(checked(x * y));
    }
    // A date minus a date is a number of days, not a date. Other sums and differences stay dates:
    // a date plus 1 is the next day.
    if (op == aoSub && ta == varDate && tb == varDate) return Variant(checked(r));
    return Variant::FromDateTime(checked(r));
  }
  TNumKind ka = NumKind(ta), kb = NumKind(tb);
  // A BCD beside a float is not handled here but as doubles in the next branch.
  if ((ka == nkBcd || kb == nkBcd) && ka != nkFloat && kb != nkFloat) {
    // Exact decimal arithmetic with an integer, currency or BCD operand.
    TBcd x = a.AsBcd(), y = b.AsBcd(), r;
    try {
      switch (op) {
        case aoAdd:
          BcdAdd(x, y, r);
          break;
        case aoSub:
          BcdSubtract(x, y, r);
          break;
        default:
          BcdMultiply(x, y, r);
          break;
      }
    } catch (const EBcdOverflowException&) {
      throw EVariantOverflowError(SBcdOverflow);
    }
    return Variant(r);
  }
  if (ka == nkFloat || kb == nkFloat || ka == nkBcd || kb == nkBcd) {
    double x = a.AsDouble(), y = b.AsDouble();
    double r = op == aoAdd ? x + y : (op == aoSub ? x - y : x * y);
    // Only an overflow that arises from finite operands is an error; an infinity or NaN that was
    // there before passes through to the result.
    if (!std::isfinite(r) && std::isfinite(x) && std::isfinite(y))
      throw EVariantOverflowError(SFloatingPointOverflow);
    return Variant(r);
  }
  if (ka == nkCurrency || kb == nkCurrency) {
    // Sums need both sides at the same scale: 1.5 + 2 becomes 15000 + 20000 = 35000, which is 3.5.
    // The raw payload is enough, because Boolean and Empty have become integers by now.
    i128 x = ka == nkCurrency ? A::Int(a) : A::Int(a) * CurrencyScale;
    i128 y = kb == nkCurrency ? A::Int(b) : A::Int(b) * CurrencyScale;
    i128 r;
    if (op == aoAdd) {
      r = x + y;
    } else if (op == aoSub) {
      r = x - y;
    } else {
      // Scaled operands are below 2^78, so the product stays within 128 bits.
      i128 xu = ka == nkCurrency ? x : A::Int(a);
      // For a product an integer operand stays unscaled, so that the scale enters once: 1.5 * 2 is
      // 15000 * 2 = 30000, which is 3.
      i128 yu = kb == nkCurrency ? y : A::Int(b);
      if (__builtin_mul_overflow(xu, yu, &r)) throw EVariantOverflowError(SArithmeticOverflow);
      // Two currencies bring the scale in twice, and one is divided out again with rounding: 1.5 *
      // 1.5 is 15000 * 15000 = 225000000 and becomes 22500, which is 2.25.
      if (ka == nkCurrency && kb == nkCurrency) r = RoundScaled(r, CurrencyScale);
    }
    // The range is tested after the rounding, on the value that will be stored.
    if (r < INT64_MIN || r > INT64_MAX) throw EVariantOverflowError(SArithmeticOverflow);
    return Variant::FromCurrency(static_cast<int64_t>(r));
  }
  i128 x = A::Int(a), y = A::Int(b), r;
  bool overflow = false;
  switch (op) {
    case aoAdd:
      overflow = __builtin_add_overflow(x, y, &r);
      break;
    case aoSub:
      overflow = __builtin_sub_overflow(x, y, &r);
      break;
    default:
      // Sums of 64-bit operands cannot leave 128 bits, but the product of two large UInt64 values
      // can reach almost 2^128.
      overflow = __builtin_mul_overflow(x, y, &r);
      break;
  }
  if (overflow) throw EVariantOverflowError(SArithmeticOverflow);
  auto narrowType = [](TVarType t) {
    return t == varShortInt || t == varByte || t == varSmallint || t == varWord ||
           t == varInteger || t == varLongWord;
  };
  // The result may be an Integer only if both operands have at most 32 bits; a single 64-bit
  // operand keeps it at 64.
  return IntResult(r, narrowType(ta) && narrowType(tb));
}

}  // namespace

// ---------------------------------------------------------------------------
// Variant
// ---------------------------------------------------------------------------

Variant::TObjectRef::TObjectRef(TRefCounted* p) : FPtr(p) {
  // Takes a reference of its own, which the destructor gives back; the one the caller holds is not
  // used up. A null pointer is allowed and counts nothing.
  if (FPtr) FPtr->AddRef();
}
Variant::TObjectRef::TObjectRef(const TObjectRef& o) : FPtr(o.FPtr) {
  if (FPtr) FPtr->AddRef();
}
Variant::TObjectRef& Variant::TObjectRef::operator=(const TObjectRef& o) {
  // The new object is referenced before the old one is released, which happens when tmp goes out
  // of scope. Assigning a reference to itself therefore cannot drop the last count in between.
  TObjectRef tmp(o);
  std::swap(FPtr, tmp.FPtr);
  return *this;
}
Variant::TObjectRef::~TObjectRef() {
  if (!FPtr) return;
  try {
    FPtr->Release();
  } catch (...) {
    // A failing Release (a count that is already wrong) cannot be reported
    // from a destructor; the object is left alone.
  }
}

void Variant::CopyFrom(const Variant& other) {
  // An array held by value gets its own copy of the items, and arrays nested in it are copied
  // through the same path. An array reference copies just the shared pointer, so both variants go
  // on seeing each other's changes.
  if (other.FType == varVariantArray) {
    const auto& src = std::get<std::shared_ptr<TVarArrayData>>(other.FData);
    FData = std::make_shared<TVarArrayData>(*src);
  } else {
    FData = other.FData;
  }
  FType = other.FType;
}

Variant::Variant(const Variant& other) {
  CopyFrom(other);
}

Variant::Variant(Variant&& other) noexcept : FType(other.FType), FData(std::move(other.FData)) {
  // Moving from a std::variant leaves its old alternative in place, so type and payload are both
  // reset; the source is then a proper Empty and not a type code beside hollow data.
  other.FType = varEmpty;
  other.FData = std::monostate{};
}

Variant& Variant::operator=(const Variant& other) {
  if (this != &other) {
    // The copy is finished before the target is touched. If it throws, the target keeps its value,
    // and assigning an element of this variant's own array works, because the array is let go only
    // afterwards.
    Variant tmp(other);
    *this = std::move(tmp);
  }
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    FData = std::move(other.FData);
    FType = other.FType;
    other.FType = varEmpty;
    other.FData = std::monostate{};
  }
  return *this;
}

Variant::~Variant() = default;

// This and the next makers name the type code explicitly, because the payload does not tell it: an
// OleStr holds the same string type as a UnicodeString, a date the same double as a Double.
Variant Variant::FromOleStr(std::u16string v) {
  return Variant(varOleStr, std::move(v));
}
Variant Variant::FromDateTime(TDateTime v) {
  return Variant(varDate, v);
}
// The argument is already scaled: 1.25 is passed as 12500.
Variant Variant::FromCurrency(int64_t scaled) {
  return Variant(varCurrency, scaled);
}
Variant Variant::FromBytes(std::vector<uint8_t> bytes) {
  return Variant(varByteArray, std::move(bytes));
}
Variant Variant::FromObject(TRefCounted* obj) {
  return Variant(varByRef, TObjectRef(obj));
}
Variant Variant::FromArrayRef(std::shared_ptr<TVarArrayData> arr) {
  // A missing array is replaced by an empty one, so that the array methods can follow the pointer
  // without testing it.
  if (!arr) arr = std::make_shared<TVarArrayData>();
  return Variant(varVariantArrayRef, std::move(arr));
}

bool Variant::AsBoolean() const {
  switch (FType) {
    case varEmpty:
      return false;
    case varBoolean:
      return std::get<bool>(FData);
    case varOleStr:
    case varString:
    case varUString: {
      // The trimmed view points into a temporary string that dies at the end of this statement, so
      // it is copied into a string.
      std::u16string s(TrimSpaces(AsUString()));
      if (CompareText(s, u"True") == 0) return true;
      if (CompareText(s, u"False") == 0) return false;
      i128 r;
      // Text that is neither word counts as a number, and each nonzero number is true: "0" is
      // false, "2" and "0.5" are true. What is no number either is a cast error.
      if (TryParseInteger(s, r)) return r != 0;
      double d;
      if (TryStrToFloat(s, d, *GetFormatSettings())) return d != 0;
      CastError(FType, varBoolean);
    }
    case varSingle:
    case varDouble:
    case varDate:
      return A::Dbl(*this) != 0;
    case varCurrency:
      // Tests the scaled amount, so even 0.0001 is true; nothing is rounded first.
      return A::Int(*this) != 0;
    case varFMTBcd:
      return !IsBcdZero(std::get<TBcd>(FData));
    default:
      if (IsIntType(FType)) return A::Int(*this) != 0;
      CastError(FType, varBoolean);
  }
}

// This and the other integer forms share the checks in ToIntegerOf and differ in the result type
// and the type code. The two have to be changed together, as the code selects the range that makes
// the cast exact.
int8_t Variant::AsShortInt() const {
  return ToIntegerOf<int8_t>(*this, varShortInt);
}
uint8_t Variant::AsByte() const {
  return ToIntegerOf<uint8_t>(*this, varByte);
}
int16_t Variant::AsSmallint() const {
  return ToIntegerOf<int16_t>(*this, varSmallint);
}
uint16_t Variant::AsWord() const {
  return ToIntegerOf<uint16_t>(*this, varWord);
}
int32_t Variant::AsInteger() const {
  return ToIntegerOf<int32_t>(*this, varInteger);
}
uint32_t Variant::AsLongWord() const {
  return ToIntegerOf<uint32_t>(*this, varLongWord);
}
int64_t Variant::AsInt64() const {
  return ToIntegerOf<int64_t>(*this, varInt64);
}
uint64_t Variant::AsUInt64() const {
  return ToIntegerOf<uint64_t>(*this, varUInt64);
}

// Null has no case and ends in the cast error, while Empty gives 0. Dates come out as their day
// count.
double Variant::AsDouble() const {
  switch (FType) {
    case varEmpty:
      return 0;
    case varSingle:
    case varDouble:
    case varDate:
      return A::Dbl(*this);
    case varBoolean:
      return std::get<bool>(FData) ? 1 : 0;
    case varCurrency:
      return static_cast<double>(A::Int(*this)) / CurrencyScale;
    case varFMTBcd:
      return BcdToDouble(std::get<TBcd>(FData));
    case varSQLTimeStamp:
    case varSQLTimeStampOffset:
      return AsDateTime();
    case varOleStr:
    case varString:
    case varUString: {
      double d;
      if (!TryStrToFloat(AsUString(), d, *GetFormatSettings())) CastError(FType, varDouble);
      return d;
    }
    default:
      // Integers above 2^53 may be rounded here, which is why comparison and integer arithmetic do
      // not pass through this method.
      if (IsIntType(FType)) return static_cast<double>(A::Int(*this));
      CastError(FType, varDouble);
  }
}

float Variant::AsSingle() const {
  // A stored single goes back as it is. For the other types only a finite value beyond FLT_MAX,
  // such as 1e39, is an overflow; infinities and NaN have a counterpart in a float and pass.
  if (FType == varSingle) return static_cast<float>(A::Dbl(*this));
  double d = AsDouble();
  if (std::isfinite(d) && std::fabs(d) > FLT_MAX) OverflowError(FType, varSingle);
  return static_cast<float>(d);
}

// Returns the scaled integer, not whole units: True gives 10000.
int64_t Variant::AsCurrency() const {
  i128 r;
  switch (FType) {
    case varCurrency:
      return static_cast<int64_t>(A::Int(*this));
    case varNull:
      CastError(varNull, varCurrency);
    case varFMTBcd: {
      int64_t c;
      if (!BcdToCurr(std::get<TBcd>(FData), c)) OverflowError(FType, varCurrency);
      return c;
    }
    case varOleStr:
    case varString:
    case varUString: {
      int64_t c;
      // Text goes through a BCD, so its decimal digits are not first bent to the nearest binary
      // fraction.
      if (!BcdToCurr(TextToBcd(AsUString(), FType), c)) OverflowError(FType, varCurrency);
      return c;
    }
    case varEmpty:
    case varBoolean:
      r = ToInteger(*this, varCurrency) * CurrencyScale;
      break;
    default:
      if (IsIntType(FType)) {
        r = A::Int(*this) * CurrencyScale;
      } else {
        // The double is scaled before it is rounded, which keeps four decimals: 1.25 becomes
        // 12500. The limit is tested before the cast to 128 bits, the real currency range after
        // the switch.
        double d = AsDouble() * CurrencyScale;
        if (!std::isfinite(d) || std::fabs(d) >= 1e38) OverflowError(FType, varCurrency);
        r = static_cast<i128>(std::round(d));
      }
  }
  if (r < INT64_MIN || r > INT64_MAX) OverflowError(FType, varCurrency);
  return static_cast<int64_t>(r);
}

TDateTime Variant::AsDateTime() const {
  switch (FType) {
    case varDate:
      return A::Dbl(*this);
    case varSQLTimeStamp:
      return SQLTimeStampToDateTime(std::get<TSQLTimeStamp>(FData));
    case varSQLTimeStampOffset:
      return SQLTimeStampOffsetToDateTime(std::get<TSQLTimeStampOffset>(FData));
    case varOleStr:
    case varString:
    case varUString: {
      TDateTime d;
      if (!TryStrToDateTime(AsUString(), d, *GetFormatSettings())) CastError(FType, varDate);
      return d;
    }
    case varBoolean:
      // A Boolean is refused although AsDouble would give 0 or 1 for it.
      CastError(FType, varDate);
    default:
      // A number is taken as a count of days, and Empty as 0.
      if (FType == varEmpty || IsNumberType(FType)) return AsDouble();
      CastError(FType, varDate);
  }
}

// Null has no text and raises a cast error here.
std::u16string Variant::AsUString() const {
  switch (FType) {
    case varEmpty:
      return {};
    case varOleStr:
    case varUString:
      return A::UStr(*this);
    case varString:
      return AnsiToUnicode(A::AStr(*this));
    case varBoolean:
      return std::get<bool>(FData) ? u"True" : u"False";
    case varSingle:
      // The payload is a widened double; going back to float lets SingleToStr find the short text
      // of the original value.
      return SingleToStr(static_cast<float>(A::Dbl(*this)));
    case varDouble:
      return FloatToStr(A::Dbl(*this), *GetFormatSettings());
    case varCurrency:
      return CurrencyToStr(static_cast<int64_t>(A::Int(*this)));
    case varDate:
      return DateToText(A::Dbl(*this));
    case varFMTBcd:
      return BcdText(std::get<TBcd>(FData));
    case varSQLTimeStamp:
      // Unlike a varDate, a time stamp at midnight keeps its time part.
      return SQLTimeStampToStr(std::get<TSQLTimeStamp>(FData));
    case varSQLTimeStampOffset:
      return SQLTimeStampOffsetToStr(std::get<TSQLTimeStampOffset>(FData));
    case varByteArray: {
      const auto& b = std::get<std::vector<uint8_t>>(FData);
      // The bytes are read as the characters of a byte string and not listed as numbers.
      return AnsiToUnicode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    }
    default:
      if (IsIntType(FType)) return Ascii(I128ToString(A::Int(*this)));
      CastError(FType, varUString);
  }
}

std::string Variant::AsString() const {
  switch (FType) {
    case varString:
      // Returns the stored bytes directly, without a trip to UTF-16 and back that could change
      // them.
      return A::AStr(*this);
    case varByteArray: {
      const auto& b = std::get<std::vector<uint8_t>>(FData);
      return std::string(b.begin(), b.end());
    }
    case varNull:
      CastError(varNull, varString);
    default: {
      if (IsIntType(FType)) return I128ToString(A::Int(*this));
      std::u16string s;
      try {
        s = AsUString();
      } catch (const EVariantTypeCastError&) {
        // AsUString would name UnicodeString as the target; the error is raised anew so that it
        // names the type the caller asked for.
        CastError(FType, varString);
      }
      return UnicodeToAnsi(s);
    }
  }
}

TBcd Variant::AsBcd() const {
  switch (FType) {
    case varFMTBcd:
      return std::get<TBcd>(FData);
    case varEmpty:
      return Int64ToBcd(0);
    case varBoolean:
      return Int64ToBcd(std::get<bool>(FData) ? 1 : 0);
    case varCurrency:
      return CurrToBcd(static_cast<int64_t>(A::Int(*this)));
    case varUInt64:
      // UInt64 needs its own case, because the cast to int64_t in the default branch would turn
      // values above INT64_MAX negative. The remaining integer types all fit.
      return UInt64ToBcd(std::get<uint64_t>(FData));
    case varOleStr:
    case varString:
    case varUString:
      return TextToBcd(AsUString(), FType);
    case varSingle:
    case varDouble:
    case varDate:
    case varSQLTimeStamp:
    case varSQLTimeStampOffset: {
      double d = AsDouble();
      // A BCD has no infinity or NaN, so these are reported as an overflow before the conversion
      // is tried.
      if (!std::isfinite(d)) OverflowError(FType, varFMTBcd);
      try {
        return DoubleToBcd(d);
      } catch (const EBcdException&) {
        OverflowError(FType, varFMTBcd);
      }
    }
    default:
      if (IsIntType(FType)) return Int64ToBcd(static_cast<int64_t>(A::Int(*this)));
      CastError(FType, varFMTBcd);
  }
}

TSQLTimeStamp Variant::AsSQLTimeStamp() const {
  switch (FType) {
    case varSQLTimeStamp:
      return std::get<TSQLTimeStamp>(FData);
    case varSQLTimeStampOffset:
      return SQLTimeStampOffsetToSQLTimeStamp(std::get<TSQLTimeStampOffset>(FData));
    case varOleStr:
    case varString:
    case varUString: {
      TSQLTimeStamp ts;
      if (!TryStrToSQLTimeStamp(AsUString(), ts, *GetFormatSettings()))
        CastError(FType, varSQLTimeStamp);
      return ts;
    }
    default:
      if (FType == varNull || FType == varBoolean ||
          !(FType == varEmpty || FType == varDate || IsNumberType(FType)))
        CastError(FType, varSQLTimeStamp);
      try {
        return DateTimeToSQLTimeStamp(AsDateTime());
      } catch (const EVariantError&) {
        // Errors of the variant conversion keep their class and text; only a date that the
        // time-stamp record cannot take is turned into an overflow.
        throw;
      } catch (const EConvertError&) {
        OverflowError(FType, varSQLTimeStamp);
      }
  }
}

TSQLTimeStampOffset Variant::AsSQLTimeStampOffset() const {
  switch (FType) {
    case varSQLTimeStampOffset:
      return std::get<TSQLTimeStampOffset>(FData);
    case varOleStr:
    case varString:
    case varUString: {
      TSQLTimeStampOffset ts;
      if (!TryStrToSQLTimeStampOffset(AsUString(), ts, *GetFormatSettings()))
        CastError(FType, varSQLTimeStampOffset);
      return ts;
    }
    default:
      // Tested here so that the error names the offset type; AsSQLTimeStamp would name its own.
      if (FType == varNull) CastError(varNull, varSQLTimeStampOffset);
      return SQLTimeStampToSQLTimeStampOffset(AsSQLTimeStamp());
  }
}

std::vector<uint8_t> Variant::AsBytes() const {
  if (FType == varByteArray) return std::get<std::vector<uint8_t>>(FData);
  if (FType == varEmpty) return {};
  if (IsStrType(FType)) {
    // A wide string is converted to a byte string first, so the bytes are those of its text in
    // that form and not its UTF-16 units.
    std::string s = AsString();
    return std::vector<uint8_t>(s.begin(), s.end());
  }
  CastError(FType, varByteArray);
}

TRefCounted* Variant::AsObject() const {
  // Empty and Null both stand for no object; each other type that is not an object reference is a
  // cast error.
  if (FType == varEmpty || FType == varNull) return nullptr;
  if (FType != varByRef) CastError(FType, varByRef);
  return std::get<TObjectRef>(FData).Get();
}

int32_t Variant::ArrayLowBound() const {
  if (FType == varByteArray) return 0;
  if (FType == varVariantArray || FType == varVariantArrayRef)
    return std::get<std::shared_ptr<TVarArrayData>>(FData)->LowBound;
  InvalidOp();
}

int32_t Variant::ArrayHighBound() const {
  if (FType == varByteArray)
    return static_cast<int32_t>(std::get<std::vector<uint8_t>>(FData).size()) - 1;
  if (FType == varVariantArray || FType == varVariantArrayRef) {
    const auto& a = *std::get<std::shared_ptr<TVarArrayData>>(FData);
    // For an empty array the high bound is one below the low bound, and -1 for empty bytes, so a
    // loop from low to high does not run.
    return a.LowBound + static_cast<int32_t>(a.Items.size()) - 1;
  }
  InvalidOp();
}

Variant& Variant::Element(int32_t index) {
  if (FType != varVariantArray && FType != varVariantArrayRef) InvalidOp();
  auto& a = *std::get<std::shared_ptr<TVarArrayData>>(FData);
  // Computed in 64 bits, because the distance between an index and a negative low bound can exceed
  // 32. With low bound 5, index 7 is item 2.
  int64_t i = static_cast<int64_t>(index) - a.LowBound;
  if (i < 0 || i >= static_cast<int64_t>(a.Items.size()))
    throw EVariantBadIndexError(SVarArrayBounds);
  // The reference leads into the stored items. For an array reference a write through it is seen
  // by every variant that shares the array. Byte arrays are refused above, since they hold no
  // Variant to refer to.
  return a.Items[static_cast<size_t>(i)];
}

Variant Variant::GetElement(int32_t index) const {
  if (FType == varByteArray) {
    const auto& b = std::get<std::vector<uint8_t>>(FData);
    // The sign is tested first, as a negative index cast to size_t would become a huge number.
    if (index < 0 || static_cast<size_t>(index) >= b.size())
      throw EVariantBadIndexError(SVarArrayBounds);
    return Variant(b[static_cast<size_t>(index)]);
  }
  // Element is not const because it hands out a writable reference; here the item is merely copied
  // into the result, so the variant does not change.
  return const_cast<Variant*>(this)->Element(index);
}

void Variant::SetElement(int32_t index, const Variant& value) {
  if (FType == varByteArray) {
    auto& b = std::get<std::vector<uint8_t>>(FData);
    if (index < 0 || static_cast<size_t>(index) >= b.size())
      throw EVariantBadIndexError(SVarArrayBounds);
    // The value must convert to 0..255. AsByte raises before anything is stored, so a failure
    // leaves the old byte in place.
    b[static_cast<size_t>(index)] = value.AsByte();
    return;
  }
  Element(index) = value;
}

// Shares the storage even of an array held by value, so changes made through the pointer show in
// this variant too.
std::shared_ptr<TVarArrayData> Variant::ArrayRef() const {
  if (FType != varVariantArray && FType != varVariantArrayRef) InvalidOp();
  return std::get<std::shared_ptr<TVarArrayData>>(FData);
}

TVarArrayData* Variant::ArrayData() const noexcept {
  if (FType != varVariantArray && FType != varVariantArrayRef) return nullptr;
  return std::get<std::shared_ptr<TVarArrayData>>(FData).get();
}

// Serves the contiguous payloads, meaning both string types and bytes; the others give null. The
// pointer is good only until the variant is changed or destroyed.
const void* Variant::DataPtr() const noexcept {
  if (auto p = std::get_if<std::string>(&FData)) return p->data();
  if (auto p = std::get_if<std::u16string>(&FData)) return p->data();
  if (auto p = std::get_if<std::vector<uint8_t>>(&FData)) return p->data();
  return nullptr;
}

const std::vector<uint8_t>* Variant::BytesPtr() const noexcept {
  return std::get_if<std::vector<uint8_t>>(&FData);
}

// Gives null for the wrong type instead of converting, so a caller can read the text without a
// copy and fall back to AsString.
const std::string* Variant::StringPtr() const noexcept {
  return FType == varString ? std::get_if<std::string>(&FData) : nullptr;
}

const std::u16string* Variant::UStringPtr() const noexcept {
  return FType == varUString || FType == varOleStr ? std::get_if<std::u16string>(&FData) : nullptr;
}

// ---------------------------------------------------------------------------
// Free functions
// ---------------------------------------------------------------------------

bool VarIsStr(const Variant& v) noexcept {
  return IsStrType(v.VarType());
}
bool VarIsOrdinal(const Variant& v) noexcept {
  return IsIntType(v.VarType()) || v.VarType() == varBoolean;
}
// Currency counts as a float here because it has a fraction, although it is stored as an integer.
bool VarIsFloat(const Variant& v) noexcept {
  return IsFloatType(v.VarType()) || v.VarType() == varCurrency;
}
// Empty and dates are not numeric by this test, although arithmetic accepts both.
bool VarIsNumeric(const Variant& v) noexcept {
  return VarIsOrdinal(v) || VarIsFloat(v) || v.VarType() == varFMTBcd;
}
bool VarIsArray(const Variant& v) noexcept {
  return IsArrayType(v.VarType());
}
bool VarIsByRef(const Variant& v) noexcept {
  return (v.VarType() & varByRef) != 0;
}
bool VarIsDateTime(const Variant& v) noexcept {
  return IsDateType(v.VarType());
}

Variant VarArrayCreate(int32_t low, int32_t high, TVarType elementType) {
  // Counted in 64 bits so that extreme bounds cannot overflow. Bounds 0 and 9 give 10 items; a
  // high bound one below the low one gives an empty array, and anything lower is refused.
  int64_t n = static_cast<int64_t>(high) - low + 1;
  if (n < 0 || n > INT32_MAX) throw EVariantBadIndexError(SVarArrayBounds);
  if (elementType == varByte) {
    // Byte arrays store no low bound and report 0, so another one could not be kept.
    if (low != 0) InvalidOp();
    return Variant::FromBytes(std::vector<uint8_t>(static_cast<size_t>(n)));
  }
  if (elementType != varVariant) InvalidOp();
  auto arr = std::make_shared<TVarArrayData>();
  arr->LowBound = low;
  // The new items are default variants, that is Empty.
  arr->Items.resize(static_cast<size_t>(n));
  return Variant(varVariantArray, std::move(arr));
}

std::string VarTypeAsText(TVarType t) {
  std::string base;
  switch (t & varTypeMask) {
    case varEmpty:
      // A plain object reference has the flag but no base type, so it arrives at the Empty case
      // and is told apart by the flag.
      base = (t & varByRef) && !(t & varArray) ? "Pointer" : "Empty";
      break;
    case varNull:
      base = "Null";
      break;
    case varSmallint:
      base = "Smallint";
      break;
    case varInteger:
      base = "Integer";
      break;
    case varSingle:
      base = "Single";
      break;
    case varDouble:
      base = "Double";
      break;
    case varCurrency:
      base = "Currency";
      break;
    case varDate:
      base = "Date";
      break;
    case varOleStr:
      base = "OleStr";
      break;
    case varBoolean:
      base = "Boolean";
      break;
    case varVariant:
      base = "Variant";
      break;
    case varShortInt:
      base = "ShortInt";
      break;
    case varByte:
      base = "Byte";
      break;
    case varWord:
      base = "Word";
      break;
    case varLongWord:
      base = "Cardinal";
      break;
    case varInt64:
      base = "Int64";
      break;
    case varUInt64:
      base = "UInt64";
      break;
    case varString:
      base = "String";
      break;
    case varUString:
      base = "UnicodeString";
      break;
    case varFMTBcd:
      base = "FMTBcd";
      break;
    case varSQLTimeStamp:
      base = "SQLTimeStamp";
      break;
    case varSQLTimeStampOffset:
      base = "SQLTimeStampOffset";
      break;
    default:
      // An unknown code is shown as hexadecimal with at least four digits, so that an error
      // message can still name it.
      base = Format("$%.4X", static_cast<unsigned>(t & varTypeMask));
      break;
  }
  if (t & varArray) base = "Array " + base;
  return base;
}

Variant VarAsType(const Variant& v, TVarType t) {
  // Besides saving work, this is the only way through for object references and variant arrays,
  // which have no case below and can be converted to nothing but their own type, apart from Empty
  // and Null.
  if (v.VarType() == t) return v;
  switch (t) {
    case varEmpty:
      return Variant();
    case varNull:
      return Variant::Null();
    case varShortInt:
      return Variant(v.AsShortInt());
    case varByte:
      return Variant(v.AsByte());
    case varSmallint:
      return Variant(v.AsSmallint());
    case varWord:
      return Variant(v.AsWord());
    case varInteger:
      return Variant(v.AsInteger());
    case varLongWord:
      return Variant(v.AsLongWord());
    case varInt64:
      return Variant(v.AsInt64());
    case varUInt64:
      return Variant(v.AsUInt64());
    case varSingle:
      return Variant(v.AsSingle());
    case varDouble:
      return Variant(v.AsDouble());
    case varCurrency:
      return Variant::FromCurrency(v.AsCurrency());
    case varDate:
      return Variant::FromDateTime(v.AsDateTime());
    case varOleStr:
      return Variant::FromOleStr(v.AsUString());
    case varUString:
      return Variant(v.AsUString());
    case varString:
      return Variant(v.AsString());
    case varBoolean:
      return Variant(v.AsBoolean());
    case varFMTBcd:
      return Variant(v.AsBcd());
    case varSQLTimeStamp:
      return Variant(v.AsSQLTimeStamp());
    case varSQLTimeStampOffset:
      return Variant(v.AsSQLTimeStampOffset());
    case varByteArray:
      return Variant::FromBytes(v.AsBytes());
    default:
      // Unsupported targets end here, even for a value that is Null.
      CastError(v.VarType(), t);
  }
}

std::u16string VarToStr(const Variant& v) {
  return v.IsClear() ? std::u16string() : v.AsUString();
}
std::u16string VarToWideStr(const Variant& v) {
  return VarToStr(v);
}
TDateTime VarToDateTime(const Variant& v) {
  if (v.IsNull()) CastError(varNull, varDate);
  return v.AsDateTime();
}

TVariantRelationship VarCompareValue(const Variant& a, const Variant& b) {
  TVarType ta = a.VarType(), tb = b.VarType();
  // Null sorts before Empty and Empty before all values, and two of the same rank are equal. An
  // Empty is therefore less than 0 here, though arithmetic counts it as 0.
  auto rank = [](TVarType t) { return t == varNull ? 0 : (t == varEmpty ? 1 : 2); };
  if (rank(ta) < 2 || rank(tb) < 2) return Cmp(rank(ta), rank(tb));
  // Bytes beside bytes or text are compared byte by byte. This has to come before the array test,
  // which would refuse the byte array.
  if (ta == varByteArray && (tb == varByteArray || IsStrType(tb)))
    return Cmp(a.AsString(), b.AsString());
  if (tb == varByteArray && IsStrType(ta)) return Cmp(a.AsString(), b.AsString());
  if (IsArrayType(ta) || IsArrayType(tb) || ta == varByRef || tb == varByRef) InvalidOp();
  // Compares UTF-16 units without regard to locale or case: "a" (0x61) is greater than "B" (0x42).
  if (IsStrType(ta) && IsStrType(tb)) return Cmp(a.AsUString(), b.AsUString());
  if (IsDateType(ta) || IsDateType(tb)) {
    if (ta == varSQLTimeStampOffset && tb == varSQLTimeStampOffset)
      return Cmp(UtcMSecs(std::get<TSQLTimeStampOffset>(A::Data(a))),
                 UtcMSecs(std::get<TSQLTimeStampOffset>(A::Data(b))));
    if (ta == varBoolean || tb == varBoolean) CastError(ta == varBoolean ? tb : ta, varBoolean);
    // The other side is brought to a date-time as well: a text is parsed as a date, a number is
    // taken as days.
    return CompareDoubles(a.AsDateTime(), b.AsDateTime());
  }
  if (ta == varBoolean || tb == varBoolean) {
    // Beside a text, a Boolean makes the text be read as a Boolean, so True equals "1" and "2".
    // Beside a number, the Boolean counts as 1 or 0 further down, and True does not equal 2.
    if (IsStrType(ta) || IsStrType(tb)) return Cmp(a.AsBoolean(), b.AsBoolean());
  }
  if (IsStrType(ta)) return CompareNumbers(TextAsNumber(a, tb), b);
  if (IsStrType(tb)) return CompareNumbers(a, TextAsNumber(b, ta));
  return CompareNumbers(a, b);
}

// Unlike VarCompareValue it has an answer for object and array references. Null and Empty equal
// only their own kind, so an Empty equals neither 0 nor an empty text.
bool VarEquals(const Variant& a, const Variant& b) {
  TVarType ta = a.VarType(), tb = b.VarType();
  if (ta == varNull || tb == varNull) return ta == tb;
  if (ta == varEmpty || tb == varEmpty) return ta == tb;
  // Objects are equal by identity; their contents are not looked at.
  if (ta == varByRef || tb == varByRef) return ta == tb && a.AsObject() == b.AsObject();
  bool arrA = ta == varVariantArray || ta == varVariantArrayRef;
  bool arrB = tb == varVariantArray || tb == varVariantArrayRef;
  if (arrA || arrB) {
    if (!(arrA && arrB)) return false;
    auto x = a.ArrayRef(), y = b.ArrayRef();
    // Two references to the same array need no walk through the items. Otherwise bounds, length
    // and every item must agree, and nested arrays are compared by the same rules.
    if (x == y) return true;
    if (x->LowBound != y->LowBound || x->Items.size() != y->Items.size()) return false;
    for (size_t i = 0; i < x->Items.size(); ++i)
      if (!VarEquals(x->Items[i], y->Items[i])) return false;
    return true;
  }
  // A text that cannot be read as the other side's type raises a cast error here and does not give
  // false: "abc" against 5 is such a case.
  return VarCompareValue(a, b) == vrEqual;
}

bool VarSameDateTime(const Variant& a, const Variant& b) {
  // A difference of a full millisecond already counts as different. The tolerance absorbs the
  // rounding of date-time doubles, and Null raises an error.
  return std::fabs(VarToDateTime(a) - VarToDateTime(b)) < OneMillisecond;
}

Variant VarAdd(const Variant& a, const Variant& b) {
  return Arith(aoAdd, a, b);
}
Variant VarSub(const Variant& a, const Variant& b) {
  return Arith(aoSub, a, b);
}
Variant VarMul(const Variant& a, const Variant& b) {
  return Arith(aoMul, a, b);
}

Variant VarDiv(const Variant& a, const Variant& b) {
  // Null is tested before the divisor, so Null divided by 0 is Null and not an error.
  if (a.IsNull() || b.IsNull()) return Variant::Null();
  TVarType ta = a.VarType(), tb = b.VarType();
  if (IsArrayType(ta) || IsArrayType(tb) || ta == varByRef || tb == varByRef) InvalidOp();
  // A BCD divided by (or into) an integer, currency, BCD or text: decimal
  // division to 64 significant digits.
  auto decimalOperand = [](TVarType t) {
    // Floats and dates are not on this list, so a BCD beside one of them is divided as a double.
    return IsIntType(t) || t == varEmpty || t == varBoolean || t == varCurrency || t == varFMTBcd ||
           IsStrType(t);
  };
  if ((ta == varFMTBcd || tb == varFMTBcd) && decimalOperand(ta) && decimalOperand(tb)) {
    TBcd x = a.AsBcd(), y = b.AsBcd(), r;
    // Tested before the division, so that a zero divisor, which an Empty also is, gets its own
    // error and not an overflow.
    if (IsBcdZero(y)) throw EVariantDivByZeroError(SVarDivByZero);
    try {
      BcdDivide(x, y, r);
    } catch (const EBcdOverflowException&) {
      throw EVariantOverflowError(SBcdOverflow);
    }
    return Variant(r);
  }
  // Apart from BCD each division is done in doubles, also between integers: 7 / 2 gives 3.5.
  double x = ta == varBoolean ? (a.AsBoolean() ? 1 : 0) : a.AsDouble();
  double y = tb == varBoolean ? (b.AsBoolean() ? 1 : 0) : b.AsDouble();
  if (y == 0) throw EVariantDivByZeroError(SVarDivByZero);
  double r = x / y;
  // A finite dividend that gives no finite quotient, such as 1e300 / 1e-300, is an overflow; an
  // infinite dividend passes on to the result.
  if (!std::isfinite(r) && std::isfinite(x)) throw EVariantOverflowError(SFloatingPointOverflow);
  return Variant(r);
}

}  // namespace nx
