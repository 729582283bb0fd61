// Unmanaged memory, string builders, byte buffers and the memory stream.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string_view>

#include "core/CLRClasses.h"

namespace nx {

namespace {

// Gives callers memory tools with 32-bit sizes: plain heap blocks, growable character buffers,
// byte-wise array copies and an in-memory stream. The string builders and the stream each keep a
// vector sized to the capacity and a separate count of what is in use, so the vector must grow
// before the count moves. Growing may move the storage, so pointers into it are taken afterwards
// and a source lying inside it is copied beforehand. Sizes are added in 64 bits and compared with
// MaxInt32 before they are narrowed. Ranges outside a sized array raise ArgumentException, while
// copies of zero or fewer elements do nothing.
constexpr int64_t MaxInt32 = std::numeric_limits<int32_t>::max();

// Messages of the range checks below.
constexpr const char* SIndexOutOfRange = "Index is out of range";
constexpr const char* SNegativeLength = "Length must not be negative";
constexpr const char* SLengthTooLarge = "Length exceeds the largest 32-bit size";

// Whether p points into the vector's storage (std::less gives a total order
// also for pointers into different objects).
template <class T>
bool Inside(const std::vector<T>& v, const T* p) {
  // The end is exclusive: the address just past the last element counts as outside, and an empty
  // vector contains no address.
  const std::less<const T*> less;
  return !less(p, v.data()) && less(p, v.data() + v.size());
}

// Checks that [offset, offset + count) lies within an array of size bytes.
void CheckRange(size_t size, int64_t offset, int64_t count) {
  // The 64-bit parameters keep the sum of two 32-bit values from wrapping. For size 10, offset 8
  // with count 2 ends at 10 and passes, while count 3 ends at 11 and raises.
  if (offset < 0 || count < 0 || static_cast<uint64_t>(offset + count) > size)
    throw ArgumentException(SRangeOutsideArray);
}

}  // namespace

// ---------------------------------------------------------------------------
// Marshal
// ---------------------------------------------------------------------------

void* Marshal::AllocHGlobal(int64_t size) {
  if (size < 0) throw ArgumentException(SNegativeLength);
  // malloc(0) may return null, which the next line would take for a failure, so an empty block
  // still gets one byte and an address of its own.
  void* p = std::malloc(size == 0 ? 1 : static_cast<size_t>(size));
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// A null block makes this a fresh allocation. After success the block may have moved, so the
// caller must go on with the returned address only. Size 0 is raised to one byte because realloc
// with 0 may free the block.
void* Marshal::ReallocHGlobal(void* block, int64_t size) {
  if (size < 0) throw ArgumentException(SNegativeLength);
  void* p = std::realloc(block, size == 0 ? 1 : static_cast<size_t>(size));
  if (p == nullptr) throw std::bad_alloc();  // the old block stays valid
  return p;
}

void Marshal::FreeHGlobal(void* block) noexcept {
  std::free(block);
}

std::string Marshal::PtrToStringAnsi(const void* ptr) {
  if (ptr == nullptr) return std::string();
  return std::string(static_cast<const char*>(ptr));
}

// Takes exactly len bytes, zero bytes included, where the overload above stops at the first zero
// byte and therefore needs terminated text.
std::string Marshal::PtrToStringAnsi(const void* ptr, int32_t len) {
  if (ptr == nullptr || len <= 0) return std::string();
  return std::string(static_cast<const char*>(ptr), static_cast<size_t>(len));
}

std::u16string Marshal::PtrToStringUni(const void* ptr) {
  if (ptr == nullptr) return std::u16string();
  // The address need not be aligned for char16_t: read unit by unit.
  const auto* b = static_cast<const uint8_t*>(ptr);
  std::u16string s;
  for (size_t i = 0;; i += 2) {
    char16_t c;
    std::memcpy(&c, b + i, sizeof c);
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

// The length counts UTF-16 units, not bytes: len 3 reads 6 bytes. Zero units are kept, and memcpy
// allows an address that is not aligned for char16_t.
std::u16string Marshal::PtrToStringUni(const void* ptr, int32_t len) {
  if (ptr == nullptr || len <= 0) return std::u16string();
  std::u16string s(static_cast<size_t>(len), u'\0');
  std::memcpy(s.data(), ptr, static_cast<size_t>(len) * sizeof(char16_t));
  return s;
}

// An empty copy returns before the range check, so a bad startIndex raises only when there is
// something to copy. The array side is checked; the caller vouches for length bytes at
// destination. memmove allows the two to overlap.
void Marshal::Copy(const TBytes& source, int32_t startIndex, void* destination, int32_t length) {
  if (length <= 0) return;
  CheckRange(source.size(), startIndex, length);
  std::memmove(destination, source.data() + startIndex, static_cast<size_t>(length));
}

// The array is never resized here: it must already hold startIndex + length bytes.
void Marshal::Copy(const void* source, TBytes& destination, int32_t startIndex, int32_t length) {
  if (length <= 0) return;
  CheckRange(destination.size(), startIndex, length);
  std::memmove(destination.data() + startIndex, source, static_cast<size_t>(length));
}

// ---------------------------------------------------------------------------
// String builders
// ---------------------------------------------------------------------------

namespace clr_detail {

// Capacity is storage only. The vector is filled with zero characters up front, and FActualLength
// alone tells how many of them are text.
template <class TChar>
TStringBuilderT<TChar>::TStringBuilderT(int32_t capacity) {
  if (capacity < 0) throw ArgumentException(SNegativeLength);
  FString.assign(static_cast<size_t>(capacity), TChar(0));
}

// The capacity is a starting size, not a limit: Append grows the buffer when value is longer.
template <class TChar>
TStringBuilderT<TChar>::TStringBuilderT(TView value, int32_t capacity) : TStringBuilderT(capacity) {
  Append(value);
}

// The cast comes before the addition, so a total past the 32-bit limit reaches GrowFor as a true
// number instead of wrapping.
template <class TChar>
void TStringBuilderT<TChar>::Grow(int64_t n) {
  GrowFor(n, int64_t(FActualLength) + n);
}

// Makes room for n more characters and leaves the length alone; required is the total that must
// fit the 32-bit limit. Half the old capacity is added as reserve, so repeated appends seldom
// reallocate. With capacity 16, length 10 and n 10, the 6 free places are too few and the capacity
// becomes 10 + 10 + 8 = 28.
template <class TChar>
void TStringBuilderT<TChar>::GrowFor(int64_t n, int64_t required) {
  const int64_t cap = Capacity();
  const int64_t len = FActualLength;
  if (cap - len >= n) return;
  if (required > MaxInt32) throw ArgumentException(SLengthTooLarge);
  // The rule's capacity, cut to the largest 32-bit size (which still holds
  // required characters).
  const int64_t newCap = std::min(len + n + cap / 2, MaxInt32);
  FString.resize(static_cast<size_t>(std::max(newCap, cap)), TChar(0));
}

template <class TChar>
void TStringBuilderT<TChar>::AppendRaw(const TChar* data, int32_t count) {
  if (count <= 0) return;
  // The source may lie inside our own buffer, which growing would move.
  if (Inside(FString, data)) {
    // The second call sees the private copy, which is outside FString, so the recursion ends after
    // one level.
    const TString copy(data, static_cast<size_t>(count));
    AppendRaw(copy.data(), count);
    return;
  }
  Grow(count);
  std::memcpy(FString.data() + FActualLength, data, static_cast<size_t>(count) * sizeof(TChar));
  FActualLength += count;
}

template <class TChar>
void TStringBuilderT<TChar>::Append(TView value) {
  // Checked before the cast, which would otherwise cut a size of 4294967297 down to 1 and append a
  // single character.
  if (value.size() > static_cast<size_t>(MaxInt32)) throw ArgumentException(SLengthTooLarge);
  AppendRaw(value.data(), static_cast<int32_t>(value.size()));
}

template <class TChar>
void TStringBuilderT<TChar>::Append(TView value, int32_t startIndex, int32_t count) {
  if (count <= 0) return;
  CheckRange(value.size(), startIndex, count);
  AppendRaw(value.data() + startIndex, count);
}

template <class TChar>
void TStringBuilderT<TChar>::Append(TChar value) {
  const int32_t cap = Capacity();
  if (cap - FActualLength <= 0) {
    if (FActualLength >= MaxInt32) throw ArgumentException(SLengthTooLarge);
    // The extra 1 lets a buffer of capacity 0 or 1 grow, since half of either is 0. A full buffer
    // of 16 goes to 16 + 8 + 1 = 25.
    const int64_t newCap = int64_t(FActualLength) + cap / 2 + 1;
    FString.resize(static_cast<size_t>(std::min(newCap, MaxInt32)), TChar(0));
  }
  FString[static_cast<size_t>(FActualLength)] = value;
  ++FActualLength;
}

template <class TChar>
void TStringBuilderT<TChar>::Append(TChar value, int32_t repeatCount) {
  if (repeatCount <= 0) return;
  Grow(repeatCount);
  std::fill_n(FString.data() + FActualLength, repeatCount, value);
  FActualLength += repeatCount;
}

// A builder may be appended to itself: AppendRaw notices that the source is its own buffer and
// copies it first.
template <class TChar>
void TStringBuilderT<TChar>::Append(const TStringBuilderT* value) {
  if (value == nullptr || value->FActualLength == 0) return;
  AppendRaw(value->FString.data(), value->FActualLength);
}

template <class TChar>
void TStringBuilderT<TChar>::Insert(int32_t index, TView value) {
  if (index < 0 || index > FActualLength) throw ArgumentException(SIndexOutOfRange);
  if (value.empty()) return;
  if (value.size() > static_cast<size_t>(MaxInt32)) throw ArgumentException(SLengthTooLarge);
  const TString copy(value);  // value may lie inside our own buffer
  const auto n = static_cast<int32_t>(copy.size());
  Grow(n);
  // Fetched after Grow, which may have moved the buffer. The tail then shifts right by n with
  // memmove, as its old and new places can overlap; an index equal to the length shifts nothing
  // and appends.
  TChar* p = FString.data();
  std::memmove(p + index + n, p + index,
               static_cast<size_t>(FActualLength - index) * sizeof(TChar));
  std::memcpy(p + index, copy.data(), static_cast<size_t>(n) * sizeof(TChar));
  FActualLength += n;
}

// Replaces matches from left to right in place. Replacing "ab" by "x" in "abcab" gives "xcab" with
// the search resuming at 1, then finds the match at 2 and ends with "xcx". An empty OldValue
// changes nothing, since it would match everywhere.
template <class TChar>
void TStringBuilderT<TChar>::Replace(TView OldValue, TView NewValue) {
  if (OldValue.empty()) return;
  if (OldValue.size() > static_cast<size_t>(MaxInt32) ||
      NewValue.size() > static_cast<size_t>(MaxInt32))
    throw ArgumentException(SLengthTooLarge);
  // Either text may lie inside our own buffer, which the loop changes.
  const TString oldValue(OldValue);
  const TString newValue(NewValue);
  const auto k = static_cast<int32_t>(oldValue.size());
  const auto m = static_cast<int32_t>(newValue.size());
  int32_t start = 0;
  for (;;) {
    // Built anew on each pass, because the previous one may have moved the buffer or changed the
    // length.
    const TView text(FString.data(), static_cast<size_t>(FActualLength));
    const size_t found = text.find(oldValue, static_cast<size_t>(start));
    if (found == TView::npos) return;
    const auto p = static_cast<int32_t>(found);
    const int32_t tail = FActualLength - (p + k);  // characters after the match
    if (m < k) {
      TChar* b = FString.data();
      // A shorter text fits within the match, so writing it first cannot damage the tail that is
      // moved next.
      std::memcpy(b + p, newValue.data(), static_cast<size_t>(m) * sizeof(TChar));
      std::memmove(b + p + m, b + p + k, static_cast<size_t>(tail) * sizeof(TChar));
    } else if (m > k) {
      Grow(m - k);
      TChar* b = FString.data();
      // Here the tail must move first: the longer new text reaches into the place where the tail
      // began.
      std::memmove(b + p + m, b + p + k, static_cast<size_t>(tail) * sizeof(TChar));
      std::memcpy(b + p, newValue.data(), static_cast<size_t>(m) * sizeof(TChar));
    } else {
      std::memcpy(FString.data() + p, newValue.data(), static_cast<size_t>(m) * sizeof(TChar));
    }
    FActualLength += m - k;
    // Searching resumes after the inserted text, so a NewValue that contains OldValue, such as
    // "aa" for "a", is not replaced again and the loop ends.
    start = p + m;
  }
}

// Shortening only moves the length; the characters behind it stay in the buffer. Because Value
// counts as characters to add, room may be made even when Value would fit: with capacity 16 and
// length 10, setting 10 again grows to 10 + 10 + 8 = 28.
template <class TChar>
void TStringBuilderT<TChar>::SetActualLength(int32_t Value) {
  if (Value < 0) throw ArgumentException(SNegativeLength);
  // The growth rule counts Value as the characters to add, but only Value
  // characters are needed: a shorter length never fails for size.
  GrowFor(Value, Value);
  FActualLength = Value;
}

// The member templates are defined in this source file, so other sources can link only against the
// character types instantiated here.
template class TStringBuilderT<char>;
template class TStringBuilderT<char16_t>;

}  // namespace clr_detail

// The start is a byte offset from value, and the caller vouches for the range, as a plain address
// carries no size to check.
void AnsiStringBuilder::Append(const void* value, int32_t startIndex, int32_t count) {
  if (count <= 0) return;
  AppendRaw(static_cast<const char*>(value) + startIndex, count);
}

// ---------------------------------------------------------------------------
// Buffer
// ---------------------------------------------------------------------------

namespace {

constexpr size_t Unbounded = std::numeric_limits<size_t>::max();

// Copies count bytes between two byte ranges of known sizes (Unbounded for a
// plain address, whose range the caller keeps).
void CheckedBlockCopy(const void* src, size_t srcSize, int32_t srcOffset, void* dst, size_t dstSize,
                      int32_t dstOffset, int32_t count) {
  if (count <= 0) return;
  // Both checks run before any byte moves, so a bad range leaves the destination unchanged.
  if (srcSize != Unbounded) CheckRange(srcSize, srcOffset, count);
  if (dstSize != Unbounded) CheckRange(dstSize, dstOffset, count);
  std::memmove(static_cast<uint8_t*>(dst) + dstOffset, static_cast<const uint8_t*>(src) + srcOffset,
               static_cast<size_t>(count));
}

// Block copies measure offsets and counts in bytes for all element types. An array of 4 two-byte
// characters has size 8, and offset 2 addresses its second character.
template <class T>
size_t ByteSize(const std::vector<T>& v) {
  return v.size() * sizeof(T);
}

}  // namespace

void Buffer::BlockCopy(const TBytes& src, int32_t srcOffset, TBytes& dst, int32_t dstOffset,
                       int32_t count) {
  CheckedBlockCopy(src.data(), ByteSize(src), srcOffset, dst.data(), ByteSize(dst), dstOffset,
                   count);
}

void Buffer::BlockCopy(const TBytes& src, int32_t srcOffset, void* dst, int32_t dstOffset,
                       int32_t count) {
  CheckedBlockCopy(src.data(), ByteSize(src), srcOffset, dst, Unbounded, dstOffset, count);
}

void Buffer::BlockCopy(const void* src, int32_t srcOffset, TBytes& dst, int32_t dstOffset,
                       int32_t count) {
  CheckedBlockCopy(src, Unbounded, srcOffset, dst.data(), ByteSize(dst), dstOffset, count);
}

void Buffer::BlockCopy(const void* src, int32_t srcOffset, void* dst, int32_t dstOffset,
                       int32_t count) {
  if (count <= 0) return;
  std::memmove(static_cast<uint8_t*>(dst) + dstOffset, static_cast<const uint8_t*>(src) + srcOffset,
               static_cast<size_t>(count));
}

void Buffer::BlockCopy(const TAnsiCharArray& src, int32_t srcOffset, TAnsiCharArray& dst,
                       int32_t dstOffset, int32_t count) {
  CheckedBlockCopy(src.data(), ByteSize(src), srcOffset, dst.data(), ByteSize(dst), dstOffset,
                   count);
}

void Buffer::BlockCopy(const TWideCharArray& src, int32_t srcOffset, TWideCharArray& dst,
                       int32_t dstOffset, int32_t count) {
  CheckedBlockCopy(src.data(), ByteSize(src), srcOffset, dst.data(), ByteSize(dst), dstOffset,
                   count);
}

void Buffer::BlockCopy(const TBytes& src, int32_t srcOffset, TWideCharArray& dst, int32_t dstOffset,
                       int32_t count) {
  CheckedBlockCopy(src.data(), ByteSize(src), srcOffset, dst.data(), ByteSize(dst), dstOffset,
                   count);
}

void Buffer::BlockCopy(const TWideCharArray& src, int32_t srcOffset, TBytes& dst, int32_t dstOffset,
                       int32_t count) {
  CheckedBlockCopy(src.data(), ByteSize(src), srcOffset, dst.data(), ByteSize(dst), dstOffset,
                   count);
}

// Accepts 0 to byteSize - 1, so an empty array has no valid index.
void Buffer::CheckByteIndex(size_t byteSize, int32_t Index) {
  if (Index < 0 || static_cast<size_t>(Index) >= byteSize)
    throw ArgumentException(SIndexOutOfRange);
}

// ---------------------------------------------------------------------------
// MemoryStream
// ---------------------------------------------------------------------------

MemoryStream::MemoryStream(int32_t Capacity) {
  if (Capacity < 0) throw ArgumentException(SNegativeLength);
  FData.assign(static_cast<size_t>(Capacity), 0);
}

void MemoryStream::EnsureCapacity(int64_t needed) {
  // After Close the length may exceed the empty array: growing covers the
  // whole length again, so the capacity never stays below it.
  needed = std::max<int64_t>(needed, FLength);
  const int64_t cap = Capacity();
  if (needed <= cap) return;
  if (needed > MaxInt32) throw ArgumentException(SLengthTooLarge);
  // Grows by half at least, or straight to needed when that is more: from 100, a need of 120 gives
  // 150 and a need of 400 gives 400.
  const int64_t newCap = std::min(std::max(needed, cap + cap / 2), MaxInt32);
  FData.resize(static_cast<size_t>(newCap), 0);
}

void MemoryStream::SetLength(int32_t Value) {
  if (Value < 0) throw ArgumentException(SNegativeLength);
  // Taken before growing, because it marks where old bytes end and fresh zeros begin. Going from
  // length 10 to 150 with capacity 100, the memset below clears 10 to 99 and the resize supplies
  // zeros from 100 on. The position is not touched, so shortening can leave it past the length.
  const int32_t oldCap = Capacity();
  EnsureCapacity(Value);
  // Content uncovered by a longer length reads as zeros, never as bytes of
  // an earlier, longer content (fresh capacity is zero already).
  if (Value > FLength && FLength < oldCap)
    std::memset(FData.data() + FLength, 0, static_cast<size_t>(std::min(Value, oldCap) - FLength));
  FLength = Value;
}

// Moving past the length extends the content with zeros. A negative position is stored as given:
// reads then return 0, writes do nothing and ReadByte raises.
void MemoryStream::SetPosition(int32_t Value) {
  if (Value > FLength) SetLength(Value);
  FPosition = Value;
}

int32_t MemoryStream::ReadTo(uint8_t* dst, int32_t Count) {
  // After Close the length may exceed the (empty) array: bound by both.
  const int32_t end = std::min(FLength, Capacity());
  if (FPosition < 0 || Count <= 0 || FPosition >= end) return 0;
  const int32_t n = std::min(Count, end - FPosition);
  std::memcpy(dst, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int32_t MemoryStream::Read(TBytes& Buffer, int32_t Offset, int32_t Count) {
  const int32_t end = std::min(FLength, Capacity());
  if (FPosition < 0 || Count <= 0 || FPosition >= end) return 0;
  const int32_t n = std::min(Count, end - FPosition);
  // Checks the bytes that will really be read, not Count: asking for 100 with 10 left needs room
  // for only 10. This is why n is worked out here as well as in ReadTo.
  CheckRange(Buffer.size(), Offset, n);
  return ReadTo(Buffer.data() + Offset, n);
}

int32_t MemoryStream::Read(void* Buffer, int32_t Offset, int32_t Count) {
  return ReadTo(static_cast<uint8_t*>(Buffer) + Offset, Count);
}

// The end of the content raises instead of returning a marker, since each of the 256 byte values
// is valid data.
uint8_t MemoryStream::ReadByte() {
  if (FPosition < 0 || FPosition >= std::min(FLength, Capacity())) throw ArgumentException();
  return FData[static_cast<size_t>(FPosition++)];
}

void MemoryStream::WriteFrom(const uint8_t* src, int32_t Count) {
  if (FPosition < 0 || Count <= 0) return;
  // Summed in 64 bits so that a position near the 32-bit limit is refused instead of wrapping to a
  // negative end.
  const int64_t end = int64_t(FPosition) + Count;
  if (end > MaxInt32) throw ArgumentException(SLengthTooLarge);
  // The source may lie inside our own array, which growing would move.
  if (Inside(FData, src)) {
    const TBytes copy(src, src + Count);
    WriteFrom(copy.data(), Count);
    return;
  }
  // Only a gap between the length and the position (after a Seek or a
  // shorter SetLength) needs zeros; the written bytes are copied at once.
  if (FPosition > FLength) SetLength(FPosition);
  EnsureCapacity(end);  // also after Close, when the array is empty
  // Overwriting inside the content keeps the length: at length 10, writing 3 bytes at position 4
  // ends at 7 and the length stays 10.
  if (end > FLength) FLength = static_cast<int32_t>(end);
  std::memcpy(FData.data() + FPosition, src, static_cast<size_t>(Count));
  FPosition = static_cast<int32_t>(end);
}

// Count is checked against the caller's array before WriteFrom changes anything, so a bad range
// leaves the stream as it was.
void MemoryStream::Write(const TBytes& Buffer, int32_t Offset, int32_t Count) {
  if (FPosition < 0 || Count <= 0) return;
  CheckRange(Buffer.size(), Offset, Count);
  WriteFrom(Buffer.data() + Offset, Count);
}

void MemoryStream::Write(const void* Buffer, int32_t Offset, int32_t Count) {
  if (FPosition < 0 || Count <= 0) return;
  WriteFrom(static_cast<const uint8_t*>(Buffer) + Offset, Count);
}

void MemoryStream::WriteByte(uint8_t Value) {
  WriteFrom(&Value, 1);
}

// Origin 0 counts from the start, 1 from the position, and 2 backwards from the capacity: with
// capacity 100, offset 10 gives 90. Another origin keeps the position, subject to the same limits.
int32_t MemoryStream::Seek(int32_t Offset, int32_t Origin) {
  int64_t pos = FPosition;
  switch (Origin) {
    case 0:
      pos = Offset;
      break;
    case 1:
      pos = int64_t(FPosition) + Offset;
      break;
    case 2:
      pos = int64_t(Capacity()) - Offset;
      break;
    default:
      break;
  }
  // The limit is the capacity, not the length, so the position may land past the content. Unlike
  // SetPosition, this does not extend the length; a later write fills the gap.
  FPosition = static_cast<int32_t>(std::clamp<int64_t>(pos, 0, Capacity()));
  return FPosition;
}

TBytes MemoryStream::ToArray() const {
  // Up to the position, which a Seek may have put past the length: what lies
  // there is no content and comes back as zeros.
  const int32_t n = std::clamp(FPosition, 0, Capacity());
  TBytes result(static_cast<size_t>(n), 0);
  // With position 8 and length 5 the result has 8 bytes, the last 3 zero; with position 3 it has
  // just the first 3 bytes.
  const int32_t content = std::clamp(FLength, 0, n);
  if (content > 0) std::memcpy(result.data(), FData.data(), static_cast<size_t>(content));
  return result;
}

// Drops the bytes but keeps the length and position, which is why the readers also bound
// themselves by the capacity. Writing still works afterwards: EnsureCapacity allocates zeroed
// storage for the whole kept length.
void MemoryStream::Close() noexcept {
  FData.clear();
  FData.shrink_to_fit();
}

}  // namespace nx
