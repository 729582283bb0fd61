// Polynomials over GF(2) (bit i is the coefficient of t^i) reduced by a
// trinomial or pentanomial: the fields GF(2^m) of binary curves.
#include <bit>
#include <mutex>
#include <utility>

#include "crypto/NxBigInteger.h"
#include "crypto/NxBigInteger_Words.h"

namespace nx {

using namespace bigint_words;

namespace {

// Carry-less product of two words: the multiples of a (top two bits
// cleared) by 0..7 are looked up three bits of b at a time, then the two top
// bits of a are added.
uint64_t Mul_1x1_GF2m(uint32_t a, uint32_t b) noexcept {
  const uint32_t a1 = a & 0x3FFFFFFFu, a2 = a1 << 1, a4 = a2 << 1;
  const uint32_t tab[8] = {0, a1, a2, a1 ^ a2, a4, a1 ^ a4, a2 ^ a4, a1 ^ a2 ^ a4};
  uint64_t r = 0;
  for (int s = 0; s < 30; s += 3) r ^= uint64_t{tab[(b >> s) & 7]} << s;
  r ^= uint64_t{tab[b >> 30]} << 30;
  if (a & 0x40000000u) r ^= uint64_t{b} << 30;
  if (a & 0x80000000u) r ^= uint64_t{b} << 31;
  return r;
}

// (a1 t^32 + a0)(b1 t^32 + b0) by Karatsuba's method, four words low first.
void Mul_2x2_GF2m(uint32_t a1, uint32_t a0, uint32_t b1, uint32_t b0, uint32_t r[4]) noexcept {
  const uint64_t hi = Mul_1x1_GF2m(a1, b1), lo = Mul_1x1_GF2m(a0, b0);
  const uint64_t mid = Mul_1x1_GF2m(a0 ^ a1, b0 ^ b1) ^ hi ^ lo;
  r[0] = static_cast<uint32_t>(lo);
  r[1] = static_cast<uint32_t>(lo >> 32) ^ static_cast<uint32_t>(mid);
  r[2] = static_cast<uint32_t>(hi) ^ static_cast<uint32_t>(mid >> 32);
  r[3] = static_cast<uint32_t>(hi >> 32);
}

// The bits of a 4-bit number spread to the even positions.
constexpr uint32_t kSpread[16] = {0, 1, 4, 5, 16, 17, 20, 21, 64, 65, 68, 69, 80, 81, 84, 85};

// Bits 0-15 (SQR0) or 16-31 (SQR1) of w spread to the even positions.
uint32_t Spread16(uint32_t h) noexcept {
  return kSpread[h & 15] | kSpread[(h >> 4) & 15] << 8 | kSpread[(h >> 8) & 15] << 16 |
         kSpread[(h >> 12) & 15] << 24;
}
uint32_t SQR0(uint32_t w) noexcept {
  return Spread16(w & 0xFFFF);
}
uint32_t SQR1(uint32_t w) noexcept {
  return Spread16(w >> 16);
}

int32_t BitLength(const TBigWords& w) noexcept {
  for (size_t i = w.size(); i-- > 0;)
    if (w[i] != 0) return static_cast<int32_t>(32 * i + std::bit_width(w[i]));
  return 0;
}

}  // namespace

void TBigInteger::PrepareForGF2mCalc() const {
  if (FIsPolyPrepared.load(std::memory_order_acquire)) return;
  std::lock_guard<TCriticalSection> guard(FLock);
  if (FIsPolyPrepared.load(std::memory_order_relaxed)) return;
  TIntArr bits;
  for (int32_t w = FDataLength - 1; w >= 0; --w)
    for (int32_t b = 31; b >= 0; --b)
      if ((FData[w] >> b) & 1) bits.push_back(32 * w + b);
  // A trinomial or pentanomial with a constant term.
  if ((bits.size() != 3 && bits.size() != 5) || bits.back() != 0 || IsNegative()) InvalidArgs();
  FPolyArrray = std::move(bits);
  FIsPolyPrepared.store(true, std::memory_order_release);
}

TIntArr TBigInteger::GetSetBitsArray() const {
  PrepareForGF2mCalc();
  return FPolyArrray;
}

TBigInteger::TPtr TBigInteger::Mod_GF2m(const TBigInteger* modulus) const {
  if (!modulus || !modulus->FIsPolyPrepared.load(std::memory_order_acquire)) InvalidArgs();
  const TIntArr& p = modulus->FPolyArrray;
  const int32_t p0 = p[0];
  const size_t dN = static_cast<size_t>(p0 / 32);
  TBigWords z(FData.begin(), FData.begin() + FDataLength);
  if (z.size() < dN + 2) z.resize(dN + 2, 0);

  // Fold every word above word dN down: t^p0 = the sum of the other terms.
  size_t j = z.size() - 1;
  auto fold = [&z, &j](uint32_t zz, int32_t n) {
    const int32_t d0 = n % 32;
    const size_t at = j - static_cast<size_t>(n / 32);
    z[at] ^= zz >> d0;
    if (d0 != 0) z[at - 1] ^= zz << (32 - d0);
  };
  while (j > dN) {
    const uint32_t zz = z[j];
    if (zz == 0) {
      --j;
      continue;
    }
    z[j] = 0;
    for (size_t k = 1; k + 1 < p.size(); ++k) fold(zz, p0 - p[k]);
    fold(zz, p0);
  }
  // Then the bits of word dN at and above p0.
  const int32_t d0 = p0 % 32;
  for (;;) {
    const uint32_t zz = z[dN] >> d0;
    if (zz == 0) break;
    z[dN] = d0 != 0 ? z[dN] & ((uint32_t{1} << d0) - 1) : 0;
    z[0] ^= zz;
    for (size_t k = 1; k + 1 < p.size(); ++k) {
      const size_t n = static_cast<size_t>(p[k] / 32);
      const int32_t dk = p[k] % 32;
      z[n] ^= zz << dk;
      if (dk != 0) z[n + 1] ^= zz >> (32 - dk);
    }
  }
  return FromMagnitude(std::move(z), false);
}

TBigInteger::TPtr TBigInteger::ModMul_GF2m(const TBigInteger& bi, const TBigInteger* modulus) const {
  if (&bi == this) return ModSqr_GF2m(modulus);
  const int32_t na = FDataLength, nb = bi.FDataLength;
  TBigWords prod(static_cast<size_t>(na + nb + 4), 0);
  for (int32_t j = 0; j < nb; j += 2) {
    const uint32_t y0 = bi.FData[j], y1 = j + 1 < nb ? bi.FData[j + 1] : 0;
    for (int32_t i = 0; i < na; i += 2) {
      const uint32_t x0 = FData[i], x1 = i + 1 < na ? FData[i + 1] : 0;
      uint32_t r[4];
      Mul_2x2_GF2m(x1, x0, y1, y0, r);
      for (int k = 0; k < 4; ++k) prod[static_cast<size_t>(i + j + k)] ^= r[k];
    }
  }
  return FromMagnitude(std::move(prod), false)->Mod_GF2m(modulus);
}

TBigInteger::TPtr TBigInteger::ModSqr_GF2m(const TBigInteger* modulus) const {
  TBigWords sq(2 * static_cast<size_t>(FDataLength));
  for (int32_t i = 0; i < FDataLength; ++i) {
    sq[2 * i] = SQR0(FData[i]);
    sq[2 * i + 1] = SQR1(FData[i]);
  }
  return FromMagnitude(std::move(sq), false)->Mod_GF2m(modulus);
}

TBigInteger::TPtr TBigInteger::ModInv_GF2m(const TBigInteger* modulus) const {
  // Binary extended Euclid for binary fields: b * this = u and c * this = v
  // (mod the modulus) hold throughout; u reaches 1 when an inverse exists.
  const TPtr reduced = Mod_GF2m(modulus);
  const TBigWords p = modulus->Magnitude();
  const size_t n = p.size();
  TBigWords u = reduced->Magnitude(), v = p, b(n, 0), c(n, 0);
  u.resize(n, 0);
  b[0] = 1;
  int32_t ubits = BitLength(u), vbits = BitLength(v);
  for (;;) {
    while (ubits > 0 && (u[0] & 1) == 0) {
      // u = u / t, b = b / t (adding the modulus first when b is odd).
      const bool odd = (b[0] & 1) != 0;
      for (size_t i = 0; i < n; ++i) {
        const uint32_t bi = odd ? b[i] ^ p[i] : b[i];
        const uint32_t bNext = i + 1 < n ? (odd ? b[i + 1] ^ p[i + 1] : b[i + 1]) : 0;
        u[i] = (u[i] >> 1) | (i + 1 < n ? u[i + 1] << 31 : 0);
        b[i] = (bi >> 1) | (bNext << 31);
      }
      --ubits;
    }
    if (ubits <= 32) {
      if (u[0] == 0) InvalidArgs();  // no inverse
      if (u[0] == 1) break;
    }
    if (ubits < vbits) {
      std::swap(u, v);
      std::swap(b, c);
      std::swap(ubits, vbits);
    }
    for (size_t i = 0; i < n; ++i) {
      u[i] ^= v[i];
      b[i] ^= c[i];
    }
    if (ubits == vbits) ubits = BitLength(u);
  }
  return FromMagnitude(std::move(b), false);
}

TBigInteger::TPtr TBigInteger::ModDiv_GF2m(const TBigInteger& bi, const TBigInteger* modulus) const {
  return ModMul_GF2m(*bi.ModInv_GF2m(modulus), modulus);
}

}  // namespace nx
