/*
 * Checks the plain TCP transport over real sockets, mostly between a transport in the test's own
 * thread and a scripted peer in a second one, with the test database server used for reading a
 * greeting. Two styles of failure run through the tests: Read and Write return a short count and
 * leave the reason in LastError and LastErrorCode, while Connect and calls that need an open
 * socket throw SocketException. Peers often wait for one byte that the client sends last, which
 * keeps the connection open for as long as the test needs it. Connects that must hang go to a
 * listener whose queue has been filled.
 */
#include <gtest/gtest.h>

#include <netinet/tcp.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/ServerEnv.h"
#include "transport/NxVioTcp.h"
#include "transport/TestPeer.h"

namespace nx {
namespace {

using test::TFd;
using test::TListener;
using test::TPeerThread;
using Clock = std::chrono::steady_clock;

// 13 * i alone repeats every 256 bytes; i >> 9 adds one more for each block of 512, so byte 0 is 0
// and byte 512 is 1. Bytes lost or repeated in whole blocks therefore show up. The pattern starts
// over only after 131072 bytes, more than the tests send.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
  return v;
}

int64_t MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Reads the server's greeting packet: a 3-byte length, a sequence number 0,
// then protocol version 10 and a version text.
void ExpectGreeting(TNxVioTcp& vio) {
  uint8_t header[4];
  ASSERT_EQ(vio.Read(header, 0, 4), 4) << vio.LastError();
  int32_t len = header[0] | (header[1] << 8) | (header[2] << 16);
  EXPECT_EQ(header[3], 0);
  // Ensures that the protocol version and the version text are there before the body is looked
  // into.
  ASSERT_GT(len, 20);
  std::vector<uint8_t> body(static_cast<size_t>(len));
  ASSERT_EQ(vio.Read(body.data(), 0, len), len);
  EXPECT_EQ(body[0], 10);
  // The version text ends with a zero byte, which stops the string before the binary fields behind
  // it.
  std::string version(reinterpret_cast<char*>(body.data() + 1));
  EXPECT_NE(version.find("MariaDB"), std::string::npos) << version;
}

class TNxVioTcpServerTest : public test::ServerTest {};

TEST_F(TNxVioTcpServerTest, ReadsTheGreetingOverIPv4AndIPv6) {
  struct TCase {
    const char* Host;
    TIPVersion Version;
    int32_t ConnectTimeout;
  };
  // The IPv4 address is connected both without and with a connect time-out, and ::1 both as plain
  // IPv6 and with both families allowed.
  const TCase cases[] = {{"127.0.0.1", ivIPv4, 0}, {"127.0.0.1", ivIPv4, 5},
                         {"::1", ivIPv6, 0},       {"::1", ivIPBoth, 5},
                         {"localhost", ivIPv4, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Host) + " timeout " + std::to_string(c.ConnectTimeout));
    TNxVioTcp vio(nullptr, "", c.Host, Env().Port, c.Version);
    vio.SetTimeout(c.ConnectTimeout);
    ASSERT_NO_THROW(vio.Connect());
    EXPECT_TRUE(vio.GetConnected());
    ExpectGreeting(vio);
    EXPECT_EQ(vio.GetRemotePort(), Env().Port);
    vio.Close();
    EXPECT_FALSE(vio.GetConnected());
  }
}

TEST(TNxVioTcp, Defaults) {
  TNxVioTcp vio;
  EXPECT_EQ(vio.GetReceiveTimeout(), 30);
  EXPECT_EQ(vio.GetSendTimeout(), 0);
  EXPECT_EQ(vio.GetConnectionTimeout(), 0);
  EXPECT_EQ(vio.GetSendBuffer(), 8192);
  EXPECT_EQ(vio.GetReceiveBuffer(), 8192);
  EXPECT_FALSE(vio.GetConnected());
  EXPECT_EQ(vio.GetSocket(), -1);
  EXPECT_TRUE(vio.ProxyOptions().ResolveDNS);
  // Sets the receive and the connect time-out together, here from their defaults of 30 and 0.
  vio.SetTimeout(7);
  EXPECT_EQ(vio.GetReceiveTimeout(), 7);
  EXPECT_EQ(vio.GetConnectionTimeout(), 7);
}

