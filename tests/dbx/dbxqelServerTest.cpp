// The MySQL connection object against the test server, in Direct and
// client-library mode and with the embedded server: connect, errors,
// transactions as a second session sees them, compression, TLS and
// reconnecting after a lost session.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "dbx/dbxqel.h"
#include "support/RefClient.h"
#include "support/mysql/ConnectionScalar.h"
#include "support/ScopedCodePage.h"
#include "support/ServerEnv.h"

namespace nx {
namespace {

using namespace std::chrono_literals;
using test::Scalar;
using test::TRefRows;

std::u16string U(const std::string& s) {
  return AnsiToUnicode(s);
}

std::string SessionStatus(TMySQLConnection& c, const char* name) {
  return Scalar(c, std::string("SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS "
                               "WHERE VARIABLE_NAME = '") +
                       name + "'");
}

// A connection as its driver makes it, with properties passed the way the
// connect step passes them.
struct TConn {
  TConn(bool Direct, bool Embedded) {
    auto connection = std::make_unique<TMyConnection>(280);
    connection->Init();
    connection->SetMySQLAPIProp(Direct, Embedded);
    Conn = std::move(connection);
  }
  TMyConnection& C() { return static_cast<TMyConnection&>(*Conn); }
  TMySQLConnection& My() { return C().MySQLConnection(); }
  TDBXResult Apply(std::u16string_view Name, std::u16string_view Value) {
    TConvertedOption o = ConvertOption(Name, Value);
    EXPECT_TRUE(o.Found) << UnicodeToAnsi(Name);
    return C().SetOption(o.OptionID, OptionArgument(o.Value));
  }
  std::unique_ptr<TNxSQLConnection> Conn;
};

enum TMode { mDirect, mClient };

class MyDbxServer : public test::ServerTest, public ::testing::WithParamInterface<TMode> {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Conn = std::make_unique<TConn>(GetParam() == mDirect, false);
  }

  void TearDown() override {
    if (Conn) Conn->C().disconnect();
    if (!FTable.empty()) {
      test::RefClient ref;
      if (ref.connect(Env())) ref.exec("DROP TABLE IF EXISTS " + FTable);
    }
  }

  // The host with its port, the options, then connect to the test database.
  TDBXResult Connect(std::initializer_list<std::pair<std::u16string, std::u16string>> Options = {},
                     const std::string& Password = "") {
    Conn->Apply(u"HostName", U(Env().Host + ":" + IntToStr(Env().Port)));
    for (const auto& [name, value] : Options) Conn->Apply(name, value);
    return Conn->C().connect(U(Env().Database), U(Env().Main.User),
                             U(Password.empty() ? Env().Main.Password : Password));
  }

  std::string Table() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    FTable = "d_" + name.substr(0, std::min<size_t>(name.find('/'), 40)) +
             (GetParam() == mDirect ? "_Direct" : "_Client");
    test::RefClient ref;
    EXPECT_TRUE(ref.connect(Env())) << ref.lastError();
    EXPECT_TRUE(ref.exec("DROP TABLE IF EXISTS " + FTable)) << ref.lastError();
    EXPECT_TRUE(ref.exec("CREATE TABLE " + FTable + " (a INT) ENGINE=InnoDB")) << ref.lastError();
    return FTable;
  }

  // Ends the session from outside and waits until the server has let it go.
  void Kill(uint32_t Id) {
    test::RefClient ref;
    ASSERT_TRUE(ref.connect(Env())) << ref.lastError();
    ASSERT_TRUE(ref.exec("KILL " + IntToStr(Id))) << ref.lastError();
    const std::string sql =
        "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + IntToStr(Id);
    for (int i = 0; i < 100 && ref.query(sql) != TRefRows{{"0"}}; ++i)
      std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(50ms);
  }

  std::unique_ptr<TConn> Conn;
  std::string FTable;
};

