// Checks of the test infrastructure itself: the server that scripts/test.sh
// starts has every login the other tests rely on, and the reference client
// reports what the vendor's library reports.
#include "support/RefClient.h"
#include "support/ServerEnv.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nx::test {
namespace {

constexpr unsigned ER_ACCESS_DENIED_ERROR = 1045;

class TestServer : public ServerTest {};

struct LoginCase {
  const char* Name;
  std::function<TServerLogin(const ServerEnv&)> Login;
  bool Tls;
  bool ClientCert;
};

// Each login over TCP, with TLS where the user requires it; the session must
// run as that user in the test database, encrypted when TLS was asked for.
TEST_F(TestServer, EveryUserLogsIn) {
  const LoginCase cases[] = {
      {"native password", [](const ServerEnv& e) { return e.Main; }, false, false},
      {"ed25519", [](const ServerEnv& e) { return e.Ed25519; }, false, false},
      {"no password", [](const ServerEnv& e) { return e.NoPass; }, false, false},
      {"REQUIRE SSL", [](const ServerEnv& e) { return e.Ssl; }, true, false},
      {"REQUIRE X509", [](const ServerEnv& e) { return e.X509; }, true, true},
  };
  const ServerEnv& env = Env();
  for (const LoginCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TServerLogin login = c.Login(env);
    std::optional<TRefTls> tls;
    if (c.Tls)
      tls = TRefTls{env.CA, c.ClientCert ? env.ClientCert : "", c.ClientCert ? env.ClientKey : "",
                    true};
    RefClient client;
    ASSERT_TRUE(client.connect(env.Host, env.Port, login.User, login.Password, env.Database, tls))
        << client.lastError();
    auto rows = client.query(
        "SELECT SUBSTRING_INDEX(CURRENT_USER(), '@', 1), DATABASE(), VARIABLE_VALUE "
        "FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'SSL_CIPHER'");
    ASSERT_TRUE(rows) << client.lastError();
    ASSERT_EQ(rows->size(), 1u);
    const TRefRow& row = rows->front();
    EXPECT_EQ(row[0], login.User);
    EXPECT_EQ(row[1], env.Database);
    ASSERT_TRUE(row[2].has_value());
    EXPECT_EQ(!row[2]->empty(), c.Tls) << "cipher: \"" << *row[2] << "\"";
  }
}

TEST_F(TestServer, UnixSocketLogin) {
  const ServerEnv& env = Env();
  ASSERT_FALSE(env.Socket.empty());
  RefClient client;
  ASSERT_TRUE(client.connectSocket(env.Socket, env.Main.User, env.Main.Password, env.Database))
      << client.lastError();
  auto rows = client.query("SELECT 1");
  ASSERT_TRUE(rows) << client.lastError();
  EXPECT_EQ(rows->at(0).at(0), "1");
}

// Logins that the server must refuse with "access denied".
TEST_F(TestServer, RefusedLogins) {
  const ServerEnv& env = Env();
  struct Case {
    const char* Name;
    TServerLogin Login;
    std::optional<TRefTls> Tls;
  } const cases[] = {
      {"wrong password", {env.Main.User, env.Main.Password + "x"}, std::nullopt},
      {"ed25519 wrong password", {env.Ed25519.User, "wrong"}, std::nullopt},
      {"REQUIRE SSL without TLS", env.Ssl, std::nullopt},
      {"REQUIRE X509 without TLS", env.X509, std::nullopt},
      {"REQUIRE X509 without client certificate", env.X509, TRefTls{env.CA, "", "", true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    RefClient client;
    EXPECT_FALSE(
        client.connect(env.Host, env.Port, c.Login.User, c.Login.Password, env.Database, c.Tls));
    EXPECT_EQ(client.errorNumber(), ER_ACCESS_DENIED_ERROR) << client.lastError();
    EXPECT_FALSE(client.connected());
    EXPECT_FALSE(client.exec("SELECT 1"));  // a refused client stays unusable
  }
}

// The server's certificate must verify against the throwaway CA under the
// names the tests use, and must not verify against another CA.
TEST_F(TestServer, ServerCertificateVerifies) {
  const ServerEnv& env = Env();
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    RefClient client;
    EXPECT_TRUE(client.connect(host, env.Port, env.Main.User, env.Main.Password, env.Database,
                               TRefTls{env.CA, "", "", true}))
        << client.lastError();
  }
  // The client certificate is not a CA: the server's certificate must not
  // verify against it.
  RefClient client;
  EXPECT_FALSE(client.connect(env.Host, env.Port, env.Main.User, env.Main.Password, env.Database,
                              TRefTls{env.ClientCert, "", "", true}));
  EXPECT_NE(client.errorNumber(), 0u);
}

TEST_F(TestServer, ServerSettings) {
  RefClient client;
  ASSERT_TRUE(client.connect(Env())) << client.lastError();
  auto rows = client.query(
      "SELECT @@character_set_server, @@max_allowed_packet, @@have_ssl, "
      "(SELECT COUNT(*) FROM information_schema.PLUGINS "
      " WHERE PLUGIN_NAME = 'ed25519' AND PLUGIN_STATUS = 'ACTIVE')");
  ASSERT_TRUE(rows) << client.lastError();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->at(0)[0], "utf8mb4");
  EXPECT_EQ(rows->at(0)[1], "67108864");
  EXPECT_EQ(rows->at(0)[2], "YES");
  EXPECT_EQ(rows->at(0)[3], "1");
}

TEST_F(TestServer, ReferenceClientQueries) {
  RefClient client;
  ASSERT_TRUE(client.connect(Env())) << client.lastError();

  EXPECT_EQ(client.paramCount("select ? + ?"), 2);
  EXPECT_EQ(client.paramCount("select 1"), 0);
  EXPECT_EQ(client.paramCount("select from"), -1);
  EXPECT_EQ(client.errorNumber(), 1064u) << client.lastError();

  ASSERT_TRUE(client.exec("CREATE TEMPORARY TABLE t (id INT, s VARCHAR(20), b BLOB)"))
      << client.lastError();
  EXPECT_TRUE(client.query("SELECT * FROM t").value_or(TRefRows{{}}).empty());
  ASSERT_TRUE(client.exec("INSERT INTO t VALUES (1, 'a', NULL), (2, '', x'00ff00')"))
      << client.lastError();
  EXPECT_EQ(client.affectedRows(), 2u);

  auto rows = client.query("SELECT id, s, b FROM t ORDER BY id");
  ASSERT_TRUE(rows) << client.lastError();
  const TRefRows expected = {
      {"1", "a", std::nullopt},
      {"2", "", std::string("\0\xff\0", 3)},  // empty text is not NULL; bytes keep their NULs
  };
  EXPECT_EQ(*rows, expected);

  EXPECT_FALSE(client.query("SELECT * FROM no_such_table"));
  EXPECT_EQ(client.errorNumber(), 1146u) << client.lastError();
  EXPECT_TRUE(client.exec("DO 1"));  // the session survives a failed statement
  EXPECT_EQ(client.errorNumber(), 0u);
}

// Sets environment variables for one scope and restores them afterwards.
class EnvOverride {
 public:
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    FSaved.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvOverride() {
    for (auto it = FSaved.rbegin(); it != FSaved.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

// A missing server is a skip; a broken description of one is reported as such.
TEST(ServerEnvTest, DescribesMissingOrBrokenConfiguration) {
  struct Case {
    const char* Port;
    const char* User;
    const char* ProblemStart;  // "" = configured
  } const cases[] = {
      {nullptr, "u", SNoTestServer},
      {"", "u", SNoTestServer},
      {"abc", "u", "NX_TEST_PORT is not a port number"},
      {"3306x", "u", "NX_TEST_PORT is not a port number"},
      {"0", "u", "NX_TEST_PORT is not a port number"},
      {"65536", "u", "NX_TEST_PORT is not a port number"},
      {"3306", nullptr, "test server environment incomplete: NX_TEST_USER"},
      {"3306", "u", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Port ? c.Port : "(unset)");
    EnvOverride env;
    env.Set("NX_TEST_PORT", c.Port);
    env.Set("NX_TEST_USER", c.User);
    for (const char* name :
         {"NX_TEST_DATABASE", "NX_TEST_ED25519_USER", "NX_TEST_NOPASS_USER", "NX_TEST_SSL_USER",
          "NX_TEST_X509_USER", "NX_TEST_CA", "NX_TEST_CLIENT_CERT", "NX_TEST_CLIENT_KEY"})
      env.Set(name, "x");
    env.Set("NX_TEST_HOST", nullptr);
    const ServerEnv e = ServerEnv::FromEnvironment();
    EXPECT_EQ(e.Problem.rfind(c.ProblemStart, 0), 0u) << e.Problem;
    EXPECT_EQ(e.Configured(), *c.ProblemStart == 0);
    if (e.Configured()) {
      EXPECT_EQ(e.Port, 3306);
      EXPECT_EQ(e.Host, "127.0.0.1");  // the default host
    }
  }
}

TEST(ServerEnvTest, EmbeddedDataFolderIsBootstrapped) {
  NX_REQUIRE_EMBEDDED_DATADIR();
  const ServerEnv& env = ServerEnv::Get();
  // mariadb-install-db leaves the system schema in the folder.
  EXPECT_EQ(access((env.EmbeddedDataDir + "/mysql/global_priv.frm").c_str(), R_OK), 0)
      << env.EmbeddedDataDir;
  EXPECT_EQ(access(env.EmbeddedTmpDir.c_str(), W_OK), 0) << env.EmbeddedTmpDir;
}

}  // namespace
}  // namespace nx::test
