// The client interface over the vendor's client library: loading, functions
// the library lacks, and work against the test server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mysql/client/MySqlApi.h"
#include "platform/SysUtils.h"
#include "support/ServerEnv.h"

namespace nx {
namespace {

namespace fs = std::filesystem;

// A client interface over a library of the test's choosing.
template <class TBase>
class TNamedLibrary : public TBase {
 public:
  // Both name methods return this one name, so a failed load cannot fall back to another library
  // and hide the case under test.
  explicit TNamedLibrary(std::string name) : FName(std::move(name)) {}
  std::string GetLibraryName() override { return FName; }
  std::vector<std::string> GetLibraryNames() override { return {FName}; }

 private:
  std::string FName;
};

// The message raised by fn, or "" when it raises nothing.
std::string MessageOf(const std::function<void()>& fn) {
  // Only Exception and its descendants are turned into text. Anything else passes through and
  // fails the calling test.
  try {
    fn();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "";
}

TEST(ClientLibrary, MissingLibraryGivesTheLoadFailureMessage) {
  TNamedLibrary<TMySQLAPIClient> api("libnx-no-such-client.so");
  try {
    api.CheckMySQLLib();
    FAIL() << "loaded";
  } catch (const EOSError& e) {
    // The fixed text is compared as a prefix because the rest comes from the system's loader and
    // varies between systems.
    const std::string expected =
        "MySQL client library couldn't be loaded. Please place libnx-no-such-client.so file to "
        "system folder or to the folder with executable unit of main program.\r\n";
    ASSERT_EQ(e.Message().substr(0, expected.size()), expected);
    // The loader's own reason follows.
    EXPECT_NE(e.Message().find("libnx-no-such-client.so"), expected.size()) << e.Message();
    EXPECT_GT(e.Message().size(), expected.size());
    EXPECT_EQ(e.ErrorCode(), 0);
  }
  // A failed load must leave the object in the unloaded state.
  EXPECT_FALSE(api.LoadedMySQLLib());
}

// The reported name stays the default one even when the library that gets loaded has another file
// name. Needs a MySQL or MariaDB client library installed on the machine.
TEST(ClientLibrary, TheDefaultNameFallsBackToTheSystemsLibrary) {
  TMySQLAPIClient api;
  EXPECT_EQ(api.GetLibraryName(), "libmysqlclient.so");
  api.CheckMySQLLib();
  EXPECT_TRUE(api.LoadedMySQLLib());
  EXPECT_EQ(api.ClientStructVer(), cv411);
  // Freeing must reset the loaded state, as the last check confirms.
  api.FreeMySQLLib();
  EXPECT_FALSE(api.LoadedMySQLLib());
}

// Every call into a library that lacks the functions raises the not-linked
// message naming that library.
template <class TApi>
void ExpectEveryCallNotLinked(TApi& api, const std::string& message) {
  // The null handles and dummy arguments are harmless only while the call raises before using
  // them. Do not run this helper against a library that really exports these functions.
  char buf[8] = {};
  int32_t arg = 0;
  // The lambdas hold references to api, buf and arg, so they must run before this function
  // returns.
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"mysql_get_client_info", [&] { api.mysql_get_client_info(); }},
      {"mysql_init", [&] { api.mysql_init(nullptr); }},
      {"mysql_real_connect",
       [&] { api.mysql_real_connect(nullptr, u"h", u"u", u"p", u"d", 3306, u"", 0); }},
      {"mysql_ssl_set", [&] { api.mysql_ssl_set(nullptr, u"", u"", u"ca", u"", u""); }},
      {"mysql_options", [&] { api.mysql_options(nullptr, MYSQL_OPT_CONNECT_TIMEOUT, arg); }},
      {"mysql_options text", [&] { api.mysql_options(nullptr, MYSQL_SET_CHARSET_NAME, u"x"); }},
      {"mysql_real_query", [&] { api.mysql_real_query(nullptr, buf, 1); }},
      {"mysql_error", [&] { api.mysql_error(nullptr); }},
      {"mysql_fetch_row", [&] { api.mysql_fetch_row(nullptr); }},
      {"mysql_server_init", [&] { api.mysql_server_init(0, nullptr, nullptr); }},
      {"mysql_stmt_prepare", [&] { api.mysql_stmt_prepare(nullptr, buf, 1); }},
      {"mysql_stmt_send_long_data", [&] { api.mysql_stmt_send_long_data(nullptr, 0, buf, 1); }},
      {"mysql_next_result", [&] { api.mysql_next_result(nullptr); }},
      {"mysql_close", [&] { api.mysql_close(nullptr); }},
  };
  // EXPECT_EQ does not stop the loop, so one run reports the mismatching functions together, by
  // name.
  for (const auto& [name, call] : calls) EXPECT_EQ(MessageOf(call), message) << name;
}

TEST(ClientLibrary, ALibraryWithoutTheFunctionsLoadsAndEachCallFails) {
  TNamedLibrary<TMySQLAPIClient> api("libz.so.1");
  // zlib is a real library without MySQL functions. Loading it succeeds because missing functions
  // are not an error at load time; they show up when called.
  api.LoadMySQLLib();
  ASSERT_TRUE(api.LoadedMySQLLib());
  const std::string message =
      "MySQL API function is not linked. You should update MySQL client library (libz.so.1)";
  // The check reads the client version through a missing function.
  EXPECT_EQ(MessageOf([&] { api.CheckMySQLLib(); }), message);
  ExpectEveryCallNotLinked(api, message);
}

// The embedded variant uses its own wording in the not-linked message, and its check also starts
// the server, so the failure arrives as two lines: the failed start, then the reason.
TEST(ClientLibrary, EmbeddedStubsNameTheEmbeddedLibrary) {
  TNamedLibrary<TMySQLAPIEmbedded> api("libz.so.1");
  TStringList params;
  params.Add("--no-defaults");
  // The parameters are set before the check because that is where the server start is attempted.
  api.SetParams(params);
  // The start of the server fails in the stub; nothing crashes.
  EXPECT_EQ(MessageOf([&] { api.CheckMySQLLib(); }),
            "A call to an mysql_server_init failed\r\n"
            "MySQL API function is not linked. You should update MySQL Embedded Server library "
            "(libz.so.1)");
  // A failed start must not leave a client counted.
  EXPECT_EQ(api.ClientsCount(), 0);
  ExpectEveryCallNotLinked(
      api,
      "MySQL API function is not linked. You should update MySQL Embedded Server library "
      "(libz.so.1)");
}

// Without any load attempt the functions must already raise the not-linked message, here with the
// default library name, instead of jumping through a null pointer.
TEST(ClientLibrary, CallsBeforeLoadingFailClearly) {
  TMySQLAPIClient api;
  EXPECT_EQ(MessageOf([&] { api.mysql_init(nullptr); }),
            "MySQL API function is not linked. You should update MySQL client library "
            "(libmysqlclient.so)");
}

// ---------------------------------------------------------------------------
// Against the test server
// ---------------------------------------------------------------------------

class ClientServer : public test::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // The base class may skip the test or fail during its own set-up. A return there would not end
    // this method by itself, hence the check before the library is loaded.
    if (IsSkipped() || HasFatalFailure()) return;
    FApi.CheckMySQLLib();
  }
  void TearDown() override {
    // googletest runs TearDown even after a skipped or failed SetUp, when no handle exists yet.
    // The handle is closed while FApi, and with it the library, is still alive.
    if (FMySql != nullptr) FApi.mysql_close(FMySql);
  }

  // A new handle with utf8mb4 and short time-outs.
  PMYSQL NewHandle() {
    // The caller owns the handle: stored in FMySql it is closed by TearDown, otherwise the test
    // must close it. The checks are EXPECT and not ASSERT because ASSERT cannot be used in a
    // function that returns a value.
    PMYSQL m = FApi.mysql_init(nullptr);
    EXPECT_NE(m, nullptr);
    int32_t timeout = 10;
    EXPECT_EQ(FApi.mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, timeout), 0);
    // Without forcing TCP, the client library would take the host name "localhost" to mean the
    // Unix socket and ignore the port.
    int32_t protocol = MYSQL_PROTOCOL_TCP;
    EXPECT_EQ(FApi.mysql_options(m, MYSQL_OPT_PROTOCOL, protocol), 0);
    // Options must be set before connecting. Column lengths and the bytes of non-ASCII text in the
    // tests below depend on this character set.
    EXPECT_EQ(FApi.mysql_options(m, MYSQL_SET_CHARSET_NAME, u"utf8mb4"), 0);
    FApi.SetTimeout(m, 60);
    return m;
  }

  // A null result becomes false. The reason stays on the handle, where mysql_errno and mysql_error
  // can read it until the handle is closed.
  bool Connect(PMYSQL m, const test::TServerLogin& login) {
    return FApi.mysql_real_connect(m, AnsiToUnicode(Env().Host), AnsiToUnicode(login.User),
                                   AnsiToUnicode(login.Password), AnsiToUnicode(Env().Database),
                                   Env().Port, u"", 0) != nullptr;
  }

  void ConnectMain() {
    // Stored before the login is tried, so TearDown also closes a handle whose login failed.
    FMySql = NewHandle();
    ASSERT_TRUE(Connect(FMySql, Env().Main)) << UnicodeToAnsi(FApi.mysql_error(FMySql));
  }

  // The length is in bytes, not characters, which matters for statements with UTF-8 text. Returns
  // 0 on success.
  int32_t Query(const std::string& sql) {
    return FApi.mysql_real_query(FMySql, sql.data(), static_cast<uint32_t>(sql.size()));
  }

  TMySQLAPIClient FApi;
  // Null means there is nothing to close. A test that stores a handle here must not close it
  // itself, or TearDown would close it a second time.
  PMYSQL FMySql = nullptr;
};

