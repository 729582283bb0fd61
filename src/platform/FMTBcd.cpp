/*
 * Converts packed decimal records of at most 64 digits and 63 places to and from text, integers,
 * doubles and currency, and compares them. Most work passes through a TDecimal, whose value is its
 * digit string with the point Places from the right: reading a record checks it first, and
 * building one enforces the limits. Plain text and 64-bit integers take shorter paths that write
 * the record directly. Digits that do not fit are not rounded away when a record is built;
 * rounding happens only on the way to an integer or currency.
 */
#include "platform/FMTBcd.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/FMTBcd_Decimal.h"

namespace nx {

namespace bcd_detail {

// An empty string counts as zero too, which is what a record of precision 0 yields.
bool AllZero(const std::string& digits) noexcept {
  return digits.find_first_not_of('0') == std::string::npos;
}

// The check comes first, so callers can rely on the characters being '0' to '9'. Digits may be
// shorter than Places, since no zeros are added here: one digit 7 with two places means 0.07.
TDecimal FromBcd(const TBcd& bcd) {
  CheckBcd(bcd);
  TDecimal d;
  d.Negative = IsBcdNegative(bcd);
  d.Places = BcdScale(bcd);
  d.Digits.reserve(bcd.Precision);
  for (int32_t i = 0; i < bcd.Precision; ++i)
    d.Digits.push_back(static_cast<char>('0' + GetBcdDigit(bcd, i)));
  return d;
}

// Brings d into the record's limits and builds the record. Leading zeros of
// the integer part go; trailing fraction zeros go only when needed to fit.
bool TryToBcd(TDecimal d, TBcd& bcd) noexcept {
  // A positive exponent leaves Places negative: 12E3 arrives as "12" with -3 places and becomes
  // "12000" with none.
  if (d.Places < 0) {
    d.Digits.append(static_cast<size_t>(-d.Places), '0');
    d.Places = 0;
  }
  // Gives every fraction place its digit: "5" with three places becomes "005". Without this the
  // subtraction for the integer part below would not hold.
  if (static_cast<int64_t>(d.Digits.size()) < d.Places)
    d.Digits = std::string(static_cast<size_t>(d.Places) - d.Digits.size(), '0') + d.Digits;
  // Stops at the fraction, whose leading zeros carry value: "00750" with two places becomes "750",
  // that is 7.50.
  size_t lead = 0;
  while (d.Digits.size() - lead > static_cast<size_t>(d.Places) && d.Digits[lead] == '0') ++lead;
  d.Digits.erase(0, lead);
  while ((d.Digits.size() > static_cast<size_t>(MaxFMTBcdDigits) || d.Places > BcdPlacesMask) &&
         d.Places > 0 && d.Digits.back() == '0') {
    d.Digits.pop_back();
    --d.Places;
  }
  // What is still too long has a nonzero last digit or no fraction left, so fitting it would
  // change the value. The caller's record has not been touched at this point.
  if (d.Digits.size() > static_cast<size_t>(MaxFMTBcdDigits) || d.Places > BcdPlacesMask)
    return false;
  // A zero without places has lost all its digits above; it gets one back.
  if (d.Digits.empty()) d.Digits.assign(1, '0');
  std::memset(&bcd, 0, sizeof bcd);
  bcd.Precision = static_cast<uint8_t>(d.Digits.size());
  for (size_t i = 0; i < d.Digits.size(); ++i)
    SetBcdDigit(bcd, static_cast<int32_t>(i), static_cast<uint8_t>(d.Digits[i] - '0'));
  // Zero never carries the sign, so "-0" and "0" build the same record.
  const bool negative = d.Negative && !AllZero(d.Digits);
  bcd.SignSpecialPlaces = static_cast<uint8_t>((negative ? BcdSignBit : 0) | d.Places);
  return true;
}

TBcd ToBcd(TDecimal d) {
  TBcd bcd;
  if (!TryToBcd(std::move(d), bcd)) throw EBcdOverflowException(SBcdOverflow);
  return bcd;
}

}  // namespace bcd_detail

using namespace bcd_detail;

namespace {

enum class TParse { Ok, Invalid, Overflow };

// Collects all digits in one string and counts those after the point. For " -12.5e1 " the digits
// are "125" and one place, and the exponent takes that place away, giving -125. The limits of the
// record are left to TryToBcd.
TParse ParseDecimal(std::string_view s, TDecimal& d) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  size_t i = 0;
  d = TDecimal();
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) d.Negative = s[i++] == '-';
  bool anyDigit = false;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    d.Digits.push_back(s[i++]);
    anyDigit = true;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      d.Digits.push_back(s[i++]);
      ++d.Places;
      anyDigit = true;
    }
  }
  // Turns away "", "-" and ".", while "5." and ".5" pass.
  if (!anyDigit) return TParse::Invalid;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) expNegative = s[i++] == '-';
    if (i >= s.size()) return TParse::Invalid;
    int64_t exp = 0;
    bool huge = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      exp = exp * 10 + (s[i++] - '0');
      // The cap keeps exp from overflowing however long the exponent is. The loop still reads to
      // the end, so that trailing junk is reported as invalid and not as overflow.
      if (exp > 100000) {
        huge = true;
        exp = 100000;
      }
    }
    if (i != s.size()) return TParse::Invalid;
    if (huge) {
      // A huge exponent of either sign is an overflow for a nonzero value, but zero stays zero:
      // "0e999999" is accepted.
      if (!AllZero(d.Digits)) return TParse::Overflow;
      exp = 0;
    }
    d.Places -= static_cast<int32_t>(expNegative ? -exp : exp);
  }
  if (i != s.size()) return TParse::Invalid;
  return TParse::Ok;
}

