/*
 * Does arithmetic on unsigned numbers held as arrays of 32-bit words, with 64-bit intermediates
 * carrying the overflow from word to word. Routines that can leave zero words on top finish with
 * TrimMag, because CompareMag and the divisions take the length and the top word as meaningful.
 * DivModMag first compares its operands, then hands one-word divisors to DivWordInPlace and longer
 * ones to MultiByteDivide, whose size preconditions those two tests establish.
 */
#include "crypto/NxBigInteger_Words.h"

#include <algorithm>
#include <bit>

namespace nx::bigint_words {

// Stops at one word so that zero keeps its single word: {5, 0, 0} becomes {5}, {0, 0} becomes {0},
// and an empty array also becomes {0}.
void TrimMag(TBigWords& m) {
  while (m.size() > 1 && m.back() == 0) m.pop_back();
  if (m.empty()) m.push_back(0);
}

int CompareMag(const TBigWords& a, const TBigWords& b) noexcept {
  // Length alone decides only because both are trimmed; an untrimmed {1, 0} would wrongly rank
  // above {7}.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = a.size(); i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

TBigWords MulMag(const uint32_t* a, size_t na, const uint32_t* b, size_t nb) {
  TBigWords r(na + nb, 0);
  for (size_t i = 0; i < na; ++i) {
    // Skipping the row is sound because r[i + nb] is still zero: earlier rows reach no further
    // than r[i + nb - 1].
    if (a[i] == 0) continue;
    const uint64_t ai = a[i];
    uint64_t carry = 0;
    for (size_t j = 0; j < nb; ++j) {
      // Cannot overflow: (2^32-1)^2 + 2*(2^32-1) is exactly 2^64-1.
      const uint64_t t = ai * b[j] + r[i + j] + carry;
      r[i + j] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    // Assigned, not added, since no earlier row has written this word.
    r[i + nb] = static_cast<uint32_t>(carry);
  }
  TrimMag(r);
  return r;
}

// Starts the carry at add, so one pass does both steps: {0xFFFFFFFF} * 10 + 5 leaves 0xFFFFFFFB
// with carry 9, giving {0xFFFFFFFB, 9}.
void MulAddWord(TBigWords& m, uint32_t mul, uint32_t add) {
  uint64_t carry = add;
  for (uint32_t& w : m) {
    const uint64_t t = uint64_t{w} * mul + carry;
    w = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
  if (carry != 0) m.push_back(static_cast<uint32_t>(carry));
  // Needed when mul is 0, which clears every word but keeps the length.
  TrimMag(m);
}

// Keeps the unadded part of v and the running carry together in v, so the loop ends once both are
// used up. Adding 1 to {0xFFFFFFFF} stores 0, leaves v = 1, appends a word and gives {0, 1}.
void AddWord64(TBigWords& m, uint64_t v) {
  for (size_t i = 0; v != 0; ++i) {
    if (i == m.size()) m.push_back(0);
    const uint64_t t = uint64_t{m[i]} + static_cast<uint32_t>(v);
    m[i] = static_cast<uint32_t>(t);
    v = (v >> 32) + (t >> 32);
  }
}

TBigWords SubMag(const TBigWords& a, const TBigWords& b) {
  TBigWords r(a.size());
  uint64_t borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // Words beyond the end of b count as zero. With a < b the last borrow would be dropped and the
    // result wrap.
    const uint64_t t = uint64_t{a[i]} - (i < b.size() ? b[i] : 0) - borrow;
    r[i] = static_cast<uint32_t>(t);
    // A negative difference wraps and fills the high half: 0 - 1 stores 0xFFFFFFFF and borrows 1.
    borrow = (t >> 32) != 0 ? 1 : 0;
  }
  TrimMag(r);
  return r;
}

uint32_t ModWord(const TBigWords& a, uint32_t d) noexcept {
  uint64_t rem = 0;
  // The remainder stays below d, so shifting it up by 32 bits cannot overflow.
  for (size_t i = a.size(); i-- > 0;) rem = ((rem << 32) | a[i]) % d;
  return static_cast<uint32_t>(rem);
}

uint32_t DivWordInPlace(TBigWords& a, uint32_t d) {
  uint64_t rem = 0;
  for (size_t i = a.size(); i-- > 0;) {
    const uint64_t cur = (rem << 32) | a[i];
    // Fits one word because rem < d. For {0, 1} / 10 the top word gives 0 remainder 1, then 2^32 /
    // 10 gives 429496729 remainder 6.
    a[i] = static_cast<uint32_t>(cur / d);
    rem = cur % d;
  }
  TrimMag(a);
  return static_cast<uint32_t>(rem);
}

namespace {

// Knuth, The Art of Computer Programming vol. 2, 4.3.1, algorithm D, for a
// divisor of n >= 2 words and a dividend of m >= n words.
void MultiByteDivide(const TBigWords& a, const TBigWords& b, TBigWords* q, TBigWords* r) {
  // n >= 2 is needed because vn[n - 2] is read, and m >= n keeps the unsigned m - n + 1 from
  // wrapping. The divisor's top word must be non-zero, or s would be 32, an undefined shift.
  const size_t n = b.size(), m = a.size();
  // Normalise: shift so that the divisor's top bit is set.
  const int s = std::countl_zero(b.back());
  TBigWords vn(n), un(m + 1);
  for (size_t i = n; i-- > 0;)
    vn[i] = (b[i] << s) | (s != 0 && i > 0 ? b[i - 1] >> (32 - s) : 0);
  // The extra word takes the bits shifted out of the dividend. Scaling both operands by 2^s leaves
  // the quotient unchanged but scales the remainder, which is shifted back at the end.
  un[m] = s != 0 ? a[m - 1] >> (32 - s) : 0;
  for (size_t i = m; i-- > 0;)
    un[i] = (a[i] << s) | (s != 0 && i > 0 ? a[i - 1] >> (32 - s) : 0);

  TBigWords quot(m - n + 1, 0);
  const uint64_t vTop = vn[n - 1], vNext = vn[n - 2];
  for (size_t j = m - n + 1; j-- > 0;) {
    // Trial quotient from the top two words, corrected with the third.
    const uint64_t num = (uint64_t{un[j + n]} << 32) | un[j + n - 1];
    uint64_t qhat = num / vTop;
    uint64_t rhat = num % vTop;
    // With the divisor normalised, this leaves qhat at most one too large. Once rhat exceeds 32
    // bits the test could no longer succeed and rhat << 32 would overflow, hence the break.
    while (qhat > 0xFFFFFFFFu || qhat * vNext > ((rhat << 32) | un[j + n - 2])) {
      --qhat;
      rhat += vTop;
      if (rhat > 0xFFFFFFFFu) break;
    }
    // Multiply and subtract.
    uint64_t carry = 0, borrow = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint64_t p = qhat * vn[i] + carry;
      carry = p >> 32;
      const uint64_t t = uint64_t{un[i + j]} - static_cast<uint32_t>(p) - borrow;
      un[i + j] = static_cast<uint32_t>(t);
      borrow = (t >> 32) != 0 ? 1 : 0;
    }
    const uint64_t t = uint64_t{un[j + n]} - carry - borrow;
    un[j + n] = static_cast<uint32_t>(t);
    // A non-zero high half means that the subtraction went below zero.
    if ((t >> 32) != 0) {
      // The trial quotient was one too large: add the divisor back.
      --qhat;
      uint64_t c = 0;
      for (size_t i = 0; i < n; ++i) {
        const uint64_t sum = uint64_t{un[i + j]} + vn[i] + c;
        un[i + j] = static_cast<uint32_t>(sum);
        c = sum >> 32;
      }
      // The carry out of this sum cancels the earlier borrow, so the cast drops it on purpose.
      un[j + n] = static_cast<uint32_t>(un[j + n] + c);
    }
    quot[j] = static_cast<uint32_t>(qhat);
  }
  if (q) {
    TrimMag(quot);
    *q = std::move(quot);
  }
  if (r) {
    TBigWords rem(n);
    for (size_t i = 0; i < n; ++i)
      rem[i] = (un[i] >> s) | (s != 0 ? un[i + 1] << (32 - s) : 0);
    TrimMag(rem);
    *r = std::move(rem);
  }
}

}  // namespace

void DivModMag(const TBigWords& a, const TBigWords& b, TBigWords* q, TBigWords* r) {
  if (CompareMag(a, b) < 0) {
    if (q) *q = TBigWords{0};
    if (r) *r = a;
    return;
  }
  // Algorithm D reads a second divisor word, so one-word divisors must be dealt with here.
  if (b.size() == 1) {
    TBigWords quot = a;
    const uint32_t rem = DivWordInPlace(quot, b[0]);
    if (q) *q = std::move(quot);
    if (r) *r = TBigWords{rem};
    return;
  }
  MultiByteDivide(a, b, q, r);
}

// Needs s >= 0. One spare word receives the bits pushed off the top: {0x80000001} shifted by 33
// gives {0, 2, 1}.
TBigWords ShlMag(const TBigWords& a, int32_t s) {
  const size_t words = static_cast<size_t>(s) / 32;
  const int bits = s % 32;
  TBigWords r(a.size() + words + 1, 0);
  for (size_t i = 0; i < a.size(); ++i) {
    // OR keeps the high bits that the previous word carried into this one.
    r[i + words] |= a[i] << bits;
    if (bits != 0) r[i + words + 1] = a[i] >> (32 - bits);
  }
  TrimMag(r);
  return r;
}

TBigWords ShrMag(const TBigWords& a, int32_t s, bool* lost) {
  const size_t words = static_cast<size_t>(s) / 32;
  const int bits = s % 32;
  if (lost) {
    bool any = false;
    for (size_t i = 0; i < std::min(words, a.size()) && !any; ++i) any = a[i] != 0;
    // After the words dropped whole, checks the low bits cut from the first kept word: {5} shifted
    // by 1 gives 2 and sets lost.
    if (!any && bits != 0 && words < a.size()) any = (a[words] & ((uint32_t{1} << bits) - 1)) != 0;
    *lost = any;
  }
  // Also keeps the size subtraction below from wrapping.
  if (words >= a.size()) return TBigWords{0};
  TBigWords r(a.size() - words);
  for (size_t i = 0; i < r.size(); ++i) {
    const uint32_t lo = a[i + words];
    const uint32_t hi = i + words + 1 < a.size() ? a[i + words + 1] : 0;
    r[i] = bits != 0 ? (lo >> bits) | (hi << (32 - bits)) : lo;
  }
  TrimMag(r);
  return r;
}

}  // namespace nx::bigint_words
