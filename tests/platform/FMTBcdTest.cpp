/*
 * Checks the packed BCD record through its bytes, its text and its conversions to and from double,
 * integer and currency. Many tests build a record from text and read it back through another
 * function, so a change in the parser can show up far from the parser's own tests. Where two
 * routes must give the same record, the tests compare with memcmp, which takes in the unused digit
 * bytes as well. BcdCompare is held to the opposite rule: records of different layout are equal
 * when their values are.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>

#include "platform/FMTBcd.h"

namespace nx {
namespace {

// Gives the stored digits without sign or point, zeros included, so "-0.005" reads as "005" and
// shows what the printed text would hide.
std::string Digits(const TBcd& b) {
  std::string s;
  for (int i = 0; i < b.Precision; ++i) s.push_back(static_cast<char>('0' + GetBcdDigit(b, i)));
  return s;
}

TEST(BcdLayout, PackedDigitsHighNibbleFirst) {
  TBcd b = StrToBcd("-123.45");
  EXPECT_EQ(b.Precision, 5);
  // The sign is the bit 0x80 and the count of fraction digits sits in the low bits, so a minus
  // with two places gives 0x82.
  EXPECT_EQ(b.SignSpecialPlaces, 0x80 | 2);
  EXPECT_EQ(b.Fraction[0], 0x12);
  EXPECT_EQ(b.Fraction[1], 0x34);
  EXPECT_EQ(b.Fraction[2], 0x50);  // odd precision: low nibble clear
  // Unused digit bytes must be zero, or the memcmp checks further down would tell equal values
  // apart.
  for (size_t i = 3; i < sizeof b.Fraction; ++i) EXPECT_EQ(b.Fraction[i], 0) << i;
}

// Digits and Places describe the record and Text the default printing. "007.50" is stored as 750
// with 2 places, because leading integer zeros are dropped and fraction zeros kept, yet it prints
// as 7.5.
struct TStrCase {
  const char* Input;
  const char* Digits;
  int Places;
  bool Negative;
  const char* Text;  // BcdToStr
};

class StrToBcdTest : public ::testing::TestWithParam<TStrCase> {};

TEST_P(StrToBcdTest, ParsesAndPrints) {
  const TStrCase& c = GetParam();
  TBcd b = StrToBcd(c.Input);
  EXPECT_EQ(Digits(b), c.Digits);
  EXPECT_EQ(BcdScale(b), c.Places);
  EXPECT_EQ(IsBcdNegative(b), c.Negative);
  EXPECT_EQ(BcdToStr(b), c.Text);
}

// An exponent moves the point and fills with zeros: 1.5e3 becomes 1500 with no places, and 15E-3
// becomes 015 with 3. A zero loses its minus sign but keeps its places.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrToBcdTest,
    ::testing::Values(
        TStrCase{"0", "0", 0, false, "0"}, TStrCase{"-0.00", "00", 2, false, "0"},
        TStrCase{"  42 ", "42", 0, false, "42"}, TStrCase{"007.50", "750", 2, false, "7.5"},
        TStrCase{"-0.005", "005", 3, true, "-0.005"}, TStrCase{".5", "5", 1, false, "0.5"},
        TStrCase{"+12.", "12", 0, false, "12"}, TStrCase{"1.5e3", "1500", 0, false, "1500"},
        TStrCase{"15E-3", "015", 3, false, "0.015"},
        // 64 digits fit exactly
        TStrCase{"1234567890123456789012345678901234567890123456789012345678901234",
                 "1234567890123456789012345678901234567890123456789012345678901234", 0, false,
                 "1234567890123456789012345678901234567890123456789012345678901234"},
        // trailing fraction zeros beyond the limit are dropped, not digits
        // (only as many as needed: 63 places remain)
        TStrCase{"1.0000000000000000000000000000000000000000000000000000000000000000000000",
                 "1000000000000000000000000000000000000000000000000000000000000000", 63, false,
                 "1"}));

TEST(StrToBcd, RejectsInvalidTextAndOverflow) {
  // The whole text must form a number, so a bare sign or point, an exponent without digits and an
  // inner blank all fail. The Try form returns false where StrToBcd raises.
  for (const char* s : {"", "-", ".", "1.2.3", "1e", "abc", "1 2", "0x10", "1e+"}) {
    TBcd b;
    EXPECT_FALSE(TryStrToBcd(s, b)) << s;
    EXPECT_THROW(StrToBcd(s), EConvertError) << s;
  }
  // 65 integer digits, 64 places, astronomically large exponent: never shortened
  const std::string tooLong(65, '9');
  // This has 64 places and ends in a 1, so there is no trailing zero to drop to reach 63.
  const std::string tooManyPlaces = "0." + std::string(63, '0') + "1";
  for (const std::string& s : {tooLong, tooManyPlaces, std::string("1e999999999999")}) {
    TBcd b;
    EXPECT_FALSE(TryStrToBcd(s, b)) << s;
    // Well-formed text that does not fit must raise the overflow type, while TryStrToBcd still
    // just returns false.
    EXPECT_THROW(StrToBcd(s), EBcdOverflowException) << s;
  }
  // Zero has no significant digit to move, so even a huge exponent leaves it zero instead of
  // overflowing.
  EXPECT_EQ(BcdToStr(StrToBcd("0e999999999999")), "0");
}

// Plain text is read by a short path; a leading blank sends the same text
// through the general parse, which must build the same record.
TEST(StrToBcd, PlainTextAsTheGeneralParse) {
  // The three long samples sit at the limits of a record: 63 places, 64 significant digits, and 64
  // zeros split by the point.
  const std::string places63 = "-0." + std::string(62, '0') + "7";
  const std::string digits64 = std::string(32, '9') + "." + std::string(32, '1');
  const std::string zeros64 = std::string(40, '0') + "." + std::string(24, '0');
  for (const std::string& s :
       {std::string("0"), std::string("-0"), std::string("0."), std::string(".5"),
        std::string("-0.000"), std::string("000123.4500"), std::string("333333.333"),
        std::string("-12345678901234567890.123"), places63, digits64, zeros64}) {
    const TBcd plain = StrToBcd(s), general = StrToBcd(" " + s);
    EXPECT_EQ(std::memcmp(&plain, &general, sizeof(TBcd)), 0) << s;
  }
}

TEST(BcdToStr, KeepPlacesAndMalformedRecords) {
  EXPECT_EQ(BcdToStr(StrToBcd("1.50"), true), "1.50");
  EXPECT_EQ(BcdToStr(StrToBcd("-0.10"), true), "-0.10");
  EXPECT_EQ(BcdToStr(NullBcd()), "0");
  TBcd b = StrToBcd("12");
  b.Fraction[0] = 0x1A;  // digit nibble 10
  EXPECT_THROW(BcdToStr(b), EBcdException);
  b = StrToBcd("12");
  // A record holds at most 64 digits, so a precision of 65 must be refused before any digit is
  // read past the array.
  b.Precision = 65;
  EXPECT_THROW(BcdToStr(b), EBcdException);
  // places beyond the precision: leading zeros of the fraction
  b = StrToBcd("12");
  // Two digits with four places mean 12 / 10^4, so two zeros that are not stored must be printed
  // after the point.
  b.SignSpecialPlaces = 4;
  EXPECT_EQ(BcdToStr(b), "0.0012");
}

TEST(BcdDouble, ShortestRoundTrip) {
  // The last literal is 2^53 + 1, which a double cannot hold; it is already 9007199254740992 when
  // the call sees it. The check is for exact equality, not nearness.
  for (double v : {0.0, 0.1, -2.5, 1e20, 123456.789, 1.0 / 3.0, -1e-20, 9007199254740993.0}) {
    TBcd b = DoubleToBcd(v);
    EXPECT_EQ(BcdToDouble(b), v) << v;
  }
  // The conversion takes the shortest digits that read back as the same double, not the full
  // binary expansion of 0.1, which starts 0.1000000000000000055.
  EXPECT_EQ(BcdToStr(DoubleToBcd(0.1)), "0.1");
  EXPECT_EQ(BcdToStr(DoubleToBcd(-1e20)), "-100000000000000000000");
  EXPECT_THROW(DoubleToBcd(std::nan("")), EBcdException);
  EXPECT_THROW(DoubleToBcd(std::numeric_limits<double>::infinity()), EBcdException);
  EXPECT_THROW(DoubleToBcd(1e300), EBcdOverflowException);
  // 1e-70 needs 70 places. A value too small for the record raises instead of silently becoming
  // zero.
  EXPECT_THROW(DoubleToBcd(1e-70), EBcdOverflowException);
}

TEST(BcdInteger, RangeAndRounding) {
  for (int64_t v : {int64_t{0}, int64_t{-1}, int64_t{1234567890123}, INT64_MAX, INT64_MIN}) {
    EXPECT_EQ(BcdToInt64(Int64ToBcd(v)), v) << v;
  }
  EXPECT_EQ(BcdToStr(Int64ToBcd(INT64_MIN)), "-9223372036854775808");
  EXPECT_EQ(BcdToStr(UInt64ToBcd(UINT64_MAX)), "18446744073709551615");
  // Halves round away from zero by default; passing true cuts the fraction off instead, so -2.5
  // gives -3 or -2.
  EXPECT_EQ(BcdToInt64(StrToBcd("2.5")), 3);
  EXPECT_EQ(BcdToInt64(StrToBcd("-2.5")), -3);
  EXPECT_EQ(BcdToInt64(StrToBcd("-2.5"), true), -2);
  EXPECT_EQ(BcdToInt64(StrToBcd("0.49")), 0);
  // The range applies to the rounded value: this one rounds to INT64_MIN and fits, while
  // 9223372036854775807.5 below rounds up to 2^63 and does not.
  EXPECT_EQ(BcdToInt64(StrToBcd("-9223372036854775808.4")), INT64_MIN);
  EXPECT_THROW(BcdToInt64(StrToBcd("9223372036854775808")), EBcdOverflowException);
  EXPECT_THROW(BcdToInt64(StrToBcd("9223372036854775807.5")), EBcdOverflowException);
  EXPECT_THROW(BcdToInt64(UInt64ToBcd(UINT64_MAX)), EBcdOverflowException);
}

// An integer's record is byte for byte the one its decimal text gives.
TEST(BcdInteger, RecordEqualsParsedText) {
  for (int64_t v : {int64_t{0}, int64_t{-1}, int64_t{7}, int64_t{-10}, int64_t{1000003},
                    int64_t{-123456789012}, INT64_MAX, INT64_MIN}) {
    const TBcd fromInt = Int64ToBcd(v), fromText = StrToBcd(std::to_string(v));
    EXPECT_EQ(std::memcmp(&fromInt, &fromText, sizeof(TBcd)), 0) << v;
  }
  for (uint64_t v : {uint64_t{0}, uint64_t{9}, uint64_t{10}, UINT64_MAX}) {
    const TBcd fromInt = UInt64ToBcd(v), fromText = StrToBcd(std::to_string(v));
    EXPECT_EQ(std::memcmp(&fromInt, &fromText, sizeof(TBcd)), 0) << v;
  }
  // Every count of digits, odd and even, at both of its ends.
  for (uint64_t power = 1;; power *= 10) {
    // (The last one wraps at 10^19: a 20-digit value all the same.)
    for (uint64_t v : {power - 1, power, power + 1, power * 9 + (power - 1)}) {
      // For power 10 the values are 9, 10, 11 and 99, so each pass crosses from one digit count to
      // the next.
      const TBcd fromUnsigned = UInt64ToBcd(v), unsignedText = StrToBcd(std::to_string(v));
      EXPECT_EQ(std::memcmp(&fromUnsigned, &unsignedText, sizeof(TBcd)), 0) << v;
      // Larger values have no int64_t counterpart, so only the unsigned conversion is checked for
      // them.
      if (v > static_cast<uint64_t>(INT64_MAX)) continue;
      for (const int64_t s : {static_cast<int64_t>(v), -static_cast<int64_t>(v)}) {
        const TBcd fromSigned = Int64ToBcd(s), signedText = StrToBcd(std::to_string(s));
        EXPECT_EQ(std::memcmp(&fromSigned, &signedText, sizeof(TBcd)), 0) << s;
      }
    }
    // Tested before the multiplication, which would wrap: the loop ends after the pass for 10^19.
    if (power > UINT64_MAX / 10) break;
  }
}

TEST(BcdCurrency, ScaledByTenThousand) {
  TBcd b = CurrToBcd(-12345);  // -1.2345
  EXPECT_EQ(BcdToStr(b), "-1.2345");
  int64_t c = 0;
  // Currency is the value times 10000, rounded to an integer: 1.23456 gives 12345.6 and so 12346.
  ASSERT_TRUE(BcdToCurr(StrToBcd("1.23456"), c));
  EXPECT_EQ(c, 12346);
  ASSERT_TRUE(BcdToCurr(StrToBcd("-7"), c));
  EXPECT_EQ(c, -70000);
  // 1e16 * 10000 is 1e20, above the int64_t maximum of about 9.2e18. This conversion reports
  // overflow by returning false, not by raising.
  EXPECT_FALSE(BcdToCurr(StrToBcd("1e16"), c));
  ASSERT_TRUE(BcdToCurr(CurrToBcd(INT64_MIN), c));
  EXPECT_EQ(c, INT64_MIN);
}

TEST(BcdCompare, ByValueNotByLayout) {
  struct {
    const char* A;
    const char* B;
    int Expected;
  } cases[] = {
      {"1.50", "1.5", 0},   {"-0", "0.000", 0}, {"10", "9.99", 1},
      {"-10", "-9.99", -1}, {"0.001", "0", 1},  {"-0.001", "0", -1},
      {"123", "0123.0", 0}, {"2", "-3", 1},     {"0.1", "0.09", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BcdCompare(StrToBcd(c.A), StrToBcd(c.B)), c.Expected) << c.A << " vs " << c.B;
    // Swapping the operands must give the exact negative, so the result has to be -1, 0 or 1 and
    // not just any value of the right sign.
    EXPECT_EQ(BcdCompare(StrToBcd(c.B), StrToBcd(c.A)), -c.Expected) << c.B << " vs " << c.A;
  }
  EXPECT_TRUE(IsBcdZero(StrToBcd("-0.000")));
  // Leading zeros are not counted, and a value below 1 has no integer digits at all.
  EXPECT_EQ(BcdIntegerDigits(StrToBcd("00123.45")), 3);
  EXPECT_EQ(BcdIntegerDigits(StrToBcd("0.45")), 0);
}

}  // namespace
}  // namespace nx
