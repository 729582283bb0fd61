// The further ciphers: DES and Triple DES known answers, CAST-128, RC2 with
// effective key sizes, RC4 keystreams, little-endian Blowfish with the
// bcrypt key schedule, refusals, wiping, and random inputs against OpenSSL.
#include <gtest/gtest.h>
#include <openssl/core_names.h>

#include <memory>
#include <string>

#include "crypto/CryptoTestUtil.h"
#include "crypto/NxCipher.h"

using namespace nx;
using namespace nxtest;

namespace {

// Runs the callable and demands an Exception with exactly this text. A missing exception and a
// wrong text are both recorded without ending the test, so loops over several bad inputs report
// each one.
template <class Fn>
void ExpectMessage(Fn fn, const std::string& message) {
  try {
    fn();
    ADD_FAILURE() << "no exception, expected: " << message;
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), message);
  }
}

// The block is taken by value because the cipher works in place: the caller's copy stays intact
// and can be compared or used again.
TBytes EncodeBlock(TSymmetricAlgorithm& c, TBytes block) {
  c.Encode(block.data(), 0);
  return block;
}
TBytes DecodeBlock(TSymmetricAlgorithm& c, TBytes block) {
  c.Decode(block.data(), 0);
  return block;
}

// Each 4-byte half of an 8-byte block reversed.
TBytes ReverseHalves(TBytes b) {
  // 0123456789abcdef becomes 67452301efcdab89. Applying it twice restores the input, so the same
  // helper converts in both directions, and it also serves longer texts made of several blocks.
  for (size_t i = 0; i + 4 <= b.size(); i += 4) std::reverse(b.begin() + i, b.begin() + i + 4);
  return b;
}

// ---------------------------------------------------------------------------
// DES and Triple DES
// ---------------------------------------------------------------------------

// The variable-plaintext and variable-key known-answer tables of NIST
// SP 800-17 (and SP 800-20 for Triple DES with three equal keys).
const char* const DesVariablePlaintext[] = {
    "95f8a5e5dd31d900", "dd7f121ca5015619", "2e8653104f3834ea", "4bd388ff6cd81d4f", "20b9e767b2fb1456", "55579380d77138ef",
    "6cc5defaaf04512f", "0d9f279ba5d87260", "d9031b0271bd5a0a", "424250b37c3dd951", "b8061b7ecd9a21e5", "f15d0f286b65bd28",
    "add0cc8d6e5deba1", "e6d5f82752ad63d1", "ecbfe3bd3f591a5e", "f356834379d165cd", "2b9f982f20037fa9", "889de068a16f0be6",
    "e19e275d846a1298", "329a8ed523d71aec", "e7fce22557d23c97", "12a9f5817ff2d65d", "a484c3ad38dc9c19", "fbe00a8a1ef8ad72",
    "750d079407521363", "64feed9c724c2faf", "f02b263b328e2b60", "9d64555a9a10b852", "d106ff0bed5255d7", "e1652c6b138c64a5",
    "e428581186ec8f46", "aeb5f5ede22d1a36", "e943d7568aec0c5c", "df98c8276f54b04b", "b160e4680f6c696f", "fa0752b07d9c4ab8",
    "ca3a2b036dbc8502", "5e0905517bb59bcf", "814eeb3b91d90726", "4d49db1532919c9f", "25eb5fc3f8cf0621", "ab6a20c0620d1c6f",
    "79e90dbc98f92cca", "866ecedd8072bb0e", "8b54536f2f3e64a8", "ea51d3975595b86b", "caffc6ac4542de31", "8dd45a2ddf90796c",
    "1029d55e880ec2d0", "5d86cb23639dbea9", "1d1ca853ae7c0c5f", "ce332329248f3228", "8405d1abe24fb942", "e643d78090ca4207",
    "48221b9937748a23", "dd7c0bbd61fafd54", "2fbc291a570db5c4", "e07c30d7e4e26e12", "0953e2258e8e90a1", "5b711bc4ceebf2ee",
    "cc083f1e6d9e85f6", "d2fd8867d50d2dfe", "06e7ea22ce92708f", "166b40b44aba4bd6",
};
// One answer for each of the 56 key bits that count. The parity positions have no entry, so the
// index falls behind the bit number: bit 8 is entry 7.
const char* const DesVariableKey[] = {
    "95a8d72813daa94d", "0eec1487dd8c26d5", "7ad16ffb79c45926", "d3746294ca6a6cf3", "809f5f873c1fd761", "c02faffec989d1fc",
    "4615aa1d33e72f10", "2055123350c00858", "df3b99d6577397c8", "31fe17369b5288c9", "dfdd3cc64dae1642", "178c83ce2b399d94",
    "50f636324a9b7f80", "a8468ee3bc18f06d", "a2dc9e92fd3cde92", "cac09f797d031287", "90ba680b22aeb525", "ce7a24f350e280b6",
    "882bff0aa01a0b87", "25610288924511c2", "c71516c29c75d170", "5199c29a52c9f059", "c22f0a294a71f29f", "ee371483714c02ea",
    "a81fbd448f9e522f", "4f644c92e192dfed", "1afa9a66a6df92ae", "b3c1cc715cb879d8", "19d032e64ab0bd8b", "3cfaa7a7dc8720dc",
    "b7265f7f447ac6f3", "9db73b3c0d163f54", "8181b65babf4a975", "93c9b64042eaa240", "5570530829705592", "8638809e878787a0",
    "41b9a79af79ac208", "7a9be42f2009a892", "29038d56ba6d2745", "5495c6abf1e5df51", "ae13dbd561488933", "024d1ffa8904e389",
    "d1399712f99bf02e", "14c1d7c1cffec79e", "1de5279dae3bed6f", "e941a33f85501303", "da99dbbc9a03f379", "b7fc92f91d8e92e9",
    "ae8e5caa3ca04e85", "9cc62df43b6eed74", "d863dbb5c59a91a0", "a1ab2190545b91d7", "0875041e64c570f7", "5a594528bebef1cc",
    "fcdb3291de21f0c0", "869efd7f9f265a09",
};

