#include "core/NxFunctions.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <new>
#include <system_error>
#include <cstring>
#include <limits>

#include "core/CLRClasses.h"
#include "platform/Utf8.h"

namespace nx {

namespace {

using utf8::IsLowSurrogate;

constexpr double PowersOf10[19] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                   1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};

constexpr int32_t MaxDeviderPrimes[4] = {2, 3, 5, 7};

}  // namespace

// ---------------------------------------------------------------------------
// Text conversion
// ---------------------------------------------------------------------------

int32_t UnicodeToUtf8(char* dest, uint32_t maxDestBytes, const char16_t* source,
                      int32_t sourceUnits) {
  if (!source || sourceUnits < 0) return 0;
  const size_t units = static_cast<size_t>(sourceUnits);
  if (!dest || maxDestBytes == 0) {
    const size_t needed = utf8::Utf8Length(source, units);
    return needed > static_cast<size_t>(INT32_MAX) ? 0 : static_cast<int32_t>(needed);
  }
  // The converter fails on an empty text and on a destination too small for
  // all of it; nothing is written then.
  if (units == 0) return 0;
  size_t r;
  constexpr size_t MaxResult = INT32_MAX - 1;  // the result counts the terminator
  if (static_cast<uint64_t>(units) * utf8::MaxBytesPerUnit < maxDestBytes &&
      units <= MaxResult / utf8::MaxBytesPerUnit) {
    // Room for any result and its terminator: one pass.
    r = utf8::EncodeTo(source, units, dest, maxDestBytes);
  } else {
    const size_t needed = utf8::Utf8Length(source, units);
    if (needed > maxDestBytes || needed > MaxResult) return 0;
    r = utf8::EncodeTo(source, units, dest, needed);
  }
  if (r < maxDestBytes) {
    dest[r] = '\0';
    return static_cast<int32_t>(r + 1);
  }
  // Exactly full: drop the last character whole to make room for the zero.
  while (r > 1 && (static_cast<uint8_t>(dest[r - 1]) & 0xC0) == 0x80) --r;
  dest[r - 1] = '\0';
  return static_cast<int32_t>(r);
}

int32_t Utf8ToUnicode(char16_t* dest, uint32_t maxDestUnits, const char* source,
                      int32_t sourceBytes) {
  if (!source || sourceBytes < 0) return 0;
  const auto* src = reinterpret_cast<const uint8_t*>(source);
  const size_t bytes = static_cast<size_t>(sourceBytes);
  if (!dest || maxDestUnits == 0) return static_cast<int32_t>(utf8::Utf16Length(src, bytes));
  if (bytes == 0) return 0;
  size_t r;
  if (maxDestUnits > bytes && bytes < static_cast<size_t>(INT32_MAX)) {
    // Never more units than bytes: room for any result and its terminator.
    r = utf8::DecodeTo(src, bytes, dest, maxDestUnits);
  } else {
    const size_t needed = utf8::Utf16Length(src, bytes);
    if (needed > maxDestUnits) return 0;
    r = utf8::DecodeTo(src, bytes, dest, needed);
  }
  if (r < maxDestUnits) {
    dest[r] = u'\0';
    return static_cast<int32_t>(r + 1);
  }
  // Exactly full: drop the last character (a surrogate pair whole).
  if (r > 1 && IsLowSurrogate(dest[r - 1])) --r;
  dest[r - 1] = u'\0';
  return static_cast<int32_t>(r);
}

// The string forms convert in one pass; they give what the buffer routines
// give with a destination of 4 bytes per unit (resp. one unit per byte) plus
// the terminator, which never runs short, and also take texts beyond the
// 32-bit counts of the buffer routines.
std::string Utf8Encode(std::u16string_view s) {
  return utf8::EncodeToString(s);
}

std::u16string Utf8Decode(std::string_view s) {
  return utf8::DecodeToString(s);
}