TEST_F(ClientServer, ConnectsQueriesAndReadsRows) {
  ConnectMain();
  EXPECT_NE(FApi.mysql_get_server_info(FMySql).find(u"MariaDB"), std::u16string::npos);
  EXPECT_EQ(FApi.mysql_character_set_name(FMySql), u"utf8mb4");
  EXPECT_GT(FApi.mysql_thread_id(FMySql), 0u);
  EXPECT_EQ(FApi.mysql_ping(FMySql), 0);

  // A temporary table is visible only to its own connection and vanishes with it, so test runs
  // cannot collide and nothing needs cleaning up.
  ASSERT_EQ(Query("CREATE TEMPORARY TABLE rows_t (id INT PRIMARY KEY, name VARCHAR(20))"), 0);
  ASSERT_EQ(Query("INSERT INTO rows_t VALUES (1, 'eins'), (2, NULL), (3, 'größe')"), 0);
  EXPECT_EQ(FApi.mysql_affected_rows(FMySql), 3);
  // The server sends this summary for an INSERT with several value lists; a single-row INSERT
  // would leave it empty.
  EXPECT_NE(FApi.mysql_info(FMySql).find(u"Records: 3"), std::u16string::npos);

  ASSERT_EQ(Query("SELECT id, name FROM rows_t ORDER BY id"), 0);
  EXPECT_EQ(FApi.mysql_field_count(FMySql), 2u);
  // mysql_use_result streams the rows instead of storing them, so the connection takes no other
  // statement until the rows are read to the end or the result is freed.
  PMYSQL_RES res = FApi.mysql_use_result(FMySql);
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(FApi.mysql_num_fields(res), 2u);
  struct Row {
    std::string Id;
    bool NameNull;
    std::string Name;
  };
  // A NULL reads as an empty string with length 0, and only the null check tells it from real
  // empty text. "größe" has five characters but seven bytes, since ö and ß take two each in UTF-8,
  // so its expected length is 7.
  const Row expected[] = {{"1", false, "eins"}, {"2", true, ""}, {"3", false, "größe"}};
  TLenArr lens(2);
  for (const Row& r : expected) {
    PMYSQL_ROW row = FApi.mysql_fetch_row(res);
    ASSERT_NE(row, nullptr);
    // The lengths belong to the row fetched last, so they are read again after each fetch.
    FApi._mysql_fetch_lengths(res, lens);
    EXPECT_EQ(FApi._mysql_fetch_value_str(row, 0), r.Id);
    EXPECT_EQ(FApi._mysql_fetch_value_is_null(row, 1), r.NameNull);
    EXPECT_EQ(FApi._mysql_fetch_value_str(row, 1), r.Name);
    EXPECT_EQ(lens[1], static_cast<int32_t>(r.Name.size()));
  }
  // A null row marks the end of the data. Reaching it also leaves the connection ready for the
  // next statement.
  EXPECT_EQ(FApi.mysql_fetch_row(res), nullptr);
  FApi.mysql_free_result(res);
  EXPECT_EQ(FApi.mysql_more_results(FMySql), 0);
}

