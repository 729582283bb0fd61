// Classes in the manner of a managed runtime's library: unmanaged memory,
// string builders, byte buffers, the memory stream, text encodings, bit
// conversion, a cancellation token and its exceptions.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Classes.h"
#include "platform/SysUtils.h"

namespace nx {

using TBytes = std::vector<uint8_t>;

using TAnsiCharArray = std::vector<char>;
using TWideCharArray = std::vector<char16_t>;

// Raised for a bad argument: a read past the end of a packet, an index or
// range outside an array.
class ArgumentException : public Exception {
 public:
  ArgumentException() : Exception(std::string()) {}
  explicit ArgumentException(std::string Msg) : Exception(std::move(Msg)) {}
};

// Message of a byte range (offset, count) outside its array.
inline constexpr const char* SRangeOutsideArray = "Offset and count lie outside the array";

// Raised for an operation that a class does not offer.
class NotSupportedException : public Exception {
 public:
  NotSupportedException() : Exception(std::string()) {}
  explicit NotSupportedException(std::string Msg) : Exception(std::move(Msg)) {}
};

// Unmanaged memory blocks and typed, unaligned reads and writes at an address.
// All values are in the machine's byte order.
class Marshal {
 public:
  Marshal() = delete;

  // Uninitialised block from the process heap; raises std::bad_alloc when the
  // heap refuses. A size of 0 gives a valid, freeable block.
  static void* AllocHGlobal(int64_t size);
  // Resizes a block, keeping its contents up to the smaller size.
  static void* ReallocHGlobal(void* block, int64_t size);
  static void FreeHGlobal(void* block) noexcept;
  static void FreeCoTaskMem(void* /*block*/) noexcept {}

#define NX_MARSHAL_ACCESSORS(Name, Type)                               \
  static Type Read##Name(const void* ptr) noexcept {                   \
    return Load<Type>(ptr, 0);                                         \
  }                                                                    \
  static Type Read##Name(const void* ptr, int32_t ofs) noexcept {      \
    return Load<Type>(ptr, ofs);                                       \
  }                                                                    \
  static void Write##Name(void* ptr, Type val) noexcept {              \
    Store<Type>(ptr, 0, val);                                          \
  }                                                                    \
  static void Write##Name(void* ptr, int32_t ofs, Type val) noexcept { \
    Store<Type>(ptr, ofs, val);                                        \
  }

  NX_MARSHAL_ACCESSORS(Int8, int8_t)
  NX_MARSHAL_ACCESSORS(Byte, uint8_t)
  NX_MARSHAL_ACCESSORS(Int16, int16_t)
  NX_MARSHAL_ACCESSORS(UInt16, uint16_t)
  NX_MARSHAL_ACCESSORS(Int32, int32_t)
  NX_MARSHAL_ACCESSORS(UInt32, uint32_t)
  NX_MARSHAL_ACCESSORS(Int64, int64_t)
  NX_MARSHAL_ACCESSORS(UInt64, uint64_t)
  NX_MARSHAL_ACCESSORS(NativeInt, intptr_t)
  NX_MARSHAL_ACCESSORS(NativeUInt, uintptr_t)
  NX_MARSHAL_ACCESSORS(Double, double)
  NX_MARSHAL_ACCESSORS(IntPtr, void*)
