// Parameter values written into SQL text, against a scripted client
// interface: the literal bytes of every data type in both backslash modes,
// escaping by character set, the walk over markers, and the texts and
// statements that batches send.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/MemData.h"
#include "mysql/access/MyClasses.h"
#include "platform/FormatSettings.h"
#include "support/mysql/FakeMySqlApi.h"

namespace nx {
namespace {

using test::TFakeMySQLAPI;

// The 2 is kept in both modes. Tests that return to backslash escaping set the status to plain 2,
// so the added flag is the only difference between the modes.
constexpr uint32_t NoBackslashStatus = 2 | SERVER_STATUS_NO_BACKSLASH_ESCAPES;

// Takes int rather than char, so values such as 0xFF can be listed without a narrowing error where
// char is signed. Appending byte by byte also keeps zero bytes, at which a plain C string would
// end.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

// Turns bytes into spaced uppercase pairs, so that a failed comparison prints readable text: the
// bytes 0xBF 0x27 give "BF 27".
std::string Hex(const std::string& s) {
  static const char* digits = "0123456789ABCDEF";
  std::string h;
  // The loop variable must be unsigned. With a signed char, 0xBF would be negative and the shift
  // would give an index outside the digit table.
  for (unsigned char c : s) {
    if (!h.empty()) h.push_back(' ');
    h.push_back(digits[c >> 4]);
    h.push_back(digits[c & 15]);
  }
  return h;
}

// A connection to the scripted interface with the given character set.
struct TFakeSession {
  // Declared before the connection that points to it. Members are destroyed in reverse order, so
  // the connection goes first and can still reach the interface while it closes.
  TFakeMySQLAPI Api;
  TMySQLConnection Conn;

  // Version, interface and character set have to be in place before Connect runs. The version also
  // decides how batches are sent: the batch tests pass 4.0.18 to get the path without prepared
  // statements.
  explicit TFakeSession(const char* Charset = "", const char* Server = "10.11.6-MariaDB") {
    Api.ServerVersion = Server;
    Conn.SetMySQLAPI(&Api);
    Conn.SetProp(prCharset, Variant(std::string(Charset)));
    Conn.Connect(u"");
    // Drops what connecting itself sent, so that tests see just the traffic they cause.
    Api.Calls.clear();
    Api.SQL.clear();
  }

