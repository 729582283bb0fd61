// The decimal form behind the BCD conversions and arithmetic, shared by the
// FMTBcd implementation files only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/FMTBcd.h"

namespace nx::bcd_detail {

// A decimal value: Digits ('0'-'9', most significant first) * 10^-Places.
struct TDecimal {
  bool Negative = false;
  std::string Digits;
  int32_t Places = 0;
};

bool AllZero(const std::string& digits) noexcept;
// The record's digits, places and sign (validated by CheckBcd).
TDecimal FromBcd(const TBcd& bcd);
// Brings d into the record's limits and builds the record: leading zeros of
// the integer part go, trailing fraction zeros only when needed to fit; a
// negative zero becomes zero. False when the value does not fit.
bool TryToBcd(TDecimal d, TBcd& bcd) noexcept;
// TryToBcd, raising EBcdOverflowException when the value does not fit.
TBcd ToBcd(TDecimal d);

}  // namespace nx::bcd_detail
