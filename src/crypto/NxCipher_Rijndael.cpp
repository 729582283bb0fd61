/*
 * Implements the AES block cipher on 16-byte blocks with 10, 12 or 14 rounds, chosen by key
 * length. The round tables built at compile time merge byte substitution with column mixing, so an
 * inner round costs four lookups per column. Init writes the encryption round keys to the start of
 * FUser and then derives the decryption keys from them, which fixes the order of the two build
 * steps. Encode walks its keys upwards, while Decode walks its own set downwards.
 */
#include <array>
#include <cstring>

#include "crypto/NxCipher.h"
#include "crypto/NxDECUtil.h"

namespace nx {

NX_DEFINE_CLASS_META(TCipher_Rijndael, TSymmetricAlgorithm, TCipher_RijndaelClass)

namespace {

// The S-box, its inverse and the round tables, computed at compile time.
// Words are big-endian columns: the first state byte of a column is the top
// byte of its word.
struct TAesTables {
  uint8_t S[256];
  uint8_t Si[256];
  uint32_t Te[4][256];
  uint32_t Td[4][256];
};

// Doubles x in the AES field: a bit shifted out at the top is folded back as 0x1B, so 0x80 becomes
// 0x1B.
constexpr uint8_t XTime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

constexpr uint8_t GMul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    // Adds up the doublings of a that match the set bits of b; b = 3 gives a ^ XTime(a).
    if (b & 1) r ^= a;
    a = XTime(a);
    b >>= 1;
  }
  return r;
}

constexpr uint8_t Rotl8(uint8_t x, int s) { return uint8_t((x << s) | (x >> (8 - s))); }

constexpr uint32_t Ror32(uint32_t x, int s) { return (x >> s) | (x << (32 - s)); }

constexpr TAesTables MakeAesTables() {
  TAesTables t{};
  // p walks the multiplicative group by powers of 3, q by powers of 3^-1, so
  // q is the inverse of p.
  uint8_t p = 1, q = 1;
  do {
    p = uint8_t(p ^ (p << 1) ^ ((p & 0x80) ? 0x1B : 0));
    // These steps divide q by 3. The first pass gives p = 3 and q = 0xF6, whose product in the
    // field is 1.
    q ^= uint8_t(q << 1);
    q ^= uint8_t(q << 2);
    q ^= uint8_t(q << 4);
    if (q & 0x80) q ^= 0x09;
    t.S[p] = uint8_t(q ^ Rotl8(q, 1) ^ Rotl8(q, 2) ^ Rotl8(q, 3) ^ Rotl8(q, 4) ^ 0x63);
  } while (p != 1);
  // The loop visits the 255 nonzero values and stops when p is back at 1. Zero has no inverse, so
  // its entry is set by hand.
  t.S[0] = 0x63;
  for (int i = 0; i < 256; ++i) t.Si[t.S[i]] = uint8_t(i);
  for (int i = 0; i < 256; ++i) {
    uint8_t s = t.S[i], si = t.Si[i];
    // e is what one byte of the top row adds to its column after substitution and mixing, with the
    // factors 2, 1, 1, 3 from the top byte down. d is the counterpart for decryption, with 14, 9,
    // 13, 11 on the inverse S-box.
    uint32_t e = (uint32_t(GMul(s, 2)) << 24) | (uint32_t(s) << 16) | (uint32_t(s) << 8) | GMul(s, 3);
    uint32_t d = (uint32_t(GMul(si, 14)) << 24) | (uint32_t(GMul(si, 9)) << 16) |
                 (uint32_t(GMul(si, 13)) << 8) | GMul(si, 11);
    for (int k = 0; k < 4; ++k) {
      // Tables 1 to 3 are table 0 rotated for the lower rows. k = 0 is handled apart because Ror32
      // would then shift by 32, which is undefined for a 32-bit word.
      t.Te[k][i] = k ? Ror32(e, 8 * k) : e;
      t.Td[k][i] = k ? Ror32(d, 8 * k) : d;
    }
  }
  return t;
}

constexpr TAesTables Aes = MakeAesTables();

