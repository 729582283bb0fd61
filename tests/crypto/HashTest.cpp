// Digests: known answers of the standards, the padding boundaries, reuse of
// one object, block-wise input, and random inputs against OpenSSL.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/md4.h>
#include <openssl/sha.h>

#include <memory>
#include <string>

#include "crypto/NxHash.h"
#include "crypto/CryptoTestUtil.h"

using namespace nx;
using namespace nxtest;

namespace {

struct KnownDigest {
  const char* Name;
  const THashAlgorithmClass* Class;
  std::string Message;
  const char* Digest;
};

std::ostream& operator<<(std::ostream& os, const KnownDigest& k) { return os << k.Name; }

const std::string TwoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

std::vector<KnownDigest> KnownDigests() {
  const THashAlgorithmClass* md4 = &THash_MD4::StaticClass();
  const THashAlgorithmClass* sha1 = &THash_SHA1::StaticClass();
  const THashAlgorithmClass* sha256 = &THash_SHA2_256::StaticClass();
  return {
      // RFC 1320 test suite.
      {"md4_empty", md4, "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {"md4_a", md4, "a", "bde52cb31de33e46245e05fbdbd6fb24"},
      {"md4_abc", md4, "abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {"md4_message_digest", md4, "message digest", "d9130a8164549fe818874806e1c7014b"},
      {"md4_alphabet", md4, "abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
      {"md4_alnum", md4, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "043f8582f241db351ce627e153e7f0e4"},
      {"md4_digits80", md4, std::string(
           "12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
       "e33b4ddc9c38f2199c3e7b164fcc0536"},
      // FIPS 180-4 examples and the padding boundaries.
      {"sha1_empty", sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"sha1_abc", sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"sha1_two_blocks", sha1, TwoBlocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"sha1_len55", sha1, std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {"sha1_len56", sha1, std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {"sha1_len63", sha1, std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
      {"sha1_len64", sha1, std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
      {"sha1_len65", sha1, std::string(65, 'a'), "11655326c708d70319be2610e8a57d9a5b959d3b"},
      {"sha1_million_a", sha1, std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {"sha256_empty", sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"sha256_abc", sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"sha256_two_blocks", sha256, TwoBlocks,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"sha256_len55", sha256, std::string(55, 'a'),
       "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {"sha256_len56", sha256, std::string(56, 'a'),
       "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {"sha256_len63", sha256, std::string(63, 'a'),
       "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {"sha256_len64", sha256, std::string(64, 'a'),
       "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {"sha256_len65", sha256, std::string(65, 'a'),
       "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
      {"sha256_million_a", sha256, std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
}

class HashKnownAnswer : public ::testing::TestWithParam<KnownDigest> {};

TEST_P(HashKnownAnswer, ComputeHashTwiceOnOneObject) {
  const KnownDigest& k = GetParam();
  std::unique_ptr<THashAlgorithm> h = k.Class->Create();
  TBytes msg = Bytes(k.Message);
  EXPECT_EQ(ToHex(h->ComputeHash(msg)), k.Digest);
  EXPECT_EQ(ToHex(h->Hash()), k.Digest);
  // The object reinitialises itself after ComputeHash.
  EXPECT_EQ(ToHex(h->ComputeHash(msg.data(), 0, int32_t(msg.size()))), k.Digest);
}

TEST_P(HashKnownAnswer, BlockwiseInputGivesTheSameDigest) {
  const KnownDigest& k = GetParam();
  TBytes msg = Bytes(k.Message);
  std::unique_ptr<THashAlgorithm> h = k.Class->Create();
  // Every split point of the short messages, a few of the long ones; a dirty
  // object before each run.
  std::vector<size_t> splits;
  for (size_t split = 0; split <= msg.size(); split += msg.size() > 1000 ? 333331 : 1)
    splits.push_back(split);
  for (size_t split : splits) {
    h->TransformBlock(Bytes("noise"), 0, 5);
    h->Initialize();
    h->TransformBlock(msg, 0, int32_t(split));
    h->TransformFinalBlock(msg, int32_t(split), int32_t(msg.size() - split));
    ASSERT_EQ(ToHex(h->Hash()), k.Digest) << "split at " << split;
  }
}

INSTANTIATE_TEST_SUITE_P(Standards, HashKnownAnswer, ::testing::ValuesIn(KnownDigests()),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(Hash, SizesThroughInstanceAndClassReference) {
  struct {
    const THashAlgorithmClass* Class;
    int32_t Size;
  } const cases[] = {{&THash_MD4::StaticClass(), 16},
                     {&THash_SHA1::StaticClass(), 20},
                     {&THash_SHA2_256::StaticClass(), 32},
                     {&THashAlgorithm::StaticClass(), 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.Class->GetHashSize(), c.Size) << c.Class->ClassName();
    if (!c.Class->CanCreate()) continue;
    std::unique_ptr<THashAlgorithm> h = c.Class->Create();
    EXPECT_EQ(h->HashSize(), c.Size);
    EXPECT_EQ(h->ComputeHash(TBytes{}).size(), size_t(c.Size));
  }
}

TEST(Hash, ThroughTheInterfaceReference) {
  TRefPtr<IHashTransform> h(new THash_SHA1);
  EXPECT_EQ(h->Get_HashSize(), 20);
  EXPECT_EQ(ToHex(h->ComputeHash(Bytes("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Hash, TransformBlockCopiesInputToAnotherOutput) {
  THash_SHA2_256 h;
  TBytes in = Bytes("abcdef"), out(8, 0);
  EXPECT_EQ(h.TransformBlock(in.data(), 1, 3, out.data(), 2), 3);
  EXPECT_EQ(ToHex(out), ToHex(TBytes{0, 0, 'b', 'c', 'd', 0, 0, 0}));
  h.TransformFinalBlock(nullptr, 0);
  EXPECT_EQ(h.Hash(), OpenSslDigest("SHA256", Bytes("bcd")));
}

TEST(Hash, ArrayRangesAreChecked) {
  THash_SHA1 h;
  TBytes data(10);
  EXPECT_THROW(h.TransformBlock(data, 5, 6), ArgumentException);
  EXPECT_THROW(h.TransformBlock(data, -1, 2), ArgumentException);
  EXPECT_THROW(h.TransformFinalBlock(data, 0, 11), ArgumentException);
  EXPECT_NO_THROW(h.TransformFinalBlock(data, 10, 0));
  // The refused calls hashed nothing.
  EXPECT_EQ(ToHex(h.Hash()), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Hash, RandomInputsMatchOpenSsl) {
  struct {
    const THashAlgorithmClass* Class;
    const char* OpenSslName;
  } const algs[] = {{&THash_MD4::StaticClass(), "MD4"},
                    {&THash_SHA1::StaticClass(), "SHA1"},
                    {&THash_SHA2_256::StaticClass(), "SHA256"}};
  TestRandom rnd(18);
  for (const auto& a : algs) {
    std::unique_ptr<THashAlgorithm> h = a.Class->Create();
    for (int i = 0; i < 200; ++i) {
      TBytes msg = rnd.Next(rnd.Below(400));
      TBytes expected = OpenSslDigest(a.OpenSslName, msg);
      ASSERT_EQ(ToHex(h->ComputeHash(msg)), ToHex(expected)) << a.OpenSslName << " len " << msg.size();
      // The same message fed in random pieces.
      h->Initialize();
      size_t pos = 0;
      while (pos < msg.size()) {
        size_t n = std::min<size_t>(rnd.Below(150), msg.size() - pos);
        h->TransformBlock(msg, int32_t(pos), int32_t(n));
        pos += n;
      }
      h->TransformFinalBlock(msg, int32_t(pos), 0);
      ASSERT_EQ(ToHex(h->Hash()), ToHex(expected)) << a.OpenSslName << " pieces, len " << msg.size();
      h->Initialize();  // a final block leaves the object finished
    }
  }
}

// Pretends that 4 GiB have been hashed already, to check the bit length of
// the padding past 32 bits of byte count.
template <class THash>
class LongMessage : public THash {
 public:
  void SetByteCount(uint64_t count) { this->FCount = count; }
};

// Our digest of "abc" after count bytes against OpenSSL's context in the same
// state (OpenSSL counts bits in two 32-bit halves).
template <class THash, class TCtx>
void CheckCountBeyondFourGiB(int (*init)(TCtx*), int (*update)(TCtx*, const void*, size_t),
                             int (*final)(unsigned char*, TCtx*)) {
  const uint64_t count = (uint64_t(1) << 32) + 64;  // whole blocks, buffer empty
  const unsigned char tail[] = "abc";
  LongMessage<THash> ours;
  ours.SetByteCount(count);
  ours.TransformFinalBlock(tail, 3);
  TCtx ctx;
  init(&ctx);
  ctx.Nl = unsigned(count * 8);
  ctx.Nh = unsigned((count * 8) >> 32);
  update(&ctx, tail, 3);
  uint8_t digest[32];
  final(digest, &ctx);
  EXPECT_EQ(ToHex(ours.Hash()), ToHex(digest, ours.Hash().size())) << ours.ClassName();
}

TEST(Hash, ByteCountBeyondFourGiB) {
  CheckCountBeyondFourGiB<THash_MD4, MD4_CTX>(MD4_Init, MD4_Update, MD4_Final);
  CheckCountBeyondFourGiB<THash_SHA1, SHA_CTX>(SHA1_Init, SHA1_Update, SHA1_Final);
  CheckCountBeyondFourGiB<THash_SHA2_256, SHA256_CTX>(SHA256_Init, SHA256_Update, SHA256_Final);
}

}  // namespace
