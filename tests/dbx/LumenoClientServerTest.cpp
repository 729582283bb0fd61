// Tracing against the test server in Direct, client-library and embedded
// mode: what the framework's callback and the monitor hear of a
// connection's work. Each case runs in a child process, where the monitor
// starts fresh (and the embedded server has the process to itself).
#include <gtest/gtest.h>

#include "dbx/TraceSupport.h"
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
  TTraceLog Log;
  std::string User, Password, Server;
};

constexpr const char* SWrongPassword = "Wrong-Secret-4711";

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

}  // namespace
}  // namespace nx