// Count digits ('0'-'9', at most 64) as a positive record without places.
TBcd DigitsToBcd(const char* Digits, size_t Count) noexcept {
  TBcd bcd = NullBcd();
  // Digits go in from the high nibble of the first byte, so "123" is stored as 0x12 0x30.
  bcd.Precision = static_cast<uint8_t>(Count);
  size_t i = 0;
  for (; i + 1 < Count; i += 2)
    bcd.Fraction[i / 2] = static_cast<uint8_t>(((Digits[i] - '0') << 4) | (Digits[i + 1] - '0'));
  if (i < Count) bcd.Fraction[i / 2] = static_cast<uint8_t>((Digits[i] - '0') << 4);
  return bcd;
}

// An integer's digits without leading zeros (0 has one), no places.
TBcd IntegerToBcd(bool negative, uint64_t magnitude) noexcept {
  // Powers[n] is the smallest number with n + 1 digits. Twenty entries suffice, as the largest
  // 64-bit value has 20 digits.
  static constexpr uint64_t Powers[20] = {1ull,
                                          10ull,
                                          100ull,
                                          1000ull,
                                          10000ull,
                                          100000ull,
                                          1000000ull,
                                          10000000ull,
                                          100000000ull,
                                          1000000000ull,
                                          10000000000ull,
                                          100000000000ull,
                                          1000000000000ull,
                                          10000000000000ull,
                                          100000000000000ull,
                                          1000000000000000ull,
                                          10000000000000000ull,
                                          100000000000000000ull,
                                          1000000000000000000ull,
                                          10000000000000000000ull};
  // The two digits of 0 to 99 as one record byte.
  static constexpr auto Pairs = [] {
    std::array<uint8_t, 100> pairs{};
    for (int v = 0; v < 100; ++v) pairs[v] = static_cast<uint8_t>(((v / 10) << 4) | (v % 10));
    return pairs;
  }();
  // Taken now because the loops below divide magnitude down to zero.
  const bool minus = negative && magnitude != 0;
  // The count of digits: from the bit width (log10 2 ~ 1233/4096), one more
  // where that falls short.
  int32_t count = static_cast<int32_t>(((64 - std::countl_zero(magnitude | 1)) * 1233) >> 12);
  // For 999 and 1000 the bit width is 10 and the estimate 12330 >> 12 = 3. Powers[3] is 1000, so
  // 999 keeps 3 digits and 1000 gets 4.
  if (count < 20 && magnitude >= Powers[count]) ++count;
  if (count == 0) count = 1;
  TBcd bcd = NullBcd();
  bcd.Precision = static_cast<uint8_t>(count);
  // Two digits a byte, from the last one back; an odd count leaves the
  // first digit alone in the high nibble of the first byte.
  int32_t i = count;
  // With 123 the last digit goes to the high nibble of the last byte used, 0x30, and the remaining
  // 12 fills the byte before it as a pair.
  if (i & 1) {
    bcd.Fraction[i / 2] = static_cast<uint8_t>((magnitude % 10) << 4);
    magnitude /= 10;
    --i;
  }
  // Pairs of the 64-bit value while it needs more than 32 bits, then of
  // the rest in 32-bit arithmetic, which is cheaper.
  while (i > 0 && magnitude > 0xFFFFFFFFu) {
    i -= 2;
    bcd.Fraction[i / 2] = Pairs[magnitude % 100];
    magnitude /= 100;
  }
  // Loses nothing: the loop ends with a value that fits 32 bits, or with no digits left and
  // magnitude at 0.
  auto rest = static_cast<uint32_t>(magnitude);
  while (i > 0) {
    i -= 2;
    bcd.Fraction[i / 2] = Pairs[rest % 100];
    rest /= 100;
  }
  if (minus) bcd.SignSpecialPlaces = BcdSignBit;
  return bcd;
}

