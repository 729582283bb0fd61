/*
 * Checks how field values travel as variants: PutFieldAsVariant converts a variant to the field's
 * code and stores it in the record, and GetFieldAsVariant builds a variant back from the slot. Two
 * tables drive most of it, one of values that must survive or convert in a known way and one of
 * values that must be refused with an exact message and no trace in the record. The remaining
 * tests cover codes that cannot be read, slot widths, rounding, trimming, empty GUIDs, blob
 * rollback, and mapped or flat buffers.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/MemData.h"
#include "core/MemDataOneRecord.h"
#include "core/MemDataTestUtil.h"

namespace nx {
namespace {

using memdata_test::AssertionOf;
using memdata_test::ErrorOf;
using memdata_test::TFieldSpec;
using memdata_test::TOneRecordData;
using memdata_test::TRecBuf;

// Turns a variant into text for failure messages. Byte arrays show only their length, and a value
// that cannot be converted shows the error's text, so describing a bad result does not itself end
// the test.
std::string Describe(const Variant& v) {
  if (v.IsNull()) return "Null";
  if (v.IsEmpty()) return "Empty";
  std::string text;
  try {
    text = v.VarType() == (varArray | varByte) ? "bytes[" + IntToStr(v.ArrayLength()) + "]"
                                                : UnicodeToAnsi(VarToStr(v));
  } catch (const Exception& e) {
    text = e.Message();
  }
  return VarTypeAsText(v.VarType()) + " " + text;
}

// The parts all differ from one another, so swapping two of them in a conversion would change the
// value. The date is a leap day.
TSQLTimeStamp SampleTimeStamp() {
  TSQLTimeStamp ts{};
  ts.Year = 2024;
  ts.Month = 2;
  ts.Day = 29;
  ts.Hour = 13;
  ts.Minute = 14;
  ts.Second = 15;
  ts.Fractions = 16;
  return ts;
}

// Takes the vector by value and moves it on, so a braced list can be written directly in the
// tables.
Variant Bytes(std::vector<uint8_t> b) {
  return Variant::FromBytes(std::move(b));
}

// One field value written as a variant and read back.
struct TRoundTrip {
  const char* name;
  TFieldSpec field;
  Variant in;
  // Compared by type as well as by value. An Int32 of -128 put into an 8-bit field, for instance,
  // must come back as an 8-bit variant.
  Variant out;
};

// Where the expected value differs from the input, the row documents a conversion rule. Add a row
// here when a code gains a new accepted source type; the test needs no change.
std::vector<TRoundTrip> RoundTrips() {
  const TSQLTimeStamp ts = SampleTimeStamp();
  // 23:00 at offset -1 is already midnight of 11 March in UTC, so the local date and the UTC date
  // differ.
  TSQLTimeStampOffset tso{};
  tso.Year = 2024;
  tso.Month = 3;
  tso.Day = 10;
  tso.Hour = 23;
  tso.TimeZoneHour = -1;
  // Negative and with trailing zeros, so that both the sign and the decimals are exercised.
  TBcd bcd = StrToBcd("-123.4500");
  return {
      {"ansi_text", {u"F", dcAnsiText, 5}, Variant("abc"), Variant("abc")},
      {"ansi_text_cut_to_length", {u"F", dcAnsiText, 5}, Variant("abcdefg"), Variant("abcde")},
      {"ansi_text_from_number", {u"F", dcAnsiText, 5}, Variant(int32_t{-42}), Variant("-42")},
      {"ansi_heap_text", {u"F", dcAnsiTextRef, 5}, Variant(u"h\u00e9llo"), Variant("h\xc3\xa9ll")},
      {"wide_text_cut_to_length", {u"F", dcWideText, 4}, Variant(u"abcdef"),
       Variant::FromOleStr(u"abcd")},
      {"wide_heap_text", {u"F", dcWideTextRef, 4}, Variant("xy"), Variant::FromOleStr(u"xy")},
      {"int8_min", {u"F", dcInt8}, Variant(int32_t{-128}), Variant(int8_t{-128})},
      {"int8_max_from_text", {u"F", dcInt8}, Variant("127"), Variant(int8_t{127})},
      {"int16_min", {u"F", dcInt16}, Variant(int32_t{-32768}), Variant(int16_t{-32768})},
      {"int16_from_text", {u"F", dcInt16}, Variant(" +32767"), Variant(int16_t{32767})},
      {"int32_min", {u"F", dcInt32}, Variant(INT32_MIN), Variant(INT32_MIN)},
      {"int32_from_text", {u"F", dcInt32}, Variant("12"), Variant(int32_t{12})},
      {"int32_from_double_rounds", {u"F", dcInt32}, Variant(2.5), Variant(int32_t{3})},
      {"int64_max", {u"F", dcInt64}, Variant(INT64_MAX), Variant(INT64_MAX)},
      {"int64_min_from_text", {u"F", dcInt64}, Variant("-9223372036854775808"),
       Variant(INT64_MIN)},
      {"int64_from_text_beyond_32_bits", {u"F", dcInt64}, Variant("4294967296"),
       Variant(4294967296LL)},
      {"uint8_max", {u"F", dcUInt8}, Variant(int32_t{255}), Variant(uint8_t{255})},
      {"uint16_max", {u"F", dcUInt16}, Variant(int32_t{65535}), Variant(uint16_t{65535})},
      {"uint16_from_text", {u"F", dcUInt16}, Variant("65535"), Variant(uint16_t{65535})},
      {"uint32_max", {u"F", dcUInt32}, Variant(UINT32_MAX), Variant(UINT32_MAX)},
      {"uint32_from_int64", {u"F", dcUInt32}, Variant(4294967295LL), Variant(UINT32_MAX)},
      {"uint32_from_text", {u"F", dcUInt32}, Variant("4294967295"), Variant(UINT32_MAX)},
      {"uint64_max", {u"F", dcUInt64}, Variant(UINT64_MAX), Variant(UINT64_MAX)},
      {"uint64_max_from_text", {u"F", dcUInt64}, Variant("18446744073709551615"),
       Variant(UINT64_MAX)},
      {"single", {u"F", dcSingle}, Variant(1.5), Variant(1.5)},
      {"single_rounded_to_scale", {u"F", dcSingle, 0, 2}, Variant(2.347),
       Variant(static_cast<double>(2.35f))},
      {"double_rounded_to_scale", {u"F", dcDouble, 0, 2}, Variant(2.347), Variant(2.35)},
      {"double_text_rounded_to_scale", {u"F", dcDouble, 0, 2}, Variant("-1.236"),
       Variant(-1.24)},
      {"double_from_integer_not_rounded", {u"F", dcDouble, 0, 2}, Variant(int32_t{7}),
       Variant(7.0)},
      {"extended", {u"F", dcExtended}, Variant(0.1), Variant(0.1)},
      {"money", {u"F", dcMoney}, Variant(-0.25), Variant(-0.25)},
      {"currency", {u"F", dcCurrency}, Variant(12.3456), Variant::FromCurrency(123456)},
      {"bcd_from_text", {u"F", dcFmtBcd}, Variant("-123.4500"), Variant(bcd)},
      {"bcd_from_integer", {u"F", dcFmtBcd}, Variant(int32_t{5}), Variant(StrToBcd("5"))},
      {"date_drops_time", {u"F", dcDate}, Variant::FromDateTime(1.75),
       Variant::FromDateTime(1.0)},
      {"time", {u"F", dcTime}, Variant::FromDateTime(0.5), Variant::FromDateTime(0.5)},
      {"date_time", {u"F", dcDateTime}, Variant::FromDateTime(45351.25),
       Variant::FromDateTime(45351.25)},
      {"date_time_from_time_stamp", {u"F", dcDateTime}, Variant(ts),
       Variant::FromDateTime(SQLTimeStampToDateTime(ts))},
      {"sql_time_stamp", {u"F", dcSqlTimeStamp}, Variant(ts), Variant(ts)},
      {"sql_time_stamp_offset", {u"F", dcSqlTimeStampOffset}, Variant(tso), Variant(tso)},
      {"boolean_true", {u"F", dcBoolean}, Variant(true), Variant(true)},
      {"boolean_from_65536", {u"F", dcBoolean}, Variant(int32_t{65536}), Variant(true)},
      {"boolean_from_fraction", {u"F", dcBoolean}, Variant(0.25), Variant(true)},
      {"boolean_from_zero", {u"F", dcBoolean}, Variant(int64_t{0}), Variant(false)},
      {"boolean_from_text", {u"F", dcBoolean}, Variant("faLSe"), Variant(false)},
      {"fixed_bytes", {u"F", dcFixedBytes, 4}, Bytes({1, 2, 3}), Bytes({1, 2, 3})},
      {"var_bytes_at_limit", {u"F", dcVarBytes, 4}, Bytes({9, 8, 7, 6}), Bytes({9, 8, 7, 6})},
      {"var_bytes_empty", {u"F", dcVarBytes, 4}, Bytes({}), Bytes({})},
      {"heap_bytes_beyond_length", {u"F", dcVarBytesRef, 4}, Bytes({1, 2, 3, 4, 5, 6}),
       Bytes({1, 2, 3, 4, 5, 6})},
      {"blob_bytes_kept_byte_for_byte", {u"F", dcBlob}, Bytes({0, 0xFF, 0x80, 'a'}),
       Bytes({0, 0xFF, 0x80, 'a'})},
      {"blob_from_text", {u"F", dcBlob}, Variant(u"\u00e9"), Bytes({0xC3, 0xA9})},
      {"memo", {u"F", dcMemo}, Variant("memo text"), Variant(u"memo text")},
      {"wide_memo", {u"F", dcWideMemo}, Variant(u"\u4e2d\u6587"),
       Variant::FromOleStr(u"\u4e2d\u6587")},
      {"variant", {u"F", dcVariant}, Variant(int32_t{42}), Variant(int32_t{42})},
      {"variant_text", {u"F", dcVariant}, Variant(u"v"), Variant(u"v")},
      {"guid_text", {u"F", dcGuidText, 38}, Variant(u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}"),
       Variant("{6F9619FF-8B86-D011-B42D-00C04FC964FF}")},
  };
}

TEST(FieldVariants, RoundTripThroughEveryCode) {
  for (const TRoundTrip& c : RoundTrips()) {
    SCOPED_TRACE(c.name);
    TOneRecordData data({c.field});
    const TFieldDesc* f = data.Fields()[0];
    TRecBuf rec(data);
    // A new record starts with its field null, so the later non-null result comes from the write.
    EXPECT_TRUE(data.GetNull(f, rec));
    data.PutFieldAsVariant(f, rec, c.in);
    EXPECT_FALSE(data.GetNull(f, rec));
    Variant out;
    data.GetFieldAsVariant(f, rec, out);
    // Type and value are checked apart, so that a right number in the wrong variant type is still
    // an error.
    EXPECT_EQ(out.VarType(), c.out.VarType()) << Describe(out);
    EXPECT_TRUE(VarEquals(out, c.out)) << Describe(out) << " expected " << Describe(c.out);

    // Written again over the first value: heap values are replaced, not
    // leaked.
    data.PutFieldAsVariant(f, rec, c.in);
    Variant again;
    data.GetFieldAsVariant(f, rec, again);
    EXPECT_TRUE(VarEquals(again, c.out)) << Describe(again);

    // Null and Empty make the field null and mark it changed.
    data.Changed.clear();
    data.PutFieldAsVariant(f, rec, Variant::Null());
    data.GetFieldAsVariant(f, rec, out);
    EXPECT_TRUE(out.IsNull()) << Describe(out);
    // The second write finds the field already null and is still recorded as a change, which is
    // why two entries are expected below.
    data.PutFieldAsVariant(f, rec, Variant());
    EXPECT_TRUE(data.GetNull(f, rec));
    EXPECT_EQ(data.Changed.size(), 2u);
  }
}

// A value refused by a code, with the message of the error.
struct TRefusal {
  const char* name;
  TFieldSpec field;
  Variant in;
  // Compared in full, so rewording an error, or changing the type names in it, breaks these rows.
  std::string message;
};

// A refused value must raise before anything is written. Otherwise the caller would be left with a
// half-changed record after catching the error.
TEST(FieldVariants, RefusedValuesStoreNothing) {
  const std::string overflow = "Overflow while converting variant of type ";
  // The message tells the kind of refusal. A source type with no conversion gives "Cannot convert
  // type", a number out of range gives the overflow text with both type names, and text that does
  // not parse is quoted. Many rows sit one step past the limit: 128 for a signed byte, 256 for an
  // unsigned one, 4294967296 for 32 bits. The last row has 65536 bytes, one more than a 16-bit
  // length can count.
  const std::vector<TRefusal> cases = {
      {"int32_from_boolean", {u"F", dcInt32}, Variant(true), "Cannot convert type"},
      {"int16_from_date", {u"F", dcInt16}, Variant::FromDateTime(2), "Cannot convert type"},
      {"uint64_from_bcd", {u"F", dcUInt64}, Variant(StrToBcd("1")), "Cannot convert type"},
      {"double_from_boolean", {u"F", dcDouble}, Variant(false), "Cannot convert type"},
      {"boolean_from_date", {u"F", dcBoolean}, Variant::FromDateTime(1), "Cannot convert type"},
      {"reserved_5", {u"F", dcReserved5}, Variant("a"), "Cannot convert type"},
      {"reserved_29", {u"F", dcReserved29}, Variant(int32_t{1}), "Cannot convert type"},
      {"object", {u"F", dcObject}, Variant(int32_t{1}), "Cannot convert type"},
      {"cursor", {u"F", dcCursor}, Variant(int32_t{1}), "Cannot convert type"},
      {"int8_above", {u"F", dcInt8}, Variant(int32_t{128}), overflow + "(Integer) into type (ShortInt)"},
      {"uint8_negative", {u"F", dcUInt8}, Variant(int32_t{-1}), overflow + "(Integer) into type (Byte)"},
      {"uint8_256", {u"F", dcUInt8}, Variant(int32_t{256}), overflow + "(Integer) into type (Byte)"},
      {"int16_70000", {u"F", dcInt16}, Variant(int32_t{70000}),
       overflow + "(Integer) into type (Smallint)"},
      {"int16_text_70000", {u"F", dcInt16}, Variant("70000"), "'70000' is not a valid integer value"},
      {"uint16_65536", {u"F", dcUInt16}, Variant(int32_t{65536}),
       overflow + "(Integer) into type (Word)"},
      {"uint16_text_negative", {u"F", dcUInt16}, Variant("-1"), "'-1' is not a valid integer value"},
      {"int32_text_above", {u"F", dcInt32}, Variant("2147483648"),
       "'2147483648' is not a valid integer value"},
      {"int32_text_fraction", {u"F", dcInt32}, Variant("1.5"), "'1.5' is not a valid integer value"},
      {"uint32_negative", {u"F", dcUInt32}, Variant(-1.0), overflow + "(Double) into type (Cardinal)"},
      {"uint32_int64_above", {u"F", dcUInt32}, Variant(4294967296LL),
       overflow + "(Int64) into type (Cardinal)"},
      {"uint32_text_above", {u"F", dcUInt32}, Variant("4294967296"),
       "'4294967296' is not a valid integer value"},
      {"int64_text_above", {u"F", dcInt64}, Variant("9223372036854775808"),
       "'9223372036854775808' is not a valid integer value"},
      {"uint64_text_minus_one", {u"F", dcUInt64}, Variant("-1"), "'-1' is not a valid integer value"},
      {"uint64_text_above", {u"F", dcUInt64}, Variant("18446744073709551616"),
       "'18446744073709551616' is not a valid integer value"},
      {"uint64_negative", {u"F", dcUInt64}, Variant(int32_t{-1}),
       overflow + "(Integer) into type (UInt64)"},
      {"single_beyond_range", {u"F", dcSingle}, Variant(1e39), overflow + "(Double) into type (Single)"},
      {"double_text", {u"F", dcDouble}, Variant("abc"), "'abc' is not a valid floating point value"},
      {"boolean_text", {u"F", dcBoolean}, Variant("maybe"), "'maybe' is not a valid boolean value"},
      {"fixed_bytes_from_text", {u"F", dcFixedBytes, 4}, Variant("ab"),
       "Invalid VType (Orvo/Common/Source/MemData, line 4824)"},
      {"fixed_bytes_too_long", {u"F", dcFixedBytes, 4}, Bytes({1, 2, 3, 4, 5, 6}),
       "Invalid data size (Orvo/Common/Source/MemData, line 4827)"},
      {"var_bytes_from_integer", {u"F", dcVarBytes, 4}, Variant(int32_t{1}),
       "Invalid VType (Orvo/Common/Source/MemData, line 4833)"},
      {"var_bytes_too_long", {u"F", dcVarBytes, 4}, Bytes({1, 2, 3, 4, 5}),
       "Invalid data size (Orvo/Common/Source/MemData, line 4836)"},
      {"heap_bytes_from_text", {u"F", dcVarBytesRef, 4}, Variant("ab"),
       "Invalid VType (Orvo/Common/Source/MemData, line 4842)"},
      {"heap_bytes_beyond_value_length", {u"F", dcVarBytesRef, 4},
       Bytes(std::vector<uint8_t>(65536, 1)),
       "Invalid data size (Orvo/Common/Source/MemData, line 4843)"},
  };
  for (const TRefusal& c : cases) {
    SCOPED_TRACE(c.name);
    TOneRecordData data({c.field});
    const TFieldDesc* f = data.Fields()[0];
    TRecBuf rec(data);
    // A copy of the whole record, indicators included, taken before the attempt. A changed null
    // flag would therefore be found as well as a changed value.
    std::vector<uint8_t> before(static_cast<const uint8_t*>(rec.Get()),
                                static_cast<const uint8_t*>(rec.Get()) + data.RecordSize());
    EXPECT_EQ(ErrorOf([&] { data.PutFieldAsVariant(f, rec, c.in); }), c.message);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), static_cast<const uint8_t*>(rec.Get())));
    // No change may be reported either, since none took place.
    EXPECT_TRUE(data.Changed.empty());
  }
}

// These codes have no variant form for reading, although some of them, such as dcUnknown and
// dcCursor, do pass through PutField and GetField as raw values. The error carries the code's
// number in decimal.
TEST(FieldVariants, CodesWithoutAReadingRaiseWithTheirNumber) {
  for (uint16_t code : {dcUnknown, dcReserved5, dcReserved6, dcReserved29, dcObject, dcReference,
                        dcArray, dcNestedTable, dcCursor, uint16_t{41}}) {
    TOneRecordData data({{u"F", code}});
    const TFieldDesc* f = data.Fields()[0];
    TRecBuf rec(data);
    // A null field reads as Null whatever its code is, so the flag is cleared to make the read
    // reach the conversion.
    data.SetNull(f, rec, false);
    Variant v;
    try {
      data.GetFieldAsVariant(f, rec, v);
      // Reached only when nothing was thrown; the code's number identifies the failing pass of the
      // loop.
      ADD_FAILURE() << code;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "Cannot convert type " + IntToStr(code));
    }
  }
}

// The 8-bit codes occupy two bytes in a record but may be written to a one-byte place too, so the
// width argument decides how much is stored.
TEST(FieldVariants, ByteCodesTakeTheSlotWidthTheyAreGiven) {
  TOneRecordData data({{u"F", dcInt8}});
  // Known bytes, so it can be seen whether the second one was written.
  uint8_t slot[2] = {0xAA, 0xBB};
  data.PutDataAsVariant(slot, nullptr, dcInt8, 1, 0, false, Variant(int32_t{-2}), false);
  // With width 1, -2 is stored as the single byte 0xFE and the neighbour keeps 0xBB.
  EXPECT_EQ(slot[0], 0xFE);
  EXPECT_EQ(slot[1], 0xBB);
  data.PutDataAsVariant(slot, nullptr, dcUInt8, 2, 0, false, Variant(int32_t{200}), false);
  // With width 2 the number fills both bytes, low byte first, and the old 0xBB gives way to zero.
  EXPECT_EQ(slot[0], 200);
  EXPECT_EQ(slot[1], 0);
  // Widths other than these are a mistake in the calling code, so 4 trips an assertion instead of
  // raising a conversion error.
  EXPECT_EQ(AssertionOf([&] {
              data.PutDataAsVariant(slot, nullptr, dcInt8, 4, 0, false, Variant(int32_t{1}), false);
            }),
            "Assertion failure (Orvo/Common/Source/MemData, line 4632)");
}

TEST(FieldVariants, DatabaseValuesKeepTheirDecimals) {
  TOneRecordData data({{u"D", dcDouble, 0, 2}, {u"S", dcSingle, 0, 1}});
  TRecBuf rec(data);
  // The final true marks the value as coming from the database, which turns rounding off: with
  // scale 2 this would otherwise be stored as 2.35.
  data.PutFieldAsVariant(data.F(u"D"), rec, Variant(2.347), true);
  // Even a value converted from text keeps its decimals. 0.25 is exact in single precision, so the
  // check below can compare for equality.
  data.PutFieldAsVariant(data.F(u"S"), rec, Variant("0.25"), true);
  Variant v;
  data.GetFieldAsVariant(data.F(u"D"), rec, v);
  EXPECT_EQ(v.AsDouble(), 2.347);
  data.GetFieldAsVariant(data.F(u"S"), rec, v);
  EXPECT_EQ(v.AsDouble(), 0.25);
}

// Trimming happens on reading. The values are written once, blanks included, and the same record
// reads differently as the switches change.
TEST(FieldVariants, TextsAreTrimmedWhenTheStoreSaysSo) {
  TOneRecordData data({{u"V", dcAnsiText, 6},
                       {u"X", dcAnsiText, 6, 0, true},
                       {u"W", dcWideTextRef, 6},
                       {u"B", dcAnsiText, 6}});
  TRecBuf rec(data);
  data.PutFieldAsVariant(data.F(u"V"), rec, Variant("ab  "));
  data.PutFieldAsVariant(data.F(u"X"), rec, Variant("ab  "));
  data.PutFieldAsVariant(data.F(u"W"), rec, Variant(u"ab  "));
  data.PutFieldAsVariant(data.F(u"B"), rec, Variant("   "));
  // Reads the field again on each call, so it always reflects the current trim settings.
  auto read = [&](const char16_t* name) {
    Variant v;
    data.GetFieldAsVariant(data.F(name), rec, v);
    return v.AsUString();
  };
  EXPECT_EQ(read(u"V"), u"ab  ");
  data.SetTrimVarChar(true);
  EXPECT_EQ(read(u"V"), u"ab");
  EXPECT_EQ(read(u"X"), u"ab  ");  // fixed: TrimFixedChar decides
  EXPECT_EQ(read(u"W"), u"ab");
  EXPECT_EQ(read(u"B"), u"");
  // X is the one field declared as fixed, and its blanks go only now.
  data.SetTrimFixedChar(true);
  EXPECT_EQ(read(u"X"), u"ab");
}

TEST(FieldVariants, EmptyGuidReadsAsTheNullGuid) {
  TOneRecordData data({{u"G", dcGuidText, 38}, {u"T", dcAnsiText, 4}});
  TRecBuf rec(data);
  data.PutFieldAsVariant(data.F(u"G"), rec, Variant(""));
  data.PutFieldAsVariant(data.F(u"T"), rec, Variant(""));
  Variant v;
  data.GetFieldAsVariant(data.F(u"G"), rec, v);
  // The replacement for an empty GUID comes as a Unicode string, whereas the empty ANSI text below
  // keeps its own string type.
  EXPECT_EQ(v.VarType(), varUString);
  EXPECT_EQ(v.AsUString(), u"{00000000-0000-0000-0000-000000000000}");
  // Not null, but empty.
  data.GetFieldAsVariant(data.F(u"T"), rec, v);
  EXPECT_EQ(v.VarType(), varString);
  EXPECT_EQ(v.AsString(), "");
}

TEST(FieldVariants, BlobsReadTheirRollbackStateOnRequest) {
  TOneRecordData data({{u"M", dcMemo}, {u"B", dcBlob}});
  TRecBuf rec(data);
  const TFieldDesc* memo = data.F(u"M");
  data.PutFieldAsVariant(memo, rec, Variant("before"));
  auto* blob = static_cast<TBlob*>(TData::GetObjectRef(memo, rec));
  // Makes "before" the committed state. The next write then has something to keep for a rollback.
  blob->Commit();
  data.PutFieldAsVariant(memo, rec, Variant("after"));
  // Stops the test here if no earlier state was kept, since the read that follows asks for it.
  ASSERT_TRUE(blob->CanRollback());
  Variant v;
  // The last argument asks for the state before the uncommitted change.
  data.GetFieldAsVariant(memo, rec, v, true);
  EXPECT_EQ(v.AsUString(), u"before");
  // The blob is switched to its earlier state for that one read only. Left on, the flag would make
  // the ordinary read below return "before" too.
  EXPECT_FALSE(blob->GetUseRollback());
  data.GetFieldAsVariant(memo, rec, v);
  EXPECT_EQ(v.AsUString(), u"after");

  // An empty blob reads as null.
  data.SetNull(data.F(u"B"), rec, false);
  // The indicator was just cleared, so the Null result comes from the blob having no data.
  data.GetFieldAsVariant(data.F(u"B"), rec, v);
  EXPECT_TRUE(v.IsNull());
}

TEST(FieldVariants, MappedReadsAndFlatBuffers) {
  TOneRecordData data({{u"H", dcAnsiTextRef, 8}, {u"N", dcInt32}});
  TRecBuf rec(data);
  data.PutFieldAsVariant(data.F(u"H"), rec, Variant("heap"));
  Variant v;
  data.GetMappedFieldAsVariant(data.F(u"H"), rec, v);
  EXPECT_EQ(v.AsString(), "heap");
  // N was never written, so the mapped read has to honour the null indicator and not return a
  // zero.
  data.GetMappedFieldAsVariant(data.F(u"N"), rec, v);
  EXPECT_TRUE(v.IsNull());

  // A flat buffer holds the heap text in place.
  const char flat[] = "flat";
  // In a record the slot of a heap text holds a pointer to the characters. The last argument says
  // that this buffer holds the characters themselves, 4 of them, so they must not be taken for a
  // pointer. The cast is needed because the parameter is not const; the text is only read.
  data.GetMappedDataAsVariant(data.F(u"H"), const_cast<char*>(flat), 4, v, false, true);
  EXPECT_EQ(v.AsString(), "flat");
}

}  // namespace
}  // namespace nx