#undef NX_MARSHAL_ACCESSORS

  // The 8-bit string up to the first zero byte (empty for nil).
  static std::string PtrToStringAnsi(const void* ptr);
  // Exactly len bytes, zeros included (empty for nil or len <= 0).
  static std::string PtrToStringAnsi(const void* ptr, int32_t len);
  // The UTF-16 string up to the first zero unit (empty for nil).
  static std::u16string PtrToStringUni(const void* ptr);
  // Exactly len units (empty for nil or len <= 0).
  static std::u16string PtrToStringUni(const void* ptr, int32_t len);

  // The address of the string's own characters: nothing is copied, the string
  // must outlive the address and nothing is to be freed. Temporaries are
  // refused at compile time, since their storage would die at once.
  static const void* StringToHGlobalAnsi(const std::string& s) noexcept {
    return s.c_str();
  }
  static const void* StringToHGlobalUni(const std::u16string& s) noexcept {
    return s.c_str();
  }
  static const void* StringToHGlobalAnsi(std::string&&) = delete;
  static const void* StringToHGlobalUni(std::u16string&&) = delete;

  // length bytes from source[startIndex] to destination; nothing when
  // length <= 0. A range outside the array raises ArgumentException.
  static void Copy(const TBytes& source, int32_t startIndex, void* destination, int32_t length);
  // length bytes from source into destination[startIndex]; nothing when
  // length <= 0. A range outside the array raises ArgumentException.
  static void Copy(const void* source, TBytes& destination, int32_t startIndex, int32_t length);

  // Reference counting of an interfaced object: any class with AddRef and
  // Release that return the new count.
  template <class T>
  static T* GetIUnknownForObject(T* obj) {
    if (obj != nullptr) obj->AddRef();
    return obj;
  }
  template <class T>
  static int32_t AddRef(T* pUnk) {
    return static_cast<int32_t>(pUnk->AddRef());
  }
  template <class T>
  static int32_t Release(T* pUnk) {
    return static_cast<int32_t>(pUnk->Release());
  }

 private:
  template <class T>
  static T Load(const void* ptr, int32_t ofs) noexcept {
    // The compiler's memcpy builtin: unaligned, and needs no further include.
    T v;
    std::memcpy(&v, static_cast<const uint8_t*>(ptr) + ofs, sizeof(T));
    return v;
  }
  template <class T>
  static void Store(void* ptr, int32_t ofs, T v) noexcept {
    std::memcpy(static_cast<uint8_t*>(ptr) + ofs, &v, sizeof(T));
  }
};

namespace clr_detail {

// The character buffer shared by AnsiStringBuilder and WideStringBuilder.
// The vector's size is the capacity; FActualLength characters from index 0
// are in use. Growth: when cap - len < n, the capacity becomes
// len + n + cap div 2 (one character: len + cap div 2 + 1), zero-filled.
template <class TChar>
class TStringBuilderT {
 public:
  using TView = std::basic_string_view<TChar>;
  using TString = std::basic_string<TChar>;

  explicit TStringBuilderT(int32_t capacity);
  TStringBuilderT(TView value, int32_t capacity);

  void Append(TView value);
  void Append(const TChar* value) { Append(value == nullptr ? TView() : TView(value)); }
  // count characters of value from the 0-based startIndex; nothing when
  // count <= 0; a range outside value raises ArgumentException.
  void Append(TView value, int32_t startIndex, int32_t count);
  void Append(TChar value);
  void Append(TChar value, int32_t repeatCount);
  void Append(const TStringBuilderT* value);
  void Append(const TStringBuilderT& value) { Append(&value); }

  // Inserts value before the 0-based index (0..Length, else ArgumentException).
  void Insert(int32_t index, TView value);
  // Replaces every exact match of OldValue, searching on after each inserted
  // NewValue (so NewValue is never searched again).
  void Replace(TView OldValue, TView NewValue);

  TString ToString() const { return TString(FString.data(), static_cast<size_t>(FActualLength)); }

  // The character at Index when 0 <= Index < capacity, else the zero character.
  TChar GetChar(int32_t Index) const noexcept {
    return (Index >= 0 && Index < Capacity()) ? FString[static_cast<size_t>(Index)] : TChar(0);
  }
  TChar Chars(int32_t Index) const noexcept { return GetChar(Index); }

  int32_t Length() const noexcept { return FActualLength; }
  void SetLength(int32_t Value) { SetActualLength(Value); }
  // Grows the capacity when needed, then sets the length; a negative Value
  // raises ArgumentException.
  void SetActualLength(int32_t Value);

