// Run-time library stand-in: the variant type.
//
// A Variant holds one value of a kind given by its VarType code:
//
//   varEmpty 0       unassigned             varShortInt 0x10  int8
//   varNull 1        SQL-style null         varByte 0x11      uint8
//   varSmallint 2    int16                  varWord 0x12      uint16
//   varInteger 3     int32                  varLongWord 0x13  uint32
//   varSingle 4      float                  varInt64 0x14     int64
//   varDouble 5      double                 varUInt64 0x15    uint64
//   varCurrency 6    int64 scaled by 10000  varString 0x100   8-bit text (ANSI code page)
//   varDate 7        date-time (days)       varUString 0x102  UTF-16 text
//   varOleStr 8      UTF-16 text            varFMTBcd 0x10F   TBcd
//   varBoolean 0xB   bool                   varSQLTimeStamp 0x110
//                                           varSQLTimeStampOffset 0x111
//   varArray|varByte 0x2011         byte array, bounds 0 .. n-1 (value semantics)
//   varArray|varVariant 0x200C      array of variants, one dimension, any low
//                                   bound (value semantics: copies copy items)
//   varByRef|varArray|varVariant 0x600C
//                                   by-reference array of variants: copies
//                                   share the one array, which lives while
//                                   any variant refers to it
//   varByRef 0x4000                 reference to a shared object (TRefCounted)
//
// Shared objects. A 0x4000 variant holds one reference of its own to a
// TRefCounted object: making or copying such a variant calls AddRef, and
// destroying or overwriting it calls Release. So an object put into a
// variant lives at least as long as the variant; whoever hands an object
// to a variant and keeps no further use of it releases its own reference.
// A null object pointer is allowed (and comes back as null).
//
// Conversion rules (AsXxx members, VarAsType and the free functions):
//   - Empty converts to 0, 0.0, False, "" and the date 0. Null raises
//     EVariantTypeCastError for every target (VarToStr gives "" for it).
//   - To an integer kind: an integer kind is range-checked; a float, a
//     currency, a BCD and a float text are rounded to the nearest integer,
//     halves away from zero (2.5 -> 3, -2.5 -> -3); a text is first read as
//     a decimal integer, then as a float (with the process's decimal
//     separator); Boolean gives 1 or 0; a date gives its days, rounded.
//     A value outside the target's range (and NaN, infinity) raises
//     EVariantOverflowError; nothing is truncated silently.
//   - To single/double: exact for integers up to 2^53 (larger ones round to
//     the nearest double); currency and BCD to the nearest double; a text is
//     read with the process's decimal separator; a double beyond the range
//     of single raises EVariantOverflowError.
//   - To currency: rounded to 4 decimals, halves away from zero; beyond
//     +-922337203685477.5807 raises EVariantOverflowError.
//   - To BCD: integers and currency exactly, doubles by their shortest
//     round-trip text, texts by StrToBcd (process's decimal separator).
//   - Boolean: to a number 1 (True) or 0 (False); to text "True"/"False".
//     From a number: not 0 is True; from text: "True"/"False" in any case,
//     or a number text. A date converts like its number.
//   - Numbers to text: integers in decimal; floats by FloatToStr, currency
//     and BCD with up to 4 / all significant decimals, all with the
//     process's decimal separator.
//   - Date to text: "yyyy-mm-dd" when the time of day is 0, otherwise
//     "yyyy-mm-dd hh:nn:ss", then ".zzz" when the milliseconds are not 0.
//     SQL time stamps likewise (SQLTimeStampToStr), with " +hh:mm" for the
//     offset kind. Text to date: the ISO forms above or the process's
//     format settings (TryStrToDateTime); anything else raises
//     EVariantTypeCastError. Numbers convert to dates as days.
//   - SQL time stamps to and from dates through SQLTimeStampToDateTime /
//     DateTimeToSQLTimeStamp (milliseconds kept); the offset kind converts
//     to its local wall-clock date-time; a time stamp becomes the offset
//     kind with offset 0.
//   - 8-bit text and UTF-16 text convert through the ANSI code page
//     (characters it lacks become '?'). A byte array converts to and from
//     8-bit text byte for byte; to UTF-16 text through the ANSI code page.
//   - Arrays and shared objects convert to nothing else
//     (EVariantTypeCastError).
//
// Operations:
//   - VarCompareValue orders values: Null and Empty before all others (Null
//     first), numbers by value (integers, currency and BCD among each other
//     exactly, an integer against a float exactly; a float against currency
//     or BCD as doubles), texts ordinally by UTF-16 unit, dates by value
//     (two offset time stamps by their UTC instant, to the millisecond; an
//     offset time stamp against another date kind by its local wall-clock
//     time), Booleans False < True, byte arrays lexicographically; a text
//     against a number, date or Boolean is converted to that kind first.
//     Pairs that do not convert raise EVariantTypeCastError; arrays and
//     objects cannot be ordered (EVariantInvalidOpError). NaN is unordered
//     (vrNotEqual).
//   - VarEquals (operator==): Null equals Null and nothing else, Empty
//     equals Empty and nothing else; objects are equal when they are the
//     same object; arrays item by item; otherwise VarCompareValue gives
//     vrEqual.
//   - VarAdd, VarSub, VarMul (+, -, *): Null with anything gives Null;
//     Empty counts as 0, False as 0 and True as 1. Two texts under +
//     concatenate. Otherwise a text is read as a BCD beside a BCD and as a
//     double beside anything else. A float operand gives a double (a BCD
//     or currency beside it counts as its nearest double); else a BCD
//     operand gives an exact BCD (BcdAdd, BcdSubtract, BcdMultiply: no digit
//     is lost; a result beyond 64 digits or 63 places raises
//     EVariantOverflowError); else a currency operand gives currency (a
//     product of two currencies rounded to 4 places, halves away from zero);
//     else integers give varInteger when both are 32-bit or narrower and
//     the result fits, else varInt64, else varUInt64; a result beyond those
//     raises EVariantOverflowError. A date plus or minus a number is a
//     date; a date minus a date is a double.
//   - VarDiv (/): Null gives Null; a zero divisor raises
//     EVariantDivByZeroError. A BCD with an integer, currency, BCD or text
//     operand gives a BCD quotient by decimal division, rounded half away
//     from zero to 64 significant digits (BcdDivide); every other pair is
//     real division of the two values as doubles.
//   - VarAsBoolean: the Boolean conversion above.
//   - VarSameDateTime: both as dates, less than one millisecond apart.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/Classes.h"
#include "platform/FMTBcd.h"
#include "platform/SqlTimSt.h"
#include "platform/SysUtils.h"

