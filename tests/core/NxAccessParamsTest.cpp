/*
 * Checks the parameter descriptor, its list, and the records that describe parameters found in a
 * statement. A descriptor holds either one value or an owned array of items, and for blob types it
 * holds one object per item. The tests therefore follow what each setter does to the values, to
 * the null state and to the reference counts. Several setters start the values over, so the order
 * of the calls matters throughout.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/NxAccess.h"

namespace nx {
namespace {

TEST(ParamDesc, NewDescriptor) {
  // A fresh descriptor counts as null although its value is empty, so the null state covers both
  // kinds of variant.
  TParamDesc p;
  EXPECT_TRUE(p.GetNull());
  EXPECT_TRUE(p.GetIsBound());
  EXPECT_EQ(p.GetArraySize(), 1);
  EXPECT_EQ(p.GetDataType(), dcUnknown);
  EXPECT_EQ(p.GetParamType(), pdUnknown);
  EXPECT_TRUE(p.GetValue().IsEmpty());
  EXPECT_EQ(p.GetObject(), nullptr);
}

TEST(ParamDesc, ScalarValueAndNullFlag) {
  TParamDesc p;
  p.SetValue(Variant(int32_t{5}));
  EXPECT_FALSE(p.GetNull());
  // Both calls must give the same address: the pointer leads to the value the descriptor holds,
  // not to a copy made for the call.
  EXPECT_EQ(p.GetItemPtr(0), p.GetItemPtr(0));
  EXPECT_EQ(p.GetItemPtr(0)->AsInteger(), 5);
  EXPECT_EQ(p.GetItemValue(0).AsInteger(), 5);
  // "not null" keeps the value it has
  p.SetNull(false);
  EXPECT_EQ(p.GetValue().AsInteger(), 5);
  p.SetNull(true);
  EXPECT_TRUE(p.GetNull());
  EXPECT_TRUE(p.GetValue().IsNull());
  // Taking the null away does not bring the 5 back. The value is empty now, unlike above, where
  // there was a value to keep.
  p.SetNull(false);
  EXPECT_TRUE(p.GetValue().IsEmpty());
  p.SetValue(Variant());
  EXPECT_TRUE(p.GetNull());
  p.SetItemValue(0, Variant(u"x"));
  EXPECT_FALSE(p.GetNull());
  p.SetItemValue(0, Variant::Null());
  EXPECT_TRUE(p.GetNull());
  p.SetItemNull(0, false);  // only True acts
  EXPECT_TRUE(p.GetNull());
}

TEST(ParamDesc, ArrayItemsAndBounds) {
  TParamDesc p;
  p.SetArraySize(3);
  // The array is passed by reference, so whoever gets the value works on the descriptor's own
  // items.
  EXPECT_EQ(p.GetValue().VarType(), varByRef | varArray | varVariant);
  p.SetItemValue(2, Variant(int32_t{7}));
  EXPECT_EQ(p.GetItemValue(2).AsInteger(), 7);
  EXPECT_TRUE(p.GetItemNull(0));
  EXPECT_FALSE(p.GetItemNull(2));
  p.SetItemNull(2, true);
  EXPECT_TRUE(p.GetItemNull(2));
  // Valid indexes are 0 to 2, and 3 is the first one past the end.
  for (int32_t bad : {3, -1, 100}) {
    SCOPED_TRACE(bad);
    try {
      p.SetItemValue(bad, Variant(int32_t{1}));
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Array index out of range");
    }
    EXPECT_THROW(p.GetItemPtr(bad), Exception);
    EXPECT_THROW(p.SetItemObject(bad, nullptr), Exception);
  }
  // The value shares the owned array.
  p.SetItemValue(1, Variant(int32_t{4}));
  EXPECT_EQ(p.GetValue().GetElement(1).AsInteger(), 4);
  // A new type or size starts the items over.
  p.SetDataType(dcInt32);
  // Changing the type keeps the number of items and empties each of them, so values have to be set
  // after type and size.
  EXPECT_EQ(p.GetArraySize(), 3);
  EXPECT_TRUE(p.GetItemValue(1).IsEmpty());
  p.SetItemValue(1, Variant(int32_t{4}));
  p.SetSize(8);
  EXPECT_TRUE(p.GetItemValue(1).IsEmpty());
  // Clear shrinks to one value.
  p.Clear();
  EXPECT_EQ(p.GetArraySize(), 1);
  EXPECT_TRUE(p.GetValue().IsEmpty());
  // Scalar index 0 is always accepted, others are not.
  EXPECT_THROW(p.GetItemPtr(1), Exception);
}

TEST(ParamDesc, TakingOverArrays) {
  // Item i holds 10 + i, so the last item of make(3) is 12 and that of make(4) is 13.
  auto make = [](int n) {
    auto arr = std::make_shared<TVarArrayData>();
    for (int i = 0; i < n; ++i) arr->Items.push_back(Variant(int32_t{10 + i}));
    return arr;
  };
  TParamDesc p;
  p.SetValueArr(make(3));
  EXPECT_EQ(p.GetArraySize(), 3);
  EXPECT_FALSE(p.GetNull());
  EXPECT_EQ(p.GetItemValue(2).AsInteger(), 12);

  TParamDesc q;
  // SetValue recognizes an array reference and sets the array size from it, just as SetValueArr
  // does.
  q.SetValue(Variant::FromArrayRef(make(4)));
  EXPECT_EQ(q.GetArraySize(), 4);
  EXPECT_EQ(q.GetItemValue(3).AsInteger(), 13);

  // One item is a plain value, as every reader of a one-row parameter expects.
  TParamDesc r;
  r.SetValueArr(make(1));
  EXPECT_EQ(r.GetArraySize(), 1);
  EXPECT_EQ(r.GetValue().VarType(), varInteger);
  EXPECT_EQ(r.GetItemValue(0).AsInteger(), 10);
}

TEST(ParamDesc, ScalarObjectParameter) {
  TParamDesc p;
  // For this type the value is an object, but setting the type does not have to create it:
  // CheckObject sees to that.
  p.SetDataType(dcWideMemo);
  EXPECT_TRUE(p.IsObjectValue());
  p.CheckObject();
  auto* blob = dynamic_cast<TBlob*>(p.GetObject());
  ASSERT_NE(blob, nullptr);
  EXPECT_TRUE(blob->IsUnicode());
  EXPECT_EQ(p.ParamObject(), blob);
  EXPECT_EQ(p.GetItemObject(0), blob);
  p.CheckObject();  // already there
  EXPECT_EQ(p.GetObject(), blob);
  // This second reference keeps the blob alive past FreeObject. Without it, the later look at its
  // count would read freed memory.
  TRefPtr<TSharedObject> watch(blob);
  blob->SetAsWideString(u"abc");
  p.Clear();  // empties the blob it owns
  EXPECT_TRUE(blob->IsEmpty());
  p.FreeObject();
  EXPECT_EQ(p.GetObject(), nullptr);
  EXPECT_EQ(p.ParamObject(), nullptr);
  EXPECT_EQ(watch->RefCount(), 1);  // only the test's reference is left

  TParamDesc memo;
  // The plain memo type gets a blob that is not Unicode, in contrast to the wide one above.
  memo.SetDataType(dcMemo);
  memo.CheckObject();
  EXPECT_FALSE(static_cast<TBlob*>(memo.GetObject())->IsUnicode());
  memo.SetDataType(dcInt32);  // a new type frees the objects
  EXPECT_EQ(memo.GetObject(), nullptr);
}

TEST(ParamDesc, ArrayObjectParameter) {
  TParamDesc p;
  p.SetDataType(dcBlob);
  p.SetArraySize(3);
  // Creates one blob for each of the three items. It comes after the type and the size, since
  // changing either starts the items over.
  p.CheckObject();
  for (int32_t i = 0; i < 3; ++i) {
    auto* blob = dynamic_cast<TBlob*>(p.GetItemObject(i));
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(blob->RefCount(), 1);  // held by the item alone
    EXPECT_TRUE(p.GetItemNull(i));   // an empty blob is null
  }
  auto* blob = static_cast<TBlob*>(p.GetItemObject(1));
  blob->SetAsBytes(TBytes{1, 2});
  EXPECT_FALSE(p.GetItemNull(1));
  p.SetItemNull(1, true);  // clears the blob, keeps it
  EXPECT_EQ(p.GetItemObject(1), blob);
  EXPECT_TRUE(p.GetItemNull(1));

  // Replacing an item's object releases the old one.
  TRefPtr<TBlob> mine = NewShared<TBlob>();
  // Holds the blob that is about to be replaced, so that its count can still be read afterwards. A
  // count of 1 then means the item has let go.
  TRefPtr<TSharedObject> old(p.GetItemObject(0));
  p.SetItemObject(0, mine.Get());
  EXPECT_EQ(p.GetItemObject(0), mine.Get());
  // One reference is the test's and one the item's. The item adds its own and does not take over
  // the caller's.
  EXPECT_EQ(mine->RefCount(), 2);
  EXPECT_EQ(old->RefCount(), 1);
  p.SetItemObject(0, nullptr);
  EXPECT_EQ(p.GetItemObject(0), nullptr);
  EXPECT_EQ(mine->RefCount(), 1);
  // Put back so that FreeObject has a foreign object to release: the count goes from 2 to 1 and
  // the test's reference stays good.
  p.SetItemObject(0, mine.Get());
  p.FreeObject();
  EXPECT_EQ(mine->RefCount(), 1);
  EXPECT_TRUE(p.GetItemValue(0).IsNull());
}

TEST(ParamDesc, AssignCopiesTheDescriptionNotTheValue) {
  TParamDesc src;
  src.SetName(u"a");
  src.SetDataType(dcInt32);
  src.SetSubDataType(3);
  src.SetParamType(pdInputOutput);
  src.SetSize(4);
  src.SetPrecision(10);
  src.SetScale(2);
  src.SetValue(Variant(int32_t{1}));
  src.SetIsBound(false);
  src.SetConvertEOL(true);
  src.SetNational(true);
  src.SetArraySize(3);
  TParamDesc dst;
  dst.Assign(src);
  EXPECT_EQ(dst.GetName(), u"a");
  EXPECT_EQ(dst.GetDataType(), dcInt32);
  EXPECT_EQ(dst.GetSubDataType(), 3);
  EXPECT_EQ(dst.GetParamType(), pdInputOutput);
  EXPECT_EQ(dst.GetSize(), 4);
  // Precision and scale are not taken over, although src has 10 and 2.
  EXPECT_EQ(dst.GetPrecision(), 0);
  EXPECT_EQ(dst.GetScale(), 0);
  // A new descriptor starts out null, so this state came from src. After Assign a parameter can
  // thus say "not null" while its value is empty.
  EXPECT_FALSE(dst.GetNull());
  EXPECT_FALSE(dst.GetIsBound());
  EXPECT_TRUE(dst.GetConvertEOL());
  EXPECT_TRUE(dst.GetNational());
  EXPECT_EQ(dst.GetArraySize(), 1);
  EXPECT_TRUE(dst.GetValue().IsEmpty());
}

TEST(ParamDescs, LookupByName) {
  TParamDescs list;
  const char16_t* names[] = {u"Alpha", u"beta", u"", u"\u00c4x"};
  for (const char16_t* n : names) {
    auto* p = new TParamDesc;
    p->SetName(n);
    list.Add(p);
  }
  struct Case {
    const char16_t* Name;
    int32_t Index;
  } cases[] = {{u"alpha", 0}, {u"ALPHA", 0}, {u"BETA", 1},  {u"", 2},
               {u"\u00c4X", 3}, {u"\u00e4x", -1}, {u"gamma", -1}};
  for (const Case& tc : cases) {
    EXPECT_EQ(list.IndexByName(tc.Name), tc.Index);
    EXPECT_EQ(list.FindParam(tc.Name), tc.Index < 0 ? nullptr : list[tc.Index]);
  }
  EXPECT_EQ(list.ParamByName(u"beta"), list[1]);
  // Unlike FindParam, which returns null for an unknown name, ParamByName raises.
  try {
    list.ParamByName(u"gamma");
    ADD_FAILURE();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), "Assertion failure (Orvo/Common/Source/NxAccess, line 7609)");
  }
}

TEST(DAParamsInfo, ItemsAndAssignment) {
  TDAParamsInfo info;
  TDAParamInfo* a = info.Add();
  a->ParamName = std::u16string(u"a");
  a->StartPosition = 3;
  a->EndPosition = 4;
  a->Old = true;
  a->ParamType = pdOutput;
  TDAParamInfo* b = info.Add();
  // Copies the fields of a into the existing item, so the pointer b stays good and sees the new
  // values.
  info.SetItem(1, *a);
  EXPECT_EQ(b->ParamName, u"a");
  EXPECT_EQ(b->StartPosition, 3);
  EXPECT_EQ(b->EndPosition, 4);
  EXPECT_TRUE(b->Old);
  EXPECT_EQ(b->ParamType, pdOutput);
  EXPECT_THROW(info.GetItem(2), EListError);
  TParamDesc other;
  TPersistent plain;
  // The target has to be another parameter description, and a plain persistent object is refused.
  EXPECT_THROW(a->AssignTo(plain), EConvertError);
  info.Clear();
  EXPECT_EQ(info.Count(), 0);
}

// A description handed out by Add stays where it is while many more are
// added (the scan of a statement keeps them while it goes on).
TEST(DAParamsInfo, ItemsStayInPlaceAsMoreAreAdded) {
  TDAParamsInfo info;
  std::vector<TDAParamInfo*> added;
  for (int32_t i = 0; i < 5000; ++i) {
    TDAParamInfo* item = info.Add();
    item->StartPosition = i;
    item->ParamName = u"p" + AnsiToUnicode(IntToStr(i));
    added.push_back(item);
  }
  ASSERT_EQ(info.Count(), 5000);
  // Samples the items 0, 499, 998 and so on up to 4990. Equal addresses show that growing the list
  // moved none of them.
  for (int32_t i = 0; i < 5000; i += 499) {
    EXPECT_EQ(info[i], added[static_cast<size_t>(i)]);
    EXPECT_EQ(info[i]->StartPosition, i);
    EXPECT_EQ(info[i]->ParamName, u"p" + AnsiToUnicode(IntToStr(i)));
  }
  EXPECT_THROW(info.GetItem(5000), EListError);
  EXPECT_THROW(info.GetItem(-1), EListError);
  info.Clear();
  EXPECT_EQ(info.Count(), 0);
  // The first item after Clear starts from zero again, with nothing left of the earlier ones.
  EXPECT_EQ(info.Add()->StartPosition, 0);
  EXPECT_EQ(info.Count(), 1);
}

}  // namespace
}  // namespace nx