  int32_t Capacity() const noexcept { return static_cast<int32_t>(FString.size()); }

 protected:
  // Grows for n more characters by the builder growth rule.
  void Grow(int64_t n);
  // The growth rule for n characters where the text then needs required
  // characters (larger than the largest 32-bit size: ArgumentException).
  void GrowFor(int64_t n, int64_t required);
  void AppendRaw(const TChar* data, int32_t count);

  std::vector<TChar> FString;
  int32_t FActualLength = 0;
};

extern template class TStringBuilderT<char>;
extern template class TStringBuilderT<char16_t>;

}  // namespace clr_detail

// Growable buffer of 8-bit characters for building long texts.
class AnsiStringBuilder : public clr_detail::TStringBuilderT<char> {
 public:
  using TStringBuilderT::Append;
  using TStringBuilderT::TStringBuilderT;
  // Appends count bytes from the address value + startIndex (nothing when
  // count <= 0).
  void Append(const void* value, int32_t startIndex, int32_t count);
  void Append(const char* value, int32_t startIndex, int32_t count) {
    Append(static_cast<const void*>(value), startIndex, count);
  }
};

// Growable buffer of UTF-16 characters for building long texts.
class WideStringBuilder : public clr_detail::TStringBuilderT<char16_t> {
 public:
  using TStringBuilderT::Append;
  using TStringBuilderT::TStringBuilderT;
};

// Byte copies between arrays and addresses. Offsets and count are in bytes
// whatever the element type; overlapping ranges are copied as if through a
// temporary. Nothing happens when count <= 0; a range outside an array raises
// ArgumentException (ranges at plain addresses, negative offsets included,
// are the caller's to keep).
class Buffer {
 public:
  Buffer() = delete;

  static void BlockCopy(const TBytes& src, int32_t srcOffset, TBytes& dst, int32_t dstOffset,
                        int32_t count);
  static void BlockCopy(const TBytes& src, int32_t srcOffset, void* dst, int32_t dstOffset,
                        int32_t count);
  static void BlockCopy(const void* src, int32_t srcOffset, TBytes& dst, int32_t dstOffset,
                        int32_t count);
  static void BlockCopy(const void* src, int32_t srcOffset, void* dst, int32_t dstOffset,
                        int32_t count);
  static void BlockCopy(const TAnsiCharArray& src, int32_t srcOffset, TAnsiCharArray& dst,
                        int32_t dstOffset, int32_t count);
  static void BlockCopy(const TWideCharArray& src, int32_t srcOffset, TWideCharArray& dst,
                        int32_t dstOffset, int32_t count);
  static void BlockCopy(const TBytes& src, int32_t srcOffset, TWideCharArray& dst,
                        int32_t dstOffset, int32_t count);
  static void BlockCopy(const TWideCharArray& src, int32_t srcOffset, TBytes& dst,
                        int32_t dstOffset, int32_t count);

  // The byte at a byte index of the array; an index outside raises
  // ArgumentException.
  template <class T>
  static uint8_t GetByte(const std::vector<T>& array, int32_t Index) {
    CheckByteIndex(array.size() * sizeof(T), Index);
    return reinterpret_cast<const uint8_t*>(array.data())[Index];
  }
  template <class T>
  static void SetByte(std::vector<T>& array, int32_t Index, uint8_t Value) {
    CheckByteIndex(array.size() * sizeof(T), Index);
    reinterpret_cast<uint8_t*>(array.data())[Index] = Value;
  }

 private:
  static void CheckByteIndex(size_t byteSize, int32_t Index);
};

// A growable byte array with a position: the Direct protocol's packet buffer.
// The array's size is the capacity; it never shrinks (only Close releases it),
// and bytes between the length and the capacity are zero until written.
// Reads never pass the length, and a longer length uncovers zeros, so bytes
// of an earlier, longer content are never handed out again.
class MemoryStream {
 public:
  explicit MemoryStream(int32_t Capacity);