namespace nx {

using TVarType = uint16_t;

constexpr TVarType varEmpty = 0x0000;
constexpr TVarType varNull = 0x0001;
constexpr TVarType varSmallint = 0x0002;
constexpr TVarType varInteger = 0x0003;
constexpr TVarType varSingle = 0x0004;
constexpr TVarType varDouble = 0x0005;
constexpr TVarType varCurrency = 0x0006;
constexpr TVarType varDate = 0x0007;
constexpr TVarType varOleStr = 0x0008;
constexpr TVarType varBoolean = 0x000B;
constexpr TVarType varVariant = 0x000C;
constexpr TVarType varShortInt = 0x0010;
constexpr TVarType varByte = 0x0011;
constexpr TVarType varWord = 0x0012;
constexpr TVarType varLongWord = 0x0013;
constexpr TVarType varInt64 = 0x0014;
constexpr TVarType varUInt64 = 0x0015;
constexpr TVarType varString = 0x0100;
constexpr TVarType varUString = 0x0102;
// Custom kinds of the run-time library.
constexpr TVarType varFMTBcd = 0x010F;
constexpr TVarType varSQLTimeStamp = 0x0110;
constexpr TVarType varSQLTimeStampOffset = 0x0111;
constexpr TVarType varTypeMask = 0x0FFF;
constexpr TVarType varArray = 0x2000;
// An array of bytes (0x2011).
constexpr TVarType varByteArray = varArray | varByte;
constexpr TVarType varByRef = 0x4000;

// Currency values are 64-bit integers scaled by this.
constexpr int64_t CurrencyScale = 10000;

// Errors of variant conversion and operations. They are conversion errors.
class EVariantError : public EConvertError {
 public:
  using EConvertError::EConvertError;
};
// "Could not convert variant of type (%s) into type (%s)"
class EVariantTypeCastError : public EVariantError {
 public:
  using EVariantError::EVariantError;
};
// "Overflow while converting variant of type (%s) into type (%s)"
class EVariantOverflowError : public EVariantError {
 public:
  using EVariantError::EVariantError;
};
// "Invalid variant operation"
class EVariantInvalidOpError : public EVariantError {
 public:
  using EVariantError::EVariantError;
};
// "Variant or safe array index out of bounds"
class EVariantBadIndexError : public EVariantError {
 public:
  using EVariantError::EVariantError;
};
// "Division by zero"
class EVariantDivByZeroError : public EVariantError {
 public:
  using EVariantError::EVariantError;
};

// Base of the objects that travel by reference inside a variant (type
// 0x4000). The shared-object class of the record store derives from it and
// implements the counting; a variant only calls AddRef and Release.
class TRefCounted : public TObject {
  NX_DECLARE_CLASS(TRefCounted)

