// The cipher framework: key lengths and their message, vectors, the chaining
// state, CTR counting, GCM (NIST vectors, tags, refusals) and wiping.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "crypto/CryptoTestUtil.h"
#include "crypto/NxCipher.h"

using namespace nx;
using namespace nxtest;

namespace {

// Expects fn to raise Exception with exactly this message.
template <class Fn>
void ExpectMessage(Fn fn, const std::string& message) {
  // The failure is not fatal, so a test with several refusals reports all of them. An exception
  // that is not an Exception passes through to gtest.
  try {
    fn();
    ADD_FAILURE() << "no exception, expected: " << message;
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), message);
  }
}

// A Rijndael that shows its inner state.
class InspectedRijndael : public TCipher_Rijndael {
 public:
  const TCardinalArray& User() const { return FUser; }
  // Handed out as a mutable reference because the counter wrap test overwrites the last four
  // bytes.
  TBytes& Vector() { return FVector; }
  // The pointers refer to the members themselves, so they show the state at the time of reading
  // and are valid only while the object lives.
  std::vector<const TBytes*> Blocks() const { return {&FBuffer, &FFeedback, &FVector, &FTag, &FGHASH}; }
};

// An empty range counts as zero, so a buffer that was released rather than overwritten passes too.
bool AllZero(const uint8_t* p, size_t n) { return std::all_of(p, p + n, [](uint8_t b) { return b == 0; }); }

// ---------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------

TEST(CipherKeys, LegalLengthsAndTheRefusal) {
  // Length is in bytes, while ValidKeySize takes bits. The rows sit on both sides of each limit: 3
  // and 4, 56 and 57 for Blowfish, and 20 between the legal Rijndael sizes 16 and 24.
  struct {
    const TSymmetricAlgorithmClass* Class;
    size_t Length;
    bool Legal;
  } const cases[] = {
      {&TCipher_Blowfish::StaticClass(), 0, false},  {&TCipher_Blowfish::StaticClass(), 3, false},
      {&TCipher_Blowfish::StaticClass(), 4, true},   {&TCipher_Blowfish::StaticClass(), 5, true},
      {&TCipher_Blowfish::StaticClass(), 56, true},  {&TCipher_Blowfish::StaticClass(), 57, false},
      {&TCipher_Rijndael::StaticClass(), 16, true},  {&TCipher_Rijndael::StaticClass(), 20, false},
      {&TCipher_Rijndael::StaticClass(), 24, true},  {&TCipher_Rijndael::StaticClass(), 32, true},
      {&TCipher_Rijndael::StaticClass(), 8, false},  {&TCipher_Rijndael::StaticClass(), 40, false},
  };
  for (const auto& k : cases) {
    std::unique_ptr<TSymmetricAlgorithm> c = k.Class->Create();
    EXPECT_EQ(c->ValidKeySize(int32_t(k.Length * 8)), k.Legal) << c->ClassName() << " " << k.Length;
    if (k.Legal) {
      c->SetKey(TBytes(k.Length, 1));
      EXPECT_TRUE(c->Initialized());
      EXPECT_EQ(c->KeySize(), int32_t(k.Length));
    } else {
      // The message gives only the smallest and largest size. For Rijndael it reads 16-32 even
      // when the refused length, such as 20, lies between them.
      const bool bf = k.Class == &TCipher_Blowfish::StaticClass();
      ExpectMessage([&] { c->SetKey(TBytes(k.Length, 1)); },
                    std::string("Length from Encryption key is invalid.\r\nKeysize for ") +
                        c->ClassName() + (bf ? " must be 4-56 bytes" : " must be 16-32 bytes"));
      EXPECT_FALSE(c->Initialized());
    }
  }
}

TEST(CipherKeys, ContextAndDefaults) {
  TCipher_Blowfish bf;
  EXPECT_EQ(bf.BlockSize(), 8);
  EXPECT_EQ(bf.KeySize(), 56);
  // These sizes are in bits: 32 is 4 bytes, 448 is 56 bytes, and the step of 8 admits every whole
  // byte length between them. KeySize above is in bytes.
  EXPECT_EQ(bf.LegalKeySizes().MinSize, 32);
  EXPECT_EQ(bf.LegalKeySizes().MaxSize, 448);
  EXPECT_EQ(bf.LegalKeySizes().SkipSize, 8);
  EXPECT_EQ(bf.Mode(), cmCBC);
  EXPECT_EQ(bf.Padding(), pmNone);
  EXPECT_FALSE(bf.Initialized());
  TCipher_Rijndael aes;
  EXPECT_EQ(aes.BlockSize(), 16);
  EXPECT_EQ(aes.KeySize(), 32);
  int32_t buf = 0, user = 0;
  // GetContext answers for the class, without an instance, and writes its results into the three
  // arguments.
  TKeySizes sizes;
  TCipher_Blowfish::StaticClass().GetContext(buf, user, sizes);
  EXPECT_EQ(user, 4168);
  TCipher_Rijndael::StaticClass().GetContext(buf, user, sizes);
  EXPECT_EQ(user, 480);
}