TEST(TNxVioTcp, ProxyOptionsAreCopied) {
  TProxyOptions p;
  p.Hostname = "proxy";
  p.Port = 3128;
  TNxVioTcp vio(&p, "agent", "db", 3306, ivIPv4);
  // The transport works from its own copy, so a later change to the caller's options must not
  // reach it.
  p.Hostname = "changed";
  EXPECT_EQ(vio.ProxyOptions().Hostname, "proxy");
  EXPECT_EQ(vio.GetProviderName(), "agent");
}

TEST(TNxVioTcp, MixedReadsAcrossTheBufferAreByteExact) {
  TListener listener;
  // The terms are the sizes of the reads below, 88192 bytes in all. The two lists must agree, or
  // the last read would wait for bytes that nobody sends.
  auto data = Pattern(1 + 2047 + 2048 + 40000 + 1 + 40000 + 2047 + 2048);
  TPeerThread peer([&] {
    TFd c = listener.Accept();
    // Odd segment sizes so that reads meet partial segments.
    for (size_t pos = 0, chunk = 1; pos < data.size(); chunk = chunk * 3 % 9001 + 1) {
      // The chunks run 1, 4, 13, 40, 121, 364, 1093, 3280, 840 and so on; the remainder plus one
      // keeps them between 1 and 9001, so the loop always advances. The minimum cuts the last
      // chunk to what is left.
      size_t n = std::min(chunk, data.size() - pos);
      c.SendAll(data.data() + pos, n);
      pos += n;
    }
    c.RecvExactly(1);  // wait for the client to finish
  });
  TNxVioTcp vio("127.0.0.1", listener.Port(), ivIPv4);
  vio.Connect();
  std::vector<uint8_t> out(data.size());
  int32_t pos = 0;
  // Read has to gather exactly n bytes over as many segments as it takes: 40000 bytes come from at
  // least five sends. The sizes around 2048 and the single bytes make small and large reads follow
  // each other at uneven positions.
  for (int32_t n : {1, 2047, 2048, 40000, 1, 40000, 2047, 2048}) {
    ASSERT_EQ(vio.Read(out.data(), pos, n), n) << "at " << pos << ": " << vio.LastError();
    pos += n;
  }
  EXPECT_EQ(out, data);
  uint8_t done = 1;
  EXPECT_EQ(vio.Write(&done, 0, 1), 1);
}

// Small writes are not held back for the peer's acknowledgement.
TEST(TNxVioTcp, FastsendSendsSmallWritesAtOnce) {
  // No connection is needed, since TCP_NODELAY can be set and read back on a fresh socket.
  TFd fd(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  ASSERT_GE(fd.Get(), 0);
  EXPECT_EQ(SocketFastsend(fd.Get()), 0);
  int v = 0;
  socklen_t len = sizeof v;
  ASSERT_EQ(getsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &v, &len), 0);
  EXPECT_NE(v, 0);
}

TEST(TNxVioTcp, PeerCloseGivesZeroWithoutCode) {
  TListener listener;
  // The accepted connection is a temporary that goes at the end of the statement, which closes it
  // at once.
  TPeerThread peer([&] { listener.Accept(); });
  TNxVioTcp vio("127.0.0.1", listener.Port(), ivIPv4);
  vio.Connect();
  // Joining first makes sure the close has happened before the read. A result of 0 with code 0 and
  // no text is how an orderly end differs from a time-out, which records EAGAIN.
  peer.Join();
  uint8_t b[8];
  EXPECT_EQ(vio.ReadNoWait(b, 0, 8), 0);
  EXPECT_EQ(vio.LastErrorCode(), 0);
  EXPECT_EQ(vio.LastError(), "");
}

