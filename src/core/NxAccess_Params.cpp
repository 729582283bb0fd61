// Parameter descriptors, their list and the marker positions of a statement.
#include "core/NxAccess.h"

namespace nx {

// Keeps the value of a statement parameter either in one variant or in an array of variants, and
// lets callers reach both forms through the same indexed accessors. Changes of type or array size
// free the old storage before they allocate the new one, because the freeing code goes by the old
// type and size. Object types hold a shared object that the variant refers to. The descriptor list
// looks parameters up by name, and the marker list owns the records it hands out by pointer.
NX_DEFINE_CLASS(TParamDesc, TObject)
NX_DEFINE_CLASS(TParamDescs, TNxObjectList)
NX_DEFINE_CLASS(TDAParamInfo, TPersistent)
NX_DEFINE_CLASS(TDAParamsInfo, TObject)
NX_DEFINE_CLASS(TNxCursor, TSharedObject)

namespace {

// Source lines named by this part's assertion failures.
constexpr int ParamByNameLine = 7609;

// Count must not be negative: the cast would turn -1 into the largest size_t and the resize would
// fail.
std::shared_ptr<TVarArrayData> NewEmptyArray(int32_t Count) {
  auto arr = std::make_shared<TVarArrayData>();
  arr->Items.resize(static_cast<size_t>(Count));
  return arr;
}

// The shared object a variant refers to, or null (also for a value that is
// no object reference).
TSharedObject* ObjectOf(const Variant& V) {
  return V.VarType() == varByRef ? TSharedObject::FromVariant(V) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// TParamDesc
// ---------------------------------------------------------------------------

bool TParamDesc::IsObjectType(uint16_t DataType) const noexcept {
  return DataType == dcBlob || DataType == dcMemo || DataType == dcWideMemo ||
         DataType == dcObject;
}

bool TParamDesc::IsObjectValue() const {
  return IsObjectType(FDataType);
}

// The type must match exactly; anything else gives null, which callers take as having no array
// storage.
TVarArrayData* TParamDesc::OwnedArray() const {
  return FData.VarType() == (varByRef | varArray | varVariant) ? FData.ArrayData() : nullptr;
}

void TParamDesc::AllocBuffer() {
  // FArraySize has to hold the new count before this runs. A scalar needs no buffer, since FData
  // itself takes the value.
  if (IsArray()) FData = Variant::FromArrayRef(NewEmptyArray(FArraySize));
}

void TParamDesc::FreeBuffer() {
  // Objects go first, as FreeObject reaches them through the array that is dropped next.
  FreeObject();
  if (OwnedArray() != nullptr) FData.Clear();
}

void TParamDesc::CheckIndex(int32_t Index) const {
  // Index 0 passes whatever FArraySize is, so a scalar can be read through it. With a size of 3,
  // indexes 0 to 2 pass and 3 throws.
  if (Index < 0 || (Index > 0 && Index >= FArraySize)) throw Exception(SArrayIndexOutOfRange);
}

Variant* TParamDesc::GetItemPtr(int32_t Index) {
  CheckIndex(Index);
  TVarArrayData* arr = IsArray() ? OwnedArray() : nullptr;
  if (arr == nullptr) return &FData;
  // Checked against the real item count too, so that a mismatch with FArraySize throws instead of
  // reading past the end.
  if (static_cast<size_t>(Index) >= arr->Items.size()) throw Exception(SArrayIndexOutOfRange);
  return &arr->Items[static_cast<size_t>(Index)];
}

Variant TParamDesc::GetItemValue(int32_t Index) {
  return *GetItemPtr(Index);
}

void TParamDesc::SetItemValue(int32_t Index, const Variant& Value) {
  Variant* item = GetItemPtr(Index);
  item->Clear();
  *item = Value;
  // The flag speaks for a scalar only; an array item shows by its own content whether it is null.
  if (!IsArray()) FIsNull = Value.IsClear();
}

bool TParamDesc::GetItemNull(int32_t Index) {
  if (!IsArray()) return GetNull();
  const Variant& item = *GetItemPtr(Index);
  if (IsObjectValue()) {
    if (TSharedObject* obj = ObjectOf(item)) {
      auto* blob = dynamic_cast<TBlob*>(obj);
      // An object that is no blob counts as null. An item without an object is judged by its
      // variant below.
      return blob == nullptr || blob->IsNull();
    }
  }
  return item.IsClear();
}

void TParamDesc::SetItemNull(int32_t Index, bool Value) {
  // False does nothing: an item stops being null only when a value is stored in it.
  if (!Value) return;
  if (!IsArray()) {
    SetNull(true);
    return;
  }
  Variant& item = *GetItemPtr(Index);
  if (IsObjectValue()) {
    // Only the content goes; the item keeps its blob object.
    if (auto* blob = dynamic_cast<TBlob*>(ObjectOf(item))) blob->Clear();
  } else {
    item.Clear();
  }
}

TSharedObject* TParamDesc::GetItemObject(int32_t Index) {
  return TSharedObject::FromVariant(*GetItemPtr(Index));
}

void TParamDesc::SetItemObject(int32_t Index, TSharedObject* Value) {
  Variant& item = *GetItemPtr(Index);
  // Passing null for an item that refers to no object also ends here and leaves its content alone.
  if (ObjectOf(item) == Value) return;
  item = Value != nullptr ? Variant::FromObject(Value) : Variant::Null();
}

// Copies the description and the null and bound flags, but not FData, FArraySize or the parameter
// object.
void TParamDesc::Assign(const TParamDesc& Source) {
  FName = Source.FName;
  FDataType = Source.FDataType;
  FSubDataType = Source.FSubDataType;
  FParamType = Source.FParamType;
  FSize = Source.FSize;
  FIsNull = Source.FIsNull;
  FIsBound = Source.FIsBound;
  FConvertEOL = Source.FConvertEOL;
  FNational = Source.FNational;
}

void TParamDesc::Clear() {
  SetArraySize(1);
  if (auto* blob = dynamic_cast<TBlob*>(FParamObject.Get())) blob->Clear();
}

int32_t TParamDesc::GetMaxStringSize(TNxConnection& Connection) {
  Variant v;
  Connection.GetProp(prMaxStringSize, v);
  return v.AsInteger();
}

void TParamDesc::SetDataType(uint16_t Value) {
  if (Value == FDataType) return;
  // Must run before FDataType changes, since FreeObject decides by the old type whether there are
  // objects to free.
  FreeObject();
  if (IsArray()) {
    FData.Clear();
    AllocBuffer();
  }
  FDataType = Value;
}

// An array parameter gets a new empty array here, so items set earlier are lost; a scalar value
// stays.
void TParamDesc::SetSize(int32_t Value) {
  if (Value == FSize) return;
  if (IsArray()) FData.Clear();
  FSize = Value;
  AllocBuffer();
}

void TParamDesc::SetArraySize(int32_t Value) {
  if (Value == FArraySize) return;
  // The old FArraySize is still needed here and the new one in AllocBuffer, hence the assignment
  // between them.
  FreeBuffer();
  FArraySize = Value;
  AllocBuffer();
}

void TParamDesc::SetValue(const Variant& Value) {
  if (Value.VarType() == (varByRef | varArray | varVariant)) {
    SetValueArr(Value.ArrayRef());
    return;
  }
  FData = Value;
  FIsNull = Value.IsClear();
}

void TParamDesc::SetValueArr(std::shared_ptr<TVarArrayData> ValueArr) {
  FreeBuffer();
  const size_t n = ValueArr ? ValueArr->Items.size() : 0;
  // The size follows the array given: five items make it 5, a null or empty array makes it 0.
  FArraySize = static_cast<int32_t>(n);
  if (n >= 2) {
    // Items are addressed from 0 whatever bound the caller's array had.
    ValueArr->LowBound = 0;
    FData = Variant::FromArrayRef(std::move(ValueArr));
  } else if (n == 1) {
    // One item is a scalar value: keep the scalar form that readers expect.
    FData = ValueArr->Items[0];
  }
  FIsNull = false;
}

void TParamDesc::SetObjectArr(std::shared_ptr<TVarArrayData> ValueArr) {
  SetValueArr(std::move(ValueArr));
}

// Creates only the blobs that are missing, so it can be called again without replacing existing
// ones.
void TParamDesc::CheckObject() {
  if (!IsObjectValue()) return;
  const bool wide = FDataType == dcWideMemo;
  if (!IsArray()) {
    if (!FParamObject) {
      FParamObject = NewShared<TBlob>(wide);
      SetObject(FParamObject.Get());
    }
    return;
  }
  if (TVarArrayData* arr = OwnedArray()) {
    for (Variant& item : arr->Items)
      if (ObjectOf(item) == nullptr) item = Variant::FromObject(NewShared<TBlob>(wide).Get());
  }
}

void TParamDesc::FreeObject() {
  if (!IsObjectValue()) return;
  if (!IsArray()) {
    if (FParamObject) {
      FParamObject.Reset();
      if (FData.VarType() == varByRef) FData.Clear();
    }
    return;
  }
  if (TVarArrayData* arr = OwnedArray()) {
    for (Variant& item : arr->Items)
      if (item.VarType() == varByRef) item = Variant::Null();
  }
}

TSharedObject* TParamDesc::GetObject() const {
  return ObjectOf(FData);
}

void TParamDesc::SetObject(TSharedObject* Value) {
  FData = Variant::FromObject(Value);
}

void TParamDesc::SetNull(bool Value) {
  FIsNull = Value;
  // Arrays and object types change only the flag here; their items or blobs are left as they are.
  if (FArraySize != 1 || IsObjectValue()) return;
  if (Value)
    FData = Variant::Null();
  else if (FData.IsNull())
    FData.Clear();  // a value that is set stays
}

// ---------------------------------------------------------------------------
// TParamDescs
// ---------------------------------------------------------------------------

int32_t TParamDescs::IndexByName(std::u16string_view Name) const {
  // A linear search in list order, so the first of several parameters with the same name is found.
  for (int32_t i = 0; i < Count(); ++i)
    if (CompareText(GetItems(i)->GetName(), Name) == 0) return i;
  return -1;
}

TParamDesc* TParamDescs::FindParam(std::u16string_view Name) const {
  int32_t i = IndexByName(Name);
  return i >= 0 ? GetItems(i) : nullptr;
}

TParamDesc* TParamDescs::ParamByName(std::u16string_view Name) const {
  TParamDesc* param = FindParam(Name);
  // A missing name is an assertion failure here; FindParam returns null for it instead.
  if (param == nullptr) AssertFailed("Assertion failure", SNxAccessUnit, ParamByNameLine);
  return param;
}

// ---------------------------------------------------------------------------
// Marker positions
// ---------------------------------------------------------------------------

void TDAParamInfo::AssignTo(TPersistent& Dest) const {
  auto* d = dynamic_cast<TDAParamInfo*>(&Dest);
  // A destination of another class is left to the base class.
  if (d == nullptr) {
    TPersistent::AssignTo(Dest);
    return;
  }
  d->FieldDesc = FieldDesc;
  d->Old = Old;
  d->ParamName = ParamName;
  d->ParamType = ParamType;
  d->ParamRef = ParamRef;
  d->SB = SB;
  d->StartPosition = StartPosition;
  d->EndPosition = EndPosition;
}

TDAParamInfo* TDAParamsInfo::Add() {
  return &FItems.emplace_back();
}

TDAParamInfo* TDAParamsInfo::GetItem(int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw EListError(Format(SListIndexError, Index));
  return &FItems[static_cast<size_t>(Index)];
}

}  // namespace nx
