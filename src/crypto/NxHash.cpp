/*
 * Implements the MD4, MD5 and SHA digests as one class chain sharing a block buffer, a byte count
 * and eight digest words. Initialize loads the start values, HashCore feeds data through
 * AbsorbBlocks to Transform, Done pads the message, and HashFinal turns the digest words into
 * bytes. The classes differ mainly in their start values and in Transform. Initialize has to run
 * before each message, because the digest words are not reset when one ends.
 */
#include "crypto/NxHash.h"

#include <algorithm>
#include <cstring>

#include "crypto/NxDECUtil.h"
#include "crypto/NxHashBuffer.h"

namespace nx {

NX_DEFINE_CLASS_META(THash_MD4, THashAlgorithm, THash_MD4Class)
NX_DEFINE_CLASS_META(THash_SHA, THash_MD4, THash_MD4Class)
NX_DEFINE_CLASS_META(THash_SHA1, THash_SHA, THash_SHA1Class)
NX_DEFINE_CLASS_META(THash_SHA2_256, THash_SHA, THash_SHA2_256Class)
NX_DEFINE_CLASS_META(THash_MD5, THash_MD4, THash_MD4Class)
NX_DEFINE_CLASS_META(THash_SHA2_224, THash_SHA2_256, THash_SHA2_224Class)

// ---------------------------------------------------------------------------
// THash_MD4: the block engine
// ---------------------------------------------------------------------------

THash_MD4::~THash_MD4() {
  // The buffer can still hold message bytes, so it is wiped together with the digest.
  ProtectBuffer(FBuffer, sizeof(FBuffer));
  ProtectBuffer(FDigest, sizeof(FDigest));
}

void THash_MD4::Initialize() {
  ProtectBuffer(FBuffer, sizeof(FBuffer));
  FCount = 0;
  // The MD4 and MD5 transforms use the first four words and SHA-1 the first five. The SHA-2
  // classes call this method too and then replace all eight.
  FDigest[0] = 0x67452301;
  FDigest[1] = 0xEFCDAB89;
  FDigest[2] = 0x98BADCFE;
  FDigest[3] = 0x10325476;
  FDigest[4] = 0xC3D2E1F0;
  std::fill(FDigest + 5, FDigest + 8, 0u);
}

void THash_MD4::HashCore(const uint8_t* Data, int32_t Offset, int32_t Count) {
  // An empty piece leaves the state untouched, so a message may be hashed in pieces of any size,
  // including zero.
  if (Data == nullptr || Count <= 0) return;
  AbsorbBlocks(FBuffer, FCount, Data + Offset, size_t(Count), [this](const uint8_t* b) { Transform(b); });
}

void THash_MD4::Done() {
  PadBlocks(FBuffer, FCount, false, [this](const uint8_t* b) { Transform(b); });
}

TBytes THash_MD4::HashFinal() {
  Done();
  TBytes digest(static_cast<size_t>(Get_HashSize()));
  uint8_t words[sizeof(FDigest)];
  for (size_t i = 0; i < 8; ++i) PutUInt32LE(words + 4 * i, FDigest[i]);
  // All eight words are laid out first and then cut to the hash size, so a size of 28 takes the
  // first seven words. The minimum keeps the copy within the 32 bytes available.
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
    // One formula serves all 16 steps because the registers change roles after each one: the new
    // value always lands in b. As 16 is a multiple of four, each register is back in its own role
    // when the round ends.
    uint32_t t = ROL(a + ((b & c) | (~b & d)) + x[i], s1[i & 3]);
    a = d, d = c, c = b, b = t;
  }
  // Reads the block as a 4 by 4 grid, column by column. The order of the third round, k3, is the
  // index with its four bits reversed, so step 1 reads word 8.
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
  // Adding the result to the previous digest words, modulo 2^32, chains this block to the ones
  // before it.
  FDigest[0] += a;
  FDigest[1] += b;
  FDigest[2] += c;
  FDigest[3] += d;
}

// ---------------------------------------------------------------------------
// THash_SHA
// ---------------------------------------------------------------------------

void THash_SHA::Done() {
  PadBlocks(FBuffer, FCount, true, [this](const uint8_t* b) { Transform(b); });
  // HashFinal stores words little-endian, while SHA digests are big-endian, so the words are
  // swapped beforehand: 0x67452301 becomes 0x01234567 and is stored as 67 45 23 01. Padding must
  // come first, since it still runs Transform on the unswapped words, and a second call would swap
  // them back.
  for (uint32_t& w : FDigest) w = SwapInteger(w);
}

