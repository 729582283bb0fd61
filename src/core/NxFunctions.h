// Free routines used throughout the library: UTF-16/UTF-8 conversion with
// caller buffers and with strings, detection of a UTF-8 character cut at the
// end of a buffer, byte swap of UTF-16 buffers, rescaling of packed BCD
// numbers, powers of ten, pointer arithmetic, class tests and events.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <string_view>

#include "platform/Classes.h"
#include "platform/FMTBcd.h"
#include "platform/SyncObjs.h"

namespace nx {

// ---------------------------------------------------------------------------
// Text conversion. Counts are UTF-16 code units for UTF-16 and bytes for
// UTF-8. Malformed input (invalid UTF-8, unpaired surrogates) becomes U+FFFD.
// ---------------------------------------------------------------------------

// Converts sourceUnits UTF-16 units to UTF-8.
// - source null: 0;
// - dest null or maxDestBytes 0: the number of UTF-8 bytes needed, without
//   terminator;
// - otherwise the number of bytes written including a terminating zero byte.
//   When the text fills dest exactly, its last character is dropped whole to
//   make room for the terminator. 0 when dest cannot hold the converted text.
int32_t UnicodeToUtf8(char* dest, uint32_t maxDestBytes, const char16_t* source,
                      int32_t sourceUnits);

// Converts sourceBytes UTF-8 bytes to UTF-16.
// - source null: 0;
// - dest null or maxDestUnits 0: the number of UTF-16 units needed, without
//   terminator;
// - otherwise the number of units written including a terminating zero unit.
//   When the text fills dest exactly, its last character (a surrogate pair
//   whole) is dropped to make room for the terminator. 0 when dest cannot
//   hold the converted text.
int32_t Utf8ToUnicode(char16_t* dest, uint32_t maxDestUnits, const char* source,
                      int32_t sourceBytes);

// String forms; a failed conversion yields an empty string.
std::string Utf8Encode(std::u16string_view s);
std::u16string Utf8Decode(std::string_view s);

// Between the process's ANSI code page (GetACP) and UTF-8. Characters the
// code page lacks become its default character.
std::string AnsiToUtf8(std::string_view s);
std::string Utf8ToAnsi(std::string_view s);

// Number of bytes at the end of buffer that belong to an incomplete UTF-8
// character, or 0.
int32_t DetectUtf8LastBrockenChar(const void* buffer, int32_t size);

// Swaps the two bytes of every whole 16-bit unit of the first count bytes in
// place; an odd last byte is left alone.
void ConvertBigEndianBuffer(void* buffer, int32_t count);
// Writes the swapped 16-bit units of source to dest; an odd last byte is not
// copied. source and dest may be the same buffer.
void ConvertBigEndianBuffer(const void* source, void* dest, int32_t count);

// ---------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------

// 10 to the power n.
double Exponent10(uint32_t n);

// Rescales inBcd to precision digits of which places follow the point.
// False when precision is above 64 (outBcd untouched) or when non-zero digits
// were lost (outBcd filled all the same; no rounding).
bool NormalizeBcd(const TBcd& inBcd, TBcd& outBcd, int32_t precision, int32_t places);
// Plain decimal text ("-" or not, digits, "." and digits) read straight into
// precision digits of which places follow the point: the record that
// NormalizeBcd(StrToBcd(text), ...) gives. False, outBcd untouched, for any
// other text and wherever that road would lose digits or raise; the caller
// then takes it.
bool PlainTextToBcd(std::string_view text, int32_t precision, int32_t places, TBcd& outBcd);

// The largest product of the primes 7, 5, 3, 2 (tried in that order) that
// divides value and does not exceed limit (see the implementation).
int32_t GetMaxDevider(int32_t value, int32_t limit);

// ---------------------------------------------------------------------------
// Pointers and classes
// ---------------------------------------------------------------------------

inline void* PtrOffset(void* p, int32_t offset) {
  return static_cast<uint8_t*>(p) + offset;
}
inline void* PtrOffset(void* p, uint32_t offset) {
  return static_cast<uint8_t*>(p) + static_cast<uint64_t>(offset);
}
inline const void* PtrOffset(const void* p, int32_t offset) {
  return static_cast<const uint8_t*>(p) + offset;
}
inline const void* PtrOffset(const void* p, uint32_t offset) {
  return static_cast<const uint8_t*>(p) + static_cast<uint64_t>(offset);
}

// True when obj is of class cls or a descendant; false for null.
bool GetIsClass(const TObject* obj, const TClassInfo& cls);
// True when obj's class or one of its ancestors is named className exactly
// (case-sensitive); false for null.
bool GetIsClassByName(const TObject* obj, std::string_view className);
bool GetIsClassByName(const TObject* obj, const TClassInfo& cls);

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------

inline constexpr const char* SCannotCreateEvent = "Cannot create event:\r\n%s.\r\nError Code: %d";

// A manual-reset event in the given initial state. When the system cannot
// create it (a primitive fails, memory runs out) raises Exception
// "Cannot create event:\r\n%s.\r\nError Code: %d" with the system's text
// and code.
std::unique_ptr<TEvent> CreateEvent(bool initialState);

// Makes CreateEvent's event; it may throw std::system_error or
// std::bad_alloc. Tests install one that fails; nil restores the default.
using TEventFactory = std::unique_ptr<TEvent> (*)(bool initialState);
void SetEventFactory(TEventFactory factory) noexcept;

// ---------------------------------------------------------------------------
// Bit images of floating-point values
// ---------------------------------------------------------------------------

// The extended type of this platform: the x87 80-bit format, kept in 16
// bytes.
using TExtended = long double;
static_assert(sizeof(TExtended) == 16, "extended values take 16 bytes here");

class NxBitConverter {
 public:
  NxBitConverter() = delete;

  static float Int32BitsToSingle(int32_t Value) noexcept;
  static int32_t SingleToInt32Bits(float Value) noexcept;
  // The value whose image starts the array; an array shorter than the 10
  // bytes of the image raises ArgumentException.
  static TExtended BytesToExtended(const std::vector<uint8_t>& Value);
  // The 16-byte image: the 10 bytes of the value, then zeros.
  static std::vector<uint8_t> ExtendedToBytes(TExtended Value);
};

}  // namespace nx