TEST_F(ClientServer, ReadsColumnDescriptions) {
  ConnectMain();
  ASSERT_EQ(Query("CREATE TEMPORARY TABLE desc_t (id INT UNSIGNED NOT NULL PRIMARY KEY, "
                  "amount DECIMAL(10,2), label VARCHAR(10), data BLOB)"),
            0);
  // The table is empty on purpose: column descriptions arrive even without rows. The alias makes
  // the shown name "total" differ from the original name "amount".
  ASSERT_EQ(Query("SELECT id, amount AS total, label, data FROM desc_t"), 0);
  PMYSQL_RES res = FApi.mysql_use_result(FMySql);
  ASSERT_NE(res, nullptr);
  struct Expected {
    const char* Name;
    const char* OrgName;
    TMySqlFieldType Type;
    uint32_t Flags;  // the bits checked
    // Bits outside the mask are ignored, and a bit in the mask but not in Flags must be clear. For
    // id, that means BINARY_FLAG must not be set.
    uint32_t FlagMask;
    int32_t CharsetNr;
    uint32_t Decimals;
    uint32_t Length;
  };
  constexpr uint32_t notNull = 1, priKey = 2;
  // Entries follow the column order of the SELECT, as they are matched by index. DECIMAL(10,2) has
  // length 12: ten digits, a sign and a point. VARCHAR(10) has 40: ten characters of up to four
  // bytes in utf8mb4. Character set 63 is binary, which numbers and BLOBs report, and 45 is
  // utf8mb4.
  const Expected expected[] = {
      {"id", "id", FIELD_TYPE_LONG, notNull | priKey | UNSIGNED_FLAG,
       notNull | priKey | UNSIGNED_FLAG | BINARY_FLAG, 63, 0, 10},
      {"total", "amount", FIELD_TYPE_NEWDECIMAL, 0, notNull | UNSIGNED_FLAG, 63, 2, 12},
      {"label", "label", FIELD_TYPE_VAR_STRING, 0, notNull | BINARY_FLAG, 45, 0, 40},
      {"data", "data", FIELD_TYPE_BLOB, BINARY_FLAG, BINARY_FLAG, 63, 0, 65535},
  };
  for (uint32_t i = 0; i < std::size(expected); ++i) {
    const Expected& e = expected[i];
    SCOPED_TRACE(e.Name);
    const TMYSQL_FIELD f = FApi._mysql_fetch_field_direct(res, i, false);
    EXPECT_EQ(f.Name, e.Name);
    EXPECT_EQ(f.OrgName, e.OrgName);
    EXPECT_EQ(f.Table, "desc_t");
    EXPECT_EQ(f.MyType, e.Type);
    EXPECT_EQ(f.Flags & e.FlagMask, e.Flags);
    EXPECT_EQ(f.CharsetNr, e.CharsetNr);
    EXPECT_EQ(f.Decimals, e.Decimals);
    EXPECT_EQ(f.LengthInBytes, e.Length);
  }
  FApi.mysql_free_result(res);
}

