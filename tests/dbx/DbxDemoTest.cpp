// The demonstration program of the harness, run as a user would run it:
// against the test server (password from the environment) and with the
// embedded server on a data folder of its own.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/ServerEnv.h"

namespace nx::test {
namespace {

// A Status of -1 means that the program did not start or did not end by itself, which keeps it
// apart from the exit codes 0 and 1 that the tests expect.
struct TRun {
  int Status = -1;
  std::string Out;
};

// Runs the program with Args (each quoted for the shell), stdout captured,
// stderr joined to it.
TRun RunDemo(const std::vector<std::string>& Args) {
  std::string command = "'" + std::string(NX_DBXDEMO) + "'";
  for (const std::string& a : Args) {
    std::string quoted = "'";
    // A single quote cannot be escaped inside single quotes, so the text is closed, an escaped
    // quote added and the text opened again: it's one becomes 'it'\''s one'.
    for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += " " + quoted + "'";
  }
  command += " 2>&1";
  TRun run;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return run;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) run.Out.append(buf, n);
  // Called after reading to the end of the output, so the program cannot block on a full pipe. The
  // result is a wait status, and a program ended by a signal gives -1.
  const int status = pclose(p);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The statements of the demonstration on Table, and what the program
// prints for them.
std::vector<std::string> Statements(const std::string& Table) {
  // Parameters come before the statement they belong to, in the order of its question marks: -p
  // takes the next argument as a value, and -n is a NULL without one. The first INSERT thus gets
  // 1, it's one and 12.50, the second 2, NULL and 0.99.
  return {"DROP TABLE IF EXISTS " + Table,
          "CREATE TABLE " + Table + " (id INT PRIMARY KEY, name VARCHAR(20), price DECIMAL(6,2))",
          "-p", "1", "-p", "it's one", "-p", "12.50", "INSERT INTO " + Table + " VALUES (?, ?, ?)",
          "-p", "2", "-n", "-p", "0.99", "INSERT INTO " + Table + " VALUES (?, ?, ?)",
          "SELECT id, name, price FROM " + Table + " ORDER BY id"};
}

std::string Expected(const std::string& Table) {
  // Statements are echoed with their question marks, not the values. Columns are as wide as their
  // longest entry, 8 for it's one, and the last column has no padding, so 0.99 ends its line
  // directly.
  return "> DROP TABLE IF EXISTS " + Table + "\n0 rows affected\n"
         "> CREATE TABLE " + Table + " (id INT PRIMARY KEY, name VARCHAR(20), price DECIMAL(6,2))\n"
         "0 rows affected\n"
         "> INSERT INTO " + Table + " VALUES (?, ?, ?)\n1 rows affected\n"
         "> INSERT INTO " + Table + " VALUES (?, ?, ?)\n1 rows affected\n"
         "> SELECT id, name, price FROM " + Table + " ORDER BY id\n"
         "id | name     | price\n"
         "-- | -------- | -----\n"
         "1  | it's one | 12.50\n"
         "2  | NULL     | 0.99\n"
         "(2 rows)\n";
}

class DbxDemo : public ServerTest {
 protected:
  std::vector<std::string> ServerArgs(bool Client) {
    std::vector<std::string> args = {"--host", Env().Host, "--port", std::to_string(Env().Port),
                                     "--user", Env().Main.User, "--database", Env().Database};
    // Without this switch the program uses its Direct connection. The password is left out of the
    // arguments because it travels in the environment.
    if (Client) args.push_back("--client");
    return args;
  }
};

TEST_F(DbxDemo, PrintsTablesAgainstTheServer) {
  // The child started by popen inherits this variable; the 1 replaces a value that is already set.
  setenv("DBXDEMO_PASSWORD", Env().Main.Password.c_str(), 1);
  for (bool client : {false, true}) {
    SCOPED_TRACE(client ? "client library" : "Direct");
    // The process id keeps test runs that share a server from using the same table.
    const std::string table = Env().Database + ".dbxdemo_" + std::to_string(getpid());
    std::vector<std::string> args = ServerArgs(client);
    for (const std::string& s : Statements(table)) args.push_back(s);
    TRun run = RunDemo(args);
    EXPECT_EQ(run.Status, 0) << run.Out;
    EXPECT_EQ(run.Out, Expected(table));
    // Removes the table even when the checks above have failed, since EXPECT does not leave the
    // loop. The result of the cleanup is not checked.
    RunDemo([&] {
      auto a = ServerArgs(client);
      a.push_back("DROP TABLE " + table);
      return a;
    }());
  }
}

TEST_F(DbxDemo, FailuresGiveTheCodeTheMessageAndStatusOne) {
  setenv("DBXDEMO_PASSWORD", Env().Main.Password.c_str(), 1);
  std::vector<std::string> args = ServerArgs(false);
  // The misspelt keyword gets through the connection and is refused by the server, so the output
  // must carry the server's own message.
  args.push_back("SELEC 1");
  TRun run = RunDemo(args);
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Out.find("error 65535"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("SQL syntax"), std::string::npos) << run.Out;
  // The password comes from the environment only.
  setenv("DBXDEMO_PASSWORD", "not the password", 1);
  // No statement is passed, so the only thing that can fail here is connecting.
  run = RunDemo(ServerArgs(false));
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Out.find("error 12"), std::string::npos) << run.Out;
  // The environment belongs to the whole test process, so the wrong password is taken out again.
  unsetenv("DBXDEMO_PASSWORD");
}

TEST(DbxDemoEmbedded, PrintsTablesOnItsDataFolder) {
  NX_REQUIRE_EMBEDDED_DATADIR();
  const std::string dir = ServerEnv::Get().PrivateEmbeddedFolder("dbxdemo");
  // Has to stop the test here: with an empty dir the paths below would become /data and /tmp at
  // the root.
  ASSERT_FALSE(dir.empty());
  std::vector<std::string> args = {"--datadir", dir + "/data", "--tmpdir", dir + "/tmp",
                                   "CREATE DATABASE demo"};
  // The table name carries its database, demo, because no argument selects one. The CREATE
  // DATABASE above therefore has to stay first.
  for (const std::string& s : Statements("demo.items")) args.push_back(s);
  TRun run = RunDemo(args);
  EXPECT_EQ(run.Status, 0) << run.Out;
  EXPECT_EQ(run.Out, "> CREATE DATABASE demo\n1 rows affected\n" + Expected("demo.items"));
}

}  // namespace
}  // namespace nx::test
