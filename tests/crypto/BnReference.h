// OpenSSL's big numbers as the reference for TBigInteger, and random
// operands shaped to reach word boundaries and carry chains.
#pragma once

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "crypto/NxBigInteger.h"

namespace nx::testing_bn {

struct TBnFree {
  void operator()(BIGNUM* b) const noexcept { BN_free(b); }
};
struct TCtxFree {
  void operator()(BN_CTX* c) const noexcept { BN_CTX_free(c); }
};
using TBn = std::unique_ptr<BIGNUM, TBnFree>;
using TBnCtx = std::unique_ptr<BN_CTX, TCtxFree>;

inline TBn NewBn() {
  return TBn(BN_new());
}

// The same value as an OpenSSL number (through the magnitude's bytes).
inline TBn ToBn(const TBigInteger& x) {
  const TBytes bytes = x.Abs()->GetBytes();
  TBn r(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
  BN_set_negative(r.get(), x.IsNegative() ? 1 : 0);
  return r;
}

// Hexadecimal digits as TBigInteger::ToString (16) writes them: upper case,
// no leading zero, "-" for a negative value.
inline std::string BnHex(const BIGNUM* b) {
  char* raw = BN_bn2hex(b);
  std::string s(raw);
  OPENSSL_free(raw);
  const size_t digits = s[0] == '-' ? 1 : 0;
  if (s.size() > digits + 1 && s[digits] == '0') s.erase(digits, 1);
  return s;
}

inline std::string BnDec(const BIGNUM* b) {
  char* raw = BN_bn2dec(b);
  std::string s(raw);
  OPENSSL_free(raw);
  return s;
}

// The representation rules every result must keep: at least one used word,
// and the shortest word count whose top word is not zero (zero: one word 0).
inline ::testing::AssertionResult IsCanonical(const TBigInteger& x) {
  const TLongWordArr w = x.GetData();
  if (w.empty()) return ::testing::AssertionFailure() << "no used words";
  const size_t n = w.size();
  if (!x.IsNegative()) {
    if (n > 1 && w[n - 1] == 0) return ::testing::AssertionFailure() << "top zero word";
  } else {
    if (w[n - 1] == 0) return ::testing::AssertionFailure() << "negative with top zero word";
    if (n > 1 && w[n - 1] == 0xFFFFFFFFu && w[n - 2] != 0)
      return ::testing::AssertionFailure() << "redundant top $FFFFFFFF word";
  }
  return ::testing::AssertionSuccess();
}

// Checks the value and its form against the reference.
inline ::testing::AssertionResult Same(const TBigInteger& ours, const BIGNUM* ref) {
  const std::string got = ours.ToString(16), want = BnHex(ref);
  if (got != want) return ::testing::AssertionFailure() << "got " << got << ", want " << want;
  return IsCanonical(ours);
}

// A pair of equal operands, ours and OpenSSL's.
struct TOperand {
  TBigInteger::TPtr Big;
  TBn Bn;
};

// Random operands up to MaxBits bits in several shapes: plain random bits,
// zero, one word, powers of two and their neighbours, long runs of $FF bytes
// broken by zero bytes (carry and borrow chains), each possibly negative.
class TOperandSource {
 public:
  explicit TOperandSource(uint32_t seed, int maxBits = 4096) : FRng(seed), FMaxBits(maxBits) {}

  TOperand Next(bool allowNegative = true) {
    TBytes mag;
    const int bits = Uniform(1, FMaxBits);
    const int bytes = (bits + 7) / 8;
    switch (Uniform(0, 9)) {
      case 0:  // zero
        mag = {0};
        break;
      case 1:  // one word
        mag = RandomBytes(Uniform(1, 4));
        break;
      case 2:  // 2^k
      case 3:  // 2^k - 1, 2^k + 1
        mag.assign(static_cast<size_t>(bits / 8 + 1), 0);
        mag[0] = static_cast<uint8_t>(1u << (bits % 8));
        if (Uniform(0, 2) == 0) {
          mag.back() = 1;
        } else if (Uniform(0, 1) == 0) {
          mag.assign(static_cast<size_t>(bytes), 0xFF);
          mag[0] = static_cast<uint8_t>(0xFFu >> ((8 - bits % 8) % 8));
        }
        break;
      case 4:  // all ones with a few holes
        mag.assign(static_cast<size_t>(bytes), 0xFF);
        for (int i = Uniform(0, 3); i > 0; --i) mag[static_cast<size_t>(Uniform(0, bytes - 1))] = 0;
        break;
      default:
        mag = RandomBytes(bytes);
        break;
    }
    TOperand op;
    op.Big = std::make_unique<TBigInteger>(mag);
    op.Bn = TBn(BN_bin2bn(mag.data(), static_cast<int>(mag.size()), nullptr));
    if (allowNegative && Uniform(0, 2) == 0 && !BN_is_zero(op.Bn.get())) {
      op.Big = op.Big->Negate();
      BN_set_negative(op.Bn.get(), 1);
    }
    return op;
  }

  int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(FRng); }
  uint64_t Word64() { return (uint64_t{FRng()} << 32) | FRng(); }
  TBytes RandomBytes(int n) {
    TBytes b(static_cast<size_t>(n));
    for (auto& x : b) x = static_cast<uint8_t>(FRng());
    return b;
  }

 private:
  std::mt19937 FRng;
  int FMaxBits;
};

}  // namespace nx::testing_bn
