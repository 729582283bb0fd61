// Byte and word helpers of the ciphers, the cipher modes, the random
// generator and the RSA code: rotations, byte swaps, buffer XOR, wiping and
// the system's random source.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace nx {

// Value rotated left by Shift mod 32 bits.
constexpr uint32_t ROL(uint32_t Value, uint32_t Shift) noexcept {
  return std::rotl(Value, static_cast<int>(Shift & 31));
}

// The four low bits of Value in reverse order (bit 0 becomes bit 3).
constexpr uint32_t ReverseInt4(uint32_t Value) noexcept {
  return ((Value & 1) << 3) | ((Value & 2) << 1) | ((Value & 4) >> 1) | ((Value & 8) >> 3);
}

// Value with its four bytes in reverse order.
constexpr uint32_t SwapInteger(uint32_t Value) noexcept { return __builtin_bswap32(Value); }

// Value with its eight bytes in reverse order.
constexpr uint64_t SwapInt64(uint64_t Value) noexcept { return __builtin_bswap64(Value); }

// Count 32-bit words copied from Source to Dest, each byte-swapped. Source and
// Dest may be the same.
void SwapIntegerBuffer(const void* Source, void* Dest, int32_t Count) noexcept;

// Count 64-bit words copied from Source to Dest, each byte-swapped. Source and
// Dest may be the same.
void SwapInt64Buffer(const void* Source, void* Dest, int32_t Count) noexcept;

// XORs Size bytes of Source into Dest, starting at Dest's Index-th 32-bit
// word. Nothing happens when Dest is null.
void XORBuffers(void* Dest, int32_t Index, const void* Source, int32_t Size) noexcept;

// For each byte of Buf: Seed = (Seed xor byte) * M + 1 (wrapping), and the
// byte becomes the top byte of the new Seed. Returns the final Seed; nothing
// changes when Buf is null.
int32_t RndXORBuffer(int32_t Seed, void* Buf, int32_t Size) noexcept;

// 0 when the first Count bytes are equal; otherwise B's first differing byte
// minus A's, both unsigned.
int32_t MemCompare(const void* A, const void* B, int32_t Count) noexcept;

// The four bytes of Value stored big-endian at Buffer + Offset.
void PutIntBE(uint32_t Value, void* Buffer, int32_t Offset) noexcept;

// True when the first Count bytes of A and B are equal; the time taken does
// not depend on where they differ.
bool ConstantTimeEqual(const void* A, const void* B, size_t Count) noexcept;

// Zeroes Size bytes in a way the compiler may not drop; for key material.
void ProtectBuffer(void* Buffer, size_t Size) noexcept;

// Fills Size bytes from the operating system's random source. Raises EOSError
// when the source fails.
void FillRandomBytes(void* Buffer, size_t Size);

// Unaligned loads and stores in a fixed byte order.
inline uint32_t GetUInt32BE(const uint8_t* p) noexcept {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint32_t GetUInt32LE(const uint8_t* p) noexcept {
  return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}
inline void PutUInt32BE(uint8_t* p, uint32_t v) noexcept {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
inline void PutUInt32LE(uint8_t* p, uint32_t v) noexcept {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline uint64_t GetUInt64BE(const uint8_t* p) noexcept {
  return (uint64_t(GetUInt32BE(p)) << 32) | GetUInt32BE(p + 4);
}
inline uint64_t GetUInt64LE(const uint8_t* p) noexcept {
  return (uint64_t(GetUInt32LE(p + 4)) << 32) | GetUInt32LE(p);
}
inline void PutUInt64BE(uint8_t* p, uint64_t v) noexcept {
  PutUInt32BE(p, uint32_t(v >> 32));
  PutUInt32BE(p + 4, uint32_t(v));
}
inline void PutUInt64LE(uint8_t* p, uint64_t v) noexcept {
  PutUInt32LE(p, uint32_t(v));
  PutUInt32LE(p + 4, uint32_t(v >> 32));
}

}  // namespace nx
