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

// Checks the digest classes against fixed answers and against OpenSSL, through both the one-call
// ComputeHash and the block-wise TransformBlock and TransformFinalBlock. The rows of KnownDigests
// drive two parameterised tests; the plain tests cover sizes, the interface, copying, range
// checks, random input and very long messages. Hash objects are mostly created from a class
// reference and then reused. After a final block an object must be initialised before it takes a
// new message, whereas ComputeHash leaves it ready for the next one.
struct KnownDigest {
  const char* Name;
  const THashAlgorithmClass* Class;
  std::string Message;
  const char* Digest;
};

// Keeps test output short: without it GoogleTest would have to show the whole parameter, whose
// message can be a million characters long.
std::ostream& operator<<(std::ostream& os, const KnownDigest& k) { return os << k.Name; }

// 56 bytes long. SHA-1, SHA-224 and SHA-256 append at least one marker byte and an 8-byte length,
// and 56 + 9 = 65 exceeds the 64-byte block, so the padding spills into a second one.
const std::string TwoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// 112 bytes, the same situation for 128-byte blocks: one marker byte and a 16-byte length make
// 129, one more than fits.
const std::string TwoBlocks512 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
    "nopqrstu";
// 80 bytes: one full 64-byte block for MD4 and MD5 with 16 bytes left in the buffer, and exactly
// five 16-byte blocks for MD2.
const std::string Digits80 =
    "12345678901234567890123456789012345678901234567890123456789012345678901234567890";

