// The server's RSA public key: import, encryption checked by OpenSSL, and
// broken keys.
#include <gtest/gtest.h>

#include "core/NxBase64.h"
#include "mysql/client/MyRSAKey.h"
#include "support/mysql/FakeMySqlServer.h"

namespace nx {
namespace {

TEST(RSAKey, EncryptsForTheKeysOwnerUpToTheLengthLimit) {
  TRSAKey key;
  key.ImportFrom(SplitKeyLines(test::FakeServerPublicKeyPem()));
  // The size is in bytes, so this is a 2048-bit key and an encrypted block has 256 bytes whatever
  // the input length.
  ASSERT_EQ(key.KeySize(), 256);
  struct TCase {
    int32_t Padding;
    size_t Max;
  } cases[] = {{RSA_OAEP_PADDING, 214}, {RSA_PKCS1_PADDING, 245}};
  // Padding takes its share of the 256 bytes: OAEP with SHA-1 needs 2 * 20 + 2 = 42, leaving 214,
  // and PKCS#1 needs 11, leaving 245.
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Padding);
    for (const size_t len : {size_t{0}, size_t{1}, t.Max}) {
      TBytes data(len);
      for (size_t i = 0; i < len; ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
      const TBytes c = key.Encrypt(data, t.Padding);
      ASSERT_EQ(c.size(), 256u);
      EXPECT_EQ(test::FakeServerDecrypt(c, t.Padding == RSA_OAEP_PADDING), data) << len;
    }
    // One byte over the limit must raise an error, not be cut off.
    try {
      key.Encrypt(TBytes(t.Max + 1), t.Padding);
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "An error occurred when encrypting data: Message too long");
    }
  }
  // The random seed makes every encryption differ.
  EXPECT_NE(key.Encrypt({1, 2, 3}, RSA_OAEP_PADDING), key.Encrypt({1, 2, 3}, RSA_OAEP_PADDING));
  // Padding 2 is neither of the two modes used above, so even a one-byte input is rejected, with a
  // different message from the length error.
  try {
    key.Encrypt({1}, 2);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid input arguments");
  }
}

TEST(RSAKey, BrokenKeys) {
  std::vector<std::string> good = SplitKeyLines(test::FakeServerPublicKeyPem());
  ASSERT_GE(good.size(), 3u);
  // Wraps altered key bytes in the good key's own marker lines, so that only the body can be the
  // cause of the failure.
  auto withBody = [&](const TBytes& der) {
    const TBytes b64 = TBase64::Encode(der);
    return std::vector<std::string>{good.front(), std::string(b64.begin(), b64.end()), good.back()};
  };
  std::string body;
  for (size_t i = 1; i + 1 < good.size(); ++i) body += good[i];
  const TBytes der = TBase64::Decode(TBytes(body.begin(), body.end()));
  TBytes wrongAlgorithm = der;
  // Flips one bit beyond the outer header, in the algorithm identifier. The lengths stay intact,
  // so the key is reported as broken and not as ending early.
  wrongAlgorithm[4 + 10] ^= 1;
  TBytes wrongSequence = der;
  // A DER sequence starts with 48, so 49 makes the outermost element a different type.
  wrongSequence[0] = 49;
  // The message depends on the kind of damage: wrong markers or contents give "Key is broken",
  // while a body that runs out of bytes gives the data reader's message.
  struct TCase {
    const char* Name;
    std::vector<std::string> Lines;
    const char* Message;
  } cases[] = {
      {"no_lines", {}, "Key is broken"},
      {"private_key_marker", {"-----BEGIN RSA PUBLIC KEY-----", good[1], good.back()}, "Key is broken"},
      {"missing_end", {good.front(), good[1]}, "Key is broken"},
      {"wrong_algorithm", withBody(wrongAlgorithm), "Key is broken"},
      {"wrong_sequence", withBody(wrongSequence), "Key is broken"},
      {"cut_short", withBody(TBytes(der.begin(), der.begin() + 40)), "Unexpected end of data packet"},
      {"empty_body", {good.front(), good.back()}, "Unexpected end of data packet"},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    TRSAKey key;
    try {
      key.ImportFrom(t.Lines);
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), t.Message);
    }
  }
  // Lines with CR LF and blanks around the Base64 text still import.
  std::string crlf;
  // Only the Base64 lines get blanks around them; the first and last lines, the markers, get just
  // the line ending.
  for (size_t i = 0; i < good.size(); ++i)
    crlf += (i > 0 && i + 1 < good.size() ? "  " + good[i] + " " : good[i]) + "\r\n";
  TRSAKey key;
  EXPECT_NO_THROW(key.ImportFrom(SplitKeyLines(crlf)));
  EXPECT_EQ(key.KeySize(), 256);
}

// Integers are read high byte first, so 0x12, 0x34 gives 0x1234. Peeking does not advance, and
// neither does a failed read: the last byte can still be read after ReadInt16 found too little
// data.
TEST(DataReader, ReadsAndStopsAtTheEnd) {
  TDataReader r({0x12, 0x34, 0x56});
  EXPECT_EQ(r.PeekByte(), 0x12);
  EXPECT_EQ(r.ReadInt16(), 0x1234);
  try {
    r.ReadInt16();
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unexpected end of data packet");
  }
  EXPECT_EQ(r.Read(1), TBytes{0x56});
  EXPECT_THROW(r.ReadByte(), Exception);
  EXPECT_THROW(r.Read(-1), Exception);
}

}  // namespace
}  // namespace nx
