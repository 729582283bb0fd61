/*
 * Expands a key into 16 masking and 16 rotation subkeys in FUser, then runs a Feistel network of
 * 12 or 16 rounds over 8-byte blocks. Init calls ScheduleHalf twice on the same working bytes, the
 * first result giving the masks and the second the rotations. Encode and Decode share Round and
 * differ only in the direction in which they walk the subkeys. Both depend on the FRounds that
 * Init chose from the key length.
 */
#include <cstring>

#include "crypto/NxCipher.h"
#include "crypto/NxCipher_Cast128Tables.h"
#include "crypto/NxDECUtil.h"

namespace nx {

NX_DEFINE_CLASS_META(TCipher_Cast128, TSymmetricAlgorithm, TCipher_Cast128Class)

namespace {

using cast128::S;

// The schedule: 16 masking subkeys, then 16 rotation subkeys.
constexpr int RotationIndex = 16;

// One half of the key schedule: from the key bytes x derives four new words
// into z, four subkeys, x anew from z, and four more subkeys (16 in all).
void ScheduleHalf(uint8_t* x, uint8_t* z, uint32_t* K) {
  // Offsets are in bytes, so x and z can be written as big-endian words and indexed as single
  // bytes.
  auto word = [](const uint8_t* a, int i) { return GetUInt32BE(a + i); };
  auto put = [](uint8_t* a, int i, uint32_t v) { PutUInt32BE(a + i, v); };
  // S[4] to S[7] serve the key schedule only; Round uses S[0] to S[3].
  const uint32_t* S5 = S[4];
  const uint32_t* S6 = S[5];
  const uint32_t* S7 = S[6];
  const uint32_t* S8 = S[7];
  // The lines cannot be reordered: from the second on, each reads z bytes that an earlier one has
  // just written.
  auto xToZ = [&] {
    put(z, 0, word(x, 0) ^ S5[x[0xD]] ^ S6[x[0xF]] ^ S7[x[0xC]] ^ S8[x[0xE]] ^ S7[x[0x8]]);
    put(z, 4, word(x, 8) ^ S5[z[0x0]] ^ S6[z[0x2]] ^ S7[z[0x1]] ^ S8[z[0x3]] ^ S8[x[0xA]]);
    put(z, 8, word(x, 12) ^ S5[z[0x7]] ^ S6[z[0x6]] ^ S7[z[0x5]] ^ S8[z[0x4]] ^ S5[x[0x9]]);
    put(z, 12, word(x, 4) ^ S5[z[0xA]] ^ S6[z[0x9]] ^ S7[z[0xB]] ^ S8[z[0x8]] ^ S6[x[0xB]]);
  };
  auto zToX = [&] {
    put(x, 0, word(z, 8) ^ S5[z[0x5]] ^ S6[z[0x7]] ^ S7[z[0x4]] ^ S8[z[0x6]] ^ S7[z[0x0]]);
    put(x, 4, word(z, 0) ^ S5[x[0x0]] ^ S6[x[0x2]] ^ S7[x[0x1]] ^ S8[x[0x3]] ^ S8[z[0x2]]);
    put(x, 8, word(z, 4) ^ S5[x[0x7]] ^ S6[x[0x6]] ^ S7[x[0x5]] ^ S8[x[0x4]] ^ S5[z[0x1]]);
    put(x, 12, word(z, 12) ^ S5[x[0xA]] ^ S6[x[0x9]] ^ S7[x[0xB]] ^ S8[x[0x8]] ^ S6[z[0x3]]);
  };
  xToZ();
  K[0] = S5[z[0x8]] ^ S6[z[0x9]] ^ S7[z[0x7]] ^ S8[z[0x6]] ^ S5[z[0x2]];
  K[1] = S5[z[0xA]] ^ S6[z[0xB]] ^ S7[z[0x5]] ^ S8[z[0x4]] ^ S6[z[0x6]];
  K[2] = S5[z[0xC]] ^ S6[z[0xD]] ^ S7[z[0x3]] ^ S8[z[0x2]] ^ S7[z[0x9]];
  K[3] = S5[z[0xE]] ^ S6[z[0xF]] ^ S7[z[0x1]] ^ S8[z[0x0]] ^ S8[z[0xC]];
  zToX();
  K[4] = S5[x[0x3]] ^ S6[x[0x2]] ^ S7[x[0xC]] ^ S8[x[0xD]] ^ S5[x[0x8]];
  K[5] = S5[x[0x1]] ^ S6[x[0x0]] ^ S7[x[0xE]] ^ S8[x[0xF]] ^ S6[x[0xD]];
  K[6] = S5[x[0x7]] ^ S6[x[0x6]] ^ S7[x[0x8]] ^ S8[x[0x9]] ^ S7[x[0x3]];
  K[7] = S5[x[0x5]] ^ S6[x[0x4]] ^ S7[x[0xA]] ^ S8[x[0xB]] ^ S8[x[0x7]];
  // Works on the x that zToX has just rebuilt, so these subkeys differ from the first four. The
  // final x stays in the caller's array as the start of the next call.
  xToZ();
  K[8] = S5[z[0x3]] ^ S6[z[0x2]] ^ S7[z[0xC]] ^ S8[z[0xD]] ^ S5[z[0x9]];
  K[9] = S5[z[0x1]] ^ S6[z[0x0]] ^ S7[z[0xE]] ^ S8[z[0xF]] ^ S6[z[0xC]];
  K[10] = S5[z[0x7]] ^ S6[z[0x6]] ^ S7[z[0x8]] ^ S8[z[0x9]] ^ S7[z[0x2]];
  K[11] = S5[z[0x5]] ^ S6[z[0x4]] ^ S7[z[0xA]] ^ S8[z[0xB]] ^ S8[z[0x6]];
  zToX();
  K[12] = S5[x[0x8]] ^ S6[x[0x9]] ^ S7[x[0x7]] ^ S8[x[0x6]] ^ S5[x[0x3]];
  K[13] = S5[x[0xA]] ^ S6[x[0xB]] ^ S7[x[0x5]] ^ S8[x[0x4]] ^ S6[x[0x7]];
  K[14] = S5[x[0xC]] ^ S6[x[0xD]] ^ S7[x[0x3]] ^ S8[x[0x2]] ^ S7[x[0x8]];
  K[15] = S5[x[0xE]] ^ S6[x[0xF]] ^ S7[x[0x1]] ^ S8[x[0x0]] ^ S8[x[0xD]];
}

// The three round functions, chosen by round number mod 3.
inline uint32_t Round(int Type, uint32_t D, uint32_t Km, uint32_t Kr) noexcept {
  const uint32_t* S1 = S[0];
  const uint32_t* S2 = S[1];
  const uint32_t* S3 = S[2];
  const uint32_t* S4 = S[3];
  uint32_t i;
  // The types differ in how the mask joins D (add, xor, subtract) and in the order of the
  // operations on the table words. Sums and differences rely on unsigned wraparound modulo 2^32.
  switch (Type) {
    case 0:
      i = ROL(Km + D, Kr);
      return ((S1[i >> 24] ^ S2[(i >> 16) & 0xFF]) - S3[(i >> 8) & 0xFF]) + S4[i & 0xFF];
    case 1:
      i = ROL(Km ^ D, Kr);
      return ((S1[i >> 24] - S2[(i >> 16) & 0xFF]) + S3[(i >> 8) & 0xFF]) ^ S4[i & 0xFF];
    default:
      i = ROL(Km - D, Kr);
      return ((S1[i >> 24] + S2[(i >> 16) & 0xFF]) ^ S3[(i >> 8) & 0xFF]) - S4[i & 0xFF];
  }
}

}  // namespace

void TCipher_Cast128::Init(const TBytes& Key, const uint8_t* IV) {
  InitBegin(static_cast<int32_t>(Key.size()));
  // A 10-byte key gets 12 rounds, an 11-byte key 16.
  FRounds = Key.size() <= 10 ? 12 : 16;
  // Zero filling pads short keys at the end: a 5-byte key leaves x[5] to x[15] zero. The copy
  // below relies on a key of at most 16 bytes.
  uint8_t x[16]{}, z[16]{};
  std::memcpy(x, Key.data(), Key.size());
  uint32_t k[32];
  ScheduleHalf(x, z, k);
  // Continues from the x left by the first call, so the two calls cannot be swapped or given a
  // fresh copy of the key.
  ScheduleHalf(x, z, k + 16);
  for (int i = 0; i < 16; ++i) {
    FUser[size_t(i)] = k[i];
    // Keeps the low five bits, a rotation of 0 to 31: 0x25 becomes 5.
    FUser[size_t(RotationIndex + i)] = k[16 + i] & 31;
  }
  // These arrays still hold the key and values derived from it, so this must follow the copy into
  // FUser.
  ProtectBuffer(x, sizeof(x));
  ProtectBuffer(z, sizeof(z));
  ProtectBuffer(k, sizeof(k));
  InitEnd(IV);
}

void TCipher_Cast128::Encode(uint8_t* Block, int32_t Offset) {
  uint8_t* p = Block + 4 * Offset;
  uint32_t l = GetUInt32BE(p), r = GetUInt32BE(p + 4);
  // With 12 rounds, subkeys 12 to 15 of each kind are computed but not used.
  for (int i = 0; i < FRounds; ++i) {
    uint32_t t = r;
    r = l ^ Round(i % 3, r, FUser[size_t(i)], FUser[size_t(RotationIndex + i)]);
    l = t;
  }
  // Written with the halves swapped, so Decode can run the same step on them and get each round
  // undone.
  PutUInt32BE(p, r);
  PutUInt32BE(p + 4, l);
}

void TCipher_Cast128::Decode(uint8_t* Block, int32_t Offset) {
  uint8_t* p = Block + 4 * Offset;
  uint32_t l = GetUInt32BE(p), r = GetUInt32BE(p + 4);
  // The round type comes from i, not from a count of passes, so each round meets the type and
  // subkeys it was encrypted with: 12 rounds start at i = 11, type 2.
  for (int i = FRounds - 1; i >= 0; --i) {
    uint32_t t = r;
    r = l ^ Round(i % 3, r, FUser[size_t(i)], FUser[size_t(RotationIndex + i)]);
    l = t;
  }
  PutUInt32BE(p, r);
  PutUInt32BE(p + 4, l);
}

}  // namespace nx
