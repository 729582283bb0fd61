// The Direct session in conversation with the scripted fake server:
// handshake, every authentication plug-in, local files, replies and broken
// conversations.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "mysql/client/MySqlApiDirect.h"
#include "mysql/client/MySqlErrors.h"
#include "mysql/client/MySqlResultSet.h"
#include "mysql/client/MySqlSession.h"
#include "mysql/client/MySqlStmt.h"
#include "mysql/client/MySqlVioPipe.h"
#include "mysql/client/MySqlTestCommand.h"
#include "platform/FormatSettings.h"
#include "transport/NxVioTcpSSL.h"
#include "support/mysql/FakeMySqlServer.h"

namespace nx {
namespace {

using namespace nx::test;
namespace fs = std::filesystem;

// Both sides of the tests use this value: TClient::Connect sends it by default and the expected
// scrambles are computed from it. It has 9 characters, so its zero-terminated form is 10 bytes
// long.
const std::string kPassword = "s3cret-pw";

// The buffer starts at the largest size OpenSSL can produce and is then cut to the length
// EVP_Digest reports: 20 bytes for SHA-1, 32 for SHA-256. Without the cut the spare zeros would be
// hashed again by the nested calls and would spoil the comparisons.
TPayload Digest(const EVP_MD* md, const TPayload& data) {
  TPayload out(EVP_MAX_MD_SIZE);
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr);
  out.resize(len);
  return out;
}

// Takes the first part by value and appends to that copy, so a salt or head passed in stays
// unchanged and can be used for several expected packets.
TPayload Cat(TPayload a, const TPayload& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Runs over the length of a and reads b without a check, so b must be at least as long. The
// scramble functions meet this by passing two digests of the same algorithm.
TPayload XorBytes(TPayload a, const TPayload& b) {
  for (size_t i = 0; i < a.size(); ++i) a[i] ^= b[i];
  return a;
}

// The native scramble, computed with OpenSSL.
TPayload NativeScramble(const std::string& pw, const TPayload& salt) {
  // The answer is SHA1(pw) xor SHA1(salt + SHA1(SHA1(pw))). A server that stores the double hash
  // can undo the xor, hash the result once and compare. The salt goes in front here, and swapping
  // the two parts gives a different answer.
  const TPayload h1 = Digest(EVP_sha1(), Bytes(pw));
  return XorBytes(h1, Digest(EVP_sha1(), Cat(salt, Digest(EVP_sha1(), h1))));
}

// The caching_sha2 form differs from the native one in more than the hash: the salt follows the
// double hash instead of leading it. The result has 32 bytes rather than 20.
TPayload Sha2Scramble(const std::string& pw, const TPayload& salt) {
  const TPayload h1 = Digest(EVP_sha256(), Bytes(pw));
  return XorBytes(h1, Digest(EVP_sha256(), Cat(Digest(EVP_sha256(), h1), salt)));
}

// Takes exactly 20 bytes of the greeting's scramble, without a terminator. Tests that build a
// switch packet from it append the zero themselves, because that byte travels in the packet but
// does not enter the hashes.
TPayload ScrambleOf(const TFakeGreeting& g) { return TPayload(g.Scramble, g.Scramble + 20); }

// The plain text the SHA-256 plug-ins encrypt.
TPayload XoredPassword(const std::string& pw, const TPayload& salt) {
  // The terminator is added before the xor, so it is masked too: for the 9-character test password
  // the tenth byte sent equals salt[9]. The salt repeats every 20 bytes for longer passwords.
  TPayload b = Bytes(pw);
  b.push_back(0);
  for (size_t i = 0; i < b.size(); ++i) b[i] ^= salt[i % 20];
  return b;
}

// This is the form in which a clear-text password and a dialog answer are expected from the
// client: the text plus one zero byte, so comparing with Bytes(s) alone would fail by that byte.
TPayload WithZero(const std::string& s) {
  TPayload b = Bytes(s);
  b.push_back(0);
  return b;
}

// The fake server's certificate as a CA file.
const std::string& CAFile() {
  // The static initialiser runs on the first call, so one process writes the file once and later
  // calls return the same path. The process id in the name keeps test processes that run side by
  // side from writing the same file. The unnamed stream closes at the end of its statement, so the
  // certificate is complete on disk before the path is returned.
  static const std::string path = [] {
    const fs::path p = fs::temp_directory_path() / ("nx-fake-ca-" + std::to_string(getpid()) + ".pem");
    std::ofstream(p) << FakeServerCertificatePem();
    return p.string();
  }();
  return path;
}

// S keeps a pointer to Ssl, so the declaration order matters: members are destroyed in reverse,
// and the options outlive the session. A copy of a TClient made with tls would still point at the
// options of the first one.
struct TClient {
  TSSLOptions Ssl;
  TMySqlSession S;
  explicit TClient(bool tls = false) {
    S.connectTimeout = 5;
    S.commandTimeout = 5;
    if (tls) {
      // With the CA set, the session verifies the fake server's certificate. Since S holds a
      // pointer to these options, a test can still change them between construction and Connect,
      // as the test of unverified TLS does by clearing CA.
      Ssl.CA = CAFile();
      S.FSSLOptions = &Ssl;
      S.protocolType = MYSQL_PROTOCOL_SSL;
    }
  }
  // Host, user and database are fixed, and tests compare them with the parsed handshake response
  // and with hostInfo. Changing one here means changing those expectations as well.
  void Connect(int port, const std::string& pw = kPassword, uint32_t flags = 0) {
    S.Connect("127.0.0.1", "alice", pw, "shop", port, "", flags);
  }
};

// Runs Connect and returns the message of the EMySqlException it raises
// (empty when it succeeds).
std::string ConnectError(TClient& c, int port, const std::string& pw = kPassword) {
  // Catches the client error alone. An exception of any other type leaves this function and fails
  // the test, so a transport or library exception that was not translated cannot pass as a refused
  // login.
  try {
    c.Connect(port, pw);
    return std::string();
  } catch (const EMySqlException& e) {
    return e.Message();
  }
}

// ---------------------------------------------------------------------------
// Handshake
// ---------------------------------------------------------------------------

TEST(SessionHandshake, NativeLoginWritesTheResponseFields) {
  TFakeGreeting g;
  THandshakeResponse seen;
  TFakeMySqlServer server([&](TFakeConn& c) {
    seen = ExpectLogin(c, g);
    c.Send(OkPacket());
    EXPECT_TRUE(c.ClientClosed());
  });
  TClient client;
  client.S.charset = "utf8mb4";
  client.Connect(server.Port());
  // Close has to come before Join: the script ends in ClientClosed, which waits for the client to
  // go away, so joining first would leave both sides waiting.
  client.S.Close();
  // The script writes seen on the server's thread. Once Join has returned nothing writes to it any
  // more, and the checks below can read it without a race.
  server.Join();
  EXPECT_EQ(seen.User, "alice");
  EXPECT_EQ(seen.Database, "shop");
  EXPECT_EQ(seen.Plugin, "mysql_native_password");
  // The session sends a collation number and not a name: 45 is what the charset name utf8mb4 set
  // above must turn into.
  EXPECT_EQ(seen.Charset, 45);
  EXPECT_EQ(seen.MaxPacket, 0x40000000u);
  EXPECT_EQ(seen.AuthData, NativeScramble(kPassword, ScrambleOf(g)));
  // Always requested; local files only when enabled; no TLS, no compression.
  EXPECT_EQ(seen.Flags & MyAlwaysRequested, MyAlwaysRequested);
  EXPECT_EQ(seen.Flags & (CLIENT_LOCAL_FILES | CLIENT_SSL | CLIENT_COMPRESS), 0u);
  EXPECT_EQ(client.S.serverVersion, "8.0.30-fake");
  EXPECT_EQ(client.S.threadId, 77);
  EXPECT_EQ(client.S.hostInfo, "127.0.0.1 via TCP/IP");
  EXPECT_FALSE(client.S.net->FCompress);
}

TEST(SessionHandshake, EmptyPasswordSendsOneZeroByteAndFlagsFollowTheCaller) {
  TFakeGreeting g;
  // The server offers compression here, so the zero bit checked at the end shows that the client
  // does not take up an offer its caller did not ask for.
  g.Capabilities |= CLIENT_COMPRESS;
  THandshakeResponse seen;
  TFakeMySqlServer server([&](TFakeConn& c) {
    seen = ExpectLogin(c, g);
    c.Send(OkPacket());
  });
  TClient client;
  // Local files must be enabled before Connect, because the flag is part of the handshake response
  // and is checked there.
  client.S.SetLocalInfile(true);
  client.Connect(server.Port(), "", CLIENT_MULTI_STATEMENTS);
  server.Join();
  EXPECT_TRUE(seen.AuthData.empty());
  EXPECT_NE(seen.Flags & CLIENT_LOCAL_FILES, 0u);
  EXPECT_NE(seen.Flags & CLIENT_MULTI_RESULTS, 0u);
  EXPECT_EQ(seen.Flags & CLIENT_COMPRESS, 0u);
}

TEST(SessionHandshake, TlsRequestThenFullResponseOverTls) {
  TFakeGreeting g;
  g.Capabilities |= FakeCapSSL;
  THandshakeResponse seen;
  bool tls = false;
  TFakeMySqlServer server([&](TFakeConn& c) {
    // ExpectLogin takes the conversation through the TLS request and the TLS handshake up to the
    // full response. Tls() is therefore read after it; before it the connection would still be
    // plain.
    seen = ExpectLogin(c, g);
    tls = c.Tls();
    c.Send(OkPacket());
  });
  TClient client(true);
  client.Connect(server.Port());
  server.Join();
  EXPECT_TRUE(tls);
  EXPECT_NE(seen.Flags & CLIENT_SSL, 0u);
  EXPECT_EQ(client.S.hostInfo, "127.0.0.1 via SSL");
  EXPECT_TRUE(client.S.IsSecure());
}

TEST(SessionHandshake, TlsAskedForIsNeverDropped) {
  // The SSL protocol against a server without TLS, and TLS asked for by the
  // caller's flags over a transport that cannot do it.
  for (const bool byProtocol : {true, false}) {
    SCOPED_TRACE(byProtocol);
    TFakeGreeting g;
    // In the second round the server does offer TLS, so the failure must come from the client's
    // own plain transport. In the first round the offer is missing and the client's SSL protocol
    // has nothing to work with.
    if (!byProtocol) g.Capabilities |= FakeCapSSL;
    TFakeMySqlServer server([&](TFakeConn& c) {
      c.Send(GreetingPacket(g));
      // Two endings are accepted: the client leaves in silence, or it has sent the 32-byte TLS
      // request, which carries no user name or password data. A longer packet would be a login
      // response in plain text and fails the check.
      EXPECT_TRUE(c.ClientClosed() || c.Receive().size() == 32);
    });
    TClient client(byProtocol);
    try {
      client.Connect(server.Port(), kPassword, byProtocol ? 0 : CLIENT_SSL);
      ADD_FAILURE() << "connected without TLS";
    } catch (const EMySqlException& e) {
      EXPECT_EQ(e.ErrorCode(), CR_SSL_CONNECTION_ERROR);
      // Compares the first 20 characters, exactly the length of the expected text, because the
      // reason that follows it differs between the two rounds.
      EXPECT_EQ(e.Message().substr(0, 20), "SSL connection error");
    }
    // A failed Connect must leave no transport behind. The same check returns in many tests below,
    // as a session that kept its connection could go on talking on a stream in an unknown state.
    EXPECT_EQ(client.S.net->GetVio(), nullptr);
  }
}

// Without a TLS library the SSL protocol fails as a client error 2026 that
// carries the load error, not as the transport's own exception.
TEST(SessionHandshake, MissingTlsLibraryIsAnSslConnectionError) {
  // The library is unloaded before the name is changed, so that the connect below has to load it
  // again and meets the name that does not exist.
  UnloadSSLLib();
  SetSSLLibraryName("libnx-no-such-ssl.so.9");
  TClient client(true);
  try {
    // No fake server runs in this test. The expected code is the TLS error and not a failed
    // connection to port 1, so the missing library has to be reported ahead of any trouble with
    // the port.
    client.Connect(1);
    ADD_FAILURE() << "connected without a TLS library";
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.ErrorCode(), CR_SSL_CONNECTION_ERROR);
    // rfind with position 0 tests for a prefix: the match must start at the first character. The
    // loader's own text may follow after the line break and is left open.
    EXPECT_EQ(e.Message().rfind("SSL connection error\r\n" + std::string(SSSLLoadError) + "\n", 0), 0u)
        << e.Message();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not a client error: " << e.what();
  }
  EXPECT_EQ(client.S.net->GetVio(), nullptr);
  // The library name and its loaded state belong to the whole process, not to this client. Both
  // are put back here, since later TLS tests in the same process depend on them.
  SetSSLLibraryName("");
  InitSSLLib(false);
}

// Two cases are the client's own errors, while the refusal must pass on the server's code 1040 and
// its text unchanged. The cut greeting holds protocol 10, the version "x" with its zero and two
// bytes of the four-byte connection id, so the parser runs out of data inside the fixed fields and
// must report that instead of reading on.
TEST(SessionHandshake, RefusedGreetings) {
  struct TCase {
    const char* Name;
    TPayload Greeting;
    int32_t Code;
    std::string Message;
  } cases[] = {
      {"protocol_9", [] {
         TFakeGreeting g;
         g.Protocol = 9;
         return GreetingPacket(g);
       }(),
       CR_VERSION_ERROR, "Protocol mismatch. Server Version = 9 Client Version = 10"},
      {"refusal_instead_of_greeting", ErrPacket(1040, "08004", "Too many connections"), 1040,
       "Too many connections"},
      {"cut_inside_fixed_fields", TPayload{10, 'x', 0, 1, 2}, CR_SERVER_HANDSHAKE_ERR,
       "Error in server handshake"},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    TFakeMySqlServer server([&](TFakeConn& c) { c.Send(t.Greeting); });
    TClient client;
    try {
      client.Connect(server.Port());
      ADD_FAILURE() << "connected";
    } catch (const EMySqlException& e) {
      EXPECT_EQ(e.ErrorCode(), t.Code);
      EXPECT_EQ(e.Message(), t.Message);
    }
  }
}

TEST(SessionHandshake, TransportFailures) {
  {
    // Nobody listens: 2003 with the transport's text.
    TClient client;
    int port;
    {
      // The probe is there to obtain a port number on which nobody listens once this block has
      // ended. The inner client gives the probe its one conversation. Its error is swallowed
      // because the script sends no greeting, so that login cannot succeed.
      TFakeMySqlServer probe([](TFakeConn&) {});
      port = probe.Port();
      TClient c;
      c.S.connectTimeout = 1;
      try {
        c.Connect(port);
      } catch (const EMySqlException&) {
      }
    }
    try {
      client.Connect(port);
      ADD_FAILURE();
    } catch (const EMySqlException& e) {
      EXPECT_EQ(e.ErrorCode(), CR_CONN_HOST_ERROR);
      EXPECT_FALSE(e.Message().empty());
    }
  }
  {
    // Named pipes are a Windows service: an unknown protocol here.
    TClient client;
    client.S.protocolType = MYSQL_PROTOCOL_PIPE;
    try {
      // No server is needed: the protocol is refused before a connection to this port could
      // matter.
      client.Connect(3306);
      ADD_FAILURE();
    } catch (const EMySqlException& e) {
      EXPECT_EQ(e.ErrorCode(), CR_WRONG_PROTOCOL);
      EXPECT_EQ(e.Message(), "Wrong or unknown protocol");
    }
    TMySqlVioPipe pipe("localhost", 0, "");
    EXPECT_THROW(pipe.Connect(), EMySqlException);
    // The local host name is matched without regard to case and becomes a dot in the path, whereas
    // another host name such as db1 is kept as it is.
    EXPECT_EQ(PipePath("LOCALHOST", ""), "\\\\.\\pipe\\MySQL");
    EXPECT_EQ(PipePath("db1", "mysql57"), "\\\\db1\\pipe\\mysql57");
  }
  {
    // Closing a session that never connected.
    TMySqlSession s;
    EXPECT_NO_THROW(s.Close());
    // The second Close shows that closing is repeatable, also for a session that has no transport
    // to close.
    EXPECT_NO_THROW(s.Close());
  }
}

// A login conversation cut at every step in turn fails cleanly; with no cut
// it succeeds.
TEST(SessionHandshake, CutAtEveryStep) {
  TFakeGreeting g;
  g.Plugin = "caching_sha2_password";
  auto script = [&](TFakeConn& c) {
    ExpectLogin(c, g);
    // This is the longest login without TLS: 4 asks for full authentication, the client answers 2
    // to ask for the RSA key, the server sends the key, the client sends the encrypted password
    // and the server accepts. That gives the loop below many different places to cut.
    c.Send(MoreDataPacket({4}));
    EXPECT_EQ(c.Receive(), TPayload{2});
    c.Send(MoreDataPacket(Bytes(FakeServerPublicKeyPem())));
    c.Receive();
    c.Send(OkPacket());
  };
  int total;
  {
    TFakeMySqlServer server(script);
    TClient client;
    // Without this permission the client would refuse to ask for the key over plain TCP, and even
    // the uncut run would fail.
    client.S.FGetServerPublicKey = true;
    client.Connect(server.Port());
    // Join returns how many steps the uncut script took. The loop below runs from 0 to total - 1,
    // so it follows by itself when steps are added to the script.
    total = server.Join();
  }
  for (int cut = 0; cut < total; ++cut) {
    SCOPED_TRACE(cut);
    TFakeMySqlServer server(script, cut);
    TClient client;
    // The cut runs need the same permission as the full run. Without it the later cuts would pass
    // because of the refused key request and would not test the broken connection.
    client.S.FGetServerPublicKey = true;
    EXPECT_THROW(client.Connect(server.Port()), EMySqlException);
    EXPECT_EQ(client.S.net->GetVio(), nullptr);
  }
}

// Plain bytes the server sends around the client's TLS request (an
// injected OK or error) fail the connect: nothing of them is taken as an
// answer over TLS, and no login data is sent.
TEST(SessionHandshake, PlainBytesBeforeTheTlsHandshakeFailTheConnect) {
  struct TCase {
    const char* Name;
    TPayload Injected;
    bool BeforeRequest;  // sent with the greeting, before the TLS request
  } cases[] = {
      {"ok_after_request", OkPacket(), false},
      {"error_after_request", ErrPacket(1045, "28000", "Access denied"), false},
      {"ok_with_greeting", OkPacket(), true},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    TFakeGreeting g;
    g.Capabilities |= FakeCapSSL;
    bool loginSent = false;
    TFakeMySqlServer server([&](TFakeConn& c) {
      if (t.BeforeRequest) {
        // One write, so that the injected packet is on its way before the
        // client can ask for TLS, however late this thread runs.
        TPayload both;
        // Builds a frame by hand: three bytes of length, lowest byte first, then the sequence
        // number, then the payload. A payload of 300 bytes would start with 44, 1, 0. The greeting
        // takes number 0 and the injected packet 1, so the numbering gives the client no reason to
        // reject it.
        auto frame = [&both](const TPayload& p, uint8_t seq) {
          const size_t n = p.size();
          both.insert(both.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                                   static_cast<uint8_t>(n >> 16), seq});
          both.insert(both.end(), p.begin(), p.end());
        };
        frame(GreetingPacket(g), 0);
        frame(t.Injected, 1);
        c.SendRaw(both);
      } else {
        c.Send(GreetingPacket(g));
      }
      // The frame header has 4 bytes and the TLS request 32, together 36. Reading exactly that
      // many leaves whatever the client sends afterwards for the next read.
      EXPECT_EQ(c.ReceiveRaw(36).size(), 36u);  // the TLS request
      if (!t.BeforeRequest) c.Send(t.Injected);
      // Whatever the client sends next (its TLS hello at most) until it
      // goes away; the handshake is never completed here.
      const TPayload rest = c.ReceiveRaw(1 << 16);
      // 0x16 is the first byte of a TLS handshake record, so a client hello does not count as
      // login data, and neither does silence. Anything else means that the client went on in plain
      // text.
      loginSent = !rest.empty() && rest[0] != 0x16;
    });
    TClient client(true);
    try {
      client.Connect(server.Port());
      ADD_FAILURE() << "connected";
    } catch (const EMySqlException& e) {
      EXPECT_EQ(e.ErrorCode(), CR_SSL_CONNECTION_ERROR) << e.Message();
      // A packet that arrived together with the greeting can be noticed before TLS starts, and the
      // message must say so. One sent after the request may surface as a failure inside the
      // handshake, so for that case the error code alone is checked.
      if (t.BeforeRequest) {
        EXPECT_NE(e.Message().find(SDataBeforeTlsHandshake), std::string::npos) << e.Message();
      }
    }
    server.Join();
    EXPECT_FALSE(loginSent);
    EXPECT_EQ(client.S.net->GetVio(), nullptr);
  }
}