TEST(TNxVioTcp, WritesToAResetPeerFailWithoutASignal) {
  TListener listener;
  TPeerThread peer([&] {
    TFd c = listener.Accept();
    c.RecvExactly(1);  // the client is connected
    c.Reset_Abortive();
  });
  TNxVioTcp vio("127.0.0.1", listener.Port(), ivIPv4);
  vio.Connect();
  uint8_t hello = 1;
  // This byte lets the peer go on to its reset, and the join waits until that is done.
  ASSERT_EQ(vio.Write(&hello, 0, 1), 1);
  peer.Join();
  std::vector<uint8_t> block(65536, 0x5A);
  int32_t written = 0;
  // The first send may still be accepted; the ones after the reset fail.
  for (int i = 0; i < 50 && vio.LastErrorCode() == 0; ++i) written = vio.Write(block.data(), 0, 65536);
  // The loop stops at the first recorded error, so this is the result of the failing write, not of
  // an earlier one the kernel still took.
  EXPECT_LT(written, 65536);
  EXPECT_TRUE(vio.LastErrorCode() == EPIPE || vio.LastErrorCode() == ECONNRESET)
      << vio.LastErrorCode();
  EXPECT_EQ(vio.LastError().rfind("Error on data writing to the connection:\r\n", 0), 0u)
      << vio.LastError();
}

TEST(TNxVioTcp, ReceiveTimeoutIsRecorded) {
  TListener listener;
  TPeerThread peer([&] {
    TFd c = listener.Accept();
    // Keeps the connection open and silent while the client waits. A peer that left at once would
    // turn the time-out into an orderly close. The client's last write releases it early.
    c.RecvExactly(1, 5000);
  });
  TNxVioTcp vio("127.0.0.1", listener.Port(), ivIPv4);
  // Set before there is a socket, so the value has to be kept and applied when Connect opens one.
  vio.SetReceiveTimeout(1);
  vio.Connect();
  uint8_t b[4];
  auto start = Clock::now();
  EXPECT_EQ(vio.Read(b, 0, 4), 0);
  EXPECT_GE(MsSince(start), 900);
  EXPECT_EQ(vio.LastErrorCode(), EAGAIN);
  EXPECT_EQ(vio.LastError(), FormatSocketError(SReadDataError, EAGAIN));
  uint8_t one = 1;
  vio.Write(&one, 0, 1);
}

TEST(TNxVioTcp, ClosedTransportRefusesTransfers) {
  TNxVioTcp vio;
  uint8_t b[4] = {};
  // Write reports the closed socket by its result and a text without a code. The calls in the list
  // below throw instead.
  EXPECT_EQ(vio.Write(b, 0, 4), 0);
  EXPECT_EQ(vio.LastError(), SWriteInvalidSocket);
  EXPECT_EQ(vio.LastErrorCode(), 0);
  const std::function<void()> refused[] = {
      [&] { vio.ReadNoWait(b, 0, 4); },      [&] { vio.WriteNoWait(b, 0, 4); },
      [&] { vio.WaitForData(0); },           [&] { vio.GetAvailable(); },
      [&] { vio.GetRemoteSockAddr(); },      [&] { vio.GetLocalSockAddr(); },
      [&] { vio.GetSocketOption(SOL_SOCKET, SO_KEEPALIVE); },
      [&] { vio.Listen(1); },
  };
  for (const auto& call : refused) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const SocketException& e) {
      EXPECT_EQ(e.Message(), SSocketNotConnected);
    }
  }
}