  int32_t Length() const noexcept { return FLength; }
  // Grows the capacity when Value exceeds it (to the larger of Value and
  // capacity * 3 / 2) and sets the length; a smaller Value keeps the capacity
  // and the bytes, a larger one zero-fills from the old length. A negative
  // Value raises ArgumentException.
  void SetLength(int32_t Value);

  int32_t Position() const noexcept { return FPosition; }
  // A Value beyond the length extends the length first.
  void SetPosition(int32_t Value);

  int32_t Capacity() const noexcept { return static_cast<int32_t>(FData.size()); }

  // Copies up to Count bytes from the position (never past the length) to
  // Buffer + Offset, advances and returns the number copied: 0 when the
  // position is negative or at/after the length, or Count <= 0.
  int32_t Read(TBytes& Buffer, int32_t Offset, int32_t Count);
  int32_t Read(void* Buffer, int32_t Offset, int32_t Count);
  // The byte at the position, which then advances; raises ArgumentException
  // when the position is outside 0..Length-1.
  uint8_t ReadByte();

  // Writes Count bytes from Buffer + Offset at the position, extending the
  // length as needed; nothing when the position is negative or Count <= 0.
  void Write(const TBytes& Buffer, int32_t Offset, int32_t Count);
  void Write(const void* Buffer, int32_t Offset, int32_t Count);
  void WriteByte(uint8_t Value);

  // Origin 0: from the start; 1: from the position; 2: back from the end of
  // the capacity. Any other origin leaves the position. The result is clamped
  // to 0..capacity and returned.
  int32_t Seek(int32_t Offset, int32_t Origin);

  // The stream's own array (its full capacity); valid until the stream grows.
  TBytes& GetBuffer() noexcept { return FData; }
  const TBytes& GetBuffer() const noexcept { return FData; }
  // A copy of the bytes from 0 up to the position (zeros past the length).
  TBytes ToArray() const;
  // Releases the array; length and position keep their values (the next
  // growth makes the array cover the length again, zero-filled).
  void Close() noexcept;

 private:
  // Makes the capacity at least needed, by the stream growth rule.
  void EnsureCapacity(int64_t needed);
  int32_t ReadTo(uint8_t* dst, int32_t Count);
  void WriteFrom(const uint8_t* src, int32_t Count);

  TBytes FData;
  int32_t FPosition = 0;
  int32_t FLength = 0;
};

// ---------------------------------------------------------------------------
// Text encodings
// ---------------------------------------------------------------------------

inline constexpr const char* SInvalidBufferLength = "Invalid buffer length";
inline constexpr const char* SEncodingRange =
    "Index and count must refer to a location within the buffer";

// Text encodings: conversions between byte arrays and the library's two
// string kinds, 8-bit strings in the process's ANSI code page
// (std::string) and UTF-16 strings (std::u16string).
//
// Index conventions: charIndex counts characters from 1; byteIndex and index
// count bytes from 0; count is a number of bytes. The ranged GetBytes writes
// into an existing array from byteIndex and returns the bytes written; it
// raises Exception "Invalid buffer length" (writing nothing) when they do
// not fit. A source range outside the string or array raises
// ArgumentException.
//
// The ANSI code page is the process setting GetACP(), read at every
// conversion: a test that switches it with SetACP sees ANSIEncoding,
// ASCIIEncoding and Default() follow at once.
class Encoding : public TObject {
  NX_DECLARE_CLASS(Encoding)

 public:
  Encoding(const Encoding&) = delete;
  Encoding& operator=(const Encoding&) = delete;
  ~Encoding() override = default;

  // True when every character of the encoding is one byte.
  virtual bool IsSingleByte() const { return FIsSingleByte; }

