/*
 * Pins down the conversions between UTF-16, UTF-8 and ANSI text, the search for a cut character at
 * the end of UTF-8 data, byte swapping, the reshaping of BCD numbers, and small number, class,
 * pointer and event helpers. Functions that fill a buffer run over tables with guard values behind
 * the permitted range, so a write past the limit shows. PlainTextToBcd is compared byte for byte
 * with the longer route through TryStrToBcd and NormalizeBcd. The ANSI code page and the event
 * factory are global settings, so the tests that change them set them back for those that follow.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <system_error>
#include <cstring>
#include <string>
#include <vector>

#include "core/NxFunctions.h"

namespace nx {
namespace {

// ---------------------------------------------------------------------------
// UnicodeToUtf8
// ---------------------------------------------------------------------------

struct TToUtf8Case {
  const char* Name;
  std::u16string Source;
  // Capacity in bytes, with the terminator included; 0 would ask for the size instead of
  // converting.
  uint32_t Max;
  // Bytes written including the terminator, or 0 on failure.
  int32_t Result;
  std::string Text;  // the zero-terminated content on success
};

class UnicodeToUtf8Test : public ::testing::TestWithParam<TToUtf8Case> {};

TEST_P(UnicodeToUtf8Test, TerminatorAndTruncation) {
  const TToUtf8Case& c = GetParam();
  std::vector<char> buf(c.Max + 4, '\x7F');  // guard bytes after the maximum
  int32_t r =
      UnicodeToUtf8(buf.data(), c.Max, c.Source.data(), static_cast<int32_t>(c.Source.size()));
  EXPECT_EQ(r, c.Result);
  // A result of 0 promises no terminated content, so the buffer is read as a string only on
  // success.
  if (r > 0) {
    EXPECT_EQ(std::string(buf.data()), c.Text);
  }
  for (size_t i = c.Max; i < buf.size(); ++i)
    EXPECT_EQ(buf[i], '\x7F') << "wrote past max at " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnicodeToUtf8Test,
    ::testing::Values(
        TToUtf8Case{"room_for_terminator", u"A\u00e9", 4, 4, "A\xC3\xA9"},
        TToUtf8Case{"exact_fit_drops_multibyte_char", u"A\u00e9", 3, 2, "A"},
        TToUtf8Case{"exact_fit_drops_ascii_char", u"AB", 2, 2, "A"},
        TToUtf8Case{"exact_fit_drops_pair", u"A\U0001F600", 5, 2, "A"},
        TToUtf8Case{"exact_fit_single_char", u"\u20ac", 3, 1, ""},
        TToUtf8Case{"too_small", u"A\u00e9", 2, 0, ""},
        TToUtf8Case{"long_ascii_exact_fit", std::u16string(20, u'a'), 20, 20, std::string(19, 'a')},
        TToUtf8Case{"long_ascii_ample_room", std::u16string(20, u'a') + u"\u00e9", 64, 23,
                    std::string(20, 'a') + "\xC3\xA9"},
        TToUtf8Case{"empty_source_fails", u"", 8, 0, ""},
        TToUtf8Case{"unpaired_high_surrogate", u"a\xD800z", 8, 6, "a\xEF\xBF\xBDz"},
        TToUtf8Case{"lone_low_surrogate", u"\xDC00", 8, 4, "\xEF\xBF\xBD"},
        TToUtf8Case{"reversed_pair", u"\xDE00\xD83D", 8, 7, "\xEF\xBF\xBD\xEF\xBF\xBD"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(UnicodeToUtf8, NullArgumentsAndSizing) {
  const std::u16string s = u"A\u00e9\U0001F600";
  // The sizes are 1 + 2 + 4 = 7. The terminator is not counted, so a buffer for the whole
  // terminated text needs 8.
  EXPECT_EQ(UnicodeToUtf8(nullptr, 0, s.data(), static_cast<int32_t>(s.size())), 7);
  char buf[8] = {'x'};
  // A maximum of 0 asks for the size, like Utf8ToUnicode, and writes nothing.
  EXPECT_EQ(UnicodeToUtf8(buf, 0, s.data(), static_cast<int32_t>(s.size())), 7);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(UnicodeToUtf8(buf, sizeof buf, nullptr, 3), 0);
  EXPECT_EQ(UnicodeToUtf8(buf, sizeof buf, s.data(), -1), 0);
}

// ---------------------------------------------------------------------------
// Utf8ToUnicode
// ---------------------------------------------------------------------------

struct TFromUtf8Case {
  const char* Name;
  std::string Source;
  // Counted in char16_t units, not bytes, so a character beyond U+FFFF takes two of them.
  uint32_t Max;
  int32_t Result;
  std::u16string Text;
};

class Utf8ToUnicodeTest : public ::testing::TestWithParam<TFromUtf8Case> {};

TEST_P(Utf8ToUnicodeTest, TerminatorAndTruncation) {
  const TFromUtf8Case& c = GetParam();
  std::vector<char16_t> buf(c.Max + 4, u'\x7F');
  int32_t r =
      Utf8ToUnicode(buf.data(), c.Max, c.Source.data(), static_cast<int32_t>(c.Source.size()));
  EXPECT_EQ(r, c.Result);
  if (r > 0) {
    EXPECT_EQ(std::u16string(buf.data()), c.Text);
  }
  for (size_t i = c.Max; i < buf.size(); ++i)
    EXPECT_EQ(buf[i], u'\x7F') << "wrote past max at " << i;
}

// The fit rules are those of the other direction, counted in units. For broken input, a sequence
// that was valid until it was cut, such as E2 82, becomes a single U+FFFD. Bytes that cannot form
// a valid sequence are replaced one by one: ED A0 80 gives three and F4 90 80 80 gives four.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToUnicodeTest,
    ::testing::Values(
        TFromUtf8Case{"room_for_terminator", "A\xC3\xA9", 3, 3, u"A\u00e9"},
        TFromUtf8Case{"exact_fit_drops_last", "A\xC3\xA9", 2, 2, u"A"},
        TFromUtf8Case{"pair_into_two_units", "\xF0\x9F\x98\x80", 2, 1, u""},
        TFromUtf8Case{"pair_after_text_exact_fit", "AB\xF0\x9F\x98\x80", 4, 3, u"AB"},
        TFromUtf8Case{"single_unit_exact_fit", "x", 1, 1, u""},
        TFromUtf8Case{"too_small", "abc", 2, 0, u""},
        TFromUtf8Case{"truncated_sequence", "A\xE2\x82", 4, 3, u"A\uFFFD"},
        TFromUtf8Case{"invalid_bytes",
                      "\xFF\x80"
                      "a",
                      4, 4, u"\uFFFD\uFFFDa"},
        TFromUtf8Case{"overlong", "\xC0\xAF", 4, 3, u"\uFFFD\uFFFD"},
        TFromUtf8Case{"encoded_surrogate", "\xED\xA0\x80", 8, 4, u"\uFFFD\uFFFD\uFFFD"},
        TFromUtf8Case{"beyond_u10ffff", "\xF4\x90\x80\x80", 8, 5, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        TFromUtf8Case{"broken_then_ascii", "\xE2(", 4, 3, u"\uFFFD("}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Utf8ToUnicode, NullArgumentsAndSizing) {
  const std::string s = "A\xC3\xA9\xF0\x9F\x98\x80";
  EXPECT_EQ(Utf8ToUnicode(nullptr, 10, s.data(), static_cast<int32_t>(s.size())), 4);
  char16_t buf[8];
  EXPECT_EQ(Utf8ToUnicode(buf, 0, s.data(), static_cast<int32_t>(s.size())), 4);
  EXPECT_EQ(Utf8ToUnicode(buf, 8, nullptr, 3), 0);
}

// ---------------------------------------------------------------------------
// String forms
// ---------------------------------------------------------------------------

TEST(Utf8Strings, RoundTripAndReplacement) {
  const std::u16string text = u"Gr\u00fc\u00dfe \u4e2d\u6587 \U0001F600!";
  const std::string utf8 = Utf8Encode(text);
  EXPECT_EQ(utf8,
            "Gr\xC3\xBC\xC3\x9F"
            "e \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80!");
  EXPECT_EQ(Utf8Decode(utf8), text);
  EXPECT_EQ(Utf8Encode(u""), "");
  EXPECT_EQ(Utf8Decode(""), u"");
  EXPECT_EQ(Utf8Decode("plain ascii"), u"plain ascii");
  EXPECT_EQ(Utf8Decode("a\xC3"), u"a\uFFFD");
  EXPECT_EQ(Utf8Encode(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  // Embedded zero units travel through.
  EXPECT_EQ(Utf8Encode(std::u16string(u"a\0b", 3)), std::string("a\0b", 3));
}

TEST(Utf8Strings, AnsiGoesThroughTheCodePageSetting) {
  EXPECT_EQ(AnsiToUtf8("caf\xC3\xA9"), "caf\xC3\xA9");  // UTF-8 by default
  SetACP(1252);
  EXPECT_EQ(AnsiToUtf8("caf\xE9 \x80"), "caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(Utf8ToAnsi("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xE9 \x80");
  EXPECT_EQ(Utf8ToAnsi("\xE4\xB8\xAD"), "?");  // not in the code page
  // The setting outlives this test; without this line later conversions would still go through
  // 1252.
  SetACP(CP_UTF8);
}

// ---------------------------------------------------------------------------
// DetectUtf8LastBrockenChar
// ---------------------------------------------------------------------------

TEST(DetectUtf8LastBrockenChar, Table) {
  struct {
    std::string Bytes;
    // Number of bytes that belong to an unfinished last character. F0 announces four bytes, so F0
    // 9F 98 gives 3. The answer is 0 when the character is complete, or when the lead byte lies
    // more than six bytes from the end, as in the last row.
    int32_t Expected;
  } cases[] = {
      {"", 0},
      {"\x41", 0},
      {"\x41\xE2\x82", 2},
      {"\x41\xE2\x82\xAC", 0},
      {"\xC3", 1},
      {"ab\xF0\x9F\x98", 3},
      {"ab\xF0\x9F\x98\x80", 0},
      {std::string(7, '\x80'), 0},  // no lead byte within the last six
      {"\xFC\x80\x80\x80\x80", 5},  // six-byte lead, one byte short
      {"\xF8\x80\x80\x80\x80", 0},  // five-byte lead, complete
      {"\xF0\x80\x80\x80\x80\x80\x80", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DetectUtf8LastBrockenChar(c.Bytes.data(), static_cast<int32_t>(c.Bytes.size())),
              c.Expected)
        << ::testing::PrintToString(c.Bytes);
  EXPECT_EQ(DetectUtf8LastBrockenChar(nullptr, 5), 0);
  EXPECT_EQ(DetectUtf8LastBrockenChar("\xE2", -1), 0);
}

// ---------------------------------------------------------------------------
// ConvertBigEndianBuffer
// ---------------------------------------------------------------------------

TEST(ConvertBigEndianBuffer, SwapsWholeUnitsOnly) {
  uint8_t buf[] = {1, 2, 3, 4, 5};
  ConvertBigEndianBuffer(buf, 5);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 5), (std::vector<uint8_t>{2, 1, 4, 3, 5}));
  ConvertBigEndianBuffer(buf, 2);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 5), (std::vector<uint8_t>{1, 2, 4, 3, 5}));

  const uint8_t src[] = {0x00, 0x41, 0x20, 0xAC, 0x99};
  // The filler shows that the odd fifth source byte is not copied: dst[4] must still be EE
  // afterwards.
  uint8_t dst[] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  ConvertBigEndianBuffer(src, dst, 5);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 5),
            (std::vector<uint8_t>{0x41, 0x00, 0xAC, 0x20, 0xEE}));
  ConvertBigEndianBuffer(src, dst, -3);  // nothing
  EXPECT_EQ(dst[0], 0x41);
}

// ---------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------

TEST(Exponent10, TableAndBeyond) {
  EXPECT_EQ(Exponent10(0), 1.0);
  EXPECT_EQ(Exponent10(18), 1e18);
  // EXPECT_EQ compares doubles exactly, so the expected values are written as products of the same
  // steps; 1e18 * 1e18 * 1e1 need not be the double nearest to 1e37.
  EXPECT_EQ(Exponent10(20), 1e18 * 1e2);
  EXPECT_EQ(Exponent10(36), 1e18 * 1e18);
  EXPECT_EQ(Exponent10(37), 1e18 * 1e18 * 1e1);
  EXPECT_TRUE(std::isinf(Exponent10(400)));
  EXPECT_TRUE(std::isinf(Exponent10(0xFFFFFFFFu)));  // returns promptly
}

// Each expected value divides Value and stays within Limit, and values below 1 give 1. The table
// pins exact results, such as 3 for the value 12 with limit 4.
TEST(GetMaxDevider, Table) {
  struct {
    int32_t Value, Limit, Expected;
  } cases[] = {{100, 30, 25}, {12, 4, 3},         {12, 6, 6},      {7, 100, 7},
               {1, 10, 1},    {11, 10, 1},        {0, 10, 1},      {-12, 10, 1},
               {49, 49, 49},  {1000, 1000, 1000}, {1024, 100, 64}, {2147483646, 2147483647, 126}};
  for (const auto& c : cases)
    EXPECT_EQ(GetMaxDevider(c.Value, c.Limit), c.Expected) << c.Value << ", " << c.Limit;
}

struct TNormalizeCase {
  const char* Name;
  const char* Input;
  // The shape asked for: digits in all, and how many of them stand after the point.
  int32_t Precision, Places;
  // False when a digit other than zero is lost. The output is still filled with the digits that
  // fit, so Digits is checked in both cases.
  bool Result;
  const char* Digits;  // all output digits
};

// Index 0 is the most significant digit, and leading zeros are kept, so the text is always
// Precision characters long.
std::string DigitsOf(const TBcd& b) {
  std::string s;
  for (int i = 0; i < b.Precision; ++i) s.push_back(static_cast<char>('0' + GetBcdDigit(b, i)));
  return s;
}

class NormalizeBcdTest : public ::testing::TestWithParam<TNormalizeCase> {};

TEST_P(NormalizeBcdTest, RescalesAndCleans) {
  const TNormalizeCase& c = GetParam();
  for (bool negative : {false, true}) {
    TBcd in = StrToBcd(c.Input);
    // Set directly in the record, so the zero case also runs as a negative zero and must keep its
    // sign.
    if (negative) in.SignSpecialPlaces |= BcdSignBit;
    TBcd out;
    // Filled with a pattern so that any byte NormalizeBcd leaves unwritten fails the checks below.
    std::memset(&out, 0xAB, sizeof out);
    EXPECT_EQ(NormalizeBcd(in, out, c.Precision, c.Places), c.Result);
    EXPECT_EQ(out.Precision, c.Precision);
    EXPECT_EQ(BcdScale(out), c.Places);
    EXPECT_EQ(IsBcdNegative(out), negative);
    EXPECT_EQ(out.SignSpecialPlaces & BcdSpecialBit, 0);
    EXPECT_EQ(DigitsOf(out), c.Digits);
    // Two digits share a byte, so an odd count leaves the low nibble of the last used byte free.
    // With 5 digits that is byte 2.
    if (c.Precision & 1) {
      EXPECT_EQ(out.Fraction[c.Precision / 2] & 0x0F, 0);
    }
    for (size_t b = (c.Precision + 1) / 2; b < sizeof out.Fraction; ++b)
      EXPECT_EQ(out.Fraction[b], 0) << "byte " << b;
  }
}

// At 5 digits and 1 place, 123.45 loses its 5 and returns false with 01234, whereas 123.40 at 4
// and 1 loses only a zero and returns true. Widening 123.45 to 8 digits moves it by three, which
// splits bytes, and widening it to 9 moves it by four, which keeps byte pairs together.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeBcdTest,
    ::testing::Values(TNormalizeCase{"drop_fraction_digit", "123.45", 5, 1, false, "01234"},
                      TNormalizeCase{"lose_integer_digit", "123.45", 4, 2, false, "2345"},
                      TNormalizeCase{"widen", "123.45", 7, 3, true, "0123450"},
                      TNormalizeCase{"same_shape", "123.45", 5, 2, true, "12345"},
                      TNormalizeCase{"leading_zeros_odd_shift", "123.45", 8, 2, true, "00012345"},
                      TNormalizeCase{"leading_zeros_even_shift", "123.45", 9, 2, true,
                                     "000012345"},
                      TNormalizeCase{"leading_zeros_even_digits", "1234.56", 9, 2, true,
                                     "000123456"},
                      TNormalizeCase{"leading_zeros_to_widest", "1.5", 64, 1, true,
                                     "0000000000000000000000000000000000000000000000000000000000000015"},
                      TNormalizeCase{"drop_zero_fraction", "123.40", 4, 1, true, "1234"},
                      TNormalizeCase{"drop_leading_zero", "0123.4", 4, 1, true, "1234"},
                      TNormalizeCase{"integer_to_decimal", "42", 10, 4, true, "0000420000"},
                      TNormalizeCase{"to_zero_digits", "0", 0, 0, true, ""},
                      TNormalizeCase{"fraction_only", "0.5", 3, 3, true, "500"},
                      TNormalizeCase{
                          "widest", "9.5", 64, 63, true,
                          "9500000000000000000000000000000000000000000000000000000000000000"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(NormalizeBcd, CleansNibblesBehindTheLastDigitEvenWithoutRescaling) {
  TBcd in = StrToBcd("-123.45");  // 5 digits, 2 places
  in.Fraction[2] |= 0x07;         // junk in the unused low nibble
  in.Fraction[9] = 0x99;          // and far behind the digits
  in.SignSpecialPlaces |= BcdSpecialBit;
  TBcd out;
  ASSERT_TRUE(NormalizeBcd(in, out, 5, 2));
  // The digits 12345 fill 12 34 50; the 7 planted in the low nibble must be gone even though no
  // digit had to move.
  EXPECT_EQ(out.Fraction[2], 0x50);
  for (size_t b = 3; b < sizeof out.Fraction; ++b) EXPECT_EQ(out.Fraction[b], 0) << b;
  EXPECT_EQ(out.SignSpecialPlaces, BcdSignBit | 2);  // special bit cleared
  EXPECT_EQ(BcdToStr(out), "-123.45");
}

TEST(NormalizeBcd, LeadingZerosLeaveJunkBehindTheDigits) {
  // The five digits move by 1, 2, 3 and 59 places, so both odd and even shifts occur. The junk
  // behind the fifth digit must neither move into view nor stay in the unused bytes.
  for (int32_t precision : {6, 7, 8, 64}) {
    TBcd in = StrToBcd("123.45");  // 5 digits, 2 places
    in.Fraction[2] |= 0x07;
    in.Fraction[3] = 0x99;
    in.Fraction[31] = 0x99;
    TBcd out;
    ASSERT_TRUE(NormalizeBcd(in, out, precision, 2)) << precision;
    EXPECT_EQ(DigitsOf(out), std::string(static_cast<size_t>(precision) - 5, '0') + "12345");
    for (size_t b = (static_cast<size_t>(precision) + 1) / 2; b < sizeof out.Fraction; ++b)
      EXPECT_EQ(out.Fraction[b], 0) << precision << " byte " << b;
  }
}

TEST(NormalizeBcd, PlacesBeyondThePrecision) {
  // 0.00012 held as 2 digits with 5 places
  TBcd in = StrToBcd("12");
  // Overwrites the whole field, which sets the places to 5 and clears the sign and special bits at
  // once.
  in.SignSpecialPlaces = 5;
  TBcd out;
  // At six places 0.00012 becomes 0.000120, so one zero is added behind the 12 and three stand in
  // front.
  ASSERT_TRUE(NormalizeBcd(in, out, 6, 6));
  EXPECT_EQ(DigitsOf(out), "000120");
  EXPECT_FALSE(NormalizeBcd(in, out, 4, 4));  // the 2 falls off
  EXPECT_EQ(DigitsOf(out), "0001");
  EXPECT_EQ(BcdToStr(out), "0.0001");
}

TEST(NormalizeBcd, RejectsOutOfRangeShapesAndLeavesOutputAlone) {
  const TBcd in = StrToBcd("1.5");
  TBcd out = StrToBcd("777");
  EXPECT_FALSE(NormalizeBcd(in, out, 65, 0));
  EXPECT_FALSE(NormalizeBcd(in, out, 10, 64));  // places field has 6 bits
  EXPECT_FALSE(NormalizeBcd(in, out, -1, 0));
  TBcd bad = in;
  bad.Precision = 200;  // malformed input is not read beyond its 64 digits
  EXPECT_FALSE(NormalizeBcd(bad, out, 10, 2));
  // A refused shape or record leaves the output as it was, unlike a lossy rescale, which also
  // returns false but does fill it.
  EXPECT_EQ(BcdToStr(out), "777");
}

// Decimal text read straight into a shape is the record the parse and the
// rescaling give together, or it declines and leaves the record alone.
TEST(PlainTextToBcd, SameRecordAsParseThenRescale) {
  const char* const texts[] = {
      "0", "-0", "0.000", "-0.000", "000", "7", "-7", "42", "0042.50", "-0.5", ".5", "5.",
      "333.333", "-333.333", "333.3330", "333.3334", "12345678901.123", "99999999999.999",
      "100000000000", "-99999999999.999", "1.5e3", "+1.5", " 1", "1 ", "", "-", ".", "-.", "1..2",
      "1-", "abc", "0.00000000000000000000000000000000000000000000000000000000000000001",
      "1234567890123456789012345678901234567890123456789012345678901234",
      "12345678901234567890123456789012345678901234567890123456789012345",
      "0.123456789012345678901234567890123456789012345678901234567890123"};
  // Includes shapes at the limit of 64 digits, some outside the permitted range, and one with more
  // places than digits.
  const struct {
    int32_t Precision, Places;
  } shapes[] = {{14, 3}, {15, 3}, {3, 3}, {1, 0}, {0, 0}, {10, 0}, {64, 63}, {64, 0},
                {20, 10}, {65, 0}, {10, 64}, {2, 3}, {-1, 0}};
  for (const char* text : texts)
    for (const auto& shape : shapes) {
      SCOPED_TRACE(std::string("'") + text + "' at " + std::to_string(shape.Precision) + "," +
                   std::to_string(shape.Places));
      TBcd parsed{}, general{};
      // The general route counts as successful only if the text parses and the number also fits
      // the shape without loss.
      const bool generalOk = TryStrToBcd(text, parsed) &&
                             NormalizeBcd(parsed, general, shape.Precision, shape.Places);
      TBcd fast;
      // The fill pattern and its copy prove that declining changes nothing, while the comparison
      // on success covers the unused digits too.
      std::memset(&fast, 0xAB, sizeof fast);
      const TBcd untouched = fast;
      if (PlainTextToBcd(text, shape.Precision, shape.Places, fast)) {
        ASSERT_TRUE(generalOk);
        EXPECT_EQ(std::memcmp(&fast, &general, sizeof fast), 0)
            << BcdToStr(fast) << " against " << BcdToStr(general);
      } else {
        EXPECT_EQ(std::memcmp(&fast, &untouched, sizeof fast), 0);
        // Plain text that fits a column's shape is never sent the long way.
        if (shape.Places > shape.Precision) continue;
        const std::string_view t(text);
        // Leaves out exponents, plus signs, blanks, malformed texts and texts over 40 characters,
        // all of which may be declined. For the remaining ones, a decline is an error whenever the
        // general route converts the text.
        const bool plain = !t.empty() && t.find_first_not_of("-.0123456789") == std::string::npos &&
                           t.find('e') == std::string::npos && t.size() <= 40 &&
                           t != "-" && t != "." && t != "-." && t != "1..2" && t != "1-";
        EXPECT_FALSE(generalOk && plain);
      }
    }
}

// ---------------------------------------------------------------------------
// Classes
// ---------------------------------------------------------------------------

class TGrandParent : public TObject {
  NX_DECLARE_CLASS(TGrandParent)
};
class TParent : public TGrandParent {
  NX_DECLARE_CLASS(TParent)
};
class TChild : public TParent {
  NX_DECLARE_CLASS(TChild)
};

}  // namespace

NX_DEFINE_CLASS(TGrandParent, TObject)
NX_DEFINE_CLASS(TParent, TGrandParent)
NX_DEFINE_CLASS(TChild, TParent)

namespace {

// A class of the same name made elsewhere (another module's class record).
class TOtherGrandParent : public TObject {};
// A second record with the name TGrandParent that is not part of TChild's ancestry. It tells the
// two tests apart: the one by class must refuse it and the one by name must accept it.
const TClassInfo& ForeignGrandParent() {
  static const TClassInfo info("TGrandParent", &TObject::StaticClass(),
                               NxFactoryOf<TOtherGrandParent>());
  return info;
}

TEST(ClassTests, ByClassAndByName) {
  TChild child;
  TParent parent;
  EXPECT_TRUE(GetIsClass(&child, TGrandParent::StaticClass()));
  EXPECT_FALSE(GetIsClass(&parent, TChild::StaticClass()));
  EXPECT_FALSE(GetIsClass(nullptr, TObject::StaticClass()));

  EXPECT_TRUE(GetIsClassByName(&child, "TGrandParent"));
  EXPECT_TRUE(GetIsClassByName(&child, "TObject"));
  EXPECT_FALSE(GetIsClassByName(&child, "tgrandparent"));  // case-sensitive
  EXPECT_FALSE(GetIsClassByName(&parent, "TChild"));
  EXPECT_FALSE(GetIsClassByName(nullptr, "TObject"));

  // Same name, different class record: only the name test accepts it.
  EXPECT_FALSE(GetIsClass(&child, ForeignGrandParent()));
  EXPECT_TRUE(GetIsClassByName(&child, ForeignGrandParent()));
}

TEST(PtrOffset, SignedAndUnsignedOffsets) {
  uint8_t buf[16];
  EXPECT_EQ(PtrOffset(buf + 8, int32_t{-8}), buf);
  EXPECT_EQ(PtrOffset(buf, uint32_t{15}), buf + 15);
  const uint8_t* cbuf = buf;
  EXPECT_EQ(PtrOffset(cbuf + 4, int32_t{-4}), static_cast<const void*>(buf));
}

TEST(CreateEvent, FailingPrimitiveRaisesWithTheSystemText) {
  struct Row {
    TEventFactory Factory;
    int Code;
  };
  // A std::system_error reports the code it carries, while std::bad_alloc carries none and is
  // reported as ENOMEM.
  const Row rows[] = {
      {[](bool) -> std::unique_ptr<TEvent> {
         throw std::system_error(EAGAIN, std::generic_category(), "pthread_cond_init");
       },
       EAGAIN},
      {[](bool) -> std::unique_ptr<TEvent> { throw std::bad_alloc(); }, ENOMEM},
  };
  for (const Row& r : rows) {
    SetEventFactory(r.Factory);
    try {
      CreateEvent(false);
      ADD_FAILURE() << "no exception for " << r.Code;
    } catch (const Exception& e) {
      // The text comes from strerror at run time, so the check follows the wording of the platform
      // it runs on.
      EXPECT_EQ(e.Message(), "Cannot create event:\r\n" + std::string(std::strerror(r.Code)) +
                                 ".\r\nError Code: " + std::to_string(r.Code));
    }
  }
  // Brings the default factory back, which the next line confirms by creating an event.
  SetEventFactory(nullptr);
  EXPECT_NE(CreateEvent(true), nullptr);
}

TEST(CreateEvent, ManualResetWithInitialState) {
  auto on = CreateEvent(true);
  ASSERT_TRUE(on);
  EXPECT_TRUE(on->ManualReset());
  // A timeout of 0 asks for the state without blocking. The second wait shows that the first did
  // not use up the signal, as an event with automatic reset would.
  EXPECT_EQ(on->WaitFor(0), wrSignaled);
  EXPECT_EQ(on->WaitFor(0), wrSignaled);  // stays set
  // The argument is the initial state, so this event starts unset and the wait times out at once.
  auto off = CreateEvent(false);
  EXPECT_EQ(off->WaitFor(0), wrTimeout);
}

}  // namespace
}  // namespace nx