TEST(CipherKeys, NoBufferOperationWithoutAKey) {
  TCipher_Blowfish c;
  TBytes data(8);
  ExpectMessage([&] { c.EncodeBuffer(data.data(), data.data(), 8); },
                "TCipher_Blowfish is not initialized. Set Key first");
  ExpectMessage([&] { c.DecodeBuffer(data.data(), data.data(), 8); },
                "TCipher_Blowfish is not initialized. Set Key first");
  // A refused key leaves the object unkeyed, even after a good one.
  c.SetKey(TBytes(8, 1));
  // 3 bytes are 24 bits, below the minimum of 32. The earlier 8 byte key must not stay in use
  // after this refusal.
  EXPECT_THROW(c.SetKey(TBytes(3, 1)), Exception);
  ExpectMessage([&] { c.EncodeBuffer(data.data(), data.data(), 8); },
                "TCipher_Blowfish is not initialized. Set Key first");
}

TEST(CipherKeys, ARefusedKeyLeavesNothingOfTheOldSchedule) {
  InspectedRijndael c;
  c.SetMode(cmGCM);
  c.SetKey(TBytes(16, 0x42));
  c.SetIV(TBytes(12, 1));
  // Encrypting 40 bytes, two blocks and a tail, puts the object to work in GCM first, so the wipe
  // is checked on an object that has been used.
  Encrypt(c, TBytes(40, 3));
  // Without this check the test would also pass if the schedule had been zero all along.
  EXPECT_FALSE(AllZero(reinterpret_cast<const uint8_t*>(c.User().data()), 480));
  EXPECT_THROW(c.SetKey(TBytes(20, 0x42)), Exception);
  EXPECT_TRUE(AllZero(reinterpret_cast<const uint8_t*>(c.User().data()), 480));
  for (const TBytes* b : c.Blocks()) EXPECT_TRUE(AllZero(b->data(), b->size()));
  // Protect does the same on a keyed object.
  c.SetKey(TBytes(16, 0x42));
  // The key is set again first because the refused one has already emptied the object, and Protect
  // would otherwise have nothing to wipe.
  c.Protect();
  EXPECT_FALSE(c.Initialized());
  EXPECT_TRUE(AllZero(reinterpret_cast<const uint8_t*>(c.User().data()), 480));
}

TEST(CipherKeys, GeneratedKeysAndVectorsAreRandom) {
  TCipher_Blowfish a, b;
  a.GenerateKey();
  b.GenerateKey();
  EXPECT_TRUE(a.Initialized());
  EXPECT_EQ(a.KeySize(), 56);
  // ECB uses no vector, so the difference between the two results can only come from the generated
  // keys.
  a.SetMode(cmECB);
  b.SetMode(cmECB);
  TBytes block(8, 0);
  EXPECT_NE(Encrypt(a, block), Encrypt(b, block));
  // Two random vectors under one key.
  a.SetMode(cmCBC);
  a.GenerateIV();
  TBytes first = Encrypt(a, block);
  // Replaces both the vector and the chaining state left by the previous call. The key is
  // unchanged, so the new vector accounts for the different ciphertext.
  a.GenerateIV();
  EXPECT_NE(Encrypt(a, block), first);
}

// ---------------------------------------------------------------------------
// Vectors and chaining
// ---------------------------------------------------------------------------

