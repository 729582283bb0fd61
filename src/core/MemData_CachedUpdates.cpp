// Cached updates of the record cache: changed records keep their old values
// and are listed until the owner applies, commits, cancels or restores them.
#include <exception>
#include <vector>

#include "core/MemData.h"

namespace nx {

namespace {

constexpr int RefreshRecordLine = 8392;
constexpr int ApplyStatusLine = 9172;

inline void* Rec(PItemHeader Item) noexcept {
  return TBlockManager::GetRecordPtr(Item);
}

}  // namespace

void TData::SetCachedUpdates(bool Value) {
  if (Value == FCachedUpdates) return;
  // CancelUpdates runs while the flag is still on, so pending changes are undone before the mode
  // ends.
  if (!Value) CancelUpdates();
  FCachedUpdates = Value;
  // isDeleted is left out: a record deleted under cached updates stays in memory but is not among
  // the shown types.
  SetFilterItemTypes({isUnmodified, isUpdated, isAppended});
}

// ---------------------------------------------------------------------------
// The cache list
// ---------------------------------------------------------------------------

void TMemData::AddCacheItem(TCacheItem* CacheItem) {
  CacheItem->Next = nullptr;
  if (LastCacheItem)
    LastCacheItem->Next = CacheItem;
  else
    Cache = CacheItem;
  LastCacheItem = CacheItem;
}

// The list owns the entry from here on, and the entry only points at the record. Callers append a
// record once, when it leaves isUnmodified.
void TMemData::AppendCacheEntry(PItemHeader Item) {
  auto entry = std::make_unique<TCacheItem>();
  entry->Item = Item;
  AddCacheItem(entry.release());
}

// Takes the entry out of the list and hands its ownership to the caller; an unlisted record gives
// null and changes nothing.
TCacheItem* TMemData::UnlinkCacheEntry(PItemHeader Item) {
  TCacheItem* prev = nullptr;
  for (TCacheItem* c = Cache; c; prev = c, c = c->Next) {
    if (c->Item != Item) continue;
    if (prev)
      prev->Next = c->Next;
    else
      Cache = c->Next;
    // When the tail goes, its predecessor becomes the tail; for a single entry both Cache and
    // LastCacheItem end up null.
    if (LastCacheItem == c) LastCacheItem = prev;
    c->Next = nullptr;
    // ApplyUpdates and ApplyEntry compare this counter before and after calling the owner, to
    // learn cheaply that entries were removed meanwhile.
    ++FCacheRemovals;
    return c;
  }
  return nullptr;
}

void TMemData::RemoveItemFromCache(PItemHeader Item) {
  if (TCacheItem* entry = UnlinkCacheEntry(Item)) FreeCachedItem(entry);
}

void TMemData::FreeCachedItem(TCacheItem* CacheItem) {
  // Restore belongs to the entry and goes with it. The record and its Rollback are left alone.
  if (CacheItem->Restore) FreeSideItem(CacheItem->Restore);
  delete CacheItem;
}

// Drops the bookkeeping only: no record is reverted and no status changes.
void TMemData::FreeCacheEntries() {
  while (Cache) {
    TCacheItem* next = Cache->Next;
    FreeCachedItem(Cache);
    Cache = next;
  }
  LastCacheItem = nullptr;
}

// Builds a detached copy of a record's values. The copied bytes point at the same complex objects
// as Source, so the copy takes references of its own, which FreeSideItem gives back.
PItemHeader TMemData::NewSideItem(PItemHeader Source) {
  PItemHeader item;
  BlockMan->AllocItem(item);
  InitItem(item);
  // Marks an item that holds old values and is in no list.
  item->Rollback = item;
  BlockMan->CopyRecord(Source, item);
  AddRefComplexFields(Rec(item), false);
  return item;
}

void TMemData::FreeSideItem(PItemHeader Item) {
  // The references must be released while the block still holds the pointers to them.
  FreeComplexFields(Rec(Item), true);
  BlockMan->FreeItem(Item);
}

// ---------------------------------------------------------------------------
// Recording changes
// ---------------------------------------------------------------------------

void TMemData::CacheUpdate(PItemHeader Item) {
  // Must run before the new values are written, because the snapshot below is taken from the
  // record as it stands. Records with another status are already listed.
  if (Item->Status == isUnmodified) AppendCacheEntry(Item);
  // An appended record not yet applied stays isAppended and needs no old values: the origin has
  // never seen it. Once applied, a further change makes it an update.
  if (Item->Status != isAppended || Item->UpdateResult == urApplied) {
    Item->Status = isUpdated;
    // Only the first change takes a snapshot. If a value goes 5, 6, 7, Rollback still holds 5.
    if (!Item->Rollback) Item->Rollback = NewSideItem(Item);
    if (FHasBlobFields) {
      // A blob edited in place: the old content stays with the rollback in
      // a blob of its own.
      void* rollback = Rec(Item->Rollback);
      for (int32_t i = 0; i < FFields->Count(); ++i) {
        const TFieldDesc* f = FFields->Items(i);
        if (!f->IsBlob() || f->HasParent() || f->FieldDescKind() == fdkCalculated) continue;
        auto* blob = static_cast<TBlob*>(GetObjectRef(f, rollback));
        // A blob that already differs from the record's own has been separated by an earlier call
        // and is left as it is.
        if (!blob || !blob->CanRollback() || blob != GetObjectRef(f, Rec(Item))) continue;
        // The clone must be made before Commit, which ends the blob's ability to give back its old
        // content. The clone's reference passes to the rollback, and Release then drops the one
        // the rollback held on the shared blob.
        TRefPtr<TBlob> old = blob->Clone(true);
        blob->Commit();
        SetObjectRef(f, rollback, old.Detach());
        blob->Release();
      }
    }
  }
  Item->UpdateResult = urNone;
}

void TMemData::CacheDelete() {
  PItemHeader item = CurrentItem;
  switch (item->Status) {
    case isDeleted:
      // Leaving here keeps FRecordCount from being lowered twice for one record.
      return;
    case isUnmodified:
      AppendCacheEntry(item);
      item->Status = isDeleted;
      item->UpdateResult = urNone;
      break;
    case isAppended:
      if (item->UpdateResult != urApplied) {
        // The origin never received this record, so nothing has to be sent: entry and record both
        // disappear at once.
        RemoveItemFromCache(item);
        DeleteItem(item);
        break;
      }
      [[fallthrough]];
    case isUpdated: {
      // RollbackItem may move the record in a sorted list, so its neighbours are noted first.
      PItemHeader oldNext = item->Next;
      PItemHeader oldPrev = item->Prev;
      // The old values come back before the record is marked deleted, so ApplyEntry later offers
      // the delete with those values.
      if (item->Status == isUpdated) RollbackItem(item);
      item->Status = isDeleted;
      item->UpdateResult = urNone;
      item->Order = 0;
      // Picks whatever now stands at the old place. With A, B, C and B deleted, C->Prev is B if it
      // did not move; if the rollback sorted B behind C, it is A.
      if (oldNext)
        CurrentItem = oldNext->Prev ? oldNext->Prev : FirstItem;
      else
        CurrentItem = oldPrev ? oldPrev->Next : LastItem;
      break;
    }
  }
  if (CurrentItem) CurrentItem->FilterResult = fsNotChecked;
  // A deleted record may still be in the item list but no longer counts; RevertItem adds it back.
  --FRecordCount;
  ReorderItems(CurrentItem, 1);
}

void TMemData::RefreshRecord(void* RecBuf) {
  if (!CurrentItem) AssertFailed("Assertion failure", SMemDataSource, RefreshRecordLine);
  // Any pending change to the current record is forgotten, not reverted: RecBuf supplies the
  // values that count as unmodified from now on.
  RemoveItemFromCache(CurrentItem);
  // The old values are no longer needed: give their references back.
  if (CurrentItem->Rollback) {
    FreeSideItem(CurrentItem->Rollback);
    CurrentItem->Rollback = nullptr;
  }
  CurrentItem->Status = isUnmodified;
  CurrentItem->UpdateResult = urNone;
  PutRecord(RecBuf);
}

// ---------------------------------------------------------------------------
// Undoing changes
// ---------------------------------------------------------------------------

void TMemData::RollbackItem(PItemHeader Item) {
  PItemHeader rollback = Item->Rollback;
  if (!rollback) return;
  void* rec = Rec(Item);
  void* old = Rec(rollback);
  if (FHasBlobFields) {
    for (int32_t i = 0; i < FFields->Count(); ++i) {
      const TFieldDesc* f = FFields->Items(i);
      if (!f->IsBlob() || f->HasParent() || f->FieldDescKind() == fdkCalculated) continue;
      auto* blob = static_cast<TBlob*>(GetObjectRef(f, rec));
      auto* oldBlob = static_cast<TBlob*>(GetObjectRef(f, old));
      if (!blob || !oldBlob || blob == oldBlob) continue;
      // The record keeps its blob object, with the old content.
      blob->AddRef();
      blob->SetData(oldBlob->GetData());
      SetObjectRef(f, old, blob);
      oldBlob->Release();
    }
  }
  // Compared now, because the copy below overwrites the current values and the result is needed
  // afterwards to move the record.
  const int32_t d = GetIndexFieldCount() > 0 ? CompareRecords(old, rec) : 0;
  FreeComplexFields(rec, true);
  BlockMan->CopyRecord(rollback, Item);
  // The references travelled with the copied bytes, so only the block is freed. FreeSideItem would
  // release objects the record now uses.
  BlockMan->FreeItem(rollback);
  Item->Rollback = nullptr;
  if (GetIndexFieldCount() > 0) MoveItemSorted(Item, d);
}

// Callers unlink the cache entry first, since an appended record is destroyed here and a listed
// entry would be left pointing at it.
void TMemData::RevertItem(PItemHeader Item) {
  switch (Item->Status) {
    case isUpdated:
      RollbackItem(Item);
      Item->Status = isUnmodified;
      [[fallthrough]];
    case isUnmodified:
      Item->UpdateResult = urNone;
      Item->FilterResult = fsNotChecked;
      break;
    case isAppended:
      DeleteItem(Item);
      --FRecordCount;
      break;
    case isDeleted:
      // No values need restoring: CacheDelete already rolled back an updated record before marking
      // it.
      Item->Status = isUnmodified;
      Item->UpdateResult = urNone;
      Item->FilterResult = fsNotChecked;
      ++FRecordCount;
      break;
  }
  InternalCacheChanged();
}

void TMemData::RevertRecord() {
  if (!CurrentItem) return;
  // Unlinking also tells a running ApplyUpdates that the entry is gone. The entry is then freed on
  // both paths, even if reverting throws.
  TCacheItem* entry = UnlinkCacheEntry(CurrentItem);
  if (!entry) return;
  try {
    RevertItem(entry->Item);
  } catch (...) {
    FreeCachedItem(entry);
    throw;
  }
  FreeCachedItem(entry);
}

void TMemData::CancelUpdates() {
  if (!Cache) return;
  InternalCacheCanceled();
  while (Cache) {
    TCacheItem* entry = Cache;
    // Each entry leaves the list before its record is reverted, so after an exception the list
    // holds just the entries not yet handled.
    Cache = entry->Next;
    if (!Cache) LastCacheItem = nullptr;
    ++FCacheRemovals;
    try {
      RevertItem(entry->Item);
    } catch (...) {
      FreeCachedItem(entry);
      throw;
    }
    FreeCachedItem(entry);
  }
  LastCacheItem = nullptr;
  ReorderItems(nullptr, 2);
}

// ---------------------------------------------------------------------------
// Applying
// ---------------------------------------------------------------------------

bool TMemData::IsLastOfStatus(const TCacheItem* Entry) const noexcept {
  for (const TCacheItem* c = Entry->Next; c; c = c->Next)
    if (c->Item->Status == Entry->Item->Status) return false;
  return true;
}

// Compares addresses without reading Entry, so it can be asked about an entry that has been freed.
// Null gives false.
bool TMemData::IsCacheEntry(const TCacheItem* Entry) const noexcept {
  for (const TCacheItem* c = Cache; c; c = c->Next)
    if (c == Entry) return true;
  return false;
}

// Offers one change to the owner through ApplyRecord. Action is a reference so that a value set
// before an exception still reaches ApplyUpdates.
void TMemData::ApplyEntry(TCacheItem* Entry, const TUpdateRecKinds& UpdateRecKinds, void* NewBuf,
                          void* OldBuf, bool& Resort, TUpdateRecAction& Action) {
  PItemHeader item = Entry->Item;
  void* rec = Rec(item);
  const size_t size = static_cast<size_t>(FRecordSize);
  TUpdateRecAction& action = Action;
  // Whether the owner closed the store or dropped this change (for example
  // with RevertRecord) while it was offered: then its record may be gone.
  const uint32_t removals = FCacheRemovals;
  auto dropped = [&] {
    return !FActive || (removals != FCacheRemovals && !IsCacheEntry(Entry));
  };
  // The owner may change the new values (for example ones the origin
  // generated): they go back into the record.
  auto takeNewValues = [&] {
    // The comparison needs the record's previous values, so it precedes the copy. A nonzero result
    // means the index fields changed and the record must move.
    const int32_t d = GetIndexFieldCount() > 0 ? CompareRecords(NewBuf, rec) : 0;
    std::memcpy(rec, NewBuf, size);
    return d;
  };
  switch (item->Status) {
    case isUpdated:
      // A kind that was not requested leaves Action untouched, which is urFail from ApplyUpdates,
      // so the entry stays pending.
      if (!UpdateRecKinds.test(ukUpdate)) break;
      std::memcpy(NewBuf, rec, size);
      std::memcpy(OldBuf, Rec(item->Rollback), size);
      ApplyRecord(ukUpdate, action, IsLastOfStatus(Entry));
      if (action != urSkip && !dropped()) {
        const int32_t d = takeNewValues();
        // Keeps the values from before the first apply for RestoreUpdates. With 5 edited to 7,
        // Restore becomes 5 and Rollback 7; after a later edit to 9 is applied, Restore is still 5
        // and Rollback 9.
        if (!Entry->Restore) Entry->Restore = NewSideItem(item->Rollback);
        FreeComplexFields(Rec(item->Rollback), true);
        BlockMan->CopyRecord(item, item->Rollback);
        AddRefComplexFields(Rec(item->Rollback), false);
        if (d != 0) {
          Resort = true;
          MoveItemSorted(item, d);
        }
      }
      break;
    case isAppended:
      if (!UpdateRecKinds.test(ukInsert)) break;
      std::memcpy(NewBuf, rec, size);
      // An appended record has no old values, so both buffers receive the same bytes.
      std::memcpy(OldBuf, rec, size);
      ApplyRecord(ukInsert, action, IsLastOfStatus(Entry));
      // The record may already be destroyed here, so rec must not be touched.
      if (dropped()) break;
      if (const int32_t d = takeNewValues(); d != 0) {
        Resort = true;
        MoveItemSorted(item, d);
      }
      break;
    case isDeleted:
      if (!UpdateRecKinds.test(ukDelete)) break;
      std::memcpy(NewBuf, rec, size);
      std::memcpy(OldBuf, rec, size);
      ApplyRecord(ukDelete, action, IsLastOfStatus(Entry));
      break;
    default:
      // A listed record is updated, appended or deleted; an unmodified one in the cache breaks
      // that rule.
      AssertFailed("Assertion failure", SMemDataSource, ApplyStatusLine);
  }
}

void TMemData::ApplyUpdates(const TUpdateRecKinds& UpdateRecKinds) {
  if (!FCachedUpdates) return;
  // Buffers of the owner's, or of our own when it gave none.
  std::vector<uint8_t> ownNew, ownOld;
  void* newBuf = FNewCacheRecBuf;
  void* oldBuf = FOldCacheRecBuf;
  if (!newBuf) {
    ownNew.resize(static_cast<size_t>(FRecordSize));
    newBuf = ownNew.data();
  }
  if (!oldBuf) {
    ownOld.resize(static_cast<size_t>(FRecordSize));
    oldBuf = ownOld.data();
  }

  // The walk makes each offered record current, so that calls such as RevertRecord act on it. The
  // former position returns at the end, unless that record has been removed.
  PItemHeader remembered = CurrentItem;
  FInCacheProcessing = true;
  auto finish = [&] {
    FInCacheProcessing = false;
    if (FActive && (!remembered || IsLiveItem(remembered))) CurrentItem = remembered;
  };
  bool resort = false;
  try {
    TCacheItem* entry = Cache;
    TCacheItem* suspended = nullptr;
    while (entry) {
      // Applied entries stay listed until CommitUpdates, so a repeated call must pass over them.
      if (entry->Item->UpdateResult == urApplied) {
        entry = entry->Next;
        continue;
      }
      // Read beforehand, because the owner may cause entry to be freed during the call.
      TCacheItem* next = entry->Next;
      CurrentItem = entry->Item;
      const uint32_t removals = FCacheRemovals;
      // If an exception comes before the owner decides, the entry is recorded as failed.
      TUpdateRecAction action = urFail;
      std::exception_ptr failure;
      try {
        ApplyEntry(entry, UpdateRecKinds, newBuf, oldBuf, resort, action);
      } catch (...) {
        // Held back so that the result can be recorded first, then thrown again below.
        failure = std::current_exception();
      }
      // The owner closed the store: its entries are gone.
      if (!FActive) {
        FInCacheProcessing = false;
        if (failure) std::rethrow_exception(failure);
        return;
      }
      if (removals != FCacheRemovals && !IsCacheEntry(entry)) {
        // The owner dropped this entry (and perhaps others): nothing is
        // recorded, and the walk goes on from the next entry still listed.
        if (suspended && !IsCacheEntry(suspended)) suspended = nullptr;
        entry = IsCacheEntry(next) ? next : nullptr;
        if (failure) std::rethrow_exception(failure);
        continue;
      }
      // Suspended entries wait for the next other result and share it. If A and B are suspended
      // and C is applied, all three become urApplied.
      if (action != urSuspended)
        for (TCacheItem* c = suspended; c && c != entry; c = c->Next) c->Item->UpdateResult = action;
      entry->Item->UpdateResult = action;
      if (failure) std::rethrow_exception(failure);
      if (action == urRetry) {
        // A retry goes back to the first suspended entry, so the whole batch is offered again;
        // with none suspended, the same entry is repeated.
        if (suspended) entry = suspended;
      } else {
        if (action == urSuspended) {
          if (!suspended) suspended = entry;
        } else {
          suspended = nullptr;
        }
        entry = entry->Next;
      }
    }
    DoAfterApplyUpdates();
  } catch (...) {
    finish();
    throw;
  }
  finish();
  // Done after the walk, because several records may have changed their index values.
  if (resort) ReorderItems(nullptr, 2);
  InternalCacheApplied();
}

void TMemData::CommitUpdates() {
  // Changes still pending are offered first. Those that do not end as urApplied keep their entries
  // and old values below.
  if (GetUpdatesPending()) {
    TUpdateRecKinds all;
    all.set();
    ApplyUpdates(all);
  }
  FInCacheProcessing = true;
  try {
    TCacheItem* prev = nullptr;
    TCacheItem* entry = Cache;
    while (entry) {
      TCacheItem* next = entry->Next;
      PItemHeader item = entry->Item;
      if (item->UpdateResult != urApplied) {
        prev = entry;
        entry = next;
        continue;
      }
      if (prev)
        prev->Next = next;
      else
        Cache = next;
      if (LastCacheItem == entry) LastCacheItem = prev;
      ++FCacheRemovals;
      // This also discards Restore, so RestoreUpdates can no longer bring back a committed change.
      FreeCachedItem(entry);
      if (item->Rollback) {
        FreeSideItem(item->Rollback);
        item->Rollback = nullptr;
      }
      if (item->Status == isDeleted) {
        // Only now does the deleted record leave memory; FRecordCount was already lowered by
        // CacheDelete.
        DeleteItem(item);
      } else {
        item->Status = isUnmodified;
        item->UpdateResult = urNone;
      }
      entry = next;
    }
  } catch (...) {
    FInCacheProcessing = false;
    throw;
  }
  FInCacheProcessing = false;
}

// Makes applied but uncommitted changes pending again and gives them back their earlier old
// values, so they can be applied anew or cancelled.
void TMemData::RestoreUpdates() {
  if (!FCachedUpdates) return;
  for (TCacheItem* c = Cache; c; c = c->Next) {
    PItemHeader item = c->Item;
    if (c->Restore) {
      if (item->Rollback) {
        FreeComplexFields(Rec(item->Rollback), true);
        BlockMan->CopyRecord(c->Restore, item->Rollback);
        // Rollback took over the references with the bytes, so only the empty block is freed.
        BlockMan->FreeItem(c->Restore);
      } else {
        // Rollback is null when the record was deleted after its update was applied; the side item
        // is then handed over whole.
        item->Rollback = c->Restore;
      }
      c->Restore = nullptr;
    }
    item->UpdateResult = urNone;
  }
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------

bool TMemData::GetUpdatesPending() {
  for (TCacheItem* c = Cache; c; c = c->Next)
    if (c->Item->UpdateResult != urApplied) return true;
  return false;
}

// Appended records are ignored, as are changes already applied.
bool TMemData::HasUpdatedOrDeletedRecords() {
  for (TCacheItem* c = Cache; c; c = c->Next)
    if ((c->Item->Status == isUpdated || c->Item->Status == isDeleted) &&
        c->Item->UpdateResult != urApplied)
      return true;
  return false;
}

TItemStatus TMemData::GetUpdateStatus() {
  return CurrentItem ? CurrentItem->Status : isUnmodified;
}

TUpdateRecAction TMemData::GetUpdateResult() {
  return CurrentItem ? CurrentItem->UpdateResult : urNone;
}

// The buffers remain the caller's, and each needs room for FRecordSize bytes. For a null one
// ApplyUpdates uses a temporary buffer.
void TMemData::SetCacheRecBuf(void* NewBuf, void* OldBuf) {
  FNewCacheRecBuf = NewBuf;
  FOldCacheRecBuf = OldBuf;
}

void TMemData::GetOldRecord(void* RecBuf) {
  if (GetBOF() || GetEOF() || !CurrentItem) return;
  // A record hidden by the filter is passed over. GetNextRecord moves the position, and may leave
  // no current record.
  if (OmitRecord(CurrentItem)) {
    GetNextRecord(RecBuf);
    if (!CurrentItem) return;
  }
  // Without a Rollback the record's present values are its old ones.
  BlockMan->GetRecord(CurrentItem->Rollback ? CurrentItem->Rollback : CurrentItem, RecBuf);
}

}  // namespace nx
