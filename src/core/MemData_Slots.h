// Reading and writing the parts of a record slot (value lengths and
// references, which need not be aligned), shared by the record store's
// source files.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/CLRClasses.h"

namespace nx::memdata_slots {

inline uint16_t LoadLen(const void* At) noexcept {
  uint16_t v;
  std::memcpy(&v, At, sizeof v);
  return v;
}
inline void StoreLen(void* At, uint16_t v) noexcept {
  std::memcpy(At, &v, sizeof v);
}
inline void* LoadPtr(const void* At) noexcept {
  void* p;
  std::memcpy(&p, At, sizeof p);
  return p;
}
inline void StorePtr(void* At, void* p) noexcept {
  std::memcpy(At, &p, sizeof p);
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