// ---------------------------------------------------------------------------
// Authentication plug-ins
// ---------------------------------------------------------------------------

TEST(SessionAuth, SwitchToNativeUsesTheNewScramble) {
  TFakeGreeting g;
  g.Plugin = "caching_sha2_password";
  // Twenty letters, all different from a repeated byte, so an answer computed from the greeting's
  // scramble or from a shifted salt cannot match.
  const TPayload salt = Bytes("ABCDEFGHIJKLMNOPQRST");
  TPayload answer;
  TFakeMySqlServer server([&](TFakeConn& c) {
    ExpectLogin(c, g);
    // The packet carries the salt with a trailing zero, while the expected answer is computed from
    // the 20 bytes without it. A client that hashed all 21 bytes would fail here.
    c.Send(AuthSwitchPacket("mysql_native_password", Cat(salt, {0})));
    answer = c.Receive();
    c.Send(OkPacket());
  });
  TClient client;
  client.Connect(server.Port());
  server.Join();
  EXPECT_EQ(answer, NativeScramble(kPassword, salt));
  EXPECT_EQ(client.S.FAuthPluginName, "mysql_native_password");
}

TEST(SessionAuth, CachingSha2FastAuthentication) {
  TFakeGreeting g;
  g.Plugin = "caching_sha2_password";
  THandshakeResponse seen;
  TFakeMySqlServer server([&](TFakeConn& c) {
    seen = ExpectLogin(c, g);
    // The value 3 reports that the fast check succeeded. The client must send nothing in reply and
    // wait for the OK, which is why the script sends both packets without a Receive between them.
    c.Send(MoreDataPacket({3}));
    c.Send(OkPacket());
  });
  TClient client;
  client.Connect(server.Port());
  server.Join();
  EXPECT_EQ(seen.AuthData, Sha2Scramble(kPassword, ScrambleOf(g)));
}

// Full authentication and SHA-256 with the server's RSA key: the fake server
// decrypts what the client sends with its private key.
TEST(SessionAuth, PasswordEncryptedWithTheServersKey) {
  // For caching_sha2_password the server version chooses the padding: OAEP from 8.0.5 on, the
  // older padding for 8.0.4. The case 8.1.0 guards the comparison, since its last part 0 is below
  // 5 and the middle part must decide first. sha256_password uses OAEP with 8.0.4 too, so the
  // version rule must not reach it.
  struct TCase {
    const char* Plugin;
    const char* Version;
    bool OAEP;
  } cases[] = {
      {"caching_sha2_password", "8.0.30", true},
      {"caching_sha2_password", "8.0.5", true},
      {"caching_sha2_password", "8.1.0", true},
      {"caching_sha2_password", "8.0.4", false},
      {"sha256_password", "8.0.4", true},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(std::string(t.Plugin) + " " + t.Version);
    TFakeGreeting g;
    g.Plugin = t.Plugin;
    g.Version = t.Version;
    const bool caching = std::string(t.Plugin) == "caching_sha2_password";
    THandshakeResponse seen;
    TPayload encrypted;
    TFakeMySqlServer server([&](TFakeConn& c) {
      seen = ExpectLogin(c, g);
      // The two plug-ins ask for the key differently. caching_sha2_password has already sent a
      // scramble and asks with the byte 2 after being told to do full authentication.
      // sha256_password asks within its handshake response, so the server can send the key at
      // once.
      if (caching) {
        c.Send(MoreDataPacket({4}));
        EXPECT_EQ(c.Receive(), TPayload{2});
      }
      c.Send(MoreDataPacket(Bytes(FakeServerPublicKeyPem())));
      encrypted = c.Receive();
      c.Send(OkPacket());
    });
    TClient client;
    client.S.FGetServerPublicKey = true;
    client.Connect(server.Port());
    server.Join();
    // The single byte 1 in the handshake response is the request for the key. It stands where
    // other plug-ins put their answer, and it contains nothing of the password.
    if (!caching) {
      EXPECT_EQ(seen.AuthData, TPayload{1});
    }
    // An RSA block is as long as the key's modulus, so 256 bytes belong to a 2048-bit key.
    EXPECT_EQ(encrypted.size(), 256u);
    // Decryption gives the password xored with the scramble and not the password itself. This
    // checks the padding, the key and the xor in one comparison.
    EXPECT_EQ(FakeServerDecrypt(encrypted, t.OAEP), XoredPassword(kPassword, ScrambleOf(g)));
  }
}