 public:
  TRefCounted() = default;
  TRefCounted(const TRefCounted&) = delete;
  TRefCounted& operator=(const TRefCounted&) = delete;
  virtual void AddRef() = 0;
  virtual void Release() = 0;
};

class Variant;

// Items of a variant array (one dimension).
struct TVarArrayData {
  int32_t LowBound = 0;
  std::vector<Variant> Items;
};

class Variant {
 public:
  Variant() noexcept = default;
  Variant(const Variant& other);
  Variant(Variant&& other) noexcept;
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant();

  // Constructors by C++ type: the matching VarType.
  Variant(bool v) : FType(varBoolean), FData(v) {}
  Variant(int8_t v) : FType(varShortInt), FData(int64_t{v}) {}
  Variant(uint8_t v) : FType(varByte), FData(int64_t{v}) {}
  Variant(int16_t v) : FType(varSmallint), FData(int64_t{v}) {}
  Variant(uint16_t v) : FType(varWord), FData(int64_t{v}) {}
  Variant(int32_t v) : FType(varInteger), FData(int64_t{v}) {}
  Variant(uint32_t v) : FType(varLongWord), FData(int64_t{v}) {}
  Variant(long v) : FType(varInt64), FData(static_cast<int64_t>(v)) {}
  Variant(unsigned long v) : FType(varUInt64), FData(static_cast<uint64_t>(v)) {}
  Variant(long long v) : FType(varInt64), FData(static_cast<int64_t>(v)) {}
  Variant(unsigned long long v) : FType(varUInt64), FData(static_cast<uint64_t>(v)) {}
  Variant(float v) : FType(varSingle), FData(static_cast<double>(v)) {}
  Variant(double v) : FType(varDouble), FData(v) {}
  // 8-bit text in the ANSI code page (varString).
  Variant(const char* v) : FType(varString), FData(std::string(v ? v : "")) {}
  Variant(std::string v) : FType(varString), FData(std::move(v)) {}
  Variant(std::string_view v) : FType(varString), FData(std::string(v)) {}
  // UTF-16 text (varUString).
  Variant(const char16_t* v) : FType(varUString), FData(std::u16string(v ? v : u"")) {}
  Variant(std::u16string v) : FType(varUString), FData(std::move(v)) {}
  Variant(std::u16string_view v) : FType(varUString), FData(std::u16string(v)) {}
  Variant(const TBcd& v) : FType(varFMTBcd), FData(v) {}
  Variant(const TSQLTimeStamp& v) : FType(varSQLTimeStamp), FData(v) {}
  Variant(const TSQLTimeStampOffset& v) : FType(varSQLTimeStampOffset), FData(v) {}
  Variant(const void*) = delete;  // no accidental pointer-to-Boolean

  static Variant Null() {
    Variant v;
    v.FType = varNull;
    return v;
  }
  static Variant FromOleStr(std::u16string v);
  static Variant FromDateTime(TDateTime v);
  // value is scaled by CurrencyScale.
  static Variant FromCurrency(int64_t scaled);
  static Variant FromBytes(std::vector<uint8_t> bytes);
  // A shared object by reference (0x4000); adds a reference (nullptr allowed).
  static Variant FromObject(TRefCounted* obj);
  // By-reference array of variants (0x600C) sharing the given array.
  static Variant FromArrayRef(std::shared_ptr<TVarArrayData> arr);

