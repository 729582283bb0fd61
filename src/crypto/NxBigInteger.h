// Signed integers of unlimited size: construction from machine integers,
// bytes, words, text and BCD; comparison, arithmetic, shifts and bits,
// conversion back to bytes and text; modular arithmetic with Barrett
// reduction, inverses, probable primes, and polynomials over GF(2).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/CLRClasses.h"
#include "core/NxTypes.h"
#include "platform/Classes.h"
#include "platform/FMTBcd.h"
#include "platform/SyncObjs.h"

namespace nx {

inline constexpr const char* SValueNegativeUnderflow = "Value negative underflow";
inline constexpr const char* SRadixRange = "Radix must be in following range: [2..36]";
inline constexpr const char* SOnlyPositiveExponent = "Only positive exponent is allowed";
inline constexpr const char* SNoInverse = "The BigInteger value has no inverse";
inline constexpr const char* SInternalError = "Internal Error";

class IWvRandom;

// Allocator that overwrites the memory it hands back with zeros, so that no
// word of a value (a key, a password block) outlives its vector, not even
// after the vector has grown into a new block. TUpstream provides the memory.
template <class T, class TUpstream = std::allocator<T>>
struct TWipingAllocator {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = TWipingAllocator<U, TUpstream>;
  };
  TWipingAllocator() noexcept = default;
  template <class U>
  TWipingAllocator(const TWipingAllocator<U, TUpstream>&) noexcept {}
  T* allocate(std::size_t n) {
    TBase base;
    return std::allocator_traits<TBase>::allocate(base, n);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    volatile unsigned char* b = reinterpret_cast<volatile unsigned char*>(p);
    for (std::size_t i = 0; i < n * sizeof(T); ++i) b[i] = 0;
    TBase base;
    std::allocator_traits<TBase>::deallocate(base, p, n);
  }
  template <class U>
  bool operator==(const TWipingAllocator<U, TUpstream>&) const noexcept {
    return true;
  }

 private:
  using TBase = typename std::allocator_traits<TUpstream>::template rebind_alloc<T>;
};

// 32-bit words that are wiped when freed.
using TBigWords = std::vector<uint32_t, TWipingAllocator<uint32_t>>;

// A signed integer of any size.
//
// FData holds the value in two's complement, 32 bits a word, least
// significant word first; FDataLength words are in use. The word above them
// (FData[FDataLength]), when the array has one, is the sign word: $FFFFFFFF
// marks a negative value, which then equals the used words read unsigned
// minus 2^(32 * FDataLength). Values are kept canonical: the shortest word
// count (at least 1) whose top used word is not zero, so -1 is one word
// $FFFFFFFF, -2^32 the two words 0, $FFFFFFFF, and zero one word 0. The
// comparisons rely on it.
//
// Every operation returning a value returns a new object owned by the caller;
// the operands stay unchanged except for the operations marked "in place".
// Failures raise Exception with the texts above (division by zero raises
// EDivByZero). Values are not synchronised: several threads may read one
// value, none may change it meanwhile. A value used as a modulus caches its
// reduction data under its own lock, so one modulus may serve several
// threads; changing a value in place discards that data.
class TBigInteger : public TPersistent {
  NX_DECLARE_CLASS(TBigInteger)

 public:
  using TPtr = std::unique_ptr<TBigInteger>;

  // An empty work value: no words, FDataLength 0 (reads as zero).
  TBigInteger();
  // Value as a signed number, or with IsPositive as an unsigned 64-bit one
  // (-1 gives 2^64 - 1).
  explicit TBigInteger(int64_t Value, bool IsPositive = false);
  TBigInteger(const TBigInteger& Src);
  // Text in a radix: optional leading "-", digits 0-9 and letters A-Z in
  // either case, surrounding blanks ignored; blank text gives zero. A digit
  // the radix does not cover raises "Invalid input arguments", a minus sign
  // before zero "Value negative underflow".
  TBigInteger(std::string_view Value, int32_t Radix);
  // Unsigned big-endian bytes (first byte most significant); never negative.
  explicit TBigInteger(const TBytes& Data);
  // Count bytes from Offset; "Invalid input arguments" when they are not all
  // inside Data.
  TBigInteger(const TBytes& Data, int32_t Offset, int32_t Count);
  // Words, most significant first.
  explicit TBigInteger(const TCardinalArray& Data);
  // The BCD's digits read as an integer with the BCD's sign; its decimal
  // places are not applied (-1.5 gives -15).
  explicit TBigInteger(const TBcd& Value);
  TBigInteger& operator=(const TBigInteger&) = delete;
  // Zeroes the words.
  ~TBigInteger() override;

