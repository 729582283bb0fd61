// The driver library as the framework loads and drives it: through dlopen
// and the table of flat functions only, against the test server in Direct
// and client-library modes and with the embedded server (one per process:
// each embedded test runs in its own).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <set>

#include "dbx/FlatServerScenarios.h"
#include "platform/SysUtils.h"
#include "support/LoopbackRelay.h"
#include "support/MonitorListener.h"
#include "support/RefClient.h"

namespace nx::test {
namespace {

// The flat functions take UTF-16 text, while the table names, ports and server settings here are
// std::string, so statements and property values pass through this on the way to the library.
std::u16string U(const std::string& s) {
  return AnsiToUnicode(s);
}

// Fills in what the environment knows about the test server and leaves Properties and the other
// fields at their defaults. The tracing test, which has no fixture, calls it directly as well.
TFlatConnectOptions ServerOptions(TFlatMode Mode) {
  const ServerEnv& env = ServerEnv::Get();
  TFlatConnectOptions o;
  o.Mode = Mode;
  o.Host = env.Host;
  o.Port = env.Port;
  o.User = env.Main.User;
  o.Password = env.Main.Password;
  o.Database = env.Database;
  return o;
}

// Names of this process's objects, apart from those of processes running
// side by side.
std::string Prefix(TFlatMode Mode) {
  // With process id 4242 the result is "flat_", the mode's name and "_4242_". The mode keeps the
  // two server modes apart within one process, and the trailing underscore lets a test append its
  // own table name directly.
  return std::string("flat_") + FlatModeName(Mode) + "_" + std::to_string(getpid()) + "_";
}

// Each test opens the library and one connection for the mode in its parameter. Lib has to outlive
// Session, because closing the session still calls functions of the library; the order of the
// members and TearDown both see to that.
class FlatServer : public ServerTest, public ::testing::WithParamInterface<TFlatMode> {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // A skip or a fatal failure in the base SetUp only returns from that function, so it has to be
    // checked again here. Without the check the library would be opened and a connection tried
    // with no usable server.
    if (IsSkipped() || HasFatalFailure()) return;
    Lib = std::make_unique<TDBXFlatLibrary>(DriverLibraryPath());
    Options = ServerOptions(GetParam());
    Session = std::make_unique<TFlatSession>(Lib->Functions(), Options);
  }
  // Closes the session while the library is still loaded; Lib goes later, when the fixture is
  // destroyed.
  void TearDown() override { Session.reset(); }

  // The scene refers to the function table and the session but holds its own copy of Options, so
  // it must not outlive the fixture. A scenario can change its options without touching those of
  // the test.
  TFlatScene Scene() {
    return TFlatScene{Lib->Functions(), *Session, Options, Env().Database, Prefix(GetParam())};
  }
  const TDBXFlatFunctions& F() { return Lib->Functions(); }