  TVarType VarType() const noexcept { return FType; }
  bool IsEmpty() const noexcept { return FType == varEmpty; }
  bool IsNull() const noexcept { return FType == varNull; }
  // Empty or Null.
  bool IsClear() const noexcept { return FType == varEmpty || FType == varNull; }
  void Clear() noexcept { *this = Variant(); }

  // Conversions (rules in the header comment).
  bool AsBoolean() const;
  int8_t AsShortInt() const;
  uint8_t AsByte() const;
  int16_t AsSmallint() const;
  uint16_t AsWord() const;
  int32_t AsInteger() const;
  uint32_t AsLongWord() const;
  int64_t AsInt64() const;
  uint64_t AsUInt64() const;
  float AsSingle() const;
  double AsDouble() const;
  int64_t AsCurrency() const;  // scaled by CurrencyScale
  TDateTime AsDateTime() const;
  std::string AsString() const;      // 8-bit, ANSI code page
  std::u16string AsUString() const;  // UTF-16
  std::u16string AsOleStr() const { return AsUString(); }
  TBcd AsBcd() const;
  TSQLTimeStamp AsSQLTimeStamp() const;
  TSQLTimeStampOffset AsSQLTimeStampOffset() const;
  std::vector<uint8_t> AsBytes() const;
  // The object of a 0x4000 variant (no reference added); nullptr for Empty
  // and Null; any other kind raises EVariantTypeCastError.
  TRefCounted* AsObject() const;

  // Arrays (0x2011, 0x200C, 0x600C). Index bounds are checked
  // (EVariantBadIndexError); other kinds raise EVariantInvalidOpError.
  int32_t ArrayLowBound() const;
  int32_t ArrayHighBound() const;
  int32_t ArrayLength() const { return ArrayHighBound() - ArrayLowBound() + 1; }
  Variant GetElement(int32_t index) const;
  void SetElement(int32_t index, const Variant& value);
  // An item of a variant array, for changing it in place (0x200C, 0x600C).
  Variant& Element(int32_t index);
  // The shared array of a 0x600C or 0x200C variant.
  std::shared_ptr<TVarArrayData> ArrayRef() const;
  // The array of a 0x600C or 0x200C variant without taking a reference
  // (valid while the variant holds it), else nullptr.
  TVarArrayData* ArrayData() const noexcept;

  // The address of the value's own bytes for text and byte-array variants
  // (valid while the variant is unchanged), else nullptr.
  const void* DataPtr() const noexcept;
  // Byte-array content without copying (0x2011 only, else nullptr).
  const std::vector<uint8_t>* BytesPtr() const noexcept;
  // 8-bit text content without copying (varString only, else nullptr).
  const std::string* StringPtr() const noexcept;
  // UTF-16 text content without copying (varUString and varOleStr, else
  // nullptr).
  const std::u16string* UStringPtr() const noexcept;

 private:
  // The holder of a shared-object reference.
  class TObjectRef {
   public:
    explicit TObjectRef(TRefCounted* p);
    TObjectRef(const TObjectRef& o);
    TObjectRef& operator=(const TObjectRef& o);
    ~TObjectRef();
    TRefCounted* Get() const noexcept { return FPtr; }

   private:
    TRefCounted* FPtr;
  };

  using TData = std::variant<std::monostate, int64_t, uint64_t, double, bool, std::string,
                             std::u16string, std::vector<uint8_t>, TBcd, TSQLTimeStamp,
                             TSQLTimeStampOffset, std::shared_ptr<TVarArrayData>, TObjectRef>;

  Variant(TVarType t, TData d) : FType(t), FData(std::move(d)) {}
  void CopyFrom(const Variant& other);
  friend Variant VarArrayCreate(int32_t, int32_t, TVarType);
  friend class TVariantAccess;

