// The record store: field values to and from variants.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "core/MemData.h"
#include "core/MemData_Slots.h"
#include "core/MemUtils.h"
#include "platform/FormatSettings.h"

namespace nx {

using namespace memdata_slots;

namespace {

// Lines named by this file's assertion failures.
constexpr int ByteSizeLine = 4632;
// The byte-array codes have two numbers each, one for a variant of the wrong kind and one for too
// many bytes. ByteArrayOf takes both.
constexpr int FixedBytesTypeLine = 4824;
constexpr int FixedBytesSizeLine = 4827;
constexpr int VarBytesTypeLine = 4833;
constexpr int VarBytesSizeLine = 4836;
constexpr int VarBytesRefTypeLine = 4842;
constexpr int VarBytesRefSizeLine = 4843;

// The text of a GUID field that holds no value.
constexpr const char16_t* NullGuidText = u"{00000000-0000-0000-0000-000000000000}";

// Being noreturn, it lets callers leave a result variable unset on the path that ends here, as
// ToFloat does.
[[noreturn]] void CannotConvert() {
  throw EConvertError(SCannotConvertType);
}

// The variant kinds that the numeric codes take as numbers.
bool IsNumber(TVarType t) noexcept {
  // Two separate ranges of kinds. varBoolean lies in neither, which is why the dcBoolean case
  // tests for it as well.
  return (t >= varSmallint && t <= varCurrency) || (t >= varShortInt && t <= varUInt64);
}

// Floating-point kinds, which are rounded to the field's scale.
bool IsFloat(TVarType t) noexcept {
  // Currency counts as floating-point here, so ToFloat rounds it to the field's scale too.
  return t == varSingle || t == varDouble || t == varCurrency;
}

std::string TextOf(const Variant& Value) {
  return UnicodeToAnsi(Value.AsUString());
}

// A decimal integer as the run-time library's StrToInt reads it: leading
// blanks, an optional sign, digits and nothing after them; the value within
// [Min, Max], else EConvertError "'%s' is not a valid integer value".
int64_t TextToInt(const Variant& Value, int64_t Min, int64_t Max) {
  const std::u16string s = Value.AsUString();
  size_t i = 0;
  while (i < s.size() && s[i] == u' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  // An empty text, blanks alone or a sign alone leave no digit to read and are refused.
  bool valid = i < s.size();
  // Magnitudes up to 2^64 - 1 are read exactly; anything larger is refused.
  uint64_t magnitude = 0;
  for (; valid && i < s.size(); ++i) {
    const char16_t c = s[i];
    // The test comes before the multiplication, so the magnitude cannot wrap. After
    // 1844674407370955161 a digit 5 still passes, giving 2^64 - 1, while a 6 is refused.
    if (c < u'0' || c > u'9' ||
        magnitude > (std::numeric_limits<uint64_t>::max() - (c - u'0')) / 10) {
      valid = false;
      break;
    }
    magnitude = magnitude * 10 + static_cast<uint64_t>(c - u'0');
  }
  if (valid) {
    // Min itself is not negated, since that would overflow for the smallest int64_t. For -128 this
    // gives 127 + 1 = 128; for an unsigned type, whose Min is 0, it gives 0, so "-1" is refused.
    const uint64_t largestNegative = Min < 0 ? static_cast<uint64_t>(-(Min + 1)) + 1 : 0;
    if (negative) {
      // The magnitude 2^63 has no int64_t counterpart, so one less is negated and 1 is then
      // subtracted: 128 becomes -127 - 1 = -128. Zero is handled apart because 0 - 1 would wrap.
      if (magnitude <= largestNegative)
        return magnitude == 0 ? 0 : -static_cast<int64_t>(magnitude - 1) - 1;
    } else if (magnitude <= static_cast<uint64_t>(Max)) {
      return static_cast<int64_t>(magnitude);
    }
  }
  // A malformed text and a number out of range both end here, and the message quotes the text as
  // it was given.
  throw EConvertError(Format(SInvalidInteger, TextOf(Value).c_str()));
}

// As TextToInt for the unsigned 64-bit range (no sign but a plus).
uint64_t TextToUInt64(const Variant& Value) {
  const std::u16string s = Value.AsUString();
  size_t i = 0;
  while (i < s.size() && s[i] == u' ') ++i;
  // A minus is not skipped, so the digit loop meets it and refuses the text, even "-0".
  if (i < s.size() && s[i] == u'+') ++i;
  bool valid = i < s.size();
  uint64_t v = 0;
  for (; valid && i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c < u'0' || c > u'9' || v > (std::numeric_limits<uint64_t>::max() - (c - u'0')) / 10) {
      valid = false;
      break;
    }
    v = v * 10 + static_cast<uint64_t>(c - u'0');
  }
  if (!valid) throw EConvertError(Format(SInvalidInteger, TextOf(Value).c_str()));
  return v;
}

// An integer code's value: a number converted by AsT, a text read as an
// integer of T's range; no other variant kind converts. Nothing out of range
// is cut to fit.
template <class T>
T ToInteger(const Variant& Value, T (Variant::*AsT)() const) {
  // T follows from the accessor that the caller passes, so one argument fixes the conversion, the
  // range allowed for texts and the size of the result.
  if (IsNumber(Value.VarType())) return (Value.*AsT)();
  if (!VarIsStr(Value)) CannotConvert();
  // The upper half of the uint64_t range does not fit the int64_t bounds of TextToInt, so that
  // type has its own reader. For the other types the cast loses nothing, as the value is already
  // within T's range.
  if constexpr (std::is_same_v<T, uint64_t>)
    return TextToUInt64(Value);
  else
    return static_cast<T>(
        TextToInt(Value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// A floating-point value for codes 15 to 18: integers exactly as doubles;
// floats and texts rounded to Scale unless IsDatabaseValue.
double ToFloat(const Variant& Value, uint16_t Scale, bool IsDatabaseValue) {
  // Integer kinds return before the rounding. For floats and texts a Scale of 2 makes 1.239 into
  // 1.24, unless the value comes from the database, in which case it is kept as it is.
  const TVarType t = Value.VarType();
  double d;
  if (IsNumber(t)) {
    d = Value.AsDouble();
    if (!IsFloat(t)) return d;
  } else if (VarIsStr(Value)) {
    // Texts are read with the process's format settings, so the decimal separator they need
    // depends on those.
    if (!TryStrToFloat(Value.AsUString(), d, *GetFormatSettings()))
      throw EConvertError(Format(SInvalidFloat, TextOf(Value).c_str()));
  } else {
    CannotConvert();
  }
  return IsDatabaseValue ? d : SetScale(d, Scale);
}

// The bytes of a byte-array variant, else the assertion failure "Invalid
// VType" at TypeLine; more than Limit bytes fail with "Invalid data size".
const std::vector<uint8_t>& ByteArrayOf(const Variant& Value, size_t Limit, int TypeLine,
                                        int SizeLine) {
  // The result refers to the variant's own bytes and is not a copy, so Value must stay alive and
  // unchanged while it is used.
  const std::vector<uint8_t>* bytes = Value.BytesPtr();
  if (!bytes) AssertFailed(SInvalidVType, SMemDataSource, TypeLine);
  if (bytes->size() > Limit) AssertFailed(SInvalidDataSize, SMemDataSource, SizeLine);
  return *bytes;
}

// Writes exactly sizeof(T) bytes, so the argument's type must match the width of the slot. Copying
// bytes also allows a slot that is not aligned.
template <class T>
void Store(void* DataBuf, T Value) noexcept {
  std::memcpy(DataBuf, &Value, sizeof Value);
}

// Reads sizeof(T) bytes from a slot that may not be aligned. T has to be the type the slot was
// written with.
template <class T>
T Load(const void* DataBuf) noexcept {
  T v;
  std::memcpy(&v, DataBuf, sizeof v);
  return v;
}

// Text with trailing blanks and zeros cut when Trim is set.
template <class TChar>
std::basic_string<TChar> SlotText(const TChar* Text, size_t Len, bool Trim) {
  // A nil heap reference reads as an empty text, whatever length comes with it.
  if (!Text) return {};
  size_t n = Len;
  if (Trim)
    while (n > 0 && (Text[n - 1] == TChar(' ') || Text[n - 1] == TChar(0))) --n;
  return std::basic_string<TChar>(Text, n);
}

// Switches a blob to its state before the current edit for one read.
class TRollbackRead {
 public:
  TRollbackRead(TBlob& Blob, bool UseRollback) : FBlob(Blob) {
    // The switch is made only when it is asked for, not already on and possible. The destructor
    // undoes just that, so a blob that was already in rollback mode stays in it.
    FSwitched = UseRollback && !Blob.GetUseRollback() && Blob.CanRollback();
    if (FSwitched) Blob.SetUseRollback(true);
  }
  ~TRollbackRead() {
    if (FSwitched) FBlob.SetUseRollback(false);
  }
  TRollbackRead(const TRollbackRead&) = delete;
  TRollbackRead& operator=(const TRollbackRead&) = delete;

 private:
  TBlob& FBlob;
  bool FSwitched;
};

}  // namespace

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

void TData::GetFieldAsVariant(const TFieldDesc* Field, void* RecBuf, Variant& Value,
                              bool UseRollback) {
  // Cleared first because a child field without a buffer returns with Value untouched: the caller
  // then gets an empty variant, not Null.
  Value = Variant();
  if (GetNull(Field, RecBuf)) {
    Value = Variant::Null();
    return;
  }
  if (Field->HasParent()) {
    uint16_t len = 0;
    bool blank, native;
    void* buf = GetChildField(Field, RecBuf, len, blank, native);
    // The guard reads native through a reference, so it is made after GetChildField has set the
    // flag. It also frees a handed-out buffer when the conversion throws.
    TBufferGuard guard(buf, native);
    if (buf)
      GetDataAsVariant(buf, len, Field->DataType(), Field->SubDataType(), true, Field->Fixed(),
                       Value, UseRollback);
    return;
  }
  auto* rec = static_cast<uint8_t*>(RecBuf);
  // The length cell sits at Offset and the value at DataOffset. A field without a length cell
  // passes 0, and the codes of fixed size ignore it.
  const uint16_t len = Field->HasValueLen() ? LoadLen(rec + Field->Offset()) : 0;
  GetDataAsVariant(rec + Field->DataOffset(), len, Field->DataType(), Field->SubDataType(), false,
                   Field->Fixed(), Value, UseRollback);
}

void TData::GetMappedFieldAsVariant(const TFieldDesc* Field, void* RecBuf, Variant& Value,
                                    bool UseRollback, bool FlatRecBuf) {
  // As GetFieldAsVariant for a mapped field: data type, length, parent flag and fixed flag come
  // from the mapping and may differ from those in Field. Only the subtype is still taken from
  // Field.
  Value = Variant();
  uint16_t len = 0, dataType = 0;
  bool hasParent = false, isFixed = false, blank = false, native = true;
  void* buf =
      GetMappedFieldBuf(RecBuf, Field, len, dataType, hasParent, isFixed, blank, native);
  // Made before the test for null, so that a buffer returned together with blank is freed as well.
  TBufferGuard guard(buf, native);
  if (blank) {
    Value = Variant::Null();
    return;
  }
  if (FlatRecBuf) dataType = FlatDataType(dataType);
  GetDataAsVariant(buf, len, dataType, Field->SubDataType(), hasParent, isFixed, Value,
                   UseRollback);
}

void TData::GetMappedDataAsVariant(const TFieldDesc* Field, void* DataBuf, uint16_t DataLen,
                                   Variant& Value, bool UseRollback, bool FlatRecBuf) {
  // These start with the field's own description, and GetMappedDataBuf may replace them. There is
  // no record here to hold a null flag, so a null value has to be dealt with before the call.
  uint16_t dataType = Field->DataType();
  bool hasParent = Field->HasParent(), isFixed = Field->Fixed(), native = true;
  void* buf = GetMappedDataBuf(Field, DataBuf, DataLen, dataType, hasParent, isFixed, native);
  TBufferGuard guard(buf, native);
  if (FlatRecBuf) dataType = FlatDataType(dataType);
  GetDataAsVariant(buf, DataLen, dataType, Field->SubDataType(), hasParent, isFixed, Value,
                   UseRollback);
}

void TData::GetDataAsVariant(const void* DataBuf, uint16_t DataLen, uint16_t DataType,
                             uint16_t /*SubDataType*/, bool HasParent, bool IsFixed,
                             Variant& Value, bool UseRollback) {
  // Fixed-length and variable-length fields have separate trim settings. They affect the text
  // codes only.
  const bool trim = IsFixed ? FTrimFixedChar : FTrimVarChar;
  switch (DataType) {
    case dcAnsiText:
    case dcAnsiTextRef: {
      // DataBuf is the slot: it holds the characters themselves for the in-record code and a
      // pointer to them for the heap code. HeapValueLen then finds the true length of a heap text
      // whose cell holds the 65535 mark.
      const void* text = DataType == dcAnsiText ? DataBuf : LoadPtr(DataBuf);
      Value = Variant(SlotText(static_cast<const char*>(text),
                               HeapValueLen(DataType, text, DataLen), trim));
      break;
    }
    case dcWideText:
    case dcWideTextRef: {
      const void* text = DataType == dcWideText ? DataBuf : LoadPtr(DataBuf);
      const size_t len = HeapValueLen(DataType, text, DataLen);
      // The slot of an in-record text may sit at any offset of a child
      // buffer: copy the units out rather than reading them in place.
      std::u16string units(len, u'\0');
      if (text && len) std::memcpy(units.data(), text, 2 * len);
      Value = Variant::FromOleStr(SlotText(text ? units.data() : nullptr, len, trim));
      break;
    }
    case dcInt8:
      Value = Variant(Load<int8_t>(DataBuf));
      break;
    case dcInt16:
      Value = Variant(Load<int16_t>(DataBuf));
      break;
    case dcInt32:
      Value = Variant(Load<int32_t>(DataBuf));
      break;
    case dcInt64:
      Value = Variant(static_cast<long long>(Load<int64_t>(DataBuf)));
      break;
    case dcUInt8:
      Value = Variant(Load<uint8_t>(DataBuf));
      break;
    case dcUInt16:
      Value = Variant(Load<uint16_t>(DataBuf));
      break;
    case dcUInt32:
      Value = Variant(Load<uint32_t>(DataBuf));
      break;
    case dcUInt64:
      Value = Variant(static_cast<unsigned long long>(Load<uint64_t>(DataBuf)));
      break;
    case dcSingle:
      // Widening keeps the stored value exactly, so a single written as 0.1 reads as about
      // 0.100000001.
      Value = Variant(static_cast<double>(Load<float>(DataBuf)));
      break;
    case dcDouble:
    case dcExtended:
    case dcMoney:
      Value = Variant(Load<double>(DataBuf));
      break;
    case dcCurrency:
      // The slot holds the amount times 10000 as an integer: 1.5 is stored as 15000.
      Value = Variant::FromCurrency(Load<int64_t>(DataBuf));
      break;
    case dcFmtBcd:
      Value = Variant(Load<TBcd>(DataBuf));
      break;
    case dcDate: {
      int32_t days;
      MetaClass().GetDateFromBuf(DataBuf, &days, HasParent, dfDate);
      // Subtracting DateDelta moves the day count to the day zero of TDateTime, 30 December 1899.
      Value = Variant::FromDateTime(static_cast<TDateTime>(days - DateDelta));
      break;
    }
    case dcTime: {
      int32_t msecs;
      MetaClass().GetDateFromBuf(DataBuf, &msecs, HasParent, dfTime);
      // The time becomes a fraction of a day: 43200000 milliseconds, noon, gives 0.5.
      Value = Variant::FromDateTime(msecs / MSecsPerDay);
      break;
    }
    case dcDateTime: {
      // Through milliseconds, so that the value is whole milliseconds.
      double msecs;
      TDateTime dt;
      MetaClass().GetDateFromBuf(DataBuf, &msecs, HasParent, dfMSecs);
      MetaClass().PutDateToBuf(&dt, &msecs, HasParent, dfMSecs);
      Value = Variant::FromDateTime(dt);
      break;
    }
    case dcSqlTimeStamp:
      Value = Variant(Load<TSQLTimeStamp>(DataBuf));
      break;
    case dcSqlTimeStampOffset:
      Value = Variant(Load<TSQLTimeStampOffset>(DataBuf));
      break;
    case dcBoolean:
      // The slot is a 16-bit word in which any value but zero is true; PutDataAsVariant writes 1
      // or 0.
      Value = Variant(Load<uint16_t>(DataBuf) != 0);
      break;
    case dcFixedBytes:
    case dcVarBytes:
    case dcVarBytesRef: {
      const void* bytes = DataType == dcVarBytesRef ? LoadPtr(DataBuf) : DataBuf;
      const size_t len = HeapValueLen(DataType, bytes, DataLen);
      // The bytes are copied, so the variant does not depend on the record or on a buffer that the
      // caller frees afterwards.
      std::vector<uint8_t> v(len);
      if (bytes && len) std::memcpy(v.data(), bytes, len);
      Value = Variant::FromBytes(std::move(v));
      break;
    }
    case dcBlob:
    case dcMemo:
    case dcWideMemo: {
      // The slot keeps a TSharedObject pointer, so the untyped pointer is cast to that type first
      // and then to the derived one. The same two steps are used wherever a blob or variant holder
      // is read from a slot.
      auto* blob = static_cast<TBlob*>(static_cast<TSharedObject*>(LoadPtr(DataBuf)));
      // A slot without a blob and a blob that is null both read as Null.
      if (!blob) {
        Value = Variant::Null();
        break;
      }
      // Lives to the end of this case, so the null test and the read below see the same state of
      // the blob.
      TRollbackRead rollback(*blob, UseRollback);
      if (blob->IsNull())
        Value = Variant::Null();
      else if (DataType == dcBlob)
        Value = Variant::FromBytes(blob->AsBytes());
      else if (DataType == dcMemo)
        Value = Variant(blob->AsString());
      else
        Value = Variant::FromOleStr(blob->AsWideString());
      break;
    }
    case dcVariant: {
      auto* obj = static_cast<TVariantObject*>(static_cast<TSharedObject*>(LoadPtr(DataBuf)));
      // A slot without a holder gives an empty variant, unlike a missing blob, which gives Null.
      Value = obj ? obj->Value() : Variant();
      break;
    }
    case dcGuidText:
      // A longer DataLen is cut to GuidTextLength, because the slot holds no more text than that
      // whatever its length says.
      if (DataLen == 0)
        Value = Variant(NullGuidText);
      else
        Value = Variant(std::string(static_cast<const char*>(DataBuf),
                                    std::min<size_t>(DataLen, GuidTextLength)));
      break;
    default:
      throw EConvertError(std::string(SCannotConvertType) + " " + IntToStr(DataType));
  }
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

void TData::PutFieldAsVariant(const TFieldDesc* Field, void* RecBuf, const Variant& Value,
                              bool IsDatabaseValue) {
  // A clear variant only sets the null flag here; no value is converted or written.
  if (Value.IsClear()) {
    SetNull(Field, RecBuf, true);
  } else if (Field->HasParent()) {
    uint16_t len = 0;
    bool blank, native;
    void* buf = GetChildField(Field, RecBuf, len, blank, native);
    TBufferGuard guard(buf, native);
    if (buf)
      PutDataAsVariant(buf, Field->HasValueLen() ? &len : nullptr, Field->DataType(),
                       Field->Length(), Field->Scale(), true, Value, IsDatabaseValue);
    // The null flag is cleared after the write, here and below, so a conversion that throws leaves
    // it as it was. The changed flag is not reached in that case either.
    SetNull(Field, RecBuf, false);
  } else {
    auto* rec = static_cast<uint8_t*>(RecBuf);
    if (Field->HasValueLen()) {
      // Starts as the stored length because only the text, GUID and byte codes set a new one; for
      // another code the old length goes back unchanged.
      uint16_t len = LoadLen(rec + Field->Offset());
      PutDataAsVariant(rec + Field->DataOffset(), &len, Field->DataType(), Field->Length(),
                       Field->Scale(), false, Value, IsDatabaseValue);
      StoreLen(rec + Field->Offset(), len);
    } else {
      // Without a length cell the field's size is passed as Len. The 8-bit codes depend on it to
      // choose between a slot of one byte and one of two.
      PutDataAsVariant(rec + Field->DataOffset(), nullptr, Field->DataType(),
                       static_cast<uint16_t>(Field->Size()), Field->Scale(), false, Value,
                       IsDatabaseValue);
    }
    SetNull(Field, RecBuf, false);
  }
  SetChanged(Field, RecBuf, true);
}

// Writes one value into a slot. Len limits texts and in-record bytes, counted in characters or
// bytes: a longer text is cut, a longer byte array raises. DataLenPtr may be nil when the field
// keeps no length.
void TData::PutDataAsVariant(void* DataBuf, uint16_t* DataLenPtr, uint16_t DataType, uint16_t Len,
                             uint16_t Scale, bool HasParent, const Variant& Value,
                             bool IsDatabaseValue) {
  const TVarType t = Value.VarType();
  auto* dst = static_cast<uint8_t*>(DataBuf);
  // A length above 65535 is stored as 65535, the mark that sends HeapValueLen to the size kept
  // with the heap buffer.
  auto setLen = [DataLenPtr](size_t n) {
    if (DataLenPtr) *DataLenPtr = static_cast<uint16_t>(std::min<size_t>(n, HeapLenMark));
  };
  // A heap text field of the greatest length takes a longer value whole.
  const bool heapText = DataType == dcAnsiTextRef || DataType == dcWideTextRef;
  // A text of 70000 characters is kept whole in a heap field whose Len is 65535, but cut to 100 in
  // one whose Len is 100.
  const size_t room = heapText && Len == HeapLenMark ? SIZE_MAX : Len;
  switch (DataType) {
    case dcAnsiText:
    case dcAnsiTextRef: {
      std::string s = Value.AsString();
      if (s.size() > room) s.resize(room);
      if (DataType == dcAnsiText) {
        std::memcpy(dst, s.data(), s.size());
        // The terminator comes after the text, so the slot needs room for Len + 1 characters.
        dst[s.size()] = 0;
      } else {
        // The new buffer is made before the old one is released, so if the allocation throws, the
        // slot still points at its old text. The slot must already hold nil or a buffer of this
        // heap, since its content is handed to DisposeBuf.
        void* copy = FStringHeap->AllocStr(s.data(), static_cast<int32_t>(s.size()));
        FStringHeap->DisposeBuf(LoadPtr(dst));
        StorePtr(dst, copy);
      }
      setLen(s.size());
      break;
    }
    case dcWideText:
    case dcWideTextRef: {
      std::u16string s = Value.AsUString();
      if (s.size() > room) s.resize(room);
      if (DataType == dcWideText) {
        // A string's data() ends with a zero unit, so reading one unit past the text is allowed:
        // three characters copy 8 bytes.
        std::memcpy(dst, s.data(), 2 * s.size() + 2);  // with the terminating zero
      } else {
        void* copy = FStringHeap->AllocWideStr(s.data(), static_cast<int32_t>(s.size()));
        FStringHeap->DisposeBuf(LoadPtr(dst));
        StorePtr(dst, copy);
      }
      setLen(s.size());
      break;
    }
    case dcInt8:
    case dcUInt8: {
      // Range-checked: a value that does not fit raises, never keeps its low bits.
      const int16_t v = DataType == dcInt8 ? Value.AsShortInt() : Value.AsByte();
      // A two-byte slot takes the value widened to 16 bits with its sign: -1 fills both bytes with
      // FF, while an unsigned 200 has a zero high byte.
      if (Len == 1)
        *dst = static_cast<uint8_t>(v);
      else if (Len == 2)
        Store(dst, v);
      else
        AssertFailed("Assertion failure", SMemDataSource, ByteSizeLine);
      break;
    }
    case dcInt16:
      // The accessor's result type also sets how many bytes Store writes, so each integer code
      // must name the accessor of its own width.
      Store(dst, ToInteger(Value, &Variant::AsSmallint));
      break;
    case dcUInt16:
      Store(dst, ToInteger(Value, &Variant::AsWord));
      break;
    case dcInt32:
      Store(dst, ToInteger(Value, &Variant::AsInteger));
      break;
    case dcUInt32:
      Store(dst, ToInteger(Value, &Variant::AsLongWord));
      break;
    case dcInt64:
      Store(dst, ToInteger(Value, &Variant::AsInt64));
      break;
    case dcUInt64:
      Store(dst, ToInteger(Value, &Variant::AsUInt64));
      break;
    case dcSingle:
      // Rounding to Scale happens in double, before the value is narrowed to a single.
      Store(dst, Variant(ToFloat(Value, Scale, IsDatabaseValue)).AsSingle());
      break;
    case dcDouble:
    case dcExtended:
    case dcMoney:
      // dcExtended is kept as an 8-byte double too, just as GetDataAsVariant reads it.
      Store(dst, ToFloat(Value, Scale, IsDatabaseValue));
      break;
    case dcCurrency:
      Store(dst, Value.AsCurrency());
      break;
    case dcFmtBcd:
      // As its text read by StrToBcd, with the process's decimal separator.
      Store(dst, Value.AsBcd());
      break;
    case dcDate:
    case dcTime:
    case dcDateTime: {
      // Date, time and date-time codes are all written from the full date and time.
      // GetDataAsVariant later picks the part it needs by the format it asks for, and HasParent
      // must be the same in both directions.
      const TDateTime dt = Value.AsDateTime();
      MetaClass().PutDateToBuf(dst, &dt, HasParent, dfDateTime);
      break;
    }
    case dcSqlTimeStamp:
      Store(dst, Value.AsSQLTimeStamp());
      break;
    case dcSqlTimeStampOffset:
      Store(dst, Value.AsSQLTimeStampOffset());
      break;
    case dcBoolean: {
      bool b;
      // Texts must be ones that TryStrToBool accepts, and kinds that are neither number, boolean
      // nor text are refused.
      if (IsNumber(t) || t == varBoolean) {
        // Any number but zero is true, however large.
        b = Value.AsBoolean();
      } else if (VarIsStr(Value)) {
        if (!TryStrToBool(Value.AsUString(), b))
          throw EConvertError(Format(SInvalidBoolean, TextOf(Value).c_str()));
      } else {
        CannotConvert();
      }
      Store(dst, static_cast<uint16_t>(b ? 1 : 0));
      break;
    }
    case dcFixedBytes:
    case dcVarBytes: {
      const bool fixed = DataType == dcFixedBytes;
      const std::vector<uint8_t>& bytes =
          ByteArrayOf(Value, Len, fixed ? FixedBytesTypeLine : VarBytesTypeLine,
                      fixed ? FixedBytesSizeLine : VarBytesSizeLine);
      // An empty vector may have a nil data pointer, which memcpy must not be given even for zero
      // bytes.
      if (!bytes.empty()) std::memcpy(dst, bytes.data(), bytes.size());
      setLen(bytes.size());
      break;
    }
    case dcVarBytesRef: {
      // Not limited to the field's length, only to what a value length holds.
      const std::vector<uint8_t>& bytes =
          ByteArrayOf(Value, UINT16_MAX, VarBytesRefTypeLine, VarBytesRefSizeLine);
      // As with heap texts, the new buffer is obtained and filled before the old one is released.
      // A nil result is stored as a nil reference.
      void* copy = FStringHeap->NewBuf(static_cast<int32_t>(bytes.size()));
      if (copy) std::memcpy(copy, bytes.data(), bytes.size());
      FStringHeap->DisposeBuf(LoadPtr(dst));
      StorePtr(dst, copy);
      setLen(bytes.size());
      break;
    }
    case dcBlob:
    case dcMemo:
    case dcWideMemo: {
      auto* blob = static_cast<TBlob*>(static_cast<TSharedObject*>(LoadPtr(dst)));
      // The blob object must already be in the slot; unlike the variant code below, this one does
      // not create it.
      if (!blob) throw Exception(SInvalidBlob);
      // A wide memo takes UTF-16 text. A blob given something other than a byte array, and a memo
      // given anything, store the value's ANSI text.
      if (DataType == dcWideMemo)
        blob->SetAsWideString(Value.AsUString());
      else if (DataType == dcBlob && Value.BytesPtr())
        blob->SetAsBytes(*Value.BytesPtr());  // binary values byte for byte
      else
        blob->SetAsAnsiString(TextOf(Value));
      break;
    }
    case dcVariant: {
      // The value goes into the holder object that the slot refers to, which is created on the
      // first write.
      VariantHolder(dst)->SetValue(Value);
      break;
    }
    case dcGuidText: {
      std::string s = TextOf(Value);
      // With a Len of 50 the text is cut to 38 characters, with a Len of 36 to 36. The terminating
      // zero needs one more byte in the slot.
      if (s.size() > GuidTextRoom(Len)) s.resize(GuidTextRoom(Len));
      std::memcpy(dst, s.data(), s.size());
      dst[s.size()] = 0;
      setLen(s.size());
      break;
    }
    default:
      // A data type code without a case above cannot be written, and the slot is left untouched.
      CannotConvert();
  }
}

}  // namespace nx