  std::unique_ptr<TDBXFlatLibrary> Lib;
  TFlatConnectOptions Options;
  std::unique_ptr<TFlatSession> Session;
};

TEST_P(FlatServer, CallsEdgeCasesAndTransactions) {
  TFlatScene scene = Scene();
  RunFlatCalls(scene);
}

TEST_P(FlatServer, TypeRounds) {
  TFlatScene scene = Scene();
  RunTypeRounds(scene);
}

TEST_P(FlatServer, MetaDataVerbs) {
  TFlatScene scene = Scene();
  RunMetaDataVerbs(scene);
}

TEST_P(FlatServer, PreparingAnotherTextReplacesTheStatement) {
  TFlatScene scene = Scene();
  RunRePrepares(scene);
}

// Connect cases: the properties after the usual ones, the result and a
// part of the message.
TEST_P(FlatServer, ConnectProperties) {
  struct TCase {
    const char* Name;
    std::vector<std::pair<std::u16string, std::u16string>> Extra;
    std::string Password;  // empty: the right one
    DBXResult Expected;
    const char* Message;
  };
  // The right port as text, for the repeated name case. There the lower-case "server port" comes
  // second with a value that is no number; if it won, the connect would fail as in the case that
  // follows.
  const std::u16string port = U(std::to_string(Env().Port));
  const TCase cases[] = {
      {"bad password", {}, "wrong-password", DBX_INVALIDUSRPASS, "Access denied"},
      {"unknown names are skipped", {{u"NoSuchProperty", u"x"}, {u"Another One", u""}}, "", DBX_OK, ""},
      {"a repeated name keeps its first value", {{u"Server Port", port}, {u"server port", u"no number"}}, "", DBX_OK, ""},
      {"a port that is no number", {{u"Server Port", u"no number"}}, "", DBX_VENDORERROR, "no number"},
      // A "Custom String" that does not parse fails the connect, naming its fault.
      {"a faulty Custom String", {{u"Custom String", u"Compress=False;=x"}}, "", DBX_VENDORERROR, "Parameter name missing"},
      {"a misspelt key", {{u"Custom String", u"Protocl=ssl"}}, "", DBX_VENDORERROR, "Parameter name is unknown - Protocl"},
      {"a value that does not parse", {{u"Custom String", u"Compress=maybe;Protocol=ssl"}}, "", DBX_VENDORERROR, "Bad parameter value - Compress=maybe"},
      {"a Custom String that parses", {{u"Custom String", u"Compress=True;Interactive=False"}}, "", DBX_OK, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Works on a copy, so a wrong password or a faulty property of one case does not reach the
    // next one.
    TFlatConnectOptions o = Options;
    if (!c.Password.empty()) o.Password = c.Password;
    o.Properties = c.Extra;
    DBXHandle conn = nullptr;
    // Each case gets a fresh connection handle from the session's driver, so a failed connect
    // leaves the fixture's own connection alone.
    ASSERT_EQ(F().DBXDriver_CreateConnection(Session->Driver, &conn), DBX_OK);
    const auto props = ConnectProperties(o);
    TFlatPairs pairs(props);
    EXPECT_EQ(F().DBXConnection_Connect(conn, pairs.Count(), pairs.Names.data(), pairs.Values.data()),
              c.Expected);
    // The cases expected to succeed have an empty Message, and searching for an empty text
    // succeeds at position 0 in any string. For them only the result code above decides.
    EXPECT_NE(FlatErrorMessage(F(), conn).find(c.Message), std::string::npos)
        << FlatErrorMessage(F(), conn);
    // The handle has to be closed after a failed connect too, and closing it must still report
    // success.
    EXPECT_EQ(F().DBXBase_Close(conn), DBX_OK);
  }
}

// "AutoCommit" reaches the connection: with either value statements run
// and transactions begin and end. (The server session keeps its own
// autocommit: nothing sends SET autocommit.)
TEST_P(FlatServer, AutoCommitOption) {
  // The name carries its database, so the library's session and the reference client mean the same
  // table whatever their current database is.
  const std::string table = Env().Database + "." + Prefix(GetParam()) + "autocommit";
  Session->Run(U("DROP TABLE IF EXISTS " + table));
  // The engine has to be a transactional one: the test relies on an uncommitted row being
  // invisible to other sessions, and on a table without transactions the count would rise before
  // the commit.
  Session->Run(U("CREATE TABLE " + table + " (a INT) ENGINE=InnoDB"));
  // A second, independent client does the counting. The session that inserted a row would see it
  // before the commit as well, so its own count could not tell an open transaction from a finished
  // one.
  RefClient ref;
  ASSERT_TRUE(ref.connect(Env())) << ref.lastError();
  auto count = [&] {
    auto rows = ref.query("SELECT COUNT(*) FROM " + table);
    // A failed query, an empty result or a null gives "?", which equals no expected number, so the
    // comparison fails instead of reading a missing value.
    return rows && !rows->empty() && (*rows)[0][0] ? *(*rows)[0][0] : std::string("?");
  };
  // Runs on over the three values, since the table is not emptied between them. The first pass
  // expects 1 after the plain insert, still 1 inside the transaction and 2 after the commit; the
  // last pass ends at 6.
  int expected = 0;
  for (const char16_t* autoCommit : {u"False", u"True", u"0"}) {
    SCOPED_TRACE(UnicodeToAnsi(autoCommit));
    TFlatConnectOptions o = Options;
    o.Properties = {{u"AutoCommit", autoCommit}};
    TFlatSession s(F(), o);
    s.Run(U("INSERT INTO " + table + " VALUES (1)"));
    EXPECT_EQ(count(), std::to_string(++expected));
    DBXHandle tx = nullptr;
    ASSERT_EQ(F().DBXConnection_BeginTransaction(s.Connection, &tx, 0), DBX_OK);
    s.Run(U("INSERT INTO " + table + " VALUES (2)"));
    // The second row is still in the open transaction, so the other client must see the old count.
    // A rise here would mean that the insert had been committed on its own.
    EXPECT_EQ(count(), std::to_string(expected));
    EXPECT_EQ(F().DBXConnection_Commit(s.Connection, tx), DBX_OK);
    EXPECT_EQ(count(), std::to_string(++expected));
  }
  ASSERT_TRUE(ref.exec("DROP TABLE " + table));
}

// The framework's package version, read from "DriverPackageLoader" when
// the driver is handed out, reaches the connections made afterwards: a
// framework of version 110 (no package loader named) gets BCD for a
// DECIMAL column that a newer one gets as currency-sized BCD.
TEST_P(FlatServer, PackageVersionChoosesTheDecimalType) {
  struct TCase {
    const char16_t* PackageLoader;  // null: not given
    int32_t Type;
  };
  const TCase cases[] = {{nullptr, 8}, {u"TDBXDynalinkDriverLoader,DBXKorvelMySqlDriver280.bpl", 25}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.PackageLoader != nullptr ? "280" : "110");
    auto props = DriverProperties(GetParam());
    // Whatever package loader the harness supplies is taken out first, so that the case alone
    // decides. Otherwise the case without a loader would still hand one over.
    props.erase(std::remove_if(props.begin(), props.end(),
                               [](const auto& p) { return p.first == u"DriverPackageLoader"; }),
                props.end());
    if (c.PackageLoader != nullptr) props.emplace_back(u"DriverPackageLoader", c.PackageLoader);
    TFlatPairs pairs(props);
    DBXHandle driver = nullptr, conn = nullptr, cmd = nullptr, reader = nullptr;
    // The loader is asked again with the changed properties, because the version is read in this
    // call. The connection has to be created after it to be made under the version of the case.
    ASSERT_EQ(F().DBXLoader_GetDriver(pairs.Count(), pairs.Names.data(), pairs.Values.data(),
                                      nullptr, &driver),
              DBX_OK);
    ASSERT_EQ(F().DBXDriver_CreateConnection(driver, &conn), DBX_OK);
    const auto connect = ConnectProperties(Options);
    TFlatPairs connectPairs(connect);
    ASSERT_EQ(F().DBXConnection_Connect(conn, connectPairs.Count(), connectPairs.Names.data(),
                                        connectPairs.Values.data()),
              DBX_OK);
    ASSERT_EQ(F().DBXConnection_CreateCommand(conn, u"Dbx.SQL", &cmd), DBX_OK);
    ASSERT_EQ(F().DBXCommand_ExecuteImmediate(cmd, u"SELECT CAST(12.5 AS DECIMAL(10,2)) AS d", &reader),
              DBX_OK)
        << FlatErrorMessage(F(), cmd);
    std::vector<TFlatColumn> columns = ReadColumns(F(), reader);
    ASSERT_EQ(columns.size(), 1u);
    EXPECT_EQ(columns[0].Type, c.Type);
    // The length is the same in both cases; only the type code depends on the package version.
    EXPECT_EQ(columns[0].Length, 34);
    ASSERT_EQ(F().DBXReader_Next(reader), DBX_OK);
    // The column has two decimals, so 12.5 has to come back as "12.50". Both types must give the
    // same text, which shows that the value is read correctly whichever type is reported.
    EXPECT_EQ(Show(ReadValue(F(), reader, 0, columns[0])), "12.50");
    // Handles are closed from the innermost outwards: reader, command, connection, driver.
    F().DBXBase_Close(reader);
    F().DBXBase_Close(cmd);
    F().DBXBase_Close(conn);
    F().DBXBase_Close(driver);
  }
}

// With "Reconnect" False a connection cut while a statement ran stays lost:
// the statement that ran is not sent again, and the later ones fail until
// the caller connects again; no new session is opened behind its back.
TEST_P(FlatServer, ALostConnectionStaysLostWithoutReconnect) {
  const std::string table = Env().Database + "." + Prefix(GetParam()) + "lost";
  Session->Run(U("DROP TABLE IF EXISTS " + table));
  Session->Run(U("CREATE TABLE " + table + " (a INT)"));
  RefClient ref;
  ASSERT_TRUE(ref.connect(Env())) << ref.lastError();
  auto count = [&] {
    auto rows = ref.query("SELECT COUNT(*) FROM " + table);
    return rows && !rows->empty() && (*rows)[0][0] ? *(*rows)[0][0] : std::string("?");
  };
  for (const char16_t* prepared : {u"False", u"True"}) {
    SCOPED_TRACE(UnicodeToAnsi(prepared));
    // The session goes through a relay that can cut the line at a chosen packet. The counting
    // client connects to the server directly and so survives the cut.
    LoopbackRelay relay(Env().Host, static_cast<uint16_t>(Env().Port));
    ASSERT_TRUE(relay.Listening());
    TFlatConnectOptions o = Options;
    o.Host = "127.0.0.1";
    o.Port = relay.Port();
    o.Properties = {{u"Reconnect", u"False"}, {u"Prepared", prepared}};
    TFlatSession s(F(), o);
    // A user variable belongs to one server session. It marks the original one: on a session
    // opened later, SELECT @marker would succeed and return null, which the loop below reports as
    // a failure.
    s.Run(u"SET @marker = 7");
    const std::string before = count();
    // Armed only after the SET and the first count, so that the packet it acts on belongs to the
    // INSERT and not to the connect or the marker.
    relay.CutAfterNextClientPacket();
    EXPECT_THROW(s.Run(U("INSERT INTO " + table + " VALUES (1)")), EFlatError);
    // Traced through both passes: with "Prepared" off the count goes from 0 to 1, because the
    // server ran the text although the client got an error. With it on the count starts at 1 and
    // stays at 1.
    const std::string after = count();
    // Text: the cut comes after the server ran the statement. Prepared: the
    // prepare is the packet cut, so the statement never ran.
    EXPECT_EQ(std::stoi(after) - std::stoi(before), prepared[0] == u'F' ? 1 : 0);
    // Two tries, because the first failure must not lead to a reconnect that lets the second one
    // through.
    for (int i = 0; i < 2; ++i) {
      try {
        const TFlatRun run = s.Run(u"SELECT @marker");
        ADD_FAILURE() << "ran on another session: " << FormatTable(run.Table);
      } catch (const EFlatError& e) {
        // Either wording counts as a lost connection. Any other error would mean that the
        // statement failed for a different reason.
        EXPECT_TRUE(e.Message.find("gone away") != std::string::npos ||
                    e.Message.find("Lost connection") != std::string::npos)
            << e.Message;
      }
    }
    // The relay counts the connections it took. More than one would show a reconnect even if the
    // statements on the new connection had failed.
    EXPECT_EQ(relay.Accepted(), 1);
    // A count that has grown since the cut would mean that the INSERT was sent a second time.
    EXPECT_EQ(count(), after);
  }
  ASSERT_TRUE(ref.exec("DROP TABLE " + table));
}

// Embedded is left out here because it has a fixture of its own below, which needs a data folder
// instead of a server.
INSTANTIATE_TEST_SUITE_P(Modes, FlatServer,
                         ::testing::Values(TFlatMode::Direct, TFlatMode::Client),
                         [](const ::testing::TestParamInfo<TFlatMode>& i) {
                           // The mode's name becomes the suffix of the test name in place of a
                           // bare index, so it may hold only letters, digits and underscores.
                           return std::string(FlatModeName(i.param));
                         });

// ---------------------------------------------------------------------------
// The embedded server
// ---------------------------------------------------------------------------

class FlatEmbedded : public ::testing::Test {
 protected:
  void SetUp() override {
    NX_REQUIRE_EMBEDDED_DATADIR();
    const std::string dir = ServerEnv::Get().PrivateEmbeddedFolder("flat");
    // With an empty folder name the paths below would become "/data" and "/tmp" at the root of the
    // file system, so the test stops here.
    ASSERT_FALSE(dir.empty());
    Lib = std::make_unique<TDBXFlatLibrary>(DriverLibraryPath());
    Options.Mode = TFlatMode::Embedded;
    Options.DataDir = dir + "/data";
    Options.TmpDir = dir + "/tmp";
    {
      // The first session names no database, since flatdb may not exist yet. It ends with the
      // block, before Options names the database and the session used by the test is opened.
      TFlatSession setup(Lib->Functions(), Options);
      setup.Run(u"CREATE DATABASE IF NOT EXISTS flatdb");
    }
    Options.Database = "flatdb";
    Session = std::make_unique<TFlatSession>(Lib->Functions(), Options);
  }
  void TearDown() override { Session.reset(); }