TEST(Des, KnownAnswerTables) {
  TCipher_1DES des;
  TCipher_3DES tdes3, tdes2;
  // Each byte is 0x01: the seven bits that count are zero and the lowest one only makes the parity
  // odd.
  const TBytes parityKey = FromHex("0101010101010101");
  // Triple DES encrypts, decrypts and encrypts again. With equal keys the first two steps cancel
  // out, so the single DES tables hold for two and three copies as well.
  auto triple = [](const TBytes& k, int copies) {
    TBytes out;
    for (int i = 0; i < copies; ++i) out.insert(out.end(), k.begin(), k.end());
    return out;
  };
  des.SetKey(parityKey);
  tdes3.SetKey(triple(parityKey, 3));
  tdes2.SetKey(triple(parityKey, 2));
  for (int i = 0; i < 64; ++i) {
    TBytes plain(8, 0);
    // Bits are numbered from the most significant bit of the first byte: i = 10 sets 0x20 in byte
    // 1.
    plain[size_t(i / 8)] = uint8_t(0x80 >> (i % 8));
    for (TSymmetricAlgorithm* c : {static_cast<TSymmetricAlgorithm*>(&des), static_cast<TSymmetricAlgorithm*>(&tdes3),
                                   static_cast<TSymmetricAlgorithm*>(&tdes2)}) {
      ASSERT_EQ(ToHex(EncodeBlock(*c, plain)), DesVariablePlaintext[i]) << c->ClassName() << " bit " << i;
      ASSERT_EQ(DecodeBlock(*c, FromHex(DesVariablePlaintext[i])), plain);
    }
  }
  int n = 0;
  for (int i = 0; i < 64; ++i) {
    if (i % 8 == 7) continue;  // parity bits
    TBytes key = parityKey;
    // The whole byte is replaced, 0x01 included, so it again has a single bit set and keeps its
    // odd parity: for i = 10, byte 1 becomes 0x20.
    key[size_t(i / 8)] = uint8_t(0x80 >> (i % 8));
    des.SetKey(key);
    tdes3.SetKey(triple(key, 3));
    EXPECT_EQ(ToHex(EncodeBlock(des, TBytes(8, 0))), DesVariableKey[n]) << "bit " << i;
    EXPECT_EQ(ToHex(EncodeBlock(tdes3, TBytes(8, 0))), DesVariableKey[n]) << "bit " << i;
    // Advances only for bits that were tested, which keeps it in step with the 56 entries of the
    // table.
    ++n;
  }
}

TEST(Des, SubstitutionTableAnswersAndParityIgnored) {
  struct {
    const char* Key;
    const char* Plain;
    const char* Cipher;
  } const cases[] = {{"7ca110454a1a6e57", "01a1d6d039776742", "690f5b0d9a26939b"},
                     {"0131d9619dc1376e", "5cd54ca83def57da", "7a389d10354bd271"},
                     {"07a1133e4a0b2686", "0248d43806f67172", "868ebb51cab4599a"}};
  TCipher_1DES des;
  // Each answer is checked twice, with the key as given and with the lowest bit of its bytes
  // inverted (7c becomes 7d). DES leaves those bits out of its key schedule, so the ciphertext
  // must not change.
  for (const auto& c : cases) {
    TBytes key = FromHex(c.Key);
    des.SetKey(key);
    EXPECT_EQ(ToHex(EncodeBlock(des, FromHex(c.Plain))), c.Cipher);
    for (auto& b : key) b ^= 1;  // flip every parity bit
    des.SetKey(key);
    EXPECT_EQ(ToHex(EncodeBlock(des, FromHex(c.Plain))), c.Cipher);
  }
}