  virtual TBytes GetBytes(std::string_view chars) const = 0;
  virtual int32_t GetBytes(std::string_view chars, int32_t charIndex, int32_t charCount,
                           TBytes& bytes, int32_t byteIndex) const = 0;
  virtual TBytes GetBytes(std::u16string_view chars) const = 0;
  virtual int32_t GetBytes(std::u16string_view chars, int32_t charIndex, int32_t charCount,
                           TBytes& bytes, int32_t byteIndex) const = 0;
  virtual std::string GetAnsiString(const TBytes& bytes) const = 0;
  virtual std::string GetAnsiString(const TBytes& bytes, int32_t index, int32_t count) const = 0;
  virtual std::u16string GetWideString(const TBytes& bytes) const = 0;
  virtual std::u16string GetWideString(const TBytes& bytes, int32_t index, int32_t count) const = 0;
  // Most bytes that charCount characters (UTF-16 units) can take, so that a
  // buffer of that size holds the ranged GetBytes of any text of charCount
  // units (never overflows: clamped to the largest 32-bit count, 0 for
  // charCount <= 0), and most characters that byteCount bytes can give.
  virtual int32_t GetMaxByteCount(int32_t charCount) const { return charCount > 0 ? charCount : 0; }
  virtual int32_t GetMaxCharCount(int32_t byteCount) const { return byteCount; }

  // GetWideString of the same, as the library's native string.
  std::u16string GetString(const TBytes& bytes) const { return GetWideString(bytes); }
  std::u16string GetString(const TBytes& bytes, int32_t index, int32_t count) const {
    return GetWideString(bytes, index, count);
  }

  // The encoding of the current ANSI code page: UTF8 for 65001, Unicode for
  // 1200, BigEndianUnicode for 1201, ASCII for 20127, otherwise the one
  // ANSIEncoding object. The caller never frees any encoding.
  static Encoding* Default();
  static Encoding* ANSI() { return Default(); }
  static Encoding* ASCII();
  static Encoding* Unicode();
  static Encoding* BigEndianUnicode();
  static Encoding* UTF8();
  // 1200, 1201, 20127 and 65001 give the singletons, the current ANSI code
  // page gives Default(), any other code page a cached CodePageEncoding
  // (one per code page, kept until unload; thread-safe). A code page outside
  // CodePageTable() raises EOSError "Code page %u is not supported".
  static Encoding* GetEncoding(uint32_t codepage);

  // The bytes re-encoded from srcEncoding to dstEncoding; a copy of the
  // range when both are the same object.
  static TBytes Convert(const Encoding* srcEncoding, const Encoding* dstEncoding,
                        const TBytes& bytes);
  static TBytes Convert(const Encoding* srcEncoding, const Encoding* dstEncoding,
                        const TBytes& bytes, int32_t index, int32_t count);

 protected:
  explicit Encoding(bool isSingleByte) : FIsSingleByte(isSingleByte) {}
  static Encoding* FixedEncoding(uint32_t codepage);

  bool FIsSingleByte;
};

// The process's ANSI code page.
class ANSIEncoding : public Encoding {
  NX_DECLARE_CLASS(ANSIEncoding)

 public:
  ANSIEncoding() : Encoding(false) {}
  // True when the current ANSI code page has one byte per character.
  bool IsSingleByte() const override;

  TBytes GetBytes(std::string_view chars) const override;
  int32_t GetBytes(std::string_view chars, int32_t charIndex, int32_t charCount, TBytes& bytes,
                   int32_t byteIndex) const override;
  TBytes GetBytes(std::u16string_view chars) const override;
  int32_t GetBytes(std::u16string_view chars, int32_t charIndex, int32_t charCount, TBytes& bytes,
                   int32_t byteIndex) const override;
  std::string GetAnsiString(const TBytes& bytes) const override;
  std::string GetAnsiString(const TBytes& bytes, int32_t index, int32_t count) const override;
  std::u16string GetWideString(const TBytes& bytes) const override;
  std::u16string GetWideString(const TBytes& bytes, int32_t index, int32_t count) const override;
  // From the current code page's largest character and shift sequences.
  int32_t GetMaxByteCount(int32_t charCount) const override;
};