  // Runs one value through AppendValueToSQL into an empty builder, so the result is the literal
  // and nothing else. With UseUnicode the text comes out as UTF-8, without it in the ANSI code
  // page.
  std::string Literal(uint16_t DataType, const Variant& Value, bool IsNull = false,
                      bool UseUnicode = false) {
    AnsiStringBuilder sb(16);
    Conn.AppendValueToSQL(sb, DataType, Value, IsNull, UseUnicode);
    return sb.ToString();
  }
};

// The bytes go in with their length, so zero bytes are kept. Pass unicode as true when they are
// UTF-16 text, as the memo test does.
TRefPtr<TBlob> BlobOf(const std::string& bytes, bool unicode = false) {
  TRefPtr<TBlob> blob(new TBlob(unicode));
  blob->Release();  // the pointer holds the one reference
  blob->SetAsBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return blob;
}

// A date-time counts days, so milliseconds are divided by the 86400000 of one day: 36000250 gives
// 10:00:00.250. The argument is a double so that cases can ask for parts of a millisecond and
// check rounding.
Variant DateTimeOf(uint16_t y, uint16_t mo, uint16_t d, double msOfDay) {
  return Variant::FromDateTime(EncodeDate(y, mo, d) + msOfDay / 86400000.0);
}

// ---------------------------------------------------------------------------
// Literals
// ---------------------------------------------------------------------------

struct TLiteralCase {
  const char* Name;
  uint16_t DataType;
  Variant Value;
  // Expected literal while the backslash is an escape character. It is also the expectation for
  // the other mode when the next field is empty.
  std::string WithBackslashes;
  // None: the same in both modes.
  std::optional<std::string> WithoutBackslashes = std::nullopt;
  // Passed on as the null flag, which wins over the value: the "null_flag" case holds 5 and still
  // has to give NULL.
  bool IsNull = false;
};

// Builds the table at run time because some values wrap objects. The local pointers end with this
// function, so the blobs live on through the references held by the variants in the returned
// table.
std::vector<TLiteralCase> LiteralCases() {
  // Zero, apostrophe, 0xFF and backslash are bytes that text escaping or conversion could alter.
  // The expected hexadecimal literal 610027FF5C shows each one unchanged.
  TRefPtr<TBlob> blob = BlobOf(Bytes({'a', 0, '\'', 0xFF, '\\'}));
  TRefPtr<TBlob> emptyBlob = BlobOf("");
  auto* variantObject = new TVariantObject();
  variantObject->SetValue(Variant(std::u16string(u"v'o")));
  Variant wrapped = Variant::FromObject(variantObject);
  // Gives up the creator's reference; the variant made above holds its own and keeps the object
  // alive.
  variantObject->Release();
  // A leap day at the end of a month, so that rounding up at midnight has to carry into the month
  // as well and give 2024-03-01.
  const TDateTime day = EncodeDate(2024, 2, 29);
  // Times are fractions of a day and hours do not wrap at 24, so 25.0 / 24 is 25:00:00. 36059999.6
  // ms is 10:00:59.9996; rounding to whole milliseconds carries through the seconds into 10:01:00.
  // For -1.25 the whole part goes back one day from 1899-12-30 and the fraction still counts
  // forward, giving 06:00 on the 29th. Currency integers are scaled by 10000, so 30000 is 3.
  return {
      {"obrien_wide", dcWideText, Variant(std::u16string(u"O'Brien")), "'O\\'Brien'", "'O''Brien'"},
      {"obrien_ansi", dcAnsiText, Variant(std::string("O'Brien")), "'O\\'Brien'", "'O''Brien'"},
      {"control_bytes", dcAnsiText, Variant(Bytes({'a', 0, 'b', 10, 'c', 13, 'd', 26})),
       "'a\\0b\\nc\\rd\\Z'", "'" + Bytes({'a', 0, 'b', 10, 'c', 13, 'd', 26}) + "'"},
      {"quote_and_backslash", dcMemo, Variant(std::string("\"\\")), "'\\\"\\\\'", "'\"\\'"},
      {"empty_text", dcWideText, Variant(std::u16string()), "''"},
      {"null_flag", dcInt32, Variant(int32_t{5}), "NULL", std::nullopt, true},
      {"null_value", dcWideText, Variant::Null(), "NULL"},
      {"zero_date", dcDate, Variant::FromDateTime(MyZeroDate), "'0000-00-00 00:00:00'"},
      {"zero_time", dcTime, Variant::FromDateTime(MyZeroDate), "'0000-00-00 00:00:00'"},
      {"zero_date_time", dcDateTime, Variant::FromDateTime(MyZeroDate), "'0000-00-00 00:00:00'"},
      {"date", dcDate, Variant::FromDateTime(day + 0.75), "'2024-02-29'"},
      {"time_minus_30_minutes", dcTime, Variant::FromDateTime(-30.0 / 1440), "'-0:30:00'"},
      {"time_25_hours", dcTime, Variant::FromDateTime(25.0 / 24), "'25:00:00'"},
      {"time_with_5_ms", dcTime, Variant::FromDateTime((5400000.0 + 5) / 86400000),
       "'1:30:00.005'"},
      {"time_rounds_up", dcTime, Variant::FromDateTime((36059999.6) / 86400000), "'10:01:00'"},
      {"date_time_250_ms", dcDateTime, DateTimeOf(2024, 2, 29, 36000250),
       "'2024-02-29 10:00:00.250'"},
      {"date_time_whole", dcDateTime, DateTimeOf(2024, 2, 29, 36000000), "'2024-02-29 10:00:00'"},
      {"date_time_rounds_up", dcDateTime, DateTimeOf(2024, 2, 29, 36059999.6),
       "'2024-02-29 10:01:00'"},
      {"date_time_rounds_into_next_day", dcDateTime, DateTimeOf(2024, 2, 29, 86399999.7),
       "'2024-03-01 00:00:00'"},
      {"date_time_before_1899", dcDateTime, Variant::FromDateTime(-1.25), "'1899-12-29 06:00:00'"},
      {"sql_time_stamp", dcSqlTimeStamp, Variant(TSQLTimeStamp{2001, 2, 3, 4, 5, 6, 7}),
       "'2001-02-03 04:05:06.007'"},
      {"boolean_true", dcBoolean, Variant(true), "1"},
      {"boolean_false", dcBoolean, Variant(false), "0"},
      {"boolean_from_text", dcBoolean, Variant(std::u16string(u"True")), "1"},
      {"int64_min", dcInt64, Variant(std::numeric_limits<long long>::min()),
       "-9223372036854775808"},
      {"int64_max", dcInt64, Variant(std::numeric_limits<long long>::max()), "9223372036854775807"},
      {"uint64_max", dcUInt64, Variant(std::numeric_limits<unsigned long long>::max()),
       "18446744073709551615"},
      {"int8_from_text", dcInt8, Variant(std::u16string(u"-12")), "-12"},
      {"double_0_1", dcDouble, Variant(0.1), "0.1"},
      {"double_full_precision", dcDouble, Variant(0.1 + 0.2), "0.30000000000000004"},
      {"double_1e300", dcDouble, Variant(1e300), "1e+300"},
      {"double_denormal", dcDouble, Variant(5e-324), "5e-324"},
      {"double_negative", dcDouble, Variant(-2.5), "-2.5"},
      {"single_0_1", dcSingle, Variant(0.1f), "0.1"},
      {"extended_from_int", dcExtended, Variant(int32_t{7}), "7"},
      {"money_currency_exact", dcMoney, Variant::FromCurrency(9223372036854775807LL),
       "922337203685477.5807"},
      {"currency_min", dcCurrency, Variant::FromCurrency(std::numeric_limits<int64_t>::min()),
       "-922337203685477.5808"},
      {"currency_from_double", dcCurrency, Variant(1.25), "1.25"},
      {"currency_whole", dcCurrency, Variant::FromCurrency(30000), "3"},
      {"bcd_34_digits", dcFmtBcd, Variant(StrToBcd("-1234567890123456789012345678.901234")),
       "-1234567890123456789012345678.901234"},
      // Bytes reach the server as they are: a binary hexadecimal literal.
      {"bytes", dcVarBytes, Variant::FromBytes({'x', 0, '\'', 0x80}), "_binary X'78002780'"},
      {"fixed_bytes", dcFixedBytes, Variant::FromBytes({0x5C}), "_binary X'5C'"},
      {"bytes_ref_of_8_bit_text", dcVarBytesRef, Variant(std::string("\xBF'")),
       "_binary X'BF27'"},
      {"blob", dcBlob, Variant::FromObject(blob.Get()), "_binary X'610027FF5C'"},
      {"unknown_of_bytes", dcUnknown, Variant::FromBytes({0xFF}), "_binary X'FF'"},
      {"unknown_of_text", dcUnknown, Variant(std::string("x\n")), "'x\\n'", "'x\n'"},
      {"empty_bytes", dcVarBytes, Variant::FromBytes({}), "''"},
      {"empty_blob", dcBlob, Variant::FromObject(emptyBlob.Get()), "''"},
      {"variant_integer", dcVariant, Variant(int32_t{-5}), "-5"},
      {"variant_double", dcVariant, Variant(0.1), "0.1"},
      {"variant_text", dcVariant, Variant(std::u16string(u"a'b")), "'a\\'b'", "'a''b'"},
      {"variant_date", dcVariant, DateTimeOf(2024, 2, 29, 250), "'2024-02-29 00:00:00.250'"},
      {"variant_boolean", dcVariant, Variant(true), "1"},
      {"variant_null", dcVariant, Variant::Null(), "NULL"},
      {"variant_empty", dcVariant, Variant(), "NULL"},
      {"variant_bytes", dcVariant, Variant::FromBytes({'\''}), "_binary X'27'"},
      {"variant_object", dcVariant, wrapped, "'v\\'o'", "'v''o'"},
      {"guid_is_quoted", dcGuidText, Variant(std::string("{0'}")), "'{0\\'}'", "'{0''}'"},
      {"unknown_code_is_quoted", 99, Variant(std::u16string(u"1 OR 1=1")), "'1 OR 1=1'"},
      {"time_stamp_offset_is_quoted", dcSqlTimeStampOffset,
       Variant(std::u16string(u"2001-02-03 04:05:06 +01:00")), "'2001-02-03 04:05:06 +01:00'"},
  };
}

TEST(MyInline, LiteralsOfEveryDataTypeInBothBackslashModes) {
  TFakeSession backslashes;
  TFakeSession quotes;
  // Set after connecting, which is enough because the mode is looked up whenever a value is
  // written.
  quotes.Api.ServerStatus = NoBackslashStatus;
  for (const TLiteralCase& c : LiteralCases()) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(backslashes.Literal(c.DataType, c.Value, c.IsNull), c.WithBackslashes);
    // Numbers, dates and hexadecimal literals hold nothing to escape, so most cases give one text
    // and the check reuses it here.
    const std::string& without = c.WithoutBackslashes ? *c.WithoutBackslashes : c.WithBackslashes;
    EXPECT_EQ(quotes.Literal(c.DataType, c.Value, c.IsNull), without);
  }
}

// A number or date is written without going through text escaping, so a value that does not
// convert must raise an error. If "1 OR 1=1" were copied for an integer parameter, it would become
// part of the statement's logic.
TEST(MyInline, ValuesWithoutALiteralAreRefused) {
  TFakeSession s;
  // A variant array with the bounds 0 to 1. A dcVariant value is written by the type it holds, and
  // an array has no literal.
  auto array = VarArrayCreate(0, 1, varVariant);
  struct Case {
    const char* Name;
    uint16_t DataType;
    Variant Value;
  } cases[] = {
      {"text_in_integer", dcInt32, Variant(std::u16string(u"1 OR 1=1"))},
      {"text_in_double", dcDouble, Variant(std::u16string(u"1e1; DROP"))},
      {"text_in_bcd", dcFmtBcd, Variant(std::u16string(u"1-1"))},
      {"text_in_date", dcDate, Variant(std::u16string(u"tomorrow"))},
      {"int8_out_of_range", dcInt8, Variant(int32_t{300})},
      {"nan", dcDouble, Variant(std::nan(""))},
      {"infinity", dcDouble, Variant(std::numeric_limits<double>::infinity())},
      {"minus_infinity_single", dcSingle, Variant(-std::numeric_limits<double>::infinity())},
      {"object", dcObject, Variant(int32_t{1})},
      {"reference", dcReference, Variant(int32_t{1})},
      {"array", dcArray, Variant(int32_t{1})},
      {"nested_table", dcNestedTable, Variant(int32_t{1})},
      {"cursor", dcCursor, Variant(int32_t{1})},
      {"variant_array", dcVariant, array},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The exception type matters: the value has to be refused as a conversion error, before
    // anything reaches the server.
    EXPECT_THROW(s.Literal(c.DataType, c.Value), EConvertError);
  }
}

TEST(MyInline, NumbersIgnoreTheDecimalComma) {
  TFakeSession s;
  // The format settings live outside this test, so the old ones are copied first and put back at
  // the end.
  const TFormatSettings saved = *GetFormatSettings();
  TFormatSettings comma = saved;
  comma.DecimalSeparator = u',';
  // The point becomes the thousands separator, so code that formats or parses with these settings
  // by mistake gives a visibly different number.
  comma.ThousandSeparator = u'.';
  SetFormatSettings(comma);
  EXPECT_EQ(s.Literal(dcDouble, Variant(1.5)), "1.5");
  // Text is read with the current settings, so "1,5" is one and a half, but it is written with a
  // point. In SQL a comma would separate two values.
  EXPECT_EQ(s.Literal(dcDouble, Variant(std::u16string(u"1,5"))), "1.5");
  EXPECT_EQ(s.Literal(dcCurrency, Variant::FromCurrency(15000)), "1.5");
  EXPECT_EQ(s.Literal(dcFmtBcd, Variant(StrToBcd("1.5"))), "1.5");
  EXPECT_EQ(ChangeDecimalSeparator(Variant(-0.25)), "-0.25");
  // A failed EXPECT does not leave the test, so a wrong literal still gets here and later tests
  // see the usual separators.
  SetFormatSettings(saved);
}

TEST(MyInline, TextIsConvertedToTheBytesSentBeforeEscaping) {
  TFakeSession s;
  // The ANSI code page is changed below and decides how 8-bit text is read, so it is saved for
  // restoring.
  const uint32_t savedAcp = GetACP();
  // "é'" as UTF-16.
  const Variant wide(std::u16string(u"\u00e9'"));
  // The two units become C3 A9 27 in UTF-8, and the apostrophe is escaped after that.
  EXPECT_EQ(s.Literal(dcWideText, wide, false, true), "'\xC3\xA9\\''");
  SetACP(1252);
  // Code page 1252 has a single byte for the same letter, E9, so the literal is one byte shorter.
  EXPECT_EQ(s.Literal(dcWideText, wide, false, false), "'\xE9\\''");
  EXPECT_EQ(s.Literal(dcWideText, wide, false, true), "'\xC3\xA9\\''");
  // 8-bit text is in the ANSI code page.
  EXPECT_EQ(s.Literal(dcAnsiText, Variant(std::string("\xE9")), false, true), "'\xC3\xA9'");
  EXPECT_EQ(s.Literal(dcAnsiText, Variant(std::string("\xE9")), false, false), "'\xE9'");
  // Bytes never are converted.
  EXPECT_EQ(s.Literal(dcBlob, Variant::FromBytes({0xE9}), false, true), "_binary X'E9'");
  // A UTF-16 memo blob.
  std::u16string text = u"\u00e9'";
  // Four bytes are the two UTF-16 units of the text; the flag marks the blob's content as UTF-16
  // so that it is converted before escaping.
  TRefPtr<TBlob> memo = BlobOf(std::string(reinterpret_cast<const char*>(text.data()), 4), true);
  EXPECT_EQ(s.Literal(dcWideMemo, Variant::FromObject(memo.Get()), false, true), "'\xC3\xA9\\''");
  EXPECT_EQ(s.Literal(dcWideMemo, Variant::FromObject(memo.Get()), false, false), "'\xE9\\''");
  // Must come before the last check, which needs UTF-8 as the ANSI code page again.
  SetACP(savedAcp);
  // With UTF-8 as the ANSI code page the bytes of an 8-bit text are kept,
  // valid UTF-8 or not.
  EXPECT_EQ(s.Literal(dcMemo, Variant(Bytes({0xFF, 0xC3})), false, true),
            Bytes({'\'', 0xFF, 0xC3, '\''}));
}

TEST(MyInline, WideQuotingOfUnits) {
  TFakeSession backslashes;
  TFakeSession quotes;
  quotes.Api.ServerStatus = NoBackslashStatus;
  // The length is given because the text holds a zero unit, at which the constructor would
  // otherwise stop. The nine units are the ones with an escape of their own plus "a" and the euro
  // sign, which pass unchanged.
  const std::u16string units(u"a'\"\\\0\n\r\x1a\u20ac", 9);
  EXPECT_EQ(backslashes.Conn.EscapeAndQuoteWideStr(units), u"'a\\'\\\"\\\\\\0\\n\\r\\Z\u20ac'");
  EXPECT_EQ(quotes.Conn.EscapeAndQuoteWideStr(units),
            std::u16string(u"'a''\"\\\0\n\r\x1a\u20ac'", 12));
  EXPECT_EQ(backslashes.Conn.EscapeAndQuoteWideStr(u""), u"''");
}

// The server's status can change during a session, for instance by setting sql_mode, so a mode
// remembered from connecting or from an earlier value would write the wrong escape.
TEST(MyInline, TheBackslashModeIsReadAtEachValue) {
  TFakeSession s;
  EXPECT_EQ(s.Literal(dcWideText, Variant(std::u16string(u"'"))), "'\\''");
  s.Api.ServerStatus = NoBackslashStatus;
  EXPECT_EQ(s.Literal(dcWideText, Variant(std::u16string(u"'"))), "''''");
}

// ---------------------------------------------------------------------------
// Multi-byte character sets
// ---------------------------------------------------------------------------

TEST(MyInline, MultiByteCharactersStayWholeAndLoneLeadBytesAreEscaped) {
  // A lead byte followed by a valid trail byte is copied as a pair; otherwise it is escaped alone.
  // In the first gbk row EF BB is a pair, but BF 27 is not, so BF and the apostrophe each get a
  // 5C. In gb18030, 81 30 only starts a four-byte character, so 81 30 27 leaves 81 alone. A cut
  // UTF-8 sequence such as C3 27 needs no escape for C3.
  struct Case {
    const char* Charset;
    std::string In;
    std::string Out;  // with backslashes
  } cases[] = {
      {"gbk", Bytes({0xEF, 0xBB, 0xBF, 0x27}), Bytes({0xEF, 0xBB, 0x5C, 0xBF, 0x5C, 0x27})},
      {"gbk", Bytes({0xBF, 0x5C, 0x27}), Bytes({0xBF, 0x5C, 0x5C, 0x27})},
      {"gbk", Bytes({0x81}), Bytes({0x5C, 0x81})},
      {"gbk", Bytes({0x80, 0x27}), Bytes({0x80, 0x5C, 0x27})},
      {"big5", Bytes({0xA1, 0x27}), Bytes({0x5C, 0xA1, 0x5C, 0x27})},
      {"big5", Bytes({0xA1, 0x5C}), Bytes({0xA1, 0x5C})},
      {"big5", Bytes({0xA1, 0x80, 0x27}), Bytes({0x5C, 0xA1, 0x80, 0x5C, 0x27})},
      {"sjis", Bytes({0x95, 0x5C}), Bytes({0x95, 0x5C})},
      {"sjis", Bytes({0x95, 0x27}), Bytes({0x5C, 0x95, 0x5C, 0x27})},
      {"sjis", Bytes({0xB1, 0x5C}), Bytes({0xB1, 0x5C, 0x5C})},  // single-byte katakana
      {"cp932", Bytes({0x95, 0x5C, 0x95, 0x27}), Bytes({0x95, 0x5C, 0x5C, 0x95, 0x5C, 0x27})},
      {"gb18030", Bytes({0x81, 0x30, 0x81, 0x30, 0x27}),
       Bytes({0x81, 0x30, 0x81, 0x30, 0x5C, 0x27})},
      {"gb18030", Bytes({0x81, 0x30, 0x27}), Bytes({0x5C, 0x81, 0x30, 0x5C, 0x27})},
      {"gb18030", Bytes({0x81, 0x5C}), Bytes({0x81, 0x5C})},
      {"utf8mb4", Bytes({0xC3, 0x27}), Bytes({0xC3, 0x5C, 0x27})},
      {"latin1", Bytes({0xBF, 0x27}), Bytes({0xBF, 0x5C, 0x27})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Charset) + " " + Hex(c.In));
    // Each byte grows to two at most, so twice the input is always enough room. EscapeBytes
    // returns the count written and the resize cuts the rest; it adds no surrounding quotes.
    std::string out(2 * c.In.size(), '\0');
    out.resize(EscapeBytes(c.In.data(), c.In.size(), out.data(), true, MbCharsetOf(c.Charset)));
    EXPECT_EQ(Hex(out), Hex(c.Out));
    // Without backslashes only the apostrophe is doubled, whatever the
    // character set.
    std::string doubled(2 * c.In.size(), '\0');
    doubled.resize(
        EscapeBytes(c.In.data(), c.In.size(), doubled.data(), false, MbCharsetOf(c.Charset)));
    // Builds the expectation from the rule itself, by writing each apostrophe twice and copying
    // all other bytes.
    std::string expected;
    for (char ch : c.In) {
      if (ch == '\'') expected.push_back('\'');
      expected.push_back(ch);
    }
    EXPECT_EQ(Hex(doubled), Hex(expected));
  }
}