std::string AnsiToUtf8(std::string_view s) {
  return Utf8Encode(AnsiToUnicode(s));
}

std::string Utf8ToAnsi(std::string_view s) {
  return UnicodeToAnsi(Utf8Decode(s));
}

int32_t DetectUtf8LastBrockenChar(const void* buffer, int32_t size) {
  if (!buffer || size <= 0) return 0;
  const auto* p = static_cast<const uint8_t*>(buffer);
  const int32_t lowest = size > 6 ? size - 6 : 0;
  for (int32_t i = size - 1; i >= lowest; --i) {
    const uint8_t b = p[i];
    if (b < 0x80) return 0;
    if ((b & 0xC0) == 0x80) continue;  // continuation byte
    int32_t len;
    if ((b & 0xE0) == 0xC0)
      len = 2;
    else if ((b & 0xF0) == 0xE0)
      len = 3;
    else if ((b & 0xF8) == 0xF0)
      len = 4;
    else if ((b & 0xFC) == 0xF8)
      len = 5;
    else
      len = 6;
    const int32_t m = size - i;
    return m < len ? m : 0;
  }
  return 0;
}

void ConvertBigEndianBuffer(void* buffer, int32_t count) {
  ConvertBigEndianBuffer(buffer, buffer, count);
}

void ConvertBigEndianBuffer(const void* source, void* dest, int32_t count) {
  if (!source || !dest || count < 2) return;
  const auto* s = static_cast<const uint8_t*>(source);
  auto* d = static_cast<uint8_t*>(dest);
  for (int32_t i = 0; i + 1 < count; i += 2) {
    const uint8_t a = s[i];
    const uint8_t b = s[i + 1];
    d[i] = b;
    d[i + 1] = a;
  }
}

// ---------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------

double Exponent10(uint32_t n) {
  if (n <= 18) return PowersOf10[n];
  double result = PowersOf10[18];
  n -= 18;
  while (n > 18) {
    result *= PowersOf10[18];
    n -= 18;
    if (std::isinf(result)) return result;  // no need to go on multiplying
  }
  return result * PowersOf10[n];
}