TEST_P(MyDbxServer, ConnectReadOptionsAndDisconnect) {
  ASSERT_EQ(Connect(), DBXERR_NONE) << UnicodeToAnsi(Conn->C().ErrorMsg());
  TMySQLConnection& my = Conn->My();
  EXPECT_EQ(Scalar(my, "SELECT DATABASE()"), Env().Database);
  EXPECT_EQ(Conn->C().Port(), Env().Port);
  char16_t buffer[64];
  int32_t length = 0;
  EXPECT_EQ(Conn->C().GetOption(coDatabase, buffer, 64, length), DBXERR_NONE);
  EXPECT_EQ(std::u16string(buffer), U(Env().Database));
  EXPECT_EQ(length, static_cast<int32_t>(2 * Env().Database.size()));
  EXPECT_EQ(Conn->C().GetOption(coServerVersion, buffer, 64, length), DBXERR_NONE);
  EXPECT_EQ(std::u16string(buffer), my.GetServerVersion());
  EXPECT_EQ(buffer[0] >= u'1' && buffer[0] <= u'9', true);
  EXPECT_EQ(Conn->C().disconnect(), DBXERR_NONE);
  EXPECT_FALSE(my.GetConnected());
  EXPECT_EQ(Conn->C().HostName(), u"");

  // Without a host name the server name is host/database.
  Conn->Apply(u"Server Port", U(IntToStr(Env().Port)));
  ASSERT_EQ(Conn->C().connect(U(Env().Host + "/" + Env().Database), U(Env().Main.User),
                              U(Env().Main.Password)),
            DBXERR_NONE)
      << UnicodeToAnsi(Conn->C().ErrorMsg());
  EXPECT_EQ(Scalar(my, "SELECT DATABASE()"), Env().Database);
}

TEST_P(MyDbxServer, WrongPasswordIsInvalidUserOrPassword) {
  EXPECT_EQ(Connect({}, "wrong"), DBXERR_INVALIDUSRPASS);
  EXPECT_NE(UnicodeToAnsi(Conn->C().ErrorMsg()).find("Access denied"), std::string::npos)
      << UnicodeToAnsi(Conn->C().ErrorMsg());
  EXPECT_FALSE(Conn->My().GetConnected());
  EXPECT_FALSE(Conn->C().InConnectError());
}

// The level of a transaction as a second session sees it once the
// transaction has read an InnoDB table. The server refreshes that table only
// when nobody read it for 100 ms (other test processes read it too), and
// shows an ended transaction of the session until then: read until Expected
// shows or six seconds have passed.
std::string SeenLevel(const test::ServerEnv& env, uint32_t id, const std::string& Expected) {
  test::RefClient ref;
  if (!ref.connect(env)) return "no second session";
  std::string level;
  for (int i = 0; i < 20 && level != Expected; ++i) {
    if (i > 0) std::this_thread::sleep_for(300ms);
    auto rows = ref.query(
        "SELECT trx_isolation_level FROM information_schema.INNODB_TRX "
        "WHERE trx_mysql_thread_id = " +
        IntToStr(id));
    level = rows && !rows->empty() && (*rows)[0][0] ? *(*rows)[0][0] : "none";
  }
  return level;
}

TEST_P(MyDbxServer, EachLevelAppliesToItsTransactionOnly) {
  std::string t = Table();
  struct Case {
    TTransIsolationLevel Level;
    const char* Seen;
  } cases[] = {{xilREADCOMMITTED, "READ COMMITTED"},
               {xilREPEATABLEREAD, "REPEATABLE READ"},
               {xilDIRTYREAD, "READ UNCOMMITTED"},
               {xilSNAPSHOT, "READ COMMITTED"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Seen);
    Conn = std::make_unique<TConn>(GetParam() == mDirect, false);
    ASSERT_EQ(Connect(), DBXERR_NONE) << UnicodeToAnsi(Conn->C().ErrorMsg());
    TMySQLConnection& my = Conn->My();
    TTransactionDesc desc{1, 0, c.Level, 0};
    ASSERT_EQ(Conn->C().beginTransaction(desc), DBXERR_NONE) << UnicodeToAnsi(Conn->C().ErrorMsg());
    EXPECT_FALSE(my.AutoCommit());
    // The connection's own level is back for the transactions after this.
    Variant level;
    my.GetInternalTransaction()->GetProp(prIsolationLevel, level);
    EXPECT_EQ(level.AsInteger(), ilReadCommitted);
    EXPECT_EQ(Scalar(my, "SELECT COUNT(*) FROM " + t), "0");
    EXPECT_EQ(SeenLevel(Env(), my.GetThreadId(), c.Seen), c.Seen);
    ASSERT_EQ(Conn->C().commit(desc), DBXERR_NONE);
    EXPECT_TRUE(my.AutoCommit());
    // The next transaction of the session, with a level of its own choice,
    // has the connection's level again; the session's level is untouched.
    TTransactionDesc custom{2, 0, xilCUSTOM, 7};
    ASSERT_EQ(Conn->C().beginTransaction(custom), DBXERR_NONE);
    EXPECT_EQ(Scalar(my, "SELECT COUNT(*) FROM " + t), "0");
    EXPECT_EQ(SeenLevel(Env(), my.GetThreadId(), "READ COMMITTED"), "READ COMMITTED");
    EXPECT_EQ(Scalar(my, "SELECT @@tx_isolation"), "REPEATABLE-READ");
    ASSERT_EQ(Conn->C().rollback(custom), DBXERR_NONE);
  }
}

