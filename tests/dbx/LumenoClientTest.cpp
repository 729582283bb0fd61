// Tracing without a server: the report entry of a connection, the texts and
// categories the framework's callback receives, the monitor events the
// client builds, and the process-wide client (in child processes, where
// the monitor starts fresh).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <set>
#include <thread>

#include "dbx/LumenoClient.h"
#include "dbx/TraceSupport.h"
#include "dbx/dbxqel.h"

namespace nx {
namespace {

using test::ReceiveAll;
using test::RunInChild;
using test::TMonitorListener;
using test::TTraceLine;
using test::TTraceLog;
using test::TWireMessage;

// The connection is initialised but never connected, which is enough for reporting. It is returned
// as the base type, so the tests reach the MySQL behaviour through the base interface.
std::unique_ptr<TNxSQLConnection> NewConnection() {
  auto c = std::make_unique<TMyConnection>(280);
  c->Init();
  return c;
}

// Types outside the known range, such as 13 and -1, fall back to 128, the category that 0 and 1
// have too.
TEST(TraceCategory, FollowsTheEventType) {
  const std::pair<int32_t, int32_t> cases[] = {
      {0, 128}, {1, 128}, {2, 16}, {3, 16}, {4, 32}, {5, 32}, {6, 32},  {7, 32},
      {8, 1},   {9, 1},   {10, 2}, {11, 1024}, {12, 64}, {13, 128}, {-1, 128}};
  for (const auto& [type, category] : cases) EXPECT_EQ(TraceCategoryOf(type), category) << type;
}

// The log travels as the last argument and comes back to RecordTrace as its handle. The call with
// a null routine must do nothing, so one line is expected from two calls.
TEST(TraceRoutine, PassesHandleCategoryAndZeroTerminatedText) {
  TTraceLog log;
  DBXTraceCallbackFunc(&test::RecordTrace, u"Commit: x", 32, &log);
  DBXTraceCallbackFunc(nullptr, u"nobody", 32, &log);
  EXPECT_EQ(log.Get(), (std::vector<TTraceLine>{{32, "Commit: x"}}));
}

TEST(LumenoClient, NamesObjectsByKindAndIdentity) {
  TLumenoClient client;
  TMyLumenoClient myClient;
  EXPECT_EQ(client.GetCaption(), u"DBX");
  EXPECT_EQ(myClient.GetCaption(), u"DBXQEL");
  EXPECT_FALSE(client.Started());

  std::unique_ptr<TNxSQLConnection> c = NewConnection();
  TNxSQLObject* obj = c.get();
  EXPECT_EQ(client.GetObjectType(obj), 1);
  EXPECT_EQ(UnicodeToAnsi(client.GetObjectName(obj)), test::MonitorName("Connection", obj));
  EXPECT_EQ(client.GetParent(obj), nullptr);
  EXPECT_EQ(client.GetObjectType(nullptr), 0);
  EXPECT_EQ(client.GetObjectName(nullptr), u"");

  // A command and its cursor name their connection as parent.
  std::unique_ptr<TNxSQLCommand> command = c->CreateCommand();
  TNxSQLObject* cursor = command->SQLCursor();
  EXPECT_EQ(client.GetObjectType(command.get()), 3);
  EXPECT_EQ(UnicodeToAnsi(client.GetObjectName(command.get())),
            test::MonitorName("Command", command.get()));
  // The parent of both the command and its cursor is the connection: the cursor does not name the
  // command that owns it.
  EXPECT_EQ(client.GetParent(command.get()), obj);
  EXPECT_EQ(client.GetObjectType(cursor), 4);
  EXPECT_EQ(UnicodeToAnsi(client.GetObjectName(cursor)), test::MonitorName("Cursor", cursor));
  EXPECT_EQ(client.GetParent(cursor), obj);

  // Other objects have no name, type or parent.
  TNxSQLDriver driver;
  TMemSQLCursor memCursor(280);
  for (TNxSQLObject* other : {static_cast<TNxSQLObject*>(&driver), static_cast<TNxSQLObject*>(&memCursor)}) {
    EXPECT_EQ(client.GetObjectType(other), 0);
    EXPECT_EQ(client.GetObjectName(other), u"");
    EXPECT_EQ(client.GetParent(other), nullptr);
  }

  // The identity is the low 32 bits of the address, signed.
  EXPECT_EQ(TLumenoClient::ObjectID(reinterpret_cast<void*>(uintptr_t{0x12345678FFFFFFFE})), -2);
}

TEST(LumenoClient, TheMySQLConnectionCreatesTheMySQLClient) {
  std::unique_ptr<TNxSQLConnection> c = NewConnection();
  EXPECT_EQ(c->CreateLumenoClient()->ClassName(), "TMyLumenoClient");
}

// ---------------------------------------------------------------------------
// Reports, in child processes
// ---------------------------------------------------------------------------

// One call of SendSQLMonitorMsg and what the callback should receive.
struct TReport {
  // True for the report that opens an operation, false for the one that closes it.
  bool Before;
  int32_t EventType;
  const char16_t* Description;
  const char16_t* SQL;
  bool Failed;
  const char16_t* ErrorText;
  // Checked on end messages only; the 7 of the last entry shows that the count is passed through.
  int64_t RowsAffected;
  // Lines expected when a callback function is set; empty for an end that succeeded, since the
  // callback hears only starts and failures.
  std::vector<TTraceLine> Callback;
};

// Each start is followed directly by its end, and the test relies on this order to pair their
// numbers. The failed execute gives the callback just its error line, while the monitor also gets
// the description.
const TReport Reports[] = {
    {true, etConnect, u"Connect: user \"u\", server \"h\"", u"", false, u"", 0,
     {{16, "Connect: user \"u\", server \"h\""}}},
    {false, etConnect, u"", u"", false, u"", 0, {}},
    {true, etCommit, u"Commit: user \"u\", server \"h\"", u"", false, u"", 0,
     {{32, "Commit: user \"u\", server \"h\""}}},
    {false, etCommit, u"", u"", false, u"", 0, {}},
    {true, etExecute, u"Execute: select 1\r\n", u"select 1", false, u"", 0,
     {{2, "Execute: select 1\r\n"}}},
    {false, etExecute, u"Execute: select 1\r\n", u"", true, u"it went wrong", 0,
     {{4, "Error: it went wrong"}}},
    {true, etPrepare, u"Prepare: select 2", u"select 2", false, u"", 0, {{1, "Prepare: select 2"}}},
    {false, etPrepare, u"", u"", false, u"", 7, {}},
};

// The parameter tells whether a callback function is set. Without one the log stays empty, yet
// numbers are still drawn and the monitor still gets every report.
class TraceReports : public ::testing::TestWithParam<bool> {};

// The callback hears the start reports and the failures, once each; the
// monitor hears every report, the start-up message first, start and end
// tied by their number, the object named on the start.
TEST_P(TraceReports, ReachTheCallbackAndTheMonitor) {
  const bool withCallbackFunc = GetParam();
  TMonitorListener l;
  const int rc = RunInChild([&] {
    std::unique_ptr<TNxSQLConnection> c = NewConnection();
    TTraceLog log;
    // This has to come before the first report, which fixes the address for the whole process.
    test::SetMonitorAddress(*c, l.Port());
    test::TraceTo(*c, log, withCallbackFunc);
    std::vector<TTraceLine> expected;
    uint32_t id = 0;
    std::vector<uint32_t> ids;
    for (const TReport& r : Reports) {
      // A start goes in with 0 and gets its number back through the reference; the end that
      // follows passes the same number in again.
      if (r.Before) id = 0;
      c->SendSQLMonitorMsg(r.Before, r.EventType, r.Description, c.get(), r.SQL, {},
                           r.RowsAffected, r.Failed, r.ErrorText, id);
      ids.push_back(id);
      if (withCallbackFunc) expected.insert(expected.end(), r.Callback.begin(), r.Callback.end());
    }
    EXPECT_EQ(log.Get(), expected);
    // Four pairs share four numbers. They begin at 1 because the child process has a client of its
    // own that has reported nothing yet.
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 1, 2, 2, 3, 3, 4, 4}));
  });
  EXPECT_EQ(rc, 0);

  const std::vector<TWireMessage> all = ReceiveAll(l);
  // Eight reports plus the start-up and finish messages make ten. This is an ASSERT because the
  // checks below index into the list.
  ASSERT_EQ(all.size(), std::size(Reports) + 2);
  EXPECT_EQ(all[0].Type, 2);
  EXPECT_EQ(all[0].EventType, 0);
  EXPECT_EQ(all[0].Description, "DBXQEL monitoring is started");
  // readlink writes no terminating zero, so the buffer is cleared and its last byte is held back.
  char exe[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  // Only the file names are compared. A name without a slash is kept whole, because npos + 1 is 0.
  EXPECT_EQ(all[0].ExeName.substr(all[0].ExeName.rfind('/') + 1),
            std::string(exe).substr(std::string(exe).rfind('/') + 1));
  int32_t startID = 0;
  for (size_t i = 0; i < std::size(Reports); ++i) {
    const TReport& r = Reports[i];
    // Message 0 is the start-up message, so report i is found at i + 1.
    const TWireMessage& m = all[i + 1];
    SCOPED_TRACE(i);
    EXPECT_EQ(m.Type, r.Before ? 4 : 5);
    EXPECT_EQ(m.ProcessId, 0);
    EXPECT_EQ(m.EventType, r.EventType);
    EXPECT_EQ(m.Description, UnicodeToAnsi(r.Description));
    if (r.Before) {
      // Kept for the next round, where the end message must carry the same number.
      startID = m.EventID;
      EXPECT_EQ(m.ObjectType, 1);
      EXPECT_EQ(m.ObjectName.rfind("Connection (", 0), 0u) << m.ObjectName;
      // The number in the name is the object's identity, so a reader can match the name with the
      // ObjectID field.
      EXPECT_EQ(m.ObjectName, "Connection (" + std::to_string(m.ObjectID) + ")");
      EXPECT_EQ(m.ParentType, 0);
      EXPECT_EQ(m.ParentName, "");
      EXPECT_EQ(m.SQL, UnicodeToAnsi(r.SQL));
      EXPECT_TRUE(m.CallStack.empty());
    } else {
      EXPECT_EQ(m.EventID, startID);
      EXPECT_EQ(m.Failed, r.Failed ? 1 : 0);
      EXPECT_EQ(m.ErrorText, UnicodeToAnsi(r.ErrorText));
      EXPECT_EQ(m.RowsAffected, r.RowsAffected);
    }
  }
  EXPECT_EQ(all.back().Type, 1);
  EXPECT_EQ(all.back().Description, "DBXQEL monitoring is finished");
}

