/*
 * Implements the block cipher RC2 and the stream cipher RC4, both of which lay their key state as
 * bytes over the FUser words. RC2 expands its key once to 128 bytes, and Encode and Decode walk
 * the resulting 64 key words forwards or backwards. RC4 keeps a 256-byte permutation that changes
 * with each byte coded, and a saved copy behind it from which RestoreState rewinds the stream.
 * Both need Init before any coding.
 */
#include <cstring>

#include "crypto/NxCipher.h"
#include "crypto/NxDECUtil.h"

namespace nx {

NX_DEFINE_CLASS_META(TCipher_RC2, TSymmetricAlgorithm, TCipher_RC2Class)
NX_DEFINE_CLASS_META(TCipher_RC4, TSymmetricAlgorithm, TCipher_RC4Class)

// ---------------------------------------------------------------------------
// RC2
// ---------------------------------------------------------------------------

namespace {

// The key-expansion permutation of RC2, from the digits of pi.
constexpr uint8_t PiTable[256] = {
    0xD9, 0x78, 0xF9, 0xC4, 0x19, 0xDD, 0xB5, 0xED, 0x28, 0xE9, 0xFD, 0x79,
    0x4A, 0xA0, 0xD8, 0x9D, 0xC6, 0x7E, 0x37, 0x83, 0x2B, 0x76, 0x53, 0x8E,
    0x62, 0x4C, 0x64, 0x88, 0x44, 0x8B, 0xFB, 0xA2, 0x17, 0x9A, 0x59, 0xF5,
    0x87, 0xB3, 0x4F, 0x13, 0x61, 0x45, 0x6D, 0x8D, 0x09, 0x81, 0x7D, 0x32,
    0xBD, 0x8F, 0x40, 0xEB, 0x86, 0xB7, 0x7B, 0x0B, 0xF0, 0x95, 0x21, 0x22,
    0x5C, 0x6B, 0x4E, 0x82, 0x54, 0xD6, 0x65, 0x93, 0xCE, 0x60, 0xB2, 0x1C,
    0x73, 0x56, 0xC0, 0x14, 0xA7, 0x8C, 0xF1, 0xDC, 0x12, 0x75, 0xCA, 0x1F,
    0x3B, 0xBE, 0xE4, 0xD1, 0x42, 0x3D, 0xD4, 0x30, 0xA3, 0x3C, 0xB6, 0x26,
    0x6F, 0xBF, 0x0E, 0xDA, 0x46, 0x69, 0x07, 0x57, 0x27, 0xF2, 0x1D, 0x9B,
    0xBC, 0x94, 0x43, 0x03, 0xF8, 0x11, 0xC7, 0xF6, 0x90, 0xEF, 0x3E, 0xE7,
    0x06, 0xC3, 0xD5, 0x2F, 0xC8, 0x66, 0x1E, 0xD7, 0x08, 0xE8, 0xEA, 0xDE,
    0x80, 0x52, 0xEE, 0xF7, 0x84, 0xAA, 0x72, 0xAC, 0x35, 0x4D, 0x6A, 0x2A,
    0x96, 0x1A, 0xD2, 0x71, 0x5A, 0x15, 0x49, 0x74, 0x4B, 0x9F, 0xD0, 0x5E,
    0x04, 0x18, 0xA4, 0xEC, 0xC2, 0xE0, 0x41, 0x6E, 0x0F, 0x51, 0xCB, 0xCC,
    0x24, 0x91, 0xAF, 0x50, 0xA1, 0xF4, 0x70, 0x39, 0x99, 0x7C, 0x3A, 0x85,
    0x23, 0xB8, 0xB4, 0x7A, 0xFC, 0x02, 0x36, 0x5B, 0x25, 0x55, 0x97, 0x31,
    0x2D, 0x5D, 0xFA, 0x98, 0xE3, 0x8A, 0x92, 0xAE, 0x05, 0xDF, 0x29, 0x10,
    0x67, 0x6C, 0xBA, 0xC9, 0xD3, 0x00, 0xE6, 0xCF, 0xE1, 0x9E, 0xA8, 0x2C,
    0x63, 0x16, 0x01, 0x3F, 0x58, 0xE2, 0x89, 0xA9, 0x0D, 0x38, 0x34, 0x1B,
    0xAB, 0x33, 0xFF, 0xB0, 0xBB, 0x48, 0x0C, 0x5F, 0xB9, 0xB1, 0xCD, 0x2E,
    0xC5, 0xF3, 0xDB, 0x47, 0xE5, 0xA5, 0x9C, 0x77, 0x0A, 0xA6, 0x20, 0x68,
    0xFE, 0x7F, 0xC1, 0xAD,
};

// The operands are promoted to int, so the cast is what cuts the result back to 16 bits: 0x8001
// rotated by 1 gives 0x0003.
constexpr uint16_t Rol16(uint16_t v, int s) { return uint16_t((v << s) | (v >> (16 - s))); }
constexpr uint16_t Ror16(uint16_t v, int s) { return uint16_t((v >> s) | (v << (16 - s))); }
constexpr int MixShift[4] = {1, 2, 3, 5};

}  // namespace

void TCipher_RC2::SetEffectiveKeySize(int32_t Value) {
  // Zero is allowed and makes Init take the size from the key. The limit of 1024 bits is the full
  // 128 bytes of the expanded key.
  if (Value < 0 || Value > 1024) throw Exception(Format(SInvalidEffectiveKeySize, Value));
  FEffectiveKeySize = Value;
}

void TCipher_RC2::Init(const TBytes& Key, const uint8_t* IV) {
  InitBegin(static_cast<int32_t>(Key.size()));
  if (FEffectiveKeySize == 0) FEffectiveKeySize = 8 * static_cast<int32_t>(Key.size());
  // The expanded key L[0..127]; key word i is L[2i] + 256 * L[2i+1].
  uint8_t* L = reinterpret_cast<uint8_t*>(FUser.data());
  const int t = static_cast<int>(Key.size());
  std::memcpy(L, Key.data(), Key.size());
  // Each new byte comes from its predecessor and the byte t places back, with the sum wrapping at
  // 256. For an 8-byte key, L[8] is PiTable[L[7] + L[0]].
  for (int i = t; i < 128; ++i) L[i] = PiTable[uint8_t(L[i - 1] + L[i - t])];
  // t8 is the effective size in whole bytes and tm masks the surplus bits of the first of them. 63
  // bits give t8 = 8 and tm = 0x7F; 40 bits give t8 = 5 and tm = 0xFF.
  const int t8 = (FEffectiveKeySize + 7) / 8;
  const uint8_t tm = uint8_t(0xFF >> (8 * t8 - FEffectiveKeySize));
  L[128 - t8] = PiTable[L[128 - t8] & tm];
  // Rebuilds the lower bytes from the last t8 bytes alone, so the whole table depends on no more
  // than the effective key bits. The loop must run downwards, because L[i + 1] and L[i + t8] have
  // to be final already.
  for (int i = 127 - t8; i >= 0; --i) L[i] = PiTable[L[i + 1] ^ L[i + t8]];
  InitEnd(IV);
}

uint16_t TCipher_RC2::KeyWord(int32_t Index) const noexcept {
  const uint8_t* L = reinterpret_cast<const uint8_t*>(FUser.data());
  // Index must lie in 0 to 63. Putting the word together from bytes gives the same value on hosts
  // of either byte order.
  return uint16_t(L[2 * Index] | (L[2 * Index + 1] << 8));
}

void TCipher_RC2::Encode(uint8_t* Block, int32_t Offset) {
  uint8_t* p = Block + 4 * Offset;
  uint16_t R[4];
  for (int i = 0; i < 4; ++i) R[i] = uint16_t(p[2 * i] | (p[2 * i + 1] << 8));
  // j runs on across the mixing rounds, so 16 rounds of four words use key words 0 to 63 once
  // each. mash picks its words by data and leaves j alone.
  int j = 0;
  auto mix = [&] {
    for (int i = 0; i < 4; ++i) {
      // The preceding word acts as a selector: where its bit is 1 the bit of the word two places
      // back is added, where it is 0 that of the word three places back. Words already changed in
      // this round are used with their new values, so the order of i matters.
      R[i] = uint16_t(R[i] + KeyWord(j++) + (R[(i + 3) & 3] & R[(i + 2) & 3]) +
                      (~R[(i + 3) & 3] & R[(i + 1) & 3]));
      R[i] = Rol16(R[i], MixShift[i]);
    }
  };
  auto mash = [&] {
    for (int i = 0; i < 4; ++i) R[i] = uint16_t(R[i] + KeyWord(R[(i + 3) & 3] & 63));
  };
  for (int n = 0; n < 5; ++n) mix();
  mash();
  for (int n = 0; n < 6; ++n) mix();
  mash();
  for (int n = 0; n < 5; ++n) mix();
  for (int i = 0; i < 4; ++i) {
    p[2 * i] = uint8_t(R[i]);
    p[2 * i + 1] = uint8_t(R[i] >> 8);
  }
}

void TCipher_RC2::Decode(uint8_t* Block, int32_t Offset) {
  uint8_t* p = Block + 4 * Offset;
  uint16_t R[4];
  for (int i = 0; i < 4; ++i) R[i] = uint16_t(p[2 * i] | (p[2 * i + 1] << 8));
  // Starts at the key word Encode used last and counts down to 0.
  int j = 63;
  auto rmix = [&] {
    // Going from word 3 to word 0 means that, when R[i] is undone, the other three words hold just
    // the values they had when Encode changed it. The rotation was applied last, so it is taken
    // back before the subtraction.
    for (int i = 3; i >= 0; --i) {
      R[i] = Ror16(R[i], MixShift[i]);
      R[i] = uint16_t(R[i] - KeyWord(j--) - (R[(i + 3) & 3] & R[(i + 2) & 3]) -
                      (~R[(i + 3) & 3] & R[(i + 1) & 3]));
    }
  };
  auto rmash = [&] {
    for (int i = 3; i >= 0; --i) R[i] = uint16_t(R[i] - KeyWord(R[(i + 3) & 3] & 63));
  };
  for (int n = 0; n < 5; ++n) rmix();
  rmash();
  for (int n = 0; n < 6; ++n) rmix();
  rmash();
  for (int n = 0; n < 5; ++n) rmix();
  for (int i = 0; i < 4; ++i) {
    p[2 * i] = uint8_t(R[i]);
    p[2 * i + 1] = uint8_t(R[i] >> 8);
  }
}

// ---------------------------------------------------------------------------
// RC4
// ---------------------------------------------------------------------------

namespace {
constexpr size_t SavedState = 256;  // byte offset of the saved copy in the schedule
}

TCipher_RC4::TCipher_RC4() : TSymmetricAlgorithm(StaticClass()) { FMode = cmECB; }

void TCipher_RC4::Init(const TBytes& Key, const uint8_t* IV) {
  InitBegin(static_cast<int32_t>(Key.size()));
  uint8_t* s = reinterpret_cast<uint8_t*>(FUser.data());
  for (int i = 0; i < 256; ++i) s[i] = uint8_t(i);
  uint8_t j = 0;
  for (size_t i = 0; i < 256; ++i) {
    // The key is repeated to cover all 256 steps. It must not be empty, because the index is taken
    // modulo its size.
    j = uint8_t(j + s[i] + Key[i % Key.size()]);
    std::swap(s[i], s[j]);
  }
  // The copy is taken before InitEnd, so the final RestoreState returns to the state straight
  // after key setup even if stream bytes were used in between.
  std::memcpy(s + SavedState, s, 256);
  FSI = FSJ = 0;
  InitEnd(IV);
  // Whatever the vector did to the stream, it starts right after the key.
  RestoreState();
}

void TCipher_RC4::RestoreState() noexcept {
  uint8_t* s = reinterpret_cast<uint8_t*>(FUser.data());
  // The permutation and its two indices belong together; restoring one without the other would
  // yield a different key stream.
  std::memcpy(s, s + SavedState, 256);
  FI = FSI;
  FJ = FSJ;
}

// XORs key stream into Data in place and moves the state on, so calls of 3 and 5 bytes give the
// same result as one call of 8.
void TCipher_RC4::CodeECBTail(uint8_t* Data, int32_t Count) {
  uint8_t* s = reinterpret_cast<uint8_t*>(FUser.data());
  for (int32_t n = 0; n < Count; ++n) {
    FI = uint8_t(FI + 1);
    FJ = uint8_t(FJ + s[FI]);
    std::swap(s[FI], s[FJ]);
    Data[n] ^= s[uint8_t(s[FI] + s[FJ])];
  }
}

void TCipher_RC4::Encode(uint8_t* Block, int32_t Offset) { CodeECBTail(Block + 4 * Offset, FBlockSize); }

// XOR with the same key stream undoes itself, provided the state stands where it stood when these
// bytes were encoded.
void TCipher_RC4::Decode(uint8_t* Block, int32_t Offset) { Encode(Block, Offset); }

void TCipher_RC4::Done() {
  // The rewind comes last because it discards the stream position; the next message then starts at
  // the beginning of the key stream.
  TSymmetricAlgorithm::Done();
  RestoreState();
}

}  // namespace nx