  TFlatScene Scene() {
    return TFlatScene{Lib->Functions(), *Session, Options, "flatdb", Prefix(TFlatMode::Embedded)};
  }

  std::unique_ptr<TDBXFlatLibrary> Lib;
  TFlatConnectOptions Options;
  std::unique_ptr<TFlatSession> Session;
};

TEST_F(FlatEmbedded, CallsEdgeCasesAndTransactions) {
  TFlatScene scene = Scene();
  RunFlatCalls(scene);
}

TEST_F(FlatEmbedded, TypeRounds) {
  TFlatScene scene = Scene();
  RunTypeRounds(scene);
}

TEST_F(FlatEmbedded, MetaDataVerbs) {
  TFlatScene scene = Scene();
  RunMetaDataVerbs(scene);
}

TEST_F(FlatEmbedded, PreparingAnotherTextReplacesTheStatement) {
  TFlatScene scene = Scene();
  RunRePrepares(scene);
}

// A "Custom String" with a fault after the server's parameters fails the
// connect and names the fault.
TEST_F(FlatEmbedded, FaultyCustomStringFailsTheConnect) {
  const TDBXFlatFunctions& F = Lib->Functions();
  // Each fault starts with a semicolon, so it is added as one more parameter after those already
  // in the string.
  for (const char16_t* fault : {u";Protocl=tcp", u";Compress=maybe"}) {
    SCOPED_TRACE(UnicodeToAnsi(fault));
    auto props = ConnectProperties(Options);
    // Guards the test itself: if no property had this name, the loop would change nothing and the
    // connect would run without the fault.
    bool extended = false;
    for (auto& [name, value] : props)
      if (name == u"Custom String") {
        value += fault;
        extended = true;
      }
    ASSERT_TRUE(extended);
    DBXHandle conn = nullptr;
    ASSERT_EQ(F.DBXDriver_CreateConnection(Session->Driver, &conn), DBX_OK);
    // Built only after the loop has changed props, so that the pairs carry the extended value.
    TFlatPairs pairs(props);
    EXPECT_EQ(F.DBXConnection_Connect(conn, pairs.Count(), pairs.Names.data(), pairs.Values.data()),
              DBX_VENDORERROR);
    const std::string message = FlatErrorMessage(F, conn);
    EXPECT_TRUE(message.find("Protocl") != std::string::npos ||
                message.find("Compress=maybe") != std::string::npos)
        << message;
    EXPECT_EQ(F.DBXBase_Close(conn), DBX_OK);
  }
}

// ---------------------------------------------------------------------------
// Tracing
// ---------------------------------------------------------------------------

struct TTraceLine {
  int32_t Category;
  std::string Text;
};

// Handle is the pointer given to DBXConnection_SetCallbackEvent, here the test's vector. The text
// is stored as a converted copy, because the lines are read after the library has been unloaded.
int32_t CollectTrace(void* Handle, int32_t Category, const char16_t* Text) {
  static_cast<std::vector<TTraceLine>*>(Handle)->push_back({Category, UnicodeToAnsi(Text)});
  return 0;
}

// A traced connection in Direct mode: connect, a statement, a metadata
// question, a transaction and disconnect reach the callback through
// DBXConnection_SetCallbackEvent and the monitor; unloading the library
// sends the monitor its last message and closes the connection to it.
TEST(FlatTracing, ReportsReachTheCallbackAndTheMonitorUntilUnload) {
  NX_REQUIRE_SERVER();
  const ServerEnv& env = ServerEnv::Get();
  // The listener and the lines are declared outside the block that holds the library, so both are
  // still there to be checked once it is unloaded.
  TMonitorListener monitor;
  std::vector<TTraceLine> lines;
  const std::string path = DriverLibraryPath();
  {
    TDBXFlatLibrary lib(path);
    const TDBXFlatFunctions& F = lib.Functions();
    const auto driverProps = DriverProperties(TFlatMode::Direct);
    TFlatPairs driverPairs(driverProps);
    DBXHandle driver = nullptr, conn = nullptr, cmd = nullptr, meta = nullptr, reader = nullptr,
              tx = nullptr;
    ASSERT_EQ(F.DBXLoader_GetDriver(driverPairs.Count(), driverPairs.Names.data(),
                                    driverPairs.Values.data(), nullptr, &driver),
              DBX_OK);
    ASSERT_EQ(F.DBXDriver_CreateConnection(driver, &conn), DBX_OK);
    // Set before the connect, or the "Connect" line would be missing from the collected trace.
    ASSERT_EQ(F.DBXConnection_SetCallbackEvent(conn, &lines, CollectTrace), DBX_OK);
    TFlatConnectOptions o = ServerOptions(TFlatMode::Direct);
    // Points the library at the local listener, whose port is known only at run time.
    o.Properties = {{u"LumenoHost", U(TMonitorListener::Host())},
                    {u"LumenoPort", U(std::to_string(monitor.Port()))}};
    const auto props = ConnectProperties(o);
    TFlatPairs pairs(props);
    ASSERT_EQ(F.DBXConnection_Connect(conn, pairs.Count(), pairs.Names.data(), pairs.Values.data()),
              DBX_OK)
        << FlatErrorMessage(F, conn);
    ASSERT_EQ(F.DBXConnection_CreateCommand(conn, u"Dbx.SQL", &cmd), DBX_OK);
    ASSERT_EQ(F.DBXCommand_ExecuteImmediate(cmd, u"SELECT 1 AS one", &reader), DBX_OK);
    F.DBXBase_Close(reader);
    ASSERT_EQ(F.DBXConnection_CreateCommand(conn, u"Dbx.MetaData", &meta), DBX_OK);
    // The table does not exist, so this one call yields two of the expected traces: the SHOW INDEX
    // statement and the error that follows it.
    ASSERT_EQ(F.DBXCommand_ExecuteImmediate(meta, u"GetIndexes nosuch_table_of_tracing", &reader),
              DBX_VENDORERROR);
    ASSERT_EQ(F.DBXConnection_BeginTransaction(conn, &tx, 0), DBX_OK);
    ASSERT_EQ(F.DBXConnection_Commit(conn, tx), DBX_OK);
    F.DBXBase_Close(meta);
    F.DBXBase_Close(cmd);
    // The commands are closed first, then the connection, which produces the "Disconnect" line,
    // then the driver. All of it has to happen before the block ends and the library goes.
    EXPECT_EQ(F.DBXBase_Close(conn), DBX_OK);
    EXPECT_EQ(F.DBXBase_Close(driver), DBX_OK);
  }
  // The library is gone, and with it the monitor's sender.
  void* again = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD loads nothing: it returns a handle only if the library is still in the process, so
  // null proves the unload. A handle that does come back holds a reference of its own and has to
  // be released.
  EXPECT_EQ(again, nullptr) << "the library stayed loaded";
  if (again != nullptr) dlclose(again);

  const std::string who = "user \"" + env.Main.User + "\", server \"" + env.Host + "\"";
  const std::vector<std::string> expected = {
      "Connect: " + who, "Execute: SELECT 1 AS one", "SHOW INDEX FROM `nosuch_table_of_tracing`",
      "Error: ", "Begin transaction: " + who, "Commit: " + who, "Disconnect: " + who};
  // Walks through the expected texts in order. Lines that do not match are passed over, and one
  // line can satisfy one entry at most. If no "Error: " follows the SHOW INDEX line, next stays at
  // 3 and the failure message names that entry.
  size_t next = 0;
  for (const TTraceLine& line : lines)
    if (next < expected.size() && line.Text.find(expected[next]) != std::string::npos) ++next;
  EXPECT_EQ(next, expected.size()) << "missing in order: "
                                   << (next < expected.size() ? expected[next] : "");
  // The traces name the user and the server, but the password must not appear in any of them.
  for (const TTraceLine& line : lines)
    EXPECT_EQ(line.Text.find(env.Main.Password), std::string::npos) << line.Text;

  std::vector<TWireMessage> messages;
  TWireMessage m;
  while (monitor.Next(m, 3000)) messages.push_back(m);
  // Checked as a fatal assertion, because back() on an empty vector is undefined.
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().Type, 1) << "the last message is the finish message";
  EXPECT_TRUE(monitor.WaitPeerClosed(3000));
}