  // ---- Comparison ----
  // False for nil.
  bool Equal(const TBigInteger* bi) const noexcept;
  bool NotEqual(const TBigInteger* bi) const noexcept { return !Equal(bi); }
  bool Greater(const TBigInteger& bi) const noexcept { return Compare(bi) > 0; }
  bool Less(const TBigInteger& bi) const noexcept { return Compare(bi) < 0; }
  bool GreaterOrEqual(const TBigInteger& bi) const noexcept { return Compare(bi) >= 0; }
  bool LessOrEqual(const TBigInteger& bi) const noexcept { return Compare(bi) <= 0; }
  bool IsNegative() const noexcept {
    return static_cast<int32_t>(FData.size()) > FDataLength && FData[FDataLength] == 0xFFFFFFFFu;
  }
  bool IsNegativeOrZero() const noexcept {
    return IsNegative() || FDataLength == 0 || (FDataLength == 1 && FData[0] == 0);
  }
  // Bit 0 of the two's complement (so -1 is odd).
  bool IsOdd() const noexcept { return FDataLength > 0 && (FData[0] & 1) != 0; }
  // A copy of the greater (smaller) operand; of bi when they are equal.
  TPtr Max_(const TBigInteger& bi) const;
  TPtr Min_(const TBigInteger& bi) const;

  // ---- Arithmetic ----
  TPtr Add(const TBigInteger& bi) const;
  TPtr Add(int64_t Value) const;
  TPtr Minus(const TBigInteger& bi) const;
  TPtr Minus(int64_t Value) const;
  TPtr Negate() const;
  TPtr Abs() const;
  TPtr Mul(const TBigInteger& bi) const;
  TPtr Mul(int64_t Value) const;
  // Quotient truncated toward zero (-7 Div_ 2 is -3).
  TPtr Div_(const TBigInteger& bi) const;
  // Least non-negative residue modulo |bi| (-7 Mod_ 2 is 1).
  TPtr Mod_(const TBigInteger& bi) const;
  TPtr Mod_(int64_t Value) const;

  // ---- Shifts and bits ----
  // Multiplied by 2^ShiftVal; a copy for ShiftVal <= 0.
  TPtr Shl_(int32_t ShiftVal) const;
  // floor(value / 2^ShiftVal), for negative values too (-3 Shr_ 1 is -2);
  // a copy for ShiftVal <= 0.
  TPtr Shr_(int32_t ShiftVal) const;
  // In place: one bit to the right; meant for non-negative values.
  void Shr_1();
  // In place: sets bit BitNum (bit 0 is the lowest), growing the value as
  // needed; the word count is not trimmed afterwards.
  void SetBit(int32_t BitNum);
  // 1 or 0 (0 beyond the used words).
  int32_t GetBit(int32_t BitNum) const noexcept;
  // Significant bits of a non-negative value (0 for zero); a negative value
  // raises "Value negative underflow".
  int32_t BitCount() const;
  // Word-wise operations meant for non-negative operands; the results are
  // never negative. Or_/And_ extend the shorter operand by its sign (two's
  // complement), Xor_ copies the longer one's extra words.
  TPtr Or_(const TBigInteger& bi) const;
  TPtr And_(const TBigInteger& bi) const;
  TPtr Xor_(const TBigInteger& bi) const;
  // In place form of Xor_.
  void XorSelf(const TBigInteger& bi);

  // ---- Conversion out ----
  // Upper-case digits with a leading "-" for a negative value. A radix
  // outside 2..36 raises "Radix must be in following range: [2..36]".
  std::string ToString(int32_t Radix = 10) const;
  // The non-negative value as unsigned big-endian bytes: minimal length for
  // Count -1 (one zero byte for zero), else exactly Count bytes with leading
  // zeros. A Count that is 0, below -1 or below the value's byte length
  // raises "Invalid input arguments".
  TBytes GetBytes(int32_t Count = -1) const;
  // Minimal little-endian bytes of the non-negative value.
  TBytes GetBytesLE() const;
  // The used words, least significant first, without the sign word.
  TLongWordArr GetData() const;
  // The low 64 (32) bits of the used words, in two's complement.
  uint64_t LongValue() const noexcept;
  uint32_t IntValue() const noexcept { return FDataLength > 0 ? FData[0] : 0; }
  int32_t DataLength() const noexcept { return FDataLength; }

  // Writes bi's minimal big-endian bytes into Dest from Offset, least
  // significant byte first; returns the byte count.
  static int32_t PutBigIntegerLE(const TBigInteger& bi, TBytes& Dest, int32_t Offset);
  // Count little-endian bytes from Offset of Src, without their most
  // significant zero bytes (one is kept), in big-endian order.
  static TBytes GetBigIntegerLE(const TBytes& Src, int32_t Offset, int32_t Count);
  static TBytes GetBigIntegerLE(const TBytes& Src);

