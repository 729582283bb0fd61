// Exact decimal arithmetic on BCD values: sum, difference and product work
// on the digits themselves, so no value passes through a double. Results
// are built through StrToBcd, which keeps the places of the exact result
// (dropping trailing fraction zeros only when needed to fit) and raises
// EBcdOverflowException when the value needs more than 64 digits or 63
// places.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/FMTBcd.h"
#include "platform/FMTBcd_Decimal.h"

namespace nx {

namespace {

inline constexpr const char* SBcdDivByZero = "BCD division by zero";

// A magnitude as decimal digits, most significant first, with a number of
// places (the value is digits * 10^-places) and a sign.
struct TDigits {
  bool Negative = false;
  std::vector<uint8_t> Digits;
  int32_t Places = 0;
};

TDigits Unpack(const TBcd& bcd) {
  const bcd_detail::TDecimal dec = bcd_detail::FromBcd(bcd);
  TDigits d;
  d.Negative = dec.Negative;
  d.Places = dec.Places;
  // A record may hold fewer digits than places: pad on the left.
  const size_t pad = dec.Digits.size() < static_cast<size_t>(dec.Places)
                         ? static_cast<size_t>(dec.Places) - dec.Digits.size()
                         : 0;
  d.Digits.assign(pad, 0);
  for (char c : dec.Digits) d.Digits.push_back(static_cast<uint8_t>(c - '0'));
  return d;
}

// Appends zeros on the right until the value has the given places.
void Align(TDigits& d, int32_t places) {
  d.Digits.insert(d.Digits.end(), static_cast<size_t>(places - d.Places), 0);
  d.Places = places;
}

void StripLeadingZeros(std::vector<uint8_t>& v) {
  size_t lead = 0;
  while (lead < v.size() && v[lead] == 0) ++lead;
  v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(lead));
}

// Magnitude comparison of two digit strings (any leading zeros).
int32_t CompareMag(std::vector<uint8_t> a, std::vector<uint8_t> b) {
  StripLeadingZeros(a);
  StripLeadingZeros(b);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

std::vector<uint8_t> AddMag(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  std::vector<uint8_t> r(std::max(a.size(), b.size()) + 1, 0);
  int carry = 0;
  for (size_t k = 0; k < r.size(); ++k) {
    int s = carry;
    if (k < a.size()) s += a[a.size() - 1 - k];
    if (k < b.size()) s += b[b.size() - 1 - k];
    r[r.size() - 1 - k] = static_cast<uint8_t>(s % 10);
    carry = s / 10;
  }
  return r;
}

// a - b for magnitudes with a >= b.
std::vector<uint8_t> SubMag(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  std::vector<uint8_t> r(a.size(), 0);
  int borrow = 0;
  for (size_t k = 0; k < a.size(); ++k) {
    int s = a[a.size() - 1 - k] - borrow;
    if (k < b.size()) s -= b[b.size() - 1 - k];
    borrow = s < 0 ? 1 : 0;
    r[r.size() - 1 - k] = static_cast<uint8_t>(s + 10 * borrow);
  }
  return r;
}

std::vector<uint8_t> MulMag(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  std::vector<uint32_t> acc(a.size() + b.size(), 0);
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < b.size(); ++j) acc[i + j + 1] += static_cast<uint32_t>(a[i]) * b[j];
  std::vector<uint8_t> r(acc.size(), 0);
  uint32_t carry = 0;
  for (size_t k = acc.size(); k-- > 0;) {
    uint32_t s = acc[k] + carry;
    r[k] = static_cast<uint8_t>(s % 10);
    carry = s / 10;
  }
  return r;
}

// Builds the record, or raises EBcdOverflowException when it does not fit.
TBcd Pack(bool negative, const std::vector<uint8_t>& digits, int32_t places) {
  bcd_detail::TDecimal dec;
  dec.Negative = negative;
  dec.Places = places;
  dec.Digits.reserve(digits.size());
  for (uint8_t x : digits) dec.Digits.push_back(static_cast<char>('0' + x));
  return bcd_detail::ToBcd(std::move(dec));
}

// Signed sum of two aligned values; bNegative is b's effective sign.
TBcd SignedSum(TDigits a, TDigits b, bool bNegative) {
  const int32_t places = std::max(a.Places, b.Places);
  Align(a, places);
  Align(b, places);
  if (a.Negative == bNegative) return Pack(a.Negative, AddMag(a.Digits, b.Digits), places);
  const int32_t c = CompareMag(a.Digits, b.Digits);
  if (c == 0) return Pack(false, std::vector<uint8_t>(1, 0), places);
  if (c > 0) return Pack(a.Negative, SubMag(a.Digits, b.Digits), places);
  std::vector<uint8_t> bd = b.Digits, ad = a.Digits;
  if (ad.size() < bd.size()) ad.insert(ad.begin(), bd.size() - ad.size(), 0);
  return Pack(bNegative, SubMag(bd, ad), places);
}

}  // namespace

