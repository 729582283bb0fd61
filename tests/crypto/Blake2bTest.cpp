// BLAKE2b: digest lengths, keys, the self-test of its RFC, and keyed
// digests against OpenSSL's BLAKE2BMAC.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "crypto/CryptoTestUtil.h"
#include "crypto/NxHash.h"

using namespace nx;
using namespace nxtest;

namespace {

// Bytes 0, 1, 2 and so on, wrapping to 0 after 255; both the key and the messages of the keyed
// cases have this form.
TBytes Counting(size_t n) {
  TBytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i);
  return b;
}

TEST(Blake2b, DigestLengthIsPartOfTheParameters) {
  THash_Blake2b h;
  TBytes full = h.ComputeHash(Bytes("abc"));
  h.InitSize(32);
  EXPECT_EQ(h.HashSize(), 32);
  EXPECT_EQ(THash_Blake2b::StaticClass().GetHashSize(), 64);
  TBytes short32 = h.ComputeHash(Bytes("abc"));
  EXPECT_EQ(ToHex(short32), "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319");
  // The length is mixed into the starting state, so a 32-byte digest is not the front half of the
  // 64-byte one.
  EXPECT_NE(short32, TBytes(full.begin(), full.begin() + 32));
  // The length stays for the next messages.
  EXPECT_EQ(h.ComputeHash(Bytes("abc")), short32);
}

TEST(Blake2b, InvalidLengthsAndKeysChangeNothing) {
  THash_Blake2b h;
  h.InitSize(20);
  // The message is left half fed on purpose. If a refused call below reset the state or the
  // length, "ab" or the 20 bytes would be lost and the last comparison would fail.
  h.TransformBlock(Bytes("ab"), 0, 2);
  for (int32_t size : {0, 65, -1, 1000}) {
    try {
      h.InitSize(size);
      ADD_FAILURE() << size;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Invalid input arguments");
    }
  }
  try {
    h.SetKey(TBytes(65, 1));
    ADD_FAILURE() << "long key";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid input arguments");
  }
  h.SetKey({});  // an empty key changes nothing either
  h.TransformFinalBlock(Bytes("c").data(), 1);
  THash_Blake2b ref;
  ref.InitSize(20);
  EXPECT_EQ(h.Hash(), ref.ComputeHash(Bytes("abc")));
}

TEST(Blake2b, KeyedMessages) {
  // 64 bytes is the longest key taken; the test above sees 65 refused.
  const TBytes key = Counting(64);
  struct {
    size_t Length;
    const char* Digest;
  } const cases[] = {
      {0, "10ebb67700b1868efb4417987acf4690ae9d972fb7a590c2f02871799aaa4786b5e996e8f0f4eb981fc214b005f42d2ff4233499391653df7aefcbc13fc51568"},
      {128, "72065ee4dd91c2d8509fa1fc28a37c7fc9fa7d5b3f8ad3d0d7a25626b57b1b44788d4caf806290425f9890a3a2a35a905ab4b37acfd0da6e4517b2525c9651e4"},
  };
  THash_Blake2b h;
  for (const auto& c : cases) {
    h.SetKey(key);
    EXPECT_EQ(ToHex(h.ComputeHash(Counting(c.Length))), c.Digest) << c.Length;
    // ComputeHash dropped the key.
    THash_Blake2b plain;
    EXPECT_EQ(h.ComputeHash(Counting(c.Length)), plain.ComputeHash(Counting(c.Length)));
  }
  // A second key replaces the first.
  h.SetKey(TBytes(10, 9));
  h.SetKey(key);
  // With no message the digest covers the key alone, so a leftover of the 10-byte key would show
  // at once.
  EXPECT_EQ(ToHex(h.ComputeHash({})), cases[0].Digest);
}

