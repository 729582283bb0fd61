// The generic record set: executing its command, fetching rows block by
// block into the record cache, forward-only operation over one reused
// block, break and cancel, and the updating table with its key, data and
// identity fields.
#include <cstring>
#include <mutex>

#include "core/NxAccess.h"

namespace nx {

// Executes a command, reads its rows into the record cache block by block, and works out the key
// and data fields of the updating table. Opening executes, builds the fields where needed and
// fetches one block or all; later, moving past the cached rows fetches more. The command's cursor
// state decides whether a fetch is tried at all. A forward-only set refills its one block, so
// earlier items do not survive a fetch. The key and data field lists are cached and must be
// cleared when the settings they come from change.
NX_DEFINE_CLASS_META(TNxRecordSet, TMemData, TDataClass)
NX_DEFINE_CLASS(TSQLGenerator, TObject)
NX_DEFINE_CLASS(TSmartFetchInfo, TObject)

namespace {

// Source lines named by this part's assertion failures.
constexpr int CanDisconnectLine = 6631;
constexpr int RecordSetGetPropLine = 6743;
constexpr int RecordSetSetPropLine = 6814;
constexpr int FillKeyFieldDescsLine = 4889;

// The largest block: its item count is 16 bits wide.
constexpr int32_t MaxFetchRows = 65535;


// Compares addresses: the range runs from item 0 up to, but not including, the place just after
// the last item. InternalFetch uses it to see whether CurrentItem points into a block it is about
// to free.
bool ItemInBlock(const TBlockManager& BlockMan, PItemHeader Item, PBlockHeader Block) noexcept {
  if (!Item || !Block) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(Item);
  const auto* first = reinterpret_cast<const uint8_t*>(BlockMan.BlockItem(Block, 0));
  const auto* end = reinterpret_cast<const uint8_t*>(BlockMan.BlockItem(Block, Block->ItemCount));
  return p >= first && p < end;
}

// Takes the free items of a block whose item headers are set off the block
// manager's free list.
void UnlinkFreeItems(TBlockManager& BlockMan, PBlockHeader Block) noexcept {
  for (int32_t i = 0; i < Block->ItemCount; ++i) {
    PItemHeader item = BlockMan.BlockItem(Block, i);
    if (item->Flag != flFree) continue;
    // The head has no item before it to relink, so the list start moves on instead.
    if (item == BlockMan.FirstFree) {
      BlockMan.FirstFree = item->Next;
      if (BlockMan.FirstFree) BlockMan.FirstFree->Prev = nullptr;
    } else {
      if (item->Prev) item->Prev->Next = item->Next;
      if (item->Next) item->Next->Prev = item->Prev;
    }
    item->Prev = item->Next = nullptr;
    item->Flag = 0;
  }
}

}  // namespace

// Returns one trimmed name per call and moves Pos behind its semicolon. With "ID; NAME" the first
// call gives ID and Pos 3, the second NAME and Pos 8, the length, which ends a caller's loop. An
// empty part such as in "A;;B" gives an empty name.
std::u16string ExtractFieldName(const std::u16string& Fields, size_t& Pos) {
  if (Pos >= Fields.size()) {
    Pos = Fields.size();
    return std::u16string();
  }
  size_t end = Fields.find(u';', Pos);
  if (end == std::u16string::npos) end = Fields.size();
  std::u16string name(Trim(std::u16string_view(Fields).substr(Pos, end - Pos)));
  Pos = end < Fields.size() ? end + 1 : end;
  return name;
}

// ---------------------------------------------------------------------------
// TSmartFetchInfo
// ---------------------------------------------------------------------------

TSmartFetchInfo::TSmartFetchInfo(TSQLGenerator& SQLGenerator)
    : FSQLGenerator(SQLGenerator.CloneGenerator()), FParamsInfo(std::make_unique<TDAParamsInfo>()) {}

// ---------------------------------------------------------------------------
// Creation
// ---------------------------------------------------------------------------

TNxRecordSet::TNxRecordSet()
    : FFetchRows(25), FTablesInfo(std::make_unique<TNxTablesInfo>()) {}

// Virtual calls made from here reach this class's versions, since the derived part is already
// destroyed.
TNxRecordSet::~TNxRecordSet() {
  try {
    Close();
  } catch (...) {
    // The record set is going away.
  }
  // Repeated outside the try block because Close may have thrown before it got to freeing the
  // buffer.
  FreeFetchBuffer();
  FCommand.reset();
  FTablesInfo.reset();
}

void TNxRecordSet::Init() {
  if (FCommand) return;
  CreateCommand();
  if (!FCommand) AssertFailed("Assertion failure", SNxAccessUnit, __LINE__);
  // Made anew because the class of the table entries is known only once the command exists.
  FTablesInfo = std::make_unique<TNxTablesInfo>(GetTableInfoClass());
}

// Creation takes two steps: until Init has run there is no command, and members such as SetSQL and
// Prepare, which use FCommand unchecked, must not be called.
std::unique_ptr<TNxRecordSet> NewRecordSet(TNxRecordSetClass Class) {
  std::unique_ptr<TNxRecordSet> recordSet = Class->CreateAs<TNxRecordSet>();
  recordSet->Init();
  return recordSet;
}

void TNxRecordSet::SetCommand(std::unique_ptr<TNxCommand> Value) {
  FCommand = std::move(Value);
}

TNxConnection* TNxRecordSet::GetConnection() const noexcept {
  // Null is a valid answer here, as the command may not have been created yet.
  return FCommand ? FCommand->GetConnection() : nullptr;
}

TObject* TNxRecordSet::GetComponent() const noexcept {
  return FCommand ? FCommand->Component() : nullptr;
}

void TNxRecordSet::SetComponent(TObject* Value) noexcept {
  if (FCommand) FCommand->SetComponent(Value);
}

TTableInfoClass TNxRecordSet::GetTableInfoClass() const {
  return FCommand ? FCommand->MetaClass().GetTableInfoClass() : &TNxTableInfo::StaticClass();
}

TNxTableInfo* TNxRecordSet::GetUpdatingTableInfo() const {
  // The index can be -1, or point past the list after UnPrepare has cleared it; both mean there is
  // no updating table.
  if (FUpdatingTableInfoIdx < 0 || FUpdatingTableInfoIdx >= FTablesInfo->Count()) return nullptr;
  return FTablesInfo->GetItem(FUpdatingTableInfoIdx);
}

void TNxRecordSet::SetConnection(TNxConnection* Value) {
  FCommand->SetConnection(Value);
}

void TNxRecordSet::SetTransaction(TNxTransaction* Value) {
  FCommand->SetTransaction(Value);
}

void TNxRecordSet::SetSQL(const std::u16string& Value) {
  FCommand->SetSQL(Value);
}

void TNxRecordSet::SetTrimFixedChar(bool Value) {
  TMemData::SetTrimFixedChar(Value);
  if (FCommand) FCommand->SetTrimFixedChar(Value);
}

bool TNxRecordSet::NeedConvertEOL() const {
  const TNxConnection* connection = GetConnection();
  return connection && connection->ConvertEOL();
}

TFieldDescType TNxRecordSet::GetFieldDescType() const {
  return &TNxFieldDesc::StaticClass();
}

bool TNxRecordSet::NeedInitFieldsOnPrepare() {
  return FCommand->CommandType() == ctCursor;
}

bool TNxRecordSet::NeedInitFieldsOnFetch() {
  // Fields that are already there are kept, so a repeated execution does not build them again.
  return FFields->Count() == 0;
}

// ---------------------------------------------------------------------------
// Prepare, open, close
// ---------------------------------------------------------------------------

void TNxRecordSet::InternalPrepare() {
  FCommand->Prepare();
}

void TNxRecordSet::InternalUnPrepare() {
  FCommand->Unprepare();
}

void TNxRecordSet::Prepare() {
  if (FPrepared) return;
  TMemData::Prepare();
  if (!NeedInitFieldsOnPrepare()) return;
  try {
    InitFields();
  } catch (...) {
    // Takes back what the base class did. With the flag still set, the next Prepare would return
    // at once and the fields would stay missing.
    FPrepared = false;
    InternalUnPrepare();
    throw;
  }
}

void TNxRecordSet::UnPrepare() {
  try {
    TMemData::UnPrepare();
  } catch (...) {
    // The table list is emptied on failure as well, so that no entries of the old statement
    // remain.
    FTablesInfo->Clear();
    throw;
  }
  FTablesInfo->Clear();
}

void TNxRecordSet::Disconnect() {
  // Goes straight to InternalUnPrepare and so, unlike UnPrepare, does not clear FTablesInfo here.
  InternalUnPrepare();
  FPrepared = false;
}

void TNxRecordSet::InternalOpen(bool DisableInitFields) {
  // A break requested during an earlier opening must not stop this one.
  FWaitForFetchBreak = false;
  FNoCountData = false;
  TMemData::InternalOpen(DisableInitFields);
  FEOF = false;
  try {
    ExecFetch(DisableInitFields);
  } catch (...) {
    // After a failure a set that was prepared beforehand stays prepared, and one that was not is
    // unprepared again. The cursor state is put back to match, but only if execution had got past
    // csExecuting.
    if (!FPrepared) InternalUnPrepare();
    if (FCommand->GetCursorState() > csExecuting)
      FCommand->SetCursorState(FPrepared ? csPrepared : csInactive);
    throw;
  }
}

void TNxRecordSet::InternalClose() {
  FNoCountData = false;
  FExtFieldsInfoInited = false;
  FreeFetchBuffer();
}

void TNxRecordSet::InternalNotifyClonedData() {
  // A handler takes the place of the base notification; the two are not both run.
  if (FOnDataChanged)
    FOnDataChanged();
  else
    TMemData::InternalNotifyClonedData();
}

void TNxRecordSet::Reopen() {
  if (GetCloned()) return;
  if (IsFullReopen()) {
    TMemData::Reopen();
    return;
  }
  // Executes the same statement again: the cursor goes back to prepared and the cached rows are
  // dropped, while the field list stays. That is why InternalOpen is called with True below.
  if (FCommand->GetCursorState() > csPrepared) FCommand->SetCursorState(csPrepared);
  FreeData();
  InitData();
  if (FOnReopen) FOnReopen();
  InternalOpen(true);
  if (Filtered()) FilterUpdated();
}

void TNxRecordSet::CloseCommand() {
  FCommand->Close();
  FCommand->SetCursorState(csInactive);
  // RowsReturn goes by this type, so it answers false after the command was closed.
  FCommand->SetCommandType(ctUnknown);
}

bool TNxRecordSet::CanDisconnect() {
  if (!FCommand) AssertFailed("Assertion failure", SNxAccessUnit, CanDisconnectLine);
  const TCursorState state = FCommand->GetCursorState();
  // Between these two states the cursor may still have rows to deliver, which a disconnect would
  // lose.
  return state == csInactive || state == csFetched;
}

bool TNxRecordSet::RowsReturn() {
  return FCommand->CommandType() == ctCursor;
}

// ---------------------------------------------------------------------------
// Execute and fetch
// ---------------------------------------------------------------------------

void TNxRecordSet::ExecCommand(int32_t Iters, int32_t Offset) {
  TParamDescs& params = FCommand->Params();
  // Only the first parameter's array size is looked at; it stands for all the parameters of the
  // statement.
  const bool single =
      Iters == 1 && Offset == 0 && (params.Count() == 0 || params[0]->GetArraySize() <= 1);
  if (single) {
    // Batch settings left from an earlier run are reset, so that a plain Execute does not pick
    // them up.
    FCommand->SetProp(prBatchIters, Variant(int32_t{1}));
    FCommand->SetProp(prBatchOffset, Variant(int32_t{0}));
    FCommand->Execute();
  } else {
    FCommand->ExecuteBatch(Iters, Offset);
  }
  // A break requested before or during the execution is dropped; only one made after this point
  // stops the fetching.
  FWaitForFetchBreak = false;
}

void TNxRecordSet::ExecFetch(bool DisableInitFields) {
  TParamDescs& params = FCommand->Params();
  const int32_t iters = FCommand->BatchIters();
  const int32_t offset = FCommand->BatchOffset();
  // Any sign of a batch, such as 10 iterations or an array in the first parameter, passes the
  // command's own settings on. Everything else runs once from offset 0.
  if (iters != 1 || offset != 0 || (params.Count() > 0 && params[0]->GetArraySize() > 1))
    ExecCommand(iters, offset);
  else
    ExecCommand(1, 0);

  // Fields are built here unless the caller forbids it or they already exist. RequiredReInitFields
  // overrides the caller's wish, and an unprepared set builds them on each opening that allows it.
  if ((!DisableInitFields || RequiredReInitFields()) && (!FPrepared || NeedInitFieldsOnFetch()))
    InitFields();

  try {
    if (FFetchAll)
      FetchAll();
    else
      Fetch(false);
  } catch (...) {
    // The handler is told of the failure before the exception goes on to the caller.
    if (FAfterExecFetch) FAfterExecFetch(false);
    throw;
  }
  if (FAfterExecFetch) FAfterExecFetch(true);
}

void TNxRecordSet::FetchAll() {
  // Ends at the first fetch without rows, which includes a fetch cancelled by the handler.
  while (Fetch(false)) {
  }
}

void TNxRecordSet::BreakFetch() {
  // Only sets a flag, so a block being read is completed. The next fetch that gets as far as
  // DoBeforeFetch throws SFetchBreak, and the flag stays set until the next execution or opening.
  FWaitForFetchBreak = true;
}

void TNxRecordSet::FreeFetchBuffer() {
  Marshal::FreeHGlobal(FFetchBuffer);
  // InternalFetch tests this pointer to decide whether it has to allocate a buffer for a new
  // block.
  FFetchBuffer = nullptr;
  FFetchBufferSize = 0;
}

void TNxRecordSet::DoBeforeFetch(bool& Cancel) {
  if (FWaitForFetchBreak) throw Exception(SFetchBreak);
  Cancel = false;
  if (!FOnBeforeFetch) return;
  FOnBeforeFetch(Cancel);
  if (Cancel) {
    const TCursorState state = FCommand->GetCursorState();
    // A cancel counts as the end of the data: with the state at csFetched, later calls of Fetch
    // return without reading or asking the handler again. The rows already cached stay.
    if (state == csFetching || state == csFetchingAll) FCommand->SetCursorState(csFetched);
  }
}

void TNxRecordSet::DoAfterFetch() {
  if (FOnAfterFetch) FOnAfterFetch();
  UpdateClonedData();
}

bool TNxRecordSet::Fetch(bool FetchBack) {
  // A clone reads through its source, holding the source's section and not its own.
  if (GetCloned()) {
    auto* source = dynamic_cast<TMemData*>(FSourceData);
    if (!source) return false;
    std::unique_lock<TCriticalSection> lock;
    // The section comes back already entered. With adopt_lock the guard does not enter it a second
    // time but leaves it on every way out; a null section means no guard.
    if (TCriticalSection* section = source->AcquireCloneSection())
      lock = std::unique_lock<TCriticalSection>(*section, std::adopt_lock);
    return source->Fetch(FetchBack);
  }
  std::unique_lock<TCriticalSection> lock;
  if (TCriticalSection* section = AcquireCloneSection())
    lock = std::unique_lock<TCriticalSection>(*section, std::adopt_lock);

  bool result = false;
  const TCursorState state = FCommand->GetCursorState();
  // In these two states there is nothing to read, and neither handler is called.
  if (state != csInactive && state != csFetched) {
    bool cancel = false;
    DoBeforeFetch(cancel);
    if (cancel) return false;
    try {
      result = InternalFetch(FetchBack);
    } catch (...) {
      // Marks the end in the direction of the failed fetch, so that moving on stops there.
      if (FetchBack)
        FBOF = true;
      else
        FEOF = true;
      DoAfterFetch();
      throw;
    }
    DoAfterFetch();
  }
  if (FCommand->GetCursorState() == csFetched && NeedUnPrepareAfterFetch()) {
    // The type is kept across the unprepare because RowsReturn and NeedInitFieldsOnPrepare still
    // ask for it afterwards.
    const TCommandType commandType = FCommand->CommandType();
    InternalUnPrepare();
    FCommand->SetCommandType(commandType);
    // The statement is no longer prepared, so the next Prepare must not return early.
    FPrepared = false;
  }
  return result;
}

namespace {

// The fields whose values FreeComplexFields frees (blobs included) and
// whose slots a new block starts empty, in field order: for a walk over the
// records of a block that looks at the field list once.
std::vector<const TFieldDesc*> ComplexFieldList(const TFieldDescs& Fields) {
  std::vector<const TFieldDesc*> list;
  for (int32_t f = 0; f < Fields.Count(); ++f) {
    const TFieldDesc* field = Fields.Items(f);
    if (field->IsComplex() && !field->HasParent() && field->FieldDescKind() != fdkCalculated)
      list.push_back(field);
  }
  return list;
}

}  // namespace

// Each complex slot holds a pointer. Setting it to null marks it as empty, so that a later release
// does not follow whatever the memory held before.
void TNxRecordSet::InitBlock(PBlockHeader Block) {
  if (!FHasComplexFields) return;
  const std::vector<const TFieldDesc*> complex = ComplexFieldList(*FFields);
  if (complex.empty()) return;
  for (int32_t i = 0; i < Block->ItemCount; ++i) {
    uint8_t* rec = TBlockManager::GetRecordPtr(BlockMan->BlockItem(Block, i));
    for (const TFieldDesc* field : complex) std::memset(rec + field->DataOffset(), 0, sizeof(void*));
  }
}

// Returns true only if at least one row was added to the cache. When a fetch brings no row or
// throws, the block is taken out again; an exception that ProcessFetchedException accepts becomes
// a plain false.
bool TNxRecordSet::InternalFetch(bool FetchBack) {
  if (FCommand->GetCursorState() < csFetching) FCommand->SetCursorState(csFetching);
  if (!FetchingAccessible(FetchBack)) return false;

  // Frees what the records of a block hold; the block's complex slots are
  // empty afterwards (InitBlock), so this may run more than once.
  auto clearBlock = [this](PBlockHeader Block) {
    if (!FHasComplexFields) return;
    // As FreeComplexFields on each record, the field list walked once.
    if (!GetCloned()) {
      const std::vector<const TFieldDesc*> complex = ComplexFieldList(*FFields);
      for (int32_t i = 0; i < Block->ItemCount && !complex.empty(); ++i) {
        void* rec = TBlockManager::GetRecordPtr(BlockMan->BlockItem(Block, i));
        for (const TFieldDesc* field : complex) FreeComplexField(rec, field);
      }
    }
    InitBlock(Block);
  };

  PBlockHeader block;
  // A reused block holds the cache's items: once it is cleared, the cache
  // has no records left to fall back to.
  const bool reused = BlockMan->FirstBlock && (FUniDirectional || CanFetchBack());
  if (reused) {
    block = BlockMan->FirstBlock;
    // Must come before the block is filled: CreateBlockStruct puts unused items on the free list,
    // and an item already there would be linked twice.
    UnlinkFreeItems(*BlockMan, block);
    // As FreeComplexFields on each record in use, the field list walked once.
    if (FHasComplexFields && !GetCloned()) {
      const std::vector<const TFieldDesc*> complex = ComplexFieldList(*FFields);
      for (int32_t i = 0; i < block->ItemCount && !complex.empty(); ++i) {
        PItemHeader item = BlockMan->BlockItem(block, i);
        // Only used items still hold values; those of the unused ones were freed when the block
        // was last set up.
        if (item->Flag != flUsed) continue;
        void* rec = TBlockManager::GetRecordPtr(item);
        for (const TFieldDesc* field : complex) FreeComplexField(rec, field);
      }
    }
  } else {
    // The cast loses nothing, because SetProp accepts row counts from 1 to 65535 only.
    BlockMan->AllocBlock(block, static_cast<uint16_t>(FFetchRows));
    try {
      // Allocated once and then used for the following blocks, until the data ends or the row
      // count changes.
      if (!FFetchBuffer) AllocFetchBuffer();
    } catch (...) {
      // The clean-up below is not yet in force here, so the new block is freed by hand.
      BlockMan->FreeBlock(block);
      throw;
    }
  }
  InitBlock(block);

  // Remembered so that dropBlock can put the cache back to where it stood before this fetch.
  const PItemHeader firstItem = FirstItem;
  const PItemHeader lastItem = LastItem;
  const int32_t recordCount = FRecordCount;
  const int32_t rowsFetched = FRowsFetched;
  const bool noCountData = FNoCountData;
  bool linked = false;
  // The cache without the block: the items it had before (none when they
  // lived in the block), its counts as they were, and the block freed.
  auto dropBlock = [&] {
    clearBlock(block);
    if (linked) UnlinkFreeItems(*BlockMan, block);
    // The current item would otherwise point into freed memory.
    if (reused || ItemInBlock(*BlockMan, CurrentItem, block)) CurrentItem = nullptr;
    if (reused) {
      FirstItem = LastItem = nullptr;
    } else {
      FirstItem = firstItem;
      LastItem = lastItem;
      // CreateBlockStruct may already have linked these items to the new block, so the links are
      // cut again.
      if (FirstItem) FirstItem->Prev = nullptr;
      if (LastItem) LastItem->Next = nullptr;
    }
    FRecordCount = recordCount;
    FRowsFetched = rowsFetched;
    FNoCountData = noCountData;
    BlockMan->FreeBlock(block);
  };

  try {
    FLastRowsObtained = 0;
    FetchBlock(block, FetchBack, FLastRowsObtained);
    if (FLastRowsObtained > block->ItemCount)
      AssertFailed("Assertion failure", SNxAccessUnit, __LINE__);
    if (FLastRowsObtained > 0) {
      // Set before the call, so that a failure after items went on the free list still has them
      // taken off before the block is freed.
      linked = true;
      CreateBlockStruct(block, FLastRowsObtained, FetchBack);
      ProcessFetchedBlock(block, FetchBack);
      const TCursorState state = FCommand->GetCursorState();
      // The last block has been read, so the buffer is not needed any more.
      if (state == csInactive || state == csFetched) FreeFetchBuffer();
      return true;
    }
  } catch (Exception& E) {
    // The cache is repaired first, so that it is consistent whether the exception is swallowed or
    // thrown on.
    dropBlock();
    if (!ProcessFetchedException(E)) throw;
    return false;
  } catch (...) {
    dropBlock();
    throw;
  }

  dropBlock();
  FreeFetchBuffer();
  ProcessNoResult(FetchBack);
  // Nothing was ever fetched. (After a reused block the counts of the rows
  // read through it stay.)
  if (!BlockMan->FirstBlock && !reused) InitData();
  return false;
}

void TNxRecordSet::CreateBlockStruct(PBlockHeader Block, int32_t Count, bool FetchBack) {
  // Read before the items are set up: in a reused block the old first and last items are among
  // those that InitItem is about to treat. The numbers are put back before the new rows are
  // numbered.
  const int32_t firstOrder = FirstItem ? FirstItem->Order : 0;
  const int32_t lastOrder = LastItem ? LastItem->Order : 0;

  for (int32_t i = 0; i < Count; ++i) {
    PItemHeader item = BlockMan->BlockItem(Block, i);
    item->Block = Block;
    item->Flag = flUsed;
    InitItem(item);
  }
  // A block of 25 that received 7 rows has items 7 to 24 left over. They go to the head of the
  // free list, from where the cache can use them for new records.
  for (int32_t i = Count; i < Block->ItemCount; ++i) {
    PItemHeader item = BlockMan->BlockItem(Block, i);
    item->Prev = nullptr;
    item->Block = Block;
    item->Flag = flFree;
    item->Rollback = nullptr;
    item->Status = isUnmodified;
    item->UpdateResult = urNone;
    item->Next = BlockMan->FirstFree;
    if (BlockMan->FirstFree) BlockMan->FirstFree->Prev = item;
    BlockMan->FirstFree = item;
    // Unused items must not hold values, since later clean-up of a reused block looks at used
    // items only.
    if (FHasComplexFields) FreeComplexFields(TBlockManager::GetRecordPtr(item), true);
  }
  Block->UsedItems = static_cast<uint16_t>(Count);

  PItemHeader firstNew;
  PItemHeader lastNew;
  if (!FetchBack) {
    firstNew = BlockMan->BlockItem(Block, 0);
    lastNew = BlockMan->BlockItem(Block, Count - 1);
    // A forward-only set starts over with each block; otherwise the first row ever fetched stays
    // the first.
    if (FUniDirectional || !FirstItem) FirstItem = firstNew;
    if (LastItem) LastItem->Order = lastOrder;
    for (int32_t i = 0; i < Count; ++i) {
      PItemHeader item = BlockMan->BlockItem(Block, i);
      item->Prev = LastItem;
      item->Next = nullptr;
      // Numbering goes on from the last row: after 25 comes 26. The first row of an empty cache
      // gets 1.
      item->Order = LastItem ? LastItem->Order + 1 : 1;
      // In a reused block the old last item may have just become free, and its Next then belongs
      // to the free list and must not be overwritten.
      if (LastItem && LastItem->Flag != flFree) LastItem->Next = item;
      LastItem = item;
    }
  } else {
    firstNew = BlockMan->BlockItem(Block, 0);
    lastNew = BlockMan->BlockItem(Block, Count - 1);
    if (!LastItem) LastItem = lastNew;
    if (FirstItem) FirstItem->Order = firstOrder;
    // Runs from the last row to the first and puts each in front, so the rows keep their order
    // within the block.
    for (int32_t i = Count - 1; i >= 0; --i) {
      PItemHeader item = BlockMan->BlockItem(Block, i);
      item->Prev = nullptr;
      item->Next = FirstItem;
      // Counts down from the first cached row; with an empty cache the last row gets the record
      // count as its number.
      item->Order = FirstItem ? FirstItem->Order - 1 : FRecordCount;
      if (FirstItem) FirstItem->Prev = item;
      FirstItem = item;
    }
  }
  // Closes the list at both ends. In a reused block the first item was linked back to the old last
  // item, which lies in the same block.
  FirstItem->Prev = nullptr;
  LastItem->Next = nullptr;
  UpdateCachedBuffer(firstNew, lastNew);
  InitFetchedBlock(Block, Count, FetchBack);

  if (!FetchBack) {
    if (!FNoCountData) FRowsFetched += Count;
    // Set after the addition, so the short block itself is still counted: blocks of 25, 25 and 7
    // rows give 57, and later blocks add nothing.
    if (Count < Block->ItemCount) FNoCountData = true;
  }
}

void TNxRecordSet::InitFetchedBlock(PBlockHeader Block, int32_t RowsFetched, bool FetchBack) {
  // With a filter and block by block reading, the count depends on which rows pass, so the items
  // are gone through one by one. The start is the new row nearest to the cached ones, which is the
  // last row when fetching backwards. Otherwise all rows are added at once.
  if (Filtered() && !FFetchAll) {
    InitFetchedItems(BlockMan->BlockItem(Block, FetchBack ? RowsFetched - 1 : 0), FNoCountData,
                     FetchBack);
  } else if (!FetchBack && !FNoCountData) {
    FRecordCount += RowsFetched;
  }
}

// ---------------------------------------------------------------------------
// Navigation
// ---------------------------------------------------------------------------

void TNxRecordSet::GetNextRecord(void* RecBuf) {
  if (GetEOF()) return;
  auto atEnd = [this] {
    CurrentItem = nullptr;
    FEOF = true;
  };
  // An empty cache is filled first, so that FirstItem can serve as the starting point below.
  if (!FirstItem && !Fetch(false)) {
    atEnd();
    return;
  }
  // No current item means a position before the first row.
  PItemHeader item = CurrentItem ? CurrentItem->Next : FirstItem;
  while (true) {
    if (!item) {
      // Kept because the fetch appends behind it: its Next is then the first new row. A
      // forward-only set has refilled its block, so it starts at FirstItem instead.
      const PItemHeader oldLast = LastItem;
      if (!Fetch(false)) {
        atEnd();
        return;
      }
      if (FUniDirectional || CanFetchBack()) {
        FirstItem->Prev = nullptr;
        LastItem->Next = nullptr;
      }
      item = (FUniDirectional || !oldLast) ? FirstItem : oldLast->Next;
      continue;
    }
    // Omitted rows are passed over, and running out of them leads to the next fetch, so one call
    // can read several blocks until a row fits.
    if (!OmitRecord(item)) break;
    item = item->Next;
  }
  CurrentItem = item;
  FBOF = false;
  FEOF = false;
  // A null buffer moves the position without copying the record.
  if (RecBuf) BlockMan->GetRecord(item, RecBuf);
}

void TNxRecordSet::GetPriorRecord(void* RecBuf) {
  // The earlier rows were overwritten by later blocks, so going back ends at the beginning at
  // once.
  if (FUniDirectional) {
    FBOF = true;
    CurrentItem = nullptr;
    return;
  }
  // If the cursor cannot fetch backwards, all earlier rows are in the cache and the base class can
  // walk them.
  if (!CanFetchBack()) {
    TMemData::GetPriorRecord(RecBuf);
    return;
  }
  if (GetBOF()) return;
  auto atBegin = [this] {
    CurrentItem = nullptr;
    FBOF = true;
  };
  if (!LastItem && !Fetch(true)) {
    atBegin();
    return;
  }
  PItemHeader item = CurrentItem ? CurrentItem->Prev : LastItem;
  while (true) {
    if (!item) {
      const PItemHeader oldFirst = FirstItem;
      if (!Fetch(true)) {
        atBegin();
        return;
      }
      FirstItem->Prev = nullptr;
      LastItem->Next = nullptr;
      item = oldFirst ? oldFirst->Prev : LastItem;
      // After a refilled block the old first item is again the first and has no Prev, so reading
      // starts from the last row of the block.
      if (!item) item = LastItem;
      continue;
    }
    if (!OmitRecord(item)) break;
    item = item->Prev;
  }
  CurrentItem = item;
  FBOF = false;
  FEOF = false;
  if (RecBuf) BlockMan->GetRecord(item, RecBuf);
}

void TNxRecordSet::DeleteRecord() {
  if (!FUniDirectional) {
    TMemData::DeleteRecord();
    return;
  }
  if (!CurrentItem) return;
  InternalDelete();
  if (CurrentItem->Next) {
    // If the removal leaves a single row, that row takes over the number of the deleted one.
    const int32_t order = CurrentItem->Order;
    RemoveRecord();
    if (CurrentItem && !CurrentItem->Prev && !CurrentItem->Next) CurrentItem->Order = order;
    return;
  }
  // The last record of the block: the rows of the next block take its
  // place and number on from the one before it.
  --CurrentItem->Order;
  --FRecordCount;
  // If the fetch dropped the block, CurrentItem is null and there is nothing left to delete. If no
  // block was read, the item still exists and is removed here.
  if (Fetch(false))
    CurrentItem = FirstItem;
  else if (CurrentItem)
    DeleteItem(CurrentItem);
}

void TNxRecordSet::FilterUpdated() {
  const TCursorState state = FCommand->GetCursorState();
  const bool fetching = state != csInactive && state < csFetched;
  TMemData::FilterUpdated();
  // Rows still to be fetched may pass the new filter, so the end reached under the old one no
  // longer holds.
  if (fetching) FEOF = false;
}

void TNxRecordSet::CheckIndexFields() {
  // Sorting needs all rows in the cache at once, while a forward-only set keeps a single block.
  if (FUniDirectional) throw Exception(SIndexFieldNamesUniDirectional);
}

void TNxRecordSet::SetSortDefaults(TSortColumn& SortColumn) {
  TMemData::SetSortDefaults(SortColumn);
  if (const TNxConnection* connection = GetConnection())
    SortColumn.SortType = connection->DefaultSortType();
}

void TNxRecordSet::SortItems() {
  // The remaining rows have to be read before sorting, or they would be appended later without
  // regard to the order.
  if (FOrderSaved || GetIndexFieldCount() > 0) FetchAll();
  TMemData::SortItems();
}

// ---------------------------------------------------------------------------
// Date buffers of the data-mapping converters
// ---------------------------------------------------------------------------

void* TNxRecordSet::GetBufForDataMappingConverter(void* Source, uint16_t DataType, bool HasParent,
                                                  bool NeedConvert) {
  TDateFormat format;
  size_t size;
  switch (DataType) {
    case dcDate:
      format = dfDate;
      size = 4;
      break;
    case dcTime:
      format = dfTime;
      size = 4;
      break;
    case dcDateTime:
      format = dfMSecs;
      size = 8;
      break;
    default:
      // Other types are used in place: the caller gets its own pointer back and must not free it
      // as a new buffer.
      return Source;
  }
  // The buffer passes to the caller, who has to free it. Without NeedConvert it is returned
  // unfilled.
  void* buf = Marshal::AllocHGlobal(size);
  if (NeedConvert) {
    try {
      MetaClass().GetDateFromBuf(Source, buf, HasParent, format);
    } catch (...) {
      Marshal::FreeHGlobal(buf);
      throw;
    }
  }
  return buf;
}

// The way back from the buffer: writes the date in Source to Dest in the record's own form, using
// the same format per type as above. It does not free Source, and it ignores types that had no
// buffer of their own.
void TNxRecordSet::PutBufAfterDataMappingConverter(void* Source, void* Dest, uint16_t DataType,
                                                   bool HasParent) {
  switch (DataType) {
    case dcDate:
      MetaClass().PutDateToBuf(Source, Dest, HasParent, dfDate);
      break;
    case dcTime:
      MetaClass().PutDateToBuf(Source, Dest, HasParent, dfTime);
      break;
    case dcDateTime:
      MetaClass().PutDateToBuf(Source, Dest, HasParent, dfMSecs);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// Updating table, key and data fields
// ---------------------------------------------------------------------------

void TNxRecordSet::InitUpdatingTableIdx() {
  const std::u16string name = FCommand->GetSQLInfo().NormalizeName(FUpdatingTable, false, false);
  FUpdTableIsArtificial = false;
  if (FTablesInfo->Count() > 0) {
    // Without a name given, the first table of the query is the one to update.
    if (name.empty()) {
      FUpdatingTableInfoIdx = 0;
      return;
    }
    // The full name goes before an alias and an alias before a simple name, so a table called X is
    // preferred to another one with alias X.
    int32_t index = FTablesInfo->IndexByName(name);
    if (index < 0) index = FTablesInfo->IndexByAlias(name);
    if (index < 0) index = FindTableInfoBySimpleName(name);
    if (index < 0) throw Exception(Format(SWrongUpdatingTable, UnicodeToAnsi(name).c_str()));
    FUpdatingTableInfoIdx = index;
  } else if (!name.empty()) {
    // The query gave no tables, so an entry is made from the property alone and flagged as
    // artificial.
    FTablesInfo->Add()->SetTableName(name);
    FUpdatingTableInfoIdx = 0;
    FUpdTableIsArtificial = true;
  } else {
    FUpdatingTableInfoIdx = -1;
  }
}

// Appends to the list without clearing it first, in the order of the names. With CheckFields an
// unknown name throws; without it the name is left out, which lets a key column be absent from the
// result.
void TNxRecordSet::FillFieldDescs(TFieldDescArray& FieldDescs, const std::u16string& FieldNames,
                                  bool CheckFields) {
  const TSQLInfo& info = FCommand->GetSQLInfo();
  size_t pos = 0;
  while (pos < FieldNames.size()) {
    const std::u16string name = info.NormalizeName(ExtractFieldName(FieldNames, pos), false, true);
    if (name.empty()) continue;
    if (TFieldDesc* field = FindField(name))
      FieldDescs.push_back(field);
    else if (CheckFields)
      throw Exception(Format(SFieldNotFound, UnicodeToAnsi(name).c_str()));
  }
}

void TNxRecordSet::GetKeyFieldDescs(TFieldDescArray& KeyFieldDescs, bool ForceUseAllFields) {
  // The two forms of the key list are cached apart, but only if they can differ; otherwise both
  // requests share slot 0.
  const int slot = ForceUseAllFields && CanUseAllKeyFields() ? 1 : 0;
  if (FKeyFieldDescsIsCached[slot]) {
    KeyFieldDescs = FCachedKeyFieldDescs[slot];
    return;
  }
  KeyFieldDescs.clear();
  // Key fields set by the user come first. An identity field alone serves as the key unless it is
  // just a part of a larger one, in which case the key list is asked for.
  if (!FKeyFields.empty())
    FillFieldDescs(KeyFieldDescs, FKeyFields, true);
  else if (!FIdentityField || FIdentityIsPartOfComplexPK)
    FillKeyFieldDescs(KeyFieldDescs, slot == 1);
  else
    KeyFieldDescs.push_back(FIdentityField);
  FCachedKeyFieldDescs[slot] = KeyFieldDescs;
  // Set last, so that a failure while filling does not leave an incomplete list marked as cached.
  FKeyFieldDescsIsCached[slot] = true;
}

void TNxRecordSet::FillKeyFieldDescs(TFieldDescArray& KeyFieldDescs, bool /*ForceUseAllFields*/) {
  KeyFieldDescs.clear();
  const TNxTableInfo* table = GetUpdatingTableInfo();
  // Without an updating table the key list is empty, and the caller caches it like any other.
  if (!table) return;
  if (!FGetDBKeyList) AssertFailed("Assertion failure", SNxAccessUnit, FillKeyFieldDescsLine);
  FillFieldDescs(KeyFieldDescs, FGetDBKeyList(table->TableName(), std::u16string()), false);
}

void TNxRecordSet::GetDataFieldDescs(TFieldDescArray& DataFieldDescs, bool ForceUseAllFields) {
  const int slot = ForceUseAllFields ? 1 : 0;
  if (FDataFieldDescsIsCached[slot]) {
    DataFieldDescs = FCachedDataFieldDescs[slot];
    return;
  }
  FillDataFieldDescs(DataFieldDescs, ForceUseAllFields);
  FCachedDataFieldDescs[slot] = DataFieldDescs;
  FDataFieldDescsIsCached[slot] = true;
}

bool TNxRecordSet::CheckField(const TFieldDesc* Field, bool ForceUseAllFields) {
  if (Field->HasParent() || Field->FieldDescKind() != fdkData) return false;
  const auto* nxField = dynamic_cast<const TNxFieldDesc*>(Field);
  // In a join only the fields of the updating table pass, unless all fields are forced. A field
  // that is no TNxFieldDesc counts as having no table.
  if (!ForceUseAllFields &&
      (nxField ? nxField->TableInfo() : nullptr) != GetUpdatingTableInfo())
    return false;
  if (Field == FIdentityField && !IdentityFieldIsData()) return false;
  return !Field->ReadOnly();
}

void TNxRecordSet::FillDataFieldDescs(TFieldDescArray& DataFieldDescs, bool ForceUseAllFields) {
  DataFieldDescs.clear();
  for (int32_t i = 0; i < FFields->Count(); ++i) {
    TFieldDesc* field = FFields->Items(i);
    if (field->HasParent()) {
      if (!field->Updateable()) continue;
      TFieldDesc* root = field;
      while (root->ParentField()) root = root->ParentField();
      // Attributes lead to their outermost parent, which is added once. Only the last entry is
      // compared, so this relies on the attributes of one object standing next to each other.
      if ((DataFieldDescs.empty() || DataFieldDescs.back() != root) &&
          CheckField(root, ForceUseAllFields))
        DataFieldDescs.push_back(root);
    } else if ((field->Updateable() || field->DataType() == dcNestedTable) &&
               CheckField(field, ForceUseAllFields)) {
      DataFieldDescs.push_back(field);
    }
  }
}

void TNxRecordSet::GetKeyAndDataFields(TKeyAndDataFields& KeyAndDataFields,
                                       bool ForceUseAllFields) {
  GetKeyFieldDescs(KeyAndDataFields.KeyFieldDescs, ForceUseAllFields);
  GetDataFieldDescs(KeyAndDataFields.DataFieldDescs, ForceUseAllFields);
}

void TNxRecordSet::ClearCachedKeyFieldDescs() {
  for (int slot = 0; slot < 2; ++slot) {
    FCachedKeyFieldDescs[slot].clear();
    FKeyFieldDescsIsCached[slot] = false;
  }
}

// The caches hold plain pointers to field descriptors, so they must be cleared before those
// descriptors are destroyed. Afterwards GetUpdatingTableInfo gives null until InitUpdatingTableIdx
// has run.
void TNxRecordSet::ClearCachedFieldDescs() {
  ClearCachedKeyFieldDescs();
  for (int slot = 0; slot < 2; ++slot) {
    FCachedDataFieldDescs[slot].clear();
    FDataFieldDescsIsCached[slot] = false;
  }
  FExtFieldsInfoInited = false;
  FUpdatingTableInfoIdx = -1;
  FIdentityField = nullptr;
}

// InitUpdatingTableIdx has to run before, since only fields of the updating table are considered.
// The first auto-increment field in field order is taken.
void TNxRecordSet::DetectIdentityField() {
  FIdentityField = nullptr;
  const TNxTableInfo* table = GetUpdatingTableInfo();
  if (!table) return;
  for (int32_t i = 0; i < FFields->Count(); ++i) {
    auto* field = dynamic_cast<TNxFieldDesc*>(FFields->Items(i));
    if (field && field->FieldDescKind() == fdkData && field->IsAutoIncrement() &&
        field->TableInfo() == table) {
      FIdentityField = field;
      return;
    }
  }
}

void TNxRecordSet::DetectKeyGeneratorField() {
  FKeyGeneratorField = nullptr;
  if (FKeyFields.empty()) return;
  // Only the first name counts: "ID;NAME" gives the field ID, or null if the result has no such
  // field.
  size_t pos = 0;
  const std::u16string name =
      FCommand->GetSQLInfo().NormalizeName(ExtractFieldName(FKeyFields, pos), false, true);
  FKeyGeneratorField = dynamic_cast<TNxFieldDesc*>(FindField(name));
}

void TNxRecordSet::SetFieldsReadOnly() {
  const TNxTableInfo* table = GetUpdatingTableInfo();
  for (int32_t i = 0; i < FFields->Count(); ++i)
    if (auto* field = dynamic_cast<TNxFieldDesc*>(FFields->Items(i)))
      field->SetFieldReadOnly(FSetFieldsReadOnly, table);
}

// ---------------------------------------------------------------------------
// Property ids
// ---------------------------------------------------------------------------

bool TNxRecordSet::SetProp(int32_t Prop, const Variant& Value) {
  switch (Prop) {
    case prUniDirectional:
      FUniDirectional = Value.AsBoolean();
      // Reading everything through one reused block would leave only the last rows, so the two
      // settings exclude each other. The prFetchAll case keeps to the same rule.
      if (FUniDirectional) FFetchAll = false;
      break;
    case prFetchRows: {
      const int32_t rows = Value.AsInteger();
      if (rows < 1 || rows > MaxFetchRows) throw Exception(Format(SInvalidPropValue, rows, Prop));
      // The buffer was made for the old number of rows and is dropped before the new number takes
      // effect.
      if (rows != FFetchRows) FreeFetchBuffer();
      FFetchRows = rows;
      break;
    }
    case prFetchAll:
      // While the lock is on, a new value is ignored without an error.
      if (!FLockFetchAll) FFetchAll = Value.AsBoolean() && !FUniDirectional;
      break;
    case prLongStrings:
      FLongStrings = Value.AsBoolean();
      break;
    case prFlatBuffers:
      FFlatBuffers = Value.AsBoolean();
      break;
    case prIndexFieldNames:
      SetIndexFieldNames(Value.AsUString());
      break;
    case prReadOnly:
      FReadOnly = Value.AsBoolean();
      break;
    case prLockFetchAll:
      FLockFetchAll = Value.AsBoolean();
      break;
    case prExtendedFieldsInfo:
      FExtendedFieldsInfo = Value.AsBoolean();
      break;
    case prDefaultValues:
      FDefaultValues = Value.AsBoolean();
      break;
    case prFieldOrigins: {
      const int32_t v = Value.AsInteger();
      // Checked before the cast, so that the enum never gets a value outside its range.
      if (v < foNone || v > foTableAliasAndField)
        throw Exception(Format(SInvalidPropValue, v, Prop));
      FFieldOrigins = static_cast<TFieldOrigins>(v);
      break;
    }
    // Accepted without any effect.
    case prReserved41:
      break;
    case prFullRefresh:
      FFullRefresh = Value.AsBoolean();
      break;
    case prSetFieldsReadOnly:
      FSetFieldsReadOnly = Value.AsBoolean();
      break;
    case prKeyFields:
      FKeyFields = Value.AsUString();
      // The data field lists do not depend on the key fields and stay cached.
      ClearCachedKeyFieldDescs();
      break;
    case prUpdatingTable:
      FUpdatingTable = Value.AsUString();
      ClearCachedFieldDescs();
      // On an open record set the table index and identity field were just cleared and are worked
      // out again at once, in this order because the second needs the first.
      if (FActive) {
        InitUpdatingTableIdx();
        DetectIdentityField();
      }
      break;
    default:
      RaiseUnknownProp(Prop, RecordSetSetPropLine);
  }
  return true;
}

bool TNxRecordSet::GetProp(int32_t Prop, Variant& Value) {
  // Emptied first, so that an unknown id does not leave the caller's earlier value in place.
  Value.Clear();
  switch (Prop) {
    case prFetchAll:
      Value = FFetchAll;
      break;
    case prReadOnly:
      Value = FReadOnly;
      break;
    case prExtendedFieldsInfo:
      Value = FExtendedFieldsInfo;
      break;
    case prDefaultValues:
      Value = FDefaultValues;
      break;
    case prFieldOrigins:
      Value = static_cast<int32_t>(FFieldOrigins);
      break;
    case prFullRefresh:
      Value = FFullRefresh;
      break;
    case prSetFieldsReadOnly:
      Value = FSetFieldsReadOnly;
      break;
    case prKeyFields:
      Value = FKeyFields;
      break;
    default:
      RaiseUnknownProp(Prop, RecordSetGetPropLine);
  }
  return true;
}

}  // namespace nx
