/*
 * Produces pseudo-random bytes in two steps: a small register generates a sequence, and a cipher
 * keyed at random per object encrypts it before the caller gets it. The constructor keys the
 * cipher; Create then calls Init, which sets the register size and seeds from the clock. The shift
 * register class replaces the sizing, seeding and generating steps through virtual calls and keeps
 * the rest. Seeding and generating hold the same lock, because they share the register, the byte
 * count and the cipher.
 */
#include "crypto/NxRNG.h"

#include <cstring>
#include <mutex>

#include "core/NxTypes.h"
#include "crypto/NxCipher.h"
#include "crypto/NxDECUtil.h"
#include "platform/SysUtils.h"

namespace nx {

NX_DEFINE_CLASS(TWvRandom, TInterfacedObject)
NX_DEFINE_CLASS(TWvRandomLFSR, TWvRandom)

namespace {

// Seeds a generator that is given no seed; mixed into every seeding of the
// shift register.
constexpr int32_t kBasicSeed = 0x2A5F1C93;

// Register sizes in bits with their feedback bytes, in ascending order of
// size. The shift register uses the 128-bit record.
struct TLFSRRecord {
  uint16_t Size;
  uint16_t Taps;
};
constexpr TLFSRRecord kLFSRTable[34] = {
    {32, 0xC5},   {64, 0xD8},   {96, 0xC1},   {128, 0xE1},  {160, 0xD3},  {192, 0xE7},  {224, 0xB1},
    {256, 0xA9},  {320, 0xB4},  {384, 0xC3},  {448, 0xE8},  {512, 0xA5},  {576, 0x96},  {640, 0xB8},
    {704, 0xD7},  {768, 0xAD},  {832, 0x9C},  {896, 0xCA},  {960, 0xE2},  {1024, 0xA6}, {1088, 0xDB},
    {1152, 0xB2}, {1216, 0x8E}, {1280, 0xC6}, {1344, 0xF1}, {1472, 0x9A}, {1600, 0xB7}, {1728, 0xCE},
    {1856, 0xE4}, {1984, 0xAB}, {2000, 0x8D}, {2016, 0xD2}, {2024, 0xBC}, {2032, 0xF4}};

void CheckRange(size_t length, int32_t Offset, int32_t Count) {
  // The sum is taken in 64 bits, so an Offset and Count near INT32_MAX cannot wrap past the test.
  // A negative Count, which asks for clock seeding, counts as 0 here.
  if (Offset < 0 || static_cast<int64_t>(length) < int64_t{Offset} + (Count > 0 ? Count : 0))
    throw Exception(SInvalidInputArgs);
}

}  // namespace

// ---------------------------------------------------------------------------
// TWvRandom
// ---------------------------------------------------------------------------

TWvRandom::TWvRandom() : FProtection(std::make_unique<TCipher_Blowfish>()), FBasicSeed(kBasicSeed) {
  // The key comes first: setting a key wipes the cipher's vector, so a vector generated earlier
  // would be lost.
  FProtection->GenerateKey();
  FProtection->GenerateIV();
}

TRefPtr<TWvRandom> TWvRandom::Create() {
  TRefPtr<TWvRandom> r(new TWvRandom());
  // Init runs after construction because virtual calls made inside the constructor would not reach
  // a derived class's SetSize and Randomize.
  r->Init();
  return r;
}

void TWvRandom::Init() {
  SetSize();
  Randomize(TBytes{}, 0, -1);
}

TWvRandom::~TWvRandom() {
  TWvRandom::Randomize(TBytes{}, 0, 0);
  FRegister = 0;
}

void TWvRandom::SetSize() {
  FSize = 32;
}

void TWvRandom::Randomize(const TBytes& Seed, int32_t Offset, int32_t Count) {
  CheckRange(Seed.size(), Offset, Count);
  std::lock_guard<TCriticalSection> guard(FLock);
  uint32_t reg;
  if (Count > 0 && !Seed.empty()) {
    // The bytes go into the register's four byte positions in turn.
    reg = 0;
    // Byte i is added at position i % 4, with carries running upwards and the sum wrapping at 32
    // bits. Seed 01 02 03 04 05 gives 0x04030201 + 5 = 0x04030206.
    for (int32_t i = 0; i < Count; ++i) reg += uint32_t{Seed[static_cast<size_t>(Offset + i)]} << (8 * (i % 4));
  } else if (Count < 0) {
    // Adding the count of bytes produced so far makes two seedings within one clock tick differ
    // when output was drawn between them.
    reg = GetTickCount() + static_cast<uint32_t>(FCount) + 1;
  } else {
    reg = static_cast<uint32_t>(FBasicSeed);
  }
  uint8_t bytes[4] = {static_cast<uint8_t>(reg), static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg >> 16),
                      static_cast<uint8_t>(reg >> 24)};
  FProtection->CodeBuffer(bytes, 4);
  FRegister = static_cast<int32_t>(bytes[0] | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
                                   uint32_t{bytes[3]} << 24);
}

void TWvRandom::Randomize(const TBytes& Seed) {
  Randomize(Seed, 0, static_cast<int32_t>(Seed.size()));
}

void TWvRandom::Randomize(TStream& Seed) {
  Seed.SetPosition(0);
  TBytes bytes(static_cast<size_t>(Seed.GetSize()));
  if (!bytes.empty()) Seed.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  Randomize(bytes);
}