TEST(CipherVector, SetKeyClearsTheVector) {
  const TBytes key = FromHex("0123456789abcdef"), iv = FromHex("1122334455667788");
  const TBytes plain = FromHex("00112233445566778899aabbccddeeff");
  TCipher_Blowfish zeroIV, ivFirst, ivAfter;
  zeroIV.SetKey(key);
  // A vector of zeros set explicitly is the reference for what SetKey leaves behind when it comes
  // after SetIV.
  zeroIV.SetIV(TBytes(8, 0));
  ivFirst.SetIV(iv);
  ivFirst.SetKey(key);  // loses the vector
  ivAfter.SetKey(key);
  ivAfter.SetIV(iv);
  TBytes expectedZero = Encrypt(zeroIV, plain);
  EXPECT_EQ(Encrypt(ivFirst, plain), expectedZero);
  EXPECT_EQ(ToHex(Encrypt(ivAfter, plain)), ToHex(OpenSslCipher("BF-CBC", key, iv, plain)));
}

TEST(CipherVector, InitWithoutVectorEncryptsTheZeroBlock) {
  const TBytes key = FromHex("000102030405060708090a0b0c0d0e0f");
  TCipher_Rijndael c;
  // With no vector given, Init uses the encrypted zero block E(0) as the vector. It survives the
  // change of mode on the next line.
  c.Init(key, nullptr);
  c.SetMode(cmCTR);
  // The keystream starts at E(E(0)).
  TBytes e0 = OpenSslCipher("AES-128-ECB", key, {}, TBytes(16, 0));
  TBytes ee0 = OpenSslCipher("AES-128-ECB", key, {}, e0);
  // The data is all zero, and x xor 0 is x, so the result is the bare keystream: the encryption of
  // the vector E(0).
  EXPECT_EQ(Encrypt(c, TBytes(16, 0)), ee0);
}

TEST(CipherVector, InvalidVectorLengths) {
  TCipher_Rijndael c;
  c.SetKey(TBytes(16, 1));
  // One byte more than the block of 16. The buffer really holds 17 bytes, so the refusal concerns
  // the length and not the memory behind it.
  TBytes iv(17, 1);
  ExpectMessage([&] { c.SetIV(iv.data(), 0, 0); }, "Invalid Initialization Vector");
  ExpectMessage([&] { c.SetIV(iv.data(), 0, 17); }, "Invalid Initialization Vector");
  ExpectMessage([&] { c.SetIV(iv.data(), 0, -1); }, "Invalid Initialization Vector");
  c.SetMode(cmGCM);
  // GCM accepts vectors of other lengths than 12 and hashes them, as the tests below do with 8
  // bytes, but 60 bytes are refused.
  ExpectMessage([&] { c.SetIV(TBytes(60, 1)); }, "Invalid Initialization Vector");
}

TEST(CipherVector, ShortVectorKeepsTheRestOfTheOld) {
  const TBytes key(16, 9);
  TCipher_Rijndael c;
  c.SetKey(key);
  // All ones make the bytes that survive visible: the three new bytes replace the start and
  // thirteen ff remain.
  c.SetIV(FromHex("ffffffffffffffffffffffffffffffff"));
  TBytes src = FromHex("0102030405");
  c.SetIV(src.data(), 1, 3);  // bytes 02 03 04 over the start
  TBytes plain(16, 0);
  EXPECT_EQ(ToHex(Encrypt(c, plain)),
            ToHex(OpenSslCipher("AES-128-CBC", key, FromHex("020304ffffffffffffffffffffffffff"), plain)));
}

TEST(CipherChaining, CbcTwentyBytesWithAnEightByteBlock) {
  const TBytes key = FromHex("0123456789abcdeff0e1d2c3b4a59687"), iv = FromHex("fedcba9876543210");
  const TBytes plain = FromHex("37363534333231204e6f77206973207468652074");
  TCipher_Blowfish c;
  c.SetKey(key);
  c.SetIV(iv);
  TBytes cipher = Encrypt(c, plain);
  // Two chained blocks, then the tail xored with the encryption of the
  // second ciphertext block.
  TBytes blocks = OpenSslCipher("BF-CBC", key, iv, TBytes(plain.begin(), plain.begin() + 16));
  TBytes mask = OpenSslCipher("BF-ECB", key, {}, TBytes(blocks.begin() + 8, blocks.end()));
  TBytes expected = blocks;
  // The tail uses only the first 4 of the 8 mask bytes, so the ciphertext stays at 20 bytes
  // without padding.
  for (int i = 0; i < 4; ++i) expected.push_back(plain[16 + i] ^ mask[i]);
  EXPECT_EQ(ToHex(cipher), ToHex(expected));
  // Encrypting has moved the chaining state on, so decryption has to start from the vector again.
  c.SetIV(iv);
  EXPECT_EQ(ToHex(Decrypt(c, cipher)), ToHex(plain));
}