TEST(Des, TwoKeyTripleDesIsK1K2K1) {
  TestRandom rnd(20);
  TCipher_3DES two, three;
  for (int i = 0; i < 20; ++i) {
    TBytes k = rnd.Next(16), block = rnd.Next(8);
    TBytes k3 = k;
    // The first 8 bytes are appended again, which spells out K1 K2 K1 as a full 24-byte key.
    k3.insert(k3.end(), k.begin(), k.begin() + 8);
    two.SetKey(k);
    three.SetKey(k3);
    EXPECT_EQ(EncodeBlock(two, block), EncodeBlock(three, block));
    EXPECT_EQ(DecodeBlock(two, block), DecodeBlock(three, block));
  }
}

TEST(Des, KeyLengths) {
  TCipher_1DES des;
  // 16 bytes is refused here although it is a good Triple DES key; single DES takes 8 and nothing
  // else.
  for (size_t len : {0, 7, 9, 16})
    ExpectMessage([&] { des.SetKey(TBytes(len, 1)); },
                  "Length from Encryption key is invalid.\r\nKeysize for TCipher_1DES must be 8-8 bytes");
  TCipher_3DES tdes;
  // 20 lies inside the range that the message names, yet it is refused: a key consists of two or
  // three whole 8-byte parts.
  for (size_t len : {8, 15, 20, 32})
    ExpectMessage([&] { tdes.SetKey(TBytes(len, 1)); },
                  "Length from Encryption key is invalid.\r\nKeysize for TCipher_3DES must be 16-24 bytes");
  EXPECT_NO_THROW(tdes.SetKey(TBytes(16, 1)));
  EXPECT_NO_THROW(tdes.SetKey(TBytes(24, 1)));
}

// ---------------------------------------------------------------------------
// CAST-128 and RC2
// ---------------------------------------------------------------------------

TEST(Cast128, RfcVectorsAndRounds) {
  // Keys of up to 10 bytes (80 bits) run 12 rounds, longer ones 16. The entry without a ciphertext
  // checks only the round count and the round trip.
  struct {
    const char* Key;
    const char* Cipher;
    int Rounds;
  } const cases[] = {{"0123456712345678234567893456789a", "238b4fe5847e44b2", 16},
                     {"01234567123456782345", "eb6a711a2c02271b", 12},
                     {"0123456712", "7ac816d16e9b302e", 12},
                     // 11 bytes: the first length with 16 rounds.
                     {"0123456712345678234567", nullptr, 16}};
  TCipher_Cast128 c;
  for (const auto& k : cases) {
    // One object takes the keys in turn, so the round count must fall from 16 to 12 and rise
    // again; a count left over from the previous key would fail.
    c.SetKey(FromHex(k.Key));
    EXPECT_EQ(c.Rounds(), k.Rounds) << k.Key;
    TBytes plain = FromHex("0123456789abcdef");
    if (k.Cipher) {
      EXPECT_EQ(ToHex(EncodeBlock(c, plain)), k.Cipher);
    }
    EXPECT_EQ(DecodeBlock(c, EncodeBlock(c, plain)), plain);
  }
}

TEST(Rc2, RfcVectorsWithEffectiveKeySizes) {
  // The effective size is independent of the key's length: the one-byte key "88" is used with 64
  // bits, and the 33-byte key is reduced to 129. The sizes 63 and 129 are not whole bytes, which
  // exercises the masking of a partial byte.
  struct {
    const char* Key;
    int32_t Bits;
    const char* Plain;
    const char* Cipher;
  } const cases[] = {
      {"0000000000000000", 63, "0000000000000000", "ebb773f993278eff"},
      {"ffffffffffffffff", 64, "ffffffffffffffff", "278b27e42e2f0d49"},
      {"3000000000000000", 64, "1000000000000001", "30649edf9be7d2c2"},
      {"88", 64, "0000000000000000", "61a8a244adacccf0"},
      {"88bca90e90875a", 64, "0000000000000000", "6ccf4308974c267f"},
      {"88bca90e90875a7f0f79c384627bafb2", 64, "0000000000000000", "1a807d272bbe5db1"},
      {"88bca90e90875a7f0f79c384627bafb2", 128, "0000000000000000", "2269552ab0f85ca6"},
      {"88bca90e90875a7f0f79c384627bafb216f80a6f85920584c42fceb0be255daf1e", 129, "0000000000000000",
       "5b78d3a43dfff1f1"},
  };
  for (const auto& k : cases) {
    TCipher_RC2 c;
    // Set before the key, because the key schedule is built from it. A new object per case keeps
    // the size of one case out of the next.
    c.SetEffectiveKeySize(k.Bits);
    c.SetKey(FromHex(k.Key));
    EXPECT_EQ(ToHex(EncodeBlock(c, FromHex(k.Plain))), k.Cipher) << k.Key << "/" << k.Bits;
    EXPECT_EQ(ToHex(DecodeBlock(c, FromHex(k.Cipher))), k.Plain);
  }
}

