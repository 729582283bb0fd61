// The MySQL connection, command and transaction against the test server in
// each way of reaching it: Direct (plain, TLS with the CA, compressed) and
// the vendor's client library (plain, TLS with the CA).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <thread>
#include <vector>

#include <unistd.h>

#include "mysql/access/MyAccessServer.h"
#include "mysql/access/MyClasses.h"
#include "support/LoopbackRelay.h"
#include "support/RefClient.h"
#include "support/mysql/ConnectionScalar.h"
#include "support/ServerEnv.h"

namespace nx {
namespace {

using namespace std::chrono_literals;
using test::Scalar;
using test::TRefRows;

// A mode added here also needs a case in ModeName, its place in the tests of Configure and an
// entry in INSTANTIATE_TEST_SUITE_P. Configure treats a mode it does not list as the plain client
// library, so a forgotten entry there would test the wrong way of reaching the server without
// failing.
enum TMode { mDirect, mDirectTls, mDirectCompressed, mClient, mClientTls };

const char* ModeName(TMode m) {
  switch (m) {
    case mDirect: return "Direct";
    case mDirectTls: return "DirectTls";
    case mDirectCompressed: return "DirectCompressed";
    case mClient: return "Client";
    case mClientTls: return "ClientTls";
  }
  // Reached only with a value outside the enumerators. gtest does not accept an empty parameter
  // name, so such a value shows up when the suite is instantiated.
  return "";
}

std::u16string U(const std::string& s) {
  return AnsiToUnicode(s);
}

// Settings of a connection to the test database in mode m.
void Configure(TMySQLConnection& c, TMode m, const test::TServerLogin* login = nullptr) {
  const test::ServerEnv& env = test::ServerEnv::Get();
  // Without a login the main test account is used; WrongPasswordIsEMyError passes its own.
  if (login == nullptr) login = &env.Main;
  c.SetProp(prDirect, Variant(m == mDirect || m == mDirectTls || m == mDirectCompressed));
  c.SetProp(prServer, Variant(U(env.Host)));
  c.SetProp(prPort, Variant(int32_t{env.Port}));
  c.SetProp(prUsername, Variant(U(login->User)));
  c.SetProp(prPassword, Variant(U(login->Password)));
  c.SetProp(prDatabase, Variant(U(env.Database)));
  if (m == mDirectTls || m == mClientTls) {
    // The CA goes with the SSL protocol setting: the server's certificate is checked against it,
    // as AnotherCAFails shows with a different one.
    c.SetProp(prProtocol, Variant(int32_t{mpSSL}));
    c.SetProp(prSSLCA, Variant(env.CA));
  }
  if (m == mDirectCompressed) c.SetProp(prCompress, Variant(true));
}

// gtest builds a new fixture for every test, so property changes in one test do not reach the
// next. Conn is configured but not opened by SetUp; the tests call Connect themselves, which
// leaves them room to set a charset, isolation level or login first.
class MyServer : public test::ServerTest, public ::testing::WithParamInterface<TMode> {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so it has to be
    // asked for here before the settings of a server are used.
    if (IsSkipped() || HasFatalFailure()) return;
    Configure(Conn, GetParam());
  }

  // The command keeps a pointer to the fixture's connection. Held as a local of the test body, it
  // is destroyed before Conn is.
  std::unique_ptr<TMySQLCommand> Command(const std::u16string& sql) {
    auto cmd = std::make_unique<TMySQLCommand>();
    cmd->SetConnection(&Conn);
    cmd->SetSQL(sql);
    return cmd;
  }

  // A table of its own for this test, dropped again at the end.
  std::string Table(const std::string& columns) {
    // The test's name ends in the mode; a table name has at most 64 characters.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string mode = ModeName(GetParam());
    // The test name arrives as "BatchCountsAreSummed/Direct" and gives
    // "c_BatchCountsAreSummed_Direct". The cut at 40 keeps the longest result at 2 + 40 + 1 + 16 =
    // 59 characters. With the mode in the name, the same test can run in two modes at once without
    // sharing a table. A second call in one test would drop and recreate the same table.
    FTable = "c_" + name.substr(0, std::min<size_t>(name.find('/'), 40)) + "_" + mode;
    test::RefClient ref;
    EXPECT_TRUE(ref.connect(Env())) << ref.lastError();
    // A run that ended before TearDown may have left the table behind, with columns or rows that
    // would spoil this one.
    EXPECT_TRUE(ref.exec("DROP TABLE IF EXISTS " + FTable)) << ref.lastError();
    // The engine is named because the transaction tests need rollback, savepoints and an entry in
    // INNODB_TRX, whatever the server's default engine is.
    EXPECT_TRUE(ref.exec("CREATE TABLE " + FTable + " (" + columns + ") ENGINE=InnoDB"))
        << ref.lastError();
    return FTable;
  }

