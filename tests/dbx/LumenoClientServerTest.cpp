// Tracing against the test server in Direct, client-library and embedded
// mode: what the framework's callback and the monitor hear of a
// connection's and its statements' work. Each case runs in a child process, where the monitor
// starts fresh (and the embedded server has the process to itself).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "dbx/TraceSupport.h"
#include "support/RefClient.h"
#include "dbx/dbxqel.h"
#include "support/ServerEnv.h"

namespace nx {
namespace {

using test::ReceiveAll;
using test::RunInChild;
using test::TMonitorListener;
using test::TTraceLine;
using test::TTraceLog;
using test::TWireMessage;
using test::TWireParam;

enum TMode { mDirect, mClient, mEmbedded };

std::u16string U(const std::string& s) {
  return AnsiToUnicode(s);
}

// A traced connection of the given mode, its monitor on Port.
struct TTraced {
  TTraced(TMode AMode, int Port) : Mode(AMode) {
    C = std::make_unique<TMyConnection>(280);
    C->Init();
    C->SetMySQLAPIProp(Mode == mDirect, Mode == mEmbedded);
    test::SetMonitorAddress(*C, Port);
    test::TraceTo(*C, Log);
    const test::ServerEnv& env = test::ServerEnv::Get();
    if (Mode == mEmbedded) {
      const std::string dir = env.PrivateEmbeddedFolder("trace");
      EXPECT_FALSE(dir.empty());
      test::ApplyOption(*C, u"Custom String",
                        U("Params=\"--no-defaults\n--datadir=" + dir + "/data\n--tmpdir=" + dir +
                          "/tmp\n--character-set-server=utf8mb4\""));
      User = "root";
    } else {
      test::ApplyOption(*C, u"HostName", U(env.Host + ":" + IntToStr(env.Port)));
      User = env.Main.User;
      Password = env.Main.Password;
      Server = env.Host;
    }
  }

  // Prepares SQL on a new command, sets its parameters and executes it.
  TDBXResult Run(const std::string& SQL, const std::function<void(TNxSQLCommand&)>& Params = {}) {
    Command = C->CreateCommand();
    TDBXResult result = Command->prepare(U(SQL), 0);
    if (result != DBXERR_NONE) return result;
    if (Params) Params(*Command);
    TNxSQLCursor* cursor = nullptr;
    return Command->execute(cursor);
  }
  std::string Error() const { return UnicodeToAnsi(Command->SQLCursor()->ErrorMsg()); }

  TDBXResult Connect(const std::string& WithPassword) {
    const std::string database = Mode == mEmbedded ? "" : test::ServerEnv::Get().Database;
    return C->connect(U(database), U(User), U(WithPassword));
  }
  TDBXResult Connect() { return Connect(Password); }

  // The text of a connection report.
  std::string Text(const char* What) const {
    return std::string(What) + ": user \"" + User + "\", server \"" + Server + "\"";
  }