TEST(Rc2, EffectiveKeySizeDefaultsToTheFirstKeyAndStays) {
  TCipher_RC2 c;
  // Zero means that no size has been chosen yet; the first key then sets it to its own length,
  // here 16 bytes or 128 bits.
  EXPECT_EQ(c.EffectiveKeySize(), 0);
  c.SetKey(FromHex("88bca90e90875a7f0f79c384627bafb2"));
  EXPECT_EQ(c.EffectiveKeySize(), 128);
  EXPECT_EQ(ToHex(EncodeBlock(c, TBytes(8, 0))), "2269552ab0f85ca6");
  // A later key keeps the 128 bits of the first.
  c.SetKey(FromHex("88bca90e90875a"));
  // By its own length this 7-byte key would give 56.
  EXPECT_EQ(c.EffectiveKeySize(), 128);
  TCipher_RC2 ref;
  ref.SetEffectiveKeySize(128);
  ref.SetKey(FromHex("88bca90e90875a"));
  EXPECT_EQ(EncodeBlock(c, TBytes(8, 0)), EncodeBlock(ref, TBytes(8, 0)));
  ExpectMessage([&] { c.SetEffectiveKeySize(1025); },
                "Invalid effective key size 1025: must be 0 to 1024 bits");
  ExpectMessage([&] { c.SetEffectiveKeySize(-1); }, "Invalid effective key size -1: must be 0 to 1024 bits");
  // The refused sizes left the stored one as it was.
  EXPECT_EQ(c.EffectiveKeySize(), 128);
}

// ---------------------------------------------------------------------------
// RC4
// ---------------------------------------------------------------------------

TEST(Rc4, Rfc6229Keystreams) {
  struct {
    const char* Key;
    const char* At0;
    const char* At240;
    const char* At4080;
  } const cases[] = {
      {"0102030405", "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919",
       "28cb1132c96ce286421dcaadb8b69eae1cfcf62b03eddb641d77dfcf7f8d8c93",
       "068326a2118416d21f9d04b2cd1ca050ff25b58995996707e51fbdf08b34d875"},
      {"01020304050607", "293f02d47f37c9b633f2af5285feb46be620f1390d19bd84e2e0fd752031afc1",
       "914f02531c9218810df60f67e338154cd0fdb583073ce85ab83917740ec011d5",
       "f3172ceffc3b3d997c85ccd5af1a950ce74b0b9731227fd37c0ec08a47ddd8b8"},
      {"0102030405060708", "97ab8a1bf0afb96132f2f67258da15a88263efdb45c4a18684ef87e6b19e5b09",
       "9636ebc9841926f4f7d1f362bddf6e18d0a990ff2c05fef5b90373c9ff4b870a",
       "d5fa5a3469d29aaaf83d23589db8c85b3fb46e2c8f0f068edce8cdcd7dfc5862"},
      {"0102030405060708090a", "ede3b04643e586cc907dc2185170990203516ba78f413beb223aa5d4d2df6711",
       "3cfd6cb58ee0fdde640176ad0000044d48532b21fb6079c9114c0ffd9c04a1ad",
       "1f135ed14ce60a91369d2322bef25e3c08b6be45124a43e2eb77953f84dc8553"},
      {"0102030405060708090a0b0c0d0e0f10", "9ac7cc9a609d1ef7b2932899cde41b975248c4959014126a6e8a84f11d1a9e1c",
       "065902e4b620f6cc36c8589f66432f2bd39d566bc6bce3010768151549f3873f",
       "ff38265c1642c1abe8d3c2fe5e572bf8a36a4c301ae8ac13610ccbc12256cacc"},
      {"0102030405060708090a0b0c0d0e0f101112131415161718",
       "0595e57fe5f0bb3c706edac8a4b2db11dfde31344a1af769c74f070aee9e2326",
       "b06b9b1e195d13d8f4a7995c4553ac056bd2378ec341c9a42f37ba79f88a32ff",
       "29a0b8aed54a132324c62e423f54b4c83cb0f3b5020a98b82af9fe154484a168"},
      {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20",
       "eaa6bd25880bf93d3f5d1e4ca2611d91cfa45c9f7e714b54bdfa80027cb14380",
       "114ae344ded71b35f2e60febad727fd802e1e7056b0f623900496422943e97b6",
       "a13a7c79c7e119b5ab0296ab28c300b9f3e4c0a2e02d1d01f7f0a74618af2b48"},
  };
  for (const auto& k : cases) {
    TCipher_RC4 c;
    c.SetKey(FromHex(k.Key));
    // Encrypting zeros yields the keystream itself. 4112 bytes reach just to the end of the last
    // window, 4080 + 32.
    TBytes stream = Encrypt(c, TBytes(4112, 0));
    EXPECT_EQ(ToHex(stream.data(), 32), k.At0) << k.Key;
    EXPECT_EQ(ToHex(stream.data() + 240, 32), k.At240) << k.Key;
    EXPECT_EQ(ToHex(stream.data() + 4080, 32), k.At4080) << k.Key;
  }
}