  void TearDown() override {
    // The connection closes before the drop: a transaction a failed test left open would hold a
    // lock on the table, and DROP TABLE from the other session would wait for it.
    Conn.Disconnect();
    if (!FTable.empty()) {
      test::RefClient ref;
      if (ref.connect(Env())) ref.exec("DROP TABLE IF EXISTS " + FTable);
    }
  }

  TMySQLConnection Conn;
  // Stays empty in tests that never call Table, and TearDown then has nothing to drop.
  std::string FTable;
};

TEST_P(MyServer, SetNamesAndFourByteCharacters) {
  Conn.Connect(u"");
  EXPECT_EQ(Scalar(Conn, "SELECT @@character_set_client"), "utf8mb4");
  EXPECT_EQ(Scalar(Conn, "SELECT @@character_set_results"), "utf8mb4");
  EXPECT_EQ(Conn.DBCharLength(), 4);
  EXPECT_TRUE(Conn.IsMariaDB());
  // The character takes two UTF-16 units in the command text and the four bytes F0 9F 98 80 in
  // UTF-8. HEX shows the bytes the server stored, so a set limited to three bytes per character
  // could not pass.
  auto cmd = Command(u"SET @x = '\U0001F600'");
  cmd->Execute();
  EXPECT_EQ(Scalar(Conn, "SELECT HEX(@x)"), "F09F9880");
  if (GetParam() == mDirectTls || GetParam() == mClientTls) {
    EXPECT_NE(Scalar(Conn, "SHOW SESSION STATUS LIKE 'Ssl_cipher'"), "no row");
  }
}

TEST_P(MyServer, ExplicitCharsetAndLaterChanges) {
  Conn.SetProp(prCharset, Variant(std::string("latin1")));
  Conn.Connect(u"");
  EXPECT_EQ(Scalar(Conn, "SELECT @@character_set_client"), "latin1");
  EXPECT_FALSE(Conn.IsUtf8());
  // Set while connected, the property has to change the running session at once: the next query
  // already sees utf8mb4, without a reconnect and although the charset property still says latin1.
  Conn.SetProp(prUseUnicode, Variant(true));
  EXPECT_EQ(Scalar(Conn, "SELECT @@character_set_client"), "utf8mb4");
  EXPECT_TRUE(Conn.IsUtf8());
  // A set name that carries a quote and further SQL has to be refused with an exception.
  EXPECT_THROW(Conn.SetProp(prCharset, Variant(std::string("utf8mb4'; DROP TABLE t; --"))),
               Exception);
}

// After connecting, the session's character set and collation are what SET
// NAMES with the used set gives (asked of a reference session), whether
// the handshake's collation number set them or not. The Direct engine
// spares SET NAMES where that collation is the server's default (what its
// greeting announces) and sends in its place the request for reports of
// the client set; the session knows its set either way, as the escaping of
// values that depend on it shows.
TEST_P(MyServer, CharacterSetAtConnectIsWhatSetNamesGives) {
  struct TCase {
    const char* Charset;
    bool UseUnicode;
    const char* Used;   // the set SET NAMES would be sent with
  };
  // UseUnicode wins over a named set: latin1 with it ends as utf8mb4. An empty set gives utf8mb4
  // with or without it.
  const TCase cases[] = {
      {"", false, "utf8mb4"},       {"", true, "utf8mb4"},
      {"utf8mb4", false, "utf8mb4"}, {"utf8mb4", true, "utf8mb4"},
      {"latin1", false, "latin1"},  {"latin1", true, "utf8mb4"},
      {"utf8", false, "utf8"},      {"gbk", false, "gbk"},
      {"cp1250", false, "cp1250"},  {"utf8mb3", false, "utf8mb3"},
  };
  // Joining the four variables with slashes lets one string comparison cover them all, and lets
  // the collation be cut out again below.
  const std::string variables =
      "SELECT CONCAT_WS('/', @@character_set_client, @@collation_connection, "
      "@@character_set_connection, @@character_set_results)";
  // Stays empty on servers other than MariaDB 10, and the check of the sent bytes is then left
  // out.
  std::string serverCollation;
  {
    test::RefClient ref;
    ASSERT_TRUE(ref.connect(Env())) << ref.lastError();
    auto rows = ref.query("SELECT @@global.collation_server, VERSION()");
    ASSERT_TRUE(rows.has_value()) << ref.lastError();
    // SET NAMES gives the collation the handshake's number stands for
    // before MariaDB 11.
    const std::string version = (*rows)[0][1].value_or("");
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // version text begins with "10.".
    if (version.find("MariaDB") != std::string::npos && version.rfind("10.", 0) == 0)
      serverCollation = (*rows)[0][0].value_or("");
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string("Charset '") + c.Charset + "'" + (c.UseUnicode ? " UseUnicode" : ""));
    // A new reference session for each case, so that nothing set by the case before can colour the
    // expected values.
    test::RefClient ref;
    ASSERT_TRUE(ref.connect(Env())) << ref.lastError();
    ASSERT_TRUE(ref.exec(std::string("SET NAMES ") + c.Used)) << ref.lastError();
    auto expected = ref.query(variables);
    ASSERT_TRUE(expected.has_value()) << ref.lastError();
    // The properties change while the connection is closed, so that the connect alone has to
    // establish the set. On an open session the change would run its own statement and raise the
    // count checked below.
    Conn.Disconnect();
    Conn.SetProp(prCharset, Variant(std::string(c.Charset)));
    Conn.SetProp(prUseUnicode, Variant(c.UseUnicode));
    // In plain Direct mode the connect goes through a relay that keeps what
    // the client sends.
    std::unique_ptr<test::LoopbackRelay> relay;
    // In this mode the traffic is neither encrypted nor compressed, so the text of a statement can
    // be searched for in the bytes.
    if (GetParam() == mDirect) {
      relay = std::make_unique<test::LoopbackRelay>(Env().Host, Env().Port);
      ASSERT_TRUE(relay->Listening());
      Conn.SetProp(prServer, Variant(std::u16string(u"127.0.0.1")));
      Conn.SetProp(prPort, Variant(int32_t{relay->Port()}));
    }
    Conn.Connect(u"");
    if (relay) {
      // Taken right after Connect, before the test sends any query of its own.
      const std::string sent = relay->ClientBytes();
      // The second part of client set / collation / ...
      const std::string parts = (*expected)[0][0].value_or("");
      // For "utf8mb4/utf8mb4_general_ci/utf8mb4/utf8mb4" the first slash is at 7, so from is 8;
      // the next is at 26, and the 18 characters between are "utf8mb4_general_ci".
      const size_t from = parts.find('/') + 1;
      const std::string collation = parts.substr(from, parts.find('/', from) - from);
      if (!serverCollation.empty()) {
        // Two booleans are compared, so both directions are tested: SET NAMES must be missing when
        // the collation is the server's default and must be present when it is not.
        EXPECT_EQ(sent.find("SET NAMES") == std::string::npos, collation == serverCollation)
            << "server default " << serverCollation;
      }
    }
    EXPECT_EQ(Scalar(Conn, variables), (*expected)[0][0].value_or("NULL"));
    EXPECT_EQ(Conn.UsedCharset(), c.Used);
    // SET statements the session has run: the one SET NAMES, or the request
    // for reports that stands in for it.
    const std::string sets = Scalar(Conn, "SELECT VARIABLE_VALUE FROM "
                                          "information_schema.SESSION_STATUS "
                                          "WHERE VARIABLE_NAME = 'COM_SET_OPTION'");
    EXPECT_EQ(sets, "1");
    // A value whose escape depends on the set arrives whole.
    auto cmd = Command(u"SELECT HEX(:v)");
    // In gbk the byte BF followed by a backslash reads as one character. A backslash put before
    // the quote would be swallowed that way, the quote would end the literal and the rest would
    // run as SQL. The value must therefore be escaped by the rules of the set in use.
    const std::string payload = "\xBF'), (99, 0x41) -- ";
    cmd->Params()[0]->SetDataType(dcVarBytes);
    cmd->Params()[0]->SetValue(
        Variant::FromBytes(std::vector<uint8_t>(payload.begin(), payload.end())));
    cmd->SetRequestResultset(true);
    cmd->Execute();
    TMySQLAPI& api = *Conn.MySQLAPI();
    PMYSQL_ROW row = cmd->SQLResult() ? api.mysql_fetch_row(cmd->SQLResult()) : nullptr;
    ASSERT_NE(row, nullptr);
    // The 19 bytes of the payload come back as 38 hex digits. HEX keeps the comparison free of any
    // conversion of the result to the client's set.
    EXPECT_EQ(api._mysql_fetch_value_str(row, 0), "BF27292C202839392C203078343129202D2D20");
    // The remaining rows are read out before the close, so the session is free for the next
    // statement.
    while (api.mysql_fetch_row(cmd->SQLResult()) != nullptr) {
    }
    cmd->Close();
    if (relay) {
      // The relay ends with this pass of the loop, so the connection through it is closed first
      // and the real host and port are put back.
      Conn.Disconnect();
      Conn.SetProp(prServer, Variant(AnsiToUnicode(Env().Host)));
      Conn.SetProp(prPort, Variant(int32_t{Env().Port}));
    }
  }
  Conn.SetProp(prCharset, Variant(std::string()));
  Conn.SetProp(prUseUnicode, Variant(false));
}

