// Connections of the access tests to the test server in each way of
// reaching it: Direct, the vendor's client library, and the embedded server
// (on a private copy of the bootstrapped data folder, one per process).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

#include "mysql/access/MyClasses.h"
#include "support/ServerEnv.h"

namespace nx::test {

enum TAccessMode { amDirect, amClient, amEmbedded };

inline const char* AccessModeName(TAccessMode m) {
  switch (m) {
    case amDirect: return "Direct";
    case amClient: return "Client";
    case amEmbedded: return "Embedded";
  }
  return "";
}

// The embedded server's arguments: a data folder of this process's own
// (one embedded server per process, so the connection tests use the same
// folder and arguments).
inline const std::string& EmbeddedArgs() {
  static const std::string args = [] {
    const ServerEnv& env = ServerEnv::Get();
    std::string dir = env.EmbeddedTmpDir + "/conn-" + std::to_string(getpid());
    std::string copy = "test -d '" + dir + "/data' || (mkdir -p '" + dir +
                       "/tmp' && cp -r --sparse=always '" + env.EmbeddedDataDir + "' '" + dir +
                       "/data')";
    if (std::system(copy.c_str()) != 0) ADD_FAILURE() << copy;
    return "--no-defaults\n--datadir=" + dir + "/data\n--tmpdir=" + dir +
           "/tmp\n--character-set-server=utf8mb4";
  }();
  return args;
}

// Settings of a connection to the test database in mode m.
inline void ConfigureAccess(TMySQLConnection& c, TAccessMode m) {
  const ServerEnv& env = ServerEnv::Get();
  if (m == amEmbedded) {
    c.SetProp(prEmbedded, Variant(true));
    c.SetProp(prEmbParams, Variant(EmbeddedArgs()));
    c.SetProp(prUsername, Variant(std::u16string(u"root")));
    return;
  }
  c.SetProp(prDirect, Variant(m == amDirect));
  c.SetProp(prServer, Variant(AnsiToUnicode(env.Host)));
  c.SetProp(prPort, Variant(int32_t{env.Port}));
  c.SetProp(prUsername, Variant(AnsiToUnicode(env.Main.User)));
  c.SetProp(prPassword, Variant(AnsiToUnicode(env.Main.Password)));
  c.SetProp(prDatabase, Variant(AnsiToUnicode(env.Database)));
}

// Runs SQL on the connection (no parameters, no rows kept).
inline void Exec(TMySQLConnection& c, const std::u16string& sql) {
  TMySQLCommand cmd;
  cmd.SetConnection(&c);
  cmd.SetSQL(sql);
  cmd.Execute();
}

// A command holding an unread result on c's session: while it lives
// unread, another statement of c runs on an additional connection.
inline std::unique_ptr<TMySQLCommand> BusyCommand(TMySQLConnection& c) {
  auto busy = std::make_unique<TMySQLCommand>();
  busy->SetConnection(&c);
  busy->SetSQL(u"SELECT seq FROM seq_1_to_1000");
  busy->SetRequestResultset(true);
  busy->Execute();
  return busy;
}

// Base fixture: a connection in the mode of the test's parameter, and the
// database the test's tables go to (the embedded server has one of its
// own).
class AccessServerTest : public ServerTest, public ::testing::WithParamInterface<TAccessMode> {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (GetParam() == amEmbedded) NX_REQUIRE_EMBEDDED_DATADIR();
    if (IsSkipped() || HasFatalFailure()) return;
    ConfigureAccess(Conn, GetParam());
    Conn.Connect(u"");
    if (GetParam() == amEmbedded) {
      Exec(Conn, u"CREATE DATABASE IF NOT EXISTS nxtest");
      Conn.SetProp(prDatabase, Variant(std::u16string(u"nxtest")));
    }
  }

  void TearDown() override {
    for (auto t = FDrop.rbegin(); t != FDrop.rend(); ++t) {
      try {
        Exec(Conn, *t);
      } catch (const Exception&) {
      }
    }
    Conn.Disconnect();
  }

  // A name unique to the test and mode; Kind ("TABLE", "VIEW", "PROCEDURE",
  // "FUNCTION") is dropped at the end.
  std::u16string Object(const char* kind, const std::string& base) {
    std::string name = base + "_" + AccessModeName(GetParam());
    FDrop.push_back(AnsiToUnicode("DROP " + std::string(kind) + " IF EXISTS `" + name + "`"));
    Exec(Conn, FDrop.back());
    return AnsiToUnicode(name);
  }

  TMySQLConnection Conn;
  std::vector<std::u16string> FDrop;
};

}  // namespace nx::test
