/*
 * Drives TMemData through a small subclass whose fields come from a list, and checks record order,
 * numbering, filters, bookmarks, sorting, clones and the parsing of index names. The tests build a
 * record in a buffer, hand it to the cache and read the result back as a text of ids and record
 * numbers. That buffer is shared by filling and reading, so a record has to be filled after the
 * last walk and before it is stored. The large sort tests use fixed seeds and compare the cache
 * with std::stable_sort over the fetch order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "MemDataTestStore.h"
#include "MemDataTestUtil.h"
#include "core/MemData.h"

namespace nx {
namespace {

using memdata_test::AddTestFields;
using memdata_test::AssertionOf;
using memdata_test::ErrorOf;
using memdata_test::TStoreField;

// A record cache with an integer key Id and a text Name.
class TTestCache : public TMemData {
 public:
  explicit TTestCache(std::vector<TStoreField> specs = {{u"Id", dcInt32}, {u"Name", dcAnsiText, 10}})
      : FSpecs(std::move(specs)) {}
  // Closes while this class is still whole. In the base destructor virtual calls would no longer
  // reach the overrides here, and FSpecs would be gone.
  ~TTestCache() override { Close(); }

  // These count the calls of the overrides below, each of which then passes the work on to
  // TMemData.
  int Appends = 0;
  int Updates = 0;
  int Deletes = 0;

 protected:
  void CreateFieldDescs() override { AddTestFields(*this, FSpecs); }
  void InternalAppend(void* RecBuf) override {
    ++Appends;
    TMemData::InternalAppend(RecBuf);
  }
  void InternalUpdate(void* RecBuf) override {
    ++Updates;
    TMemData::InternalUpdate(RecBuf);
  }
  void InternalDelete() override {
    ++Deletes;
    TMemData::InternalDelete();
  }

 private:
  std::vector<TStoreField> FSpecs;
};

class RecordCache : public ::testing::Test {
 protected:
  // InitFields creates the descriptors that FieldByName returns, so Id and Name hold only until
  // the cache is closed. RecordSize likewise has to be known before the buffer gets its size.
  void SetUp() override {
    Cache.InitFields();
    Cache.Open();
    Id = Cache.FieldByName(u"Id");
    Name = Cache.FieldByName(u"Name");
    Buf.assign(static_cast<size_t>(Cache.RecordSize()), 0);
  }

  void* B() { return Buf.data(); }

  // InitRecord comes first, so nothing from the record last read into the buffer remains. The
  // number is passed with length 0, the text with its length in bytes.
  void Fill(int32_t id, const std::string& name = "") {
    Cache.InitRecord(B());
    Cache.PutField(Id, B(), &id, 0, false);
    Cache.PutField(Name, B(), const_cast<char*>(name.c_str()), static_cast<uint16_t>(name.size()),
                   false);
  }
  void Append(int32_t id, const std::string& name = "") {
    Fill(id, name);
    Cache.AppendRecord(B());
  }
  void AppendIds(std::initializer_list<int32_t> ids) {
    for (int32_t id : ids) Append(id);
  }
  // Returns -1 for a null Id, so the tests use no negative ids.
  int32_t IdOf(void* rec) {
    int32_t v = 0;
    uint16_t len;
    bool blank;
    Cache.GetField(Id, rec, &v, len, false, blank);
    return blank ? -1 : v;
  }
  // Overwrites the shared buffer. When a filter hides the current record, GetRecord may also move
  // the position.
  int32_t CurrentId() {
    Cache.GetRecord(B());
    return IdOf(B());
  }
  // The ids in display order, each with its record number: "id@no ...".
  std::string Walk() {
    std::string r;
    // SetToBegin stands before the first record, so the first GetNextRecord reads record 1. The
    // loop ends at Eof, which leaves no current record; tests call GoTo before they go on.
    Cache.SetToBegin();
    for (Cache.GetNextRecord(B()); !Cache.Eof(); Cache.GetNextRecord(B()))
      r += (r.empty() ? "" : " ") + std::to_string(IdOf(B())) + "@" +
           std::to_string(Cache.RecordNo());
    return r;
  }
  std::string WalkBack() {
    std::string r;
    Cache.SetToEnd();
    for (Cache.GetPriorRecord(B()); !Cache.Bof(); Cache.GetPriorRecord(B()))
      r += (r.empty() ? "" : " ") + std::to_string(IdOf(B()));
    return r;
  }
  // SetRecordNo keeps the old position when the number does not exist, so the result is checked. A
  // failed ASSERT leaves only this helper, not the calling test.
  void GoTo(int32_t recNo) {
    Cache.SetRecordNo(recNo);
    ASSERT_EQ(Cache.RecordNo(), recNo);
  }

  TTestCache Cache;
  TFieldDesc* Id = nullptr;
  TFieldDesc* Name = nullptr;
  std::vector<uint8_t> Buf;
};

// With no records Bof and Eof hold together, and a step or a jump must neither fail nor produce a
// record number.
TEST_F(RecordCache, EmptyCacheIsBothEnds) {
  EXPECT_TRUE(Cache.Bof());
  EXPECT_TRUE(Cache.Eof());
  Cache.GetNextRecord(B());
  EXPECT_TRUE(Cache.Eof());
  Cache.GetPriorRecord(B());
  EXPECT_TRUE(Cache.Bof());
  EXPECT_EQ(Cache.RecordNo(), 0);
  Cache.SetRecordNo(1);
  EXPECT_EQ(Cache.RecordNo(), 0);
  EXPECT_EQ(Cache.RecordCount(), 0);
}

TEST_F(RecordCache, AppendNavigateAndNumber) {
  Append(1);
  EXPECT_EQ(Cache.RecordNo(), 1);
  EXPECT_EQ(Cache.RecordCount(), 1);
  AppendIds({2, 3, 4});
  EXPECT_EQ(Cache.Appends, 4);
  EXPECT_EQ(Walk(), "1@1 2@2 3@3 4@4");
  EXPECT_EQ(WalkBack(), "4 3 2 1");
  GoTo(3);
  EXPECT_EQ(CurrentId(), 3);
  GoTo(1);
  GoTo(4);
  Cache.SetRecordNo(5);  // no such record: the position stays
  EXPECT_EQ(CurrentId(), 4);
}

TEST_F(RecordCache, InsertingAndDeletingAtBothEndsKeepsNumbersConsecutive) {
  AppendIds({1, 2, 3, 4, 5, 6, 7, 8, 9});
  GoTo(1);
  Fill(0);
  // InsertRecord puts the new record before the current one and makes it current, so it takes
  // number 1 and the others move up by one.
  Cache.InsertRecord(B());
  EXPECT_EQ(Cache.RecordNo(), 1);
  EXPECT_EQ(Walk(), "0@1 1@2 2@3 3@4 4@5 5@6 6@7 7@8 8@9 9@10");

  GoTo(3);  // Id 2
  Cache.DeleteRecord();
  // The record after the deleted one becomes current and takes over its number.
  EXPECT_EQ(CurrentId(), 3);
  EXPECT_EQ(Cache.RecordNo(), 3);
  EXPECT_EQ(Walk(), "0@1 1@2 3@3 4@4 5@5 6@6 7@7 8@8 9@9");

  GoTo(8);  // Id 8
  Cache.DeleteRecord();
  EXPECT_EQ(Walk(), "0@1 1@2 3@3 4@4 5@5 6@6 7@7 9@8");
  GoTo(8);
  Cache.DeleteRecord();  // the last record: the one before it becomes current
  EXPECT_EQ(CurrentId(), 7);
  EXPECT_EQ(Cache.RecordCount(), 7);
  EXPECT_EQ(Cache.Deletes, 3);

  // Inserting in the middle and at the end.
  GoTo(4);
  Fill(100);
  Cache.InsertRecord(B());
  EXPECT_EQ(Walk(), "0@1 1@2 3@3 100@4 4@5 5@6 6@7 7@8");
  Append(200);
  EXPECT_EQ(Cache.RecordNo(), 9);
  EXPECT_EQ(Cache.RecordCount(), 9);

  // Deleting everything leaves an empty cache.
  for (int i = 0; i < 9; ++i) {
    // The position is set each time, so the deletions run from the front until the cache is empty.
    Cache.SetRecordNo(1);
    Cache.DeleteRecord();
  }
  EXPECT_EQ(Cache.RecordCount(), 0);
  EXPECT_TRUE(Cache.Bof() && Cache.Eof());
  Cache.DeleteRecord();  // no current record: nothing
  EXPECT_EQ(Cache.RecordCount(), 0);
}

TEST_F(RecordCache, UpdatePutsTheNewValuesAndEventsRunFirst) {
  AppendIds({1, 2, 3});
  GoTo(2);
  Fill(20);
  Cache.UpdateRecord(B());
  EXPECT_EQ(Cache.Updates, 1);
  EXPECT_EQ(Walk(), "1@1 20@2 3@3");

  // A failing event leaves the cache as it was.
  TTestCache failing;
  failing.InitFields();
  failing.Open();
  failing.SetOnAppend([] { throw Exception("refused"); });
  // The buffer is prepared by the other cache, which works because both use the same default
  // fields.
  Cache.InitRecord(B());
  EXPECT_EQ(ErrorOf([&] { failing.AppendRecord(B()); }), "refused");
  EXPECT_EQ(failing.RecordCount(), 0);
  // The refused append left this cache empty, so there is no current record to update or put.
  EXPECT_EQ(AssertionOf([&] { failing.UpdateRecord(B()); }),
            "Assertion failure (Orvo/Common/Source/MemData, line 8495)");
  EXPECT_EQ(AssertionOf([&] { failing.PutRecord(B()); }),
            "Assertion failure (Orvo/Common/Source/MemData, line 8383)");
}

TEST_F(RecordCache, FilterFunctionHidesRecordsAndNumbersTheRest) {
  AppendIds({1, 2, 3, 4, 5, 6});
  // The function alone changes nothing yet; FilterUpdated applies it to the records and renumbers
  // them.
  Cache.SetFilterFunc([this](void* rec) { return IdOf(rec) % 2 == 1; });
  Cache.FilterUpdated();
  EXPECT_EQ(Cache.RecordCount(), 3);
  EXPECT_EQ(Walk(), "1@1 3@2 5@3");
  EXPECT_EQ(WalkBack(), "5 3 1");
  GoTo(2);
  EXPECT_EQ(CurrentId(), 3);
  EXPECT_EQ(memdata_test::Val(Cache.GetFirstItem()->Next->Order), 0);  // Id 2 is omitted

  // Inserting a hidden record leaves the count and the numbers alone.
  Fill(8);
  Cache.InsertRecord(B());
  EXPECT_EQ(Cache.RecordCount(), 3);
  EXPECT_EQ(Walk(), "1@1 3@2 5@3");
  Cache.SetFilterFunc(nullptr);
  Cache.FilterUpdated();
  EXPECT_EQ(Walk(), "1@1 2@2 8@3 3@4 4@5 5@6 6@7");
}

TEST_F(RecordCache, FilterExpressionAndItemsThatChange) {
  AppendIds({1, 2, 3, 4, 5, 6});
  Cache.SetFilterText(u"Id > 2 AND Id < 6");
  Cache.FilterUpdated();
  EXPECT_EQ(Walk(), "3@1 4@2 5@3");
  EXPECT_TRUE(Cache.Filtered());
  // GetRecord on a record the filter now omits moves on.
  GoTo(1);
  Fill(10);
  Cache.UpdateRecord(B());
  // The count drops at the update itself, before the position leaves the record that is now
  // hidden.
  EXPECT_EQ(Cache.RecordCount(), 2);
  Cache.GetRecord(B());
  EXPECT_EQ(IdOf(B()), 4);
  EXPECT_EQ(Walk(), "4@1 5@2");
}

TEST_F(RecordCache, PostingCountsARecordOutOnceWithFunctionAndExpression) {
  AppendIds({1, 2, 3});
  Cache.SetFilterText(u"Id < 50");
  Cache.SetFilterFunc([this](void* rec) { return IdOf(rec) < 100; });
  Cache.FilterUpdated();
  EXPECT_EQ(Cache.RecordCount(), 3);
  GoTo(2);
  Cache.GetRecord(B());
  // Editing goes in steps: the record is read, EditRecord opens it, the field is changed in the
  // buffer and PostRecord stores it.
  Cache.EditRecord(B());
  int32_t id = 500;  // hidden by both
  Cache.PutField(Id, B(), &id, 0, false);
  Cache.PostRecord(B());
  // 500 fails both conditions, yet the count must go from 3 to 2 and not to 1.
  EXPECT_EQ(Cache.RecordCount(), 2);
  EXPECT_EQ(Walk(), "1@1 3@2");
}

TEST_F(RecordCache, BookmarksAcrossChangesAndFillings) {
  AppendIds({1, 2, 3, 4, 5});
  GoTo(4);
  TRecBookmark mark;
  Cache.GetBookmark(&mark);
  EXPECT_EQ(mark.Order, 4);
  EXPECT_TRUE(Cache.BookmarkValid(&mark));

  // The same filling: back to the same record, even after it moved.
  Cache.SetIndexFieldNames(u"Id DESC");
  GoTo(1);
  Cache.SetToBookmark(&mark);
  EXPECT_EQ(CurrentId(), 4);
  EXPECT_EQ(Cache.RecordNo(), 2);

  TRecBookmark first;
  GoTo(1);
  Cache.GetBookmark(&first);
  EXPECT_EQ(Cache.CompareBookmarks(&first, &mark), -1);
  EXPECT_EQ(Cache.CompareBookmarks(&mark, &first), 1);
  EXPECT_EQ(Cache.CompareBookmarks(&mark, &mark), 0);
  // A null bookmark sorts behind a real one, and two nulls are equal.
  EXPECT_EQ(Cache.CompareBookmarks(&mark, nullptr), -1);
  EXPECT_EQ(Cache.CompareBookmarks(nullptr, &mark), 1);
  EXPECT_EQ(Cache.CompareBookmarks(nullptr, nullptr), 0);

  // A bookmark of a deleted record falls back to its record number.
  Cache.SetToBookmark(&mark);
  Cache.DeleteRecord();
  // Moves away first, so that the next call has to do the positioning. Without Id 4 the order is 5
  // 3 2 1, and number 4 is Id 1.
  GoTo(1);
  Cache.SetToBookmark(&mark);
  EXPECT_EQ(Cache.RecordNo(), 4);
  EXPECT_EQ(CurrentId(), 1);
}

TEST_F(RecordCache, BookmarkItemMustBeALiveItemOfTheCache) {
  // Items come in blocks of 25, so 30 records fill one block and start a second.
  for (int32_t id = 1; id <= 30; ++id) Append(id);  // two blocks
  GoTo(2);
  TRecBookmark mark;
  Cache.GetBookmark(&mark);
  mark.Order = -1;  // only the item can make it valid
  EXPECT_TRUE(Cache.BookmarkValid(&mark));

  TRecBookmark skewed = mark;
  // One byte further is still inside the block but not at the start of an item, so finding the
  // block is not enough.
  skewed.Item = reinterpret_cast<PItemHeader>(reinterpret_cast<uint8_t*>(mark.Item) + 1);
  EXPECT_FALSE(Cache.BookmarkValid(&skewed));
  TRecBookmark foreign = mark;
  // This header looks alive by its flag and number; only its address shows that it is not an item
  // of the cache.
  TItemHeader outside{};
  outside.Flag = flUsed;
  outside.Order = 1;
  foreign.Item = &outside;
  EXPECT_FALSE(Cache.BookmarkValid(&foreign));
  EXPECT_EQ(Cache.CompareBookmarks(&mark, &foreign), Cache.CompareBookmarks(&mark, &skewed));

  // Once every record is gone, so are their blocks.
  while (Cache.RecordCount() > 0) {
    GoTo(1);
    Cache.DeleteRecord();
  }
  // The number is -1 and the item's block is gone, so neither way of checking the bookmark can
  // succeed.
  EXPECT_FALSE(Cache.BookmarkValid(&mark));
}

TEST_F(RecordCache, BookmarkOfAnEarlierFillingUsesItsNumber) {
  AppendIds({1, 2, 3});
  GoTo(2);
  TRecBookmark mark;
  Cache.GetBookmark(&mark);
  Cache.Close();  // frees every record, block and descriptor
  // Close also frees the field descriptors, so the fields are created again and both pointers are
  // fetched anew.
  Cache.InitFields();
  Cache.Open();
  Id = Cache.FieldByName(u"Id");
  Name = Cache.FieldByName(u"Name");
  EXPECT_NE(Cache.GetRefreshIteration(), mark.RefreshIteration);
  AppendIds({7, 8, 9});
  GoTo(1);
  // The iteration differs, so the stored item must not be followed. The number 2 leads to Id 8 in
  // the new filling.
  Cache.SetToBookmark(&mark);
  EXPECT_EQ(CurrentId(), 8);
  EXPECT_TRUE(Cache.BookmarkValid(&mark));
  // A number beyond the three records makes the bookmark invalid, as does a null pointer.
  mark.Order = 7;
  EXPECT_FALSE(Cache.BookmarkValid(&mark));
  EXPECT_FALSE(Cache.BookmarkValid(nullptr));
}

TEST_F(RecordCache, SortingUnsortingAndKeepingOrder) {
  AppendIds({3, 1, 2});
  Cache.SetIndexFieldNames(u"Id");
  EXPECT_EQ(Walk(), "1@1 2@2 3@3");
  Append(0);
  Append(5);
  Fill(4);
  // The position does not matter while an index is set: 4 is inserted at record 1 but goes to its
  // place by key.
  GoTo(1);
  Cache.InsertRecord(B());
  EXPECT_EQ(Walk(), "0@1 1@2 2@3 3@4 4@5 5@6");
  // An update that changes the key moves the record; one that keeps it not.
  GoTo(1);
  // Id 0 becomes 10 and moves from the front to the end.
  Fill(10);
  Cache.UpdateRecord(B());
  EXPECT_EQ(Walk(), "1@1 2@2 3@3 4@4 5@5 10@6");
  Cache.SetIndexFieldNames(u"Id DESC");
  EXPECT_EQ(Walk(), "10@1 5@2 4@3 3@4 2@5 1@6");
  // Without an index the fetch order comes back; later records go last,
  // the latest first.
  Cache.SetIndexFieldNames(u"");
  // The first three come back as 3 1 2, the order in which they were appended. The record with Id
  // 10 is the one appended as 0.
  EXPECT_EQ(Walk(), "3@1 1@2 2@3 10@4 5@5 4@6");
}

TEST_F(RecordCache, SortByTextNullsAndSeveralColumns) {
  const std::pair<int32_t, const char*> rows[] = {{2, "b"}, {1, "B"}, {3, "a"}, {4, ""}};
  for (const auto& [id, name] : rows) Append(id, name);
  GoTo(4);
  // The record is read first, so that setting Name to null keeps its Id.
  Cache.GetRecord(B());
  Cache.SetNull(Name, B(), true);
  Cache.UpdateRecord(B());
  Cache.SetIndexFieldNames(u"Name BIN; Id");
  // By character code "B" (66) comes before "a" (97) and "b" (98), and the null comes before all
  // three.
  EXPECT_EQ(Walk(), "4@1 1@2 3@3 2@4");
  Cache.SetIndexFieldNames(u"Name CIS DESC, Id DESC");
  // Without case "b" and "B" are equal, so Id DESC puts 2 before 1. DESC also moves the null to
  // the end.
  EXPECT_EQ(Walk(), "2@1 1@2 3@3 4@4");
}

// Sorting keeps records with equal keys in their order: many records over
// few keys, against std::stable_sort of the fetch order.
TEST(RecordCacheSort, EqualKeysKeepTheirOrder) {
  TTestCache cache({{u"Id", dcInt32}, {u"Name", dcAnsiText, 10}, {u"Grp", dcInt32}});
  cache.InitFields();
  cache.Open();
  TFieldDesc* id = cache.FieldByName(u"Id");
  TFieldDesc* name = cache.FieldByName(u"Name");
  TFieldDesc* grp = cache.FieldByName(u"Grp");
  struct TRow {
    int32_t Id;
    std::string Name;
    int32_t Grp;
  };
  std::vector<TRow> rows;
  std::vector<uint8_t> buf(static_cast<size_t>(cache.RecordSize()), 0);
  // A fixed seed gives the same rows on each run. The upper bits are used because the low bits of
  // such a generator repeat quickly.
  uint32_t seed = 12345;
  auto random = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  const char* names[] = {"b", "A", "a", "c"};
  for (int32_t i = 0; i < 3000; ++i) {
    // Values in braces are evaluated from left to right, so the name always takes the first random
    // number and the group the second.
    TRow row{i, names[random(4)], static_cast<int32_t>(random(3))};
    cache.InitRecord(buf.data());
    cache.PutField(id, buf.data(), &row.Id, 0, false);
    cache.PutField(name, buf.data(), row.Name.data(), static_cast<uint16_t>(row.Name.size()), false);
    cache.PutField(grp, buf.data(), &row.Grp, 0, false);
    cache.AppendRecord(buf.data());
    rows.push_back(row);
  }
  auto walk = [&] {
    std::vector<int32_t> ids;
    cache.SetToBegin();
    for (cache.GetNextRecord(buf.data()); !cache.Eof(); cache.GetNextRecord(buf.data())) {
      int32_t v = -1;
      uint16_t len;
      bool blank;
      cache.GetField(id, buf.data(), &v, len, false, blank);
      ids.push_back(v);
    }
    return ids;
  };
  auto caseless = [](const std::string& s) {
    std::string r = s;
    // std::tolower needs a value in the range of unsigned char; a negative char would be
    // undefined.
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
  };
  const struct {
    const char16_t* index;
    std::function<bool(const TRow&, const TRow&)> less;
  } cases[] = {
      {u"Grp", [](const TRow& a, const TRow& b) { return a.Grp < b.Grp; }},
      {u"Grp DESC", [](const TRow& a, const TRow& b) { return a.Grp > b.Grp; }},
      {u"Name CIS", [&](const TRow& a, const TRow& b) { return caseless(a.Name) < caseless(b.Name); }},
      {u"Grp; Name CIS DESC",
       [&](const TRow& a, const TRow& b) {
         if (a.Grp != b.Grp) return a.Grp < b.Grp;
         return caseless(a.Name) > caseless(b.Name);
       }},
  };
  for (const auto& c : cases) {
    // Dropping the index restores the fetch order, so ties are not settled by the sort of the case
    // before.
    cache.SetIndexFieldNames(u"");
    cache.SetIndexFieldNames(c.index);
    std::vector<TRow> expected = rows;
    std::stable_sort(expected.begin(), expected.end(), c.less);
    std::vector<int32_t> expectedIds;
    for (const TRow& r : expected) expectedIds.push_back(r.Id);
    EXPECT_EQ(walk(), expectedIds) << UnicodeToAnsi(c.index);
  }
}

// A cache whose sort columns may put nulls last.
class TNullOrderCache : public TTestCache {
 public:
  using TTestCache::TTestCache;
  // GetSortOptions reads this during a sort, so it must be set before the index is.
  bool InvertNulls = false;
  TCompareOptions GetSortOptions(const TSortColumn& SortColumn) const override {
    TCompareOptions options = TTestCache::GetSortOptions(SortColumn);
    if (InvertNulls) options = options + TCompareOptions{coInvertNullOrder};
    return options;
  }
};

// Sorting a whole cache gives the order that a stable sort of the fetch
// order by CompareRecords gives, for every kind of column and option:
// texts with nulls, empty texts, common starts, case and accents, numbers
// at their extremes and around zero, bytes with zero bytes, a column whose
// values do not all compare (NaN), several columns in both directions.
TEST(RecordCacheSort, WholeSortAgreesWithCompareRecords) {
  SetCollationLocale("");
  TNullOrderCache cache({{u"Id", dcInt32},         {u"A", dcAnsiText, 12},   {u"R", dcAnsiTextRef, 12},
                         {u"W", dcWideText, 12},   {u"WR", dcWideTextRef, 12}, {u"G", dcGuidText, 12},
                         {u"I8", dcInt8},          {u"I16", dcInt16},        {u"I64", dcInt64},
                         {u"U32", dcUInt32},       {u"U64", dcUInt64},       {u"Dbl", dcDouble},
                         {u"Sgl", dcSingle},       {u"Cur", dcCurrency},     {u"Bool", dcBoolean},
                         {u"VB", dcVarBytes, 6},   {u"FB", dcFixedBytes, 4}, {u"Nan", dcDouble}});
  cache.InitFields();
  cache.Open();
  auto field = [&](const char16_t* name) { return cache.FieldByName(name); };
  std::vector<uint8_t> buf(static_cast<size_t>(cache.RecordSize()), 0);
  uint32_t seed = 53;
  // Returns a number from 0 to n - 1; the order of the calls below decides which values each
  // record gets.
  auto random = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  // The strings include pairs that differ only in case or accent, and "ab " beside "ab", which
  // tells trimmed from untrimmed comparison.
  const std::vector<std::string> texts = {
      "",   "a",  "A",   "ab",   "Ab",  "AB", "abc", "ab-", "ab c",  "a b", "\xC3\xA9", "\xC3\x89",
      "e",  "E",  "\xC3\xBC", "\xC3\x9C", "u",  "\xC3\x9F", "ss",  "SS",  "\xC3\xA4-b", "10",
      "9",  "z",  "\xC3\x86", "\xC3\xA6", "ab ", " ab", "Ab\xC3\xA9",   "ab\xC3\xA9z"};
  // The lengths are given because a plain literal would end at its first zero byte.
  const std::vector<std::string> bytes = {"", std::string(1, '\0'), std::string(2, '\0'), "a",
                                          std::string("a\0", 2), "ab", "\xFF",
                                          std::string("a\0b", 3)};
  const int8_t i8s[] = {-128, -1, 0, 1, 127};
  // 256 has a low byte of zero and 1 a high byte of zero, so a comparison of raw little-endian
  // bytes would order them wrongly.
  const int16_t i16s[] = {-32768, -300, -1, 0, 1, 256, 32767};
  const int64_t i64s[] = {INT64_MIN, -4294967296, -1, 0, 1, 4294967296, INT64_MAX};
  // 0x80000000 is the largest but one here, yet it would be negative and come first if read as
  // signed.
  const uint32_t u32s[] = {0, 1, 255, 256, 0x80000000u, 0xFFFFFFFFu};
  const uint64_t u64s[] = {0, 1, 0x8000000000000000u, 0xFFFFFFFFFFFFFFFFu};
  // -0.0 and 0.0 compare equal, so their records must keep the fetch order.
  const double dbls[] = {-HUGE_VAL, -1e300, -1.5, -0.0, 0.0, 1e-300, 2.5, HUGE_VAL};
  const float sgls[] = {-2.5f, -0.0f, 0.0f, 1.0f, 3e38f};
  const int64_t curs[] = {-10000, -1, 0, 1, 12345, 10000, INT64_MAX / 2};
  const double nans[] = {NAN, 1.0, 2.0, -1.0};

  std::vector<std::vector<uint8_t>> records;
  // Ids count up from 0 in the order of appending, so an id is also the index of its row in
  // records.
  for (int32_t id = 0; id < 1500; ++id) {
    cache.InitRecord(buf.data());
    void* b = buf.data();
    cache.PutField(field(u"Id"), b, &id, 0, false);
    // A column is null in about one record of eight.
    auto present = [&] { return random(8) != 0; };
    for (const char16_t* name : {u"A", u"R", u"G"})
      if (present()) {
        std::string t = texts[random(static_cast<uint32_t>(texts.size()))];
        cache.PutField(field(name), b, t.data(), static_cast<uint16_t>(t.size()), false);
      }
    for (const char16_t* name : {u"W", u"WR"})
      if (present()) {
        std::u16string t = AnsiToUnicode(texts[random(static_cast<uint32_t>(texts.size()))]);
        cache.PutField(field(name), b, t.data(), static_cast<uint16_t>(t.size()), false);
      }
    auto put = [&](const char16_t* name, const auto& values) {
      if (!present()) return;
      // The field takes its slot's size from the value's address.
      alignas(8) uint8_t slot[16] = {};
      const auto v = values[random(static_cast<uint32_t>(std::size(values)))];
      std::memcpy(slot, &v, sizeof v);
      cache.PutField(field(name), b, slot, 0, false);
    };
    put(u"I8", i8s);
    put(u"I16", i16s);
    put(u"I64", i64s);
    put(u"U32", u32s);
    put(u"U64", u64s);
    put(u"Dbl", dbls);
    put(u"Sgl", sgls);
    put(u"Cur", curs);
    put(u"Nan", nans);
    if (present()) {
      // The Boolean is passed as a 16-bit value, so it does not go through put.
      uint16_t v = static_cast<uint16_t>(random(2));
      cache.PutField(field(u"Bool"), b, &v, 0, false);
    }
    for (const char16_t* name : {u"VB", u"FB"})
      if (present()) {
        std::string v = bytes[random(static_cast<uint32_t>(bytes.size()))];
        cache.PutField(field(name), b, v.data(), static_cast<uint16_t>(v.size()), false);
      }
    cache.AppendRecord(b);
  }
  // The records are read back in fetch order before an index is set. CompareRecords then works on
  // the images that the cache itself returns.
  cache.SetToBegin();
  for (cache.GetNextRecord(buf.data()); !cache.Eof(); cache.GetNextRecord(buf.data()))
    records.push_back(buf);
  auto idOf = [&](void* rec) {
    int32_t v = -1;
    uint16_t len;
    bool blank;
    cache.GetField(field(u"Id"), rec, &v, len, false, blank);
    return v;
  };
  auto walk = [&] {
    std::vector<int32_t> ids;
    cache.SetToBegin();
    for (cache.GetNextRecord(buf.data()); !cache.Eof(); cache.GetNextRecord(buf.data()))
      ids.push_back(idOf(buf.data()));
    return ids;
  };

  // 33 indexes, each run with and without trimming and with both null orders, make 132 sorts.
  const char16_t* indexes[] = {u"A",        u"A CIS",      u"A BIN",          u"A DESC",
                               u"A CIS DESC", u"R",        u"R CIS DESC",     u"W",
                               u"W CIS",    u"W BIN DESC", u"WR",             u"WR BIN",
                               u"G",        u"G BIN DESC", u"I8",             u"I16 DESC",
                               u"I64",      u"U32",        u"U64 DESC",       u"Dbl",
                               u"Sgl DESC", u"Cur",        u"Bool",           u"VB",
                               u"VB DESC",  u"FB",         u"FB DESC",        u"Nan",
                               u"A DESC; I16; W CIS",      u"Bool; A CIS; Dbl DESC",
                               u"Nan; A",   u"R BIN; Nan DESC; G",            u"G; FB; WR CIS DESC"};
  for (bool trim : {false, true})
    for (bool invert : {false, true}) {
      // Trimming and null order are set before the index, so that the sort and the comparison
      // below work under the same options.
      cache.SetTrimVarChar(trim);
      cache.SetTrimFixedChar(trim);
      cache.InvertNulls = invert;
      for (const char16_t* index : indexes) {
        cache.SetIndexFieldNames(u"");
        // This comes before the expected order is computed, because CompareRecords compares by the
        // index that is set.
        cache.SetIndexFieldNames(index);
        std::vector<size_t> order(records.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
          return cache.CompareRecords(records[a].data(), records[b].data()) < 0;
        });
        std::vector<int32_t> expected;
        // Ids are read from the saved images, so the expected order does not depend on where the
        // cache now stands.
        for (size_t i : order) expected.push_back(idOf(records[i].data()));
        EXPECT_EQ(walk(), expected) << UnicodeToAnsi(index) << " trim " << trim << " invert "
                                    << invert;
      }
    }
  // Without the index the fetch order comes back.
  cache.SetIndexFieldNames(u"");
  std::vector<int32_t> fetchOrder(records.size());
  for (size_t i = 0; i < fetchOrder.size(); ++i) fetchOrder[i] = static_cast<int32_t>(i);
  EXPECT_EQ(walk(), fetchOrder);
  SetCollationLocale(nullptr);
}

TEST_F(RecordCache, ClonesReadTheSourcesRecordsWithAPositionOfTheirOwn) {
  AppendIds({1, 2, 3});
  TTestCache clone;
  // The clone takes its fields and its open state from the source; it calls neither InitFields nor
  // Open.
  clone.BindData(&Cache);
  EXPECT_TRUE(clone.Active());
  EXPECT_EQ(clone.RecordCount(), 3);
  clone.SetToBegin();
  clone.GetNextRecord(B());
  EXPECT_EQ(IdOf(B()), 1);
  // The source still stands on the record appended last, although the clone has moved to its
  // first.
  EXPECT_EQ(CurrentId(), 3);
  Append(4);
  // From Id 1 three steps pass 2 and 3 and reach 4, the record appended after the clone was bound.
  clone.GetNextRecord(B());
  clone.GetNextRecord(B());
  clone.GetNextRecord(B());
  EXPECT_EQ(IdOf(B()), 4);
  EXPECT_EQ(clone.RecordCount(), 4);
  // Closing the source closes the clone, which leaves the records alone.
  Cache.Close();
  EXPECT_FALSE(clone.Active());
  EXPECT_FALSE(clone.Cloned());
  EXPECT_EQ(clone.RecordCount(), 0);
}

TEST(IndexFieldNames, ParseIntoSortColumnsOrRaise) {
  TTestCache cache({{u"Id", dcInt32},
                    {u"Name", dcAnsiText, 10},
                    {u"Date", dcDate},
                    {u"Order Date", dcDateTime},
                    {u"7", dcInt32}});
  cache.InitFields();
  // Parsing needs the field descriptors but no records, so the cache is prepared and never opened.
  cache.Prepare();
  const std::string format = "Invalid IndexFieldNames format!";
  // A column without options is ascending and case sensitive: "Name DESC CIS; Id" gives
  // "Name:D:CIS Id:A:CS". Options may come in either order and in either case, and empty entries
  // between separators are skipped. Date has to be in brackets or it is a format error.
  struct TCase {
    const char16_t* text;
    std::string columns;  // "field:A|D:CS|CIS|BIN ..." or the error
  } cases[] = {
      {u"", ""},
      {u"   ", ""},
      {u";Name;", "Name:A:CS"},
      {u"Name DESC CIS; Id", "Name:D:CIS Id:A:CS"},
      {u"name cis desc", "Name:D:CIS"},
      {u"[Order Date] desc, 'Name'", "Order Date:D:CS Name:A:CS"},
      {u"\"Id\" BIN", "Id:A:BIN"},
      {u"[Date]", "Date:A:CS"},
      {u"7 ASC", "7:A:CS"},
      {u",,Id,,;Name;;", "Id:A:CS Name:A:CS"},
      {u"Name ASC DESC", format},
      {u"Name CIS BIN", format},
      {u"Name.Other", format},
      {u"Name Other", format},
      {u"Date", format},
      {u"Name =", format},
      {u"Missing", "Field Missing not found"},
      {u"''", "Field '' not found"},
  };
  for (const TCase& c : cases) {
    std::string got;
    try {
      cache.SetIndexFieldNames(c.text);
      for (int32_t i = 0; i < cache.GetIndexFieldCount(); ++i) {
        const TSortColumn* col = cache.GetIndexField(i);
        got += (i ? " " : "") + UnicodeToAnsi(col->FieldDesc->Name()) + ":" +
               (col->DescendingOrder ? "D" : "A") + ":" +
               (col->SortType == stCaseSensitive ? "CS"
                                                 : (col->SortType == stCaseInsensitive ? "CIS" : "BIN"));
      }
    } catch (const Exception& e) {
      // The message takes the place of the column text, so good and bad inputs are compared in the
      // same way.
      got = e.Message();
    }
    EXPECT_EQ(got, c.columns) << UnicodeToAnsi(c.text);
    // Clears the index, so that no columns remain from one case to the next.
    cache.SetIndexFieldNames(u"");
  }
}

}  // namespace
}  // namespace nx