// ---------------------------------------------------------------------------
// The library itself
// ---------------------------------------------------------------------------

// The names the library's symbol table defines (the dynamic one: what it
// exports).
std::set<std::string> DefinedNames(const std::string& Library, bool Dynamic = true) {
  std::set<std::string> names;
  // With -D nm lists the dynamic symbols. Without it the full symbol table is read, and -C turns
  // the C++ names into readable ones such as "nx::TMySQLLoader::" followed by a member.
  const std::string command =
      std::string("nm ") + (Dynamic ? "-D " : "-C ") + "--defined-only '" + Library + "'";
  FILE* p = popen(command.c_str(), "r");
  // If nm cannot be started the set stays empty; the callers fail on that, since they look for
  // names in it.
  if (p == nullptr) return names;
  char line[1024];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    // "address type name": the name may hold blanks.
    const size_t first = s.find(' ');
    // In "00001a20 T DBXBase_Close" the first blank ends the address and the second ends the type,
    // so the rest is the name. A line without a blank keeps npos here, as npos + 1 would wrap to 0
    // and start the search again.
    const size_t second = first == std::string::npos ? first : s.find(' ', first + 1);
    if (second != std::string::npos) names.insert(s.substr(second + 1));
  }
  pclose(p);
  return names;
}

TEST(FlatLibrary, ExportsTheFlatFunctionsAndNothingElse) {
  std::set<std::string> expected;
// Turns both function lists into a set of names. The fixed count below catches a function dropped
// from the list and the library alike, which comparing the two sets would not notice.
#define NX_EXPECT_NAME(name) expected.insert(#name);
  DBX_FLAT_FUNCTIONS(NX_EXPECT_NAME)
  DBX_ENTRY_FUNCTIONS(NX_EXPECT_NAME)
#undef NX_EXPECT_NAME
  EXPECT_EQ(expected.size(), 69u);
  const std::set<std::string> names = DefinedNames(DriverLibraryPath());
  ASSERT_FALSE(names.empty()) << "nm found nothing in " << DriverLibraryPath();
  // The sets have to be equal, so a missing function fails the test and so does an extra exported
  // symbol.
  EXPECT_EQ(names, expected);
}