  // ---- Modular arithmetic and primes ----
  // this^exp modulo |n|, by binary exponentiation with Barrett reduction;
  // the reduction data is built once and kept in n. A negative exponent or
  // base raises "Only positive exponent is allowed", a zero n EDivByZero.
  TPtr ModPow(const TBigInteger& exp, const TBigInteger& n) const;
  // Builds this value's Barrett data once; later calls return at once.
  void PrepareForBarrettReduction() const;
  // This non-negative value modulo n, which must be prepared ("Invalid input
  // arguments" otherwise).
  TPtr BarrettReduction(const TBigInteger& n) const;
  // (this * bi) modulo a prepared modulus.
  TPtr ModMul(const TBigInteger& bi, const TBigInteger& modulus) const;
  // x in 0 .. modulus - 1 with this * x = 1 modulo modulus; "The BigInteger
  // value has no inverse" when there is none.
  TPtr ModInverse(const TBigInteger& modulus) const;
  // Greatest common divisor of the magnitudes; gcd(x, 0) = |x|.
  TPtr gcd(const TBigInteger& bi) const;
  // In place: a random non-negative value of exactly Bits bits (a multiple
  // of 32 also sets the second-highest bit). "Internal Error" without Rand.
  void GenRandomBits(int32_t Bits, IWvRandom* Rand);
  // A random odd probable prime of Bits bits (at least 2).
  static TPtr GenPseudoPrime(int32_t Bits, int32_t Confidence, IWvRandom* Rand);
  // Trial division by the primes below 2000, then Confidence Rabin-Miller
  // rounds, on the magnitude.
  bool IsProbablePrime(int32_t Confidence) const;

  // ---- Polynomials over GF(2) ----
  // Bit i is the coefficient of t^i. A modulus is a trinomial or pentanomial
  // with a constant term, prepared once; the operations raise "Invalid input
  // arguments" for a nil or unprepared modulus and for an element without
  // inverse.
  void PrepareForGF2mCalc() const;
  // The positions of the modulus's set bits, highest first.
  TIntArr GetSetBitsArray() const;
  TPtr Mod_GF2m(const TBigInteger* modulus) const;
  TPtr ModSqr_GF2m(const TBigInteger* modulus) const;
  TPtr ModMul_GF2m(const TBigInteger& bi, const TBigInteger* modulus) const;
  TPtr ModInv_GF2m(const TBigInteger* modulus) const;
  TPtr ModDiv_GF2m(const TBigInteger& bi, const TBigInteger* modulus) const;

  // ---- Other ----
  // Copies another TBigInteger's value; other sources raise EConvertError.
  void Assign(const TPersistent* Source) override;
  // In place: zero.
  void SetToZero();

 private:
  // Or_ and And_: op over the longer operand's words and the shorter one's
  // sign-extended words.
  TPtr Combine(const TBigInteger& bi, uint32_t (*op)(uint32_t, uint32_t)) const;
  // -1, 0 or 1 by the ordering of Greater and Less.
  int Compare(const TBigInteger& bi) const noexcept;
  // Word i of the two's complement, sign-extended beyond the used words.
  uint32_t WordAt(int32_t i) const noexcept {
    if (i < FDataLength) return FData[i];
    return IsNegative() ? 0xFFFFFFFFu : 0;
  }
  // Stores words read as two's complement with the given sign (a negative
  // value equals the words read unsigned minus 2^(32 * size)) in canonical
  // form.
  void SetWords(TBigWords&& w, bool negative);
  // Stores -mag (negative) or mag in canonical form.
  void SetMagnitude(TBigWords&& mag, bool negative);
  // |value|, at least one word, no top zero words.
  TBigWords Magnitude() const;
  static TPtr FromMagnitude(TBigWords&& mag, bool negative);
  // Drops top zero words of a non-negative value (at least one stays).
  void Truncate() noexcept;
  // Discards the reduction data cached in a value used as a modulus.
  void ClearCachedData();
  // x (trimmed, non-negative) modulo this prepared modulus.
  TBigWords Reduce(const TBigWords& x) const;
  bool RabinMillerTest(int32_t Confidence) const;
  static IWvRandom& ModuleRandom();

  TBigWords FData;
  int32_t FDataLength = 0;
  // Data of this value as a modulus, built on first use. FR1 and FR2 are the
  // Barrett reduction's scratch values, FConstant floor(2^(64k) / this) for
  // k words; FPolyArrray the set bits of a GF(2) modulus. FLock guards them
  // and every reduction that uses the scratch values.
  mutable TCriticalSection FLock;
  mutable std::atomic<bool> FIsPrepared{false};
  mutable std::unique_ptr<TBigInteger> FR1, FR2, FConstant;
  mutable std::atomic<bool> FIsPolyPrepared{false};
  mutable TIntArr FPolyArrray;
};

}  // namespace nx
