// Text encodings of the CLRClasses module.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "core/CLRClasses.h"
#include "core/NxFunctions.h"
#include "platform/Utf8.h"

namespace nx {

// Converts text between byte arrays, strings in the system's ANSI code page and UTF-16, with one
// class per family of encodings. Callers obtain shared objects from the static functions of
// Encoding, which own them; GetEncoding maps a code page number to a fixed singleton, the default
// encoding or a cached CodePageEncoding. Convert decodes to UTF-16 with the source and encodes
// with the destination. The range overloads check their input range, convert just that part and
// write it into an array the caller has already sized, returning the number of bytes written.
NX_DEFINE_CLASS(Encoding, TObject)
NX_DEFINE_CLASS(ANSIEncoding, Encoding)
NX_DEFINE_CLASS(ASCIIEncoding, ANSIEncoding)
NX_DEFINE_CLASS(UnicodeEncoding, Encoding)
NX_DEFINE_CLASS(BigEndianUnicodeEncoding, UnicodeEncoding)
NX_DEFINE_CLASS(UTF8Encoding, Encoding)
NX_DEFINE_CLASS(CodePageEncoding, Encoding)

namespace {

constexpr uint32_t CP_UTF16LE = 1200;
constexpr uint32_t CP_UTF16BE = 1201;
constexpr uint32_t CP_ASCII = 20127;

// Bytes [index, index + count) of an array; raises for a range outside it.
std::string_view ByteRange(const TBytes& bytes, int32_t index, int32_t count) {
  // The signs are tested before the casts, because a negative value would turn into a huge size_t.
  // With 10 bytes, index 8 and count 2 pass, while count 3 gives 11 and raises; index 10 with
  // count 0 is a valid empty range.
  if (index < 0 || count < 0 ||
      static_cast<size_t>(index) + static_cast<size_t>(count) > bytes.size())
    throw ArgumentException(SEncodingRange);
  return std::string_view(reinterpret_cast<const char*>(bytes.data()) + index,
                          static_cast<size_t>(count));
}

// Characters [charIndex, charIndex + charCount) of a string, charIndex from 1.
template <class S>
S CharRange(S chars, int32_t charIndex, int32_t charCount) {
  // A negative charCount is not tested here, so callers must return early for charCount <= 0, as
  // they do. For "abcd", charIndex 3 and charCount 2 give 2 + 2 = 4 and yield "cd"; charIndex 4
  // gives 5 and raises. The result is a view into the caller's text, not a copy.
  if (charIndex < 1 ||
      static_cast<size_t>(charIndex - 1) + static_cast<size_t>(charCount) > chars.size())
    throw ArgumentException(SEncodingRange);
  return chars.substr(static_cast<size_t>(charIndex - 1), static_cast<size_t>(charCount));
}

// Copies n bytes to bytes[byteIndex], or raises "Invalid buffer length"
// without writing when they do not fit.
int32_t PutBytes(const void* src, size_t n, TBytes& bytes, int32_t byteIndex) {
  if (byteIndex < 0 || static_cast<size_t>(byteIndex) + n > bytes.size())
    throw Exception(SInvalidBufferLength);
  // An empty source or array may have a null data pointer, which memcpy must not be given even for
  // zero bytes.
  if (n > 0) std::memcpy(bytes.data() + byteIndex, src, n);
  return static_cast<int32_t>(n);
}

TBytes ToBytes(std::string_view s) {
  return TBytes(s.begin(), s.end());
}

[[noreturn]] void RaiseBufferTooSmall() {
  // The system's text for a destination that cannot hold the result.
  throw EOSError("System Error.  Code: 122.\nThe data area passed to a system call is too small",
                 122);
}

// n * k in 64 bits, clamped to [0, INT32_MAX].
int32_t MulClamp(int32_t n, int32_t k) {
  if (n <= 0) return 0;
  // Widening before the multiplication keeps it from overflowing: 1500000000 * 2 is 3000000000,
  // which is above INT32_MAX and so is clamped to 2147483647.
  const int64_t r = static_cast<int64_t>(n) * k;
  return r > INT32_MAX ? INT32_MAX : static_cast<int32_t>(r);
}

// A local static is built on first use, and C++ makes that initialization thread-safe, so the lock
// needs no setup before the first GetEncoding.
std::mutex& CacheLock() {
  static std::mutex m;
  return m;
}
// Holds the encodings by pointer, so that growth of the vector does not move the objects whose
// addresses GetEncoding has handed out. Guarded by CacheLock.
std::vector<std::unique_ptr<CodePageEncoding>>& CodePageCache() {
  static std::vector<std::unique_ptr<CodePageEncoding>> cache;
  return cache;
}

}  // namespace

// ---------------------------------------------------------------------------
// Encoding
// ---------------------------------------------------------------------------

Encoding* Encoding::ASCII() {
  // Each of these singletons is owned by its function; callers must not delete the result. Having
  // one object per encoding is also what lets Convert recognize equal encodings by address.
  static ASCIIEncoding e;
  return &e;
}
Encoding* Encoding::Unicode() {
  static UnicodeEncoding e;
  return &e;
}
Encoding* Encoding::BigEndianUnicode() {
  static BigEndianUnicodeEncoding e;
  return &e;
}
Encoding* Encoding::UTF8() {
  static UTF8Encoding e;
  return &e;
}

// The singleton of a code page that has one, else nil.
Encoding* Encoding::FixedEncoding(uint32_t codepage) {
  switch (codepage) {
    case CP_UTF16LE:
      return Unicode();
    case CP_UTF16BE:
      return BigEndianUnicode();
    case CP_ASCII:
      return ASCII();
    case CP_UTF8:
      return UTF8();
    default:
      return nullptr;
  }
}

// Asks for the active code page on each call. If that page has a singleton, such as UTF-8, the
// singleton is returned, so Default and UTF8 then give the same pointer.
Encoding* Encoding::Default() {
  static ANSIEncoding ansi;
  Encoding* fixed = FixedEncoding(GetACP());
  return fixed != nullptr ? fixed : &ansi;
}

// Tries the cheap matches first, and these need no lock. The active code page shares the object of
// Default and does not get a cache entry of its own while it is active.
Encoding* Encoding::GetEncoding(uint32_t codepage) {
  if (Encoding* fixed = FixedEncoding(codepage)) return fixed;
  if (codepage == GetACP()) return Default();
  // Held over both the search and the insertion, so two threads asking for the same new code page
  // get one object.
  std::lock_guard<std::mutex> guard(CacheLock());
  auto& cache = CodePageCache();
  for (const auto& e : cache)
    if (e->CodePage() == codepage) return e.get();
  // The constructor raises for a code page the system lacks. That happens before push_back runs,
  // so the cache is left unchanged and a later call tries again.
  cache.push_back(std::make_unique<CodePageEncoding>(codepage));
  return cache.back().get();
}

TBytes Encoding::Convert(const Encoding* srcEncoding, const Encoding* dstEncoding,
                         const TBytes& bytes) {
  return Convert(srcEncoding, dstEncoding, bytes, 0, static_cast<int32_t>(bytes.size()));
}

TBytes Encoding::Convert(const Encoding* srcEncoding, const Encoding* dstEncoding,
                         const TBytes& bytes, int32_t index, int32_t count) {
  // With the same object on both sides the bytes are copied without decoding, so sequences that
  // are not valid in the encoding come through unchanged. The range is still checked.
  if (srcEncoding == dstEncoding) return ToBytes(ByteRange(bytes, index, count));
  // UTF-16 is the common form between any two encodings. The temporary string lives until GetBytes
  // has returned.
  return dstEncoding->GetBytes(srcEncoding->GetWideString(bytes, index, count));
}

// ---------------------------------------------------------------------------
// ANSIEncoding
// ---------------------------------------------------------------------------

bool ANSIEncoding::IsSingleByte() const {
  // Looked up on each call, as this class stores no code page and follows GetACP; CodePageEncoding
  // can keep its answer because its page is fixed.
  return CodePageMaxCharSize(GetACP()) == 1;
}

// Narrow strings are taken to be in the ANSI code page already, so no conversion is done.
TBytes ANSIEncoding::GetBytes(std::string_view chars) const {
  return ToBytes(chars);
}

int32_t ANSIEncoding::GetBytes(std::string_view chars, int32_t charIndex, int32_t charCount,
                               TBytes& bytes, int32_t byteIndex) const {
  // An empty or negative count writes nothing and returns before the indexes are looked at, so bad
  // indexes do not raise in that case.
  if (charCount <= 0) return 0;
  // Positions count bytes of the ANSI string here, so a two-byte character takes up two of them,
  // unlike in the UTF-16 overload.
  std::string_view part = CharRange(chars, charIndex, charCount);
  return PutBytes(part.data(), part.size(), bytes, byteIndex);
}

TBytes ANSIEncoding::GetBytes(std::u16string_view chars) const {
  return ToBytes(UnicodeToAnsi(chars));
}

// The range is taken in UTF-16 units and converted alone: a multi-byte or
// shifting code page gives the bytes of exactly those characters.
int32_t ANSIEncoding::GetBytes(std::u16string_view chars, int32_t charIndex, int32_t charCount,
                               TBytes& bytes, int32_t byteIndex) const {
  if (charCount <= 0) return 0;
  const std::string ansi = UnicodeToAnsi(CharRange(chars, charIndex, charCount));
  return PutBytes(ansi.data(), ansi.size(), bytes, byteIndex);
}

std::string ANSIEncoding::GetAnsiString(const TBytes& bytes) const {
  return GetAnsiString(bytes, 0, static_cast<int32_t>(bytes.size()));
}

std::string ANSIEncoding::GetAnsiString(const TBytes& bytes, int32_t index, int32_t count) const {
  // A zero count gives an empty string whatever the index is; a negative count goes on to
  // ByteRange and raises.
  if (count == 0) return {};
  return std::string(ByteRange(bytes, index, count));
}

std::u16string ANSIEncoding::GetWideString(const TBytes& bytes) const {
  return AnsiToUnicode(GetAnsiString(bytes));
}

std::u16string ANSIEncoding::GetWideString(const TBytes& bytes, int32_t index,
                                           int32_t count) const {
  return AnsiToUnicode(GetAnsiString(bytes, index, count));
}

int32_t ANSIEncoding::GetMaxByteCount(int32_t charCount) const {
  return CodePageMaxByteCount(GetACP(), charCount);
}

// ---------------------------------------------------------------------------
// UnicodeEncoding
// ---------------------------------------------------------------------------

TBytes UnicodeEncoding::GetBytes(std::string_view chars) const {
  // The UTF-16 temporary outlives the call, so the view on it stays valid.
  return GetBytes(std::u16string_view(AnsiToUnicode(chars)));
}

int32_t UnicodeEncoding::GetBytes(std::string_view chars, int32_t charIndex, int32_t charCount,
                                  TBytes& bytes, int32_t byteIndex) const {
  // The whole string is converted before the range is cut, so charIndex and charCount count UTF-16
  // units and not bytes of the ANSI text.
  std::u16string wide = AnsiToUnicode(chars);
  return GetBytes(std::u16string_view(wide), charIndex, charCount, bytes, byteIndex);
}

// Sizes the array to exactly two bytes per unit, so the buffer check in the range overload passes.
// Going through that overload also gives BigEndianUnicodeEncoding its byte order without a version
// of its own.
TBytes UnicodeEncoding::GetBytes(std::u16string_view chars) const {
  TBytes r(chars.size() * 2);
  GetBytes(chars, 1, static_cast<int32_t>(chars.size()), r, 0);
  return r;
}

int32_t UnicodeEncoding::GetBytes(std::u16string_view chars, int32_t charIndex, int32_t charCount,
                                  TBytes& bytes, int32_t byteIndex) const {
  if (charCount <= 0) return 0;
  std::u16string_view part = CharRange(chars, charIndex, charCount);
  // Units as they lie in memory: low byte first on this little-endian machine.
  return PutBytes(part.data(), part.size() * 2, bytes, byteIndex);
}

std::string UnicodeEncoding::GetAnsiString(const TBytes& bytes) const {
  return UnicodeToAnsi(GetWideString(bytes));
}

std::string UnicodeEncoding::GetAnsiString(const TBytes& bytes, int32_t index,
                                           int32_t count) const {
  return UnicodeToAnsi(GetWideString(bytes, index, count));
}

std::u16string UnicodeEncoding::GetWideString(const TBytes& bytes) const {
  return GetWideString(bytes, 0, static_cast<int32_t>(bytes.size()));
}

std::u16string UnicodeEncoding::GetWideString(const TBytes& bytes, int32_t index,
                                              int32_t count) const {
  if (count == 0) return {};
  std::string_view range = ByteRange(bytes, index, count);
  // An odd last byte is dropped: a count of 5 gives 2 units and copies 4 bytes, and a count of 1
  // gives an empty string.
  std::u16string r(range.size() / 2, u'\0');
  // Copying bytes avoids reading char16_t values from an address that may not be aligned for them.
  if (!r.empty()) std::memcpy(r.data(), range.data(), r.size() * 2);
  return r;
}

// Counts UTF-16 units, so a character outside the basic plane is two units and takes four bytes.
int32_t UnicodeEncoding::GetMaxByteCount(int32_t charCount) const {
  return MulClamp(charCount, 2);
}

// ---------------------------------------------------------------------------
// BigEndianUnicodeEncoding
// ---------------------------------------------------------------------------

int32_t BigEndianUnicodeEncoding::GetBytes(std::u16string_view chars, int32_t charIndex,
                                           int32_t charCount, TBytes& bytes,
                                           int32_t byteIndex) const {
  // The inherited method checks both ranges and writes low byte first; the written bytes are then
  // reordered in place. n is a byte count, and the rest of the array is not touched. If the
  // inherited call raises, nothing has been written.
  int32_t n = UnicodeEncoding::GetBytes(chars, charIndex, charCount, bytes, byteIndex);
  if (n > 0) ConvertBigEndianBuffer(bytes.data() + byteIndex, n);
  return n;
}

std::u16string BigEndianUnicodeEncoding::GetWideString(const TBytes& bytes, int32_t index,
                                                       int32_t count) const {
  if (count == 0) return {};
  std::string_view range = ByteRange(bytes, index, count);
  std::u16string r(range.size() / 2, u'\0');
  // The bytes 0x20 0xAC give 0x2000 | 0xAC = 0x20AC. The casts to uint8_t matter where char is
  // signed: 0xAC would otherwise be negative and set the high bits of the result. An odd last byte
  // is ignored.
  for (size_t i = 0; i < r.size(); ++i)
    r[i] = static_cast<char16_t>((static_cast<uint8_t>(range[2 * i]) << 8) |
                                 static_cast<uint8_t>(range[2 * i + 1]));
  return r;
}

// ---------------------------------------------------------------------------
// UTF8Encoding
// ---------------------------------------------------------------------------

TBytes UTF8Encoding::GetBytes(std::string_view chars) const {
  return ToBytes(AnsiToUtf8(chars));
}

int32_t UTF8Encoding::GetBytes(std::string_view chars, int32_t charIndex, int32_t charCount,
                               TBytes& bytes, int32_t byteIndex) const {
  if (charCount <= 0) return 0;
  // Converted as a whole first, so the range is counted in UTF-16 units, as in the overload it
  // calls.
  std::u16string wide = AnsiToUnicode(chars);
  return GetBytes(std::u16string_view(wide), charIndex, charCount, bytes, byteIndex);
}

TBytes UTF8Encoding::GetBytes(std::u16string_view chars) const {
  return ToBytes(Utf8Encode(chars));
}

int32_t UTF8Encoding::GetBytes(std::u16string_view chars, int32_t charIndex, int32_t charCount,
                               TBytes& bytes, int32_t byteIndex) const {
  if (charCount <= 0) return 0;
  // The range is in UTF-16 units but the result is in bytes: one unit U+20AC becomes three bytes,
  // so the space needed cannot be read from charCount. GetMaxByteCount gives an upper bound.
  std::string utf8 = Utf8Encode(CharRange(chars, charIndex, charCount));
  return PutBytes(utf8.data(), utf8.size(), bytes, byteIndex);
}

std::string UTF8Encoding::GetAnsiString(const TBytes& bytes) const {
  return GetAnsiString(bytes, 0, static_cast<int32_t>(bytes.size()));
}

std::string UTF8Encoding::GetAnsiString(const TBytes& bytes, int32_t index, int32_t count) const {
  if (count == 0) return {};
  // The range counts bytes, so a caller that splits its input has to cut between characters, or
  // Utf8ToAnsi receives part of a sequence.
  return Utf8ToAnsi(ByteRange(bytes, index, count));
}

std::u16string UTF8Encoding::GetWideString(const TBytes& bytes) const {
  return GetWideString(bytes, 0, static_cast<int32_t>(bytes.size()));
}

std::u16string UTF8Encoding::GetWideString(const TBytes& bytes, int32_t index,
                                           int32_t count) const {
  if (count == 0) return {};
  return Utf8Decode(ByteRange(bytes, index, count));
}

// A worst case per UTF-16 unit, meant for sizing a buffer; large counts are clamped to INT32_MAX
// rather than wrapping.
int32_t UTF8Encoding::GetMaxByteCount(int32_t charCount) const {
  return MulClamp(charCount, static_cast<int32_t>(utf8::MaxBytesPerUnit));
}

// ---------------------------------------------------------------------------
// CodePageEncoding
// ---------------------------------------------------------------------------

CodePageEncoding::CodePageEncoding(uint32_t CodePage) : Encoding(false), FCodePage(CodePage) {
  // Opens the converter once, so that a code page the system lacks fails
  // here and not at the first conversion.
  CodePageToUnicode(FCodePage, "A");
  FIsSingleByte = CodePageMaxCharSize(FCodePage) == 1;
}

// The input is in the ANSI code page, not in FCodePage, so it has to pass through UTF-16 to reach
// the target page.
TBytes CodePageEncoding::GetBytes(std::string_view chars) const {
  return GetBytes(std::u16string_view(AnsiToUnicode(chars)));
}

int32_t CodePageEncoding::GetBytes(std::string_view chars, int32_t charIndex, int32_t charCount,
                                   TBytes& bytes, int32_t byteIndex) const {
  std::u16string wide = AnsiToUnicode(chars);
  return GetBytes(std::u16string_view(wide), charIndex, charCount, bytes, byteIndex);
}

TBytes CodePageEncoding::GetBytes(std::u16string_view chars) const {
  // Empty text is answered here without calling the converter.
  if (chars.empty()) return {};
  return ToBytes(UnicodeToCodePage(FCodePage, chars));
}

int32_t CodePageEncoding::GetBytes(std::u16string_view chars, int32_t charIndex, int32_t charCount,
                                   TBytes& bytes, int32_t byteIndex) const {
  if (charCount <= 0) return 0;
  std::string converted = UnicodeToCodePage(FCodePage, CharRange(chars, charIndex, charCount));
  // Tested before PutBytes so that a short buffer raises EOSError with code 122 here, not the
  // plain Exception of the other encodings. Subtracting is sound because byteIndex is known by
  // then to be within the array: with 10 bytes and byteIndex 8, 2 are free and a 3-byte result
  // raises.
  if (byteIndex < 0 || static_cast<size_t>(byteIndex) > bytes.size() ||
      converted.size() > bytes.size() - static_cast<size_t>(byteIndex))
    RaiseBufferTooSmall();
  return PutBytes(converted.data(), converted.size(), bytes, byteIndex);
}

// Goes from FCodePage through UTF-16 to the ANSI code page, so the result is in the system's page
// and not in this object's.
std::string CodePageEncoding::GetAnsiString(const TBytes& bytes) const {
  return UnicodeToAnsi(GetWideString(bytes));
}

std::string CodePageEncoding::GetAnsiString(const TBytes& bytes, int32_t index,
                                            int32_t count) const {
  return UnicodeToAnsi(GetWideString(bytes, index, count));
}

std::u16string CodePageEncoding::GetWideString(const TBytes& bytes) const {
  return GetWideString(bytes, 0, static_cast<int32_t>(bytes.size()));
}

std::u16string CodePageEncoding::GetWideString(const TBytes& bytes, int32_t index,
                                               int32_t count) const {
  // As in the other classes, a zero count returns before the index is checked.
  if (count == 0) return {};
  return CodePageToUnicode(FCodePage, ByteRange(bytes, index, count));
}

int32_t CodePageEncoding::GetMaxByteCount(int32_t charCount) const {
  return CodePageMaxByteCount(FCodePage, charCount);
}

}  // namespace nx