bool NormalizeBcd(const TBcd& inBcd, TBcd& outBcd, int32_t precision, int32_t places) {
  if (precision < 0 || precision > MaxFMTBcdDigits) return false;
  // The places field has 6 bits; a wider count cannot be stored.
  if (places < 0 || places > BcdPlacesMask) return false;
  const int32_t inPrecision = inBcd.Precision;
  const int32_t inPlaces = inBcd.SignSpecialPlaces & BcdPlacesMask;
  // A record claiming more digits than it can hold is not a BCD value.
  if (inPrecision > MaxFMTBcdDigits) return false;

  if (places == inPlaces && precision == inPrecision) {
    // The shape is kept: the digits stay, only what lies behind the last
    // one and the special bit are cleared.
    TBcd out;
    std::memcpy(&out, &inBcd, sizeof out);
    const size_t used = static_cast<size_t>((precision + 1) / 2);
    if (precision & 1) out.Fraction[precision / 2] &= 0xF0;
    std::memset(out.Fraction + used, 0, sizeof out.Fraction - used);
    out.SignSpecialPlaces =
        static_cast<uint8_t>((inBcd.SignSpecialPlaces & BcdSignBit) | (places & BcdPlacesMask));
    outBcd = out;
    return true;
  }

  auto inDigit = [&inBcd, inPrecision](int32_t k) -> uint8_t {
    return (k >= 0 && k < inPrecision) ? GetBcdDigit(inBcd, k) : 0;
  };

  if (places == inPlaces && precision > inPrecision) {
    // Only leading zeros are added: the digits move right as they are, a
    // byte at a time (by whole bytes, or by a nibble across two bytes).
    const int32_t inBytes = (inPrecision + 1) / 2;
    uint8_t in[sizeof inBcd.Fraction + 1] = {};
    std::memcpy(in + 1, inBcd.Fraction, static_cast<size_t>(inBytes));
    if (inPrecision & 1) in[inBytes] &= 0xF0;
    TBcd out{};
    const int32_t shift = precision - inPrecision;
    const int32_t skip = shift / 2;
    if ((shift & 1) == 0) {
      std::memcpy(out.Fraction + skip, in + 1, static_cast<size_t>(inBytes));
    } else {
      for (int32_t j = skip; j <= skip + inBytes && j < static_cast<int32_t>(sizeof out.Fraction);
           ++j)
        out.Fraction[j] = static_cast<uint8_t>((in[j - skip] << 4) | (in[j - skip + 1] >> 4));
    }
    out.Precision = static_cast<uint8_t>(precision);
    out.SignSpecialPlaces =
        static_cast<uint8_t>((inBcd.SignSpecialPlaces & BcdSignBit) | (places & BcdPlacesMask));
    outBcd = out;
    return true;
  }

  TBcd out = inBcd;
  bool result = true;
  if (precision != inPrecision || places != inPlaces) {
    // Fraction digits that are dropped (truncation, no rounding).
    for (int32_t k = 0; k < inPlaces - places; ++k)
      if (inDigit(inPrecision - 1 - k) != 0) result = false;
    // Integer digits lost (c > 0) or gained (c < 0).
    const int32_t c = (inPrecision - inPlaces) - (precision - places);
    for (int32_t k = 0; k < c; ++k)
      if (inDigit(k) != 0) result = false;
    std::memset(out.Fraction, 0, sizeof out.Fraction);
    for (int32_t i = 0; i < precision; ++i) SetBcdDigit(out, i, inDigit(i + c));
  }
  // Clean up behind the last digit.
  if (precision & 1) out.Fraction[precision / 2] &= 0xF0;
  for (int32_t b = (precision + 1) / 2; b < static_cast<int32_t>(sizeof out.Fraction); ++b)
    out.Fraction[b] = 0;
  out.Precision = static_cast<uint8_t>(precision);
  out.SignSpecialPlaces =
      static_cast<uint8_t>((inBcd.SignSpecialPlaces & BcdSignBit) | (places & BcdPlacesMask));
  outBcd = out;
  return result;
}

bool PlainTextToBcd(std::string_view text, int32_t precision, int32_t places, TBcd& outBcd) {
  if (precision < 0 || precision > MaxFMTBcdDigits || places < 0 || places > BcdPlacesMask ||
      places > precision)
    return false;
  const size_t n = text.size();
  auto digit = [&text, n](size_t i) { return i < n && text[i] >= '0' && text[i] <= '9'; };
  const bool negative = n > 0 && text[0] == '-';
  size_t i = negative ? 1 : 0;
  size_t intStart = i;
  while (digit(i)) ++i;
  const size_t intEnd = i;
  size_t fracStart = i;
  if (i < n && text[i] == '.') {
    fracStart = ++i;
    while (digit(i)) ++i;
  }
  const size_t fracCount = i - fracStart;
  if (i != n || (intEnd == intStart && fracCount == 0)) return false;
  while (intStart < intEnd && text[intStart] == '0') ++intStart;
  const size_t intCount = intEnd - intStart;
  // Beyond the record's limits the text takes the general parse.
  if (intCount + fracCount > static_cast<size_t>(MaxFMTBcdDigits) || fracCount > BcdPlacesMask)
    return false;
  const size_t intRoom = static_cast<size_t>(precision - places);
  if (intCount > intRoom) return false;
  const size_t fracKept = std::min(fracCount, static_cast<size_t>(places));
  for (size_t k = fracKept; k < fracCount; ++k)
    if (text[fracStart + k] != '0') return false;
  TBcd out{};
  out.Precision = static_cast<uint8_t>(precision);
  uint8_t any = 0;
  auto put = [&out, &any](size_t At, char C) {
    const auto d = static_cast<uint8_t>(C - '0');
    any |= d;
    out.Fraction[At >> 1] |= static_cast<uint8_t>((At & 1) != 0 ? d : d << 4);
  };
  size_t at = intRoom - intCount;
  for (size_t k = intStart; k < intEnd; ++k) put(at++, text[k]);
  for (size_t k = 0; k < fracKept; ++k) put(intRoom + k, text[fracStart + k]);
  out.SignSpecialPlaces =
      static_cast<uint8_t>((negative && any != 0 ? BcdSignBit : 0) | static_cast<uint8_t>(places));
  outBcd = out;
  return true;
}

