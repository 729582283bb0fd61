// Cloned record stores: binding a store to a source whose data objects and
// record layout it shares, unbinding, handing the objects over, keeping
// clones up to date and closing them with their source.
#include <algorithm>
#include <mutex>

#include "core/MemData.h"

namespace nx {

void TData::BindData(TData* Source) {
  Close();
  if (!Source) return;
  FreeDataObjects();
  FFields = Source->FFields;
  FStringHeap = Source->FStringHeap;
  FConstraints = Source->FConstraints;
  FFieldConstraints = Source->FFieldConstraints;
  FFilterCondition = Source->FFilterCondition;
  FPrepared = Source->FPrepared;
  FHasBlobFields = Source->FHasBlobFields;
  FHasComplexFields = Source->FHasComplexFields;
  FDataSize = Source->FDataSize;
  FRecordSize = Source->FRecordSize;
  FCalcDataSize = Source->FCalcDataSize;
  FCalcRecordSize = Source->FCalcRecordSize;
  FRecordNoOffset = Source->FRecordNoOffset;
  FRecordCount = Source->FRecordCount;
  FBOF = Source->FBOF;
  FEOF = Source->FEOF;
  FSourceData = Source;
  try {
    Source->AddClonedData(this);
  } catch (...) {
    UnbindData();
    throw;
  }
}

void TData::UnbindData() {
  if (!GetCloned()) return;
  struct TDetach {
    TData& Self;
    ~TDetach() {
      Self.FSourceData = nullptr;
      Self.CreateDataObjects();
      // The layout of the empty field list, until fields are built again.
      Self.InitRecordSize();
      Self.InitCalcDataSize();
    }
  } detach{*this};
  FSourceData->RemoveClonedData(this);
}

void TData::MoveData(TData& Dest) {
  Dest.BindData(this);
  Dest.FSourceData = nullptr;
  RemoveClonedData(&Dest);
  // The conditions name the fields of the store that now owns them.
  if (Dest.FFilterCondition) Dest.FFilterCondition->SetData(&Dest);
  for (TNxObjectList* list : {Dest.FConstraints.get(), Dest.FFieldConstraints.get()})
    for (int32_t i = 0; i < list->Count(); ++i)
      if (auto* c = dynamic_cast<TCondition*>(list->Items(i))) c->SetData(&Dest);
  CreateDataObjects();
  InitData();
}

void TData::AddClonedData(TData* Item) {
  if (!FClonedDataList) FClonedDataList = std::make_unique<std::vector<TData*>>();
  FClonedDataList->push_back(Item);
}

void TData::RemoveClonedData(TData* Item) {
  if (!FClonedDataList) return;
  auto it = std::find(FClonedDataList->begin(), FClonedDataList->end(), Item);
  if (it != FClonedDataList->end()) FClonedDataList->erase(it);
}

void TData::InternalUpdateClonedData() {
  FBOF = FSourceData->FBOF;
  FEOF = FSourceData->FEOF;
  FRecordCount = FSourceData->FRecordCount;
  UpdateClonedData();
}

void TData::UpdateClonedData() {
  if (!FClonedDataList) return;
  // A copy: an update may unbind a clone.
  const std::vector<TData*> clones = *FClonedDataList;
  for (TData* clone : clones) clone->InternalUpdateClonedData();
}

void TData::NotifyClonedData() {
  if (!FClonedDataList) return;
  const std::vector<TData*> clones = *FClonedDataList;
  for (TData* clone : clones) clone->InternalNotifyClonedData();
}

void TData::CloseClonedData() {
  if (!FClonedDataList) return;
  TCriticalSection* section = AcquireCloneSection();
  std::unique_lock<TCriticalSection> lock;
  if (section) lock = std::unique_lock<TCriticalSection>(*section, std::adopt_lock);
  // Closing a clone removes it from the list: walk a copy, last first.
  const std::vector<TData*> clones = *FClonedDataList;
  for (auto it = clones.rbegin(); it != clones.rend(); ++it) {
    TData* clone = *it;
    if (clone->FOnClose)
      clone->FOnClose();
    else
      clone->Close();
  }
}

TCriticalSection* TData::AcquireCloneSection() {
  if (!FClonedDataList || FClonedDataList->empty()) return nullptr;
  if (!FCloneSection) FCloneSection = std::make_unique<TCriticalSection>();
  FCloneSection->Enter();
  return FCloneSection.get();
}

}  // namespace nx
