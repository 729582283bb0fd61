/*
 * Exercises an exception with an error code, an object list that owns its items, and a
 * string-to-integer list that ignores ASCII case. Ownership is observed through probe objects that
 * log their id when destroyed, so the log shows both what was freed and in which order. The string
 * list has two modes: unsorted it appends and accepts duplicates, and after Sort it keeps keys in
 * order and refuses them. A counting subclass records its change notifications.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/NxTypes.h"

namespace nx {
namespace {

// ---------------------------------------------------------------------------
// ENxError
// ---------------------------------------------------------------------------

TEST(ENxError, CarriesCodeAndMessage) {
  try {
    throw ENxError(1045, "Access denied");
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Access denied");
    // The assertion ends the test if the cast fails; the reference cast on the next line would
    // otherwise throw std::bad_cast.
    ASSERT_NE(dynamic_cast<const ENxError*>(&e), nullptr);
    EXPECT_EQ(dynamic_cast<const ENxError&>(e).ErrorCode(), 1045);
  }
}

// ---------------------------------------------------------------------------
// TNxObjectList
// ---------------------------------------------------------------------------

class TProbe : public TObject {
 public:
  TProbe(std::vector<int>* freed, int id) : FFreed(freed), FId(id) {}
  // The log is borrowed, so it must outlive the probe. In the tests it is a fixture member, which
  // is destroyed after the lists local to a test body.
  ~TProbe() override { FFreed->push_back(FId); }
  int Id() const { return FId; }

 private:
  std::vector<int>* FFreed;
  int FId;
};

class TNxObjectListTest : public ::testing::Test {
 protected:
  std::vector<int> Freed;
  TProbe* Make(int id) { return new TProbe(&Freed, id); }
};

TEST_F(TNxObjectListTest, DeletionFreesExtractDoesNot) {
  TProbe* extracted = nullptr;
  {
    TNxObjectList list;
    for (int id = 1; id <= 5; ++id) list.Add(Make(id));
    list.Add(nullptr);  // a null item is skipped when deleted
    // The list goes from 1, 2, 3, 4, 5, null to 2, 3, 4, 5, null, so item 2 is now at index 0.
    list.Delete(0);
    EXPECT_EQ(Freed, std::vector<int>{1});
    TObject* two = list[0];
    // Remove returns the index the item had. The pointer in two dangles from here on.
    EXPECT_EQ(list.Remove(two), 0);
    EXPECT_EQ(Freed, (std::vector<int>{1, 2}));
    // Extract hands ownership to the caller, which is why the test deletes this probe itself at
    // the end.
    extracted = static_cast<TProbe*>(list.Extract(list[0]));
    EXPECT_EQ(extracted->Id(), 3);  // still alive
    EXPECT_EQ(Freed, (std::vector<int>{1, 2}));
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.ItemAs<TProbe>(0)->Id(), 4);
  }
  // Destruction frees what is left (from the end), but not the extracted item.
  EXPECT_EQ(Freed, (std::vector<int>{1, 2, 5, 4}));
  delete extracted;
  EXPECT_EQ(Freed.back(), 3);
}

TEST_F(TNxObjectListTest, ClearAndShrinkFreeEveryItem) {
  TNxObjectList list;
  for (int id = 1; id <= 4; ++id) list.Add(Make(id));
  // Shrinking frees from the end, so 4 is logged before 3.
  list.SetCount(2);
  EXPECT_EQ(Freed, (std::vector<int>{4, 3}));
  list.Put(0, Make(9));  // replacing frees the old item
  EXPECT_EQ(Freed, (std::vector<int>{4, 3, 1}));
  list.Clear();
  // Clear also works from the end: the list held 9, 2, so 2 goes first.
  EXPECT_EQ(Freed, (std::vector<int>{4, 3, 1, 2, 9}));
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.ClassName(), "TNxObjectList");
  EXPECT_TRUE(list.InheritsFrom(TList::StaticClass()));
}

TEST_F(TNxObjectListTest, OutOfRangeIsAListError) {
  TNxObjectList list;
  list.Add(Make(1));
  EXPECT_THROW(list.Delete(1), EListError);
  EXPECT_THROW(list.Items(-1), EListError);
  // The range check must come before any freeing, so the one valid item survives both failed
  // calls.
  EXPECT_TRUE(Freed.empty());
}

// ---------------------------------------------------------------------------
// TIntValueStringList
// ---------------------------------------------------------------------------

class TCountingList : public TIntValueStringList {
 public:
  // Counts calls to the ListChanged hook. The using line below lets tests call Find directly on
  // this class.
  int Changes = 0;
  using TIntValueStringList::Find;

 protected:
  void ListChanged() override { ++Changes; }
};

std::vector<std::u16string> KeysOf(const TIntValueStringList& l) {
  std::vector<std::u16string> r;
  for (int32_t i = 0; i < l.Count(); ++i) r.push_back(l.Keys(i));
  return r;
}

TEST(TIntValueStringList, UnsortedKeepsDuplicatesAndFindsTheFirst) {
  TCountingList l;
  EXPECT_EQ(l.Add(u"Key", 1), 0);
  EXPECT_EQ(l.Add(u"other", 2), 1);
  EXPECT_EQ(l.Add(u"KEY", 3), 2);  // no duplicate check
  EXPECT_EQ(l.Count(), 3);
  EXPECT_EQ(l.IndexOf(u"key"), 0);
  int32_t v = -1;
  EXPECT_TRUE(l.TryGetValue(u"kEy", v));
  EXPECT_EQ(v, 1);
  EXPECT_FALSE(l.TryGetValue(u"missing", v));
  // The failed lookup overwrites the 1 left by the previous call, so a caller cannot keep a
  // default in v.
  EXPECT_EQ(v, 0);
  int32_t index = 7;
  EXPECT_FALSE(l.Find(u"missing", index));
  EXPECT_EQ(index, -1);
  EXPECT_FALSE(l.Sorted());
}

TEST(TIntValueStringList, SortedAddInsertsInOrderAndRefusesDuplicates) {
  TCountingList l;
  l.Add(u"Gamma", 3);
  l.Add(u"Alpha", 1);
  l.Sort();
  EXPECT_TRUE(l.Sorted());
  EXPECT_EQ(KeysOf(l), (std::vector<std::u16string>{u"Alpha", u"Gamma"}));
  EXPECT_EQ(l.Add(u"beta", 2), 1);
  const int changes = l.Changes;
  // ENxError derives from Exception, so its handler has to stand first; after the base handler it
  // would never be reached.
  try {
    l.Add(u"BETA", 9);
    FAIL();
  } catch (const ENxError&) {
    FAIL() << "the duplicate key raises the plain Exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "String \"BETA\" is already in the list");
  }
  // The duplicate must be refused before the list is touched, so no notification is sent either.
  EXPECT_EQ(l.Changes, changes);  // unchanged
  EXPECT_EQ(KeysOf(l), (std::vector<std::u16string>{u"Alpha", u"beta", u"Gamma"}));
  EXPECT_EQ(l.Values(1), 2);
}

TEST(TIntValueStringList, SortedFindReportsInsertPositionButIndexOfMinusOne) {
  TCountingList l;
  // Sorted, the keys are b, d, f, h. Searching for c stops between b and d and reports 1, the slot
  // where it would be inserted; IndexOf turns the same miss into -1.
  for (const char16_t* k : {u"d", u"b", u"f", u"h"}) l.Add(k, 0);
  l.Sort();
  struct {
    const char16_t* Key;
    bool Found;
    int32_t Index;
  } cases[] = {{u"a", false, 0}, {u"B", true, 0}, {u"c", false, 1}, {u"F", true, 2},
               {u"g", false, 3}, {u"H", true, 3}, {u"z", false, 4}};
  for (const auto& c : cases) {
    // Starting from -5, a value no case expects, shows that Find writes the index on a miss as
    // well as on a hit.
    int32_t index = -5;
    // Copying one character into a narrow string works as a label because each key here is a
    // single ASCII letter.
    EXPECT_EQ(l.Find(c.Key, index), c.Found) << std::string(c.Key, c.Key + 1);
    EXPECT_EQ(index, c.Index) << std::string(c.Key, c.Key + 1);
    EXPECT_EQ(l.IndexOf(c.Key), c.Found ? c.Index : -1);
  }
}

TEST(TIntValueStringList, ComparisonFoldsOnlyAsciiLetters) {
  TIntValueStringList l;
  l.Add(u"\u00e9t\u00e9", 1);  // é is compared ordinally
  l.Add(u"_x", 2);
  l.Add(u"zed", 3);
  l.Sort();
  // Letters fold to upper case: "ZED" (0x5A) < "_X" (0x5F) < "été" (0xE9).
  EXPECT_EQ(KeysOf(l), (std::vector<std::u16string>{u"zed", u"_x", u"\u00e9t\u00e9"}));
  // É (0xC9) and é (0xE9) stay different, so this misses, while the next lookup differs only in
  // the ASCII t and hits.
  EXPECT_EQ(l.IndexOf(u"\u00c9T\u00c9"), -1);
  EXPECT_EQ(l.IndexOf(u"\u00e9T\u00e9"), 2);
}

TEST(TIntValueStringList, ListChangedOnEveryContentChangeOnly) {
  TCountingList l;
  l.Add(u"a", 1);
  l.Insert(0, u"b", 2);
  EXPECT_EQ(l.Changes, 2);
  l.SetValue(0, 5);  // values are not content changes
  EXPECT_EQ(l.Changes, 2);
  // Sort counts as one change, however many items move, because it alters which index each key
  // has.
  l.Sort();
  EXPECT_EQ(l.Changes, 3);
  l.Delete(0);
  EXPECT_EQ(l.Changes, 4);
  l.Clear();
  EXPECT_EQ(l.Changes, 5);
  EXPECT_TRUE(l.Sorted());  // Clear keeps the sorted state
  EXPECT_THROW(l.Delete(0), EListError);
  EXPECT_THROW(l.GetKey(0), EListError);
}

TEST(TIntValueStringList, AssignFollowsTheDestinationsSortedState) {
  TIntValueStringList source;
  source.Add(u"c", 3);
  source.Add(u"a", 1);
  source.Add(u"b", 2);

  TIntValueStringList unsorted;
  unsorted.Add(u"old", 0);
  unsorted.Assign(source);
  EXPECT_EQ(KeysOf(unsorted), (std::vector<std::u16string>{u"c", u"a", u"b"}));
  EXPECT_FALSE(unsorted.Sorted());

  TIntValueStringList sorted;
  sorted.Sort();
  // The destination stays sorted, so the items are reordered on the way in and each value travels
  // with its key: "a" brings 1 to index 0.
  sorted.Assign(source);
  EXPECT_EQ(KeysOf(sorted), (std::vector<std::u16string>{u"a", u"b", u"c"}));
  EXPECT_EQ(sorted.Values(0), 1);

  source.Add(u"A", 4);  // a duplicate key in the source
  // "A" equals "a" once case is folded, so a sorted destination raises although the unsorted
  // source held both.
  EXPECT_THROW(sorted.Assign(source), Exception);
  // Clearing the destination before reading the source would leave 0 items here.
  unsorted.Assign(unsorted);  // self-assignment keeps the content
  EXPECT_EQ(unsorted.Count(), 3);
}

}  // namespace
}  // namespace nx
