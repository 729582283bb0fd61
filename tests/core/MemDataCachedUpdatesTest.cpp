/*
 * Drives a store that holds back its changes through edits, applies, commits, cancels and
 * restores, and checks which records stay marked afterwards. The fixture's helpers move the
 * store's cursor and share one record buffer, so a helper call replaces what an earlier one left
 * there. During an apply the store fills two further buffers with the new and the old record; the
 * fixture's callback reads both, logs the offer and sets the answer. Tests steer that callback
 * through Answers, OnApply and FailId, then compare short text dumps of records and offers.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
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

class TCachedStore : public TMemData {
 public:
  TCachedStore() = default;
  ~TCachedStore() override { Close(); }

 protected:
  void CreateFieldDescs() override {
    AddTestFields(*this, {{u"Id", dcInt32}, {u"Val", dcInt32}, {u"Memo", dcMemo}});
  }
};

// One offer of a change to the owner.
struct TOffer {
  TUpdateRecKind kind;
  int32_t id, newVal, oldVal;
};

// A store with cached updates on and an owner that answers each offer with
// the action the test chose for the record's Id (urApplied by default).
class CachedUpdates : public ::testing::Test {
 protected:
  void SetUp() override {
    Store.InitFields();
    Store.Open();
    Id = Store.FieldByName(u"Id");
    Val = Store.FieldByName(u"Val");
    Memo = Store.FieldByName(u"Memo");
    const size_t size = static_cast<size_t>(Store.RecordSize());
    Buf.assign(size, 0);
    NewBuf.assign(size, 0);
    OldBuf.assign(size, 0);
    // These four records go in before cached updates are switched on, so they count as unmodified:
    // Val 10 to 40 and memos "m1" to "m4".
    for (int32_t id = 1; id <= 4; ++id) Add(id, id * 10, "m" + std::to_string(id));
    Store.SetCachedUpdates(true);
    // The store gets bare pointers into NewBuf and OldBuf, so neither vector may be resized from
    // here on.
    Store.SetCacheRecBuf(NewBuf.data(), OldBuf.data());
    Store.SetOnApplyRecord([this](TUpdateRecKind kind, TUpdateRecAction& action, bool) {
      const int32_t id = IntOf(Id, NewBuf.data());
      Offers.push_back({kind, id, IntOf(Val, NewBuf.data()), IntOf(Val, OldBuf.data())});
      if (OnApply) OnApply(id);
      // The answer is looked up after OnApply, which lets a test change the answer to the very
      // offer being made. The offer was logged before that, so a value OnApply writes into NewBuf
      // doesn't show in Offers.
      auto it = Answers.find(id);
      action = it != Answers.end() ? it->second : urApplied;
      if (id == FailId) throw Exception("apply failed");
    });
  }
  void TearDown() override {
    Store.Close();
  }

  void* B() { return Buf.data(); }
  int32_t IntOf(const TFieldDesc* f, void* rec) {
    int32_t v = 0;
    uint16_t len;
    bool blank;
    Store.GetField(f, rec, &v, len, false, blank);
    return blank ? -1 : v;
  }
  // Appends a record (through the cache when cached updates are on).
  void Add(int32_t id, int32_t val, const std::string& memo = "") {
    Store.InitRecord(B());
    Store.CreateComplexFields(B(), true);
    Store.PutField(Id, B(), &id, 0, false);
    Store.PutField(Val, B(), &val, 0, false);
    if (!memo.empty()) Store.WriteBlob(Memo, B(), 0, static_cast<uint32_t>(memo.size()), memo.data(), false);
    Store.AppendRecord(B());
  }
  // Stops with both the cursor and Buf on the wanted record. A record hidden by the current
  // item-type filter isn't found, so going to a deleted one needs isDeleted in the filter first.
  void GoToId(int32_t id) {
    Store.SetToBegin();
    for (Store.GetNextRecord(B()); !Store.Eof(); Store.GetNextRecord(B()))
      if (IntOf(Id, B()) == id) return;
    FAIL() << "no record " << id;
  }
  // Edits the current record: a new Val and, when given, new memo text.
  void Edit(int32_t id, int32_t val, const std::string& memo = "") {
    GoToId(id);
    Store.GetRecord(B());
    Store.EditRecord(B());
    Store.PutField(Val, B(), &val, 0, false);
    // An empty memo argument leaves the memo as it was. Otherwise the old text is cut to length 0
    // first, so that a shorter new text leaves no tail of it.
    if (!memo.empty()) {
      Store.TruncateBlob(Memo, B(), 0, false);
      Store.WriteBlob(Memo, B(), 0, static_cast<uint32_t>(memo.size()), memo.data(), false);
    }
    Store.PostRecord(B());
  }
  void Delete(int32_t id) {
    GoToId(id);
    Store.DeleteRecord();
  }
  std::string MemoOf(void* rec) {
    TBlob* blob = Store.GetBlob(Memo, rec);
    return blob->AsAnsiString();
  }
  // Visible records as "id=val[status,result]".
  std::string Records() {
    std::string r;
    Store.SetToBegin();
    for (Store.GetNextRecord(B()); !Store.Eof(); Store.GetNextRecord(B())) {
      r += (r.empty() ? "" : " ") + std::to_string(IntOf(Id, B())) + "=" +
           std::to_string(IntOf(Val, B()));
      const TItemStatus st = Store.GetUpdateStatus();
      const TUpdateRecAction res = Store.GetUpdateResult();
      // The letter is the status used as an index into "NUAD", and the digit is the number of the
      // result: 0 for urFail, 1 for urAbort, 2 for urSkip, 4 for urApplied, and 5 before an offer.
      // So "1=12[U5]" is an updated record that was not offered yet. Reordering either enum breaks
      // the expected strings.
      if (st != isUnmodified || res != urNone)
        r += "[" + std::string("NUAD").substr(st, 1) + std::to_string(res) + "]";
    }
    return r;
  }
  std::string OfferList() {
    std::string r;
    for (const TOffer& o : Offers)
      r += (r.empty() ? "" : " ") + std::string("UID").substr(o.kind, 1) + std::to_string(o.id) +
           ":" + std::to_string(o.newVal) + "/" + std::to_string(o.oldVal);
    return r;
  }
  TUpdateRecKinds Kinds(std::initializer_list<TUpdateRecKind> kinds) {
    TUpdateRecKinds k;
    for (TUpdateRecKind kind : kinds) k.set(kind);
    return k;
  }
  TUpdateRecKinds All() { return Kinds({ukUpdate, ukInsert, ukDelete}); }

  TCachedStore Store;
  TFieldDesc* Id = nullptr;
  TFieldDesc* Val = nullptr;
  TFieldDesc* Memo = nullptr;
  std::vector<uint8_t> Buf, NewBuf, OldBuf;
  std::vector<TOffer> Offers;
  std::map<int32_t, TUpdateRecAction> Answers;
  std::function<void(int32_t)> OnApply;
  int32_t FailId = -1;
};

TEST_F(CachedUpdates, ChangesAreMarkedAndHiddenDeletesStayListed) {
  Edit(1, 11);
  Edit(1, 12);
  Add(5, 50);
  Delete(3);
  EXPECT_EQ(Records(), "1=12[U5] 2=20 4=40 5=50[A5]");
  // Deleting a deleted record changes nothing.
  Store.SetFilterItemTypes({isUnmodified, isUpdated, isAppended, isDeleted});
  EXPECT_EQ(Records(), "1=12[U5] 2=20 3=30[D5] 4=40 5=50[A5]");
  const int32_t count = Store.RecordCount();
  GoToId(3);
  Store.DeleteRecord();
  EXPECT_EQ(Store.RecordCount(), count);
  Store.SetFilterItemTypes({isUnmodified, isUpdated, isAppended});
  EXPECT_EQ(Store.RecordCount(), 4);
  EXPECT_TRUE(Store.UpdatesPending());
  EXPECT_TRUE(Store.HasUpdatedOrDeletedRecords());

  // The old record of an updated one is its state before the first change.
  GoToId(1);
  Store.GetOldRecord(B());
  EXPECT_EQ(IntOf(Val, B()), 10);
}

TEST_F(CachedUpdates, DeletingAnInsertionThatWasNeverAppliedLeavesNothing) {
  Add(5, 50);
  Delete(5);
  EXPECT_EQ(Records(), "1=10 2=20 3=30 4=40");
  EXPECT_FALSE(Store.UpdatesPending());
}

TEST_F(CachedUpdates, CancelRestoresValuesAndBlobContentsInTheSameBlobs) {
  GoToId(2);
  Store.GetRecord(B());
  // Taken before the edits, to show that cancelling puts the old text back into this same object
  // instead of a new one.
  TBlob* blob = Store.GetBlob(Memo, B());
  Edit(2, 21, "first edit");
  Edit(2, 22, "second edit");
  Delete(4);
  Add(6, 60);
  GoToId(2);
  EXPECT_EQ(MemoOf(B()), "second edit");
  Store.CancelUpdates();
  EXPECT_EQ(Records(), "1=10 2=20 3=30 4=40");
  GoToId(2);
  EXPECT_EQ(Store.GetBlob(Memo, B()), blob);
  EXPECT_EQ(MemoOf(B()), "m2");
  EXPECT_FALSE(Store.UpdatesPending());
}

TEST_F(CachedUpdates, RevertRecordUndoesOneChange) {
  Edit(1, 11);
  Edit(2, 21);
  GoToId(2);
  Store.RevertRecord();
  EXPECT_EQ(Records(), "1=11[U5] 2=20 3=30 4=40");
  Delete(3);
  Store.SetFilterItemTypes({isDeleted});
  GoToId(3);
  Store.RevertRecord();
  Store.SetFilterItemTypes({isUnmodified, isUpdated, isAppended});
  EXPECT_EQ(Records(), "1=11[U5] 2=20 3=30 4=40");
  EXPECT_EQ(Store.RecordCount(), 4);
}

TEST_F(CachedUpdates, ApplyOffersOnlyTheChosenKinds) {
  Edit(1, 11);
  Add(5, 50);
  // The update of record 1 isn't offered, yet its result goes from 5 to 0, the number of urFail,
  // and it stays pending. For the insertion both buffers hold the new values, hence 50/50.
  Store.ApplyUpdates(Kinds({ukInsert}));
  EXPECT_EQ(OfferList(), "I5:50/50");
  EXPECT_EQ(Records(), "1=11[U0] 2=20 3=30 4=40 5=50[A4]");
  EXPECT_TRUE(Store.UpdatesPending());
}

TEST_F(CachedUpdates, ApplyCommitAndRestore) {
  Edit(1, 11);
  Delete(2);
  Add(5, 50);
  // Applying settles the offers but keeps the entries: nothing is pending, yet RestoreUpdates can
  // bring the same three offers back. CommitUpdates is what drops them, together with deleted
  // record 2.
  Store.ApplyUpdates(All());
  EXPECT_EQ(OfferList(), "U1:11/10 D2:20/20 I5:50/50");
  EXPECT_FALSE(Store.UpdatesPending());

  // Restoring makes the update pending again with its original old values.
  Store.RestoreUpdates();
  EXPECT_TRUE(Store.UpdatesPending());
  Offers.clear();
  Store.ApplyUpdates(All());
  EXPECT_EQ(OfferList(), "U1:11/10 D2:20/20 I5:50/50");

  Store.CommitUpdates();
  EXPECT_EQ(Records(), "1=11 3=30 4=40 5=50");
  EXPECT_FALSE(Store.UpdatesPending());
  Store.SetFilterItemTypes({isUnmodified, isUpdated, isAppended, isDeleted});
  EXPECT_EQ(Records(), "1=11 3=30 4=40 5=50");  // the deleted record left the cache
}

TEST_F(CachedUpdates, SuspendedRunsTakeTheLaterAnswerAndRetryGoesBack) {
  Edit(1, 11);
  Edit(2, 21);
  Edit(3, 31);
  // Records 1 and 2 are suspended and take the answer given to record 3, which has no entry here
  // and so gets urApplied (4).
  Answers = {{1, urSuspended}, {2, urSuspended}};
  Store.ApplyUpdates(All());
  EXPECT_EQ(Records(), "1=11[U4] 2=21[U4] 3=31[U4] 4=40");

  Store.RestoreUpdates();
  Offers.clear();
  int retries = 0;
  OnApply = [&](int32_t id) {
    // The first offer of record 3 finds retries at 0 and is answered urRetry, which sends the run
    // back to record 1, since 1 and 2 are still suspended. The second finds retries at 1 and is
    // applied, which settles the three together.
    if (id == 3) Answers[3] = retries++ == 0 ? urRetry : urApplied;
  };
  Store.ApplyUpdates(All());
  // Offered again, their old values are those of the first offer's result.
  EXPECT_EQ(OfferList(), "U1:11/10 U2:21/20 U3:31/30 U1:11/11 U2:21/21 U3:31/31");
  EXPECT_EQ(Records(), "1=11[U4] 2=21[U4] 3=31[U4] 4=40");
}

TEST_F(CachedUpdates, AnOwnerThatRevertsARecordWhileApplying) {
  Edit(1, 11);
  Edit(2, 21);
  Edit(3, 31);
  Answers = {{1, urSkip}, {3, urAbort}};
  OnApply = [&](int32_t id) {
    // The cursor is on the record being offered, so this removes the entry of record 2 in the
    // middle of the run. The urApplied answer that follows leaves no mark on it, and the run goes
    // on to record 3.
    if (id == 2) Store.RevertRecord();
  };
  Store.ApplyUpdates(All());
  EXPECT_EQ(Records(), "1=11[U2] 2=20 3=31[U1] 4=40");
}

TEST_F(CachedUpdates, FailedApplyKeepsItsEntryThroughCommit) {
  Edit(1, 11);
  Edit(2, 21);
  Edit(3, 31);
  FailId = 2;
  Answers = {{2, urFail}};
  // The exception ends the run at record 2: record 1 is already applied (4), 2 has urFail (0) and
  // 3 was not reached (5).
  EXPECT_EQ(ErrorOf([&] { Store.ApplyUpdates(All()); }), "apply failed");
  EXPECT_EQ(Records(), "1=11[U4] 2=21[U0] 3=31[U5] 4=40");
  FailId = -1;
  Answers.clear();
  Offers.clear();
  Store.CommitUpdates();  // applies what is pending first
  EXPECT_EQ(OfferList(), "U2:21/20 U3:31/30");
  EXPECT_EQ(Records(), "1=11 2=21 3=31 4=40");

  Edit(4, 41);
  Answers = {{4, urFail}};
  Store.CommitUpdates();
  EXPECT_EQ(Records(), "1=11 2=21 3=31 4=41[U0]");
  // The offer took the new values as the old ones; restoring brings back
  // the values from before the change.
  GoToId(4);
  Store.GetOldRecord(B());
  EXPECT_EQ(IntOf(Val, B()), 41);
  Store.RestoreUpdates();
  Store.GetOldRecord(B());
  EXPECT_EQ(IntOf(Val, B()), 40);
}

TEST_F(CachedUpdates, OwnerValuesComeBackIntoTheRecord) {
  Add(5, 50);
  // Plays an owner that fills in a value while applying. What it writes into NewBuf is taken over
  // into the record after the offer, so Val goes from 50 to 99.
  OnApply = [&](int32_t) {
    int32_t generated = 99;
    Store.PutField(Val, NewBuf.data(), &generated, 0, false);
  };
  Store.ApplyUpdates(All());
  EXPECT_EQ(Records(), "1=10 2=20 3=30 4=40 5=99[A4]");
}

TEST_F(CachedUpdates, SwitchingOffCancelsAndLocalUpdatesAreNotListed) {
  Edit(1, 11);
  Store.SetCachedUpdates(false);
  EXPECT_EQ(Records(), "1=10 2=20 3=30 4=40");
  Store.SetCachedUpdates(true);
  Store.SetLocalUpdate(true);
  Edit(2, 21);
  Add(6, 60);
  EXPECT_EQ(Records(), "1=10 2=21 3=30 4=40 6=60");
  EXPECT_FALSE(Store.UpdatesPending());
}

TEST_F(CachedUpdates, RefreshRecordForgetsTheChange) {
  Edit(1, 11);
  GoToId(1);
  Store.GetRecord(B());
  Store.RefreshRecord(B());
  EXPECT_EQ(Records(), "1=11 2=20 3=30 4=40");
  EXPECT_FALSE(Store.UpdatesPending());
}

}  // namespace
}  // namespace nx