// The self-test of RFC 7693, Appendix E: digests of 20, 32, 48 and 64 bytes,
// unkeyed and keyed, of messages up to 1024 bytes, hashed into one BLAKE2b-256.
TEST(Blake2b, RfcSelfTest) {
  auto sequence = [](size_t n, uint32_t seed) {
    TBytes out(n);
    // A Fibonacci sequence in wrapping 32-bit arithmetic that gives out the top byte of each sum.
    // Seed 3 starts with a = 0x9C07E307, so the first sum is 0x9C07E308 and the first byte 0x9C.
    uint32_t a = 0xDEAD4BADu * seed, b = 1;
    for (size_t i = 0; i < n; ++i) {
      uint32_t t = a + b;
      a = b;
      b = t;
      out[i] = uint8_t(t >> 24);
    }
    return out;
  };
  THash_Blake2b grand, h;
  grand.InitSize(32);
  for (int32_t outlen : {20, 32, 48, 64})
    for (uint32_t inlen : {0u, 3u, 128u, 129u, 255u, 1024u}) {
      TBytes data = sequence(inlen, inlen);
      h.InitSize(outlen);
      TBytes digest = h.ComputeHash(data);
      // Each of the 4 lengths and 6 messages adds an unkeyed and a keyed digest, 48 in all, so one
      // final value checks the lot. The order of the loops and of the two digests is part of that
      // value.
      grand.TransformBlock(digest, 0, int32_t(digest.size()));
      h.InitSize(outlen);
      // The key is as long as the digest, and that length is also its seed.
      h.SetKey(sequence(size_t(outlen), uint32_t(outlen)));
      digest = h.ComputeHash(data);
      grand.TransformBlock(digest, 0, int32_t(digest.size()));
    }
  grand.TransformFinalBlock(nullptr, 0);
  EXPECT_EQ(ToHex(grand.Hash()), "c23a7800d98123bd10f506c61e29da5603d763b8bbad2e737f5e765a7bccd475");
}

TBytes OpenSslBlake2bMac(const TBytes& key, size_t size, const TBytes& data) {
  LoadOpenSslProviders();
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "BLAKE2BMAC", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  // The parameter holds the address of size, not its value, so size must stay alive until
  // EVP_MAC_init has read it.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size), OSSL_PARAM_END};
  // Room for the longest digest; the length reported at the end cuts it to the requested size.
  TBytes out(64);
  size_t outLength = 0;
  bool ok = EVP_MAC_init(ctx, key.data(), key.size(), params) &&
            EVP_MAC_update(ctx, data.data(), data.size()) &&
            EVP_MAC_final(ctx, out.data(), &outLength, out.size());
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  // Thrown only after both objects are freed, so a failure does not leak them.
  if (!ok) throw std::runtime_error("BLAKE2BMAC failed");
  out.resize(outLength);
  return out;
}

TEST(Blake2b, KeyedDigestsMatchOpenSsl) {
  TestRandom rnd(7693);
  THash_Blake2b h;
  for (int i = 0; i < 150; ++i) {
    int32_t size = int32_t(1 + rnd.Below(64));
    // At least one byte, because an empty key would leave the hash unkeyed.
    TBytes key = rnd.Next(1 + rnd.Below(64));
    TBytes data = rnd.Next(rnd.Below(400));
    h.InitSize(size);
    h.SetKey(key);
    // In pieces, to cross the block boundaries in every way.
    size_t pos = 0;
    while (pos < data.size()) {
      // A piece may be empty or longer than a 128-byte block, and is capped at what is left.
      size_t n = std::min<size_t>(rnd.Below(200), data.size() - pos);
      h.TransformBlock(data, int32_t(pos), int32_t(n));
      pos += n;
    }
    h.TransformFinalBlock(nullptr, 0);
    ASSERT_EQ(ToHex(h.Hash()), ToHex(OpenSslBlake2bMac(key, size_t(size), data)))
        << "size " << size << " key " << key.size() << " data " << data.size();
    // The block calls are driven by hand here, so the state is reset by hand before the next
    // round.
    h.Initialize();
  }
}

}  // namespace
