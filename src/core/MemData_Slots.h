// Reading and writing the parts of a record slot (value lengths and
// references, which need not be aligned), shared by the record store's
// source files.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/CLRClasses.h"
#include "core/MemData.h"

namespace nx::memdata_slots {

// Line break characters of text values.
inline constexpr uint8_t CR = 13;
inline constexpr uint8_t LF = 10;

// A value of type T stored at At, which need not be aligned.
template <class T>
T LoadAs(const void* At) noexcept {
  T v;
  std::memcpy(&v, At, sizeof v);
  return v;
}

// The address a heap reference in a slot points at ("" for nil), as the
// comparisons follow it.
inline const void* FollowRef(const void* Slot) noexcept {
  const void* p = LoadAs<const void*>(Slot);
  return p ? p : "\0\0";
}

inline uint16_t LoadLen(const void* At) noexcept {
  uint16_t v;
  std::memcpy(&v, At, sizeof v);
  return v;
}
inline void StoreLen(void* At, uint16_t v) noexcept {
  std::memcpy(At, &v, sizeof v);
}
// A GUID text slot holds 38 characters and a terminating zero, whatever
// Length its field gives: every write stops there.
constexpr uint16_t GuidTextLength = 38;
inline uint16_t GuidTextRoom(uint16_t FieldLength) noexcept {
  return FieldLength < GuidTextLength ? FieldLength : GuidTextLength;
}

// A heap value's length cell (codes 2, 4 and 30) counts up to 65534 units.
// A longer value keeps 65535 there; its buffer, which then lies outside the
// heap's blocks, has a size field holding the size asked for: the value and,
// for text, its terminator. Buf is the value's buffer (nil for none).
constexpr uint16_t HeapLenMark = UINT16_MAX;
inline void StoreHeapLen(void* At, size_t Len) noexcept {
  StoreLen(At, Len < HeapLenMark ? static_cast<uint16_t>(Len) : HeapLenMark);
}
inline size_t HeapValueLen(uint16_t DataType, const void* Buf, uint16_t CellLen) noexcept {
  if (CellLen < HeapLenMark || Buf == nullptr) return CellLen;
  switch (DataType) {
    case dcAnsiTextRef: return static_cast<size_t>(TStringHeap::BufSize(Buf)) - 1;
    case dcWideTextRef: return (static_cast<size_t>(TStringHeap::BufSize(Buf)) - 2) / 2;
    case dcVarBytesRef: return static_cast<size_t>(TStringHeap::BufSize(Buf));
    default: return CellLen;  // a value in the record itself
  }
}

inline void* LoadPtr(const void* At) noexcept {
  void* p;
  std::memcpy(&p, At, sizeof p);
  return p;
}
inline void StorePtr(void* At, void* p) noexcept {
  std::memcpy(At, &p, sizeof p);
}

// The value holder in a variant slot; one is created when the slot has none,
// and the slot then holds the record's own reference to it.
inline TVariantObject* VariantHolder(void* Slot) {
  auto* obj = static_cast<TVariantObject*>(static_cast<TSharedObject*>(LoadPtr(Slot)));
  if (!obj) {
    obj = new TVariantObject();
    StorePtr(Slot, static_cast<TSharedObject*>(obj));
  }
  return obj;
}

// Frees a buffer that a child-field read handed out, unless it is the
// record's own.
class TBufferGuard {
 public:
  TBufferGuard(void* Buf, const bool& Native) : FBuf(Buf), FNative(Native) {}
  ~TBufferGuard() {
    if (FBuf && !FNative) Marshal::FreeHGlobal(FBuf);
  }
  TBufferGuard(const TBufferGuard&) = delete;
  TBufferGuard& operator=(const TBufferGuard&) = delete;

 private:
  void* FBuf;
  const bool& FNative;
};

}  // namespace nx::memdata_slots