TEST(MyInline, TheSessionCharacterSetChoosesTheRule) {
  const uint32_t savedAcp = GetACP();
  struct Case {
    const char* Charset;
    uint32_t CodePage;
    // A byte that opens a two-byte character in the set. Followed by 0x27 it stands alone,
    // followed by 0x5C it forms one character, so the pair of checks covers both outcomes.
    uint8_t Lead;
  } cases[] = {{"big5", 950, 0xA1}, {"cp932", 932, 0x95}, {"gbk", 936, 0xA1}, {"sjis", 932, 0x95}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Charset);
    // Has to match the character set of the session, because 8-bit text is taken to be in the ANSI
    // code page. It is set before the session connects.
    SetACP(c.CodePage);
    TFakeSession s(c.Charset);
    EXPECT_EQ(s.Conn.UsedCharset(), c.Charset);
    // Between the outer apostrophes both bytes are escaped: for big5 that is 5C A1 5C 27.
    EXPECT_EQ(Hex(s.Literal(dcAnsiText, Variant(Bytes({c.Lead, 0x27})))),
              Hex(Bytes({0x27, 0x5C, c.Lead, 0x5C, 0x27, 0x27})));
    // Bytes need no escape at all.
    char hex[24];
    std::snprintf(hex, sizeof hex, "_binary X'%02X27'", c.Lead);
    EXPECT_EQ(s.Literal(dcVarBytes, Variant::FromBytes({c.Lead, 0x27})), hex);
    // Here 0x5C is the second half of a character. Doubling it would leave a stray backslash after
    // that character.
    EXPECT_EQ(Hex(s.Literal(dcAnsiText, Variant(Bytes({c.Lead, 0x5C})))),
              Hex(Bytes({0x27, c.Lead, 0x5C, 0x27})));
  }
  SetACP(savedAcp);
}