TEST_P(MyServer, StoredIsolationLevelsAndSnapshot) {
  struct Case {
    TNxIsolationLevel Level;
    const char* Server;
  } cases[] = {{ilRepeatableRead, "REPEATABLE-READ"},
               {ilIsolated, "SERIALIZABLE"},
               {ilReadUnCommitted, "READ-UNCOMMITTED"}};
  for (const Case& c : cases) {
    // The level is stored on a closed connection and has to be applied by Connect. The variable
    // spells levels with hyphens, while INNODB_TRX in a later test uses spaces.
    Conn.SetIsolationLevel(c.Level);
    Conn.Connect(u"");
    EXPECT_EQ(Scalar(Conn, "SELECT @@tx_isolation"), c.Server);
    Conn.Disconnect();
  }
  Conn.SetIsolationLevel(ilSnapshot);
  // Storing the snapshot level is accepted; the refusal comes from Connect, which must leave the
  // connection closed.
  EXPECT_THROW(Conn.Connect(u""), Exception);
  EXPECT_FALSE(Conn.GetConnected());
}

TEST_P(MyServer, WrongPasswordIsEMyError) {
  test::TServerLogin wrong{Env().Main.User, "wrong"};
  Configure(Conn, GetParam(), &wrong);
  try {
    Conn.Connect(u"");
    FAIL() << "connected";
  } catch (const EMyError& e) {
    // The server's own error number has to reach the caller through the exception. An exception of
    // another type is not caught here and fails the test.
    EXPECT_EQ(e.ErrorCode(), 1045);
  }
  EXPECT_FALSE(Conn.GetConnected());
}

