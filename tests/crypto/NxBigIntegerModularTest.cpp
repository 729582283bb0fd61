// Modular arithmetic, primes and GF(2^m) of TBigInteger: the edge cases, and
// random operands checked against OpenSSL.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <openssl/err.h>

#include "crypto/BnReference.h"
#include "crypto/NxRNG.h"

namespace nx {
namespace {

using namespace testing_bn;
using TPtr = TBigInteger::TPtr;

// Builds operands that don't fit a 64-bit literal. The caller owns the result, and a temporary
// from Dec lives until the end of the full expression that dereferences it.
TPtr Dec(const char* text) {
  return std::make_unique<TBigInteger>(text, 10);
}
TPtr Hex(const std::string& text) {
  return std::make_unique<TBigInteger>(text, 16);
}

// ---------------------------------------------------------------------------
// Edge cases
// ---------------------------------------------------------------------------

struct TValueCase {
  // Becomes the last part of the generated test name, so it must be unique within its table and
  // hold only letters, digits and underscores.
  const char* name;
  // Kept as a callable so that the arithmetic runs inside the test body. Run while the table is
  // being initialised, an exception would end the program before any test starts.
  std::function<TPtr()> run;
  // Compared as text with ToString(), so it must be written as that prints it: no leading zeros
  // and no plus sign.
  const char* decimal;
};

class ModularValue : public testing::TestWithParam<TValueCase> {};

TEST_P(ModularValue, GivesTheValue) {
  EXPECT_EQ(GetParam().run()->ToString(), GetParam().decimal);
}

// Residues are expected in the range from 0 to |modulus| - 1, whatever the signs. For example, 5^3
// mod -13 is 125 - 9 * 13 = 8, and the inverse of -3 mod 11 is 7, because -3 is 8 there and 8 * 7
// = 56 = 5 * 11 + 1. Modulus 1 leaves only 0, even for exponent 0, where other moduli give 1.
const TValueCase kValues[] = {
    {"mod_pow_small", [] { return TBigInteger(4).ModPow(TBigInteger(13), TBigInteger(497)); }, "445"},
    {"mod_pow_zero_exponent", [] { return TBigInteger(123456789).ModPow(TBigInteger(0), TBigInteger(7)); }, "1"},
    {"mod_pow_negative_modulus", [] { return TBigInteger(5).ModPow(TBigInteger(3), TBigInteger(-13)); }, "8"},
    {"mod_pow_base_above_modulus", [] { return TBigInteger(500).ModPow(TBigInteger(2), TBigInteger(497)); }, "9"},
    {"mod_pow_zero_base", [] { return TBigInteger(0).ModPow(TBigInteger(5), TBigInteger(497)); }, "0"},
    {"mod_pow_modulus_one", [] { return TBigInteger(5).ModPow(TBigInteger(0), TBigInteger(1)); }, "0"},
    {"mod_pow_base_becomes_one", [] { return TBigInteger(3).ModPow(*Dec("1000000000000"), TBigInteger(8)); },
     "1"},
    {"mod_pow_square_reaches_one", [] { return TBigInteger(7).ModPow(TBigInteger(3), TBigInteger(8)); }, "7"},
    {"mod_inverse", [] { return TBigInteger(3).ModInverse(TBigInteger(11)); }, "4"},
    {"mod_inverse_of_one", [] { return TBigInteger(1).ModInverse(TBigInteger(11)); }, "1"},
    {"mod_inverse_above_modulus", [] { return TBigInteger(14).ModInverse(TBigInteger(11)); }, "4"},
    {"mod_inverse_negative_value", [] { return TBigInteger(-3).ModInverse(TBigInteger(11)); }, "7"},
    {"mod_inverse_multiword",
     [] { return Dec("65537")->ModInverse(*Dec("340282366920938463463374607431768211507")); },
     "320650592055929867855473431138994425589"},
    {"gcd_negative", [] { return TBigInteger(-12).gcd(TBigInteger(18)); }, "6"},
    {"gcd_with_zero", [] { return TBigInteger(5).gcd(TBigInteger(0)); }, "5"},
    {"gcd_zero_first", [] { return TBigInteger(0).gcd(TBigInteger(-5)); }, "5"},
    {"gcd_coprime", [] { return TBigInteger(1999).gcd(TBigInteger(2003)); }, "1"},
    {"mod_mul", [] {
       const TBigInteger m(497);
       // ModMul and BarrettReduction refuse a modulus that has not been prepared, so this call
       // must come first. It works on a const object: the prepared data is a cache beside the
       // value, not a change of it.
       m.PrepareForBarrettReduction();
       // 400 * 300 = 120000 and 241 * 497 = 119777, which leaves 223.
       return TBigInteger(400).ModMul(TBigInteger(300), m);
     }, "223"},
    {"barrett_beyond_range", [] {
       const TBigInteger m(7);
       m.PrepareForBarrettReduction();
       // The value is far longer than the square of the modulus. By hand: 10 is 3 mod 7 and 3^6 is
       // 1, so 10^20 is 3^2 = 9, which is 2.
       return Dec("100000000000000000000")->BarrettReduction(m);
     }, "2"},
    {"barrett_negative", [] {
       const TBigInteger m(7);
       m.PrepareForBarrettReduction();
       // The result is the non-negative residue, -1 + 7 = 6, not the remainder -1 that C++
       // division would give.
       return TBigInteger(-1).BarrettReduction(m);
     }, "6"},
};

// ValuesIn copies the table while tests are being registered. The table stands above in the same
// source file, so it is already initialised by then.
INSTANTIATE_TEST_SUITE_P(Cases, ModularValue, testing::ValuesIn(kValues),
                         [](const testing::TestParamInfo<TValueCase>& info) {
                           return std::string(info.param.name);
                         });

struct TModularFailure {
  const char* name;
  // Returns nothing: the value of the call is dropped, since only the exception counts.
  std::function<void()> run;
  // The whole message is compared, so a change of wording in the library has to be repeated here.
  const char* message;
};

class ModularFailure : public testing::TestWithParam<TModularFailure> {};

// Only nx Exception is caught. An exception of another type leaves the body and is reported by the
// framework as a failure of that case.
TEST_P(ModularFailure, RaisesItsMessage) {
  try {
    GetParam().run();
    // FAIL records the failure and returns from the body, so a call that raises nothing never
    // reaches the message check.
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), GetParam().message);
  }
}