TEST(Rc4, KeystreamCarriesOnAcrossCallsAndDoneRewinds) {
  const TBytes key = FromHex("0102030405");
  TestRandom rnd(4);
  TBytes plain = rnd.Next(300);
  // One object gets the text in a single call, the other in pieces; the keystream position must
  // survive from call to call for the two results to agree.
  TCipher_RC4 one, split;
  one.SetKey(key);
  split.SetKey(key);
  TBytes whole = Encrypt(one, plain);
  // Pieces of every size, short last pieces included.
  TBytes pieces;
  size_t pos = 0;
  // The sizes lie around the 32 bytes that the class reports as its block size, with an empty
  // piece among them, and add up to the 300 bytes of the text.
  for (size_t n : {1, 31, 32, 33, 7, 0, 64, 132}) {
    TBytes part = Encrypt(split, TBytes(plain.begin() + pos, plain.begin() + pos + n));
    pieces.insert(pieces.end(), part.begin(), part.end());
    pos += n;
  }
  ASSERT_EQ(pos, plain.size());
  EXPECT_EQ(pieces, whole);
  // Done rewinds: the same data encrypts to the same ciphertext again.
  one.Done();
  EXPECT_EQ(Encrypt(one, plain), whole);
  // Decryption is the same XOR with the same keystream, so it too has to start from a rewound
  // state.
  one.Done();
  EXPECT_EQ(Decrypt(one, whole), plain);
  // A vector (or none) does not move the keystream's start.
  TCipher_RC4 viaInit;
  // Init with a null vector must leave the cipher as SetKey does, at the start of the keystream.
  viaInit.Init(key, nullptr);
  EXPECT_EQ(Encrypt(viaInit, plain), whole);
}

TEST(Rc4, StreamModeOnly) {
  TCipher_RC4 c;
  EXPECT_EQ(c.Mode(), cmECB);
  // Output comes in units of one byte although the block size is 32, so a text of any length is
  // encrypted without padding.
  EXPECT_EQ(c.Get_OutputBlockSize(), 1);
  EXPECT_EQ(c.BlockSize(), 32);
  for (TCipherMode m : {cmCBC, cmCTR, cmGCM})
    ExpectMessage([&] { c.SetMode(m); }, "TCipher_RC4 works only in ECB mode");
  // The refused modes left the old one in place.
  EXPECT_EQ(c.Mode(), cmECB);
  c.SetIV(nullptr, 0, 0);  // nothing to do for a stream cipher
  ExpectMessage([&] { c.SetKey(TBytes(4, 1)); },
                "Length from Encryption key is invalid.\r\nKeysize for TCipher_RC4 must be 5-256 bytes");
  EXPECT_NO_THROW(c.SetKey(TBytes(256, 1)));
}

// ---------------------------------------------------------------------------
// Little-endian Blowfish and the bcrypt key schedule
// ---------------------------------------------------------------------------

