/*
 * Holds the bounds check for callers that pass an array with an offset and a count.
 */
#include "crypto/NxCryptoTransformIntf.h"

namespace nx {

namespace {
constexpr const char* SArrayRangeInvalid = "Offset and length are outside the array";
}

void CheckArrayRange(size_t Size, int32_t Offset, int32_t Count) {
  // Negative values are refused before the casts would turn them into huge sizes. A Count of 0 at
  // Offset == Size passes.
  if (Offset < 0 || Count < 0 || size_t(Offset) + size_t(Count) > Size)
    throw ArgumentException(SArrayRangeInvalid);
}

}  // namespace nx
