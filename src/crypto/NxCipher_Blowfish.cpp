/*
 * Runs the 16-round Blowfish network for two ciphers that differ in the byte order of the block,
 * sharing the helpers in the blowfish namespace. Keying loads the initial tables into FUser, mixes
 * in the key and then re-encrypts the whole state; each step works on what the previous one left,
 * so the order is fixed. Encode and Decode afterwards only read that schedule. The salted InitEx
 * replaces the plain expansion and can also continue from a schedule that is already keyed.
 */
#include <cstring>

#include "crypto/NxCipher.h"
#include "crypto/NxCipher_BlowfishTables.h"
#include "crypto/NxDECUtil.h"

namespace nx {

NX_DEFINE_CLASS_META(TCipher_Blowfish, TSymmetricAlgorithm, TCipher_BlowfishClass)
NX_DEFINE_CLASS_META(TCipher_BlowfishLE, TSymmetricAlgorithm, TCipher_BlowfishClass)

namespace blowfish {

// The key schedule: S-boxes at words 0..1023, P-array at 1024..1041.
constexpr size_t PIndex = 1024;
// 1024 S-box words plus the 18 words of the P-array.
constexpr size_t ScheduleWords = 1042;

inline uint32_t F(const uint32_t* S, uint32_t x) noexcept {
  return ((S[x >> 24] + S[256 + ((x >> 16) & 0xFF)]) ^ S[512 + ((x >> 8) & 0xFF)]) +
         S[768 + (x & 0xFF)];
}

// Each pass does two rounds, updating the halves in turn instead of swapping them. P[0] is applied
// before the loop, P[1] to P[16] within it and P[17] after.
void EncryptWords(const uint32_t* User, uint32_t& Left, uint32_t& Right) noexcept {
  const uint32_t* P = User + PIndex;
  uint32_t l = Left ^ P[0], r = Right;
  for (int i = 0; i < 16; i += 2) {
    r ^= F(User, l) ^ P[i + 1];
    l ^= F(User, r) ^ P[i + 2];
  }
  // The halves leave crossed over, so DecryptWords finds the one masked with P[17] in Left.
  Left = r ^ P[17];
  Right = l;
}

// The same network with the P-array taken backwards; F needs no inverse because xoring the same
// value twice cancels it.
void DecryptWords(const uint32_t* User, uint32_t& Left, uint32_t& Right) noexcept {
  const uint32_t* P = User + PIndex;
  uint32_t l = Left ^ P[17], r = Right;
  for (int i = 16; i > 0; i -= 2) {
    r ^= F(User, l) ^ P[i];
    l ^= F(User, r) ^ P[i - 1];
  }
  Left = r ^ P[0];
  Right = l;
}

void LoadInitialState(uint32_t* User) noexcept {
  std::memcpy(User, InitS, sizeof(InitS));
  std::memcpy(User + PIndex, InitP, sizeof(InitP));
}

// XORs the P-array with the key, read cyclically as big-endian words.
void MixKey(uint32_t* User, const uint8_t* Key, size_t KeyLength) noexcept {
  // The position runs on from word to word and wraps byte by byte, so a 5-byte key gives the words
  // k0 k1 k2 k3, then k4 k0 k1 k2. KeyLength must not be 0, as it is the modulus.
  size_t k = 0;
  for (size_t i = 0; i < 18; ++i) {
    uint32_t w = 0;
    for (int b = 0; b < 4; ++b) {
      w = (w << 8) | Key[k];
      k = (k + 1) % KeyLength;
    }
    User[PIndex + i] ^= w;
  }
}

// Replaces the P-array and then the S-boxes pairwise with the running
// encryption of the zero block.
void ExpandState(uint32_t* User) noexcept {
  uint32_t l = 0, r = 0;
  for (size_t i = PIndex; i < ScheduleWords; i += 2) {
    // Each result is stored before the next encryption, which already uses the replaced entries
    // and takes the last output as its input. Neither the order nor the chaining of l and r across
    // the two loops may change.
    EncryptWords(User, l, r);
    User[i] = l;
    User[i + 1] = r;
  }
  for (size_t i = 0; i < PIndex; i += 2) {
    EncryptWords(User, l, r);
    User[i] = l;
    User[i + 1] = r;
  }
}

}  // namespace blowfish

void TCipher_Blowfish::Init(const TBytes& Key, const uint8_t* IV) {
  InitBegin(static_cast<int32_t>(Key.size()));
  blowfish::LoadInitialState(FUser.data());
  blowfish::MixKey(FUser.data(), Key.data(), Key.size());
  blowfish::ExpandState(FUser.data());
  InitEnd(IV);
}

void TCipher_Blowfish::Encode(uint8_t* Block, int32_t Offset) {
  // Offset counts 4-byte words, not blocks: 2 selects the block at byte 8.
  uint8_t* p = Block + 4 * Offset;
  uint32_t l = GetUInt32BE(p), r = GetUInt32BE(p + 4);
  blowfish::EncryptWords(FUser.data(), l, r);
  PutUInt32BE(p, l);
  PutUInt32BE(p + 4, r);
}

void TCipher_Blowfish::Decode(uint8_t* Block, int32_t Offset) {
  uint8_t* p = Block + 4 * Offset;
  uint32_t l = GetUInt32BE(p), r = GetUInt32BE(p + 4);
  blowfish::DecryptWords(FUser.data(), l, r);
  PutUInt32BE(p, l);
  PutUInt32BE(p + 4, r);
}

// ---------------------------------------------------------------------------
// TCipher_BlowfishLE
// ---------------------------------------------------------------------------

namespace blowfish {

// ExpandState with a salt: before each encryption the running block is
// xored with the next two salt words (big-endian, taken cyclically).
void ExpandStateSalted(uint32_t* User, const uint8_t* Salt, size_t SaltWords) noexcept {
  uint32_t l = 0, r = 0;
  size_t k = 0;
  // The salt position is shared by both fills. With a 16-byte salt the 18 P-array words use 18
  // salt words, so the S-boxes start at salt word 2.
  auto next = [&] {
    uint32_t w = GetUInt32BE(Salt + 4 * k);
    k = (k + 1) % SaltWords;
    return w;
  };
  auto fill = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; i += 2) {
      l ^= next();
      r ^= next();
      EncryptWords(User, l, r);
      User[i] = l;
      User[i + 1] = r;
    }
  };
  fill(PIndex, ScheduleWords);
  fill(0, PIndex);
}

}  // namespace blowfish

