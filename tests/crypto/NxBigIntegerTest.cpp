/*
 * These tests fix the observable behaviour of TBigInteger: how values are stored, which inputs
 * raise which message, and what arithmetic, bit, byte, text and BCD operations return. Three
 * tables of named cases drive parameterised suites, and each case holds a lambda that builds or
 * computes a value when its test runs. Plain tests cover comparisons, in-place changes and copies.
 * The stored form matters throughout: 32-bit words, least significant first, with negatives in
 * two's complement and the sign reported separately. A final test uses its own allocator to check
 * that word memory is zero when it is given back.
 */
#include "crypto/NxBigInteger.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/FMTBcd.h"

namespace nx {
namespace {

using TPtr = TBigInteger::TPtr;

// Decimal text lets a case name values that do not fit the int64 constructor.
TPtr Dec(const char* text) {
  return std::make_unique<TBigInteger>(text, 10);
}
// The order here is the reverse of GetData(): Words({1, 2}) is 1 * 2^32 + 2 and is stored as {2,
// 1}.
TPtr Words(const TCardinalArray& mostSignificantFirst) {
  return std::make_unique<TBigInteger>(mostSignificantFirst);
}

// ---------------------------------------------------------------------------
// Representation: used words (least significant first) and sign
// ---------------------------------------------------------------------------

struct TFormCase {
  const char* name;
  // Holding a function rather than a finished value delays construction until the test body runs,
  // so a throwing constructor fails one case instead of breaking static initialisation.
  std::function<TPtr()> make;
  // Least significant word first, with redundant high words already removed. Zero is one word {0},
  // not an empty array.
  TLongWordArr words;
  // The words alone do not settle the value: {0xFFFFFFFF} is -1 when this is true and 4294967295
  // when it is false.
  bool negative;
  const char* decimal;
};

class BigIntegerForm : public testing::TestWithParam<TFormCase> {};

// Words, length, sign and text are checked together because a wrong trim can leave the decimal
// text right while the word count is off, and code that compares by length would then go wrong.
TEST_P(BigIntegerForm, HasCanonicalWords) {
  const TFormCase& c = GetParam();
  const TPtr v = c.make();
  EXPECT_EQ(v->GetData(), c.words);
  EXPECT_EQ(v->DataLength(), static_cast<int32_t>(c.words.size()));
  EXPECT_EQ(v->IsNegative(), c.negative);
  EXPECT_EQ(v->ToString(), c.decimal);
}

// A negative value equals its words minus 2^(32 * word count), so {1} is 1 - 2^32 = -4294967295. A
// top word of 0xFFFFFFFF is dropped when the word below is not zero, as in -1, but stays above a
// zero word: -2^32 is {0, 0xFFFFFFFF} and -2^64 + 1 is {1, 0, 0xFFFFFFFF}. Byte and word arrays
// are read as unsigned, so four 0xFF bytes stay positive. Text may have blanks around it and
// digits in either case; with radix 100, "1z" is 1 * 100 + 35 = 135.
const TFormCase kForms[] = {
    {"int64_minus_one", [] { return std::make_unique<TBigInteger>(-1); }, {0xFFFFFFFF}, true, "-1"},
    {"int64_minus_one_unsigned", [] { return std::make_unique<TBigInteger>(-1, true); },
     {0xFFFFFFFF, 0xFFFFFFFF}, false, "18446744073709551615"},
    {"int64_min", [] { return std::make_unique<TBigInteger>(INT64_MIN); }, {0, 0x80000000}, true,
     "-9223372036854775808"},
    {"int64_zero", [] { return std::make_unique<TBigInteger>(0); }, {0}, false, "0"},
    {"two_pow_32", [] { return std::make_unique<TBigInteger>(0x100000000LL); }, {0, 1}, false, "4294967296"},
    {"minus_two_pow_32", [] { return std::make_unique<TBigInteger>(-0x100000000LL); }, {0, 0xFFFFFFFF}, true,
     "-4294967296"},
    {"minus_two_pow_32_plus_one", [] { return std::make_unique<TBigInteger>(-0xFFFFFFFFLL); }, {1}, true,
     "-4294967295"},
    {"minus_two_pow_31", [] { return std::make_unique<TBigInteger>(-0x80000000LL); }, {0x80000000}, true,
     "-2147483648"},
    {"minus_two_pow_64_plus_one", [] { return Dec("-18446744073709551615"); }, {1, 0, 0xFFFFFFFF}, true,
     "-18446744073709551615"},
    {"bytes_two_pow_32", [] { return std::make_unique<TBigInteger>(TBytes{1, 0, 0, 0, 0}); }, {0, 1}, false,
     "4294967296"},
    {"bytes_leading_zeros", [] { return std::make_unique<TBigInteger>(TBytes{0, 0, 0, 5}); }, {5}, false, "5"},
    {"bytes_empty", [] { return std::make_unique<TBigInteger>(TBytes{}); }, {0}, false, "0"},
    {"bytes_high_bit_stays_positive", [] { return std::make_unique<TBigInteger>(TBytes{0xFF, 0xFF, 0xFF, 0xFF}); },
     {0xFFFFFFFF}, false, "4294967295"},
    {"bytes_range", [] { return std::make_unique<TBigInteger>(TBytes{9, 9, 1, 2, 9}, 2, 2); }, {0x0102}, false,
     "258"},
    {"bytes_count_zero", [] { return std::make_unique<TBigInteger>(TBytes{7, 7}, 1, 0); }, {0}, false, "0"},
    {"words_most_significant_first", [] { return Words({1, 2}); }, {2, 1}, false, "4294967298"},
    {"words_leading_zeros", [] { return Words({0, 0, 7}); }, {7}, false, "7"},
    {"words_empty", [] { return Words({}); }, {0}, false, "0"},
    {"text_hex_negative", [] { return std::make_unique<TBigInteger>("-ff", 16); }, {0xFFFFFF01}, true, "-255"},
    {"text_blanks_and_zeros", [] { return std::make_unique<TBigInteger>("  \t0001234 ", 10); }, {1234}, false,
     "1234"},
    {"text_radix_36", [] { return std::make_unique<TBigInteger>("zZ", 36); }, {1295}, false, "1295"},
    {"text_blank", [] { return std::make_unique<TBigInteger>("   ", 10); }, {0}, false, "0"},
    {"text_only_zeros", [] { return std::make_unique<TBigInteger>("000", 10); }, {0}, false, "0"},
    {"text_radix_above_36", [] { return std::make_unique<TBigInteger>("1z", 100); }, {135}, false, "135"},
    {"negate_zero", [] { return TBigInteger(0).Negate(); }, {0}, false, "0"},
    {"negate_two_pow_64_minus_one", [] { return TBigInteger(-1, true).Negate(); }, {1, 0, 0xFFFFFFFF}, true,
     "-18446744073709551615"},
    {"sum_drops_redundant_word", [] { return TBigInteger(-0x100000000LL).Add(0xFFFFFFFFLL); }, {0xFFFFFFFF},
     true, "-1"},
    {"difference_gains_sign_word", [] { return TBigInteger(0).Minus(0x100000000LL); }, {0, 0xFFFFFFFF}, true,
     "-4294967296"},
    {"sum_carries_into_new_word", [] { return TBigInteger(0xFFFFFFFFLL).Add(1); }, {0, 1}, false,
     "4294967296"},
    {"or_trims", [] { return Words({0, 5})->Or_(TBigInteger(2)); }, {7}, false, "7"},
};

// The name generator replaces the numeric suffix with the case name. GoogleTest requires these
// names to be unique within the suite and made of letters, digits and underscores, so new rows
// must follow that.
INSTANTIATE_TEST_SUITE_P(Cases, BigIntegerForm, testing::ValuesIn(kForms),
                         [](const testing::TestParamInfo<TFormCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Failures and their messages
// ---------------------------------------------------------------------------

struct TFailureCase {
  const char* name;
  // Returns nothing because only the exception counts; a value built inside is discarded.
  std::function<void()> run;
  const char* message;
};

class BigIntegerFailure : public testing::TestWithParam<TFailureCase> {};

// Only Exception and types derived from it are caught here. Anything else leaves the body and is
// reported by GoogleTest as a failure of that case.
TEST_P(BigIntegerFailure, RaisesItsMessage) {
  const TFailureCase& c = GetParam();
  try {
    c.run();
    // Reached only when the call returned normally; without it a case that raises nothing would
    // pass.
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), c.message);
  }
}

// Several rows sit just past a limit. 256 needs two bytes, so GetBytes(1) raises; 0x10000 needs
// three bytes, so writing it at offset 1 of a 3-byte array raises. A minus sign in text must be
// followed by a nonzero value, so both "-0" and "-" give the negative underflow message, while
// Negate() on zero simply returns zero. A default-constructed value counts as zero when used as a
// divisor.
const TFailureCase kFailures[] = {
    {"digit_beyond_radix", [] { TBigInteger("12", 2); }, "Invalid input arguments"},
    {"letter_in_decimal", [] { TBigInteger("12a", 10); }, "Invalid input arguments"},
    {"inner_blank", [] { TBigInteger("1 2", 10); }, "Invalid input arguments"},
    {"plus_sign", [] { TBigInteger("+1", 10); }, "Invalid input arguments"},
    {"radix_zero", [] { TBigInteger("1", 0); }, "Invalid input arguments"},
    {"symbol_in_large_radix", [] { TBigInteger("1#", 1000); }, "Invalid input arguments"},
    {"minus_zero", [] { TBigInteger("-0", 10); }, "Value negative underflow"},
    {"lone_minus", [] { TBigInteger("-", 10); }, "Value negative underflow"},
    {"bytes_beyond_array", [] { TBigInteger(TBytes{1, 2, 3}, 2, 2); }, "Invalid input arguments"},
    {"bytes_negative_offset", [] { TBigInteger(TBytes{1, 2, 3}, -1, 1); }, "Invalid input arguments"},
    {"bcd_precision_too_large", [] { TBcd b{}; b.Precision = 65; TBigInteger x(b); }, "Invalid input arguments"},
    {"to_string_radix_37", [] { TBigInteger(5).ToString(37); }, "Radix must be in following range: [2..36]"},
    {"to_string_radix_1", [] { TBigInteger(5).ToString(1); }, "Radix must be in following range: [2..36]"},
    {"get_bytes_count_zero", [] { TBigInteger(5).GetBytes(0); }, "Invalid input arguments"},
    {"get_bytes_count_minus_two", [] { TBigInteger(5).GetBytes(-2); }, "Invalid input arguments"},
    {"get_bytes_too_short", [] { TBigInteger(256).GetBytes(1); }, "Invalid input arguments"},
    {"get_bytes_negative", [] { TBigInteger(-5).GetBytes(); }, "Value negative underflow"},
    {"get_bytes_le_negative", [] { TBigInteger(-5).GetBytesLE(); }, "Value negative underflow"},
    {"bit_count_negative", [] { TBigInteger(-5).BitCount(); }, "Value negative underflow"},
    {"set_bit_negative_index", [] { TBigInteger(5).SetBit(-1); }, "Invalid input arguments"},
    {"get_le_beyond_array", [] { TBigInteger::GetBigIntegerLE(TBytes{1, 2}, 1, 2); }, "Invalid input arguments"},
    {"put_le_beyond_array",
     [] {
       TBytes dest(3);
       TBigInteger::PutBigIntegerLE(TBigInteger(0x10000), dest, 1);
     },
     "Invalid input arguments"},
    {"div_by_zero", [] { TBigInteger(5).Div_(TBigInteger(0)); }, "Division by zero"},
    {"mod_by_zero", [] { TBigInteger(5).Mod_(0); }, "Division by zero"},
    {"div_by_empty_value", [] { TBigInteger(5).Div_(TBigInteger()); }, "Division by zero"},
};

INSTANTIATE_TEST_SUITE_P(Cases, BigIntegerFailure, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<TFailureCase>& info) {
                           return std::string(info.param.name);
                         });

// The table above catches the base class, so the exact exception type needs its own check. The
// parameterised suite is registered with the prefix Cases/, which keeps this plain test from
// clashing with it.
TEST(BigIntegerFailure, DivisionByZeroIsTheIntegerError) {
  EXPECT_THROW(TBigInteger(5).Div_(TBigInteger(0)), EDivByZero);
  EXPECT_THROW(TBigInteger(-5).Mod_(TBigInteger(0)), EDivByZero);
}

// ---------------------------------------------------------------------------
// Arithmetic edge cases
// ---------------------------------------------------------------------------

struct TArithCase {
  const char* name;
  std::function<TPtr()> run;
  const char* decimal;
};

class BigIntegerArithmetic : public testing::TestWithParam<TArithCase> {};

// Only the text is compared here; the table of forms covers the stored words.
TEST_P(BigIntegerArithmetic, GivesTheValue) {
  EXPECT_EQ(GetParam().run()->ToString(), GetParam().decimal);
}

// Div_ truncates toward zero while Mod_ gives a result that is not negative, so the two do not
// always recombine: -7 gives quotient -3 and remainder 1 for divisor 2, and -3 * 2 + 1 is -5. In
// the multiword row, 2^64 + 1 leaves 2 modulo 2^32 + 1, so its negative leaves 4294967297 - 2 =
// 4294967295. Shr_ rounds down instead, so -3 shifted by 1 is -2 and a far shift of a negative
// ends at -1, not 0. A shift count of zero or less returns the value unchanged.
const TArithCase kArithmetic[] = {
    {"div_truncates_toward_zero", [] { return TBigInteger(-7).Div_(TBigInteger(2)); }, "-3"},
    {"div_positive_by_negative", [] { return TBigInteger(7).Div_(TBigInteger(-2)); }, "-3"},
    {"div_both_negative", [] { return TBigInteger(-7).Div_(TBigInteger(-2)); }, "3"},
    {"div_smaller_magnitude", [] { return TBigInteger(-3).Div_(TBigInteger(7)); }, "0"},
    {"mod_negative_dividend", [] { return TBigInteger(-7).Mod_(2); }, "1"},
    {"mod_negative_divisor", [] { return TBigInteger(7).Mod_(-2); }, "1"},
    {"mod_exact_negative", [] { return TBigInteger(-8).Mod_(2); }, "0"},
    {"mod_negative_below_divisor", [] { return TBigInteger(-3).Mod_(7); }, "4"},
    {"mod_multiword_negative_exact", [] { return Dec("-18446744073709551615")->Mod_(*Dec("4294967297")); },
     "0"},
    {"mod_multiword_negative", [] { return Dec("-18446744073709551617")->Mod_(*Dec("4294967297")); },
     "4294967295"},
    {"shr_negative_rounds_down", [] { return TBigInteger(-3).Shr_(1); }, "-2"},
    {"shr_negative_exact", [] { return TBigInteger(-4).Shr_(2); }, "-1"},
    {"shr_negative_far", [] { return TBigInteger(-5).Shr_(100); }, "-1"},
    {"shr_beyond_width", [] { return TBigInteger(0x7FFFFFFF).Shr_(40); }, "0"},
    {"shr_non_positive_copies", [] { return TBigInteger(12).Shr_(-3); }, "12"},
    {"shl_grows", [] { return TBigInteger(0x80000000LL).Shl_(1); }, "4294967296"},
    {"shl_negative_value", [] { return TBigInteger(-3).Shl_(33); }, "-25769803776"},
    {"shl_non_positive_copies", [] { return TBigInteger(12).Shl_(0); }, "12"},
    {"mul_signs", [] { return TBigInteger(-0x100000000LL).Mul(-0x100000000LL); }, "18446744073709551616"},
    {"mul_by_zero_negative", [] { return TBigInteger(-5).Mul(0); }, "0"},
    {"abs_of_negative", [] { return TBigInteger(-0x100000000LL).Abs(); }, "4294967296"},
    {"max_of_negatives", [] { return TBigInteger(-1).Max_(TBigInteger(-0x100000000LL)); }, "-1"},
    {"min_of_mixed", [] { return TBigInteger(3).Min_(TBigInteger(-3)); }, "-3"},
    {"xor_keeps_longer_words", [] { return Words({1, 0, 3})->Xor_(TBigInteger(1)); }, "18446744073709551618"},
    {"and_of_disjoint_widths", [] { return Words({1, 0})->And_(TBigInteger(0xFFFFFFFFLL)); }, "0"},
};

INSTANTIATE_TEST_SUITE_P(Cases, BigIntegerArithmetic, testing::ValuesIn(kArithmetic),
                         [](const testing::TestParamInfo<TArithCase>& info) {
                           return std::string(info.param.name);
                         });

// The operations return new objects, and callers may reuse the operands. A negative operand is
// included because working on its magnitude could tempt an implementation to negate it in place.
TEST(BigIntegerArithmetic, OperandsStayUnchanged) {
  const TPtr a = Dec("-123456789012345678901234567890");
  const TPtr b = Dec("987654321098765432109876543210");
  // Snapshots must be taken before the first operation, or a change would be compared with itself.
  const TLongWordArr aw = a->GetData(), bw = b->GetData();
  a->Add(*b), a->Minus(*b), a->Mul(*b), a->Div_(*b), a->Mod_(*b), a->Negate(), a->Shl_(5), a->Shr_(5);
  b->Or_(*a), b->And_(*a), b->Xor_(*a), b->Max_(*a), b->GetBytes(), b->ToString(7);
  EXPECT_EQ(a->GetData(), aw);
  EXPECT_EQ(b->GetData(), bw);
  // The sign is checked apart from the words, since the same words can stand for a positive or a
  // negative value.
  EXPECT_TRUE(a->IsNegative());
  EXPECT_FALSE(b->IsNegative());
}

// ---------------------------------------------------------------------------
// Comparison and predicates
// ---------------------------------------------------------------------------

TEST(BigIntegerCompare, WordCountDecidesBeforeWords) {
  // A two-word positive value beats any one-word one.
  EXPECT_TRUE(Words({1, 0})->Greater(TBigInteger(0xFFFFFFFFLL)));
  // Among negatives the longer one is the smaller.
  EXPECT_FALSE(TBigInteger(-0x100000000LL).Greater(TBigInteger(-1)));
  // -2^32 takes two words and -1 takes one, so for negatives the longer value is the smaller, the
  // opposite of the rule for positives.
  EXPECT_TRUE(TBigInteger(-0x100000000LL).Less(TBigInteger(-1)));
  // Both operands have one word, and 0xFFFFFFFF is above 0 as a raw word, so the sign has to
  // decide before the words do.
  EXPECT_TRUE(TBigInteger(-1).Less(TBigInteger(0)));
  // Same length and same sign: the words must be compared as unsigned, because 0x80000000 read as
  // signed would come out below 0x7FFFFFFF.
  EXPECT_TRUE(TBigInteger(0x80000000LL).Greater(TBigInteger(0x7FFFFFFFLL)));
}

// Equality takes a pointer and compares values, not addresses. A null pointer is a valid argument
// and equals nothing. The temporaries behind get() live until the end of the full expression, so
// the pointers stay valid during the call.
TEST(BigIntegerCompare, EqualityWithNil) {
  const TBigInteger five(5);
  EXPECT_FALSE(five.Equal(nullptr));
  EXPECT_TRUE(five.NotEqual(nullptr));
  EXPECT_TRUE(five.Equal(TBigInteger("5", 10).Abs().get()));
  EXPECT_FALSE(five.Equal(TBigInteger(-5).Abs()->Negate().get()));
}

// A default-constructed value must answer like zero without raising. Parity comes from the lowest
// bit, which two's complement keeps right for negatives: -1 ends in a set bit and -2 in a clear
// one.
TEST(BigIntegerCompare, Predicates) {
  EXPECT_TRUE(TBigInteger().IsNegativeOrZero());
  EXPECT_EQ(TBigInteger().BitCount(), 0);
  EXPECT_TRUE(TBigInteger(0).IsNegativeOrZero());
  EXPECT_TRUE(TBigInteger(-9).IsNegativeOrZero());
  EXPECT_FALSE(TBigInteger(9).IsNegativeOrZero());
  EXPECT_TRUE(TBigInteger(-1).IsOdd());
  EXPECT_FALSE(TBigInteger(-2).IsOdd());
  EXPECT_FALSE(TBigInteger().IsOdd());
}

// ---------------------------------------------------------------------------
// Bits
// ---------------------------------------------------------------------------

TEST(BigIntegerBits, BitCount) {
  // BitCount is the position of the highest set bit plus one, not the number of set bits: 2^32 has
  // a single set bit but gives 33. Leading zero words add nothing.
  const std::pair<TPtr, int32_t> cases[] = {
      {Dec("0"), 0}, {Dec("1"), 1}, {Dec("4294967296"), 33}, {Dec("4294967295"), 32}, {Words({0, 0, 1}), 1}};
  for (const auto& [v, bits] : cases) EXPECT_EQ(v->BitCount(), bits) << v->ToString();
}

TEST(BigIntegerBits, SetBitGrowsAndStaysPositive) {
  TBigInteger v(0);
  // Bit 31 fills the top of the only word, giving 0x80000000. The value must stay positive, so the
  // sign cannot be read from that bit.
  v.SetBit(31);
  EXPECT_FALSE(v.IsNegative());
  EXPECT_EQ(v.ToString(), "2147483648");
  v.SetBit(32);  // the word above the used one becomes used
  EXPECT_FALSE(v.IsNegative());
  EXPECT_EQ(v.ToString(16), "180000000");
  // Bit 200 lies in word 6, since 200 / 32 = 6, so the value grows by several words at once. The
  // words in between must be zero, which the check of bit 199 samples.
  v.SetBit(200);
  EXPECT_EQ(v.BitCount(), 201);
  EXPECT_EQ(v.GetBit(200), 1);
  EXPECT_EQ(v.GetBit(199), 0);
  // Reading outside the value gives 0, even for a negative index, whereas SetBit(-1) raises an
  // error.
  EXPECT_EQ(v.GetBit(5000), 0);
  EXPECT_EQ(v.GetBit(-1), 0);
  TBigInteger empty;
  empty.SetBit(3);
  EXPECT_EQ(empty.ToString(), "8");
}

// The first shift moves the lone bit of the high word down to bit 31 and must then drop the
// emptied word. The second shift must bring in a zero at the top; copying bit 31 would give
// C0000000.
TEST(BigIntegerBits, ShiftRightOneInPlace) {
  TBigInteger v("100000001", 16);
  v.Shr_1();
  EXPECT_EQ(v.ToString(16), "80000000");
  EXPECT_EQ(v.DataLength(), 1);
  v.Shr_1();
  EXPECT_EQ(v.ToString(16), "40000000");
}

// The argument is longer than the target, so XorSelf has to extend it: 5 xor 6 is 3, with 2^64 on
// top. Cancelling that top word afterwards must shrink the value back to one word.
TEST(BigIntegerBits, XorSelfInPlace) {
  TBigInteger v(5);
  v.XorSelf(*Words({1, 0, 6}));
  EXPECT_EQ(v.ToString(16), "10000000000000003");
  v.XorSelf(*Words({1, 0, 0}));
  EXPECT_EQ(v.ToString(), "3");
  EXPECT_EQ(v.DataLength(), 1);
}

// ---------------------------------------------------------------------------
// Conversion out
// ---------------------------------------------------------------------------

TEST(BigIntegerConversion, Bytes) {
  // GetBytes is big-endian. With a count it pads zeros on the left; without one it returns the
  // shortest form, which for zero is still one byte.
  EXPECT_EQ(TBigInteger(5).GetBytes(4), (TBytes{0, 0, 0, 5}));
  EXPECT_EQ(TBigInteger(0).GetBytes(), (TBytes{0}));
  EXPECT_EQ(TBigInteger(0).GetBytes(3), (TBytes{0, 0, 0}));
  EXPECT_EQ(TBigInteger(0x1020304).GetBytes(), (TBytes{1, 2, 3, 4}));
  EXPECT_EQ(TBigInteger(0x102030405LL).GetBytes(), (TBytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(TBigInteger(0x102030405LL).GetBytesLE(), (TBytes{5, 4, 3, 2, 1}));
  EXPECT_EQ(TBigInteger(0).GetBytesLE(), (TBytes{0}));
}

TEST(BigIntegerConversion, LittleEndianHelpers) {
  TBytes dest(6, 0xAA);
  // The result is the number of bytes written. The 0xAA filler shows that bytes before offset 2
  // and after the value are left alone.
  EXPECT_EQ(TBigInteger::PutBigIntegerLE(TBigInteger(0x10203), dest, 2), 3);
  EXPECT_EQ(dest, (TBytes{0xAA, 0xAA, 3, 2, 1, 0xAA}));
  // The input is little-endian and the result big-endian, so zeros at the end of the input are
  // leading zeros and are dropped. In the ranged call, bytes 3, 2, 0 from offset 1 become 2, 3. An
  // all-zero input keeps one zero byte, but an empty input stays empty.
  EXPECT_EQ(TBigInteger::GetBigIntegerLE(TBytes{3, 2, 1, 0, 0}), (TBytes{1, 2, 3}));
  EXPECT_EQ(TBigInteger::GetBigIntegerLE(TBytes{9, 3, 2, 0, 9}, 1, 3), (TBytes{2, 3}));
  EXPECT_EQ(TBigInteger::GetBigIntegerLE(TBytes{0, 0, 0}), (TBytes{0}));
  EXPECT_TRUE(TBigInteger::GetBigIntegerLE(TBytes{}).empty());
}

TEST(BigIntegerConversion, TextInRadixes) {
  // Output digits are uppercase, and a negative value is a minus sign before its magnitude, not
  // its two's complement words.
  EXPECT_EQ(TBigInteger(-255).ToString(16), "-FF");
  EXPECT_EQ(TBigInteger(0).ToString(2), "0");
  EXPECT_EQ(TBigInteger(5).ToString(2), "101");
  EXPECT_EQ(TBigInteger(35).ToString(36), "Z");
  EXPECT_EQ(TBigInteger(-1, true).ToString(16), "FFFFFFFFFFFFFFFF");
  // Chunks of digits keep their inner zeros.
  EXPECT_EQ(Dec("1000000000000000000000000000001")->ToString(), "1000000000000000000000000000001");
  EXPECT_EQ(TBigInteger("10000000000000000000001", 7).ToString(7), "10000000000000000000001");
}

TEST(BigIntegerConversion, RawWords) {
  // The single stored word is returned without sign extension, so -1 gives 32 set bits here, not
  // 64. With two stored words, as for -2^32, the upper half is filled too.
  EXPECT_EQ(TBigInteger(-1).LongValue(), 0xFFFFFFFFu);
  EXPECT_EQ(TBigInteger(-1).IntValue(), 0xFFFFFFFFu);
  EXPECT_EQ(TBigInteger(0x123456789LL).LongValue(), 0x123456789u);
  EXPECT_EQ(TBigInteger(0x123456789LL).IntValue(), 0x23456789u);
  EXPECT_EQ(TBigInteger(-0x100000000LL).LongValue(), 0xFFFFFFFF00000000u);
  EXPECT_EQ(TBigInteger().LongValue(), 0u);
  EXPECT_EQ(TBigInteger().IntValue(), 0u);
  // Higher words are cut off without an error: only the low two, 1 and 2, remain and the 7 is
  // lost.
  EXPECT_EQ(Words({7, 1, 2})->LongValue(), 0x100000002u);
}

// ---------------------------------------------------------------------------
// BCD
// ---------------------------------------------------------------------------

TEST(BigIntegerBcd, DigitsWithSignWithoutScale) {
  // The decimal point is ignored rather than rounded away, so 12.25 becomes 1225; a caller that
  // needs the scale must keep it itself. A BCD of "-0" gives plain zero, although the text
  // constructor rejects "-0".
  const std::pair<const char*, const char*> cases[] = {
      {"0", "0"},
      {"-1.5", "-15"},
      {"1.5", "15"},
      {"123", "123"},
      {"-123", "-123"},
      {"12.25", "1225"},
      {"-0", "0"},
      {"1234567890123456789012345678901234567890", "1234567890123456789012345678901234567890"},
      {"-9999999999999999999999999999999999999999999999999999999999999999",
       "-9999999999999999999999999999999999999999999999999999999999999999"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(TBigInteger(StrToBcd(text)).ToString(), want) << text;
  TBcd odd{};
  odd.Precision = 3;  // digits 1 2 3; the low nibble of the second byte is unused
  // Each Fraction byte packs two digits, the first in the high nibble. The 0xF here would be an
  // invalid digit if Precision did not stop the reading after three.
  odd.Fraction[0] = 0x12;
  odd.Fraction[1] = 0x3F;
  EXPECT_EQ(TBigInteger(odd).ToString(), "123");
  EXPECT_EQ(TBigInteger(NullBcd()).ToString(), "0");
}

// ---------------------------------------------------------------------------
// Copies and in-place changes
// ---------------------------------------------------------------------------

TEST(BigIntegerCopy, AssignAndSetToZero) {
  TBigInteger v(7);
  const TBigInteger src(-0x100000000LL);
  // The source is a two-word negative and the target a one-word positive, so words, length and
  // sign all have to be replaced.
  v.Assign(&src);
  EXPECT_EQ(v.GetData(), src.GetData());
  EXPECT_TRUE(v.IsNegative());
  // Zeroing must also clear the sign, or the value would be left as a negative with the word {0}.
  // One word remains in use.
  v.SetToZero();
  EXPECT_EQ(v.GetData(), TLongWordArr{0});
  EXPECT_FALSE(v.IsNegative());
  // Assign accepts a general object pointer, so a source of an unsuitable type is refused at run
  // time.
  TStringList other;
  EXPECT_THROW(v.Assign(&other), EConvertError);
  const TBigInteger copy(src);
  EXPECT_TRUE(copy.Equal(&src));
}

// ---------------------------------------------------------------------------
// Wiping
// ---------------------------------------------------------------------------

// Memory source that records whether each block came back zeroed.
struct TBlockLog {
  int freed = 0;
  // Counts blocks, not bytes: one nonzero byte is enough to mark a block.
  int dirty = 0;
};
// The log is global because allocators are copied and rebound by containers, and counters held
// inside one would not be shared. Tests using it must reset it first.
TBlockLog gBlockLog;

// Serves as the memory source beneath TWipingAllocator. It allocates through std::allocator and
// inspects each block as it comes back, which is the last moment its bytes may legally be read.
template <class T>
struct TCheckingAllocator {
  using value_type = T;
  TCheckingAllocator() = default;
  // The converting constructor lets the allocator be rebound to another element type, as the
  // standard allocator rules require.
  template <class U>
  TCheckingAllocator(const TCheckingAllocator<U>&) {}
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  // n is a count of elements, so the scan covers n * sizeof(T) bytes. A vector passes its full
  // capacity, so the unused tail has to be zero as well.
  void deallocate(T* p, size_t n) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    ++gBlockLog.freed;
    for (size_t i = 0; i < n * sizeof(T); ++i)
      if (b[i] != 0) {
        ++gBlockLog.dirty;
        break;
      }
    std::allocator<T>().deallocate(p, n);
  }
};

TEST(BigIntegerWiping, WordsAreZeroedWhenFreed) {
  // Ties the test to the real word storage: if TBigWords changed its allocator, the check below
  // would no longer say anything about it.
  static_assert(std::is_same_v<TBigWords::allocator_type, TWipingAllocator<uint32_t>>);
  gBlockLog = {};
  {
    // The inner scope destroys the vector before the counters are read, so the final block is
    // included along with those released during growth.
    std::vector<uint32_t, TWipingAllocator<uint32_t, TCheckingAllocator<uint32_t>>> words;
    // None of these words is zero, so a block freed without wiping cannot pass by chance.
    for (uint32_t i = 1; i <= 1000; ++i) words.push_back(0xA5A5A5A5u ^ i);  // grows several times
  }
  // Guards against an empty pass: with no blocks freed, the dirty count would be zero whatever the
  // allocator did.
  EXPECT_GT(gBlockLog.freed, 3);
  EXPECT_EQ(gBlockLog.dirty, 0);
}

}  // namespace
}  // namespace nx