// The same conversions as ANSIEncoding (no 7-bit restriction); always
// single-byte.
class ASCIIEncoding : public ANSIEncoding {
  NX_DECLARE_CLASS(ASCIIEncoding)

 public:
  ASCIIEncoding() = default;
  bool IsSingleByte() const override { return true; }
};

// UTF-16 little-endian.
class UnicodeEncoding : public Encoding {
  NX_DECLARE_CLASS(UnicodeEncoding)

 public:
  UnicodeEncoding() : Encoding(false) {}

  TBytes GetBytes(std::string_view chars) const override;
  int32_t GetBytes(std::string_view chars, int32_t charIndex, int32_t charCount, TBytes& bytes,
                   int32_t byteIndex) const override;
  TBytes GetBytes(std::u16string_view chars) const override;
  int32_t GetBytes(std::u16string_view chars, int32_t charIndex, int32_t charCount, TBytes& bytes,
                   int32_t byteIndex) const override;
  std::string GetAnsiString(const TBytes& bytes) const override;
  std::string GetAnsiString(const TBytes& bytes, int32_t index, int32_t count) const override;
  std::u16string GetWideString(const TBytes& bytes) const override;
  // count div 2 units; an odd last byte is dropped.
  std::u16string GetWideString(const TBytes& bytes, int32_t index, int32_t count) const override;
  // 2 bytes a unit (clamped like every GetMaxByteCount).
  int32_t GetMaxByteCount(int32_t charCount) const override;
  int32_t GetMaxCharCount(int32_t byteCount) const override { return byteCount / 2; }
};

// UTF-16 big-endian.
class BigEndianUnicodeEncoding : public UnicodeEncoding {
  NX_DECLARE_CLASS(BigEndianUnicodeEncoding)

 public:
  BigEndianUnicodeEncoding() = default;
  using UnicodeEncoding::GetBytes;
  using UnicodeEncoding::GetWideString;
  int32_t GetBytes(std::u16string_view chars, int32_t charIndex, int32_t charCount, TBytes& bytes,
                   int32_t byteIndex) const override;
  std::u16string GetWideString(const TBytes& bytes, int32_t index, int32_t count) const override;
};

class UTF8Encoding : public Encoding {
  NX_DECLARE_CLASS(UTF8Encoding)

 public:
  UTF8Encoding() : Encoding(false) {}

  TBytes GetBytes(std::string_view chars) const override;
  int32_t GetBytes(std::string_view chars, int32_t charIndex, int32_t charCount, TBytes& bytes,
                   int32_t byteIndex) const override;
  TBytes GetBytes(std::u16string_view chars) const override;
  int32_t GetBytes(std::u16string_view chars, int32_t charIndex, int32_t charCount, TBytes& bytes,
                   int32_t byteIndex) const override;
  std::string GetAnsiString(const TBytes& bytes) const override;
  std::string GetAnsiString(const TBytes& bytes, int32_t index, int32_t count) const override;
  std::u16string GetWideString(const TBytes& bytes) const override;
  std::u16string GetWideString(const TBytes& bytes, int32_t index, int32_t count) const override;
  // 3 bytes a unit: a pair takes 4 for its two units, an unpaired surrogate
  // the 3 of U+FFFD.
  int32_t GetMaxByteCount(int32_t charCount) const override;
};

// Any code page the system converter (iconv) knows.
class CodePageEncoding : public Encoding {
  NX_DECLARE_CLASS(CodePageEncoding)

 public:
  // Raises EOSError when the code page cannot be converted.
  explicit CodePageEncoding(uint32_t CodePage);
  uint32_t CodePage() const noexcept { return FCodePage; }