void TCipher_BlowfishLE::Init(const TBytes& Key, const uint8_t* IV) {
  InitBegin(static_cast<int32_t>(Key.size()));
  blowfish::LoadInitialState(FUser.data());
  // The expansion does not load the initial state itself, so that must be done first.
  InitEx(Key);
  InitEnd(IV);
}

void TCipher_BlowfishLE::CheckExpansionKey(const TBytes& Key) const {
  // An empty key would make MixKey take a remainder by zero.
  if (Key.empty())
    throw Exception(Format(SInvalidKeySize, ClassName().c_str(), FLegalKeySizes->MinSize / 8,
                           FLegalKeySizes->MaxSize / 8));
}

void TCipher_BlowfishLE::InitEx(const TBytes& Key) {
  CheckExpansionKey(Key);
  blowfish::MixKey(FUser.data(), Key.data(), Key.size());
  blowfish::ExpandState(FUser.data());
}

void TCipher_BlowfishLE::InitEx(const TBytes& Key, const TBytes& Salt) {
  // Both arguments are checked before the schedule is touched, so a rejected call leaves it as it
  // was.
  if (Salt.empty() || Salt.size() % 4 != 0) throw Exception(SInvalidIV);
  CheckExpansionKey(Key);
  const bool fresh = !FInitialized;
  // Only an unkeyed object starts from the initial tables; a keyed one expands its current
  // schedule further, which is what lets the Eksblowfish steps be chained.
  if (fresh) {
    Protect();
    blowfish::LoadInitialState(FUser.data());
  }
  blowfish::MixKey(FUser.data(), Key.data(), Key.size());
  blowfish::ExpandStateSalted(FUser.data(), Salt.data(), Salt.size() / 4);
  if (fresh) InitEnd(nullptr);
}

void TCipher_BlowfishLE::Encode(uint8_t* Block, int32_t Offset) {
  uint8_t* p = Block + 4 * Offset;
  // Only the block is little-endian; key and salt words are still read big-endian.
  uint32_t l = GetUInt32LE(p), r = GetUInt32LE(p + 4);
  blowfish::EncryptWords(FUser.data(), l, r);
  PutUInt32LE(p, l);
  PutUInt32LE(p + 4, r);
}

void TCipher_BlowfishLE::Decode(uint8_t* Block, int32_t Offset) {
  uint8_t* p = Block + 4 * Offset;
  uint32_t l = GetUInt32LE(p), r = GetUInt32LE(p + 4);
  blowfish::DecryptWords(FUser.data(), l, r);
  PutUInt32LE(p, l);
  PutUInt32LE(p + 4, r);
}

}  // namespace nx
