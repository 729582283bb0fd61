/*
 * Supplies the buffer helpers that the ciphers and hashes build on: byte-order conversion, XOR,
 * comparison, wiping and random bytes. They work through byte pointers or memcpy, so buffers need
 * no alignment, and they keep no state between calls. Sizes are taken on trust from the caller.
 */
#include "crypto/NxDECUtil.h"

#include <cerrno>
#include <sys/random.h>

#include "platform/SysUtils.h"

namespace nx {

namespace {
// Multiplier of RndXORBuffer: a fixed odd constant.
constexpr uint32_t RndXORMultiplier = 0x08088405u;
}  // namespace

void SwapIntegerBuffer(const void* Source, void* Dest, int32_t Count) noexcept {
  auto* s = static_cast<const uint8_t*>(Source);
  auto* d = static_cast<uint8_t*>(Dest);
  // Each word is read completely before it is written, which is why both pointers may name the
  // same buffer.
  for (int32_t i = 0; i < Count; ++i) PutUInt32LE(d + 4 * i, GetUInt32BE(s + 4 * i));
}

void SwapInt64Buffer(const void* Source, void* Dest, int32_t Count) noexcept {
  auto* s = static_cast<const uint8_t*>(Source);
  auto* d = static_cast<uint8_t*>(Dest);
  for (int32_t i = 0; i < Count; ++i) PutUInt64LE(d + 8 * i, GetUInt64BE(s + 8 * i));
}

void XORBuffers(void* Dest, int32_t Index, const void* Source, int32_t Size) noexcept {
  if (Dest == nullptr || Size <= 0) return;
  // Index counts 32-bit words, whereas Size counts bytes.
  auto* d = static_cast<uint8_t*>(Dest) + size_t(Index) * 4;
  auto* s = static_cast<const uint8_t*>(Source);
  int32_t i = 0;
  for (; i + 4 <= Size; i += 4) {
    uint32_t a, b;
    std::memcpy(&a, d + i, 4);
    std::memcpy(&b, s + i, 4);
    a ^= b;
    std::memcpy(d + i, &a, 4);
  }
  // Handles the up to three bytes left after the whole words.
  for (; i < Size; ++i) d[i] ^= s[i];
}

int32_t RndXORBuffer(int32_t Seed, void* Buf, int32_t Size) noexcept {
  if (Buf == nullptr) return Seed;
  auto* p = static_cast<uint8_t*>(Buf);
  uint32_t s = static_cast<uint32_t>(Seed);
  for (int32_t i = 0; i < Size; ++i) {
    // The seed carries the effect of the earlier bytes forward. With Seed 0 and two zero bytes, s
    // becomes 1 and then 0x08088406, so the bytes turn into 0x00 and 0x08.
    s = (s ^ p[i]) * RndXORMultiplier + 1;
    p[i] = uint8_t(s >> 24);
  }
  return static_cast<int32_t>(s);
}

// The sign is the reverse of memcmp: 1 in A against 3 in B gives 2.
int32_t MemCompare(const void* A, const void* B, int32_t Count) noexcept {
  auto* a = static_cast<const uint8_t*>(A);
  auto* b = static_cast<const uint8_t*>(B);
  for (int32_t i = 0; i < Count; ++i)
    if (a[i] != b[i]) return int32_t(b[i]) - int32_t(a[i]);
  return 0;
}

void PutIntBE(uint32_t Value, void* Buffer, int32_t Offset) noexcept {
  PutUInt32BE(static_cast<uint8_t*>(Buffer) + Offset, Value);
}

bool ConstantTimeEqual(const void* A, const void* B, size_t Count) noexcept {
  auto* a = static_cast<const volatile uint8_t*>(A);
  auto* b = static_cast<const volatile uint8_t*>(B);
  uint8_t diff = 0;
  // Gathers the differences with no early exit, and the volatile reads keep the compiler from
  // adding one.
  for (size_t i = 0; i < Count; ++i) diff |= a[i] ^ b[i];
  return diff == 0;
}

void ProtectBuffer(void* Buffer, size_t Size) noexcept {
  if (Buffer != nullptr && Size > 0) explicit_bzero(Buffer, Size);
}

void FillRandomBytes(void* Buffer, size_t Size) {
  auto* p = static_cast<uint8_t*>(Buffer);
  while (Size > 0) {
    // getrandom may deliver fewer bytes than asked, hence the loop; a call interrupted by a signal
    // is simply repeated.
    ssize_t n = getrandom(p, Size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseLastOSError();
    }
    p += n;
    Size -= size_t(n);
  }
}

}  // namespace nx
