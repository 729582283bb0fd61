/*
 * Checks TBase64 in its array, offset-and-count, block and stream forms against known texts and
 * against itself. Two tables pin exact results for short inputs, and the stream tests then take
 * the array form as their reference, so an error shared by both shows up in the tables. Random
 * data comes from seeded generators, which makes a failure repeatable. The large sizes are chosen
 * so that groups and padding fall across the edges of reads.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/NxBase64.h"

namespace nx {
namespace {

TBytes B(const std::string& s) {
  return TBytes(s.begin(), s.end());
}
std::string S(const TBytes& b) {
  return std::string(b.begin(), b.end());
}

// The same seed gives the same bytes on every platform, because the standard fixes the output of
// std::mt19937; each byte is the low 8 bits of one draw.
TBytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  TBytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

struct TCodecCase {
  // Becomes part of the generated test's name, so it may hold only letters, digits and underscores
  // and must be unique within its table.
  const char* name;
  std::string plain;
  std::string encoded;
};

class Base64Encode : public testing::TestWithParam<TCodecCase> {};

TEST_P(Base64Encode, EncodesAndDecodesBack) {
  const TCodecCase& c = GetParam();
  EXPECT_EQ(S(TBase64::Encode(B(c.plain))), c.encoded);
  EXPECT_EQ(S(TBase64::Decode(B(c.encoded))), c.plain);
}

// In high_bits the bytes FB FF BF split into the six-bit values 62, 63, 62, 63, which are the last
// two characters of the alphabet, and the zero byte gives AA==. The explicit length of 4 keeps
// that zero byte in the string.
INSTANTIATE_TEST_SUITE_P(
    Rfc4648, Base64Encode,
    testing::Values(TCodecCase{"empty", "", ""}, TCodecCase{"one_byte_two_pads", "a", "YQ=="},
                    TCodecCase{"two_bytes_one_pad", "ab", "YWI="},
                    TCodecCase{"three_bytes_no_pad", "abc", "YWJj"},
                    TCodecCase{"foobar", "foobar", "Zm9vYmFy"},
                    TCodecCase{"fooba", "fooba", "Zm9vYmE="},
                    TCodecCase{"high_bits", std::string("\xFB\xFF\xBF\x00", 4), "+/+/AA=="}),
    [](const testing::TestParamInfo<TCodecCase>& i) { return std::string(i.param.name); });

class Base64Decode : public testing::TestWithParam<TCodecCase> {};

TEST_P(Base64Decode, IsLenientAboutItsInput) {
  const TCodecCase& c = GetParam();
  EXPECT_EQ(S(TBase64::Decode(B(c.encoded))), c.plain);
}

// A pad ends the decoding, so the YWJj behind YQ== is ignored. Without pads, YQ carries 12 bits,
// enough for one byte, while a lone Y carries 6 and gives none.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64Decode,
    testing::Values(TCodecCase{"missing_pads", "a", "YQ"},
                    TCodecCase{"space_inside", "abc", "YW Jj"},
                    TCodecCase{"stops_at_first_pad", "a", "YQ==YWJj"},
                    TCodecCase{"line_breaks_and_tabs", "foobar", "Zm9v\r\n\tYmFy\n"},
                    TCodecCase{"bytes_above_ascii_skipped", "abc", "YW\xC3\xA9Jj"},
                    TCodecCase{"byte_0x80_skipped", "abc", "YW\x80Jj"},
                    TCodecCase{"lone_character_gives_nothing", "", "Y"},
                    TCodecCase{"only_junk", "", "*** ---"}, TCodecCase{"pad_first", "", "=YWJj"}),
    [](const testing::TestParamInfo<TCodecCase>& i) { return std::string(i.param.name); });

TEST(Base64, RoundTripsEveryLengthAroundAGroup) {
  for (size_t n = 0; n < 40; ++n) {
    const TBytes data = RandomBytes(n, static_cast<uint32_t>(n));
    const TBytes enc = TBase64::Encode(data);
    // Rounds up to whole groups: 4 bytes give 6 / 3 * 4 = 8 characters, 3 bytes give 5 / 3 * 4 =
    // 4.
    EXPECT_EQ(enc.size(), (n + 2) / 3 * 4) << n;
    EXPECT_EQ(enc.size() % 4, 0u);
    EXPECT_EQ(TBase64::Decode(enc), data) << n;
  }
}

TEST(Base64, OffsetAndCountForms) {
  const TBytes data = B("xxabcxx");
  EXPECT_EQ(S(TBase64::Encode(data, 2, 3)), "YWJj");
  const TBytes enc = B("--YWJj--");
  EXPECT_EQ(S(TBase64::Decode(enc, 2, 4)), "abc");
  // 5 + 3 = 8 reaches one past the 7 bytes of data.
  EXPECT_THROW(TBase64::Encode(data, 5, 3), ArgumentException);
  EXPECT_THROW(TBase64::Decode(enc, -1, 2), ArgumentException);
}

TEST(Base64, LineBrokenInputDecodesLikeTheUnbrokenText) {
  const TBytes data = RandomBytes(200, 1);
  const std::string flat = S(TBase64::Encode(data));
  std::string broken =
      flat.substr(0, 76) + "\r\n" + flat.substr(76, 76) + "\r\n" + flat.substr(152);
  EXPECT_EQ(TBase64::Decode(B(broken)), data);
}

TEST(Base64, InternalDecodeReportsIncompleteGroups) {
  const TBytes in = B("YWJjYQ");  // one complete group, then two characters
  uint8_t out[8] = {};
  int32_t outCount = -1, unRead = -1;
  bool finished = false;
  // The two characters after the complete group are reported as unread, so a caller can put them
  // in front of its next block. Output starts at index 1 here.
  TBase64::InternalDecode(in.data(), 0, 6, out, 1, outCount, unRead, finished);
  EXPECT_EQ(outCount, 3);  // the incomplete group does not count
  EXPECT_EQ(unRead, 2);
  EXPECT_FALSE(finished);
  EXPECT_EQ(out[1], 'a');

  finished = true;  // the end of the input: every decoded byte counts
  TBase64::InternalDecode(in.data(), 0, 6, out, 0, outCount, unRead, finished);
  EXPECT_EQ(outCount, 4);
  EXPECT_EQ(std::string(out, out + 4), "abca");

  const TBytes padded = B("YQ==rest");
  // The flag is also a result: a pad turns it to true, and the text behind the pad is ignored.
  finished = false;
  TBase64::InternalDecode(padded.data(), 0, 8, out, 0, outCount, unRead, finished);
  EXPECT_TRUE(finished);
  EXPECT_EQ(outCount, 1);
}

TEST(Base64, EncodingLongerThanA32BitSizeRaisesBeforeTouchingMemory) {
  // 1610612733 bytes encode to 2147483644 characters; one group more does not
  // fit a 32-bit count. Nothing is read or written on refusal.
  int32_t outCount = -1;
  EXPECT_THROW(TBase64::InternalEncode(nullptr, 0, INT32_MAX, nullptr, 0, outCount),
               ArgumentException);
  // One byte more needs 536870912 groups, and 536870912 * 4 = 2147483648 is one past INT32_MAX.
  EXPECT_THROW(TBase64::InternalEncode(nullptr, 0, 1610612734, nullptr, 0, outCount),
               ArgumentException);
  EXPECT_EQ(outCount, -1);
}

// ---------------------------------------------------------------------------
// Stream forms
// ---------------------------------------------------------------------------

void Fill(TMemoryStream& s, const TBytes& b) {
  // The stream forms start at the current position, so the stream is emptied, filled and then
  // wound back to 0.
  s.SetSize(0);
  s.Write(b.data(), static_cast<int32_t>(b.size()));
  s.SetPosition(0);
}

TBytes Contents(TMemoryStream& s) {
  return TBytes(s.Memory(), s.Memory() + s.GetSize());
}

TEST(Base64Stream, EncodePadsOnlyAtTheVeryEnd) {
  // 65535 is a multiple of three and 65536 leaves one byte over; a pad written at the end of a
  // block instead of the end of the data would break the comparison.
  for (size_t n : {size_t(0), size_t(5), size_t(65535), size_t(65536), size_t(200000)}) {
    const TBytes data = RandomBytes(n, 3);
    TMemoryStream in, out;
    Fill(in, data);
    TBase64::Encode(&in, &out);
    EXPECT_EQ(Contents(out), TBase64::Encode(data)) << n;
  }
}

TEST(Base64Stream, DecodeMatchesTheArrayFormAcrossBlockBoundaries) {
  const TBytes data = RandomBytes(150000, 4);
  TBytes enc = TBase64::Encode(data);
  // Line breaks every 76 characters shift the groups against the blocks;
  // a truncated tail leaves a length that is not a multiple of four.
  std::string text;
  for (size_t i = 0; i < enc.size(); i += 76)
    text += std::string(enc.begin() + i, enc.begin() + std::min(enc.size(), i + 76)) + "\r\n";
  // Takes off the last CR LF and three characters, so 199997 alphabet characters remain and the
  // last group holds a single one, which gives no byte.
  text.resize(text.size() - 5);
  const TBytes input = B(text);

  TMemoryStream in, out;
  Fill(in, input);
  out.Write("junk-to-be-cut-off-after-the-output-end", 30);
  out.SetPosition(0);
  TBase64::Decode(&in, &out);
  EXPECT_EQ(Contents(out), TBase64::Decode(input));
  EXPECT_EQ(out.GetSize(), out.GetPosition());
}

TEST(Base64Stream, DecodeGoesOnWhenABlockHoldsNoCompleteGroup) {
  // A whole block of characters outside the alphabet with two alphabet
  // characters in it: the group completes only in the next block.
  std::string text = "YW";
  text += std::string(70000, ' ');
  text += "JjZm9v";
  TMemoryStream in, out;
  Fill(in, B(text));
  TBase64::Decode(&in, &out);
  EXPECT_EQ(S(Contents(out)), "abcfoo");
}

TEST(Base64Stream, DecodeStopsAtAPadInAnEarlyBlock) {
  // The run of A is valid Base64 and would decode to zero bytes if reading went on after the pad.
  std::string text = "YQ==" + std::string(70000, 'A');
  TMemoryStream in, out;
  Fill(in, B(text));
  TBase64::Decode(&in, &out);
  EXPECT_EQ(S(Contents(out)), "a");
}

TEST(Base64Stream, StartsAtTheInputPosition) {
  TMemoryStream in, out;
  // The letters of "skip" belong to the alphabet, so a start at 0 would put three more bytes in
  // front of abc.
  Fill(in, B("skipYWJj"));
  in.SetPosition(4);
  TBase64::Decode(&in, &out);
  EXPECT_EQ(S(Contents(out)), "abc");
}

// A source of unknown size, like a pipe: it cannot seek and hands out a few
// bytes per Read until it has none left.
class TPipeStream : public TStream {
 public:
  explicit TPipeStream(TBytes data) : FData(std::move(data)) {}
  // Seven is a multiple of neither three nor four, so reads end inside groups. FPos grows by at
  // most what is left, which keeps the subtraction from wrapping, and 0 marks the end.
  int32_t Read(void* buffer, int32_t count) override {
    const size_t n = std::min({static_cast<size_t>(count), size_t(7), FData.size() - FPos});
    if (n > 0) std::memcpy(buffer, FData.data() + FPos, n);
    FPos += n;
    return static_cast<int32_t>(n);
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t, TSeekOrigin) override { return -1; }
  void SetSize(int64_t) override {}

 private:
  TBytes FData;
  size_t FPos = 0;
};

TEST(Base64Stream, SourceOfUnknownSizeIsReadToItsEnd) {
  // 65535 / 4 * 3 is 49149 bytes, which encode to 65532 characters, the most whole groups that fit
  // in 65535.
  for (size_t n : {size_t(0), size_t(4), size_t(65535 / 4 * 3), size_t(150001)}) {
    const TBytes data = RandomBytes(n, 5);
    const TBytes enc = TBase64::Encode(data);
    TPipeStream pipe(enc);
    TMemoryStream out;
    TBase64::Decode(&pipe, &out);
    EXPECT_EQ(Contents(out), data) << n;

    TPipeStream raw(data);
    TMemoryStream encoded;
    TBase64::Encode(&raw, &encoded);
    EXPECT_EQ(Contents(encoded), enc) << n;
  }
}

TEST(Base64Stream, InvalidArguments) {
  TMemoryStream s, t;
  for (auto [a, b] : {std::pair<TStream*, TStream*>{nullptr, &t}, {&s, nullptr}, {&s, &s}}) {
    try {
      TBase64::Encode(a, b);
      // Reached only if Encode returned; it records a failure without throwing, so the handler
      // below does not swallow it.
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Invalid input arguments");
    }
    EXPECT_THROW(TBase64::Decode(a, b), Exception);
  }
}

}  // namespace
}  // namespace nx