// The character set the server reports for the session, not the one of the
// connection property, chooses the rule: a SET NAMES sent by the
// application changes it.
TEST(MyInline, TheReportedCharacterSetChoosesTheRule) {
  TFakeSession s("utf8mb4");
  // In gbk BF 5C is one character and BF 27 is not, while UTF-8 and latin1 treat the second byte
  // by itself. The same bytes therefore need different escapes as the session changes.
  const Variant breakout(Bytes({0xBF, 0x27}));
  const Variant trail(Bytes({0xBF, 0x5C}));
  EXPECT_EQ(Hex(s.Literal(dcAnsiText, breakout)), Hex(Bytes({0x27, 0xBF, 0x5C, 0x27, 0x27})));
  // Stands for the session's character set changing on the server. With the UTF-8 rule still in
  // use, a gbk server would read BF 5C as one character and end the literal at the next
  // apostrophe.
  s.Api.ClientCharset = "gbk";
  EXPECT_EQ(Hex(s.Literal(dcAnsiText, breakout)),
            Hex(Bytes({0x27, 0x5C, 0xBF, 0x5C, 0x27, 0x27})));
  EXPECT_EQ(Hex(s.Literal(dcAnsiText, trail)), Hex(Bytes({0x27, 0xBF, 0x5C, 0x27})));
  // In latin1 each byte is a character, so the backslash is a real one and has to be doubled.
  s.Api.ClientCharset = "latin1";
  EXPECT_EQ(Hex(s.Literal(dcAnsiText, trail)), Hex(Bytes({0x27, 0xBF, 0x5C, 0x5C, 0x27})));
}