TEST(BlowfishLE, PublishedVectorsWithHalvesReversed) {
  struct {
    const char* Key;
    const char* Plain;
    const char* Cipher;
  } const cases[] = {{"0000000000000000", "0000000000000000", "4ef997456198dd78"},
                     {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
                     {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
                     {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
                     {"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"}};
  // The object is keyed again for each case, so the tables must be rebuilt from the initial state
  // and not from those of the last key.
  TCipher_BlowfishLE le;
  for (const auto& k : cases) {
    le.SetKey(FromHex(k.Key));
    // The class reads each 32-bit half as little-endian, so the published big-endian blocks are
    // turned around: 1000000000000001 goes in as 0000001001000000. The key bytes keep their order.
    TBytes plain = ReverseHalves(FromHex(k.Plain)), cipher = ReverseHalves(FromHex(k.Cipher));
    EXPECT_EQ(ToHex(EncodeBlock(le, plain)), ToHex(cipher)) << k.Key;
    EXPECT_EQ(DecodeBlock(le, cipher), plain);
  }
}

TEST(BlowfishLE, InitExRefusals) {
  TCipher_BlowfishLE c;
  // None of these lengths is a positive multiple of four, unlike the 8 and 16 bytes of the salts
  // used elsewhere.
  for (size_t len : {0, 3, 5, 18})
    ExpectMessage([&] { c.InitEx(Bytes("key"), TBytes(len, 1)); }, "Invalid Initialization Vector");
  // An empty key is refused with the usual range message, but InitEx itself is not held to 4 to 56
  // bytes: Bcrypt below passes it keys of 1 to 72.
  ExpectMessage([&] { c.InitEx(TBytes{}, TBytes(16, 1)); },
                "Length from Encryption key is invalid.\r\nKeysize for TCipher_BlowfishLE must be 4-56 bytes");
  ExpectMessage([&] { c.InitEx(TBytes{}); },
                "Length from Encryption key is invalid.\r\nKeysize for TCipher_BlowfishLE must be 4-56 bytes");
  // None of the refused calls may leave the object marked as keyed.
  EXPECT_FALSE(c.Initialized());
  // The salted form keys an unkeyed object.
  c.InitEx(Bytes("any key at all"), TBytes(8, 2));
  EXPECT_TRUE(c.Initialized());
}

TEST(BlowfishLE, InitExWithoutSaltIsTheStandardKeySchedule) {
  // Init is the initial state plus InitEx; repeating InitEx changes the state.
  TCipher_BlowfishLE a, b;
  a.SetKey(Bytes("abcdefgh"));
  b.SetKey(Bytes("abcdefgh"));
  TBytes block(8, 0x42);
  EXPECT_EQ(EncodeBlock(a, block), EncodeBlock(b, block));
  // Only b gets the extra pass, which continues from the tables SetKey built instead of starting
  // afresh.
  b.InitEx(Bytes("abcdefgh"));
  EXPECT_NE(EncodeBlock(a, block), EncodeBlock(b, block));
}

// The radix-64 text of bcrypt.
std::string BcryptBase64(const uint8_t* p, size_t n) {
  // The order differs from ordinary Base64: "./" comes first and the digits last, and no '='
  // padding is written.
  static const char alphabet[] = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < n; ++i) {
    acc = (acc << 8) | p[i];
    bits += 8;
    // Takes six bits at a time from the top of those still pending. Three bytes give exactly four
    // characters; older bits drift out of the accumulator and the mask hides the rest.
    while (bits >= 6) {
      out += alphabet[(acc >> (bits - 6)) & 63];
      bits -= 6;
    }
  }
  // Leftover bits are filled with zeros on the right. 23 bytes are 184 bits: 30 characters, then 4
  // bits that make a 31st.
  if (bits > 0) out += alphabet[(acc << (6 - bits)) & 63];
  return out;
}

TBytes BcryptBase64Decode(const std::string& text, size_t n) {
  static const std::string alphabet = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  TBytes out;
  uint32_t acc = 0;
  int bits = 0;
  for (char ch : text) {
    acc = (acc << 6) | uint32_t(alphabet.find(ch));
    bits += 6;
    if (bits >= 8) {
      // A byte is taken as soon as eight bits are pending. The 22 characters of a salt hold 132
      // bits, so 16 bytes come out and the last 4 bits are dropped.
      out.push_back(uint8_t(acc >> (bits - 8)));
      bits -= 8;
    }
  }
  out.resize(n);
  return out;
}

// bcrypt ($2a$) driven through the two InitEx forms.
std::string Bcrypt(const std::string& password, const std::string& setting) {
  // The setting starts with "$2a$", then two digits of cost at index 4, a "$", and 22 characters
  // of salt from index 7. Those first 29 characters are the part that is read and returned.
  const int cost = std::stoi(setting.substr(4, 2));
  const TBytes salt = BcryptBase64Decode(setting.substr(7, 22), 16);
  TBytes key(password.begin(), password.end());
  // The terminating zero belongs to the key, so even an empty password gives a key of one byte.
  key.push_back(0);
  // Cut after the zero is added: a password of 71 characters keeps its zero, one of 72 or more
  // loses it.
  if (key.size() > 72) key.resize(72);
  TCipher_BlowfishLE c;
  // The salted form must come first, and once only. It prepares the tables that the unsalted
  // passes below go on changing.
  c.InitEx(key, salt);
  // The cost is a power of two: 05 means 32 rounds. Each round mixes in the password and then the
  // salt, which is passed as a key here; swapping the two would give another hash.
  for (uint32_t i = 0; i < (1u << cost); ++i) {
    c.InitEx(key);
    c.InitEx(salt);
  }
  // The magic text, as big-endian words: each word reversed for the
  // little-endian class, encrypted 64 times, and turned back.
  TBytes text = ReverseHalves(Bytes("OrpheanBeholderScryDoubt"));
  // The offset counts 32-bit words, so 0, 2 and 4 address the three 8-byte blocks of the 24-byte
  // text. Each block is encrypted 64 times on its own, with no chaining between them.
  for (int i = 0; i < 64; ++i)
    for (int b = 0; b < 3; ++b) c.Encode(text.data(), 2 * b);
  text = ReverseHalves(text);
  // Only 23 of the 24 bytes are written, as 31 characters, which makes 60 with the 29 of the
  // setting.
  return setting.substr(0, 29) + BcryptBase64(text.data(), 23);
}

TEST(BlowfishLE, DrivenAsBcryptReproducesPublishedHashes) {
  struct {
    const char* Password;
    const char* Hash;
  } const cases[] = {
      {"U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"},
      {"U*U*", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.VGOzA784oUp/Z0DY336zx7pLYAy0lwK"},
      {"U*U*U", "$2a$05$XXXXXXXXXXXXXXXXXXXXXOAcXxm9kjPGEMsLznoKqmqw7tc8WCx4a"},
      {"", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.7uG0VCzI2bS7j6ymqJi9CdcdxiRTWNy"},
      {"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789chars after 72 are ignored",
       "$2a$05$abcdefghijklmnopqrstuu5s2v8.iXieOjg/.AySBTTZIIVFJeBui"},
  };
  // The expected hash doubles as the setting, since Bcrypt reads only its cost and salt and
  // computes the rest anew.
  for (const auto& k : cases) EXPECT_EQ(Bcrypt(k.Password, k.Hash), k.Hash) << k.Password;
}

// ---------------------------------------------------------------------------
// The whole family
// ---------------------------------------------------------------------------

template <class TCipher>
class Inspected : public TCipher {
 public:
  // Looks at the raw words of the key schedule, four bytes each, through a derived class that can
  // reach the member. An emptied schedule counts as wiped too, because the check over no bytes is
  // true.
  bool ScheduleWiped() const {
    const auto* p = reinterpret_cast<const uint8_t*>(this->FUser.data());
    return std::all_of(p, p + this->FUser.size() * 4, [](uint8_t b) { return b == 0; });
  }
};

// The schedule must be non-zero before Protect; without that first check a cipher that never
// filled it would pass as wiped. Afterwards the object must also report itself as not initialized.
template <class TCipher>
void CheckWiping(size_t keyLength) {
  Inspected<TCipher> c;
  c.SetKey(TBytes(keyLength, 0x5a));
  EXPECT_FALSE(c.ScheduleWiped()) << c.ClassName();
  c.Protect();
  EXPECT_TRUE(c.ScheduleWiped()) << c.ClassName();
  EXPECT_FALSE(c.Initialized());
}

TEST(CipherFamily, ProtectWipesTheKeySchedule) {
  CheckWiping<TCipher_BlowfishLE>(16);
  CheckWiping<TCipher_1DES>(8);
  CheckWiping<TCipher_3DES>(24);
  CheckWiping<TCipher_Cast128>(16);
  CheckWiping<TCipher_RC2>(16);
  CheckWiping<TCipher_RC4>(16);
}

TEST(CipherFamily, BlockCiphersRefuseGcm) {
  // These classes have 8-byte blocks, while GCM is defined for 16. RC4 is not in the list because
  // it refuses other modes with a message of its own, checked above.
  for (const TSymmetricAlgorithmClass* cls : std::initializer_list<const TSymmetricAlgorithmClass*>{
           &TCipher_BlowfishLE::StaticClass(), &TCipher_1DES::StaticClass(), &TCipher_3DES::StaticClass(),
        &TCipher_Cast128::StaticClass(), &TCipher_RC2::StaticClass()}) {
    std::unique_ptr<TSymmetricAlgorithm> c = cls->Create();
    ExpectMessage([&] { c->SetMode(cmGCM); },
                  "GCM supports only symmetric block ciphers whose block size is 128 bits");
  }
}

// OpenSSL's RC2 with a given number of effective key bits.
TBytes OpenSslRc2(const TBytes& key, size_t bits, const TBytes& iv, const TBytes& data) {
  LoadOpenSslProviders();
  // An empty vector selects ECB, any other CBC.
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, iv.empty() ? "RC2-ECB" : "RC2-CBC", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // A variable of its own, because the parameters store addresses and are read only when the
  // context is initialized.
  size_t keyLength = key.size();
  OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_KEYLEN, &keyLength),
                         OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_RC2_KEYBITS, &bits), OSSL_PARAM_END};
  TBytes out(data.size() + 16);
  int len1 = 0, len2 = 0;
  // Two steps: the first sets the cipher, the key length and the effective bits, the second hands
  // over the key, whose schedule depends on both. Padding is off, so the output is as long as the
  // input, which must be whole blocks.
  bool ok = EVP_EncryptInit_ex2(ctx, cipher, nullptr, nullptr, params) &&
            EVP_EncryptInit_ex2(ctx, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), nullptr) &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) &&
            EVP_EncryptUpdate(ctx, out.data(), &len1, data.data(), int(data.size())) &&
            EVP_EncryptFinal_ex(ctx, out.data() + len1, &len2);
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  if (!ok) throw std::runtime_error("OpenSSL RC2 failed");
  out.resize(size_t(len1 + len2));
  return out;
}