TEST_F(ClientServer, ErrorsAreKeptOnTheHandle) {
  ConnectMain();
  // A rejected statement does not end the session. The next call on the same handle still reaches
  // the server, and its error replaces this one: 1064 for the syntax, then 1049 for the unknown
  // database.
  EXPECT_NE(Query("SELEC 1"), 0);
  EXPECT_EQ(FApi.mysql_errno(FMySql), 1064u);
  EXPECT_NE(FApi.mysql_error(FMySql).find(u"SQL syntax"), std::u16string::npos);
  EXPECT_TRUE(FApi.mysql_isservererror(FMySql));
  EXPECT_NE(FApi.mysql_select_db(FMySql, u"nx_no_such_db"), 0);
  EXPECT_EQ(FApi.mysql_errno(FMySql), 1049u);

  // The refused login uses a second handle, so its error 1045 is kept apart from the open session.
  // Even a handle that never connected has to be closed.
  PMYSQL wrong = NewHandle();
  EXPECT_FALSE(Connect(wrong, {Env().Main.User, "wrong password"}));
  EXPECT_EQ(FApi.mysql_errno(wrong), 1045u);
  FApi.mysql_close(wrong);
}

TEST_F(ClientServer, PreparedStatementWithoutParameters) {
  ConnectMain();
  PMYSQL_STMT stmt = FApi.mysql_stmt_init(FMySql);
  ASSERT_NE(stmt, nullptr);
  // Two rows are needed to show that a later fetch writes into the same bound buffer again.
  const std::string sql = "SELECT 1 UNION SELECT 2";
  ASSERT_EQ(FApi.mysql_stmt_prepare(stmt, sql.data(), static_cast<uint32_t>(sql.size())), 0)
      << UnicodeToAnsi(FApi.mysql_stmt_error(stmt));
  EXPECT_EQ(FApi.mysql_stmt_param_count(stmt), 0u);
  EXPECT_EQ(FApi.mysql_stmt_field_count(stmt), 1u);
  // The metadata is a result of its own that describes columns and holds no rows. It has to be
  // freed separately from the statement.
  PMYSQL_RES meta = FApi.mysql_stmt_result_metadata(stmt);
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(FApi.mysql_num_fields(meta), 1u);
  FApi.mysql_free_result(meta);
  ASSERT_EQ(FApi.mysql_stmt_execute(stmt), 0);
  // The library writes into these three variables through the pointers in binds at fetch time, so
  // they must stay in scope until the fetch loop is done.
  int64_t value = 0;
  TMyCULong length = 0;
  uint8_t isNull = 0;
  TMYSQL_BINDS binds(1);
  // The bound type and the buffer must agree: LONGLONG writes eight bytes, the size of int64_t,
  // and the library widens the server's smaller integer to fit.
  binds[0].buffer_type = FIELD_TYPE_LONGLONG;
  binds[0].buffer = &value;
  binds[0].buffer_length = sizeof value;
  binds[0].length = &length;
  binds[0].is_null = &isNull;
  ASSERT_EQ(FApi._mysql_stmt_bind_result(stmt, binds), 0);
  // The loop below stops at any nonzero result, be it the end of the data or an error. Comparing
  // the whole list is what reveals an early stop.
  std::vector<int64_t> seen;
  PMYSQL_ROW row = nullptr;
  while (FApi._mysql_stmt_fetch(stmt, row) == 0) seen.push_back(value);
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(FApi.mysql_stmt_free_result(stmt), 0);
  EXPECT_EQ(FApi.mysql_stmt_close(stmt), 0);
}

