// Small routines shared by the record store and the MySQL layers: byte and
// character copies, trimming of trailing blanks, locale-aware comparison of
// UTF-16 strings, time-stamp conversion, range-checked date and time encoding
// and the compression hooks of the compressed MySQL protocol.
#pragma once

#include <cstdint>
#include <string>

#include "platform/SysUtils.h"
#include "platform/ZLib.h"

namespace nx {

// Messages raised by this module.
inline constexpr const char* SCompressorNotLinked = "Compressor function is not linked";
inline constexpr const char* SUncompressorNotLinked = "Uncompressor function is not linked";
inline constexpr const char* SInvalidTimeStamp = "'%d.%d' is not a valid timestamp";
// Source file named by the assertion failures of the hooks.
inline constexpr const char* SMemUtilsSource = "Orvo/Common/Source/MemUtils";

// ---------------------------------------------------------------------------
// Copies and lengths
// ---------------------------------------------------------------------------

// Copies count bytes; the ranges may overlap. Nothing when count <= 0.
void CopyBuffer(const void* source, void* destination, int64_t count);
// Copies count bytes of the string's characters (at most its length).
void CopyBufferAnsi(const std::string& source, void* destination, int64_t count);
// Copies units until the source's zero unit or maximum units, then writes a
// zero unit after them (the destination holds maximum + 1 units).
char16_t* StrLCopyW(char16_t* destination, const char16_t* source, int32_t maximum);
// Units before the first zero unit (0 for nil).
int32_t StrLenW(const char16_t* str);

// ---------------------------------------------------------------------------
// Trimming of trailing blanks (the space and the zero character)
// ---------------------------------------------------------------------------

// Writes a zero after the last non-blank byte of the first length bytes (at
// index 0 when all are blank) and returns the bytes kept. The buffer holds
// length + 1 bytes.
int32_t StrTrim(char* buffer, int32_t length);
// The same over UTF-16 units.
int32_t StrTrimW(char16_t* buffer, int32_t length);
// A copy without trailing blanks; length -1 measures a zero-terminated source.
std::string StrTrimmed(const char* source, int32_t length);
std::u16string StrTrimmedW(const char16_t* source, int32_t length);

// ---------------------------------------------------------------------------
// Locale-aware comparison of UTF-16 strings
// ---------------------------------------------------------------------------
// LocaleCompare (platform/SysUtils.h): the user's default locale with string
// sort, punctuation and symbols taking part in the order; ICU's root
// collation under C or POSIX. The result is -1, 0 or 1, or -2 when the
// system cannot compare. Nil compares as the empty string.

int32_t AnsiStrCompWS(const char16_t* S1, const char16_t* S2);
int32_t AnsiStrICompWS(const char16_t* S1, const char16_t* S2);
// Exactly MaxLen units of each; a zero unit inside takes part like any other.
int32_t AnsiStrLCompWS(const char16_t* S1, const char16_t* S2, int32_t MaxLen);
int32_t AnsiStrLICompWS(const char16_t* S1, const char16_t* S2, int32_t MaxLen);

// ---------------------------------------------------------------------------
// Dates and times
// ---------------------------------------------------------------------------

// Raises EConvertError for Time < 0 or Date <= 0.
TDateTime TimeStampToDateTime(const TTimeStamp& ATimeStamp);
// Day number and milliseconds of a date-time, as the run-time library's
// time stamp gives them.
TTimeStamp DateTimeToTimeStamp(TDateTime Value);
// Never raise; on false the out value is untouched (TryEncodeDateTime has
// already stored the date when only the time is invalid).
bool TryEncodeDate(uint16_t Year, uint16_t Month, uint16_t Day, TDateTime& Date);
bool TryEncodeTime(uint16_t Hour, uint16_t Min, uint16_t Sec, uint16_t MSec, TDateTime& Time);
bool TryEncodeDateTime(uint16_t Year, uint16_t Month, uint16_t Day, uint16_t Hour, uint16_t Min,
                       uint16_t Sec, uint16_t MSec, TDateTime& DateTime);

// ---------------------------------------------------------------------------
// Compression hooks
// ---------------------------------------------------------------------------

// (destination, destination length by reference, source, source length).
using TCompressProc = int32_t (*)(void* dest, int32_t& destLen, const void* source,
                                  int32_t sourceLen);
using TUncompressProc = TCompressProc;

// The installed hooks: zlib's routines from the start (nil only when a test
// clears them).
TCompressProc CompressProc() noexcept;
TUncompressProc UncompressProc() noexcept;
// For tests: replaces the hooks (nil clears one); InstallZLibHooks restores
// the zlib routines.
void SetCompressionHooks(TCompressProc compressProc, TUncompressProc uncompressProc) noexcept;
void InstallZLibHooks() noexcept;

// Raises Exception "Compressor function is not linked" or "Uncompressor
// function is not linked" when a hook is missing.
void CheckZLib();
// Calls the installed hook; a missing one is an assertion failure.
int32_t DoCompress(void* dest, int32_t& destLen, const void* source, int32_t sourceLen);
int32_t DoUncompress(void* dest, int32_t& destLen, const void* source, int32_t sourceLen);

// zlib-format deflate (default level) into dest, whose room is destLen; sets
// destLen to the compressed size and returns 1. Raises EZCompressionError for
// a zlib error and EZLibError when the output does not fit.
int32_t compress(void* dest, int32_t& destLen, const void* source, int32_t sourceLen);
// Inflates a zlib-format stream that must produce exactly destLen bytes (the
// size the peer announced) and end there; returns 1. A damaged or truncated
// stream, or one whose output would be shorter or longer than destLen,
// raises EZDecompressionError; a stream that stops for a preset dictionary
// raises EZLibError. destLen is not changed.
int32_t uncompress(void* dest, int32_t& destLen, const void* source, int32_t sourceLen);

// Pass non-negative zlib result codes through; raise EZCompressionError or
// EZDecompressionError ("Error") for negative ones.
int32_t CCheck(int32_t code);
int32_t DCheck(int32_t code);

}  // namespace nx
