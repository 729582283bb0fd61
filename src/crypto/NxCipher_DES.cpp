/*
 * Implements single DES and triple DES on top of one shared block routine. Init expands the key
 * into round-key schedules of 32 words each, laid end to end in FUser, and Encode and Decode then
 * only choose which schedules CryptBlock runs over the eight bytes at hand. Decryption uses the
 * same rounds as encryption with the round keys in reverse order, so each direction has its own
 * precomputed schedule. Init has to run before Encode or Decode, since they read FUser without
 * checking it.
 */
#include <array>

#include "crypto/NxCipher.h"
#include "crypto/NxDECUtil.h"

namespace nx {

NX_DEFINE_CLASS_META(TCipher_1DES, TSymmetricAlgorithm, TCipher_1DESClass)
NX_DEFINE_CLASS_META(TCipher_3DES, TCipher_1DES, TCipher_3DESClass)

namespace {

// The tables of the standard; bit positions count from 1 at the most
// significant bit.
constexpr uint8_t IP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                            62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                            57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                            61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
constexpr uint8_t PC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                             10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                             63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                             14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t PC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                             26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                             51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr uint8_t P[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                           2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// These rotations add up to 28, the width of a key half, so both halves are back at their starting
// position after round 16.
constexpr uint8_t Shifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
constexpr uint8_t SBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2, 8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7, 2,  12, 1,  10, 14, 9, 10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4, 3,  15, 0,  6,  10, 1, 13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7, 8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6, 1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// Output bit k (from the top of an n-bit result) is input bit Table[k] (from
// the top of an InBits-bit input).
template <class TTable>
constexpr uint64_t Permute(uint64_t In, int InBits, const TTable& Table) {
  uint64_t out = 0;
  // Table entries count from 1, so entry 1 shifts by InBits - 1 and picks the top bit. The first
  // entry of IP is 58, which makes bit 64 - 58 = 6 of the input the top output bit. The table's
  // length sets the width of the result.
  for (uint8_t bit : Table) out = (out << 1) | ((In >> (InBits - bit)) & 1);
  return out;
}

constexpr std::array<uint8_t, 64> InverseIP() {
  std::array<uint8_t, 64> fp{};
  // Swaps index and value: IP[0] is 58, so fp[57] becomes 1, and applying FP after IP gives the
  // input back.
  for (int i = 0; i < 64; ++i) fp[IP[i] - 1] = uint8_t(i + 1);
  return fp;
}
constexpr auto FP = InverseIP();

// The S-boxes followed by P: SP[i][v] is the round function's contribution
// of S-box i for the 6-bit input v.
constexpr auto SP = [] {
  std::array<std::array<uint32_t, 64>, 8> sp{};
  for (int i = 0; i < 8; ++i)
    for (int v = 0; v < 64; ++v) {
      // The outer two of the six bits choose the row, the middle four the column. For v = 37
      // (binary 100101) the row is 3 and the column 2, so entry 50 is read, which is 8 in the
      // first box.
      int row = ((v >> 4) & 2) | (v & 1), col = (v >> 1) & 15;
      uint32_t pre = uint32_t(SBoxes[i][row * 16 + col]) << (28 - 4 * i);
      uint32_t out = 0;
      // Moves each bit of pre to its place after P. The 8 of the example above gives pre =
      // 0x80000000 for i = 0; P[8] is 1, so that bit lands at 31 - 8 = 23 and SP[0][37] is
      // 0x00800000.
      for (int j = 0; j < 32; ++j) out |= ((pre >> (32 - P[j])) & 1u) << (31 - j);
      sp[size_t(i)][size_t(v)] = out;
    }
  return sp;
}();

constexpr int RoundKeyWords = 32;  // 16 rounds, 48 bits in two 24-bit words

// The 16 round keys of Key (8 bytes, parity ignored), forwards or backwards.
void BuildSchedule(const uint8_t* Key, bool Decrypt, uint32_t* Schedule) {
  // PC1 names no multiple of 8, so the lowest bit of each key byte is dropped here.
  uint64_t cd = Permute(GetUInt64BE(Key), 64, PC1);
  uint32_t c = uint32_t(cd >> 28), d = uint32_t(cd & 0xFFFFFFF);
  for (int r = 0; r < 16; ++r) {
    for (int s = 0; s < Shifts[r]; ++s) {
      // A 28-bit rotation inside a 32-bit word: the bit leaving position 27 comes back through the
      // right shift, and the mask clears the copy above it. Without the mask the stray bits would
      // spoil the next rotation.
      c = ((c << 1) | (c >> 27)) & 0xFFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0xFFFFFFF;
    }
    uint64_t k = Permute((uint64_t(c) << 28) | d, 56, PC2);
    // The keys are generated in encryption order in both cases and only their place differs. For
    // decryption the first key goes to slot 15, words 30 and 31, so CryptBlock reaches it last.
    int slot = Decrypt ? 15 - r : r;
    Schedule[2 * slot] = uint32_t(k >> 24);
    Schedule[2 * slot + 1] = uint32_t(k & 0xFFFFFF);
  }
}

uint32_t RoundFunction(uint32_t R, const uint32_t* K) noexcept {
  uint32_t f = 0;
  for (int i = 0; i < 8; ++i) {
    // Neighbouring groups share two bits. For i = 0 the count -1 becomes 31, which brings the
    // lowest bit of R to the front, followed by its top five bits.
    uint32_t e = std::rotl(R, (4 * i - 1) & 31) >> 26;  // expansion: 6 bits from bit 4i on
    // The first key word serves S-boxes 0 to 3 and the second 4 to 7. For i = 5 this takes bits 12
    // to 17 of K[1].
    uint32_t k = (K[i >> 2] >> (18 - 6 * (i & 3))) & 63;
    f ^= SP[size_t(i)][e ^ k];
  }
  return f;
}

void CryptBlock(uint8_t* Block, const uint32_t* Schedule) noexcept {
  uint64_t x = Permute(GetUInt64BE(Block), 64, IP);
  uint32_t l = uint32_t(x >> 32), r = uint32_t(x);
  for (int round = 0; round < 16; ++round) {
    uint32_t t = r;
    r = l ^ RoundFunction(r, Schedule + 2 * round);
    l = t;
  }
  // The halves are joined with r on top, which takes back the swap of the last round. This is what
  // lets the same routine decrypt when it is given the reversed schedule.
  PutUInt64BE(Block, Permute((uint64_t(r) << 32) | l, 64, FP));
}

}  // namespace

void TCipher_1DES::Init(const TBytes& Key, const uint8_t* IV) {
  InitBegin(static_cast<int32_t>(Key.size()));
  // The schedules' order in FUser is a contract with Encode, which reads from word 0, and Decode,
  // which reads from word 32. BuildSchedule takes eight bytes from the key pointer.
  BuildSchedule(Key.data(), false, FUser.data());
  BuildSchedule(Key.data(), true, FUser.data() + RoundKeyWords);
  InitEnd(IV);
}

void TCipher_1DES::Encode(uint8_t* Block, int32_t Offset) {
  // Offset counts 32-bit words, so Offset 2 addresses the next eight-byte block.
  CryptBlock(Block + 4 * Offset, FUser.data());
}

void TCipher_1DES::Decode(uint8_t* Block, int32_t Offset) {
  CryptBlock(Block + 4 * Offset, FUser.data() + RoundKeyWords);
}

void TCipher_3DES::Init(const TBytes& Key, const uint8_t* IV) {
  InitBegin(static_cast<int32_t>(Key.size()));
  const uint8_t* k1 = Key.data();
  const uint8_t* k2 = Key.data() + 8;
  // Any size other than 24 reuses the first key as the third, which is the two-key form of triple
  // DES.
  const uint8_t* k3 = Key.size() == 24 ? Key.data() + 16 : k1;
  uint32_t* s = FUser.data();
  // Schedules 0 to 2 are the encryption passes: k1 forwards, k2 backwards, k3 forwards. Schedules
  // 3 to 5 undo them from the last to the first, each with its direction reversed. Together they
  // fill 192 words of FUser.
  BuildSchedule(k1, false, s);
  BuildSchedule(k2, true, s + RoundKeyWords);
  BuildSchedule(k3, false, s + 2 * RoundKeyWords);
  BuildSchedule(k3, true, s + 3 * RoundKeyWords);
  BuildSchedule(k2, false, s + 4 * RoundKeyWords);
  BuildSchedule(k1, true, s + 5 * RoundKeyWords);
  InitEnd(IV);
}

void TCipher_3DES::Encode(uint8_t* Block, int32_t Offset) {
  uint8_t* p = Block + 4 * Offset;
  // Because the middle pass runs backwards, equal k1 and k2 cancel out and leave single DES under
  // k3.
  for (int i = 0; i < 3; ++i) CryptBlock(p, FUser.data() + i * RoundKeyWords);
}

void TCipher_3DES::Decode(uint8_t* Block, int32_t Offset) {
  uint8_t* p = Block + 4 * Offset;
  for (int i = 3; i < 6; ++i) CryptBlock(p, FUser.data() + i * RoundKeyWords);
}

}  // namespace nx
