// Block buffering and length padding shared by the digests of the MD4 and
// SHA-2 families.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/NxDECUtil.h"

namespace nx {

// Feeds Size bytes into the block buffer (Count bytes hashed so far) and
// transforms every block that fills, straight from Data where it can.
template <size_t N, class TTransform>
void AbsorbBlocks(uint8_t (&Buffer)[N], uint64_t& Count, const uint8_t* Data, size_t Size,
                  TTransform Transform) {
  size_t used = size_t(Count % N);
  Count += Size;
  if (used > 0) {
    size_t take = std::min(N - used, Size);
    std::memcpy(Buffer + used, Data, take);
    Data += take;
    Size -= take;
    if (used + take < N) return;
    Transform(Buffer);
  }
  for (; Size >= N; Data += N, Size -= N) Transform(Data);
  if (Size > 0) std::memcpy(Buffer, Data, Size);
}

// Appends 0x80, zeros and the message length in bits in the last N / 8 bytes
// of the block, little- or big-endian, and transforms the last block(s).
template <size_t N, class TTransform>
void PadBlocks(uint8_t (&Buffer)[N], uint64_t Count, bool BigEndian, TTransform Transform) {
  constexpr size_t lengthField = N / 8;
  size_t used = size_t(Count % N);
  Buffer[used++] = 0x80;
  if (used > N - lengthField) {
    std::memset(Buffer + used, 0, N - used);
    Transform(Buffer);
    used = 0;
  }
  std::memset(Buffer + used, 0, N - used);
  if (BigEndian) {
    PutUInt64BE(Buffer + N - 8, Count << 3);
    if (lengthField > 8) PutUInt64BE(Buffer + N - 16, Count >> 61);
  } else {
    PutUInt64LE(Buffer + N - lengthField, Count << 3);
  }
  Transform(Buffer);
}

}  // namespace nx