// The server's RSA key over plain TCP: never asked for by default (the
// login fails and no password data leaves), only the pinned key is used
// when one is given (a key the server sends is ignored), and asked for
// only when retrieval is allowed.
TEST(SessionAuth, ServerKeyOnlyWhenAllowedOrPinned) {
  const fs::path keyFile =
      fs::temp_directory_path() / ("nx-fake-key-" + std::to_string(getpid()) + ".pem");
  std::ofstream(keyFile) << FakeServerPublicKeyPem();
  enum TKey { kNone, kPinned, kRetrieve, kPinnedMissing };
  struct TCase {
    const char* Name;
    const char* Plugin;
    TKey Key;
  } cases[] = {
      {"caching_default", "caching_sha2_password", kNone},
      {"caching_pinned", "caching_sha2_password", kPinned},
      {"caching_pinned_missing", "caching_sha2_password", kPinnedMissing},
      {"sha256_default", "sha256_password", kNone},
      {"sha256_pinned", "sha256_password", kPinned},
      {"sha256_switch_default", "mysql_native_password", kNone},
      {"sha256_switch_pinned", "mysql_native_password", kPinned},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    TFakeGreeting g;
    g.Plugin = t.Plugin;
    const bool caching = std::string(t.Plugin) == "caching_sha2_password";
    const bool viaSwitch = std::string(t.Plugin) == "mysql_native_password";
    // A pinned file that cannot be read counts as a refusal. The client must not fall back to
    // asking the server for its key, as that would undo the pinning without telling the caller.
    const bool refused = t.Key == kNone || t.Key == kPinnedMissing;
    TPayload encrypted;
    bool responseSent = false;
    TFakeMySqlServer server([&](TFakeConn& c) {
      // The place of the refusal depends on the plug-in. sha256_password from the greeting has
      // nothing harmless to put in the handshake response, so the client leaves before sending it.
      // The other two paths first send a scramble and refuse when the server asks for more.
      if (refused && !caching && !viaSwitch) {
        // Refused before the handshake response: nothing is sent.
        c.Send(GreetingPacket(g));
        EXPECT_TRUE(c.ClientClosed());
        return;
      }
      ExpectLogin(c, g);
      responseSent = true;
      if (caching) c.Send(MoreDataPacket({4}));
      // The switch repeats the greeting's scramble, so one expected value built from ScrambleOf(g)
      // serves the cases with and without a switch.
      if (viaSwitch) c.Send(AuthSwitchPacket("sha256_password", Cat(ScrambleOf(g), {0})));
      if (refused) {
        EXPECT_TRUE(c.ClientClosed());
        return;
      }
      if (!caching && !viaSwitch) {
        // A key the server offers on its own is not the one used.
        c.Send(MoreDataPacket(Bytes("-----BEGIN PUBLIC KEY-----\nbogus\n-----END PUBLIC KEY-----")));
      }
      // With a pinned key the client sends the encrypted password straight away, without the byte
      // 2. In the sha256_password case this packet is its answer to the bogus key, and it can be
      // decrypted below because the client used the pinned key instead.
      encrypted = c.Receive();
      c.Send(OkPacket());
    });
    TClient client;
    if (t.Key == kPinned) client.S.FServerPublicKeyFile = keyFile.string();
    if (t.Key == kPinnedMissing) client.S.FServerPublicKeyFile = "/nonexistent/nx-key.pem";
    const std::string error = ConnectError(client, server.Port());
    server.Join();
    if (refused) {
      EXPECT_NE(error, "");
      // The exact text is checked where no key was given. For the missing file it is enough that
      // some error is raised and that the transport is gone.
      if (t.Key == kNone) {
        EXPECT_EQ(error, "Authentication plugin " +
                             std::string(viaSwitch ? "sha256_password" : t.Plugin) +
                             " reported error: Authentication requires secure connection");
      }
      EXPECT_EQ(client.S.net->GetVio(), nullptr);
    } else {
      EXPECT_EQ(error, "");
      EXPECT_TRUE(responseSent);
      EXPECT_EQ(FakeServerDecrypt(encrypted, true), XoredPassword(kPassword, ScrambleOf(g)));
    }
  }
  fs::remove(keyFile);
}

// Plug-ins that put the password on the wire in clear: refused without TLS
// (nothing is sent), accepted over TLS.
TEST(SessionAuth, ClearPasswordsOnlyOverTls) {
  struct TCase {
    const char* Name;
    std::string GreetingPlugin;
    TPayload Switch;  // empty: the handshake response carries the password
    TPayload Expected;
  } cases[] = {
      {"clear_text_switch", "mysql_native_password",
       AuthSwitchPacket("mysql_clear_password", {}), WithZero(kPassword)},
      {"clear_text_greeting", "mysql_clear_password", {}, {}},
      {"dialog", "mysql_native_password", AuthSwitchPacket("dialog", Cat({4}, WithZero("Password: "))),
       WithZero(kPassword)},
      {"caching_sha2_full", "caching_sha2_password", MoreDataPacket({4}), WithZero(kPassword)},
  };
  for (const TCase& t : cases) {
    for (const bool tls : {false, true}) {
      SCOPED_TRACE(std::string(t.Name) + (tls ? " over TLS" : " plain"));
      TFakeGreeting g;
      g.Plugin = t.GreetingPlugin;
      // The server offers TLS in both rounds, so the plain client fails by its own rule and not
      // because of what the server can do.
      g.Capabilities |= FakeCapSSL;
      // With no switch the password belongs in the handshake response itself. Over a plain
      // connection the client must therefore leave right after the greeting, and waiting for a
      // login in ExpectLogin would be the wrong script.
      const bool refusedAtResponse = t.Switch.empty() && !tls;
      THandshakeResponse seen;
      TPayload answer;
      TFakeMySqlServer server([&](TFakeConn& c) {
        if (refusedAtResponse) {
          c.Send(GreetingPacket(g));
          EXPECT_TRUE(c.ClientClosed());
          return;
        }
        seen = ExpectLogin(c, g);
        if (!t.Switch.empty()) {
          c.Send(t.Switch);
          if (!tls) {
            EXPECT_TRUE(c.ClientClosed());
            return;
          }
          // Over TLS caching_sha2_password answers the request for full authentication with the
          // zero-terminated password directly. There is no exchange of an RSA key, because the
          // channel already encrypts.
          answer = c.Receive();
        }
        c.Send(OkPacket());
      });
      TClient client(tls);
      const std::string error = ConnectError(client, server.Port());
      server.Join();
      if (tls) {
        EXPECT_EQ(error, "");
        if (t.Switch.empty()) {
          EXPECT_EQ(seen.AuthData, WithZero(kPassword));
        } else {
          EXPECT_EQ(answer, t.Expected);
        }
      } else {
        // The error must name the plug-in that refused, which after a switch is not the one of the
        // greeting. The names are compared through std::string so that their characters count and
        // not the addresses of the literals.
        const std::string plugin = t.Switch.empty() ? t.GreetingPlugin
                                   : t.Name == std::string("dialog") ? "dialog"
                                   : t.Name == std::string("caching_sha2_full")
                                       ? "caching_sha2_password"
                                       : "mysql_clear_password";
        EXPECT_EQ(error, "Authentication plugin " + plugin +
                             " reported error: Authentication requires secure connection");
      }
    }
  }
}

// Over TLS whose server was not verified (no CA) a clear-text password
// goes out only when the option allows it; the SHA-256 plug-ins, which send
// the password in clear over TLS, follow the same rule.
TEST(SessionAuth, ClearPasswordsOverUnverifiedTlsOnlyWhenAllowed) {
  struct TCase {
    const char* Name;
    std::string GreetingPlugin;
    TPayload Switch;  // empty: the handshake response carries the password
    std::string Plugin;
  } cases[] = {
      {"clear_text_switch", "mysql_native_password", AuthSwitchPacket("mysql_clear_password", {}),
       "mysql_clear_password"},
      {"clear_text_greeting", "mysql_clear_password", {}, "mysql_clear_password"},
      {"dialog", "mysql_native_password",
       AuthSwitchPacket("dialog", Cat({4}, WithZero("Password: "))), "dialog"},
      {"caching_sha2_full", "caching_sha2_password", MoreDataPacket({4}), "caching_sha2_password"},
      {"sha256_greeting", "sha256_password", {}, "sha256_password"},
      {"sha256_switch", "mysql_native_password",
       AuthSwitchPacket("sha256_password", Cat(TPayload(20, 'k'), {0})), "sha256_password"},
  };
  for (const TCase& t : cases) {
    for (const bool allowed : {false, true}) {
      SCOPED_TRACE(std::string(t.Name) + (allowed ? " allowed" : " refused"));
      TFakeGreeting g;
      g.Plugin = t.GreetingPlugin;
      g.Capabilities |= FakeCapSSL;
      THandshakeResponse seen;
      TPayload answer;
      bool clientClosed = false;
      TFakeMySqlServer server([&](TFakeConn& c) {
        // When the response itself would carry the password, the client completes the TLS
        // handshake and then leaves. The script does the TLS steps by hand, since ExpectLogin
        // would wait for a response that does not come.
        if (t.Switch.empty() && !allowed) {
          // The TLS request, the handshake, then nothing.
          c.Send(GreetingPacket(g));
          c.Receive();
          c.StartTls();
          clientClosed = c.ClientClosed();
          return;
        }
        seen = ExpectLogin(c, g);
        if (!t.Switch.empty()) {
          c.Send(t.Switch);
          if (!allowed) {
            clientClosed = c.ClientClosed();
            return;
          }
          answer = c.Receive();
        }
        c.Send(OkPacket());
      });
      TClient client(true);
      // The constructor has set the CA for the TLS client; clearing it afterwards leaves a
      // connection that is encrypted but whose server was not verified.
      client.Ssl.CA.clear();
      client.S.FEnableClearTextPlugin = allowed;
      const std::string error = ConnectError(client, server.Port());
      server.Join();
      if (allowed) {
        EXPECT_EQ(error, "");
        // The password arrives in one of two places, in the handshake response or in the answer to
        // the switch, but in the same zero-terminated form for all the plug-ins listed.
        EXPECT_EQ(t.Switch.empty() ? seen.AuthData : answer, WithZero(kPassword));
      } else {
        EXPECT_TRUE(clientClosed);
        EXPECT_EQ(error, "Authentication plugin " + t.Plugin +
                             " reported error: Authentication requires secure connection");
      }
    }
  }
}

TEST(SessionAuth, DialogAsksTheHandlerEachQuestion) {
  TFakeGreeting g;
  g.Capabilities |= FakeCapSSL;
  std::vector<TPayload> answers;
  TFakeMySqlServer server([&](TFakeConn& c) {
    ExpectLogin(c, g);
    // The first question travels inside the switch packet and ends in a zero, the second is a
    // packet of its own without one. In both the first byte is the question's type and is not part
    // of the text, and the handler must get both texts without type or terminator.
    c.Send(AuthSwitchPacket("dialog", Cat({4}, WithZero("Password: "))));
    answers.push_back(c.Receive());
    c.Send(Cat({5}, Bytes("Token: ")));
    answers.push_back(c.Receive());
    c.Send(OkPacket());
  });
  TClient client(true);
  std::vector<std::u16string> questions;
  // The handler gets and returns UTF-16 text, while the server receives bytes with a zero
  // appended. The answer depends on the question, so answers given in the wrong order would fail
  // the last comparison.
  client.S.FOnDialogAuthPlugin = [&](const std::u16string& q) {
    questions.push_back(q);
    return q == u"Password: " ? std::u16string(u"pw1") : std::u16string(u"123456");
  };
  client.Connect(server.Port());
  server.Join();
  EXPECT_EQ(questions, (std::vector<std::u16string>{u"Password: ", u"Token: "}));
  EXPECT_EQ(answers, (std::vector<TPayload>{WithZero("pw1"), WithZero("123456")}));
}

