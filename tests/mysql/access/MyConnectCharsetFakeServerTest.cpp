// A Direct connection's character set at login, against the scripted fake
// server: the handshake response carries the number of the set SET NAMES
// would choose, and SET NAMES is spared only where the greeting announces
// that very collation as the server's default on a server whose SET NAMES
// gives it. The session then knows its set without a report, and asks the
// server (without waiting) to report later changes of it; that reply is
// read before the next command, whatever it is.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "mysql/access/MyClasses.h"
#include "mysql/client/MySqlErrors.h"
#include "support/mysql/FakeMySqlServer.h"

namespace nx {
namespace {

using namespace nx::test;

constexpr uint32_t kSessionTrack = 1u << 23;

std::string Text(const TPayload& p) {
  return p.empty() ? std::string() : std::string(p.begin() + 1, p.end());
}

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.rfind(prefix, 0) == 0;
}

// What the script saw: the collation number of the handshake response and
// the queries in their order.
struct TSeen {
  std::mutex Lock;
  uint8_t Collation = 0;
  std::vector<std::string> Queries;
};

// Logs in, then answers each query with OK (or with Refusal, for the
// statement that asks for reports of the client set, when given) until the
// client quits.
void Serve(TFakeConn& c, const TFakeGreeting& g, TSeen& Seen, const TPayload& Refusal = {}) {
  const THandshakeResponse r = ExpectLogin(c, g);
  {
    std::lock_guard<std::mutex> guard(Seen.Lock);
    Seen.Collation = r.Charset;
  }
  c.Send(OkPacket());
  for (;;) {
    const TPayload command = c.Receive(true);
    if (command.empty() || command[0] == 1) return;  // quit
    const std::string query = Text(command);
    {
      std::lock_guard<std::mutex> guard(Seen.Lock);
      Seen.Queries.push_back(query);
    }
    if (!Refusal.empty() && StartsWith(query, "SET SESSION session_track_system_variables"))
      c.Send(Refusal);
    else
      c.Send(OkPacket());
  }
}

void SetUpDirect(TMySQLConnection& Conn, int Port, const char* Charset) {
  Conn.SetProp(prDirect, Variant(true));
  Conn.SetProp(prServer, Variant(std::u16string(u"127.0.0.1")));
  Conn.SetProp(prPort, Variant(int32_t{Port}));
  Conn.SetProp(prUsername, Variant(std::u16string(u"alice")));
  Conn.SetProp(prPassword, Variant(std::u16string(u"pw")));
  Conn.SetProp(prCharset, Variant(std::string(Charset)));
}

TEST(ConnectCharsetFakeServer, SetNamesIsSparedOnlyWhereTheServerDefaultIsTheSentCollation) {
  struct TCase {
    const char* Name;
    const char* Version;
    uint8_t ServerCollation;  // the greeting's
    const char* Charset;      // the connection's ("": none)
    uint8_t Sent;             // the handshake response's
    const char* SetNames;     // the set SET NAMES goes with; nullptr: spared
  };
  const char* const mariadb = "5.5.5-10.11.6-MariaDB";
  const TCase cases[] = {
      {"utf8mb4_default_none", mariadb, 45, "", 45, nullptr},
      {"utf8mb4_default_utf8mb4", mariadb, 45, "utf8mb4", 45, nullptr},
      {"utf8mb4_default_utf8", mariadb, 45, "utf8", 33, "utf8"},
      {"utf8mb4_default_latin1", mariadb, 45, "latin1", 8, "latin1"},
      {"latin1_default_none", mariadb, 8, "", 45, "utf8mb4"},
      {"latin1_default_utf8mb4", mariadb, 8, "utf8mb4", 45, "utf8mb4"},
      {"latin1_default_utf8", mariadb, 8, "utf8", 33, "utf8"},
      {"latin1_default_latin1", mariadb, 8, "latin1", 8, nullptr},
      // The same set under another collation: a server that ignores the
      // handshake's number would keep its own.
      {"utf8mb4_unicode_ci_default_utf8mb4", mariadb, 224, "utf8mb4", 45, "utf8mb4"},
      // Servers whose SET NAMES gives another collation than the table's.
      {"mysql_8_0", "8.0.30", 45, "utf8mb4", 45, "utf8mb4"},
      {"mariadb_11", "11.4.2-MariaDB", 45, "utf8mb4", 45, "utf8mb4"},
      {"mysql_5_7", "5.7.30-log", 8, "latin1", 8, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeGreeting g;
    g.Version = c.Version;
    g.Charset = c.ServerCollation;
    g.Capabilities |= kSessionTrack;
    TSeen seen;
    TFakeMySqlServer server([&](TFakeConn& fc) { Serve(fc, g, seen); });
    TMySQLConnection conn;
    SetUpDirect(conn, server.Port(), c.Charset);
    conn.Connect(u"");
    conn.ExecuteSQL(u"DO 1");
    std::string known;
    const bool isKnown = conn.GetClientCharset(known);
    conn.Disconnect();
    server.Join();

    EXPECT_EQ(seen.Collation, c.Sent);
    std::vector<std::string> setNames;
    for (const std::string& q : seen.Queries)
      if (StartsWith(q, "SET NAMES")) setNames.push_back(q);
    ASSERT_FALSE(seen.Queries.empty());
    EXPECT_EQ(seen.Queries.back(), "DO 1");
    if (c.SetNames == nullptr) {
      EXPECT_TRUE(setNames.empty());
      // The report request first, then the user's statement, each
      // answered in turn; the session knows its set.
      ASSERT_EQ(seen.Queries.size(), 2u);
      EXPECT_TRUE(StartsWith(seen.Queries[0], "SET SESSION session_track_system_variables"))
          << seen.Queries[0];
      EXPECT_TRUE(isKnown);
      EXPECT_EQ(known, conn.UsedCharset());
    } else {
      EXPECT_EQ(setNames, std::vector<std::string>{Format("SET NAMES '%s'", c.SetNames)});
      EXPECT_EQ(conn.UsedCharset(), c.SetNames);
    }
  }
}

// The request for reports of the client set, answered or not, never gets in
// the way: a quit right after the login leaves its reply unread, a refusal
// leaves the set unknown (values then take the form right in every set), a
// malformed reply fails the next command and ends the session.
TEST(ConnectCharsetFakeServer, TheReportRequestsReplyIsReadBeforeTheNextCommand) {
  TFakeGreeting g;
  g.Version = "5.5.5-10.11.6-MariaDB";
  g.Capabilities |= kSessionTrack;
  {
    SCOPED_TRACE("quit at once");
    TSeen seen;
    TFakeMySqlServer server([&](TFakeConn& fc) { Serve(fc, g, seen); });
    TMySQLConnection conn;
    SetUpDirect(conn, server.Port(), "");
    conn.Connect(u"");
    conn.Disconnect();
    server.Join();
    EXPECT_EQ(seen.Queries.size(), 1u);
  }
  {
    SCOPED_TRACE("refused");
    TSeen seen;
    TFakeMySqlServer server([&](TFakeConn& fc) {
      Serve(fc, g, seen, ErrPacket(1193, "HY000", "Unknown system variable"));
    });
    TMySQLConnection conn;
    SetUpDirect(conn, server.Port(), "");
    conn.Connect(u"");
    conn.ExecuteSQL(u"DO 1");
    std::string known;
    EXPECT_FALSE(conn.GetClientCharset(known));
    conn.Disconnect();
    server.Join();
    EXPECT_EQ(seen.Queries.size(), 2u);
  }
  {
    SCOPED_TRACE("malformed");
    TSeen seen;
    TFakeMySqlServer server([&](TFakeConn& fc) {
      Serve(fc, g, seen, TPayload{0x00, 0xFC, 0xFF});
    });
    TMySQLConnection conn;
    SetUpDirect(conn, server.Port(), "");
    conn.Connect(u"");
    try {
      conn.ExecuteSQL(u"DO 1");
      ADD_FAILURE() << "malformed reply taken";
    } catch (const EMyError& e) {
      EXPECT_EQ(e.ErrorCode(), CR_MALFORMED_PACKET) << e.Message();
    }
    conn.Disconnect();
    server.Join();
  }
}

}  // namespace
}  // namespace nx