// Builds the table on each call. The rows own copies of their messages, so they outlive the local
// strings they are made from.
std::vector<KnownDigest> KnownDigests() {
  const THashAlgorithmClass* md4 = &THash_MD4::StaticClass();
  const THashAlgorithmClass* sha1 = &THash_SHA1::StaticClass();
  const THashAlgorithmClass* sha256 = &THash_SHA2_256::StaticClass();
  const THashAlgorithmClass* md2 = &THash_MD2::StaticClass();
  const THashAlgorithmClass* md5 = &THash_MD5::StaticClass();
  const THashAlgorithmClass* sha224 = &THash_SHA2_224::StaticClass();
  const THashAlgorithmClass* sha384 = &THash_SHA2_384::StaticClass();
  const THashAlgorithmClass* sha512 = &THash_SHA2_512::StaticClass();
  const THashAlgorithmClass* blake2b = &THash_Blake2b::StaticClass();
  // Bytes 0 to 127 fill exactly one BLAKE2b block. That block must be compressed as the last one,
  // so an implementation may not process a full buffer until it knows that more input follows. The
  // first byte is zero, so the length has to come from std::string and not from a terminator.
  std::string counting128(128, 0);
  for (int i = 0; i < 128; ++i) counting128[size_t(i)] = char(i);
  const std::string& Counting128 = counting128;
  // The lengths of repeated 'a' sit where the padding changes. With 64-byte blocks, 55 + 1 + 8 =
  // 64 still fits one block and 56 needs another; with 128-byte blocks, 111 + 1 + 16 = 128 fits
  // and 112 does not. Lengths one below, at or one above the block size test the moment the buffer
  // fills.
  return {
      // RFC 1320 test suite.
      {"md4_empty", md4, "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {"md4_a", md4, "a", "bde52cb31de33e46245e05fbdbd6fb24"},
      {"md4_abc", md4, "abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {"md4_message_digest", md4, "message digest", "d9130a8164549fe818874806e1c7014b"},
      {"md4_alphabet", md4, "abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
      {"md4_alnum", md4, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "043f8582f241db351ce627e153e7f0e4"},
      {"md4_digits80", md4, Digits80, "e33b4ddc9c38f2199c3e7b164fcc0536"},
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
      // RFC 1319 test suite.
      {"md2_empty", md2, "", "8350e5a3e24c153df2275c9f80692773"},
      {"md2_a", md2, "a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
      {"md2_abc", md2, "abc", "da853b0d3f88d99b30283a69e6ded6bb"},
      {"md2_message_digest", md2, "message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
      {"md2_alphabet", md2, "abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
      {"md2_alnum", md2, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "da33def2a42df13975352846c30338cd"},
      {"md2_digits80", md2, Digits80, "d5976f79d83d3a0dc9806c3c66f3efd8"},
      // RFC 1321 test suite.
      {"md5_empty", md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {"md5_a", md5, "a", "0cc175b9c0f1b6a831c399e269772661"},
      {"md5_abc", md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"md5_message_digest", md5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"md5_alphabet", md5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"md5_alnum", md5, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"md5_digits80", md5, Digits80, "57edf4a22be3c955ac49da2e2107b67a"},
      // FIPS 180-4 examples, SHA-224 around the 64-byte block's padding.
      {"sha224_empty", sha224, "", "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
      {"sha224_abc", sha224, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {"sha224_two_blocks", sha224, TwoBlocks, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
      {"sha224_len55", sha224, std::string(55, 'a'), "fb0bd626a70c28541dfa781bb5cc4d7d7f56622a58f01a0b1ddd646f"},
      {"sha224_len56", sha224, std::string(56, 'a'), "d40854fc9caf172067136f2e29e1380b14626bf6f0dd06779f820dcd"},
      {"sha224_len64", sha224, std::string(64, 'a'), "a88cd5cde6d6fe9136a4e58b49167461ea95d388ca2bdb7afdc3cbf4"},
      // SHA-384 and SHA-512 around the 128-byte block's padding.
      {"sha384_empty", sha384, "",
       "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
      {"sha384_abc", sha384, "abc",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {"sha384_two_blocks", sha384, TwoBlocks512,
       "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
      {"sha384_len111", sha384, std::string(111, 'a'),
       "3c37955051cb5c3026f94d551d5b5e2ac38d572ae4e07172085fed81f8466b8f90dc23a8ffcdea0b8d8e58e8fdacc80a"},
      {"sha384_len112", sha384, std::string(112, 'a'),
       "187d4e07cb306103c69967bf544d0dfbe9042577599c73c330abc0cb64c61236d5ed565ee19119d8c31779a38f791fcd"},
      {"sha384_len127", sha384, std::string(127, 'a'),
       "9bd06b1763c2cf7aef40e795dc65bc96d59c41b537f3ad72ebdefd485476b5717c1aeb37c327fe9c1831b12b9efd08ae"},
      {"sha384_len128", sha384, std::string(128, 'a'),
       "edb12730a366098b3b2beac75a3bef1b0969b15c48e2163c23d96994f8d1bef760c7e27f3c464d3829f56c0d53808b0b"},
      {"sha384_len129", sha384, std::string(129, 'a'),
       "39b6f5a7b0e781dbc419f72e49b30eaac10f2c98c4403bc610da31067fd1b48f324138c8615d2b496d08d73d5e865326"},
      {"sha512_empty", sha512, "",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
      {"sha512_abc", sha512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {"sha512_two_blocks", sha512, TwoBlocks512,
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
      {"sha512_len111", sha512, std::string(111, 'a'),
       "fa9121c7b32b9e01733d034cfc78cbf67f926c7ed83e82200ef86818196921760b4beff48404df811b953828274461673c68d04e297b0eb7b2b4d60fc6b566a2"},
      {"sha512_len112", sha512, std::string(112, 'a'),
       "c01d080efd492776a1c43bd23dd99d0a2e626d481e16782e75d54c2503b5dc32bd05f0f1ba33e568b88fd2d970929b719ecbb152f58f130a407c8830604b70ca"},
      {"sha512_len127", sha512, std::string(127, 'a'),
       "828613968b501dc00a97e08c73b118aa8876c26b8aac93df128502ab360f91bab50a51e088769a5c1eff4782ace147dce3642554199876374291f5d921629502"},
      {"sha512_len128", sha512, std::string(128, 'a'),
       "b73d1929aa615934e61a871596b3f3b33359f42b8175602e89f7e06e5f658a243667807ed300314b95cacdd579f3e33abdfbe351909519a846d465c59582f321"},
      {"sha512_len129", sha512, std::string(129, 'a'),
       "4f681e0bd53cda4b5a2041cc8a06f2eabde44fb16c951fbd5b87702f07aeab611565b19c47fde30587177ebb852e3971bbd8d3fd30da18d71037dfbd98420429"},
      // RFC 7693 Appendix A, and messages of no and of exactly one block.
      {"blake2b_abc", blake2b, "abc",
       "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"},
      {"blake2b_empty", blake2b, "",
       "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce"},
      {"blake2b_len128", blake2b, Counting128,
       "2319e3789c47e2daa5fe807f61bec2a1a6537fa03f19ff32e87eecbfd64b7e0e8ccff439ac333b040f19b0c4ddd11a61e24ac1fe0f10a039806c5dcc0da3d115"},
  };
}

class HashKnownAnswer : public ::testing::TestWithParam<KnownDigest> {};

// Covers both ComputeHash overloads, the array form and the one with pointer, offset and count, on
// the same object, so state left by the first call would spoil the second.
TEST_P(HashKnownAnswer, ComputeHashTwiceOnOneObject) {
  const KnownDigest& k = GetParam();
  std::unique_ptr<THashAlgorithm> h = k.Class->Create();
  TBytes msg = Bytes(k.Message);
  EXPECT_EQ(ToHex(h->ComputeHash(msg)), k.Digest);
  // The digest stays readable after ComputeHash, even though the object is already prepared for
  // another message.
  EXPECT_EQ(ToHex(h->Hash()), k.Digest);
  // The object reinitialises itself after ComputeHash.
  EXPECT_EQ(ToHex(h->ComputeHash(msg.data(), 0, int32_t(msg.size()))), k.Digest);
}

// Feeds each message in two parts. The digest must not depend on where the cut falls, whether
// inside a block, on its edge, or at either end of the message.
TEST_P(HashKnownAnswer, BlockwiseInputGivesTheSameDigest) {
  const KnownDigest& k = GetParam();
  TBytes msg = Bytes(k.Message);
  std::unique_ptr<THashAlgorithm> h = k.Class->Create();
  // Every split point of the short messages, a few of the long ones; a dirty
  // object before each run.
  std::vector<size_t> splits;
  // Messages of up to 1000 bytes are cut at every position, both ends included. The million-byte
  // ones are cut at 0, 333331, 666662 and 999993; apart from 0, none of these is a multiple of 64,
  // so the buffer is partly filled at the cut.
  for (size_t split = 0; split <= msg.size(); split += msg.size() > 1000 ? 333331 : 1)
    splits.push_back(split);
  for (size_t split : splits) {
    // Leaves five bytes in the buffer and in the byte count. Initialize must drop both, or the
    // digest would cover "noise" followed by the message. From the second round on, it also has to
    // revive an object that has been finished.
    h->TransformBlock(Bytes("noise"), 0, 5);
    h->Initialize();
    h->TransformBlock(msg, 0, int32_t(split));
    // When split equals the message size the count is 0 and the final call only pads; when split
    // is 0 the call before it was the empty one.
    h->TransformFinalBlock(msg, int32_t(split), int32_t(msg.size() - split));
    ASSERT_EQ(ToHex(h->Hash()), k.Digest) << "split at " << split;
  }
}

// KnownDigests() is called for this suite, and each row is run by both HashKnownAnswer tests.
INSTANTIATE_TEST_SUITE_P(Standards, HashKnownAnswer, ::testing::ValuesIn(KnownDigests()),
                         [](const auto& info) { return std::string(info.param.Name); });

// The digest size in bytes must be the same whether it is asked of the class reference, of an
// object, or measured on a real digest.
TEST(Hash, SizesThroughInstanceAndClassReference) {
  struct {
    const THashAlgorithmClass* Class;
    int32_t Size;
  } const cases[] = {{&THash_MD4::StaticClass(), 16},     {&THash_SHA1::StaticClass(), 20},
                     {&THash_SHA2_256::StaticClass(), 32}, {&THashAlgorithm::StaticClass(), 0},
                     {&THash_MD2::StaticClass(), 16},     {&THash_MD5::StaticClass(), 16},
                     {&THash_SHA2_224::StaticClass(), 28}, {&THash_SHA2_384::StaticClass(), 48},
                     {&THash_SHA2_512::StaticClass(), 64}, {&THash_Blake2b::StaticClass(), 64}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.Class->GetHashSize(), c.Size) << c.Class->ClassName();
    // A class that cannot be instantiated is asked only for its size; calling Create on it would
    // be meaningless. THashAlgorithm is the row that reports size 0.
    if (!c.Class->CanCreate()) continue;
    std::unique_ptr<THashAlgorithm> h = c.Class->Create();
    EXPECT_EQ(h->HashSize(), c.Size);
    // Even empty input must give a digest of full length.
    EXPECT_EQ(h->ComputeHash(TBytes{}).size(), size_t(c.Size));
  }
}

TEST(Hash, ThroughTheInterfaceReference) {
  // The new object goes straight into the TRefPtr and nothing here deletes it. Calls then go
  // through IHashTransform, where the size is read with Get_HashSize.
  TRefPtr<IHashTransform> h(new THash_SHA1);
  EXPECT_EQ(h->Get_HashSize(), 20);
  EXPECT_EQ(ToHex(h->ComputeHash(Bytes("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Hash, TransformBlockCopiesInputToAnotherOutput) {
  THash_SHA2_256 h;
  // Eight zero bytes are more than the copy needs, so stray writes on either side of it would
  // show.
  TBytes in = Bytes("abcdef"), out(8, 0);
  // Takes three bytes from input offset 1, "bcd", and writes them at output offset 2. The return
  // value is the number of bytes taken.
  EXPECT_EQ(h.TransformBlock(in.data(), 1, 3, out.data(), 2), 3);
  EXPECT_EQ(ToHex(out), ToHex(TBytes{0, 0, 'b', 'c', 'd', 0, 0, 0}));
  // A null pointer is accepted with a count of 0, which finishes the digest without further input.
  h.TransformFinalBlock(nullptr, 0);
  // Only the selected range may have been hashed, so the reference is the digest of "bcd" and not
  // of the whole input.
  EXPECT_EQ(h.Hash(), OpenSslDigest("SHA256", Bytes("bcd")));
}

// Offset and count must describe a range inside the array, and a refused call must leave the hash
// state as it was.
TEST(Hash, ArrayRangesAreChecked) {
  THash_SHA1 h;
  TBytes data(10);
  // 5 + 6 = 11 runs one byte past the 10-byte array, although offset and count are each within its
  // size.
  EXPECT_THROW(h.TransformBlock(data, 5, 6), ArgumentException);
  EXPECT_THROW(h.TransformBlock(data, -1, 2), ArgumentException);
  EXPECT_THROW(h.TransformFinalBlock(data, 0, 11), ArgumentException);
  // An offset equal to the array size is valid as long as the count is 0. This call also finishes
  // the digest, so that it can be read below.
  EXPECT_NO_THROW(h.TransformFinalBlock(data, 10, 0));
  // The refused calls hashed nothing.
  EXPECT_EQ(ToHex(h.Hash()), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

// Compares each algorithm with OpenSSL twice per message, once in a single call and once in random
// pieces. MD2 is not in this table, so its digests are checked by the known answers alone.
TEST(Hash, RandomInputsMatchOpenSsl) {
  struct {
    const THashAlgorithmClass* Class;
    const char* OpenSslName;
  } const algs[] = {{&THash_MD4::StaticClass(), "MD4"},
                    {&THash_SHA1::StaticClass(), "SHA1"},
                    {&THash_SHA2_256::StaticClass(), "SHA256"},
                    {&THash_MD5::StaticClass(), "MD5"},
                    {&THash_SHA2_224::StaticClass(), "SHA224"},
                    {&THash_SHA2_384::StaticClass(), "SHA384"},
                    {&THash_SHA2_512::StaticClass(), "SHA512"},
                    {&THash_Blake2b::StaticClass(), "BLAKE2B-512"}};
  // A fixed seed, so a failing message comes back on the next run. The generator is shared by all
  // algorithms, so changing the table or the loop changes the later messages.
  TestRandom rnd(18);
  for (const auto& a : algs) {
    std::unique_ptr<THashAlgorithm> h = a.Class->Create();
    for (int i = 0; i < 200; ++i) {
      // Lengths from 0 to 399 reach past three 128-byte blocks and six 64-byte ones.
      TBytes msg = rnd.Next(rnd.Below(400));
      TBytes expected = OpenSslDigest(a.OpenSslName, msg);
      ASSERT_EQ(ToHex(h->ComputeHash(msg)), ToHex(expected)) << a.OpenSslName << " len " << msg.size();
      // The same message fed in random pieces.
      h->Initialize();
      size_t pos = 0;
      while (pos < msg.size()) {
        // A piece has 0 to 149 bytes and is capped by what is left: after 149 bytes of a 200-byte
        // message, at most 51 remain. A piece of 0 does not advance pos; it tests an empty call,
        // and the loop goes on with the next draw.
        size_t n = std::min<size_t>(rnd.Below(150), msg.size() - pos);
        h->TransformBlock(msg, int32_t(pos), int32_t(n));
        pos += n;
      }
      // All bytes have been fed by now and pos equals the message size, so this call only pads and
      // finishes.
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
  // Changes the count without feeding any data, so it should be a multiple of the block size to
  // agree with the empty buffer. The this-> is required because FCount belongs to a base class
  // that depends on the template parameter.
  void SetByteCount(uint64_t count) { this->FCount = count; }
};

// Our digest of "abc" after count bytes against OpenSSL's context in the same
// state (OpenSSL counts bits in two 32-bit halves).
template <class THash, class TCtx>
void CheckCountBeyondFourGiB(int (*init)(TCtx*), int (*update)(TCtx*, const void*, size_t),
                             int (*final)(unsigned char*, TCtx*)) {
  // 4294967360 bytes, a multiple of the 64-byte block. A byte count cut to 32 bits would keep only
  // 64, and the padding would then hold the wrong length.
  const uint64_t count = (uint64_t(1) << 32) + 64;  // whole blocks, buffer empty
  // The array has four bytes with its terminator, which is why the calls below pass 3 explicitly.
  const unsigned char tail[] = "abc";
  LongMessage<THash> ours;
  // Only the count is advanced; the chaining values are still the initial ones. The result is
  // therefore not the digest of a real message of that length, but the OpenSSL context below is
  // put into the same state, so the two can be compared.
  ours.SetByteCount(count);
  ours.TransformFinalBlock(tail, 3);
  TCtx ctx;
  // Must come before the counters are assigned, as it resets them along with the chaining values.
  init(&ctx);
  // The bit count is 34359738880, or 0x800000200, so Nl becomes 512 and Nh becomes 8.
  ctx.Nl = unsigned(count * 8);
  ctx.Nh = unsigned((count * 8) >> 32);
  update(&ctx, tail, 3);
  // 32 bytes hold the largest digest used here, that of SHA-256.
  uint8_t digest[32];
  final(digest, &ctx);
  // Only as many bytes as our digest has are compared: MD4 fills 16 and SHA-1 fills 20, and the
  // rest of the array is never set.
  EXPECT_EQ(ToHex(ours.Hash()), ToHex(digest, ours.Hash().size())) << ours.ClassName();
}

// MD4 writes the length in its padding with the low word first, SHA-1 and SHA-256 with the high
// word first, so both layouts are checked with a nonzero upper half.
TEST(Hash, ByteCountBeyondFourGiB) {
  CheckCountBeyondFourGiB<THash_MD4, MD4_CTX>(MD4_Init, MD4_Update, MD4_Final);
  CheckCountBeyondFourGiB<THash_SHA1, SHA_CTX>(SHA1_Init, SHA1_Update, SHA1_Final);
  CheckCountBeyondFourGiB<THash_SHA2_256, SHA256_CTX>(SHA256_Init, SHA256_Update, SHA256_Final);
}

}  // namespace