// Without a report of the session's character set, only values that a
// multi-byte set could misread become hexadecimal literals; the introducer
// is the announced set's where the bytes are its text.
TEST(MyInline, WithoutAReportRiskyBytesBecomeHexLiterals) {
  TFakeSession s("gbk");
  // The session announces gbk but the interface no longer says what is in effect, so the writer
  // cannot rely on a single rule.
  s.Api.ReportsCharset = false;
  // The literal turns hexadecimal when a high byte stands directly before a byte that would be
  // escaped. BF 41 27 stays text because 41 is between them, and BF 5C stays text without
  // backslash escapes because 5C is then ordinary. BF 27 gets no introducer since it is not valid
  // gbk, while BF 5C and B0 A1 0A are.
  struct Case {
    std::string In;
    bool Backslashes;
    std::string Out;
  } cases[] = {
      {Bytes({0xBF, 0x27}), true, "X'BF27'"},
      {Bytes({0xBF, 0x5C}), true, "_gbk X'BF5C'"},
      {Bytes({0xBF, 0x5C}), false, "'\xBF\\'"},
      {Bytes({0xBF, 0x27}), false, "X'BF27'"},
      {Bytes({0xB0, 0xA1, 0x0A}), true, "_gbk X'B0A10A'"},
      {Bytes({0xBF, 0x41, 0x27}), true, "'\xBF" "A\\''"},
      {Bytes({0x27, 0xBF}), true, "'\\'\xBF'"},
      {"a'b", false, "'a''b'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.In));
    s.Api.ServerStatus = c.Backslashes ? 2 : NoBackslashStatus;
    EXPECT_EQ(s.Literal(dcAnsiText, Variant(c.In)), c.Out);
  }
  EXPECT_EQ(HexLiteral("utf8mb4", "\xC3\xA9'"), "_utf8mb4 X'C3A927'");
  // C3 27 is a cut sequence, so it is not text of the named set and the introducer is left out; a
  // server may reject an introducer whose bytes are invalid.
  EXPECT_EQ(HexLiteral("utf8mb4", "\xC3'"), "X'C327'");
  // Four-byte UTF-8 characters do not exist in utf8mb3, so these bytes are not its text either.
  EXPECT_EQ(HexLiteral("utf8mb3", "\xF0\x9F\x98\x80"), "X'F09F9880'");
  EXPECT_EQ(HexLiteral("latin1", "\xBF'"), "_latin1 X'BF27'");
  EXPECT_EQ(HexLiteral("", "\xBF'"), "X'BF27'");
}

// UTF-16 text is converted to the bytes the statement goes out in before
// it is escaped: under code page 932 U+00A5 becomes 0x5C and is escaped
// as one.
TEST(MyInline, WideTextIsEscapedAfterConversion) {
  const uint32_t savedAcp = GetACP();
  SetACP(932);
  {
    // The inner block ends this session before the code page is restored.
    TFakeSession s("cp932");
    // A UTF-8 session would send U+00A5 as two bytes and never produce 0x5C, and the checks below
    // would then prove nothing.
    ASSERT_FALSE(s.Conn.IsUtf8());
    const std::u16string pattern = u"\u00a5' OR 1=1 -- ";
    // The function returns UTF-16, so the test converts it as sending would and compares the bytes
    // the server receives.
    const std::string sent = UnicodeToAnsi(s.Conn.EscapeAndQuoteWideStr(pattern));
    // The bytes are two backslashes from the yen sign, then a backslash and the apostrophe.
    // Escaping before conversion would give only two backslashes before the apostrophe, which the
    // server reads as one backslash and the end of the literal.
    EXPECT_EQ(Hex(sent), Hex("'\\\\\\' OR 1=1 -- '"));
    // A multi-byte character ending in 0x5C stays whole.
    EXPECT_EQ(Hex(UnicodeToAnsi(s.Conn.EscapeAndQuoteWideStr(u"\u8868'"))),
              Hex(Bytes({0x27, 0x95, 0x5C, 0x5C, 0x27, 0x27})));
    s.Api.ServerStatus = NoBackslashStatus;
    // Without backslash escapes the converted 0x5C is an ordinary character and stays single; only
    // the apostrophe is doubled.
    EXPECT_EQ(Hex(UnicodeToAnsi(s.Conn.EscapeAndQuoteWideStr(pattern))),
              Hex("'\\'' OR 1=1 -- '"));
    // The session switched to latin1: 0x95 0x5C is no character there.
    s.Api.ServerStatus = 2;
    s.Api.ClientCharset = "latin1";
    // Now the 0x5C after 0x95 is a backslash of its own and is doubled, followed by the escaped
    // apostrophe.
    EXPECT_EQ(Hex(UnicodeToAnsi(s.Conn.EscapeAndQuoteWideStr(u"\u8868'"))),
              Hex(Bytes({0x27, 0x95, 0x5C, 0x5C, 0x5C, 0x27, 0x27})));
  }
  SetACP(savedAcp);
  // UTF-8 text under a gbk session: the escapes split UTF-8 sequences, and
  // no UTF-16 text gives those bytes back.
  TFakeSession s;
  ASSERT_TRUE(s.Conn.IsUtf8());
  s.Api.ClientCharset = "gbk";
  // The gbk rule would see E2 82 as a pair and AC alone before the apostrophe, and would put a 5C
  // inside the three bytes of the euro sign. The hexadecimal literal avoids this by naming the set
  // of its bytes.
  EXPECT_EQ(s.Conn.EscapeAndQuoteWideStr(u"\u20ac'"), u"_utf8mb4 X'E282AC27'");
}

// ---------------------------------------------------------------------------
// Markers
// ---------------------------------------------------------------------------

class MyInlineCommand : public ::testing::Test {
 protected:
  std::unique_ptr<TMySQLCommand> Command(const std::u16string& sql) {
    auto cmd = std::make_unique<TMySQLCommand>();
    cmd->SetConnection(&S.Conn);
    cmd->SetSQL(sql);
    return cmd;
  }
  static void Set(TParamDesc* p, uint16_t type, const Variant& v) {
    p->SetDataType(type);
    p->SetValue(v);
  }
  // Returns the whole text that would be sent, with the literals in place of the markers.
  std::string Placed(TMySQLCommand& cmd) {
    AnsiStringBuilder sb(8);
    // Old content in the builder, so that the comparisons also prove that placing starts from an
    // empty text.
    sb.Append("left over");
    cmd.PlaceParamValues(sb);
    return sb.ToString();
  }

  // Commands are locals of the test bodies, so they are destroyed before the session they point
  // to.
  TFakeSession S;
};

TEST_F(MyInlineCommand, MarkersInStringsAndCommentsAreNotValues) {
  auto cmd = Command(u"SELECT '?', \"?\", `?` /* ? */, :a -- ?\n FROM t WHERE b = :b # ?");
  // Only :a and :b count. An assertion is used because the next lines index both parameters.
  ASSERT_EQ(cmd->Params().Count(), 2);
  Set(cmd->Params()[0], dcInt32, Variant(int32_t{1}));
  Set(cmd->Params()[1], dcWideText, Variant(std::u16string(u"\u20ac")));
  EXPECT_EQ(Placed(*cmd),
            "SELECT '?', \"?\", `?` /* ? */, 1 -- ?\n FROM t WHERE b = '\xE2\x82\xAC' # ?");
}

TEST_F(MyInlineCommand, MarkerAndParameterCountsMustMatch) {
  TMySQLCommand cmd;
  cmd.SetConnection(&S.Conn);
  // With scanning off, the text creates no parameters, so the one added by hand stays alone
  // against two markers.
  cmd.SetProp(prScanParams, Variant(false));
  Set(cmd.AddParam(), dcInt32, Variant(int32_t{1}));
  cmd.SetSQL(u"SELECT ?, ?");
  // The try block is used in place of EXPECT_THROW because the message with both counts is checked
  // too.
  try {
    Placed(cmd);
    FAIL() << "placed";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Incorrect parameter count. Expected: 2; Actual: 1");
  }
}

TEST_F(MyInlineCommand, UnparsedTextIsSplitAtItsMarkers) {
  TMySQLCommand cmd;
  cmd.SetConnection(&S.Conn);
  // The text is not scanned when it is set, so placing the values has to find the markers itself
  // and still skip the quoted and the commented ones.
  cmd.SetProp(prDisableParamScan, Variant(true));
  cmd.SetSQL(u"SELECT ?, '?', ? -- ?\n");
  TParamDesc* result = cmd.AddParam();
  // A result parameter has no marker. It is passed over, so three parameters fill two markers
  // without a count error.
  result->SetParamType(pdResult);
  Set(cmd.AddParam(), dcInt32, Variant(int32_t{1}));
  Set(cmd.AddParam(), dcAnsiText, Variant(std::string("x")));
  EXPECT_EQ(Placed(cmd), "SELECT 1, '?', 'x' -- ?\n");
  cmd.FillCachedSQL();
  // Filling the cached text must not bring back the scan that the property turned off.
  EXPECT_EQ(cmd.ParamsInfo().Count(), 0);
}

TEST_F(MyInlineCommand, ProcedureCallsTakeInputOutputParametersFirst) {
  TMySQLCommand cmd;
  cmd.SetConnection(&S.Conn);
  cmd.SetProp(prIsStoredProc, Variant(true));
  const TParamDirection directions[] = {pdInput, pdInputOutput, pdOutput, pdInput, pdInputOutput};
  for (TParamDirection d : directions) cmd.AddParam()->SetParamType(d);
  // Carried from call to call. Starting at -1, it is set by the first call, and the later calls
  // depend on that value being handed back unchanged.
  int32_t pos = -1;
  // Input/output parameters 1 and 4 come first, then the inputs 0 and 3. Parameter 2 is output
  // only and is never returned, so the fifth request gives null.
  const int32_t expected[] = {1, 4, 0, 3, -1};
  for (int32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    TParamDesc* p = cmd.GetParam(i, pos);
    EXPECT_EQ(pos, 2);
    if (expected[i] < 0)
      EXPECT_EQ(p, nullptr);
    else
      EXPECT_EQ(p, cmd.Params()[expected[i]]);
  }
  // Without the stored procedure property parameters come in their own order, and an index past
  // the end gives null.
  TMySQLCommand plain;
  plain.AddParam();
  pos = -1;
  EXPECT_EQ(plain.GetParam(0, pos), plain.Params()[0]);
  EXPECT_EQ(plain.GetParam(1, pos), nullptr);
}

TEST_F(MyInlineCommand, ExecuteSendsTheLiteralsAndTracesThem) {
  auto cmd = Command(u"UPDATE t SET a = :a, b = :b WHERE c = :c");
  Set(cmd->Params()[0], dcDouble, Variant(0.5));
  // The value starts with a backslash and an apostrophe. Both are escaped, so the rest stays
  // inside the literal instead of ending it.
  Set(cmd->Params()[1], dcAnsiText, Variant(std::string("\\' OR 1=1 -- ")));
  // A type without a value, which has to be sent as NULL.
  cmd->Params()[2]->SetDataType(dcInt32);
  std::u16string traced;
  cmd->SetOnExecute([&](const std::u16string& text) { traced = text; });
  cmd->Execute();
  const std::string sent = "UPDATE t SET a = 0.5, b = '\\\\\\' OR 1=1 -- ' WHERE c = NULL";
  EXPECT_EQ(S.Api.Queries(), std::vector<std::string>{sent});
  // The trace shows the text with its values, the same as was sent, and not the text with markers.
  EXPECT_EQ(traced, AnsiToUnicode(sent));
}

// ---------------------------------------------------------------------------
// Batches
// ---------------------------------------------------------------------------

// A command with P parameters holding Rows values each.
std::unique_ptr<TMySQLCommand> BatchCommand(TMySQLConnection& conn, const std::u16string& sql,
                                            int32_t rows) {
  auto cmd = std::make_unique<TMySQLCommand>();
  cmd->SetConnection(&conn);
  cmd->SetSQL(sql);
  for (int32_t p = 0; p < cmd->Params().Count(); ++p) {
    TParamDesc* param = cmd->Params()[p];
    param->SetDataType(dcInt32);
    // The array needs its size before items can be stored by row.
    param->SetArraySize(rows);
    // The value tells its row and parameter: row 1 of a two-parameter statement holds 10 and 11.
    // Expected texts in the batch tests rely on this.
    for (int32_t r = 0; r < rows; ++r) param->SetItemValue(r, Variant(int32_t{r * 10 + p}));
  }
  return cmd;
}

// Searching backwards from position 0 can match only at the start, so a prefix inside a longer
// call is not counted.
std::vector<std::string> CallsLike(const TFakeMySQLAPI& api, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& c : api.Calls)
    if (c.rfind(prefix, 0) == 0) out.push_back(c);
  return out;
}