TEST(TNxVioTcp, ConnectFailures) {
  TListener closedPort;  // bound and then closed: nothing listens there
  // Read before the move, as the listener's socket then passes to an object that is destroyed at
  // its closing brace.
  int port = closedPort.Port();
  { TListener gone = std::move(closedPort); }
  struct TCase {
    const char* Name;
    std::string Host;
    int32_t Timeout;
    std::string Expected;
  };
  const std::string refused =
      FormatSocketError(SCannotConnect, std::string("127.0.0.1"), ECONNREFUSED);
  // Each failure is tried with and without a connect time-out and has to give the same text. The
  // unknown-host texts are only beginnings, since the resolver's code follows them. Names under
  // .invalid are reserved never to resolve.
  const TCase cases[] = {
      {"refused_direct", "127.0.0.1", 0, refused},
      {"refused_through_thread", "127.0.0.1", 3, refused},
      {"unknown_host", "no-such-host.invalid", 0, "Unknown host 'no-such-host.invalid'."},
      {"unknown_host_through_thread", "no-such-host.invalid", 3,
       "Unknown host 'no-such-host.invalid'."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TNxVioTcp vio(c.Host, port, ivIPv4);
    vio.SetConnectionTimeout(c.Timeout);
    EXPECT_FALSE(vio.TryConnect());
    EXPECT_EQ(vio.LastError().substr(0, c.Expected.size()), c.Expected);
    EXPECT_FALSE(vio.GetConnected());
    try {
      // A failed TryConnect leaves the object usable: Connect tries again and throws with the same
      // text and code that LastError and LastErrorCode then hold.
      vio.Connect();
      ADD_FAILURE() << "no exception";
    } catch (const SocketException& e) {
      EXPECT_EQ(e.Message(), vio.LastError());
      EXPECT_EQ(e.ErrorCode(), vio.LastErrorCode());
    }
  }
}

TEST(TNxVioTcp, UnknownHostMessageNamesTheResolverCode) {
  TNxVioTcp vio("no-such-host.invalid", 1, ivIPv4);
  ASSERT_FALSE(vio.TryConnect());
  int32_t code = vio.LastErrorCode();
  EXPECT_NE(code, 0);
  // The code is printed as a signed decimal and as unsigned hexadecimal. glibc's resolver codes
  // are negative, so -2, for example, appears as -2($FFFFFFFE).
  EXPECT_EQ(vio.LastError(), Format("Unknown host 'no-such-host.invalid'.\r\nSocket Error Code: %d($%X)",
                                    code, static_cast<unsigned>(code)));
}

TEST(TNxVioTcp, EmptyHostMeansLocalhost) {
  TListener listener;
  TPeerThread peer([&] { listener.Accept(); });
  TNxVioTcp vio("", listener.Port(), ivIPv4);
  EXPECT_TRUE(vio.TryConnect()) << vio.LastError();
  // The empty host is replaced in the stored setting, not merely resolved as localhost.
  EXPECT_EQ(vio.GetHost(), "localhost");
}

// A listener whose accept queue is full drops further connection requests,
// so a connect to it hangs until the connect time-out.
class TFullBacklog {
 public:
  // Nothing ever accepts these connections, so they stay in the listener's queue. The pause lets
  // them settle before the test's own connect arrives.
  TFullBacklog() : FListener(false, 0) {
    for (int i = 0; i < 4; ++i) FFillers.push_back(test::ConnectRaw(FListener.Port(), true));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  int Port() const { return FListener.Port(); }

 private:
  TListener FListener;
  // Kept for as long as the listener, so that the queue stays as the constructor left it.
  std::vector<TFd> FFillers;
};

// A numeric address is connected in the caller's thread, a host name
// through the connect thread: both keep the time-out and its report.
TEST(TNxVioTcp, ConnectTimesOutOnAFullBacklog) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    const std::string expected =
        std::string("Cannot connect to server on host '") + host + "': Connection timed out";
    TFullBacklog backlog;
    TNxVioTcp vio(host, backlog.Port(), ivIPv4);
    vio.SetConnectionTimeout(1);
    auto start = Clock::now();
    EXPECT_FALSE(vio.TryConnect());
    int64_t elapsed = MsSince(start);
    EXPECT_GE(elapsed, 950);
    EXPECT_LT(elapsed, 3000);
    // The transport's own limit ended the connect, not an error of the socket, so the text has no
    // error code at its end and the stored code is 0.
    EXPECT_EQ(vio.LastError(), expected);
    EXPECT_EQ(vio.LastErrorCode(), 0);
    EXPECT_FALSE(vio.GetConnected());
    try {
      // Waits out the time-out a second time, so each host takes about two seconds.
      vio.Connect();
      FAIL() << "no exception";
    } catch (const SocketException& e) {
      EXPECT_EQ(e.Message(), expected);
      EXPECT_EQ(e.ErrorCode(), 0);
    }
  }
}

TEST(TNxVioTcp, NumericHosts) {
  for (const char* host : {"127.0.0.1", "::1", "0.0.0.0", "fe80::1"})
    EXPECT_TRUE(IsNumericHost(host)) << host;
  // Only complete addresses count as numeric. 127.1 is a short form that inet_aton takes and
  // inet_pton refuses; the brackets and the scope suffix of the last two also make them names.
  for (const char* host : {"localhost", "", "127.0.0.1.example", "127.1", "[::1]", "::1%lo"})
    EXPECT_FALSE(IsNumericHost(host)) << host;
}

