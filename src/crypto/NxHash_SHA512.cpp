/*
 * Computes SHA-512, and SHA-384 as the same engine with other initial values and a shorter output.
 * HashCore hands input to AbsorbBlocks, which calls Transform for each full 128-byte block and
 * keeps the rest in FBuffer; HashFinal pads through PadBlocks and writes out FDigest. FCount gives
 * both the fill position in FBuffer and the length put in the padding, so it must change only
 * together with the buffer. HashFinal leaves the state used up, and Initialize is needed before
 * the next message.
 */
#include <cstring>

#include "crypto/NxDECUtil.h"
#include "crypto/NxHash.h"
#include "crypto/NxHashBuffer.h"

namespace nx {

NX_DEFINE_CLASS_META(THash_SHA2_512, THashAlgorithm, THash_SHA2_512Class)
NX_DEFINE_CLASS_META(THash_SHA2_384, THash_SHA2_512, THash_SHA2_384Class)

namespace {

constexpr uint64_t SHA512K[80] = {
    0x428A2F98D728AE22ull, 0x7137449123EF65CDull, 0xB5C0FBCFEC4D3B2Full, 0xE9B5DBA58189DBBCull,
    0x3956C25BF348B538ull, 0x59F111F1B605D019ull, 0x923F82A4AF194F9Bull, 0xAB1C5ED5DA6D8118ull,
    0xD807AA98A3030242ull, 0x12835B0145706FBEull, 0x243185BE4EE4B28Cull, 0x550C7DC3D5FFB4E2ull,
    0x72BE5D74F27B896Full, 0x80DEB1FE3B1696B1ull, 0x9BDC06A725C71235ull, 0xC19BF174CF692694ull,
    0xE49B69C19EF14AD2ull, 0xEFBE4786384F25E3ull, 0x0FC19DC68B8CD5B5ull, 0x240CA1CC77AC9C65ull,
    0x2DE92C6F592B0275ull, 0x4A7484AA6EA6E483ull, 0x5CB0A9DCBD41FBD4ull, 0x76F988DA831153B5ull,
    0x983E5152EE66DFABull, 0xA831C66D2DB43210ull, 0xB00327C898FB213Full, 0xBF597FC7BEEF0EE4ull,
    0xC6E00BF33DA88FC2ull, 0xD5A79147930AA725ull, 0x06CA6351E003826Full, 0x142929670A0E6E70ull,
    0x27B70A8546D22FFCull, 0x2E1B21385C26C926ull, 0x4D2C6DFC5AC42AEDull, 0x53380D139D95B3DFull,
    0x650A73548BAF63DEull, 0x766A0ABB3C77B2A8ull, 0x81C2C92E47EDAEE6ull, 0x92722C851482353Bull,
    0xA2BFE8A14CF10364ull, 0xA81A664BBC423001ull, 0xC24B8B70D0F89791ull, 0xC76C51A30654BE30ull,
    0xD192E819D6EF5218ull, 0xD69906245565A910ull, 0xF40E35855771202Aull, 0x106AA07032BBD1B8ull,
    0x19A4C116B8D2D0C8ull, 0x1E376C085141AB53ull, 0x2748774CDF8EEB99ull, 0x34B0BCB5E19B48A8ull,
    0x391C0CB3C5C95A63ull, 0x4ED8AA4AE3418ACBull, 0x5B9CCA4F7763E373ull, 0x682E6FF3D6B2B8A3ull,
    0x748F82EE5DEFB2FCull, 0x78A5636F43172F60ull, 0x84C87814A1F0AB72ull, 0x8CC702081A6439ECull,
    0x90BEFFFA23631E28ull, 0xA4506CEBDE82BDE9ull, 0xBEF9A3F7B2C67915ull, 0xC67178F2E372532Bull,
    0xCA273ECEEA26619Cull, 0xD186B8C721C0C207ull, 0xEADA7DD6CDE0EB1Eull, 0xF57D4F7FEE6ED178ull,
    0x06F067AA72176FBAull, 0x0A637DC5A2C898A6ull, 0x113F9804BEF90DAEull, 0x1B710B35131C471Bull,
    0x28DB77F523047D84ull, 0x32CAAB7B40C72493ull, 0x3C9EBE0A15C9BEBCull, 0x431D67C49C100D4Cull,
    0x4CC5D4BECB3E42B6ull, 0x597F299CFC657E2Aull, 0x5FCB6FAB3AD6FAECull, 0x6C44198C4A475817ull,
};
constexpr uint64_t SHA512IV[8] = {
    0x6A09E667F3BCC908ull, 0xBB67AE8584CAA73Bull, 0x3C6EF372FE94F82Bull, 0xA54FF53A5F1D36F1ull,
    0x510E527FADE682D1ull, 0x9B05688C2B3E6C1Full, 0x1F83D9ABFB41BD6Bull, 0x5BE0CD19137E2179ull,
};
constexpr uint64_t SHA384IV[8] = {
    0xCBBB9D5DC1059ED8ull, 0x629A292A367CD507ull, 0x9159015A3070DD17ull, 0x152FECD8F70E5939ull,
    0x67332667FFC00B31ull, 0x8EB44A8768581511ull, 0xDB0C2E0D64F98FA7ull, 0x47B5481DBEFA4FA4ull,
};

constexpr uint64_t ROR64(uint64_t v, int s) noexcept { return std::rotr(v, s); }

}  // namespace

THash_SHA2_512::~THash_SHA2_512() {
  ProtectBuffer(FBuffer, sizeof(FBuffer));
  ProtectBuffer(FDigest, sizeof(FDigest));
}

void THash_SHA2_512::Initialize() {
  ProtectBuffer(FBuffer, sizeof(FBuffer));
  FCount = 0;
  std::memcpy(FDigest, SHA512IV, sizeof(FDigest));
}

void THash_SHA2_384::Initialize() {
  THash_SHA2_512::Initialize();
  // Has to follow the base call, which resets the buffer and count but also loads the SHA-512
  // initial values.
  std::memcpy(FDigest, SHA384IV, sizeof(FDigest));
}

void THash_SHA2_512::HashCore(const uint8_t* Data, int32_t Offset, int32_t Count) {
  if (Data == nullptr || Count <= 0) return;
  // With an empty buffer, 300 bytes give two blocks transformed straight from Data and 44 bytes
  // left in FBuffer.
  AbsorbBlocks(FBuffer, FCount, Data + Offset, size_t(Count), [this](const uint8_t* b) { Transform(b); });
}

TBytes THash_SHA2_512::HashFinal() {
  // The length field takes 16 bytes, so 111 buffered bytes plus the 0x80 still fit in one block,
  // while 112 need a second.
  PadBlocks(FBuffer, FCount, true, [this](const uint8_t* b) { Transform(b); });
  // The virtual call gives 64 or, for SHA-384, 48. The full 64 bytes are written to words first
  // and then cut, so SHA-384 drops FDigest[6] and FDigest[7]. A derived class must not report more
  // than 64.
  TBytes digest(static_cast<size_t>(Get_HashSize()));
  uint8_t words[sizeof(FDigest)];
  for (size_t i = 0; i < 8; ++i) PutUInt64BE(words + 8 * i, FDigest[i]);
  std::memcpy(digest.data(), words, digest.size());
  ProtectBuffer(words, sizeof(words));
  return digest;
}

void THash_SHA2_512::Transform(const uint8_t* Block) {
  uint64_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = GetUInt64BE(Block + 8 * i);
  // Expands the 16 block words to 80. The order must ascend, since each word draws on earlier
  // ones: w[16] uses w[0], w[1], w[9] and w[14].
  for (int i = 16; i < 80; ++i) {
    uint64_t s0 = ROR64(w[i - 15], 1) ^ ROR64(w[i - 15], 8) ^ (w[i - 15] >> 7);
    uint64_t s1 = ROR64(w[i - 2], 19) ^ ROR64(w[i - 2], 61) ^ (w[i - 2] >> 6);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint64_t a = FDigest[0], b = FDigest[1], c = FDigest[2], d = FDigest[3];
  uint64_t e = FDigest[4], f = FDigest[5], g = FDigest[6], h = FDigest[7];
  for (int i = 0; i < 80; ++i) {
    // In the bitwise choice, a 1 bit in e takes the bit of f and a 0 bit that of g. The sums wrap
    // modulo 2^64, as the algorithm requires.
    uint64_t t1 = h + (ROR64(e, 14) ^ ROR64(e, 18) ^ ROR64(e, 41)) + ((e & f) ^ (~e & g)) + SHA512K[i] + w[i];
    // The last term is the bitwise majority of a, b and c.
    uint64_t t2 = (ROR64(a, 28) ^ ROR64(a, 34) ^ ROR64(a, 39)) + ((a & b) ^ (a & c) ^ (b & c));
    // The assignments run from h back to a so that each reads its neighbour's old value; e must
    // take d before d is overwritten by c.
    h = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
  }
  // Adding the old state to the result chains the blocks and keeps the rounds from simply being
  // run backwards.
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