// A throwaway CA that the server's certificate does not come from, made
// once per test process and removed at its end.
struct TForeignCA {
  // The process number keeps test processes that run at the same time out of each other's
  // directory.
  fs::path Dir = fs::temp_directory_path() / ("nx-client-tls-" + std::to_string(getpid()));
  bool Made = false;
  TForeignCA() {
    fs::create_directories(Dir);
    // Makes a self-signed certificate with an unencrypted key, so that no password prompt can
    // block the test. The quotes allow blanks in the temporary path, and the openssl program must
    // be on the search path.
    const std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=other-ca"
        " -keyout '" +
        (Dir / "ca.key").string() + "' -out '" + (Dir / "ca.pem").string() + "' >/dev/null 2>&1";
    Made = std::system(cmd.c_str()) == 0;
  }
  ~TForeignCA() {
    // With an error code, remove_all reports a failed removal instead of throwing, which inside a
    // destructor would end the process.
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
};

// The static object is built on the first call, so runs that don't need the certificate never
// start openssl. An empty path tells the caller that making it failed.
fs::path ForeignCA() {
  static const TForeignCA ca;
  return ca.Made ? ca.Dir / "ca.pem" : fs::path();
}

TEST_F(ClientServer, TlsWithTheServersCAIsVerifiedAndEncrypted) {
  FMySql = NewHandle();
  // The CA must be set before connecting, because the certificate is checked during the handshake.
  // The other arguments stay empty: no client key or certificate is given.
  ASSERT_EQ(FApi.mysql_ssl_set(FMySql, u"", u"", AnsiToUnicode(Env().CA), u"", u""), 0);
  ASSERT_TRUE(Connect(FMySql, Env().Ssl)) << UnicodeToAnsi(FApi.mysql_error(FMySql));
  ASSERT_EQ(Query("SHOW SESSION STATUS LIKE 'Ssl_version'"), 0);
  PMYSQL_RES res = FApi.mysql_use_result(FMySql);
  ASSERT_NE(res, nullptr);
  PMYSQL_ROW row = FApi.mysql_fetch_row(res);
  ASSERT_NE(row, nullptr);
  // Column 0 is the variable's name and column 1 its value. The value is empty on an unencrypted
  // connection, so a text such as "TLSv1.3" proves that TLS is in use.
  EXPECT_EQ(FApi._mysql_fetch_value_str(row, 1).substr(0, 4), "TLSv");
  FApi.mysql_free_result(res);
}

// The login is the same one that succeeds with the right CA, so the certificate check is the only
// thing that can refuse it.
TEST_F(ClientServer, TlsWithAnotherCAIsRefused) {
  const fs::path ca = ForeignCA();
  ASSERT_FALSE(ca.empty()) << "cannot make the certificates";
  FMySql = NewHandle();
  ASSERT_EQ(FApi.mysql_ssl_set(FMySql, u"", u"", AnsiToUnicode(ca.string()), u"", u""), 0);
  EXPECT_FALSE(Connect(FMySql, Env().Ssl));
  // 2026 is the client library's own TLS error. A refused password would give the server's 1045
  // instead.
  EXPECT_EQ(FApi.mysql_errno(FMySql), 2026u) << UnicodeToAnsi(FApi.mysql_error(FMySql));
}

}  // namespace
}  // namespace nx

