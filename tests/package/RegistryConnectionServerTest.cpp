// Connections made the way the framework makes them: the package's driver
// classes in the driver registry, the driver library loaded by the dynalink
// loader from "LibraryName", statements through the flat functions and the
// provider context of the metadata readers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "package/DbxKorvelMySql.h"
#include "platform/SysUtils.h"
#include "platform/framework/DBXDataExpressProviderContext.h"
#include "support/FlatHarness.h"
#include "support/RefClient.h"
#include "support/RegistryConnection.h"
#include "support/ServerEnv.h"

namespace nx {
namespace {

using test::OpenRegistryConnection;
using TCells = std::vector<std::optional<std::u16string>>;

// A database of this process's own: test processes may run side by side.
const std::u16string kDatabase = u"nx_reg_" + AnsiToUnicode(std::to_string(getpid()));

// Reads from the row after the current one to the end, so a row already fetched with Next is not
// in the result. NULL becomes nullopt and stays distinct from an empty text.
std::vector<TCells> ReadRows(TDBXTable& table) {
  std::vector<TCells> rows;
  while (table.Next()) {
    TCells cells;
    for (int32_t i = 0; i < table.GetColumnCount(); ++i) {
      const TDBXWritableValue& v = table.GetValue(i);
      cells.push_back(v.IsNull() ? std::nullopt : std::optional(v.GetString()));
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

// The two drivers that reach the test server over TCP.
class RegistryServerTest : public test::ServerTest,
                           public ::testing::WithParamInterface<const char*> {
 protected:
  // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
  // checked here before a connection is opened. Connection then stays null.
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Connection = OpenRegistryConnection(AnsiToUnicode(GetParam()));
    // A process id can come round again, so a database left by an earlier run that broke off is
    // removed first.
    Connection->ExecuteUpdate(u"DROP DATABASE IF EXISTS " + kDatabase);
    Connection->ExecuteUpdate(u"CREATE DATABASE " + kDatabase);
    Context.emplace(*Connection);
  }
  void TearDown() override {
    // TearDown also runs after a skipped or failed SetUp, when there may be no connection.
    if (Connection) Connection->ExecuteUpdate(u"DROP DATABASE IF EXISTS " + kDatabase);
  }

  // Runs a statement that must give a table and returns its rows. A missing table is recorded as a
  // failure and read as no rows, because the ASSERT macros cannot be used in a function that
  // returns a value.
  std::vector<TCells> Query(const std::u16string& sql, const std::vector<std::u16string>& names = {},
                            const std::vector<TDBXParameterValue>& values = {}) {
    TDBXTablePtr table = Context->ExecuteQuery(sql, names, values);
    EXPECT_NE(table, nullptr) << UnicodeToAnsi(sql);
    return table ? ReadRows(*table) : std::vector<TCells>{};
  }

  std::unique_ptr<TDBXConnection> Connection;
  // Built on the connection and declared after it, so it is destroyed first.
  std::optional<TDBXDataExpressProviderContext> Context;
};

TEST_P(RegistryServerTest, ConnectsAndReportsTheServer) {
  // A second client asks the server directly, which gives an expected value that does not pass
  // through the driver.
  test::RefClient ref;
  ASSERT_TRUE(ref.connect(Env())) << ref.lastError();
  auto version = ref.query("SELECT VERSION()");
  ASSERT_TRUE(version && version->size() == 1);
  // The version number that the server's version text starts with.
  const std::string product = UnicodeToAnsi(Connection->GetVendorProperty(u"ProductVersion"));
  ASSERT_FALSE(product.empty());
  // Finding the text at position 0 makes this a prefix test. The added "-" demands the whole
  // number: for a server text "8.0.36-log", "8.0.36" passes and "8.0.3" does not.
  EXPECT_EQ((*version)[0][0]->rfind(product + "-", 0), 0u) << product;
  EXPECT_EQ(UnicodeToAnsi(Context->GetVendorProperty(u"Database")), Env().Database);
  EXPECT_EQ(Context->GetVendorProperty(u"NoSuchProperty"), u"");
  EXPECT_EQ(Query(u"SELECT DATABASE()"),
            (std::vector<TCells>{{AnsiToUnicode(Env().Database)}}));
}

TEST_P(RegistryServerTest, NamedParametersAreBoundAtEveryPlace) {
  // The three rows serve all cases below: one plain name, one NULL, and one with a colon inside
  // the data.
  Connection->ExecuteUpdate(u"CREATE TABLE " + kDatabase + u".t (id INT, name VARCHAR(20))");
  EXPECT_EQ(Connection->ExecuteUpdate(u"INSERT INTO " + kDatabase +
                                      u".t VALUES (1, 'one'), (2, NULL), (3, 'thr:ee')"),
            3);
  struct Case {
    const char* What;
    std::u16string Sql;
    std::vector<std::u16string> Names;
    std::vector<TDBXParameterValue> Values;
    std::vector<TCells> Rows;
  };
  const std::u16string t = kDatabase + u".t";
  // In the first case :ID takes the value given for id, so names match without regard to case; id
  // 1 gives 1 + 1 = 2, and the rows 1 and 3 are found. In the second, name = NULL is not true for
  // any row, so only the IS NULL arm counts, and it finds row 2. The third keeps :x inside both
  // kinds of quotes and in the alias, and :y, :z and :w in comments need no value. In the fourth
  // the escaped quote does not end the literal, so :b is data inside it and a parameter after it.
  const Case cases[] = {
      {"a repeated parameter is bound at each place",
       u"SELECT :id, name, :ID + 1 FROM " + t + u" WHERE id = :id OR id = :other ORDER BY id",
       {u"id", u"other"}, {u"1", u"3"},
       {{u"1", u"one", u"2"}, {u"1", u"thr:ee", u"2"}}},
      {"a null binding compares as NULL",
       u"SELECT COUNT(*), :n IS NULL FROM " + t + u" WHERE name = :n OR (:n IS NULL AND name IS NULL)",
       {u"n"}, {std::nullopt}, {{u"1", u"1"}}},
      {"names in literals, quoted names and comments stay",
       u"SELECT ':x', \":x\", `id` AS `:x`, :x /* :y */ -- :z\n FROM " + t + u" WHERE id = 2 # :w",
       {u"x"}, {u"it's"}, {{u":x", u":x", u"2", u"it's"}}},
      {"a literal with an escaped quote before a parameter",
       u"SELECT 'a\\':b', :b", {u"b"}, {u"v"}, {{u"a':b", u"v"}}},
      {"no parameters at all", u"SELECT name FROM " + t + u" WHERE name LIKE '%:%'", {}, {},
       {{u"thr:ee"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(Query(c.Sql, c.Names, c.Values), c.Rows);
  }
}

TEST_P(RegistryServerTest, ValuesKeepTheirKind) {
  // One column for each kind of value. The second is the largest unsigned 64-bit number, which a
  // signed 64-bit integer cannot hold, so it is compared only as text.
  TDBXTablePtr table = Context->ExecuteQuery(
      u"SELECT CAST(-5 AS SIGNED), 18446744073709551615, 'text', NULL, 2.50, DATE '2024-02-29', "
      u"TIME '10:11:12', TIMESTAMP '2024-02-29 10:11:12', CAST('bytes' AS BINARY)",
      {}, {});
  ASSERT_NE(table, nullptr);
  ASSERT_TRUE(table->Next());
  EXPECT_EQ(table->GetValue(0).GetInt64(), -5);
  // In column order of the statement above. The fourth entry is the NULL, which GetString reads as
  // an empty text; the IsNull check after the loop tells the two apart.
  const std::vector<std::u16string> texts = {u"-5",         u"18446744073709551615",
                                             u"text",       u"",
                                             u"2.50",       u"2024-02-29",
                                             u"10:11:12",   u"2024-02-29 10:11:12",
                                             u"bytes"};
  for (int32_t i = 0; i < table->GetColumnCount(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(table->GetValue(i).GetString(), texts[static_cast<size_t>(i)]);
  }
  EXPECT_TRUE(table->GetValue(3).IsNull());
  EXPECT_FALSE(table->Next());
}

// Long texts and bytes (the catalog's LONGTEXT columns among them) arrive
// whole as text; a statement without rows gives no table.
TEST_P(RegistryServerTest, LongTextsAndStatementsWithoutRows) {
  const std::u16string t = kDatabase + u".lt";
  Connection->ExecuteUpdate(u"CREATE TABLE " + t +
                            u" (tx TEXT CHARACTER SET utf8mb4, lb LONGBLOB, vb VARBINARY(10))");
  // The first text has 302 characters but 303 bytes in UTF-8, since the accented letter takes two,
  // so a mix-up of the two lengths would show. An INSERT has no result set, hence the null table.
  EXPECT_EQ(Context->ExecuteQuery(u"INSERT INTO " + t + u" VALUES (:tx, :lb, :vb)",
                                  {u"tx", u"lb", u"vb"},
                                  {u"h\u00e9" + std::u16string(300, u'x'), u"bytes", u"vb"}),
            nullptr);
  // A row of nothing but NULLs, to be told apart from empty texts and bytes when it is read back.
  EXPECT_EQ(Context->ExecuteQuery(u"INSERT INTO " + t + u" VALUES (NULL, NULL, NULL)", {}, {}),
            nullptr);
  // tx IS NULL is 0 for the filled row and 1 for the other, so the filled row comes first.
  EXPECT_EQ(Query(u"SELECT tx, lb, vb FROM " + t + u" ORDER BY tx IS NULL"),
            (std::vector<TCells>{{u"h\u00e9" + std::u16string(300, u'x'), u"bytes", u"vb"},
                                 {std::nullopt, std::nullopt, std::nullopt}}));
  // A SELECT that finds nothing still has columns and so gives a table, only without rows. Query
  // would report a null table as a failure.
  EXPECT_EQ(Query(u"SELECT ROUTINE_DEFINITION FROM information_schema.ROUTINES WHERE 1 = 0"),
            std::vector<TCells>{});
}

TEST_P(RegistryServerTest, ServerErrorArrivesUnchanged) {
  test::RefClient ref;
  ASSERT_TRUE(ref.connect(Env())) << ref.lastError();
  const std::string sql = "SELECT * FROM " + UnicodeToAnsi(kDatabase) + ".no_such_table";
  // The same statement has to fail in the reference client first: its error text is the one
  // expected from the driver below.
  ASSERT_FALSE(ref.query(sql));
  try {
    Context->ExecuteQuery(AnsiToUnicode(sql), {}, {});
    FAIL() << "no error";
  } catch (const TDBXError& e) {
    EXPECT_EQ(e.Message(), ref.errorText());
    EXPECT_EQ(e.GetErrorCode(), DBX_VENDORERROR);
  }
  // The connection stays usable.
  EXPECT_EQ(Query(u"SELECT 1"), (std::vector<TCells>{{u"1"}}));
  // The error path of ExecuteUpdate, which is called on the connection and not through the
  // context.
  EXPECT_THROW(Connection->ExecuteUpdate(u"DROP TABLE " + kDatabase + u".no_such_table"), TDBXError);
}

TEST_P(RegistryServerTest, ParameterWithoutValueIsRefusedBeforeAnythingRuns) {
  try {
    // The parameter a has its value and b has none, so the message must name the one that is
    // missing.
    Context->ExecuteQuery(u"SELECT :a, :b", {u"a"}, {u"1"});
    FAIL() << "no error";
  } catch (const TDBXError& e) {
    EXPECT_EQ(e.Message(), "No value is given for the parameter b");
  }
}

TEST_P(RegistryServerTest, TransactionsCommitAndRollBack) {
  const std::u16string t = kDatabase + u".tx";
  // The engine is named because the test needs one with transactions: in a table without them the
  // rolled back row would stay and the count would be 1.
  Connection->ExecuteUpdate(u"CREATE TABLE " + t + u" (id INT) ENGINE=InnoDB");
  // Counts on the same connection, so it would also see a row that is not committed yet.
  auto count = [&] { return Query(u"SELECT COUNT(*) FROM " + t)[0][0]; };

  // Started through the context but checked on the connection: both must work on one transaction.
  // The second half mixes them the other way round.
  Context->StartTransaction();
  EXPECT_TRUE(Connection->InTransaction());
  Connection->ExecuteUpdate(u"INSERT INTO " + t + u" VALUES (1)");
  // A second begin is refused and must leave the open transaction as it is, since the rollback
  // below still has to undo the insert.
  EXPECT_THROW(Connection->BeginTransaction(), TDBXError);
  Context->Rollback();
  EXPECT_FALSE(Connection->InTransaction());
  EXPECT_EQ(count(), u"0");

  Connection->BeginTransaction();
  Connection->ExecuteUpdate(u"INSERT INTO " + t + u" VALUES (2)");
  Context->Commit();
  EXPECT_EQ(count(), u"1");
  // With the transaction finished, neither a commit nor a rollback has anything to end, and both
  // must throw.
  EXPECT_THROW(Connection->Commit(), TDBXError);
  EXPECT_THROW(Context->Rollback(), TDBXError);
}

// The driver library reads the framework's package version from the
// "DriverPackageLoader" it is given (280 here; version 110 without one), and
// the reported column types follow it. A FLOAT column reads as a double in
// both: the server's FLOAT maps to the double data type.
TEST_P(RegistryServerTest, ColumnTypesFollowThePackageLoader) {
  Connection->ExecuteUpdate(u"CREATE TABLE " + kDatabase + u".f (fl FLOAT, ti TINYINT, de DECIMAL(10,2))");
  // 1.5 has an exact binary form, so the FLOAT column reads back as just "1.5".
  Connection->ExecuteUpdate(u"INSERT INTO " + kDatabase + u".f VALUES (1.5, -7, 12.25)");
  struct Case {
    bool KeepLoader;
    std::vector<int32_t> Types;
  };
  // Only the types of the TINYINT and DECIMAL columns differ between the two cases. The values are
  // expected to read the same in both.
  const Case cases[] = {{true, {TDBXDataTypes::DoubleType, TDBXDataTypes::Int8Type, 25}},
                        {false, {TDBXDataTypes::DoubleType, TDBXDataTypes::Int16Type,
                                 TDBXDataTypes::BcdType}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.KeepLoader);
    // The property has to be gone when the connection is opened, so each case opens its own
    // instead of using the one of the fixture.
    auto connection = OpenRegistryConnection(AnsiToUnicode(GetParam()), {}, [&](TDBXProperties& p) {
      if (!c.KeepLoader) p.Remove(TDBXPropertyNames::DriverPackageLoader);
    });
    TDBXDataExpressProviderContext context(*connection);
    TDBXTablePtr table = context.ExecuteQuery(u"SELECT fl, ti, de FROM " + kDatabase + u".f", {}, {});
    ASSERT_NE(table, nullptr);
    std::vector<int32_t> types;
    // The types are taken from the column descriptions, so no row has to be fetched for them.
    for (const TDBXValueType& column : table->GetColumns()) types.push_back(column.DataType);
    EXPECT_EQ(types, c.Types);
    EXPECT_EQ(ReadRows(*table), (std::vector<TCells>{{u"1.5", u"-7", u"12.25"}}));
  }
}

// The registry knew no driver before the call, and knows none after it;
// the connection keeps its driver library.
TEST_P(RegistryServerTest, ConnectionOutlivesItsDriver) {
  // The fixture's connection is open at this point although its driver's name is not registered,
  // and the query below shows that it still works.
  EXPECT_EQ(TDBXDriverRegistry::GetDriverClass(AnsiToUnicode(GetParam())), nullptr);
  EXPECT_EQ(Query(u"SELECT 2"), (std::vector<TCells>{{u"2"}}));
}

TEST_P(RegistryServerTest, WrongPasswordIsTheServersRefusal) {
  test::RefClient ref;
  // The reference client must be refused as well, because its error text is what the driver's
  // message is compared with.
  ASSERT_FALSE(ref.connect(Env().Host, Env().Port, Env().Main.User, "wrong", Env().Database));
  try {
    OpenRegistryConnection(AnsiToUnicode(GetParam()), {{u"Password", u"wrong"}});
    FAIL() << "connected";
  } catch (const TDBXError& e) {
    EXPECT_EQ(e.Message(), ref.errorText());
    // The text is compared exactly, the code only as not being a success.
    EXPECT_NE(e.GetErrorCode(), DBX_OK);
  }
}

// The driver name becomes part of the test name, where GoogleTest takes only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Drivers, RegistryServerTest,
                         ::testing::Values("KorvelMySQLDirect", "KorvelMySQL"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace nx

namespace nx {
namespace {

// Opened through a driver the registry keeps, the driver library is loaded
// once for every connection of the driver, with the properties it had on
// first use.
TEST(RegistryDriver, LoadsItsLibraryOnceOnFirstConnection) {
  NX_REQUIRE_SERVER();
  RegisterKorvelMySQLDrivers(KorvelMySQLBuild);
  // Unregisters on every way out, including the early return of a failed ASSERT and an exception.
  // The other tests of this process expect an empty registry. Declared before the connections, it
  // is destroyed after them, so they are closed while the driver is still registered.
  struct TUnregister {
    ~TUnregister() { UnregisterKorvelMySQLDrivers(KorvelMySQLBuild); }
  } unregister;
  // The cast gives null both for an unknown name and for a driver of another class, so the one
  // check covers both.
  auto* driver = dynamic_cast<TDBXDynalinkDriverNative*>(TDBXDriverRegistry::GetDriver(SKorvelMySQLDirect));
  ASSERT_NE(driver, nullptr);
  driver->GetDriverProperties()->SetValue(TDBXPropertyNames::LibraryName,
                                          AnsiToUnicode(test::DriverLibraryPath()));
  const TDBXProperties properties = test::RegistryConnectionProperties(SKorvelMySQLDirect);
  auto first = TDBXConnection::Open(properties);
  // From here a new load would fail, so the second connection can open only with the library that
  // is already loaded.
  driver->GetDriverProperties()->SetValue(TDBXPropertyNames::LibraryName, u"/no/such/library.so");
  auto second = TDBXConnection::Open(properties);
  EXPECT_EQ(first->GetLoader(), second->GetLoader());
  EXPECT_EQ(first->GetLoader()->GetLibraryName(), test::DriverLibraryPath());
  // The loader is shared, but each connection has a handle of its own.
  EXPECT_NE(first->GetConnectionHandle(), second->GetConnectionHandle());
  EXPECT_EQ(first->ExecuteUpdate(u"DO 1"), 0);
  EXPECT_EQ(second->ExecuteUpdate(u"DO 1"), 0);
}

// The same properties are tried twice: first without a driver name, then with one the registry
// does not know. Each has its own message.
TEST(RegistryDriver, OpenNeedsAKnownDriverName) {
  TDBXProperties properties;
  properties.SetValue(u"HostName", u"localhost");
  try {
    TDBXConnection::Open(properties);
    FAIL() << "opened";
  } catch (const TDBXError& e) {
    EXPECT_EQ(e.Message(), "The connection properties name no DriverName");
  }
  properties.SetValue(u"DriverName", u"NoSuchDriver");
  try {
    TDBXConnection::Open(properties);
    FAIL() << "opened";
  } catch (const TDBXError& e) {
    EXPECT_EQ(e.Message(), "Unknown driver: NoSuchDriver");
  }
}

// The embedded server runs in this process on its own copy of the
// bootstrapped data folder.
TEST(RegistryEmbedded, SerialReachesTheEmbeddedServer) {
  NX_REQUIRE_EMBEDDED_DATADIR();
  auto connection = OpenRegistryConnection(SKorvelMySQLEmbedded);
  TDBXDataExpressProviderContext context(*connection);
  // Two facts only the server itself can give: the folder it runs on and what it calls itself.
  TDBXTablePtr table = context.ExecuteQuery(u"SELECT @@datadir, VERSION()", {}, {});
  ASSERT_NE(table, nullptr);
  ASSERT_TRUE(table->Next());
  const std::string datadir = UnicodeToAnsi(table->GetValue(0).GetString());
  const std::string version = UnicodeToAnsi(table->GetValue(1).GetString());
  // The process id in the path shows that the folder belongs to this process and not to another
  // test run.
  EXPECT_NE(datadir.find("registry-embedded-" + std::to_string(getpid()) + "/data"),
            std::string::npos)
      << datadir;
  // Rules out an answer from the test server that the other tests reach over TCP.
  EXPECT_NE(version.find("embedded"), std::string::npos) << version;
  EXPECT_EQ(connection->ExecuteUpdate(u"CREATE DATABASE IF NOT EXISTS regdb"), 1);
  // Creating a database does not select it, so the connection still has no current one to report.
  EXPECT_EQ(context.GetVendorProperty(u"Database"), u"");
}

}  // namespace
}  // namespace nx
