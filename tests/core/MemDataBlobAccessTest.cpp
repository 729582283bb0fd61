#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "MemDataTestStore.h"
#include "MemDataTestUtil.h"
#include "core/MemData.h"

namespace nx {
namespace {

using memdata_test::AssertionOf;
using memdata_test::ErrorOf;
using memdata_test::TTestStore;

// A store with an 8-bit memo, a UTF-16 memo and an integer, one record
// whose blob slots hold blobs of their own; the ANSI code page is a
// single-byte one unless a test switches it.
class BlobAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    SetACP(1252);
    Store.InitFields();
    Memo = Store.FieldByName(u"Memo");
    Wide = Store.FieldByName(u"Wide");
    Num = Store.FieldByName(u"Num");
    Rec = Store.NewRecord();
    Store.SetBlob(Memo, Rec.data(), MemoBlob.Get());
    Store.SetBlob(Wide, Rec.data(), WideBlob.Get());
    Store.SetNull(Memo, Rec.data(), true);
    Store.SetNull(Wide, Rec.data(), true);
  }
  void TearDown() override { SetACP(CP_UTF8); }

  void* R() { return Rec.data(); }

  TTestStore Store{{{u"Memo", dcMemo}, {u"Wide", dcWideMemo}, {u"Num", dcInt32}}};
  TRefPtr<TBlob> MemoBlob = NewShared<TCompressedBlob>(false);
  TRefPtr<TBlob> WideBlob = NewShared<TCompressedBlob>(true);
  TFieldDesc* Memo = nullptr;
  TFieldDesc* Wide = nullptr;
  TFieldDesc* Num = nullptr;
  std::vector<uint8_t> Rec;
};

TEST_F(BlobAccess, FieldsThatAreNoBlobsAreRefusedAndLeftAlone) {
  uint8_t buf[8] = {};
  Store.SetNull(Num, R(), true);
  const std::vector<std::function<void()>> calls = {
      [&] { Store.GetBlob(Num, R()); },
      [&] { Store.SetBlob(Num, R(), MemoBlob.Get()); },
      [&] { Store.ReadBlob(Num, R(), 0, 0, buf, false, false); },
      [&] { Store.WriteBlob(Num, R(), 0, 1, "x", false); },
      [&] { Store.TruncateBlob(Num, R(), 0, false); },
      [&] { Store.GetBlobSize(Num, R(), false, false); },
      [&] { Store.SetBlobSize(Num, R(), 4, false, false); },
  };
  for (const auto& call : calls) EXPECT_EQ(ErrorOf(call), "Field is not BLOB");
  EXPECT_TRUE(Store.GetNull(Num, R()));
  EXPECT_EQ(Store.InternalGetObject(Memo, R()), MemoBlob.Get());
}

TEST_F(BlobAccess, SlotWithoutObjectOrWithAnotherObject) {
  std::vector<uint8_t> empty = Store.NewRecord();
  EXPECT_EQ(AssertionOf([&] { Store.GetBlob(Wide, empty.data()); }),
            "Object for field Wide (1) = nil (Orvo/Common/Source/MemData, line 6860)");
  TRefPtr<TVariantObject> variant = NewShared<TVariantObject>();
  TData::SetObjectRef(Memo, empty.data(), variant.Get());
  EXPECT_EQ(TData::InternalGetObject(empty.data() + Memo->DataOffset()), variant.Get());
  EXPECT_THROW(Store.GetBlob(Memo, empty.data()), EInvalidCast);
}

TEST_F(BlobAccess, NullFlagFollowsWritesAndTruncation) {
  // A null field has size 0, but reading does not look at the flag.
  EXPECT_EQ(Store.GetBlobSize(Memo, R(), false, false), 0u);
  MemoBlob->Write(0, 3, "abc");  // the indicator still says null
  char buf[8] = {};
  EXPECT_EQ(Store.ReadBlob(Memo, R(), 0, 0, buf, false, false), 3u);
  EXPECT_EQ(std::string(buf, 3), "abc");

  // Truncating to 0 makes the field null; writing, even nothing, does not.
  EXPECT_EQ(Store.TruncateBlob(Memo, R(), 0, false), 0u);
  EXPECT_TRUE(Store.GetNull(Memo, R()));
  Store.WriteBlob(Memo, R(), 0, 0, "", false);
  EXPECT_FALSE(Store.GetNull(Memo, R()));
  Store.TruncateBlob(Memo, R(), 0, false);
  Store.SetBlobSize(Memo, R(), 0, false, false);
  EXPECT_FALSE(Store.GetNull(Memo, R()));
  // A truncation that keeps bytes keeps the flag.
  Store.WriteBlob(Memo, R(), 0, 5, "hello", false);
  EXPECT_EQ(Store.TruncateBlob(Memo, R(), 2, false), 2u);
  EXPECT_FALSE(Store.GetNull(Memo, R()));
  EXPECT_EQ(MemoBlob->AsAnsiString(), "he");
}

