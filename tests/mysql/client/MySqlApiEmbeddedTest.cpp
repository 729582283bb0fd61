// The client interface over the vendor's embedded-server library. The
// library runs one server per process, so these tests share the process-wide
// instance and the test runner gives each test a process of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mysql/client/MySqlApi.h"
#include "platform/SysUtils.h"
#include "support/ServerEnv.h"

namespace nx {
namespace {

TStringList& Params(TStringList& list, const std::vector<std::string>& lines) {
  list.Clear();
  for (const std::string& l : lines) list.Add(l);
  return list;
}

class Embedded : public ::testing::Test {
 protected:
  void SetUp() override {
    NX_REQUIRE_EMBEDDED_DATADIR();
    // A folder of this process's own: other test processes run servers beside it.
    const std::string dir = test::ServerEnv::Get().PrivateEmbeddedFolder("api");
    ASSERT_FALSE(dir.empty());
    FLines = {"--no-defaults", "--datadir=" + dir + "/data", "--tmpdir=" + dir + "/tmp",
              "--character-set-server=utf8mb4"};
  }

  // Checks the library with the given parameters and connects.
  PMYSQL Connect(const std::vector<std::string>& lines) {
    TStringList list;
    FApi.SetParams(Params(list, lines));
    FApi.CheckMySQLLib();
    PMYSQL m = FApi.mysql_init(nullptr);
    EXPECT_NE(m, nullptr);
    int32_t none = 0;
    FApi.mysql_options(m, MYSQL_OPT_USE_EMBEDDED_CONNECTION, none);
    if (FApi.mysql_real_connect(m, u"", u"root", u"", u"", 0, u"", 0) == nullptr) {
      ADD_FAILURE() << UnicodeToAnsi(FApi.mysql_error(m));
      FApi.mysql_close(m);
      return nullptr;
    }
    return m;
  }

  std::string Scalar(PMYSQL m, const std::string& sql) {
    if (FApi.mysql_real_query(m, sql.data(), static_cast<uint32_t>(sql.size())) != 0)
      return "error: " + UnicodeToAnsi(FApi.mysql_error(m));
    PMYSQL_RES res = FApi.mysql_use_result(m);
    if (res == nullptr) return "no result";
    PMYSQL_ROW row = FApi.mysql_fetch_row(res);
    std::string value = row != nullptr ? FApi._mysql_fetch_value_str(row, 0) : "no row";
    FApi.mysql_free_result(res);
    return value;
  }

  bool Exec(PMYSQL m, const std::string& sql) {
    return FApi.mysql_real_query(m, sql.data(), static_cast<uint32_t>(sql.size())) == 0;
  }

  TMySQLAPIEmbedded& FApi = MySQLAPIEmbedded();
  std::vector<std::string> FLines;
};

TEST_F(Embedded, TwoConnectionsShareOneServerThatOutlivesThem) {
  PMYSQL first = Connect(FLines);
  ASSERT_NE(first, nullptr);
  const int32_t base = FApi.ClientsCount();
  ASSERT_GE(base, 1);
  EXPECT_NE(FApi.mysql_get_server_info(first).find(u"MariaDB"), std::u16string::npos);
  EXPECT_EQ(FApi.ClientStructVer(), cv411);

  // Comment and blank lines do not make the parameters different.
  std::vector<std::string> commented = FLines;
  commented.insert(commented.begin() + 1, "# the test's data folder");
  commented.push_back("   ");
  PMYSQL second = Connect(commented);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(FApi.ClientsCount(), base + 1);

  // Both reach the same server.
  ASSERT_TRUE(Exec(first, "CREATE DATABASE IF NOT EXISTS nx_embedded"));
  ASSERT_TRUE(Exec(first, "CREATE OR REPLACE TABLE nx_embedded.t (v INT)"));
  ASSERT_TRUE(Exec(first, "INSERT INTO nx_embedded.t VALUES (42)"));
  EXPECT_EQ(Scalar(second, "SELECT v FROM nx_embedded.t"), "42");

  FApi.mysql_close(first);
  FApi.mysql_close(second);
  EXPECT_EQ(FApi.ClientsCount(), base - 1);
  EXPECT_TRUE(FApi.ServerInited());

  // The server still runs for the next connection.
  PMYSQL third = Connect(FLines);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(Scalar(third, "SELECT v FROM nx_embedded.t"), "42");
  ASSERT_TRUE(Exec(third, "DROP DATABASE nx_embedded"));
  FApi.mysql_close(third);
}

TEST_F(Embedded, OtherParametersAreRefused) {
  PMYSQL m = Connect(FLines);
  ASSERT_NE(m, nullptr);
  const int32_t count = FApi.ClientsCount();
  std::vector<std::string> other = FLines;
  other.push_back("--skip-grant-tables");
  TStringList list;
  FApi.SetParams(Params(list, other));
  try {
    FApi.CheckMySQLLib();
    FAIL() << "a second server was accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "Cannot run second Embedded server instance for single data folder. Please see "
              "details in Halvex help or MySQL Reference manual");
  }
  EXPECT_EQ(FApi.ClientsCount(), count);
  // The running server and its connection are untouched.
  EXPECT_EQ(Scalar(m, "SELECT 1 + 1"), "2");
  FApi.mysql_close(m);
  // Also without connections: the server cannot be started again.
  EXPECT_THROW(FApi.CheckMySQLLib(), Exception);
}

TEST_F(Embedded, AMissingDataFolderIsAClearErrorNotACrash) {
  // An instance of its own: it fails before it loads anything.
  TMySQLAPIEmbedded api;
  TStringList list;
  api.SetParams(Params(list, {"--no-defaults", "--datadir=/nonexistent/nx-embedded"}));
  try {
    api.CheckMySQLLib();
    FAIL() << "started";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "A call to an mysql_server_init failed\r\n"
              "The data folder /nonexistent/nx-embedded does not exist");
  }
  EXPECT_FALSE(api.ServerInited());
  EXPECT_EQ(api.ClientsCount(), 0);
}

}  // namespace
}  // namespace nx