// Plain decimal text ("-" or not, digits, "." and digits) of at most 64
// digits and 63 places, read straight into the record as the general parse
// would build it; false for any other text, which that parse takes.
bool TryPlainToBcd(std::string_view s, TBcd& bcd) noexcept {
  auto digit = [&s](size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
  const bool negative = !s.empty() && s[0] == '-';
  size_t i = negative ? 1 : 0;
  size_t intStart = i;
  while (digit(i)) ++i;
  const size_t intEnd = i;
  size_t fracStart = i;
  if (i < s.size() && s[i] == '.') {
    fracStart = ++i;
    while (digit(i)) ++i;
  }
  const size_t places = i - fracStart;
  // Signs other than "-", blanks and exponents end here, as does text without a digit.
  if (i != s.size() || (intEnd == intStart && places == 0)) return false;
  // Leading zeros of the integer part go.
  while (intStart < intEnd && s[intStart] == '0') ++intStart;
  const size_t intCount = intEnd - intStart;
  // Not yet a failure of the conversion: the general parse can still drop trailing fraction zeros
  // to make such text fit.
  if (intCount + places > static_cast<size_t>(MaxFMTBcdDigits) || places > BcdPlacesMask)
    return false;
  // Reached by "0" or "-000" but not by "0.00", which keeps its two fraction digits and goes on
  // below.
  if (intCount + places == 0) {
    bcd = NullBcd();
    bcd.Precision = 1;  // zero: one digit
    return true;
  }
  char digits[MaxFMTBcdDigits];
  std::memcpy(digits, s.data() + intStart, intCount);
  std::memcpy(digits + intCount, s.data() + fracStart, places);
  const size_t count = intCount + places;
  bcd = DigitsToBcd(digits, count);
  const bool nonZero = std::any_of(digits, digits + count, [](char c) { return c != '0'; });
  bcd.SignSpecialPlaces =
      static_cast<uint8_t>((negative && nonZero ? BcdSignBit : 0) | static_cast<uint8_t>(places));
  return true;
}

// The magnitude of the integer part, rounded half away from zero unless
// truncate is set; False when it exceeds limit.
bool IntegerMagnitude(const TDecimal& d, bool truncate, uint64_t limit, uint64_t& value) {
  // Negative when the record has more places than digits; the loop then does not run and the
  // integer part is 0.
  const int64_t intCount = static_cast<int64_t>(d.Digits.size()) - d.Places;
  value = 0;
  for (int64_t k = 0; k < intCount; ++k) {
    const uint64_t digit = static_cast<uint64_t>(d.Digits[static_cast<size_t>(k)] - '0');
    // Tests before multiplying, so value cannot wrap. With the limit 9223372036854775807 and value
    // 922337203685477580, a digit 7 passes and a digit 8 fails.
    if (value > (limit - digit) / 10) return false;
    value = value * 10 + digit;
  }
  if (!truncate && d.Places > 0) {
    const int64_t first = intCount;  // index of the first fraction digit
    // A negative index means the first fraction digit is an unstored zero, as in 0.07, so nothing
    // is rounded up.
    const char roundDigit = first >= 0 ? d.Digits[static_cast<size_t>(first)] : '0';
    // One digit decides: 2.5 becomes 3 and 2.49 becomes 2. The caller adds the sign afterwards, so
    // -2.5 becomes -3.
    if (roundDigit >= '5') {
      if (value >= limit) return false;
      ++value;
    }
  }
  return true;
}

}  // namespace

