/*
 * Drives a monitor that numbers each event during the caller's call and leaves the writing to a
 * single sender thread, then reads what reached a listener owned by the test. A test sets caption,
 * host and port, sends events, and takes messages back in wire order with Next: type 2 is the
 * startup message, 4 a start report, 5 an end report and 1 the finish message. Retry tests replace
 * the clock and transport to control time and connection failures. The process-wide monitor runs
 * in child processes, so its sender thread and exit handling can be observed from outside.
 */
#include "lumeno/Lumeno.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "lumeno/LumenoTestUtil.h"
#include "support/ChildProcess.h"
#include "support/MonitorListener.h"

namespace nx {
namespace {

using test::TChild;
using test::ThreadCount;
using test::TCountingVio;
using test::TMonitorListener;
using test::TTestPacker;
using test::TWireMessage;

// The kernel separates the arguments in this file with NUL bytes, so reading up to the first NUL
// gives argv[0] as the process was started, spaces included. The startup message must report the
// same text as ExeName.
std::string CommandLineFirstItem() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string first;
  std::getline(in, first, '\0');
  return first;
}

// The port comes from the listener, so the listener must exist first; call this before the first
// event, because that event opens the connection.
void Configure(TLumeno& m, const TMonitorListener& l) {
  m.SetCaption(u"DBXQEL");
  m.SetHost(TMonitorListener::Host());
  m.SetPort(l.Port());
}

// Waits until the sender has taken every queued message.
void WaitDrained(const TLumeno& m) {
  // Gives up after 500 rounds of 10 ms, about five seconds, so a stuck sender fails the test
  // instead of hanging it.
  for (int i = 0; i < 500 && m.QueuedCount() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A fatal assertion leaves only this helper; the calling test goes on after it.
  ASSERT_EQ(m.QueuedCount(), 0);
}

TMonitorEvent Execute(std::u16string sql) {
  TMonitorEvent e;
  e.EventType = etExecute;
  e.Description = u"Execute: " + sql + u"\r\n";
  // Moved only after Description has copied the text; in the other order the description would
  // lose its SQL.
  e.SQL = std::move(sql);
  e.ObjectID = 42;
  e.ObjectName = u"Cursor (42)";
  e.ObjectType = otCursor;
  e.ParentID = 7;
  e.ParentName = u"Connection (7)";
  e.ParentType = otConnection;
  return e;
}

// A monitor whose connection attempts the test controls.
class TTestLumeno : public TLumeno {
 public:
  // The packer created below takes ownership of this pointer, so a monitor may create only one
  // packer from it. Tests set the failure flags and read the counters through the same pointer
  // while that packer lives.
  TCountingVio* Vio = new TCountingVio;

 protected:
  std::unique_ptr<TSocketMessagePacker> CreatePacker() override {
    return std::make_unique<TTestPacker>(Vio);
  }
};

TEST(Monitor, FirstEventFollowsTheStartupMessageAndEventsAreNumberedFromOne) {
  // Declared before the monitor, here and in the other tests, so that it is destroyed after it and
  // outlives the monitor's connection.
  TMonitorListener l;
  TLumeno m;
  Configure(m, l);
  m.SetTickCountFunc(&test::TestTick);
  test::GTestTick = 12345;

  TMonitorEvent e1 = Execute(u"select 1");
  e1.Params = {{u"1", u"String[5]", u"IN", u"'abc'"}};
  m.SendEventStart(e1);
  EXPECT_EQ(e1.EventID, 1u);
  // The first producer waited for the sender's first connection.
  EXPECT_TRUE(l.HasPendingConnection(0));

  TWireMessage w;
  ASSERT_TRUE(l.Next(w));
  EXPECT_EQ(w.Type, 2);
  EXPECT_EQ(w.ProcessId, 0);
  EXPECT_EQ(w.EventType, 0);
  EXPECT_EQ(w.Description, "DBXQEL monitoring is started");
  EXPECT_EQ(w.ExeName, CommandLineFirstItem());
  // The startup message and the event that caused the connection go out on a fresh connection
  // without probes; later messages are preceded by them.
  EXPECT_EQ(l.ProbesBeforeLast(), 0);

  ASSERT_TRUE(l.Next(w));
  EXPECT_EQ(w.Type, 4);
  EXPECT_EQ(l.ProbesBeforeLast(), 0);
  EXPECT_EQ(w.EventID, 1);
  // Enumerators travel as numbers: etExecute is 10 here, and below otCursor is 4 and otConnection
  // is 1.
  EXPECT_EQ(w.EventType, 10);
  EXPECT_EQ(w.Time, 12345u);
  EXPECT_EQ(w.Description, "Execute: select 1\r\n");
  EXPECT_EQ(w.SQL, "select 1");
  EXPECT_EQ(w.ObjectID, 42);
  EXPECT_EQ(w.ObjectName, "Cursor (42)");
  EXPECT_EQ(w.ObjectType, 4);
  EXPECT_EQ(w.ParentID, 7);
  EXPECT_EQ(w.ParentName, "Connection (7)");
  EXPECT_EQ(w.ParentType, 1);
  ASSERT_EQ(w.Params.size(), 1u);
  EXPECT_EQ(w.Params[0], (test::TWireParam{"1", "String[5]", "IN", "'abc'"}));
  EXPECT_TRUE(w.CallStack.empty());

  TMonitorEvent e2 = Execute(u"select 2");
  m.SendEventStart(e2);
  EXPECT_EQ(e2.EventID, 2u);
  test::GTestTick = 12400;
  // An end report that was never numbered takes the last number.
  TMonitorEvent unnumbered;
  unnumbered.EventType = etCommit;
  m.SendEventEnd(unnumbered);
  // The copy keeps EventID 1, so this report belongs to the first event although 2 is the last
  // number given out.
  TMonitorEvent end1 = e1;
  end1.Failed = true;
  end1.ErrorText = u"boom";
  end1.RowsAffected = 3;
  m.SendEventEnd(end1);

  struct TWant {
    int32_t Type, EventID;
  };
  for (TWant want : {TWant{4, 2}, TWant{5, 2}, TWant{5, 1}}) {
    ASSERT_TRUE(l.Next(w));
    EXPECT_EQ(w.Type, want.Type);
    EXPECT_EQ(w.EventID, want.EventID);
    // On an open connection each message follows two probes.
    EXPECT_EQ(l.ProbesBeforeLast(), 2);
  }
  // After the loop w still holds the last message, the end of event 1, which shows the moved clock
  // and not the 12345 of its start.
  EXPECT_EQ(w.Time, 12400u);
  EXPECT_EQ(w.Failed, 1);
  EXPECT_EQ(w.ErrorText, "boom");
  EXPECT_EQ(w.RowsAffected, 3);
  EXPECT_EQ(w.Params.size(), 1u);
  EXPECT_EQ(l.Connections(), 1);
}

TEST(Monitor, StartupIsSentOnceAndFinishClosesTheConnection) {
  TMonitorListener l;
  TLumeno m;
  Configure(m, l);
  m.Startup();
  TMonitorEvent e = Execute(u"select 1");
  // Produces both a start and an end report. Since Startup was already called, the event must not
  // bring a second startup message.
  m.SendEvent(e);
  m.Finish();

  TWireMessage w;
  ASSERT_TRUE(l.Next(w));
  EXPECT_EQ(w.Type, 2);
  ASSERT_TRUE(l.Next(w));
  EXPECT_EQ(w.Type, 4);
  ASSERT_TRUE(l.Next(w));
  EXPECT_EQ(w.Type, 5);
  ASSERT_TRUE(l.Next(w));
  EXPECT_EQ(w.Type, 1);
  EXPECT_EQ(w.EventType, 1);
  EXPECT_EQ(w.Description, "DBXQEL monitoring is finished");
  EXPECT_EQ(l.ProbesBeforeLast(), 1);
  EXPECT_TRUE(l.WaitPeerClosed());
  EXPECT_FALSE(l.Next(w, 200));
}

TEST(Monitor, FinishAloneOpensNoConnection) {
  TMonitorListener l;
  {
    // The inner scope also runs the destructor before the check, so neither Finish nor destruction
    // may connect.
    TLumeno m;
    Configure(m, l);
    m.Finish();
  }
  EXPECT_FALSE(l.HasPendingConnection(100));
}

// The monitor cannot be reached: messages are dropped, and no new attempt is
// made before the pause has passed; then the connection opens with the
// start-up message. Attempts that fail and attempts that raise alike.
TEST(Monitor, RetriesAfterThePauseWhenTheMonitorCannotBeReached) {
  for (bool raise : {false, true}) {
    SCOPED_TRACE(raise ? "raising attempt" : "refused attempt");
    TMonitorListener l;
    TTestLumeno m;
    Configure(m, l);
    m.SetTickCountFunc(&test::TestTick);
    (raise ? m.Vio->Raise : m.Vio->Refuse) = true;
    // The clock decides when a retry is due. The first attempt fails at 1000; at 2000 only 1000
    // ticks have passed, so the event is dropped and Connects stays 1; at 7000, 6000 ticks have
    // passed and the second attempt is made.
    test::GTestTick = 1000;

    TMonitorEvent e1 = Execute(u"lost 1");
    m.SendEventStart(e1);
    // The sender must have taken this message before the clock moves on, or it would handle it
    // under the later time.
    WaitDrained(m);
    EXPECT_EQ(m.Vio->Connects.load(), 1);

    test::GTestTick = 2000;
    TMonitorEvent e2 = Execute(u"lost 2");
    m.SendEventStart(e2);
    WaitDrained(m);
    EXPECT_EQ(m.Vio->Connects.load(), 1);

    test::GTestTick = 7000;
    m.Vio->Raise = false;
    m.Vio->Refuse = false;
    TMonitorEvent e3 = Execute(u"sent");
    m.SendEventStart(e3);
    TWireMessage w;
    ASSERT_TRUE(l.Next(w));
    EXPECT_EQ(w.Type, 2);
    ASSERT_TRUE(l.Next(w));
    // Dropped events keep their numbers: the two lost ones used 1 and 2.
    EXPECT_EQ(w.EventID, 3);
    EXPECT_EQ(w.SQL, "sent");
    EXPECT_EQ(m.Vio->Connects.load(), 2);
  }
}

TEST(Monitor, ReconnectsWithTheStartupMessageAfterTheMonitorDropsTheConnection) {
  TMonitorListener l;
  TLumeno m;
  Configure(m, l);
  TMonitorEvent e = Execute(u"first");
  m.SendEventStart(e);
  TWireMessage w;
  ASSERT_TRUE(l.Next(w));
  ASSERT_TRUE(l.Next(w));
  EXPECT_EQ(w.EventID, 1);
  l.CloseConnection();

  // Messages taken before the loss is seen may be lost; one of the next few
  // arrives over a new connection, after the start-up message.
  bool arrived = false;
  for (int i = 0; i < 20 && !arrived; ++i) {
    TMonitorEvent next = Execute(u"again");
    m.SendEventStart(next);
    WaitDrained(m);
    arrived = l.Next(w, 200);
  }
  ASSERT_TRUE(arrived);
  EXPECT_EQ(l.Connections(), 2);
  EXPECT_EQ(w.Type, 2);
  ASSERT_TRUE(l.Next(w));
  EXPECT_EQ(w.SQL, "again");
}

TEST(Monitor, ConcurrentProducersGetDistinctNumbersAndOneSender) {
  TMonitorListener l;
  TLumeno m;
  Configure(m, l);
  constexpr int threads = 8, perThread = 100;
  std::vector<std::vector<uint32_t>> ids(threads);
  std::barrier start(threads);
  {
    // Leaving this scope joins the threads, so ids can be read afterwards without a lock; each
    // thread appends only to its own vector.
    std::vector<std::jthread> producers;
    for (int t = 0; t < threads; ++t)
      producers.emplace_back([&, t] {
        start.arrive_and_wait();
        for (int i = 0; i < perThread; ++i) {
          TMonitorEvent e = Execute(u"x");
          m.SendEventStart(e);
          ids[t].push_back(e.EventID);
        }
      });
  }
  std::set<uint32_t> all;
  for (const auto& v : ids) all.insert(v.begin(), v.end());
  // 800 distinct numbers with lowest 1 and highest 800 leave no room for a gap or a repeat.
  EXPECT_EQ(all.size(), static_cast<size_t>(threads * perThread));
  EXPECT_EQ(*all.begin(), 1u);
  EXPECT_EQ(*all.rbegin(), static_cast<uint32_t>(threads * perThread));

  // Whatever arrives (the ring may drop some) arrives once, over one
  // connection.
  std::set<int32_t> seen;
  TWireMessage w;
  while (l.Next(w, 500)) {
    if (w.Type == 4) {
      EXPECT_TRUE(seen.insert(w.EventID).second) << w.EventID;
    }
  }
  EXPECT_FALSE(seen.empty());
  EXPECT_EQ(l.Connections(), 1);
}

// ---------------------------------------------------------------------------
// The process-wide monitor, in child processes
// ---------------------------------------------------------------------------

void ConfigureProcessWide(int Port) {
  TLumeno& m = GetLumeno();
  m.SetCaption(u"DBXQEL");
  m.SetHost(TMonitorListener::Host());
  m.SetPort(Port);
}

TEST(ProcessWideMonitor, WithoutEventsStartsNoThreadAndOpensNoConnection) {
  TMonitorListener l;
  TChild child([&] {
    // Counted before GetLumeno is first called in the child, so a thread started by creating or
    // configuring the monitor would show up. The lambda's result is what Wait returns, and 0 means
    // success.
    const int before = ThreadCount();
    ConfigureProcessWide(l.Port());
    RegisterLumenoFinalizer([] { GetLumeno().Finish(); });
    return ThreadCount() == before && ThreadCount(SLumenoSenderThreadName) == 0 ? 0 : 1;
  });
  EXPECT_EQ(child.Wait(20000), 0);
  EXPECT_FALSE(l.HasPendingConnection(100));
}

TEST(ProcessWideMonitor, ThreadsStartingAtOnceGetOneMonitorAndOneSender) {
  TMonitorListener l;
  TChild child([&] {
    constexpr int threads = 8;
    std::vector<TLumeno*> seen(threads);
    std::barrier sync(threads);
    {
      std::vector<std::jthread> producers;
      for (int t = 0; t < threads; ++t)
        producers.emplace_back([&, t] {
          // The barrier is used three times: to make all threads ask for the monitor at once, to
          // let every thread get its pointer before thread 0 configures it, and to have the
          // settings in place before any event is sent.
          sync.arrive_and_wait();
          seen[t] = &GetLumeno();
          sync.arrive_and_wait();
          if (t == 0) ConfigureProcessWide(l.Port());
          sync.arrive_and_wait();
          TMonitorEvent e = Execute(u"x");
          seen[t]->SendEventStart(e);
        });
    }
    if (std::count(seen.begin(), seen.end(), &GetLumeno()) != threads) return 1;
    if (ThreadCount(SLumenoSenderThreadName) != 1) return 2;
    return 0;
  });
  std::set<int32_t> ids;
  TWireMessage w;
  while (l.Next(w, 1000))
    if (w.Type == 4) ids.insert(w.EventID);
  EXPECT_EQ(child.Wait(20000), 0);
  EXPECT_EQ(ids.size(), 8u);
  EXPECT_EQ(l.Connections(), 1);
}

TEST(ProcessWideMonitor, ExitSendsTheFinishMessageAndEnds) {
  TMonitorListener l;
  TChild child([&] {
    ConfigureProcessWide(l.Port());
    // Nothing in the child calls Finish directly. The registered finalizer does so at exit, and
    // the queued reports must still go out ahead of the finish message.
    RegisterLumenoFinalizer([] { GetLumeno().Finish(); });
    GetLumeno().Startup();
    TMonitorEvent e = Execute(u"select 1");
    GetLumeno().SendEvent(e);
    return 0;
  });
  std::vector<int32_t> types;
  TWireMessage w;
  while (l.Next(w, 2000)) types.push_back(w.Type);
  EXPECT_EQ(types, (std::vector<int32_t>{2, 4, 5, 1}));
  EXPECT_EQ(child.Wait(20000), 0);
}

// The monitor accepts and never reads: thousands of reports return without
// waiting for it (the ring drops what it cannot hold), and the process still
// ends.
TEST(ProcessWideMonitor, AStalledMonitorNeverHoldsUpReportsOrTheExit) {
  TMonitorListener l;
  constexpr int events = 5000;
  TChild child([&] {
    ConfigureProcessWide(l.Port());
    RegisterLumenoFinalizer([] { GetLumeno().Finish(); });
    // Each start report carries this text twice, in Description and SQL: 5000 events make 200
    // million characters, far more than socket buffers hold, so the sender is bound to stall.
    const std::u16string sql(20000, u'x');
    for (int i = 0; i < events; ++i) {
      TMonitorEvent e = Execute(sql);
      GetLumeno().SendEvent(e);
    }
    // Numbers are given out even to events the ring drops, so the last one must equal the number
    // of calls.
    return GetLumeno().GetLastEventID() == events ? 0 : 1;
  });
  EXPECT_TRUE(l.AcceptOnly(20000));
  EXPECT_EQ(child.Wait(60000), 0);
}

}  // namespace
}  // namespace nx