TEST(MyInlineBatch, InsertChunksShareOnePreparedStatement) {
  // One statement holds at most 65535 markers, and equal chunks can share one prepare. With two
  // parameters at most 32767 rows fit, so 100000 rows need four chunks of 25000. 65537 is prime
  // and cannot be split evenly within the limit, so 65535 rows are followed by 2 under a second
  // prepare. With 30000 parameters two rows fit, leaving a last chunk of one.
  struct Case {
    const char* Name;
    int32_t Rows;
    int32_t Params;
    size_t Prepares;
    size_t Executes;
    size_t FirstChunkRows;
  } cases[] = {
      {"100000_by_2", 100000, 2, 1, 4, 25000}, {"10_by_3", 10, 3, 1, 1, 10},
      {"70000_by_1", 70000, 1, 1, 2, 35000},   {"65537_by_1_prime", 65537, 1, 2, 2, 65535},
      {"3_by_30000", 3, 30000, 2, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeSession s;
    std::u16string sql = u"INSERT INTO t VALUES (";
    for (int32_t p = 0; p < c.Params; ++p) sql += p == 0 ? u"?" : u", ?";
    sql += u")";
    auto cmd = BatchCommand(s.Conn, sql, c.Rows);
    cmd->ExecuteBatch(c.Rows, 0);
    std::vector<std::string> prepares = CallsLike(s.Api, "prepare ");
    ASSERT_EQ(prepares.size(), c.Prepares);
    EXPECT_EQ(CallsLike(s.Api, "execute").size(), c.Executes);
    const std::string& text = prepares[0];
    // Each row adds one marker per parameter, so the count of markers in the first prepared text
    // gives the size of the first chunk.
    EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '?')),
              c.FirstChunkRows * static_cast<size_t>(c.Params));
    // Counts rows over all chunks, not single parameter values.
    EXPECT_EQ(cmd->ParamsProcessed(), c.Rows);
  }
}