// The library carries the bulk loaders, which no code path of the driver
// calls.
TEST(FlatLibrary, CarriesTheLoaderClasses) {
  bool simple = false, mysql = false;
  // Reads the full symbol table, because the loader classes are not among the exports, as the test
  // above demands. This needs a library whose symbols have not been stripped.
  for (const std::string& name : DefinedNames(DriverLibraryPath(), false)) {
    // A search that may only match at position 0 is a test for the prefix, so a function that
    // merely takes the class as a parameter does not count.
    simple = simple || name.rfind("nx::TNxSimpleLoader::", 0) == 0;
    mysql = mysql || name.rfind("nx::TMySQLLoader::", 0) == 0;
  }
  EXPECT_TRUE(simple);
  EXPECT_TRUE(mysql);
}

// Linux keeps one entry per thread of the process in this folder; the entries starting with a dot
// are the folder itself and its parent. The result is 0 if the folder cannot be opened.
size_t ThreadCount() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

TEST(FlatLibrary, LoadingStartsNoThreadAndUnloadingUnloads) {
  const std::string path = DriverLibraryPath();
  // The library must not be in the process yet. If it were, opening it below would load nothing
  // and the thread counts would prove nothing.
  ASSERT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  const size_t before = ThreadCount();
  {
    TDBXFlatLibrary lib(path);
    EXPECT_EQ(ThreadCount(), before);
    // A driver handed out and given back.
    DBXHandle driver = nullptr;
    const std::vector<std::pair<std::u16string, std::u16string>> props = {
        {u"GetDriverFunc", u"getSQLDriverMySQLDirect"}};
    TFlatPairs pairs(props);
    ASSERT_EQ(lib->DBXLoader_GetDriver(pairs.Count(), pairs.Names.data(), pairs.Values.data(),
                                       nullptr, &driver),
              DBX_OK);
    EXPECT_EQ(lib->DBXBase_Close(driver), DBX_OK);
    // Checked again after the driver has been used, since a thread could also be started on the
    // first call instead of at load time.
    EXPECT_EQ(ThreadCount(), before);
  }
  void* again = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(again, nullptr) << "the library stayed loaded";
  if (again != nullptr) dlclose(again);
}