// The first byte alone does not decide what a reply is. A switch and an end-of-data packet both
// begin with 254, and the latter must be rejected as unknown. A packet with more data is valid for
// some plug-ins but not for the native one, so here it is refused by its first byte 1.
TEST(SessionAuth, RefusedExchanges) {
  struct TCase {
    const char* Name;
    TPayload Reply;
    std::string Message;
  } cases[] = {
      {"ed25519", AuthSwitchPacket("client_ed25519", TPayload(33, 7)),
       "Unsupported auth method: client_ed25519"},
      {"gssapi", AuthSwitchPacket("auth_gssapi_client", Bytes("x")),
       "Unsupported auth method: auth_gssapi_client"},
      {"windows", AuthSwitchPacket("authentication_windows_client", Bytes("x")),
       "Unsupported auth method: authentication_windows_client"},
      {"end_of_data", EofPacket(), "Unknown paket type: 254"},
      {"unknown_first_byte", TPayload{7, 1, 2}, "Unknown paket type: 7"},
      {"more_data_for_native", MoreDataPacket({9}), "Unknown paket type: 1"},
      {"dialog_echo_question", AuthSwitchPacket("dialog", Cat({2}, WithZero("Name: "))),
       "Authentication plugin dialog reported error: Unsupported dialog plugin question: 2"},
      {"wrong_password", ErrPacket(1045, "28000", "Access denied for user 'alice'"),
       "Access denied for user 'alice'"},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    TFakeGreeting g;
    TFakeMySqlServer server([&](TFakeConn& c) {
      ExpectLogin(c, g);
      c.Send(t.Reply);
      EXPECT_TRUE(c.ClientClosed());
    });
    TClient client;
    EXPECT_EQ(ConnectError(client, server.Port()), t.Message);
  }
}

// The pre-4.1 scramble is refused unless secure auth is off: asked for by
// the old request, a switch or the greeting, nothing of it is sent.
TEST(SessionAuth, OldPasswordRefusedByDefault) {
  // A packet of the single byte 254 is the old request, whereas a longer one names the plug-in and
  // brings a salt. In the greeting case the client must leave without sending even its handshake
  // response, so that script does not call ExpectLogin.
  struct TCase {
    const char* Name;
    std::string GreetingPlugin;
    TPayload Request;  // empty: the greeting asks
  } cases[] = {
      {"old_request", "mysql_native_password", TPayload{254}},
      {"switch", "mysql_native_password", AuthSwitchPacket("mysql_old_password", Cat(TPayload(8, 0x41), {0}))},
      {"greeting", "mysql_old_password", {}},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    TFakeGreeting g;
    g.Plugin = t.GreetingPlugin;
    bool closed = false;
    TFakeMySqlServer server([&](TFakeConn& c) {
      if (t.Request.empty()) {
        c.Send(GreetingPacket(g));
      } else {
        ExpectLogin(c, g);
        c.Send(t.Request);
      }
      closed = c.ClientClosed();
    });
    TClient client;
    try {
      client.Connect(server.Port());
      ADD_FAILURE() << "connected";
    } catch (const EMySqlException& e) {
      EXPECT_EQ(e.ErrorCode(), CR_SECURE_AUTH);
      EXPECT_EQ(e.Message(), SSecureAuthRefused);
    }
    // closed is set by the script as its last step, so it has its final value only after Join.
    server.Join();
    EXPECT_TRUE(closed);
  }
}

TEST(SessionAuth, OldPasswordRequest) {
  TFakeGreeting g;
  TPayload answer;
  TFakeMySqlServer server([&](TFakeConn& c) {
    ExpectLogin(c, g);
    c.Send(TPayload{254});
    answer = c.Receive();
    c.Send(OkPacket());
  });
  TClient client;
  client.S.FSecureAuth = false;
  client.Connect(server.Port());
  server.Join();
  // The expected bytes come from the driver's own ScrambleOld. The test therefore covers the
  // conversation and the form of the packet, and does not check the old algorithm independently.
  const TBytes expected = ScrambleOld(kPassword, g.Scramble);
  EXPECT_EQ(answer, TPayload(expected.begin(), expected.end()));
  // Eight scramble characters and a closing zero. The check is an ASSERT so that the next line
  // does not read past a shorter answer.
  ASSERT_EQ(answer.size(), 9u);
  EXPECT_EQ(answer[8], 0);
}

// ---------------------------------------------------------------------------
// Commands and replies
// ---------------------------------------------------------------------------

// A logged-in session on a fake server running Then after the login.
template <class F>
void WithSession(F Then, const std::function<void(TClient&)>& Client, bool localInfile = false) {
  TFakeGreeting g;
  TFakeMySqlServer server([&](TFakeConn& c) {
    ExpectLogin(c, g);
    c.Send(OkPacket());
    // Then runs on the server's thread and Client on the test's own. Variables captured by both
    // may be read after WithSession has returned, because it joins the server before it ends.
    Then(c);
  });
  TClient client;
  client.S.SetLocalInfile(localInfile);
  client.Connect(server.Port());
  Client(client);
  // Many scripts end by waiting for the client to leave, so the session is closed before the join.
  // An ASSERT that fails inside Client returns from that callback alone, and these two lines still
  // run.
  client.S.Close();
  server.Join();
}

// Reads the first reply and no more. After an OK the session can take the next command, unless
// more results are announced. After a result set the rows are still on the connection, and the
// caller has to fetch them or call FreeQuery before anything else is sent.
void Query(TMySqlSession& s, const std::string& sql) {
  s.SimpleCommand(scQuery, sql.data(), static_cast<int32_t>(sql.size()), true);
  s.ReadQueryResult();
}

TPayload ColumnDef(const std::string& name, uint8_t type) {
  TPayload p;
  for (const char* s : {"def", "shop", "t", "t"}) PutLengthString(p, s);
  PutLengthString(p, name);
  PutLengthString(p, name);
  // Twelve is the length of the fixed fields that follow: 2 bytes of character set, 4 of display
  // length, 1 of type, 2 of flags, 1 of decimals and 2 of filler. A change to the two byte lists
  // must keep that sum, or the definition no longer parses.
  p.push_back(12);
  for (uint8_t b : {33, 0, 11, 0, 0, 0}) p.push_back(b);
  p.push_back(type);
  for (uint8_t b : {0, 0, 0, 0, 0}) p.push_back(b);
  return p;
}

TEST(SessionCommands, OkPacketAndResultSetHeader) {
  WithSession(
      [](TFakeConn& c) {
        // Receive(true) takes the first packet of a command and plain Receive an answer within the
        // same exchange. The packet is the command byte 3 followed by the SQL text without a
        // terminator.
        EXPECT_EQ(c.Receive(true), Cat({3}, Bytes("UPDATE t SET a=1")));
        // The arguments are affected rows, insert id, status, warnings and the info text, in the
        // order of the checks below. Bit 8 of the status announces a further result, which is the
        // OK sent next without another command.
        c.Send(OkPacket(3, 9, 2 | 8, 1, "Rows matched: 3"));
        c.Send(OkPacket(0, 0, 2));
        c.Receive(true);
        c.Send(TPayload{2});
        c.Send(ColumnDef("id", 3));
        c.Send(ColumnDef("name", 253));
        c.Send(EofPacket(0, 2));
        // A text row is a run of length-prefixed values: one byte '7' for id, three bytes "abc"
        // for name. Numbers travel as their digits as well.
        c.Send(TPayload{1, '7', 3, 'a', 'b', 'c'});
        c.Send(EofPacket(5, 2));
      },
      [](TClient& client) {
        TMySqlSession& s = client.S;
        Query(s, "UPDATE t SET a=1");
        EXPECT_EQ(s.affectedRows, 3);
        EXPECT_EQ(s.insertId, 9);
        EXPECT_EQ(s.serverStatus, 2 | 8);
        EXPECT_EQ(s.warningCount, 1);
        EXPECT_EQ(s.info, "Rows matched: 3");
        EXPECT_EQ(s.fieldCount, 0);
        // The next command waits for the further result.
        EXPECT_THROW(s.Ping(), EMySqlException);
        s.ReadQueryResult();
        EXPECT_EQ(s.serverStatus, 2);
        Query(s, "SELECT id, name FROM t");
        EXPECT_EQ(s.status, msGetResult);
        ASSERT_EQ(s.fields.size(), 2u);
        EXPECT_EQ(s.fields[1].Name, "name");
        EXPECT_EQ(s.fields[0].MyType, FIELD_TYPE_LONG);
        // ColumnDef sends zero flags, so this bit has to be set by the session itself from the
        // numeric column type.
        EXPECT_NE(s.fields[0].Flags & NUM_FLAG, 0);
        // A command while the result is pending sends nothing.
        try {
          s.Ping();
          ADD_FAILURE();
        } catch (const EMySqlException& e) {
          EXPECT_EQ(e.ErrorCode(), CR_COMMANDS_OUT_OF_SYNC);
        }
        // FreeQuery reads the row and the end-of-data packet away. That brings the stream back to
        // a command boundary, and the status can return to msReady.
        s.FreeQuery();
        EXPECT_EQ(s.status, msReady);
      });
}

// Malformed replies, also to the driver's own statements: 2027 and the
// session dropped, whoever sent the statement.
TEST(SessionCommands, MalformedRepliesDropTheSession) {
  // The bad lengths follow the protocol's coding: 0xFC promises a two-byte number and one byte
  // follows, 0xFE promises eight and two follow. 0xFB stands for NULL, which is no possible row
  // count, and 0xFF is no length at all. The other row cases have valid lengths but do not match
  // the packet's end or the number of columns.
  struct TCase {
    const char* Name;
    std::vector<TPayload> Reply;
    bool Rows;  // the error comes with the rows
  } cases[] = {
      {"ok_affected_rows_past_the_end", {TPayload{0, 0xFC, 1}}, false},
      {"ok_insert_id_past_the_end", {TPayload{0, 0, 0xFE, 1, 2}}, false},
      {"ok_null_affected_rows", {TPayload{0, 0xFB, 0, 2, 0, 0, 0}}, false},
      {"row_length_past_the_end", {TPayload{1}, ColumnDef("a", 253), EofPacket(), TPayload{0xFC, 0xFF}}, true},
      {"row_0xff_length", {TPayload{1}, ColumnDef("a", 253), EofPacket(), TPayload{0xFF, 1}}, true},
      {"row_field_past_the_packet", {TPayload{1}, ColumnDef("a", 253), EofPacket(), TPayload{9, 'x'}}, true},
      {"row_fewer_fields", {TPayload{2}, ColumnDef("a", 253), ColumnDef("b", 253), EofPacket(), TPayload{1, 'x'}}, true},
      {"row_more_fields", {TPayload{1}, ColumnDef("a", 253), EofPacket(), TPayload{1, 'x', 1, 'y'}}, true},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    WithSession(
        [&](TFakeConn& c) {
          c.Receive(true);
          for (const TPayload& p : t.Reply) c.Send(p);
          // If the client took the malformed packet, this end of data would let it finish and
          // reach ADD_FAILURE at once. The wait after it keeps the server's end open, so that the
          // client must be the one to drop the connection.
          c.Send(EofPacket());
          c.ClientClosed();
        },
        [&](TClient& client) {
          TMySqlSession& s = client.S;
          try {
            Query(s, "SET NAMES utf8mb4");
            if (t.Rows) {
              TMySqlResultSet rs(&s);
              // The status is set once the result set exists: from here on its rows are read
              // straight from the connection. The loop body is empty because the error has to come
              // out of Fetch.
              s.status = msUseResult;
              TMySqlBinds* binds = nullptr;
              while (rs.Fetch(binds)) {
              }
            }
            ADD_FAILURE() << "reply taken";
          } catch (const EMySqlException& e) {
            EXPECT_EQ(e.ErrorCode(), CR_MALFORMED_PACKET);
          }
          EXPECT_EQ(s.net->GetVio(), nullptr);
          try {
            // The second error is 2006 and no longer 2027: the session has given up its transport,
            // so a later command finds no server and cannot read the rest of the broken reply as
            // its own answer.
            s.Ping();
            ADD_FAILURE() << "session kept";
          } catch (const EMySqlException& e) {
            EXPECT_EQ(e.ErrorCode(), CR_SERVER_GONE_ERROR);
          }
        });
  }
}