TBcd NullBcd() noexcept {
  TBcd bcd;
  std::memset(&bcd, 0, sizeof bcd);
  return bcd;
}

void CheckBcd(const TBcd& bcd) {
  // Has to precede the loop, which would otherwise read digits beyond the record.
  if (bcd.Precision > MaxFMTBcdDigits) throw EBcdException(SInvalidBcdRecord);
  for (int32_t i = 0; i < bcd.Precision; ++i)
    if (GetBcdDigit(bcd, i) > 9) throw EBcdException(SInvalidBcdRecord);
}

bool IsBcdZero(const TBcd& bcd) {
  return AllZero(FromBcd(bcd).Digits);
}

std::string BcdToStr(const TBcd& bcd, bool keepPlaces) {
  TDecimal d = FromBcd(bcd);
  std::string& s = d.Digits;
  size_t places = static_cast<size_t>(d.Places);
  if (!keepPlaces)
    while (places > 0 && !s.empty() && s.back() == '0') {
      s.pop_back();
      --places;
    }
  // Makes room for one digit before the point: "5" with two places becomes "005" and then "0.05".
  if (s.size() <= places) s.insert(0, places + 1 - s.size(), '0');
  size_t lead = 0;
  while (s.size() - lead > places + 1 && s[lead] == '0') ++lead;
  s.erase(0, lead);
  if (places > 0) s.insert(s.size() - places, 1, '.');
  if (d.Negative && s.find_first_of("123456789") != std::string::npos) s.insert(0, 1, '-');
  return s;
}

// Returns false for bad syntax and for overflow alike, and then leaves bcd as it was; StrToBcd
// raises a different exception for each.
bool TryStrToBcd(std::string_view s, TBcd& bcd) noexcept {
  if (TryPlainToBcd(s, bcd)) return true;
  try {
    TDecimal d;
    if (ParseDecimal(s, d) != TParse::Ok) return false;
    return TryToBcd(std::move(d), bcd);
  } catch (...) {  // allocation failure
    return false;
  }
}

TBcd StrToBcd(std::string_view s) {
  TBcd bcd;
  if (TryPlainToBcd(s, bcd)) return bcd;
  TDecimal d;
  switch (ParseDecimal(s, d)) {
    case TParse::Invalid:
      throw EConvertError(Format(SInvalidBcdValue, ("'" + std::string(s) + "'").c_str()));
    case TParse::Overflow:
      throw EBcdOverflowException(SBcdOverflow);
    case TParse::Ok:
      break;
  }
  return ToBcd(std::move(d));
}

TBcd DoubleToBcd(double value) {
  if (!std::isfinite(value))
    throw EBcdException(Format(SInvalidBcdFloat, std::isnan(value) ? "NaN" : "Infinity"));
  char buf[64];
  // Writes the shortest text that reads back as the same double, so 0.1 becomes 0.1 and not its
  // long binary expansion. The text may have an exponent, which the general parse handles.
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  TDecimal d;
  if (res.ec != std::errc() ||
      ParseDecimal(std::string_view(buf, static_cast<size_t>(res.ptr - buf)), d) != TParse::Ok)
    throw EBcdException(Format(SInvalidBcdFloat, "?"));
  // Large and tiny doubles can still overflow: 1e100 would need 101 digits.
  return ToBcd(std::move(d));
}

double BcdToDouble(const TBcd& bcd) {
  const std::string s = BcdToStr(bcd);
  double v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

TBcd UInt64ToBcd(uint64_t value) {
  return IntegerToBcd(false, value);
}

TBcd Int64ToBcd(int64_t value) {
  const bool negative = value < 0;
  // Negating in unsigned arithmetic also works for the lowest int64_t, whose magnitude 2^63 has no
  // positive int64_t.
  return IntegerToBcd(negative,
                      negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value));
}

