// The record store: life cycle, field descriptors and the record layout.
#include <algorithm>
#include <vector>

#include "core/MemData.h"
#include "core/MemUtils.h"

namespace nx {

namespace {

// Places a slot of Size bytes at the running offset (a UTF-16 text slot at
// an even offset from the start of the buffer) and returns the new offset.
int32_t PlaceSlot(TFieldDesc* Field, int32_t Offset) {
  // An odd offset, say 5, moves up to 6. A length prefix takes two bytes, so the text after it is
  // at an even offset as well.
  if (Field->DataType() == dcWideText && (Offset & 1)) ++Offset;
  Field->SetOffset(Offset);
  Field->SetDataOffset(Field->HasValueLen() ? Offset + 2 : Offset);
  // Size() has to include the two-byte prefix, or the next slot would overlap this one: at offset
  // 6 with size 12, the data begins at 8 and the next slot at 18.
  return Offset + Field->Size();
}

}  // namespace

NX_DEFINE_CLASS(TDBObject, TSharedObject)
NX_DEFINE_CLASS_META(TData, TObject, TDataClass)

// ---------------------------------------------------------------------------
// Life cycle
// ---------------------------------------------------------------------------

TData::TData() {
  TData::CreateDataObjects();
}

TData::~TData() {
  try {
    Close();
  } catch (...) {
    // Clean-up continues: the store is going away.
  }
  // A clone that is still bound leaves its source's list, and clones still
  // bound to this store get data objects of their own: no store keeps a
  // pointer to one that is gone.
  try {
    UnbindData();
  } catch (...) {
  }
  while (ClonedDataCount() > 0) {
    TData* clone = FClonedDataList->back();
    try {
      clone->UnbindData();
    } catch (...) {
    }
    // Taking the clone off the list even after a failed unbind is what lets the loop end.
    RemoveClonedData(clone);
  }
  ClearFields();
  TData::FreeDataObjects();
}

void TData::CreateDataObjects() {
  FFields = std::make_shared<TFieldDescs>();
  FStringHeap = std::make_shared<TStringHeap>();
  FConstraints = std::make_shared<TNxObjectList>();
  FFieldConstraints = std::make_shared<TNxObjectList>();
  FFilterCondition.reset();
}

void TData::FreeDataObjects() {
  // A bound clone uses its source's objects, so it must neither empty nor release them.
  if (GetCloned()) return;
  if (FFields) FFields->Clear();
  FFields.reset();
  FStringHeap.reset();
  FConstraints.reset();
  FFieldConstraints.reset();
  FFilterCondition.reset();
}

void TData::InitData() {
  FBOF = true;
  FEOF = true;
  FRecordCount = 0;
  FRecordNoOffset = 0;
}

void TData::Prepare() {
  InternalPrepare();
  FPrepared = true;
}

void TData::UnPrepare() {
  if (!FPrepared) return;
  // The flag falls first, so when a step below throws, the store still counts as unprepared and a
  // second call does nothing.
  FPrepared = false;
  if (FAutoInitFields) ClearFields();
  InternalUnPrepare();
}

void TData::Open() {
  if (FActive) return;
  try {
    InitData();
    InternalOpen(false);
    // A clone shares its source's filter, which its source builds.
    if (!GetCloned() && FFilterCondition && !FFilterCondition->Text().empty()) {
      try {
        FFilterCondition->CreateExpression();
      } catch (...) {
        // InternalOpen has succeeded by now and has to be undone here; the outer handler frees
        // only the data and the expression.
        InternalClose();
        throw;
      }
    }
  } catch (...) {
    FreeData();
    if (!GetCloned() && FFilterCondition) FFilterCondition->FreeExpression();
    throw;
  }
  // Set last, so after a failed Open the store is inactive and Close skips InternalClose.
  FActive = true;
}

void TData::Close() {
  // Runs after success and failure alike, so the store is marked inactive even when closing
  // throws.
  auto cleanUp = [this] {
    FActive = false;
    FreeData();
    // A prepared store keeps its descriptors across Close; UnPrepare clears them later.
    if (FAutoInitFields && !FPrepared) ClearFields();
    if (!GetCloned() && FFilterCondition) FFilterCondition->FreeExpression();
  };
  try {
    if (FActive) {
      // Clones are closed first, while the source's data still exists.
      CloseClonedData();
      if (GetCloned())
        UnbindData();
      else
        InternalClose();
    }
  } catch (...) {
    cleanUp();
    throw;
  }
  cleanUp();
}

void TData::Reopen() {
  Close();
  Open();
}

// ---------------------------------------------------------------------------
// Field descriptors
// ---------------------------------------------------------------------------

std::unique_ptr<TFieldDesc> TData::CreateFieldDesc() const {
  return GetFieldDescType()->Create(&MetaClass());
}

std::u16string TData::GetArrayFieldName(const TObjectType* /*ObjectType*/,
                                        int32_t ItemIndex) const {
  return u"[" + AnsiToUnicode(IntToStr(ItemIndex)) + u"]";
}

void TData::InitFields() {
  // The order matters: the sizes need the descriptors, and the calculated part begins at the
  // FRecordSize that InitRecordSize has just set. The handler is called last, when the layout is
  // complete.
  InternalInitFieldDescs();
  InitRecordSize();
  InitCalcDataSize();
  if (FOnFieldsChanged) FOnFieldsChanged();
}

void TData::ClearFields() {
  // A bound clone leaves the shared list to its source.
  if (FFields && !GetCloned()) FFields->Clear();
  if (FOnFieldsChanged) FOnFieldsChanged();
}

void TData::InternalInitFieldDescs() {
  // A bound clone uses its source's descriptors as they are.
  if (FAutoInitFields && !GetCloned()) {
    {
      // The handler is set aside so that clearing the old list does not announce an empty one
      // halfway; InitFields calls it once at the end.
      TOnFieldsChanged saved = std::exchange(FOnFieldsChanged, nullptr);
      try {
        ClearFields();
      } catch (...) {
        FOnFieldsChanged = std::move(saved);
        throw;
      }
      FOnFieldsChanged = std::move(saved);
    }
    CreateFieldDescs();
    if (FOnGetCachedFields) FOnGetCachedFields();
    InitAliases();
  }
  // Also done for a bound clone, whose two flags are its own although the list is shared.
  CheckHasBlobFields();
  CheckHasComplexFields();
}

void TData::CheckHasBlobFields() {
  FHasBlobFields = false;
  for (int32_t i = 0; i < FFields->Count() && !FHasBlobFields; ++i)
    FHasBlobFields = FFields->Items(i)->IsBlob();
}

void TData::CheckHasComplexFields() {
  FHasComplexFields = false;
  for (int32_t i = 0; i < FFields->Count() && !FHasComplexFields; ++i)
    FHasComplexFields = FFields->Items(i)->IsComplex();
}

// Gives top-level fields that share a name distinct aliases. Of three fields called A, the one
// with the lowest FieldNo keeps A, and the others get A, the separator and 1 or 2.
void TData::InitAliases() {
  std::vector<TFieldDesc*> sorted;
  for (int32_t i = 0; i < FFields->Count(); ++i)
    if (TFieldDesc* f = FFields->Items(i); f && !f->HasParent()) sorted.push_back(f);
  std::stable_sort(sorted.begin(), sorted.end(), [](TFieldDesc* a, TFieldDesc* b) {
    const int32_t c = CompareNames(a->Name(), b->Name());
    return c != 0 ? c < 0 : a->FieldNo() < b->FieldNo();
  });
  // Duplicates are marked in a pass of their own, before renaming changes the names compared here.
  for (size_t i = 1; i < sorted.size(); ++i)
    if (CompareNames(sorted[i - 1]->Name(), sorted[i]->Name()) == 0) {
      sorted[i - 1]->SetReserved(true);
      sorted[i]->SetReserved(true);
    }

  const std::u16string separator = AliasSeparator;
  int32_t n = 0;
  for (size_t i = 0; i < sorted.size(); ++i) {
    TFieldDesc* f = sorted[i];
    if (!f->Reserved() && !f->Name().empty()) {
      n = 0;
      continue;
    }
    if (n > 1) {
      // A new group of duplicates begins when the previous alias was not
      // made from this name.
      const std::u16string& prev = sorted[i - 1]->Name();
      // n is one past the number used last, so n - 1 gives the length of the suffix to cut off.
      const size_t cut = separator.size() + IntToStr(n - 1).size();
      const std::u16string base = prev.substr(0, prev.size() > cut ? prev.size() - cut : 0);
      if (CompareNames(base, f->Name()) != 0) n = 0;
    }
    if (n != 0 || f->Name().empty()) {
      std::u16string alias;
      for (;;) {
        alias = f->Name() + separator + AnsiToUnicode(IntToStr(n));
        // A number is skipped when some field already bears that alias.
        if (!FindField(alias)) break;
        ++n;
      }
      f->SetName(std::move(alias));
    }
    ++n;
  }
}

bool TData::IsEqualDataType(const TFieldDesc* Field1, const TFieldDesc* Field2) {
  // Fixed-length bytes also need the same length, and a blob equals nothing, not even another
  // blob.
  return Field1->DataType() == Field2->DataType() &&
         (Field1->DataType() != dcFixedBytes || Field1->Length() == Field2->Length()) &&
         !Field1->IsBlob();
}

// ---------------------------------------------------------------------------
// Record layout
// ---------------------------------------------------------------------------

void TData::InitRecordSize() {
  int32_t size = 0;
  for (int32_t i = 0; i < FFields->Count(); ++i) {
    TFieldDesc* f = FFields->Items(i);
    if (f->FieldDescKind() != fdkCalculated && !f->HasParent()) size = PlaceSlot(f, size);
  }
  FDataSize = size;
  // The indicators follow the data and the sum is made even: 13 bytes of data and 2 of indicators
  // give 16.
  FRecordSize = FDataSize + GetIndicatorSize();
  if (FRecordSize & 1) ++FRecordSize;
}

void TData::InitCalcDataSize() {
  // Calculated slots stand behind the stored record. With FRecordSize 16 and slots of 4 and 5
  // bytes, they begin at 16 and 20 and FCalcDataSize is 9; indicator items of one byte each would
  // make 11, rounded up to 12.
  int32_t offset = FRecordSize;
  int32_t count = 0;
  for (int32_t i = 0; i < FFields->Count(); ++i) {
    TFieldDesc* f = FFields->Items(i);
    if (f->FieldDescKind() != fdkCalculated) continue;
    f->SetActualFieldNo(++count);
    offset = PlaceSlot(f, offset);
  }
  FCalcDataSize = offset - FRecordSize;
  FCalcRecordSize = count * GetIndicatorItemSize() + FCalcDataSize;
  if (FCalcRecordSize > 0 && (FCalcRecordSize & 1)) ++FCalcRecordSize;
}

}  // namespace nx