TEST_F(BlobAccess, EightBitBlobInUtf16Measure) {
  Store.WriteBlob(Memo, R(), 0, 3, "abc", false);
  char16_t wide[8] = {};
  EXPECT_EQ(Store.ReadBlob(Memo, R(), 0, 0, wide, false, true), 6u);
  EXPECT_EQ(std::u16string(wide, 3), u"abc");
  EXPECT_EQ(Store.ReadBlob(Memo, R(), 2, 2, wide, false, true), 2u);
  EXPECT_EQ(wide[0], u'b');
  EXPECT_EQ(Store.GetBlobSize(Memo, R(), false, true), 6u);
  EXPECT_EQ(Store.GetBlobSize(Memo, R(), false, false), 3u);

  // Writing UTF-16 text at a UTF-16 position.
  Store.WriteBlob(Memo, R(), 2, 4, u"XY", true);
  EXPECT_EQ(MemoBlob->AsAnsiString(), "aXY");

  // Growing by 4 requested bytes adds 2 characters; shrinking to 4 keeps 2.
  Store.SetBlobSize(Memo, R(), 10, false, true);
  EXPECT_EQ(MemoBlob->Size(), 5u);
  Store.SetBlobSize(Memo, R(), 4, false, true);
  EXPECT_EQ(MemoBlob->Size(), 2u);
  EXPECT_EQ(Store.TruncateBlob(Memo, R(), 2, true), 1u);
  EXPECT_EQ(MemoBlob->AsAnsiString(), "a");
}

TEST_F(BlobAccess, Utf16BlobInEightBitMeasure) {
  Store.WriteBlob(Wide, R(), 0, 4, "d\xE9j\xE0", false);  // déjà in code page 1252
  EXPECT_EQ(WideBlob->Size(), 8u);
  EXPECT_EQ(WideBlob->AsWideString(), u"d\u00E9j\u00E0");
  char ansi[8] = {};
  EXPECT_EQ(Store.ReadBlob(Wide, R(), 1, 2, ansi, false, false), 2u);
  EXPECT_EQ(std::string(ansi, 2), "\xE9j");
  EXPECT_EQ(Store.GetBlobSize(Wide, R(), false, false), 4u);
  EXPECT_EQ(Store.GetBlobSize(Wide, R(), false, true), 8u);
  Store.SetBlobSize(Wide, R(), 6, false, false);
  EXPECT_EQ(WideBlob->Size(), 12u);
  Store.SetBlobSize(Wide, R(), 3, false, false);
  EXPECT_EQ(WideBlob->Size(), 6u);
  EXPECT_EQ(Store.TruncateBlob(Wide, R(), 1, false), 2u);
  EXPECT_EQ(WideBlob->AsWideString(), u"d");
  // Same measure: no conversion.
  char16_t wide[4] = {};
  EXPECT_EQ(Store.ReadBlob(Wide, R(), 0, 0, wide, false, true), 2u);
  EXPECT_EQ(wide[0], u'd');
}

TEST_F(BlobAccess, MultiByteCodePageTranslatesCharacterPositions) {
  SetACP(CP_UTF8);
  Store.WriteBlob(Memo, R(), 0, 5, "d\xC3\xA9j\xC3", false);  // d, é, j and a cut character
  Store.TruncateBlob(Memo, R(), 4, false);                   // d é j in UTF-8
  EXPECT_EQ(Store.GetBlobSize(Memo, R(), false, true), 6u);
  char16_t wide[8] = {};
  EXPECT_EQ(Store.ReadBlob(Memo, R(), 2, 0, wide, false, true), 4u);
  EXPECT_EQ(std::u16string(wide, 2), u"\u00E9j");
}

TEST_F(BlobAccess, RollbackStateIsReadAndSizedOnRequest) {
  MemoBlob->Write(0, 3, "old");
  Store.SetNull(Memo, R(), false);
  Store.WriteBlob(Memo, R(), 3, 4, " new", false);  // saves the state before the change
  char buf[16] = {};
  EXPECT_EQ(Store.ReadBlob(Memo, R(), 0, 0, buf, true, false), 3u);
  EXPECT_EQ(std::string(buf, 3), "old");
  EXPECT_EQ(Store.GetBlobSize(Memo, R(), true, false), 3u);
  EXPECT_FALSE(MemoBlob->UseRollback());
  EXPECT_EQ(Store.GetBlobSize(Memo, R(), false, false), 7u);
  MemoBlob->Cancel();
  EXPECT_EQ(MemoBlob->AsAnsiString(), "old");
}

}  // namespace
}  // namespace nx