TEST(TNxVioTcp, CloseFromAnotherThreadAbortsAConnect) {
  struct TCase {
    const char* Host;
    int32_t Timeout;
    const char* Road;
  };
  for (const TCase& c : {TCase{"127.0.0.1", 0, "direct"},
                         TCase{"127.0.0.1", 30, "direct with a time-out"},
                         TCase{"localhost", 30, "through the connect thread"}}) {
    SCOPED_TRACE(c.Road);
    // The full queue keeps the connect pending, so that it is still under way when the other
    // thread closes the transport.
    TFullBacklog backlog;
    TNxVioTcp vio(c.Host, backlog.Port(), ivIPv4);
    vio.SetConnectionTimeout(c.Timeout);
    TPeerThread closer([&] {
      // Long enough for TryConnect to be waiting already, and well below the limit of 2000 ms
      // checked afterwards.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      vio.Close();
    });
    auto start = Clock::now();
    EXPECT_FALSE(vio.TryConnect());
    EXPECT_LT(MsSince(start), 2000);
    // An abort has a text of its own, so callers can tell it from a time-out or a refusal.
    EXPECT_EQ(vio.LastError(), SSocketWasAborted);
    EXPECT_FALSE(vio.GetConnected());
  }
}

TEST(TNxVioTcp, CloseFromAnotherThreadWakesABlockedRead) {
  TListener listener;
  TPeerThread peer([&] {
    TFd c = listener.Accept();
    c.RecvExactly(1, 5000);
  });
  TNxVioTcp vio("127.0.0.1", listener.Port(), ivIPv4);
  vio.Connect();
  TPeerThread closer([&] {
    // Gives the main thread time to block in Read before the close.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    vio.Close();
  });
  uint8_t b[4];
  auto start = Clock::now();
  // The woken read sees the end of the stream; a read after the socket has
  // gone is refused.
  try {
    EXPECT_EQ(vio.Read(b, 0, 4), 0);
  } catch (const SocketException& e) {
    EXPECT_EQ(e.Message(), SSocketNotConnected);
  }
  // The peer gives up after 5 seconds by itself, which would also end the read. A shorter time
  // shows that Close woke it.
  EXPECT_LT(MsSince(start), 5000);
  // Close must have finished in the other thread before the state is checked.
  closer.Join();
  EXPECT_FALSE(vio.GetConnected());
}

TEST(TNxVioTcp, ReconnectAfterATimeOutWorks) {
  TListener listener;
  TPeerThread peer([&] { listener.Accept(); });
  {
    TFullBacklog backlog;
    TNxVioTcp vio("127.0.0.1", backlog.Port(), ivIPv4);
    vio.SetConnectionTimeout(1);
    EXPECT_FALSE(vio.TryConnect());
    // Allowed because the failed attempt left the transport unconnected; an open one refuses a new
    // port.
    vio.SetPort(listener.Port());
    EXPECT_TRUE(vio.TryConnect()) << vio.LastError();
    // A successful connect clears the text that the earlier time-out left.
    EXPECT_EQ(vio.LastError(), "");
  }
}