// ---------------------------------------------------------------------------
// THash_SHA1
// ---------------------------------------------------------------------------

void THash_SHA1::Initialize() {
  // Turns on the one-bit rotation in the message expansion of Transform, the step that sets SHA-1
  // apart from the first SHA.
  FRotate = true;
  THash_SHA::Initialize();
}

void THash_SHA1::Transform(const uint8_t* Block) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = GetUInt32BE(Block + 4 * i);
  // Stretches the 16 block words to 80, each built from four earlier ones, so the words must be
  // computed in rising order.
  for (int i = 16; i < 80; ++i) {
    uint32_t t = w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16];
    w[i] = FRotate ? ROL(t, 1) : t;
  }
  uint32_t a = FDigest[0], b = FDigest[1], c = FDigest[2], d = FDigest[3], e = FDigest[4];
  // The lambda updates a to e by reference. Its argument f is worked out from the old registers
  // before the call, so each step sees a consistent state.
  auto step = [&](uint32_t f, uint32_t k, uint32_t wi) {
    uint32_t t = ROL(a, 5) + f + e + k + wi;
    e = d, d = c, c = ROL(b, 30), b = a, a = t;
  };
  // The mixing function and its constant change every 20 steps: bitwise choice, parity, majority
  // and parity again.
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
  // The base call clears the buffer and the count but also loads its own start values, so the copy
  // below has to follow it.
  THash_SHA::Initialize();
  static constexpr uint32_t iv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                     0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
  std::memcpy(FDigest, iv, sizeof(iv));
}

void THash_SHA2_256::Transform(const uint8_t* Block) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) w[i] = GetUInt32BE(Block + 4 * i);
  // Expands the 16 block words to 64. The last term of s0 and of s1 is a plain shift, not a
  // rotation, so bits are lost there.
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
    // t1 and t2 are taken from the old registers first. The assignments then run from h to a, so
    // each register is read before it is overwritten; e must receive d + t1 before d takes the
    // value of c.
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

// ---------------------------------------------------------------------------
// THash_MD5
// ---------------------------------------------------------------------------

namespace {
constexpr uint32_t MD5T[64] = {
    0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
    0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
    0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
    0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
    0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
    0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
    0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
    0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391,
};
}  // namespace

void THash_MD5::Transform(const uint8_t* Block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = GetUInt32LE(Block + 4 * i);
  uint32_t a = FDigest[0], b = FDigest[1], c = FDigest[2], d = FDigest[3];
  static constexpr int shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
  // Each group of 16 steps has its own function f and its own order g of the message words. Step
  // 17 reads word (5 * 17 + 1) & 15 = 6, step 32 word 5 and step 49 word 7. Each factor is odd, so
  // a group uses each of the 16 words once.
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    switch (i / 16) {
      case 0:
        f = (b & c) | (~b & d);
        g = i;
        break;
      case 1:
        f = (d & b) | (~d & c);
        g = (5 * i + 1) & 15;
        break;
      case 2:
        f = b ^ c ^ d;
        g = (3 * i + 5) & 15;
        break;
      default:
        f = c ^ (b | ~d);
        g = (7 * i) & 15;
        break;
    }
    // Unlike the MD4 step, b is added after the rotation, and each of the 64 steps has its own
    // constant. The row of shifts follows the group and the column repeats every four steps.
    uint32_t t = b + ROL(a + f + MD5T[i] + x[g], uint32_t(shifts[i / 16][i & 3]));
    a = d, d = c, c = b, b = t;
  }
  FDigest[0] += a;
  FDigest[1] += b;
  FDigest[2] += c;
  FDigest[3] += d;
}

// ---------------------------------------------------------------------------
// THash_SHA2_224
// ---------------------------------------------------------------------------

void THash_SHA2_224::Initialize() {
  // Runs first because it would otherwise overwrite the start values set below. The block
  // transform is inherited from SHA-256; the eighth word takes part in it even though a 28-byte
  // digest leaves it out.
  THash_SHA2_256::Initialize();
  static constexpr uint32_t iv[8] = {
      0xC1059ED8, 0x367CD507, 0x3070DD17, 0xF70E5939,
      0xFFC00B31, 0x68581511, 0x64F98FA7, 0xBEFA4FA4,
  };
  std::memcpy(FDigest, iv, sizeof(iv));
}

}  // namespace nx
