/*
 * Pins down how Variant values convert, compare, calculate and share their contents. One table of
 * conversion cases drives a parameterised test, in which VarAsType must give the expected value or
 * raise the expected kind of error. The comparison and arithmetic tests loop over local row
 * tables, while the array and object tests follow copies, moves and reference counts. The format
 * settings and the ANSI code page outlive a single test, so the two tests that change them set
 * them again before they end; the table relies on a decimal point and on UTF-8.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "platform/Variants.h"

namespace nx {
namespace {

// Result of a conversion case: a value or an error kind.
enum TExpect { exValue, exCast, exOverflow };

// Input and Expected are callables, so the Variants are built while a case runs and not during
// static initialisation of the table. Expected is nullptr in the rows that must raise, and only
// the exValue branch calls it.
struct TConvCase {
  const char* Name;
  std::function<Variant()> Input;
  TVarType Target;
  TExpect Expect;
  std::function<Variant()> Expected;  // compared by VarType and VarEquals
};

// The argument counts ten-thousandths: 15000 stands for 1.5 and -125000 for -12.5. Passing a plain
// amount would make it 10000 times too small.
Variant Cur(int64_t scaled) {
  return Variant::FromCurrency(scaled);
}
// A TDateTime counts days as a floating-point number, so it goes through FromDateTime to get the
// kind varDate; the date rows depend on that kind, not on varDouble.
Variant Dt(TDateTime d) {
  return Variant::FromDateTime(d);
}

// The names become parts of test names, so they must be unique and use only letters, digits and
// underscores. A new row needs Expected exactly when it expects exValue. Rounding also applies to
// currency: 1.23456 is 12345.6 ten-thousandths and becomes 12346. The two error kinds are kept
// apart: readable input that is out of range, such as 300 for a byte, is an overflow, while input
// with no meaning in the target type, such as "abc" or Null for an integer, is a cast error.
const TConvCase kConversions[] = {
    // Rounding of floats to integers: halves away from zero.
    {"double_2_5_to_int", [] { return Variant(2.5); }, varInteger, exValue,
     [] { return Variant(3); }},
    {"double_m2_5_to_int", [] { return Variant(-2.5); }, varInteger, exValue,
     [] { return Variant(-3); }},
    {"double_2_4999_to_int", [] { return Variant(2.4999); }, varInteger, exValue,
     [] { return Variant(2); }},
    {"currency_1_5_to_int", [] { return Cur(15000); }, varInteger, exValue,
     [] { return Variant(2); }},
    {"currency_m1_5_to_int", [] { return Cur(-15000); }, varInteger, exValue,
     [] { return Variant(-2); }},
    {"text_float_to_int", [] { return Variant(u"7.5"); }, varInteger, exValue,
     [] { return Variant(8); }},
    {"text_int_to_int64", [] { return Variant("9223372036854775807"); }, varInt64, exValue,
     [] { return Variant(int64_t{INT64_MAX}); }},
    // Values that do not fit raise instead of being cut.
    {"int_300_to_byte", [] { return Variant(300); }, varByte, exOverflow, nullptr},
    {"int_m1_to_word", [] { return Variant(-1); }, varWord, exOverflow, nullptr},
    {"int64_big_to_int", [] { return Variant(int64_t{1} << 40); }, varInteger, exOverflow, nullptr},
    {"uint64_max_to_int64", [] { return Variant(uint64_t{UINT64_MAX}); }, varInt64, exOverflow,
     nullptr},
    {"double_1e20_to_int64", [] { return Variant(1e20); }, varInt64, exOverflow, nullptr},
    {"nan_to_int", [] { return Variant(std::nan("")); }, varInteger, exOverflow, nullptr},
    {"text_big_to_int", [] { return Variant(u"4294967296"); }, varInteger, exOverflow, nullptr},
    // Beyond 38 digits: an overflow, never a wrapped value.
    {"text_39_digits_to_int64", [] { return Variant(u"123456789012345678901234567890123456789"); },
     varInt64, exOverflow, nullptr},
    {"text_39_nines_to_uint64", [] { return Variant(u"999999999999999999999999999999999999999"); },
     varUInt64, exOverflow, nullptr},
    {"text_minus_39_digits_to_int",
     [] { return Variant(u"-100000000000000000000000000000000000000"); }, varInteger, exOverflow,
     nullptr},
    {"text_38_nines_to_int64", [] { return Variant(u"99999999999999999999999999999999999999"); },
     varInt64, exOverflow, nullptr},
    {"double_1e39_to_single", [] { return Variant(1e39); }, varSingle, exOverflow, nullptr},
    {"double_1e15_to_currency", [] { return Variant(1e15); }, varCurrency, exOverflow, nullptr},
    {"text_abc_to_int", [] { return Variant(u"abc"); }, varInteger, exCast, nullptr},
    {"null_to_int", [] { return Variant::Null(); }, varInteger, exCast, nullptr},
    {"null_to_text", [] { return Variant::Null(); }, varUString, exCast, nullptr},
    {"empty_to_int", [] { return Variant(); }, varInteger, exValue, [] { return Variant(0); }},
    {"empty_to_text", [] { return Variant(); }, varUString, exValue, [] { return Variant(u""); }},
    // Boolean to and from text and numbers.
    {"true_to_int", [] { return Variant(true); }, varInteger, exValue, [] { return Variant(1); }},
    {"false_to_double", [] { return Variant(false); }, varDouble, exValue,
     [] { return Variant(0.0); }},
    {"true_to_text", [] { return Variant(true); }, varUString, exValue,
     [] { return Variant(u"True"); }},
    {"text_false_to_bool", [] { return Variant(u"fALSE"); }, varBoolean, exValue,
     [] { return Variant(false); }},
    {"text_2_to_bool", [] { return Variant(u"2"); }, varBoolean, exValue,
     [] { return Variant(true); }},
    {"text_yes_to_bool", [] { return Variant(u"yes"); }, varBoolean, exCast, nullptr},
    {"int_0_to_bool", [] { return Variant(0); }, varBoolean, exValue,
     [] { return Variant(false); }},
    // Numbers to text.
    {"double_to_text", [] { return Variant(1.5); }, varUString, exValue,
     [] { return Variant(u"1.5"); }},
    {"double_third_to_text_roundtrips", [] { return Variant(0.1 + 0.2); }, varUString, exValue,
     [] { return Variant(u"0.30000000000000004"); }},
    {"single_to_text", [] { return Variant(0.1f); }, varUString, exValue,
     [] { return Variant(u"0.1"); }},
    {"currency_to_text", [] { return Cur(-125000); }, varUString, exValue,
     [] { return Variant(u"-12.5"); }},
    {"uint64_to_text", [] { return Variant(uint64_t{UINT64_MAX}); }, varUString, exValue,
     [] { return Variant(u"18446744073709551615"); }},
    {"bcd_to_text", [] { return Variant(StrToBcd("-123.450")); }, varUString, exValue,
     [] { return Variant(u"-123.45"); }},
    {"text_to_bcd", [] { return Variant(u"12345678901234567890.125"); }, varFMTBcd, exValue,
     [] { return Variant(StrToBcd("12345678901234567890.125")); }},
    {"text_to_currency", [] { return Variant(u"1.23456"); }, varCurrency, exValue,
     [] { return Cur(12346); }},
    // Dates to and from text.
    {"date_to_text", [] { return Dt(EncodeDate(2024, 2, 29)); }, varUString, exValue,
     [] { return Variant(u"2024-02-29"); }},
    {"datetime_to_text", [] { return Dt(EncodeDateTime(2024, 2, 29, 13, 5, 9, 7)); }, varUString,
     exValue, [] { return Variant(u"2024-02-29 13:05:09.007"); }},
    {"text_to_date", [] { return Variant(u"2024-02-29 13:05:09"); }, varDate, exValue,
     [] { return Dt(EncodeDateTime(2024, 2, 29, 13, 5, 9, 0)); }},
    {"locale_text_to_date", [] { return Variant(u"2/29/2024 1:05 PM"); }, varDate, exValue,
     [] { return Dt(EncodeDateTime(2024, 2, 29, 13, 5, 0, 0)); }},
    {"text_to_date_invalid", [] { return Variant(u"2024-02-30"); }, varDate, exCast, nullptr},
    {"bool_to_date", [] { return Variant(true); }, varDate, exCast, nullptr},
    {"date_to_sqlts", [] { return Dt(EncodeDateTime(2024, 1, 2, 3, 4, 5, 6)); }, varSQLTimeStamp,
     exValue,
     [] {
       // The seventh field holds milliseconds, so the 6 from EncodeDateTime must arrive here
       // unchanged.
       return Variant(TSQLTimeStamp{2024, 1, 2, 3, 4, 5, 6});
     }},
    {"sqlts_to_text",
     [] {
       // A zero fraction leaves the text without a ".000" part; the date row above with 7
       // milliseconds ends in ".007".
       return Variant(TSQLTimeStamp{2024, 1, 2, 3, 4, 5, 0});
     },
     varUString, exValue, [] { return Variant(u"2024-01-02 03:04:05"); }},
    {"sqltso_to_text",
     [] {
       // The last two fields are the offset's hours and minutes. The hour carries the sign for
       // both, so -3 and 30 mean -03:30, not -02:30.
       return Variant(TSQLTimeStampOffset{2024, 1, 2, 3, 4, 5, 0, -3, 30});
     },
     varUString, exValue, [] { return Variant(u"2024-01-02 03:04:05 -03:30"); }},
    {"text_to_sqltso", [] { return Variant(u"2024-01-02 03:04:05 +05:45"); }, varSQLTimeStampOffset,
     exValue,
     [] {
       // Reads the sign, hours and minutes back into separate fields: "+05:45" gives 5 and 45.
       return Variant(TSQLTimeStampOffset{2024, 1, 2, 3, 4, 5, 0, 5, 45});
     }},
    // Texts of both widths and bytes.
    {"ansi_to_unicode", [] { return Variant("caf\xc3\xa9"); }, varUString, exValue,
     [] { return Variant(u"caf\u00e9"); }},
    {"bytes_to_ansi",
     [] {
       // The zero byte in the middle must survive. The expected string is therefore built with an
       // explicit length of 3, since a plain literal would stop after "A".
       return Variant::FromBytes({0x41, 0x00, 0x42});
     },
     varString, exValue, [] { return Variant(std::string("A\0B", 3)); }},
    {"object_to_text", [] { return Variant::FromObject(nullptr); }, varUString, exCast, nullptr},
    {"array_to_int", [] { return VarArrayCreate(0, 1, varVariant); }, varInteger, exCast, nullptr},
};

// Adds no state of its own; it exists to carry the table row as the test parameter.
class VariantConversion : public ::testing::TestWithParam<TConvCase> {};

// Runs once per table row. A value row is checked for kind and content, an error row only for the
// type of exception.
TEST_P(VariantConversion, Table) {
  const TConvCase& c = GetParam();
  // Built outside EXPECT_THROW, so an exception while making the input fails the case instead of
  // passing for the expected conversion error.
  Variant in = c.Input();
  switch (c.Expect) {
    case exValue: {
      Variant out = VarAsType(in, c.Target);
      Variant want = c.Expected();
      // The kind needs its own check because VarEquals also matches across kinds: an integer 3
      // equals a double 3.0, and a wrong result type would go unnoticed.
      EXPECT_EQ(out.VarType(), c.Target);
      // Casting to the kind of want first lets a row state its expected value in a kind other than
      // Target.
      EXPECT_TRUE(VarEquals(VarAsType(out, want.VarType()), want))
          << "got " << UnicodeToCodePage(CP_UTF8, VarToStr(out));
      break;
    }
    case exCast:
      EXPECT_THROW(VarAsType(in, c.Target), EVariantTypeCastError);
      break;
    case exOverflow:
      EXPECT_THROW(VarAsType(in, c.Target), EVariantOverflowError);
      break;
  }
}

// The lambda replaces the default numeric suffix with the row's name, giving for example
// Rules/VariantConversion.Table/int_300_to_byte. The Rules prefix also keeps these apart from the
// plain tests that share the suite name.
INSTANTIATE_TEST_SUITE_P(Rules, VariantConversion, ::testing::ValuesIn(kConversions),
                         [](const auto& info) { return std::string(info.param.Name); });

// Text conversion takes its decimal separator from the settings in force at the time of the call,
// in both directions. With a comma set, "2.5" is no number at all and raises, rather than being
// read as 25 or 2.
TEST(VariantConversion, TextFollowsProcessDecimalSeparator) {
  TFormatSettings fs = TFormatSettings::Create();
  fs.DecimalSeparator = u',';
  SetFormatSettings(fs);
  EXPECT_EQ(VarToStr(Variant(1.25)), u"1,25");
  EXPECT_DOUBLE_EQ(Variant(u"2,5").AsDouble(), 2.5);
  EXPECT_THROW(Variant(u"2.5").AsDouble(), EVariantTypeCastError);
  // The table rows expect texts such as "1.5", so the default settings must be back before another
  // test runs. A failed EXPECT does not leave the function and still reaches this line.
  SetFormatSettings(TFormatSettings::Create());
}

// Code page 1252 stores U+00E9 as the single byte E9 but has no place for U+4E2D.
TEST(VariantConversion, AnsiTextFollowsCodePage) {
  SetACP(1252);
  Variant v(u"\u00e9\u4e2d");
  EXPECT_EQ(v.AsString(), "\xe9?");  // a character the code page lacks becomes '?'
  // A lone E9 byte is not valid UTF-8, so this result shows that the code page just set is the one
  // used for decoding.
  EXPECT_EQ(Variant("\xe9").AsUString(), u"\u00e9");
  // The ansi_to_unicode row reads the two bytes C3 A9 as one character, which works only with
  // UTF-8 in force.
  SetACP(CP_UTF8);
}

// --- operations -------------------------------------------------------------

TEST(VariantCompare, OrdersAcrossKinds) {
  // R is the relation of A to B, so swapping the two operands of a row means swapping vrLessThan
  // and vrGreaterThan too.
  struct Row {
    Variant A, B;
    TVariantRelationship R;
  };
  // Some rows guard against a detour through another type. INT64_MAX and INT64_MAX + 1 would both
  // become 2^63 as doubles and look equal; the 1 is added after the cast to uint64_t, as a signed
  // addition would overflow. Day 0 of a TDateTime is 1899-12-30, so 1.5 is noon on the 31st. NaN
  // is neither less, equal nor greater, hence vrNotEqual.
  const Row rows[] = {
      {Variant(1), Variant(2.5), vrLessThan},
      {Variant(int64_t{INT64_MAX}), Variant(uint64_t{uint64_t(INT64_MAX) + 1}), vrLessThan},
      {Cur(10000), Variant(1), vrEqual},
      {Variant(StrToBcd("0.1")), Variant(StrToBcd("0.10")), vrEqual},
      {Variant(u"10"), Variant(9), vrGreaterThan},  // text read as a number
      {Variant(u"b"), Variant("a"), vrGreaterThan},
      {Variant(u"B"), Variant(u"a"), vrLessThan},  // ordinal, with case
      {Variant::Null(), Variant(0), vrLessThan},
      {Variant::Null(), Variant::Null(), vrEqual},
      {Variant(), Variant::Null(), vrGreaterThan},
      {Variant(false), Variant(true), vrLessThan},
      {Variant(std::nan("")), Variant(1.0), vrNotEqual},
      {Dt(1.5), Variant(u"1899-12-31 12:00"), vrEqual},
      // 10:00 at +02:00 is 08:00 UTC, so later than 07:59 UTC.
      {Variant(TSQLTimeStampOffset{2024, 1, 1, 10, 0, 0, 0, 2, 0}),
       Variant(TSQLTimeStampOffset{2024, 1, 1, 7, 59, 0, 0, 0, 0}), vrGreaterThan},
      {Variant(TSQLTimeStamp{2024, 1, 1, 0, 0, 0, 5}),
       Variant(TSQLTimeStamp{2024, 1, 1, 0, 0, 0, 7}), vrLessThan},
  };
  for (const Row& r : rows)
    EXPECT_EQ(VarCompareValue(r.A, r.B), r.R) << UnicodeToCodePage(CP_UTF8, VarToStr(r.A)) << " vs "
                                              << UnicodeToCodePage(CP_UTF8, VarToStr(r.B));
}

// Two Nulls are equal here, unlike in SQL. Empty equals neither Null nor 0, although it converts
// to 0.
TEST(VariantCompare, EqualityAndNull) {
  EXPECT_TRUE(Variant::Null() == Variant::Null());
  EXPECT_FALSE(Variant::Null() == Variant(0));
  EXPECT_FALSE(Variant() == Variant(0));
  EXPECT_FALSE(Variant() == Variant::Null());
  EXPECT_TRUE(Variant(u"12") == Variant(12));
  // Text that cannot be read as a number raises instead of simply comparing as unequal, so callers
  // must be ready for an exception from == and <. The cast to void discards the unused result.
  EXPECT_THROW((void)(Variant(u"abc") == Variant(12)), EVariantTypeCastError);
  EXPECT_THROW((void)(Variant(u"abc") < Variant(true)), EVariantTypeCastError);
  // Arrays have no order against a number, and this raises an invalid-operation error rather than
  // a cast error.
  EXPECT_THROW((void)(VarArrayCreate(0, 0, varVariant) < Variant(1)), EVariantInvalidOpError);
  // Arrays compare element by element. After the first SetElement, 1 stands against Empty and the
  // arrays differ.
  Variant a = VarArrayCreate(0, 1, varVariant), b = VarArrayCreate(0, 1, varVariant);
  a.SetElement(0, Variant(1));
  EXPECT_FALSE(a == b);
  // The integer 1 and the double 1.0 match, so elements compare by value across kinds; the
  // untouched second elements are both Empty.
  b.SetElement(0, Variant(1.0));
  EXPECT_TRUE(a == b);
}

TEST(VariantArithmetic, ResultKinds) {
  // R is a finished Variant, so the operations run while the table is being built. An operator
  // that raises would end the test before the first check; BcdIsExact uses callables instead.
  struct Row {
    const char* Name;
    Variant R;
    TVarType Type;
    const char16_t* Text;
  };
  // The operands decide the result's kind. An integer sum that leaves 32 bits widens to varInt64:
  // 2147483647 + 1 gives 2147483648. A currency product must be scaled back once, as 15000 * 15000
  // is 225000000 and 2.25 is stored as 22500. Two texts join, but a text and an integer add up as
  // a double. Empty counts as 0, while Null makes the whole result Null.
  const Row rows[] = {
      {"int+int", Variant(2) + Variant(3), varInteger, u"5"},
      {"int+int overflowing 32 bits", Variant(INT32_MAX) + Variant(1), varInt64, u"2147483648"},
      {"int64*int", Variant(int64_t{1} << 40) * Variant(2), varInt64, u"2199023255552"},
      {"uint64 range", Variant(uint64_t{UINT64_MAX}) - Variant(0), varUInt64,
       u"18446744073709551615"},
      {"int+double", Variant(1) + Variant(0.5), varDouble, u"1.5"},
      {"text+text joins", Variant(u"ab") + Variant("cd"), varUString, u"abcd"},
      {"text+int adds", Variant(u"2") + Variant(3), varDouble, u"5"},
      {"currency*currency", Cur(15000) * Cur(15000), varCurrency, u"2.25"},
      {"currency*int", Cur(15000) * Variant(3), varCurrency, u"4.5"},
      {"date+int", Dt(EncodeDate(2024, 2, 28)) + Variant(1), varDate, u"2024-02-29"},
      {"date-date", Dt(EncodeDate(2024, 3, 1)) - Dt(EncodeDate(2024, 2, 28)), varDouble, u"2"},
      {"empty+int", Variant() + Variant(4), varInteger, u"4"},
      {"null+int", Variant::Null() + Variant(4), varNull, u""},
      {"int/int is real", Variant(7) / Variant(2), varDouble, u"3.5"},
      {"null/int", Variant::Null() / Variant(2), varNull, u""},
  };
  for (const Row& r : rows) {
    // The text "5" looks the same for an integer and a double, so the kind is checked separately.
    EXPECT_EQ(r.R.VarType(), r.Type) << r.Name;
    // VarToStr turns Null into empty text, whereas VarAsType to varUString raises for it, as the
    // null_to_text row shows.
    EXPECT_EQ(VarToStr(r.R), r.Text) << r.Name;
  }
}

TEST(VariantArithmetic, Errors) {
  // The product is about 1.7e38, beyond both 64-bit ranges, and raises rather than falling back to
  // a rounded double.
  EXPECT_THROW(Variant(int64_t{INT64_MAX}) * Variant(uint64_t{UINT64_MAX}), EVariantOverflowError);
  EXPECT_THROW(Variant(1) / Variant(0), EVariantDivByZeroError);
  // Only + can join texts; for - the text has to be a number.
  EXPECT_THROW(Variant(u"x") - Variant(1), EVariantTypeCastError);
  // 1e309 lies above the largest double, about 1.8e308, so an infinite result is reported as an
  // overflow.
  EXPECT_THROW(Variant(1e308) * Variant(10.0), EVariantOverflowError);
  EXPECT_THROW(VarArrayCreate(0, 0, varByte) + Variant(1), EVariantInvalidOpError);
}

// BCD arithmetic works on the digits: no value passes through a double.
TEST(VariantArithmetic, BcdIsExact) {
  auto bcd = [](const char* s) { return Variant(StrToBcd(s)); };
  // R is a callable here, so an operation runs inside the loop. The lambdas capture bcd by
  // reference, which holds because the rows and bcd live in the same scope.
  struct Row {
    const char* Name;
    std::function<Variant()> R;
    TVarType Type;
    const char16_t* Text;
  };
  // A BCD operand makes the result BCD unless the other side is a double, which makes it a double,
  // or Null. The currency row shows why currency gives way: 1.2345 + 0.00001 needs five decimals
  // and currency has four. With a BCD on the other side, text is read as digits and not joined.
  const Row rows[] = {
      {"bcd+bcd tenths", [&] { return bcd("0.1") + bcd("0.2"); }, varFMTBcd, u"0.3"},
      {"bcd+int beyond double precision",
       [&] { return bcd("12345678901234567890.123456789") + Variant(1); }, varFMTBcd,
       u"12345678901234567891.123456789"},
      {"int64 max * bcd", [&] { return Variant(int64_t{INT64_MAX}) * bcd("1000000000.000000001"); },
       varFMTBcd, u"9223372036854775816223372036.854775807"},
      {"uint64 max - bcd", [&] { return Variant(uint64_t{UINT64_MAX}) - bcd("0.5"); }, varFMTBcd,
       u"18446744073709551614.5"},
      {"currency + bcd", [&] { return Cur(12345) + bcd("0.00001"); }, varFMTBcd, u"1.23451"},
      {"text + bcd read as bcd", [&] { return Variant(u"0.1") + bcd("0.2"); }, varFMTBcd, u"0.3"},
      {"bcd - text", [&] { return bcd("1") - Variant("0.9999999999999999999"); }, varFMTBcd,
       u"0.0000000000000000001"},
      {"bool * bcd", [&] { return Variant(true) * bcd("-2.5"); }, varFMTBcd, u"-2.5"},
      {"bcd / int decimal", [&] { return bcd("10") / Variant(4); }, varFMTBcd, u"2.5"},
      {"bcd / bcd beyond double", [&] { return bcd("12345678901234567890123") / bcd("1"); },
       varFMTBcd, u"12345678901234567890123"},
      {"bcd + double is double", [&] { return bcd("0.5") + Variant(0.25); }, varDouble, u"0.75"},
      {"bcd / double is double", [&] { return bcd("1") / Variant(4.0); }, varDouble, u"0.25"},
      {"null * bcd", [&] { return Variant::Null() * bcd("1"); }, varNull, u""},
  };
  for (const Row& r : rows) {
    // Evaluated once, so the kind and the text are checked on the same result.
    Variant v = r.R();
    EXPECT_EQ(v.VarType(), r.Type) << r.Name;
    EXPECT_EQ(VarToStr(v), r.Text) << r.Name;
  }
  // 64 nines plus 1 is a 1 followed by 64 zeros; the 65th digit raises instead of being dropped.
  EXPECT_THROW(bcd(std::string(64, '9').c_str()) + Variant(1), EVariantOverflowError);
  // Zero is recognised by value, even when written with decimals.
  EXPECT_THROW(bcd("1") / bcd("0.000"), EVariantDivByZeroError);
  EXPECT_THROW(bcd("1") + Variant(u"x"), EVariantTypeCastError);
}

// An integer and a double compare by their exact values, not by the
// integer's nearest double.
TEST(VariantCompare, IntegerAgainstDoubleIsExact) {
  // 2^53 + 1 is 9007199254740993, the first positive integer a double cannot hold. Converted to
  // double it would become 9007199254740992 and wrongly equal near.
  const int64_t big = (int64_t{1} << 53) + 1;
  const double near = 9007199254740992.0;  // 2^53, the nearest double of big
  EXPECT_EQ(VarCompareValue(Variant(big), Variant(near)), vrGreaterThan);
  EXPECT_EQ(VarCompareValue(Variant(near), Variant(big)), vrLessThan);
  EXPECT_FALSE(Variant(big) == Variant(near));
  // The double is 2^64, one more than UINT64_MAX. Converting the integer would round it up to the
  // same value and give vrEqual.
  EXPECT_EQ(VarCompareValue(Variant(uint64_t{UINT64_MAX}), Variant(18446744073709551616.0)),
            vrLessThan);
  // -2^63 is a power of two and exact as a double, so equality is right at this end of the range.
  EXPECT_EQ(VarCompareValue(Variant(int64_t{INT64_MIN}), Variant(-9223372036854775808.0)), vrEqual);
  EXPECT_EQ(VarCompareValue(Variant(2), Variant(2.5)), vrLessThan);
  // Cutting -2.5 to an integer gives -2, so the fraction has to decide, and for a negative double
  // it makes the integer the greater one.
  EXPECT_EQ(VarCompareValue(Variant(-2), Variant(-2.5)), vrGreaterThan);
  // 1e300 fits no 64-bit integer, so the range must be settled before the double is turned into
  // one.
  EXPECT_EQ(VarCompareValue(Variant(3), Variant(1e300)), vrLessThan);
  EXPECT_EQ(VarCompareValue(Variant(true), Variant(1.0)), vrEqual);
  EXPECT_EQ(VarCompareValue(Variant(1), Variant(std::nan(""))), vrNotEqual);
}

// Offset time stamps compare by their UTC instant exactly, with the offset
// read as the time-stamp module's ConvertToUTC reads it.
TEST(VariantCompare, OffsetTimeStampsByUtcInstant) {
  using O = TSQLTimeStampOffset;
  // The fields run from year to milliseconds, followed by the offset's hours and minutes.
  struct Row {
    O A, B;
    TVariantRelationship R;
  };
  // UTC is local time minus the offset: 10:00 at +02:00 is 08:00. With hour -3 the 30 minutes
  // count as negative too, so 04:29 becomes 07:59. A single millisecond is enough to break
  // equality, and the last row crosses into the previous year.
  const Row rows[] = {
      {O{2024, 1, 1, 10, 0, 0, 0, 2, 0}, O{2024, 1, 1, 8, 0, 0, 0, 0, 0}, vrEqual},
      {O{2024, 1, 1, 10, 0, 0, 1, 2, 0}, O{2024, 1, 1, 8, 0, 0, 0, 0, 0}, vrGreaterThan},
      {O{2024, 1, 1, 4, 29, 0, 0, -3, 30}, O{2024, 1, 1, 7, 59, 0, 0, 0, 0}, vrEqual},
      // Hour 0 with minutes: the minutes are added (23:45 is 00:15 UTC).
      {O{2024, 1, 1, 23, 45, 0, 0, 0, 30}, O{2024, 1, 2, 0, 15, 0, 0, 0, 0}, vrEqual},
      {O{2024, 1, 1, 0, 30, 0, 0, 1, 0}, O{2023, 12, 31, 23, 30, 0, 0, 0, 0}, vrEqual},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(VarCompareValue(Variant(r.A), Variant(r.B)), r.R)
        << UnicodeToCodePage(CP_UTF8, SQLTimeStampOffsetToStr(r.A));
    // The == operator must agree with VarCompareValue, or a pair could be equal by one and ordered
    // by the other.
    EXPECT_EQ(Variant(r.A) == Variant(r.B), r.R == vrEqual);
  }
}

// Empty reads as False, but Null has no truth value and raises.
TEST(VariantBoolean, ConversionAndSameDateTime) {
  EXPECT_TRUE(VarAsBoolean(Variant(u"true")));
  EXPECT_FALSE(VarAsBoolean(Variant()));
  EXPECT_THROW(VarAsBoolean(Variant::Null()), EVariantTypeCastError);
  TDateTime d = EncodeDateTime(2024, 5, 6, 7, 8, 9, 0);
  // Dates count in days, so 0.9 / MSecsPerDay is 0.9 milliseconds. Less than one millisecond apart
  // is the same moment; 1.1 milliseconds is not.
  EXPECT_TRUE(VarSameDateTime(Dt(d), Dt(d + 0.9 / MSecsPerDay)));
  EXPECT_FALSE(VarSameDateTime(Dt(d), Dt(d + 1.1 / MSecsPerDay)));
  EXPECT_TRUE(VarSameDateTime(Dt(EncodeDate(2024, 5, 6)), Variant(u"2024-05-06")));
}

// --- arrays and shared objects ------------------------------------------------

TEST(VariantArray, ValueArrayCopiesAndByRefArrayShares) {
  // Both bounds are inclusive, so 1 to 3 makes three elements, and indexes 0 and 4 are errors.
  Variant a = VarArrayCreate(1, 3, varVariant);
  EXPECT_EQ(a.VarType(), varArray | varVariant);
  EXPECT_EQ(VarArrayLowBound(a), 1);
  EXPECT_EQ(VarArrayHighBound(a), 3);
  a.SetElement(3, Variant(u"x"));
  Variant copy = a;
  copy.SetElement(3, Variant(u"y"));
  EXPECT_EQ(VarToStr(a.GetElement(3)), u"x");
  EXPECT_THROW(a.GetElement(4), EVariantBadIndexError);
  EXPECT_THROW(a.GetElement(0), EVariantBadIndexError);

  // This variant refers to the array instead of owning a copy: a write through r2 shows up in arr,
  // as both share one TVarArrayData.
  auto arr = std::make_shared<TVarArrayData>();
  arr->Items.resize(2);
  Variant r = Variant::FromArrayRef(arr);
  EXPECT_EQ(r.VarType(), 0x600C);
  Variant r2 = r;
  r2.Element(1) = Variant(5);
  EXPECT_EQ(arr->Items[1].AsInteger(), 5);
  // The weak pointer watches the array without keeping it alive. Once arr is reset, only r and r2
  // hold it, and it must go when the second of them is overwritten.
  std::weak_ptr<TVarArrayData> weak = arr;
  arr.reset();
  r = Variant();
  EXPECT_FALSE(weak.expired());  // r2 still refers to it
  r2 = Variant();
  EXPECT_TRUE(weak.expired());
}

TEST(VariantArray, Bytes) {
  Variant b = Variant::FromBytes({1, 2, 3});
  EXPECT_EQ(b.VarType(), 0x2011);
  EXPECT_EQ(VarArrayHighBound(b), 2);
  b.SetElement(0, Variant(255));
  // 256 does not fit a byte. The failed write must leave the element as it was, which the 2 in the
  // next check confirms.
  EXPECT_THROW(b.SetElement(1, Variant(256)), EVariantOverflowError);
  EXPECT_EQ(b.AsBytes(), (std::vector<uint8_t>{255, 2, 3}));
  // DataPtr gives the raw bytes one after another, so they can be indexed directly.
  EXPECT_EQ(static_cast<const uint8_t*>(b.DataPtr())[1], 2);
}

// Reference-counted test object whose life shows in a counter outside it, so the test can still
// check its destruction after the memory is gone.
class TCounted : public TRefCounted {
 public:
  explicit TCounted(int& alive) : FAlive(alive) { ++FAlive; }
  ~TCounted() override { --FAlive; }
  void AddRef() override { ++FRefCount; }
  // Deletes itself when the count reaches zero, so it must be created with new and not be touched
  // after the final Release.
  void Release() override {
    if (--FRefCount == 0) delete this;
  }
  // Starts at 1 for the creator, who must call Release once; public so that the test can read it.
  int FRefCount = 1;

 private:
  // Refers to the test's own variable, which must outlive the object because the destructor writes
  // to it.
  int& FAlive;
};

// Counts references step by step, starting from the creator's 1: v makes 2 and the copy w makes 3.
TEST(VariantObject, HoldsOneReferencePerVariant) {
  int alive = 0;
  auto* obj = new TCounted(alive);
  {
    Variant v = Variant::FromObject(obj);
    EXPECT_EQ(v.VarType(), varByRef);
    EXPECT_EQ(obj->FRefCount, 2);
    Variant w = v;
    EXPECT_EQ(obj->FRefCount, 3);
    // A move hands the reference over, so the count stays at 3.
    Variant moved = std::move(w);
    EXPECT_EQ(obj->FRefCount, 3);
    EXPECT_EQ(moved.AsObject(), obj);
    EXPECT_TRUE(v == moved);
    // Overwriting v drops its reference and leaves two, the creator's and that of moved.
    v = Variant(1);
    EXPECT_EQ(obj->FRefCount, 2);
    Variant arr = VarArrayCreate(0, 1, varVariant);
    // The array element takes a third reference and the copied array a fourth.
    arr.SetElement(0, moved);
    Variant arrCopy = arr;  // a value array copies its items
    EXPECT_EQ(obj->FRefCount, 4);
  }
  // The variants and both arrays have left the scope, so only the creator's reference remains; the
  // Release below frees the object.
  EXPECT_EQ(obj->FRefCount, 1);
  obj->Release();
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(Variant::Null().AsObject(), nullptr);
  EXPECT_THROW(Variant(1).AsObject(), EVariantTypeCastError);
}

}  // namespace
}  // namespace nx
