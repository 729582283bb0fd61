/*
 * Tests a transport's asynchronous receive over a real loopback connection, then the transport
 * that forwards to a user-supplied I/O handler, the handler's base class and the authentication
 * stub. In the receive tests the server end sends or closes, the callback runs on the transport's
 * receive thread, and the test polls shared state with WaitUntil. That state is atomic or guarded
 * by a mutex. The handler tests use a single thread and an in-memory connection, which they
 * inspect through the pointer the handler keeps to its latest handle.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "transport/NxSspi.h"
#include "transport/NxVioTcp.h"
#include "transport/TestPeer.h"

namespace nx {
namespace {

using namespace std::chrono_literals;
using test::TFd;
using test::TListener;

// A connected TCP transport and the server end of its connection.
struct TConnectedPair {
  // The order of the members matters: Vio takes its port from Listener, which must therefore be
  // constructed first. Destruction runs the other way, so the server end goes first and the
  // listener last.
  TListener Listener;
  TNxVioTcp Vio{"127.0.0.1", Listener.Port(), ivIPv4};
  TFd Server;
  // One thread can do both steps, because the system completes a TCP handshake on a listening
  // socket before the connection is accepted.
  TConnectedPair() {
    Vio.Connect();
    Server = Listener.Accept();
  }
};

// Waits until a condition holds or the time runs out.
template <class F>
bool WaitUntil(F cond, std::chrono::milliseconds limit = 3000ms) {
  // The condition is tested before the clock, so it runs at least once, and once more after the
  // last sleep. The steady clock keeps the limit unaffected by changes of the system time.
  auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(AsyncReceive, EachBeginReceiveYieldsOneCallback) {
  TConnectedPair p;
  TBytes buffer(16);
  std::atomic<int> calls{0};
  std::atomic<int32_t> received{0};
  std::atomic<bool> onOtherThread{false};
  const auto mainThread = std::this_thread::get_id();
  auto callback = [&](IWvAsyncResult* r) {
    EXPECT_EQ(r, nullptr);
    onOtherThread = std::this_thread::get_id() != mainThread;
    received = p.Vio.EndReceive(r);
    // Counted last: once the test sees the new count, the values stored above are visible to it as
    // well.
    ++calls;
  };
  // Offset 2 and at most 10 bytes: the five bytes of "hello" land in buffer[2] to buffer[6], and
  // EndReceive reports 5, not the 10 asked for.
  EXPECT_EQ(p.Vio.BeginReceive(buffer, 2, 10, callback, nullptr), nullptr);
  p.Server.SendAll(std::string("hello"));
  ASSERT_TRUE(WaitUntil([&] { return calls == 1; }));
  EXPECT_TRUE(onOtherThread);
  EXPECT_EQ(received, 5);
  EXPECT_EQ(std::string(buffer.begin() + 2, buffer.begin() + 7), "hello");

  // These bytes arrive while no receive is pending. They must stay unread until the next
  // BeginReceive, which delivers them at offset 0.
  p.Server.SendAll(std::string("more"));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(calls, 1) << "no callback without a new BeginReceive";
  p.Vio.BeginReceive(buffer, 0, 16, callback, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return calls == 2; }));
  EXPECT_EQ(received, 4);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 4), "more");
}

TEST(AsyncReceive, Misuse) {
  TConnectedPair p;
  TBytes buffer(8);
  // The cases run in this order on the same p: ending a receive that was never begun, beginning a
  // second one while the first is pending, and a range beyond the buffer.
  const std::function<void()> misuses[] = {
      [&] { p.Vio.EndReceive(nullptr); },
      [&] {
        p.Vio.BeginReceive(buffer, 0, 8, [](IWvAsyncResult*) {}, nullptr);
        p.Vio.BeginReceive(buffer, 0, 8, [](IWvAsyncResult*) {}, nullptr);
      },
      [&] {
        // A pair of its own is needed, since p still has a receive pending from the case before
        // and would fail for that reason. Here 2 + 3 = 5 exceeds the 4 bytes of the buffer.
        TBytes small(4);
        TConnectedPair q;
        q.Vio.BeginReceive(small, 2, 3, [](IWvAsyncResult*) {}, nullptr);
      },
  };
  for (const auto& misuse : misuses) {
    try {
      misuse();
      // Reached only when the misuse did not throw. SocketException is caught before Exception
      // because the more general handler would otherwise take it too.
      ADD_FAILURE() << "no exception";
    } catch (const SocketException&) {
      ADD_FAILURE() << "not the base exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), SIOError);
    }
  }
}

TEST(AsyncReceive, PeerCloseEndsTheReceiveQuietly) {
  TConnectedPair p;
  TBytes buffer(8);
  // Starts at -1 so that the expected result of 0, the end of the stream, differs from a callback
  // that has not run yet.
  std::atomic<int32_t> received{-1};
  std::atomic<bool> raised{false};
  p.Vio.BeginReceive(buffer, 0, 8,
                     [&](IWvAsyncResult* r) {
                       try {
                         received = p.Vio.EndReceive(r);
                       } catch (...) {
                         raised = true;
                       }
                     },
                     nullptr);
  p.Server.Reset();
  ASSERT_TRUE(WaitUntil([&] { return received != -1 || raised; }));
  EXPECT_EQ(received, 0);
  EXPECT_FALSE(raised);
  EXPECT_TRUE(WaitUntil([&] { return !p.Vio.GetConnected(); }))
      << "the ended receive thread closes the transport";
}

TEST(AsyncReceive, NonBlockingCallsTheHandlerUntilSwitchedOff) {
  // Declared before the transport: its receive thread may still call the
  // handler while the transport closes.
  std::atomic<int> calls{0};
  // Written on the receive thread and read by the test, so each access holds m.
  std::string got;
  std::mutex m;
  TConnectedPair p;
  p.Vio.SetOnAsyncReceive([&](TObject* sender) {
    EXPECT_EQ(sender, &p.Vio);
    uint8_t b[16];
    int32_t n = p.Vio.ReadNoWait(b, 0, 16);
    std::lock_guard lock(m);
    // A negative result adds nothing; cast to size_t unclamped it would become a huge length.
    got.append(reinterpret_cast<char*>(b), static_cast<size_t>(std::max(n, 0)));
    ++calls;
  });
  p.Vio.SetNonBlocking(true);
  EXPECT_TRUE(p.Vio.GetNonBlocking());
  p.Server.SendAll(std::string("abc"));
  // Compares the collected text and not the number of calls, since TCP may deliver "abc" in
  // several pieces.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(m);
    return got == "abc";
  }));
  p.Vio.SetNonBlocking(false);
  int before = calls;
  p.Server.SendAll(std::string("def"));
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(calls, before) << "no calls after switching off";
  // "def" was sent while the mode was off and is still unread, so switching it on again must
  // deliver it without further data from the server.
  p.Vio.SetNonBlocking(true);
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(m);
    return got == "abcdef";
  }));
}

TEST(AsyncReceive, CloseEndsAPendingReceive) {
  for (bool fromCallback : {false, true}) {
    SCOPED_TRACE(fromCallback ? "closed in the callback" : "closed by the owner");
    TConnectedPair p;
    TBytes buffer(8);
    std::atomic<bool> called{false};
    int closed = 0;
    // One notification is expected in both runs. When the callback closes the transport, the Close
    // below is the second one and must not notify again.
    p.Vio.SetOnClose([&](TObject*) { ++closed; });
    p.Vio.BeginReceive(buffer, 0, 8,
                       [&](IWvAsyncResult*) {
                         if (fromCallback) p.Vio.Close();  // must not wait for itself
                         called = true;
                       },
                       nullptr);
    if (fromCallback) {
      p.Server.SendAll(std::string("x"));
      ASSERT_TRUE(WaitUntil([&] { return called.load(); }));
    }
    // In the run without the callback the receive is still waiting and the server sends nothing,
    // so Close itself has to end the wait.
    auto start = std::chrono::steady_clock::now();
    p.Vio.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_FALSE(p.Vio.GetConnected());
    EXPECT_EQ(closed, 1);
  }
}

TEST(AsyncReceive, StopAsyncEndsTheThreadOnTheNextWake) {
  TConnectedPair p;
  TBytes buffer(8);
  std::atomic<int> calls{0};
  p.Vio.BeginReceive(buffer, 0, 8, [&](IWvAsyncResult*) { ++calls; }, nullptr);
  // The request alone does not wake the waiting thread. The byte sent next does, and the thread
  // must then close the transport without calling back.
  p.Vio.StopAsync();
  p.Server.SendAll(std::string("x"));
  EXPECT_TRUE(WaitUntil([&] { return !p.Vio.GetConnected(); }));
  EXPECT_EQ(calls, 0);
}

// ---------------------------------------------------------------------------
// I/O handlers
// ---------------------------------------------------------------------------

// The connection object of the in-memory handler.
class TMemoryConnection : public TObject {
 public:
  // The test queues bytes here and ReadNoWait takes them from the front; Sent collects what Write
  // is given.
  std::deque<uint8_t> Incoming;
  TBytes Sent;
  int32_t Timeout = 0;
  bool Secure = false;
  int Disconnects = 0;
};

// A handler over memory that overrides what the transport uses, except Read.
class TMemoryHandler : public TNxIOHandler {
 public:
  std::string Server;
  int32_t Port = 0;
  std::string CA;
  std::string SSHHost;
  bool HttpProxyAttached = true;
  // Not owned: Connect hands the object to the transport. The tests read it after Close too, so
  // they rely on the transport keeping a disconnected handle until the next Connect.
  TMemoryConnection* Last = nullptr;

  std::unique_ptr<TObject> Connect(const std::string& server, int32_t port, THttpOptions* http,
                                   TProxyOptions*, TSSLOptions* ssl, TSSHOptions* ssh,
                                   TIPVersion) override {
    Server = server;
    Port = port;
    CA = ssl->CA;
    SSHHost = ssh->Hostname;
    // Asking for the proxy options throws when none are attached, which is how the handler finds
    // out what it was given. Like ssl and ssh, http must not be null here.
    try {
      http->GetProxyOptions();
    } catch (const ArgumentException&) {
      HttpProxyAttached = false;
    }
    auto c = std::make_unique<TMemoryConnection>();
    Last = c.get();
    return c;
  }
  void Disconnect(TObject* h) override { ++Conn(h).Disconnects; }
  int32_t ReadNoWait(TObject* h, uint8_t* buf, int32_t off, int32_t count) override {
    auto& q = Conn(h).Incoming;
    // Never waits: an empty queue gives 0. With six bytes queued and a count of 2 it returns 2 and
    // leaves four.
    int32_t n = std::min<int32_t>(count, static_cast<int32_t>(q.size()));
    std::copy_n(q.begin(), n, buf + off);
    q.erase(q.begin(), q.begin() + n);
    return n;
  }
  int32_t Write(TObject* h, const uint8_t* buf, int32_t off, int32_t count) override {
    Conn(h).Sent.insert(Conn(h).Sent.end(), buf + off, buf + off + count);
    return count;
  }
  // Ignores the time-out and answers at once from the state of the queue.
  bool WaitForData(TObject* h, int32_t) override { return !Conn(h).Incoming.empty(); }
  int32_t GetTimeout(TObject* h) override { return Conn(h).Timeout; }
  void SetTimeout(TObject* h, int32_t v) override { Conn(h).Timeout = v; }
  bool GetIsSecure(TObject* h) override { return Conn(h).Secure; }
  void SetIsSecure(TObject* h, bool v) override { Conn(h).Secure = v; }

 private:
  // The cast is unchecked, so h must be a handle made by Connect above, never null.
  static TMemoryConnection& Conn(TObject* h) { return *static_cast<TMemoryConnection*>(h); }
};

TEST(TNxVioHandler, BeforeConnectNothingReachesTheHandler) {
  TMemoryHandler handler;
  TNxVioHandler vio("db", 3306, &handler, nullptr, nullptr, nullptr, nullptr, ivIPv4);
  uint8_t b[4] = {};
  EXPECT_EQ(vio.ReadNoWait(b, 0, 4), 0);
  EXPECT_EQ(vio.Read(b, 0, 4), 0);
  EXPECT_EQ(vio.Write(b, 0, 4), 0);
  EXPECT_EQ(vio.WriteNoWait(b, 0, 4), 0);
  EXPECT_FALSE(vio.WaitForData(0));
  EXPECT_FALSE(vio.GetIsSecure());
  vio.SetTimeout(7);
  EXPECT_EQ(vio.GetTimeout(), 7);
  EXPECT_EQ(vio.GetReceiveTimeout(), 7);
  // Still null, so Connect was never called. The time-out of 7 read back above therefore came from
  // the transport itself.
  EXPECT_EQ(handler.Last, nullptr);
}

TEST(TNxVioHandler, ForwardsToTheHandler) {
  TMemoryHandler handler;
  TSSLOptions ssl;
  ssl.CA = "ca.pem";
  TSSHOptions ssh;
  ssh.Hostname = "jump";
  TProxyOptions proxy;
  THttpOptions http;
  http.SetProxyOptions(&proxy);
  TNxVioHandler vio("db", 3306, &handler, &http, nullptr, &ssl, &ssh, ivIPv4);
  // Changed after construction but before Connect, to show that the options are copied in the
  // constructor.
  ssl.CA = "changed";
  vio.SetTimeout(9);
  vio.Connect();
  ASSERT_NE(handler.Last, nullptr);
  EXPECT_EQ(handler.Server, "db");
  EXPECT_EQ(handler.Port, 3306);
  EXPECT_EQ(handler.CA, "ca.pem") << "the transport keeps its own copies";
  EXPECT_EQ(handler.SSHHost, "jump");
  // The test attached a proxy to its own http object, yet the options passed to the handler carry
  // none.
  EXPECT_FALSE(handler.HttpProxyAttached);
  EXPECT_EQ(handler.Last->Timeout, 9) << "the kept time-out goes to the new handle";

  vio.SetTimeout(4);
  EXPECT_EQ(vio.GetTimeout(), 4);
  handler.Last->Incoming.assign({1, 2, 3, 4, 5, 6});
  EXPECT_TRUE(vio.WaitForData(0));
  uint8_t b[6];
  // The buffered read over ReadNoWait; the handler's own Read (which it does
  // not override) is never called.
  EXPECT_EQ(vio.Read(b, 0, 2), 2);
  // Continues where the first read stopped: bytes 3 to 6 go to b[2] to b[5].
  EXPECT_EQ(vio.Read(b, 2, 4), 4);
  EXPECT_EQ(b[5], 6);
  const uint8_t out[] = {9, 8, 7};
  // Offset 1 and count 2 select 8 and 7 from the array.
  EXPECT_EQ(vio.Write(out, 1, 2), 2);
  EXPECT_EQ(handler.Last->Sent, (TBytes{8, 7}));
  vio.SetIsSecure(true);
  EXPECT_TRUE(vio.GetIsSecure());

  // After Close the transport is not connected and nothing reaches the
  // disconnected handle: a write fails, a read gives nothing.
  vio.Close();
  EXPECT_EQ(handler.Last->Disconnects, 1);
  EXPECT_FALSE(vio.GetConnected());
  // Queued on the closed handle on purpose: a transport that still forwarded would report data and
  // return 2 below.
  handler.Last->Incoming.assign({1, 2});
  EXPECT_EQ(vio.Write(out, 0, 3), 0);
  EXPECT_EQ(vio.WriteNoWait(out, 0, 3), 0);
  EXPECT_FALSE(vio.LastError().empty());
  EXPECT_EQ(handler.Last->Sent, (TBytes{8, 7}));
  EXPECT_FALSE(vio.WaitForData(0));
  EXPECT_EQ(vio.Read(b, 0, 2), 0);
  EXPECT_EQ(vio.ReadNoWait(b, 0, 2), 0);
  vio.Close();
  EXPECT_EQ(handler.Last->Disconnects, 1) << "a second Close does nothing";
  // A new Connect makes a new handle and connects again.
  vio.Connect();
  EXPECT_TRUE(vio.GetConnected());
  EXPECT_EQ(vio.Write(out, 0, 3), 3);
  // Last now points to the new handle, whose Sent started empty, so the 8 and 7 written earlier do
  // not appear.
  EXPECT_EQ(handler.Last->Sent, (TBytes{9, 8, 7}));
  vio.Close();
  EXPECT_FALSE(vio.GetConnected());
  TBytes buffer(4);
  EXPECT_THROW(vio.BeginReceive(buffer, 0, 4, [](IWvAsyncResult*) {}, nullptr), Exception);
  EXPECT_THROW(vio.EndReceive(nullptr), Exception);
}

TEST(TNxIOHandler, OperationsNotOverriddenAreAssertions) {
  // Overrides Connect alone, so the calls below reach the base class. Reading and setting the
  // secure flag are harmless there; the eight operations in the list must throw.
  struct TBareHandler : TNxIOHandler {
    std::unique_ptr<TObject> Connect(const std::string&, int32_t, THttpOptions*, TProxyOptions*,
                                     TSSLOptions*, TSSHOptions*, TIPVersion) override {
      return std::make_unique<TObject>();
    }
  } h;
  EXPECT_EQ(h.HandlerType(), "");
  EXPECT_FALSE(h.GetIsSecure(nullptr));
  EXPECT_NO_THROW(h.SetIsSecure(nullptr, true));
  uint8_t b[1];
  const std::function<void()> calls[] = {
      [&] { h.Renegotiate(nullptr); },         [&] { h.Disconnect(nullptr); },
      [&] { h.ReadNoWait(nullptr, b, 0, 1); }, [&] { h.Read(nullptr, b, 0, 1); },
      [&] { h.Write(nullptr, b, 0, 1); },      [&] { h.WaitForData(nullptr, 0); },
      [&] { h.GetTimeout(nullptr); },          [&] { h.SetTimeout(nullptr, 1); },
  };
  for (const auto& call : calls) {
    try {
      call();
      ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed& e) {
      // rfind with position 0 tests for a prefix, so the line number that follows in the message
      // does not matter.
      EXPECT_EQ(e.Message().rfind("Not overriden in an inherited class (Orvo/Common/Source/NxVio, line ", 0),
                0u)
          << e.Message();
    }
  }
}

// ---------------------------------------------------------------------------
// Windows integrated authentication
// ---------------------------------------------------------------------------

TEST(TNxNTLMAuth, ReportsNotSupportedWithoutWindowsSecurityPackages) {
  TNxNTLMAuth auth;
  EXPECT_EQ(auth.GetUsedProtocolName(), "ntlm");
  EXPECT_EQ(TNxNTLMAuth::GetPackageName(spNegotiate), "negotiate");
  EXPECT_EQ(TNxNTLMAuth::GetPackageName(spKerberos), "kerberos");
  EXPECT_EQ(auth.Initialize(), EOPNOTSUPP);
  // Both arrays start with content, so finding them empty shows that the failing calls cleared
  // them.
  TBytes token{1, 2};
  EXPECT_EQ(auth.StartAuthentication(token), EOPNOTSUPP);
  EXPECT_TRUE(token.empty());
  TBytes out{3};
  EXPECT_EQ(auth.FinishAuthentication({4, 5}, out), EOPNOTSUPP);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(SysErrorMessage(EOPNOTSUPP), "Operation not supported");
}

}  // namespace
}  // namespace nx