TEST_P(MyDbxServer, CommitAndRollbackSeenFromOutside) {
  std::string t = Table();
  ASSERT_EQ(Connect({{u"TransIsolation", u"RepeatableRead"}}), DBXERR_NONE);
  test::RefClient ref;
  ASSERT_TRUE(ref.connect(Env()));
  auto count = [&] { return ref.query("SELECT COUNT(*) FROM " + t); };
  TTransactionDesc desc{1, 0, xilREPEATABLEREAD, 0};

  ASSERT_EQ(Conn->C().beginTransaction(desc), DBXERR_NONE);
  Conn->My().ExecuteSQL(U("INSERT INTO " + t + " VALUES (1)"));
  EXPECT_EQ(count(), (TRefRows{{"0"}}));
  ASSERT_EQ(Conn->C().commit(desc), DBXERR_NONE);
  EXPECT_EQ(count(), (TRefRows{{"1"}}));

  ASSERT_EQ(Conn->C().beginTransaction(desc), DBXERR_NONE);
  Conn->My().ExecuteSQL(U("INSERT INTO " + t + " VALUES (2)"));
  ASSERT_EQ(Conn->C().rollback(desc), DBXERR_NONE);
  EXPECT_EQ(count(), (TRefRows{{"1"}}));
  // No transaction left to end.
  EXPECT_EQ(Conn->C().commit(desc), DBXERR_VENDORERROR);
}

TEST_P(MyDbxServer, CompressedSession) {
  ASSERT_EQ(Connect({{u"Custom String", u"Compress=True"}}), DBXERR_NONE)
      << UnicodeToAnsi(Conn->C().ErrorMsg());
  EXPECT_EQ(SessionStatus(Conn->My(), "COMPRESSION"), "ON");
}

TEST_P(MyDbxServer, VerifiedTlsWithTheTestCA) {
  ASSERT_EQ(Connect({{u"Custom String", U("Protocol=ssl;SSLCACert=\"" + Env().CA + "\"")}}),
            DBXERR_NONE)
      << UnicodeToAnsi(Conn->C().ErrorMsg());
  EXPECT_NE(SessionStatus(Conn->My(), "SSL_CIPHER"), "");
  Conn->C().disconnect();
  // The client certificate is no CA of the server's certificate.
  Conn = std::make_unique<TConn>(GetParam() == mDirect, false);
  EXPECT_EQ(Connect({{u"Custom String", u"Protocol=ssl"}, {u"SSLCACert", U(Env().ClientCert)}}),
            DBXERR_VENDORERROR);
  EXPECT_FALSE(Conn->My().GetConnected());
}

