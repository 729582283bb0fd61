/*
 * Checks the TLS side of the transport against `openssl s_server` child processes and against the
 * test database server. A typical test takes its certificates from a folder made once per process,
 * starts a server on a free port, connects in plain TCP and then calls SetisSecure(true), which
 * runs the handshake on the open connection. Success is proved by an echoed line, failure by the
 * exact exception text. The last test unloads and replaces the process-wide TLS library binding,
 * so tests that need the real library have to come before it.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "support/ServerEnv.h"
#include "transport/NxVioTcpSSL.h"
#include "transport/TestPeer.h"

namespace nx {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The tests compare whole messages, so the CRLF pairs and the literal "r2" belong to the expected
// text.
const char* const HandshakeFailed = "SSL_do_handshake = -1\r\nSSL_get_error(..., r2) = 1\r\nr2 = -1";

// The handshake failure with the TLS library's reason on a line of its own.
std::string HandshakeFailedBecause(const std::string& reason) {
  return std::string(HandshakeFailed) + "\r\n" + reason;
}

// The certificates of make-tls-certs.sh, made once per test process and
// removed at its end.
struct TCertDir {
  // The process id keeps test processes that run at the same time out of each other's folder.
  fs::path Dir = fs::temp_directory_path() / ("nx-transport-tls-" + std::to_string(getpid()));
  TCertDir() {
    // The source path may be written relative to the folder the test was
    // compiled in, which is the folder of the test binary.
    fs::path script = fs::read_symlink("/proc/self/exe").parent_path() /
                      fs::path(__FILE__).parent_path() / "make-tls-certs.sh";
    // The single quotes let a path with spaces reach the script as one argument.
    std::string cmd = "'" + script.string() + "' '" + Dir.string() + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("making certificates failed");
  }
  ~TCertDir() {
    // With an error_code, remove_all reports a failure instead of throwing; an exception leaving a
    // destructor would end the process.
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
};

const fs::path& CertDir() {
  // Built on the first call, so a run that needs no certificates never starts the script, and
  // removed when the process exits normally. If the constructor throws, the next call tries again.
  static const TCertDir dir;
  return dir.Dir;
}

std::string Cert(const char* name) { return (CertDir() / name).string(); }

// `openssl s_server` on a free loopback port, answering each line with the
// line reversed; stopped when destroyed.
class TOpenSSLServer {
 public:
  // With sniCertName, a client that names localhost through server name
  // indication gets that certificate instead.
  explicit TOpenSSLServer(const std::string& certName, const std::string& sniCertName = "") {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    // Port 0 lets the system choose a free port, which is read back from the server's output
    // below. With -naccept 1 the server ends after one connection, so each handshake in these
    // tests needs a server of its own.
    std::vector<std::string> args = {"openssl", "s_server", "-accept", "0",
                                     "-cert", Cert((certName + ".pem").c_str()),
                                     "-key", Cert((certName + ".key").c_str()),
                                     "-rev", "-naccept", "1"};
    if (!sniCertName.empty()) {
      for (const std::string& a : {std::string("-servername"), std::string("localhost"), std::string("-cert2"),
                                   Cert((sniCertName + ".pem").c_str()), std::string("-key2"),
                                   Cert((sniCertName + ".key").c_str())})
        args.push_back(a);
    }
    // argv points into the strings of args, so args must not change from here until the exec. Both
    // are built before the fork to spare the child any allocation, which is not dependable after a
    // fork in a process with several threads.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    FPid = fork();
    if (FPid == 0) {
      // Both output streams go into the pipe, so the ACCEPT line is found whichever one the server
      // uses.
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(out[0]);
      execvp("openssl", argv.data());
      // Reached only when the exec failed. _exit skips the static destructors; a plain exit in the
      // child would run that of TCertDir and delete the parent's certificates.
      _exit(127);
    }
    // The parent has to give up its copy of the write end, or fgets would never see the end of the
    // stream after a child that died early, and the constructor would hang.
    close(out[1]);
    FOut = fdopen(out[0], "r");
    char line[512];
    while (fgets(line, sizeof line, FOut) != nullptr) {
      std::string s(line);
      if (s.rfind("ACCEPT", 0) == 0) {
        FPort = std::stoi(s.substr(s.rfind(':') + 1));
        break;
      }
    }
    // The port is still 0 if the output ended without an ACCEPT line, which includes a failed
    // exec.
    if (FPort == 0) throw std::runtime_error("s_server did not start");
  }
  ~TOpenSSLServer() {
    Kill();
    fclose(FOut);
  }
  // Can be called early by a test and again by the destructor, because the reset of FPid turns the
  // second call into nothing. waitpid collects the child, so the process is really gone when this
  // returns.
  void Kill() {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
      FPid = -1;
    }
  }
  int Port() const { return FPort; }

 private:
  // Stays at -1 while there is no child. The test for a positive value in Kill matters, since kill
  // with -1 would signal every process the user may reach.
  pid_t FPid = -1;
  FILE* FOut = nullptr;
  int FPort = 0;
};

// The tests fill this by position, so the order of the fields counts: {Cert("ca_a.pem"), "", "",
// "", true} gives a CA and switches the host check off. An empty string stands for a setting not
// given.
struct TTlsSettings {
  std::string CA = "";
  std::string Cert = "";
  std::string Key = "";
  std::string Cipher = "";
  bool IgnoreConstraints = false;
};

// Returns a transport that is connected but not yet encrypted; the caller starts the handshake
// with SetisSecure(true). The constructor takes key, certificate and CA in that order, the reverse
// of the fields in TTlsSettings.
std::unique_ptr<TNxVioTcpSSL> ConnectPlain(const std::string& host, int port,
                                           const TTlsSettings& s) {
  auto vio = std::make_unique<TNxVioTcpSSL>(host, port, s.Key, s.Cert, s.CA, "", s.Cipher,
                                            ivIPBoth);
  vio->SetIgnoreServerCertificateConstraints(s.IgnoreConstraints);
  // In seconds, and set before Connect so that it limits the connecting as well as the later
  // reads.
  vio->SetTimeout(5);
  vio->Connect();
  return vio;
}

// Sends a line through s_server's reversing echo and checks the answer.
void ExpectEcho(TNxVioTcpSSL& vio) {
  // Ten bytes with the line end. The server reverses the nine letters and keeps the line end last.
  // A failed ASSERT leaves only this helper, and the calling test goes on.
  const std::string line = "transport\n";
  ASSERT_EQ(vio.Write(reinterpret_cast<const uint8_t*>(line.data()), 0, 10), 10) << vio.LastError();
  uint8_t got[10];
  ASSERT_EQ(vio.Read(got, 0, 10), 10) << vio.LastError();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 10), "tropsnart\n");
}

TEST(TNxVioTcpSSL, HandshakeAgainstOpenSSLServer) {
  struct TCase {
    const char* Name;
    const char* ServerCert;
    std::string Host;
    TTlsSettings Settings;
    std::string ExpectedError;  // empty: the handshake succeeds
  };
  // a_wrong shows the host check from three sides: it fails for a name and for an address, each
  // with its own reason, and passes with the same CA once the constraints are ignored.
  const TCase cases[] = {
      {"ca_and_host_name", "a_local", "localhost", {Cert("ca_a.pem")}, ""},
      {"ca_and_ip_address", "a_local", "127.0.0.1", {Cert("ca_a.pem")}, ""},
      {"ca_and_ipv6_address", "a_local", "::1", {Cert("ca_a.pem")}, ""},
      {"other_ca", "a_local", "localhost", {Cert("ca_b.pem")},
       HandshakeFailedBecause("certificate verify failed: unable to get local issuer certificate")},
      {"wrong_host_name", "a_wrong", "localhost", {Cert("ca_a.pem")},
       HandshakeFailedBecause("certificate verify failed: hostname mismatch")},
      {"wrong_ip_address", "a_wrong", "127.0.0.1", {Cert("ca_a.pem")},
       HandshakeFailedBecause("certificate verify failed: IP address mismatch")},
      {"expired", "a_expired", "localhost", {Cert("ca_a.pem")},
       HandshakeFailedBecause("certificate verify failed: certificate has expired")},
      {"host_check_switched_off", "a_wrong", "localhost", {Cert("ca_a.pem"), "", "", "", true},
       ""},
      {"no_ca_no_verification", "b_local", "localhost", {}, ""},
      {"client_certificate", "a_local", "localhost",
       {Cert("ca_a.pem"), Cert("client.pem"), Cert("client.key")}, ""},
      {"cipher_list", "a_local", "localhost", {Cert("ca_a.pem"), "", "", "ECDHE-RSA-AES128-GCM-SHA256"},
       ""},
      {"blank_cipher_list", "a_local", "localhost", {Cert("ca_a.pem"), "", "", "   "}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TOpenSSLServer server(c.ServerCert);
    auto vio = ConnectPlain(c.Host, server.Port(), c.Settings);
    if (c.ExpectedError.empty()) {
      ASSERT_NO_THROW(vio->SetisSecure(true));
      EXPECT_TRUE(vio->GetisSecure());
      ExpectEcho(*vio);
    } else {
      // ADD_FAILURE records the failure without leaving the test, so the state checks after the
      // try still run when a handshake wrongly succeeds.
      try {
        vio->SetisSecure(true);
        ADD_FAILURE() << "the handshake succeeded";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), c.ExpectedError);
      }
      EXPECT_FALSE(vio->GetisSecure());
      EXPECT_TRUE(vio->GetConnected()) << "a failed handshake leaves the connection to its owner";
    }
  }
}

// A reply that arrives as one TLS record and is read in small pieces: the
// rest of it waits decrypted inside the TLS library, not on the socket, and
// still counts as data waiting, for the receive thread too.
TEST(TNxVioTcpSSL, DecryptedDataWaitingCountsAsData) {
  std::string line;
  for (int i = 0; i < 99; ++i) line += static_cast<char>('a' + i % 26);
  line += '\n';
  // Skipping the first element from the back leaves out the line end, which is put back at the end
  // as the server does. The 99 letters finish with 'u' (98 % 26 = 20), so the reply begins "uts"
  // and is 100 bytes long.
  const std::string reply = std::string(line.rbegin() + 1, line.rend()) + "\n";
  auto send = [&](TNxVioTcpSSL& vio) {
    ASSERT_EQ(vio.Write(reinterpret_cast<const uint8_t*>(line.data()), 0, 100), 100) << vio.LastError();
  };
  {
    // Synchronous: after 4 bytes the other 96 are there at once.
    TOpenSSLServer server("a_local");
    auto vio = ConnectPlain("localhost", server.Port(), {Cert("ca_a.pem")});
    vio->SetisSecure(true);
    send(*vio);
    uint8_t got[100];
    ASSERT_TRUE(vio->WaitForData(5000));
    // Reading 4 bytes makes the TLS library take the whole record off the socket and decrypt it;
    // the other 96 bytes stay in its own buffer.
    ASSERT_EQ(vio->ReadNoWait(got, 0, 4), 4) << vio->LastError();
    const auto start = Clock::now();
    EXPECT_TRUE(vio->WaitForData(2000));
    // A wait that watched only the socket would use up its 2000 ms, as nothing more arrives there.
    // The limit of 1500 ms tells that apart from an answer given at once.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(vio->GetAvailable(), 96);
    ASSERT_EQ(vio->ReadNoWait(got, 4, 96), 96);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 100), reply);
    EXPECT_EQ(vio->GetAvailable(), 0);
  }
  {
    // Asynchronous: one BeginReceive of 4 bytes after the other.
    TOpenSSLServer server("a_local");
    auto vio = ConnectPlain("localhost", server.Port(), {Cert("ca_a.pem")});
    vio->SetisSecure(true);
    send(*vio);
    TBytes buffer(4);
    std::mutex lock;
    std::string got;
    std::atomic<int> calls{0};
    // The counter goes up last, after the bytes are copied out, because the loop below takes its
    // change as leave to start the next receive into the same buffer. It is atomic, as the loop
    // reads it without the lock.
    auto callback = [&](IWvAsyncResult* r) {
      const int32_t n = vio->EndReceive(r);
      {
        std::lock_guard guard(lock);
        got.append(buffer.begin(), buffer.begin() + std::max(n, 0));
      }
      ++calls;
    };
    // 25 receives of 4 bytes make up the 100 bytes of the reply.
    for (int i = 0; i < 25; ++i) {
      const int before = calls;
      vio->BeginReceive(buffer, 0, 4, callback, nullptr);
      // The deadline turns a stalled receive into a test failure instead of an endless wait.
      const auto end = Clock::now() + std::chrono::seconds(3);
      while (calls == before && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      std::lock_guard guard(lock);
      ASSERT_GT(calls, before) << "the receive stalled after " << got.size() << " bytes";
    }
    EXPECT_EQ(got, reply);
    // The callback's captured locals were declared after vio and so are destroyed before it.
    // Closing here happens while they still exist.
    vio->Close();
  }
}

// The host name goes to the server through server name indication (an IP
// address does not): a server that shows the certificate of CA A only to a
// client naming localhost, and that of CA B to any other.
TEST(TNxVioTcpSSL, ServerNameIndicationIsSent) {
  {
    // The client trusts only CA A, so the default certificate b_local would be refused; success
    // needs a_local, which the server shows only after it has seen the name.
    TOpenSSLServer server("b_local", "a_local");
    auto vio = ConnectPlain("localhost", server.Port(), {Cert("ca_a.pem")});
    ASSERT_NO_THROW(vio->SetisSecure(true)) << "the server did not see the name";
    ExpectEcho(*vio);
  }
  {
    // The same server with the trust turned round: only the default certificate passes now, so the
    // handshake fails if the server picked the one for localhost.
    TOpenSSLServer server("b_local", "a_local");
    auto vio = ConnectPlain("127.0.0.1", server.Port(), {Cert("ca_b.pem")});
    ASSERT_NO_THROW(vio->SetisSecure(true)) << "an address went out as a server name";
    ExpectEcho(*vio);
  }
}

TEST(TNxVioTcpSSL, SystemTrustStoreIsNotAddedToAGivenCA) {
  TOpenSSLServer server("b_local");
  const char* old = getenv("SSL_CERT_FILE");
  // Copied at once, because the setenv below may invalidate the text getenv points to. Afterwards
  // the old pointer serves only as a flag for whether the variable was set.
  std::string saved = old ? old : "";
  // OpenSSL reads its default trust file from this variable. CA B vouches for the server, so the
  // handshake would succeed if the default store were loaded beside the given CA.
  setenv("SSL_CERT_FILE", Cert("ca_b.pem").c_str(), 1);
  auto vio = ConnectPlain("localhost", server.Port(), {Cert("ca_a.pem")});
  try {
    vio->SetisSecure(true);
    ADD_FAILURE() << "a server of CA B was accepted with CA A given";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), HandshakeFailedBecause("certificate verify failed: unable to get local issuer certificate"));
  }
  // An unset variable is unset again rather than left empty, so later tests find the environment
  // as it was.
  if (old)
    setenv("SSL_CERT_FILE", saved.c_str(), 1);
  else
    unsetenv("SSL_CERT_FILE");
}

// Connections with the same settings may share what the CA file gave, but
// never past a change of the file: one rewritten in place, with its size
// and modification time kept, is read again.
TEST(TNxVioTcpSSL, ACAFileChangedInPlaceIsReadAgain) {
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  std::string a = read(Cert("ca_a.pem")), b = read(Cert("ca_b.pem"));
  // The same size: the reader skips what follows the certificate.
  const size_t size = std::max(a.size(), b.size());
  // The size is the larger of the two, so resize only pads and never cuts a certificate.
  a.resize(size, '\n');
  b.resize(size, '\n');
  const fs::path ca = CertDir() / "ca_changing.pem";
  // The stream is flushed and closed when the lambda returns. That must happen before the
  // modification time is put back, or the late write would move it again.
  auto write = [&ca](const std::string& text) {
    std::ofstream out(ca, std::ios::binary);
    out << text;
  };
  auto handshake = [&ca] {
    TOpenSSLServer server("a_local");
    auto vio = ConnectPlain("localhost", server.Port(), {ca.string()});
    vio->SetisSecure(true);
    ExpectEcho(*vio);
  };
  write(a);
  // Long enough for any coarse file-system clock to have moved on.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const auto written = fs::last_write_time(ca);
  // The second connection is the one that can reuse what the first loaded, so both have to work
  // before the file changes.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("CA A, connection " + std::to_string(i + 1));
    ASSERT_NO_THROW(handshake());
  }
  write(b);
  // With the old time restored, size and modification time say nothing of the change, and a check
  // of those two alone would go on trusting CA A. The content differs, and so does the inode's
  // change time, which the rewrite cannot keep.
  fs::last_write_time(ca, written);
  try {
    handshake();
    ADD_FAILURE() << "the server of CA A was accepted after the file became CA B";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              HandshakeFailedBecause("certificate verify failed: unable to get local issuer certificate"));
  }
  // Going back to CA A shows that the refusal does not stick to the path either.
  write(a);
  EXPECT_NO_THROW(handshake());
  fs::remove(ca);
}

TEST(TNxVioTcpSSL, UnusableSettingsAreErrors) {
  struct TCase {
    const char* Name;
    TTlsSettings Settings;
    std::string Expected;
  };
  const std::string missing = (CertDir() / "missing.pem").string();
  // A readable key that belongs to another certificate is reported with the same text as one that
  // cannot be loaded.
  const TCase cases[] = {
      {"missing_ca_file", {missing}, "Cannot load the CA certificates from '" + missing + "'"},
      {"missing_client_certificate", {Cert("ca_a.pem"), missing},
       "Cannot load the client certificate '" + missing + "'"},
      {"client_key_of_another_certificate", {Cert("ca_a.pem"), Cert("client.pem"), Cert("a_local.key")},
       "Cannot load the client key '" + Cert("a_local.key") +
           "' or it does not match the client certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TOpenSSLServer server("a_local");
    auto vio = ConnectPlain("localhost", server.Port(), c.Settings);
    // Construction and Connect stand outside the try: wrong file settings must not surface before
    // the switch to TLS.
    try {
      vio->SetisSecure(true);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Expected);
    }
    EXPECT_FALSE(vio->GetisSecure());
  }
}

// The protocol versions a cipher list governs (what a client library must
// be limited to, as the transport limits itself).
TEST(TNxVioTcpSSL, CipherListVersions) {
  // TLS 1.3 suites have names beginning with TLS_ and are chosen apart from the older ones, so a
  // list with only one kind rules out the other version, and an empty list rules out nothing. An
  // unknown name permits neither version, and so does eNULL, OpenSSL's word for suites without
  // encryption.
  struct TCase {
    const char* List;
    bool Tls13;
    bool Tls12;
  } cases[] = {
      {"", true, true},
      {"ECDHE-RSA-AES256-GCM-SHA384", false, true},
      {"ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384", false, true},
      {"TLS_AES_128_GCM_SHA256", true, false},
      {"TLS_AES_128_GCM_SHA256:ECDHE-RSA-AES256-GCM-SHA384", true, true},
      {"NO-SUCH-CIPHER", false, false},
      {"eNULL", false, false},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.List);
    const TSSLCipherListVersions v = SSLCipherListVersions(t.List);
    EXPECT_EQ(v.Tls13, t.Tls13);
    EXPECT_EQ(v.Tls12, t.Tls12);
  }
}

TEST(TNxVioTcpSSL, ReceiveTimeoutAfterTheHandshakeStaysTheConfiguredTime) {
  TOpenSSLServer server("a_local");
  auto vio = ConnectPlain("localhost", server.Port(), {Cert("ca_a.pem")});
  vio->SetisSecure(true);
  // Changed on a connection that is already encrypted, where it has to replace the 5 seconds of
  // ConnectPlain. The upper limit of 3000 ms below would catch the old value still in force.
  vio->SetReceiveTimeout(1);
  uint8_t b[4];
  auto start = Clock::now();
  EXPECT_EQ(vio->Read(b, 0, 4), 0);  // the reversing echo answers nothing without a line end
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_GE(ms, 900);
  EXPECT_LT(ms, 3000);
  // The recorded code separates a time-out from an orderly close by the peer, which also makes a
  // read return 0.
  EXPECT_EQ(vio->LastErrorCode(), EAGAIN);
  EXPECT_EQ(vio->LastError(), FormatSocketError(SReadDataError, EAGAIN));
}

TEST(TNxVioTcpSSL, WritesAfterThePeerDiedFailWithoutASignal) {
  TOpenSSLServer server("a_local");
  auto vio = ConnectPlain("localhost", server.Port(), {Cert("ca_a.pem")});
  vio->SetisSecure(true);
  // The echo proves that the server has finished its side of the handshake before it is killed.
  ExpectEcho(*vio);
  server.Kill();
  // 16384 bytes is the most plain data a single TLS record can carry.
  std::vector<uint8_t> block(16384, 0x41);
  int32_t n = 1;
  // The kernel may still accept the first writes after the peer's death. The pauses give its reset
  // time to arrive, at most 50 of 5 ms, and the loop ends at the first write that returns 0.
  for (int i = 0; i < 50 && n > 0; ++i) {
    n = vio->Write(block.data(), 0, 16384);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(vio->LastErrorCode() == EPIPE || vio->LastErrorCode() == ECONNRESET)
      << vio->LastError();
  // An unblocked SIGPIPE would already have ended the process; this finds one that was blocked and
  // left pending.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(TNxVioTcpSSL, ReconnectStartsPlain) {
  TOpenSSLServer first("a_local");
  auto vio = ConnectPlain("localhost", first.Port(), {Cert("ca_a.pem")});
  vio->SetisSecure(true);
  ExpectEcho(*vio);
  vio->Close();
  TOpenSSLServer second("a_local");
  // The port can be changed only because the transport was closed just before.
  vio->SetPort(second.Port());
  vio->Connect();
  // The TLS state of the first connection must not carry over, or the new plain socket would be
  // treated as encrypted.
  EXPECT_FALSE(vio->GetisSecure());
  vio->SetisSecure(true);
  ExpectEcho(*vio);
  x509_st* cert = vio->GetPeerCertificate();
  ASSERT_NE(cert, nullptr);
  char name[256];
  const TSSLFunctions& f = SSLFunctions();
  EXPECT_STREQ(f.X509_NAME_oneline(f.X509_get_subject_name(cert), name, sizeof name), "/CN=localhost");
  // The certificate is the caller's to free. The subject name is a pointer into it, so it is used
  // before this call.
  f.X509_free(cert);
}

// MySQL's request to switch to TLS: capabilities with CLIENT_SSL, maximum
// packet size, character set and 23 zero bytes, as packet 1.
std::vector<uint8_t> SslRequestPacket() {
  // The payload length, low byte first, then the sequence number. 32 is 4 + 4 + 1 + 23, the sizes
  // of the fields that follow.
  std::vector<uint8_t> p = {32, 0, 0, 1};
  const uint32_t caps = 0x1 | 0x200 | 0x800 | 0x8000 | 0x80000;
  // Low byte first: the sum 0x88A01 goes out as 01 8A 08 00. The next four bytes, 0 0 0 1, give
  // 0x01000000 in the same order.
  for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(caps >> (8 * i)));
  for (uint8_t b : {0, 0, 0, 1}) p.push_back(b);
  p.push_back(45);
  p.resize(p.size() + 23, 0);
  return p;
}

class TNxVioTcpSSLServerTest : public test::ServerTest {
 protected:
  // Follows the protocol up to the point where TLS may start. The greeting has to be read
  // completely, or its remaining bytes would be taken for the server's first TLS record. The
  // checks are EXPECT because ASSERT cannot be used in a function that returns a value.
  std::unique_ptr<TNxVioTcpSSL> OpenAndRequestTls(const std::string& host, const std::string& ca) {
    auto vio = std::make_unique<TNxVioTcpSSL>(host, Env().Port, "", "", ca, "", "", ivIPBoth);
    vio->SetTimeout(5);
    vio->Connect();
    uint8_t header[4];
    EXPECT_EQ(vio->Read(header, 0, 4), 4);
    int32_t len = header[0] | (header[1] << 8) | (header[2] << 16);
    std::vector<uint8_t> greeting(static_cast<size_t>(len));
    EXPECT_EQ(vio->Read(greeting.data(), 0, len), len);
    auto request = SslRequestPacket();
    EXPECT_EQ(vio->Write(request.data(), 0, static_cast<int32_t>(request.size())),
              static_cast<int32_t>(request.size()));
    return vio;
  }
};

TEST_F(TNxVioTcpSSLServerTest, HandshakeWithTheTestServer) {
  for (const char* host : {"127.0.0.1", "localhost", "::1"}) {
    SCOPED_TRACE(host);
    auto vio = OpenAndRequestTls(host, Env().CA);
    ASSERT_NO_THROW(vio->SetisSecure(true));
    EXPECT_TRUE(vio->GetisSecure());
    x509_st* cert = vio->GetPeerCertificate();
    EXPECT_NE(cert, nullptr);
    // X509_free accepts null, so the EXPECT above does not have to stop the test.
    SSLFunctions().X509_free(cert);
  }
}

TEST_F(TNxVioTcpSSLServerTest, AnotherCAIsRefused) {
  auto vio = OpenAndRequestTls("127.0.0.1", Cert("ca_b.pem"));
  try {
    vio->SetisSecure(true);
    FAIL() << "the test server was accepted with an unrelated CA";
  } catch (const Exception& e) {
    // The reason depends on the chain the server sends.
    EXPECT_EQ(e.Message().rfind(HandshakeFailedBecause("certificate verify failed: "), 0), 0u) << e.Message();
  }
}

// Runs last in this file's order: it switches the library binding.
TEST(TNxVioTcpSSLLibrary, LoadFailureAndMissingFunctions) {
  // Unloaded before the new name is set, so that the constructor below has to load again under
  // that name.
  UnloadSSLLib();
  SetSSLLibraryName("libnx-no-such-ssl.so.9");
  try {
    // The failure has to come from the constructor; no connection to port 1 is ever tried.
    TNxVioTcpSSL vio("localhost", 1, "", "", "", "", "", ivIPv4);
    ADD_FAILURE() << "constructed without a library";
  } catch (const EOSError& e) {
    std::string msg = e.Message();
    EXPECT_EQ(msg.rfind(std::string(SSSLLoadError) + "\n", 0), 0u) << msg;
    EXPECT_NE(msg.find("libnx-no-such-ssl.so.9"), std::string::npos) << "the loader's reason";
  }
  EXPECT_FALSE(LoadedSSLLib());

  // A library without any of the functions: everything is bound to the stub.
  SetSSLLibraryName("libz.so.1");
  {
    // zlib loads without trouble, so the lack of TLS functions shows only when one is called.
    // Nobody accepts on the listener; the kernel completes the connection from its queue, which is
    // enough for Connect.
    test::TListener listener;
    TNxVioTcpSSL vio("127.0.0.1", listener.Port(), "", "", "", "", "", ivIPv4);
    EXPECT_TRUE(LoadedSSLLib());
    EXPECT_TRUE(SSLNewAPI());
    vio.Connect();
    try {
      vio.SetisSecure(true);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), SSSLNotLinked);
    }
  }
  // The block above has ended, so no transport outlives the binding it was made with. The process
  // is then left with a loaded, usable library.
  UnloadSSLLib();
  SetSSLLibraryName("");
  InitSSLLib(false);
  EXPECT_TRUE(LoadedSSLLib());
  EXPECT_TRUE(SSLNewAPI()) << "the 3.x library initialises itself";
}

}  // namespace
}  // namespace nx
