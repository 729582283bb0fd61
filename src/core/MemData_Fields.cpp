// Data-type codes, field descriptors and object types.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/MemData.h"
#include "core/MemUtils.h"

namespace nx {

namespace {

// Defines how much room a data type takes in a record, how dates are converted, and which
// properties follow from a type code. Field descriptors cache those properties when their type is
// set, so that the record store can query them cheaply. Object types own lists of attributes and
// resolve a path such as "A[2].B" into a linked chain, one link per step. Descriptors, attributes
// and database objects share object types by reference count, all through HoldObjectType.
constexpr int32_t RefSize = static_cast<int32_t>(sizeof(void*));

bool SameName(std::u16string_view a, std::u16string_view b) {
  return CompareNames(a, b) == 0;
}

// Splits a millisecond count into a day and a time of day. With 86,400,000 ms per day, 90,000,000
// gives day 1 and 3,600,000 ms. For -90,000,000 the day is -1 and the time is still 3,600,000,
// because the time is taken from the absolute values and the sign stays with the day.
TTimeStamp MSecsToTimeStamp(double MSecs) {
  const int64_t ms = std::llround(MSecs);
  const int64_t perDay = static_cast<int64_t>(MSecsPerDay);
  const int64_t days = ms / perDay;
  return TTimeStamp{static_cast<int32_t>(std::llabs(ms) - std::llabs(days) * perDay),
                    static_cast<int32_t>(days)};
}

}  // namespace

// ---------------------------------------------------------------------------
// Data-type codes
// ---------------------------------------------------------------------------

int32_t TDataClass::GetBufferSize(uint16_t DataType, int32_t DataLen) const {
  switch (DataType) {
    case dcAnsiText:
      // Two bytes of length, the characters and a one-byte terminator, so 10 characters take 13
      // bytes.
      return DataLen + 3;
    case dcWideText:
      // Two bytes of length, two per character and a two-byte terminator, so 10 characters take 24
      // bytes.
      return 2 * DataLen + 4;
    case dcFixedBytes:
    case dcVarBytes:
      return DataLen + 2;
    case dcAnsiTextRef:
    case dcWideTextRef:
    case dcVarBytesRef:
      // The slot has a fixed size whatever the field length, since it holds the length word and a
      // pointer while the content lives elsewhere.
      return 2 + RefSize;
    case dcGuidText:
      return 41;
    case dcInt8:
    case dcInt16:
    case dcUInt8:
    case dcUInt16:
    case dcBoolean:
      // One-byte integers and booleans also take two bytes, so code that copies by field size
      // moves two bytes for them.
      return 2;
    case dcInt32:
    case dcUInt32:
    case dcSingle:
      return 4;
    case dcFmtBcd:
      return 34;
    case dcSqlTimeStamp:
      return 16;
    case dcSqlTimeStampOffset:
      return 20;
    case dcInt64:
    case dcUInt64:
    case dcDouble:
    case dcExtended:
    case dcMoney:
    case dcCurrency:
    case dcDate:
    case dcTime:
    case dcDateTime:
      return 8;
    default:
      // References, reserved kinds and unknown codes.
      return RefSize;
  }
}

// Slots hold a TDateTime; the format picks what the caller gets: a double of total milliseconds,
// the TDateTime itself, or an int32 with the milliseconds of the day or the day number. Date must
// have room for that type. The copies use memcpy so that neither buffer needs to be aligned.
void TDataClass::GetDateFromBuf(const void* Buf, void* Date, bool /*HasParent*/,
                                TDateFormat Format) const {
  TDateTime dt;
  std::memcpy(&dt, Buf, sizeof dt);
  switch (Format) {
    case dfMSecs: {
      const TTimeStamp ts = DateTimeToTimeStamp(dt);
      const double ms = static_cast<double>(ts.Date) * MSecsPerDay + ts.Time;
      std::memcpy(Date, &ms, sizeof ms);
      break;
    }
    case dfDateTime:
      std::memcpy(Date, &dt, sizeof dt);
      break;
    case dfTime: {
      const int32_t time = DateTimeToTimeStamp(dt).Time;
      std::memcpy(Date, &time, sizeof time);
      break;
    }
    case dfDate: {
      const int32_t date = DateTimeToTimeStamp(dt).Date;
      std::memcpy(Date, &date, sizeof date);
      break;
    }
  }
}

// The reverse of GetDateFromBuf: reads the type that belongs to Format from Date and stores a
// TDateTime in the slot.
void TDataClass::PutDateToBuf(void* Buf, const void* Date, bool /*HasParent*/,
                              TDateFormat Format) const {
  TDateTime dt = 0;
  switch (Format) {
    case dfMSecs: {
      double ms;
      std::memcpy(&ms, Date, sizeof ms);
      dt = TimeStampToDateTime(MSecsToTimeStamp(ms));
      break;
    }
    case dfDateTime:
      std::memcpy(&dt, Date, sizeof dt);
      break;
    case dfTime: {
      int32_t time;
      std::memcpy(&time, Date, sizeof time);
      // A time has no day of its own, so DateDelta fills in. Reading back with dfTime ignores the
      // day again.
      dt = TimeStampToDateTime(TTimeStamp{time, DateDelta});
      break;
    }
    case dfDate: {
      int32_t date;
      std::memcpy(&date, Date, sizeof date);
      dt = TimeStampToDateTime(TTimeStamp{0, date});
      break;
    }
  }
  std::memcpy(Buf, &dt, sizeof dt);
}

bool TDataClass::IsBlobDataType(uint16_t DataType) const {
  return DataType == dcBlob || DataType == dcMemo || DataType == dcWideMemo;
}

// Complex types are those whose slot refers to something outside the record: heap text and bytes,
// variants and the shared object kinds.
bool TDataClass::IsComplexDataType(uint16_t DataType) const {
  switch (DataType) {
    case dcAnsiTextRef:
    case dcWideTextRef:
    case dcVarBytesRef:
    case dcVariant:
      return true;
    default:
      return IsSharedObjectDataType(DataType);
  }
}

bool TDataClass::HasValueLen(uint16_t DataType) const {
  // The range test depends on the numeric order of the type codes, and it takes in the reserved
  // kinds up to dcReserved6. A code inserted into that range would gain a length word.
  return (DataType >= dcAnsiText && DataType <= dcReserved6) || DataType == dcFixedBytes ||
         DataType == dcVarBytes || DataType == dcVarBytesRef || DataType == dcGuidText;
}

// ---------------------------------------------------------------------------
// TFieldDesc
// ---------------------------------------------------------------------------

NX_DEFINE_CLASS_META(TFieldDesc, TObject, TFieldDescClass)

std::unique_ptr<TFieldDesc> TFieldDescClass::Create(TRecordSetClass RecordSetClass) const {
  std::unique_ptr<TFieldDesc> desc = CreateAs<TFieldDesc>();
  // The class must be set before SetDataType is called, because that method asks it for the type's
  // properties.
  desc->FRecordSetClass = RecordSetClass;
  return desc;
}

TFieldDesc::~TFieldDesc() {
  if (FObjectType) FObjectType->Release();
}

void TFieldDesc::SetObjectType(TObjectType* Value) {
  HoldObjectType(FObjectType, Value);
}

// Keeps the cached flags in step with the type code. Changing FDataType directly would leave them
// describing the old type.
void TFieldDesc::SetDataType(uint16_t Value) {
  FDataType = Value;
  FIsBlob = FRecordSetClass->IsBlobDataType(Value);
  FIsObject = FRecordSetClass->IsObjectDataType(Value);
  FIsSharedObject = FRecordSetClass->IsSharedObjectDataType(Value);
  FIsComplex = FRecordSetClass->IsComplexDataType(Value);
  FHasValueLen = FRecordSetClass->HasValueLen(Value);
}

void TFieldDesc::Assign(const TFieldDesc& FieldDesc) {
  FName = FieldDesc.FName;
  FActualName = FieldDesc.FActualName;
  // This needs FRecordSetClass to be set on the target already, as Assign does not copy it. The
  // object type is not copied either.
  SetDataType(FieldDesc.FDataType);
  SetSubDataType(FieldDesc.FSubDataType);
  FLength = FieldDesc.FLength;
  FScale = FieldDesc.FScale;
  FSize = FieldDesc.FSize;
  FOffset = FieldDesc.FOffset;
  FDataOffset = FieldDesc.FDataOffset;
  FRequired = FieldDesc.FRequired;
  FFieldNo = FieldDesc.FFieldNo;
  // The flags that SetDataType has just worked out are overwritten with the source's, so the
  // source's view wins if the two descriptors use different record set classes.
  FIsBlob = FieldDesc.FIsBlob;
  FIsObject = FieldDesc.FIsObject;
  FIsSharedObject = FieldDesc.FIsSharedObject;
  FIsComplex = FieldDesc.FIsComplex;
  FHasValueLen = FieldDesc.FHasValueLen;
}

// ---------------------------------------------------------------------------
// TFieldDescs
// ---------------------------------------------------------------------------

NX_DEFINE_CLASS(TFieldDescs, TNxObjectList)

TFieldDesc* TFieldDescs::FindField(std::u16string_view Name) const {
  const int32_t n = Count();
  for (int32_t i = 0; i < n; ++i) {
    TFieldDesc* f = GetItems(i);
    if (f && !f->HasParent() && SameName(f->Name(), Name)) return f;
  }
  for (int32_t i = 0; i < n; ++i) {
    TFieldDesc* f = GetItems(i);
    if (f && ((f->HasParent() && SameName(f->Name(), Name)) || SameName(f->ActualName(), Name)))
      return f;
  }
  return nullptr;
}

// For callers that require the field: throws where FindField would return null.
TFieldDesc* TFieldDescs::FieldByName(std::u16string_view Name) const {
  TFieldDesc* f = FindField(Name);
  if (!f) throw Exception(Format(SFieldNotFound, UnicodeToAnsi(Name).c_str()));
  return f;
}

TFieldDesc* TFieldDescs::FieldByActualFieldNo(int32_t ActualFieldNo) const {
  for (int32_t i = 0; i < Count(); ++i) {
    TFieldDesc* f = GetItems(i);
    if (f && f->ActualFieldNo() == ActualFieldNo) return f;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Object types
// ---------------------------------------------------------------------------

NX_DEFINE_CLASS(TAttribute, TObject)

TAttribute::~TAttribute() {
  if (FObjectType) FObjectType->Release();
}

void TAttribute::SetObjectType(TObjectType* Value) {
  HoldObjectType(FObjectType, Value);
}

// Replaces one counted reference by another; a null Value just drops the old one. Each holder's
// destructor releases what is left.
void HoldObjectType(TObjectType*& Holder, TObjectType* Value) {
  // Without this test, setting the same type again could release its last reference and then call
  // AddRef on a destroyed object.
  if (Value == Holder) return;
  if (Holder) Holder->Release();
  Holder = Value;
  if (Holder) Holder->AddRef();
}

// ---------------------------------------------------------------------------
// Database objects
// ---------------------------------------------------------------------------

TDBObject::~TDBObject() {
  if (FObjectType) FObjectType->Release();
}

void TDBObject::SetObjectType(TObjectType* Value) {
  HoldObjectType(FObjectType, Value);
}

bool TDBObject::GetIsNull() const {
  throw EAbstractError();
}

// The base version reports a blank value with no buffer and leaves AttrLen as it was. GetIsNull
// and GetAttributeIsNull throw instead, so a class whose children are tested for null has to
// override the latter.
void TDBObject::GetAttributeValue(std::u16string_view /*Name*/, void*& AttrBuf,
                                  uint16_t& /*AttrLen*/, bool& IsBlank, bool& NativeBuffer) {
  AttrBuf = nullptr;
  IsBlank = true;
  NativeBuffer = true;
}

bool TDBObject::GetAttributeIsNull(std::u16string_view /*Name*/) {
  throw EAbstractError();
}

NX_DEFINE_CLASS(TAttributeChain, TObject)

TAttributeChain::TAttributeChain(TAttribute* Attribute, TAttributeChain* Prev, int32_t Index)
    : FAttribute(Attribute), FIndex(Index), FPrev(Prev) {
  // Linking both ways here lets the destructor, First and Last work from any link.
  if (FPrev) FPrev->FNext = this;
}

// Deleting any one link frees the whole chain, so a chain must have a single owner. The
// neighbour's pointer back to this link is cleared before the neighbour is deleted, or the two
// destructors would delete each other in turn. The attributes themselves are not deleted.
TAttributeChain::~TAttributeChain() {
  if (TAttributeChain* prev = std::exchange(FPrev, nullptr)) {
    prev->FNext = nullptr;
    delete prev;
  }
  if (TAttributeChain* next = std::exchange(FNext, nullptr)) {
    next->FPrev = nullptr;
    delete next;
  }
}

TAttributeChain* TAttributeChain::First() noexcept {
  TAttributeChain* link = this;
  while (link->FPrev) link = link->FPrev;
  return link;
}

TAttributeChain* TAttributeChain::Last() noexcept {
  TAttributeChain* link = this;
  while (link->FNext) link = link->FNext;
  return link;
}

// Writes the path from this link onward, so call it on First() for the full path. Links A, element
// 2 and B give "A[2].B"; an indexed link shows its number in place of its attribute name.
std::u16string TAttributeChain::GetAsString() const {
  std::u16string s;
  for (const TAttributeChain* link = this; link; link = link->FNext) {
    if (link->FIndex >= 0) {
      s += u'[';
      s += AnsiToUnicode(IntToStr(link->FIndex));
      s += u']';
    } else {
      if (!s.empty()) s += u'.';
      s += link->FAttribute->Name();
    }
  }
  return s;
}

NX_DEFINE_CLASS(TObjectType, TSharedObject)

TObjectType::~TObjectType() {
  ClearAttributes();
}

TAttribute* TObjectType::AddAttribute(std::unique_ptr<TAttribute> Attribute) {
  Attribute->SetOwner(this);
  // The pointer is given up after Add has returned, so if Add throws, the attribute is still freed
  // by the unique_ptr.
  FAttributes.Add(Attribute.get());
  return Attribute.release();
}

// Resolves a path step by step, ignoring case, and returns the last link of a chain that the
// caller must delete. Returns null for a malformed index, an unknown name or a step into something
// without structure.
TAttributeChain* TObjectType::ParseAttribute(std::u16string_view Name) const {
  const std::u16string path = AnsiUpperCase(Name);
  // The views point into path, which therefore has to live as long as the loop runs.
  std::u16string_view rest = path;
  const TObjectType* type = this;
  // Holding the newest link is enough to own the chain, since its destructor follows the links
  // back. The early returns below free everything built so far.
  std::unique_ptr<TAttributeChain> last;
  for (;;) {
    while (!rest.empty() && rest.front() == u' ') rest.remove_prefix(1);
    const size_t d = rest.find(u'.');
    const size_t b = rest.find(u'[');
    int32_t index = -1;
    std::u16string_view name;
    // An index step looks up the attribute called ELEMENT and keeps the number in the link. For
    // "[2].B" the index is 2 and "B" is left over, as the dot after the bracket is skipped too.
    if (b == 0) {
      const size_t e = rest.find(u']');
      if (e == std::u16string_view::npos) return nullptr;
      int32_t value;
      if (!TryStrToInt(rest.substr(1, e - 1), value)) return nullptr;
      index = value;
      name = u"ELEMENT";
      rest.remove_prefix(e + 1);
      if (!rest.empty() && rest.front() == u'.') rest.remove_prefix(1);
    } else if (d != std::u16string_view::npos && (b == std::u16string_view::npos || d < b)) {
      name = rest.substr(0, d);
      rest.remove_prefix(d + 1);
    } else if (b != std::u16string_view::npos) {
      // The bracket stays in rest, so "A[2]" is handled as step A and then, in the next round, as
      // step "[2]".
      name = rest.substr(0, b);
      rest.remove_prefix(b);
    } else {
      name = rest;
      rest = {};
    }
    TAttribute* found = nullptr;
    for (int32_t i = 0; i < type->AttributeCount() && !found; ++i)
      if (AnsiUpperCase(type->Attributes(i)->Name()) == name) found = type->Attributes(i);
    if (!found) return nullptr;
    auto* link = new TAttributeChain(found, last.get(), index);
    // The new link now reaches the old one through FPrev. Ownership must be given up before the
    // reset, which would otherwise delete the old link and with it the whole chain, the new link
    // included.
    last.release();
    last.reset(link);
    // A step followed by more path must be structured.
    const bool continues =
        d != std::u16string_view::npos || (b != std::u16string_view::npos && !rest.empty());
    // For "A[2]" the first round goes on because "[2]" is left, and the second stops because
    // nothing is. A path ending in a dot goes on with an empty name, which then has to match an
    // attribute.
    if (!continues) break;
    const uint16_t code = found->DataType();
    // The range test relies on the structured type codes lying between dcObject and dcNestedTable.
    if (code < dcObject || code > dcNestedTable || !found->ObjectType()) return nullptr;
    type = found->ObjectType();
  }
  return last.release();
}

TAttribute* TObjectType::FindAttribute(std::u16string_view Name) const {
  // The chain is temporary, but the attribute belongs to its object type and stays valid after the
  // chain is freed.
  std::unique_ptr<TAttributeChain> chain(ParseAttribute(Name));
  return chain ? chain->Attribute() : nullptr;
}

TAttribute* TObjectType::GetAttribute(std::u16string_view Name) const {
  TAttribute* attr = FindAttribute(Name);
  if (!attr) throw Exception(Format(SAttributeNotFound, UnicodeToAnsi(Name).c_str()));
  return attr;
}

std::unique_ptr<TAttributeChain> TObjectType::GetAttributeChain(std::u16string_view Name) const {
  TAttributeChain* last = ParseAttribute(Name);
  if (!last) throw Exception(Format(SAttributeNotFound, UnicodeToAnsi(Name).c_str()));
  // The caller gets the first link, ready to be walked forward, while ParseAttribute returns the
  // last one. Owning either of them means owning the whole chain.
  return std::unique_ptr<TAttributeChain>(last->First());
}

}  // namespace nx