TEST(TNxVioTcp, SettingsReachTheSocket) {
  TListener listener;
  TPeerThread peer([&] { listener.Accept().RecvExactly(1, 5000); });
  TNxVioTcp vio("127.0.0.1", listener.Port(), ivIPv4);
  vio.SetSendTimeout(4);
  vio.SetReceiveBuffer(65536);
  vio.Connect();
  int fd = static_cast<int>(vio.GetSocket());
  timeval tv{};
  socklen_t len = sizeof tv;
  getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
  EXPECT_EQ(tv.tv_sec, 30) << "the default receive time-out is pushed";
  getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, &len);
  EXPECT_EQ(tv.tv_sec, 4);
  // At least, not exactly: Linux doubles the requested size for its own bookkeeping and reports
  // the doubled value.
  EXPECT_GE(vio.GetSocketOption(SOL_SOCKET, SO_RCVBUF), 65536);
  EXPECT_EQ(vio.GetSocketOption(SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_NE(vio.GetSocketOption(IPPROTO_TCP, TCP_NODELAY), 0);

  vio.SetReceiveTimeout(0);  // switches it off on the open socket
  getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
  EXPECT_EQ(tv.tv_sec, 0);
  vio.SetSendTimeout(0);  // stored, the socket keeps its value
  EXPECT_EQ(vio.GetSendTimeout(), 0);
  getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, &len);
  EXPECT_EQ(tv.tv_sec, 4);

  // The entries match the messages below by index; the host and the bind address share one text.
  // Each refused setter both throws and records its text, without a code, and the connection stays
  // open.
  const std::function<void()> changes[] = {[&] { vio.SetHost("other"); },
                                           [&] { vio.SetBindAddress("0.0.0.0"); },
                                           [&] { vio.SetPort(1); },
                                           [&] { vio.SetIPVersion(ivIPv6); }};
  const char* messages[] = {SCannotChangeHost, SCannotChangeHost, SCannotChangePort,
                            SCannotChangeIPVersion};
  for (int i = 0; i < 4; ++i) {
    try {
      changes[i]();
      ADD_FAILURE() << "no exception";
    } catch (const SocketException& e) {
      EXPECT_EQ(e.Message(), messages[i]);
      EXPECT_EQ(e.ErrorCode(), 0);
      EXPECT_EQ(vio.LastError(), messages[i]);
      EXPECT_EQ(vio.LastErrorCode(), 0);
    }
  }
  // Releases the peer, which is still waiting for its one byte.
  uint8_t one = 1;
  vio.Write(&one, 0, 1);
}

TEST(TNxVioTcp, WaitForDataAndAvailable) {
  TListener listener;
  // Declared outside the thread so that the accepted connection outlives it. The join below must
  // come before the main thread uses it.
  TFd server;
  TPeerThread peer([&] { server = listener.Accept(); });
  TNxVioTcp vio("127.0.0.1", listener.Port(), ivIPv4);
  vio.Connect();
  peer.Join();
  // A wait of 0 only looks and returns at once; the -1 further down waits without a limit.
  EXPECT_FALSE(vio.WaitForData(0));
  EXPECT_EQ(vio.GetAvailable(), 0);
  TPeerThread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.SendAll(std::string("hello"));
  });
  EXPECT_TRUE(vio.WaitForData(-1));
  // After the join all five bytes have been sent, so the count below does not depend on timing.
  sender.Join();
  EXPECT_EQ(vio.GetAvailable(), 5);
  server.Reset();
  uint8_t b[16];
  // The peer has closed, but the bytes it sent are still delivered. Read asks for 16 and returns
  // the 5 there are, because the stream ends after them.
  EXPECT_EQ(vio.Read(b, 0, 16), 5);
  EXPECT_TRUE(vio.WaitForData(1000)) << "a closed peer counts as readable";
}