TEST(FlatLibrary, DriverHandlesAreCounted) {
  TDBXFlatLibrary lib(DriverLibraryPath());
  // Asks for a driver by the name of its function; a null Func sends no properties at all. The
  // property name is in lower case here and in mixed case in the test above, and both spellings
  // have to work.
  auto getDriver = [&](const char16_t* Func, DBXHandle& Driver) {
    std::vector<std::pair<std::u16string, std::u16string>> props;
    if (Func != nullptr) props.emplace_back(u"getdriverfunc", Func);
    TFlatPairs pairs(props);
    return lib->DBXLoader_GetDriver(pairs.Count(), pairs.Names.data(), pairs.Values.data(), nullptr,
                                    &Driver);
  };
  // Starts from a value that is not null, so the check below shows that the failing call itself
  // clears the handle.
  DBXHandle none = reinterpret_cast<DBXHandle>(1);
  EXPECT_EQ(getDriver(nullptr, none), DBX_NOTSUPPORTED);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(getDriver(u"getSQLDriverOracle", none), DBX_NOTSUPPORTED);
  DBXHandle a = nullptr, b = nullptr, conn = nullptr;
  ASSERT_EQ(getDriver(u"getSQLDriverMySQLDirect", a), DBX_OK);
  ASSERT_EQ(getDriver(u"getSQLDriverMySQLDirect", b), DBX_OK);
  // Both requests give the same handle, so the driver counts its users: 2 after the second
  // request, 1 after closing a, 0 after closing b.
  EXPECT_EQ(a, b);
  EXPECT_EQ(lib->DBXBase_Close(a), DBX_OK);
  // One handle is left: the driver still works.
  ASSERT_EQ(lib->DBXDriver_CreateConnection(b, &conn), DBX_OK);
  EXPECT_EQ(lib->DBXBase_Close(conn), DBX_OK);
  EXPECT_EQ(lib->DBXBase_Close(b), DBX_OK);
  // The last one freed it.
  EXPECT_EQ(lib->DBXDriver_CreateConnection(b, &conn), DBX_INVALIDHANDLE);
  // Closing once too often has to be answered with an error code, as the handle is no longer known
  // to the library.
  EXPECT_EQ(lib->DBXBase_Close(b), DBX_INVALIDHANDLE);
}

}  // namespace
}  // namespace nx::test
