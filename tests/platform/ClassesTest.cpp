/*
 * Exercises the class references, lists, string lists, reference-counted pointers and streams of
 * platform/Classes.h through their public calls. Small helper types make hidden effects visible: a
 * shape hierarchy with its own metaclasses, a list that logs its notifications, and objects that
 * report their destruction through a pointer to a local variable. Those locals must be declared
 * before the objects that write to them. Many tests run one object through a chain of steps, so a
 * later expectation depends on the state the earlier calls left behind, and inserting a step
 * shifts the expected values after it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Classes.h"

namespace nx {

// ---------------------------------------------------------------------------
// Class references: a small hierarchy with a metaclass carrying a class
// method that a subclass overrides.
// ---------------------------------------------------------------------------

class TShapeClass : public TClassInfo {
 public:
  using TClassInfo::TClassInfo;
  virtual int32_t Corners() const { return 0; }
};

// The second macro argument makes MetaClass() and StaticClass() yield a TShapeClass, so Corners()
// can be called on them without a cast.
class TShape : public TObject {
  NX_DECLARE_CLASS_META(TShape, TShapeClass)
 public:
  int32_t Size = 1;
};

class TSquareClass : public TShapeClass {
 public:
  using TShapeClass::TShapeClass;
  int32_t Corners() const override { return 4; }
};

class TSquare : public TShape {
  NX_DECLARE_CLASS_META(TSquare, TSquareClass)
};

// Inherits the parent's class methods.
class TBigSquare : public TSquare {
  NX_DECLARE_CLASS_META(TBigSquare, TSquareClass)
 public:
  // Size 10 differs from the default 1, so a test can tell whether this constructor ran when an
  // instance is made through a class reference.
  TBigSquare() { Size = 10; }
};

// Not creatable through its class reference.
class TNeedsArg : public TShape {
  NX_DECLARE_CLASS_META(TNeedsArg, TShapeClass)
 public:
  // With no default constructor there is nothing a class reference could call without arguments,
  // so CanCreate() is false and Create() raises.
  explicit TNeedsArg(int) {}
};

// Each definition names the direct parent, which ClassParent() and InheritsFrom() follow, and the
// same metaclass as the declaration in the class.
NX_DEFINE_CLASS_META(TShape, TObject, TShapeClass)
NX_DEFINE_CLASS_META(TSquare, TShape, TSquareClass)
NX_DEFINE_CLASS_META(TBigSquare, TSquare, TSquareClass)
NX_DEFINE_CLASS_META(TNeedsArg, TShape, TShapeClass)

namespace {

TEST(ClassReference, NamesParentsAndInheritance) {
  TBigSquare sq;
  const TObject& obj = sq;
  EXPECT_EQ(obj.ClassName(), "TBigSquare");
  // Addresses are compared, not contents: a class has one class object, whether reached from an
  // instance or statically.
  EXPECT_EQ(&obj.ClassType(), &TBigSquare::StaticClass());
  EXPECT_EQ(obj.ClassType().ClassParent(), &TSquare::StaticClass());
  // TObject is the root, so the walk up the parents ends in null here.
  EXPECT_EQ(TObject::StaticClass().ClassParent(), nullptr);
  EXPECT_TRUE(obj.InheritsFrom(TShape::StaticClass()));
  EXPECT_TRUE(obj.InheritsFrom(TObject::StaticClass()));
  EXPECT_FALSE(TShape().InheritsFrom(TSquare::StaticClass()));
  EXPECT_FALSE(obj.InheritsFrom(TList::StaticClass()));
}

TEST(ClassReference, VirtualClassMethodsFromInstanceAndReference) {
  TShape shape;
  TBigSquare big;
  const TShape& asShape = big;
  EXPECT_EQ(shape.MetaClass().Corners(), 0);
  EXPECT_EQ(asShape.MetaClass().Corners(), 4);  // dispatched through the instance
  // The static type is the base metaclass, but the object behind it is a TSquareClass, so the
  // virtual call gives 4 and not 0.
  const TShapeClass* ref = &TBigSquare::StaticClass();
  EXPECT_EQ(ref->Corners(), 4);  // and through a class reference
}

TEST(ClassReference, CreatesInstancesThroughTheReference) {
  const TShapeClass* ref = &TBigSquare::StaticClass();
  std::unique_ptr<TShape> s = ref->CreateAs<TShape>();
  // Stops the test here on a null result, since the next lines dereference it.
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ClassName(), "TBigSquare");
  EXPECT_EQ(s->Size, 10);
  // The reference creates a plain TShape, which is not a TSquare, so the conversion to the
  // requested type raises instead of returning a wrongly typed pointer.
  EXPECT_THROW(TShape::StaticClass().CreateAs<TSquare>(), EConvertError);
  EXPECT_FALSE(TNeedsArg::StaticClass().CanCreate());
  EXPECT_THROW(TNeedsArg::StaticClass().Create(), EAbstractError);
}

// ---------------------------------------------------------------------------
// TList
// ---------------------------------------------------------------------------

class TRecordingList : public TList {
 public:
  // Items are kept as numbers in call order, so a whole run can be compared with one literal.
  std::vector<std::pair<intptr_t, TListNotification>> Log;

 protected:
  void Notify(void* item, TListNotification action) override {
    Log.emplace_back(reinterpret_cast<intptr_t>(item), action);
  }
};

// Makes a list item out of a small number. Such pointers stand for values only and must not be
// dereferenced.
void* P(intptr_t v) {
  return reinterpret_cast<void*>(v);
}

TEST(TList, NotifiesAddDeleteExtract) {
  TRecordingList l;
  l.Add(P(1));
  l.Add(nullptr);  // null items are not notified
  // The list is now 2, 1, null. The null still counts as an item, hence Count 3, though it left no
  // entry in the log.
  l.Insert(0, P(2));
  EXPECT_EQ(l.Count(), 3);
  EXPECT_EQ(l.Extract(P(1)), P(1));
  // Extracting an item that is not in the list returns null and logs nothing.
  EXPECT_EQ(l.Extract(P(99)), nullptr);
  EXPECT_EQ(l.Remove(P(2)), 0);
  l.Add(P(3));
  // The list is null, 3 at this point, so index 1 replaces 3: the log shows 3 deleted first, then
  // 4 added.
  l.Put(1, P(4));
  // Clear reports 4 as deleted; the remaining null item goes silently, as it came.
  l.Clear();
  using V = std::vector<std::pair<intptr_t, TListNotification>>;
  EXPECT_EQ(l.Log, (V{{1, lnAdded},
                      {2, lnAdded},
                      {1, lnExtracted},
                      {2, lnDeleted},
                      {3, lnAdded},
                      {3, lnDeleted},
                      {4, lnAdded},
                      {4, lnDeleted}}));
  EXPECT_EQ(l.Count(), 0);
}

TEST(TList, IndexErrorsNameTheIndex) {
  TList l;
  l.Add(P(1));
  // Caught by hand instead of with EXPECT_THROW because the message is checked too; FAIL() covers
  // the case that nothing is thrown.
  try {
    l.Get(5);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (5)");
  }
  EXPECT_THROW(l.Delete(-1), EListError);
  EXPECT_THROW(l.Insert(2, P(2)), EListError);
  EXPECT_NO_THROW(l.Insert(1, P(2)));  // at Count is allowed
}

TEST(TList, SortWithCompareFunction) {
  TList l;
  for (intptr_t v : {5, 3, 9, 1, 7}) l.Add(P(v));
  l.Sort([](void* a, void* b) {
    // Narrowing the difference to 32 bits is fine for these small values; for real addresses it
    // could lose the sign.
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(a) - reinterpret_cast<intptr_t>(b));
  });
  std::vector<intptr_t> got;
  for (int i = 0; i < l.Count(); ++i) got.push_back(reinterpret_cast<intptr_t>(l[i]));
  EXPECT_EQ(got, (std::vector<intptr_t>{1, 3, 5, 7, 9}));
  // Stable: by tens only, equal tens keep their order.
  TList t;
  // Divided by 10 the items give 2, 1, 2, 1, 2, 1, so 13, 11, 14 come first and 21, 25, 22 follow,
  // each group in the order it was added.
  for (intptr_t v : {21, 13, 25, 11, 22, 14}) t.Add(P(v));
  t.Sort([](void* a, void* b) {
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(a) / 10 -
                                reinterpret_cast<intptr_t>(b) / 10);
  });
  got.clear();
  for (int i = 0; i < t.Count(); ++i) got.push_back(reinterpret_cast<intptr_t>(t[i]));
  EXPECT_EQ(got, (std::vector<intptr_t>{13, 11, 14, 21, 25, 22}));
}

// Compare functions that contradict themselves (random answers, or one that
// throws half-way) give some order, but the list keeps exactly its items and
// nothing is read outside it.
std::vector<intptr_t> SortedItems(const TList& l) {
  std::vector<intptr_t> r;
  for (int i = 0; i < l.Count(); ++i) r.push_back(reinterpret_cast<intptr_t>(l[i]));
  std::sort(r.begin(), r.end());
  return r;
}

TEST(TList, SortSurvivesContradictoryOrThrowingCompare) {
  uint32_t seed = 12345;
  // A pseudo-random answer taken from bit 16 of the seed. The fixed start value makes each run
  // repeat the same contradictions.
  auto coin = [&seed](void*, void*) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 1 ? -1 : 1;
  };
  for (int n : {2, 3, 17, 64, 257}) {
    TList l;
    std::vector<intptr_t> expected;
    for (intptr_t v = 1; v <= n; ++v) {
      l.Add(P(v));
      expected.push_back(v);
    }
    l.Sort(coin);
    // The order after such a sort is not specified, so the items are compared in sorted form: none
    // lost, none doubled.
    EXPECT_EQ(SortedItems(l), expected) << n;
    if (n < 17) continue;  // too few comparisons to reach the throw below
    int calls = 0;
    EXPECT_THROW(l.Sort([&calls](void*, void*) -> int32_t {
      if (++calls == 20) throw Exception("compare failed");
      return 1;
    }),
                 Exception)
        << n;
    EXPECT_EQ(SortedItems(l), expected) << n;
  }
}

// ---------------------------------------------------------------------------
// TStringList
// ---------------------------------------------------------------------------

TEST(TStringList, SortIsStable) {
  // Case-insensitive keys that compare equal keep the order they had, with
  // their objects; so do all entries under a compare that finds all equal.
  TStringList l;
  const char* keys[] = {"b", "B", "a", "b", "A", "c", "a"};
  // The objects are the numbers 1 to 7 cast to pointers, marking each entry's original place. The
  // list does not own them, so they are never freed.
  for (size_t i = 0; i < std::size(keys); ++i)
    l.AddObject(keys[i], reinterpret_cast<TObject*>(i + 1));
  l.Sort();
  const std::vector<std::pair<std::string, uintptr_t>> want = {
      {"a", 3}, {"A", 5}, {"a", 7}, {"b", 1}, {"B", 2}, {"b", 4}, {"c", 6}};
  // An assertion, because the loop below indexes want by the list's count.
  ASSERT_EQ(l.Count(), static_cast<int32_t>(want.size()));
  for (int32_t i = 0; i < l.Count(); ++i) {
    EXPECT_EQ(l[i], want[i].first) << i;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(l.Objects(i)), want[i].second) << i;
  }
  // Every pair compares equal, so a stable sort must leave the order of the previous sort
  // untouched.
  l.CustomSort([](const TStringList&, int32_t, int32_t) { return 0; });
  for (int32_t i = 0; i < l.Count(); ++i)
    EXPECT_EQ(reinterpret_cast<uintptr_t>(l.Objects(i)), want[i].second) << i;
  // By length only: the order among equal lengths is the list's order.
  TStringList words;
  for (const char* w : {"ccc", "a", "bb", "b", "aaa", "c"}) words.Add(w);
  words.CustomSort([](const TStringList& list, int32_t x, int32_t y) {
    return static_cast<int32_t>(list[x].size()) - static_cast<int32_t>(list[y].size());
  });
  EXPECT_EQ(words.Text(), "a\nb\nc\nbb\nccc\naaa\n");
}

TEST(TStringList, SortedAddKeepsOrderCaseInsensitively) {
  TStringList l;
  // From here on Add chooses the position itself and returns it, which is why Insert at a given
  // index raises further down.
  l.SetSorted(true);
  EXPECT_EQ(l.Add("beta"), 0);
  EXPECT_EQ(l.Add("Alpha"), 0);
  EXPECT_EQ(l.Add("gamma"), 2);
  EXPECT_EQ(l.Add("BETA"), 1);  // dupIgnore: the existing index
  EXPECT_EQ(l.Count(), 3);
  int32_t index = -1;
  EXPECT_TRUE(l.Find("ALPHA", index));
  EXPECT_EQ(index, 0);
  EXPECT_FALSE(l.Find("delta", index));
  // A failed Find still sets index: "delta" belongs between beta at 1 and gamma at 2. IndexOf
  // reports the same miss as -1.
  EXPECT_EQ(index, 2);  // insert position
  EXPECT_EQ(l.IndexOf("Delta"), -1);
  EXPECT_THROW(l.Insert(0, "x"), EListError);

  l.SetDuplicates(dupError);
  try {
    l.Add("Gamma");
    FAIL();
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "String list does not allow duplicates");
  }
  l.SetDuplicates(dupAccept);
  l.Add("Beta");
  EXPECT_EQ(l.Count(), 4);
  EXPECT_TRUE(l.Find("beta", index));
  EXPECT_EQ(index, 1);  // the first of the equal entries
}

TEST(TStringList, AddStringsOfItselfAddsEachEntryOnce) {
  TStringList l;
  l.Add("a");
  l.Add("b");
  // Source and target are the same list, so the entries to copy must be fixed before appending; a
  // loop up to the growing Count would not end.
  l.AddStrings(l);
  EXPECT_EQ(l.Text(), "a\nb\na\nb\n");

  TStringList owner(true);
  owner.AddObject("x", new TObject());
  EXPECT_THROW(owner.AddStrings(owner), EListError);  // would own "x" twice
  // The refusal comes before anything is appended, so the owner still holds its one entry.
  EXPECT_EQ(owner.Count(), 1);
}

TEST(TStringList, CustomSortThatThrowsKeepsEveryEntry) {
  TStringList l;
  for (const char* s : {"d", "a", "c", "b", "e"}) l.Add(s);
  int calls = 0;
  EXPECT_THROW(l.CustomSort([&calls](const TStringList&, int32_t, int32_t) -> int32_t {
    if (++calls == 4) throw Exception("compare failed");
    return -1;
  }),
               Exception);
  std::vector<std::string> got;
  for (int i = 0; i < l.Count(); ++i) got.push_back(l[i]);
  // Where the entries stand after an aborted sort is left open, so only their presence is checked.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  l.CustomSort([](const TStringList& list, int32_t a, int32_t b) {
    return -CompareText(list[a], list[b]);  // descending
  });
  EXPECT_EQ(l.Text(), "e\nd\nc\nb\na\n");
}

TEST(TStringList, CaseSensitiveAndUnsorted) {
  TStringList l;
  l.Add("b");
  l.Add("a");
  l.Add("B");
  EXPECT_EQ(l.IndexOf("B"), 0);  // case-insensitive: first match
  l.SetCaseSensitive(true);
  EXPECT_EQ(l.IndexOf("B"), 2);
  // Switching sorting on reorders the entries already present: b, a, B becomes B, a, b.
  l.SetSorted(true);
  EXPECT_EQ(l.Strings(0), "B");  // ordinal: upper case first
  EXPECT_EQ(l.Strings(1), "a");
}

TEST(TStringList, NameValuePairsAndText) {
  TStringList l;
  // Mixes the three line ends CR LF, LF and a lone CR, and leaves the last line without one; each
  // separates lines, giving four entries.
  l.SetText("Host=db1\r\nPort=3306\nEmpty\rx=");
  EXPECT_EQ(l.Count(), 4);
  EXPECT_EQ(l.Values("port"), "3306");
  EXPECT_EQ(l.Names(0), "Host");
  EXPECT_EQ(l.Values("missing"), "");
  l.SetValues("Host", "db2");
  EXPECT_EQ(l.Strings(0), "Host=db2");
  // Setting an empty value removes the whole line, whereas the "x=" that came in with the text
  // stays.
  l.SetValues("Port", "");
  EXPECT_EQ(l.IndexOfName("Port"), -1);
  EXPECT_EQ(l.Text(), "Host=db2\nEmpty\nx=\n");
}

// Adds one to an outside counter on destruction, so a double or missing free shows up as a wrong
// number.
class TCounted : public TObject {
 public:
  explicit TCounted(int* counter) : FCounter(counter) {}
  ~TCounted() override { ++*FCounter; }

 private:
  int* FCounter;
};

TEST(TStringList, OwnedObjectsAreFreedOnceAndNeverShared) {
  int freed = 0;
  TStringList source;
  source.AddObject("a", nullptr);
  {
    TStringList owner(true);
    owner.AddObject("x", new TCounted(&freed));
    owner.AddObject("y", new TCounted(&freed));
    owner.Delete(0);
    EXPECT_EQ(freed, 1);
    TStringList withObject;
    // Lives on the stack, so a list that took ownership of it would free it a second time.
    // withObject does not own its objects and may refer to it.
    TCounted keep(&freed);
    withObject.AddObject("k", &keep);
    EXPECT_THROW(owner.Assign(&withObject), EListError);  // would be freed twice
    // The failed Assign left the old content in place: "y" is still there and freed is still 1.
    EXPECT_EQ(owner.Count(), 1);
    owner.Assign(&source);  // no objects: fine
    // Replacing the content frees the object of "y", the second one owned.
    EXPECT_EQ(freed, 2);
    EXPECT_EQ(owner.Strings(0), "a");
  }
  EXPECT_EQ(freed, 3);  // `keep` itself
}

TEST(TPersistent, AssignErrorNamesBothClasses) {
  TStringList l;
  TPersistent p;
  try {
    l.Assign(&p);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TPersistent to a TStringList");
  }
  try {
    // A null source is reported by the same exception, with "nil" where the class name would
    // stand.
    l.Assign(nullptr);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a nil to a TStringList");
  }
}

// ---------------------------------------------------------------------------
// Reference counting
// ---------------------------------------------------------------------------

class TTracked : public TInterfacedObject {
 public:
  explicit TTracked(bool* destroyed) : FDestroyed(destroyed) {}
  ~TTracked() override { *FDestroyed = true; }

 private:
  bool* FDestroyed;
};

TEST(TRefPtr, ReleasesLastReference) {
  bool destroyed = false;
  {
    TRefPtr<TTracked> a(new TTracked(&destroyed));
    EXPECT_EQ(a->RefCount(), 1);
    TRefPtr<TTracked> b = a;
    EXPECT_EQ(a->RefCount(), 2);
    TRefPtr<TInterfacedObject> base = b;
    // The conversion to a pointer of the base type shares the one count, now held by a, b and
    // base.
    EXPECT_EQ(a->RefCount(), 3);
    a.Reset();
    b = TRefPtr<TTracked>();
    EXPECT_FALSE(destroyed);
    TTracked* raw = static_cast<TTracked*>(base.Get());
    // Takes a reference by hand, raising the count from 1 to 2, so the object outlives the reset
    // of base.
    raw->AddRef();
    base.Reset();
    EXPECT_FALSE(destroyed);
    // Adopt takes over the reference added by hand without counting again, so the count stays 1
    // and the end of the block destroys the object.
    auto adopted = TRefPtr<TTracked>::Adopt(raw);
    EXPECT_EQ(adopted->RefCount(), 1);
  }
  EXPECT_TRUE(destroyed);
}

// ---------------------------------------------------------------------------
// TMemoryStream
// ---------------------------------------------------------------------------

TEST(TMemoryStream, ReadIsBoundedBySize) {
  TMemoryStream s;
  s.WriteBuffer("abcdef", 6);
  // Cuts the content to "abcd"; asking for 10 bytes then gives 4, and at the end 0 rather than an
  // error.
  s.SetSize(4);
  s.SetPosition(0);
  char buf[10];
  EXPECT_EQ(s.Read(buf, 10), 4);
  EXPECT_EQ(s.Read(buf, 10), 0);
}

TEST(TMemoryStream, PositionBeforeTheStartReadsAndWritesNothing) {
  TMemoryStream s;
  s.WriteBuffer("abcdef", 6);
  // The position was 6 after writing, so moving back by 10 gives -4. Seek accepts this; the reads
  // and writes that follow have to cope with it.
  EXPECT_EQ(s.Seek(-10, TSeekOrigin::soCurrent), -4);
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, 4), 0);
  EXPECT_EQ(s.Write("xy", 2), 0);
  // Read reports a short count, while ReadBuffer demands all the bytes and raises.
  EXPECT_THROW(s.ReadBuffer(buf, 1), EReadError);
  s.SetPosition(0);
  EXPECT_EQ(s.Read(buf, 8), 6);
  EXPECT_EQ(std::string(buf, 6), "abcdef");
  // Writing past the end fills the gap with zero bytes, also where shrinking
  // left old content in the buffer.
  s.SetSize(2);
  // Size is 2, so bytes 2 to 7 form the gap, where "cdef" stood before; the write at 8 makes the
  // size 9.
  s.SetPosition(8);
  s.WriteBuffer("z", 1);
  EXPECT_EQ(s.GetSize(), 9);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), 9),
            std::string("ab\0\0\0\0\0\0z", 9));
  // Shrinking to 1 and growing to 3 must not bring back the old "b": the regained bytes read as
  // zero.
  s.SetSize(1);
  s.SetSize(3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), 3), std::string("a\0\0", 3));
}

// ---------------------------------------------------------------------------
// TFileStream
// ---------------------------------------------------------------------------

TEST(TFileStream, CreateWriteReopenRead) {
  // The process id in the name keeps test processes running at the same time from using the same
  // file.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("nx_fs_" + std::to_string(::getpid()))).string();
  {
    TFileStream f(path, fmCreate);
    f.WriteBuffer("hello world", 11);
    EXPECT_EQ(f.GetSize(), 11);
    f.SetSize(5);
    // The position was 11 after writing and does not stay beyond the new end.
    EXPECT_EQ(f.GetPosition(), 5);
  }
  {
    TFileStream f(path, fmOpenRead | fmShareDenyWrite);
    // Zero-filled, so the 5 bytes read are followed by a terminator for the string comparison.
    char buf[16] = {};
    EXPECT_EQ(f.Read(buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "hello");
    EXPECT_EQ(f.Write("x", 1), 0);  // read-only
    f.SetPosition(1);
    // From position 1 only 4 bytes remain, one fewer than asked for.
    EXPECT_THROW(f.ReadBuffer(buf, 5), EReadError);
  }
  std::remove(path.c_str());
  try {
    TFileStream f(path, fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot open file \"" + path + "\""), std::string::npos);
  }
  // Creating reports its own exception type, distinct from the one for opening; here the directory
  // is missing.
  EXPECT_THROW(TFileStream("/nonexistent-dir/x", fmCreate), EFCreateError);
}

}  // namespace
}  // namespace nx
