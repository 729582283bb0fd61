// Run-time library stand-in: the packed binary-coded-decimal record and its
// conversions. Every conversion is exact (text based); a value that does not
// fit is an error, never a silently shortened number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/SysUtils.h"

namespace nx {

// Packed BCD: Precision digits, two a byte, the first digit in the high
// nibble of Fraction[0]. SignSpecialPlaces: bit 7 the sign (1 = negative),
// bit 6 the special flag, bits 0-5 the number of digits after the point.
// The value is (digits as an integer) * 10^-places.
struct TBcd {
  uint8_t Precision;
  uint8_t SignSpecialPlaces;
  uint8_t Fraction[32];
};
static_assert(sizeof(TBcd) == 34);
static_assert(offsetof(TBcd, Precision) == 0);
static_assert(offsetof(TBcd, SignSpecialPlaces) == 1);
static_assert(offsetof(TBcd, Fraction) == 2);

constexpr int32_t MaxFMTBcdFractionSize = 64;  // digits
constexpr int32_t MaxFMTBcdDigits = 64;
constexpr uint8_t BcdSignBit = 0x80;
constexpr uint8_t BcdSpecialBit = 0x40;
constexpr uint8_t BcdPlacesMask = 0x3F;

// Invalid BCD record (bad precision or digit nibble).
class EBcdException : public Exception {
 public:
  using Exception::Exception;
};
// A value that does not fit the target (64 digits, 63 places, an integer).
class EBcdOverflowException : public EBcdException {
 public:
  using EBcdException::EBcdException;
};

inline constexpr const char* SBcdOverflow = "BCD overflow";
inline constexpr const char* SInvalidBcdValue = "%s is not a valid BCD value";
inline constexpr const char* SInvalidBcdRecord = "Invalid BCD record";
inline constexpr const char* SInvalidBcdFloat =
    "Floating-point value %s cannot be converted to BCD";

// Digit access; index 0 is the first (most significant) digit.
inline uint8_t GetBcdDigit(const TBcd& bcd, int32_t index) noexcept {
  uint8_t b = bcd.Fraction[index >> 1];
  return (index & 1) ? (b & 0x0F) : (b >> 4);
}
inline void SetBcdDigit(TBcd& bcd, int32_t index, uint8_t digit) noexcept {
  uint8_t& b = bcd.Fraction[index >> 1];
  if (index & 1)
    b = static_cast<uint8_t>((b & 0xF0) | (digit & 0x0F));
  else
    b = static_cast<uint8_t>((b & 0x0F) | ((digit & 0x0F) << 4));
}

inline bool IsBcdNegative(const TBcd& bcd) noexcept {
  return (bcd.SignSpecialPlaces & BcdSignBit) != 0;
}
inline int32_t BcdScale(const TBcd& bcd) noexcept {
  return bcd.SignSpecialPlaces & BcdPlacesMask;
}

// The zero value: Precision 0 (no digits), no places, positive.
TBcd NullBcd() noexcept;
bool IsBcdZero(const TBcd& bcd);

// Raises EBcdException when the record is malformed (precision above 64, a
// digit nibble above 9).
void CheckBcd(const TBcd& bcd);

// Text form with '.' as the decimal point: "-123.45", "0.5", "0". Leading
// zeros of the integer part are dropped, and trailing zeros of the fraction
// too unless keepPlaces is set ("1.50" with 2 places stays "1.50").
std::string BcdToStr(const TBcd& bcd, bool keepPlaces = false);
// Parses [sign] digits [. digits] [e|E [sign] digits]; surrounding blanks are
// ignored. The result keeps the places of the text ("1.50": 3 digits, 2
// places) without leading zeros of the integer part; zero without places has
// one digit. Invalid text raises EConvertError, a value beyond 64 digits or 63
// places (after dropping trailing zeros of the fraction)
// EBcdOverflowException.
TBcd StrToBcd(std::string_view s);
bool TryStrToBcd(std::string_view s, TBcd& bcd) noexcept;

// The shortest decimal text that reads back as the same double. NaN and
// infinities raise EBcdException; values needing more than 64 digits or 63
// places raise EBcdOverflowException.
TBcd DoubleToBcd(double value);
// The nearest double.
double BcdToDouble(const TBcd& bcd);

TBcd Int64ToBcd(int64_t value);
TBcd UInt64ToBcd(uint64_t value);
// Rounds half away from zero unless truncate is set; a value outside the
// range of int64 raises EBcdOverflowException.
int64_t BcdToInt64(const TBcd& bcd, bool truncate = false);

// Currency: a 64-bit integer scaled by 10 000. CurrToBcd gives a value with
// 4 places; BcdToCurr rounds half away from zero to 4 places and returns
// False when the value is out of range.
TBcd CurrToBcd(int64_t currency);
bool BcdToCurr(const TBcd& bcd, int64_t& currency);

// Compares values: negative, zero or positive. -0 equals 0.
int32_t BcdCompare(const TBcd& a, const TBcd& b);

// Number of integer digits (without leading zeros) of the value.
int32_t BcdIntegerDigits(const TBcd& bcd);

// Exact decimal arithmetic (FMTBcd_Arith.cpp). Sum and difference keep the
// larger number of places of the operands, a product the sum of their
// places; trailing fraction zeros are dropped only when needed to fit. A
// result that needs more than 64 digits or 63 places raises
// EBcdOverflowException: nothing is rounded. The quotient is rounded half
// away from zero to 64 significant digits (at most 63 places); a zero
// divisor raises EBcdException "BCD division by zero".
void BcdAdd(const TBcd& bcdIn1, const TBcd& bcdIn2, TBcd& bcdOut);
void BcdSubtract(const TBcd& bcdIn1, const TBcd& bcdIn2, TBcd& bcdOut);
void BcdMultiply(const TBcd& bcdIn1, const TBcd& bcdIn2, TBcd& bcdOut);
void BcdDivide(const TBcd& Dividend, const TBcd& Divisor, TBcd& bcdOut);

}  // namespace nx