int32_t GetMaxDevider(int32_t value, int32_t limit) {
  int64_t result = 1;
  int32_t index = 3;
  while (value > 1) {
    const int32_t prime = MaxDeviderPrimes[index];
    if (value % prime == 0) {
      const int64_t t = result * prime;
      if (t < limit) {
        result = t;
        value /= prime;
        continue;
      }
      if (t == limit) return static_cast<int32_t>(t);
    }
    if (index == 0) break;
    --index;
  }
  return static_cast<int32_t>(result);
}

// ---------------------------------------------------------------------------
// Classes
// ---------------------------------------------------------------------------

bool GetIsClass(const TObject* obj, const TClassInfo& cls) {
  return obj != nullptr && obj->InheritsFrom(cls);
}

bool GetIsClassByName(const TObject* obj, std::string_view className) {
  if (!obj) return false;
  for (const TClassInfo* c = &obj->ClassType(); c; c = c->ClassParent())
    if (c->ClassName() == className) return true;
  return false;
}

bool GetIsClassByName(const TObject* obj, const TClassInfo& cls) {
  return GetIsClassByName(obj, cls.ClassName());
}

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------

namespace {

std::unique_ptr<TEvent> MakeEvent(bool initialState) {
  return std::make_unique<TEvent>(true, initialState);
}

std::atomic<TEventFactory> gEventFactory{MakeEvent};

[[noreturn]] void RaiseCannotCreateEvent(int code) {
  throw Exception(Format(SCannotCreateEvent, SysErrorMessage(code).c_str(), code));
}

}  // namespace

void SetEventFactory(TEventFactory factory) noexcept {
  gEventFactory.store(factory != nullptr ? factory : MakeEvent);
}

std::unique_ptr<TEvent> CreateEvent(bool initialState) {
  try {
    return gEventFactory.load()(initialState);
  } catch (const std::system_error& e) {
    RaiseCannotCreateEvent(e.code().value());
  } catch (const std::bad_alloc&) {
    RaiseCannotCreateEvent(ENOMEM);
  }
}

// ---------------------------------------------------------------------------
// Bit images of floating-point values
// ---------------------------------------------------------------------------

namespace {
// Bytes of an extended value that carry it; the rest of its 16 is padding.
constexpr size_t ExtendedImageSize = 10;
}  // namespace

float NxBitConverter::Int32BitsToSingle(int32_t Value) noexcept {
  float v;
  std::memcpy(&v, &Value, sizeof v);
  return v;
}

int32_t NxBitConverter::SingleToInt32Bits(float Value) noexcept {
  int32_t v;
  std::memcpy(&v, &Value, sizeof v);
  return v;
}

TExtended NxBitConverter::BytesToExtended(const std::vector<uint8_t>& Value) {
  if (Value.size() < ExtendedImageSize) throw ArgumentException(SRangeOutsideArray);
  TExtended v = 0;
  std::memcpy(&v, Value.data(), ExtendedImageSize);
  return v;
}

std::vector<uint8_t> NxBitConverter::ExtendedToBytes(TExtended Value) {
  std::vector<uint8_t> bytes(sizeof(TExtended), 0);
  std::memcpy(bytes.data(), &Value, ExtendedImageSize);
  return bytes;
}

}  // namespace nx
