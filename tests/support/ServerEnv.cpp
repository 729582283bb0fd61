#include "ServerEnv.h"

#include <charconv>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <set>

namespace nx::test {

namespace {

std::string EnvText(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

TServerLogin EnvLogin(const char* userVar, const char* passwordVar) {
  TServerLogin login;
  login.User = EnvText(userVar);
  if (passwordVar) login.Password = EnvText(passwordVar);
  return login;
}

}  // namespace

ServerEnv ServerEnv::FromEnvironment() {
  ServerEnv env;
  const std::string port = EnvText("NX_TEST_PORT");
  if (port.empty()) {
    env.Problem = SNoTestServer;
    return env;
  }
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
    env.Problem = "NX_TEST_PORT is not a port number: \"" + port + "\"";
    return env;
  }
  env.Port = static_cast<uint16_t>(value);
  env.Host = EnvText("NX_TEST_HOST");
  if (env.Host.empty()) env.Host = "127.0.0.1";
  env.Socket = EnvText("NX_TEST_SOCKET");
  env.Database = EnvText("NX_TEST_DATABASE");
  env.Main = EnvLogin("NX_TEST_USER", "NX_TEST_PASSWORD");
  env.Ed25519 = EnvLogin("NX_TEST_ED25519_USER", "NX_TEST_ED25519_PASSWORD");
  env.NoPass = EnvLogin("NX_TEST_NOPASS_USER", nullptr);
  env.Ssl = EnvLogin("NX_TEST_SSL_USER", "NX_TEST_SSL_PASSWORD");
  env.X509 = EnvLogin("NX_TEST_X509_USER", "NX_TEST_X509_PASSWORD");
  env.CA = EnvText("NX_TEST_CA");
  env.ClientCert = EnvText("NX_TEST_CLIENT_CERT");
  env.ClientKey = EnvText("NX_TEST_CLIENT_KEY");
  env.ServerDir = EnvText("NX_TEST_SERVER_DIR");
  env.EmbeddedDataDir = EnvText("NX_TEST_EMBEDDED_DATADIR");
  env.EmbeddedTmpDir = EnvText("NX_TEST_EMBEDDED_TMPDIR");

  // A half-written environment is a configuration fault, not "no server".
  struct {
    const char* Name;
    const std::string& Value;
  } const required[] = {
      {"NX_TEST_DATABASE", env.Database},
      {"NX_TEST_USER", env.Main.User},
      {"NX_TEST_ED25519_USER", env.Ed25519.User},
      {"NX_TEST_NOPASS_USER", env.NoPass.User},
      {"NX_TEST_SSL_USER", env.Ssl.User},
      {"NX_TEST_X509_USER", env.X509.User},
      {"NX_TEST_CA", env.CA},
      {"NX_TEST_CLIENT_CERT", env.ClientCert},
      {"NX_TEST_CLIENT_KEY", env.ClientKey},
  };
  for (const auto& r : required) {
    if (r.Value.empty()) {
      env.Problem = std::string("test server environment incomplete: ") + r.Name + " is not set";
      break;
    }
  }
  return env;
}

const ServerEnv& ServerEnv::Get() {
  static const ServerEnv env = FromEnvironment();
  return env;
}

bool ServerRequired() {
  return EnvText("NX_TEST_REQUIRE_SERVER") == "1";
}

void ServerTest::SetUp() {
  NX_REQUIRE_SERVER();
}

std::string ServerEnv::PrivateEmbeddedFolder(const std::string& tag) const {
  const std::string dir = EmbeddedTmpDir + "/" + tag + "-" + std::to_string(getpid());
  // Made once per process: a later test of the same process may find the
  // embedded server of an earlier one still running on it.
  static std::mutex lock;
  static std::set<std::string> made;
  std::lock_guard<std::mutex> guard(lock);
  if (made.count(dir) != 0) return dir;
  const std::string copy = "rm -rf '" + dir + "' && mkdir -p '" + dir + "/tmp' && cp -r --sparse=always '" +
                           EmbeddedDataDir + "' '" + dir + "/data'";
  if (std::system(copy.c_str()) != 0) return std::string();
  made.insert(dir);
  return dir;
}

}  // namespace nx::test
