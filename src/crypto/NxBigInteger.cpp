/*
 * Implements signed integers of arbitrary size, stored as 32-bit words with the least significant
 * first and a sign word above them. Negative values are kept in two's complement, and FDataLength
 * counts the words without the sign word. Addition, subtraction, comparison and the bit operations
 * work on these words directly, while multiplication, division, shifts by a count and text output
 * go through Magnitude and, where they yield a number, back through FromMagnitude. SetWords brings
 * results to one shortest form, on which Compare depends. Most operations return a new object; the
 * few that change the object in place call ClearCachedData first.
 */
#include "crypto/NxBigInteger.h"

#include <algorithm>
#include <bit>
#include <climits>

#include "crypto/NxBigInteger_Words.h"

namespace nx {

using namespace bigint_words;

NX_DEFINE_CLASS(TBigInteger, TPersistent)

namespace {

// The sign word of a negative value, and also the largest value one word can hold.
constexpr uint32_t kOnes = 0xFFFFFFFFu;

// Digit value of a character (letters in either case); anything else gets a
// value that no radix reaches.
int32_t DigitValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return INT32_MAX;
}

constexpr const char* kDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

}  // namespace

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

TBigInteger::TBigInteger() = default;

// With IsPositive set, the 64 bits are read as unsigned: -1 becomes 2^64 - 1 instead of minus one.
TBigInteger::TBigInteger(int64_t Value, bool IsPositive) {
  const bool negative = !IsPositive && Value < 0;
  // Two's complement of a negative Int64 read unsigned is 2^64 - |Value|.
  const uint64_t u = static_cast<uint64_t>(Value);
  // Negating in unsigned arithmetic also covers the smallest Int64, whose magnitude 2^63 has no
  // signed 64-bit form.
  const uint64_t mag = negative ? ~u + 1 : u;
  SetMagnitude(TBigWords{static_cast<uint32_t>(mag), static_cast<uint32_t>(mag >> 32)}, negative);
}

TBigInteger::TBigInteger(const TBigInteger& Src)
    : TPersistent(Src), FData(Src.FData), FDataLength(Src.FDataLength) {}

