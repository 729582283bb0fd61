// The in-memory record cache: records in block-manager items linked in
// display order, navigation, record numbers, bookmarks, inserting,
// updating and deleting records, and the per-item filter verdicts.
#include <atomic>
#include <cstdlib>
#include <utility>

#include "core/MemData.h"

namespace nx {

NX_DEFINE_CLASS(TCacheItem, TObject)
NX_DEFINE_CLASS_META(TMemData, TData, TDataClass)

namespace {

constexpr int PutRecordLine = 8383;
constexpr int UpdateRecordLine = 8495;

// The process-wide refresh counter: 1 when the module is initialised.
std::atomic<int32_t> RefreshCounter{1};

}  // namespace

// Returns the counter's new value, so the first call gives 2. Relaxed order is enough because the
// number only has to be unique; no other data is published with it.
int32_t NextRefreshIteration() noexcept {
  return RefreshCounter.fetch_add(1, std::memory_order_relaxed) + 1;
}

// ---------------------------------------------------------------------------
// Construction and data objects
// ---------------------------------------------------------------------------

TMemData::TMemData() {
  FIndexFields = std::make_shared<TNxObjectList>();
  BlockMan = std::make_shared<TBlockManager>();
  TMemData::InitData();
}

TMemData::~TMemData() {
  // An exception that left the destructor would end the process, so errors from closing stop here.
  try {
    Close();
  } catch (...) {
    // The store is going away.
  }
  FreeCalcBuffers();
}

void TMemData::CreateDataObjects() {
  TData::CreateDataObjects();
  FIndexFields = std::make_shared<TNxObjectList>();
  BlockMan = std::make_shared<TBlockManager>();
}

void TMemData::FreeDataObjects() {
  // A clone shares these objects with its source and only the owner drops its references here.
  if (!GetCloned()) {
    FIndexFields.reset();
    BlockMan.reset();
  }
  TData::FreeDataObjects();
}

// Forgets the records without releasing them; FreeData does that first and then calls this.
void TMemData::InitData() {
  FirstItem = LastItem = CurrentItem = nullptr;
  Cache = LastCacheItem = nullptr;
  FBOF = FEOF = true;
  FRowsFetched = 0;
  FRecordCount = 0;
  FRecordNoOffset = 0;
  FOrderSaved = false;
  if (!GetCloned()) {
    if (BlockMan) BlockMan->FirstFree = nullptr;
    // A new number per filling makes bookmarks from the earlier filling fail the comparison, so
    // their item pointers are not followed. A clone takes the number from its source in BindData
    // instead.
    FRefreshIteration = NextRefreshIteration();
  }
}

void TMemData::FreeData() {
  if (!GetCloned() && BlockMan) {
    bool visit = false;
    // With separately allocated strings, each record must be visited to release them. Otherwise
    // all strings lie in heap blocks and go in one step, and the records need a visit only when
    // other complex fields, such as blobs, exist.
    if (FStringHeap->SysGetMem()) {
      visit = FHasComplexFields;
    } else {
      FStringHeap->Clear();
      for (int32_t i = 0; i < FFields->Count() && !visit; ++i) {
        const TFieldDesc* f = FFields->Items(i);
        visit = f->IsComplex() && f->DataType() != dcAnsiTextRef &&
                f->DataType() != dcWideTextRef && f->DataType() != dcVarBytesRef;
      }
    }
    if (visit) {
      for (PItemHeader item = FirstItem; item; item = item->Next)
        FreeComplexFields(TBlockManager::GetRecordPtr(item), true);
      // Rollback images are in no record list and can be reached only through the cache entries.
      for (TCacheItem* c = Cache; c; c = c->Next)
        if (c->Item && c->Item->Rollback)
          FreeComplexFields(TBlockManager::GetRecordPtr(c->Item->Rollback), true);
    }
    // The loops above read items that live in the blocks, so the blocks are released last.
    FreeCacheEntries();
    FStringHeap->Clear();
    BlockMan->FreeAllBlocks();
  }
  InitData();
}

void TMemData::InitFields() {
  TData::InitFields();
  // The record size sets the distance between items in a block, so it has to be in place before
  // the first item is allocated.
  BlockMan->RecordSize = FRecordSize;
  if (!GetCloned()) UpdateIndexFields();
}

void TMemData::ClearFields() {
  FreeCalcBuffers();
  if (!GetCloned()) FIndexFields->Clear();
  TData::ClearFields();
}

void TMemData::Reopen() {
  TData::Reopen();
  // Filter verdicts and numbers are renewed before sorting, so the sort starts from a list
  // numbered under the present filter.
  if (!GetFilterText().empty()) FilterUpdated();
  if (GetIndexFieldCount() > 0) SortItems();
}

void TMemData::BindData(TData* Source) {
  TData::BindData(Source);
  auto* source = dynamic_cast<TMemData*>(Source);
  if (!source || !GetCloned()) return;
  // The clone works on the very same blocks and list, not on copies. Only its position is its own,
  // which is why CurrentItem starts at null.
  BlockMan = source->BlockMan;
  FirstItem = source->FirstItem;
  LastItem = source->LastItem;
  Cache = source->Cache;
  LastCacheItem = source->LastCacheItem;
  FIndexFields = source->FIndexFields;
  FIndexFieldNames = source->FIndexFieldNames;
  FOrderSaved = source->FOrderSaved;
  // With the source's number, a bookmark taken in either of the two can be followed by item
  // pointer in the other.
  FRefreshIteration = source->FRefreshIteration;
  CurrentItem = nullptr;
  FActive = true;
}

void TMemData::UnbindData() {
  if (!GetCloned()) return;
  FActive = false;
  TData::UnbindData();
  // The shared records stay with the source.
  FirstItem = LastItem = CurrentItem = nullptr;
  Cache = LastCacheItem = nullptr;
}

void TMemData::InternalUpdateClonedData() {
  // Inserting, deleting or sorting in the source can change the ends of the list, and the clone
  // holds its own copies of those pointers.
  if (auto* source = dynamic_cast<TMemData*>(FSourceData)) {
    FOrderSaved = source->FOrderSaved;
    FirstItem = source->FirstItem;
    LastItem = source->LastItem;
  }
  TData::InternalUpdateClonedData();
}

// ---------------------------------------------------------------------------
// Items
// ---------------------------------------------------------------------------

void TMemData::InitItem(PItemHeader Item) {
  // Allocated items carry leftovers of earlier use, so each field the cache relies on is reset.
  // Links are left to the caller, and Order 0 means not yet numbered.
  Item->Rollback = nullptr;
  Item->Status = isUnmodified;
  Item->UpdateResult = urNone;
  Item->FilterResult = fsNotChecked;
  Item->Order = 0;
  Item->SavedOrder = 0;
}

// Links a new item in front of the current one, or at the end when at EOF. Without a current item
// it goes before the first. The new item does not become current and has no number yet; AddRecord
// sees to both.
PItemHeader TMemData::InsertItem() {
  if (GetEOF()) return AppendItem();
  if (!CurrentItem) CurrentItem = FirstItem;
  PItemHeader item;
  BlockMan->AllocItem(item);
  InitItem(item);
  item->Next = CurrentItem;
  if (CurrentItem) {
    item->Prev = CurrentItem->Prev;
    if (item->Prev)
      item->Prev->Next = item;
    else
      FirstItem = item;
    CurrentItem->Prev = item;
  } else {
    item->Prev = nullptr;
    FirstItem = item;
  }
  if (!LastItem) LastItem = item;
  return item;
}

PItemHeader TMemData::AppendItem() {
  PItemHeader item;
  BlockMan->AllocItem(item);
  InitItem(item);
  item->Prev = LastItem;
  item->Next = nullptr;
  if (LastItem) {
    LastItem->Next = item;
    // Numbers the item right after its predecessor without looking at the filter; InitFetchedItems
    // and ReorderItems assign the numbers that allow for hidden records.
    item->Order = LastItem->Order + 1;
  } else {
    FirstItem = item;
    item->Order = 1;
  }
  LastItem = item;
  return item;
}

// Unlinks the item and moves the position if it stood there: in A, B, C deleting B leads to C, and
// deleting C leads to B. Deleting the sole item leaves the store at both BOF and EOF.
void TMemData::DeleteItem(PItemHeader Item) {
  if (!Item) return;
  PItemHeader prev = Item->Prev;
  PItemHeader next = Item->Next;
  if (!prev && !next) {
    FirstItem = LastItem = CurrentItem = nullptr;
    FBOF = FEOF = true;
  } else if (!prev) {
    FirstItem = next;
    next->Prev = nullptr;
    if (CurrentItem == Item) CurrentItem = next;
  } else if (!next) {
    LastItem = prev;
    prev->Next = nullptr;
    if (CurrentItem == Item) CurrentItem = prev;
  } else {
    prev->Next = next;
    next->Prev = prev;
    if (CurrentItem == Item) CurrentItem = next;
  }
  // Must come before FreeItem, which may release the whole block and the record with it.
  FreeComplexFields(TBlockManager::GetRecordPtr(Item), true);
  BlockMan->FreeItem(Item);
}

bool TMemData::SetToItem(PItemHeader Item) {
  // Reads the item's flag, so the pointer must lead into an existing block; SetToBookmark makes
  // sure of that with IsLiveItem.
  if (!Item || Item->Flag != flUsed) return false;
  CurrentItem = Item;
  FBOF = false;
  FEOF = false;
  return true;
}

bool TMemData::IsLiveItem(PItemHeader Item) const noexcept {
  if (!Item || !BlockMan) return false;
  // The block is looked up by address before the item is read, so a pointer into a block that is
  // gone is rejected without touching it.
  const PBlockHeader block = BlockMan->FindBlock(Item);
  if (!block) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(Item);
  const auto* first = reinterpret_cast<const uint8_t*>(BlockMan->BlockItem(block, 0));
  // The pointer must hit the start of an item: with items of 100 bytes, an offset of 300 is
  // accepted and 350 is not.
  const size_t itemSize = sizeof(TItemHeader) + static_cast<size_t>(BlockMan->RecordSize);
  // Rollback and restore items mark themselves: they are in no list.
  return static_cast<size_t>(p - first) % itemSize == 0 && Item->Flag == flUsed &&
         Item->Rollback != Item;
}

void TMemData::UpdateCachedBuffer(PItemHeader FItem, PItemHeader LItem) {
  // When calculated fields exist, OmitRecord has the callback fill a separate buffer instead. Null
  // bounds stand for the ends of the list, and both bounds are included.
  if (!FOnGetCachedBuffer || FCalcRecordSize != 0) return;
  if (!FItem) FItem = FirstItem;
  if (!LItem) LItem = LastItem;
  for (PItemHeader item = FItem; item; item = item->Next) {
    FOnGetCachedBuffer(TBlockManager::GetRecordPtr(item), nullptr);
    if (item == LItem) break;
  }
}

void TMemData::InitFetchedItems(PItemHeader FItem, bool NoCountData, bool FetchBack) {
  if (!FItem) return;
  // Numbers records fetched in front, counting down from the number FItem already has: with FItem
  // at 10, the next kept record before it gets 9. Hidden records use up no number, and the record
  // count is left alone.
  if (FetchBack) {
    int32_t n = FItem->Order;
    for (PItemHeader item = FItem; item; item = item->Prev)
      if (!OmitRecord(item)) item->Order = n--;
    return;
  }
  // Continues from the nearest kept record before the new ones, so after 40 the first kept new
  // record becomes 41.
  PItemHeader kept = FItem->Prev;
  while (kept && OmitRecord(kept)) kept = kept->Prev;
  int32_t n = kept ? kept->Order + 1 : 1;
  for (PItemHeader item = FItem; item; item = item->Next)
    if (!OmitRecord(item)) {
      item->Order = n++;
      if (!NoCountData) ++FRecordCount;
    }
}

// ---------------------------------------------------------------------------
// Position and reading
// ---------------------------------------------------------------------------

void TMemData::SetToBegin() {
  CurrentItem = nullptr;
  FBOF = true;
  // EOF is cleared only when there are records, so an empty store remains at both ends at once.
  // SetToEnd follows the same rule.
  if (LastItem) FEOF = false;
}

void TMemData::SetToEnd() {
  CurrentItem = nullptr;
  FEOF = true;
  if (FirstItem) FBOF = false;
}

void TMemData::GetRecord(void* RecBuf) {
  if (GetBOF() || GetEOF()) return;
  // With no usable current record the position moves on to the next visible one. GetNextRecord
  // calls back here only after stopping at a kept item, so the two do not recurse without end.
  if (!CurrentItem || OmitRecord(CurrentItem)) {
    GetNextRecord(RecBuf);
    return;
  }
  if (RecBuf) BlockMan->GetRecord(CurrentItem, RecBuf);
}

// Moves to the next kept record; a null RecBuf moves without copying. When none is left,
// CurrentItem becomes null and EOF is set, also when a start from BOF meets hidden records only.
void TMemData::GetNextRecord(void* RecBuf) {
  if (GetEOF()) return;
  PItemHeader item;
  if (GetBOF()) {
    FBOF = false;
    item = FirstItem;
  } else {
    item = CurrentItem ? CurrentItem->Next : FirstItem;
  }
  while (item && OmitRecord(item)) item = item->Next;
  if (!item) {
    CurrentItem = nullptr;
    FEOF = true;
    return;
  }
  CurrentItem = item;
  if (RecBuf) GetRecord(RecBuf);
}

void TMemData::GetPriorRecord(void* RecBuf) {
  if (GetBOF()) return;
  PItemHeader item;
  if (GetEOF()) {
    FEOF = false;
    item = LastItem;
  } else {
    item = CurrentItem ? CurrentItem->Prev : LastItem;
  }
  while (item && OmitRecord(item)) item = item->Prev;
  if (!item) {
    CurrentItem = nullptr;
    FBOF = true;
    return;
  }
  CurrentItem = item;
  if (RecBuf) GetRecord(RecBuf);
}

int32_t TMemData::GetRecordNo() const {
  // Order alone is not the number: ReorderItems may shift the offset instead of renumbering the
  // records behind the changed one.
  return CurrentItem ? CurrentItem->Order + FRecordNoOffset : 0;
}

// Walks to the record with the given number from whichever start is nearest. If no kept record has
// it, the position stays where it was.
void TMemData::SetRecordNo(int32_t Value) {
  if (!FirstItem || Value < 1) return;
  auto number = [this](PItemHeader item) { return item->Order + FRecordNoOffset; };
  PItemHeader s = CurrentItem ? CurrentItem : FirstItem;
  PItemHeader l = LastItem;
  while (l && OmitRecord(l)) l = l->Prev;
  if (!l) return;
  const int64_t dL = std::llabs(int64_t{number(l)} - Value);
  const int64_t dS = std::llabs(int64_t{number(s)} - Value);
  PItemHeader item;
  bool forward;
  // Value itself serves as the distance from the first record. With the last record at 100, the
  // current one at 40 and Value 45, the distances are 45, 55 and 5, so the walk starts at the
  // current record and goes forward.
  if (Value < dL && Value < dS) {
    item = FirstItem;
    forward = true;
  } else if (dL < dS) {
    item = l;
    forward = number(l) < Value;
  } else {
    item = s;
    forward = number(s) < Value;
  }
  while (item) {
    // Hidden records get Order 0, so their sum with the offset can equal Value by chance; the
    // filter test rules them out.
    if (number(item) == Value && !OmitRecord(item)) {
      CurrentItem = item;
      return;
    }
    if (forward) {
      // At the end of what is loaded, more records are requested before giving up.
      if (!item->Next) Fetch(false);
      item = item->Next;
    } else {
      item = item->Prev;
    }
  }
}

void TMemData::SetExpressionRecBuf(void* RecBuf) {
  if (RecBuf)
    ExpressionRecBuf = RecBuf;
  else
    ExpressionRecBuf = CurrentItem ? TBlockManager::GetRecordPtr(CurrentItem) : nullptr;
}

// ---------------------------------------------------------------------------
// Bookmarks
// ---------------------------------------------------------------------------

void TMemData::GetBookmark(PRecBookmark Bookmark) {
  // The item pointer is good only within this filling. The order number is kept beside it as a
  // second way to the record, with -1 for no record.
  Bookmark->RefreshIteration = FRefreshIteration;
  Bookmark->Item = CurrentItem;
  Bookmark->Order = CurrentItem ? GetRecordNo() : -1;
}

void TMemData::SetToBookmark(PRecBookmark Bookmark) {
  // The order of these tests matters: the pointer is looked up only for the same filling, and the
  // item is read only once it is known to be live.
  if (Bookmark && Bookmark->RefreshIteration == FRefreshIteration && IsLiveItem(Bookmark->Item) &&
      SetToItem(Bookmark->Item))
    return;
  TData::SetToBookmark(Bookmark);
}

bool TMemData::BookmarkValid(PRecBookmark Bookmark) {
  if (!Bookmark) return false;
  const bool sameFilling = Bookmark->RefreshIteration == FRefreshIteration;
  const bool live = sameFilling && IsLiveItem(Bookmark->Item);
  // Either the stored number or the item's present one may qualify. With 10 records, a bookmark
  // stored at 12 still passes when its item is live and now has order 8.
  bool valid = (Bookmark->Order != -1 && Bookmark->Order <= FRecordCount) ||
               (live && Bookmark->Item->Order != -1 && Bookmark->Item->Order <= FRecordCount);
  // Under a filter a number in range is not enough, since it may by now belong to another record;
  // the item itself must be live and kept.
  if (valid && sameFilling && Filtered()) valid = live && !OmitRecord(Bookmark->Item);
  return valid;
}

int32_t TMemData::CompareBookmarks(PRecBookmark Bookmark1, PRecBookmark Bookmark2) {
  if (Bookmark1 && Bookmark2 && Bookmark1->RefreshIteration == Bookmark2->RefreshIteration) {
    if (Bookmark1->Item == Bookmark2->Item) return 0;
    if (Bookmark1->RefreshIteration == FRefreshIteration && IsLiveItem(Bookmark1->Item) &&
        IsLiveItem(Bookmark2->Item)) {
      // The items' present orders are compared, not the numbers stored in the bookmarks, since
      // those may date from before an insert or a delete. The common offset does not matter to the
      // comparison.
      const int32_t o1 = Bookmark1->Item->Order;
      const int32_t o2 = Bookmark2->Item->Order;
      return o1 < o2 ? -1 : (o1 > o2 ? 1 : 0);
    }
  }
  return TData::CompareBookmarks(Bookmark1, Bookmark2);
}

// ---------------------------------------------------------------------------
// Changing records
// ---------------------------------------------------------------------------

void TMemData::PutRecord(void* RecBuf) {
  if (!CurrentItem) AssertFailed("Assertion failure", SMemDataSource, PutRecordLine);
  // The new values may change the verdict, so the old one is dropped and OmitRecord judges the
  // record afresh.
  CurrentItem->FilterResult = fsNotChecked;
  BlockMan->PutRecord(CurrentItem, RecBuf);
}

void TMemData::AppendRecord(void* RecBuf) {
  SetToEnd();
  InsertRecord(RecBuf);
}

void TMemData::InsertRecord(void* RecBuf) {
  const bool cached = FCachedUpdates && !FLocalUpdate;
  // Runs before the list is touched, so if it throws, no record is added. With cached updates the
  // insert is noted in the cache afterwards, unless it is a local update.
  if (!FCachedUpdates) InternalAppend(RecBuf);
  AddRecord(RecBuf);
  if (cached) AppendCacheEntry(CurrentItem);
}

void TMemData::CommitRecordBlobs(void* RecBuf) {
  if (!FHasBlobFields) return;
  for (int32_t i = 0; i < FFields->Count(); ++i) {
    const TFieldDesc* f = FFields->Items(i);
    // Child and calculated fields are passed over, and a blob field without an object needs no
    // commit.
    if (!f->IsBlob() || f->HasParent() || f->FieldDescKind() == fdkCalculated) continue;
    if (auto* blob = static_cast<TBlob*>(GetObjectRef(f, RecBuf))) blob->Commit();
  }
}

void TMemData::AddRecord(void* RecBuf) {
  PItemHeader remembered = CurrentItem;
  PItemHeader item = InsertItem();
  CurrentItem = item;
  PutRecord(RecBuf);
  CommitRecordBlobs(RecBuf);
  if (GetIndexFieldCount() > 0) {
    // The new item was linked next to the remembered record, so their comparison tells
    // MoveSortedRecord how the two relate. Without such a record -1 is passed.
    const int32_t d = remembered ? CompareRecords(TBlockManager::GetRecordPtr(item),
                                                  TBlockManager::GetRecordPtr(remembered))
                                 : -1;
    MoveSortedRecord(d);
  }
  // The status is set before the OmitRecord call below, because with cached updates the filter
  // also judges by status.
  if (FCachedUpdates && !FLocalUpdate) {
    item->Status = isAppended;
    item->UpdateResult = urNone;
  }
  // The count is raised first because ReorderItems reads it to choose which side to renumber.
  if (!OmitRecord(item)) ++FRecordCount;
  ReorderItems(item, 0);
}

void TMemData::UpdateRecord(void* RecBuf) {
  if (!CurrentItem) AssertFailed("Assertion failure", SMemDataSource, UpdateRecordLine);
  if (!FCachedUpdates)
    InternalUpdate(RecBuf);
  else if (!FLocalUpdate)
    CacheUpdate(CurrentItem);
  FFilterUseRollBack = false;
  // Also has to precede PutRecord: afterwards the old and new sort keys would be the same bytes.
  const int32_t d =
      GetIndexFieldCount() > 0 ? CompareRecords(RecBuf, TBlockManager::GetRecordPtr(CurrentItem))
                               : 0;
  PutRecord(RecBuf);
  if (d != 0) {
    MoveSortedRecord(d);
    // A move can affect numbers on both sides, so the whole list is renumbered, which also
    // recounts the visible records.
    ReorderItems(nullptr, 2);
  } else if (OmitRecord(CurrentItem)) {
    // Hidden now: counted out, and the records after it move up.
    --FRecordCount;
    ReorderItems(CurrentItem, 1);
  }
}

void TMemData::DeleteRecord() {
  if (!CurrentItem) return;
  // Deleting moves the position to the next record, so at the end of the loaded list more is
  // fetched first to provide one.
  if (!CurrentItem->Next) Fetch(false);
  if (FCachedUpdates && !FLocalUpdate) {
    CacheDelete();
    return;
  }
  if (!FCachedUpdates) {
    CheckFetched(TBlockManager::GetRecordPtr(CurrentItem), nullptr);
    // Comes before the record leaves the list, so a failure here keeps it.
    InternalDelete();
  }
  RemoveRecord();
}

void TMemData::RemoveRecord() {
  if (!CurrentItem) return;
  bool removed = false;
  if (FCachedUpdates) {
    // Read in advance because RevertRecord may change or remove the item. Reverting an appended
    // record takes it out already, so it must not be deleted or counted out a second time.
    const bool appended = CurrentItem->Status == isAppended;
    RevertRecord();
    removed = appended;
  }
  if (!removed) {
    DeleteItem(CurrentItem);
    --FRecordCount;
  }
  // CurrentItem is a neighbour of the deleted record by now, or null when the list became empty;
  // then only the clones are updated.
  ReorderItems(CurrentItem, 1);
}

void TMemData::PostRecord(void* RecBuf) {
  // The filter function is set aside while posting, so it cannot hide the record halfway through.
  // It is put back on failure as well.
  TFilterFunc filterFunc = std::exchange(FFilterFunc, nullptr);
  try {
    TData::PostRecord(RecBuf);
  } catch (...) {
    FFilterFunc = std::move(filterFunc);
    throw;
  }
  FFilterFunc = std::move(filterFunc);
  if (!FFilterFunc || !CurrentItem) return;
  if (GetIndexFieldCount() > 0) {
    // The post may have renumbered the whole list without the function:
    // judge every record again.
    FilterUpdated();
    return;
  }
  // Counted out already when the expression hides the record.
  const bool wasKept = CurrentItem->FilterResult != fsOmitted;
  CurrentItem->FilterResult = fsNotChecked;
  if (OmitRecord(CurrentItem) && wasKept) {
    --FRecordCount;
    ReorderItems(CurrentItem, 1);
  }
}

// ---------------------------------------------------------------------------
// Record numbers
// ---------------------------------------------------------------------------

void TMemData::ReorderItems(PItemHeader Item, int32_t Mode) {
  // Mode 0 follows an insert, 1 a removal or a record that became hidden, and 2 renumbers
  // everything. For 0 and 1 the caller has already adjusted FRecordCount; mode 2 counts anew.
  if ((!Item && Mode != 2) || !FirstItem) {
    UpdateClonedData();
    return;
  }
  int32_t c;
  if (Mode != 2) {
    PItemHeader ref = Item->Next ? Item->Next : Item->Prev;
    if (!ref) {
      Item->Order = OmitRecord(Item) ? 0 : 1;
      FRecordNoOffset = 0;
      UpdateClonedData();
      return;
    }
    c = ref->Order;
  } else {
    Item = FirstItem;
    c = 1;
  }
  const bool saveOrder = Mode == 2 && !FOrderSaved;
  // Renumbers the shorter side. With 100 records, a change near 80 runs forward to the end; a
  // change near 10 runs back to the start and shifts the offset for the records behind it.
  if (Mode == 2 || (FRecordCount + FRecordNoOffset) / 2 < c) {
    PItemHeader kept = Item->Prev;
    while (kept && OmitRecord(kept)) kept = kept->Prev;
    int32_t n;
    if (kept) {
      n = kept->Order + 1;
    } else {
      n = 1;
      FRecordNoOffset = 0;
    }
    int32_t count = 0;
    for (PItemHeader item = Item; item; item = item->Next) {
      // The first full pass keeps the earlier numbers in SavedOrder; FOrderSaved then stops later
      // passes from overwriting them.
      if (saveOrder) item->SavedOrder = item->Order;
      if (OmitRecord(item)) {
        item->Order = 0;
      } else {
        item->Order = n++;
        ++count;
      }
    }
    if (Mode == 2) FRecordCount = count;
  } else {
    PItemHeader kept = Item->Next;
    while (kept && OmitRecord(kept)) kept = kept->Next;
    int32_t n;
    // Example: a record goes in before number 10. It gets Order 9, the ones before it become 8
    // down to 0, and the offset rises from 0 to 1. The numbers are then 1 to 10, and the old
    // number 10 becomes 11 without being touched. Kept records can thus have an Order of 0 or
    // less.
    if (kept) {
      n = kept->Order - 1;
      if (Mode == 1)
        --FRecordNoOffset;
      else if (Mode == 0 && !OmitRecord(Item))
        ++FRecordNoOffset;
    } else {
      n = FRecordCount;
      FRecordNoOffset = 0;
    }
    for (PItemHeader item = Item; item; item = item->Prev)
      item->Order = OmitRecord(item) ? 0 : n--;
  }
  if (saveOrder) FOrderSaved = true;
  UpdateClonedData();
}

// ---------------------------------------------------------------------------
// Filter
// ---------------------------------------------------------------------------

void* TMemData::CalcBuffer(void*& Buf) {
  // Allocated on first use and sized by the present field layout, which is why ClearFields frees
  // the buffers.
  if (!Buf) Buf = Marshal::AllocHGlobal(static_cast<size_t>(FRecordSize + FCalcRecordSize));
  return Buf;
}

void TMemData::FreeCalcBuffers() noexcept {
  Marshal::FreeHGlobal(FCalcRecBuf);
  Marshal::FreeHGlobal(FCalcRecBuf2);
  FCalcRecBuf = FCalcRecBuf2 = nullptr;
}

bool TMemData::OmitRecord(PItemHeader Item) {
  if (!Item) return true;
  // A stored verdict is reused until something resets it, so changes to the data or filter must
  // clear FilterResult. During a record search verdicts are neither used nor stored, so a search
  // leaves the filter's results intact.
  if (Item->FilterResult != fsNotChecked && !FRecordSearch)
    return Item->FilterResult == fsOmitted;
  bool omit;
  if (FCachedUpdates && !FFilterItemTypes.Contains(Item->Status)) {
    omit = true;
  } else {
    void* rec = TBlockManager::GetRecordPtr(Item);
    // A side effect to know of: filter functions and expressions read their values through this
    // pointer, and it still points to the last judged record afterwards.
    ExpressionRecBuf = rec;
    TExpressionNode* expression = GetFilterExpression();
    if (FCalcRecordSize > 0 &&
        (FFilterFunc || FFilterMDFunc || (expression && expression->UseCalculatedFields))) {
      // Records in the blocks have no room for calculated fields, so a filter that may need them
      // gets a larger copy.
      void* calc = CalcBuffer(FCalcRecBuf);
      if (FOnGetCachedBuffer)
        FOnGetCachedBuffer(calc, rec);
      else
        std::memcpy(calc, rec, static_cast<size_t>(FRecordSize));
      ExpressionRecBuf = calc;
    }
    // The tests run from here in a fixed order, and the first failure spares the later ones,
    // including evaluation of the expression.
    bool pass = (!FFilterFunc || FFilterFunc(ExpressionRecBuf)) &&
                (!FFilterMDFunc || FFilterMDFunc(ExpressionRecBuf));
    if (pass && expression) {
      bool calcFieldUsed = false;
      pass = Eval(expression, calcFieldUsed).AsBoolean();
    }
    if (pass && FFilterRangeFunc && !FFilterRangeFunc(ExpressionRecBuf)) pass = false;
    omit = !pass;
  }
  if (!FRecordSearch) Item->FilterResult = omit ? fsOmitted : fsNotOmitted;
  return omit;
}

void TMemData::ClearItemsOmittedStatus() {
  for (PItemHeader item = FirstItem; item; item = item->Next) item->FilterResult = fsNotChecked;
}

void TMemData::FilterUpdated() {
  // Without this step the renumbering would go by the old verdicts.
  ClearItemsOmittedStatus();
  ReorderItems(nullptr, 2);
  FEOF = GetRecordCount() == 0;
}

void TMemData::SetFilterItemTypes(TItemTypes Value) {
  if (Value == FFilterItemTypes) return;
  TData::SetFilterItemTypes(Value);
  // An inactive store has nothing to judge yet, so the new types only take effect with later
  // records.
  if (FActive) FilterUpdated();
}

}  // namespace nx
