// Byte and word helpers.
#include <gtest/gtest.h>

#include "crypto/CryptoTestUtil.h"
#include "crypto/NxDECUtil.h"

using namespace nx;
using namespace nxtest;

namespace {

// The rotation count is taken modulo 32, so 32 changes nothing and 36 acts like 4. ReverseInt4
// looks only at the low four bits: 0xF1 gives 0x8, the same as 0x1.
TEST(DECUtil, WordOperations) {
  struct {
    uint32_t Value, Shift, Rotated;
  } const rol[] = {{0x80000001, 1, 0x00000003}, {0x12345678, 0, 0x12345678},
                   {0x12345678, 32, 0x12345678}, {0x12345678, 36, 0x23456781},
                   {0x12345678, 8, 0x34567812}};
  for (const auto& r : rol) EXPECT_EQ(ROL(r.Value, r.Shift), r.Rotated) << r.Shift;
  struct {
    uint32_t Value, Reversed;
  } const rev[] = {{0x1, 0x8}, {0x2, 0x4}, {0x3, 0xC}, {0xE, 0x7}, {0xF, 0xF}, {0x0, 0x0}, {0xF1, 0x8}};
  for (const auto& r : rev) EXPECT_EQ(ReverseInt4(r.Value), r.Reversed) << r.Value;
  EXPECT_EQ(SwapInteger(0x11223344), 0x44332211u);
  EXPECT_EQ(SwapInt64(0x1122334455667788ull), 0x8877665544332211ull);
}

TEST(DECUtil, SwapBuffersInPlaceAndApart) {
  TBytes src = FromHex("00010203 04050607 08090a0b 0c0d0e0f");
  TBytes dst(16, 0xee);
  // The count is in 32-bit words, so 3 covers 12 bytes and the last four keep their 0xee filler.
  SwapIntegerBuffer(src.data(), dst.data(), 3);
  EXPECT_EQ(ToHex(dst), "03020100070605040b0a0908eeeeeeee");
  TBytes same = src;
  // Source and destination are the same buffer, so each word must be read whole before it is
  // written.
  SwapInt64Buffer(same.data(), same.data(), 2);
  EXPECT_EQ(ToHex(same), "07060504030201000f0e0d0c0b0a0908");
}

TEST(DECUtil, XorBuffersFromAWordIndex) {
  for (int size : {0, 1, 3, 4, 5, 8, 11}) {
    TBytes dest(16, 0x0f), src(16);
    for (int i = 0; i < 16; ++i) src[size_t(i)] = uint8_t(0x10 * i);
    // The second argument is a word index into the destination only: 1 starts at byte 4, while the
    // source starts at byte 0. The size is in bytes, and odd sizes must not spill into the rest of
    // a word.
    XORBuffers(dest.data(), 1, src.data(), size);
    for (int i = 0; i < 16; ++i) {
      uint8_t expected = (i >= 4 && i < 4 + size) ? uint8_t(0x0f ^ src[size_t(i - 4)]) : 0x0f;
      EXPECT_EQ(dest[size_t(i)], expected) << "size " << size << " byte " << i;
    }
  }
  XORBuffers(nullptr, 0, "abcd", 4);  // nothing happens
}

TEST(DECUtil, RndXorBufferIsADeterministicChain) {
  TBytes a(32, 0), b(32, 0);
  int32_t s1 = RndXORBuffer(12345, a.data(), 32);
  int32_t s2 = RndXORBuffer(12345, b.data(), 32);
  EXPECT_EQ(a, b);
  EXPECT_EQ(s1, s2);
  EXPECT_NE(a, TBytes(32, 0));
  // Each byte is the top byte of the seed after it.
  TBytes one{0x5a};
  int32_t s = RndXORBuffer(7, one.data(), 1);
  EXPECT_EQ(one[0], uint8_t(uint32_t(s) >> 24));
  // Splitting the buffer carries the seed on.
  TBytes c(32, 0);
  int32_t mid = RndXORBuffer(12345, c.data(), 10);
  EXPECT_EQ(RndXORBuffer(mid, c.data() + 10, 22), s1);
  EXPECT_EQ(c, a);
  // A null buffer is skipped and the seed comes back unchanged.
  EXPECT_EQ(RndXORBuffer(99, nullptr, 10), 99);
}

TEST(DECUtil, MemCompareAndPutIntBE) {
  struct {
    const char* A;
    const char* B;
    int32_t Count;
    // The sign is the reverse of memcmp: the result is the second byte minus the first at the
    // first difference, so 00ff against 0000 gives 0 - 255 = -255.
    int32_t Result;
  } const cases[] = {{"0102", "0103", 2, 1}, {"0103", "0102", 2, -1}, {"00ff", "0000", 2, -255},
                     {"0102", "0103", 1, 0},  {"aa", "bb", 0, 0},       {"0180", "0180", 2, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(MemCompare(FromHex(c.A).data(), FromHex(c.B).data(), c.Count), c.Result) << c.A << c.B;
  TBytes buf(6, 0);
  // The last argument is a byte offset, unlike the word index of XORBuffers.
  PutIntBE(0xA1B2C3D4, buf.data(), 1);
  EXPECT_EQ(ToHex(buf), "00a1b2c3d400");
}

TEST(DECUtil, ConstantTimeEqualAndWipe) {
  TBytes a = FromHex("0011223344"), b = a;
  EXPECT_TRUE(ConstantTimeEqual(a.data(), b.data(), 5));
  // The difference sits in the last byte, so a comparison that stops early would miss it; with
  // length 4 it falls outside the range.
  b[4] ^= 1;
  EXPECT_FALSE(ConstantTimeEqual(a.data(), b.data(), 5));
  EXPECT_TRUE(ConstantTimeEqual(a.data(), b.data(), 4));
  ProtectBuffer(a.data(), a.size());
  EXPECT_EQ(a, TBytes(5, 0));
}

// Two correct 32-byte fills could match only with a chance of 2^-256, so a failure means the bytes
// repeat.
TEST(DECUtil, RandomBytesDiffer) {
  TBytes a(32), b(32);
  FillRandomBytes(a.data(), a.size());
  FillRandomBytes(b.data(), b.size());
  EXPECT_NE(a, b);
}

}  // namespace