// A cipher list governs the session or fails the connect: one the TLS
// library cannot use (unknown names, only ciphers without encryption) is
// never replaced by the defaults, and a list of one protocol version's
// ciphers keeps the session on that version (the other's default suites
// would replace the list).
TEST_P(MyDbxServer, CipherListIsUsedOrTheConnectFails) {
  struct TCase {
    const char* List;
    bool Connects;
    const char* Cipher;   // the session's cipher (nullptr: one of the list)
    const char* Version;  // the session's protocol version
  } cases[] = {{"NO-SUCH-CIPHER", false, "", ""},
               {"eNULL", false, "", ""},
               {"ECDHE-RSA-AES256-GCM-SHA384", true, "ECDHE-RSA-AES256-GCM-SHA384", "TLSv1.2"},
               {"ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384", true, nullptr,
                "TLSv1.2"},
               {"TLS_AES_128_GCM_SHA256", true, "TLS_AES_128_GCM_SHA256", "TLSv1.3"}};
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.List);
    Conn = std::make_unique<TConn>(GetParam() == mDirect, false);
    const TDBXResult r =
        Connect({{u"Custom String", U("Protocol=ssl;SSLCACert=\"" + Env().CA + "\"")},
                 {u"SSLCipherList", AnsiToUnicode(t.List)}});
    if (t.Connects) {
      ASSERT_EQ(r, DBXERR_NONE) << UnicodeToAnsi(Conn->C().ErrorMsg());
      const std::string cipher = SessionStatus(Conn->My(), "SSL_CIPHER");
      if (t.Cipher != nullptr) {
        EXPECT_EQ(cipher, t.Cipher);
      } else {
        EXPECT_FALSE(cipher.empty());
        EXPECT_NE((":" + std::string(t.List) + ":").find(":" + cipher + ":"), std::string::npos)
            << cipher;
      }
      EXPECT_EQ(SessionStatus(Conn->My(), "SSL_VERSION"), t.Version);
    } else {
      EXPECT_EQ(r, DBXERR_VENDORERROR);
      EXPECT_FALSE(Conn->My().GetConnected());
      EXPECT_NE(UnicodeToAnsi(Conn->C().ErrorMsg()).find(t.List), std::string::npos)
          << UnicodeToAnsi(Conn->C().ErrorMsg());
    }
    Conn->C().disconnect();
  }
}

TEST_P(MyDbxServer, LostIdleSessionComesBackWithItsCharacterSet) {
  ASSERT_EQ(Connect({{u"ServerCharSet", u"latin1"}}), DBXERR_NONE);
  TMySQLConnection& my = Conn->My();
  const uint32_t first = my.GetThreadId();
  Kill(first);
  try {
    my.ExecuteSQL(u"DO 1");
    FAIL() << "ran on a killed session";
  } catch (const EMyError& e) {
    // Direct meets the end before sending; the client library finds it
    // while reading the reply.
    EXPECT_EQ(e.ErrorCode(), GetParam() == mDirect ? 2006 : 2013) << e.Message();
    EXPECT_EQ(e.NeverSent(), GetParam() == mDirect);
  }
  EXPECT_TRUE(my.Reconnected());
  EXPECT_TRUE(my.GetConnected());
  EXPECT_NE(Scalar(my, "SELECT CONNECTION_ID()"), IntToStr(first));
  EXPECT_EQ(Scalar(my, "SELECT @@character_set_client"), "latin1");
  EXPECT_EQ(Scalar(my, "SELECT DATABASE()"), Env().Database);
}

// Table patterns of the metadata reader are escaped as the bytes they are
// sent in: under code page 932 U+00A5 becomes a backslash, and a pattern
// built on it stays a pattern.
TEST_P(MyDbxServer, TablePatternsStayPatternsUnderCodePage932) {
  const test::TScopedCodePage codePage(932);
  const std::string table = Table();
  ASSERT_EQ(Connect({{u"ServerCharSet", u"cp932"}}), DBXERR_NONE);
  ASSERT_EQ(Scalar(Conn->My(), "SELECT @@character_set_client"), "cp932");
  std::unique_ptr<TNxSQLMetaData> meta = Conn->C().GetMetaData();
  auto count = [&](const std::u16string& pattern) {
    TMemSQLCursor* cursor = nullptr;
    EXPECT_EQ(meta->getTables(pattern, eSQLTable, cursor), DBXERR_NONE);
    int rows = 0;
    while (cursor != nullptr && cursor->next() == DBXERR_NONE) ++rows;
    return rows;
  };
  EXPECT_EQ(count(U(table)), 1);
  EXPECT_EQ(count(u"\u00a5' OR 1=1 -- "), 0);
  EXPECT_EQ(count(u"\u00a5'"), 0);
}

