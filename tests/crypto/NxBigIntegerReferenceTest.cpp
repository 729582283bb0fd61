// TBigInteger checked against OpenSSL's big numbers on random operands of up
// to 4096 bits, negative ones, zero, one-word values and carry chains.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "crypto/BnReference.h"

namespace nx {
namespace {

using namespace testing_bn;

// Rounds per test on random operands; the division and comparison tests run twice as many.
constexpr int kRounds = 1500;

// Gives both operands in hex, so that a failing random pair can be rebuilt by hand.
std::string Trace(const TOperand& a, const TOperand& b) {
  return "a = " + BnHex(a.Bn.get()) + "\nb = " + BnHex(b.Bn.get());
}

TEST(BigIntegerReference, OperandsMatchTheirBytes) {
  TOperandSource src(1);
  for (int i = 0; i < kRounds; ++i) {
    const TOperand a = src.Next();
    ASSERT_TRUE(Same(*a.Big, a.Bn.get()));
    // The sign is also compared directly, through IsNegative.
    EXPECT_EQ(a.Big->IsNegative(), BN_is_negative(a.Bn.get()) != 0);
  }
}

TEST(BigIntegerReference, AddSubtractMultiply) {
  TOperandSource src(2);
  TBnCtx ctx(BN_CTX_new());
  TBn r = NewBn();
  for (int i = 0; i < kRounds; ++i) {
    const TOperand a = src.Next(), b = src.Next();
    SCOPED_TRACE(Trace(a, b));
    BN_add(r.get(), a.Bn.get(), b.Bn.get());
    ASSERT_TRUE(Same(*a.Big->Add(*b.Big), r.get())) << "Add";
    BN_sub(r.get(), a.Bn.get(), b.Bn.get());
    ASSERT_TRUE(Same(*a.Big->Minus(*b.Big), r.get())) << "Minus";
    BN_mul(r.get(), a.Bn.get(), b.Bn.get(), ctx.get());
    ASSERT_TRUE(Same(*a.Big->Mul(*b.Big), r.get())) << "Mul";
    // A value times itself, and minus itself.
    BN_sqr(r.get(), a.Bn.get(), ctx.get());
    // Both operands are the same object, so a result written over its input would show up here.
    ASSERT_TRUE(Same(*a.Big->Mul(*a.Big), r.get())) << "Mul (square)";
    BN_zero(r.get());
    ASSERT_TRUE(Same(*a.Big->Minus(*a.Big), r.get())) << "Minus (self)";
    BN_copy(r.get(), a.Bn.get());
    // For zero, BN_set_negative leaves the sign clear, so the expected negation of 0 is plain 0
    // and a negative zero would not be accepted.
    BN_set_negative(r.get(), !BN_is_negative(a.Bn.get()));
    ASSERT_TRUE(Same(*a.Big->Negate(), r.get())) << "Negate";
    // r still holds the negated value. Clearing its sign leaves |a|.
    BN_set_negative(r.get(), 0);
    ASSERT_TRUE(Same(*a.Big->Abs(), r.get())) << "Abs";
  }
}

TEST(BigIntegerReference, Int64Operands) {
  TOperandSource src(3);
  TBnCtx ctx(BN_CTX_new());
  TBn v = NewBn(), r = NewBn();
  // The limits of the type and of a 32-bit word: 0xFFFFFFFF is the largest magnitude that fits one
  // word, and 0x100000000 the smallest that needs two.
  const int64_t fixed[] = {0, 1, -1, INT64_MIN, INT64_MAX, 0xFFFFFFFFLL, -0x100000000LL};
  for (int i = 0; i < kRounds; ++i) {
    const TOperand a = src.Next();
    // The first seven rounds take the fixed values. After that, the signed shift by 0 to 63
    // spreads the magnitudes while keeping the sign; a shift by 63 leaves only 0 or -1.
    const int64_t x = i < 7 ? fixed[i] : static_cast<int64_t>(src.Word64()) >> src.Uniform(0, 63);
    SCOPED_TRACE("a = " + BnHex(a.Bn.get()) + "\nx = " + std::to_string(x));
    // |x| as unsigned, then the sign.
    static_assert(sizeof(BN_ULONG) == 8);
    // Negating x itself would overflow for INT64_MIN. On the unsigned value, ~x + 1 gives
    // 7FFFFFFFFFFFFFFF + 1 = 2^63, the right magnitude.
    BN_set_word(v.get(), x < 0 ? ~static_cast<uint64_t>(x) + 1 : static_cast<uint64_t>(x));
    BN_set_negative(v.get(), x < 0);
    ASSERT_TRUE(Same(TBigInteger(x), v.get())) << "Create";
    BN_add(r.get(), a.Bn.get(), v.get());
    ASSERT_TRUE(Same(*a.Big->Add(x), r.get())) << "Add";
    BN_sub(r.get(), a.Bn.get(), v.get());
    ASSERT_TRUE(Same(*a.Big->Minus(x), r.get())) << "Minus";
    BN_mul(r.get(), a.Bn.get(), v.get(), ctx.get());
    ASSERT_TRUE(Same(*a.Big->Mul(x), r.get())) << "Mul";
    if (x != 0) {
      // BN_nnmod gives a residue from 0 to |x| - 1 for a negative divisor too, and Mod_ has to
      // match that.
      BN_nnmod(r.get(), a.Bn.get(), v.get(), ctx.get());
      ASSERT_TRUE(Same(*a.Big->Mod_(x), r.get())) << "Mod_";
    }
  }
}

TEST(BigIntegerReference, DivisionAndResidue) {
  TOperandSource src(4);
  TBnCtx ctx(BN_CTX_new());
  TBn q = NewBn(), rem = NewBn(), r = NewBn();
  for (int i = 0; i < kRounds * 2; ++i) {
    TOperand a = src.Next(), b = src.Next();
    // Mostly divisors no longer than the dividend, so that most quotients
    // are not zero.
    if (i % 4 != 0 && BN_num_bits(b.Bn.get()) > BN_num_bits(a.Bn.get())) std::swap(a, b);
    if (BN_is_zero(b.Bn.get())) continue;
    SCOPED_TRACE(Trace(a, b));
    // OpenSSL's quotient is truncated toward zero, like Div_.
    BN_div(q.get(), rem.get(), a.Bn.get(), b.Bn.get(), ctx.get());
    ASSERT_TRUE(Same(*a.Big->Div_(*b.Big), q.get())) << "Div_";
    BN_nnmod(r.get(), a.Bn.get(), b.Bn.get(), ctx.get());
    // Mod_ is never negative while Div_ truncates, so the two don't recombine for a negative
    // dividend. For -7 and 2, Div_ gives -3 and Mod_ gives 1, not -1.
    ASSERT_TRUE(Same(*a.Big->Mod_(*b.Big), r.get())) << "Mod_";
    // An exact multiple plus a remainder divides back.
    BN_mul(r.get(), a.Bn.get(), b.Bn.get(), ctx.get());
    const auto product = a.Big->Mul(*b.Big);
    // The dividend is a * b, so the quotient must be a again, with nothing left over.
    BN_div(q.get(), nullptr, r.get(), b.Bn.get(), ctx.get());
    ASSERT_TRUE(Same(*product->Div_(*b.Big), q.get())) << "Div_ of a multiple";
  }
}

// Divisions whose trial quotient overshoots (the add-back step of the long
// division) and other word-boundary cases.
struct TDivisionCase {
  const char* name;
  TCardinalArray dividend, divisor;  // most significant first
};

class BigIntegerDivision : public testing::TestWithParam<TDivisionCase> {};

TEST_P(BigIntegerDivision, MatchesOpenSsl) {
  const TDivisionCase& c = GetParam();
  TBnCtx ctx(BN_CTX_new());
  const TBigInteger a(c.dividend), b(c.divisor);
  const TBn an = ToBn(a), bn = ToBn(b);
  // Checks the conversion first, since OpenSSL's operands are derived from the TBigInteger ones
  // here.
  ASSERT_TRUE(Same(a, an.get()));
  TBn q = NewBn(), r = NewBn();
  BN_div(q.get(), r.get(), an.get(), bn.get(), ctx.get());
  EXPECT_TRUE(Same(*a.Div_(b), q.get()));
  // BN_div's remainder takes the sign of the dividend. It can stand for Mod_ here because the word
  // arrays give non-negative operands.
  EXPECT_TRUE(Same(*a.Mod_(b), r.get()));
}

// In add_back_four_words, the top two words 7FFFFFFF 80000000 divided by 80000000 give the trial
// digit FFFFFFFF with remainder 0. The divisor's middle word is 0, so it doesn't reveal the
// excess. Only the last word 1 does: the product is too large by FFFFFFFF, and the true quotient
// is FFFFFFFE.
INSTANTIATE_TEST_SUITE_P(
    Cases, BigIntegerDivision,
    testing::Values(
        TDivisionCase{"add_back_three_words", {0x80000000, 0, 3}, {0x20000000, 0, 1}},
        TDivisionCase{"add_back_four_words", {0x7FFFFFFF, 0x80000000, 0, 0}, {0x80000000, 0, 1}},
        TDivisionCase{"add_back_half_words", {0x00008000, 0, 0x0000FFFE, 0}, {0x00008000, 0, 0x0000FFFF}},
        TDivisionCase{"trial_quotient_full_word", {0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {0x80000000, 1}},
        TDivisionCase{"divisor_top_bit_set", {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
                      {0xFFFFFFFF, 0xFFFFFFFF}},
        TDivisionCase{"divisor_one_bit", {1, 0, 0, 0, 0}, {1, 0}},
        TDivisionCase{"equal_operands", {0x12345678, 0x9ABCDEF0}, {0x12345678, 0x9ABCDEF0}},
        TDivisionCase{"dividend_one_less", {0x12345678, 0x9ABCDEEF}, {0x12345678, 0x9ABCDEF0}},
        TDivisionCase{"single_word_divisor", {0xFFFFFFFF, 0, 0xFFFFFFFF}, {0xFFFFFFFF}},
        TDivisionCase{"single_word_small_top", {1, 0, 0}, {3}}),
    [](const testing::TestParamInfo<TDivisionCase>& info) { return std::string(info.param.name); });

// Expected results of the word-wise operations, computed on big-endian bytes.
TBytes ByteOp(const TBytes& a, const TBytes& b, char op) {
  const size_t n = std::max(a.size(), b.size());
  TBytes r(n, 0);
  for (size_t i = 0; i < n; ++i) {
    // Counts from the last byte, so the lowest bytes line up and the shorter operand is extended
    // with zeros.
    const uint8_t x = i < a.size() ? a[a.size() - 1 - i] : 0;
    const uint8_t y = i < b.size() ? b[b.size() - 1 - i] : 0;
    r[n - 1 - i] = static_cast<uint8_t>(op == '&' ? (x & y) : op == '|' ? (x | y) : (x ^ y));
  }
  // The trip through TBigInteger drops leading zero bytes, as GetBytes does for the results
  // compared with this. An XOR can clear the top bytes.
  return TBigInteger(r).GetBytes();
}

TEST(BigIntegerReference, ShiftsBitsAndWordOperations) {
  TOperandSource src(5);
  TBnCtx ctx(BN_CTX_new());
  TBn r = NewBn(), d = NewBn(), one = NewBn();
  BN_one(one.get());
  for (int i = 0; i < kRounds; ++i) {
    const TOperand a = src.Next(), b = src.Next(false);
    const int shift = src.Uniform(0, 300);
    SCOPED_TRACE(Trace(a, b) + "\nshift = " + std::to_string(shift));
    BN_lshift(r.get(), a.Bn.get(), shift);
    ASSERT_TRUE(Same(*a.Big->Shl_(shift), r.get())) << "Shl_";
    // Shr_ is floor(a / 2^shift) for negative values too.
    BN_lshift(d.get(), one.get(), shift);
    BN_div(r.get(), nullptr, a.Bn.get(), d.get(), ctx.get());
    TBn rem = NewBn();
    BN_mul(rem.get(), r.get(), d.get(), ctx.get());
    // BN_div truncates toward zero, so an inexact negative quotient is one too high. For -5
    // shifted by 1 it gives -2; -2 * 2 is not -5, so the floor is -3.
    if (BN_is_negative(a.Bn.get()) && BN_cmp(rem.get(), a.Bn.get()) != 0) BN_sub_word(r.get(), 1);
    ASSERT_TRUE(Same(*a.Big->Shr_(shift), r.get())) << "Shr_";

    const auto mag = a.Big->Abs();
    ASSERT_EQ(mag->BitCount(), BN_num_bits(a.Bn.get()));
    // The shift may lie beyond the highest bit, where both sides must report a clear bit.
    EXPECT_EQ(mag->GetBit(shift), BN_is_bit_set(a.Bn.get(), shift));
    const TBytes x = mag->GetBytes(), y = b.Big->GetBytes();
    EXPECT_EQ(mag->And_(*b.Big)->GetBytes(), ByteOp(x, y, '&'));
    EXPECT_EQ(mag->Or_(*b.Big)->GetBytes(), ByteOp(x, y, '|'));
    EXPECT_EQ(mag->Xor_(*b.Big)->GetBytes(), ByteOp(x, y, '^'));
    // All words cancel out, and the zero that remains must still be in canonical form.
    EXPECT_TRUE(IsCanonical(*mag->Xor_(*mag)));

    // Shr_1 in place, and SetBit on a copy.
    TBigInteger halved(*mag);
    // Changes the object itself, hence the copy: mag is needed unchanged for SetBit below.
    halved.Shr_1();
    BN_rshift1(r.get(), a.Bn.get());
    BN_set_negative(r.get(), 0);
    ASSERT_TRUE(Same(halved, r.get())) << "Shr_1";
    TBigInteger withBit(*mag);
    // The position may lie above the current top word, in which case the value has to grow.
    withBit.SetBit(shift);
    BN_copy(r.get(), a.Bn.get());
    BN_set_negative(r.get(), 0);
    BN_set_bit(r.get(), shift);
    EXPECT_EQ(withBit.ToString(16), BnHex(r.get())) << "SetBit";
  }
}

TEST(BigIntegerReference, Comparisons) {
  TOperandSource src(6, 200);
  for (int i = 0; i < kRounds * 2; ++i) {
    const TOperand a = src.Next();
    // Every fourth pair compares a value with an equal copy.
    const TOperand b = i % 4 == 0 ? TOperand{std::make_unique<TBigInteger>(*a.Big), TBn(BN_dup(a.Bn.get()))}
                                  : src.Next();
    SCOPED_TRACE(Trace(a, b));
    const int want = BN_cmp(a.Bn.get(), b.Bn.get());
    EXPECT_EQ(a.Big->Greater(*b.Big), want > 0);
    EXPECT_EQ(a.Big->Less(*b.Big), want < 0);
    EXPECT_EQ(a.Big->GreaterOrEqual(*b.Big), want >= 0);
    EXPECT_EQ(a.Big->LessOrEqual(*b.Big), want <= 0);
    EXPECT_EQ(a.Big->Equal(b.Big.get()), want == 0);
    EXPECT_EQ(a.Big->NotEqual(b.Big.get()), want != 0);
    // For equal operands either one will do, since Same compares with a value and not with an
    // object.
    EXPECT_TRUE(Same(*a.Big->Max_(*b.Big), want > 0 ? a.Bn.get() : b.Bn.get()));
    EXPECT_TRUE(Same(*a.Big->Min_(*b.Big), want < 0 ? a.Bn.get() : b.Bn.get()));
  }
}

TEST(BigIntegerReference, TextAndBytes) {
  TOperandSource src(7);
  for (int i = 0; i < kRounds; ++i) {
    const TOperand a = src.Next();
    SCOPED_TRACE("a = " + BnHex(a.Bn.get()));
    const std::string dec = BnDec(a.Bn.get());
    ASSERT_EQ(a.Big->ToString(), dec);
    ASSERT_TRUE(Same(TBigInteger(dec, 10), a.Bn.get()));
    ASSERT_TRUE(Same(TBigInteger(BnHex(a.Bn.get()), 16), a.Bn.get()));
    const int radix = src.Uniform(2, 36);
    // A round trip through the text, so it shows that printing and parsing agree with each other
    // in this radix.
    ASSERT_TRUE(Same(TBigInteger(a.Big->ToString(radix), radix), a.Bn.get())) << "radix " << radix;

    const auto mag = a.Big->Abs();
    TBytes want(static_cast<size_t>(BN_num_bytes(a.Bn.get())));
    BN_bn2bin(a.Bn.get(), want.data());
    // OpenSSL gives zero a length of 0 bytes, while GetBytes returns a single zero byte.
    if (want.empty()) want = {0};
    ASSERT_EQ(mag->GetBytes(), want);
    // Adds 0 to 5 leading zero bytes; with 0 the requested length is exactly the natural one.
    const int padded = static_cast<int>(want.size()) + src.Uniform(0, 5);
    TBytes wantPadded(static_cast<size_t>(padded));
    BN_bn2binpad(a.Bn.get(), wantPadded.data(), padded);
    ASSERT_EQ(mag->GetBytes(padded), wantPadded);
    TBytes le(want.rbegin(), want.rend());
    ASSERT_EQ(mag->GetBytesLE(), le);
    // Takes the bytes lowest first and must give them back in big-endian order.
    ASSERT_EQ(TBigInteger::GetBigIntegerLE(le), want);
  }
}

}  // namespace
}  // namespace nx