  TVarType FType = varEmpty;
  TData FData;
};

// ---------------------------------------------------------------------------
// Free functions in the run-time library's manner
// ---------------------------------------------------------------------------

inline TVarType VarType(const Variant& v) noexcept {
  return v.VarType();
}
inline bool VarIsNull(const Variant& v) noexcept {
  return v.IsNull();
}
inline bool VarIsEmpty(const Variant& v) noexcept {
  return v.IsEmpty();
}
// Empty or Null ("counts as null").
inline bool VarIsClear(const Variant& v) noexcept {
  return v.IsClear();
}
bool VarIsStr(const Variant& v) noexcept;      // varOleStr, varString, varUString
bool VarIsOrdinal(const Variant& v) noexcept;  // integer kinds and Boolean
bool VarIsFloat(const Variant& v) noexcept;    // single, double, currency
bool VarIsNumeric(const Variant& v) noexcept;  // ordinal, float, BCD
bool VarIsArray(const Variant& v) noexcept;
bool VarIsByRef(const Variant& v) noexcept;
// A date, SQL time stamp or time stamp with offset.
bool VarIsDateTime(const Variant& v) noexcept;

// A one-dimensional array with bounds low..high of varVariant (items Empty)
// or varByte (items 0); other element types raise EVariantInvalidOpError.
Variant VarArrayCreate(int32_t low, int32_t high, TVarType elementType);
inline int32_t VarArrayLowBound(const Variant& v) {
  return v.ArrayLowBound();
}
inline int32_t VarArrayHighBound(const Variant& v) {
  return v.ArrayHighBound();
}

// The name of a type for messages ("Integer", "UnicodeString", ...).
std::string VarTypeAsText(TVarType t);

// Conversion to another VarType (scalar kinds only).
Variant VarAsType(const Variant& v, TVarType t);
// Text of a value; "" for Null and Empty.
std::u16string VarToStr(const Variant& v);
std::u16string VarToWideStr(const Variant& v);
TDateTime VarToDateTime(const Variant& v);
inline Variant VarFromDateTime(TDateTime v) {
  return Variant::FromDateTime(v);
}
inline Variant VarFMTBcdCreate(const TBcd& v) {
  return Variant(v);
}
inline Variant VarSQLTimeStampCreate(const TSQLTimeStamp& v) {
  return Variant(v);
}
inline Variant VarSQLTimeStampOffsetCreate(const TSQLTimeStampOffset& v) {
  return Variant(v);
}
inline TBcd VarToBcd(const Variant& v) {
  return v.AsBcd();
}
inline TSQLTimeStamp VarToSQLTimeStamp(const Variant& v) {
  return v.AsSQLTimeStamp();
}
inline TSQLTimeStampOffset VarToSQLTimeStampOffset(const Variant& v) {
  return v.AsSQLTimeStampOffset();
}
inline bool VarAsBoolean(const Variant& v) {
  return v.AsBoolean();
}

enum TVariantRelationship { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };
TVariantRelationship VarCompareValue(const Variant& a, const Variant& b);
bool VarEquals(const Variant& a, const Variant& b);
bool VarSameDateTime(const Variant& a, const Variant& b);

Variant VarAdd(const Variant& a, const Variant& b);
Variant VarSub(const Variant& a, const Variant& b);
Variant VarMul(const Variant& a, const Variant& b);
Variant VarDiv(const Variant& a, const Variant& b);

inline bool operator==(const Variant& a, const Variant& b) {
  return VarEquals(a, b);
}
inline bool operator<(const Variant& a, const Variant& b) {
  return VarCompareValue(a, b) == vrLessThan;
}
inline bool operator>(const Variant& a, const Variant& b) {
  return VarCompareValue(a, b) == vrGreaterThan;
}
inline bool operator<=(const Variant& a, const Variant& b) {
  auto r = VarCompareValue(a, b);
  return r == vrLessThan || r == vrEqual;
}
inline bool operator>=(const Variant& a, const Variant& b) {
  auto r = VarCompareValue(a, b);
  return r == vrGreaterThan || r == vrEqual;
}
inline Variant operator+(const Variant& a, const Variant& b) {
  return VarAdd(a, b);
}
inline Variant operator-(const Variant& a, const Variant& b) {
  return VarSub(a, b);
}
inline Variant operator*(const Variant& a, const Variant& b) {
  return VarMul(a, b);
}
inline Variant operator/(const Variant& a, const Variant& b) {
  return VarDiv(a, b);
}

}  // namespace nx