INSTANTIATE_TEST_SUITE_P(CallbackFunc, TraceReports, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "Set" : "Nil");
                         });

// Without a trace callback nothing is reported: no thread, no connection
// attempt, and the operations go on as without tracing.
TEST(TraceProcess, WithoutTraceCallbackNothingIsReported) {
  TMonitorListener l;
  const int rc = RunInChild([&] {
    // Counted before the connection exists, so a thread started by creating it would show up as
    // well.
    const int before = test::ThreadCount();
    std::unique_ptr<TNxSQLConnection> c = NewConnection();
    test::SetMonitorAddress(*c, l.Port());
    // A callback function alone does not turn tracing on: TraceTo is left out here, so there is no
    // trace callback to report to.
    c->SetDBXCallbackFunc(&DBXTraceCallbackFunc);
    uint32_t id = 0;
    c->SendSQLMonitorMsg(true, etExecute, u"Execute: x", c.get(), u"x", {}, 0, false, u"", id);
    TTransactionDesc desc{1, 0, xilREADCOMMITTED, 0};
    // The connection was never opened and the result is not looked at; what matters is that this
    // path reports nothing either.
    c->beginTransaction(desc);
    // An untouched id shows that no event number was drawn.
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(test::ThreadCount(), before);
    EXPECT_EQ(test::ThreadCount(SLumenoSenderThreadName), 0);
  });
  EXPECT_EQ(rc, 0);
  EXPECT_FALSE(l.HasPendingConnection(200));
}

