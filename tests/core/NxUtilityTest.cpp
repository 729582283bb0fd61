/*
 * Exercises a list of key and value strings and the conversion of floating-point numbers to their
 * bit images. The list tests use keys that differ only in case, so ordering, lookup and duplicate
 * handling are all seen to ignore it. Whether the list has been sorted decides how the same calls
 * behave: a sorted list places a pair and refuses a repeated key, an unsorted one appends it. The
 * converter tests compare exact bit patterns and round trips.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/CLRClasses.h"
#include "core/NxFunctions.h"
#include "core/NxTypes.h"

namespace nx {
namespace {

std::vector<std::u16string> Keys(const TStrValueStringList& list) {
  std::vector<std::u16string> keys;
  for (int32_t i = 0; i < list.Count(); ++i) keys.push_back(list.GetKey(i));
  return keys;
}

TEST(StrValueStringList, SortedListKeepsOrderAndRefusesDuplicates) {
  TStrValueStringList list;
  list.Sort();
  // Add returns the index the pair landed on: "b" takes 0, "A" then takes 0 and pushes "b" to 1,
  // so "c" gets 2.
  EXPECT_EQ(list.Add(u"b", u"2"), 0);
  EXPECT_EQ(list.Add(u"A", u"1"), 0);
  EXPECT_EQ(list.Add(u"c", u"3"), 2);
  EXPECT_EQ(Keys(list), (std::vector<std::u16string>{u"A", u"b", u"c"}));
  try {
    list.Add(u"a", u"again");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "String \"a\" is already in the list");
  }
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.IndexOf(u"B"), 1);
  EXPECT_EQ(list.IndexOf(u"bb"), -1);
  std::u16string v;
  EXPECT_TRUE(list.TryGetValue(u"C", v));
  EXPECT_EQ(v, u"3");
  // A failed lookup also clears the output, which still held "3" from the call before.
  EXPECT_FALSE(list.TryGetValue(u"d", v));
  EXPECT_EQ(v, u"");
}

TEST(StrValueStringList, SetNameOnASortedListInsertsAtItsPlace) {
  TStrValueStringList list;
  list.Add(u"m", u"1");
  list.Add(u"x", u"2");
  list.Sort();
  list.SetName(u"b", u"new");
  // "X" matches the stored "x", so only the value changes and the key keeps its old spelling.
  list.SetName(u"X", u"changed");
  EXPECT_EQ(Keys(list), (std::vector<std::u16string>{u"b", u"m", u"x"}));
  EXPECT_EQ(list.IndexOf(u"b"), 0);
  EXPECT_EQ(list.GetName(u"x"), u"changed");
  EXPECT_EQ(list.GetName(u"absent"), u"");
}

TEST(StrValueStringList, UnsortedListAcceptsDuplicatesAndFindsTheFirst) {
  TStrValueStringList list;
  list.Add(u"k", u"1");
  list.Add(u"K", u"2");
  list.SetName(u"z", u"3");  // appended
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.IndexOf(u"k"), 0);
  EXPECT_EQ(list.GetName(u"K"), u"1");
  list.Remove(u"K");
  // Remove took the first match, the pair k/1, although it was asked for "K".
  EXPECT_EQ(list.GetValue(0), u"2");
  // Sorting keeps equal keys in their order; lookups find the first.
  list.Add(u"k", u"4");
  list.Sort();
  EXPECT_EQ(Keys(list), (std::vector<std::u16string>{u"K", u"k", u"z"}));
  EXPECT_EQ(list.IndexOf(u"k"), 0);
  EXPECT_THROW(list.GetKey(3), EListError);
  EXPECT_THROW(list.Insert(5, u"q", u""), EListError);
}

TEST(StrValueStringList, UpdatesNotifyOnceWhenTheBracketCloses) {
  TStrValueStringList list;
  int updates = 0;
  list.SetOnUpdate([&](TObject* sender) {
    EXPECT_EQ(sender, &list);
    ++updates;
  });
  list.Add(u"a", u"1");
  list.SetValue(0, u"2");
  list.Delete(0);
  EXPECT_EQ(updates, 3);

  TStringList lines;
  lines.Add("host=db");
  lines.Add("port=3306=x");
  lines.Add("flag");
  updates = 0;
  list.AddStrings(lines);
  EXPECT_EQ(updates, 1);
  ASSERT_EQ(list.Count(), 3);
  // Only the first '=' splits a line, so the second stays in the value.
  EXPECT_EQ(list.GetName(u"port"), u"3306=x");
  // "flag" has no '=' and becomes a pair with both parts empty.
  EXPECT_EQ(list.GetKey(2), u"");
  EXPECT_EQ(list.GetValue(2), u"");

  list.AddStrings(list);  // each pair once more
  EXPECT_EQ(list.Count(), 6);
}

TEST(StrValueStringList, AssignCopiesPairsOnlyToItsOwnKind) {
  TStrValueStringList source, dest;
  source.Add(u"a", u"1");
  source.Add(u"b", u"2");
  dest.Add(u"old", u"x");
  int updates = 0;
  dest.SetOnUpdate([&](TObject*) { ++updates; });
  dest.Assign(&source);
  EXPECT_EQ(Keys(dest), (std::vector<std::u16string>{u"a", u"b"}));
  // Dropping the old pair and adding two new ones counts as one update.
  EXPECT_EQ(updates, 1);

  TStringList other;
  EXPECT_THROW(other.Assign(&source), EConvertError);
}

TEST(NxBitConverterTest, SingleBits) {
  // Sign 0, exponent 127 and an empty fraction: 127 << 23 is 0x3F800000.
  EXPECT_EQ(NxBitConverter::SingleToInt32Bits(1.0f), 0x3F800000);
  EXPECT_EQ(NxBitConverter::Int32BitsToSingle(0x40490FDB), 3.14159274101257324f);
  EXPECT_TRUE(std::isnan(NxBitConverter::Int32BitsToSingle(0x7FC00000)));
}

TEST(NxBitConverterTest, ExtendedImages) {
  const std::vector<uint8_t> one = NxBitConverter::ExtendedToBytes(1.0L);
  // Little-endian: the 64-bit significand with its top bit set, the exponent 16383 as FF 3F, then
  // six bytes of padding.
  EXPECT_EQ(one, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F, 0, 0, 0, 0, 0, 0}));
  // 1e4000 is far beyond the range of a double, so a detour through one would show here.
  for (TExtended v : {0.0L, -2.5L, 1e4000L, 3.14159265358979323846L})
    EXPECT_EQ(NxBitConverter::BytesToExtended(NxBitConverter::ExtendedToBytes(v)), v);
  // The ten bytes of the image are enough.
  EXPECT_EQ(NxBitConverter::BytesToExtended(std::vector<uint8_t>(one.begin(), one.begin() + 10)),
            1.0L);
  EXPECT_THROW(NxBitConverter::BytesToExtended(std::vector<uint8_t>(9)), ArgumentException);
}

}  // namespace
}  // namespace nx