TEST(CipherChaining, StateCarriesAcrossCallsAndDoneRestarts) {
  const TBytes key(16, 5), iv(16, 6);
  TestRandom rnd(3);
  TBytes plain = rnd.Next(64);
  TCipher_Rijndael one, split;
  one.SetKey(key);
  one.SetIV(iv);
  split.SetKey(key);
  split.SetIV(iv);
  TBytes whole = Encrypt(one, plain);
  // The cut at 32 falls on a block boundary, so the second call continues from the last ciphertext
  // block just as the single call does.
  TBytes a = Encrypt(split, TBytes(plain.begin(), plain.begin() + 32));
  TBytes b = Encrypt(split, TBytes(plain.begin() + 32, plain.end()));
  a.insert(a.end(), b.begin(), b.end());
  EXPECT_EQ(a, whole);
  // Without Done the chain goes on from the last block; CodeBuffer restarts
  // at the vector after each call.
  EXPECT_NE(Encrypt(one, TBytes(plain.begin(), plain.begin() + 16)),
            TBytes(whole.begin(), whole.begin() + 16));
  // CodeBuffer starts from the current chaining state, which the calls above have moved on. Done
  // brings it back to the vector, so the first CodeBuffer call can match whole.
  one.Done();
  TBytes x = plain, y = plain;
  one.CodeBuffer(x.data(), 64);
  // Encrypts a second copy of the same plaintext. It equals the first result only because the
  // previous CodeBuffer call restored the vector.
  one.CodeBuffer(y.data(), 64);
  EXPECT_EQ(x, whole);
  EXPECT_EQ(y, whole);
}

TEST(CipherChaining, EcbRefusesATailAndLeavesTheData) {
  TCipher_Rijndael c;
  c.SetMode(cmECB);
  c.SetKey(TBytes(16, 1));
  // 20 bytes are one block and 4 left over. The marker bytes show that the size is checked before
  // the first block is written.
  TBytes data(20, 0x33);
  ExpectMessage([&] { c.EncodeBuffer(data.data(), data.data(), 20); },
                "ECB mode needs data in whole blocks of 16 bytes");
  ExpectMessage([&] { c.DecodeBuffer(data.data(), data.data(), 20); },
                "ECB mode needs data in whole blocks of 16 bytes");
  EXPECT_EQ(data, TBytes(20, 0x33));
  ExpectMessage([&] { c.EncodeBuffer(data.data(), data.data(), -1); }, "Invalid data size -1");
}

TEST(CipherChaining, CtrCounterCarriesIntoByteOneAndNeverByteZero) {
  const TBytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  // Next is the counter after one step. In the first row bytes 1 to 15 overflow to zero and byte 0
  // stays 00, where a carry through all 16 bytes would give 01. The second row keeps 7f in the
  // same way, and the third carries out of the last two bytes into the one before them.
  struct {
    const char* IV;
    const char* Next;
  } const cases[] = {
      {"00ffffffffffffffffffffffffffffff", "00000000000000000000000000000000"},
      {"7fffffffffffffffffffffffffffffff", "7f000000000000000000000000000000"},
      {"0000000000000000000000000000ffff", "00000000000000000000000000010000"},
  };
  for (const auto& k : cases) {
    TCipher_Rijndael c;
    c.SetMode(cmCTR);
    c.SetKey(key);
    c.SetIV(FromHex(k.IV));
    TBytes stream = Encrypt(c, TBytes(40, 0));  // two blocks and a tail
    TBytes next = FromHex(k.Next);
    // The first block is the encryption of the vector itself, so the counter is used before it is
    // advanced.
    TBytes expected = OpenSslCipher("AES-128-ECB", key, {}, FromHex(k.IV));
    TBytes second = OpenSslCipher("AES-128-ECB", key, {}, next);
    expected.insert(expected.end(), second.begin(), second.end());
    // Only the two whole blocks are compared; the 8 byte tail is produced but not checked here.
    EXPECT_EQ(ToHex(TBytes(stream.begin(), stream.begin() + 32)), ToHex(expected)) << k.IV;
  }
}

// ---------------------------------------------------------------------------
// GCM
// ---------------------------------------------------------------------------

