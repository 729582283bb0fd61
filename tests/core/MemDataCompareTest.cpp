/*
 * Checks how a store orders two values, first as raw bytes with a length and a type code, then as
 * fields of whole records. Small builders lay out a value as a record would hold it, and Cmp
 * passes a pair of them to the store with the options under test. Where just the order matters,
 * the result is reduced to its sign before it is checked against the table. The closing test adds
 * nulls, which the raw values don't carry.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "MemDataTestStore.h"
#include "MemDataTestUtil.h"
#include "core/MemData.h"
#include "platform/FMTBcd.h"
#include "platform/SqlTimSt.h"

namespace nx {
namespace {

using memdata_test::AssertionOf;
using memdata_test::ErrorOf;
using memdata_test::TTestStore;

constexpr TCompareOptions None{};
constexpr TCompareOptions CaseInsensitive{coCaseInsensitive};
constexpr TCompareOptions Ordinal{coOrdinalCompare};
constexpr TCompareOptions PartialKey{coPartialKey};
constexpr TCompareOptions PartialCompare{coPartialCompare};

// A raw value: its bytes as the record layout holds them, its length and
// its code.
struct TRaw {
  // The meaning of len depends on the kind: 0 for numbers, a byte count for ansi text and binary
  // values, UTF-16 units for wide text. Terminators are not counted.
  std::vector<uint8_t> bytes;
  int32_t len;
  uint16_t type;
};

template <class T>
TRaw Num(uint16_t type, T v) {
  TRaw r{std::vector<uint8_t>(sizeof v), 0, type};
  std::memcpy(r.bytes.data(), &v, sizeof v);
  return r;
}

TRaw Text(const std::string& s, uint16_t type = dcAnsiText) {
  TRaw r{std::vector<uint8_t>(s.begin(), s.end()), static_cast<int32_t>(s.size()), type};
  r.bytes.push_back(0);
  return r;
}

TRaw WideText(const std::u16string& s) {
  // One unit more than the text and zero-filled, so the two-byte terminator is in place after the
  // copy: u"abc" takes 8 bytes with len 3.
  TRaw r{std::vector<uint8_t>((s.size() + 1) * 2, 0), static_cast<int32_t>(s.size()), dcWideText};
  std::memcpy(r.bytes.data(), s.data(), s.size() * 2);
  return r;
}

TRaw Bytes(const std::vector<uint8_t>& b, uint16_t type) {
  return TRaw{b, static_cast<int32_t>(b.size()), type};
}

// A slot holding a reference to Target's first byte (codes 2, 4, 30) or to
// an object (31-34).
TRaw Ref(const void* Target, int32_t len, uint16_t type) {
  // The slot holds just the pointer, so Target must outlive the comparison.
  TRaw r{std::vector<uint8_t>(sizeof(void*)), len, type};
  std::memcpy(r.bytes.data(), &Target, sizeof Target);
  return r;
}

class Compare : public ::testing::Test {
 protected:
  void SetUp() override { SetCollationLocale(""); }
  // The collation locale is set outside the store, so it is put back to null here to keep it from
  // reaching later tests.
  void TearDown() override { SetCollationLocale(nullptr); }

  int32_t Cmp(const TRaw& a, const TRaw& b, TCompareOptions o = None, bool fixed = false) {
    return Store.InternalCompareFieldValue(a.bytes.data(), a.len, a.type, b.bytes.data(), b.len,
                                           b.type, false, fixed, o);
  }

  static int32_t Sign(int32_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

  TTestStore Store;
};

TEST_F(Compare, NumbersDatesAndBinaryValuesByCode) {
  TBcd half = StrToBcd("0.5");
  TBcd minusHalf = StrToBcd("-0.5");
  TSQLTimeStamp ts1{2020, 1, 2, 3, 4, 5, 0};
  TSQLTimeStamp ts2{2020, 1, 2, 3, 4, 6, 0};
  // The same clock time, but one hour ahead of UTC: this is 02:04:05 UTC against 03:04:05 for
  // tso1, so tso1 is the later one.
  TSQLTimeStampOffset tso1{2020, 1, 2, 3, 4, 5, 0, 0, 0};
  TSQLTimeStampOffset tso2{2020, 1, 2, 3, 4, 5, 0, 1, 0};
  // Several rows would sort the other way under a wrong reading: as signed bytes 200 would be -56
  // and come before 100, and 0x80 would come before 0x7F. Plain doubles are compared exactly, so
  // 5e-9 counts, but it is ignored once one side is a date, where even 1e-8 of a day is under a
  // millisecond. Booleans 1 and 2 are equal since both are non-zero. Fixed bytes ignore trailing
  // zeros, while in var bytes the extra zero makes the longer value greater.
  struct TCase {
    const char* name;
    TRaw a, b;
    int32_t expected;
  } cases[] = {
      {"int8", Num<int8_t>(dcInt8, -5), Num<int8_t>(dcInt8, 3), -1},
      {"int16", Num<int16_t>(dcInt16, 300), Num<int16_t>(dcInt16, 300), 0},
      {"int32", Num<int32_t>(dcInt32, 7), Num<int32_t>(dcInt32, -7), 1},
      {"int64", Num<int64_t>(dcInt64, std::numeric_limits<int64_t>::min()),
       Num<int64_t>(dcInt64, 0), -1},
      {"uint8", Num<uint8_t>(dcUInt8, 200), Num<uint8_t>(dcUInt8, 100), 1},
      {"uint16", Num<uint16_t>(dcUInt16, 65535), Num<uint16_t>(dcUInt16, 1), 1},
      {"uint32", Num<uint32_t>(dcUInt32, 4000000000u), Num<uint32_t>(dcUInt32, 1), 1},
      {"uint64", Num<uint64_t>(dcUInt64, ~uint64_t{0}), Num<uint64_t>(dcUInt64, 1), 1},
      {"single", Num<float>(dcSingle, 1.5f), Num<float>(dcSingle, 2.5f), -1},
      {"double exact", Num<double>(dcDouble, 0.5), Num<double>(dcDouble, 0.5 + 5e-9), -1},
      {"double against date", Num<double>(dcDouble, 0.5), Num<double>(dcDate, 0.5 + 5e-9), 0},
      {"money", Num<double>(dcMoney, 2.0), Num<double>(dcMoney, 1.0), 1},
      {"currency", Num<int64_t>(dcCurrency, 12345), Num<int64_t>(dcCurrency, 12346), -1},
      {"bcd", Num<TBcd>(dcFmtBcd, StrToBcd("1.5")), Num<TBcd>(dcFmtBcd, StrToBcd("1.25")), 1},
      {"bcd small", Num<TBcd>(dcFmtBcd, minusHalf), Num<TBcd>(dcFmtBcd, half), -1},
      {"bcd equal", Num<TBcd>(dcFmtBcd, half), Num<TBcd>(dcFmtBcd, half), 0},
      {"date tolerance", Num<double>(dcDateTime, 100.25), Num<double>(dcDateTime, 100.25 + 1e-8),
       0},
      {"date apart", Num<double>(dcDate, 100), Num<double>(dcDate, 101), -1},
      {"time", Num<double>(dcTime, 0.75), Num<double>(dcTime, 0.25), 1},
      {"timestamp", Num<TSQLTimeStamp>(dcSqlTimeStamp, ts1), Num<TSQLTimeStamp>(dcSqlTimeStamp, ts2),
       -1},
      {"timestamp offset", Num<TSQLTimeStampOffset>(dcSqlTimeStampOffset, tso1),
       Num<TSQLTimeStampOffset>(dcSqlTimeStampOffset, tso2), 1},
      {"boolean", Num<uint16_t>(dcBoolean, 0), Num<uint16_t>(dcBoolean, 2), -1},
      {"boolean equal", Num<uint16_t>(dcBoolean, 1), Num<uint16_t>(dcBoolean, 2), 0},
      {"fixed bytes trailing zeros", Bytes({0x41, 0x42, 0, 0}, dcFixedBytes),
       Bytes({0x41, 0x42}, dcFixedBytes), 0},
      {"fixed bytes non-zero tail", Bytes({0x41, 0x42, 0, 1}, dcFixedBytes),
       Bytes({0x41, 0x42}, dcFixedBytes), 1},
      {"var bytes shorter first", Bytes({0x41}, dcVarBytes), Bytes({0x41, 0x00}, dcVarBytes), -1},
      {"var bytes unsigned", Bytes({0x80}, dcVarBytes), Bytes({0x7F}, dcVarBytes), 1},
  };
  for (const TCase& c : cases) EXPECT_EQ(Sign(Cmp(c.a, c.b)), c.expected) << c.name;
}

TEST_F(Compare, HeapBytesFollowTheirReferences) {
  const uint8_t x[] = {1, 2, 3};
  const uint8_t y[] = {1, 2, 4};
  EXPECT_EQ(Sign(Cmp(Ref(x, 3, dcVarBytesRef), Ref(y, 3, dcVarBytesRef))), -1);
  EXPECT_EQ(Cmp(Ref(x, 3, dcVarBytesRef), Ref(x, 3, dcVarBytesRef)), 0);
  // Two null references with length 0 count as equal. Further down a reference meets inline text,
  // so each side has to be resolved by its own type code.
  EXPECT_EQ(Cmp(Ref(nullptr, 0, dcVarBytesRef), Ref(nullptr, 0, dcVarBytesRef)), 0);
  const char text[] = "abc";
  EXPECT_EQ(Sign(Cmp(Ref(text, 3, dcAnsiTextRef), Text("abd"))), -1);
  EXPECT_EQ(Sign(Cmp(Text("abc"), Ref(text, 3, dcAnsiTextRef))), 0);
}

TEST_F(Compare, TextUnderTheOptions) {
  // Under the locale "a" comes before "B"; ordinal compares codes, and 0x61 is above 0x42, so the
  // sign flips. Partial key treats the left value as a prefix: "ab" matches "abc", while "abd"
  // against "ab" is greater. Partial compare looks for the left value anywhere in the right one
  // and gives 1 for a miss or an empty left value. An empty partial key differs by width: -1 in
  // ansi text, 0 in wide text.
  struct TCase {
    const char* name;
    TRaw a, b;
    TCompareOptions options;
    // Text against a number is compared by value. A currency is an integer scaled by 10000, so
    // 15000 equals "1.5".
    int32_t expected;
  } cases[] = {
      {"locale", Text("a"), Text("B"), None, -1},
      {"locale case last", Text("a"), Text("A"), None, -1},
      {"ordinal", Text("a"), Text("B"), Ordinal, 1},
      {"ordinal wins over case", Text("a"), Text("A"), Ordinal + CaseInsensitive, 1},
      {"case-insensitive", Text("abc"), Text("ABC"), CaseInsensitive, 0},
      {"partial key", Text("ab"), Text("abc"), PartialKey, 0},
      {"partial key longer", Text("abd"), Text("ab"), PartialKey, 1},
      {"partial key empty", Text(""), Text("abc"), PartialKey, -1},
      {"partial compare", Text("bc"), Text("abcd"), PartialCompare, 0},
      {"partial compare miss", Text("a"), Text("bcd"), PartialCompare, 1},
      {"partial compare beats key", Text("c"), Text("abc"), PartialCompare + PartialKey, 0},
      {"partial compare case", Text("BC"), Text("abcd"), PartialCompare + CaseInsensitive, 0},
      {"partial compare empty", Text(""), Text("abc"), PartialCompare, 1},
      {"against number", Text("12"), Num<int32_t>(dcInt32, 12), None, 0},
      {"against uint64", Text("18446744073709551615"), Num<uint64_t>(dcUInt64, ~uint64_t{0}),
       None, 0},
      {"against double", Text("1.5"), Num<double>(dcDouble, 1.5), None, 0},
      {"against wide", Text("abc"), WideText(u"abc"), None, 0},
      {"against currency", Text("1.5"), Num<int64_t>(dcCurrency, 15000), None, 0},
      {"guid ignores case", Text("{ABCDEF}", dcGuidText), Text("{abcdef}", dcGuidText), None, 0},
      {"text against guid ignores case", Text("{ABCDEF}"), Text("{abcdef}", dcGuidText), None, 0},
      {"wide locale", WideText(u"a"), WideText(u"B"), None, -1},
      {"wide ordinal", WideText(u"a"), WideText(u"B"), Ordinal, 1},
      {"wide case-insensitive", WideText(u"\u00E4b"), WideText(u"\u00C4B"), CaseInsensitive, 0},
      {"wide partial key", WideText(u"ab"), WideText(u"abc"), PartialKey, 0},
      {"wide partial key empty", WideText(u""), WideText(u"abc"), PartialKey, 0},
      {"wide partial key too long", WideText(u"abcd"), WideText(u"abc"), PartialKey, 1},
      {"wide partial compare", WideText(u"bc"), WideText(u"abc"), PartialCompare, 0},
      {"wide against ansi", WideText(u"abc"), Text("abd"), None, -1},
      {"wide against int", WideText(u"-3"), Num<int8_t>(dcInt8, -3), None, 0},
  };
  for (const TCase& c : cases) EXPECT_EQ(Sign(Cmp(c.a, c.b, c.options)), c.expected) << c.name;
}

TEST_F(Compare, TrimmingFollowsTheStoreAndTheFixedFlag) {
  const TRaw padded = Text("ab  ");
  const TRaw plain = Text("ab");
  EXPECT_NE(Cmp(plain, padded), 0);
  // The fixed flag chooses which trim setting applies. With this one on, the pair is equal as
  // variable text but still differs as fixed text until TrimFixedChar is on too.
  Store.SetTrimVarChar(true);
  EXPECT_EQ(Cmp(plain, padded), 0);
  EXPECT_NE(Cmp(plain, padded, None, true), 0);  // fixed: TrimFixedChar decides
  Store.SetTrimFixedChar(true);
  EXPECT_EQ(Cmp(plain, padded, None, true), 0);
}

TEST_F(Compare, BinaryValuesUnderTheOptions) {
  const uint8_t abc[] = {0x41, 0x42, 0x43};
  const uint8_t bc[] = {0x42, 0x43};
  const uint8_t d[] = {0x44};
  EXPECT_EQ(TData::CompareBinValues(bc, 2, abc, 3, PartialCompare), 0);
  EXPECT_EQ(TData::CompareBinValues(abc, 3, abc, 3, PartialCompare), 0);
  EXPECT_EQ(TData::CompareBinValues(d, 1, abc, 3, PartialCompare), 1);
  EXPECT_EQ(TData::CompareBinValues(abc, 3, bc, 2, PartialCompare), 1);
  EXPECT_EQ(TData::CompareBinValues(abc, 2, abc, 3, PartialKey), 0);
  EXPECT_EQ(TData::CompareBinValues(bc, 1, abc, 3, PartialKey), 1);
  // A key longer than the value comes out greater even though its first byte is lower, 0x41
  // against 0x42.
  EXPECT_EQ(TData::CompareBinValues(abc, 3, bc, 2, PartialKey), 1);
  EXPECT_EQ(TData::CompareBinValues(abc, 2, abc, 3, None), -1);
}

TEST_F(Compare, VariantsAndBlobs) {
  auto variantSlot = [](TRefPtr<TVariantObject>& holder, Variant v) {
    // The slot stores a bare pointer, so the holder passed in keeps the object alive during the
    // comparison. The two sides need separate holders, or filling the second slot would free the
    // object of the first.
    holder = NewShared<TVariantObject>();
    holder->SetValue(std::move(v));
    return Ref(holder.Get(), 0, dcVariant);
  };
  TRefPtr<TVariantObject> h1, h2;
  // Numbers of two kinds compare by value, 2 before 2.5. Text against a number compares as text,
  // so "10" comes before "9", although by value it would be greater. A null comes before a byte
  // array on whichever side it stands.
  struct TCase {
    const char* name;
    Variant a, b;
    int32_t expected;
  } cases[] = {
      {"longer byte array last", Variant::FromBytes({9, 9, 9}), Variant::FromBytes({1, 2}), 1},
      {"byte arrays by content", Variant::FromBytes({1, 3}), Variant::FromBytes({1, 2}), 1},
      {"null before byte array", Variant::Null(), Variant::FromBytes({1}), -1},
      {"byte array after null", Variant::FromBytes({1}), Variant::Null(), 1},
      {"numbers of two kinds", Variant(int32_t{2}), Variant(2.5), -1},
      {"same kind", Variant(u"b"), Variant(u"a"), 1},
      {"text against number", Variant(u"10"), Variant(int32_t{9}), -1},
      {"other kinds by type code", Variant(true), Variant(int32_t{1}), 1},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Sign(Cmp(variantSlot(h1, c.a), variantSlot(h2, c.b))), c.expected) << c.name;

  // One blob holds ansi text and the other UTF-16. Both are compared by their contents, so they
  // equal the same ansi text, and partial compare finds "ell" inside "hello".
  TRefPtr<TBlob> memo = NewShared<TCompressedBlob>(false);
  memo->SetAsAnsiString("hello");
  TRefPtr<TBlob> wide = NewShared<TCompressedBlob>(true);
  wide->SetAsWideString(u"hello");
  EXPECT_EQ(Cmp(Ref(memo.Get(), 0, dcMemo), Text("hello")), 0);
  EXPECT_EQ(Cmp(Ref(wide.Get(), 0, dcWideMemo), Text("hello")), 0);
  EXPECT_EQ(Sign(Cmp(Text("hellp"), Ref(memo.Get(), 0, dcMemo))), 1);
  EXPECT_EQ(Cmp(Text("ell"), Ref(wide.Get(), 0, dcWideMemo), PartialCompare), 0);
}

TEST_F(Compare, TypesWithoutARule) {
  // These pairs end in an error instead of a result. The assertion text is matched in full, so a
  // change to its wording fails here.
  EXPECT_EQ(AssertionOf([&] { Cmp(Num<double>(dcExtended, 1), Num<double>(dcExtended, 1)); }),
            "Assertion failure (Orvo/Common/Source/MemData, line 6188)");
  EXPECT_THROW(Cmp(Text("x"), Num<int64_t>(dcObject, 0), PartialKey), EConvertError);
  EXPECT_EQ(ErrorOf([&] { Cmp(WideText(u"x"), Text("x", dcGuidText)); }), "Cannot convert type");
}

TEST(CompareFields, NullsSortFirstOrLastAndValuesByField) {
  TTestStore store({{u"N", dcInt32}, {u"S", dcAnsiTextRef, 10}, {u"W", dcWideText, 4}});
  store.InitFields();
  TFieldDesc* n = store.FieldByName(u"N");
  TFieldDesc* s = store.FieldByName(u"S");
  TFieldDesc* w = store.FieldByName(u"W");
  std::vector<uint8_t> r1 = store.NewRecord(), r2 = store.NewRecord();
  for (TFieldDesc* f : {n, s, w}) {
    store.SetNull(f, r1.data(), true);
    store.SetNull(f, r2.data(), true);
  }
  const TCompareOptions invert{coInvertNullOrder};
  // Two nulls are equal with or without inverting. Once r2 holds 5, the null in r1 sorts first by
  // default and last with coInvertNullOrder, and swapping the records swaps the sign in both
  // cases.
  EXPECT_EQ(store.CompareFields(r1.data(), r2.data(), n, {}, false), 0);
  EXPECT_EQ(store.CompareFields(r1.data(), r2.data(), n, invert, false), 0);
  int32_t five = 5;
  store.PutField(n, r2.data(), &five, 0, false);
  EXPECT_EQ(store.CompareFields(r1.data(), r2.data(), n, {}, false), -1);
  EXPECT_EQ(store.CompareFields(r1.data(), r2.data(), n, invert, false), 1);
  EXPECT_EQ(store.CompareFields(r2.data(), r1.data(), n, {}, false), 1);
  EXPECT_EQ(store.CompareFields(r2.data(), r1.data(), n, invert, false), -1);
  int32_t four = 4;
  store.PutField(n, r1.data(), &four, 0, false);
  EXPECT_EQ(store.CompareFields(r1.data(), r2.data(), n, {}, true), -1);

  // Heap text and in-record UTF-16 text, read directly and mapped.
  char abc[] = "abc";
  char abd[] = "abd";
  store.PutField(s, r1.data(), abc, 3, false);
  store.PutField(s, r2.data(), abd, 3, false);
  for (bool mapped : {false, true})
    EXPECT_EQ(store.CompareFields(r1.data(), r2.data(), s, {}, mapped), -1) << mapped;
  char16_t xy[] = u"xy";
  char16_t xY[] = u"xY";
  store.PutField(w, r1.data(), xy, 2, false);
  store.PutField(w, r2.data(), xY, 2, false);
  EXPECT_EQ(store.CompareFields(r1.data(), r2.data(), w, CaseInsensitive, false), 0);
  // Here the left side is a loose value instead of a record. With length 3 the key "abc" is below
  // "abd"; with length 2 just "ab" is used, a prefix of "abd", so the result is 0.
  EXPECT_EQ(store.CompareFieldValue(abc, 3, dcAnsiText, s, r2.data(), PartialKey, false), -1);
  EXPECT_EQ(store.CompareFieldValue(abc, 2, dcAnsiText, s, r2.data(), PartialKey, false), 0);
}

}  // namespace
}  // namespace nx
