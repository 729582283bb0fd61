/*
 * Checks how a record store handles values that live outside the record buffer, such as heap
 * strings, variants and blobs, which a buffer holds as references. The first tests create, free,
 * copy and share such values on bare buffers and watch the reference counts. The RecordEditing
 * fixture then takes a stored record and an edit buffer through GetRecord, EditRecord, changes to
 * the buffer, and PostRecord or CancelRecord, in that order. What matters at each stage is which
 * buffer owns a value. The last tests cover blank records, bookmarks and update events.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/MemData.h"
#include "core/MemDataOneRecord.h"
#include "core/MemDataTestUtil.h"

namespace nx {
namespace {

using memdata_test::ErrorOf;
using memdata_test::TFieldSpec;
using memdata_test::TOneRecordData;
using memdata_test::TRecBuf;

// Reads the raw reference at DataOffset(), for variants as well as heap strings. Copying the bytes
// avoids an unaligned pointer read from the record.
void* HeapRef(const TFieldDesc* f, const void* rec) {
  void* p;
  std::memcpy(&p, static_cast<const uint8_t*>(rec) + f->DataOffset(), sizeof p);
  return p;
}
// The 16-bit length cell lies at Offset(), apart from the reference at DataOffset().
uint16_t ValueLen(const TFieldDesc* f, const void* rec) {
  uint16_t n;
  std::memcpy(&n, static_cast<const uint8_t*>(rec) + f->Offset(), sizeof n);
  return n;
}

Variant Read(TData& data, const TFieldDesc* f, void* rec) {
  Variant v;
  data.GetFieldAsVariant(f, rec, v);
  return v;
}

// ---------------------------------------------------------------------------
// Record buffers and complex values
// ---------------------------------------------------------------------------

TEST(ComplexFields, InitRecordClearsReferencesOnlyWhenThereAreAny) {
  TOneRecordData complex({{u"T", dcAnsiTextRef, 10}, {u"N", dcInt32}});
  // The 0xAB fill makes every byte that InitRecord writes, or leaves alone, visible afterwards.
  std::vector<uint8_t> buf(static_cast<size_t>(complex.RecordSize()), 0xAB);
  complex.InitRecord(buf.data());
  EXPECT_EQ(HeapRef(complex.F(u"T"), buf.data()), nullptr);
  EXPECT_TRUE(complex.GetNull(complex.F(u"T"), buf.data()));
  EXPECT_TRUE(complex.GetNull(complex.F(u"N"), buf.data()));

  TOneRecordData plain({{u"N", dcInt32}});
  std::vector<uint8_t> buf2(static_cast<size_t>(plain.RecordSize()), 0xAB);
  plain.InitRecord(buf2.data());
  EXPECT_EQ(buf2[0], 0xAB);  // data bytes untouched
  // The null flags start right after the data bytes, so the null state of the single field shows
  // as 1 in that byte.
  EXPECT_EQ(buf2[static_cast<size_t>(plain.DataSize())], 1);
}

TEST(ComplexFields, CreateWithAndWithoutBlobs) {
  TOneRecordData data({{u"T", dcWideTextRef, 10}, {u"V", dcVariant}, {u"M", dcWideMemo}});
  TRecBuf rec(data, false);
  // Without blobs only the variant gets an object. The text reference is nil because no value has
  // been stored yet, and the memo is left nil on purpose.
  data.CreateComplexFields(rec, false);
  EXPECT_EQ(HeapRef(data.F(u"T"), rec), nullptr);
  EXPECT_NE(TData::GetObjectRef(data.F(u"V"), rec), nullptr);
  EXPECT_EQ(TData::GetObjectRef(data.F(u"M"), rec), nullptr);
  data.FreeComplexFields(rec, false);
  EXPECT_EQ(TData::GetObjectRef(data.F(u"V"), rec), nullptr);

  data.CreateComplexFields(rec, true);
  auto* blob = static_cast<TBlob*>(TData::GetObjectRef(data.F(u"M"), rec));
  ASSERT_NE(blob, nullptr);
  EXPECT_TRUE(blob->IsUnicode());
  EXPECT_TRUE(blob->RollbackEnabled());
  EXPECT_EQ(blob->ClassName(), "TCompressedBlob");
  data.FreeComplexFields(rec, true);
  EXPECT_EQ(TData::GetObjectRef(data.F(u"M"), rec), nullptr);
}

TEST(ComplexFields, FreeGivesBackOneReferenceAtATime) {
  TOneRecordData data({{u"T", dcAnsiTextRef, 10}, {u"B", dcBlob}});
  TRecBuf rec(data);
  const TFieldDesc* t = data.F(u"T");
  const TFieldDesc* b = data.F(u"B");
  data.PutFieldAsVariant(t, rec, Variant("abc"));
  void* heap = HeapRef(t, rec);
  auto* blob = static_cast<TBlob*>(TData::GetObjectRef(b, rec));
  // The extra references stand in for a second owner, so each value now has two. The first free
  // below must leave the record's reference in place with one owner left, and the second must
  // clear it. After that, heap and blob may no longer be dereferenced.
  data.StringHeap()->AddRef(heap);
  blob->AddRef();

  data.FreeComplexField(rec, t);
  EXPECT_EQ(HeapRef(t, rec), heap);
  EXPECT_EQ(TStringHeap::RefMark(heap), RefMarkOne);
  data.FreeComplexField(rec, b);
  EXPECT_EQ(TData::GetObjectRef(b, rec), blob);
  EXPECT_EQ(blob->RefCount(), 1);

  data.FreeComplexField(rec, t);
  EXPECT_EQ(HeapRef(t, rec), nullptr);
  data.FreeComplexField(rec, b);
  EXPECT_EQ(TData::GetObjectRef(b, rec), nullptr);
}

TEST(ComplexFields, FreeSkipsHeapValuesAfterTheHeapWasCleared) {
  TOneRecordData data({{u"T", dcAnsiTextRef, 10}});
  TRecBuf rec(data);
  data.PutFieldAsVariant(data.F(u"T"), rec, Variant("abc"));
  void* heap = HeapRef(data.F(u"T"), rec);
  // Clearing the heap releases its strings all at once, so the reference in the record is stale.
  // FreeComplexField must not touch it, and the test compares it only as an address.
  data.StringHeap()->Clear();
  data.FreeComplexField(rec, data.F(u"T"));
  EXPECT_EQ(HeapRef(data.F(u"T"), rec), heap);
}

TEST(ComplexFields, CopyMakesPrivateCopiesWithTerminators) {
  TOneRecordData data({{u"A", dcAnsiTextRef, 10},
                       {u"W", dcWideTextRef, 10},
                       {u"R", dcVarBytesRef, 10},
                       {u"V", dcVariant},
                       {u"B", dcBlob}});
  TRecBuf src(data), dst(data);
  data.PutFieldAsVariant(data.F(u"W"), src, Variant(u"xyz"));
  data.PutFieldAsVariant(data.F(u"R"), src, Variant::FromBytes({1, 2, 3}));
  data.PutFieldAsVariant(data.F(u"V"), src, Variant(int32_t{7}));
  data.PutFieldAsVariant(data.F(u"B"), src, Variant("blob"));
  data.CopyComplexFields(src, dst, true);

  // A nil source leaves length 0 and a nil reference.
  EXPECT_EQ(HeapRef(data.F(u"A"), dst), nullptr);
  EXPECT_EQ(ValueLen(data.F(u"A"), dst), 0);

  const TFieldDesc* w = data.F(u"W");
  ASSERT_NE(HeapRef(w, dst), HeapRef(w, src));
  EXPECT_EQ(ValueLen(w, dst), 3);
  EXPECT_EQ(std::memcmp(HeapRef(w, dst), u"xyz", 8), 0);  // 3 units and the zero
  const TFieldDesc* r = data.F(u"R");
  ASSERT_NE(HeapRef(r, dst), HeapRef(r, src));
  // Only a lower bound is checked, which leaves the heap free to hand out a larger buffer than the
  // three bytes need.
  EXPECT_EQ(TStringHeap::BufSize(HeapRef(r, dst)) >= 3, true);
  EXPECT_EQ(std::memcmp(HeapRef(r, dst), "\1\2\3", 3), 0);

  EXPECT_NE(TData::GetObjectRef(data.F(u"V"), dst), TData::GetObjectRef(data.F(u"V"), src));
  // Marks the field as not null in dst by hand, so that Read returns the copied variant and does
  // not depend on dst's own null flag.
  data.SetNull(data.F(u"V"), dst, false);
  EXPECT_EQ(Read(data, data.F(u"V"), dst).AsInteger(), 7);
  // Blobs are not copied.
  EXPECT_EQ(static_cast<TBlob*>(TData::GetObjectRef(data.F(u"B"), dst))->Size(), 0u);
}

TEST(ComplexFields, AddRefLetsTwoBuffersShareValues) {
  TOneRecordData data({{u"A", dcAnsiTextRef, 10}, {u"B", dcBlob}, {u"V", dcVariant}});
  TRecBuf rec(data);
  data.PutFieldAsVariant(data.F(u"A"), rec, Variant("shared"));
  data.PutFieldAsVariant(data.F(u"B"), rec, Variant("blob"));

  TRecBuf copy(data, false);
  // The raw copy duplicates the references without counting them. AddRefComplexFields has to
  // follow before either buffer is freed, or freeing copy would release the values that rec still
  // uses.
  std::memcpy(copy.Get(), rec.Get(), static_cast<size_t>(data.RecordSize()));
  data.AddRefComplexFields(copy);
  EXPECT_EQ(TData::GetObjectRef(data.F(u"B"), copy)->RefCount(), 2);
  data.FreeComplexFields(copy, true);
  EXPECT_EQ(Read(data, data.F(u"A"), rec).AsString(), "shared");
  EXPECT_EQ(TData::GetObjectRef(data.F(u"B"), rec)->RefCount(), 1);

  // Missing objects are created on request.
  TRecBuf empty(data, false);
  // Zero bytes give nil references, so there is nothing to count. Only the second argument decides
  // whether the blob and the variant are created.
  std::memset(empty.Get(), 0, static_cast<size_t>(data.RecordSize()));
  data.AddRefComplexFields(empty, false);
  EXPECT_EQ(TData::GetObjectRef(data.F(u"B"), empty), nullptr);
  data.AddRefComplexFields(empty, true);
  EXPECT_NE(TData::GetObjectRef(data.F(u"B"), empty), nullptr);
  EXPECT_NE(TData::GetObjectRef(data.F(u"V"), empty), nullptr);
  data.FreeComplexFields(empty, true);
}

TEST(ComplexFields, HasFieldsLooksAtCodesUpTo255) {
  TOneRecordData data({{u"B", dcBlob}, {u"X", 300}});
  TFieldTypeSet set;
  EXPECT_FALSE(data.HasFields(set));
  set.set(dcMemo);
  EXPECT_FALSE(data.HasFields(set));
  set.set(dcBlob);
  EXPECT_TRUE(data.HasFields(set));
  TFieldTypeSet high;
  // 300 is 256 + 44, so a code cut to eight bits would be looked up as 44. The field with code 300
  // must not match that entry.
  high.set(300 & 0xFF);
  EXPECT_FALSE(data.HasFields(high));
}

// A heap text field of the greatest length (a column longer than a 16-bit
// length counts) keeps longer values whole: its length cell stops at 65535
// and the value's own buffer tells the rest. Read as a variant and copied
// to another record the value stays whole; GetField, whose length is 16
// bits, gives the first 65535 units and writes nothing past them.
TEST(ComplexFields, HeapTextsLongerThanALengthCellStayWhole) {
  TOneRecordData data({{u"A", dcAnsiTextRef, 65535}, {u"W", dcWideTextRef, 65535}});
  // The sizes lie just below the limit of the length cell, at it, one above it and far beyond it.
  for (const size_t n : {size_t{65534}, size_t{65535}, size_t{65536}, size_t{80000}}) {
    SCOPED_TRACE(n);
    std::string ansi(n, 'a');
    std::u16string wide(n, u'w');
    ansi.back() = 'z';
    wide.back() = u'z';
    TRecBuf src(data), dst(data);
    const TFieldDesc* a = data.F(u"A");
    const TFieldDesc* w = data.F(u"W");
    data.PutFieldAsVariant(a, src, Variant(ansi));
    data.PutFieldAsVariant(w, src, Variant(wide));
    // The cell must stop at its maximum and not wrap: 65536 would wrap to 0, and 80000 to 14464.
    EXPECT_EQ(ValueLen(a, src), std::min<size_t>(n, 65535));
    EXPECT_EQ(ValueLen(w, src), std::min<size_t>(n, 65535));
    data.CopyComplexFields(src, dst, false);
    data.SetNull(a, dst, false);
    data.SetNull(w, dst, false);
    for (void* rec : {src.Get(), dst.Get()}) {
      EXPECT_TRUE(Read(data, a, rec).AsString() == ansi);
      EXPECT_TRUE(Read(data, w, rec).AsUString() == wide);
    }
    EXPECT_NE(HeapRef(a, dst), HeapRef(a, src));

    // Room for 65535 units and a terminator at index 65535 at the latest, with guard units from
    // index 65536 on that must keep their '#'.
    std::vector<char16_t> out(65536 + 8, u'#');
    uint16_t len = 0;
    bool blank = true;
    data.GetField(w, dst, out.data(), len, false, blank);
    EXPECT_FALSE(blank);
    EXPECT_EQ(len, std::min<size_t>(n, 65535));
    EXPECT_EQ(out[len], u'\0');
    EXPECT_EQ(out[65536], u'#');
  }
  // A shorter field still cuts a value to its length.
  TOneRecordData shorter({{u"A", dcAnsiTextRef, 10}});
  TRecBuf rec(shorter);
  shorter.PutFieldAsVariant(shorter.F(u"A"), rec, Variant(std::string(70000, 'x')));
  EXPECT_EQ(Read(shorter, shorter.F(u"A"), rec).AsString(), std::string(10, 'x'));
}

// ---------------------------------------------------------------------------
// Editing
// ---------------------------------------------------------------------------

// A store with one record of every kind of complex value, and an edit
// buffer read from it.
class RecordEditing : public ::testing::Test {
 protected:
  RecordEditing()
      : data({{u"ID", dcInt32},
              {u"NAME", dcAnsiTextRef, 20},
              {u"WNAME", dcWideTextRef, 20},
              {u"RAW", dcVarBytesRef, 20},
              {u"ANY", dcVariant},
              {u"MEMO", dcMemo}}),
        edit(data, false) {
    // Builds the stored record in a temporary buffer, then fills edit from it. edit was made
    // without complex values of its own, so GetRecord has none to overwrite.
    TRecBuf rec(data);
    rec.Disown();  // the stored record owns the values from now on
    data.PutFieldAsVariant(data.F(u"ID"), rec, Variant(int32_t{1}));
    data.PutFieldAsVariant(data.F(u"NAME"), rec, Variant("old"));
    data.PutFieldAsVariant(data.F(u"WNAME"), rec, Variant(u"wold"));
    data.PutFieldAsVariant(data.F(u"RAW"), rec, Variant::FromBytes({1}));
    data.PutFieldAsVariant(data.F(u"ANY"), rec, Variant(int32_t{10}));
    data.PutFieldAsVariant(data.F(u"MEMO"), rec, Variant("old memo"));
    // Committing makes "old memo" the state that a later rollback returns to.
    Memo(rec)->Commit();
    data.AppendRecord(rec);
    data.GetRecord(edit);
  }

  TBlob* Memo(void* rec) { return static_cast<TBlob*>(TData::GetObjectRef(data.F(u"MEMO"), rec)); }
  // Turns the stored value into text so that numbers, strings and memos can be compared alike. RAW
  // is compared as bytes instead.
  std::string Stored(const char16_t* name) {
    return UnicodeToAnsi(VarToStr(Read(data, data.F(name), data.Stored())));
  }
  // Writes a new value to every field of the edit buffer. The memo is the exception to the
  // separation of the buffers: its blob is shared, so the stored record sees that change before
  // any post.
  void Change() {
    data.PutFieldAsVariant(data.F(u"ID"), edit, Variant(int32_t{2}));
    data.PutFieldAsVariant(data.F(u"NAME"), edit, Variant("new"));
    data.PutFieldAsVariant(data.F(u"WNAME"), edit, Variant(u"wnew"));
    data.PutFieldAsVariant(data.F(u"RAW"), edit, Variant::FromBytes({2, 2}));
    data.PutFieldAsVariant(data.F(u"ANY"), edit, Variant(int32_t{20}));
    data.PutFieldAsVariant(data.F(u"MEMO"), edit, Variant("new memo"));
  }

  // data must be declared before edit: members are built in this order and destroyed in reverse,
  // and edit is made from data.
  TOneRecordData data;
  TRecBuf edit;
};

TEST_F(RecordEditing, EditGivesTheStoredRecordItsOwnCopies) {
  data.EditRecord(edit);
  // Without copies of its own, the stored record would share its values with a buffer that is
  // about to be changed, and a cancel would have nothing to return to.
  for (const char16_t* name : {u"NAME", u"WNAME", u"RAW", u"ANY"})
    EXPECT_NE(HeapRef(data.F(name), data.Stored()), HeapRef(data.F(name), edit.Get()))
        << UnicodeToAnsi(name);
  // Blobs stay shared: their changes are rolled back instead.
  EXPECT_EQ(Memo(data.Stored()), Memo(edit));
  EXPECT_EQ(Stored(u"NAME"), "old");
  EXPECT_EQ(Stored(u"ANY"), "10");
  data.CancelRecord(edit);
}

TEST_F(RecordEditing, CancelRestoresEveryValue) {
  data.EditRecord(edit);
  Change();
  data.CancelRecord(edit);
  EXPECT_EQ(Stored(u"ID"), "1");
  EXPECT_EQ(Stored(u"NAME"), "old");
  EXPECT_EQ(Stored(u"WNAME"), "wold");
  EXPECT_EQ(Read(data, data.F(u"RAW"), data.Stored()).AsBytes(), std::vector<uint8_t>{1});
  EXPECT_EQ(Stored(u"ANY"), "10");
  EXPECT_EQ(Stored(u"MEMO"), "old memo");
  // The rollback has been used up, so the blob is back in the same state as before the edit.
  EXPECT_FALSE(Memo(data.Stored())->CanRollback());
}

TEST_F(RecordEditing, PostKeepsEveryValue) {
  data.EditRecord(edit);
  Change();
  int updates = 0;
  data.SetOnUpdate([&] { ++updates; });
  data.PostRecord(edit);
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(Stored(u"ID"), "2");
  EXPECT_EQ(Stored(u"NAME"), "new");
  EXPECT_EQ(Stored(u"WNAME"), "wnew");
  EXPECT_EQ(Read(data, data.F(u"RAW"), data.Stored()).AsBytes(), (std::vector<uint8_t>{2, 2}));
  EXPECT_EQ(Stored(u"ANY"), "20");
  EXPECT_EQ(Stored(u"MEMO"), "new memo");
  // Committed: a later cancel has nothing to go back to.
  EXPECT_FALSE(Memo(data.Stored())->CanRollback());
  // The edit buffer's values now belong to the stored record.
  for (const char16_t* name : {u"NAME", u"ANY"})
    EXPECT_EQ(HeapRef(data.F(name), data.Stored()), HeapRef(data.F(name), edit.Get()));
}

TEST_F(RecordEditing, EditPostEditCancelLosesNothing) {
  // Several rounds are run because a reference lost or released twice in one round may only show
  // in a later one. GetRecord comes before each EditRecord, since a post hands the values in the
  // buffer to the stored record.
  for (int round = 0; round < 3; ++round) {
    data.GetRecord(edit);
    data.EditRecord(edit);
    Change();
    data.PostRecord(edit);
    data.GetRecord(edit);
    data.EditRecord(edit);
    data.PutFieldAsVariant(data.F(u"NAME"), edit, Variant("dropped"));
    data.CancelRecord(edit);
  }
  EXPECT_EQ(Stored(u"NAME"), "new");
  EXPECT_EQ(Stored(u"MEMO"), "new memo");
}

TEST_F(RecordEditing, FailingPostLeavesTheRecordAsItWas) {
  data.EditRecord(edit);
  Change();
  // The exception passes through PostRecord with the stored strings unchanged and the memo
  // uncommitted. The edit is still open, so CancelRecord can roll the shared blob back.
  data.SetOnUpdate([] { throw Exception("origin refused"); });
  EXPECT_EQ(ErrorOf([&] { data.PostRecord(edit); }), "origin refused");
  EXPECT_EQ(Stored(u"NAME"), "old");
  EXPECT_TRUE(Memo(edit)->CanRollback());  // not committed
  data.CancelRecord(edit);
  EXPECT_EQ(Stored(u"MEMO"), "old memo");
}

TEST(RecordStoreDefaults, AppendBlankRecordAddsANullRecord) {
  TOneRecordData data({{u"N", dcInt32}, {u"T", dcAnsiTextRef, 4}});
  int appends = 0;
  data.SetOnAppend([&] { ++appends; });
  data.AppendBlankRecord();
  EXPECT_EQ(appends, 1);
  EXPECT_TRUE(data.GetNull(data.F(u"N"), data.Stored()));
  EXPECT_TRUE(data.GetNull(data.F(u"T"), data.Stored()));
  EXPECT_EQ(HeapRef(data.F(u"T"), data.Stored()), nullptr);
}

TEST(RecordStoreDefaults, Bookmarks) {
  TOneRecordData data({{u"N", dcInt32}});
  TRecBookmark a, b;
  data.GetBookmark(&a);
  EXPECT_EQ(a.Order, -1);  // a plain store has no record numbers
  EXPECT_FALSE(data.BookmarkValid(&a));
  EXPECT_FALSE(data.BookmarkValid(nullptr));
  // Validity here depends on the number alone: 3 counts as valid although the store has no record,
  // while -1 and a nil bookmark do not.
  a.Order = 3;
  b.Order = 5;
  EXPECT_TRUE(data.BookmarkValid(&a));
  struct TCase {
    TRecBookmark* x;
    TRecBookmark* y;
    int32_t expected;
  };
  // A nil bookmark sorts after a real one, and two nil bookmarks are equal. Otherwise the order
  // numbers decide, so 3 against 5 gives -1.
  for (const TCase& c : {TCase{nullptr, nullptr, 0}, TCase{nullptr, &a, 1}, TCase{&a, nullptr, -1},
                         TCase{&a, &b, -1}, TCase{&b, &a, 1}, TCase{&a, &a, 0}})
    EXPECT_EQ(data.CompareBookmarks(c.x, c.y), c.expected);

  data.SetToEnd();
  EXPECT_TRUE(data.Eof());
  EXPECT_FALSE(data.Bof());
  data.SetToBegin();
  EXPECT_TRUE(data.Bof());
  EXPECT_FALSE(data.Eof());
}

TEST(RecordStoreDefaults, CachedUpdatesAndApplyEvents) {
  TOneRecordData data({{u"N", dcInt32}});
  EXPECT_FALSE(data.UpdatesPending());
  EXPECT_EQ(data.GetUpdateStatus(), isUnmodified);
  EXPECT_EQ(data.GetUpdateResult(), urNone);
  EXPECT_FALSE(data.HasUpdatedOrDeletedRecords());
  // Starting from urFail makes it visible that a call without a handler leaves the action alone.
  TUpdateRecAction action = urFail;
  data.ApplyRecord(ukDelete, action, true);  // no handler: unchanged
  EXPECT_EQ(action, urFail);
  // The handler answers through its reference argument. It gives urApplied only if both the kind
  // and the last flag arrive intact, and urAbort otherwise.
  data.SetOnApplyRecord([](TUpdateRecKind kind, TUpdateRecAction& act, bool last) {
    act = kind == ukDelete && last ? urApplied : urAbort;
  });
  data.ApplyRecord(ukDelete, action, true);
  EXPECT_EQ(action, urApplied);
  int after = 0;
  // This call runs before a handler is set and must simply do nothing, so only the second call is
  // counted.
  data.DoAfterApplyUpdates();
  data.SetAfterApplyUpdates([&] { ++after; });
  data.DoAfterApplyUpdates();
  EXPECT_EQ(after, 1);
}

}  // namespace
}  // namespace nx
