// The record store: record buffers, their complex values (heap texts and
// bytes, blobs, variants), record editing and the defaults of navigation,
// bookmarks and cached updates.
#include <cstring>

#include "core/MemData.h"
#include "core/MemData_Slots.h"

namespace nx {

using namespace memdata_slots;

namespace {

bool IsHeapCode(uint16_t DataType) noexcept {
  // Slots of these codes hold a pointer to a string-heap buffer; blob and variant slots hold a
  // shared object instead.
  return DataType == dcAnsiTextRef || DataType == dcWideTextRef || DataType == dcVarBytesRef;
}

// A record buffer freed when the guard goes, also on failure.
class TRecBufGuard {
 public:
  explicit TRecBufGuard(const TData& Data) : FData(Data), FBuf(Data.AllocRecBuf()) {}
  // Only the raw memory is freed; the heap buffers and objects its slots refer to have to be
  // released or handed on before.
  ~TRecBufGuard() { FData.FreeRecBuf(FBuf); }
  TRecBufGuard(const TRecBufGuard&) = delete;
  TRecBufGuard& operator=(const TRecBufGuard&) = delete;
  void* Get() const noexcept { return FBuf; }

 private:
  const TData& FData;
  void* FBuf;
};

// The complex top-level data fields that the visits of a record buffer take.
template <class F>
void ForEachComplexField(const TFieldDescs& Fields, bool WithBlob, F&& Visit) {
  for (int32_t i = 0; i < Fields.Count(); ++i) {
    const TFieldDesc* f = Fields.Items(i);
    // Calculated fields are left out because a buffer from AllocRecBuf ends at FRecordSize, where
    // their slots begin.
    if (!f->IsComplex() || f->HasParent() || f->FieldDescKind() == fdkCalculated) continue;
    if (!WithBlob && f->IsBlob()) continue;
    Visit(f);
  }
}

// The blobs of a record buffer's blob fields.
template <class F>
void ForEachBlob(const TFieldDescs& Fields, void* RecBuf, F&& Visit) {
  ForEachComplexField(Fields, true, [&](const TFieldDesc* f) {
    if (!f->IsBlob()) return;
    if (auto* blob = static_cast<TBlob*>(TData::GetObjectRef(f, RecBuf))) Visit(*blob);
  });
}

}  // namespace

// ---------------------------------------------------------------------------
// Field list and record buffers
// ---------------------------------------------------------------------------

bool TData::HasFields(const TFieldTypeSet& FieldTypes) const {
  for (int32_t i = 0; i < FFields->Count(); ++i) {
    const uint16_t code = FFields->Items(i)->DataType();
    // The size test has to come first; a code beyond the set counts as not contained.
    if (code < FieldTypes.size() && FieldTypes.test(code)) return true;
  }
  return false;
}

void* TData::AllocRecBuf() const {
  return Marshal::AllocHGlobal(FRecordSize);
}

void TData::FreeRecBuf(void* RecBuf) const noexcept {
  Marshal::FreeHGlobal(RecBuf);
}

void TData::InitRecord(void* RecBuf) {
  // Pointer slots have to be null before anything reads them, since a new buffer may hold
  // anything.
  if (FHasComplexFields) std::memset(RecBuf, 0, static_cast<size_t>(FRecordSize));
  for (int32_t i = 0; i < FFields->Count(); ++i) {
    const TFieldDesc* f = FFields->Items(i);
    if (!f->HasParent() && f->FieldDescKind() != fdkCalculated) SetNull(f, RecBuf, true);
  }
}

void TData::AppendBlankRecord() {
  // The guard frees the buffer on return, so AppendRecord must not keep the pointer.
  TRecBufGuard buf(*this);
  InitRecord(buf.Get());
  AppendRecord(buf.Get());
}

// ---------------------------------------------------------------------------
// Complex values
// ---------------------------------------------------------------------------

void TData::CreateComplexFields(void* RecBuf, bool WithBlob) {
  // A bound clone leaves creating, counting and freeing complex values to its source.
  if (!FHasComplexFields || GetCloned()) return;
  ForEachComplexField(*FFields, WithBlob,
                      [&](const TFieldDesc* f) { CreateComplexField(RecBuf, f); });
}

void TData::CreateComplexField(void* RecBuf, const TFieldDesc* Field) {
  const uint16_t code = Field->DataType();
  if (IsHeapCode(code)) {
    // The old pointer is overwritten and not released, so the slot must not be the last holder of
    // a heap buffer.
    StorePtr(static_cast<uint8_t*>(RecBuf) + Field->DataOffset(), nullptr);
  } else if (code == dcBlob || code == dcMemo || code == dcWideMemo) {
    // The slot holds the record's own reference.
    auto* blob = new TCompressedBlob(code == dcWideMemo);
    blob->EnableRollback();
    SetObjectRef(Field, RecBuf, blob);
  } else if (code == dcVariant) {
    SetObjectRef(Field, RecBuf, new TVariantObject());
  }
}

// Gives a buffer that holds the same pointers as another its own share of each value, to be given
// back by FreeComplexFields. CreateBlob fills empty variant slots as well as blob slots.
void TData::AddRefComplexFields(void* RecBuf, bool CreateBlob) {
  if (!FHasComplexFields || GetCloned()) return;
  ForEachComplexField(*FFields, true, [&](const TFieldDesc* f) {
    if (IsHeapCode(f->DataType())) {
      if (void* buf = LoadPtr(static_cast<uint8_t*>(RecBuf) + f->DataOffset()))
        FStringHeap->AddRef(buf);
    } else if (TSharedObject* obj = GetObjectRef(f, RecBuf)) {
      obj->AddRef();
    } else if (CreateBlob) {
      CreateComplexField(RecBuf, f);
    }
  });
}

void TData::FreeComplexFields(void* RecBuf, bool WithBlob) {
  if (!FHasComplexFields || GetCloned()) return;
  ForEachComplexField(*FFields, WithBlob,
                      [&](const TFieldDesc* f) { FreeComplexField(RecBuf, f); });
}

void TData::FreeComplexField(void* RecBuf, const TFieldDesc* Field) {
  const uint16_t code = Field->DataType();
  uint8_t* slot = static_cast<uint8_t*>(RecBuf) + Field->DataOffset();
  if (IsHeapCode(code)) {
    // After a wholesale Clear of the heap the references are gone already.
    if (FStringHeap->Empty()) return;
    void* buf = LoadPtr(slot);
    if (!buf) return;
    // The mark is read before the release, because the buffer may be gone after it. Only the last
    // holder's slot is set to null; otherwise the pointer stays, and freeing the same slot again
    // would take away another holder's reference.
    const bool last = TStringHeap::RefMark(buf) == RefMarkOne;
    FStringHeap->DisposeBuf(buf);
    if (last) StorePtr(slot, nullptr);
  } else if (code >= dcBlob && code <= dcVariant) {
    TSharedObject* obj = GetObjectRef(Field, RecBuf);
    if (!obj) return;
    // Read before Free for the same reason as the mark of a heap buffer.
    const bool last = obj->RefCount() == 1;
    obj->Free();
    if (last) SetObjectRef(Field, RecBuf, nullptr);
  }
}

void TData::CopyComplexFields(void* SourceRecBuf, void* DestRecBuf, bool WithBlob) {
  if (!FHasComplexFields) return;
  ForEachComplexField(*FFields, WithBlob, [&](const TFieldDesc* f) {
    CopyComplexField(SourceRecBuf, DestRecBuf, f);
  });
}

void TData::CopyComplexField(void* SourceRecBuf, void* DestRecBuf, const TFieldDesc* Field) {
  const uint16_t code = Field->DataType();
  auto* src = static_cast<uint8_t*>(SourceRecBuf);
  auto* dst = static_cast<uint8_t*>(DestRecBuf);
  if (IsHeapCode(code)) {
    const void* value = LoadPtr(src + Field->DataOffset());
    size_t len = 0;
    void* copy = nullptr;
    if (value) {
      len = HeapValueLen(code, value, LoadLen(src + Field->Offset()));
      // Text copies take their terminator along.
      const size_t size = code == dcAnsiTextRef   ? len + 1
                          : code == dcWideTextRef ? (len + 1) * 2
                                                  : len;
      // For "abc", size is 4 as ANSI text, 8 as UTF-16 and 3 as plain bytes, while len stays 3.
      copy = FStringHeap->NewBuf(static_cast<int32_t>(size));
      if (copy) std::memcpy(copy, value, size);
    }
    StoreHeapLen(dst + Field->Offset(), len);
    // The destination's former pointer is overwritten, so its buffer must be owned elsewhere. A
    // null source gives a null pointer and length 0.
    StorePtr(dst + Field->DataOffset(), copy);
  } else if (code == dcVariant) {
    auto* source = static_cast<TVariantObject*>(GetObjectRef(Field, SourceRecBuf));
    // The value goes into the destination's own holder; a source slot without an object gives a
    // default Variant.
    VariantHolder(dst + Field->DataOffset())->SetValue(source ? source->Value() : Variant());
  }
}

// ---------------------------------------------------------------------------
// Editing
// ---------------------------------------------------------------------------

void TData::EditRecord(void* RecBuf) {
  TRecBufGuard temp(*this);
  CheckFetched(RecBuf, nullptr);
  // The stored record is read into temp, its heap texts, bytes and variants are replaced by fresh
  // copies of those in RecBuf, and it is written back. RecBuf and the stored record then own
  // separate values, so either set can be freed alone. Blobs are left out of the copying.
  GetRecord(temp.Get());
  CreateComplexFields(temp.Get(), false);
  CopyComplexFields(RecBuf, temp.Get(), false);
  PutRecord(temp.Get());
}

void TData::PostRecord(void* RecBuf) {
  TRecBufGuard temp(*this);
  struct TRollBackFlag {
    bool& Flag;
    // Clears the store's flag on each way out, an exception included.
    ~TRollBackFlag() { Flag = false; }
  } flag{FFilterUseRollBack};
  FFilterUseRollBack = true;
  // The stored record has to be fetched before UpdateRecord replaces it: temp then leads to the
  // old values, which are freed last. If the update throws, they are not freed.
  GetRecord(temp.Get());
  UpdateRecord(RecBuf);
  if (FHasBlobFields) ForEachBlob(*FFields, RecBuf, [](TBlob& blob) { blob.Commit(); });
  FreeComplexFields(temp.Get(), false);
}

void TData::CancelRecord(void* RecBuf) {
  // After the blobs are cancelled, the values that RecBuf owns since EditRecord are freed; the
  // stored record keeps its copies.
  if (FHasBlobFields) ForEachBlob(*FFields, RecBuf, [](TBlob& blob) { blob.Cancel(); });
  FreeComplexFields(RecBuf, false);
}

// ---------------------------------------------------------------------------
// Navigation, bookmarks and cached updates
// ---------------------------------------------------------------------------

void TData::SetToBegin() {
  FBOF = true;
  FEOF = false;
}

void TData::SetToEnd() {
  FEOF = true;
  FBOF = false;
}

void TData::GetBookmark(PRecBookmark Bookmark) {
  // The position is kept as the record number; the methods below take -1 as no position.
  Bookmark->Order = GetRecordNo();
}

void TData::SetToBookmark(PRecBookmark Bookmark) {
  // A missing or unset bookmark leaves the position as it is.
  if (Bookmark && Bookmark->Order != -1) SetRecordNo(Bookmark->Order);
}

bool TData::BookmarkValid(PRecBookmark Bookmark) {
  return Bookmark && Bookmark->Order != -1;
}

int32_t TData::CompareBookmarks(PRecBookmark Bookmark1, PRecBookmark Bookmark2) {
  // A missing bookmark ranks after an existing one, and two missing ones are equal. Otherwise the
  // record number decides: 5 against 7 gives -1.
  if (!Bookmark1) return Bookmark2 ? 1 : 0;
  if (!Bookmark2) return -1;
  if (Bookmark1->Order < Bookmark2->Order) return -1;
  return Bookmark1->Order > Bookmark2->Order ? 1 : 0;
}

void TData::ApplyRecord(TUpdateRecKind UpdateKind, TUpdateRecAction& Action, bool LastItem) {
  // Without a handler, Action keeps the value the caller gave it.
  if (FOnApplyRecord) FOnApplyRecord(UpdateKind, Action, LastItem);
}

void TData::DoAfterApplyUpdates() {
  if (FAfterApplyUpdates) FAfterApplyUpdates();
}

}  // namespace nx