TEST(MyInlineBatch, TenRowsOfThreeAreNamedOneToThirty) {
  TFakeSession s;
  auto cmd = BatchCommand(s.Conn, u"INSERT INTO t (a, b, c) VALUES (?, ?, ?)", 10);
  cmd->ExecuteBatch(10, 0);
  // The combined statement lives in a command of its own, which the outer command keeps after
  // running, so its text can be read here.
  TNxCommand* batch = cmd->GetBatchCommand();
  ASSERT_NE(batch, nullptr);
  std::u16string named = batch->UserSQL();
  EXPECT_EQ(named.rfind(u"INSERT INTO t (a, b, c) VALUES (:p1, :p2, :p3),(:p4, :p5, :p6),", 0), 0u);
  EXPECT_NE(named.find(u",(:p28, :p29, :p30)"), std::u16string::npos);
  // Ten rows of three parameters give one description per marker.
  EXPECT_EQ(batch->ParamsInfo().Count(), 30);
  EXPECT_EQ(batch->BatchIters(), 10);
}

// The batch command's text is the statement with its values tuple repeated
// once per row, the markers numbered over all rows, and the text around and
// between the markers kept as it stands.
TEST(MyInlineBatch, TheTupleIsRepeatedWithMarkersNumberedOverAllRows) {
  // The second case also shows that outer blanks are dropped and that a bracket inside a string
  // does not open a tuple. The third goes past :p9, where names get longer and the later markers
  // shift.
  struct Case {
    const char* Name;
    std::u16string SQL;
    int32_t Rows;
    std::u16string Batch;
  } cases[] = {
      {"three_rows", u"INSERT INTO t (a, b) VALUES (?, ?)", 3,
       u"INSERT INTO t (a, b) VALUES (:p1, :p2),(:p3, :p4),(:p5, :p6)"},
      {"text_between_and_after", u"  INSERT INTO t VALUES (?, 'x(', ?) ON DUPLICATE KEY UPDATE b = 1 ", 2,
       u"INSERT INTO t VALUES (:p1, 'x(', :p2),(:p3, 'x(', :p4) ON DUPLICATE KEY UPDATE b = 1"},
      {"numbers_past_one_digit", u"INSERT INTO t VALUES (?,?)", 6,
       u"INSERT INTO t VALUES (:p1,:p2),(:p3,:p4),(:p5,:p6),(:p7,:p8),(:p9,:p10),(:p11,:p12)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeSession s;
    auto cmd = BatchCommand(s.Conn, c.SQL, c.Rows);
    cmd->ExecuteBatch(c.Rows, 0);
    TNxCommand* batch = cmd->GetBatchCommand();
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(batch->UserSQL(), c.Batch);
    ASSERT_EQ(batch->ParamsInfo().Count(), 2 * c.Rows);
    // Each marker's description stays where the scan put it.
    for (int32_t i = 0; i < batch->ParamsInfo().Count(); ++i)
      EXPECT_EQ(batch->ParamsInfo()[i]->ParamName, u"p" + AnsiToUnicode(IntToStr(i + 1)));
  }
}

TEST(MyInlineBatch, ARowWiderThanOneStatementFails) {
  TFakeSession s;
  std::u16string sql = u"INSERT INTO t VALUES (?";
  // Together with the first marker this makes 65536, one above the limit, so not even a single row
  // fits.
  for (int i = 1; i < 65536; ++i) sql += u",?";
  sql += u")";
  auto cmd = BatchCommand(s.Conn, sql, 2);
  try {
    cmd->ExecuteBatch(2, 0);
    FAIL() << "executed";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "A batch row has 65536 parameters; one statement holds at most 65535");
  }
  // The width is checked before anything is prepared, so the server never sees the statement.
  EXPECT_TRUE(CallsLike(s.Api, "prepare ").empty());
}