// Rows that nobody fetches (a result freed unread, the further results
// skipped, a statement's rows dropped, the reply to a statement the driver
// sends itself through the client interface) are checked as a fetch would
// decode them: 2027 and the session dropped.
TEST(SessionCommands, MalformedRowsReadAwayDropTheSession) {
  // A binary row starts with a zero byte and a bitmap of NULLs, one byte for these column counts,
  // and the values follow. A DATETIME value may have 0, 4, 7 or 11 bytes and a TIME value 0, 8 or
  // 12, so the lengths 5 and 9 are wrong even though all their bytes are present. The row with too
  // few fields holds four bytes, enough for one of its two INT columns.
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Types;  // column types
    TPayload Row;
    bool Binary;  // the row of a prepared statement's execution
  } cases[] = {
      {"text_length_past_the_end", {253}, TPayload{0xFC, 0xFF}, false},
      {"text_0xff_length", {253}, TPayload{0xFF, 1}, false},
      {"text_field_past_the_packet", {253}, TPayload{9, 'x'}, false},
      {"text_fewer_fields", {253, 253}, TPayload{1, 'x'}, false},
      {"text_more_fields", {253}, TPayload{1, 'x', 1, 'y'}, false},
      {"binary_field_past_the_packet", {253}, TPayload{0, 0, 9, 'x'}, true},
      {"binary_0xff_length", {253}, TPayload{0, 0, 0xFF, 1}, true},
      {"binary_more_fields", {253}, TPayload{0, 0, 1, 'x', 1, 'y'}, true},
      {"binary_fewer_fields", {3, 3}, TPayload{0, 0, 7, 0, 0, 0}, true},
      {"binary_datetime_length_5", {12}, TPayload{0, 0, 5, 0xE8, 7, 1, 2, 3}, true},
      {"binary_time_length_9", {11}, TPayload{0, 0, 9, 0, 1, 0, 0, 0, 1, 2, 3, 4}, true},
  };
  enum TRoad { rdFreeQuery, rdSkipPendingResults, rdClientInterface, rdStmtFreeResult };
  const char* roadNames[] = {"free_query", "skip_pending_results", "client_interface",
                             "stmt_free_result"};
  for (const TCase& t : cases) {
    for (TRoad road : {rdFreeQuery, rdSkipPendingResults, rdClientInterface, rdStmtFreeResult}) {
      // Binary rows come from a prepared statement and text rows from a query, so each row goes
      // down the roads that can carry it. The 5 text rows take three roads and the 6 binary rows
      // one, 21 conversations in all.
      if (t.Binary != (road == rdStmtFreeResult)) continue;
      SCOPED_TRACE(std::string(t.Name) + " / " + roadNames[road]);
      const uint8_t columns = static_cast<uint8_t>(t.Types.size());
      auto sendHeader = [&](TFakeConn& c) {
        c.Send(TPayload{columns});
        for (size_t i = 0; i < t.Types.size(); ++i)
          c.Send(ColumnDef(std::string(1, static_cast<char>('a' + i)), t.Types[i]));
        c.Send(EofPacket());
      };
      WithSession(
          [&](TFakeConn& c) {
            if (t.Binary) {
              c.Receive(true);
              // The reply to a prepare: a zero, the statement id 1 in four bytes, the number of
              // columns in two, the number of parameters in two and a filler byte. The column
              // definitions follow because that number is not zero.
              c.Send(TPayload{0, 1, 0, 0, 0, columns, 0, 0, 0, 0});
              for (size_t i = 0; i < t.Types.size(); ++i)
                c.Send(ColumnDef(std::string(1, static_cast<char>('a' + i)), t.Types[i]));
              c.Send(EofPacket());
            }
            c.Receive(true);
            sendHeader(c);
            c.Send(t.Row);
            // The end of the rows: a further result would follow.
            c.Send(EofPacket(0, 2 | 8));
            c.Send(OkPacket());
            c.ClientClosed();
          },
          [&](TClient& client) {
            TMySqlSession& s = client.S;
            // Runs one way of discarding rows and demands 2027 from it. The failure line inside
            // the try catches the case in which the rows were skipped without being decoded.
            auto expectMalformed = [&](const std::function<void()>& Read) {
              try {
                Read();
                ADD_FAILURE() << "rows read away unchecked";
              } catch (const EMySqlException& e) {
                EXPECT_EQ(e.ErrorCode(), CR_MALFORMED_PACKET);
              }
            };
            switch (road) {
              case rdFreeQuery:
                Query(s, "SHOW WARNINGS");
                expectMalformed([&] { s.FreeQuery(); });
                break;
              case rdSkipPendingResults:
                Query(s, "SET NAMES utf8mb4");
                expectMalformed([&] { s.SkipPendingResults(); });
                break;
              case rdClientInterface: {
                TMySQLAPIDirect& api = MyAPIDirect();
                const std::string sql = "SET NAMES utf8mb4";
                // The client interface reports through return values and mysql_errno and not by
                // exceptions. mysql_free_result returns nothing, so its failure can be seen only
                // in the error number read afterwards.
                ASSERT_EQ(api.mysql_real_query(&s, sql.data(), static_cast<uint32_t>(sql.size())), 0);
                PMYSQL_RES res = api.mysql_use_result(&s);
                ASSERT_NE(res, nullptr);
                api.mysql_free_result(res);
                EXPECT_EQ(api.mysql_errno(&s), static_cast<uint32_t>(CR_MALFORMED_PACKET));
                // The end-of-data packet announces a further result, but the bad row comes before
                // it and the session is dropped there. The caller must not be told to go on
                // reading.
                EXPECT_EQ(api.mysql_more_results(&s), 0);
                break;
              }
              case rdStmtFreeResult: {
                TMySqlStmt st(&s);
                st.Prepare("SELECT a FROM t", 15);
                TTestCommand cmd;
                st.Execute(&cmd, false);
                expectMalformed([&] { st.FreeResult(); });
                // The statement leaves its scope next, and a prepared one would then send its
                // close command. The session is already gone, so the state is reset first.
                st.fstate = psUnknown;
                break;
              }
            }
            EXPECT_EQ(s.net->GetVio(), nullptr);
            try {
              s.Ping();
              ADD_FAILURE() << "session kept";
            } catch (const EMySqlException& e) {
              EXPECT_EQ(e.ErrorCode(), CR_SERVER_GONE_ERROR);
            }
          });
    }
  }
}

// Well-formed rows read away unused leave the session in step: the status
// of their end-of-data packet (a further result) is taken.
TEST(SessionCommands, RowsReadAwayKeepTheSessionInStep) {
  WithSession(
      [](TFakeConn& c) {
        c.Receive(true);
        c.Send(TPayload{2});
        c.Send(ColumnDef("a", 253));
        c.Send(ColumnDef("b", 3));
        c.Send(EofPacket());
        // 0xFB stands for a NULL and has no bytes after it. The two rows put the NULL once last
        // and once first, so the check has to step over it correctly in both places.
        c.Send(TPayload{1, 'x', 0xFB});
        c.Send(TPayload{0xFB, 2, '1', '2'});
        c.Send(EofPacket(1, 2 | 8));
        c.Send(OkPacket(4));
        EXPECT_EQ(c.Receive(true), TPayload{14});
        c.Send(OkPacket());
      },
      [](TClient& client) {
        TMySqlSession& s = client.S;
        Query(s, "SELECT a, b FROM t; DELETE FROM t");
        // FreeQuery stops at the end of this one result. The status with the more-results bit
        // stays in the session, and the OK of the DELETE is left for ReadQueryResult. Reading
        // further would lose its 4 affected rows, and stopping earlier would break the ping at the
        // end.
        s.FreeQuery();
        EXPECT_EQ(s.warningCount, 1);
        EXPECT_NE(s.serverStatus & SERVER_MORE_RESULTS_EXISTS, 0);
        s.ReadQueryResult();
        EXPECT_EQ(s.affectedRows, 4);
        s.Ping();
      });
}

// A prepared statement's parameter definitions, dropped unused, are read as
// strictly as its column definitions.
TEST(StmtExecute, MalformedParameterDefinitionDropsTheSession) {
  WithSession(
      [](TFakeConn& c) {
        c.Receive(true);
        // The same layout as other prepare replies, here with no columns and one parameter. The
        // definition sent next ends after its first string, so it is too short to be a column
        // definition.
        c.Send(TPayload{0, 1, 0, 0, 0, 0, 0, 1, 0, 0});
        c.Send(TPayload{1, 'x'});
        c.Send(EofPacket());
        c.ClientClosed();
      },
      [](TClient& client) {
        TMySqlStmt st(&client.S);
        try {
          st.Prepare("SELECT ?", 8);
          ADD_FAILURE();
        } catch (const EMySqlException& e) {
          EXPECT_EQ(e.ErrorCode(), CR_MALFORMED_PACKET);
        }
        EXPECT_EQ(client.S.net->GetVio(), nullptr);
      });
}

TEST(SessionCommands, BrokenStreamRefusesLaterCommands) {
  WithSession(
      [](TFakeConn& c) {
        c.Receive(true);
        // A frame with a wrong sequence number; the server stays until
        // the client goes away (a server that ends is met before sending).
        c.Send(OkPacket());
        c.Send(OkPacket());
        c.ClientClosed();
      },
      [](TClient& client) {
        TMySqlSession& s = client.S;
        // The first ping takes one of the two OKs. The other still lies on the connection with
        // sequence number 2, while the reply to a new command must carry 1, so the second ping
        // fails on the numbering. After that the session has no transport and the third fails with
        // 2006.
        s.Ping();
        try {
          s.Ping();
          ADD_FAILURE();
        } catch (const EMySqlException& e) {
          EXPECT_EQ(e.ErrorCode(), ER_NET_PACKETS_OUT_OF_ORDER);
        }
        try {
          s.Ping();
          ADD_FAILURE();
        } catch (const EMySqlException& e) {
          EXPECT_EQ(e.ErrorCode(), CR_SERVER_GONE_ERROR);
        }
      });
}

// A frame out of step at any point of a reply drops the transport: the next
// command fails with 2006 and sends nothing.
TEST(SessionCommands, FramingErrorDropsTheConnection) {
  // Each case pairs the server's side with the client call that must meet the bad frame. The cases
  // differ in how far the reply has come: its first packet, a column definition, or the second row
  // while FreeQuery reads the rest away.
  struct TCase {
    const char* Name;
    std::function<void(TFakeConn&)> Server;
    std::function<void(TMySqlSession&)> Client;
  } cases[] = {
      {"reply",
       [](TFakeConn& c) {
         c.Receive(true);
         c.SkipSequence();
         c.Send(OkPacket());
       },
       [](TMySqlSession& s) { s.Ping(); }},
      {"column_definition",
       [](TFakeConn& c) {
         c.Receive(true);
         c.Send(TPayload{1});
         c.SkipSequence();
         c.Send(ColumnDef("id", 3));
         c.Send(EofPacket(0, 2));
       },
       [](TMySqlSession& s) { Query(s, "SELECT id FROM t"); }},
      {"row_while_draining",
       [](TFakeConn& c) {
         c.Receive(true);
         c.Send(TPayload{1});
         c.Send(ColumnDef("id", 3));
         c.Send(EofPacket(0, 2));
         c.Send(TPayload{1, '1'});
         c.SkipSequence();
         c.Send(TPayload{1, '2'});
         c.Send(EofPacket(0, 2));
       },
       [](TMySqlSession& s) {
         Query(s, "SELECT id FROM t");
         s.FreeQuery();
       }},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    bool sentNothing = false;
    TFakeGreeting g;
    TFakeMySqlServer server([&](TFakeConn& c) {
      ExpectLogin(c, g);
      c.Send(OkPacket());
      t.Server(c);
      // True when the client went away without sending anything more, which includes the ping that
      // fails below. The value is read after Join.
      sentNothing = c.ClientClosed();
    });
    TClient client;
    client.Connect(server.Port());
    try {
      t.Client(client.S);
      ADD_FAILURE() << "no framing error";
    } catch (const EMySqlException& e) {
      EXPECT_EQ(e.ErrorCode(), ER_NET_PACKETS_OUT_OF_ORDER);
    }
    EXPECT_EQ(client.S.net->GetVio(), nullptr);
    try {
      client.S.Ping();
      ADD_FAILURE() << "ping answered";
    } catch (const EMySqlException& e) {
      EXPECT_EQ(e.ErrorCode(), CR_SERVER_GONE_ERROR);
    }
    client.S.Close();
    server.Join();
    EXPECT_TRUE(sentNothing);
  }
}