int64_t BcdToInt64(const TBcd& bcd, bool truncate) {
  const TDecimal d = FromBcd(bcd);
  // The negative side reaches one further, so -9223372036854775808 is accepted while its positive
  // counterpart overflows.
  const uint64_t limit = d.Negative ? uint64_t{1} << 63 : static_cast<uint64_t>(INT64_MAX);
  uint64_t mag;
  if (!IntegerMagnitude(d, truncate, limit, mag)) throw EBcdOverflowException(SBcdOverflow);
  return d.Negative ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
}

TBcd CurrToBcd(int64_t currency) {
  TDecimal d;
  d.Negative = currency < 0;
  const uint64_t mag =
      d.Negative ? 0 - static_cast<uint64_t>(currency) : static_cast<uint64_t>(currency);
  d.Digits = std::to_string(mag);
  // The integer counts ten-thousandths: 12345 is 1.2345, and 50 is padded to 0.0050 by ToBcd.
  d.Places = 4;
  return ToBcd(std::move(d));
}

bool BcdToCurr(const TBcd& bcd, int64_t& currency) {
  TDecimal d = FromBcd(bcd);
  // Scale by 10 000: move the point four places to the right.
  if (d.Places >= 4) {
    // Digits beyond the fourth place remain as a fraction to round: 1.23456 becomes 12345.6 and
    // then 12346.
    d.Places -= 4;
  } else {
    d.Digits.append(static_cast<size_t>(4 - d.Places), '0');
    d.Places = 0;
  }
  const uint64_t limit = d.Negative ? uint64_t{1} << 63 : static_cast<uint64_t>(INT64_MAX);
  uint64_t mag;
  // Overflow is reported by false with currency unchanged, but an invalid record still throws from
  // FromBcd.
  if (!IntegerMagnitude(d, false, limit, mag)) return false;
  currency = d.Negative ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
  return true;
}

int32_t BcdIntegerDigits(const TBcd& bcd) {
  const TDecimal d = FromBcd(bcd);
  const int64_t intCount = static_cast<int64_t>(d.Digits.size()) - d.Places;
  int32_t n = 0;
  bool started = false;
  for (int64_t k = 0; k < intCount; ++k) {
    // Zeros count only after the first nonzero digit, so 100 has 3 integer digits and 0.05 has
    // none.
    if (d.Digits[static_cast<size_t>(k)] != '0') started = true;
    if (started) ++n;
  }
  return n;
}

int32_t BcdCompare(const TBcd& a, const TBcd& b) {
  const TDecimal da = FromBcd(a);
  const TDecimal db = FromBcd(b);
  // Zero gets sign 0 whatever its sign bit or places, so 0 and 0.00 compare equal.
  const int32_t sa = AllZero(da.Digits) ? 0 : (da.Negative ? -1 : 1);
  const int32_t sb = AllZero(db.Digits) ? 0 : (db.Negative ? -1 : 1);
  if (sa != sb) return sa < sb ? -1 : 1;
  if (sa == 0) return 0;
  // Same sign: align both to the larger number of places and compare the
  // digit strings without leading zeros.
  auto aligned = [](const TDecimal& d, int32_t places) {
    std::string s = d.Digits;
    s.append(static_cast<size_t>(places - d.Places), '0');
    size_t lead = s.find_first_not_of('0');
    return lead == std::string::npos ? std::string() : s.substr(lead);
  };
  const int32_t places = std::max(da.Places, db.Places);
  const std::string ma = aligned(da, places);
  const std::string mb = aligned(db, places);
  int32_t c;
  // Without leading zeros the longer string is the larger number; at equal length text order is
  // numeric order. For 1.5 and 1.25 the strings are "150" and "125".
  if (ma.size() != mb.size())
    c = ma.size() < mb.size() ? -1 : 1;
  else
    c = ma.compare(mb) < 0 ? -1 : (ma == mb ? 0 : 1);
  // For two negatives the larger magnitude is the smaller number, so the result is turned round.
  return sa < 0 ? -c : c;
}

}  // namespace nx
