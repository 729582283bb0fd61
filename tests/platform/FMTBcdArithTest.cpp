/*
 * Checks decimal arithmetic on packed BCD records in three ways: a table of expected texts, a set
 * of operations that must raise or sit close to the limits, and random values compared with
 * 128-bit integer results. Operands are parsed from text, sent through one dispatcher that picks
 * the library call, and the result is then printed or compared. The table prints with places kept,
 * so it fixes the scale of each result as well as its value, while the random test compares by
 * value only.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/FMTBcd.h"

namespace nx {
namespace {

enum TOp { opAdd, opSub, opMul, opDiv };

// An exception from the library call passes straight through, which lets the EXPECT_THROW lines
// below wrap this function.
TBcd Apply(TOp op, const TBcd& a, const TBcd& b) {
  TBcd r;
  switch (op) {
    case opAdd:
      BcdAdd(a, b, r);
      break;
    case opSub:
      BcdSubtract(a, b, r);
      break;
    case opMul:
      BcdMultiply(a, b, r);
      break;
    case opDiv:
      BcdDivide(a, b, r);
      break;
  }
  return r;
}

struct TArithCase {
  const char* Name;
  TOp Op;
  const char* A;
  const char* B;
  const char* Result;  // BcdToStr with the places kept; nullptr: overflow
};

// kCases keeps c_str() pointers into some of these strings. Initialisation follows the order of
// definition, so they must stay above the table.
const std::string Nines64(64, '9');
const std::string Nines63(63, '9');
const std::string OddOf64Digits = "9" + std::string(62, '0') + "1";      // 9e63 + 1
const std::string HalfOfOddRounded = "45" + std::string(61, '0') + "1";  // 4.5e63 + 0.5, up
const std::string TwoE63 = "2" + std::string(63, '0');
// 1 / 2e63 is 5e-64, exactly half of the last place a record can hold, so rounding the half away
// from zero gives this 1e-63.
const std::string Place63 = "0." + std::string(62, '0') + "1";
const std::string MinusPlace63 = "-" + Place63;

const TArithCase kCases[] = {
    {"tenths_add_exactly", opAdd, "0.1", "0.2", "0.3"},
    {"keeps_larger_places", opAdd, "1.50", "1.5", "3.00"},
    {"carry_through_all_digits", opAdd, "999999999999999999999.999", "0.001",
     "1000000000000000000000.000"},
    {"mixed_signs_add", opAdd, "-5.25", "2", "-3.25"},
    {"negative_plus_negative", opAdd, "-0.5", "-0.75", "-1.25"},
    {"sub_to_negative", opSub, "1.5", "2.25", "-0.75"},
    {"sub_equal_is_positive_zero", opSub, "-7.10", "-7.1", "0.00"},
    {"sub_of_negative", opSub, "3", "-4", "7"},
    {"borrow_across_point", opSub, "1000", "0.001", "999.999"},
    {"product_places_add", opMul, "1.50", "2.0", "3.000"},
    {"product_sign", opMul, "-12.5", "0.04", "-0.500"},
    {"product_beyond_int64", opMul, "9223372036854775807", "9223372036854775807",
     "85070591730234615847396907784232501249"},
    {"product_by_zero_is_positive", opMul, "-3", "0", "0"},
    {"quotient_exact", opDiv, "10", "4", "2.5"},
    {"quotient_scales", opDiv, "1.50", "0.3", "5"},
    {"quotient_negative", opDiv, "-1", "8", "-0.125"},
    // 1/3 to 63 places (the most a record holds).
    {"quotient_rounds_at_63_places", opDiv, "1", "3",
     "0.333333333333333333333333333333333333333333333333333333333333333"},
    // 200/3: 64 significant digits, the last one rounded up.
    {"quotient_rounds_to_64_digits", opDiv, "200", "3",
     "66.66666666666666666666666666666666666666666666666666666666666667"},
    {"quotient_tiny", opDiv, "0.000001", "1000000", "0.000000000001"},
    // The first dropped digit is exactly 5 (nothing after it): rounded up,
    // at the 64th digit and at the 63rd place.
    {"quotient_half_rounds_up_at_64_digits", opDiv, OddOf64Digits.c_str(), "2",
     HalfOfOddRounded.c_str()},
    {"quotient_half_rounds_up_at_63_places", opDiv, "1", TwoE63.c_str(), Place63.c_str()},
    {"negative_quotient_half_rounds_away", opDiv, "-1", TwoE63.c_str(), MinusPlace63.c_str()},
};

class BcdArith : public ::testing::TestWithParam<TArithCase> {};

TEST_P(BcdArith, Table) {
  const TArithCase& c = GetParam();
  TBcd r = Apply(c.Op, StrToBcd(c.A), StrToBcd(c.B));
  EXPECT_EQ(BcdToStr(r, true), c.Result);
}

// The prefix makes the suite name Exact/BcdArith, so the table does not clash with the plain tests
// registered as BcdArith below.
INSTANTIATE_TEST_SUITE_P(Exact, BcdArith, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(BcdArith, ResultsThatDoNotFitRaise) {
  const TBcd max = StrToBcd(Nines64);
  EXPECT_THROW(Apply(opAdd, max, StrToBcd("1")), EBcdOverflowException);
  // -(10^64 - 1) - 1 is -10^64, which needs 65 digits, so the limit is tested on the negative side
  // too.
  EXPECT_THROW(Apply(opSub, StrToBcd("-" + Nines64), StrToBcd("1")), EBcdOverflowException);
  EXPECT_THROW(Apply(opMul, StrToBcd(std::string(40, '9')), StrToBcd(std::string(30, '9'))),
               EBcdOverflowException);
  // 63 places each: the product needs 126 places with no trailing zero.
  const TBcd frac = StrToBcd("0." + Nines63);
  EXPECT_THROW(Apply(opMul, frac, frac), EBcdOverflowException);
  // But trailing fraction zeros are dropped to fit: 0.5 * 0.2 at 40 places.
  const TBcd half = StrToBcd("0.5" + std::string(39, '0'));
  const TBcd fifth = StrToBcd("0.2" + std::string(39, '0'));
  EXPECT_EQ(BcdToStr(Apply(opMul, half, fifth)), "0.1");
  EXPECT_THROW(Apply(opDiv, max, StrToBcd("0.1")), EBcdOverflowException);
  // Rounding 64 nines up carries into a 65th digit, which a fraction absorbs.
  EXPECT_EQ(BcdToStr(Apply(opDiv, StrToBcd(Nines64), StrToBcd("10"))), Nines63 + ".9");
  EXPECT_THROW(Apply(opDiv, StrToBcd("1"), StrToBcd("0.00")), EBcdException);
  // A null record counts as zero: as a divisor it raises, and as an addend on the next line it
  // leaves 2.5 unchanged.
  EXPECT_THROW(Apply(opDiv, StrToBcd("1"), NullBcd()), EBcdException);
  EXPECT_EQ(BcdToStr(Apply(opAdd, NullBcd(), StrToBcd("2.5"))), "2.5");
}

// Sum, difference and product against 128-bit integer arithmetic on random
// scaled values: every carry and borrow path.
TEST(BcdArith, AgreesWithIntegerArithmetic) {
  // The fixed seed makes a failing pair come back on every run.
  std::mt19937_64 rng(20240601);
  auto text = [](__int128 v, int places) {
    bool neg = v < 0;
    // Negating as unsigned is defined even for the most negative value, whose magnitude has no
    // signed counterpart.
    unsigned __int128 m = neg ? -static_cast<unsigned __int128>(v) : v;
    std::string s;
    do {
      s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
      m /= 10;
    } while (m != 0);
    if (places > 0) {
      // Pads so that one digit stands before the point: for -5 with 3 places, "5" becomes "0005",
      // then "0.005", then "-0.005".
      if (static_cast<int>(s.size()) <= places) s.insert(0, places + 1 - s.size(), '0');
      s.insert(s.size() - places, 1, '.');
    }
    return (neg ? "-" : "") + s;
  };
  for (int i = 0; i < 2000; ++i) {
    // The random shift of 0 to 62 bits mixes short and long operands; unshifted draws would nearly
    // all have 19 or 20 digits.
    int64_t x = static_cast<int64_t>(rng() >> (rng() % 63));
    int64_t y = static_cast<int64_t>(rng() >> (rng() % 63));
    if (rng() & 1) x = -x;
    if (rng() & 1) y = -y;
    int px = static_cast<int>(rng() % 10), py = static_cast<int>(rng() % 10);
    int p = std::max(px, py);
    __int128 ax = x, ay = y;
    // Both values are brought to the larger scale before adding: 1.5 and 2.25 become 150 and 225,
    // and 375 with 2 places is 3.75. The product needs no such step, since its places are px + py.
    for (int k = px; k < p; ++k) ax *= 10;
    for (int k = py; k < p; ++k) ay *= 10;
    const TBcd a = StrToBcd(text(x, px)), b = StrToBcd(text(y, py));
    SCOPED_TRACE(text(x, px) + " , " + text(y, py));
    EXPECT_EQ(BcdCompare(Apply(opAdd, a, b), StrToBcd(text(ax + ay, p))), 0);
    EXPECT_EQ(BcdCompare(Apply(opSub, a, b), StrToBcd(text(ax - ay, p))), 0);
    EXPECT_EQ(BcdCompare(Apply(opMul, a, b), StrToBcd(text(__int128{x} * y, px + py))), 0);
  }
}

}  // namespace
}  // namespace nx
