// The record store: reading and writing single field values.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/MemData.h"
#include "core/MemData_Slots.h"
#include "core/MemUtils.h"
#include "core/NxFunctions.h"

namespace nx {

using namespace memdata_slots;

namespace {


// Copies single field values between a record buffer and the caller, turning each slot's stored
// form into the caller's form and back. A plain field has a null indicator, an optional length
// word and a value in the record; a child field has none of these and is reached by an attribute
// path through the object held in its root field's slot. GetField settles nullness, finds the
// value, lets GetFieldData copy it and then trims or pads the result. PutField checks the
// constraint, lets PutFieldData store the value, and then updates the indicator and the changed
// mark, since the null decision can depend on the stored length.
template <class TChar>
int32_t ExpandLineBreaksT(const TChar* Source, int32_t SourceLen, TChar* Dest, int32_t DestLen) {
  // Dest needs room for DestLen + 1 characters, because the terminator is written after up to
  // DestLen characters of text.
  int32_t j = 0;
  for (int32_t i = 0; i < SourceLen && j < DestLen; ++i) {
    const TChar c = Source[i];
    if (c == 0) break;
    // An LF that already follows a CR is copied as it is, so existing CR LF pairs are not doubled.
    // With a DestLen of 10, "a", LF, "b" grows from 3 to 4 characters; with a DestLen of 3 the
    // result is "a", CR, LF and the "b" is dropped.
    if (c == LF && (i == 0 || Source[i - 1] != CR)) {
      Dest[j++] = CR;
      if (j == DestLen) break;
    }
    Dest[j++] = c;
  }
  Dest[j] = 0;
  return j;
}

}  // namespace

int32_t ExpandLineBreaks(const char* Source, int32_t SourceLen, char* Dest, int32_t DestLen) {
  return ExpandLineBreaksT(Source, SourceLen, Dest, DestLen);
}

int32_t ExpandLineBreaksW(const char16_t* Source, int32_t SourceLen, char16_t* Dest,
                          int32_t DestLen) {
  return ExpandLineBreaksT(Source, SourceLen, Dest, DestLen);
}

// Rounds to Scale decimals, with halves going away from zero. If the factor is 100, 2.375 becomes
// 237.5, then 238, then 2.38, and -2.375 becomes -2.38.
double SetScale(double Value, int32_t Scale) {
  // Zero, subnormals, infinities and NaN come back unchanged, as do magnitudes from 2^50 up, where
  // a double has at most two binary fraction bits left.
  if (Scale <= 0 || Value == 0 || !std::isnormal(Value) || std::fabs(Value) >= 0x1p50) return Value;
  const double factor = Exponent10(static_cast<uint32_t>(Scale));
  const double scaled = Value * factor;
  // A value that already fits the scale is returned as it came, which spares it the rounding error
  // of a multiply and divide.
  if (scaled == std::trunc(scaled)) return Value;
  return std::trunc(Value >= 0 ? scaled + 0.5 : scaled - 0.5) / factor;
}

// ---------------------------------------------------------------------------
// Null indicators and child fields
// ---------------------------------------------------------------------------

bool TData::GetNull(const TFieldDesc* Field, void* RecBuf) {
  if (Field->HasParent()) return GetChildFieldIsNull(Field, RecBuf);
  // An indicator of 1 is not final for a blob, so GetNullByBlob gets the last word. For such a
  // field this read may also write to the record.
  if (*IndicatorPtr(Field, RecBuf) != 1) return false;
  return GetNullByBlob(Field, RecBuf);
}

// Decides nullness for a field whose indicator says null. For anything but a blob the indicator
// stands; a blob that has content counts as not null, and the indicator is corrected to match.
bool TData::GetNullByBlob(const TFieldDesc* Field, void* RecBuf) {
  if (!Field->IsBlob()) return true;
  TBlob* blob;
  if (Field->HasParent()) {
    uint16_t len;
    bool blank, native;
    void* buf = GetChildField(Field, RecBuf, len, blank, native);
    TBufferGuard guard(buf, native);
    // The slot holds a TSharedObject pointer in untyped form, so it has to be cast back to that
    // type before it is cast down to TBlob.
    blob = buf ? static_cast<TBlob*>(static_cast<TSharedObject*>(LoadPtr(buf))) : nullptr;
  } else {
    blob = static_cast<TBlob*>(GetObjectRef(Field, RecBuf));
  }
  if (blob && blob->Size() != 0) {
    // For a child field this call changes nothing, since SetNull acts on children just when Value
    // is true.
    SetNull(Field, RecBuf, false);
    return false;
  }
  return true;
}

void TData::SetNull(const TFieldDesc* Field, void* RecBuf, bool Value) {
  if (Field->HasParent()) {
    // Nulling a child means writing a null value pointer to its attribute. Clearing the null state
    // needs no step here, because writing a value through PutChildField does that job.
    if (Value) PutChildField(Field, RecBuf, nullptr, 0);
    return;
  }
  *IndicatorPtr(Field, RecBuf) = Value ? 1 : 0;
  // The blob has to be emptied along with setting the indicator. Otherwise the next GetNull would
  // find content in it and switch the field back to not null.
  if (Value && Field->IsBlob())
    if (auto* blob = static_cast<TBlob*>(GetObjectRef(Field, RecBuf))) blob->Clear();
}

// Walks up the parents to build the attribute path and find the top field. For B inside A inside
// root R the path is "A.B" and RootField is R; the root's own name is left out, since the path is
// resolved by the object in R's slot.
void TData::GetChildFieldInfo(const TFieldDesc* Field, const TFieldDesc*& RootField,
                              std::u16string& AttrName) const {
  AttrName = Field->Name();
  const TFieldDesc* f = Field->ParentField();
  while (f && f->HasParent()) {
    // An array name is joined without a dot, so an element named "[2]" under A gives "A[2]", the
    // form that TObjectType::ParseAttribute splits again.
    if (f->DataType() == dcArray)
      AttrName = f->Name() + AttrName;
    else
      AttrName = f->Name() + u"." + AttrName;
    f = f->ParentField();
  }
  // This is null when Field has no parent, so callers test the root before they use it.
  RootField = f;
}

// Fetches a child's value from the root object. The caller must pass the returned buffer and
// NativeBuffer to a TBufferGuard or handle them itself, and must expect a null result.
void* TData::GetChildField(const TFieldDesc* Field, void* RecBuf, uint16_t& DataLen, bool& IsBlank,
                           bool& NativeBuffer) {
  const TFieldDesc* root;
  std::u16string path;
  GetChildFieldInfo(Field, root, path);
  auto* obj = root ? static_cast<TDBObject*>(GetObjectRef(root, RecBuf)) : nullptr;
  // With no object in the root slot the child reads as blank, with all outputs set so that callers
  // need no special case.
  if (!obj) {
    IsBlank = true;
    NativeBuffer = true;
    DataLen = 0;
    return nullptr;
  }
  void* buf = nullptr;
  obj->GetAttributeValue(path, buf, DataLen, IsBlank, NativeBuffer);
  return buf;
}

bool TData::GetChildFieldIsNull(const TFieldDesc* Field, void* RecBuf) {
  const TFieldDesc* root;
  std::u16string path;
  GetChildFieldInfo(Field, root, path);
  auto* obj = root ? static_cast<TDBObject*>(GetObjectRef(root, RecBuf)) : nullptr;
  // A missing root object makes its children null, which agrees with the blank result of
  // GetChildField.
  return !obj || obj->GetAttributeIsNull(path);
}

void TData::PutChildField(const TFieldDesc* Field, void* RecBuf, const void* ValuePtr,
                          uint16_t ValueLen) {
  const TFieldDesc* root;
  std::u16string path;
  GetChildFieldInfo(Field, root, path);
  // Without a root object there is nowhere to store the attribute, and the call does nothing.
  if (auto* obj = root ? static_cast<TDBObject*>(GetObjectRef(root, RecBuf)) : nullptr)
    obj->SetAttributeValue(path, ValuePtr, ValueLen);
}

// ---------------------------------------------------------------------------
// Slot addresses
// ---------------------------------------------------------------------------

void* TData::GetDataBuf(void* RecBuf, const TFieldDesc* FieldDesc, void*& DataLenPtr) const {
  auto* rec = static_cast<uint8_t*>(RecBuf);
  // Offset is where the length word sits and DataOffset where the value starts. Types without a
  // length word get a null DataLenPtr, so test it before use.
  DataLenPtr = FieldDesc->HasValueLen() ? rec + FieldDesc->Offset() : nullptr;
  return rec + FieldDesc->DataOffset();
}

// Unlike GetMappedFieldBuf, this returns the slot address of a plain field even when it is blank,
// so callers must look at IsBlank before they read the value.
void* TData::GetFieldBuf(void* RecBuf, const TFieldDesc* FieldDesc, uint16_t& DataLen,
                         bool& IsBlank, bool& NativeBuffer) {
  if (FieldDesc->HasParent())
    return GetChildField(FieldDesc, RecBuf, DataLen, IsBlank, NativeBuffer);
  IsBlank = GetNull(FieldDesc, RecBuf);
  NativeBuffer = true;
  auto* rec = static_cast<uint8_t*>(RecBuf);
  DataLen = FieldDesc->HasValueLen() ? LoadLen(rec + FieldDesc->Offset()) : 0;
  return rec + FieldDesc->DataOffset();
}

void* TData::GetMappedFieldBuf(void* RecBuf, const TFieldDesc* FieldDesc, uint16_t& DataLen,
                               uint16_t& DataType, bool& HasParent, bool& IsFixed, bool& IsBlank,
                               bool& NativeBuffer) {
  DataType = FieldDesc->DataType();
  HasParent = FieldDesc->HasParent();
  IsFixed = FieldDesc->Fixed();
  if (HasParent) return GetChildField(FieldDesc, RecBuf, DataLen, IsBlank, NativeBuffer);
  DataLen = 0;
  NativeBuffer = true;
  IsBlank = GetNull(FieldDesc, RecBuf);
  const uint16_t code = FieldDesc->DataType();
  // Blank plain values have no buffer to offer. The heap text and heap bytes kinds are treated the
  // same way although they count as complex, while blobs and other object kinds still return their
  // slot.
  if (IsBlank && (!FieldDesc->IsComplex() || code == dcAnsiTextRef || code == dcWideTextRef ||
                  code == dcVarBytesRef))
    return nullptr;
  auto* rec = static_cast<uint8_t*>(RecBuf);
  if (FieldDesc->HasValueLen()) DataLen = LoadLen(rec + FieldDesc->Offset());
  // DataType, HasParent, IsFixed and NativeBuffer are filled in before this call, because
  // GetMappedDataBuf takes them by reference and may be given the chance to change them.
  return GetMappedDataBuf(FieldDesc, rec + FieldDesc->DataOffset(), DataLen, DataType, HasParent,
                          IsFixed, NativeBuffer);
}

// Hands the slot back unchanged and leaves the description of the value as the caller set it.
void* TData::GetMappedDataBuf(const TFieldDesc* /*FieldDesc*/, void* DataBuf, uint16_t& /*DataLen*/,
                              uint16_t& /*DataType*/, bool& /*HasParent*/, bool& /*IsFixed*/,
                              bool& /*NativeBuffer*/) {
  return DataBuf;
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

void TData::GetField(const TFieldDesc* Field, void* RecBuf, void* Dest, uint16_t& DestLen,
                     bool NeedConvert, bool& IsBlank) {
  DestLen = 0;
  IsBlank = GetNull(Field, RecBuf);
  // A null Dest turns the call into a pure null test, with DestLen left at 0.
  if (!Dest) return;
  const uint16_t code = Field->DataType();
  // A null blob or variant field still yields its object reference.
  if (IsBlank && (!Field->IsComplex() || code == dcAnsiTextRef || code == dcWideTextRef ||
                  code == dcVarBytesRef || code == dcVariant))
    return;
  // A blank field gets this far just when it is complex and is neither a heap text or bytes kind
  // nor a variant. For the blank kinds that returned above, Dest has not been touched.
  if (Field->HasParent()) {
    bool native;
    void* buf = GetChildField(Field, RecBuf, DestLen, IsBlank, native);
    // The guard has to stay in scope until GetFieldData has copied the value out of the buffer.
    TBufferGuard guard(buf, native);
    if (buf) GetFieldData(Field, buf, DestLen, Dest, NeedConvert);
  } else {
    auto* rec = static_cast<uint8_t*>(RecBuf);
    if (Field->HasValueLen()) DestLen = LoadLen(rec + Field->Offset());
    GetFieldData(Field, rec + Field->DataOffset(), DestLen, Dest, NeedConvert);
  }
  // Types without a length word normally leave DestLen at 0 and stop here, so the steps below see
  // non-empty text and bytes.
  if (IsBlank || DestLen == 0) return;
  switch (Field->MapDataType()) {
    case dcAnsiText:
    case dcAnsiTextRef:
      // Fixed and variable-length text have separate trim settings. Trimming works on the copy in
      // Dest, so the record keeps its trailing characters.
      if (Field->Fixed() ? FTrimFixedChar : FTrimVarChar)
        DestLen = static_cast<uint16_t>(StrTrim(static_cast<char*>(Dest), DestLen));
      break;
    case dcWideText:
    case dcWideTextRef:
      if (Field->Fixed() ? FTrimFixedChar : FTrimVarChar)
        DestLen = static_cast<uint16_t>(StrTrimW(static_cast<char16_t*>(Dest), DestLen));
      break;
    case dcFixedBytes: {
      const int32_t mapLength = Field->MapLength();
      // The rest of the mapped length is zeroed so that no old bytes of Dest show through. With a
      // MapLength of 8 and 5 bytes read, bytes 5 to 7 are cleared and DestLen stays 5.
      if (mapLength > DestLen)
        std::memset(static_cast<uint8_t*>(Dest) + DestLen, 0,
                    static_cast<size_t>(mapLength - DestLen));
      break;
    }
    default:
      break;
  }
}

void TData::GetFieldData(const TFieldDesc* Field, void* DataBuf, uint16_t& DataLen, void* Dest,
                         bool /*NeedConvert*/) {
  const uint16_t code = Field->DataType();
  switch (code) {
    case dcAnsiText:
    case dcAnsiTextRef: {
      // Inline text lies in the slot itself; for the reference kind the slot holds a pointer to
      // the text, which may be null and then reads as an empty string.
      const char* src = static_cast<const char*>(code == dcAnsiText ? DataBuf : LoadPtr(DataBuf));
      auto* dst = static_cast<char*>(Dest);
      if (!src) {
        DataLen = 0;
        dst[0] = '\0';
      } else if (NeedConvertEOL()) {
        // Expansion can lengthen the text, so DataLen is replaced by the new length, and
        // Field->Length() caps the result.
        DataLen = static_cast<uint16_t>(ExpandLineBreaks(src, DataLen, dst, Field->Length()));
      } else {
        std::memcpy(dst, src, DataLen);
        dst[DataLen] = '\0';
      }
      break;
    }
    case dcWideText:
    case dcWideTextRef: {
      const void* src = code == dcWideText ? DataBuf : LoadPtr(DataBuf);
      auto* dst = static_cast<char16_t*>(Dest);
      if (!src) {
        DataLen = 0;
        dst[0] = u'\0';
      } else if (NeedConvertEOL()) {
        DataLen = static_cast<uint16_t>(
            ExpandLineBreaksW(static_cast<const char16_t*>(src), DataLen, dst, Field->Length()));
      } else {
        // DataLen counts characters, not bytes, hence the doubling. Dest needs room for one more
        // character for the terminator.
        std::memcpy(dst, src, 2 * size_t{DataLen});
        dst[DataLen] = u'\0';
      }
      break;
    }
    case dcDate:
      // The date kinds go through the record set class, which decides the caller's format;
      // HasParent is passed along because a child's buffer comes from an object and not from the
      // record.
      MetaClass().GetDateFromBuf(DataBuf, Dest, Field->HasParent(), dfDate);
      break;
    case dcTime:
      MetaClass().GetDateFromBuf(DataBuf, Dest, Field->HasParent(), dfTime);
      break;
    case dcDateTime:
      MetaClass().GetDateFromBuf(DataBuf, Dest, Field->HasParent(), dfMSecs);
      break;
    case dcFixedBytes:
      std::memcpy(Dest, DataBuf, DataLen);
      break;
    case dcVarBytes:
    case dcVarBytesRef: {
      const void* src = code == dcVarBytes ? DataBuf : LoadPtr(DataBuf);
      if (!src) DataLen = 0;
      // The caller receives a two-byte length followed by the bytes, the same layout that
      // PutFieldData expects as input. A null heap pointer gives a length of 0 and no copy.
      StoreLen(Dest, DataLen);
      if (DataLen) std::memcpy(static_cast<uint8_t*>(Dest) + 2, src, DataLen);
      break;
    }
    case dcVariant: {
      // The value is assigned, so Dest must already be a constructed Variant. An empty slot yields
      // an empty Variant.
      auto* obj = static_cast<TVariantObject*>(static_cast<TSharedObject*>(LoadPtr(DataBuf)));
      *static_cast<Variant*>(Dest) = obj ? obj->Value() : Variant();
      break;
    }
    case dcGuidText: {
      const size_t len = std::min<size_t>(DataLen, GuidTextLength);
      std::memcpy(Dest, DataBuf, len);
      static_cast<char*>(Dest)[len] = '\0';
      break;
    }
    default:
      // A blob yields its object pointer as raw bytes. No reference is added here, so the caller
      // must not release it as if it had been given one.
      if (Field->IsBlob())
        std::memcpy(Dest, DataBuf, sizeof(void*));
      else
        // The reserved text kinds keep their value length before the value.
        std::memcpy(Dest, DataBuf,
                    static_cast<size_t>(Field->Size() - (Field->HasValueLen() ? 2 : 0)));
      break;
  }
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

void TData::PutField(const TFieldDesc* Field, void* RecBuf, void* ValuePtr, uint16_t ValueLen,
                     bool NeedConvert, bool IsDatabaseValue) {
  // A field's own constraint sees the value before it is stored.
  if (TFieldConstraint* constraint = Field->CustomConstraint();
      constraint && !constraint->ComplexConstraint())
    CheckConstraint(Field, RecBuf, ValuePtr, ValueLen, constraint);
  // A null ValuePtr means "set to null", for plain and child fields alike; SetNull sorts out which
  // of the two it is.
  if (!ValuePtr) {
    SetNull(Field, RecBuf, true);
    SetChanged(Field, RecBuf, true);
    return;
  }
  if (Field->HasParent()) {
    // The root object keeps a child's value and null state, so no slot or indicator of the record
    // is written here.
    PutChildField(Field, RecBuf, ValuePtr, ValueLen);
    return;
  }
  auto* rec = static_cast<uint8_t*>(RecBuf);
  void* lenPtr = Field->HasValueLen() ? rec + Field->Offset() : nullptr;
  PutFieldData(Field, rec + Field->DataOffset(), lenPtr, ValuePtr, ValueLen, NeedConvert,
               IsDatabaseValue);
  bool isNull = false;
  // Relies on the text codes from dcAnsiText to dcWideTextRef being consecutive. The length is
  // read back from the slot because PutFieldData may have shortened the value. With either
  // empty-string setting on, a stored length of 0 makes the field null.
  if (Field->DataType() >= dcAnsiText && Field->DataType() <= dcWideTextRef)
    isNull = LoadLen(lenPtr) == 0 && (FSetEmptyStrToNull || FRequireEmptyStrToNull);
  SetNull(Field, RecBuf, isNull);
  SetChanged(Field, RecBuf, true);
}

void TData::PutFieldData(const TFieldDesc* Field, void* DataBuf, void* DataLenPtr, void* ValuePtr,
                         uint16_t ValueLen, bool /*NeedConvert*/, bool IsDatabaseValue) {
  const uint16_t code = Field->DataType();
  switch (code) {
    case dcAnsiText:
    case dcAnsiTextRef:
    case dcWideText:
    case dcWideTextRef:
    case dcFixedBytes:
      // Text and fixed bytes that are too long are cut to the field length without an error. The
      // var-bytes kinds are cut further down, since their length comes from the value itself.
      if (ValueLen > Field->Length()) ValueLen = Field->Length();
      break;
    case dcGuidText:
      ValueLen = std::min(ValueLen, GuidTextRoom(Field->Length()));
      break;
    default:
      break;
  }
  auto* dst = static_cast<uint8_t*>(DataBuf);
  switch (code) {
    case dcAnsiText:
    case dcGuidText:
      std::memcpy(dst, ValuePtr, ValueLen);
      dst[ValueLen] = 0;
      StoreLen(DataLenPtr, ValueLen);
      break;
    case dcAnsiTextRef:
      // The slot owns its heap string, so the old one is given back before the new pointer
      // replaces it. ValuePtr must therefore not point into the field's current string, and the
      // slot must hold a valid pointer or null beforehand.
      FStringHeap->DisposeBuf(LoadPtr(dst));
      StorePtr(dst, FStringHeap->AllocStr(static_cast<const char*>(ValuePtr), ValueLen));
      StoreLen(DataLenPtr, ValueLen);
      break;
    case dcWideText: {
      std::memcpy(dst, ValuePtr, 2 * size_t{ValueLen});
      const char16_t zero = 0;
      // The terminator is copied bytewise because a slot is not sure to be aligned for char16_t.
      std::memcpy(dst + 2 * size_t{ValueLen}, &zero, sizeof zero);
      StoreLen(DataLenPtr, ValueLen);
      break;
    }
    case dcWideTextRef:
      FStringHeap->DisposeBuf(LoadPtr(dst));
      StorePtr(dst, FStringHeap->AllocWideStr(static_cast<const char16_t*>(ValuePtr), ValueLen));
      StoreLen(DataLenPtr, ValueLen);
      break;
    case dcDouble:
      // Values from the database are stored bit for bit; values from the application are first
      // rounded to the field's scale.
      if (IsDatabaseValue) {
        std::memcpy(dst, ValuePtr, sizeof(double));
      } else {
        double v;
        std::memcpy(&v, ValuePtr, sizeof v);
        v = SetScale(v, Field->Scale());
        std::memcpy(dst, &v, sizeof v);
      }
      break;
    case dcDate:
      MetaClass().PutDateToBuf(dst, ValuePtr, Field->HasParent(), dfDate);
      break;
    case dcTime:
      MetaClass().PutDateToBuf(dst, ValuePtr, Field->HasParent(), dfTime);
      break;
    case dcDateTime:
      MetaClass().PutDateToBuf(dst, ValuePtr, Field->HasParent(), dfMSecs);
      break;
    case dcFixedBytes:
      std::memcpy(dst, ValuePtr, ValueLen);
      StoreLen(DataLenPtr, ValueLen);
      break;
    case dcVarBytes:
    case dcVarBytesRef: {
      // Var-bytes input carries its own two-byte length in front, so ValueLen is ignored here.
      uint16_t len = ValuePtr ? LoadLen(ValuePtr) : 0;
      if (len > Field->Length()) len = Field->Length();
      const uint8_t* src = ValuePtr ? static_cast<const uint8_t*>(ValuePtr) + 2 : nullptr;
      if (code == dcVarBytesRef) {
        FStringHeap->DisposeBuf(LoadPtr(dst));
        void* buf = FStringHeap->NewBuf(len);
        StorePtr(dst, buf);
        if (len) std::memcpy(buf, src, len);
      } else if (len) {
        std::memcpy(dst, src, len);
      }
      StoreLen(DataLenPtr, len);
      break;
    }
    case dcVariant: {
      auto* value = static_cast<Variant*>(ValuePtr);
      // The content is moved into the slot's holder and the caller's Variant is then left empty,
      // so a caller that still needs the value must keep a copy.
      VariantHolder(dst)->SetValue(std::move(*value));
      *value = Variant();
      break;
    }
    default:
      // The blob pointer is copied as raw bytes. Reference counts are not adjusted and an object
      // already in the slot is not released, so that remains the caller's duty.
      if (Field->IsBlob())
        std::memcpy(dst, ValuePtr, sizeof(void*));
      else
        std::memcpy(dst, ValuePtr,
                    static_cast<size_t>(Field->Size() - (Field->HasValueLen() ? 2 : 0)));
      break;
  }
}

}  // namespace nx