// A server that ends the session while it rests (a KILL of the idle
// session): the next command fails with 2006 before a byte of it is sent.
TEST(SessionCommands, ServerEndAtRestFailsTheNextCommandBeforeSending) {
  struct Case {
    const char* Name;
    bool ErrorPacket;  // the server's "connection was killed" error first
    bool Tls;
  } cases[] = {{"end_of_stream", false, false},
               {"error_packet_then_silence", true, false},
               {"error_packet_over_tls", true, true}};
  for (const Case& t : cases) {
    SCOPED_TRACE(t.Name);
    TFakeGreeting g;
    if (t.Tls) g.Capabilities |= FakeCapSSL;
    // Set by the server's thread and polled by the test, hence atomic. The ping must not start
    // before the server has sent its last packet, or it would be sent to a session that still
    // looks alive.
    std::atomic<bool> ended{false};
    bool sentNothing = false;
    TFakeMySqlServer server([&](TFakeConn& c) {
      ExpectLogin(c, g);
      c.Send(OkPacket());
      if (t.ErrorPacket) c.Send(ErrPacket(1927, "70100", "Connection was killed"));
      ended = true;
      // The client goes away without sending its command (over TLS the
      // fake server's own close would answer the client's).
      if (t.ErrorPacket && !t.Tls) sentNothing = c.ClientClosed();
    });
    TClient client(t.Tls);
    client.Connect(server.Port());
    while (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // In these cases the script has nothing left to wait for, so joining here makes sure that the
    // server's end is reached. In the remaining case the script is still waiting for the client to
    // leave, and a join at this point would not return.
    if (!t.ErrorPacket || t.Tls) server.Join();
    // What the server sent has arrived.
    ASSERT_TRUE(client.S.net->GetVio()->WaitForData(5000));
    try {
      client.S.Ping();
      ADD_FAILURE() << "ping answered";
    } catch (const EMySqlException& e) {
      // The caller gets 2006 even where the server's packet said 1927: that packet answers no
      // command, and the command in hand was not sent.
      EXPECT_EQ(e.ErrorCode(), CR_SERVER_GONE_ERROR);
    }
    EXPECT_EQ(client.S.net->GetVio(), nullptr);
    client.S.Close();
    server.Join();
    if (t.ErrorPacket && !t.Tls) {
      EXPECT_TRUE(sentNothing);
    }
  }
}

TEST(SessionCommands, LocalInfileServesOnlyTheNamedFile) {
  const fs::path file = fs::temp_directory_path() / ("nx-infile-" + std::to_string(getpid()) + ".txt");
  std::string content(20000, 'x');
  content += "end\n";
  std::ofstream(file) << content;
  const std::string named = file.string();
  const std::string sql = "LOAD DATA LOCAL INFILE '" + named + "' INTO TABLE t";
  for (const bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    std::string received;
    // Starts with one byte in it, so that the empty value checked at the end proves that an empty
    // packet was received and not that the script stopped before this step.
    TPayload unnamed{1};
    bool answered = false;
    WithSession(
        [&](TFakeConn& c) {
          c.Receive(true);
          c.Send(Cat({251}, Bytes(named)));
          // The file arrives in as many packets as the client chooses and an empty packet ends it.
          // Joining the pieces makes the comparison independent of their size. When local files
          // are off, the first packet is already the empty one.
          for (TPayload p; !(p = c.Receive()).empty();) received.append(p.begin(), p.end());
          c.Send(OkPacket(enabled ? 1 : 0));
          c.Receive(true);
          // The client sends the same statement again, but this time the server asks for another
          // file. The file named in the statement is the measure, not what the server requests, so
          // the client must refuse.
          c.Send(Cat({251}, Bytes("/etc/passwd")));
          unnamed = c.Receive();
          c.Send(OkPacket());
          // The session stays usable after the refusal.
          c.Receive(true);
          c.Send(OkPacket());
          answered = true;
        },
        [&](TClient& client) {
          auto refused = [&] {
            try {
              Query(client.S, sql);
              ADD_FAILURE() << "request served";
            } catch (const EMySqlException& e) {
              EXPECT_EQ(e.ErrorCode(), CR_LOAD_DATA_LOCAL_INFILE_REJECTED);
              EXPECT_EQ(e.Message(), SLoadDataLocalInfileRejected);
              // The refusal is the client's own decision and must be recognisable as such,
              // although the server has answered the empty file with an OK.
              EXPECT_FALSE(e.IsServerError());
            }
          };
          if (enabled) {
            Query(client.S, sql);
            EXPECT_EQ(client.S.affectedRows, 1);
          } else {
            refused();
          }
          refused();
          // The refusal is raised after the server's answer has been read. If the exception came
          // earlier, that OK would be taken as the reply to the ping below.
          EXPECT_EQ(client.S.status, msReady);
          client.S.Ping();
        },
        enabled);
    EXPECT_EQ(received, enabled ? content : std::string());
    EXPECT_TRUE(unnamed.empty());
    EXPECT_TRUE(answered);
  }
  fs::remove(file);
}

// A request for a file the statement did not name: an empty file goes to
// the server and the caller gets the refusal, whatever the server answers
// to the empty file. A reply that leaves more results drops the session.
TEST(SessionCommands, LocalInfileRefusalWhateverTheServerAnswers) {
  struct TCase {
    const char* Name;
    TPayload Reply;
    bool Usable;
  } cases[] = {
      {"ok", OkPacket(0), true},
      {"server_error", ErrPacket(1148, "42000", "refused"), true},
      {"ok_with_more_results", OkPacket(0, 0, 2 | 8), false},
      {"malformed_ok", TPayload{0, 0xFE}, false},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    TPayload sent{1};
    WithSession(
        [&](TFakeConn& c) {
          EXPECT_EQ(c.Receive(true), Cat({3}, Bytes("SELECT 1 /* LOCAL INFILE '/etc/passwd' */")));
          c.Send(Cat({251}, Bytes("/etc/passwd")));
          sent = c.Receive();
          c.Send(t.Reply);
          // When the reply leaves more results or cannot be parsed, the client drops the
          // connection. No further command comes, and the script must not wait for one.
          if (t.Usable) {
            c.Receive(true);
            c.Send(OkPacket());
          }
        },
        [&](TClient& client) {
          try {
            Query(client.S, "SELECT 1 /* LOCAL INFILE '/etc/passwd' */");
            ADD_FAILURE() << "request served";
          } catch (const EMySqlException& e) {
            // The code is the same for all four replies. Even the server's own error 1148 must not
            // replace the refusal, since the caller has to learn that a file was asked for that
            // the statement did not name.
            EXPECT_EQ(e.ErrorCode(), CR_LOAD_DATA_LOCAL_INFILE_REJECTED);
          }
          if (t.Usable) {
            EXPECT_NO_THROW(client.S.Ping());
          } else {
            EXPECT_EQ(client.S.net->GetVio(), nullptr);
          }
        },
        true);
    EXPECT_TRUE(sent.empty());
  }
}

TEST(SessionCommands, LocalInfileMissingFileStillEndsTheRequest) {
  TPayload last{1};
  WithSession(
      [&](TFakeConn& c) {
        c.Receive(true);
        c.Send(Cat({251}, Bytes("/nonexistent/nx")));
        last = c.Receive();
        c.Send(OkPacket());
      },
      [](TClient& client) {
        // The file is named and local files are on, so the request is accepted and then fails on
        // opening. The server waits for data and still gets its empty packet. The client reads the
        // OK and only then raises the system error, which leaves the session at msReady.
        EXPECT_THROW(Query(client.S, "LOAD DATA LOCAL INFILE '/nonexistent/nx' INTO TABLE t"),
                     EOSError);
        EXPECT_EQ(client.S.status, msReady);
      },
      true);
  EXPECT_TRUE(last.empty());
}

TEST(LocalInfileNames, StatementLiterals) {
  // The expected names are the decoded ones: a doubled quote becomes one quote, backslash t a tab
  // and a doubled backslash a single one. An empty set means that a server asking for a file in
  // reply to that text is refused. In doubtful text an empty set is therefore the right answer,
  // even if a genuine statement is refused with it.
  struct TCase {
    const char* Sql;
    std::set<std::string> Names;
  } cases[] = {
      {"LOAD DATA LOCAL INFILE '/tmp/a.csv' INTO TABLE t", {"/tmp/a.csv"}},
      {"load data  local\n infile \"/tmp/b\" into table t", {"/tmp/b"}},
      {"LOAD DATA LOCAL INFILE 'it''s\\ta\\\\b' INTO TABLE t", {"it's\ta\\b"}},
      {"LOAD DATA INFILE '/tmp/server-side' INTO TABLE t", {}},
      {"SELECT 'LOCAL INFILE' FROM dual", {}},
      {"SELECT 1 AS nonlocal infile", {}},
      {"LOAD DATA LOCAL INFILE '/a' INTO TABLE t; LOAD DATA LOCAL INFILE '/b' INTO TABLE u",
       {"/a", "/b"}},
      {"LOAD DATA LOCAL INFILE '/unterminated", {}},
      // Only a LOAD DATA statement's own literal names a file.
      {"SELECT 1 /* LOCAL INFILE '/etc/shadow' */", {}},
      {"SELECT 1 -- LOCAL INFILE '/etc/shadow'\n", {}},
      {"SELECT 1 # LOAD DATA LOCAL INFILE '/etc/shadow'", {}},
      {"SELECT 'LOAD DATA LOCAL INFILE ''/etc/shadow'' INTO TABLE t'", {}},
      {"SELECT 'x\\'; LOAD DATA LOCAL INFILE \\'/etc/shadow\\' INTO TABLE t; -- '", {}},
      {"INSERT INTO t VALUES ('; LOAD DATA LOCAL INFILE ''/etc/shadow'' INTO TABLE t')", {}},
      {"SELECT * FROM t WHERE a = 'LOCAL INFILE \"/etc/shadow\"'", {}},
      {"SELECT `LOAD DATA LOCAL INFILE '/etc/shadow'` FROM t", {}},
      {"/* LOAD DATA LOCAL INFILE '/etc/shadow' */ SELECT 1", {}},
      {"LOAD DATA LOCAL INFILE '/a' INTO TABLE t FIELDS TERMINATED BY '/etc/shadow'", {"/a"}},
      {"LOAD DATA INFILE '/a' INTO TABLE t LOCAL INFILE '/etc/shadow'", {}},
      {"SET @x = 1 LOAD DATA LOCAL INFILE '/etc/shadow' INTO TABLE t", {}},
      // The forms of a real LOAD DATA statement.
      {"/* lead */ LOAD DATA LOW_PRIORITY LOCAL INFILE '/a' INTO TABLE t", {"/a"}},
      {"LOAD DATA CONCURRENT LOCAL INFILE '/a' INTO TABLE t", {"/a"}},
      {"LOAD XML LOCAL INFILE '/a.xml' INTO TABLE t", {"/a.xml"}},
      {"LOAD/**/DATA\tLOCAL -- c\n INFILE '/a' INTO TABLE t", {"/a"}},
      {"SELECT ';'; LOAD DATA LOCAL INFILE '/a' INTO TABLE t", {"/a"}},
      // A text the server and this client could read two ways names nothing.
      {"SELECT 'a\\'; LOAD DATA LOCAL INFILE '/etc/shadow' INTO TABLE t; -- '", {}},
  };
  for (const TCase& t : cases) EXPECT_EQ(LocalInfileNames(t.Sql), t.Names) << t.Sql;
  // In NO_BACKSLASH_ESCAPES mode a backslash is an ordinary character.
  EXPECT_EQ(LocalInfileNames("LOAD DATA LOCAL INFILE 'C:\\data\\a.csv' INTO TABLE t", true),
            std::set<std::string>{"C:\\data\\a.csv"});
  // With escapes active a backslash before an ordinary letter is dropped, so both separators
  // vanish and C:\data\a.csv becomes C:dataa.csv. The mode passed in must match the server's, or
  // the names on the two sides differ and the file is refused.
  EXPECT_EQ(LocalInfileNames("LOAD DATA LOCAL INFILE 'C:\\data\\a.csv' INTO TABLE t", false),
            std::set<std::string>{"C:dataa.csv"});
}

}  // namespace
}  // namespace nx

namespace nx {
namespace {

using namespace nx::test;

TEST(ResultSetRows, FetchToTheEndThenStop) {
  WithSession(
      [](TFakeConn& c) {
        c.Receive(true);
        c.Send(TPayload{2});
        c.Send(ColumnDef("id", 3));
        c.Send(ColumnDef("name", 253));
        c.Send(EofPacket());
        c.Send(TPayload{1, '7', 3, 'a', 'b', 'c'});
        c.Send(TPayload{1, '8', 0xFB});
        c.Send(EofPacket(4, 2 | 8));
      },
      [](TClient& client) {
        TMySqlSession& s = client.S;
        Query(s, "SELECT id, name FROM t");
        TMySqlResultSet rs(&s);
        // Query has read the column definitions and left the status at msGetResult. The test takes
        // the step to msUseResult itself, and Fetch then reads the rows one by one from the
        // connection.
        s.status = msUseResult;
        EXPECT_EQ(rs.ffieldCount, 2);
        TMySqlBinds* b = nullptr;
        ASSERT_TRUE(rs.Fetch(b));
        ASSERT_EQ(b, rs.FBinds.get());
        // A value is found by its offset in the shared buffer and its length. It has no
        // terminator, so the length must be used to cut it out.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(b->Buffer) + b->Items[1].Offset,
                              static_cast<size_t>(b->Items[1].Length)),
                  "abc");
        EXPECT_EQ(rs.GCHandleData(), b->Buffer);
        ASSERT_TRUE(rs.Fetch(b));
        EXPECT_TRUE(b->Items[1].IsNull);
        EXPECT_EQ(b->Buffer[b->Items[0].Offset], '8');
        // The end-of-data packet brings the warnings and the status, and reading it returns the
        // session to msReady although a further result is announced. Fetch reports the end by
        // false and not by an exception.
        EXPECT_FALSE(rs.Fetch(b));
        EXPECT_TRUE(rs.feof);
        EXPECT_EQ(s.status, msReady);
        EXPECT_EQ(s.warningCount, 4);
        EXPECT_EQ(s.serverStatus, 2 | 8);
        // At the end: nothing more is read.
        EXPECT_FALSE(rs.Fetch(b));
      });
}