TEST(TNxVioTcp, ServerSideBindListenAcceptAndCreateNew) {
  for (TIPVersion version : {ivIPv4, ivIPBoth}) {
    SCOPED_TRACE(version == ivIPv4 ? "IPv4" : "both");
    TNxVioTcp server;
    server.SetIPVersion(version);
    // Port 0 lets the system choose, so the real port is known only from GetLocalPort after the
    // bind.
    server.SetPort(0);
    server.Bind();
    // No bind address was given; Bind fills in the wildcard of the chosen family.
    EXPECT_EQ(server.GetBindAddress(), version == ivIPv4 ? "0.0.0.0" : "::");
    server.Listen(4);
    int port = server.GetLocalPort();
    ASSERT_GT(port, 0);
    if (version == ivIPBoth) {
      EXPECT_EQ(server.GetLocalIP(), "0000:0000:0000:0000:0000:0000:0000:0000");
    }

    // The client can connect before the server calls Accept, because the kernel completes the
    // connection in the listen queue. One thread is therefore enough for both ends.
    TNxVioTcp client(version == ivIPv4 ? "127.0.0.1" : "::1", port, version);
    client.Connect();
    EXPECT_EQ(client.GetRemoteIP(), version == ivIPBoth ? "0000:0000:0000:0000:0000:0000:0000:0001"
                                                        : "127.0.0.1");

    TSocketRef sd;
    std::unique_ptr<TSockAddr> from;
    server.Accept(sd, from);
    // Accept has filled in the socket and the peer's address; CreateNew turns them into a
    // connected transport and takes over the address, so from is empty afterwards.
    auto conn = server.CreateNew(sd, std::move(from));
    EXPECT_EQ(conn->GetRemotePort(), client.GetLocalPort());
    EXPECT_EQ(conn->GetSocketOption(SOL_SOCKET, SO_KEEPALIVE),
              server.GetSocketOption(SOL_SOCKET, SO_KEEPALIVE));
    const uint8_t msg[] = {1, 2, 3};
    EXPECT_EQ(conn->Write(msg, 0, 3), 3);
    uint8_t got[3];
    EXPECT_EQ(client.Read(got, 0, 3), 3);
    EXPECT_EQ(got[2], 3);
    // TryBind throws for a transport that is already open; this misuse is not reported by its
    // result.
    EXPECT_THROW(server.TryBind(), SocketException) << "binding an open transport";
  }
}

TEST(TNxVioTcp, BindToABusyPortFails) {
  TListener busy;
  TNxVioTcp server;
  server.SetBindAddress("127.0.0.1");
  // Address and port are those of a live listener, so the system has to refuse the bind.
  server.SetPort(busy.Port());
  try {
    server.Bind();
    FAIL() << "bound next to an active listener";
  } catch (const SocketException& e) {
    EXPECT_EQ(e.ErrorCode(), EADDRINUSE);
    EXPECT_EQ(e.Message(), FormatSocketError(SCannotBind, std::string("127.0.0.1"), EADDRINUSE));
  }
  EXPECT_FALSE(server.GetConnected());
}

TEST(SockAddr, TextForms) {
  sockaddr_in6 a6{};
  a6.sin6_family = AF_INET6;
  a6.sin6_addr = in6addr_loopback;
  a6.sin6_port = htons(3306);
  EXPECT_EQ(SockAddrToIP(reinterpret_cast<sockaddr*>(&a6)), "0000:0000:0000:0000:0000:0000:0000:0001");
  // The text form writes out all eight groups in upper case with four digits each: "::" becomes
  // five zero groups and 12 becomes 0012.
  inet_pton(AF_INET6, "fe80::abcd:12", &a6.sin6_addr);
  EXPECT_EQ(SockAddrToIP(reinterpret_cast<sockaddr*>(&a6)), "FE80:0000:0000:0000:0000:0000:ABCD:0012");
  // The address holds the port in network byte order; the function gives it back in the host's
  // order.
  EXPECT_EQ(SockAddrToPort(reinterpret_cast<sockaddr*>(&a6)), 3306);
  // 28 is the size of sockaddr_in6: 2 for the family, 2 port, 4 flow label, 16 address and 4
  // scope. sockaddr_in has 16, with 8 bytes of padding after the address.
  EXPECT_EQ(TNxVioTcp::GetSockAddrSize(reinterpret_cast<sockaddr*>(&a6)), 28u);
  sockaddr_in a4{};
  a4.sin_family = AF_INET;
  inet_pton(AF_INET, "10.1.200.3", &a4.sin_addr);
  EXPECT_EQ(SockAddrToIP(reinterpret_cast<sockaddr*>(&a4)), "10.1.200.3");
  EXPECT_EQ(TNxVioTcp::GetSockAddrSize(reinterpret_cast<sockaddr*>(&a4)), 16u);
  sockaddr other{};
  // A family other than the two IP ones is a socket error, while a null pointer counts as a
  // programming mistake and throws a different type.
  other.sa_family = AF_UNIX;
  EXPECT_THROW(SockAddrToIP(&other), SocketException);
  EXPECT_THROW(SockAddrToPort(&other), SocketException);
  EXPECT_THROW(SockAddrToIP(nullptr), EAssertionFailed);
}

}  // namespace
}  // namespace nx