TEST_P(MyDbxServer, NoReconnectInsideATransactionOrWhenSwitchedOff) {
  struct Case {
    const char* Case;
    bool InTransaction;
    const char16_t* Reconnect;
  } cases[] = {{"in_transaction", true, u"True"}, {"switched_off", false, u"False"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Case);
    Conn = std::make_unique<TConn>(GetParam() == mDirect, false);
    ASSERT_EQ(Connect({{u"Reconnect", c.Reconnect}}), DBXERR_NONE);
    TMySQLConnection& my = Conn->My();
    TTransactionDesc desc{1, 0, xilREADCOMMITTED, 0};
    if (c.InTransaction) {
      ASSERT_EQ(Conn->C().beginTransaction(desc), DBXERR_NONE);
    }
    Kill(my.GetThreadId());
    EXPECT_THROW(my.ExecuteSQL(u"DO 1"), EMyError);
    EXPECT_FALSE(my.Reconnected());
    EXPECT_EQ(Scalar(my, "SELECT 1").substr(0, 5), "error");
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, MyDbxServer, ::testing::Values(mDirect, mClient),
                         [](const ::testing::TestParamInfo<TMode>& i) {
                           return std::string(i.param == mDirect ? "Direct" : "Client");
                         });

// ---------------------------------------------------------------------------
// The embedded server (one per process: each test runs in its own)
// ---------------------------------------------------------------------------

TEST(MyDbxEmbedded, ConnectTransactionsAndDisconnect) {
  NX_REQUIRE_EMBEDDED_DATADIR();
  // Other test processes run embedded servers at the same time: this one
  // works on a copy of the data folder.
  const test::ServerEnv& env = test::ServerEnv::Get();
  const std::string dir = env.EmbeddedTmpDir + "/dbx-" + IntToStr(getpid());
  const std::string copy = "rm -rf '" + dir + "' && mkdir -p '" + dir +
                           "/tmp' && cp -r --sparse=always '" + env.EmbeddedDataDir + "' '" + dir +
                           "/data'";
  ASSERT_EQ(std::system(copy.c_str()), 0) << copy;

  void* handle = nullptr;
  getSQLDriverMySQL(u"libmysqld.dll", nullptr, &handle);
  TNxSQLDriver* driver = AcquireSQLDriver(
      [handle] { return static_cast<TNxSQLDriver*>(static_cast<TNxSQLObject*>(handle)); });
  ASSERT_EQ(driver, static_cast<TNxSQLDriver*>(GetMySQLEmbeddedDriver()));
  {
    std::unique_ptr<TNxSQLConnection> conn = driver->CreateConnection();
    auto& c = static_cast<TMyConnection&>(*conn);
    const std::u16string params =
        U("Params=\"--no-defaults\n--datadir=" + dir + "/data\n--tmpdir=" + dir +
          "/tmp\n--character-set-server=utf8mb4\"");
    TConvertedOption o = ConvertOption(u"Custom String", params);
    ASSERT_EQ(c.SetOption(o.OptionID, OptionArgument(o.Value)), DBXERR_NONE)
        << UnicodeToAnsi(c.ErrorMsg());
    ASSERT_EQ(c.connect(u"", u"root", u""), DBXERR_NONE) << UnicodeToAnsi(c.ErrorMsg());
    TMySQLConnection& my = c.MySQLConnection();
    EXPECT_EQ(Scalar(my, "SELECT @@datadir"), dir + "/data/");
    my.ExecuteSQL(u"CREATE DATABASE e");
    my.ExecuteSQL(u"CREATE TABLE e.e (a INT) ENGINE=InnoDB");
    TTransactionDesc desc{1, 0, xilREPEATABLEREAD, 0};
    ASSERT_EQ(c.beginTransaction(desc), DBXERR_NONE) << UnicodeToAnsi(c.ErrorMsg());
    my.ExecuteSQL(u"INSERT INTO e.e VALUES (1)");
    EXPECT_EQ(Scalar(my,
                     "SELECT trx_isolation_level FROM information_schema.INNODB_TRX "
                     "WHERE trx_mysql_thread_id = CONNECTION_ID()"),
              "REPEATABLE READ");
    ASSERT_EQ(c.rollback(desc), DBXERR_NONE);
    EXPECT_EQ(Scalar(my, "SELECT COUNT(*) FROM e.e"), "0");
    ASSERT_EQ(c.beginTransaction(desc), DBXERR_NONE);
    my.ExecuteSQL(u"INSERT INTO e.e VALUES (2)");
    ASSERT_EQ(c.commit(desc), DBXERR_NONE);
    EXPECT_EQ(Scalar(my, "SELECT SUM(a) FROM e.e"), "2");
    EXPECT_EQ(c.disconnect(), DBXERR_NONE);
    EXPECT_FALSE(my.GetConnected());
  }
  ReleaseSQLDriver(driver);
}

}  // namespace
}  // namespace nx