void BcdAdd(const TBcd& bcdIn1, const TBcd& bcdIn2, TBcd& bcdOut) {
  TDigits b = Unpack(bcdIn2);
  const bool neg = b.Negative;
  bcdOut = SignedSum(Unpack(bcdIn1), std::move(b), neg);
}

void BcdSubtract(const TBcd& bcdIn1, const TBcd& bcdIn2, TBcd& bcdOut) {
  TDigits b = Unpack(bcdIn2);
  const bool neg = !b.Negative;
  bcdOut = SignedSum(Unpack(bcdIn1), std::move(b), neg);
}

void BcdMultiply(const TBcd& bcdIn1, const TBcd& bcdIn2, TBcd& bcdOut) {
  const TDigits a = Unpack(bcdIn1), b = Unpack(bcdIn2);
  std::vector<uint8_t> r = MulMag(a.Digits, b.Digits);
  bcdOut = Pack(a.Negative != b.Negative, r, a.Places + b.Places);
}

void BcdDivide(const TBcd& Dividend, const TBcd& Divisor, TBcd& bcdOut) {
  TDigits a = Unpack(Dividend), b = Unpack(Divisor);
  StripLeadingZeros(b.Digits);
  if (b.Digits.empty()) throw EBcdException(SBcdDivByZero);
  // a / b = (A * 10^(pb - pa)) / B with A, B the digit integers: bring both
  // to integers N / D.
  std::vector<uint8_t> n = a.Digits, d = b.Digits;
  if (b.Places >= a.Places)
    n.insert(n.end(), static_cast<size_t>(b.Places - a.Places), 0);
  else
    d.insert(d.end(), static_cast<size_t>(a.Places - b.Places), 0);
  StripLeadingZeros(n);
  // Long division: the digits of N, then zeros, each giving one quotient
  // digit. Stop when the remainder is 0 after N is used up, or when the
  // quotient holds MaxFMTBcdDigits significant digits or the largest number
  // of places; one further digit decides the rounding.
  std::vector<uint8_t> q, rem;
  int32_t places = 0, significant = 0;
  size_t next = 0;
  auto step = [&]() -> uint8_t {
    rem.push_back(next < n.size() ? n[next] : 0);
    ++next;
    StripLeadingZeros(rem);
    uint8_t digit = 0;
    while (CompareMag(rem, d) >= 0) {
      std::vector<uint8_t> dd = d;
      if (dd.size() < rem.size()) dd.insert(dd.begin(), rem.size() - dd.size(), 0);
      rem = SubMag(rem, dd);
      StripLeadingZeros(rem);
      ++digit;
    }
    return digit;
  };
  while (next < n.size()) {
    const uint8_t digit = step();
    if (significant > 0 || digit != 0) ++significant;
    q.push_back(digit);
  }
  if (significant > MaxFMTBcdDigits) throw EBcdOverflowException(SBcdOverflow);
  while (!rem.empty() && significant < MaxFMTBcdDigits && places < BcdPlacesMask) {
    const uint8_t digit = step();
    if (significant > 0 || digit != 0) ++significant;
    q.push_back(digit);
    ++places;
  }
  if (!rem.empty() && step() >= 5) {  // round half away from zero
    q.insert(q.begin(), 0);
    for (size_t k = q.size(); k-- > 0;) {
      if (++q[k] < 10) break;
      q[k] = 0;
    }
  }
  if (q.empty()) q.push_back(0);
  bcdOut = Pack(a.Negative != b.Negative, q, places);
}

}  // namespace nx