TBigInteger::TBigInteger(std::string_view Value, int32_t Radix) {
  // Trim blanks and control characters at both ends.
  size_t b = 0, e = Value.size();
  while (b < e && static_cast<unsigned char>(Value[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(Value[e - 1]) <= ' ') --e;
  std::string_view text = Value.substr(b, e - b);
  // One minus sign is accepted, a plus sign is not. Text that is empty or holds only zeros gives
  // 0. For "-1F" in radix 16 the accumulator goes 0, 1, 31, and the value is stored as the word
  // $FFFFFFE1 under a negative sign word.
  const bool minus = !text.empty() && text[0] == '-';
  if (minus) text.remove_prefix(1);
  while (!text.empty() && text[0] == '0') text.remove_prefix(1);
  // Check every digit first, from the last one back, then accumulate.
  for (size_t i = text.size(); i-- > 0;)
    if (DigitValue(text[i]) >= Radix) InvalidArgs();
  TBigWords acc{0};
  for (char c : text) MulAddWord(acc, static_cast<uint32_t>(Radix), static_cast<uint32_t>(DigitValue(c)));
  // The digits form a non-negative number: "-0" and a lone "-" are refused.
  if (minus && IsZeroMag(acc)) throw Exception(SValueNegativeUnderflow);
  SetMagnitude(std::move(acc), minus);
}

TBigInteger::TBigInteger(const TBytes& Data) : TBigInteger(Data, 0, static_cast<int32_t>(Data.size())) {}

TBigInteger::TBigInteger(const TBytes& Data, int32_t Offset, int32_t Count) {
  // The sum is formed in 64 bits, so a large Offset plus Count cannot overflow and slip past the
  // test.
  if (Offset < 0 || Count < 0 || static_cast<int64_t>(Data.size()) < int64_t{Offset} + Count)
    InvalidArgs();
  // The size is rounded up to whole words, with at least one, so Count = 0 gives the value 0. The
  // bytes 01 02 03 04 05 fill two words, $02030405 and $00000001. The result is non-negative
  // whatever the top bit is.
  TBigWords w(std::max<size_t>(1, (static_cast<size_t>(Count) + 3) / 4), 0);
  // Byte Offset + Count - 1 is the least significant.
  for (int32_t i = 0; i < Count; ++i) {
    const uint32_t byte = Data[static_cast<size_t>(Offset + Count - 1 - i)];
    w[static_cast<size_t>(i) / 4] |= byte << (8 * (i % 4));
  }
  SetWords(std::move(w), false);
}

TBigInteger::TBigInteger(const TCardinalArray& Data) {
  // Data comes with its most significant word first, so it is reversed for storage. An empty array
  // becomes 0 in SetWords.
  TBigWords w(Data.rbegin(), Data.rend());
  SetWords(std::move(w), false);
}

TBigInteger::TBigInteger(const TBcd& Value) {
  const int32_t precision = Value.Precision;
  if (precision > MaxFMTBcdDigits) InvalidArgs();
  // Digits two to a byte, high nibble first; an odd precision leaves the low
  // nibble of the last byte unused.
  TBigWords acc{0};
  // With precision 3 and the bytes $12 $30, the first pass gives 12 and the second 12 * 10 + 3 =
  // 123.
  for (int32_t i = 0; i < precision; i += 2) {
    const uint8_t byte = Value.Fraction[i / 2];
    if (i + 1 < precision)
      MulAddWord(acc, 100, static_cast<uint32_t>((byte >> 4) * 10 + (byte & 0x0F)));
    else
      MulAddWord(acc, 10, byte >> 4);
  }
  // A zero with the sign bit set becomes plain 0, because SetMagnitude ignores the sign of zero.
  SetMagnitude(std::move(acc), (Value.SignSpecialPlaces & BcdSignBit) != 0);
}

TBigInteger::~TBigInteger() = default;  // TBigWords wipes the words

// ---------------------------------------------------------------------------
// Representation
// ---------------------------------------------------------------------------

void TBigInteger::SetWords(TBigWords&& w, bool negative) {
  // Takes words without a sign word, already in two's complement when negative, and leaves FData
  // one word longer than FDataLength. Equal values must end with equal lengths here, since Compare
  // decides by length first.
  if (w.empty()) w.push_back(0);
  if (!negative) {
    TrimMag(w);
  } else {
    // A top zero word would read as a smaller magnitude one word shorter:
    // keep it and add the $FFFFFFFF word above. Top $FFFFFFFF words are
    // redundant while the word below is not zero.
    if (w.back() == 0) w.push_back(kOnes);
    while (w.size() > 1 && w.back() == kOnes && w[w.size() - 2] != 0) w.pop_back();
  }
  FDataLength = static_cast<int32_t>(w.size());
  w.push_back(negative ? kOnes : 0);  // the sign word
  FData = std::move(w);
}

void TBigInteger::SetMagnitude(TBigWords&& mag, bool negative) {
  TrimMag(mag);
  // Zero must not take the negative path: its complement is all zero words, which under a negative
  // sign word would stand for another number.
  if (negative && !IsZeroMag(mag)) {
    // Two's complement over the magnitude's words: 2^(32 n) - |value|.
    uint64_t carry = 1;
    // The magnitude 5 becomes $FFFFFFFB. The magnitude 2^32, held as the words 0 and 1, becomes 0
    // with a carry and then $FFFFFFFF.
    for (uint32_t& x : mag) {
      const uint64_t t = uint64_t{static_cast<uint32_t>(~x)} + carry;
      x = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    SetWords(std::move(mag), true);
  } else {
    SetWords(std::move(mag), false);
  }
}

TBigInteger::TPtr TBigInteger::FromMagnitude(TBigWords&& mag, bool negative) {
  auto r = std::make_unique<TBigInteger>();
  r->SetMagnitude(std::move(mag), negative);
  return r;
}

TBigWords TBigInteger::Magnitude() const {
  // An object without any words reads as 0.
  if (FDataLength == 0) return TBigWords{0};
  if (!IsNegative()) {
    TBigWords m(FData.begin(), FData.begin() + FDataLength);
    TrimMag(m);
    return m;
  }
  // Negate the used words and the sign word above them.
  TBigWords m(static_cast<size_t>(FDataLength) + 1);
  uint64_t carry = 1;
  // Undoes the complement: -5 is $FFFFFFFB below $FFFFFFFF, which gives 5 and then 0, and TrimMag
  // drops the zero word.
  for (int32_t i = 0; i <= FDataLength; ++i) {
    const uint64_t t = uint64_t{static_cast<uint32_t>(~WordAt(i))} + carry;
    m[i] = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
  TrimMag(m);
  return m;
}

void TBigInteger::Truncate() noexcept {
  // High zero words of a negative value are significant and must stay. For other values only the
  // count shrinks; FData keeps its size.
  if (IsNegative()) return;
  while (FDataLength > 1 && FData[FDataLength - 1] == 0) --FDataLength;
}

// ---------------------------------------------------------------------------
// Comparison
// ---------------------------------------------------------------------------

int TBigInteger::Compare(const TBigInteger& bi) const noexcept {
  const bool neg = IsNegative();
  if (neg != bi.IsNegative()) return neg ? -1 : 1;
  // In the shortest form more words mean a larger magnitude, so the longer of two negative values
  // is the smaller one.
  if (FDataLength != bi.FDataLength) {
    const int longer = FDataLength > bi.FDataLength ? 1 : -1;
    return neg ? -longer : longer;
  }
  // With equal sign and length, unsigned word order is value order for negatives too: -1 is
  // $FFFFFFFF and -5 is $FFFFFFFB, so -1 is greater.
  for (int32_t i = FDataLength - 1; i >= 0; --i)
    if (FData[i] != bi.FData[i]) return FData[i] > bi.FData[i] ? 1 : -1;
  return 0;
}

bool TBigInteger::Equal(const TBigInteger* bi) const noexcept {
  return bi != nullptr && Compare(*bi) == 0;
}

TBigInteger::TPtr TBigInteger::Max_(const TBigInteger& bi) const {
  return std::make_unique<TBigInteger>(Greater(bi) ? *this : bi);
}

TBigInteger::TPtr TBigInteger::Min_(const TBigInteger& bi) const {
  return std::make_unique<TBigInteger>(Less(bi) ? *this : bi);
}

// ---------------------------------------------------------------------------
// Arithmetic
// ---------------------------------------------------------------------------

TBigInteger::TPtr TBigInteger::Add(const TBigInteger& bi) const {
  // One word more than the longer operand holds every sum of two's
  // complement values; its top bit is the sign.
  const int32_t n = std::max(FDataLength, bi.FDataLength) + 1;
  TBigWords w(static_cast<size_t>(n));
  uint64_t carry = 0;
  for (int32_t i = 0; i < n; ++i) {
    // The 64-bit sum holds both words and the carry without overflow. For 1 + (-1) the low words
    // give 0 with carry 1, the upper words 0, $FFFFFFFF and the carry give 0 again, and the result
    // is 0.
    const uint64_t t = uint64_t{WordAt(i)} + bi.WordAt(i) + carry;
    w[i] = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
  auto r = std::make_unique<TBigInteger>();
  const bool negative = (w.back() >> 31) != 0;
  r->SetWords(std::move(w), negative);
  return r;
}

TBigInteger::TPtr TBigInteger::Add(int64_t Value) const {
  return Add(TBigInteger(Value));
}

TBigInteger::TPtr TBigInteger::Minus(const TBigInteger& bi) const {
  const int32_t n = std::max(FDataLength, bi.FDataLength) + 1;
  TBigWords w(static_cast<size_t>(n));
  uint64_t borrow = 0;
  for (int32_t i = 0; i < n; ++i) {
    const uint64_t t = uint64_t{WordAt(i)} - bi.WordAt(i) - borrow;
    w[i] = static_cast<uint32_t>(t);
    // A difference below zero wraps around in 64 bits and sets the upper half, which marks the
    // borrow. For 0 - 1 the word is $FFFFFFFF and the borrow is 1.
    borrow = (t >> 32) != 0 ? 1 : 0;
  }
  auto r = std::make_unique<TBigInteger>();
  const bool negative = (w.back() >> 31) != 0;
  r->SetWords(std::move(w), negative);
  return r;
}

TBigInteger::TPtr TBigInteger::Minus(int64_t Value) const {
  return Minus(TBigInteger(Value));
}

TBigInteger::TPtr TBigInteger::Negate() const {
  return TBigInteger(0).Minus(*this);
}

TBigInteger::TPtr TBigInteger::Abs() const {
  return IsNegative() ? Negate() : std::make_unique<TBigInteger>(*this);
}

TBigInteger::TPtr TBigInteger::Mul(const TBigInteger& bi) const {
  const TBigWords a = Magnitude();
  const TBigWords b = bi.Magnitude();
  // Signs that differ make the product negative; if one factor is 0, SetMagnitude drops the sign.
  return FromMagnitude(MulMag(a.data(), a.size(), b.data(), b.size()),
                       IsNegative() != bi.IsNegative());
}

TBigInteger::TPtr TBigInteger::Mul(int64_t Value) const {
  return Mul(TBigInteger(Value));
}

TBigInteger::TPtr TBigInteger::Div_(const TBigInteger& bi) const {
  const TBigWords a = Magnitude();
  const TBigWords b = bi.Magnitude();
  if (IsZeroMag(b)) throw EDivByZero();
  TBigWords q, r;
  DivModMag(a, b, &q, &r);
  // Dividing magnitudes rounds toward zero: -7 by 2 gives 3 and then -3, whereas Shr_ by one bit
  // gives -4.
  return FromMagnitude(std::move(q), IsNegative() != bi.IsNegative());
}

TBigInteger::TPtr TBigInteger::Mod_(const TBigInteger& bi) const {
  const TBigWords a = Magnitude();
  // Only the magnitude of the modulus counts, so its sign has no effect. For -7 and 3 the
  // remainder of 7 is 1, and 3 - 1 = 2 is returned.
  const TBigWords m = bi.Magnitude();
  if (IsZeroMag(m)) throw EDivByZero();
  TBigWords r;
  DivModMag(a, m, nullptr, &r);
  // The least non-negative residue: m - r for a negative dividend.
  if (IsNegative() && !IsZeroMag(r)) r = SubMag(m, r);
  return FromMagnitude(std::move(r), false);
}

TBigInteger::TPtr TBigInteger::Mod_(int64_t Value) const {
  return Mod_(TBigInteger(Value));
}

// ---------------------------------------------------------------------------
// Shifts and bits
// ---------------------------------------------------------------------------

TBigInteger::TPtr TBigInteger::Shl_(int32_t ShiftVal) const {
  if (ShiftVal <= 0) return std::make_unique<TBigInteger>(*this);
  // Shifting the magnitude keeps the sign: -3 shifted by 1 is -6.
  return FromMagnitude(ShlMag(Magnitude(), ShiftVal), IsNegative());
}

TBigInteger::TPtr TBigInteger::Shr_(int32_t ShiftVal) const {
  if (ShiftVal <= 0) return std::make_unique<TBigInteger>(*this);
  bool lost = false;
  // For -5 shifted by 1, the magnitude 5 gives 2 and a lost bit, so it is raised to 3 and the
  // result is -3.
  TBigWords q = ShrMag(Magnitude(), ShiftVal, &lost);
  // floor() of a negative quotient: one more in magnitude when bits were
  // shifted out.
  if (IsNegative() && lost) AddWord64(q, 1);
  return FromMagnitude(std::move(q), IsNegative());
}

void TBigInteger::Shr_1() {
  ClearCachedData();
  // Runs upward so that the word above is still unshifted when its lowest bit moves down. The
  // words 0 and 1 (2^32) become $80000000 and 0, and Truncate then drops the upper one.
  for (int32_t i = 0; i < FDataLength; ++i) {
    const uint32_t next = i + 1 < FDataLength ? FData[i + 1] : 0;
    FData[i] = (FData[i] >> 1) | (next << 31);
  }
  Truncate();
}

void TBigInteger::SetBit(int32_t BitNum) {
  if (BitNum < 0) InvalidArgs();
  ClearCachedData();
  // Bit 40 is bit 8 of word 1.
  const int32_t index = BitNum / 32;
  // Keep a word above the one set, so that it never becomes the sign word.
  if (index + 1 >= static_cast<int32_t>(FData.size())) FData.resize(static_cast<size_t>(index) + 2, 0);
  FData[index] |= uint32_t{1} << (BitNum % 32);
  // The count only grows; a bit set inside the used words leaves it as it is.
  if (FDataLength < index + 1) FDataLength = index + 1;
}

int32_t TBigInteger::GetBit(int32_t BitNum) const noexcept {
  if (BitNum < 0) return 0;
  const int32_t index = BitNum / 32;
  // Bits above the used words read as 0, also for a negative value, whose stored two's complement
  // words are read as they are.
  if (index >= FDataLength || index >= static_cast<int32_t>(FData.size())) return 0;
  return static_cast<int32_t>((FData[index] >> (BitNum % 32)) & 1);
}

int32_t TBigInteger::BitCount() const {
  // GetBytes and GetBytesLE start with this call and so refuse negative values as well.
  if (IsNegative()) throw Exception(SValueNegativeUnderflow);
  int32_t n = FDataLength;
  while (n > 1 && FData[n - 1] == 0) --n;
  if (n == 0) return 0;
  // The position of the highest set bit plus one: 256 gives 9, and 0 gives 0.
  return 32 * (n - 1) + static_cast<int32_t>(std::bit_width(FData[n - 1]));
}

TBigInteger::TPtr TBigInteger::Combine(const TBigInteger& bi, uint32_t (*op)(uint32_t, uint32_t)) const {
  const TBigInteger& longer = FDataLength >= bi.FDataLength ? *this : bi;
  const TBigInteger& shorter = FDataLength >= bi.FDataLength ? bi : *this;
  TBigWords w(static_cast<size_t>(longer.FDataLength));
  // The longer operand comes first whichever side it was on, so op must not depend on the order of
  // its arguments. The result is stored as non-negative.
  for (int32_t i = 0; i < longer.FDataLength; ++i) w[i] = op(longer.FData[i], shorter.WordAt(i));
  auto r = std::make_unique<TBigInteger>();
  r->SetWords(std::move(w), false);
  return r;
}

TBigInteger::TPtr TBigInteger::Or_(const TBigInteger& bi) const {
  return Combine(bi, [](uint32_t x, uint32_t y) { return x | y; });
}

TBigInteger::TPtr TBigInteger::And_(const TBigInteger& bi) const {
  return Combine(bi, [](uint32_t x, uint32_t y) { return x & y; });
}

TBigInteger::TPtr TBigInteger::Xor_(const TBigInteger& bi) const {
  auto r = std::make_unique<TBigInteger>(*this);
  r->XorSelf(bi);
  return r;
}

void TBigInteger::XorSelf(const TBigInteger& bi) {
  ClearCachedData();
  const int32_t n = std::max(FDataLength, bi.FDataLength);
  // The result is built in separate words, so bi may be this same object, which gives 0.
  TBigWords w(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i)
    w[i] = (i < FDataLength ? FData[i] : 0) ^ (i < bi.FDataLength ? bi.FData[i] : 0);
  SetWords(std::move(w), false);
}

// ---------------------------------------------------------------------------
// Conversion out
// ---------------------------------------------------------------------------

std::string TBigInteger::ToString(int32_t Radix) const {
  if (Radix < 2 || Radix > 36) throw Exception(SRadixRange);
  TBigWords mag = Magnitude();
  if (IsZeroMag(mag)) return "0";
  // Divide by the largest power of the radix that fits a word and spell out
  // each remainder as that many digits.
  uint32_t chunk = static_cast<uint32_t>(Radix);
  int32_t digitsPerChunk = 1;
  // Radix 10 ends with 10^9 and 9 digits. Radix 16 ends with 16^7 and 7 digits, as 16^8 is one
  // more than a word holds.
  while (uint64_t{chunk} * static_cast<uint32_t>(Radix) <= kOnes) {
    chunk *= static_cast<uint32_t>(Radix);
    ++digitsPerChunk;
  }
  std::string reversed;
  while (!IsZeroMag(mag)) {
    uint32_t rem = DivWordInPlace(mag, chunk);
    const bool last = IsZeroMag(mag);
    // Every chunk but the last needs its zeros. 5000000007 first leaves 7, written as 7 and eight
    // zeros, and then 5, written as a single digit.
    for (int32_t d = 0; d < digitsPerChunk && !(last && rem == 0); ++d) {
      reversed.push_back(kDigits[rem % static_cast<uint32_t>(Radix)]);
      rem /= static_cast<uint32_t>(Radix);
    }
  }
  // The text is built backwards, so the sign goes in last.
  if (IsNegative()) reversed.push_back('-');
  return std::string(reversed.rbegin(), reversed.rend());
}

TBytes TBigInteger::GetBytes(int32_t Count) const {
  if (Count == 0 || Count < -1) InvalidArgs();
  const int32_t bits = BitCount();
  if (bits == 0) return TBytes(Count == -1 ? 1 : static_cast<size_t>(Count), 0);
  const int32_t n = (bits + 7) / 8;
  if (Count == -1) Count = n;
  // A Count too small for the value raises instead of cutting bytes off; a larger one pads with
  // zeros in front. 258 gives 01 02, and with Count = 4 it gives 00 00 01 02.
  if (Count < n) InvalidArgs();
  TBytes out(static_cast<size_t>(Count), 0);
  for (int32_t i = 0; i < n; ++i)
    out[static_cast<size_t>(Count - 1 - i)] = static_cast<uint8_t>(FData[i / 4] >> (8 * (i % 4)));
  return out;
}

TBytes TBigInteger::GetBytesLE() const {
  const int32_t bits = BitCount();
  const int32_t n = std::max(1, (bits + 7) / 8);
  TBytes out(static_cast<size_t>(n), 0);
  // The loop uses the byte count without the minimum of 1, so for 0 it reads no word and the
  // single zero byte stays.
  for (int32_t i = 0; i < (bits + 7) / 8; ++i)
    out[i] = static_cast<uint8_t>(FData[i / 4] >> (8 * (i % 4)));
  return out;
}

TLongWordArr TBigInteger::GetData() const {
  // The least significant word comes first, the reverse of what the array constructor expects. The
  // sign word is left out, so -1 and 2^32 - 1 give the same array.
  return TLongWordArr(FData.begin(), FData.begin() + FDataLength);
}

uint64_t TBigInteger::LongValue() const noexcept {
  if (FDataLength == 0) return 0;
  if (FDataLength == 1) return FData[0];
  // Words above the lowest 64 bits are dropped without an error.
  return FData[0] | (uint64_t{FData[1]} << 32);
}

int32_t TBigInteger::PutBigIntegerLE(const TBigInteger& bi, TBytes& Dest, int32_t Offset) {
  const TBytes bytes = bi.GetBytes();
  const int32_t n = static_cast<int32_t>(bytes.size());
  // Dest is not enlarged; it must already have room for the shortest form of bi at Offset. The
  // returned length lets the caller move on to the next field.
  if (Offset < 0 || static_cast<int64_t>(Dest.size()) < int64_t{n} + Offset) InvalidArgs();
  std::copy(bytes.rbegin(), bytes.rend(), Dest.begin() + Offset);
  return n;
}

TBytes TBigInteger::GetBigIntegerLE(const TBytes& Src, int32_t Offset, int32_t Count) {
  if (Offset < 0 || Count < 0 || static_cast<int64_t>(Src.size()) < int64_t{Offset} + Count)
    InvalidArgs();
  int32_t n = Count;
  while (n > 1 && Src[static_cast<size_t>(Offset + n - 1)] == 0) --n;
  // Returns the bytes most significant first without high zeros: 02 01 00 gives 01 02. A lone zero
  // byte is kept, and Count = 0 gives an empty array.
  return TBytes(Src.rend() - (Offset + n), Src.rend() - Offset);
}

TBytes TBigInteger::GetBigIntegerLE(const TBytes& Src) {
  return GetBigIntegerLE(Src, 0, static_cast<int32_t>(Src.size()));
}

// ---------------------------------------------------------------------------
// Other
// ---------------------------------------------------------------------------

void TBigInteger::Assign(const TPersistent* Source) {
  const auto* src = dynamic_cast<const TBigInteger*>(Source);
  // A null Source or one of another class goes to the inherited Assign.
  if (!src) {
    TPersistent::Assign(Source);
    return;
  }
  if (src == this) return;
  ClearCachedData();
  FData = src->FData;
  FDataLength = src->FDataLength;
}

void TBigInteger::SetToZero() {
  ClearCachedData();
  // One value word and the sign word, both 0.
  FData.assign(2, 0);
  FDataLength = 1;
}

}  // namespace nx