// The GF(2^m) moduli are bit patterns of polynomials. 5 is 101, two terms; 0x17 is 10111, four
// terms; 0x16 is 10110, three terms but without the constant one. A generator made by Create()
// inside a call lives until that full expression ends, so the raw pointer from Get() stays valid
// for the whole call.
const TModularFailure kModularFailures[] = {
    {"mod_pow_negative_exponent", [] { TBigInteger(4).ModPow(TBigInteger(-1), TBigInteger(7)); },
     "Only positive exponent is allowed"},
    {"mod_pow_negative_base", [] { TBigInteger(-2).ModPow(TBigInteger(3), TBigInteger(7)); },
     "Only positive exponent is allowed"},
    {"mod_pow_zero_modulus", [] { TBigInteger(2).ModPow(TBigInteger(3), TBigInteger(0)); }, "Division by zero"},
    {"no_inverse_shared_factor", [] { TBigInteger(2).ModInverse(TBigInteger(4)); },
     "The BigInteger value has no inverse"},
    {"no_inverse_four_six", [] { TBigInteger(4).ModInverse(TBigInteger(6)); },
     "The BigInteger value has no inverse"},
    {"no_inverse_of_zero", [] { TBigInteger(0).ModInverse(TBigInteger(7)); },
     "The BigInteger value has no inverse"},
    {"no_inverse_of_modulus", [] { TBigInteger(7).ModInverse(TBigInteger(7)); },
     "The BigInteger value has no inverse"},
    {"inverse_zero_modulus", [] { TBigInteger(3).ModInverse(TBigInteger(0)); }, "Division by zero"},
    {"barrett_unprepared", [] { TBigInteger(5).BarrettReduction(TBigInteger(7)); }, "Invalid input arguments"},
    {"mod_mul_unprepared", [] { TBigInteger(5).ModMul(TBigInteger(3), TBigInteger(7)); },
     "Invalid input arguments"},
    {"prepare_negative_modulus", [] { TBigInteger(-7).PrepareForBarrettReduction(); }, "Invalid input arguments"},
    {"random_bits_without_generator", [] { TBigInteger().GenRandomBits(8, nullptr); }, "Internal Error"},
    {"random_bits_none", [] { TBigInteger().GenRandomBits(0, TWvRandomLFSR::Create().Get()); },
     "Invalid input arguments"},
    {"pseudo_prime_one_bit", [] { TBigInteger::GenPseudoPrime(1, 5, TWvRandomLFSR::Create().Get()); },
     "Invalid input arguments"},
    {"gf2m_two_terms", [] { TBigInteger(5).PrepareForGF2mCalc(); }, "Invalid input arguments"},
    {"gf2m_four_terms", [] { TBigInteger(0x17).PrepareForGF2mCalc(); }, "Invalid input arguments"},
    {"gf2m_no_constant_term", [] { TBigInteger(0x16).PrepareForGF2mCalc(); }, "Invalid input arguments"},
    {"gf2m_nil_modulus", [] { TBigInteger(5).Mod_GF2m(nullptr); }, "Invalid input arguments"},
    {"gf2m_unprepared_modulus", [] {
       // Left without PrepareForGF2mCalc on purpose of the case: the modulus 0x13 itself is the
       // one SmallField uses successfully once prepared.
       const TBigInteger m(0x13);
       TBigInteger(5).ModMul_GF2m(TBigInteger(3), &m);
     }, "Invalid input arguments"},
    {"gf2m_inverse_of_zero", [] {
       const TBigInteger m(0x13);
       // With the modulus prepared, the zero operand is the remaining cause for the exception.
       m.PrepareForGF2mCalc();
       TBigInteger(0).ModInv_GF2m(&m);
     }, "Invalid input arguments"},
    {"gf2m_inverse_reducible", [] {
       // t^4 + t^2 + 1 = (t^2 + t + 1)^2: t^2 + t + 1 has no inverse.
       const TBigInteger m(0x15);
       m.PrepareForGF2mCalc();
       // 7 is the bit pattern 111, that is t^2 + t + 1. It divides the modulus, so no multiple of
       // it can leave the remainder 1.
       TBigInteger(7).ModInv_GF2m(&m);
     }, "Invalid input arguments"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ModularFailure, testing::ValuesIn(kModularFailures),
                         [](const testing::TestParamInfo<TModularFailure>& info) {
                           return std::string(info.param.name);
                         });

// Covers 0 and 1, the small primes, large Mersenne primes and composites of several shapes.
// Carmichael numbers matter because a plain Fermat test accepts them for every base that shares no
// factor with them.
TEST(ModularPrimes, KnownPrimesAndComposites) {
  struct TCase {
    const char* decimal;
    bool prime;
  };
  const TCase cases[] = {
      {"0", false}, {"1", false}, {"2", true}, {"3", true}, {"4", false}, {"1999", true},
      {"-1999", true},  // the magnitude is tested
      {"4003997", false},  // 1999 * 2003
      {"2305843009213693951", true},  // 2^61 - 1
      {"618970019642690137449562111", true},  // 2^89 - 1
      {"170141183460469231731687303715884105727", true},  // 2^127 - 1
      // Carmichael numbers, some with every factor beyond the trial primes.
      {"561", false}, {"41041", false}, {"825265", false}, {"321197185", false},
      {"3825123056546413051", false},  // 149491 * 747451 * 34233211
      {"65700513721", false},  // 2221 * 4441 * 6661, a Carmichael number
      // Products of two primes.
      {"1000036000099", false},  // 1000003 * 1000033
      {"1427247692705959880439315947500961989719490561", false},  // (2^61 - 1)(2^89 - 1)
  };
  for (const TCase& c : cases) EXPECT_EQ(Dec(c.decimal)->IsProbablePrime(10), c.prime) << c.decimal;
  // Confidence 0 leaves only the trial division: 2003 * 2011 passes it.
  EXPECT_TRUE(Dec("4028033")->IsProbablePrime(0));
  // The same number has to be rejected once the confidence asks for more than trial division.
  EXPECT_FALSE(Dec("4028033")->IsProbablePrime(20));
}

TEST(ModularRandom, GenRandomBitsFixesTheTopBits) {
  const TRefPtr<TWvRandomLFSR> rng = TWvRandomLFSR::Create();
  for (int i = 0; i < 50; ++i) {
    TBigInteger v;
    v.GenRandomBits(33, rng.Get());
    // 33 bits need two 32-bit words. The upper one holds bit 32 alone, and since that top bit is
    // always set, the word is exactly 1.
    ASSERT_EQ(v.DataLength(), 2);
    EXPECT_EQ(v.GetData()[1], 1u);
    v.GenRandomBits(64, rng.Get());
    ASSERT_EQ(v.DataLength(), 2);
    // With 64 bits the top word is full, and both of its highest bits must be set. Two factors of
    // this form give a product of full length: at least 3/4 * 3/4 = 9/16 of the range, which is
    // above one half.
    EXPECT_EQ(v.GetData()[1] & 0xC0000000u, 0xC0000000u);
    EXPECT_FALSE(v.IsNegative());
    // Runs from 1 to 344 bits in steps of 7, so the lengths fall on many positions within a word.
    // The same object is refilled each time, so data of the earlier value must not remain.
    const int bits = 1 + i * 7;
    v.GenRandomBits(bits, rng.Get());
    EXPECT_EQ(v.BitCount(), bits);
  }
}

// A generator that hands out a fixed byte sequence.
class TFixedRandom : public TInterfacedObject, public IWvRandom {
 public:
  // Both bases declare the counting methods. Forwarding them here gives the interface and the
  // object one shared count.
  int32_t AddRef() noexcept override { return TInterfacedObject::AddRef(); }
  int32_t Release() noexcept override { return TInterfacedObject::Release(); }
  void Randomize(const TBytes&) override {}
  void Random(TBytes& buf, int32_t Offset, int32_t Count) override { Random(buf.data() + Offset, Count); }
  void Random(void* buf, int32_t Count) override {
    auto* b = static_cast<uint8_t*>(buf);
    // The index starts again at zero, so each call hands out the same bytes from F1 on. After FF,
    // the fifteenth byte, the cast wraps to 00.
    for (int32_t i = 0; i < Count; ++i) b[i] = static_cast<uint8_t>(0xF1 + i);
  }
};

TEST(ModularRandom, GenRandomBitsTakesTheWordsInMemoryOrder) {
  TFixedRandom rng;
  // Starts with a value other than zero, which the generated bits must replace completely.
  TBigInteger v(77);
  v.GenRandomBits(40, &rng);  // bytes F1 F2 F3 F4 | F5 F6 F7 F8
  // The first four bytes, read as a little-endian word, give F4F3F2F1. Only 8 of the 40 bits
  // belong to the second word, so F8F7F6F5 is cut to F5. Its two top bits are already set, so
  // forcing them changes nothing.
  EXPECT_EQ(v.GetData(), (TLongWordArr{0xF4F3F2F1u, 0x000000F5u}));
  v.GenRandomBits(32, &rng);
  // The generator has started over, so the first word is the same, and the array must have shrunk
  // to one word.
  EXPECT_EQ(v.GetData(), (TLongWordArr{0xF4F3F2F1u}));
}

TEST(ModularRandom, GenRandomBitsDropsCachedModulusData) {
  const TRefPtr<TWvRandomLFSR> rng = TWvRandomLFSR::Create();
  TBigInteger m(497);
  // Fills the cache for 497. If it outlived the change of value below, later reductions would
  // still work with data for 497.
  m.PrepareForBarrettReduction();
  m.GenRandomBits(200, rng.Get());
  // Makes the new modulus odd. It has to happen before the copy for OpenSSL is taken, or the two
  // sides would use different moduli.
  m.SetBit(0);
  // The reduction must use the new modulus.
  TBn bm = ToBn(m), r = NewBn();
  TBnCtx ctx(BN_CTX_new());
  const TPtr x = Dec("123456789123456789123456789");
  // The exception shows that m counts as unprepared again. This check stands before ModPow, which
  // takes an unprepared modulus and may prepare it.
  EXPECT_THROW(x->BarrettReduction(m), Exception);
  const TPtr got = x->ModPow(TBigInteger(3), m);
  BN_mod_exp(r.get(), ToBn(*x).get(), ToBn(TBigInteger(3)).get(), bm.get(), ctx.get());
  EXPECT_TRUE(Same(*got, r.get()));
}

TEST(ModularPrimes, GenPseudoPrimeGivesPrimesOfTheSize) {
  const TRefPtr<TWvRandomLFSR> rng = TWvRandomLFSR::Create();
  TBnCtx ctx(BN_CTX_new());
  // 2 and 3 are the tightest sizes: the only odd prime of two bits is 3, and those of three bits
  // are 5 and 7.
  for (const int bits : {2, 3, 17, 64, 256}) {
    const TPtr p = TBigInteger::GenPseudoPrime(bits, 8, rng.Get());
    EXPECT_EQ(p->BitCount(), bits);
    EXPECT_TRUE(p->IsOdd());
    // BN_check_prime returns 1 for a prime, 0 for a composite and -1 on error, so the comparison
    // with 1 also catches an error.
    EXPECT_EQ(BN_check_prime(ToBn(*p).get(), ctx.get(), nullptr), 1) << p->ToString();
  }
}

// ---------------------------------------------------------------------------
// GF(2^m)
// ---------------------------------------------------------------------------

TEST(GF2m, SetBitPositions) {
  const TPtr b163 = Hex("800000000000000000000000000000000000000C9");
  // The exponents come highest first. The last byte C9 is 11001001, which gives 7, 6, 3 and 0, and
  // the leading 8 above 40 hex digits is bit 163.
  EXPECT_EQ(b163->GetSetBitsArray(), (TIntArr{163, 7, 6, 3, 0}));
  EXPECT_EQ(TBigInteger(0x13).GetSetBitsArray(), (TIntArr{4, 1, 0}));
}

// Elements are bit patterns, so 8 is t^3 and 9 is t^3 + 1. Addition is XOR, and t^4 is replaced by
// t + 1. The inverse checks out as t * (t^3 + 1) = t^4 + t = 1.
TEST(GF2m, SmallField) {
  const TBigInteger m(0x13);  // t^4 + t + 1
  m.PrepareForGF2mCalc();
  EXPECT_EQ(TBigInteger(8).ModMul_GF2m(TBigInteger(2), &m)->ToString(), "3");  // t^3 * t = t + 1
  EXPECT_EQ(TBigInteger(2).ModInv_GF2m(&m)->ToString(), "9");                 // t^-1 = t^3 + 1
  EXPECT_EQ(TBigInteger(3).ModDiv_GF2m(TBigInteger(2), &m)->ToString(), "8");  // (t + 1) / t = t^3
  EXPECT_EQ(TBigInteger(0x13).Mod_GF2m(&m)->ToString(), "0");
  const TBigInteger t3(8);
  // Both operands are the same object, so the product must not overwrite its input while reading
  // it. The squaring below has to agree with it.
  EXPECT_EQ(t3.ModMul_GF2m(t3, &m)->ToString(), "12");  // t^6 = t^3 + t^2
  EXPECT_EQ(t3.ModSqr_GF2m(&m)->ToString(), "12");
}

// ---------------------------------------------------------------------------
// Against OpenSSL
// ---------------------------------------------------------------------------

TEST(ModularReference, ModPowRsaSizes) {
  TOperandSource src(11);
  TBnCtx ctx(BN_CTX_new());
  TBn r = NewBn();
  for (const int bits : {2048, 4096}) {
    for (int round = 0; round < 3; ++round) {
      // An odd modulus of exactly `bits` bits, a base below it, and the
      // public exponent or a private-sized one.
      TBytes nb = src.RandomBytes(bits / 8);
      // The bytes are big-endian: the top bit of the first one fixes the length at exactly `bits`,
      // and the low bit of the last one makes the modulus odd.
      nb[0] |= 0x80;
      nb.back() |= 1;
      const TBigInteger n(nb);
      // One byte shorter than the modulus, whose top bit is set, so the base is always smaller.
      const TBigInteger base(src.RandomBytes(bits / 8 - 1));
      const TBigInteger priv(src.RandomBytes(bits / 8));
      const TBn nn = ToBn(n), bn = ToBn(base);
      // The null entry stands for the public exponent, which is created inside the loop. The cast
      // gives both list entries the same pointer type.
      for (const TBigInteger* e : {static_cast<const TBigInteger*>(nullptr), &priv}) {
        const TBigInteger pub(65537);
        const TBigInteger& exp = e ? *e : pub;
        SCOPED_TRACE(std::to_string(bits) + " bits, exponent " + exp.ToString(16).substr(0, 16));
        BN_mod_exp(r.get(), bn.get(), ToBn(exp).get(), nn.get(), ctx.get());
        const TPtr got = base.ModPow(exp, n);
        ASSERT_TRUE(Same(*got, r.get()));
        // The encrypted block as the login writes it: padded to the modulus.
        TBytes want(static_cast<size_t>(bits / 8));
        BN_bn2binpad(r.get(), want.data(), bits / 8);
        // BitCount rounds up to whole bytes, (2048 + 7) / 8 = 256. A result with leading zero
        // bytes must still fill the whole width.
        EXPECT_EQ(got->GetBytes((n.BitCount() + 7) / 8), want);
      }
    }
  }
}

TEST(ModularReference, RsaKeyRoundTrip) {
  TBnCtx ctx(BN_CTX_new());
  TBn p = NewBn(), q = NewBn(), phi = NewBn(), t = NewBn(), d = NewBn();
  ASSERT_EQ(BN_generate_prime_ex(p.get(), 1024, 0, nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(BN_generate_prime_ex(q.get(), 1024, 0, nullptr, nullptr, nullptr), 1);
  TBn n = NewBn();
  // The modulus has to be computed before the next two lines, which turn p and q into p - 1 and q
  // - 1 in place for phi.
  BN_mul(n.get(), p.get(), q.get(), ctx.get());
  BN_sub_word(p.get(), 1);
  BN_sub_word(q.get(), 1);
  BN_mul(phi.get(), p.get(), q.get(), ctx.get());
  const TBigInteger e(65537);
  const TBn eb = ToBn(e);
  // BN_mod_inverse returns null if there is no inverse. As 65537 is prime, that happens only when
  // it divides p - 1 or q - 1, and such a key pair can't be used.
  if (!BN_mod_inverse(d.get(), eb.get(), phi.get(), ctx.get())) GTEST_SKIP() << "e shares a factor with phi";
  TBytes nBytes(static_cast<size_t>(BN_num_bytes(n.get()))), phiBytes(static_cast<size_t>(BN_num_bytes(phi.get())));
  BN_bn2bin(n.get(), nBytes.data());
  BN_bn2bin(phi.get(), phiBytes.data());
  const TBigInteger modulus(nBytes), totient(phiBytes);
  const TPtr priv = e.ModInverse(totient);
  ASSERT_TRUE(Same(*priv, d.get()));
  // About 130 bits long and so far below the modulus. Only a message smaller than the modulus
  // comes back unchanged, since decryption yields a residue.
  const TPtr message = Dec("1234567890123456789012345678901234567890");
  const TPtr cipher = message->ModPow(e, modulus);
  EXPECT_TRUE(cipher->ModPow(*priv, modulus)->Equal(message.get()));
}

TEST(ModularReference, ModPowMulAndReduction) {
  TOperandSource src(12, 1024);
  TBnCtx ctx(BN_CTX_new());
  TBn r = NewBn();
  for (int i = 0; i < 300; ++i) {
    const TOperand a = src.Next(false), e = src.Next(false), m = src.Next();
    // Neither side can reduce by zero.
    if (BN_is_zero(m.Bn.get())) continue;
    SCOPED_TRACE("a = " + BnHex(a.Bn.get()) + "\ne = " + BnHex(e.Bn.get()) + "\nm = " + BnHex(m.Bn.get()));
    // OpenSSL's result for a negative modulus is the residue modulo |m|.
    TBn absM(BN_dup(m.Bn.get()));
    BN_set_negative(absM.get(), 0);
    BN_mod_exp(r.get(), a.Bn.get(), e.Bn.get(), absM.get(), ctx.get());
    ASSERT_TRUE(Same(*a.Big->ModPow(*e.Big, *m.Big), r.get())) << "ModPow";
    // Preparation refuses a negative modulus, so the Barrett part runs for positive ones only.
    // ModPow has been checked above with either sign and without any preparation by the caller.
    if (m.Big->IsNegative()) continue;
    m.Big->PrepareForBarrettReduction();
    // ModMul gets operands already reduced below the modulus. OpenSSL gets the unreduced ones,
    // which leads to the same residue.
    const TPtr aa = a.Big->Mod_(*m.Big), ee = e.Big->Mod_(*m.Big);
    BN_mod_mul(r.get(), a.Bn.get(), e.Bn.get(), m.Bn.get(), ctx.get());
    ASSERT_TRUE(Same(*aa->ModMul(*ee, *m.Big), r.get())) << "ModMul";
    // Reduction of any non-negative value, inside and beyond its range.
    BN_nnmod(r.get(), a.Bn.get(), m.Bn.get(), ctx.get());
    ASSERT_TRUE(Same(*a.Big->BarrettReduction(*m.Big), r.get())) << "BarrettReduction";
  }
}

TEST(ModularReference, InverseAndGcd) {
  TOperandSource src(13, 1024);
  TBnCtx ctx(BN_CTX_new());
  TBn r = NewBn();
  int inverses = 0;
  for (int i = 0; i < 400; ++i) {
    const TOperand a = src.Next(false), m = src.Next(false);
    SCOPED_TRACE("a = " + BnHex(a.Bn.get()) + "\nm = " + BnHex(m.Bn.get()));
    BN_gcd(r.get(), a.Bn.get(), m.Bn.get(), ctx.get());
    ASSERT_TRUE(Same(*a.Big->gcd(*m.Big), r.get())) << "gcd";
    // Modulus 0 is a division by zero, and modulus 1 has 0 as its only residue. The gcd above is
    // still checked for both.
    if (BN_is_zero(m.Bn.get()) || BN_is_one(m.Bn.get())) continue;
    // A missing inverse is an expected outcome here, but OpenSSL puts it on the thread's error
    // queue. The mark and the pop remove just those entries.
    ERR_set_mark();
    const bool invertible = BN_mod_inverse(r.get(), a.Bn.get(), m.Bn.get(), ctx.get()) != nullptr;
    ERR_pop_to_mark();
    if (invertible) {
      ++inverses;
      ASSERT_TRUE(Same(*a.Big->ModInverse(*m.Big), r.get())) << "ModInverse";
    } else {
      EXPECT_THROW(a.Big->ModInverse(*m.Big), Exception);
    }
  }
  // Guards against an empty pass: without it, the loop would succeed even if hardly any pair had
  // reached the ModInverse comparison.
  EXPECT_GT(inverses, 50);
}

TEST(ModularReference, ProbablePrimes) {
  TOperandSource src(14, 512);
  TBnCtx ctx(BN_CTX_new());
  TBn p = NewBn();
  int primes = 0;
  for (int i = 0; i < 300; ++i) {
    TOperand a = src.Next(false);
    // Every fifth value is a prime of OpenSSL's making.
    if (i % 5 == 0) {
      // The sizes run from 64 bits at i = 0 to 359 bits at i = 295.
      BN_generate_prime_ex(p.get(), 64 + i, 0, nullptr, nullptr, nullptr);
      TBytes b(static_cast<size_t>(BN_num_bytes(p.get())));
      BN_bn2bin(p.get(), b.data());
      // The operand needs its own copy, because p is overwritten when the next prime is generated.
      a = TOperand{std::make_unique<TBigInteger>(b), TBn(BN_dup(p.get()))};
    }
    const bool want = BN_check_prime(a.Bn.get(), ctx.get(), nullptr) == 1;
    primes += want;
    EXPECT_EQ(a.Big->IsProbablePrime(20), want) << BnHex(a.Bn.get());
  }
  // 300 rounds with every fifth value a prime make 60. Random values may be prime as well, hence
  // at least.
  EXPECT_GE(primes, 60);
}

TEST(ModularReference, GF2mFields) {
  // The reduction polynomials of the binary curves and a small field.
  const std::vector<std::vector<int>> polys = {
      {4, 1, 0}, {163, 7, 6, 3, 0}, {233, 74, 0}, {283, 12, 7, 5, 0}, {409, 87, 0}, {571, 10, 5, 2, 0}};
  TOperandSource src(15, 1200);
  TBnCtx ctx(BN_CTX_new());
  TBn r = NewBn(), pn = NewBn();
  for (const auto& terms : polys) {
    std::vector<int> p(terms);
    // OpenSSL's array form of a polynomial ends with -1. The terminator goes into a copy, so that
    // terms can still be compared with GetSetBitsArray.
    p.push_back(-1);
    BN_GF2m_arr2poly(p.data(), pn.get());
    TBytes pb(static_cast<size_t>(BN_num_bytes(pn.get())));
    BN_bn2bin(pn.get(), pb.data());
    const TBigInteger m(pb);
    EXPECT_EQ(m.GetSetBitsArray(), TIntArr(terms.begin(), terms.end()));
    for (int i = 0; i < 60; ++i) {
      const TOperand a = src.Next(false), b = src.Next(false);
      SCOPED_TRACE("poly " + std::to_string(terms[0]) + "\na = " + BnHex(a.Bn.get()) + "\nb = " + BnHex(b.Bn.get()));
      BN_GF2m_mod_arr(r.get(), a.Bn.get(), p.data());
      ASSERT_TRUE(Same(*a.Big->Mod_GF2m(&m), r.get())) << "Mod_GF2m";
      // Products of reduced operands, as a field would use them.
      const TPtr ar = a.Big->Mod_GF2m(&m), br = b.Big->Mod_GF2m(&m);
      const TBn arn = ToBn(*ar), brn = ToBn(*br);
      BN_GF2m_mod_mul_arr(r.get(), arn.get(), brn.get(), p.data(), ctx.get());
      // ModMul_GF2m refuses an unprepared modulus and PrepareForGF2mCalc is not called here, so
      // this relies on the earlier calls on m having left it prepared.
      ASSERT_TRUE(Same(*ar->ModMul_GF2m(*br, &m), r.get())) << "ModMul_GF2m";
      BN_GF2m_mod_sqr_arr(r.get(), arn.get(), p.data(), ctx.get());
      ASSERT_TRUE(Same(*ar->ModSqr_GF2m(&m), r.get())) << "ModSqr_GF2m";
      // Zero has no inverse and can't be a divisor. Mod_GF2m may well give zero, for instance for
      // a zero operand.
      if (BN_is_zero(brn.get())) continue;
      BN_GF2m_mod_inv_arr(r.get(), brn.get(), p.data(), ctx.get());
      ASSERT_TRUE(Same(*br->ModInv_GF2m(&m), r.get())) << "ModInv_GF2m";
      BN_GF2m_mod_div_arr(r.get(), arn.get(), brn.get(), p.data(), ctx.get());
      ASSERT_TRUE(Same(*ar->ModDiv_GF2m(*br, &m), r.get())) << "ModDiv_GF2m";
    }
  }
}

// ---------------------------------------------------------------------------
// A modulus shared by threads
// ---------------------------------------------------------------------------

TEST(ModularThreads, SharedModulusPreparesOnceAndReducesCorrectly) {
  TOperandSource src(16, 1024);
  TBnCtx ctx(BN_CTX_new());
  TBytes nb = src.RandomBytes(128);
  nb.back() |= 1;
  const TBigInteger n(nb);  // never prepared before the threads start
  std::vector<TOperand> bases;
  std::vector<std::string> want;
  TBn r = NewBn(), e = NewBn();
  BN_set_word(e.get(), 65537);
  for (int i = 0; i < 8; ++i) {
    bases.push_back(src.Next(false));
    // The expected values come from OpenSSL on a converted copy of n, so no modular operation
    // touches n itself before the threads do.
    BN_mod_exp(r.get(), bases.back().Bn.get(), e.get(), ToBn(n).get(), ctx.get());
    want.push_back(BnHex(r.get()));
  }
  // The threads share n, the bases and the expected texts, and this counter is the only thing the
  // lambda itself writes. They count mismatches because a fatal assertion would only return from
  // the lambda.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Each thread has its own exponent, so the modulus and the bases are the shared numbers.
      // Together the threads make 4 * 5 * 8 = 160 powers.
      const TBigInteger exp(65537);
      for (int round = 0; round < 5; ++round)
        for (size_t i = 0; i < bases.size(); ++i)
          if (bases[i].Big->ModPow(exp, n)->ToString(16) != want[i]) ++wrong;
      // The prime test shares the module's generator.
      if (!TBigInteger(1999).IsProbablePrime(5)) ++wrong;
    });
  // The lambdas hold references to locals, so all threads must have ended before the counter is
  // judged and those locals go away.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace nx
