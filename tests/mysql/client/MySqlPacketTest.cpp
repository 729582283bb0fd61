// Packet decoding and encoding over byte fixtures.
#include <gtest/gtest.h>

#include <functional>
#include <variant>

#include "core/MemUtils.h"
#include "mysql/client/MySqlErrors.h"
#include "mysql/client/MySqlNet.h"

namespace nx {
namespace {

using TValue = std::variant<int64_t, double, std::string>;

// One row of the reader table. The bytes are the whole payload, read makes a single reader call,
// and endPosition is checked whether the call succeeds or is refused.
struct TReadCase {
  const char* name;
  TBytes bytes;
  std::function<TValue(TMyPacketReader&)> read;
  std::optional<TValue> expected;  // nullopt: the read is refused
  // Usually 0 for a refused read. The row length_string_past_the_end expects 1, because the length
  // byte 5 has already been consumed when the string body turns out to be too short.
  int32_t endPosition;
};

class ReadCases : public testing::TestWithParam<TReadCase> {};

TEST_P(ReadCases, ReadsOrRefusesWithinThePayload) {
  const TReadCase& c = GetParam();
  // A payload that is followed by stale bytes of an earlier, longer packet:
  // the reader must never hand them out.
  TBytes buffer = c.bytes;
  buffer.insert(buffer.end(), 16, 0xEE);
  // The size comes from c.bytes and not from buffer, which keeps the filler outside the payload.
  // With buffer.size() the row uint16_one_byte_short would read FE EE as 0xEEFE instead of
  // throwing.
  TMyPacketReader r(buffer.data(), static_cast<int32_t>(c.bytes.size()));
  // The early return also protects the dereference of c.expected below, which is undefined for an
  // empty optional.
  if (!c.expected) {
    EXPECT_THROW(c.read(r), ArgumentException);
    EXPECT_EQ(r.Position(), c.endPosition) << "a refused read does not move";
    return;
  }
  // Variants compare equal only when they hold the same alternative, so a reader result and its
  // expectation must be wrapped as the same type.
  EXPECT_EQ(c.read(r), *c.expected);
  EXPECT_EQ(r.Position(), c.endPosition);
}

// Widens integer results to int64_t so that they share one variant alternative. The sign survives
// the widening: the bytes FE FF give -2 through ReadInt16 and 65534 through ReadUInt16.
TValue I(int64_t v) {
  return v;
}
TValue S(std::string v) {
  return v;
}
auto Byte = [](TMyPacketReader& r) { return I(r.ReadByte()); };
auto Int16 = [](TMyPacketReader& r) { return I(r.ReadInt16()); };
auto UInt16 = [](TMyPacketReader& r) { return I(r.ReadUInt16()); };
auto Int24 = [](TMyPacketReader& r) { return I(r.ReadInt24()); };
auto Int32 = [](TMyPacketReader& r) { return I(r.ReadInt32()); };
auto Int64 = [](TMyPacketReader& r) { return I(r.ReadInt64()); };
auto Dbl = [](TMyPacketReader& r) { return TValue(r.ReadDouble()); };
auto Len = [](TMyPacketReader& r) { return I(r.ReadFieldLength()); };
auto Str = [](TMyPacketReader& r) { return S(r.ReadString()); };
auto Str3 = [](TMyPacketReader& r) { return S(r.ReadString(3)); };
auto LenStr = [](TMyPacketReader& r) { return S(r.ReadFieldString()); };

// Multi-byte numbers are little-endian: 01 02 F3 gives 0xF30201. For field lengths, values up to
// 250 stand for themselves, 251 reads as -1, and 252, 253 and 254 announce two, three and eight
// further bytes, so 253, 1, 0, 1 gives 65537. The marker 255 and an eight-byte value that would
// not fit a signed 64-bit result are refused without moving. The case name becomes part of the
// test name, so it has to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ReadCases,
    testing::Values(
        TReadCase{"byte", {0x81}, Byte, I(0x81), 1},
        TReadCase{"byte_empty_payload", {}, Byte, std::nullopt, 0},
        TReadCase{"int16_negative", {0xFE, 0xFF}, Int16, I(-2), 2},
        TReadCase{"uint16", {0xFE, 0xFF}, UInt16, I(65534), 2},
        TReadCase{"uint16_one_byte_short", {0xFE}, UInt16, std::nullopt, 0},
        TReadCase{"int24_unsigned", {0x01, 0x02, 0xF3}, Int24, I(0xF30201), 3},
        TReadCase{"int24_short", {0x01, 0x02}, Int24, std::nullopt, 0},
        TReadCase{"int32_little_endian", {0x78, 0x56, 0x34, 0x12}, Int32, I(0x12345678), 4},
        TReadCase{"int32_negative", {0xFF, 0xFF, 0xFF, 0xFF}, Int32, I(-1), 4},
        TReadCase{"int32_short", {1, 2, 3}, Int32, std::nullopt, 0},
        TReadCase{"int64", {1, 0, 0, 0, 0, 0, 0, 0x80}, Int64,
                  I(static_cast<int64_t>(0x8000000000000001ULL)), 8},
        TReadCase{"int64_seven_bytes", {1, 2, 3, 4, 5, 6, 7}, Int64, std::nullopt, 0},
        TReadCase{"double_one_and_a_half", {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, Dbl, TValue(1.5), 8},
        TReadCase{"double_short", {0, 0, 0, 0, 0, 0, 0xF8}, Dbl, std::nullopt, 0},
        TReadCase{"length_one_byte", {250}, Len, I(250), 1},
        TReadCase{"length_null_marker", {251}, Len, I(-1), 1},
        TReadCase{"length_two_bytes", {252, 0x34, 0x12}, Len, I(0x1234), 3},
        TReadCase{"length_three_bytes", {253, 1, 0, 1}, Len, I(65537), 4},
        TReadCase{"length_eight_bytes", {254, 0, 0, 0, 1, 0, 0, 0, 0}, Len, I(16777216), 9},
        TReadCase{"length_marker_255", {255, 0, 0}, Len, std::nullopt, 0},
        TReadCase{"length_past_the_end", {252, 1}, Len, std::nullopt, 0},
        TReadCase{"length_eight_bytes_past_the_end", {254, 1, 2, 3}, Len, std::nullopt, 0},
        TReadCase{"length_beyond_signed_range", {254, 0, 0, 0, 0, 0, 0, 0, 0x80}, Len,
                  std::nullopt, 0},
        TReadCase{"string_zero_terminated", {'a', 'b', 0, 'c'}, Str, S("ab"), 3},
        TReadCase{"string_without_zero_is_the_rest", {'a', 'b', 'c'}, Str, S("abc"), 3},
        TReadCase{"string_at_end_is_empty", {}, Str, S(""), 0},
        TReadCase{"string_of_three", {'x', 0, 'z', 'w'}, Str3, S(std::string("x\0z", 3)), 3},
        TReadCase{"string_of_three_short", {'x', 'y'}, Str3, std::nullopt, 0},
        TReadCase{"length_string", {3, 'd', 'e', 'f', 9}, LenStr, S("def"), 4},
        TReadCase{"length_string_null", {251}, LenStr, S(""), 1},
        TReadCase{"length_string_past_the_end", {5, 'd', 'e'}, LenStr, std::nullopt, 1}),
    [](const auto& i) { return std::string(i.param.name); });

// The third constructor argument is the start position. A start equal to the size is accepted and
// leaves the reader at its end, while 3 or -1 for a two-byte payload throws.
TEST(PacketReader, StartOutsideThePayloadIsRefused) {
  const uint8_t b[2] = {1, 2};
  EXPECT_THROW(TMyPacketReader(b, 2, 3), ArgumentException);
  EXPECT_THROW(TMyPacketReader(b, 2, -1), ArgumentException);
  TMyPacketReader r(b, 2, 2);
  EXPECT_TRUE(r.Eof());
  TBytes dest(1);
  EXPECT_THROW(r.ReadBytes(dest, 0, 2), ArgumentException);
}

// The values sit on both sides of each change of form. 251 already needs the 252 marker, because a
// lone 251 byte is the null marker for the reader. The later switches are at 65536 and 16777216.
TEST(FieldLength, EncodedFormsAndRoundTrip) {
  struct {
    uint64_t value;
    TBytes bytes;
  } const cases[] = {
      {0, {0}},
      {250, {250}},
      {251, {252, 251, 0}},
      {65535, {252, 0xFF, 0xFF}},
      {65536, {253, 0, 0, 1}},
      {16777215, {253, 0xFF, 0xFF, 0xFF}},
      {16777216, {254, 0, 0, 0, 1, 0, 0, 0, 0}},
      {0x123456789AULL, {254, 0x9A, 0x78, 0x56, 0x34, 0x12, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Nine bytes hold the longest form, a marker and eight value bytes. EncodeFieldLength returns
    // how many it used, and only those are compared and read back.
    uint8_t out[9];
    const int32_t n = EncodeFieldLength(c.value, out);
    EXPECT_EQ(TBytes(out, out + n), c.bytes);
    TMyPacketReader r(out, n);
    EXPECT_EQ(static_cast<uint64_t>(r.ReadFieldLength()), c.value);
    EXPECT_TRUE(r.Eof());
  }
}

// A first byte of 254 is not enough to decide the type. With 5 or 8 bytes it is an EOF, with 9 or
// 20 an auth switch, and a payload of just 254 depends on connectionPhase.
TEST(PacketType, ByFirstByteAndLength) {
  struct {
    const char* name;
    TBytes payload;
    bool connectionPhase;
    TMyPacketType expected;
  } const cases[] = {
      {"ok", {0, 0, 0, 2, 0, 0, 0}, false, ptOK},
      {"error", {255, 0x15, 0x04}, false, ptERR},
      {"auth_more_data", {1, 'x'}, true, ptAuthMoreData},
      {"eof_5_bytes", {254, 0, 0, 2, 0}, false, ptEOF},
      {"eof_8_bytes", {254, 0, 0, 2, 0, 0, 0, 0}, false, ptEOF},
      {"auth_switch_9_bytes", {254, 'a', 'b', 'c', 0, 1, 2, 3, 4}, true, ptAuthSwitchResponse},
      {"auth_switch_20_bytes", TBytes(20, 254), false, ptAuthSwitchResponse},
      {"old_auth_switch_in_connection_phase", {254}, true, ptOldAuthSwitchRequest},
      {"single_254_outside_connection_phase", {254}, false, ptEOF},
      {"row_data", {3, 'a', 'b', 'c'}, false, ptUnknown},
      {"empty_payload", {}, true, ptUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetPacketType(std::span<const uint8_t>(c.payload), c.connectionPhase), c.expected);
  }
}

// Joins binary header bytes and readable text. A literal passed as string_view loses its
// terminating zero, so the payload ends with the last character of the text.
TBytes Packet(std::initializer_list<uint8_t> head, std::string_view text) {
  TBytes b(head);
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

// The code follows the 255 byte in little-endian order: 0x15, 0x04 is 0x0415, or 1045. A '#' and
// the five characters after it are left out of the text; without '#' the text starts right after
// the code.
TEST(ErrorPacket, Fixtures) {
  struct {
    const char* name;
    TBytes payload;
    bool utf8;
    int32_t code;
    std::string text;
  } const cases[] = {
      {"error_with_sqlstate", Packet({255, 0x15, 0x04}, "#28000Access denied for user 'x'"), false,
       1045, "Access denied for user 'x'"},
      {"error_without_sqlstate", Packet({255, 0x28, 0x04}, "No database selected"), false, 1064,
       "No database selected"},
      {"error_utf8_text", Packet({255, 0x7A, 0x04}, "#42S02Table 'd.\xC3\xA4' doesn't exist"), true,
       1146, "Table 'd.\xC3\xA4' doesn't exist"},
      {"error_invalid_utf8_replaced", Packet({255, 0x7A, 0x04}, "bad \xFF"), true, 1146,
       "bad \xEF\xBF\xBD"},
      {"error_without_text", Packet({255, 0x0F, 0x27}, ""), false, 9999, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMyPacketReader r{std::span<const uint8_t>(c.payload)};
    TMyServerError e;
    ASSERT_TRUE(DecodeErrorPacket(r, c.utf8, e));
    EXPECT_EQ(e.Code, c.code);
    EXPECT_EQ(e.Text, c.text);
    // The text has no length or terminator of its own, so decoding it must consume the rest of the
    // payload.
    EXPECT_TRUE(r.Eof());
  }
}

TEST(ErrorPacket, NotAnErrorOrTooShort) {
  const TBytes ok = {0, 0, 0};
  // Braces are needed here: with parentheses this line would declare a function taking a parameter
  // named ok.
  TMyPacketReader r{std::span<const uint8_t>(ok)};
  TMyServerError e;
  EXPECT_FALSE(DecodeErrorPacket(r, false, e));
  EXPECT_EQ(r.Position(), 0);

  // A first byte of 255 commits the decoder to an error packet, so a short one throws instead of
  // returning false. The last payload has '#' but only three of the five state characters. The
  // position must be back at 0 after each throw.
  for (const TBytes& bad : {TBytes{255}, TBytes{255, 1}, Packet({255, 1, 2}, "#42S")}) {
    TMyPacketReader rb{std::span<const uint8_t>(bad)};
    EXPECT_THROW(DecodeErrorPacket(rb, false, e), ArgumentException);
    EXPECT_EQ(rb.Position(), 0);
  }
}

TEST(Headers, SequenceNumbersAreChecked) {
  // Three length bytes, low byte first, then the sequence number: 05 01 00 is 0x105 and the packet
  // number is 3.
  const uint8_t plain[4] = {0x05, 0x01, 0x00, 3};
  EXPECT_EQ(DecodePacketHeader(plain, 3), 0x105);
  try {
    DecodePacketHeader(plain, 2);
    FAIL() << "accepted";
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.ErrorCode(), 1156);
    EXPECT_FALSE(e.IsServerError());
    EXPECT_EQ(e.Message(), "ReceiveHeader: Net packets out of order: received[3], expected[2]");
  }
  // The compressed header is seven bytes: a three-byte length, the sequence number, and a
  // three-byte uncompressed length.
  const uint8_t comp[7] = {0x10, 0, 0, 0, 0x20, 0, 0};
  const TMyCompHeader h = DecodeCompHeader(comp, 0);
  EXPECT_EQ(h.Length, 0x10);
  EXPECT_EQ(h.UncompressedLength, 0x20);
  try {
    DecodeCompHeader(comp, 255);
    FAIL() << "accepted";
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.ErrorCode(), 1156);
    EXPECT_EQ(e.Message(),
              "ReceiveCompHeader: Net packets out of order: received[0], expected[255]");
  }
}

TEST(InflateFrame, ExactLengthOrError1157) {
  const std::string plain(300, 'q');
  TBytes packed(400);
  // Goes into DoCompress as the capacity of packed and is used afterwards as the size of the
  // compressed data.
  int32_t packedLen = static_cast<int32_t>(packed.size());
  DoCompress(packed.data(), packedLen, plain.data(), static_cast<int32_t>(plain.size()));

  TBytes out(300);
  InflateFrame(packed.data(), packedLen, out.data(), 300);
  EXPECT_EQ(std::string(out.begin(), out.end()), plain);

  // True only for an EMySqlException with code 1157 and an empty message. A call that succeeds
  // gives false, and an exception of another type escapes and fails the test.
  auto code1157 = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const EMySqlException& e) {
      return e.ErrorCode() == 1157 && e.Message().empty();
    }
    return false;
  };
  // The buffer is exactly as large as the announced length, so the inflater has to stop at 299
  // bytes although the stream holds 300.
  TBytes small(299);
  EXPECT_TRUE(code1157([&] { InflateFrame(packed.data(), packedLen, small.data(), 299); }))
      << "inflates to more than announced";
  TBytes big(301);
  EXPECT_TRUE(code1157([&] { InflateFrame(packed.data(), packedLen, big.data(), 301); }))
      << "inflates to less than announced";
  TBytes garbage = {1, 2, 3, 4, 5};
  EXPECT_TRUE(code1157([&] { InflateFrame(garbage.data(), 5, out.data(), 300); }));
  EXPECT_TRUE(code1157([&] { InflateFrame(packed.data(), packedLen / 2, out.data(), 300); }))
      << "truncated stream";
}

TEST(InflateFrame, WithoutUncompressorHook) {
  // The hooks are shared by the whole process, so the current pair is saved here and put back at
  // the end for the tests that run later.
  const TCompressProc c = CompressProc();
  const TUncompressProc u = UncompressProc();
  SetCompressionHooks(c, nullptr);
  TBytes out(10);
  const uint8_t in[3] = {1, 2, 3};
  try {
    InflateFrame(in, 3, out.data(), 10);
    // ADD_FAILURE lets the test continue to the line that restores the hooks; FAIL would return
    // from the function before it.
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Uncompressor function is not linked");
  }
  SetCompressionHooks(c, u);
}

}  // namespace
}  // namespace nx