  TMode Mode;
  std::unique_ptr<TMyConnection> C;
  std::unique_ptr<TNxSQLCommand> Command;
  TTraceLog Log;
  std::string User, Password, Server;
};

constexpr const char* SWrongPassword = "Wrong-Secret-4711";

// Sets the first parameter: an input of the framework's Type, null when
// Bytes is empty.
std::function<void(TNxSQLCommand&)> Param(uint16_t Type, std::vector<uint8_t> Bytes) {
  return [Type, Bytes](TNxSQLCommand& Command) {
    const bool isNull = Bytes.empty();
    ASSERT_EQ(Command.setParameter(1, 0, dbxpdIn, Type, 0, 0, 0, static_cast<int32_t>(Bytes.size()),
                                   isNull ? nullptr : Bytes.data(), isNull),
              DBXERR_NONE);
  };
}

std::vector<uint8_t> AnsiBytes(const std::string& Text) {
  std::vector<uint8_t> bytes(Text.begin(), Text.end());
  bytes.push_back(0);
  return bytes;
}

std::vector<uint8_t> Int32Bytes(int32_t Value) {
  std::vector<uint8_t> bytes(sizeof Value);
  std::memcpy(bytes.data(), &Value, sizeof Value);
  return bytes;
}

// Connect (after a refused login where the server checks passwords), two
// transactions and disconnect: the callback hears each start once with its
// category, the monitor a start and an end per operation that succeeded,
// and the password appears nowhere.
void CheckConnectionReports(TMode Mode) {
  TMonitorListener l;
  std::string password;
  const bool checksLogin = Mode != mEmbedded;
  const int rc = RunInChild([&] {
    TTraced t(Mode, l.Port());
    std::vector<TTraceLine> expected;
    if (checksLogin) {
      EXPECT_EQ(t.Connect(SWrongPassword), DBXERR_INVALIDUSRPASS);
      expected.push_back({16, t.Text("Connect")});
    }
    ASSERT_EQ(t.Connect(), DBXERR_NONE) << UnicodeToAnsi(t.C->ErrorMsg());
    TTransactionDesc desc{1, 0, xilREADCOMMITTED, 0};
    EXPECT_EQ(t.C->beginTransaction(desc), DBXERR_NONE);
    EXPECT_EQ(t.C->commit(desc), DBXERR_NONE);
    EXPECT_EQ(t.C->beginTransaction(desc), DBXERR_NONE);
    EXPECT_EQ(t.C->rollback(desc), DBXERR_NONE);
    EXPECT_EQ(t.C->disconnect(), DBXERR_NONE);
    expected.insert(expected.end(), {{16, t.Text("Connect")},
                                     {32, t.Text("Begin transaction")},
                                     {32, t.Text("Commit")},
                                     {32, t.Text("Begin transaction")},
                                     {32, t.Text("Rollback")},
                                     {16, t.Text("Disconnect")}});
    const std::vector<TTraceLine> lines = t.Log.Get();
    EXPECT_EQ(lines, expected);
    for (const TTraceLine& line : lines) {
      EXPECT_EQ(line.Text.find(SWrongPassword), std::string::npos) << line.Text;
      if (!t.Password.empty()) {
        EXPECT_EQ(line.Text.find(t.Password), std::string::npos) << line.Text;
      }
    }
  });
  ASSERT_EQ(rc, 0);

  const std::vector<TWireMessage> all = ReceiveAll(l);
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all.front().Type, 2);
  EXPECT_EQ(all.back().Type, 1);
  // Starts and ends in order; the refused login has its start alone.
  std::vector<std::pair<int32_t, int32_t>> seen;
  int32_t startID = 0;
  std::string connection;
  for (size_t i = 1; i + 1 < all.size(); ++i) {
    const TWireMessage& m = all[i];
    seen.emplace_back(m.Type, m.EventType);
    if (m.Type == 4) {
      EXPECT_GT(m.EventID, startID);
      startID = m.EventID;
      EXPECT_EQ(m.ObjectType, 1);
      if (connection.empty()) connection = m.ObjectName;
      EXPECT_EQ(m.ObjectName, connection);
    } else {
      EXPECT_EQ(m.EventID, startID);
      EXPECT_EQ(m.Description, "");
      EXPECT_EQ(m.Failed, 0);
    }
  }
  std::vector<std::pair<int32_t, int32_t>> expected;
  if (checksLogin) expected.push_back({4, etConnect});
  for (int32_t type : {etConnect, etBeginTransaction, etCommit, etBeginTransaction, etRollback,
                       etDisconnect}) {
    expected.push_back({4, type});
    expected.push_back({5, type});
  }
  EXPECT_EQ(seen, expected);
  const test::ServerEnv& env = test::ServerEnv::Get();
  for (const TWireMessage& m : all) {
    const std::string texts = test::AllTexts(m);
    EXPECT_EQ(texts.find(SWrongPassword), std::string::npos) << texts;
    if (checksLogin) {
      EXPECT_EQ(texts.find(env.Main.Password), std::string::npos) << texts;
    }
  }
}

class TraceServer : public test::ServerTest, public ::testing::WithParamInterface<TMode> {};

TEST_P(TraceServer, ConnectionReportsReachTheCallbackAndTheMonitor) {
  CheckConnectionReports(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Modes, TraceServer, ::testing::Values(mDirect, mClient),
                         [](const ::testing::TestParamInfo<TMode>& i) {
                           return std::string(i.param == mDirect ? "Direct" : "Client");
                         });

TEST(TraceEmbedded, SerialConnectionReportsReachTheCallbackAndTheMonitor) {
  NX_REQUIRE_EMBEDDED_DATADIR();
  CheckConnectionReports(mEmbedded);
}

// ---------------------------------------------------------------------------
// Statements
// ---------------------------------------------------------------------------

// What one traced statement gives: its callback lines and, on the monitor,
// its start message and the end message with the same number.
struct TStatementCase {
  const char* Case;
  std::string SQL;
  std::function<void(TNxSQLCommand&)> Params;
  bool Prepared = false;
  bool Fails = false;
  // The execute text (without its "Execute: " and SQL line).
  std::string ParamLines;
  std::vector<TWireParam> WireParams;
  int32_t RowsAffected = -1;  // -1: not checked
};

// Each statement is traced on the connection's cursor: the callback hears
// the prepare (when prepared on the server), the execute text with one
// line per parameter, and a failure as its error; the monitor hears a
// start and an end per operation, the end of a failure marked failed with
// the same number, the cursor named with its connection as parent.
void CheckStatementReports(TMode Mode) {
  const std::string table = "nx_trace_" + std::to_string(getpid());
  const std::vector<TStatementCase> cases = {
      {"ansi_text", "SELECT ?", Param(dbxAnsiString, AnsiBytes("abc")), false, false,
       ":1 (String[5],IN) = 'abc' \r\n", {{"1", "String[5]", "IN", "'abc'"}}},
      {"int_prepared", "SELECT ?", Param(dbxInt32, Int32Bytes(7)), true, false,
       ":1 (Int32,IN) = 7 \r\n", {{"1", "Int32", "IN", "7"}}},
      {"null_variant", "SELECT ?", Param(dbxVariant, {}), false, false,
       ":1 (Unknown,IN) = <NULL> \r\n", {{"1", "Unknown", "IN", "<NULL>"}}},
      {"two_params", "SELECT ?, ?",
       [](TNxSQLCommand& command) {
         Param(dbxAnsiString, AnsiBytes(""))(command);
         ASSERT_EQ(command.setParameter(2, 0, dbxpdIn, dbxInt32, 0, 0, 0, 0, nullptr, true),
                   DBXERR_NONE);
       },
       false, false, ":1 (String[2],IN) = '' \r\n:2 (Int32,IN) = <NULL> \r\n",
       {{"1", "String[2]", "IN", "''"}, {"2", "Int32", "IN", "<NULL>"}}},
      {"create", "CREATE TEMPORARY TABLE " + table + " (a INT)", {}, false, false, "", {}},
      {"insert_two_rows", "INSERT INTO " + table + " VALUES (1), (2)", {}, false, false, "", {}, 2},
      {"failing", "SELECT * FROM nx_no_such_table", {}, false, true, "", {}},
  };
  TMonitorListener l;
  const int rc = RunInChild([&] {
    TTraced t(Mode, l.Port());
    ASSERT_EQ(t.Connect(), DBXERR_NONE) << UnicodeToAnsi(t.C->ErrorMsg());
    if (Mode == mEmbedded) {
      ASSERT_EQ(t.Run("CREATE DATABASE nx_trace"), DBXERR_NONE) << t.Error();
      ASSERT_EQ(t.Run("USE nx_trace"), DBXERR_NONE) << t.Error();
    }
    const size_t first = t.Log.Get().size();
    std::vector<TTraceLine> expected;
    for (const TStatementCase& c : cases) {
      SCOPED_TRACE(c.Case);
      test::ApplyOption(*t.C, u"Prepared", c.Prepared ? u"True" : u"False");
      const TDBXResult result = t.Run(c.SQL, c.Params);
      if (c.Prepared) expected.push_back({1, "Prepare: " + c.SQL});
      expected.push_back({2, "Execute: " + c.SQL + "\r\n" + c.ParamLines});
      if (c.Fails) {
        EXPECT_EQ(result, DBXERR_VENDORERROR);
        EXPECT_NE(t.Error().find("nx_no_such_table"), std::string::npos) << t.Error();
        expected.push_back({4, "Error: " + t.Error()});
      } else {
        EXPECT_EQ(result, DBXERR_NONE) << t.Error();
      }
    }
    t.Command.reset();
    EXPECT_EQ(t.C->disconnect(), DBXERR_NONE);
    const std::vector<TTraceLine> lines = t.Log.Get();
    ASSERT_GE(lines.size(), first);
    std::vector<TTraceLine> statements(lines.begin() + static_cast<ptrdiff_t>(first), lines.end() - 1);
    EXPECT_EQ(statements, expected);
  });
  ASSERT_EQ(rc, 0);

  const std::vector<TWireMessage> all = ReceiveAll(l);
  // The connection's start names it; every cursor names it as its parent.
  auto connect = std::find_if(all.begin(), all.end(),
                              [](const TWireMessage& m) { return m.Type == 4 && m.EventType == etConnect; });
  ASSERT_NE(connect, all.end());
  std::map<int32_t, const TWireMessage*> starts;
  std::vector<const TWireMessage*> executes;
  for (const TWireMessage& m : all) {
    if (m.Type == 4) starts[m.EventID] = &m;
    if (m.Type == 5 && m.EventType == etExecute) executes.push_back(&m);
  }
  // The embedded case's two statements of its own come first.
  const size_t skip = Mode == mEmbedded ? 2 : 0;
  ASSERT_EQ(executes.size(), cases.size() + skip);
  for (size_t i = 0; i < cases.size(); ++i) {
    const TStatementCase& c = cases[i];
    SCOPED_TRACE(c.Case);
    const TWireMessage& end = *executes[i + skip];
    ASSERT_TRUE(starts.count(end.EventID));
    const TWireMessage& start = *starts[end.EventID];
    EXPECT_EQ(start.EventType, etExecute);
    EXPECT_EQ(start.Description, "Execute: " + c.SQL + "\r\n" + c.ParamLines);
    EXPECT_EQ(start.SQL, c.SQL);
    EXPECT_EQ(start.Params, c.WireParams);
    EXPECT_EQ(start.ObjectType, 4);
    EXPECT_EQ(start.ObjectName, "Cursor (" + std::to_string(start.ObjectID) + ")");
    EXPECT_EQ(start.ParentType, 1);
    EXPECT_EQ(start.ParentID, connect->ObjectID);
    EXPECT_EQ(start.ParentName, connect->ObjectName);
    EXPECT_EQ(end.Failed, c.Fails ? 1 : 0);
    if (c.Fails) {
      EXPECT_NE(end.ErrorText.find("nx_no_such_table"), std::string::npos) << end.ErrorText;
    } else {
      EXPECT_EQ(end.Description, start.Description);
      EXPECT_EQ(end.Params, c.WireParams);
      EXPECT_EQ(end.ErrorText, "");
    }
    if (c.RowsAffected >= 0) {
      EXPECT_EQ(end.RowsAffected, c.RowsAffected);
    }
  }
  // The prepared case's prepare: a start on its cursor and an end.
  int prepares = 0;
  for (const TWireMessage& m : all)
    if (m.EventType == etPrepare) {
      ++prepares;
      if (m.Type == 4) {
        EXPECT_EQ(m.Description, "Prepare: SELECT ?");
        EXPECT_EQ(m.ObjectType, 4);
      }
    }
  EXPECT_EQ(prepares, 2);
}

TEST_P(TraceServer, StatementReportsReachTheCallbackAndTheMonitor) {
  CheckStatementReports(GetParam());
}

TEST(TraceEmbedded, SerialStatementReportsReachTheCallbackAndTheMonitor) {
  NX_REQUIRE_EMBEDDED_DATADIR();
  CheckStatementReports(mEmbedded);
}

// A statement that meets a lost session, reconnects and runs again is one
// operation: one start, one end, no error.
TEST(TraceDirect, AStatementRunAgainAfterAReconnectIsReportedOnce) {
  NX_REQUIRE_SERVER();
  TMonitorListener l;
  const int rc = RunInChild([&] {
    TTraced t(mDirect, l.Port());
    ASSERT_EQ(t.Connect(), DBXERR_NONE) << UnicodeToAnsi(t.C->ErrorMsg());
    ASSERT_EQ(t.Run("SELECT 1"), DBXERR_NONE) << t.Error();
    const std::string id = std::to_string(t.C->MySQLConnection().GetThreadId());
    test::RefClient ref;
    ASSERT_TRUE(ref.connect(test::ServerEnv::Get())) << ref.lastError();
    ASSERT_TRUE(ref.exec("KILL " + id)) << ref.lastError();
    for (int i = 0; i < 100; ++i) {
      auto rows = ref.query("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id);
      if (rows && rows->size() == 1 && (*rows)[0][0] && *(*rows)[0][0] == "0") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const size_t before = t.Log.Get().size();
    ASSERT_EQ(t.Run("SELECT 2"), DBXERR_NONE) << t.Error();
    EXPECT_NE(std::to_string(t.C->MySQLConnection().GetThreadId()), id);
    const std::vector<TTraceLine> lines = t.Log.Get();
    EXPECT_EQ(std::vector<TTraceLine>(lines.begin() + static_cast<ptrdiff_t>(before), lines.end()),
              (std::vector<TTraceLine>{{2, "Execute: SELECT 2\r\n"}}));
  });
  ASSERT_EQ(rc, 0);
  std::vector<std::pair<int32_t, int32_t>> second;
  int32_t id = 0;
  for (const TWireMessage& m : ReceiveAll(l)) {
    if (m.Type == 4 && m.SQL == "SELECT 2") id = m.EventID;
    if (id != 0 && m.EventID == id) second.emplace_back(m.Type, m.Failed);
  }
  EXPECT_EQ(second, (std::vector<std::pair<int32_t, int32_t>>{{4, 0}, {5, 0}}));
}

// A monitor that accepts and never reads holds up no statement: thousands
// of traced statements with long texts finish (the ring drops what the
// sender cannot deliver), and so does the process.
TEST(TraceDirect, AStalledMonitorHoldsUpNoStatement) {
  NX_REQUIRE_SERVER();
  TMonitorListener l;
  constexpr int statements = 3000;
  test::TChild child([&] {
    TTraced t(mDirect, l.Port());
    if (t.Connect() != DBXERR_NONE) return 1;
    const std::string text(5000, 'x');
    for (int i = 0; i < statements; ++i)
      if (t.Run("SELECT ?", Param(dbxAnsiString, AnsiBytes(text))) != DBXERR_NONE) return 2;
    return t.Log.Get().size() == statements + 1 ? 0 : 3;
  });
  EXPECT_TRUE(l.AcceptOnly(20000));
  EXPECT_EQ(child.Wait(120000), 0);
}

}  // namespace
}  // namespace nx