// The first report fixes the monitor's address for the process.
TEST(TraceProcess, APortSetAfterTheFirstReportChangesNothing) {
  TMonitorListener first, second;
  const int rc = RunInChild([&] {
    std::unique_ptr<TNxSQLConnection> a = NewConnection();
    std::unique_ptr<TNxSQLConnection> b = NewConnection();
    TTraceLog log;
    test::TraceTo(*a, log);
    test::TraceTo(*b, log);
    test::SetMonitorAddress(*a, first.Port());
    uint32_t id = 0;
    a->SendSQLMonitorMsg(true, etCommit, u"one", a.get(), u"", {}, 0, false, u"", id);
    // The client has already started with the first port, so "two" must still arrive at the first
    // listener although b was given the second one.
    test::SetMonitorAddress(*b, second.Port());
    b->SendSQLMonitorMsg(true, etCommit, u"two", b.get(), u"", {}, 0, false, u"", id);
  });
  EXPECT_EQ(rc, 0);
  std::vector<std::string> texts;
  for (const TWireMessage& m : ReceiveAll(first)) texts.push_back(m.Description);
  EXPECT_EQ(texts, (std::vector<std::string>{"DBXQEL monitoring is started", "one", "two",
                                             "DBXQEL monitoring is finished"}));
  EXPECT_FALSE(second.HasPendingConnection(200));
}

