// Packets of the connection phase and command replies, over byte fixtures.
#include <gtest/gtest.h>

#include <cstring>

#include "mysql/client/MySqlErrors.h"
#include "mysql/client/MySqlSession.h"
#include "support/RefClient.h"
#include "support/ServerEnv.h"

namespace nx {
namespace {

// Joins the parts into one packet. A part given as a plain literal ends at its first zero byte,
// because string_view measures it as a C string, so zeros have to come in as std::string values
// from Z, N0 or LE.
TBytes Bytes(std::initializer_list<std::string_view> parts) {
  TBytes b;
  for (std::string_view p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// Adds a real zero byte that counts towards the string's length, so Bytes copies the terminator
// into the packet.
std::string Z(std::string_view s) {
  return std::string(s) + '\0';
}

// One zero byte (a literal "\x00" would be an empty view).
const std::string N0(1, '\0');

// Gives the low n bytes of v, least significant first: LE(0x1234, 2) is 0x34 0x12. Higher bytes
// are dropped, which lets a 32-bit capability word be sent as two halves.
std::string LE(uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>(v >> (8 * i));
  return s;
}

// The 20-byte scramble in the two pieces a greeting carries, 8 bytes and 12 bytes. All characters
// differ, so a piece copied to the wrong place shows up in a comparison.
const std::string kPart1 = "abcdefgh";
const std::string kPart2 = "ijklmnopqrst";

// A MariaDB 10.11 greeting as the test server sends it.
TBytes MariaDBGreeting(uint8_t authLength = 21, std::string part2 = kPart2 + '\0',
                       std::string plugin = Z("mysql_native_password")) {
  // Makes 0x81BFF7FE. Bit 0 is clear on purpose: that is what makes the decoder read the last
  // reserved bytes as extended capabilities.
  const uint32_t caps = 0xF7FE | (0x81BFu << 16);
  // The field order is fixed: protocol version 10, server version, thread id, scramble part 1, a
  // filler zero, low capabilities, language 45, status, high capabilities, scramble length, six
  // reserved bytes, four extended bytes, scramble part 2 and the plug-in name. The default length
  // of 21 counts the 20 scramble bytes and their closing zero.
  return Bytes({"\x0a", Z("5.5.5-10.11.6-MariaDB-0+deb12u1"), LE(42, 4), kPart1, std::string(1, '\0'),
                LE(caps & 0xFFFF, 2), "\x2d", LE(2, 2), LE(caps >> 16, 2),
                std::string(1, static_cast<char>(authLength)), std::string(6, '\0'), LE(0x1D, 4),
                part2, plugin});
}

TEST(Greeting, MariaDB) {
  const TMyGreeting g = DecodeGreeting(MariaDBGreeting());
  EXPECT_EQ(g.ServerVersion, "5.5.5-10.11.6-MariaDB-0+deb12u1");
  EXPECT_EQ(g.ThreadId, 42u);
  // Compared by an explicit length of 20, so the check does not depend on a zero after the
  // scramble.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(g.Scramble), 20), kPart1 + kPart2);
  EXPECT_EQ(g.ServerLanguage, 45);
  EXPECT_EQ(g.ServerStatus, 2);
  EXPECT_EQ(g.ServerCapabilities, 0xF7FEu | (0x81BFu << 16));
  // Without the first flag the last four reserved bytes are MariaDB's
  // extended capabilities.
  EXPECT_EQ(g.ExtendedCapabilities, 0x1Du);
  // The index below adds up the fields before the low capability byte: 1 for the protocol, 31 for
  // the version and 1 for its zero, 4 for the thread id, 8 for the scramble and 1 filler, which is
  // 46. Setting bit 0 there turns 0xFE into 0xFF. A changed version text must be changed in the
  // index too.
  TBytes mysql = MariaDBGreeting();
  // The first flag set: the reserved bytes are filler.
  mysql[1 + std::strlen("5.5.5-10.11.6-MariaDB-0+deb12u1") + 1 + 4 + 8 + 1] |= 1;
  // Proves that the index above hit the capability byte; otherwise the next check would be testing
  // some other packet.
  ASSERT_EQ(DecodeGreeting(mysql).ServerCapabilities & 1, 1u);
  EXPECT_EQ(DecodeGreeting(mysql).ExtendedCapabilities, 0u);
  EXPECT_TRUE(g.HasAuthPluginName);
  EXPECT_EQ(g.AuthPluginName, "mysql_native_password");
}

TEST(Greeting, Variants) {
  // A server of protocol 4.1 without plug-in authentication.
  const TBytes old = Bytes({"\x0a", Z("5.0.96"), LE(7, 4), kPart1, std::string(1, '\0'),
                            LE(0xA22C, 2), "\x08", LE(2, 2), std::string(13, '\0'), kPart2,
                            std::string(1, '\0')});
  // The 13 zeros after the status take the place of the high capabilities, the scramble length and
  // the reserved bytes, so the capabilities stay 0xA22C and no plug-in name is sent.
  TMyGreeting g = DecodeGreeting(old);
  EXPECT_EQ(g.ServerCapabilities, 0xA22Cu);
  EXPECT_EQ(g.AuthPluginName, "mysql_native_password") << "implied by a full scramble";
  // The last of the 20 bytes, so part 2 was read in full although the length byte is zero.
  EXPECT_EQ(g.Scramble[19], 't');

  // Ends before scramble part 2: the plug-in name stays unknown.
  const TBytes shortOne = Bytes({"\x0a", Z("4.0.1"), LE(7, 4), kPart1, std::string(1, '\0'),
                                 LE(0x2C, 2)});
  // Ending right after the low capabilities is accepted, and the fields that did not arrive read
  // as zero. Cuts before that point are errors, see RefusedForms.
  g = DecodeGreeting(shortOne);
  EXPECT_FALSE(g.HasAuthPluginName);
  EXPECT_EQ(g.ServerCapabilities, 0x2Cu);
  EXPECT_EQ(g.ServerLanguage, 0);

  // More scramble than fits: 20 bytes are kept, the name follows the rest.
  g = DecodeGreeting(MariaDBGreeting(33, kPart2 + "uvwxyzABCDEF" + '\0', Z("caching_sha2_password")));
  // The announced 33 bytes less the 8 of part 1 leave 25 for part 2: 12 that are kept, 12 surplus
  // and the zero. The decoder must step over all 25, or the plug-in name would start inside the
  // scramble.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(g.Scramble), 20), kPart1 + kPart2);
  EXPECT_EQ(g.AuthPluginName, "caching_sha2_password");

  // Plug-in name without a terminator runs to the end.
  g = DecodeGreeting(MariaDBGreeting(21, kPart2 + '\0', "client_ed25519"));
  EXPECT_EQ(g.AuthPluginName, "client_ed25519");
}

TEST(Greeting, RefusedForms) {
  try {
    TBytes g = MariaDBGreeting();
    // The first byte is the protocol version, and its value has to appear in the error message.
    g[0] = 9;
    DecodeGreeting(g);
    FAIL();
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.ErrorCode(), 2007);
    EXPECT_EQ(e.Message(), "Protocol mismatch. Server Version = 9 Client Version = 10");
  }
  const TBytes full = MariaDBGreeting();
  // The cuts leave an empty packet, the protocol byte alone, part of the version text, three of
  // the four thread id bytes (33 to 36) and three bytes of scramble part 1 (37 to 44). Each must
  // end in the handshake error and not in a half-filled greeting.
  for (size_t cut : {0, 1, 10, 36, 40}) {
    SCOPED_TRACE(cut);
    const TBytes g(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
    try {
      DecodeGreeting(g);
      FAIL();
    } catch (const EMySqlException& e) {
      EXPECT_EQ(e.ErrorCode(), 2012);
      EXPECT_EQ(e.Message(), "Error in server handshake");
    }
  }
}

TEST(ClientFlags, Negotiation) {
  const uint32_t all = 0xFFFFFFFF;
  // Always requested, plus what the caller asks for.
  EXPECT_EQ(ClientFlags(0, 0, all, false, false), MyAlwaysRequested);
  // Pins the number of the fixed request set with three flags taken out. Adding a flag to
  // MyAlwaysRequested or removing one changes what is sent at each login and fails here.
  EXPECT_EQ(
      MyAlwaysRequested & ~CLIENT_PLUGIN_AUTH & ~CLIENT_CONNECT_WITH_DB & ~CLIENT_PS_MULTI_RESULTS,
      0x3A205u);
  // A prepared procedure call's output parameters are sent only to a
  // client that asks for several results of a prepared statement.
  EXPECT_NE(MyAlwaysRequested & CLIENT_PS_MULTI_RESULTS, 0u);
  // Multiple statements bring multiple results.
  EXPECT_NE(ClientFlags(CLIENT_MULTI_STATEMENTS, 0, all, false, false) & CLIENT_MULTI_RESULTS, 0u);
  // Compression and SSL only where the server has them.
  EXPECT_EQ(ClientFlags(CLIENT_COMPRESS, 0, all & ~CLIENT_COMPRESS, false, false) & CLIENT_COMPRESS, 0u);
  EXPECT_NE(ClientFlags(CLIENT_COMPRESS, 0, all, false, false) & CLIENT_COMPRESS, 0u);
  EXPECT_NE(ClientFlags(0, 0, all, true, false) & CLIENT_SSL, 0u);
  // A missing SSL capability shows up here just as an absent flag; ClientFlags itself raises no
  // error for it.
  EXPECT_EQ(ClientFlags(0, 0, all & ~CLIENT_SSL, true, false) & CLIENT_SSL, 0u);
  EXPECT_EQ(ClientFlags(0, 0, all & ~CLIENT_PROTOCOL_41, false, false) & CLIENT_PROTOCOL_41, 0u);
  // Local files only when enabled, whatever an earlier connect asked for.
  EXPECT_EQ(ClientFlags(0, CLIENT_LOCAL_FILES, all, false, false) & CLIENT_LOCAL_FILES, 0u);
  EXPECT_NE(ClientFlags(0, 0, all, false, true) & CLIENT_LOCAL_FILES, 0u);
  // The first flag is left out for a server of protocol 4.1 without it (a
  // MariaDB server then reads the extended flags), kept for older servers.
  EXPECT_EQ(ClientFlags(0, 0, all & ~CLIENT_LONG_PASSWORD, false, false) & CLIENT_LONG_PASSWORD,
            0u);
  // 0x2C has neither the protocol 4.1 bit nor the first flag, so it stands for the older servers.
  EXPECT_NE(ClientFlags(0, 0, 0x2C, false, false) & CLIENT_LONG_PASSWORD, 0u);
}

TEST(HandshakeResponse, Heads) {
  // The 32 bytes are 4 of flags, 4 of packet size, 1 of character set and 23 zeros. 0xA3A285 goes
  // out as 85 A2 A3 00, and the size bytes 00 00 00 40 are 0x40000000, low byte first.
  const TBytes h41 = HandshakeResponseHead(0xA3A285, 45);
  ASSERT_EQ(h41.size(), 32u);
  EXPECT_EQ(TBytes(h41.begin(), h41.begin() + 9), (TBytes{0x85, 0xA2, 0xA3, 0, 0, 0, 0, 0x40, 45}));
  EXPECT_EQ(std::count(h41.begin() + 9, h41.end(), 0), 23);
  // MariaDB's extended flags fill the last four bytes.
  const TBytes ext = HandshakeResponseHead(0xA3A284, 45, 0x01020304);
  ASSERT_EQ(ext.size(), 32u);
  // The extended flags are also low byte first and replace 4 of the 23 zeros, which leaves the 19
  // counted below; the total length stays 32.
  EXPECT_EQ(TBytes(ext.begin() + 28, ext.end()), (TBytes{4, 3, 2, 1}));
  EXPECT_EQ(std::count(ext.begin() + 9, ext.begin() + 28, 0), 19);
  EXPECT_EQ(HandshakeResponseHead(CLIENT_PROTOCOL_41, 0)[8], 8) << "unknown character set";
  // Without protocol 4.1 the head is 5 bytes: two of flags and three of packet size. 0x1A285 less
  // 0x200 is 0x1A085; its low 16 bits give 85 A0, the bit above them is lost, and the character
  // set 8 is not sent.
  EXPECT_EQ(HandshakeResponseHead(0x1A285 & ~CLIENT_PROTOCOL_41, 8), (TBytes{0x85, 0xA0, 0, 0, 0}));
}

struct TOkCase {
  const char* name;
  TBytes payload;  // after the leading 0
  // These two choose the layout after the ids. With protocol41 a status and a warning count
  // follow, with transactions alone just a status, and with neither the info text comes at once.
  bool protocol41, transactions;
  TMyOkPacket expected;
};

TEST(OkPacket, Fixtures) {
  // In the second case 0xFC announces a two-byte number, so FC 34 12 is 0x1234. In the last one
  // the packet ends after the ids, and the status and warning count must come out as 0.
  const TOkCase cases[] = {
      {"ok_after_update", Bytes({"\x03", N0, LE(0x22, 2), LE(1, 2),
                                 "Rows matched: 3  Changed: 3  Warnings: 1"}),
       true, true, {3, 0, 0x22, 1, "Rows matched: 3  Changed: 3  Warnings: 1", {}}},
      {"ok_after_insert_big_id", Bytes({"\x01", "\xfc\x34\x12", LE(2, 2), LE(0, 2)}), true, true,
       {1, 0x1234, 2, 0, "", {}}},
      {"ok_old_server_with_transactions", Bytes({N0, N0, LE(2, 2)}), false, true,
       {0, 0, 2, 0, "", {}}},
      {"ok_old_server_without_status", Bytes({"\x05", "\x07", "info"}), false, false,
       {5, 7, 0, 0, "info", {}}},
      {"ok_cut_after_ids", Bytes({N0, N0}), true, true, {0, 0, 0, 0, "", {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMyPacketReader r{std::span<const uint8_t>(c.payload)};
    const TMyOkPacket ok = DecodeOkPacket(r, c.protocol41, c.transactions);
    EXPECT_EQ(ok.AffectedRows, c.expected.AffectedRows);
    EXPECT_EQ(ok.InsertId, c.expected.InsertId);
    EXPECT_EQ(ok.ServerStatus, c.expected.ServerStatus);
    EXPECT_EQ(ok.WarningCount, c.expected.WarningCount);
    EXPECT_EQ(ok.Info, c.expected.Info);
  }
  // A packet may end between fields but not inside a number: 0xFC promises two bytes and one is
  // there, so decoding throws.
  const TBytes cut = {0xFC, 1};
  TMyPacketReader r{std::span<const uint8_t>(cut)};
  EXPECT_THROW(DecodeOkPacket(r, true, true), ArgumentException);
}

// With session-state tracking the info text is length-encoded and the
// reports follow it when the status says the state changed.
TEST(OkPacket, SessionStateReports) {
  // Writes the length as a single byte, which is valid up to 250; from 251 on the encoding needs a
  // prefix byte. Longer fixtures would need more than this helper, and the same limit holds for
  // the report and block lengths below.
  auto lenenc = [](TBytes& b, const std::string& s) {
    b.push_back(static_cast<uint8_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
  };
  // A report is its kind, the length of its data, then name and value with a length each. For
  // autocommit and ON the data is 1 + 10 + 1 + 2 = 14 bytes.
  auto variable = [&](const std::string& name, const std::string& value) {
    TBytes data;
    lenenc(data, name);
    lenenc(data, value);
    TBytes report{SESSION_TRACK_SYSTEM_VARIABLES, static_cast<uint8_t>(data.size())};
    report.insert(report.end(), data.begin(), data.end());
    return report;
  };
  auto ok = [&](uint16_t status, const std::string& info, const std::vector<TBytes>& reports) {
    // The header byte, zero affected rows, zero insert id, the status low byte first and a zero
    // warning count.
    TBytes b{0, 0, 0, static_cast<uint8_t>(status & 0xFF), static_cast<uint8_t>(status >> 8), 0, 0};
    lenenc(b, info);
    // Without reports even the block's length byte is left out, as in a reply whose status does
    // not announce a change.
    if (!reports.empty()) {
      TBytes block;
      for (const TBytes& r : reports) block.insert(block.end(), r.begin(), r.end());
      b.push_back(static_cast<uint8_t>(block.size()));
      b.insert(b.end(), block.begin(), block.end());
    }
    return b;
  };
  constexpr uint16_t changed = SERVER_SESSION_STATE_CHANGED | 2;
  // The 5 covers the name's own length byte and its four letters. Skipping by that length is what
  // lets the decoder find the variable report behind it.
  const TBytes schema{1, 5, 4, 't', 'e', 's', 't'};  // another kind: skipped
  struct {
    const char* name;
    TBytes payload;
    std::string info;
    std::vector<std::pair<std::string, std::string>> variables;
  } const cases[] = {
      {"ok_without_info", {0, 0, 0, 2, 0, 0, 0}, "", {}},
      {"ok_info_no_state", ok(2, "Rows matched: 1", {}), "Rows matched: 1", {}},
      {"ok_set_names_gbk",
       ok(changed, "",
          {variable("character_set_client", "gbk"), variable("character_set_connection", "gbk")}),
       "",
       {{"character_set_client", "gbk"}, {"character_set_connection", "gbk"}}},
      {"ok_schema_then_variable", ok(changed, "", {schema, variable("autocommit", "ON")}), "",
       {{"autocommit", "ON"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMyPacketReader r{std::span<const uint8_t>(c.payload)};
    // These payloads include the leading 0, which DecodeOkPacket expects to be consumed already.
    r.ReadFieldLength();
    const TMyOkPacket p = DecodeOkPacket(r, true, true, true);
    EXPECT_EQ(p.Info, c.info);
    // The vectors are compared in order, so variables must be kept in the order the server
    // reported them.
    EXPECT_EQ(p.SystemVariables, c.variables);
  }
  // A report longer than its block, and a block longer than the packet.
  TBytes overlong = ok(changed, "", {variable("character_set_client", "gbk")});
  // The report's data is 1 + 20 + 1 + 3 = 25 bytes, so its length byte is the 26th from the end.
  // It becomes 26, one more than the block holds.
  overlong[overlong.size() - 26] += 1;  // the report's length
  // Here the block's length stays 27 while 26 bytes are left in the packet.
  TBytes cut = ok(changed, "", {variable("character_set_client", "gbk")});
  cut.pop_back();
  for (const TBytes& bad : {overlong, cut}) {
    TMyPacketReader r{std::span<const uint8_t>(bad)};
    r.ReadFieldLength();
    EXPECT_THROW(DecodeOkPacket(r, true, true, true), ArgumentException);
  }
}

TEST(PluginKind, FirstMatchingRuleWins) {
  // The last row fits both the native and the old rule and must come out native, so reordering the
  // rules breaks it. The upper-case row requires matching without regard to case.
  struct {
    const char* name;
    TMyPluginKind kind;
  } const cases[] = {{"", pkUnknown},
                     {"mysql_native_password", pkNative},
                     {"MYSQL_NATIVE_PASSWORD", pkNative},
                     {"mysql_old_password", pkOld},
                     {"mysql_clear_password", pkClear},
                     {"sha256_password", pkSha256},
                     {"caching_sha2_password", pkCachingSha2},
                     {"dialog", pkDialog},
                     {"authentication_windows_client", pkUnknown},
                     {"auth_gssapi_client", pkUnknown},
                     {"client_ed25519", pkUnknown},
                     {"old_native", pkNative}};
  for (const auto& c : cases) EXPECT_EQ(GetPluginKind(c.name), c.kind) << c.name;
}

TEST(OldPassword, HashAndScramble) {
  const TMyOldHash h = HashPassword("password");
  EXPECT_EQ(Format("%08x%08x", h.First, h.Second), "5d2e19393cc5ef67");
  // Blanks and tabs do not enter the hash, so both spellings give the same two words.
  const TMyOldHash blanks = HashPassword("a b\tc");
  const TMyOldHash plain = HashPassword("abc");
  EXPECT_EQ(blanks.First, plain.First);
  EXPECT_EQ(blanks.Second, plain.Second);

  const uint8_t s1[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
  // The reply is one byte for each scramble byte and a closing zero. An empty password gives the
  // zero alone, as checked last.
  EXPECT_EQ(ScrambleOld("password", s1), (TBytes{0x46, 0x4b, 0x4d, 0x50, 0x5c, 0x50, 0x48, 0x4e, 0}));
  const uint8_t s2[8] = {0x21, 0x7e, 0x40, 0x5d, 0x3a, 0x2b, 0x60, 0x70};
  EXPECT_EQ(ScrambleOld("secret", s2), (TBytes{0x46, 0x5a, 0x4c, 0x5c, 0x4c, 0x4e, 0x57, 0x42, 0}));
  EXPECT_EQ(ScrambleOld("", s1), TBytes{0});
}

// The server's own pre-4.1 hash agrees, also for 8-bit password bytes.
TEST(OldPassword, HashAgreesWithTheServer) {
  NX_REQUIRE_SERVER();
  test::RefClient ref;
  ASSERT_TRUE(ref.connect(test::ServerEnv::Get())) << ref.errorText();
  for (std::string p : {std::string("password"), std::string("a b\tc"), std::string("\xe4\xf6")}) {
    // The password goes as a hex literal, so quotes, tabs and 8-bit bytes reach the server
    // unchanged whatever the connection's character set is.
    const auto rows = ref.query("SELECT OLD_PASSWORD(X'" + [&] {
      std::string hex;
      // The unsigned type matters: 0xE4 as a signed char would widen to a negative int and print
      // as FFFFFFE4.
      for (unsigned char c : p) hex += Format("%02X", c);
      return hex;
    }() + "')");
    ASSERT_TRUE(rows && rows->size() == 1) << ref.errorText();
    const TMyOldHash h = HashPassword(p);
    // Both words are padded to eight digits, since the server returns one 16-digit text and a lost
    // leading zero would shift it.
    EXPECT_EQ(*(*rows)[0][0], Format("%08x%08x", h.First, h.Second));
  }
}

}  // namespace
}  // namespace nx