TEST(ResultSetRows, RingKeepsRowsAndClearBufferDrains) {
  WithSession(
      [](TFakeConn& c) {
        c.Receive(true);
        c.Send(TPayload{1});
        c.Send(ColumnDef("n", 3));
        c.Send(EofPacket());
        for (uint8_t i = 0; i < 5; ++i) c.Send(TPayload{1, static_cast<uint8_t>('0' + i)});
        c.Send(EofPacket());
        EXPECT_EQ(c.Receive(true), TPayload{14});
        c.Send(OkPacket());
      },
      [](TClient& client) {
        TMySqlSession& s = client.S;
        Query(s, "SELECT n FROM t");
        auto rs = std::make_unique<TMySqlResultSet>(&s);
        s.status = msUseResult;
        // The network buffer now keeps the last two rows. This has to be set before the first
        // Fetch, so that both rows read below are still in it.
        s.net->SetRowCount(2);
        TMySqlBinds* b = nullptr;
        ASSERT_TRUE(rs->Fetch(b));
        ASSERT_TRUE(rs->Fetch(b));
        // Both rows of the ring can still be decoded.
        rs->ReadRow(b, 0);
        // Fetch had just left the second row in these binds. ReadRow decodes the first one again
        // into the same place, so a caller who needs both rows at once has to copy the values.
        EXPECT_EQ(b->Buffer[b->Items[0].Offset], '0');
        rs->ReadRow(b, 1);
        EXPECT_EQ(b->Buffer[b->Items[0].Offset], '1');
        EXPECT_THROW(rs->ReadRow(b, 2), ArgumentException);
        // Two of the five rows have been fetched. ClearBuffer reads the other three and the end of
        // data away, so the ping that follows gets its own reply. It also detaches the result set
        // from the session.
        rs->ClearBuffer();
        EXPECT_EQ(rs->fsession, nullptr);
        EXPECT_EQ(s.status, msReady);
        s.Ping();
      });
}

TEST(ResultSetRows, DefinitionCountMismatch) {
  WithSession(
      [](TFakeConn& c) {
        c.Receive(true);
        // The header announces two columns and three definitions follow. The session reads on to
        // the end-of-data packet before it raises the error. Stopping at the second definition
        // would leave the third one to be taken as the next command's reply.
        c.Send(TPayload{2});
        for (int i = 0; i < 3; ++i) c.Send(ColumnDef("c", 3));
        c.Send(EofPacket());
        c.Receive(true);
        c.Send(OkPacket());
      },
      [](TClient& client) {
        TMySqlSession& s = client.S;
        try {
          Query(s, "SELECT 1, 2, 3");
          ADD_FAILURE();
        } catch (const EMySqlException& e) {
          EXPECT_EQ(e.ErrorCode(), CR_UNKNOWN_ERROR);
          EXPECT_EQ(e.Message(), "Unknown MySQL error");
        }
        // The stream stayed in step: the next command works.
        s.Ping();
      });
}

}  // namespace
}  // namespace nx

