// Modular arithmetic of TBigInteger: Barrett reduction, modular power,
// inverse, greatest common divisor, random values and probable primes.
#include <bit>
#include <iterator>
#include <mutex>

#include "crypto/NxBigInteger.h"
#include "crypto/NxBigInteger_Words.h"
#include "crypto/NxRNG.h"

namespace nx {

using namespace bigint_words;

namespace {

// The primes below 2000, for trial division.
constexpr uint32_t kPrimes[] = {
    2,    3,    5,    7,    11,   13,   17,   19,   23,   29,   31,   37,   41,   43,   47,   53,   59,   61,
    67,   71,   73,   79,   83,   89,   97,   101,  103,  107,  109,  113,  127,  131,  137,  139,  149,  151,
    157,  163,  167,  173,  179,  181,  191,  193,  197,  199,  211,  223,  227,  229,  233,  239,  241,  251,
    257,  263,  269,  271,  277,  281,  283,  293,  307,  311,  313,  317,  331,  337,  347,  349,  353,  359,
    367,  373,  379,  383,  389,  397,  401,  409,  419,  421,  431,  433,  439,  443,  449,  457,  461,  463,
    467,  479,  487,  491,  499,  503,  509,  521,  523,  541,  547,  557,  563,  569,  571,  577,  587,  593,
    599,  601,  607,  613,  617,  619,  631,  641,  643,  647,  653,  659,  661,  673,  677,  683,  691,  701,
    709,  719,  727,  733,  739,  743,  751,  757,  761,  769,  773,  787,  797,  809,  811,  821,  823,  827,
    829,  839,  853,  857,  859,  863,  877,  881,  883,  887,  907,  911,  919,  929,  937,  941,  947,  953,
    967,  971,  977,  983,  991,  997,  1009, 1013, 1019, 1021, 1031, 1033, 1039, 1049, 1051, 1061, 1063, 1069,
    1087, 1091, 1093, 1097, 1103, 1109, 1117, 1123, 1129, 1151, 1153, 1163, 1171, 1181, 1187, 1193, 1201, 1213,
    1217, 1223, 1229, 1231, 1237, 1249, 1259, 1277, 1279, 1283, 1289, 1291, 1297, 1301, 1303, 1307, 1319, 1321,
    1327, 1361, 1367, 1373, 1381, 1399, 1409, 1423, 1427, 1429, 1433, 1439, 1447, 1451, 1453, 1459, 1471, 1481,
    1483, 1487, 1489, 1493, 1499, 1511, 1523, 1531, 1543, 1549, 1553, 1559, 1567, 1571, 1579, 1583, 1597, 1601,
    1607, 1609, 1613, 1619, 1621, 1627, 1637, 1657, 1663, 1667, 1669, 1693, 1697, 1699, 1709, 1721, 1723, 1733,
    1741, 1747, 1753, 1759, 1777, 1783, 1787, 1789, 1801, 1811, 1823, 1831, 1847, 1861, 1867, 1871, 1873, 1877,
    1879, 1889, 1901, 1907, 1913, 1931, 1933, 1949, 1951, 1973, 1979, 1987, 1993, 1997, 1999};
static_assert(std::size(kPrimes) == 303);

bool IsOneMag(const TBigWords& m) noexcept {
  return m.size() == 1 && m[0] == 1;
}

}  // namespace

// The module's generator: draws the bases of the probable-prime test.
IWvRandom& TBigInteger::ModuleRandom() {
  static const TRefPtr<TWvRandomLFSR> generator = TWvRandomLFSR::Create();
  return *generator;
}

// ---------------------------------------------------------------------------
// Barrett reduction (Handbook of Applied Cryptography, algorithm 14.42)
// ---------------------------------------------------------------------------

void TBigInteger::PrepareForBarrettReduction() const {
  if (FIsPrepared.load(std::memory_order_acquire)) return;
  std::lock_guard<TCriticalSection> guard(FLock);
  if (FIsPrepared.load(std::memory_order_relaxed)) return;
  if (IsNegative()) InvalidArgs();
  const TBigWords m = Magnitude();
  if (IsZeroMag(m)) throw EDivByZero();
  const size_t k = m.size();
  // mu = floor(b^(2k) / m), b = 2^32; two scratch values of k + 1 words.
  TBigWords b2k(2 * k + 1, 0);
  b2k.back() = 1;
  TBigWords mu;
  DivModMag(b2k, m, &mu, nullptr);
  auto scratch = [k] {
    auto s = std::make_unique<TBigInteger>();
    s->FData.assign(k + 2, 0);
    s->FDataLength = static_cast<int32_t>(k + 1);
    return s;
  };
  auto r1 = scratch(), r2 = scratch();
  FConstant = FromMagnitude(std::move(mu), false);
  FR1 = std::move(r1);
  FR2 = std::move(r2);
  FIsPrepared.store(true, std::memory_order_release);
}

void TBigInteger::ClearCachedData() {
  if (!FIsPrepared.load(std::memory_order_acquire) && !FIsPolyPrepared.load(std::memory_order_acquire)) return;
  std::lock_guard<TCriticalSection> guard(FLock);
  FR1.reset();
  FR2.reset();
  FConstant.reset();
  FIsPrepared.store(false, std::memory_order_release);
  FPolyArrray.clear();
  FIsPolyPrepared.store(false, std::memory_order_release);
}

TBigWords TBigInteger::Reduce(const TBigWords& x) const {
  const TBigWords m = Magnitude();
  const size_t k = m.size();
  // Beyond b^(2k) the estimate no longer holds: divide instead.
  if (x.size() > 2 * k) {
    TBigWords r;
    DivModMag(x, m, nullptr, &r);
    return r;
  }
  std::lock_guard<TCriticalSection> guard(FLock);
  const TBigWords& mu = FConstant->FData;
  const size_t muLen = static_cast<size_t>(FConstant->FDataLength);
  // q3 = floor(floor(x / b^(k-1)) * mu / b^(k+1))
  TBigWords q3{0};
  if (x.size() >= k) {
    const TBigWords q2 = MulMag(x.data() + (k - 1), x.size() - (k - 1), mu.data(), muLen);
    if (q2.size() > k + 1) q3.assign(q2.begin() + static_cast<std::ptrdiff_t>(k + 1), q2.end());
  }
  // r1 = x mod b^(k+1), r2 = q3 * m mod b^(k+1)
  uint32_t* r1 = FR1->FData.data();
  uint32_t* r2 = FR2->FData.data();
  for (size_t i = 0; i <= k; ++i) r1[i] = i < x.size() ? x[i] : 0;
  std::fill_n(r2, k + 1, 0);
  for (size_t i = 0; i < q3.size() && i <= k; ++i) {
    if (q3[i] == 0) continue;
    uint64_t carry = 0;
    for (size_t j = 0; j < k && i + j <= k; ++j) {
      const uint64_t t = uint64_t{q3[i]} * m[j] + r2[i + j] + carry;
      r2[i + j] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    if (i == 0) r2[k] = static_cast<uint32_t>(carry);  // higher carries fall outside b^(k+1)
  }
  // r = r1 - r2, taken modulo b^(k+1) (a borrow out of the top adds it).
  TBigWords r(k + 1);
  uint64_t borrow = 0;
  for (size_t i = 0; i <= k; ++i) {
    const uint64_t t = uint64_t{r1[i]} - r2[i] - borrow;
    r[i] = static_cast<uint32_t>(t);
    borrow = (t >> 32) != 0 ? 1 : 0;
  }
  std::fill_n(r1, k + 1, 0);
  std::fill_n(r2, k + 1, 0);
  TrimMag(r);
  while (CompareMag(r, m) >= 0) r = SubMag(r, m);
  return r;
}

TBigInteger::TPtr TBigInteger::BarrettReduction(const TBigInteger& n) const {
  if (!n.FIsPrepared.load(std::memory_order_acquire)) InvalidArgs();
  // A negative value is outside the reduction's range: take the residue.
  if (IsNegative()) return Mod_(n);
  return FromMagnitude(n.Reduce(Magnitude()), false);
}

TBigInteger::TPtr TBigInteger::ModMul(const TBigInteger& bi, const TBigInteger& modulus) const {
  return Mul(bi)->BarrettReduction(modulus);
}

// ---------------------------------------------------------------------------
// Modular power, inverse, gcd
// ---------------------------------------------------------------------------

TBigInteger::TPtr TBigInteger::ModPow(const TBigInteger& exp, const TBigInteger& n) const {
  if (exp.IsNegative() || IsNegative()) throw Exception(SOnlyPositiveExponent);
  // A negative modulus: a positive copy is prepared, used and freed.
  TPtr positive;
  const TBigInteger* mod = &n;
  if (n.IsNegative()) {
    positive = n.Negate();
    mod = positive.get();
  }
  mod->PrepareForBarrettReduction();
  const TBigWords m = mod->Magnitude();
  // Everything is 0 modulo 1.
  if (IsOneMag(m)) return std::make_unique<TBigInteger>(0);

  TBigWords base;
  DivModMag(Magnitude(), m, nullptr, &base);
  TBigWords result{1};
  // One squaring per exponent bit up to its highest, one product per set bit.
  const int32_t total = exp.BitCount();
  int32_t count = 0;
  auto reduce = [&](TBigWords&& product) {
    return product.size() < m.size() ? std::move(product) : mod->Reduce(product);
  };
  for (int32_t w = 0; count < total; ++w) {
    const uint32_t word = exp.FData[w];
    for (int bit = 0; bit < 32; ++bit) {
      if ((word >> bit) & 1) result = reduce(MulMag(result.data(), result.size(), base.data(), base.size()));
      if (++count == total) break;
      base = reduce(MulMag(base.data(), base.size(), base.data(), base.size()));
      // Every further square is 1 too.
      if (IsOneMag(base)) return FromMagnitude(std::move(result), false);
    }
  }
  return FromMagnitude(std::move(result), false);
}

TBigInteger::TPtr TBigInteger::ModInverse(const TBigInteger& modulus) const {
  if (FDataLength == 1 && FData[0] == 1 && !IsNegative()) return std::make_unique<TBigInteger>(1);
  const TPtr m = modulus.Abs();
  if (m->IsNegativeOrZero()) throw EDivByZero();
  // Extended Euclid over the quotients: p(i) = p(i-2) - p(i-1) * q(i-2).
  TPtr p0 = std::make_unique<TBigInteger>(0), p1 = std::make_unique<TBigInteger>(1);
  TBigWords q0{0}, q1{0}, r0{0}, r1{0};
  TBigWords a = m->Magnitude();
  TBigWords b = IsNegative() ? Mod_(*m)->Magnitude() : Magnitude();
  for (int step = 0; !IsZeroMag(b); ++step) {
    if (step > 1) {
      TPtr p = p0->Minus(*p1->Mul(*FromMagnitude(TBigWords(q0), false)))->Mod_(*m);
      p0 = std::move(p1);
      p1 = std::move(p);
    }
    TBigWords quotient, remainder;
    DivModMag(a, b, &quotient, &remainder);
    q0 = std::move(q1);
    r0 = std::move(r1);
    q1 = std::move(quotient);
    r1 = remainder;
    a = std::move(b);
    b = std::move(remainder);
  }
  if (!IsOneMag(r0)) throw Exception(SNoInverse);
  return p0->Minus(*p1->Mul(*FromMagnitude(std::move(q0), false)))->Mod_(*m);
}

TBigInteger::TPtr TBigInteger::gcd(const TBigInteger& bi) const {
  TBigWords a = Magnitude(), b = bi.Magnitude();
  while (!IsZeroMag(b)) {
    TBigWords r;
    DivModMag(a, b, nullptr, &r);
    a = std::move(b);
    b = std::move(r);
  }
  return FromMagnitude(std::move(a), false);
}

// ---------------------------------------------------------------------------
// Random values and primes
// ---------------------------------------------------------------------------

void TBigInteger::GenRandomBits(int32_t Bits, IWvRandom* Rand) {
  if (!Rand) throw Exception(SInternalError);
  if (Bits <= 0) InvalidArgs();
  ClearCachedData();
  const int32_t words = (Bits + 31) / 32;
  TBigWords w(static_cast<size_t>(words) + 1, 0);  // a spare zero word: never negative
  Rand->Random(w.data(), words * 4);
  if constexpr (std::endian::native == std::endian::big)
    for (int32_t i = 0; i < words; ++i) w[i] = __builtin_bswap32(w[i]);
  uint32_t& top = w[static_cast<size_t>(words) - 1];
  if (const int32_t r = Bits % 32; r != 0)
    top = (top & ((uint32_t{1} << r) - 1)) | (uint32_t{1} << (r - 1));
  else
    top |= 0xC0000000u;
  FDataLength = words;
  FData = std::move(w);
}

TBigInteger::TPtr TBigInteger::GenPseudoPrime(int32_t Bits, int32_t Confidence, IWvRandom* Rand) {
  // One bit has no odd prime.
  if (Bits < 2) InvalidArgs();
  auto v = std::make_unique<TBigInteger>();
  do {
    v->GenRandomBits(Bits, Rand);
    v->SetBit(0);
  } while (!v->IsProbablePrime(Confidence));
  return v;
}

bool TBigInteger::IsProbablePrime(int32_t Confidence) const {
  const TBigWords v = Magnitude();
  for (const uint32_t p : kPrimes) {
    if (v.size() == 1 && p >= v[0]) break;
    if (ModWord(v, p) == 0) return false;
  }
  return RabinMillerTest(Confidence);
}

bool TBigInteger::RabinMillerTest(int32_t Confidence) const {
  IWvRandom& rng = ModuleRandom();
  const TPtr v = Abs();
  if (v->FDataLength == 1 && v->FData[0] < 4) return v->FData[0] >= 2;
  if (!v->IsOdd()) return false;
  // v - 1 = 2^s * t with t odd.
  const TPtr vMinus1 = v->Minus(1), vMinus2 = v->Minus(2);
  int32_t s = 0;
  while (vMinus1->GetBit(s) == 0) ++s;
  const TPtr t = vMinus1->Shr_(s);
  const int32_t bits = v->BitCount();
  const TBigInteger one(1);
  for (int32_t round = 0; round < Confidence; ++round) {
    // A random base in 2 .. v - 2.
    TBigInteger a;
    do {
      int32_t testBits;
      do {
        uint32_t draw;
        rng.Random(&draw, 4);
        testBits = static_cast<int32_t>((draw & 0x7FFFFFFFu) % static_cast<uint32_t>(bits + 1));
      } while (testBits < 2);
      a.GenRandomBits(testBits, &rng);
    } while (a.Greater(*vMinus2));
    if (!a.gcd(*v)->Equal(&one)) return false;
    TPtr x = a.ModPow(*t, *v);
    if (x->Equal(&one)) continue;
    bool passed = false;
    for (int32_t j = 0; j < s && !passed; ++j) {
      if (x->Equal(vMinus1.get()))
        passed = true;
      else
        x = x->Mul(*x)->Mod_(*v);
    }
    if (!passed) return false;
  }
  return true;
}

}  // namespace nx
