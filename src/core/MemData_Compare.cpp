// Comparison of field values: raw values of given data-type codes, a value
// against a field of a record, one field in two records, and the text and
// byte comparisons under them.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/MemData.h"
#include "core/MemData_Slots.h"
#include "core/NxTimeStamp.h"
#include "platform/FMTBcd.h"
#include "platform/FormatSettings.h"

namespace nx {

using memdata_slots::FollowRef;
using memdata_slots::LoadAs;

namespace {

// Reported by InternalCompareFieldValue when ValueType1 has no case there.
constexpr int UnknownTypeLine = 6188;
// Date and time values closer than this (in days, about a millisecond) are
// equal.
constexpr double DateTolerance = 1.15e-8;

template <class T>
int32_t Sign(T a, T b) noexcept {
  // The result is -1, 0 or 1. A floating-point NaN fails both tests and so comes out as equal.
  return a < b ? -1 : (a > b ? 1 : 0);
}

int32_t CompareWithTolerance(double a, double b) noexcept {
  // The tolerance is tested first: 1.0 and 1.00000001 are 1e-8 apart and give 0, while 1.0 and
  // 1.00000002 fall to the plain order and give -1.
  if (std::fabs(a - b) <= DateTolerance) return 0;
  return a < b ? -1 : 1;
}

bool IsNumberVarType(TVarType t) noexcept {
  // Two values with codes from these ranges are compared by value even when the codes differ;
  // without this, CompareVariants would order them by type code.
  return (t >= 2 && t <= 6) || (t >= 14 && t <= 20);
}

int32_t CompareBytes(const uint8_t* a, const uint8_t* b, size_t n) noexcept {
  // Bytes are read as unsigned, so 0x80 ranks above 0x7F, and the first difference decides. With n
  // at 0 neither pointer is read and the result is 0.
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  return 0;
}

// Trailing zero bytes of the longer of two fixed-length values do not
// count, down to the shorter one's length.
void UpdateFixedBinaryLength(const void* Value1, int32_t& Len1, const void* Value2,
                             int32_t& Len2) noexcept {
  // Len1 and Len2 are references, so the longer length is cut in the caller. For 01 02 00 00
  // against 01 02 it drops from 4 to 2; for 01 00 05 00 against 01 it stops at 3, because 05 is
  // not zero. Equal lengths stay as they are.
  const bool first = Len1 > Len2;
  const uint8_t* p = static_cast<const uint8_t*>(first ? Value1 : Value2);
  int32_t& len = first ? Len1 : Len2;
  const int32_t floor = first ? Len2 : Len1;
  while (len > floor && p[len - 1] == 0) --len;
}

int32_t CompareBcd(TBcd V1, TBcd V2) {
  const TBcd one = Int64ToBcd(1);
  const TBcd minusOne = Int64ToBcd(-1);
  // When V1 lies strictly between -1 and 1, both values are moved by the same whole number, which
  // keeps their order: 0.25 against 0.5 is compared as 1.25 against 1.5, and -0.25 against 0.5 as
  // -1.25 against -0.5.
  if (BcdCompare(V1, minusOne) > 0 && BcdCompare(V1, one) < 0) {
    TBcd r1, r2;
    if (IsBcdNegative(V1)) {
      BcdSubtract(V1, one, r1);
      BcdSubtract(V2, one, r2);
    } else {
      BcdAdd(V1, one, r1);
      BcdAdd(V2, one, r2);
    }
    V1 = r1;
    V2 = r2;
  }
  return BcdCompare(V1, V2);
}

int32_t CompareVariants(const Variant& V1, const Variant& V2, TCompareOptions Options) {
  const TVarType t1 = V1.VarType();
  const TVarType t2 = V2.VarType();
  if (t1 == varByteArray || t2 == varByteArray) {
    // At least one side is a byte array here, so at most one is null, and the null one is the
    // lesser.
    if (V2.IsNull()) return 1;
    if (V1.IsNull()) return -1;
    if (t1 != t2) return t1 > t2 ? 1 : -1;
    const std::vector<uint8_t>* b1 = V1.BytesPtr();
    const std::vector<uint8_t>* b2 = V2.BytesPtr();
    const size_t n1 = b1 ? b1->size() : 0;
    const size_t n2 = b2 ? b2->size() : 0;
    // Length comes before content: the single byte 02 ranks below 01 01. CompareBinValues
    // therefore gets equal lengths, and its partial options can only match the whole value.
    if (n1 != n2) return n1 > n2 ? 1 : -1;
    // A value without a byte vector has length 0, as an empty vector does; the missing vector
    // ranks first.
    if (!b1 && !b2) return 0;
    if (!b2) return 1;
    if (!b1) return -1;
    return TData::CompareBinValues(b1->data(), static_cast<int32_t>(n1), b2->data(),
                                   static_cast<int32_t>(n2), Options);
  }
  if (t1 == t2 || (IsNumberVarType(t1) && IsNumberVarType(t2))) {
    switch (VarCompareValue(V1, V2)) {
      case vrGreaterThan: return 1;
      case vrLessThan: return -1;
      default: return 0;
    }
  }
  // A string on either side makes both compare as text. What is left has no common form and is
  // ordered by type code.
  if (VarIsStr(V1) || VarIsStr(V2))
    return TData::CompareStrValues(V1.AsString(), V2.AsString(), Options);
  return t1 > t2 ? 1 : -1;
}

const Variant& VariantOfSlot(const void* Slot) {
  // An empty slot reads as this one default Variant, which is static so that a reference to it can
  // be returned.
  static const Variant empty;
  const auto* obj = static_cast<const TVariantObject*>(LoadAs<TSharedObject*>(Slot));
  return obj ? obj->Value() : empty;
}

TBlob* BlobOfSlot(const void* Slot) {
  // The pointer is only borrowed: no reference is added. It is null for an empty slot, which the
  // callers read as empty text.
  return static_cast<TBlob*>(LoadAs<TSharedObject*>(Slot));
}

std::string Ansi(std::u16string_view s) {
  return UnicodeToAnsi(s);
}

std::u16string Wide(std::string_view s) {
  return AnsiToUnicode(s);
}

std::string AnsiUpper(const std::string& s) {
  return UnicodeToAnsi(AnsiUpperCase(AnsiToUnicode(s)));
}

}  // namespace

// ---------------------------------------------------------------------------
// Primitive comparisons
// ---------------------------------------------------------------------------

int32_t TData::InternalAnsiStrComp(const char* Str1, const char* Str2, TCompareOptions Options) {
  // The ordinal option is tested first and so wins when coCaseInsensitive is set as well.
  // std::strcmp promises only a sign, not -1 or 1, so callers have to look at the sign alone.
  if (Options.Contains(coOrdinalCompare)) return std::strcmp(Str1, Str2);
  if (Options.Contains(coCaseInsensitive)) return AnsiCompareText(Str1, Str2);
  return AnsiCompareStr(Str1, Str2);
}

int32_t TData::InternalAnsiCompareText(std::string_view S1, std::string_view S2,
                                       TCompareOptions Options) {
  // The options rank as in InternalAnsiStrComp, but the texts are views, so that CompareStrValues
  // can pass a prefix of S2 without copying it.
  if (Options.Contains(coOrdinalCompare)) return CompareStr(S1, S2);
  if (Options.Contains(coCaseInsensitive)) return AnsiCompareText(S1, S2);
  return AnsiCompareStr(S1, S2);
}

int32_t TData::InternalWStrComp(const std::u16string& S1, const std::u16string& S2,
                                TCompareOptions Options) {
  if (Options.Contains(coOrdinalCompare)) {
    // This takes in zero characters inside the strings, while the calls below get C strings.
    const int c = S1.compare(S2);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  if (Options.Contains(coCaseInsensitive)) return AnsiStrICompWS(S1.c_str(), S2.c_str());
  return AnsiStrCompWS(S1.c_str(), S2.c_str());
}

int32_t TData::InternalWStrLComp(const std::u16string& S1, const std::u16string& S2,
                                 TCompareOptions Options) {
  // The ordinal branch shortens S2 to S1's length itself; the other two pass the length on. With
  // S1 "ab" and S2 "abc", "ab" is compared with "ab".
  if (Options.Contains(coOrdinalCompare)) return InternalWStrComp(S1, S2.substr(0, S1.size()), Options);
  const auto len = static_cast<int32_t>(S1.size());
  if (Options.Contains(coCaseInsensitive)) return AnsiStrLICompWS(S1.c_str(), S2.c_str(), len);
  return AnsiStrLCompWS(S1.c_str(), S2.c_str(), len);
}

// S1 is the text looked for and S2 the text it is looked for in, so the two can't be swapped under
// a partial option. coPartialCompare searches all of S2 and takes precedence over coPartialKey,
// which looks only at its start.
int32_t TData::CompareStrValues(const std::string& S1, const std::string& S2,
                                TCompareOptions Options) {
  if (Options.Contains(coPartialCompare)) {
    // A substring search has no order: 0 means found and 1 not found, so "ana" in "banana" gives
    // 0. An empty S1 matches nothing, although find would report it at position 0.
    if (S1.empty()) return 1;
    if (Options.Contains(coCaseInsensitive))
      return AnsiUpper(S2).find(AnsiUpper(S1)) != std::string::npos ? 0 : 1;
    return S2.find(S1) != std::string::npos ? 0 : 1;
  }
  if (Options.Contains(coPartialKey)) {
    // For S1 "ab" only the first two characters of S2 count, so "abc" matches, and a shorter S2
    // gives 1. An empty S1 is held against all of S2, since an empty prefix would match every
    // text.
    const size_t n = S1.empty() ? S2.size() : S1.size();
    if (S2.size() < n) return 1;
    return InternalAnsiCompareText(S1, std::string_view(S2).substr(0, n), Options);
  }
  return InternalAnsiCompareText(S1, S2, Options);
}

int32_t TData::CompareWideStrValues(const std::u16string& S1, const std::u16string& S2,
                                    TCompareOptions Options) {
  if (Options.Contains(coPartialCompare)) {
    if (S1.empty()) return 1;
    if (Options.Contains(coCaseInsensitive))
      return AnsiUpperCase(S2).find(AnsiUpperCase(S1)) != std::u16string::npos ? 0 : 1;
    return S2.find(S1) != std::u16string::npos ? 0 : 1;
  }
  if (Options.Contains(coPartialKey)) {
    if (S2.size() < S1.size()) return 1;
    return InternalWStrLComp(S1, S2, Options);
  }
  return InternalWStrComp(S1, S2, Options);
}

// Value1 is the pattern under the partial options, as S1 is for texts, but an empty Value1 matches
// at once, because comparing zero bytes gives 0.
int32_t TData::CompareBinValues(const void* Value1, int32_t Len1, const void* Value2, int32_t Len2,
                                TCompareOptions Options) {
  const auto* v1 = static_cast<const uint8_t*>(Value1);
  const auto* v2 = static_cast<const uint8_t*>(Value2);
  if (Options.Contains(coPartialCompare)) {
    if (Len2 < Len1) return 1;
    // The last start that leaves Len1 bytes is Len2 - Len1; going further would read past Value2.
    // For 02 03 in 01 02 03, p runs from 0 to 1 and matches at 1.
    for (int32_t p = 0; p <= Len2 - Len1; ++p)
      if (CompareBytes(v1, v2 + p, static_cast<size_t>(Len1)) == 0) return 0;
    return 1;
  }
  if (Options.Contains(coPartialKey)) {
    if (Len2 < Len1) return 1;
    return CompareBytes(v1, v2, static_cast<size_t>(Len1));
  }
  // The common length decides first and the longer value wins a tie: 01 02 against 01 02 00 gives
  // -1.
  const int32_t c = CompareBytes(v1, v2, static_cast<size_t>(std::min(Len1, Len2)));
  return c != 0 ? c : Sign(Len1, Len2);
}

// ---------------------------------------------------------------------------
// Values as text
// ---------------------------------------------------------------------------

int32_t TData::CompareStrFieldValues(const void* ValuePtr1, int32_t ValueLen1,
                                     const void* ValuePtr2, int32_t ValueLen2,
                                     uint16_t ValueType2, bool HasParent, bool Trim,
                                     TCompareOptions Options) {
  const bool partial = Options.Contains(coPartialKey) || Options.Contains(coPartialCompare);
  const auto* text1 = static_cast<const char*>(ValuePtr1);
  // Reads up to the terminating zero and takes no account of the lengths passed in.
  auto zeroTerminated = [](const void* p) { return std::string(static_cast<const char*>(p)); };
  std::string s2;
  // Value 2 is turned into text by its type code. Cases that fill s2 go on to the common end; the
  // others compare and return at once.
  switch (ValueType2) {
    case dcAnsiText:
    case dcAnsiTextRef: {
      const void* p2 = ValueType2 == dcAnsiTextRef ? FollowRef(ValuePtr2) : ValuePtr2;
      // With no trimming and no partial match, the two buffers are compared in place up to their
      // zeros, without copies and without the lengths.
      if (!Trim && !partial) return InternalAnsiStrComp(text1, static_cast<const char*>(p2), Options);
      s2 = Trim ? StrTrimmed(static_cast<const char*>(p2), ValueLen2)
                : std::string(static_cast<const char*>(p2), static_cast<size_t>(ValueLen2));
      break;
    }
    case dcWideText:
    case dcWideTextRef: {
      const auto* p2 = static_cast<const char16_t*>(
          ValueType2 == dcWideTextRef ? FollowRef(ValuePtr2) : ValuePtr2);
      s2 = Ansi(Trim ? StrTrimmedW(p2, ValueLen2)
                     : std::u16string(p2, static_cast<size_t>(ValueLen2)));
      break;
    }
    case dcInt8: s2 = IntToStr(LoadAs<int8_t>(ValuePtr2)); break;
    case dcInt16: s2 = IntToStr(LoadAs<int16_t>(ValuePtr2)); break;
    case dcInt32: s2 = IntToStr(LoadAs<int32_t>(ValuePtr2)); break;
    case dcInt64: s2 = IntToStr(LoadAs<int64_t>(ValuePtr2)); break;
    case dcUInt8: s2 = IntToStr(LoadAs<uint8_t>(ValuePtr2)); break;
    case dcUInt16: s2 = IntToStr(LoadAs<uint16_t>(ValuePtr2)); break;
    case dcUInt32: s2 = IntToStr(LoadAs<uint32_t>(ValuePtr2)); break;
    case dcUInt64: s2 = Ansi(Variant(LoadAs<uint64_t>(ValuePtr2)).AsUString()); break;
    case dcSingle: s2 = Ansi(FloatToStr(LoadAs<float>(ValuePtr2), *GetFormatSettings())); break;
    case dcDouble:
    case dcMoney: s2 = Ansi(FloatToStr(LoadAs<double>(ValuePtr2), *GetFormatSettings())); break;
    // Letter case is ignored here whatever the caller's options say, and value 1 is read up to its
    // zero, not by ValueLen1. The BCD and GUID cases do the same.
    case dcCurrency:
      return CompareStrValues(zeroTerminated(ValuePtr1),
                              Variant::FromCurrency(LoadAs<int64_t>(ValuePtr2)).AsString(),
                              Options + TCompareOptions{coCaseInsensitive});
    case dcFmtBcd:
      return CompareStrValues(zeroTerminated(ValuePtr1), BcdToStr(LoadAs<TBcd>(ValuePtr2)),
                              Options + TCompareOptions{coCaseInsensitive});
    case dcDate:
    case dcTime:
    case dcDateTime: {
      TDateTime dt;
      // Date, time and date-time slots are all brought to TDateTime first, so one conversion to
      // text serves the three.
      MetaClass().GetDateFromBuf(ValuePtr2, &dt, HasParent, dfDateTime);
      s2 = Variant::FromDateTime(dt).AsString();
      break;
    }
    case dcSqlTimeStamp: {
      const auto ts = LoadAs<TSQLTimeStamp>(ValuePtr2);
      const auto fs = GetFormatSettings();
      std::u16string format = fs->ShortDateFormat + u" " + fs->LongTimeFormat;
      // Milliseconds join the format only when there are some, so that a text written without them
      // can still equal a value that has none.
      if (ts.Fractions != 0) format += std::u16string(1, fs->DecimalSeparator) + u"zzz";
      s2 = Ansi(DateTimeToString(format, ts, *fs));
      break;
    }
    case dcVariant: s2 = VariantOfSlot(ValuePtr2).AsString(); break;
    case dcGuidText:
      return CompareStrValues(zeroTerminated(ValuePtr1), zeroTerminated(ValuePtr2),
                              Options + TCompareOptions{coCaseInsensitive});
    case dcBlob:
    case dcMemo:
    case dcWideMemo: {
      TBlob* blob = BlobOfSlot(ValuePtr2);
      s2 = blob ? (blob->IsUnicode() ? Ansi(blob->AsWideString()) : blob->AsAnsiString())
                : std::string();
      break;
    }
    default:
      throw EConvertError(SCannotConvertType);
  }
  std::string s1;
  // Value 1 is trimmed only against another text. The test is a range, so the four text codes have
  // to lie between dcAnsiText and dcWideTextRef. Without trimming, a length of 0 or less means
  // that value 1 ends at its zero.
  if (Trim && ValueType2 >= dcAnsiText && ValueType2 <= dcWideTextRef)
    s1 = StrTrimmed(text1, ValueLen1);
  else if (ValueLen1 <= 0)
    s1 = text1;
  else
    s1.assign(text1, static_cast<size_t>(ValueLen1));
  return CompareStrValues(s1, s2, Options);
}

// Works as CompareStrFieldValues does, but ANSI texts and numbers are widened to UTF-16, so value
// 1 goes through no conversion that could lose characters. Text against text has no in-place path
// here, so ValueLen2 has to be right for each text.
int32_t TData::CompareWideStrFieldValues(const void* ValuePtr1, int32_t ValueLen1,
                                         const void* ValuePtr2, int32_t ValueLen2,
                                         uint16_t ValueType2, bool HasParent, bool Trim,
                                         TCompareOptions Options) {
  const auto* text1 = static_cast<const char16_t*>(ValuePtr1);
  auto zeroTerminated = [](const void* p) { return std::u16string(static_cast<const char16_t*>(p)); };
  std::u16string s2;
  switch (ValueType2) {
    case dcAnsiText:
    case dcAnsiTextRef: {
      const auto* p2 = static_cast<const char*>(
          ValueType2 == dcAnsiTextRef ? FollowRef(ValuePtr2) : ValuePtr2);
      s2 = Wide(Trim ? StrTrimmed(p2, ValueLen2)
                     : std::string(p2, static_cast<size_t>(ValueLen2)));
      break;
    }
    case dcWideText:
    case dcWideTextRef: {
      const auto* p2 = static_cast<const char16_t*>(
          ValueType2 == dcWideTextRef ? FollowRef(ValuePtr2) : ValuePtr2);
      // ValueLen2 counts UTF-16 units here, not bytes.
      s2 = Trim ? StrTrimmedW(p2, ValueLen2) : std::u16string(p2, static_cast<size_t>(ValueLen2));
      break;
    }
    case dcInt8: s2 = Wide(IntToStr(LoadAs<int8_t>(ValuePtr2))); break;
    case dcInt16: s2 = Wide(IntToStr(LoadAs<int16_t>(ValuePtr2))); break;
    case dcInt32: s2 = Wide(IntToStr(LoadAs<int32_t>(ValuePtr2))); break;
    case dcInt64: s2 = Wide(IntToStr(LoadAs<int64_t>(ValuePtr2))); break;
    case dcUInt8: s2 = Wide(IntToStr(LoadAs<uint8_t>(ValuePtr2))); break;
    case dcUInt16: s2 = Wide(IntToStr(LoadAs<uint16_t>(ValuePtr2))); break;
    case dcUInt32: s2 = Wide(IntToStr(LoadAs<uint32_t>(ValuePtr2))); break;
    case dcUInt64: s2 = Variant(LoadAs<uint64_t>(ValuePtr2)).AsUString(); break;
    case dcSingle: s2 = FloatToStr(LoadAs<float>(ValuePtr2), *GetFormatSettings()); break;
    case dcDouble:
    case dcMoney: s2 = FloatToStr(LoadAs<double>(ValuePtr2), *GetFormatSettings()); break;
    case dcCurrency:
      return CompareWideStrValues(zeroTerminated(ValuePtr1),
                                  Variant::FromCurrency(LoadAs<int64_t>(ValuePtr2)).AsUString(),
                                  Options + TCompareOptions{coCaseInsensitive});
    case dcFmtBcd:
      return CompareWideStrValues(zeroTerminated(ValuePtr1), Wide(BcdToStr(LoadAs<TBcd>(ValuePtr2))),
                                  Options + TCompareOptions{coCaseInsensitive});
    case dcDate:
    case dcTime:
    case dcDateTime: {
      TDateTime dt;
      MetaClass().GetDateFromBuf(ValuePtr2, &dt, HasParent, dfDateTime);
      s2 = Variant::FromDateTime(dt).AsUString();
      break;
    }
    case dcSqlTimeStamp: {
      const auto ts = LoadAs<TSQLTimeStamp>(ValuePtr2);
      const auto fs = GetFormatSettings();
      std::u16string format = fs->ShortDateFormat + u" " + fs->LongTimeFormat;
      if (ts.Fractions != 0) format += std::u16string(1, fs->DecimalSeparator) + u"zzz";
      s2 = DateTimeToString(format, ts, *fs);
      break;
    }
    case dcVariant: s2 = VariantOfSlot(ValuePtr2).AsUString(); break;
    case dcBlob:
    case dcMemo:
    case dcWideMemo: {
      TBlob* blob = BlobOfSlot(ValuePtr2);
      // Only an ANSI blob needs widening; a missing one is empty text.
      s2 = blob ? (blob->IsUnicode() ? blob->AsWideString() : Wide(blob->AsAnsiString()))
                : std::u16string();
      break;
    }
    default:
      throw EConvertError(SCannotConvertType);
  }
  std::u16string s1;
  if (Trim && ValueType2 >= dcAnsiText && ValueType2 <= dcWideTextRef)
    s1 = StrTrimmedW(text1, ValueLen1);
  else if (ValueLen1 <= 0)
    s1 = text1;
  else
    s1.assign(text1, static_cast<size_t>(ValueLen1));
  return CompareWideStrValues(s1, s2, Options);
}

// ---------------------------------------------------------------------------
// Raw values, fields and records
// ---------------------------------------------------------------------------

int32_t TData::InternalCompareFieldValue(const void* ValuePtr1, int32_t ValueLen1,
                                         uint16_t ValueType1, const void* ValuePtr2,
                                         int32_t ValueLen2, uint16_t ValueType2, bool HasParent,
                                         bool IsFixed, TCompareOptions Options) {
  // One flag serves both values, chosen by the IsFixed that the caller passes for the field.
  const bool trim = IsFixed ? FTrimFixedChar : FTrimVarChar;
  // ValueType1 alone picks the branch. Numbers other than doubles, BCD values, timestamps and
  // booleans read ValuePtr2 with the layout of ValueType1, so the caller has to pass a second
  // value of the same type there.
  switch (ValueType1) {
    case dcAnsiText:
    case dcAnsiTextRef:
    case dcGuidText: {
      // With a Ref code the slot holds a pointer to the text, which has to be followed first.
      const void* p1 = ValueType1 == dcAnsiTextRef ? FollowRef(ValuePtr1) : ValuePtr1;
      // Plain text against plain text skips the conversions of CompareStrFieldValues. The like
      // shortcut in that method still serves blob texts, which arrive there with trimming off.
      if ((ValueType2 == dcAnsiText || ValueType2 == dcAnsiTextRef) &&
          !Options.Contains(coPartialKey) && !Options.Contains(coPartialCompare) && !trim) {
        const void* p2 = ValueType2 == dcAnsiTextRef ? FollowRef(ValuePtr2) : ValuePtr2;
        return InternalAnsiStrComp(static_cast<const char*>(p1), static_cast<const char*>(p2),
                                   Options);
      }
      return CompareStrFieldValues(p1, ValueLen1, ValuePtr2, ValueLen2, ValueType2, HasParent,
                                   trim, Options);
    }
    case dcWideText:
    case dcWideTextRef: {
      const void* p1 = ValueType1 == dcWideTextRef ? FollowRef(ValuePtr1) : ValuePtr1;
      return CompareWideStrFieldValues(p1, ValueLen1, ValuePtr2, ValueLen2, ValueType2, HasParent,
                                       trim, Options);
    }
    case dcInt8: return Sign(LoadAs<int8_t>(ValuePtr1), LoadAs<int8_t>(ValuePtr2));
    case dcInt16: return Sign(LoadAs<int16_t>(ValuePtr1), LoadAs<int16_t>(ValuePtr2));
    case dcInt32: return Sign(LoadAs<int32_t>(ValuePtr1), LoadAs<int32_t>(ValuePtr2));
    case dcInt64: return Sign(LoadAs<int64_t>(ValuePtr1), LoadAs<int64_t>(ValuePtr2));
    case dcUInt8: return Sign(LoadAs<uint8_t>(ValuePtr1), LoadAs<uint8_t>(ValuePtr2));
    case dcUInt16: return Sign(LoadAs<uint16_t>(ValuePtr1), LoadAs<uint16_t>(ValuePtr2));
    case dcUInt32: return Sign(LoadAs<uint32_t>(ValuePtr1), LoadAs<uint32_t>(ValuePtr2));
    case dcUInt64: return Sign(LoadAs<uint64_t>(ValuePtr1), LoadAs<uint64_t>(ValuePtr2));
    case dcSingle: return Sign(LoadAs<float>(ValuePtr1), LoadAs<float>(ValuePtr2));
    case dcDouble:
    case dcMoney: {
      const double d1 = LoadAs<double>(ValuePtr1);
      // Against a date the double is taken as a date too, so the date tolerance applies; two
      // doubles are compared exactly.
      if (ValueType2 == dcDate || ValueType2 == dcTime || ValueType2 == dcDateTime) {
        TDateTime d2;
        MetaClass().GetDateFromBuf(ValuePtr2, &d2, HasParent, dfDateTime);
        return CompareWithTolerance(d1, d2);
      }
      return Sign(d1, LoadAs<double>(ValuePtr2));
    }
    case dcCurrency: {
      auto normalized = [](int64_t c) {
        // The raw value goes through a double, down and up by 10000, and is rounded back: 12345
        // becomes 1.2345 and then 12345 again.
        return std::llround(static_cast<double>(c) / 10000.0 * 10000.0);
      };
      return Sign(normalized(LoadAs<int64_t>(ValuePtr1)), normalized(LoadAs<int64_t>(ValuePtr2)));
    }
    case dcFmtBcd: return CompareBcd(LoadAs<TBcd>(ValuePtr1), LoadAs<TBcd>(ValuePtr2));
    case dcDate:
    case dcTime:
    case dcDateTime: {
      TDateTime d1, d2;
      MetaClass().GetDateFromBuf(ValuePtr1, &d1, HasParent, dfDateTime);
      MetaClass().GetDateFromBuf(ValuePtr2, &d2, HasParent, dfDateTime);
      return CompareWithTolerance(d1, d2);
    }
    case dcSqlTimeStamp:
      return SQLTimeStampCompare(LoadAs<TSQLTimeStamp>(ValuePtr1), LoadAs<TSQLTimeStamp>(ValuePtr2));
    case dcSqlTimeStampOffset:
      return SQLTimeStampOffsetCompare(LoadAs<TSQLTimeStampOffset>(ValuePtr1),
                                       LoadAs<TSQLTimeStampOffset>(ValuePtr2));
    case dcBoolean:
      // Any nonzero word is true, so 1 and 0xFFFF are equal, and false ranks before true.
      return Sign(LoadAs<uint16_t>(ValuePtr1) != 0, LoadAs<uint16_t>(ValuePtr2) != 0);
    case dcFixedBytes:
    case dcVarBytes:
    case dcVarBytesRef: {
      const void* p1 = ValuePtr1;
      const void* p2 = ValuePtr2;
      if (ValueType1 == dcVarBytesRef) {
        p1 = FollowRef(ValuePtr1);
        if (ValueType2 == dcVarBytesRef) p2 = FollowRef(ValuePtr2);
      }
      // The lengths are this call's own copies, so cutting them does not reach the caller.
      if (ValueType1 == dcFixedBytes) UpdateFixedBinaryLength(p1, ValueLen1, p2, ValueLen2);
      return CompareBinValues(p1, ValueLen1, p2, ValueLen2, Options);
    }
    case dcVariant:
      return CompareVariants(VariantOfSlot(ValuePtr1), VariantOfSlot(ValuePtr2), Options);
    case dcBlob:
    case dcMemo:
    case dcWideMemo: {
      TBlob* blob = BlobOfSlot(ValuePtr1);
      // The blob's encoding picks the text comparison. The local string has to outlive the call,
      // which gets only a pointer into it. Trimming is off here whatever IsFixed says.
      if (blob && blob->IsUnicode()) {
        const std::u16string text = blob->AsWideString();
        return CompareWideStrFieldValues(text.c_str(), static_cast<int32_t>(text.size()),
                                         ValuePtr2, ValueLen2, ValueType2, HasParent, false,
                                         Options);
      }
      const std::string text = blob ? blob->AsAnsiString() : std::string();
      return CompareStrFieldValues(text.c_str(), static_cast<int32_t>(text.size()), ValuePtr2,
                                   ValueLen2, ValueType2, HasParent, false, Options);
    }
    default:
      // No value is returned after this, so AssertFailed must not come back.
      AssertFailed("Assertion failure", SMemDataSource, UnknownTypeLine);
  }
}

namespace {

// A field's value as the comparison reads it; a buffer that is not the
// record's own is freed with the value.
struct TFieldValue {
  void* Buf = nullptr;
  uint16_t Len = 0;
  uint16_t Type = dcUnknown;
  bool HasParent = false;
  bool IsFixed = false;
  bool IsBlank = false;
  // Starts as true, so the destructor frees nothing unless a read has said otherwise.
  bool Native = true;

  TFieldValue() = default;
  // A copy would free the same buffer a second time.
  TFieldValue(const TFieldValue&) = delete;
  TFieldValue& operator=(const TFieldValue&) = delete;
  ~TFieldValue() {
    if (!Native) Marshal::FreeHGlobal(Buf);
  }
};

}  // namespace

// Reads FieldDesc's value in RecBuf: through the object value for a child
// field, the mapped buffer when Mapped, else the slot itself.
static void ReadFieldValue(TData& Data, const TFieldDesc* FieldDesc, void* RecBuf, bool Mapped,
                           TFieldValue& V) {
  // Type and flags are set before the branches because the mapped call takes them too.
  V.Type = FieldDesc->DataType();
  V.HasParent = FieldDesc->HasParent();
  V.IsFixed = FieldDesc->Fixed();
  // A child field goes this way even when Mapped is set.
  if (FieldDesc->HasParent()) {
    V.Buf = Data.GetChildField(FieldDesc, RecBuf, V.Len, V.IsBlank, V.Native);
  } else if (Mapped) {
    V.Buf = Data.GetMappedFieldBuf(RecBuf, FieldDesc, V.Len, V.Type, V.HasParent, V.IsFixed,
                                   V.IsBlank, V.Native);
  } else {
    V.Buf = static_cast<uint8_t*>(RecBuf) + FieldDesc->DataOffset();
    // The 16-bit length stands at Offset and the data two bytes on: with Offset 10, the length is
    // in bytes 10 and 11 and the data begins at 12. A type without a stored length gets 0.
    V.Len = FieldDesc->HasValueLen()
                ? LoadAs<uint16_t>(static_cast<uint8_t*>(RecBuf) + FieldDesc->Offset())
                : 0;
    V.IsBlank = Data.GetNull(FieldDesc, RecBuf);
  }
}

// v2.IsBlank is not looked at, so a null field has to be ruled out beforehand, as CompareFields
// does. A buffer made for the field lives until the return and is freed even when the comparison
// throws.
int32_t TData::CompareFieldValue(const void* ValuePtr, uint16_t ValueLen, uint16_t ValueType,
                                 const TFieldDesc* FieldDesc, void* RecBuf,
                                 TCompareOptions Options, bool Mapped) {
  TFieldValue v2;
  ReadFieldValue(*this, FieldDesc, RecBuf, Mapped, v2);
  return InternalCompareFieldValue(ValuePtr, ValueLen, ValueType, v2.Buf, v2.Len, v2.Type,
                                   v2.HasParent, v2.IsFixed, Options);
}

// Record 1's field becomes the raw value, and CompareFieldValue reads record 2's, so both go
// through ReadFieldValue. v1 has to stay alive until that call returns, since the call uses its
// buffer.
int32_t TData::CompareFields(void* RecBuf1, void* RecBuf2, const TFieldDesc* FieldDesc,
                             TCompareOptions Options, bool Mapped) {
  TFieldValue v1;
  ReadFieldValue(*this, FieldDesc, RecBuf1, Mapped, v1);
  const bool null1 = v1.IsBlank;
  const bool null2 = GetNull(FieldDesc, RecBuf2);
  const bool invert = Options.Contains(coInvertNullOrder);
  // Nulls are settled here and don't reach the value comparison. A single null ranks first, or
  // last with coInvertNullOrder, which swaps only these two results and not the order of values.
  if (null1 && null2) return 0;
  if (null1) return invert ? 1 : -1;
  if (null2) return invert ? -1 : 1;
  return CompareFieldValue(v1.Buf, v1.Len, v1.Type, FieldDesc, RecBuf2, Options, Mapped);
}

}  // namespace nx