TEST(CipherFamily, RandomInputsMatchOpenSsl) {
  struct Case {
    const TSymmetricAlgorithmClass* Class;
    TCipherMode Mode;
    const char* OpenSslName;
    std::vector<size_t> KeyLengths;
  };
  // Triple DES appears under two OpenSSL names, EDE3 for 24-byte keys and EDE for 16. The CAST key
  // lengths 10 and 11 stand on either side of the change from 12 to 16 rounds.
  const Case cases[] = {
      {&TCipher_1DES::StaticClass(), cmECB, "DES-ECB", {8}},
      {&TCipher_1DES::StaticClass(), cmCBC, "DES-CBC", {8}},
      {&TCipher_3DES::StaticClass(), cmECB, "DES-EDE3-ECB", {24}},
      {&TCipher_3DES::StaticClass(), cmCBC, "DES-EDE3-CBC", {24}},
      {&TCipher_3DES::StaticClass(), cmECB, "DES-EDE-ECB", {16}},
      {&TCipher_3DES::StaticClass(), cmCBC, "DES-EDE-CBC", {16}},
      {&TCipher_Cast128::StaticClass(), cmECB, "CAST5-ECB", {5, 10, 11, 16}},
      {&TCipher_Cast128::StaticClass(), cmCBC, "CAST5-CBC", {5, 12, 16}},
      {&TCipher_RC4::StaticClass(), cmECB, "RC4", {5, 16, 40, 256}},
  };
  // The seed is fixed, so a failing case comes back on the next run.
  TestRandom rnd(106);
  for (const Case& cc : cases) {
    std::unique_ptr<TSymmetricAlgorithm> c = cc.Class->Create();
    c->SetMode(cc.Mode);
    for (size_t keyLength : cc.KeyLengths)
      for (int i = 0; i < 15; ++i) {
        TBytes key = rnd.Next(keyLength);
        TBytes iv = cc.Mode == cmCBC ? rnd.Next(8) : TBytes{};
        size_t len = rnd.Below(160);
        // The block ciphers are compared on whole blocks, so 159 becomes 152; RC4, with units of
        // one byte, keeps the odd length.
        if (c->Get_OutputBlockSize() != 1) len -= len % 8;
        TBytes plain = rnd.Next(len);
        c->SetKey(key);
        if (!iv.empty()) c->SetIV(iv);
        TBytes expected = OpenSslCipher(cc.OpenSslName, key, iv, plain);
        ASSERT_EQ(ToHex(Encrypt(*c, plain)), ToHex(expected)) << cc.OpenSslName << " key " << keyLength;
        // Done ends the message and rewinds RC4 to the start of its keystream. For CBC the vector
        // is then set again, because decryption must chain from the same one as encryption.
        c->Done();
        if (!iv.empty()) c->SetIV(iv);
        ASSERT_EQ(Decrypt(*c, expected), plain) << cc.OpenSslName;
      }
  }
  // RC2 with effective key sizes of their own.
  TCipher_RC2 rc2;
  for (int i = 0; i < 60; ++i) {
    // Key length and effective size are drawn independently, so short keys with many bits and long
    // keys with few both occur.
    TBytes key = rnd.Next(1 + rnd.Below(128));
    size_t bits = 1 + rnd.Below(1024);
    TBytes iv = i % 2 ? rnd.Next(8) : TBytes{};
    TBytes plain = rnd.Next(8 * rnd.Below(12));
    rc2.SetMode(iv.empty() ? cmECB : cmCBC);
    // Needed in each round, before the key: the size stays from one key to the next and would
    // otherwise be that of the previous round.
    rc2.SetEffectiveKeySize(int32_t(bits));
    rc2.SetKey(key);
    if (!iv.empty()) rc2.SetIV(iv);
    ASSERT_EQ(ToHex(Encrypt(rc2, plain)), ToHex(OpenSslRc2(key, bits, iv, plain)))
        << "key " << key.size() << " bits " << bits;
  }
  // Little-endian Blowfish against OpenSSL's with each half reversed, in the
  // chaining of CBC.
  TCipher_BlowfishLE le;
  for (int i = 0; i < 40; ++i) {
    // 4 + 0 to 52 covers the key lengths from 4 to 56 bytes that the class accepts.
    TBytes key = rnd.Next(4 + rnd.Below(53)), iv = rnd.Next(8), plain = rnd.Next(8 * rnd.Below(12));
    le.SetKey(key);
    le.SetIV(ReverseHalves(iv));
    // Reversing bytes and the XOR of CBC can be swapped without changing the result. It is
    // therefore enough to reverse the vector and the text going in and OpenSSL's output coming
    // out, while the chain between blocks still matches.
    EXPECT_EQ(ToHex(Encrypt(le, ReverseHalves(plain))),
              ToHex(ReverseHalves(OpenSslCipher("BF-CBC", key, iv, plain))));
  }
}

TEST(CipherFamily, CtrModeOfTheEightByteCiphers) {
  // CTR over an 8-byte block: E(counter) xored in, bytes 1..7 counting.
  const TBytes key = FromHex("0123456789abcdeffedcba9876543210");
  TCipher_Cast128 c;
  c.SetMode(cmCTR);
  c.SetKey(key);
  // Ends in ff so that the first increment carries into the byte before it, giving 0100 and then
  // 0101.
  c.SetIV(FromHex("00000000000000ff"));
  // Twenty zero bytes make two whole blocks and half of a third, so the result is the keystream
  // with its last block cut short.
  TBytes stream = Encrypt(c, TBytes(20, 0));
  TBytes counters = FromHex("00000000000000ff" "0000000000000100" "0000000000000101");
  // The reference encrypts the three counter blocks in ECB mode, which yields 24 bytes of
  // keystream; the first 20 are compared.
  TBytes expected = OpenSslCipher("CAST5-ECB", key, {}, counters);
  EXPECT_EQ(ToHex(stream), ToHex(TBytes(expected.begin(), expected.begin() + 20)));
}

}  // namespace