constexpr uint32_t SubWord(uint32_t w) {
  return (uint32_t(Aes.S[w >> 24]) << 24) | (uint32_t(Aes.S[(w >> 16) & 0xFF]) << 16) |
         (uint32_t(Aes.S[(w >> 8) & 0xFF]) << 8) | Aes.S[w & 0xFF];
}

// Inverse column mixing of one round-key word.
constexpr uint32_t InvMixWord(uint32_t w) {
  // Td applies the inverse S-box first, so feeding it S-box output cancels that step and leaves
  // only the column mixing.
  return Aes.Td[0][Aes.S[w >> 24]] ^ Aes.Td[1][Aes.S[(w >> 16) & 0xFF]] ^
         Aes.Td[2][Aes.S[(w >> 8) & 0xFF]] ^ Aes.Td[3][Aes.S[w & 0xFF]];
}

// 60 words are the largest encryption schedule, four for each of the 15 round keys at 14 rounds,
// so the two sets never overlap.
constexpr size_t DecodeKeyIndex = 60;

}  // namespace

void TCipher_Rijndael::Init(const TBytes& Key, const uint8_t* IV) {
  const int32_t len = static_cast<int32_t>(Key.size());
  InitBegin(len);
  // Has to precede the memcpy, which copies len bytes into a 32-byte buffer.
  if (len > 32) AssertFailed("Assertion failure", "Orvo/Common/Source/NxCipher", 868);
  FRounds = len <= 16 ? 10 : len > 24 ? 14 : 12;
  uint8_t work[32]{};
  std::memcpy(work, Key.data(), size_t(len));
  BuildEncodeKey(work, len);
  ProtectBuffer(work, sizeof(work));
  BuildDecodeKey();
  InitEnd(IV);
}

void TCipher_Rijndael::BuildEncodeKey(const uint8_t* Key, int32_t KeyLength) {
  uint32_t* rk = FUser.data();
  const int nk = KeyLength / 4;
  const int total = 4 * (FRounds + 1);
  for (int i = 0; i < nk; ++i) rk[i] = GetUInt32BE(Key + 4 * i);
  uint32_t rcon = 0x01;
  for (int i = nk; i < total; ++i) {
    uint32_t temp = rk[i - 1];
    if (i % nk == 0) {
      // At each multiple of nk the previous word is rotated by one byte, substituted and combined
      // with the round constant in its top byte. For a 16-byte key this happens at words 4, 8, 12
      // and so on up to 40.
      temp = SubWord((temp << 8) | (temp >> 24)) ^ (rcon << 24);
      rcon = XTime(uint8_t(rcon));
    } else if (nk > 6 && i % nk == 4) {
      // Applies to 32-byte keys, where nk is 8: they get an extra substitution halfway through
      // each group.
      temp = SubWord(temp);
    }
    rk[i] = rk[i - nk] ^ temp;
  }
}

void TCipher_Rijndael::BuildDecodeKey() {
  const uint32_t* ek = FUser.data();
  uint32_t* dk = FUser.data() + DecodeKeyIndex;
  const int total = 4 * (FRounds + 1);
  // The first and last round keys stay as they are, because no column mixing takes place next to
  // them. The keys keep encryption order here; Decode does the reversing.
  for (int i = 0; i < total; ++i) dk[i] = (i < 4 || i >= 4 * FRounds) ? ek[i] : InvMixWord(ek[i]);
}