TEST_P(MyServer, CheckIsValidAfterKill) {
  Conn.Connect(u"");
  EXPECT_TRUE(Conn.CheckIsValid());
  test::RefClient ref;
  ASSERT_TRUE(ref.connect(Env()));
  ASSERT_TRUE(ref.exec("KILL " + IntToStr(Conn.GetThreadId())));
  // KILL returns before the other session has necessarily ended, so the check is repeated for up
  // to 50 times 20 ms, about one second.
  for (int i = 0; i < 50 && Conn.CheckIsValid(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(Conn.CheckIsValid());
  EXPECT_FALSE(Conn.IsValid());
}

TEST_P(MyServer, NeedBackslashesFollowsTheSessionSqlMode) {
  Conn.Connect(u"");
  Variant v;
  Conn.GetProp(prNeedBackslashes, v);
  EXPECT_TRUE(v.AsBoolean());
  // The mode is changed by an ordinary command, not through a property, so the connection has to
  // learn of it from the session. NO_BACKSLASH_ESCAPES stands second in the list, so comparing the
  // whole mode text with that one name would not do.
  Command(u"SET SESSION sql_mode = 'ANSI_QUOTES,NO_BACKSLASH_ESCAPES'")->Execute();
  Conn.GetProp(prNeedBackslashes, v);
  EXPECT_FALSE(v.AsBoolean());
  Command(u"SET SESSION sql_mode = ''")->Execute();
  Conn.GetProp(prNeedBackslashes, v);
  EXPECT_TRUE(v.AsBoolean());
}

// Changes the server's global mode, which every new session takes, so ctest
// runs it alone (names starting with "Serial").
TEST_P(MyServer, SerialGlobalNoBackslashEscapes) {
  test::RefClient ref;
  ASSERT_TRUE(ref.connect(Env()));
  const std::optional<test::TRefRows> saved = ref.query("SELECT @@GLOBAL.sql_mode");
  ASSERT_TRUE(saved && saved->size() == 1 && (*saved)[0][0]);
  ASSERT_TRUE(ref.exec("SET GLOBAL sql_mode = 'NO_BACKSLASH_ESCAPES'"));
  Variant v;
  // Exceptions are caught and the checks inside are EXPECT, which does not return, so control
  // still reaches the statement that restores the global mode.
  try {
    Conn.Connect(u"");
    Conn.GetProp(prNeedBackslashes, v);
    EXPECT_FALSE(v.AsBoolean());
    Command(u"SET SESSION sql_mode = ''")->Execute();
    Conn.GetProp(prNeedBackslashes, v);
    EXPECT_TRUE(v.AsBoolean());
  } catch (const Exception& e) {
    ADD_FAILURE() << e.Message();
  }
  // The saved text can go between quotes as it is, since the names of SQL modes contain none.
  EXPECT_TRUE(ref.exec("SET GLOBAL sql_mode = '" + *(*saved)[0][0] + "'"));
}

TEST_P(MyServer, EightThreadsConnectAtOnce) {
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      // Each thread has a connection of its own; what they share is the library underneath and the
      // counter, which is atomic.
      TMySQLConnection c;
      Configure(c, GetParam());
      try {
        c.Connect(u"");
        if (Scalar(c, "SELECT 1") == "1") ++ok;
      } catch (const Exception& e) {
        // An exception that left the thread's function would end the whole process, so it is
        // turned into a test failure here.
        ADD_FAILURE() << e.Message();
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
}

TEST_P(MyServer, UpdateThenSelectWithRequestResultset) {
  std::string t = Table("a INT");
  Conn.Connect(u"");
  Command(U("INSERT INTO " + t + " VALUES (1), (2), (3)"))->Execute();
  // Of the rows 1, 2, 3 the update changes the first two, giving 2, 3, 3. RowsAffected must then
  // be 2, from the UPDATE and not the SELECT, and the sum at the end 8.
  auto cmd = Command(U("UPDATE " + t + " SET a = a + 1 WHERE a < 3; SELECT a FROM " + t));
  cmd->SetRequestResultset(true);
  cmd->Execute();
  EXPECT_EQ(cmd->RowsAffected(), 2);
  ASSERT_NE(cmd->SQLResult(), nullptr);
  EXPECT_EQ(Conn.MySQLAPI()->mysql_num_fields(cmd->SQLResult()), 1u);
  // Executed: executing again sends nothing and keeps the result.
  PMYSQL_RES result = cmd->SQLResult();
  cmd->Execute();
  EXPECT_EQ(cmd->SQLResult(), result);
  // The rows were not fetched, so the result is closed before Scalar uses the same session.
  cmd->Close();
  EXPECT_EQ(Scalar(Conn, "SELECT SUM(a) FROM " + t), "8");
}

TEST_P(MyServer, BatchCountsAreSummed) {
  std::string t = Table("a INT");
  Conn.Connect(u"");
  auto cmd = Command(U("INSERT INTO " + t + " VALUES (1); INSERT INTO " + t + " VALUES (2), (3)"));
  // The text holds two statements, which insert 1 and 2 rows; the command must report 3, not the
  // count of the last one.
  cmd->SetProp(prBatchIters, Variant(int32_t{2}));
  cmd->Execute();
  EXPECT_EQ(cmd->RowsAffected(), 3);
}

TEST_P(MyServer, PrepareAndUnprepare) {
  std::string t = Table("a INT");
  Conn.Connect(u"");
  auto cmd = Command(U("INSERT INTO " + t + " VALUES (7)"));
  cmd->Prepare();
  cmd->Execute();
  // The second run of a prepared command does send the statement again: the table ends with two
  // rows, while RowsAffected reports the 1 of the last run.
  cmd->Execute();
  EXPECT_EQ(cmd->RowsAffected(), 1);
  cmd->Unprepare();
  EXPECT_EQ(Scalar(Conn, "SELECT COUNT(*) FROM " + t), "2");
  auto bad = Command(u"SELEKT 1");
  // The syntax error has to surface at Prepare, and the command must not count as prepared
  // afterwards.
  EXPECT_THROW(bad->Prepare(), EMyError);
  EXPECT_FALSE(bad->GetPrepared());
}

TEST_P(MyServer, SetLimit0TextsRunAndReturnNoRows) {
  std::string t = Table("a INT");
  Conn.Connect(u"");
  // With two rows in the table, an empty result can only come from the rewritten text.
  Command(U("INSERT INTO " + t + " VALUES (1), (2)"))->Execute();
  // Adding LIMIT 0 at the end would fail for several of these: a limit may already be there, a
  // trailing comment would swallow the addition, and FOR UPDATE has to come after it. In the last
  // text the LIMIT belongs to the inner query, so the outer one still needs its own.
  const std::string texts[] = {
      "SELECT * FROM " + t,
      "SELECT * FROM " + t + " LIMIT 10",
      "SELECT * FROM " + t + " LIMIT 1, 10",
      "SELECT * FROM " + t + " -- trailing comment",
      "SELECT * FROM " + t + " # trailing comment",
      "SELECT * FROM " + t + " FOR UPDATE",
      "SELECT * FROM (SELECT * FROM " + t + " LIMIT 1) x",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    TMySQLCommand cmd;
    cmd.SetConnection(&Conn);
    cmd.SetSQL(U(text));
    cmd.SetLimit0();
    // The command only rewrites the text; Scalar runs it, and gives "no row" for an empty result.
    EXPECT_EQ(Scalar(Conn, UnicodeToAnsi(cmd.SQL())), "no row");
  }
}

TEST_P(MyServer, AdditionalConnectionHasItsOwnSession) {
  Conn.Connect(u"");
  uint32_t own = Conn.GetThreadId();
  auto cmd = Command(u"SELECT CONNECTION_ID()");
  cmd->SetCreateConnection(true);
  cmd->SetUseCreateConnection(true);
  cmd->SetRequestResultset(true);
  // While the own session is free the statement runs there.
  cmd->Execute();
  EXPECT_EQ(cmd->Connection(), &Conn);
  cmd->Close();
  // Beside another statement's unread result it runs on a session of its
  // own.
  auto busy = test::BusyCommand(Conn);
  cmd->Execute();
  // Fatal on purpose, since the lines after it are about the second session and mean nothing
  // without one.
  ASSERT_NE(cmd->Connection(), &Conn);
  EXPECT_TRUE(cmd->Connection()->IsAdditional());
  EXPECT_NE(cmd->Connection()->GetThreadId(), own);
  cmd->Close();
  // Closing the command leaves it on the second session; this call hands it back to Conn.
  cmd->ReleaseSwapConnection();
  EXPECT_EQ(cmd->Connection(), &Conn);
  busy->Close();
  EXPECT_EQ(Scalar(Conn, "SELECT CONNECTION_ID()"), IntToStr(own));
  // Inside a transaction another session never serves: the statement is
  // refused while the result is unread.
  Conn.GetInternalTransaction()->StartTransaction();
  // Work done on a second session would lie outside this transaction and its rollback, hence the
  // refusal. Once the busy result is closed, the same command runs on Conn.
  busy = test::BusyCommand(Conn);
  EXPECT_THROW(cmd->Execute(), Exception);
  busy->Close();
  cmd->Execute();
  EXPECT_EQ(cmd->Connection(), &Conn);
  cmd->Close();
  Conn.GetInternalTransaction()->Rollback();
  EXPECT_EQ(Scalar(Conn, "SELECT 'fresh'"), "fresh");
}

TEST_P(MyServer, BreakExecEndsALongStatementAsTheSilentAbort) {
  Conn.Connect(u"");
  auto cmd = Command(u"SELECT SLEEP(30)");
  auto start = std::chrono::steady_clock::now();
  std::thread breaker([&] {
    // The pause gives Execute time to be waiting on the server before the break arrives from this
    // thread.
    std::this_thread::sleep_for(500ms);
    cmd->BreakExec();
  });
  EXPECT_THROW(cmd->Execute(), EAbort);
  breaker.join();
  // The bound lies well between the break at 0.5 s and the 30 s the statement would take, so
  // passing means the break ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(cmd->WaitForBreak());
}

TEST_P(MyServer, ACancelledInsertIsNeitherReconnectedNorInserted) {
  std::string t = Table("a INT");
  Conn.Connect(u"");
  int hookCalls = 0;
  // A handler that reconnects on every error.
  Conn.SetOnError([&](Exception&, bool& fail, bool& reconnect, int32_t attempt) {
    ++hookCalls;
    reconnect = attempt < 3;
    fail = !reconnect;
  });
  // Left alone, the statement would insert one row after three seconds.
  auto cmd = Command(U("INSERT INTO " + t + " SELECT SLEEP(3)"));
  std::thread breaker([&] {
    std::this_thread::sleep_for(500ms);
    cmd->BreakExec();
  });
  EXPECT_THROW(cmd->Execute(), EAbort);
  breaker.join();
  EXPECT_EQ(hookCalls, 0);
  // Longer than the SLEEP(3), so an INSERT still running on the server would have finished and its
  // row would be visible to the reference session.
  std::this_thread::sleep_for(3500ms);
  test::RefClient ref;
  ASSERT_TRUE(ref.connect(Env()));
  EXPECT_EQ(ref.query("SELECT COUNT(*) FROM " + t), (TRefRows{{"0"}}));
}

TEST_P(MyServer, TransactionLevelsAsTheServerShowsThem) {
  std::string t = Table("a INT");
  struct Case {
    TNxIsolationLevel Level;
    const char* Server;
  } cases[] = {{ilReadCommitted, "READ COMMITTED"},
               {ilReadUnCommitted, "READ UNCOMMITTED"},
               {ilRepeatableRead, "REPEATABLE READ"},
               {ilIsolated, "SERIALIZABLE"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Server);
    // The server may keep a session's first transaction level there: one
    // session per level.
    Conn.Connect(u"");
    TNxTransaction& tr = *Conn.GetInternalTransaction();
    tr.SetIsolationLevel(c.Level);
    tr.StartTransaction();
    // InnoDB starts its transaction with the first access to a table. Without this read the
    // session would have no row in INNODB_TRX.
    EXPECT_EQ(Scalar(Conn, "SELECT COUNT(*) FROM " + t), "0");
    // The server refreshes that table only when nobody read it for 100 ms,
    // and other test processes read it too: up to six seconds.
    std::string level;
    // The empty start value guarantees a first read at once. After that come at most 19 waits of
    // 300 ms, 5.7 s in all.
    for (int i = 0; i < 20 && level != c.Server; ++i) {
      if (i > 0) std::this_thread::sleep_for(300ms);
      level = Scalar(Conn, "SELECT trx_isolation_level FROM information_schema.INNODB_TRX "
                           "WHERE trx_mysql_thread_id = CONNECTION_ID()");
    }
    EXPECT_EQ(level, c.Server);
    tr.Rollback();
    Conn.Disconnect();
  }
}

TEST_P(MyServer, CommitRollbackAndSavepointsSeenFromOutside) {
  std::string t = Table("a INT");
  Conn.Connect(u"");
  test::RefClient ref;
  ASSERT_TRUE(ref.connect(Env()));
  // Counts through the reference session, which sees only what has been committed.
  auto count = [&] { return ref.query("SELECT COUNT(*) FROM " + t); };
  TNxTransaction& tr = *Conn.GetInternalTransaction();

  tr.StartTransaction();
  Command(U("INSERT INTO " + t + " VALUES (1)"))->Execute();
  EXPECT_EQ(count(), (TRefRows{{"0"}}));
  tr.Commit();
  EXPECT_EQ(count(), (TRefRows{{"1"}}));

  tr.StartTransaction();
  Command(U("INSERT INTO " + t + " VALUES (2)"))->Execute();
  tr.Rollback();
  EXPECT_EQ(count(), (TRefRows{{"1"}}));

  tr.StartTransaction();
  Command(U("INSERT INTO " + t + " VALUES (3)"))->Execute();
  // The space means that the name works only if it is quoted as an identifier, here and in the
  // rollback to it.
  tr.Savepoint(u"my point");
  Command(U("INSERT INTO " + t + " VALUES (4)"))->Execute();
  tr.RollbackToSavepoint(u"my point");
  tr.Savepoint(u"SAVEPOINT_BU_0000000000000001");
  tr.ReleaseSavepoint(u"SAVEPOINT_BU_0000000000000001");
  tr.Commit();
  // Row 2 went with the earlier rollback and row 4 with the return to the savepoint, while 3,
  // inserted before the savepoint, was committed.
  EXPECT_EQ(ref.query("SELECT a FROM " + t + " ORDER BY a"), (TRefRows{{"1"}, {"3"}}));
}

TEST_P(MyServer, AssignConnectBorrowsTheSession) {
  Conn.Connect(u"");
  TMySQLConnection other;
  other.AssignConnect(&Conn);
  EXPECT_EQ(other.GetThreadId(), Conn.GetThreadId());
  // Disconnecting the borrower must give up its share only; the session belongs to Conn and has to
  // stay usable.
  other.Disconnect();
  EXPECT_TRUE(Conn.CheckIsValid());
}

INSTANTIATE_TEST_SUITE_P(Modes, MyServer,
                         ::testing::Values(mDirect, mDirectTls, mDirectCompressed, mClient,
                                           mClientTls),
                         [](const ::testing::TestParamInfo<TMode>& i) {
                           // These names become the part after the slash in the test name, which
                           // Table cuts off. Without this function gtest would number the modes.
                           return std::string(ModeName(i.param));
                         });

// TLS checks the server against the CA it is given.
TEST(MyServerTls, AnotherCAFails) {
  NX_REQUIRE_SERVER();
  const test::ServerEnv& env = test::ServerEnv::Get();
  // The client certificate is no CA of the server's certificate.
  for (TMode m : {mDirectTls, mClientTls}) {
    SCOPED_TRACE(ModeName(m));
    TMySQLConnection c;
    Configure(c, m);
    // Replaces the CA that Configure has set and leaves the other settings as they are, so the CA
    // is what makes the connect fail.
    c.SetProp(prSSLCA, Variant(env.ClientCert));
    EXPECT_THROW(c.Connect(u""), Exception);
    EXPECT_FALSE(c.GetConnected());
  }
}

// ---------------------------------------------------------------------------
// The embedded server (one per process: each test runs in its own)
// ---------------------------------------------------------------------------

class MyEmbedded : public ::testing::Test {
 protected:
  void SetUp() override {
    NX_REQUIRE_EMBEDDED_DATADIR();
    // Two embedded servers must never share a data folder, and other test
    // processes run theirs at the same time: this process works on a copy.
    const std::string dir = test::ServerEnv::Get().PrivateEmbeddedFolder("conn");
    ASSERT_FALSE(dir.empty());
    DataDir = dir + "/data";
    // One option per line. The server accepts --no-defaults only as the first option; it keeps
    // option files of the machine from changing the test's settings.
    Args = "--no-defaults\n--datadir=" + DataDir + "\n--tmpdir=" + dir +
           "/tmp\n--character-set-server=utf8mb4";
  }

  void Configure(TMySQLConnection& c) {
    c.SetProp(prEmbedded, Variant(true));
    c.SetProp(prEmbParams, Variant(Args));
    c.SetProp(prUsername, Variant(std::u16string(u"root")));
  }

  std::string Args;
  std::string DataDir;
};

TEST_F(MyEmbedded, ConnectsWithAnAbsoluteDataFolder) {
  TMySQLConnection c;
  Configure(c);
  // Looks the option up in the parsed parameters; a first character of '/' means that the folder
  // is given as an absolute path.
  ASSERT_EQ(c.EmbParams().Values("--datadir")[0], '/');
  c.SetIsolationLevel(ilIsolated);
  c.Connect(u"");
  EXPECT_EQ(Scalar(c, "SELECT @@character_set_client"), "utf8mb4");
  EXPECT_EQ(Scalar(c, "SELECT @@tx_isolation"), "SERIALIZABLE");
  // The server reports its data folder with a closing slash, which the option did not have.
  EXPECT_EQ(Scalar(c, "SELECT @@datadir"), DataDir + "/");
  TMySQLCommand cmd;
  cmd.SetConnection(&c);
  cmd.SetSQL(u"SET @x = '\U0001F600'");
  cmd.Execute();
  EXPECT_EQ(Scalar(c, "SELECT HEX(@x)"), "F09F9880");
  Variant v;
  c.GetProp(prNeedBackslashes, v);
  EXPECT_TRUE(v.AsBoolean());
  cmd.SetSQL(u"SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'");
  cmd.Execute();
  c.GetProp(prNeedBackslashes, v);
  EXPECT_FALSE(v.AsBoolean());
  c.Disconnect();
  // The same connection object is used again after the disconnect, so the refusal of the snapshot
  // level is also tested after a successful session.
  c.SetIsolationLevel(ilSnapshot);
  EXPECT_THROW(c.Connect(u""), Exception);
  EXPECT_FALSE(c.GetConnected());
}

TEST_F(MyEmbedded, EightThreadsConnectAtOnce) {
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      TMySQLConnection c;
      // All eight pass the same Args, and whichever connects first has to start the one embedded
      // server while the others arrive.
      Configure(c);
      try {
        c.Connect(u"");
        if (Scalar(c, "SELECT 1") == "1") ++ok;
      } catch (const Exception& e) {
        ADD_FAILURE() << e.Message();
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
}

}  // namespace
}  // namespace nx
