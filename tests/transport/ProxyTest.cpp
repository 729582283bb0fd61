/*
 * Checks proxy negotiation from both ends over real loopback sockets. On the client side, tables
 * of cases pair a proxy configuration with a scripted peer that compares the bytes TNxVioTcp sends
 * and plays back canned replies. On the server side, a raw client thread feeds SOCKS requests to
 * an accepted transport, and the parsed host and port or the error text is compared. The last test
 * joins the two by relaying a real server greeting through a proxy built from the server-side
 * calls. Peers run on their own threads, so a test closes its transport before it joins the peer
 * and reads the result.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/ServerEnv.h"
#include "transport/NxVioTcp.h"
#include "transport/TestPeer.h"

namespace nx {
namespace {

using test::Bytes;
using test::Concat;
using test::TPeerStep;
using test::TScriptedPeer;
using B = std::vector<uint8_t>;

// Network byte order: 0x0C * 256 + 0xEA = 12 * 256 + 234 = 3306, the port RunProxyCase passes for
// every target.
const B Port3306 = {0x0C, 0xEA};
// Version 5, reply code 0, a reserved byte, address type 1, then four address bytes and two port
// bytes: 10 bytes in all.
const B Socks5Ok = {5, 0, 0, 1, 0, 0, 0, 0, 0, 0};
// A SOCKS 4 reply has a fixed size of 8 bytes; 90 in the second byte means granted.
const B Socks4Ok = {0, 90, 0, 0, 0, 0, 0, 0};

// The tables fill this aggregate by position, so the order of the fields is part of every case.
// Inserting or moving a field shifts the values after it, and many neighbours share a type, so the
// compiler may not notice. Trailing fields that a case omits take the defaults here.
struct TProxyCase {
  const char* Name;
  // svNoSocks selects the HTTP CONNECT exchange, not a direct connection.
  TNxSocksVersion Version;
  std::string Target;
  std::vector<TPeerStep> Script;
  std::string ExpectedError = "";  // empty: the tunnel opens
  B Following = {};           // bytes the proxy sent after its reply, read after Connect
  std::string Username = "";
  std::string Password = "";
  // With false, a SOCKS 5 host name goes to the proxy as address type 3; an IPv4 literal is still
  // sent as type 1.
  bool ResolveDNS = true;
  std::string ProviderName = "";
  TIPVersion IPVersion = ivIPv4;
  bool CloseAfterScript = false;
};

// Plays one case against a fresh peer. An empty script still requires a TCP connection, because
// the peer reports "no connection" as a mismatch if none arrives within its accept timeout. Cases
// rejected for their input therefore still have to reach the proxy first.
void RunProxyCase(const TProxyCase& c) {
  SCOPED_TRACE(c.Name);
  // Over IPv6 the proxy itself is reached over IPv6 too.
  const bool ipv6 = c.IPVersion == ivIPv6;
  // The constructor binds and listens before it returns, so Port() is valid and Connect cannot
  // arrive too early.
  TScriptedPeer peer(c.Script, c.CloseAfterScript, ipv6);
  TProxyOptions proxy;
  proxy.Hostname = ipv6 ? "::1" : "127.0.0.1";
  proxy.Port = peer.Port();
  proxy.SocksVersion = c.Version;
  proxy.Username = c.Username;
  proxy.Password = c.Password;
  proxy.ResolveDNS = c.ResolveDNS;
  TNxVioTcp vio(&proxy, c.ProviderName, c.Target, 3306, c.IPVersion);
  if (c.ExpectedError.empty()) {
    ASSERT_NO_THROW(vio.Connect());
    EXPECT_TRUE(vio.GetConnected());
    // A negotiation that reads past the end of the proxy's reply would swallow these bytes. They
    // often arrive in the same segment as the reply, so this read shows that the reply was cut at
    // its exact length.
    if (!c.Following.empty()) {
      B got(c.Following.size());
      EXPECT_EQ(vio.Read(got.data(), 0, static_cast<int32_t>(got.size())),
                static_cast<int32_t>(got.size()));
      EXPECT_EQ(got, c.Following) << "bytes after the proxy's reply must stay for the reader";
    }
  } else {
    try {
      vio.Connect();
      ADD_FAILURE() << "the negotiation succeeded";
    } catch (const SocketException& e) {
      EXPECT_EQ(e.Message(), c.ExpectedError);
    }
    EXPECT_FALSE(vio.GetConnected()) << "a failed negotiation closes the socket";
  }
  // Must come before Mismatch(), which joins the peer thread. After its script that thread keeps
  // receiving until the connection closes, and would otherwise hold the test up until its 3 second
  // timeout.
  vio.Close();
  EXPECT_EQ(peer.Mismatch(), "");
}

// Builds a connect request: version 5, command 1, a reserved zero, the address, the port. The
// address must already carry its type byte, and for a name its length byte: {1, 10, 1, 2, 3} gives
// 5 1 0 1 10 1 2 3 0C EA.
B Socks5Request(const B& address) { return Concat(Concat({5, 1, 0}, address), Port3306); }

TEST(ProxyNegotiation, Socks4) {
  // SOCKS 4 puts the port before the address and ends with the user name and a zero byte. Without
  // a user only the zero remains, as in requestLocal.
  const B requestIp = Concat(Concat({4, 1}, Port3306), {10, 1, 2, 3, 'b', 'o', 'b', 0});
  const B requestLocal = Concat(Concat({4, 1}, Port3306), {127, 0, 0, 1, 0});
  // "reply_in_pieces" sends 3 bytes and, 50 ms later, the other 5, so a single short read must not
  // be taken for the full 8-byte reply. "closed_mid_reply" stops after 4 bytes and closes, which
  // has to end in an error rather than a wait.
  const TProxyCase cases[] = {
      {"granted", svSocks4, "10.1.2.3", {{requestIp, Concat(Socks4Ok, Bytes("hi"))}}, "", Bytes("hi"), "bob"},
      {"name_resolved_to_ipv4_even_for_ipv6", svSocks4, "localhost", {{requestLocal, Socks4Ok}}, "",
       {}, "", "", true, "", ivIPv6},
      {"reply_in_pieces", svSocks4, "127.0.0.1", {{requestLocal, {0, 90, 0}}, {{}, {0, 0, 0, 0, 0}, 50}}, ""},
      {"refused", svSocks4, "127.0.0.1", {{requestLocal, {0, 91, 0, 0, 0, 0, 0, 0}}}, SSocksAccessDenied},
      {"closed_mid_reply", svSocks4, "127.0.0.1", {{requestLocal, {0, 90, 0, 0}}}, SProxyClosed, {}, "",
       "", true, "", ivIPv4, true},
      {"unknown_host", svSocks4, "no-such-host.invalid", {}, "Unknown host 'no-such-host.invalid'."},
  };
  for (const auto& c : cases) {
    // rfind with position 0 matches only at the start of the string, so this is a prefix test.
    if (c.ExpectedError.rfind("Unknown host", 0) == 0) {
      // The resolver's code completes the message; check the start only.
      TScriptedPeer peer({});
      TProxyOptions proxy;
      proxy.Hostname = "127.0.0.1";
      proxy.Port = peer.Port();
      proxy.SocksVersion = c.Version;
      TNxVioTcp vio(&proxy, "", c.Target, 3306, ivIPv4);
      try {
        vio.Connect();
        ADD_FAILURE() << "no exception";
      } catch (const SocketException& e) {
        EXPECT_EQ(std::string(e.Message()).rfind(c.ExpectedError, 0), 0u) << e.Message();
        // A resolver failure carries its own code, unlike the malformed web responses below, which
        // report 0.
        EXPECT_NE(e.ErrorCode(), 0);
      }
      continue;
    }
    RunProxyCase(c);
  }
}

TEST(ProxyNegotiation, Socks5) {
  const B ip = {1, 10, 1, 2, 3};
  // Type 3 is followed by a length byte; "db.example" has 10 characters.
  const B name = Concat({3, 10}, Bytes("db.example"));
  const B reply12 = Concat(Socks5Ok, Bytes("hi"));
  // The bound address in a reply may be a name too: type 3, length 5, "proxy", then port 0x0438 =
  // 1080. The reader has to use the length byte to find where the reply ends.
  const B replyName = Concat(Concat({5, 0, 0, 3, 5}, Bytes("proxy")), {0x04, 0x38});
  B replyIPv6 = {5, 0, 0, 4};
  // Four header bytes, a 16-byte address and a 2-byte port make 22 bytes.
  replyIPv6.resize(4 + 16 + 2, 0);
  // SOCKS 5 stores these lengths in one byte, so 255 is the maximum and 256 is the first length
  // that cannot be sent.
  const std::string longName(256, 'u');
  // The greeting lists the offered methods: {5, 1, 0} offers only "no authentication", {5, 2, 0,
  // 2} adds user and password, and the proxy's answer decides whether credentials are sent at all.
  // Credential lengths count bytes, not characters: the four-letter name in "utf8_credentials"
  // takes 5 bytes in UTF-8. "host_name_too_long" scripts the greeting because that check comes
  // after the method is agreed, while the credential cases script nothing.
  const TProxyCase cases[] = {
      {"no_user", svSocks5, "10.1.2.3", {{{5, 1, 0}, {5, 0}}, {Socks5Request(ip), Socks5Ok}}, ""},
      {"user_and_password", svSocks5, "10.1.2.3",
       {{{5, 2, 0, 2}, {5, 2}},
        {Concat(Concat({1, 3}, Bytes("bob")), Concat({2}, Bytes("pw"))), {1, 0}},
        {Socks5Request(ip), Socks5Ok}},
       "", {}, "bob", "pw"},
      {"utf8_credentials", svSocks5, "10.1.2.3",
       {{{5, 2, 0, 2}, {5, 2}},
        {Concat(Concat({1, 5}, Bytes("j\xC3\xB6rg")), {1, 'x'}), {1, 0}},
        {Socks5Request(ip), Socks5Ok}},
       "", {}, "j\xC3\xB6rg", "x"},
      {"proxy_chooses_no_auth_despite_user", svSocks5, "10.1.2.3",
       {{{5, 2, 0, 2}, {5, 0}}, {Socks5Request(ip), Socks5Ok}}, "", {}, "bob", "pw"},
      {"auth_refused", svSocks5, "10.1.2.3",
       {{{5, 2, 0, 2}, {5, 2}}, {Concat(Concat({1, 3}, Bytes("bob")), {2, 'p', 'w'}), {1, 1}}},
       SSocksAccessDenied, {}, "bob", "pw"},
      {"no_acceptable_method", svSocks5, "10.1.2.3", {{{5, 1, 0}, {5, 255}}}, SSocksAccessDenied},
      {"wrong_version", svSocks5, "10.1.2.3", {{{5, 1, 0}, {4, 0}}}, SSocksAccessDenied},
      {"reply_code_5", svSocks5, "10.1.2.3",
       {{{5, 1, 0}, {5, 0}}, {Socks5Request(ip), {5, 5, 0, 1, 0, 0, 0, 0, 0, 0}}},
       "Socks access denided [5]"},
      {"unknown_address_type", svSocks5, "10.1.2.3",
       {{{5, 1, 0}, {5, 0}}, {Socks5Request(ip), {5, 0, 0, 7, 0, 0, 0}}},
       "Unknown Socks address type [7]"},
      {"host_name_sent_for_the_proxy", svSocks5, "db.example",
       {{{5, 1, 0}, {5, 0}}, {Socks5Request(name), Socks5Ok}}, "", {}, "", "", false},
      {"ipv4_literal_without_resolving", svSocks5, "10.1.2.3",
       {{{5, 1, 0}, {5, 0}}, {Socks5Request(ip), Socks5Ok}}, "", {}, "", "", false},
      {"name_resolved_locally", svSocks5, "localhost",
       {{{5, 1, 0}, {5, 0}}, {Socks5Request({1, 127, 0, 0, 1}), Socks5Ok}}},
      {"reply_with_domain_address", svSocks5, "10.1.2.3",
       {{{5, 1, 0}, {5, 0}}, {Socks5Request(ip), Concat(replyName, Bytes("z"))}}, "", Bytes("z")},
      {"reply_with_ipv6_address", svSocks5, "10.1.2.3",
       {{{5, 1, 0}, {5, 0}}, {Socks5Request(ip), replyIPv6}}},
      // 12 bytes in one segment for an IPv4 reply: the last two belong to
      // the target and are read after the negotiation.
      {"reply_followed_by_target_data", svSocks5, "10.1.2.3",
       {{{5, 1, 0}, {5, 0}}, {Socks5Request(ip), reply12}}, "", Bytes("hi")},
      {"reply_in_pieces", svSocks5, "10.1.2.3",
       {{{5, 1, 0}, {5, 0}},
        {Socks5Request(ip), {5, 0, 0, 1, 0, 0, 0}},
        {{}, {0, 0, 0}, 50}}},
      {"closed_mid_reply", svSocks5, "10.1.2.3",
       {{{5, 1, 0}, {5, 0}}, {Socks5Request(ip), {5, 0, 0, 1, 0}}}, SProxyClosed, {}, "", "", true,
       "", ivIPv4, true},
      {"user_name_too_long", svSocks5, "10.1.2.3", {}, SSocksTooLong, {}, longName, "pw"},
      {"password_too_long", svSocks5, "10.1.2.3", {}, SSocksTooLong, {}, "bob", longName},
      {"host_name_too_long", svSocks5, std::string(256, 'h'), {{{5, 1, 0}, {5, 0}}}, SSocksTooLong, {},
       "", "", false},
  };
  for (const auto& c : cases) RunProxyCase(c);
}

TEST(ProxyNegotiation, HttpConnect) {
  const std::string ok = "HTTP/1.0 200 Connection established\r\n\r\n";
  // The request line says HTTP/1.0 when there is neither an agent nor credentials, and HTTP/1.1 in
  // the case with both. "reply_in_pieces" splits the closing CR LF CR LF over three segments, so
  // the end must be found across reads, with "XY" left over. "header_too_large" sends 17 + 1100 =
  // 1117 bytes without a blank line and must fail while the connection is still open. Line breaks
  // in the host, user, password or agent are refused, since they would add header lines to the
  // request.
  const TProxyCase cases[] = {
      {"no_credentials", svNoSocks, "db.example",
       {{Bytes("CONNECT db.example:3306 HTTP/1.0\r\n\r\n"), Bytes(ok)}}, ""},
      {"credentials_and_agent", svNoSocks, "db.example",
       {{Bytes("CONNECT db.example:3306 HTTP/1.1\r\nUser-Agent: nx client\r\n"
               "Proxy-Authorization: Basic Ym9iOnB3\r\n\r\n"),
         Bytes("HTTP/1.1 200 OK\r\n\r\n")}},
       "", {}, "bob", "pw", true, "nx client"},
      {"blank_agent_is_left_out", svNoSocks, "db.example",
       {{Bytes("CONNECT db.example:3306 HTTP/1.0\r\n\r\n"), Bytes(ok)}}, "", {}, "", "", true, "  "},
      {"ipv6_target_in_brackets", svNoSocks, "::1",
       {{Bytes("CONNECT [::1]:3306 HTTP/1.0\r\n\r\n"), Bytes(ok)}}},
      {"reply_followed_by_target_data", svNoSocks, "db.example",
       {{Bytes("CONNECT db.example:3306 HTTP/1.0\r\n\r\n"), Bytes(ok + "XY")}}, "", Bytes("XY")},
      {"reply_in_pieces", svNoSocks, "db.example",
       {{Bytes("CONNECT db.example:3306 HTTP/1.0\r\n\r\n"), Bytes("HTTP/1.0 200 OK\r")},
        {{}, Bytes("\n\r"), 30},
        {{}, Bytes("\nXY"), 30}},
       "", Bytes("XY")},
      {"status_407", svNoSocks, "db.example",
       {{Bytes("CONNECT db.example:3306 HTTP/1.0\r\n\r\n"),
         Bytes("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n")}},
       "HTTP error: 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic"},
      {"unknown_version", svNoSocks, "db.example",
       {{Bytes("CONNECT db.example:3306 HTTP/1.0\r\n\r\n"), Bytes("HTTP/2.0 200 OK\r\n\r\n")}},
       "Unknown HTTP version: HTTP/2.0 "},
      {"header_too_large", svNoSocks, "db.example",
       {{Bytes("CONNECT db.example:3306 HTTP/1.0\r\n\r\n"),
         Bytes("HTTP/1.1 200 OK\r\n" + std::string(1100, 'x'))}},
       SHttpResponseTooLarge},
      {"closed_before_the_blank_line", svNoSocks, "db.example",
       {{Bytes("CONNECT db.example:3306 HTTP/1.0\r\n\r\n"), Bytes("HTTP/1.1 200 OK\r\n")}},
       SProxyClosed, {}, "", "", true, "", ivIPv4, true},
      {"line_break_in_host", svNoSocks, "db\r\nX-Evil: 1", {}, SProxyLineBreak},
      {"line_break_in_user", svNoSocks, "db", {}, SProxyLineBreak, {}, "bob\n", "pw"},
      {"line_break_in_password", svNoSocks, "db", {}, SProxyLineBreak, {}, "bob", "p\rw"},
      {"line_break_in_agent", svNoSocks, "db", {}, SProxyLineBreak, {}, "", "", true, "a\r\nb"},
  };
  for (const auto& c : cases) RunProxyCase(c);
}

TEST(ProxyNegotiation, WebResponseChecks) {
  struct TCase {
    std::string Header;
    std::string Expected;
  };
  // The first nine characters are judged as the version, trailing space included, and appear in
  // the version error. What follows must start with 200: "HTTP/1.1 20" passes the version check
  // and fails with "20", while "HTTP/1.0 200" needs no reason text.
  const TCase cases[] = {
      {"HTTP/1.1 200 OK", ""},
      {"HTTP/1.0 200", ""},
      {"HTTP/1.1 20", "HTTP error: 20"},
      {"HTTP/1.1 ", "HTTP error: "},
      {"HTTP/1.", "Unknown HTTP version: HTTP/1."},
      {"", "Unknown HTTP version: "},
      {"http/1.1 200 OK", "Unknown HTTP version: http/1.1 "},
      {"HTTP/1.1 502 Bad Gateway", "HTTP error: 502 Bad Gateway"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Header);
    if (c.Expected.empty()) {
      EXPECT_NO_THROW(ProcessWebResponse(c.Header));
      continue;
    }
    try {
      ProcessWebResponse(c.Header);
      ADD_FAILURE() << "accepted";
    } catch (const SocketException& e) {
      EXPECT_EQ(e.Message(), c.Expected);
      EXPECT_EQ(e.ErrorCode(), 0);
    }
  }
}

// ---------------------------------------------------------------------------
// Server side
// ---------------------------------------------------------------------------

// A bound and listening transport on a loopback port.
class TSocksServer {
 public:
  TSocksServer() {
    FServer.SetBindAddress("127.0.0.1");
    // Port 0 lets the system choose a free port, so Port() is meaningful only after Bind.
    FServer.SetPort(0);
    FServer.Bind();
    FServer.Listen(4);
  }
  int Port() { return FServer.GetLocalPort(); }
  // Hands the accepted socket and the peer address to a new transport that the caller owns;
  // FServer itself stays the listener.
  std::unique_ptr<TNxVioTcp> Accept() {
    TSocketRef sd;
    std::unique_ptr<TSockAddr> from;
    FServer.Accept(sd, from);
    return FServer.CreateNew(sd, std::move(from));
  }

 private:
  TNxVioTcp FServer;
};

TEST(ProxyServerSide, ReadsRequestsAndAnswers) {
  struct TCase {
    const char* Name;
    std::vector<TPeerStep> Client;  // Reply: what the client sends; Expect: what it must get
    std::string Host;
    int32_t Port;
    std::string Error;
  };
  B v6 = {5, 1, 0, 4};
  // Fifteen zeros and the final 1 form the 16 address bytes of ::1, followed by port 3306.
  for (int i = 0; i < 15; ++i) v6.push_back(0);
  v6.push_back(1);
  v6.push_back(0x0C);
  v6.push_back(0xEA);
  // Each client step first waits for Expect, then sends Reply, so the opening step has an empty
  // Expect and a closing {answer, {}} step only checks. "socks5_ipv6" has no such closing step, so
  // its final answer is drained without being compared.
  const TCase cases[] = {
      {"socks4", {{{}, Concat(Concat({4, 1}, Port3306), {10, 1, 2, 3, 'u', 's', 'r', 0})}, {Socks4Ok, {}}},
       "10.1.2.3", 3306, ""},
      {"socks4_in_pieces", {{{}, {4, 1, 0x0C}}, {{}, {0xEA, 10, 1, 2, 3, 0}, 30}, {Socks4Ok, {}}},
       "10.1.2.3", 3306, ""},
      {"socks5_ipv4",
       {{{}, {5, 1, 0}}, {{5, 0}, Concat({5, 1, 0, 1, 10, 1, 2, 3}, Port3306)},
        {Concat({5, 0, 0, 1, 10, 1, 2, 3}, Port3306), {}}},
       "10.1.2.3", 3306, ""},
      {"socks5_name",
       {{{}, {5, 2, 2, 0}}, {{5, 0}, Concat(Concat({5, 1, 0, 3, 4}, Bytes("db.x")), Port3306)},
        {Concat({5, 0, 0, 1, 127, 0, 0, 1}, Port3306), {}}},
       "db.x", 3306, ""},
      {"socks5_ipv6", {{{}, {5, 1, 0}}, {{5, 0}, v6}}, "0000:0000:0000:0000:0000:0000:0000:0001", 3306,
       ""},
      {"socks5_without_no_auth_method", {{{}, {5, 1, 2}}, {{5, 255}, {}}}, "", 0, SUnsupportedSocksAuth},
      {"socks5_bind_command",
       {{{}, {5, 1, 0}}, {{5, 0}, Concat({5, 2, 0, 1, 10, 1, 2, 3}, Port3306)}}, "", 0,
       SUnsupportedSocksCommand},
      {"socks5_bad_request_version",
       {{{}, {5, 1, 0}}, {{5, 0}, Concat({4, 1, 0, 1, 10, 1, 2, 3}, Port3306)}}, "", 0,
       SUnknownSocksVersion},
      {"socks5_bad_address_type", {{{}, {5, 1, 0}}, {{5, 0}, {5, 1, 0, 9}}}, "", 0,
       "Unknown Socks address type [9]"},
      {"socks4_bind_command", {{{}, Concat(Concat({4, 2}, Port3306), {10, 1, 2, 3, 0})}}, "", 0,
       SUnsupportedSocksCommand},
      {"unknown_version", {{{}, {6, 1, 0}}}, "", 0, SUnknownSocksVersion},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TSocksServer server;
    std::string mismatch;
    // The client needs its own thread because the request is read on this one while the client
    // waits for answers in between. It writes mismatch without a lock; the test reads it only
    // after Join.
    test::TPeerThread client([&] {
      test::TFd fd = test::ConnectRaw(server.Port(), false);
      for (size_t i = 0; i < c.Client.size(); ++i) {
        const auto& step = c.Client[i];
        if (step.DelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(step.DelayMs));
        // RecvExactly returns fewer bytes on a close or timeout, so a missing answer also fails
        // this comparison.
        if (!step.Expect.empty() && fd.RecvExactly(step.Expect.size(), 3000) != step.Expect) {
          mismatch = "step " + std::to_string(i);
          return;
        }
        fd.SendAll(step.Reply);
      }
      // SIZE_MAX is never reached: this holds the socket open until the server closes it or
      // nothing arrives for 3 seconds.
      fd.RecvExactly(SIZE_MAX, 3000);
    });
    auto conn = server.Accept();
    std::string host;
    int32_t port = 0;
    try {
      conn->ReadSocksRequest(host, port);
      EXPECT_EQ(c.Error, "") << "the request was accepted";
      EXPECT_EQ(host, c.Host);
      EXPECT_EQ(port, c.Port);
      // An IPv4 transport answers with an IPv4 address.
      bool ipv4 = host.find_first_not_of("0123456789.") == std::string::npos;
      conn->WriteSocksResponse(ipv4 ? host : "127.0.0.1", port);
    } catch (const SocketException& e) {
      EXPECT_EQ(e.Message(), c.Error);
    }
    // Closing first ends the client's final receive, so Join need not wait for its timeout.
    conn->Close();
    client.Join();
    EXPECT_EQ(mismatch, "");
  }
}

// A SOCKS proxy built from the server side, relaying both directions.
class TOwnSocksProxy {
 public:
  // Serves exactly one connection. The upstream connection is made before the success reply, so
  // the client sees an open tunnel only once the target is reachable. One direction is relayed on
  // a second thread, the other on this one.
  TOwnSocksProxy() {
    FThread = std::thread([this] {
      try {
        auto conn = FServer.Accept();
        std::string host;
        int32_t port;
        conn->ReadSocksRequest(host, port);
        TNxVioTcp upstream(host, port, ivIPv4);
        upstream.Connect();
        conn->WriteSocksResponse(host, port);
        std::thread back([&] { Relay(upstream, *conn); });
        Relay(*conn, upstream);
        // The second thread uses conn and upstream by reference, so it must finish before they
        // leave scope.
        back.join();
      } catch (const std::exception& e) {
        FError = e.what();
      }
    });
  }
  // Blocks until the relays end, so the client side has to close its connection before the proxy
  // is destroyed.
  ~TOwnSocksProxy() { FThread.join(); }
  int Port() { return FServer.Port(); }
  const std::string& Error() const { return FError; }

 private:
  static void Relay(TNxVioTcp& from, TNxVioTcp& to) {
    uint8_t buf[4096];
    for (;;) {
      int32_t n = 0;
      try {
        // If this throws, n keeps its 0, and a read error ends the loop just as the end of the
        // data does.
        n = from.ReadNoWait(buf, 0, sizeof buf);
      } catch (const SocketException&) {
      }
      // A short write also ends the relay, as the rest of the block would be lost.
      if (n <= 0 || to.Write(buf, 0, n) != n) break;
    }
    to.Close();
    from.Close();
  }
  TSocksServer FServer;
  std::string FError;
  std::thread FThread;
};

class ProxyServerTest : public test::ServerTest {};

TEST_F(ProxyServerTest, TestServerThroughOwnSocksServer) {
  for (TNxSocksVersion version : {svSocks4, svSocks5}) {
    SCOPED_TRACE(version == svSocks4 ? "SOCKS 4" : "SOCKS 5");
    // A new proxy for each version, since one instance accepts a single connection. It is declared
    // before vio and so destroyed after it.
    TOwnSocksProxy proxy;
    TProxyOptions options;
    options.Hostname = "127.0.0.1";
    options.Port = proxy.Port();
    options.SocksVersion = version;
    TNxVioTcp vio(&options, "", Env().Host, Env().Port, ivIPv4);
    vio.Connect();
    uint8_t header[4];
    ASSERT_EQ(vio.Read(header, 0, 4), 4);
    // The first three header bytes hold the body length, lowest byte first: 4A 00 00 gives 74. The
    // fourth byte is not part of it.
    int32_t len = header[0] | (header[1] << 8) | (header[2] << 16);
    B body(static_cast<size_t>(len));
    ASSERT_EQ(vio.Read(body.data(), 0, len), len);
    EXPECT_EQ(body[0], 10) << "protocol version of the greeting";
    // Lets the relay loops finish, which the proxy's destructor waits for at the end of this pass.
    vio.Close();
  }
}

}  // namespace
}  // namespace nx