// Ports the transport cannot take are refused instead of wrapping to
// another port; 0 stands for the default.
TEST(TraceProcess, PortsOutsideTheTcpRangeAreRefused) {
  const int rc = RunInChild([] {
    std::unique_ptr<TNxSQLConnection> c = NewConnection();
    TLumenoClient& client = c->GetLumeno();
    EXPECT_EQ(client.GetPort(), 1000);
    EXPECT_EQ(client.GetHost(), "");
    // Cut to 16 bits, 66536 would become 1000, the default port, and -1 would become 65535; both
    // must fail instead. The 0 at the end is accepted and GetPort returns it as 0.
    const std::pair<int64_t, TDBXResult> cases[] = {
        {2000, DBXERR_NONE}, {66536, DBXERR_INVALIDPARAM}, {-1, DBXERR_INVALIDPARAM},
        {65535, DBXERR_NONE}, {0, DBXERR_NONE}};
    int32_t port = client.GetPort();
    for (const auto& [value, result] : cases) {
      EXPECT_EQ(c->SetOption(coLumenoPort, value), result) << value;
      // The expected port moves only on success: after 66536 is refused, GetPort must still give
      // 2000.
      if (result == DBXERR_NONE) port = static_cast<int32_t>(value);
      else EXPECT_EQ(UnicodeToAnsi(c->ErrorMsg()), "Invalid SQL monitor port: " + IntToStr(value));
      EXPECT_EQ(client.GetPort(), port) << value;
    }
    // Setting options must not start the client; that is left to the first report.
    EXPECT_FALSE(client.Started());
  });
  EXPECT_EQ(rc, 0);
}

