/*
 * Checks how a record store lays out fields in a flat byte buffer and moves values in and out of
 * it. Most tests build a store from field specs, call InitFields so that sizes and offsets exist,
 * take a zeroed buffer from NewRecord and drive PutField, GetField, SetNull and GetNull against
 * it. The buffer is plain bytes that free nothing, so tests that leave heap texts or variant
 * holders in it release them explicitly. Other tests cover aliases, opening and closing, date and
 * line-break conversion, and child fields, whose values live in an object held by the root field.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "MemDataTestStore.h"
#include "core/MemData.h"
#include "core/MemUtils.h"

namespace nx {
namespace {

using TFieldSpec = memdata_test::TStoreField;
using TTestData = memdata_test::TTestStore;

// ---------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------

TEST(RecordLayout, SlotsIndicatorsAndPadding) {
  struct TCase {
    const char* name;
    std::vector<TFieldSpec> fields;
    // An offset is where the slot starts and a data offset is where its value starts. They differ
    // for text kept in the slot, which has a two-byte length in front of its characters: B starts
    // at 4, its text at 6.
    std::vector<int32_t> offsets, dataOffsets;
    // The record size is the data size plus one indicator byte per descriptor, rounded up to an
    // even number: 20 + 3 gives 24, and 2 + 1 gives 4. The calculated part follows the same sum
    // with its own fields: 4 + 1 gives 6.
    int32_t dataSize, recordSize, calcRecordSize;
  };
  // In-slot text takes two length bytes, its characters and a terminator. With length 5, B fills 4
  // to 12 exactly; with length 4 it ends at 11, and C still starts at 12 because UTF-16 units need
  // an even offset. Calculated fields begin where the ordinary record ends, indicators included:
  // at 4 in "calculated" and at 10 in the last case.
  const TCase cases[] = {
      {"even",
       {{u"A", dcInt32}, {u"B", dcAnsiText, 5}, {u"C", dcWideText, 2}},
       {0, 4, 12},
       {0, 6, 14},
       20,
       24,
       0},
      {"pad before UTF-16 text",
       {{u"A", dcInt32}, {u"B", dcAnsiText, 4}, {u"C", dcWideText, 2}},
       {0, 4, 12},
       {0, 6, 14},
       20,
       24,
       0},
      {"one small field", {{u"A", dcInt16}}, {0}, {0}, 2, 4, 0},
      {"calculated", {{u"A", dcInt16}, {u"K", dcInt32, 0, fdkCalculated}}, {0, 4}, {0, 4}, 2, 4, 6},
      {"calculated UTF-16 text at an even offset",
       {{u"A", dcInt8},
        {u"B", dcBoolean},
        {u"K", dcInt8, 0, fdkCalculated},
        {u"L", dcUInt8, 0, fdkCalculated},
        {u"M", dcAnsiText, 0, fdkCalculated},
        {u"N", dcWideText, 1, fdkCalculated}},
       {0, 2, 10, 12, 14, 18},
       {0, 2, 10, 12, 16, 20},
       4,
       10,  // one indicator for every descriptor, calculated ones included
       18},
  };
  for (const TCase& c : cases) {
    TTestData data(c.fields);
    data.InitFields();
    for (size_t i = 0; i < c.fields.size(); ++i) {
      EXPECT_EQ(data.Fields()[static_cast<int32_t>(i)]->Offset(), c.offsets[i]) << c.name << i;
      EXPECT_EQ(data.Fields()[static_cast<int32_t>(i)]->DataOffset(), c.dataOffsets[i])
          << c.name << i;
    }
    EXPECT_EQ(data.DataSize(), c.dataSize) << c.name;
    EXPECT_EQ(data.RecordSize(), c.recordSize) << c.name;
    EXPECT_EQ(data.CalcRecordSize(), c.calcRecordSize) << c.name;
  }
  // Calculated fields are numbered in ActualFieldNo.
  TTestData data(cases[4].fields);
  data.InitFields();
  // L is the fourth descriptor but the second calculated one, so its number is 2.
  EXPECT_EQ(data.Fields()[3]->ActualFieldNo(), 2);
  // The calculated data runs from 10 to 24: two bytes each for K and L, three for M padded to
  // four, and six for N.
  EXPECT_EQ(data.CalcDataSize(), 14);
}

// Field names must be unique without regard to case, so InitFields gives repeated and empty names
// a numeric suffix. Code that looks fields up by name depends on the outcome being predictable.
TEST(RecordLayout, Aliases) {
  struct TCase {
    std::vector<const char16_t*> in, out;
  };
  // The first holder of a name keeps it and later ones are numbered from 1. A suffix that would
  // collide with a real name is skipped even if that name comes later: the second row has a field
  // ID_1 at the end, so the repeats become ID_2 and ID_3. Empty names are numbered from 0.
  const TCase cases[] = {
      {{u"ID", u"ID", u"ID"}, {u"ID", u"ID_1", u"ID_2"}},
      {{u"ID", u"ID", u"ID", u"ID_1"}, {u"ID", u"ID_2", u"ID_3", u"ID_1"}},
      {{u"A", u"a", u"B"}, {u"A", u"a_1", u"B"}},
      {{u""}, {u"_0"}},
      {{u"", u""}, {u"_0", u"_1"}},
      {{u"X", u"Y", u"x", u"y"}, {u"X", u"Y", u"x_1", u"y_1"}},
      {{u"N", u"M"}, {u"N", u"M"}},
  };
  for (const TCase& c : cases) {
    std::vector<TFieldSpec> specs;
    for (const char16_t* n : c.in) specs.push_back({n, dcInt32});
    TTestData data(specs);
    data.InitFields();
    for (size_t i = 0; i < c.in.size(); ++i) {
      const TFieldDesc* f = data.Fields()[static_cast<int32_t>(i)];
      EXPECT_EQ(f->Name(), c.out[i]) << UnicodeToAnsi(c.out[i]);
      // The alias changes only Name; ActualName still holds the name as it was given, repeats
      // included.
      EXPECT_EQ(f->ActualName(), c.in[i]);
    }
  }
}

TEST(RecordStore, LifeCycle) {
  // Outlives the store: its destructor reports the fields' change too.
  int changed = 0;
  TTestData data({{u"A", dcInt32}, {u"B", dcMemo}});
  data.SetOnFieldsChanged([&] { ++changed; });
  data.InitFields();
  EXPECT_EQ(changed, 1);
  // The memo field alone accounts for both answers: a blob also counts as a complex field, one
  // whose value lives outside the slot.
  EXPECT_TRUE(data.HasBlobFields());
  EXPECT_TRUE(data.HasComplexFields());
  data.Open();
  EXPECT_TRUE(data.Active());
  // A store without records is at its beginning and its end at the same time.
  EXPECT_TRUE(data.Bof() && data.Eof());
  data.Close();
  EXPECT_FALSE(data.Active());
  EXPECT_EQ(data.InternalCloses, 1);
  EXPECT_EQ(data.Fields().Count(), 0);  // not prepared: the fields go

  // Prepare makes the field list outlast Close, so the store can be opened again without
  // describing its fields anew. The list then goes with UnPrepare instead.
  data.Prepare();
  data.InitFields();
  data.Open();
  data.Close();
  EXPECT_EQ(data.Fields().Count(), 2);  // prepared: they stay
  data.UnPrepare();
  EXPECT_EQ(data.Fields().Count(), 0);

  data.FailOpen = true;
  // The lambda turns the exception into its message. If Open does not throw, it returns an empty
  // string and the comparison fails.
  EXPECT_EQ(([&] {
              try {
                data.Open();
              } catch (const Exception& e) {
                return e.Message();
              }
              return std::string();
            }()),
            "open failed");
  // An error inside InternalOpen must leave the store inactive, just as if Open had not been
  // called.
  EXPECT_FALSE(data.Active());
  EXPECT_EQ(data.GetRecordNo(), -1);
  // Without a parent descriptor the name of an array element is just its index in brackets.
  EXPECT_EQ(data.GetArrayFieldName(nullptr, 3), u"[3]");
  EXPECT_EQ(data.CreateFieldDesc()->RecordSetClass(), &TData::StaticClass());
}

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

// Every code with a value in the field-data format: put, get, null.
TEST(RecordStore, RoundTripForEveryCode) {
  struct TCase {
    uint16_t code;
    uint16_t length;
    std::vector<uint8_t> value;  // field-data format
    // The length passed beside the value. It stays 0 for codes whose size is fixed or, as with the
    // variable byte codes, written in the value itself.
    uint16_t valueLen;
  };
  auto bytes = [](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
  };
  // The terminator is part of the expected bytes, so the comparison also proves that GetField
  // writes it.
  auto text = [&](const char* s) { return bytes(s, std::strlen(s) + 1); };
  auto wide = [&](const char16_t* s) {
    return bytes(s, 2 * (std::char_traits<char16_t>::length(s) + 1));
  };
  // Copies the object representation, so the C++ type picks the width of the value. The 8-bit
  // codes are therefore given 16-bit numbers, since that is how wide they are in this format.
  auto num = [&](auto v) { return bytes(&v, sizeof v); };
  // A two-byte count, low byte first, then three bytes. The zero in the middle shows that the
  // value is not treated as a terminated string.
  std::vector<uint8_t> varBytes = {3, 0, 0xAA, 0x00, 0xBB};
  TBcd bcd{};
  bcd.Precision = 5;
  bcd.SignSpecialPlaces = 2;
  bcd.Fraction[0] = 0x12;
  TSQLTimeStamp ts{2024, 2, 29, 23, 59, 58, 123000000};
  TSQLTimeStampOffset tso{2024, 2, 29, 23, 59, 58, 0, -5, 30};
  // Numbers lie near the ends of their ranges so that a wrong width or sign shows up. Dates are
  // whole days and times are milliseconds of the day: 45296789 is 12:34:56.789. A date-time is one
  // double in milliseconds, days times 86400000 plus the time.
  const TCase cases[] = {
      {dcAnsiText, 10, text("hello"), 5},
      {dcAnsiTextRef, 10, text("heap"), 4},
      {dcWideText, 10, wide(u"w\u00e9de"), 4},
      {dcWideTextRef, 10, wide(u"h\u00e9ap"), 4},
      {dcInt8, 0, num(int16_t{-5}), 0},
      {dcInt16, 0, num(int16_t{-30000}), 0},
      {dcInt32, 0, num(int32_t{-2000000000}), 0},
      {dcInt64, 0, num(int64_t{-9000000000000000000}), 0},
      {dcUInt8, 0, num(uint16_t{250}), 0},
      {dcUInt16, 0, num(uint16_t{65000}), 0},
      {dcUInt32, 0, num(uint32_t{4000000000u}), 0},
      {dcUInt64, 0, num(uint64_t{18000000000000000000u}), 0},
      {dcSingle, 0, num(1.5f), 0},
      {dcDouble, 0, num(2.25), 0},
      {dcExtended, 0, num(3.5), 0},
      {dcMoney, 0, num(4.75), 0},
      {dcCurrency, 0, num(int64_t{123456789}), 0},
      {dcFmtBcd, 0, num(bcd), 0},
      {dcDate, 0, num(int32_t{738945}), 0},
      {dcTime, 0, num(int32_t{45296789}), 0},
      {dcDateTime, 0, num(738945.0 * 86400000.0 + 45296789.0), 0},
      {dcSqlTimeStamp, 0, num(ts), 0},
      {dcSqlTimeStampOffset, 0, num(tso), 0},
      {dcBoolean, 0, num(uint16_t{1}), 0},
      {dcFixedBytes, 4, {1, 0, 2, 3}, 4},
      {dcVarBytes, 6, varBytes, 0},
      {dcVarBytesRef, 6, varBytes, 0},
      {dcGuidText, 38, text("{12345678-1234-1234-1234-123456789012}"), 38},
      // The reserved text kinds: 6 bytes after the value length, no more.
      {dcReserved5, 0, {1, 1, 1, 1, 1, 1}, 0},
      {dcUnknown, 0, num(uint64_t{77}), 0},
      {dcCursor, 0, num(uint64_t{88}), 0},
  };
  for (const TCase& c : cases) {
    // PAD takes two bytes in front of the tested field, so F does not start at offset 0 and a
    // write before its slot would damage a neighbour.
    TTestData data({{u"PAD", dcUInt8}, {u"F", c.code, c.length}});
    data.InitFields();
    const TFieldDesc* f = data.Fields()[1];
    std::vector<uint8_t> rec = data.NewRecord();
    std::vector<uint8_t> value = c.value;
    data.PutField(f, rec.data(), value.data(), c.valueLen, false, true);
    EXPECT_FALSE(data.GetNull(f, rec.data())) << c.code;
    std::vector<uint8_t> out(value.size() + 8, 0xCC);
    // The length and the blank flag start out wrong on purpose, so a GetField that forgets to set
    // them is noticed.
    uint16_t len = 99;
    bool blank = true;
    data.GetField(f, rec.data(), out.data(), len, false, blank);
    EXPECT_FALSE(blank) << c.code;
    // Codes with a separate length give back the length that was put, the variable byte codes give
    // the count from the value's first two bytes, here 3, and the rest give 0.
    EXPECT_EQ(len, f->HasValueLen() && c.code != dcVarBytes && c.code != dcVarBytesRef
                       ? c.valueLen
                       : (c.code == dcVarBytes || c.code == dcVarBytesRef ? 3 : 0))
        << c.code;
    out.resize(value.size());
    EXPECT_EQ(out, c.value) << c.code;

    // A null pointer as the value makes the field null.
    data.PutField(f, rec.data(), nullptr, 0, false);
    EXPECT_TRUE(data.GetNull(f, rec.data())) << c.code;
    out.assign(out.size(), 0xCC);
    data.GetField(f, rec.data(), out.data(), len, false, blank);
    EXPECT_TRUE(blank);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(out[0], 0xCC) << c.code;  // nothing written for a null
    // The neighbour was not touched.
    EXPECT_FALSE(data.GetNull(data.Fields()[0], rec.data()));
    // Heap values go back to the heap.
    if (f->IsComplex()) {
      // Nulling the field leaves the heap pointer in the slot, so the buffer can still be found
      // and freed here. It is copied out with memcpy because the slot follows a two-byte field and
      // need not be aligned for a pointer.
      void* lenPtr;
      void* slot = data.GetDataBuf(rec.data(), f, lenPtr);
      void* heapBuf;
      std::memcpy(&heapBuf, slot, sizeof heapBuf);
      data.StringHeap()->DisposeBuf(heapBuf);
    }
  }
}

// A GUID text slot holds 38 characters, whatever Length the field says:
// a longer value is cut there, in the slot.
TEST(RecordStore, GuidTextStaysInItsSlot) {
  const std::string guid = "{12345678-1234-1234-1234-123456789012}";
  const std::string longValue = guid + "-and-22-characters-more";
  // The exact size, one more, and two far larger lengths: trusting Length for the copy would run
  // past the 38 characters reserved.
  for (const uint16_t length : {uint16_t{38}, uint16_t{39}, uint16_t{60}, uint16_t{1000}}) {
    // With the GUID first, an overrun would hit the text field behind it; with the GUID last, it
    // would hit the indicators and the guard bytes.
    for (const bool guidFirst : {true, false}) {
      std::vector<TFieldSpec> specs{{u"N", dcAnsiText, 4}};
      specs.insert(guidFirst ? specs.begin() : specs.end(), {u"G", dcGuidText, length});
      TTestData data(specs);
      data.InitFields();
      const TFieldDesc* g = data.FieldByName(u"G");
      const TFieldDesc* n = data.FieldByName(u"N");
      std::vector<uint8_t> rec = data.NewRecord();
      // NewRecord allocates 16 bytes more than the record needs. They are filled with 0xAB here
      // and must still hold it after each write.
      const size_t end = static_cast<size_t>(data.RecordSize() + data.CalcRecordSize());
      std::fill(rec.begin() + static_cast<ptrdiff_t>(end), rec.end(), 0xAB);
      data.PutFieldAsVariant(n, rec.data(), Variant("keep"));
      auto check = [&](const char* how) {
        SCOPED_TRACE(std::string(how) + " length " + std::to_string(length) + (guidFirst ? " first" : " last"));
        Variant v;
        data.GetFieldAsVariant(g, rec.data(), v);
        EXPECT_EQ(v.AsString(), guid);
        data.GetFieldAsVariant(n, rec.data(), v);
        EXPECT_EQ(v.AsString(), "keep");
        for (size_t i = end; i < rec.size(); ++i) ASSERT_EQ(rec[i], 0xAB) << "byte " << i - end << " past the record";
        // Filled with a non-zero byte, so the string built from it ends at 38 characters only if
        // GetField wrote the terminator.
        std::vector<char> out(64, '\x7F');
        uint16_t len = 0;
        bool blank = true;
        data.GetField(g, rec.data(), out.data(), len, false, blank);
        EXPECT_EQ(len, guid.size());
        EXPECT_EQ(std::string(out.data()), guid);
      };
      // Both ways of writing are tried, since the variant path and the raw path each have to cut
      // the value themselves or rely on something that does.
      data.PutFieldAsVariant(g, rec.data(), Variant(longValue));
      check("variant");
      std::string raw = longValue;
      data.PutField(g, rec.data(), raw.data(), static_cast<uint16_t>(raw.size()), false, true);
      check("field");
    }
  }
}

// Records copied byte for byte share their heap values by reference: a new
// value in one copy leaves the other's value in place.
TEST(RecordStore, SharedHeapValuesOutliveOneHolder) {
  for (const uint16_t code : {dcAnsiTextRef, dcWideTextRef}) {
    SCOPED_TRACE(code);
    TTestData data({{u"T", code, 40}});
    data.InitFields();
    const TFieldDesc* t = data.Fields()[0];
    std::vector<uint8_t> rec1 = data.NewRecord();
    data.InitRecord(rec1.data());
    data.PutFieldAsVariant(t, rec1.data(), Variant("first value"));
    // Copies the slot's pointer, not the text. AddRefComplexFields must follow before either
    // record changes or frees its value, or the two would share a single reference.
    std::vector<uint8_t> rec2 = rec1;
    data.AddRefComplexFields(rec2.data());
    data.PutFieldAsVariant(t, rec2.data(), Variant("other value"));
    // A third value gives the heap a reason to reuse a buffer. If the write to rec2 had wrongly
    // freed the first text, it could show up here as "third value" in rec1.
    std::vector<uint8_t> rec3 = data.NewRecord();
    data.InitRecord(rec3.data());
    data.PutFieldAsVariant(t, rec3.data(), Variant("third value"));
    Variant v;
    data.GetFieldAsVariant(t, rec1.data(), v);
    EXPECT_EQ(v.AsString(), "first value");
    data.GetFieldAsVariant(t, rec2.data(), v);
    EXPECT_EQ(v.AsString(), "other value");
    // Each record gives up its own reference, including those taken for the byte copy.
    for (auto* rec : {&rec1, &rec2, &rec3}) data.FreeComplexFields(rec->data(), true);
  }
}

TEST(RecordStore, ObjectFields) {
  TTestData data({{u"M", dcMemo}, {u"V", dcVariant}});
  data.InitFields();
  const TFieldDesc* memo = data.Fields()[0];
  const TFieldDesc* var = data.Fields()[1];
  std::vector<uint8_t> rec = data.NewRecord();
  data.SetNull(memo, rec.data(), true);
  data.SetNull(var, rec.data(), true);

  // A null blob field still yields its object reference.
  auto blob = NewShared<TCompressedBlob>();
  TBlob* raw = blob.Get();
  // For object fields the value is the object pointer itself, so the address of the pointer is
  // passed.
  data.PutField(memo, rec.data(), &raw, 0, false);
  data.SetNull(memo, rec.data(), true);
  EXPECT_TRUE(data.GetNull(memo, rec.data()));
  TBlob* got = nullptr;
  uint16_t len;
  bool blank;
  data.GetField(memo, rec.data(), &got, len, false, blank);
  EXPECT_TRUE(blank);
  EXPECT_EQ(got, raw);
  // A blob that holds data is never null.
  blob->SetAsAnsiString("text");
  // The indicator still says null from the SetNull above; the blob's content overrides it.
  EXPECT_FALSE(data.GetNull(memo, rec.data()));
  // Nulling the field empties the blob.
  data.SetNull(memo, rec.data(), true);
  EXPECT_TRUE(blob->IsNull());

  // Variants: the value moves into the slot's holder.
  Variant v(int32_t{42});
  data.PutField(var, rec.data(), &v, 0, false);
  EXPECT_TRUE(v.IsEmpty());
  Variant out;
  data.GetField(var, rec.data(), &out, len, false, blank);
  EXPECT_FALSE(blank);
  EXPECT_EQ(out.AsInteger(), 42);
  data.SetNull(var, rec.data(), true);
  // A marker value: reading a null variant field must report blank without overwriting the
  // caller's variant.
  out = Variant(1.0);
  data.GetField(var, rec.data(), &out, len, false, blank);
  EXPECT_TRUE(blank);
  EXPECT_EQ(out.AsDouble(), 1.0);  // left alone
  // The holder behind the variant slot belongs to the record, and the plain byte buffer would not
  // release it.
  TData::GetObjectRef(var, rec.data())->Release();
}

TEST(RecordStore, TextRules) {
  TTestData data({{u"V", dcAnsiText, 4}, {u"W", dcWideTextRef, 4}, {u"E", dcAnsiText, 10}});
  data.InitFields();
  TFieldDesc* v = data.Fields()[0];
  const TFieldDesc* w = data.Fields()[1];
  std::vector<uint8_t> rec = data.NewRecord();
  char out[16];
  char16_t wout[16];
  uint16_t len;
  bool blank;

  // Cut to the field's length.
  char six[] = "abcdef";
  data.PutField(v, rec.data(), six, 6, false);
  data.GetField(v, rec.data(), out, len, false, blank);
  EXPECT_EQ(len, 4);
  EXPECT_STREQ(out, "abcd");

  // Trimming of trailing blanks on reading.
  struct TTrim {
    bool fixed, trimFixed, trimVar;
    uint16_t len;
  };
  // Fixed selects which switch applies. A fixed field ignores TrimVarChar (third row, still 4) and
  // a variable one depends on it alone. Only trailing blanks go: " ab " becomes " ab", length 3.
  const TTrim trims[] = {{false, false, false, 4},
                         {false, false, true, 3},
                         {true, false, true, 4},
                         {true, true, false, 3}};
  char blanks[] = " ab ";
  for (const TTrim& t : trims) {
    v->SetFixed(t.fixed);
    data.SetTrimFixedChar(t.trimFixed);
    data.SetTrimVarChar(t.trimVar);
    data.PutField(v, rec.data(), blanks, 4, false);
    data.GetField(v, rec.data(), out, len, false, blank);
    EXPECT_EQ(len, t.len) << t.fixed << t.trimFixed << t.trimVar;
    EXPECT_EQ(std::string(out), std::string(" ab ", t.len));
    // The fourth unit is a NUL instead of a blank. It counts toward the length when nothing is
    // trimmed and is removed with trimming on, giving 4 or 3.
    char16_t wblanks[] = u" ab\0";
    data.PutField(w, rec.data(), wblanks, 4, false);
    data.GetField(w, rec.data(), wout, len, false, blank);
    EXPECT_EQ(len, t.trimVar ? 3 : 4);  // not a fixed-length field
  }

  // Empty texts become null only when asked to.
  const TFieldDesc* e = data.Fields()[2];
  char empty[] = "";
  char one[] = "x";
  data.PutField(e, rec.data(), empty, 0, false);
  EXPECT_FALSE(data.GetNull(e, rec.data()));
  // The switch acts when a value is written, so the empty text stored before it was set stayed
  // non-null.
  data.SetSetEmptyStrToNull(true);
  data.PutField(e, rec.data(), empty, 0, false);
  EXPECT_TRUE(data.GetNull(e, rec.data()));
  data.PutField(e, rec.data(), one, 1, false);
  EXPECT_FALSE(data.GetNull(e, rec.data()));

  // Line ends on the way out.
  data.ConvertEOL = true;
  char lines[] = "a\nb";
  data.PutField(e, rec.data(), lines, 3, false);
  // The slot keeps the three characters as written; the carriage return is added while reading, so
  // the reported length grows to 4 and the caller's buffer needs room for it.
  data.GetField(e, rec.data(), out, len, false, blank);
  EXPECT_EQ(len, 4);
  EXPECT_STREQ(out, "a\r\nb");
  // Frees the wide text still held by W.
  data.StringHeap()->Clear();
}

// A short value keeps its own length, but reading copies the whole width of the field.
TEST(RecordStore, FixedBytesArePadded) {
  TTestData data({{u"F", dcFixedBytes, 6}});
  data.InitFields();
  std::vector<uint8_t> rec = data.NewRecord();
  uint8_t in[] = {7, 8};
  data.PutField(data.Fields()[0], rec.data(), in, 2, false);
  uint8_t out[8];
  std::memset(out, 0xCC, sizeof out);
  uint16_t len;
  bool blank;
  data.GetField(data.Fields()[0], rec.data(), out, len, false, blank);
  EXPECT_EQ(len, 2);
  // Two bytes were put and the length says 2, yet all six are written, the rest as zeros. The
  // seventh keeps its 0xCC, so the copy stops at the field's width.
  EXPECT_EQ(std::vector<uint8_t>(out, out + 7), (std::vector<uint8_t>{7, 8, 0, 0, 0, 0, 0xCC}));
}

TEST(RecordStore, DoublesAreRoundedToTheScale) {
  struct TCase {
    double in;
    uint16_t scale;
    bool database;
    double stored;
  };
  // Halves round away from zero, so 0.125 becomes 0.13. A scale of 0 means no rounding rather than
  // whole numbers, as 2.5 shows, and a value marked as coming from the database is stored as it
  // is.
  const TCase cases[] = {{1.234, 2, false, 1.23},  {-1.236, 2, false, -1.24},
                         {1.234, 2, true, 1.234},  {1.234, 0, false, 1.234},
                         {2.5, 0, false, 2.5},     {0.125, 2, false, 0.13},
                         {1e300, 2, false, 1e300}, {1.5, 3, false, 1.5}};
  for (const TCase& c : cases) {
    TTestData data({{u"D", dcDouble}});
    data.InitFields();
    TFieldDesc* f = data.Fields()[0];
    f->SetScale(c.scale);
    std::vector<uint8_t> rec = data.NewRecord();
    double v = c.in;
    data.PutField(f, rec.data(), &v, 0, false, c.database);
    double out;
    uint16_t len;
    bool blank;
    data.GetField(f, rec.data(), &out, len, false, blank);
    EXPECT_DOUBLE_EQ(out, c.stored) << c.in << " " << c.scale;
  }
  // The smallest positive double must come back unchanged instead of collapsing to zero.
  EXPECT_EQ(SetScale(5e-324, 2), 5e-324);
  // Multiplied by ten, this value passes 2^53, beyond which doubles cannot hold every integer.
  // Rounding there could spoil a value that already has a single decimal.
  EXPECT_EQ(SetScale(0x1p50 + 0.5, 1), 0x1p50 + 0.5);
}

// In the slot, dates and times are doubles counting days, with the time as a fraction, while the
// field-data format uses days from another origin and milliseconds.
TEST(RecordStore, DatesInTheSlot) {
  TTestData data({{u"D", dcDate}, {u"T", dcTime}, {u"DT", dcDateTime}});
  data.InitFields();
  std::vector<uint8_t> rec = data.NewRecord();
  int32_t day = DateDelta + 1;  // 31 December 1899
  int32_t ms = 3600000 + 500;
  // Two days after DateDelta plus 43200000 ms, half a day, so the slot must hold 2.5.
  double stamp = (DateDelta + 2.0) * 86400000.0 + 43200000.0;
  data.PutField(data.Fields()[0], rec.data(), &day, 0, false);
  data.PutField(data.Fields()[1], rec.data(), &ms, 0, false);
  data.PutField(data.Fields()[2], rec.data(), &stamp, 0, false);
  // Reads the raw slot, bypassing GetField, since a round trip would hide matching errors in both
  // directions.
  auto slot = [&](int i) {
    double v;
    std::memcpy(&v, rec.data() + data.Fields()[i]->DataOffset(), sizeof v);
    return v;
  };
  EXPECT_DOUBLE_EQ(slot(0), 1.0);
  EXPECT_DOUBLE_EQ(slot(1), (3600000.0 + 500) / 86400000.0);
  EXPECT_DOUBLE_EQ(slot(2), 2.5);
  const TDataClass& cls = TData::StaticClass();
  double dt = 2.5;
  double copy = 0;
  cls.GetDateFromBuf(&dt, &copy, false, dfDateTime);
  EXPECT_EQ(copy, 2.5);
  // With a format number it does not handle, the call writes zero rather than passing on the 2.5.
  // The destination is the first argument here but the second in GetDateFromBuf.
  cls.PutDateToBuf(&copy, &dt, false, static_cast<TDateFormat>(9));
  EXPECT_EQ(copy, 0.0);
}

TEST(RecordStore, ExpandLineBreaks) {
  struct TCase {
    std::string in;
    // Counts characters without the terminator, so the output buffer must hold one more.
    int32_t room;
    std::string out;
  };
  // A lone line feed gains a carriage return, while an existing pair stays as it is. When room
  // runs out the pair may be split: "a\nb" with room for 2 gives "a\r". Input also ends at a NUL,
  // even inside the given length.
  const TCase cases[] = {
      {"a\nb", 10, "a\r\nb"},   {"a\nb", 2, "a\r"}, {"a\r\nb", 10, "a\r\nb"},
      {"\n", 1, "\r"},          {"ab", 0, ""},      {std::string("a\0b", 3), 10, "a"},
      {"\n\n", 10, "\r\n\r\n"}, {"\r", 10, "\r"}};
  for (const TCase& c : cases) {
    const auto len = static_cast<int32_t>(c.in.size());
    char out[16];
    const int32_t n = ExpandLineBreaks(c.in.data(), len, out, c.room);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.out) << c.in;
    EXPECT_EQ(out[n], '\0');
    // Widening char by char is enough because the inputs are plain ASCII. The wide version must
    // give the same result, counted in UTF-16 units.
    const std::u16string win(c.in.begin(), c.in.end());
    char16_t wout[16];
    const int32_t wn = ExpandLineBreaksW(win.data(), len, wout, c.room);
    EXPECT_EQ(std::u16string(wout, static_cast<size_t>(wn)),
              std::u16string(c.out.begin(), c.out.end()))
        << c.in;
    EXPECT_EQ(wout[wn], u'\0');
  }
}

// ---------------------------------------------------------------------------
// Child fields
// ---------------------------------------------------------------------------

// An object value keeping attributes by path.
class TMapObject : public TDBObject {
 public:
  // A missing key means null. Otherwise the value goes out in a newly allocated copy with its
  // terminator, which this object does not free.
  void GetAttributeValue(std::u16string_view Name, void*& AttrBuf, uint16_t& AttrLen, bool& IsBlank,
                         bool& NativeBuffer) override {
    auto it = Values.find(std::u16string(Name));
    IsBlank = it == Values.end();
    NativeBuffer = false;
    AttrLen = 0;
    AttrBuf = nullptr;
    if (IsBlank) return;
    AttrLen = static_cast<uint16_t>(it->second.size());
    AttrBuf = Marshal::AllocHGlobal(static_cast<int64_t>(it->second.size()) + 1);
    std::memcpy(AttrBuf, it->second.c_str(), it->second.size() + 1);
  }
  // A null pointer removes the attribute, which is how SetNull shows up in the map. An empty text
  // stays as an entry and so is not null.
  void SetAttributeValue(std::u16string_view Name, const void* ValuePtr,
                         uint16_t ValueLen) override {
    if (!ValuePtr)
      Values.erase(std::u16string(Name));
    else
      Values[std::u16string(Name)] = std::string(static_cast<const char*>(ValuePtr), ValueLen);
  }
  bool GetAttributeIsNull(std::u16string_view Name) override {
    return Values.count(std::u16string(Name)) == 0;
  }
  std::map<std::u16string, std::string> Values;
};

TEST(RecordStore, ChildFieldsGoThroughTheRootObject) {
  TTestData data({{u"PERSON", dcObject}});
  data.InitFields();
  TFieldDesc* person = data.Fields()[0];
  // Builds a descriptor by hand, because children hang below a parent and the store's spec list
  // has no place for one. The pointer is released only after Add, when the list owns the
  // descriptor.
  auto makeChild = [&](const char16_t* name, uint16_t code, TFieldDesc* parent) {
    std::unique_ptr<TFieldDesc> f = data.CreateFieldDesc();
    f->SetName(name);
    f->SetDataType(code);
    f->SetLength(20);
    f->SetParentField(parent);
    data.Fields().Add(f.get());
    return f.release();
  };
  TFieldDesc* addr = makeChild(u"ADDR", dcObject, person);
  TFieldDesc* street = makeChild(u"STREET", dcAnsiText, addr);
  TFieldDesc* phones = makeChild(u"PHONES", dcArray, person);
  TFieldDesc* second = makeChild(u"[2]", dcAnsiText, phones);
  // The children were added after InitFields, so sizes and offsets have to be worked out again
  // before a record is allocated.
  data.InitRecordSize();

  const TFieldDesc* root;
  std::u16string path;
  // Walks up through the parents to the top field. The path leaves out the root's own name, and an
  // array index joins without a dot.
  data.GetChildFieldInfo(street, root, path);
  EXPECT_EQ(root, person);
  EXPECT_EQ(path, u"ADDR.STREET");
  data.GetChildFieldInfo(second, root, path);
  EXPECT_EQ(path, u"PHONES[2]");

  std::vector<uint8_t> rec = data.NewRecord();
  char out[32];
  uint16_t len = 5;
  bool blank = false;
  // Without an object value every child is null and nothing is written.
  EXPECT_TRUE(data.GetNull(street, rec.data()));
  char main[] = "Main";
  data.PutField(street, rec.data(), main, 4, false);

  auto obj = NewShared<TMapObject>();
  // From here on the record has an object, and the same PutField call that had no effect before
  // now reaches the map.
  TData::SetObjectRef(person, rec.data(), obj.Get());
  data.PutField(street, rec.data(), main, 4, false);
  EXPECT_EQ(obj->Values[u"ADDR.STREET"], "Main");
  EXPECT_FALSE(data.GetNull(street, rec.data()));
  data.GetField(street, rec.data(), out, len, false, blank);
  EXPECT_FALSE(blank);
  EXPECT_EQ(len, 4);
  EXPECT_STREQ(out, "Main");
  data.SetNull(street, rec.data(), false);  // nothing for a child
  EXPECT_FALSE(data.GetNull(street, rec.data()));
  data.SetNull(street, rec.data(), true);
  EXPECT_TRUE(obj->Values.empty());
}

}  // namespace
}  // namespace nx
