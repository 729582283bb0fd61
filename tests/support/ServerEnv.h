// The test server every server test talks to.
//
// scripts/test.sh starts a throwaway MariaDB server and exports its address,
// users and certificate paths as NX_TEST_* variables; ServerEnv reads them.
// A test that needs the server either derives its fixture from ServerTest or
// starts its body with NX_REQUIRE_SERVER(). Without a configured server such
// a test is skipped with a clear message, unless NX_TEST_REQUIRE_SERVER=1 is
// set (the test script sets it), in which case it fails: in CI nothing skips.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace nx::test {

// A login of the test server.
struct TServerLogin {
  std::string User;
  std::string Password;
};

struct ServerEnv {
  std::string Host;      // NX_TEST_HOST (127.0.0.1)
  uint16_t Port = 0;     // NX_TEST_PORT
  std::string Socket;    // NX_TEST_SOCKET (unix socket path)
  std::string Database;  // NX_TEST_DATABASE

  TServerLogin Main;     // mysql_native_password, broad global privileges
  TServerLogin Ed25519;  // client_ed25519 authentication
  TServerLogin NoPass;   // no password
  TServerLogin Ssl;      // REQUIRE SSL
  TServerLogin X509;     // REQUIRE X509 (log in with the client certificate)

  std::string CA;          // NX_TEST_CA: certificate of the throwaway CA
  std::string ClientCert;  // NX_TEST_CLIENT_CERT: client certificate signed by the CA
  std::string ClientKey;   // NX_TEST_CLIENT_KEY
  std::string ServerDir;   // NX_TEST_SERVER_DIR: the server's folder

  std::string EmbeddedDataDir;  // NX_TEST_EMBEDDED_DATADIR: bootstrapped data folder
  std::string EmbeddedTmpDir;   // NX_TEST_EMBEDDED_TMPDIR

  // Empty when the environment describes a usable server, else the reason
  // why it does not.
  std::string Problem;

  bool Configured() const { return Problem.empty(); }
  bool HasEmbedded() const { return !EmbeddedDataDir.empty(); }
  // A copy of the bootstrapped embedded data folder for this process alone:
  // two embedded servers must never share one, and test processes run side
  // by side. Returns "<tmp>/<tag>-<pid>" holding data/ and tmp/, or "" when
  // the copy failed; made on the first call of a process, the same folder
  // on later calls with the same tag.
  std::string PrivateEmbeddedFolder(const std::string& tag) const;

  // Reads the NX_TEST_* variables of the current environment.
  static ServerEnv FromEnvironment();
  // The environment of this process, read once.
  static const ServerEnv& Get();
};

// True when NX_TEST_REQUIRE_SERVER=1: a missing server is a failure, not a skip.
bool ServerRequired();

inline constexpr const char* SNoTestServer = "no test server configured (run scripts/test.sh)";

// Base fixture of server tests. A derived SetUp calls ServerTest::SetUp()
// first and returns when IsSkipped() or HasFatalFailure().
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  const ServerEnv& Env() const { return ServerEnv::Get(); }
};

}  // namespace nx::test

// Skips (or, under NX_TEST_REQUIRE_SERVER=1, fails) the current test when no
// test server is configured. Use at the top of a TEST body or SetUp.
#define NX_REQUIRE_SERVER()                                                     \
  do {                                                                          \
    const ::nx::test::ServerEnv& nx_server_env_ = ::nx::test::ServerEnv::Get(); \
    if (!nx_server_env_.Configured()) {                                         \
      if (::nx::test::ServerRequired()) {                                       \
        GTEST_FAIL() << nx_server_env_.Problem;                                 \
      } else {                                                                  \
        GTEST_SKIP() << nx_server_env_.Problem;                                 \
      }                                                                         \
    }                                                                           \
  } while (0)

// Same for tests of the embedded server, which need a bootstrapped data folder.
#define NX_REQUIRE_EMBEDDED_DATADIR()                                               \
  do {                                                                              \
    const ::nx::test::ServerEnv& nx_server_env_ = ::nx::test::ServerEnv::Get();     \
    if (!nx_server_env_.HasEmbedded()) {                                            \
      if (::nx::test::ServerRequired()) {                                           \
        GTEST_FAIL() << "no embedded data folder configured (run scripts/test.sh)"; \
      } else {                                                                      \
        GTEST_SKIP() << "no embedded data folder configured (run scripts/test.sh)"; \
      }                                                                             \
    }                                                                               \
  } while (0)
