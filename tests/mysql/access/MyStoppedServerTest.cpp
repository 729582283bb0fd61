// A server that stops answering (as under SIGSTOP), stood for by a frozen
// loopback relay: each wait for it ends after the time-out it was given, in
// Direct mode and over the vendor's client library.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "MyAccessServer.h"
#include "support/LoopbackRelay.h"

namespace nx {
namespace {

using Clock = std::chrono::steady_clock;
using test::TAccessMode;

constexpr int32_t Timeout = 2;
// What a wait may take beyond its time-out.
constexpr double Slack = 3.0;

// A relay and a connection through it, on the heap: a wait that never ends
// keeps them (they are left behind rather than freed under it).
struct TStoppedRig {
  test::LoopbackRelay Relay;
  TMySQLConnection Conn;
  explicit TStoppedRig(const test::ServerEnv& Env) : Relay(Env.Host, Env.Port) {}
};

class MyStoppedServer : public test::ServerTest, public ::testing::WithParamInterface<TAccessMode> {
 protected:
  std::shared_ptr<TStoppedRig> NewRig() {
    auto rig = std::make_shared<TStoppedRig>(Env());
    EXPECT_TRUE(rig->Relay.Listening());
    test::ConfigureAccess(rig->Conn, GetParam());
    rig->Conn.SetProp(prServer, Variant(std::u16string(u"127.0.0.1")));
    rig->Conn.SetProp(prPort, Variant(int32_t{rig->Relay.Port()}));
    rig->Conn.SetProp(prConnectionTimeout, Variant(Timeout));
    return rig;
  }

  // Runs Step, which must fail, on a thread of its own and checks that it
  // ends within the time-out and the slack. A step that hangs fails the
  // test and is left running with its rig.
  void ExpectGivenUp(const char* what, std::shared_ptr<TStoppedRig> rig,
                     std::function<void(TStoppedRig&)> Step) {
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> failed = done->get_future();
    const auto start = Clock::now();
    std::thread([rig, Step, done]() mutable {
      bool threw = false;
      try {
        Step(*rig);
      } catch (const Exception&) {
        threw = true;
      }
      // The test's own reference frees the rig: a detached thread must not
      // run its destructor while the program may be ending.
      rig.reset();
      Step = nullptr;
      done->set_value(threw);
    }).detach();
    const auto limit = std::chrono::duration<double>(Timeout + Slack + 3.0);
    if (failed.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << what << " still waits after " << limit.count() << " s";
      new std::shared_ptr<TStoppedRig>(rig);  // never freed under the waiting step
      return;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_TRUE(failed.get()) << what << " succeeded";
    EXPECT_LE(seconds, Timeout + Slack) << what;
  }
};

TEST_P(MyStoppedServer, EachWaitEndsAfterTheTimeout) {
  {
    auto rig = NewRig();
    rig->Relay.Freeze();
    ExpectGivenUp("connect", rig, [](TStoppedRig& r) { r.Conn.Connect(u""); });
  }
  {
    auto rig = NewRig();
    rig->Conn.Connect(u"");
    test::Exec(rig->Conn, u"SELECT 1");
    rig->Relay.Freeze();
    ExpectGivenUp("ping", rig, [](TStoppedRig& r) { r.Conn.Ping(); });
  }
  {
    auto rig = NewRig();
    rig->Conn.Connect(u"");
    test::Exec(rig->Conn, u"SELECT 1");
    rig->Relay.Freeze();
    ExpectGivenUp("statement", rig, [](TStoppedRig& r) {
      TMySQLCommand cmd;
      cmd.SetConnection(&r.Conn);
      cmd.SetProp(prCommandTimeout, Variant(Timeout));
      cmd.SetSQL(u"SELECT 1");
      cmd.Execute();
    });
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, MyStoppedServer, ::testing::Values(test::amDirect, test::amClient),
                         [](const auto& info) { return test::AccessModeName(info.param); });

}  // namespace
}  // namespace nx