namespace nx {
namespace {

// The process-wide instance stays loaded until the process ends; a TLS
// connection made through it leaves the library's TLS state behind too.
TEST_F(ClientServer, TheProcessWideInstanceEndsCleanlyAtExit) {
  // The fixture only supplies the server's settings here; the connection goes through the shared
  // instance and not through FApi. A crash during shutdown would come after the checks below and
  // show only in the exit status of the process.
  TMySQLAPIClient& api = MySQLAPIClient();
  api.CheckMySQLLib();
  PMYSQL m = api.mysql_init(nullptr);
  ASSERT_EQ(api.mysql_ssl_set(m, u"", u"", AnsiToUnicode(Env().CA), u"", u""), 0);
  ASSERT_NE(api.mysql_real_connect(m, AnsiToUnicode(Env().Host), AnsiToUnicode(Env().Ssl.User),
                                   AnsiToUnicode(Env().Ssl.Password), u"", Env().Port, u"", 0),
            nullptr)
      << UnicodeToAnsi(api.mysql_error(m));
  // This handle is local, so TearDown does not know it. Closing it must leave the library loaded,
  // and FreeMySQLLib is deliberately not called, since that would take away the state whose end at
  // exit is being tried.
  api.mysql_close(m);
  EXPECT_TRUE(api.LoadedMySQLLib());
}

}  // namespace
}  // namespace nx
