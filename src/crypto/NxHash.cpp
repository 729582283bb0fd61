#include "crypto/NxHash.h"

#include <algorithm>
#include <cstring>

#include "crypto/NxDECUtil.h"

namespace nx {

NX_DEFINE_CLASS_META(THash_MD4, THashAlgorithm, THash_MD4Class)
NX_DEFINE_CLASS_META(THash_SHA, THash_MD4, THash_MD4Class)
NX_DEFINE_CLASS_META(THash_SHA1, THash_SHA, THash_SHA1Class)
NX_DEFINE_CLASS_META(THash_SHA2_256, THash_SHA, THash_SHA2_256Class)

// ---------------------------------------------------------------------------
// THash_MD4: the block engine
// ---------------------------------------------------------------------------

THash_MD4::~THash_MD4() {
  ProtectBuffer(FBuffer, sizeof(FBuffer));
  ProtectBuffer(FDigest, sizeof(FDigest));
}

void THash_MD4::Initialize() {
  ProtectBuffer(FBuffer, sizeof(FBuffer));
  FCount = 0;
  FDigest[0] = 0x67452301;
  FDigest[1] = 0xEFCDAB89;
  FDigest[2] = 0x98BADCFE;
  FDigest[3] = 0x10325476;
  FDigest[4] = 0xC3D2E1F0;
  std::fill(FDigest + 5, FDigest + 8, 0u);
}

void THash_MD4::HashCore(const uint8_t* Data, int32_t Offset, int32_t Count) {
  if (Data == nullptr || Count <= 0) return;
  const uint8_t* p = Data + Offset;
  size_t n = size_t(Count);
  size_t used = size_t(FCount & 63);
  FCount += n;
  if (used > 0) {
    size_t take = std::min(64 - used, n);
    std::memcpy(FBuffer + used, p, take);
    p += take;
    n -= take;
    if (used + take < 64) return;
    Transform(FBuffer);
  }
  for (; n >= 64; p += 64, n -= 64) Transform(p);
  if (n > 0) std::memcpy(FBuffer, p, n);
}

namespace {

// Appends 0x80, zeros and the 64-bit bit length to the buffered bytes and
// transforms the last block(s).
template <class TTransform>
void PadBlock(uint8_t (&buffer)[64], uint64_t count, bool bigEndian, TTransform transform) {
  size_t used = size_t(count & 63);
  buffer[used++] = 0x80;
  if (used > 56) {
    std::memset(buffer + used, 0, 64 - used);
    transform(buffer);
    used = 0;
  }
  std::memset(buffer + used, 0, 56 - used);
  if (bigEndian)
    PutUInt64BE(buffer + 56, count * 8);
  else
    PutUInt64LE(buffer + 56, count * 8);
  transform(buffer);
}

}  // namespace

void THash_MD4::Done() {
  PadBlock(FBuffer, FCount, false, [this](const uint8_t* b) { Transform(b); });
}

TBytes THash_MD4::HashFinal() {
  Done();
  TBytes digest(static_cast<size_t>(Get_HashSize()));
  uint8_t words[sizeof(FDigest)];
  for (size_t i = 0; i < 8; ++i) PutUInt32LE(words + 4 * i, FDigest[i]);
  std::memcpy(digest.data(), words, std::min(digest.size(), sizeof(words)));
  ProtectBuffer(words, sizeof(words));
  return digest;
}

void THash_MD4::Transform(const uint8_t* Block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = GetUInt32LE(Block + 4 * i);
  uint32_t a = FDigest[0], b = FDigest[1], c = FDigest[2], d = FDigest[3];

  static constexpr int s1[4] = {3, 7, 11, 19};
  for (int i = 0; i < 16; ++i) {
    uint32_t t = ROL(a + ((b & c) | (~b & d)) + x[i], s1[i & 3]);
    a = d, d = c, c = b, b = t;
  }
  static constexpr int k2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  static constexpr int s2[4] = {3, 5, 9, 13};
  for (int i = 0; i < 16; ++i) {
    uint32_t t = ROL(a + ((b & c) | (b & d) | (c & d)) + x[k2[i]] + 0x5A827999, s2[i & 3]);
    a = d, d = c, c = b, b = t;
  }
  static constexpr int k3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  static constexpr int s3[4] = {3, 9, 11, 15};
  for (int i = 0; i < 16; ++i) {
    uint32_t t = ROL(a + (b ^ c ^ d) + x[k3[i]] + 0x6ED9EBA1, s3[i & 3]);
    a = d, d = c, c = b, b = t;
  }
  FDigest[0] += a;
  FDigest[1] += b;
  FDigest[2] += c;
  FDigest[3] += d;
}

// ---------------------------------------------------------------------------
// THash_SHA
// ---------------------------------------------------------------------------

void THash_SHA::Done() {
  PadBlock(FBuffer, FCount, true, [this](const uint8_t* b) { Transform(b); });
  for (uint32_t& w : FDigest) w = SwapInteger(w);
}

// ---------------------------------------------------------------------------
// THash_SHA1
// ---------------------------------------------------------------------------

void THash_SHA1::Initialize() {
  FRotate = true;
  THash_SHA::Initialize();
}

void THash_SHA1::Transform(const uint8_t* Block) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = GetUInt32BE(Block + 4 * i);
  for (int i = 16; i < 80; ++i) {
    uint32_t t = w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16];
    w[i] = FRotate ? ROL(t, 1) : t;
  }
  uint32_t a = FDigest[0], b = FDigest[1], c = FDigest[2], d = FDigest[3], e = FDigest[4];
  auto step = [&](uint32_t f, uint32_t k, uint32_t wi) {
    uint32_t t = ROL(a, 5) + f + e + k + wi;
    e = d, d = c, c = ROL(b, 30), b = a, a = t;
  };
  for (int i = 0; i < 20; ++i) step((b & c) | (~b & d), 0x5A827999, w[i]);
  for (int i = 20; i < 40; ++i) step(b ^ c ^ d, 0x6ED9EBA1, w[i]);
  for (int i = 40; i < 60; ++i) step((b & c) | (b & d) | (c & d), 0x8F1BBCDC, w[i]);
  for (int i = 60; i < 80; ++i) step(b ^ c ^ d, 0xCA62C1D6, w[i]);
  FDigest[0] += a;
  FDigest[1] += b;
  FDigest[2] += c;
  FDigest[3] += d;
  FDigest[4] += e;
}