  TBytes GetBytes(std::string_view chars) const override;
  int32_t GetBytes(std::string_view chars, int32_t charIndex, int32_t charCount, TBytes& bytes,
                   int32_t byteIndex) const override;
  TBytes GetBytes(std::u16string_view chars) const override;
  // Raises EOSError ("too small") when the converted text does not fit.
  int32_t GetBytes(std::u16string_view chars, int32_t charIndex, int32_t charCount, TBytes& bytes,
                   int32_t byteIndex) const override;
  std::string GetAnsiString(const TBytes& bytes) const override;
  std::string GetAnsiString(const TBytes& bytes, int32_t index, int32_t count) const override;
  std::u16string GetWideString(const TBytes& bytes) const override;
  std::u16string GetWideString(const TBytes& bytes, int32_t index, int32_t count) const override;
  // From the code page's largest character and shift sequences.
  int32_t GetMaxByteCount(int32_t charCount) const override;

 private:
  uint32_t FCodePage;
};

// ---------------------------------------------------------------------------
// Bit conversion
// ---------------------------------------------------------------------------

// Values to and from their bytes in the machine's (little-endian) order. The
// readers at a start index of a byte array raise ArgumentException when the
// value does not lie inside the array; the readers at an address read what
// is there.
class BitConverter {
 public:
  BitConverter() = delete;

  static TBytes GetBytes(uint16_t Value) { return ToBytes(Value); }
  static TBytes GetBytes(uint32_t Value) { return ToBytes(Value); }
  static TBytes GetBytes(int64_t Value) { return ToBytes(Value); }
  static TBytes GetBytes(double Value) { return ToBytes(Value); }
  static TBytes GetBytes(float Value) { return ToBytes(Value); }
  static double Int64BitsToDouble(int64_t Value) noexcept { return Bits<double>(Value); }
  static int64_t DoubleToInt64Bits(double Value) noexcept { return Bits<int64_t>(Value); }

  static double ToDouble(const TBytes& Value, int32_t StartIndex) {
    return At<double>(Value, StartIndex);
  }
  static float ToSingle(const TBytes& Value, int32_t StartIndex) {
    return At<float>(Value, StartIndex);
  }
  static int16_t ToInt16(const TBytes& Value, int32_t StartIndex) {
    return At<int16_t>(Value, StartIndex);
  }
  static uint16_t ToUInt16(const TBytes& Value, int32_t StartIndex) {
    return At<uint16_t>(Value, StartIndex);
  }
  static int32_t ToInt32(const TBytes& Value, int32_t StartIndex) {
    return At<int32_t>(Value, StartIndex);
  }
  static uint32_t ToUInt32(const TBytes& Value, int32_t StartIndex) {
    return At<uint32_t>(Value, StartIndex);
  }
  static int64_t ToInt64(const TBytes& Value, int32_t StartIndex) {
    return At<int64_t>(Value, StartIndex);
  }
  static double ToDouble(const void* Value) noexcept { return Load<double>(Value); }
  static uint16_t ToUInt16(const void* Value) noexcept { return Load<uint16_t>(Value); }
  static int32_t ToInt32(const void* Value) noexcept { return Load<int32_t>(Value); }
  static int64_t ToInt64(const void* Value) noexcept { return Load<int64_t>(Value); }
  static constexpr bool IsLittleEndian() noexcept { return true; }

 private:
  template <class T>
  static TBytes ToBytes(T Value) {
    TBytes b(sizeof Value);
    std::memcpy(b.data(), &Value, sizeof Value);
    return b;
  }
  template <class TTo, class TFrom>
  static TTo Bits(TFrom Value) noexcept {
    static_assert(sizeof(TTo) == sizeof(TFrom));
    TTo v;
    std::memcpy(&v, &Value, sizeof v);
    return v;
  }
  template <class T>
  static T Load(const void* At) noexcept {
    T v;
    std::memcpy(&v, At, sizeof v);
    return v;
  }
  template <class T>
  static T At(const TBytes& Value, int32_t StartIndex) {
    if (StartIndex < 0 || static_cast<size_t>(StartIndex) + sizeof(T) > Value.size())
      throw ArgumentException(SRangeOutsideArray);
    return Load<T>(Value.data() + StartIndex);
  }
};

