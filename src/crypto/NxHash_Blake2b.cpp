/*
 * Computes BLAKE2b over 128-byte blocks gathered in FBuffer. HashCore compresses a full buffer
 * only once more input arrives, so HashFinal still holds the last block and can compress it with
 * the final flag. FDigest carries the chaining state from block to block, and FCount must already
 * include the current block when Compress runs. Digest and key lengths are mixed into FDigest[0]
 * at the start, so they have to be settled before data is absorbed.
 */
#include <algorithm>
#include <cstring>

#include "core/NxTypes.h"
#include "crypto/NxDECUtil.h"
#include "crypto/NxHash.h"

namespace nx {

NX_DEFINE_CLASS_META(THash_Blake2b, THashAlgorithm, THash_Blake2bClass)

namespace {

constexpr uint64_t Blake2bIV[8] = {0x6A09E667F3BCC908ull, 0xBB67AE8584CAA73Bull, 0x3C6EF372FE94F82Bull,
                                   0xA54FF53A5F1D36F1ull, 0x510E527FADE682D1ull, 0x9B05688C2B3E6C1Full,
                                   0x1F83D9ABFB41BD6Bull, 0x5BE0CD19137E2179ull};

constexpr uint8_t Sigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

constexpr int32_t BlockSize = 128;

}  // namespace

THash_Blake2b::~THash_Blake2b() {
  ProtectBuffer(FBuffer, sizeof(FBuffer));
  ProtectBuffer(FDigest, sizeof(FDigest));
}

void THash_Blake2b::Initialize() {
  ProtectBuffer(FBuffer, sizeof(FBuffer));
  FBufferLength = 0;
  FCount = 0;
  std::memcpy(FIV, Blake2bIV, sizeof(FIV));
  std::memcpy(FDigest, FIV, sizeof(FDigest));
  // Parameter block: digest length, no key, fan-out 1, depth 1.
  FDigest[0] ^= 0x01010000ull ^ uint64_t(FHashSize);
}

void THash_Blake2b::InitSize(int32_t AHashSize) {
  if (AHashSize < 1 || AHashSize > 64) throw Exception(SInvalidInputArgs);
  // Must be set before Initialize, which mixes the length into FDigest[0]; a 32-byte digest is
  // therefore not the first half of the 64-byte one.
  FHashSize = AHashSize;
  Initialize();
}

void THash_Blake2b::SetKey(const TBytes& Key) {
  if (Key.size() > 64) throw Exception(SInvalidInputArgs);
  if (Key.empty()) return;
  // A key starts a new message: the key, padded to a block, is its first block.
  Initialize();
  // The key length goes in the second byte: a 64-byte digest with a 32-byte key turns 0x01010040
  // into 0x01012040.
  FDigest[0] ^= uint64_t(Key.size()) << 8;
  // The bytes after the key have to be zero, which relies on Initialize having cleared FBuffer.
  std::memcpy(FBuffer, Key.data(), Key.size());
  // The key counts as a full 128 bytes. The first data compresses it as an ordinary block; with no
  // data, HashFinal compresses it as the last one.
  FBufferLength = BlockSize;
}

void THash_Blake2b::HashCore(const uint8_t* Data, int32_t Offset, int32_t Count) {
  if (Data == nullptr || Count <= 0) return;
  const uint8_t* p = Data + Offset;
  size_t n = size_t(Count);
  while (n > 0) {
    // A full block is compressed only when more data follows: the last block
    // gets the final flag.
    if (FBufferLength == BlockSize) {
      FCount += BlockSize;
      Compress(false);
      FBufferLength = 0;
    }
    // From an empty buffer, 128 bytes just fill it and nothing is compressed; with 129, one block
    // is compressed and 1 byte waits.
    size_t take = std::min(n, size_t(BlockSize - FBufferLength));
    std::memcpy(FBuffer + FBufferLength, p, take);
    FBufferLength += int32_t(take);
    p += take;
    n -= take;
  }
}

TBytes THash_Blake2b::HashFinal() {
  // Only real bytes are counted, not the zeros added next. An empty unkeyed message compresses one
  // zero block with a count of 0.
  FCount += uint64_t(FBufferLength);
  std::memset(FBuffer + FBufferLength, 0, size_t(BlockSize - FBufferLength));
  Compress(true);
  uint8_t out[64];
  for (int i = 0; i < 8; ++i) PutUInt64LE(out + 8 * i, FDigest[i]);
  TBytes digest(out, out + FHashSize);
  ProtectBuffer(out, sizeof(out));
  return digest;
}

void THash_Blake2b::Compress(bool Last) {
  uint64_t m[16], v[16];
  for (int i = 0; i < 16; ++i) m[i] = GetUInt64LE(FBuffer + 8 * i);
  for (int i = 0; i < 8; ++i) {
    v[i] = FDigest[i];
    v[i + 8] = FIV[i];
  }
  v[12] ^= FCount;  // the counter's upper word stays 0
  // Inverting this word sets the last block apart from an ordinary block with the same bytes and
  // count.
  if (Last) v[14] = ~v[14];
  auto g = [&v](int a, int b, int c, int d, uint64_t x, uint64_t y) {
    v[a] = v[a] + v[b] + x;
    v[d] = std::rotr(v[d] ^ v[a], 32);
    v[c] = v[c] + v[d];
    v[b] = std::rotr(v[b] ^ v[c], 24);
    v[a] = v[a] + v[b] + y;
    v[d] = std::rotr(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = std::rotr(v[b] ^ v[c], 63);
  };
  for (int r = 0; r < 12; ++r) {
    // There are ten message orders for twelve rounds, so rounds 10 and 11 reuse rows 0 and 1.
    const uint8_t* s = Sigma[r % 10];
    // The first four calls mix the columns of the 4 by 4 state and the next four its diagonals.
    // Calls within a group share no words, but the diagonal group needs the column results.
    g(0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(3, 7, 11, 15, m[s[6]], m[s[7]]);
    g(0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; ++i) FDigest[i] ^= v[i] ^ v[i + 8];
  ProtectBuffer(m, sizeof(m));
  ProtectBuffer(v, sizeof(v));
}

}  // namespace nx