struct GcmVector {
  const char* Name;
  const char* Key;
  const char* IV;
  const char* Plain;
  const char* AAD;
  const char* Cipher;
  const char* Tag;
};
// gtest finds this operator by the argument type and prints the case name on failure instead of
// the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const GcmVector& v) { return os << v.Name; }

const char* const GcmKey3 = "feffe9928665731c6d6a8f9467308308";
const char* const GcmPlain3 =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
    "b16aedf5aa0de657ba637b391aafd255";
// The first 60 bytes of GcmPlain3, so the message ends in a 12 byte tail after three whole blocks.
const char* const GcmPlain4 =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
    "b16aedf5aa0de657ba637b39";
// 20 bytes, one whole block and 4 more, so the additional data has a partial block as well.
const char* const GcmAAD4 = "feedfacedeadbeeffeedfacedeadbeefabaddad2";

// The GCM test cases 1 to 5 (AES-128) published with the mode.
const std::vector<GcmVector> GcmVectors = {
    {"case1_empty", "00000000000000000000000000000000", "000000000000000000000000", "", "", "",
     "58e2fccefa7e3061367f1d57a4e7455a"},
    {"case2_one_block", "00000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "0388dace60b6a392f328c2b971b2fe78",
     "ab6e47d42cec13bdf53a67b21257bddf"},
    {"case3_four_blocks", GcmKey3, "cafebabefacedbaddecaf888", GcmPlain3, "",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa05"
     "1ba30b396a0aac973d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {"case4_aad_and_tail", GcmKey3, "cafebabefacedbaddecaf888", GcmPlain4, GcmAAD4,
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa05"
     "1ba30b396a0aac973d58e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
    {"case5_eight_byte_iv", GcmKey3, "cafebabefacedbad", GcmPlain4, GcmAAD4,
     "61353b4c2806934a777ff51fa22a4755699b2a714fcdc6f83766e5f97b6c742373806900e49f24b22b097544d4896b42"
     "4989b5e1ebac0f07c23f4598",
     "3612d2e79e3b0785561be14aaca2fccb"},
};

class GcmKnownAnswer : public ::testing::TestWithParam<GcmVector> {};

TEST_P(GcmKnownAnswer, EncryptThenDecryptWithTheTag) {
  const GcmVector& v = GetParam();
  TCipher_Rijndael c;
  c.SetMode(cmGCM);
  c.SetKey(FromHex(v.Key));
  // The additional data belongs to the message and is set before its text is processed. It stays
  // in force over the second SetIV below, which is why decryption does not set it again.
  c.SetAAD(FromHex(v.AAD));
  // Comes after SetKey, which clears the vector, and the 8 byte vector of case 5 can only be
  // hashed once there is a key.
  c.SetIV(FromHex(v.IV));
  EXPECT_EQ(ToHex(Encrypt(c, FromHex(v.Plain))), v.Cipher);
  EXPECT_EQ(ToHex(c.GetTag()), v.Tag);
  c.SetIV(FromHex(v.IV));
  // The expected tag must be there before decryption, because the comparison takes place inside
  // that call.
  c.SetReceivedTag(FromHex(v.Tag));
  EXPECT_EQ(ToHex(Decrypt(c, FromHex(v.Cipher))), v.Plain);
}

INSTANTIATE_TEST_SUITE_P(Sp80038D, GcmKnownAnswer, ::testing::ValuesIn(GcmVectors),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(Gcm, EmptyMessageTagIsTheMaskedPreCounterBlock) {
  const TBytes key(16, 0x11), iv = FromHex("000102030405060708090a0b");
  TCipher_Rijndael c;
  c.SetKey(key);
  c.SetMode(cmGCM);  // the table is built on switching, too
  c.SetIV(iv);
  // The call is needed even for an empty message, since it completes the tag. With neither text
  // nor additional data the hash is zero, so the tag is just the encrypted block j0.
  c.EncodeBuffer(nullptr, nullptr, 0);
  TBytes j0 = iv;
  // For a 12 byte vector the block before the first counter is the vector followed by the 32 bit
  // number 1, high byte first.
  j0.insert(j0.end(), {0, 0, 0, 1});
  EXPECT_EQ(ToHex(c.GetTag()), ToHex(OpenSslCipher("AES-128-ECB", key, {}, j0)));
}

TEST(Gcm, ForgedMessagesAreRefusedAndLeaveNoPlaintext) {
  // The fourth vector has additional data and a partial last block, so the refusals cover both.
  const GcmVector& v = GcmVectors[3];
  const TBytes cipher = FromHex(v.Cipher), tag = FromHex(v.Tag);
  struct {
    const char* Name;
    TBytes Cipher;
    TBytes Tag;
    TBytes AAD;
  } cases[] = {
      {"flipped_tag_bit", cipher, tag, FromHex(v.AAD)},
      {"short_tag", cipher, TBytes(tag.begin(), tag.end() - 1), FromHex(v.AAD)},
      {"no_tag", cipher, {}, FromHex(v.AAD)},
      {"flipped_cipher_bit", cipher, tag, FromHex(v.AAD)},
      {"other_aad", cipher, tag, FromHex("feedface")},
  };
  // The changes address rows by position, 0 for the tag and 3 for the ciphertext, so the table and
  // these two lines have to be kept in step.
  cases[0].Tag[5] ^= 0x10;
  // Byte 17 lies in the second block, so the first block is unchanged, yet its plaintext has to
  // disappear as well.
  cases[3].Cipher[17] ^= 0x01;
  for (auto& k : cases) {
    TCipher_Rijndael c;
    c.SetMode(cmGCM);
    c.SetKey(FromHex(v.Key));
    c.SetAAD(k.AAD);
    c.SetIV(FromHex(v.IV));
    c.SetReceivedTag(k.Tag);
    // Decoding runs in place on a copy that starts out as ciphertext. All zeros afterwards show
    // that the output was cleared and not merely left unwritten.
    TBytes buf = k.Cipher;
    ExpectMessage([&] { c.DecodeBuffer(buf.data(), buf.data(), int32_t(buf.size())); },
                  "Encrypted data is corrupt");
    EXPECT_TRUE(AllZero(buf.data(), buf.size())) << k.Name;
  }
}

TEST(Gcm, EveryMessageNeedsANewVector) {
  TCipher_Rijndael c;
  c.SetMode(cmGCM);
  c.SetKey(TBytes(16, 2));
  c.SetIV(TBytes(12, 3));
  TBytes first = Encrypt(c, TBytes(20, 4));
  ExpectMessage([&] { Encrypt(c, TBytes(20, 4)); },
                "GCM mode needs a new Initialization Vector for every message");
  // Each SetIV call opens a new message, even with the same bytes as before. The object does not
  // compare vectors, so choosing a fresh value is up to the caller.
  c.SetIV(TBytes(12, 3));
  EXPECT_EQ(Encrypt(c, TBytes(20, 4)), first);
  // A new key starts afresh too.
  c.SetKey(TBytes(16, 2));
  c.SetIV(TBytes(12, 3));
  EXPECT_EQ(Encrypt(c, TBytes(20, 4)), first);
}

TEST(Gcm, ModeAndTagRefusals) {
  TCipher_Blowfish bf;
  ExpectMessage([&] { bf.SetMode(cmGCM); },
                "GCM supports only symmetric block ciphers whose block size is 128 bits");
  // The refusal comes before the mode changes, so the cipher keeps its default CBC.
  EXPECT_EQ(bf.Mode(), cmCBC);
  TCipher_Rijndael aes;
  ExpectMessage([&] { aes.GetTag(); }, "GCM mode must be used");
  aes.SetMode(cmGCM);
  // Hashing a vector of other than 12 bytes needs the key.
  ExpectMessage([&] { aes.SetIV(TBytes(8, 1)); }, "TCipher_Rijndael is not initialized. Set Key first");
}

TEST(Gcm, CounterWrapsInItsLastThirtyTwoBits) {
  const TBytes key(16, 0x5c);
  InspectedRijndael c;
  c.SetMode(cmGCM);
  c.SetKey(key);
  c.SetIV(TBytes(12, 0xab));
  // Writes the counter into the state directly, as SetIV would start it at a low value. It must
  // follow SetIV, which would overwrite it.
  std::fill(c.Vector().begin() + 12, c.Vector().end(), 0xff);
  TBytes stream = Encrypt(c, TBytes(32, 0));
  // GCM advances the counter before using it: ffffffff becomes 00000000 for the first block and
  // 00000001 for the second. The twelve ab bytes stay as they are because no carry leaves the last
  // four.
  TBytes counters = TBytes(12, 0xab);
  counters.insert(counters.end(), {0, 0, 0, 0});
  counters.insert(counters.end(), 12, 0xab);
  counters.insert(counters.end(), {0, 0, 0, 1});
  EXPECT_EQ(ToHex(stream), ToHex(OpenSslCipher("AES-128-ECB", key, {}, counters)));
}

TEST(Gcm, RandomMessagesMatchOpenSsl) {
  TestRandom rnd(38);
  TCipher_Rijndael c;
  c.SetMode(cmGCM);
  for (int i = 0; i < 150; ++i) {
    // Key lengths start at 16 and go up in steps of 8 bytes, the sizes Rijndael accepts.
    TBytes key = rnd.Next(16 + 8 * rnd.Below(3));
    // The added 1 keeps out the empty vector, which SetIV refuses. Most lengths differ from 12 and
    // so take the hashing path.
    TBytes iv = rnd.Next(1 + rnd.Below(16));
    TBytes aad = rnd.Next(rnd.Below(3) == 0 ? 0 : rnd.Below(70));
    TBytes plain = rnd.Next(rnd.Below(150));
    auto [expected, tag] = OpenSslGcmEncrypt(key, iv, aad, plain);
    c.SetKey(key);
    // Set in every round, also when empty, so the result does not depend on the data of the round
    // before.
    c.SetAAD(aad);
    c.SetIV(iv);
    // ASSERT ends the run at the first mismatch, since later rounds would add nothing; the printed
    // lengths help to find the case.
    ASSERT_EQ(ToHex(Encrypt(c, plain)), ToHex(expected)) << "iv " << iv.size() << " len " << plain.size();
    ASSERT_EQ(ToHex(c.GetTag()), ToHex(tag));
    c.SetIV(iv);
    c.SetReceivedTag(tag.data(), 0, 16);
    ASSERT_EQ(Decrypt(c, expected), plain);
  }
}

// ---------------------------------------------------------------------------
// The transform face
// ---------------------------------------------------------------------------

TEST(CipherTransform, EncryptorAndDecryptor) {
  const TBytes key(16, 8), iv(16, 9);
  TestRandom rnd(5);
  TBytes plain = rnd.Next(48);
  TCipher_Rijndael ref, c;
  ref.SetKey(key);
  ref.SetIV(iv);
  TBytes expected = Encrypt(ref, plain);

  c.SetKey(key);
  c.SetIV(iv);
  TBytes buf = plain;
  // Having a key and a vector is not enough: the object does not know the direction until one of
  // the two Create methods has been called.
  ExpectMessage([&] { c.TransformBlock(buf, 0, 16); },
                "No transform chosen: call CreateEncryptor or CreateDecryptor first");
  // c lives on the stack, so the returned pointers are used as they are and must not outlive it.
  ICryptoTransform* enc = c.CreateEncryptor();
  EXPECT_EQ(enc->Get_OutputBlockSize(), 16);
  enc->TransformBlock(buf, 0, 16);
  TBytes out(40, 0);
  // Takes bytes 16 to 31 of buf and writes them to out from offset 4, returning the number
  // written. The two offsets differ so that a mix-up would show.
  EXPECT_EQ(enc->TransformBlock(buf.data(), 16, 16, out.data(), 4), 16);
  std::copy(out.begin() + 4, out.begin() + 20, buf.begin() + 16);
  enc->TransformFinalBlock(buf, 32, 16);
  EXPECT_EQ(buf, expected);
  // 40 + 16 = 56 goes past the 48 bytes of buf. The decryption below still recovers the plaintext,
  // so the refused call changed nothing.
  EXPECT_THROW(enc->TransformBlock(buf, 40, 16), ArgumentException);

  ICryptoTransform* dec = c.CreateDecryptor();
  dec->SetIV(iv.data(), 0, 16);
  // Restarts the chain at the vector, so decryption begins at the first block and not where the
  // encryptor stopped.
  c.Done();
  dec->TransformFinalBlock(buf, 0, 48);
  EXPECT_EQ(buf, plain);
}

TEST(CipherTransform, HeldThroughTheInterfaceReference) {
  TRefPtr<TCipher_Blowfish> owner(new TCipher_Blowfish);
  owner->SetKey(TBytes(8, 1));
  // The second reference has to be taken before the owner lets go of its own, or the cipher would
  // already be gone.
  TRefPtr<ICryptoTransform> t(owner->CreateEncryptor());
  owner.Reset();
  TBytes data(8, 0);
  t->TransformBlock(data, 0, 8);  // still alive through the interface
  EXPECT_NE(data, TBytes(8, 0));
}

}  // namespace