// ---------------------------------------------------------------------------
// Exceptions of the managed-runtime classes
// ---------------------------------------------------------------------------

class InvalidDataException : public Exception {
 public:
  using Exception::Exception;
};
class InvalidOperationException : public Exception {
 public:
  using Exception::Exception;
};
class JSONException : public Exception {
 public:
  using Exception::Exception;
};
class OperationCanceledException : public Exception {
 public:
  using Exception::Exception;
};

inline constexpr const char* SOperationCanceled = "Operation canceled";

using ExceptionArray = std::vector<std::shared_ptr<Exception>>;

// Several exceptions raised as one; the message joins theirs by CR LF.
class AggregateException : public Exception {
 public:
  explicit AggregateException(std::string Msg) : Exception(std::move(Msg)) {}
  explicit AggregateException(ExceptionArray AExceptions);
  const ExceptionArray& Exceptions() const noexcept { return FExceptions; }

 private:
  ExceptionArray FExceptions;
};

// ---------------------------------------------------------------------------
// Cancellation token
// ---------------------------------------------------------------------------

// A parameterless method of an object. Two are the same callback when both
// the object and the method are: Of<T, &T::M>(obj) gives one code pointer
// per method.
struct TThreadMethod {
  void (*Code)(void* Data) = nullptr;
  void* Data = nullptr;

  template <class T, void (T::*Method)()>
  static TThreadMethod Of(T* Obj) noexcept {
    return {[](void* d) { (static_cast<T*>(d)->*Method)(); }, Obj};
  }
  void operator()() const { Code(Data); }
  bool operator==(const TThreadMethod&) const = default;
};
using TMethodArray = std::vector<TThreadMethod>;

enum TWvCancellationTokenState { ctsInited, ctsNotifying, ctsCanceled };

// Lets one thread cancel what others wait for. Cancel signals the waiters
// and then runs the registered callbacks on the cancelling thread; Delay
// waits until a time-out or a cancellation. The token may be destroyed
// while threads wait in Delay: they return normally, and the destructor
// returns only after they have left.
class TWvCancellationToken : public TObject {
  NX_DECLARE_CLASS(TWvCancellationToken)

 public:
  TWvCancellationToken() = default;
  TWvCancellationToken(const TWvCancellationToken&) = delete;
  TWvCancellationToken& operator=(const TWvCancellationToken&) = delete;
  ~TWvCancellationToken() override;

  // Runs the callbacks once, in registration order; exceptions they raise
  // are collected (copied by class: the managed-runtime exceptions above and
  // ArgumentException keep theirs, any other becomes Exception) and raised
  // together as an AggregateException after the last one. A second Cancel
  // does nothing.
  void Cancel();
  bool IsCancellationRequested();
  // Raises OperationCanceledException "Operation canceled" once cancelled.
  void ThrowIfCancellationRequested();
  // Waits up to Timeout milliseconds (negative: without limit); raises
  // "Operation canceled" when cancelled before or during the wait.
  void Delay(int32_t Timeout);
  bool CanBeCanceled() const noexcept { return true; }
  // Back to the state after construction: not cancelled, no callbacks.
  void ReInit();
  // A callback registered after the cancellation runs at once on the
  // registering thread; a callback already registered is not added again;
  // one without code is ignored.
  void Register(TThreadMethod Event);
  void Unregister(TThreadMethod Event);
  // The threads waiting in Delay now.
  int32_t WaitingThreads();

 private:
  std::mutex FLock;  // guards everything below
  std::condition_variable FWaiter;
  std::condition_variable FWaitersLeft;
  bool FSignaled = false;  // the manual-reset event
  TWvCancellationTokenState FState = ctsInited;
  TMethodArray FOnCancelEventList;
  int32_t FWaiting = 0;
  bool FDestroying = false;
};

}  // namespace nx
