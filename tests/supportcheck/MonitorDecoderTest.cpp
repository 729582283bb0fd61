// Checks of the monitor decoder in tests/support that the monitor tests rely
// on: it waits for whole messages, keeps probes apart and refuses malformed
// input.
#include "support/MonitorListener.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace nx::test {
namespace {

// Builds wire messages for the decoder. Both methods append to B and return the object, so one
// chained expression lists the fields in wire order.
struct TBytes {
  std::vector<uint8_t> B;
  TBytes& Int(int64_t v) {
    // Four bytes, most significant first. The cast keeps the low 32 bits, so Int(-1) and
    // Int(0xFFFFFFFF) both give FF FF FF FF, and Int(10) gives 00 00 00 0A.
    for (int s = 24; s >= 0; s -= 8) B.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> s));
    return *this;
  }
  TBytes& Str(const std::string& s) {
    Int(static_cast<int64_t>(s.size()));
    B.insert(B.end(), s.begin(), s.end());
    return *this;
  }
};

std::vector<uint8_t> StartMessage() {
  TBytes b;
  b.Int(4).Int(0).Int(10).Str("Execute: x").Int(1).Int(0xFFFFFFFF).Int(2).Str("Cursor (2)");
  b.Int(4).Str("").Int(3).Str("Connection (3)").Int(1).Str("").Str("x");
  b.Int(1).Str("1").Str("Integer").Str("IN").Str("5").Int(1).Str("frame");
  return b.B;
}

TEST(MonitorDecoder, DecodesWholeMessagesOnly) {
  const std::vector<uint8_t> msg = StartMessage();
  TWireMessage m;
  // Every proper prefix must return 0, meaning more bytes are needed. The same m is then reused
  // for the full decode, so leftovers of a partial one, such as a second parameter, would show up
  // below.
  for (size_t n = 0; n < msg.size(); ++n)
    ASSERT_EQ(DecodeMonitorMessage(msg.data(), n, m), 0u) << "prefix of " << n;
  ASSERT_EQ(DecodeMonitorMessage(msg.data(), msg.size(), m), msg.size());
  EXPECT_EQ(m.Type, 4);
  EXPECT_EQ(m.Time, 0xFFFFFFFFu);
  EXPECT_EQ(m.ObjectName, "Cursor (2)");
  EXPECT_EQ(m.ParentName, "Connection (3)");
  ASSERT_EQ(m.Params.size(), 1u);
  EXPECT_EQ(m.Params[0], (TWireParam{"1", "Integer", "IN", "5"}));
  EXPECT_EQ(m.CallStack, std::vector<std::string>{"frame"});
}

TEST(MonitorDecoder, SplitsConsecutiveMessagesAndProbes) {
  TBytes b;
  // The leading 6 is a complete message of four bytes; the 5 after it already starts the next one.
  b.Int(6).Int(5).Int(0).Int(10).Str("").Int(7).Int(9).Int(1).Str("err").Int(0).Int(-1);
  b.Int(2).Int(0).Int(0).Str("started").Str("/bin/app");
  TWireMessage m;
  size_t pos = 0;
  std::vector<int32_t> types;
  while (size_t used = DecodeMonitorMessage(b.B.data() + pos, b.B.size() - pos, m)) {
    types.push_back(m.Type);
    pos += used;
    if (m.Type == 5) {
      EXPECT_EQ(m.Failed, 1);
      EXPECT_EQ(m.ErrorText, "err");
      EXPECT_EQ(m.RowsAffected, -1);
    }
    if (m.Type == 2) {
      EXPECT_EQ(m.ExeName, "/bin/app");
    }
  }
  EXPECT_EQ(types, (std::vector<int32_t>{6, 5, 2}));
  // The loop also stops at an incomplete message, so this proves that no bytes were left over.
  EXPECT_EQ(pos, b.B.size());
}

TEST(MonitorDecoder, RefusesMalformedInput) {
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Bytes;
  };
  // Each input ends at or just after its bad value, so the decoder must throw and not return 0 to
  // wait for more bytes.
  const std::vector<TCase> cases = {
      {"type_3_is_never_sent", TBytes().Int(3).Int(0).B},
      {"unknown_type", TBytes().Int(77).B},
      {"negative_string_length", TBytes().Int(1).Int(0).Int(1).Int(-2).B},
      {"huge_string_length", TBytes().Int(1).Int(0).Int(1).Int(0x7FFFFFFF).B},
      {"negative_parameter_count",
       TBytes().Int(5).Int(0).Int(10).Str("").Int(1).Int(2).Int(0).Str("").Int(-1).B},
  };
  for (const TCase& c : cases) {
    TWireMessage m;
    EXPECT_THROW(DecodeMonitorMessage(c.Bytes.data(), c.Bytes.size(), m), EMonitorDecodeError)
        << c.Name;
  }
}

}  // namespace
}  // namespace nx::test