void TWvRandom::Random(TBytes& buf, int32_t Offset, int32_t Count) {
  CheckRange(buf.size(), Offset, Count);
  if (Count > 0) Random(buf.data() + Offset, Count);
}

void TWvRandom::Random(void* buf, int32_t Count) {
  if (Count <= 0) return;
  std::memset(buf, 0, static_cast<size_t>(Count));
  std::lock_guard<TCriticalSection> guard(FLock);
  // Each byte becomes the top byte of the next congruential state.
  FRegister = RndXORBuffer(FRegister, buf, Count);
  FCount = static_cast<int32_t>(static_cast<uint32_t>(FCount) + static_cast<uint32_t>(Count));
  FProtection->CodeBuffer(buf, Count);
}

// ---------------------------------------------------------------------------
// TWvRandomLFSR
// ---------------------------------------------------------------------------

TRefPtr<TWvRandomLFSR> TWvRandomLFSR::Create() {
  TRefPtr<TWvRandomLFSR> r(new TWvRandomLFSR());
  r->Init();
  return r;
}

TWvRandomLFSR::~TWvRandomLFSR() {
  // The base destructor replaces only its own 32-bit register, so the shift register's state must
  // be replaced here, while the cipher still exists.
  TWvRandomLFSR::Randomize(TBytes{}, 0, 0);
}

void TWvRandomLFSR::SetSize() {
  if (FSize == 128) return;
  // The largest register of at most 128 bits.
  int32_t index = 0;
  for (int32_t i = static_cast<int32_t>(std::size(kLFSRTable)) - 1; i >= 0; --i)
    if (kLFSRTable[i].Size <= 128) {
      index = i;
      break;
    }
  DoSet(index);
}

void TWvRandomLFSR::DoSet(int32_t Index) {
  FSize = kLFSRTable[Index].Size;
  FLast = FSize / 8 - 1;
  FFunc = &TWvRandomLFSR::LFSRBuf128;
  CalcLFSRTable(static_cast<uint8_t>(kLFSRTable[Index].Taps));
  Randomize(TBytes{}, 0, 0);
}

void TWvRandomLFSR::CalcLFSRTable(uint8_t Taps) {
  // r: the feedback byte with its bits reversed; entry i is the carry-less
  // product of i and r.
  uint16_t r = 0;
  for (int b = 0; b < 8; ++b)
    if (Taps & (1 << b)) r |= static_cast<uint16_t>(0x80 >> b);
  for (int i = 0; i < 256; ++i) {
    uint16_t t = 0;
    for (int b = 7; b >= 0; --b) {
      t = static_cast<uint16_t>(t << 1);
      if (i & (1 << b)) t ^= r;
    }
    // With Taps 0xE1, r is 0x87, so entry 1 is 0x87, entry 2 is 0x10E and entry 3 is their XOR,
    // 0x189. A product has at most 15 bits and fits the entry.
    FTable[i] = t;
  }
}

// Treats the register as a ring of FLast + 1 bytes with its head at FPtr. Each step emits the head
// byte and folds it back in through FTable, moving the head instead of the data. Buf is filled
// from its end, so the first byte generated lands in Buf[Size - 1].
void TWvRandomLFSR::LFSRBuf128(uint8_t* Buf, int32_t Size) {
  int32_t p = FPtr;
  for (int32_t i = Size - 1; i >= 0; --i) {
    Buf[i] = FRegister[p];
    const uint16_t t = FTable[FRegister[p]];
    FRegister[p] = static_cast<uint8_t>(t);
    // This index is the byte before the head, wrapping from 0 to 15. It takes the high half of the
    // product, the head's old place the low half.
    FRegister[(p + FLast) % (FLast + 1)] ^= static_cast<uint8_t>(t >> 8);
    p = (p + 1) % (FLast + 1);
  }
  FPtr = p;
}

void TWvRandomLFSR::Randomize(const TBytes& Seed, int32_t Offset, int32_t Count) {
  CheckRange(Seed.size(), Offset, Count);
  std::lock_guard<TCriticalSection> guard(FLock);
  FPtr = 0;
  if (Count > 0 && !Seed.empty()) {
    std::memset(FRegister, 0, sizeof(FRegister));
    for (int32_t i = 0; i < Count; ++i)
      FRegister[i % (FSize / 8)] = static_cast<uint8_t>(FRegister[i % (FSize / 8)] + Seed[static_cast<size_t>(Offset + i)]);
  } else if (Count < 0) {
    RndXORBuffer(static_cast<int32_t>(GetTickCount() + static_cast<uint32_t>(FCount) + 1), FRegister,
                 sizeof(FRegister));
  } else {
    std::memset(FRegister, 0, sizeof(FRegister));
  }
  // Shifting an all-zero register yields only zeros, because FTable[0] is 0, so the cleared
  // register of the Count 0 case depends on this mixing.
  RndXORBuffer(FBasicSeed, FRegister, sizeof(FRegister));
  FProtection->CodeBuffer(FRegister, sizeof(FRegister));
}

void TWvRandomLFSR::Random(void* buf, int32_t Count) {
  if (Count <= 0) return;
  std::lock_guard<TCriticalSection> guard(FLock);
  (this->*FFunc)(static_cast<uint8_t*>(buf), Count);
  FProtection->CodeBuffer(buf, Count);
  FCount = static_cast<int32_t>(static_cast<uint32_t>(FCount) + static_cast<uint32_t>(Count));
}

}  // namespace nx
