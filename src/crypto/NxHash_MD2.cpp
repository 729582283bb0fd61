/*
 * Computes MD2 over 16-byte blocks, keeping the chaining state in the first 16 bytes of X and a
 * running checksum in FCheckSum. HashCore gathers bytes in FBuffer and passes each full block to
 * Transform, which updates both. HashFinal pads, then transforms the checksum as one extra block.
 * Both states must start at zero, so Initialize has to run before another message.
 */
#include <cstring>

#include "crypto/NxDECUtil.h"
#include "crypto/NxHash.h"

namespace nx {

NX_DEFINE_CLASS_META(THash_MD2, THashAlgorithm, THash_MD2Class)

namespace {

// The substitution of MD2: a permutation of 0..255 drawn from the digits of pi.
constexpr uint8_t MD2S[256] = {
     41,  46,  67, 201, 162, 216, 124,   1,  61,  54,  84, 161, 236, 240,   6,  19,
     98, 167,   5, 243, 192, 199, 115, 140, 152, 147,  43, 217, 188,  76, 130, 202,
     30, 155,  87,  60, 253, 212, 224,  22, 103,  66, 111,  24, 138,  23, 229,  18,
    190,  78, 196, 214, 218, 158, 222,  73, 160, 251, 245, 142, 187,  47, 238, 122,
    169, 104, 121, 145,  21, 178,   7,  63, 148, 194,  16, 137,  11,  34,  95,  33,
    128, 127,  93, 154,  90, 144,  50,  39,  53,  62, 204, 231, 191, 247, 151,   3,
    255,  25,  48, 179,  72, 165, 181, 209, 215,  94, 146,  42, 172,  86, 170, 198,
     79, 184,  56, 210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116,   4, 241,
     69, 157, 112,  89, 100, 113, 135,  32, 134,  91, 207, 101, 230,  45, 168,   2,
     27,  96,  37, 173, 174, 176, 185, 246,  28,  70,  97, 105,  52,  64, 126,  15,
     85,  71, 163,  35, 221,  81, 175,  58, 195,  92, 249, 206, 186, 197, 234,  38,
     44,  83,  13, 110, 133,  40, 132,   9, 211, 223, 205, 244,  65, 129,  77,  82,
    106, 220,  55, 200, 108, 193, 171, 250,  36, 225, 123,   8,  12, 189, 177,  74,
    120, 136, 149, 139, 227,  99, 232, 109, 233, 203, 213, 254,  59,   0,  29,  57,
    242, 239, 183,  14, 102,  88, 208, 228, 166, 119, 114, 248, 235, 117,  75,  10,
     49,  68,  80, 180, 143, 237,  31,  26, 219, 153, 141,  51, 159,  17, 131,  20,
};

}  // namespace

THash_MD2::~THash_MD2() {
  ProtectBuffer(FBuffer, sizeof(FBuffer));
  ProtectBuffer(FCheckSum, sizeof(FCheckSum));
  ProtectBuffer(X, sizeof(X));
}

void THash_MD2::Initialize() {
  ProtectBuffer(FBuffer, sizeof(FBuffer));
  ProtectBuffer(FCheckSum, sizeof(FCheckSum));
  ProtectBuffer(X, sizeof(X));
  FCount = 0;
}

void THash_MD2::Transform(const uint8_t* Block) {
  // The checksum, with the published correction: each byte is xored with the
  // substitution of the message byte xor the previously updated checksum byte.
  uint8_t l = FCheckSum[15];
  for (int j = 0; j < 16; ++j) {
    FCheckSum[j] ^= MD2S[Block[j] ^ l];
    l = FCheckSum[j];
  }
  // X becomes three parts: the old state, the block, and the xor of the two. Only the first part
  // matters to the next block, as the others are reloaded here.
  for (int j = 0; j < 16; ++j) {
    X[16 + j] = Block[j];
    X[32 + j] = uint8_t(X[16 + j] ^ X[j]);
  }
  uint8_t t = 0;
  for (int round = 0; round < 18; ++round) {
    // Each new byte selects the substitution for the next. From a zero state and block, X[0]
    // becomes MD2S[0] = 41, then X[1] becomes MD2S[41] = 66.
    for (uint8_t& x : X) t = x ^= MD2S[t];
    t = uint8_t(t + round);
  }
}

void THash_MD2::HashCore(const uint8_t* Data, int32_t Offset, int32_t Count) {
  if (Data == nullptr || Count <= 0) return;
  const uint8_t* p = Data + Offset;
  for (int32_t i = 0; i < Count; ++i) {
    FBuffer[FCount % 16] = p[i];
    // FCount may wrap at 2^32: that is a multiple of 16, so the position in the block stays right.
    if (++FCount % 16 == 0) Transform(FBuffer);
  }
}

TBytes THash_MD2::HashFinal() {
  // Padding is 1 to 16 bytes, each holding the pad length: 3 buffered bytes get 13 bytes of 13,
  // and an empty buffer gets a whole block of 16s.
  const uint8_t pad = uint8_t(16 - FCount % 16);
  std::memset(FBuffer + FCount % 16, pad, pad);
  Transform(FBuffer);
  uint8_t sum[16];
  // Copied after the padding block so that the checksum covers it. Transform changes FCheckSum
  // before loading the block into X, so passing FCheckSum itself would load altered bytes.
  std::memcpy(sum, FCheckSum, 16);
  Transform(sum);
  ProtectBuffer(sum, sizeof(sum));
  return TBytes(X, X + 16);
}

}  // namespace nx
