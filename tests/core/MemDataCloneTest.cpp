/*
 * Binds a store to another as its clone and checks what the two share and how the tie ends. A
 * bound clone uses the source's own field list, string heap, constraints and filter instead of
 * copies, and takes over the source's counters when told to. The tests end the tie from both
 * sides: by unbinding or freeing the clone, and by closing or destroying the source. Moving data
 * is the contrast, since there the objects change owner and no tie arises.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "MemDataTestStore.h"
#include "MemDataTestUtil.h"
#include "core/MemData.h"

namespace nx {
namespace {

using memdata_test::TStoreField;
using memdata_test::TTestStore;

const std::vector<TStoreField> Fields = {{u"Id", dcInt32}, {u"Name", dcAnsiTextRef}};

class CloneStores : public ::testing::Test {
 protected:
  void SetUp() override {
    Source.Prepare();
    Source.InitFields();
    Source.SetFilterText(u"Id > 1");
    Source.Open();
    Source.SetCounters(7, false, false);
  }

  std::unique_ptr<TTestStore> NewClone() {
    auto clone = std::make_unique<TTestStore>(Fields);
    clone->CloseLog = &Log;
    clone->BindData(&Source);
    return clone;
  }

  // Declared before Source, so it is destroyed after it and a close during Source's destruction
  // can still write to the log.
  std::vector<const TData*> Log;
  TTestStore Source{Fields};
};

TEST_F(CloneStores, BindingSharesTheSourcesObjectsAndLayout) {
  auto clone = NewClone();
  EXPECT_TRUE(clone->Cloned());
  EXPECT_EQ(clone->SourceData(), &Source);
  // Addresses are compared here, not contents, since equal copies would not prove that the clone
  // uses the source's objects.
  EXPECT_EQ(&clone->Fields(), &Source.Fields());
  EXPECT_EQ(clone->StringHeap(), Source.StringHeap());
  EXPECT_EQ(&clone->Constraints(), &Source.Constraints());
  EXPECT_EQ(&clone->FieldConstraints(), &Source.FieldConstraints());
  EXPECT_EQ(clone->FilterExpression(), Source.FilterExpression());
  EXPECT_EQ(clone->RecordSize(), Source.RecordSize());
  EXPECT_EQ(clone->DataSize(), Source.DataSize());
  EXPECT_TRUE(clone->Prepared());
  EXPECT_EQ(clone->RecordCount(), 7);
  EXPECT_FALSE(clone->Bof());
  EXPECT_EQ(Source.ClonedDataCount(), 1);

  // The clone's filter is its source's: setting it on the clone does nothing.
  clone->SetFilterText(u"Id = 5");
  EXPECT_EQ(Source.GetFilterText(), u"Id > 1");

  // Counters follow the source on request.
  Source.SetCounters(9, true, true);
  Source.UpdateClonedData();
  EXPECT_EQ(clone->RecordCount(), 9);
  EXPECT_TRUE(clone->Eof());
  Source.SetCounters(3, false, true);
  Source.NotifyClonedData();
  EXPECT_EQ(clone->RecordCount(), 3);
}

TEST_F(CloneStores, BindingToNothingOnlyCloses) {
  TTestStore store(Fields);
  store.InitFields();
  store.Open();
  store.BindData(nullptr);
  EXPECT_FALSE(store.Active());
  EXPECT_FALSE(store.Cloned());
  EXPECT_EQ(store.InternalCloses, 1);
}

TEST_F(CloneStores, ClearingABoundCloneLeavesTheSharedListAlone) {
  auto clone = NewClone();
  const int32_t count = Source.Fields().Count();
  clone->Close();  // not active, not prepared itself: would clear its fields
  clone->InitFields();
  clone->ClearFields();
  EXPECT_EQ(Source.Fields().Count(), count);
  EXPECT_TRUE(clone->Cloned());
  clone.reset();  // freeing the clone frees none of the source's objects
  EXPECT_EQ(Source.Fields().Count(), count);
  EXPECT_EQ(Source.ClonedDataCount(), 0);
  EXPECT_NE(Source.FilterExpression(), nullptr);
}

TEST_F(CloneStores, UnbindingGivesTheCloneEmptyObjectsOfItsOwn) {
  auto clone = NewClone();
  // Unbinding swaps the shared objects for new empty ones, so the clone is left without fields,
  // with record size 0 and no filter, while the source keeps its two fields.
  clone->UnbindData();
  EXPECT_FALSE(clone->Cloned());
  EXPECT_EQ(clone->Fields().Count(), 0);
  EXPECT_EQ(clone->RecordSize(), 0);
  EXPECT_NE(clone->StringHeap(), Source.StringHeap());
  EXPECT_EQ(clone->FilterExpression(), nullptr);
  EXPECT_EQ(Source.ClonedDataCount(), 0);
  EXPECT_EQ(Source.Fields().Count(), 2);
  clone->UnbindData();  // not a clone any more: nothing
}

TEST_F(CloneStores, ClosingTheSourceClosesItsClonesLastFirst) {
  auto first = NewClone();
  auto second = NewClone();
  first->Open();
  second->Open();
  Source.CloseLog = &Log;
  // The clones close before the source and in reverse order of binding, so second comes before
  // first. The source appears in the log too because its CloseLog was set just above.
  Source.Close();
  ASSERT_EQ(Log.size(), 3u);
  EXPECT_EQ(Log[0], second.get());
  EXPECT_EQ(Log[1], first.get());
  EXPECT_EQ(Log[2], &Source);
  // An active clone that closes unbinds itself.
  EXPECT_FALSE(first->Cloned());
  EXPECT_FALSE(second->Active());
  EXPECT_EQ(Source.ClonedDataCount(), 0);
}

TEST_F(CloneStores, CloseEventLetsTheOwnerCloseTheClone) {
  auto clone = NewClone();
  clone->Open();
  int raised = 0;
  clone->SetOnClose([&] {
    ++raised;
    // Closing from inside the handler doesn't raise the event again, so raised stays at 1.
    clone->Close();
  });
  Source.Close();
  EXPECT_EQ(raised, 1);
  EXPECT_FALSE(clone->Active());
}

TEST_F(CloneStores, CloneSectionIsTakenOnlyWithClonesAndIsReentrant) {
  TTestStore lonely(Fields);
  EXPECT_EQ(lonely.AcquireCloneSection(), nullptr);

  auto clone = NewClone();
  clone->Open();
  // Without clones the result is null and there is nothing to leave; with one, the caller holds
  // the section until Leave. The pointer is kept for that call, because after the close below the
  // source has no clones.
  TCriticalSection* section = Source.AcquireCloneSection();
  ASSERT_NE(section, nullptr);
  // The owner may close the clones while it holds the section.
  Source.Close();
  EXPECT_FALSE(clone->Active());
  section->Leave();
}

TEST_F(CloneStores, MovingDataHandsTheObjectsOver) {
  TFieldDescs* fields = &Source.Fields();
  TTestStore dest(Fields);
  // The field list changes owner by address, and Source is left with an empty one.
  Source.MoveData(dest);
  EXPECT_FALSE(dest.Cloned());
  EXPECT_EQ(&dest.Fields(), fields);
  EXPECT_EQ(Source.Fields().Count(), 0);
  EXPECT_EQ(Source.ClonedDataCount(), 0);
  EXPECT_EQ(dest.GetFilterText(), u"Id > 1");
  // The filter now names the fields of its new owner.
  dest.Open();
  dest.SetFilterText(u"Name = 'x'");
  EXPECT_NE(dest.FilterExpression(), nullptr);
}

TEST_F(CloneStores, DestroyingASourceReleasesItsBoundClones) {
  auto source = std::make_unique<TTestStore>(Fields);
  source->InitFields();
  TTestStore clone(Fields);
  clone.BindData(source.get());
  source.reset();
  EXPECT_FALSE(clone.Cloned());
  EXPECT_EQ(clone.Fields().Count(), 0);
}

}  // namespace
}  // namespace nx