// The finish message at exit goes out only over a connection that is
// still open: finishing never opens one.
TEST(TraceProcess, TheFinishMessageNeedsAnOpenConnection) {
  for (const bool dropFirst : {false, true}) {
    SCOPED_TRACE(dropFirst);
    TMonitorListener l;
    // The pipe is made before the child so that both processes hold it; the parent uses it to
    // decide when the child may exit.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    test::TChild child([&] {
      std::unique_ptr<TNxSQLConnection> c = NewConnection();
      TTraceLog log;
      test::TraceTo(*c, log);
      test::SetMonitorAddress(*c, l.Port());
      uint32_t id = 0;
      c->SendSQLMonitorMsg(true, etCommit, u"Commit", c.get(), u"", {}, 0, false, u"", id);
      char byte = 0;
      // Blocks until the parent writes its byte. Returning earlier would let the finish message go
      // out before the parent has chosen whether to drop the connection.
      return read(go[0], &byte, 1) == 1 ? 0 : 1;
    });
    TWireMessage m;
    // The start-up message comes first and the commit second. Reading both before the connection
    // is dropped makes sure that no event is still waiting to be sent.
    ASSERT_TRUE(l.Next(m));
    ASSERT_TRUE(l.Next(m));
    EXPECT_EQ(m.Description, "Commit");
    if (dropFirst) l.CloseConnection();
    // Releases the child only after the connection has been dropped, so its exit meets the state
    // under test.
    ASSERT_EQ(write(go[1], "x", 1), 1);
    EXPECT_EQ(child.Wait(20000), 0);
    const std::vector<TWireMessage> rest = ReceiveAll(l, 500);
    if (dropFirst) {
      EXPECT_TRUE(rest.empty());
      EXPECT_FALSE(l.HasPendingConnection(200));
    } else {
      ASSERT_EQ(rest.size(), 1u);
      EXPECT_EQ(rest[0].Description, "DBXQEL monitoring is finished");
    }
    // Holds in both rounds: a dropped connection is not replaced by a second one.
    EXPECT_EQ(l.Connections(), 1);
    close(go[0]);
    close(go[1]);
  }
}

// Connections reporting their first events at the same moment share one
// client, one monitor and one sender.
TEST(TraceProcess, FirstReportsAtOnceShareOneClientAndOneSender) {
  TMonitorListener l;
  constexpr int threads = 8;
  const int rc = RunInChild([&] {
    std::vector<std::unique_ptr<TNxSQLConnection>> conns;
    // Created one after another on this thread, so that only the first reports run against each
    // other.
    for (int t = 0; t < threads; ++t) conns.push_back(NewConnection());
    TTraceLog log;
    for (auto& c : conns) test::TraceTo(*c, log);
    // One slot per thread, sized in advance, so the producers write to separate elements and need
    // no lock.
    std::vector<TLumenoClient*> clients(threads);
    std::barrier sync(threads);
    {
      // The jthreads join at the end of this block, so clients and log are complete before they
      // are checked.
      std::vector<std::jthread> producers;
      for (int t = 0; t < threads; ++t)
        producers.emplace_back([&, t] {
          TNxSQLConnection& c = *conns[static_cast<size_t>(t)];
          // One thread sets the address, and does so before the barrier. No thread can report
          // until all have arrived, so the address is in place before any first report.
          if (t == 0) test::SetMonitorAddress(c, l.Port());
          sync.arrive_and_wait();
          uint32_t id = 0;
          c.SendSQLMonitorMsg(true, etExecute, u"Execute: x", &c, u"x", {}, 0, false, u"", id);
          clients[static_cast<size_t>(t)] = &c.GetLumeno();
        });
    }
    // All eight pointers must equal the first one, which means that no thread got a client of its
    // own.
    EXPECT_EQ(std::count(clients.begin(), clients.end(), clients[0]), threads);
    EXPECT_EQ(test::ThreadCount(SLumenoSenderThreadName), 1);
    EXPECT_EQ(log.Get().size(), static_cast<size_t>(threads));
  });
  EXPECT_EQ(rc, 0);
  int startups = 0;
  // A set, because the order in which the threads draw numbers is not fixed. A number given out
  // twice would leave fewer than eight entries and fail the comparison.
  std::set<int32_t> ids;
  for (const TWireMessage& m : ReceiveAll(l)) {
    if (m.Type == 2) ++startups;
    if (m.Type == 4) ids.insert(m.EventID);
  }
  EXPECT_EQ(startups, 1);
  EXPECT_EQ(ids, (std::set<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(l.Connections(), 1);
}

}  // namespace
}  // namespace nx