void TCipher_Rijndael::Encode(uint8_t* Block, int32_t Offset) {
  uint8_t* p = Block + 4 * Offset;
  const uint32_t* rk = FUser.data();
  const auto& T = Aes.Te;
  uint32_t s0 = GetUInt32BE(p) ^ rk[0], s1 = GetUInt32BE(p + 4) ^ rk[1];
  uint32_t s2 = GetUInt32BE(p + 8) ^ rk[2], s3 = GetUInt32BE(p + 12) ^ rk[3];
  for (int r = 1; r < FRounds; ++r) {
    rk += 4;
    // Taking each byte from the next column along performs the row shift. The results wait in t0
    // to t3 because each of the four reads all the old columns.
    uint32_t t0 = T[0][s0 >> 24] ^ T[1][(s1 >> 16) & 0xFF] ^ T[2][(s2 >> 8) & 0xFF] ^ T[3][s3 & 0xFF] ^ rk[0];
    uint32_t t1 = T[0][s1 >> 24] ^ T[1][(s2 >> 16) & 0xFF] ^ T[2][(s3 >> 8) & 0xFF] ^ T[3][s0 & 0xFF] ^ rk[1];
    uint32_t t2 = T[0][s2 >> 24] ^ T[1][(s3 >> 16) & 0xFF] ^ T[2][(s0 >> 8) & 0xFF] ^ T[3][s1 & 0xFF] ^ rk[2];
    uint32_t t3 = T[0][s3 >> 24] ^ T[1][(s0 >> 16) & 0xFF] ^ T[2][(s1 >> 8) & 0xFF] ^ T[3][s2 & 0xFF] ^ rk[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  rk += 4;
  const uint8_t* S = Aes.S;
  // The final round has no column mixing, so it uses the plain S-box in place of the round tables.
  auto last = [S](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return (uint32_t(S[a >> 24]) << 24) | (uint32_t(S[(b >> 16) & 0xFF]) << 16) |
           (uint32_t(S[(c >> 8) & 0xFF]) << 8) | S[d & 0xFF];
  };
  PutUInt32BE(p, last(s0, s1, s2, s3) ^ rk[0]);
  PutUInt32BE(p + 4, last(s1, s2, s3, s0) ^ rk[1]);
  PutUInt32BE(p + 8, last(s2, s3, s0, s1) ^ rk[2]);
  PutUInt32BE(p + 12, last(s3, s0, s1, s2) ^ rk[3]);
}

void TCipher_Rijndael::Decode(uint8_t* Block, int32_t Offset) {
  uint8_t* p = Block + 4 * Offset;
  // Starts at the last round key, 40 words in for 10 rounds, and steps down to the first.
  const uint32_t* rk = FUser.data() + DecodeKeyIndex + 4 * FRounds;
  const auto& T = Aes.Td;
  uint32_t s0 = GetUInt32BE(p) ^ rk[0], s1 = GetUInt32BE(p + 4) ^ rk[1];
  uint32_t s2 = GetUInt32BE(p + 8) ^ rk[2], s3 = GetUInt32BE(p + 12) ^ rk[3];
  for (int r = 1; r < FRounds; ++r) {
    rk -= 4;
    // The columns are taken in the opposite direction to Encode (s0, s3, s2, s1), which undoes its
    // row shift.
    uint32_t t0 = T[0][s0 >> 24] ^ T[1][(s3 >> 16) & 0xFF] ^ T[2][(s2 >> 8) & 0xFF] ^ T[3][s1 & 0xFF] ^ rk[0];
    uint32_t t1 = T[0][s1 >> 24] ^ T[1][(s0 >> 16) & 0xFF] ^ T[2][(s3 >> 8) & 0xFF] ^ T[3][s2 & 0xFF] ^ rk[1];
    uint32_t t2 = T[0][s2 >> 24] ^ T[1][(s1 >> 16) & 0xFF] ^ T[2][(s0 >> 8) & 0xFF] ^ T[3][s3 & 0xFF] ^ rk[2];
    uint32_t t3 = T[0][s3 >> 24] ^ T[1][(s2 >> 16) & 0xFF] ^ T[2][(s1 >> 8) & 0xFF] ^ T[3][s0 & 0xFF] ^ rk[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  rk -= 4;
  const uint8_t* Si = Aes.Si;
  auto last = [Si](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return (uint32_t(Si[a >> 24]) << 24) | (uint32_t(Si[(b >> 16) & 0xFF]) << 16) |
           (uint32_t(Si[(c >> 8) & 0xFF]) << 8) | Si[d & 0xFF];
  };
  PutUInt32BE(p, last(s0, s3, s2, s1) ^ rk[0]);
  PutUInt32BE(p + 4, last(s1, s0, s3, s2) ^ rk[1]);
  PutUInt32BE(p + 8, last(s2, s1, s0, s3) ^ rk[2]);
  PutUInt32BE(p + 12, last(s3, s2, s1, s0) ^ rk[3]);
}

}  // namespace nx
