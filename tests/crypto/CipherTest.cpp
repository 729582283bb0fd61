// Blowfish and Rijndael: the published known answers, the NIST modes of
// operation, and random keys and data against OpenSSL.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "crypto/CryptoTestUtil.h"
#include "crypto/NxCipher.h"

using namespace nx;
using namespace nxtest;

namespace {

// Checks the ciphers in three passes that share one pattern: build a cipher, set mode, key and
// vector, run data through it and compare hex text. BlockVectors and ModeVectors feed the
// parameterised tests with fixed answers, while RandomInputsMatchOpenSsl gets its expected bytes
// from OpenSslCipher. The cipher object keeps its chaining state between calls, so the tests set
// the vector again before each fresh pass in a chained mode. Objects are reused on purpose across
// keys and directions, which would expose state left over from an earlier run.
struct BlockVector {
  const char* Name;
  const TSymmetricAlgorithmClass* Class;
  const char* Key;
  const char* Plain;
  const char* Cipher;
};
// GoogleTest prints a parameter through this operator, so a failure shows the row's name instead
// of raw bytes.
std::ostream& operator<<(std::ostream& os, const BlockVector& v) { return os << v.Name; }

// Key and plaintext go through FromHex, which takes either case, but the ciphertext is compared as
// text with ToHex's output and must be written in lowercase without spaces.
const std::vector<BlockVector> BlockVectors = {
    // Eric Young's Blowfish test set (8-byte keys).
    {"blowfish_zero", &TCipher_Blowfish::StaticClass(), "0000000000000000", "0000000000000000", "4ef997456198dd78"},
    {"blowfish_ones", &TCipher_Blowfish::StaticClass(), "ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
    {"blowfish_3000", &TCipher_Blowfish::StaticClass(), "3000000000000000", "1000000000000001", "7d856f9a613063f2"},
    {"blowfish_1111", &TCipher_Blowfish::StaticClass(), "1111111111111111", "1111111111111111", "2466dd878b963c9d"},
    {"blowfish_0123", &TCipher_Blowfish::StaticClass(), "0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
    {"blowfish_fedc", &TCipher_Blowfish::StaticClass(), "fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
    {"blowfish_7ca1", &TCipher_Blowfish::StaticClass(), "7ca110454a1a6e57", "01a1d6d039776742", "59c68245eb05282b"},
    // FIPS-197 Appendix C.
    {"aes128_fips197", &TCipher_Rijndael::StaticClass(), "000102030405060708090a0b0c0d0e0f",
     "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"aes192_fips197", &TCipher_Rijndael::StaticClass(), "000102030405060708090a0b0c0d0e0f1011121314151617",
     "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"aes256_fips197", &TCipher_Rijndael::StaticClass(),
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
};

class BlockKnownAnswer : public ::testing::TestWithParam<BlockVector> {};

TEST_P(BlockKnownAnswer, EncodeAndDecodeOneBlock) {
  const BlockVector& v = GetParam();
  std::unique_ptr<TSymmetricAlgorithm> c = v.Class->Create();
  c->SetKey(FromHex(v.Key));
  // The block sits one word into the buffer, as Encode's offset counts words.
  TBytes buf = FromHex(std::string("a5a5a5a5") + v.Plain + "5a5a5a5a");
  c->Encode(buf.data(), 1);
  // The four bytes on each side of the block are guards: a wrong offset or a write past the block
  // changes them and fails the comparison.
  EXPECT_EQ(ToHex(buf), std::string("a5a5a5a5") + v.Cipher + "5a5a5a5a");
  c->Decode(buf.data(), 1);
  EXPECT_EQ(ToHex(buf), std::string("a5a5a5a5") + v.Plain + "5a5a5a5a");
  // The same key once more gives the same schedule.
  c->SetKey(FromHex(v.Key));
  // Encode above works on the bare block, whereas Encrypt goes through EncodeBuffer and the mode.
  // ECB adds no chaining, so both paths must give the same ciphertext.
  c->SetMode(cmECB);
  EXPECT_EQ(ToHex(Encrypt(*c, FromHex(v.Plain))), v.Cipher);
}

// The row's Name becomes the suffix of the test name, so it must be unique in the table and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Published, BlockKnownAnswer, ::testing::ValuesIn(BlockVectors),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(Rijndael, RoundsFollowTheKeyLength) {
  TCipher_Rijndael c;
  // Key lengths are in bytes, and the expected rounds are the key's 32-bit words plus 6: 16 bytes
  // are 4 words, giving 10 rounds.
  for (auto [len, rounds] : {std::pair{16, 10}, {24, 12}, {32, 14}}) {
    // One object takes all three keys in turn, so the round count has to be renewed by each
    // SetKey. The byte value 7 is arbitrary, as only the length matters here.
    c.SetKey(TBytes(size_t(len), 7));
    EXPECT_EQ(c.Rounds(), rounds) << len;
  }
}

// NIST SP 800-38A, F.1 to F.5: the same four plaintext blocks in ECB, CBC
// and CTR under 128-, 192- and 256-bit keys.
struct ModeVector {
  const char* Name;
  TCipherMode Mode;
  const char* Key;
  const char* IV;
  const char* Cipher;
};
std::ostream& operator<<(std::ostream& os, const ModeVector& v) { return os << v.Name; }

// Four 16-byte blocks, 64 bytes in all. Each expected ciphertext is equally long, because no
// padding is added.
const char* const Sp80038APlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char* const Key128 = "2b7e151628aed2a6abf7158809cf4f3c";
const char* const Key192 = "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b";
const char* const Key256 = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const char* const CbcIV = "000102030405060708090a0b0c0d0e0f";
// The last byte is ff, so the first increment already carries: the counter ending in feff becomes
// one ending in ff00.
const char* const CtrIV = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";

const std::vector<ModeVector> ModeVectors = {
    {"ecb_aes128", cmECB, Key128, "",
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
    {"cbc_aes128", cmCBC, Key128, CbcIV,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {"ctr_aes128", cmCTR, Key128, CtrIV,
     "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
    {"ecb_aes192", cmECB, Key192, "",
     "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eefef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e"},
    {"cbc_aes192", cmCBC, Key192, CbcIV,
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {"ctr_aes192", cmCTR, Key192, CtrIV,
     "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e941e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050"},
    {"ecb_aes256", cmECB, Key256, "",
     "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
    {"cbc_aes256", cmCBC, Key256, CbcIV,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {"ctr_aes256", cmCTR, Key256, CtrIV,
     "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c52b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
};

class ModeKnownAnswer : public ::testing::TestWithParam<ModeVector> {};

TEST_P(ModeKnownAnswer, EncryptAndDecrypt) {
  const ModeVector& v = GetParam();
  TCipher_Rijndael c;
  c.SetMode(v.Mode);
  c.SetKey(FromHex(v.Key));
  // This looks at the first character of the text, so a row with an empty IV never calls SetIV.
  if (*v.IV) c.SetIV(FromHex(v.IV));
  TBytes plain = FromHex(Sp80038APlain);
  EXPECT_EQ(ToHex(Encrypt(c, plain)), v.Cipher);
  c.Done();
  if (*v.IV) c.SetIV(FromHex(v.IV));  // the CTR counter has moved on
  EXPECT_EQ(ToHex(Decrypt(c, FromHex(v.Cipher))), Sp80038APlain);
  // Block by block, the chaining state carries from call to call.
  if (*v.IV) c.SetIV(FromHex(v.IV));
  // Here Done follows SetIV, while above it came first. Either order must leave the cipher at the
  // start vector, or the first piece would not match.
  c.Done();
  std::string pieces;
  // Four calls at positions 0, 16, 32 and 48, with neither SetIV nor Done between them. In CBC the
  // second call must chain from the ciphertext block that the first one produced.
  for (size_t pos = 0; pos < plain.size(); pos += 16)
    pieces += ToHex(Encrypt(c, TBytes(plain.begin() + pos, plain.begin() + pos + 16)));
  EXPECT_EQ(pieces, v.Cipher);
}

INSTANTIATE_TEST_SUITE_P(Sp80038A, ModeKnownAnswer, ::testing::ValuesIn(ModeVectors),
                         [](const auto& info) { return std::string(info.param.Name); });

// Random keys, vectors and data against OpenSSL.

TEST(CipherCrossCheck, RandomInputsMatchOpenSsl) {
  // The inner lambda copies only the pointer, which stays valid because the callers pass string
  // literals. A 16-byte key with "ECB" gives "AES-128-ECB".
  auto aesName = [](const char* mode) {
    return [mode](size_t keyLength) { return "AES-" + std::to_string(keyLength * 8) + "-" + mode; };
  };
  struct {
    const TSymmetricAlgorithmClass* Class;
    TCipherMode Mode;
    std::function<std::string(size_t)> OpenSslName;
    // Lengths in bytes. Blowfish runs from its shortest key, 4, to its longest, 56, with 5, 7 and
    // 31 as lengths that do not fill whole 32-bit words.
    std::vector<size_t> KeyLengths;
    // OpenSslCipher turns padding off, so ECB and CBC fail there on a partial last block; CTR
    // takes data of any length.
    bool WholeBlocksOnly;
  } const cases[] = {
      {&TCipher_Blowfish::StaticClass(), cmECB, [](size_t) { return std::string("BF-ECB"); },
       {4, 5, 8, 16, 31, 56}, true},
      {&TCipher_Blowfish::StaticClass(), cmCBC, [](size_t) { return std::string("BF-CBC"); },
       {4, 7, 16, 56}, true},
      {&TCipher_Rijndael::StaticClass(), cmECB, aesName("ECB"), {16, 24, 32}, true},
      {&TCipher_Rijndael::StaticClass(), cmCBC, aesName("CBC"), {16, 24, 32}, true},
      {&TCipher_Rijndael::StaticClass(), cmCTR, aesName("CTR"), {16, 24, 32}, false},
  };
  // The fixed seed makes failures repeatable. Adding a case or a draw shifts the random data of
  // everything after it.
  TestRandom rnd(111);
  for (const auto& cc : cases) {
    std::unique_ptr<TSymmetricAlgorithm> c = cc.Class->Create();
    c->SetMode(cc.Mode);
    for (size_t keyLength : cc.KeyLengths) {
      for (int i = 0; i < 20; ++i) {
        TBytes key = rnd.Next(keyLength);
        // For ECB the vector stays empty, which skips SetIV below and makes OpenSslCipher pass a
        // null vector.
        TBytes iv = cc.Mode == cmECB ? TBytes{} : rnd.Next(size_t(c->BlockSize()));
        size_t len = rnd.Below(200);
        // Rounds down to whole blocks: with 16-byte blocks, 197 becomes 192. Lengths below one
        // block become 0, so empty input is tested too.
        if (cc.WholeBlocksOnly) len -= len % size_t(c->BlockSize());
        TBytes plain = rnd.Next(len);
        c->SetKey(key);
        if (!iv.empty()) c->SetIV(iv);
        TBytes expected = OpenSslCipher(cc.OpenSslName(keyLength).c_str(), key, iv, plain);
        ASSERT_EQ(ToHex(Encrypt(*c, plain)), ToHex(expected))
            << c->ClassName() << " mode " << int(cc.Mode) << " key " << keyLength << " len " << len;
        // Encryption has advanced the chaining state, so decryption needs the start vector again.
        // No Done is called here, so SetIV alone has to restart the chain.
        if (!iv.empty()) c->SetIV(iv);
        ASSERT_EQ(ToHex(Decrypt(*c, expected)), ToHex(plain));
      }
    }
  }
}

}  // namespace
