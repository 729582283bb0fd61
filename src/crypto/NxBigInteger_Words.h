// Word-array routines behind TBigInteger: unsigned magnitudes, least
// significant word first. A "trimmed" magnitude has at least one word and no
// top zero word (zero is the single word 0).
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/NxBigInteger.h"

namespace nx::bigint_words {

// Fails an operation whose arguments it cannot take.
[[noreturn]] inline void InvalidArgs() {
  throw Exception(SInvalidInputArgs);
}

void TrimMag(TBigWords& m);
inline bool IsZeroMag(const TBigWords& m) noexcept {
  return m.size() == 1 && m[0] == 0;
}
// -1, 0 or 1; both trimmed.
int CompareMag(const TBigWords& a, const TBigWords& b) noexcept;
// Schoolbook product, trimmed.
TBigWords MulMag(const uint32_t* a, size_t na, const uint32_t* b, size_t nb);
// m = m * mul + add.
void MulAddWord(TBigWords& m, uint32_t mul, uint32_t add);
// m = m + v.
void AddWord64(TBigWords& m, uint64_t v);
// a - b for a >= b, trimmed.
TBigWords SubMag(const TBigWords& a, const TBigWords& b);
// a mod d for a non-zero d.
uint32_t ModWord(const TBigWords& a, uint32_t d) noexcept;
// Short division in place (the quotient is trimmed); returns the remainder.
uint32_t DivWordInPlace(TBigWords& a, uint32_t d);
// Quotient and remainder of trimmed a by trimmed, non-zero b (either output
// may be null): short division for a one-word divisor, Knuth's algorithm D
// otherwise.
void DivModMag(const TBigWords& a, const TBigWords& b, TBigWords* q, TBigWords* r);
// a * 2^s and floor(a / 2^s), trimmed; lost tells whether set bits were
// shifted out.
TBigWords ShlMag(const TBigWords& a, int32_t s);
TBigWords ShrMag(const TBigWords& a, int32_t s, bool* lost = nullptr);

}  // namespace nx::bigint_words