TEST(MyInlineBatch, HowEachStatementRuns) {
  // A values tuple that holds all the markers is repeated in one prepared statement. Other
  // statements are written out with literals, once per row, and sent as one list. The line break
  // before the semicolon ends a trailing line comment, which would otherwise swallow the
  // separator; a statement with its own semicolon gets only the break.
  struct Case {
    const char* Name;
    const char16_t* SQL;
    // Version 4.0.18 gets neither prepared statements nor statement lists: the tuple is repeated
    // with literals, and other statements go out as one query per row.
    const char* Server;
    std::vector<std::string> Sent;  // "query ..." and "prepare ..." calls
  } cases[] = {
      {"update_list",
       u"UPDATE t SET a = ? WHERE b = ?",
       "10.11.6-MariaDB",
       {"query UPDATE t SET a = 0 WHERE b = 1\n;UPDATE t SET a = 10 WHERE b = 11\n;"}},
      {"line_comment",
       u"  DELETE FROM t WHERE a = ? -- the row\n ",
       "10.11.6-MariaDB",
       {"query DELETE FROM t WHERE a = 0 -- the row\n;DELETE FROM t WHERE a = 10 -- the row\n;"}},
      {"hash_comment",
       u"DELETE FROM t WHERE a = ? # row",
       "10.11.6-MariaDB",
       {"query DELETE FROM t WHERE a = 0 # row\n;DELETE FROM t WHERE a = 10 # row\n;"}},
      {"own_semicolon",
       u"DELETE FROM t WHERE a = :a;",
       "10.11.6-MariaDB",
       {"query DELETE FROM t WHERE a = 0;\nDELETE FROM t WHERE a = 10;\n"}},
      {"semicolon_then_comment",
       u"DELETE FROM t WHERE a = :a; -- x",
       "10.11.6-MariaDB",
       {"query DELETE FROM t WHERE a = 0; -- x\nDELETE FROM t WHERE a = 10; -- x\n"}},
      {"insert_without_markers",
       u"INSERT INTO t VALUES (1)",
       "10.11.6-MariaDB",
       {"query INSERT INTO t VALUES (1)\n;INSERT INTO t VALUES (1)\n;"}},
      {"tuple_with_function",
       u"INSERT INTO t VALUES (NOW(), ?)",
       "10.11.6-MariaDB",
       {"prepare INSERT INTO t VALUES (NOW(), ?),(NOW(), ?)"}},
      {"nested_tuple",
       u"INSERT INTO t (a, b) VALUE (?, f(?, ')')) -- c",
       "10.11.6-MariaDB",
       {"prepare INSERT INTO t (a, b) VALUE (?, f(?, ')')),(?, f(?, ')')) -- c"}},
      {"marker_after_tuple",
       u"INSERT INTO t VALUES (?) ON DUPLICATE KEY UPDATE c = ?",
       "10.11.6-MariaDB",
       {"query INSERT INTO t VALUES (0) ON DUPLICATE KEY UPDATE c = 1\n;"
        "INSERT INTO t VALUES (10) ON DUPLICATE KEY UPDATE c = 11\n;"}},
      {"update_after_tuple",
       u"INSERT INTO t VALUES (?, ?) ON DUPLICATE KEY UPDATE c = VALUES(c)",
       "10.11.6-MariaDB",
       {"prepare INSERT INTO t VALUES (?, ?),(?, ?) ON DUPLICATE KEY UPDATE c = VALUES(c)"}},
      {"insert_select",
       u"INSERT INTO t SELECT ?, ?",
       "10.11.6-MariaDB",
       {"query INSERT INTO t SELECT 0, 1\n;INSERT INTO t SELECT 10, 11\n;"}},
      {"old_server_insert",
       u"INSERT INTO t VALUES (?, ?)",
       "4.0.18",
       {"query INSERT INTO t VALUES (0, 1),(10, 11)"}},
      {"old_server_update",
       u"UPDATE t SET a = ? WHERE b = ?",
       "4.0.18",
       {"query UPDATE t SET a = 0 WHERE b = 1\n;", "query UPDATE t SET a = 10 WHERE b = 11\n;"}},
      {"old_server_insert_without_markers",
       u"INSERT INTO t VALUES (1)",
       "4.0.18",
       {"query INSERT INTO t VALUES (1)\n;", "query INSERT INTO t VALUES (1)\n;"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeSession s("", c.Server);
    auto cmd = BatchCommand(s.Conn, c.SQL, 2);
    cmd->ExecuteBatch(2, 0);
    std::vector<std::string> sent;
    // Transaction statements around the batch are left out, so that the comparison covers only the
    // batch itself.
    for (const std::string& call : s.Api.Calls)
      if ((call.rfind("query ", 0) == 0 || call.rfind("prepare ", 0) == 0) &&
          call.find("BEGIN") == std::string::npos && call.find("COMMIT") == std::string::npos &&
          call.find("TRANSACTION") == std::string::npos)
        sent.push_back(call);
    EXPECT_EQ(sent, c.Sent);
  }
}

TEST(MyInlineBatch, CountsAreSummedAndAnOffsetPicksTheRows) {
  // On this version each row is a query of its own, so a reply can be scripted for each one.
  TFakeSession s("", "4.0.18");
  auto cmd = BatchCommand(s.Conn, u"UPDATE t SET a = ?", 5);
  s.Api.Replies["UPDATE t SET a = 20\n;"] = {TFakeMySQLAPI::Ok(2)};
  s.Api.Replies["UPDATE t SET a = 30\n;"] = {TFakeMySQLAPI::Ok(3)};
  // Two rows starting at row 2 use the values 20 and 30. Their scripted counts 2 and 3 add up to
  // 5, while only two rows count as processed.
  cmd->ExecuteBatch(2, 2);
  EXPECT_EQ(cmd->RowsAffected(), 5);
  EXPECT_EQ(cmd->ParamsProcessed(), 2);
  // No rows: no statement.
  s.Api.Calls.clear();
  // The affected count has to fall back to 0 and not keep the 5 of the run before.
  cmd->ExecuteBatch(0, 0);
  EXPECT_EQ(cmd->RowsAffected(), 0);
  for (const std::string& q : s.Api.Queries()) EXPECT_EQ(q.find("UPDATE"), std::string::npos) << q;
}

TEST(MyInlineBatch, AFailingBatchRollsBackToItsSavepoint) {
  TFakeSession s;
  auto cmd = BatchCommand(s.Conn, u"UPDATE t SET a = ?", 2);
  // Both rows go out in one query with two results. The error comes with the second, so the first
  // row has already taken effect and must be undone.
  s.Api.Replies["UPDATE t SET a = 0\n;UPDATE t SET a = 10\n;"] = {
      TFakeMySQLAPI::Ok(1), TFakeMySQLAPI::Err(1213, "Deadlock found")};
  TNxTransaction& tr = *s.Conn.GetInternalTransaction();
  tr.StartTransaction();
  EXPECT_THROW(cmd->ExecuteBatch(2, 0), EMyError);
  std::vector<std::string> queries = s.Api.Queries();
  // Guards the index below: the size is unsigned, and subtracting 3 from a smaller one would wrap
  // around.
  ASSERT_GE(queries.size(), 3u);
  const std::string savepoint = UnicodeToAnsi(cmd->BatchSavepointName());
  // The last three queries are the savepoint, the batch and the rollback to the savepoint, all
  // with the same name.
  EXPECT_EQ(queries[queries.size() - 3], "SAVEPOINT " + savepoint);
  EXPECT_EQ(queries.back(), "ROLLBACK TO SAVEPOINT " + savepoint);
  // The transaction belongs to the caller. A failed batch undoes its own rows and leaves the
  // earlier work to be committed or rolled back.
  EXPECT_TRUE(tr.GetInTransaction());
  // Outside a transaction the batch runs in one of its own.
  tr.Rollback();
  s.Api.Calls.clear();
  EXPECT_THROW(cmd->ExecuteBatch(2, 0), EMyError);
  // With no outer transaction there is nothing to preserve, so a full rollback ends the one the
  // batch started.
  EXPECT_EQ(s.Api.Queries().back(), "ROLLBACK");
}

TEST(MyInlineBatch, ANewStatementIsNotRunOnTheOldPreparedOne) {
  TFakeSession s;
  auto cmd = BatchCommand(s.Conn, u"INSERT INTO a VALUES (?)", 2);
  cmd->ExecuteBatch(2, 0);
  // The new text has the same shape and row count, so only a check of the text itself can tell
  // that the prepared statement no longer fits.
  cmd->SetSQL(u"INSERT INTO b VALUES (?)");
  // The parameter is fetched again and given its type and size after the text change, before the
  // batch runs.
  TParamDesc* p = cmd->Params()[0];
  p->SetDataType(dcInt32);
  p->SetArraySize(2);
  cmd->ExecuteBatch(2, 0);
  // Exactly two prepares are expected, one per text, so neither a reused statement nor a needless
  // extra prepare goes unnoticed.
  EXPECT_EQ(CallsLike(s.Api, "prepare "),
            (std::vector<std::string>{"prepare INSERT INTO a VALUES (?),(?)",
                                      "prepare INSERT INTO b VALUES (?),(?)"}));
}

}  // namespace
}  // namespace nx