// ---------------------------------------------------------------------------
// THash_SHA2_256
// ---------------------------------------------------------------------------

namespace {

constexpr uint32_t SHA256K[64] = {
    0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5, 0x3956C25B, 0x59F111F1, 0x923F82A4, 0xAB1C5ED5,
    0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3, 0x72BE5D74, 0x80DEB1FE, 0x9BDC06A7, 0xC19BF174,
    0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC, 0x2DE92C6F, 0x4A7484AA, 0x5CB0A9DC, 0x76F988DA,
    0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7, 0xC6E00BF3, 0xD5A79147, 0x06CA6351, 0x14292967,
    0x27B70A85, 0x2E1B2138, 0x4D2C6DFC, 0x53380D13, 0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85,
    0xA2BFE8A1, 0xA81A664B, 0xC24B8B70, 0xC76C51A3, 0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070,
    0x19A4C116, 0x1E376C08, 0x2748774C, 0x34B0BCB5, 0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3,
    0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208, 0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7, 0xC67178F2};

constexpr uint32_t ROR(uint32_t v, int s) noexcept { return std::rotr(v, s); }

}  // namespace

void THash_SHA2_256::Initialize() {
  THash_SHA::Initialize();
  static constexpr uint32_t iv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                     0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
  std::memcpy(FDigest, iv, sizeof(iv));
}

void THash_SHA2_256::Transform(const uint8_t* Block) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) w[i] = GetUInt32BE(Block + 4 * i);
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = ROR(w[i - 15], 7) ^ ROR(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = ROR(w[i - 2], 17) ^ ROR(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = FDigest[0], b = FDigest[1], c = FDigest[2], d = FDigest[3];
  uint32_t e = FDigest[4], f = FDigest[5], g = FDigest[6], h = FDigest[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t t1 = h + (ROR(e, 6) ^ ROR(e, 11) ^ ROR(e, 25)) + ((e & f) ^ (~e & g)) + SHA256K[i] + w[i];
    uint32_t t2 = (ROR(a, 2) ^ ROR(a, 13) ^ ROR(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
  }
  FDigest[0] += a;
  FDigest[1] += b;
  FDigest[2] += c;
  FDigest[3] += d;
  FDigest[4] += e;
  FDigest[5] += f;
  FDigest[6] += g;
  FDigest[7] += h;
}

}  // namespace nx