namespace nx {
namespace {

using namespace nx::test;

// Parameter packets of prepared statements, as the fake server receives
// them.
TEST(StmtExecute, ParameterEncoding) {
  std::vector<TPayload> executes;
  WithSession(
      [&](TFakeConn& c) {
        EXPECT_EQ(c.Receive(true), Cat({22}, Bytes("INSERT INTO t VALUES (?,?,?,?,?,?,?,?,?)")));
        // Statement id 5, no columns and nine parameters. The nine definitions sent next are read
        // and dropped, as the types sent with an execution come from the command's own parameters.
        TPayload reply{0, 5, 0, 0, 0, 0, 0, 9, 0, 0};
        c.Send(reply);
        for (int i = 0; i < 9; ++i) c.Send(ColumnDef("?", 253));
        c.Send(EofPacket());
        for (int round = 0; round < 3; ++round) {
          executes.push_back(c.Receive(true));
          c.Send(OkPacket(1));
        }
        EXPECT_EQ(c.Receive(true), (TPayload{25, 5, 0, 0, 0}));
      },
      [&](TClient& client) {
        TMySqlStmt st(&client.S);
        const std::string sql = "INSERT INTO t VALUES (?,?,?,?,?,?,?,?,?)";
        st.Prepare(sql.data(), static_cast<int32_t>(sql.size()));
        EXPECT_EQ(st.fparamCount, 9);
        EXPECT_EQ(st.ffieldCount, 0);
        TTestCommand cmd;
        cmd.Add(dcUInt8, Variant(uint8_t{200}));
        cmd.Add(dcTime, Variant::FromDateTime(EncodeTime(10, 20, 30, 500)));
        cmd.Add(dcInt32, Variant(int32_t{-2}));
        cmd.Add(dcBoolean, Variant(true));
        cmd.Add(dcAnsiText, Variant("abc"));
        cmd.Add(dcDate, Variant::FromDateTime(EncodeDate(2024, 2, 29)));
        cmd.Add(dcDateTime, Variant::FromDateTime(EncodeDateTime(1999, 12, 31, 23, 59, 58, 7)));
        // A byte array goes whole, whatever the declared size.
        cmd.Add(dcVarBytes, Variant::FromBytes({1, 2, 3, 4}), 3);
        cmd.Add(dcInt64, Variant::Null());
        st.Execute(&cmd, false);
        EXPECT_EQ(st.faffectedRows, 1);
        // Nothing has changed since the first execution, so the request carries the flag 0 and no
        // types. The server keeps using those it was sent before.
        st.Execute(&cmd, false);
        // A 32-bit parameter becomes 64-bit: the types go again.
        cmd.Params()[2]->SetDataType(dcInt64);
        st.Execute(&cmd, false);
        st.Close();
      });
  ASSERT_EQ(executes.size(), 3u);
  // Command 23, the statement id in four bytes, a zero flags byte and the iteration count 1 in
  // four bytes. The bitmap of NULLs follows, and nine parameters need two bytes for it.
  const TPayload head{23, 5, 0, 0, 0, 0, 1, 0, 0, 0};
  // Parameter 8 (the ninth) is NULL: bit 0 of the second bitmap byte.
  const TPayload nulls{0, 1};
  // Bytes go as BLOB (binary: the server converts nothing).
  const TPayload types{2, 0, 11, 0, 3, 0, 1, 0, 253, 0, 10, 0, 12, 0, 252, 0, 8, 0};
  // UInt8 goes as a two-byte SHORT, so that 200 is not read as a negative TINYINT. The half second
  // of the TIME is 500000 microseconds, 0x07A120 with the lowest byte first. The year 2024 is
  // 0x07E8, and the 7 milliseconds of the DATETIME are 7000 or 0x1B58. The ninth parameter is NULL
  // and adds nothing here.
  const TPayload values = Cat(
      Cat(Cat(TPayload{200, 0}, {12, 0, 0, 0, 0, 0, 10, 20, 30, 0x20, 0xA1, 0x07, 0x00}),
          Cat(TPayload{0xFE, 0xFF, 0xFF, 0xFF}, {1, 3, 'a', 'b', 'c'})),
      Cat(Cat(TPayload{4, 0xE8, 0x07, 2, 29}, {11, 0xCF, 0x07, 12, 31, 23, 59, 58, 0x58, 0x1B, 0, 0}),
          TPayload{4, 1, 2, 3, 4}));
  EXPECT_EQ(executes[0], Cat(Cat(Cat(head, nulls), Cat({1}, types)), values));
  EXPECT_EQ(executes[1], Cat(Cat(head, nulls), Cat({0}, values)));
  TPayload types64 = types;
  types64[4] = 8;
  TPayload values64 = values;
  // The values before this point take 2 bytes for the SHORT, 13 for the TIME and 4 for the INT.
  // Four bytes of 0xFF inserted there extend -2 to 64 bits with its sign. Zeros would turn it into
  // 4294967294.
  values64.insert(values64.begin() + 2 + 13 + 4, 4, 0xFF);
  EXPECT_EQ(executes[2], Cat(Cat(Cat(head, nulls), Cat({1}, types64)), values64));
}

// Values the binary format used to change: each is sent as its literal in
// SQL text would store it.
TEST(StmtExecute, ValuesArriveAsTheirLiteralsStoreThem) {
  TPayload execute;
  WithSession(
      [&](TFakeConn& c) {
        c.Receive(true);
        c.Send(TPayload{0, 6, 0, 0, 0, 0, 0, 8, 0, 0});
        for (int i = 0; i < 8; ++i) c.Send(ColumnDef("?", 253));
        c.Send(EofPacket());
        execute = c.Receive(true);
        c.Send(OkPacket(1));
        EXPECT_EQ(c.Receive(true), (TPayload{25, 6, 0, 0, 0}));
      },
      [&](TClient& client) {
        TMySqlStmt st(&client.S);
        // The length is given by hand and counts the characters of the literal: 21 up to the
        // bracket and 17 for the list. A change to the text must change it too.
        st.Prepare("INSERT INTO t VALUES (?,?,?,?,?,?,?,?)", 38);
        TTestCommand cmd;
        cmd.Add(dcTime, Variant::FromDateTime(25.0 / 24 + 1.5 / 86400));  // 25:00:01.500
        cmd.Add(dcTime, Variant::FromDateTime(-1.0 / 48));                // -00:30:00
        cmd.Add(dcDate, Variant::FromDateTime(-657434.0));                // the zero date
        cmd.Add(dcDateTime, Variant::FromDateTime(-657434.0));
        // The length 3 is passed explicitly, since the literal would otherwise end at its zero
        // byte. The value must arrive with all three bytes.
        cmd.Add(dcAnsiText, Variant(std::string("a\0b", 3)));
        cmd.Add(dcUInt64, Variant(uint64_t{18446744073709551615ULL}));
        TSQLTimeStamp ts{2038, 1, 19, 3, 14, 7, 123};
        cmd.Add(dcSqlTimeStamp, Variant(ts));
        // A variant that holds another variant is opened before its type is chosen: the inner -42
        // goes as LONGLONG with its sign extended to eight bytes.
        TRefPtr<TVariantObject> wrapped = NewShared<TVariantObject>();
        wrapped->SetValue(Variant(int32_t{-42}));
        cmd.Add(dcVariant, Variant::FromObject(wrapped.Get()));
        st.Execute(&cmd, false);
        st.Close();
      });
  // With eight parameters the bitmap fits in one byte, the zero before the last 1. That 1
  // announces that the types follow.
  const TPayload head{23, 6, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // TIME, TIME, DATE, DATETIME, VAR_STRING, unsigned LONGLONG, DATETIME,
  // LONGLONG.
  const TPayload types{11, 0, 11, 0, 10, 0, 12, 0, 253, 0, 8, 0x80, 12, 0, 8, 0};
  // 25 hours become one day and one hour, because the TIME format has a day field. The negative
  // time has its sign in the byte after the length and positive parts. The zero date and the zero
  // DATETIME are each a single length byte of 0. 123 milliseconds are 123000 microseconds,
  // 0x01E078.
  const TPayload values = Cat(
      Cat(Cat(TPayload{12, 0, 1, 0, 0, 0, 1, 0, 1, 0x20, 0xA1, 0x07, 0x00},
              TPayload{12, 1, 0, 0, 0, 0, 0, 30, 0, 0, 0, 0, 0}),
          Cat(TPayload{0, 0}, TPayload{3, 'a', 0, 'b'})),
      Cat(Cat(TPayload{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
              TPayload{11, 0xF6, 0x07, 1, 19, 3, 14, 7, 0x78, 0xE0, 0x01, 0x00}),
          TPayload{0xD6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(execute, Cat(Cat(head, types), values));
}

TEST(StmtExecute, UnsupportedTypeSendsNothing) {
  WithSession(
      [&](TFakeConn& c) {
        c.Receive(true);
        c.Send(TPayload{0, 1, 0, 0, 0, 0, 0, 1, 0, 0});
        c.Send(ColumnDef("?", 253));
        c.Send(EofPacket());
        // Next comes the ping, not an execute.
        EXPECT_EQ(c.Receive(true), TPayload{14});
        c.Send(OkPacket());
      },
      [&](TClient& client) {
        TMySqlStmt st(&client.S);
        st.Prepare("SELECT ?", 8);
        TTestCommand cmd;
        cmd.Add(dcSqlTimeStampOffset, Variant(int32_t{1}));
        try {
          // All parameters have to be encoded before the first byte is sent. The server would
          // otherwise hold half a request and the ping below would be read as its continuation.
          st.Execute(&cmd, false);
          ADD_FAILURE();
        } catch (const EMySqlException& e) {
          EXPECT_EQ(e.Message(), "Invalid internal field type $19 (25)");
        }
        client.S.Ping();
        // A prepared statement sends its close command when it leaves its scope. The script
        // expects nothing after the ping, so the statement is marked as not prepared first.
        st.fstate = psUnknown;
      });
}

TEST(StmtExecute, BinaryRowsAndTheEnd) {
  WithSession(
      [&](TFakeConn& c) {
        c.Receive(true);
        c.Send(TPayload{0, 2, 0, 0, 0, 2, 0, 0, 0, 0});
        c.Send(ColumnDef("a", 3));
        c.Send(ColumnDef("b", 253));
        c.Send(EofPacket());
        c.Receive(true);
        c.Send(TPayload{2});
        c.Send(ColumnDef("a", 3));
        c.Send(ColumnDef("b", 253));
        c.Send(EofPacket());
        c.Send(TPayload{0, 0, 7, 0, 0, 0, 2, 'h', 'i'});
        // In the bitmap of a binary row the first two bits are reserved, so column i has bit i +
        // 2. For the second column that is bit 3, the value 0x08. The row then holds the INT
        // alone.
        c.Send(TPayload{0, 0x08, 8, 0, 0, 0});
        c.Send(EofPacket());
        // The test does not call Close on the statement: this command is sent when st goes out of
        // scope.
        EXPECT_EQ(c.Receive(true), (TPayload{25, 2, 0, 0, 0}));
      },
      [&](TClient& client) {
        TMySqlStmt st(&client.S);
        try {
          st.BindResult();
          ADD_FAILURE();
        } catch (const EMySqlException& e) {
          EXPECT_EQ(e.Message(), "Statement not prepared");
        }
        st.Prepare("SELECT a, b FROM t", 18);
        TTestCommand cmd;
        st.Execute(&cmd, false);
        EXPECT_EQ(client.S.status, msUseResult);
        st.BindResult();
        TMySqlBinds* b = nullptr;
        ASSERT_EQ(st.Fetch(b), 0);
        EXPECT_EQ(b->Buffer[b->Items[0].Offset], 7);
        EXPECT_EQ(b->Items[1].Length, 2);
        ASSERT_EQ(st.Fetch(b), 0);
        EXPECT_TRUE(b->Items[1].IsNull);
        // Fetch returns 0 for a row and 100 at the end. The second call at the end gives 100 again
        // without reading, as the session is already ready for another command and a read would
        // wait in vain.
        EXPECT_EQ(st.Fetch(b), 100);
        EXPECT_EQ(st.Fetch(b), 100);
        EXPECT_EQ(client.S.status, msReady);
      });
}

// ---------------------------------------------------------------------------
// Array execution (MariaDB's bulk command)
// ---------------------------------------------------------------------------

// A MariaDB greeting: no first flag, array execution among the extended
// capabilities.
TFakeGreeting MariaDBGreeting() {
  TFakeGreeting g;
  g.Version = "5.5.5-10.11.6-MariaDB";
  // MariaDB leaves the lowest capability bit clear to set itself apart from MySQL, and by that a
  // client knows that the extended capabilities are meant to be read. With the bit set, array
  // execution would go unnoticed.
  g.Capabilities = FakeServerCapabilities & ~1u;
  g.ExtendedCapabilities = 0x1D;
  return g;
}

// A batch command over the parameter arrays of its owner.
class TBatchCommand : public TTestCommand {
 public:
  // Keeps a pointer to the owner, whose arrays are read during Execute, so the owner must outlive
  // the batch. Offset is the first row and Iters their number: (owner, 1, 1) runs the second row
  // alone.
  TBatchCommand(TNxCommand& Owner, int32_t Offset, int32_t Iters) {
    FBatchOwner = &Owner;
    SetProp(prBatchOffset, Variant(Offset));
    SetProp(prBatchIters, Variant(Iters));
  }
};

// An owner of two parameters, INT and text, with the rows (n, text); an
// empty text stands for NULL.
struct TBatchOwner : TTestCommand {
  explicit TBatchOwner(const std::vector<std::pair<int32_t, std::string>>& Rows) {
    Add(dcInt32, Variant::Null());
    Add(dcAnsiText, Variant::Null());
    for (int32_t i = 0; i < 2; ++i) {
      // The array gets its size before any item is set, one item for each row in both parameters.
      // Row r is then made up of item r of each array.
      Params()[i]->SetArraySize(static_cast<int32_t>(Rows.size()));
      AddParamPosition(i == 0 ? u"a" : u"b", 1, 2, Params()[i]);
    }
    for (size_t r = 0; r < Rows.size(); ++r) {
      Params()[0]->SetItemValue(static_cast<int32_t>(r), Variant(Rows[r].first));
      if (Rows[r].second.empty())
        Params()[1]->SetItemNull(static_cast<int32_t>(r), true);
      else
        Params()[1]->SetItemValue(static_cast<int32_t>(r), Variant(Rows[r].second));
    }
  }
};

// The request of an array execution of statement 5: its head with the
// types INT and VAR_STRING, then the rows (an indicator before each value).
TPayload BulkRequest(const std::vector<std::pair<int32_t, std::string>>& Rows) {
  // The head has 11 bytes: the command, the statement id in four, the flags in two and two bytes
  // for each of the two types.
  TPayload p{0xFA, 5, 0, 0, 0, 128, 0, 3, 0, 253, 0};
  for (const auto& [n, text] : Rows) {
    // The indicator 0 says that a value follows and 1 that it is NULL and has none. A row with a
    // text of 40 characters takes 1 + 4 + 1 + 1 + 40 = 47 bytes, a row with NULL 6.
    p.push_back(0);
    for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(n >> (8 * i)));
    if (text.empty()) {
      p.push_back(1);
      continue;
    }
    p.push_back(0);
    PutLengthString(p, text);
  }
  return p;
}

// The conversation of one batch: each case gives the rows, the session's
// max_allowed_packet, the requests the server receives and its replies.
TEST(StmtBulkExecute, RowsGoAsFewRequestsAsThePacketLimitAllows) {
  using TRows = std::vector<std::pair<int32_t, std::string>>;
  // This length is chosen for the limit of 128 used below: two rows give 11 + 94 = 105 bytes and
  // fit under 120, a third would make 152. Another length changes how the rows are split.
  const std::string t40(40, 't');
  struct TCase {
    const char* Name;
    TRows Rows;
    int64_t MaxAllowedPacket;
    std::vector<TRows> Requests;
    std::vector<TPayload> Replies;
    int64_t Affected;  // -1: the last reply's error is raised
  } cases[] = {
      {"one_request", {{1, "a"}, {2, ""}, {3, "ccc"}}, 0, {{{1, "a"}, {2, ""}, {3, "ccc"}}},
       {OkPacket(3)}, 3},
      // 11 bytes of head, 47 a row: two rows below 128 - 8.
      {"split_by_the_limit", {{1, t40}, {2, t40}, {3, t40}}, 128,
       {{{1, t40}, {2, t40}}, {{3, t40}}}, {OkPacket(2), OkPacket(1)}, 3},
      {"error_of_the_second_request", {{1, t40}, {2, t40}, {3, t40}}, 128,
       {{{1, t40}, {2, t40}}, {{3, t40}}},
       {OkPacket(2), ErrPacket(1062, "23000", "Duplicate entry '3' for key 'PRIMARY'")}, -1},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    const TFakeGreeting g = MariaDBGreeting();
    std::vector<TPayload> received;
    TFakeMySqlServer server([&](TFakeConn& c) {
      ExpectLogin(c, g);
      c.Send(OkPacket());
      c.Receive(true);
      c.Send(TPayload{0, 5, 0, 0, 0, 0, 0, 2, 0, 0});
      for (int i = 0; i < 2; ++i) c.Send(ColumnDef("?", 253));
      c.Send(EofPacket());
      for (const TPayload& reply : t.Replies) {
        received.push_back(c.Receive(true));
        c.Send(reply);
      }
      // The statement stays usable: a single execution follows.
      received.push_back(c.Receive(true));
      c.Send(OkPacket(1));
      EXPECT_EQ(c.Receive(true), (TPayload{25, 5, 0, 0, 0}));
    });
    TClient client;
    client.Connect(server.Port());
    EXPECT_TRUE(client.S.HasBulkExecution());
    // Set after Connect, so that the value of the case holds whatever the login left there. It has
    // to stand before Execute, which splits the rows by it.
    client.S.FMaxAllowedPacket = t.MaxAllowedPacket;
    {
      TMySqlStmt st(&client.S);
      st.Prepare("INSERT INTO t VALUES (?,?)", 26);
      TBatchOwner owner(t.Rows);
      TBatchCommand batch(owner, 0, static_cast<int32_t>(t.Rows.size()));
      try {
        st.Execute(&batch, false);
        // The count is the sum over all requests, 2 + 1 = 3 for the split batch. In the case
        // marked -1 no count can match, so this line also fails if the server's error was not
        // raised.
        EXPECT_EQ(st.faffectedRows, t.Affected);
      } catch (const EMySqlException& e) {
        EXPECT_EQ(t.Affected, -1) << e.Message();
        EXPECT_EQ(e.ErrorCode(), 1062);
        EXPECT_EQ(e.Message(), "Duplicate entry '3' for key 'PRIMARY'");
      }
      // One row goes by the ordinary execute command 23, not by the bulk command. After the case
      // with an error it also shows that the failed batch left statement and session usable.
      TBatchCommand single(owner, 1, 1);
      st.Execute(&single, false);
      EXPECT_EQ(st.faffectedRows, 1);
      st.Close();
    }
    client.S.Close();
    server.Join();
    // The additional packet is the single execution, which the script stores after the requests of
    // the batch. The ASSERT keeps the loop below from reading past a shorter list.
    ASSERT_EQ(received.size(), t.Requests.size() + 1);
    for (size_t i = 0; i < t.Requests.size(); ++i) EXPECT_EQ(received[i], BulkRequest(t.Requests[i]));
    // The single execution sends its types again.
    EXPECT_EQ(received.back()[0], 23);
    // Byte 11 follows the command (1), the statement id (4), the flags (1), the iteration count
    // (4) and a bitmap of one byte for two parameters. It is the flag that announces types.
    EXPECT_EQ(received.back()[11], 1) << "new types";
  }
}

// A reply that is no OK of an INSERT: 2027 and the session dropped.
TEST(StmtBulkExecute, MalformedRepliesDropTheSession) {
  const std::vector<std::pair<const char*, std::vector<TPayload>>> cases = {
      {"ok_affected_rows_past_the_end", {TPayload{0, 0xFC, 1}}},
      {"result_set", {TPayload{1}, ColumnDef("a", 253), EofPacket(), EofPacket()}},
  };
  for (const auto& [name, reply] : cases) {
    SCOPED_TRACE(name);
    const TFakeGreeting g = MariaDBGreeting();
    TFakeMySqlServer server([&](TFakeConn& c) {
      ExpectLogin(c, g);
      c.Send(OkPacket());
      c.Receive(true);
      c.Send(TPayload{0, 5, 0, 0, 0, 0, 0, 2, 0, 0});
      for (int i = 0; i < 2; ++i) c.Send(ColumnDef("?", 253));
      c.Send(EofPacket());
      // Makes sure that the malformed reply answers a bulk request. Had the client fallen back to
      // single executions, the test would pass without touching the bulk path.
      EXPECT_EQ(c.Receive(true)[0], 0xFA);
      for (const TPayload& p : reply) c.Send(p);
      c.ClientClosed();
    });
    TClient client;
    client.Connect(server.Port());
    {
      TMySqlStmt st(&client.S);
      st.Prepare("INSERT INTO t VALUES (?,?)", 26);
      TBatchOwner owner({{1, "a"}, {2, "b"}});
      TBatchCommand batch(owner, 0, 2);
      try {
        st.Execute(&batch, false);
        ADD_FAILURE() << "reply taken";
      } catch (const EMySqlException& e) {
        // The second reply is a well-formed result set, but an INSERT has no use for one. It is
        // treated like a broken packet, so that its rows are not left on the connection for the
        // next command.
        EXPECT_EQ(e.ErrorCode(), CR_MALFORMED_PACKET);
      }
      EXPECT_EQ(client.S.net->GetVio(), nullptr);
    }
    client.S.Close();
    server.Join();
  }
}

}  // namespace
}  // namespace nx
