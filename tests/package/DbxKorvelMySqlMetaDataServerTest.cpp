// The metadata reader over the test server, found as the framework finds it
// (the package's loader name through the class registry to the factory),
// over each road to the server: the registry drivers of the driver library
// and the reference client. The version can be forced to take the
// SHOW-based path.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "MetaDataTestSupport.h"
#include "ServerRoads.h"
#include "support/RefClient.h"
#include "support/ScopedCodePage.h"
#include "support/ServerEnv.h"
#include "package/DbxKorvelMySqlMetaDataReader.h"
#include "platform/SysUtils.h"
#include "platform/framework/Packages.h"

namespace nx {
namespace {

using test::MakeTextTable;
using test::ReadAll;
using test::TForcedVersionContext;
using test::TCell;
using test::TCells;

// A database of this process's own: test processes may run side by side.
const std::string kDatabase = "nx_mdr_" + std::to_string(getpid());

// The reader's cells are UTF-16 while the reference client gives std::string, so rows are narrowed
// before they are compared with client results or put into failure messages.
std::string Narrow(std::u16string_view s) { return UnicodeToAnsi(s); }
std::u16string Wide(std::string_view s) { return AnsiToUnicode(s); }

// SetUp runs these in order. The order matters: parent and it's come before child, whose foreign
// keys reference them, and the view follows the table it selects from. The names are picked to
// catch quoting slips: as a LIKE pattern a_b also matches axb, since an underscore stands for one
// character of any kind. SetUp replaces the first @DB@ of a statement, so a statement can hold one
// at most.
const char* const kFixture[] = {
    "DROP DATABASE IF EXISTS @DB@",
    "CREATE DATABASE @DB@ CHARACTER SET latin1",
    "USE @DB@",
    "CREATE TABLE parent (id INT NOT NULL, k2 INT NOT NULL, code VARCHAR(10) NOT NULL, "
    "PRIMARY KEY (id, k2), UNIQUE KEY uq_code (code)) ENGINE=InnoDB",
    "CREATE TABLE `it's` (id INT NOT NULL PRIMARY KEY) ENGINE=InnoDB",
    "CREATE TABLE `back``tick` (id INT)",
    "CREATE TABLE a_b (id INT)",
    "CREATE TABLE axb (id INT)",
    R"(CREATE TABLE child (
      id INT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
      ti TINYINT DEFAULT 0, si SMALLINT UNSIGNED, mi MEDIUMINT, ii INT, bi BIGINT UNSIGNED,
      fl FLOAT, dbl DOUBLE, de DECIMAL(10,2) UNSIGNED DEFAULT 1.50,
      ts TIMESTAMP NULL DEFAULT CURRENT_TIMESTAMP, dt DATETIME(3) DEFAULT '2020-01-02 03:04:05.000',
      dt3 DATETIME(3) DEFAULT CURRENT_TIMESTAMP(3),
      d DATE DEFAULT '2021-02-03', t TIME DEFAULT '10:11:12', y YEAR DEFAULT 2024,
      bn BINARY(4), vb VARBINARY(20), c CHAR(5) DEFAULT 'it''s',
      vc VARCHAR(20) CHARACTER SET utf8mb4 DEFAULT 'a\\b', e VARCHAR(5) DEFAULT '',
      tt TINYTEXT, tx TEXT, mt MEDIUMTEXT, lt LONGTEXT,
      tb TINYBLOB, bl BLOB, mb MEDIUMBLOB, lb LONGBLOB,
      bo BOOL DEFAULT 1, en ENUM('x','y') DEFAULT 'y', st SET('p','q') DEFAULT 'p,q',
      bt BIT(3) DEFAULT b'101', js JSON, nl VARCHAR(5) DEFAULT NULL, nul VARCHAR(5) DEFAULT 'NULL',
      pid INT, pk2 INT, qid INT,
      KEY ix_multi (pid, pk2),
      CONSTRAINT fk_one FOREIGN KEY (pid, pk2) REFERENCES parent (id, k2),
      CONSTRAINT fk_two FOREIGN KEY (qid) REFERENCES `it's` (id),
      CONSTRAINT chk_ti CHECK (ti >= 0)
    ) ENGINE=InnoDB)",
    "CREATE VIEW v_child AS SELECT id, vc FROM child",
    "CREATE DEFINER=CURRENT_USER PROCEDURE p_io(IN a INT, OUT b VARCHAR(10)) BEGIN SET b = 'x'; END",
    "CREATE DEFINER=CURRENT_USER FUNCTION f_one(a INT UNSIGNED) RETURNS VARCHAR(10) CHARSET "
    "utf8mb4 DETERMINISTIC RETURN CONCAT('x', a)",
};

// Columns with a default worth carrying over, in table order.
const char* const kDefaultColumns[] = {"ti", "de", "ts", "dt", "dt3", "d",  "t",  "y",  "c",
                                       "vc", "e",  "bo", "en", "st",  "bt", "nl", "nul"};

// The package is loaded once for the suite, because NewReader looks its factory up by name in the
// class registry. The database, the client and the road are made anew for each test, so a test may
// add tables without disturbing the next one.
class MetaDataServerTest : public test::ServerTest,
                           public testing::WithParamInterface<test::TServerRoadKind> {
 protected:
  static void SetUpTestSuite() { FPackage = LoadPackage(NX_PACKAGE_FILE); }
  static void TearDownTestSuite() { FPackage.reset(); }

  // A skip or fatal failure in the base SetUp returns from that call alone, so it is checked again
  // here before the server is touched. The road is opened last because it connects to kDatabase,
  // which must exist by then.
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const test::ServerEnv& env = Env();
    ASSERT_TRUE(FClient.connect(env.Host, env.Port, env.Main.User, env.Main.Password, ""))
        << FClient.lastError();
    for (std::string sql : kFixture) {
      // The loop variable is a std::string copy, so the shared fixture text keeps its placeholder
      // for the next test. The 4 is the length of @DB@.
      if (size_t at = sql.find("@DB@"); at != std::string::npos) sql.replace(at, 4, kDatabase);
      ASSERT_TRUE(FClient.exec(sql)) << FClient.lastError() << "\n" << sql;
    }
    FRoad = test::OpenServerRoad(GetParam(), kDatabase);
  }

  // The framework calls this even when SetUp skipped or failed, hence the check for a live client.
  // The road is closed before its default database is dropped.
  void TearDown() override {
    FRoad.reset();
    if (FClient.connected()) FClient.exec("DROP DATABASE IF EXISTS " + kDatabase);
  }

  // A reader as the framework creates it, on a context over the server.
  std::unique_ptr<TDBXKorvelMySqlMetaDataReader> NewReader(TDBXProviderContext& context) {
    const TClassInfo* cls = TClassRegistry::GetClassRegistry().FindClass(
        "TDBXKorvelMySqlMetaDataCommandFactory");
    EXPECT_NE(cls, nullptr);
    if (!cls) return nullptr;
    std::unique_ptr<TDBXMetaDataReader> reader =
        cls->CreateAs<TDBXMetaDataCommandFactory>()->CreateMetaDataReader();
    std::unique_ptr<TDBXKorvelMySqlMetaDataReader> mysql(
        dynamic_cast<TDBXKorvelMySqlMetaDataReader*>(reader.release()));
    EXPECT_NE(mysql, nullptr);
    // The reader gets the address of the context, so the context has to outlive it. Tests that
    // wrap the road's context declare the wrapper before the reader, and locals are destroyed in
    // reverse order.
    if (mysql) mysql->SetContext(&context);
    return mysql;
  }

  // The named columns of every row of a collection.
  std::vector<TCells> Read(TDBXKorvelMySqlMetaDataReader& reader, std::u16string_view command,
                           const std::vector<int32_t>& ordinals) {
    // Rows keep the order the reader gave them, so comparing the result also checks the sorting.
    // With ordinals {2}, a GetTables row of database, null, a_b, TABLE becomes the single cell
    // a_b. An ordinal beyond the row makes at() throw instead of reading past the end.
    std::vector<TCells> rows;
    for (const TCells& row : ReadAll(*reader.FetchCollection(command))) {
      TCells picked;
      for (int32_t o : ordinals) picked.push_back(row.at(static_cast<size_t>(o)));
      rows.push_back(std::move(picked));
    }
    return rows;
  }

  // name:code:column size of each data type the reader reports.
  static std::string DataTypes(TDBXKorvelMySqlMetaDataReader& reader) {
    // Joins the types with blanks into one string, such as "tinyint:5:3 smallint:5:5", so that one
    // comparison covers names, codes, sizes and order. The first three cells of a row are
    // dereferenced and must not be null.
    std::string types;
    for (const TCells& row : ReadAll(*reader.FetchCollection(u"GetDataTypes")))
      types += (types.empty() ? "" : " ") + Narrow(*row[0]) + ":" + Narrow(*row[1]) + ":" +
               Narrow(*row[2]);
    return types;
  }

  // COLUMN_DEFAULT of each default column of a table.
  std::vector<std::optional<std::string>> Defaults(const std::string& table) {
    // Asks the server through the reference client and not through the reader under test, so the
    // answer is independent of it. The result follows the order of kDefaultColumns, which lets two
    // tables be compared with a plain ==. A column that is not found adds an empty entry, which
    // keeps the positions aligned, and has already failed the expectation.
    std::vector<std::optional<std::string>> out;
    for (const char* column : kDefaultColumns) {
      auto rows = FClient.query(
          "SELECT COLUMN_DEFAULT FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = '" +
          kDatabase + "' AND TABLE_NAME = '" + table + "' AND COLUMN_NAME = '" + column + "'");
      EXPECT_TRUE(rows && rows->size() == 1) << column;
      out.push_back(rows && rows->size() == 1 ? (*rows)[0][0] : std::nullopt);
    }
    return out;
  }

  // Creates table from the default columns of child, with the defaults the
  // reader gives, through the road.
  void CreateFromDefaults(TDBXKorvelMySqlMetaDataReader& reader, const std::string& table) {
    // Maps column name (ordinal 3) to default text (ordinal 8). A null default, as for nl, gets no
    // entry and later no DEFAULT clause. The default of e is kept: its text is two quote
    // characters, not an empty string.
    std::map<std::string, std::string> defaults;
    for (const TCells& row : ReadAll(*reader.FetchCollection(u"GetColumns child")))
      if (row[8] && !row[8]->empty()) defaults[Narrow(*row[3])] = Narrow(*row[8]);
    std::string ddl = "CREATE TABLE " + kDatabase + "." + table + " (";
    for (const char* column : kDefaultColumns) {
      // Type, nullability and character set come from the server itself, so the default is the one
      // part of the new table that depends on the reader.
      auto type = FClient.query(
          "SELECT COLUMN_TYPE, IS_NULLABLE, CHARACTER_SET_NAME FROM INFORMATION_SCHEMA.COLUMNS "
          "WHERE TABLE_SCHEMA = '" + kDatabase + "' AND TABLE_NAME = 'child' AND COLUMN_NAME = '" +
          std::string(column) + "'");
      ASSERT_TRUE(type && type->size() == 1) << column;
      const auto& t = (*type)[0];
      // Compares pointers, not text: column is an element of kDefaultColumns, so just the first
      // one equals its first entry and goes without a comma.
      if (column != kDefaultColumns[0]) ddl += ", ";
      ddl += std::string(column) + " " + *t[0];
      // COLUMN_TYPE does not carry the character set. Without this clause vc would fall back to
      // the database's latin1 instead of its own utf8mb4. The value is null for columns that are
      // not text.
      if (t[2]) ddl += " CHARACTER SET " + *t[2];
      // NULL is spelled out because, depending on the server's settings, a TIMESTAMP column
      // declared without it becomes NOT NULL, and ts is nullable.
      ddl += *t[1] == "YES" ? " NULL" : " NOT NULL";
      // The reader's text goes in as it is, so it must already be an SQL expression with its
      // quotes. For column c this yields: c char(5) CHARACTER SET latin1 NULL DEFAULT 'it''s'.
      if (auto it = defaults.find(column); it != defaults.end()) ddl += " DEFAULT " + it->second;
    }
    ddl += ")";
    FRoad->Execute(ddl);
  }

  // Shared by the tests of the suite; set before the first and released after the last.
  static inline std::unique_ptr<TPackageModule> FPackage;
  test::RefClient FClient;  // sets the fixture up and reads it back
  std::unique_ptr<test::TServerRoad> FRoad;
};

// An empty cell stands for SQL NULL in the expected rows and is not equal to a cell holding an
// empty text.
const TCell null;

// Runs on the server's real version. Most collections are compared whole and in order, so a table,
// key or routine added to kFixture has to be added to the expected rows here and in the SHOW test.
TEST_P(MetaDataServerTest, CollectionsOfTheFixture) {
  auto reader = NewReader(FRoad->Context());
  ASSERT_NE(reader, nullptr);
  const std::u16string db = Wide(kDatabase);

  EXPECT_EQ(Read(*reader, u"GetTables", {0, 1, 2, 3}),
            (std::vector<TCells>{{db, null, u"axb", u"TABLE"},  // the server's collation
                                 {db, null, u"a_b", u"TABLE"},
                                 {db, null, u"back`tick", u"TABLE"},
                                 {db, null, u"child", u"TABLE"},
                                 {db, null, u"it's", u"TABLE"},
                                 {db, null, u"parent", u"TABLE"},
                                 {db, null, u"v_child", u"VIEW"}}));
  // Must not bring axb along, which it would if the underscore acted as a wildcard.
  EXPECT_EQ(Read(*reader, u"GetTables a_b", {2}), (std::vector<TCells>{{u"a_b"}}));
  // Words after the collection's name fill its parameters in order. The dot leaves the table name
  // open, so VIEW narrows by type.
  EXPECT_EQ(Read(*reader, u"GetTables . VIEW", {2}), (std::vector<TCells>{{u"v_child"}}));
  EXPECT_EQ(Read(*reader, u"GetViews", {2}), (std::vector<TCells>{{u"v_child"}}));

  // column, type name, precision, scale, default, nullable, auto-increment,
  // DbxDataType, Unicode, unsigned
  const std::vector<int32_t> columnFields = {3, 4, 5, 6, 8, 9, 10, 12, 14, 16};
  // Some expected values need explaining. The sign changes the type code of int: 6 signed, 13
  // unsigned. The enum's precision is its longest value, 1 for x or y; the set's is 3, the length
  // of p,q. The json column reads as longtext, under which this server stores it. A NULL default
  // comes as null, while the default text NULL comes in quotes, which tells nl from nul.
  const std::vector<TCells> columns = Read(*reader, u"GetColumns child", columnFields);
  // Every column of the table, in table order.
  const std::vector<TCells> expected = {
      {u"id", u"int", u"10", u"0", null, u"False", u"True", u"13", u"False", u"True"},
      {u"ti", u"tinyint", u"3", u"0", u"0", u"True", u"False", u"5", u"False", u"False"},
      {u"si", u"smallint", u"5", u"0", null, u"True", u"False", u"12", u"False", u"True"},
      {u"mi", u"mediumint", u"7", u"0", null, u"True", u"False", u"18", u"False", u"False"},
      {u"ii", u"int", u"10", u"0", null, u"True", u"False", u"6", u"False", u"False"},
      {u"bi", u"bigint", u"20", u"0", null, u"True", u"False", u"19", u"False", u"True"},
      {u"fl", u"float", u"12", null, null, u"True", u"False", u"27", u"False", u"False"},
      {u"dbl", u"double", u"22", null, null, u"True", u"False", u"7", u"False", u"False"},
      {u"de", u"decimal", u"10", u"2", u"1.50", u"True", u"False", u"8", u"False", u"True"},
      {u"ts", u"timestamp", null, null, u"current_timestamp()", u"True", u"False", u"24", u"False",
       u"False"},
      {u"dt", u"datetime", null, null, u"'2020-01-02 03:04:05.000'", u"True", u"False", u"24",
       u"False", u"False"},
      {u"dt3", u"datetime", null, null, u"current_timestamp(3)", u"True", u"False", u"24",
       u"False", u"False"},
      {u"d", u"date", null, null, u"'2021-02-03'", u"True", u"False", u"2", u"False", u"False"},
      {u"t", u"time", null, null, u"'10:11:12'", u"True", u"False", u"10", u"False", u"False"},
      {u"y", u"year", null, null, u"2024", u"True", u"False", u"6", u"False", u"False"},
      {u"bn", u"binary", u"4", null, null, u"True", u"False", u"9", u"False", u"False"},
      {u"vb", u"varbinary", u"20", null, null, u"True", u"False", u"15", u"False", u"False"},
      {u"c", u"char", u"5", null, u"'it''s'", u"True", u"False", u"26", u"False", u"False"},
      {u"vc", u"varchar", u"20", null, u"'a\\\\b'", u"True", u"False", u"26", u"True", u"False"},
      {u"e", u"varchar", u"5", null, u"''", u"True", u"False", u"26", u"False", u"False"},
      {u"tt", u"tinytext", u"255", null, null, u"True", u"False", u"26", u"False", u"False"},
      {u"tx", u"text", u"65535", null, null, u"True", u"False", u"26", u"False", u"False"},
      {u"mt", u"mediumtext", u"16777215", null, null, u"True", u"False", u"26", u"False", u"False"},
      {u"lt", u"longtext", u"-1", null, null, u"True", u"False", u"26", u"False", u"False"},
      {u"tb", u"tinyblob", u"255", null, null, u"True", u"False", u"3", u"False", u"False"},
      {u"bl", u"blob", u"65535", null, null, u"True", u"False", u"3", u"False", u"False"},
      {u"mb", u"mediumblob", u"16777215", null, null, u"True", u"False", u"3", u"False", u"False"},
      {u"lb", u"longblob", u"-1", null, null, u"True", u"False", u"3", u"False", u"False"},
      {u"bo", u"tinyint", u"3", u"0", u"1", u"True", u"False", u"5", u"False", u"False"},
      {u"en", u"enum", u"1", null, u"'y'", u"True", u"False", u"26", u"False", u"False"},
      {u"st", u"set", u"3", null, u"'p,q'", u"True", u"False", u"26", u"False", u"False"},
      {u"bt", u"bit", u"3", null, u"b'101'", u"True", u"False", u"15", u"False", u"False"},
      {u"js", u"longtext", u"-1", null, null, u"True", u"False", u"26", u"True", u"False"},
      {u"nl", u"varchar", u"5", null, null, u"True", u"False", u"26", u"False", u"False"},
      {u"nul", u"varchar", u"5", null, u"'NULL'", u"True", u"False", u"26", u"False", u"False"},
      {u"pid", u"int", u"10", u"0", null, u"True", u"False", u"6", u"False", u"False"},
      {u"pk2", u"int", u"10", u"0", null, u"True", u"False", u"6", u"False", u"False"},
      {u"qid", u"int", u"10", u"0", null, u"True", u"False", u"6", u"False", u"False"},
  };
  // The sizes must agree before the loop, which indexes both lists by the same i. Comparing row by
  // row under a trace names the column that differs instead of printing both lists whole.
  ASSERT_EQ(columns.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(Narrow(*expected[i][0]));
    EXPECT_EQ(columns[i], expected[i]);
  }

  // The fixture declares no index named fk_two: the server makes one for the foreign key on qid.
  // It makes none for fk_one, because ix_multi already covers pid and pk2. Indexes that are not
  // unique have no constraint name.
  EXPECT_EQ(Read(*reader, u"GetIndexes child", {2, 3, 4, 5, 6}),
            (std::vector<TCells>{{u"child", u"fk_two", null, u"False", u"False"},
                                 {u"child", u"ix_multi", null, u"False", u"False"},
                                 {u"child", u"PRIMARY", u"PRIMARY", u"True", u"True"}}));
  EXPECT_EQ(Read(*reader, u"GetIndexes parent", {3, 4, 5, 6}),
            (std::vector<TCells>{{u"PRIMARY", u"PRIMARY", u"True", u"True"},
                                 {u"uq_code", u"uq_code", u"False", u"True"}}));
  // Ordinals of index columns count from 1, in key order.
  EXPECT_EQ(Read(*reader, u"GetIndexColumns child ix_multi", {3, 4, 5}),
            (std::vector<TCells>{{u"ix_multi", u"pid", u"1"}, {u"ix_multi", u"pk2", u"2"}}));
  EXPECT_EQ(Read(*reader, u"GetForeignKeys child", {2, 3}),
            (std::vector<TCells>{{u"child", u"fk_one"}, {u"child", u"fk_two"}}));
  const std::vector<int32_t> fkcFields = {2, 3, 4, 7, 9, 10};
  // A foreign key over several columns gives one row per column pair: fk_one joins pid to id as 1
  // and pk2 to k2 as 2.
  EXPECT_EQ(Read(*reader, u"GetForeignKeyColumns child", fkcFields),
            (std::vector<TCells>{{u"child", u"fk_one", u"pid", u"parent", u"id", u"1"},
                                 {u"child", u"fk_one", u"pk2", u"parent", u"k2", u"2"},
                                 {u"child", u"fk_two", u"qid", u"it's", u"id", u"1"}}));
  EXPECT_EQ(Read(*reader, u"GetForeignKeyColumns child fk_two", fkcFields),
            (std::vector<TCells>{{u"child", u"fk_two", u"qid", u"it's", u"id", u"1"}}));

  EXPECT_EQ(Read(*reader, u"GetProcedures", {0, 2, 3}),
            (std::vector<TCells>{{db, u"f_one", u"FUNCTION"}, {db, u"p_io", u"PROCEDURE"}}));
  // The fixture creates the routines with DEFINER=CURRENT_USER over the client logged in as this
  // user, so the schema cell of a routine holds that name.
  const std::u16string definer = Wide(Env().Main.User);
  const std::vector<TCells> sources = Read(*reader, u"GetProcedureSources", {1, 2, 3, 4});
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0][0], definer);
  EXPECT_EQ(sources[0][1], u"f_one");
  // rfind with position 0 is a starts-with test. The source must begin with CREATE FUNCTION
  // directly, without the DEFINER clause the fixture gave.
  EXPECT_EQ(sources[0][3]->rfind(u"CREATE FUNCTION `f_one`", 0), 0u) << Narrow(*sources[0][3]);
  EXPECT_EQ(sources[1][3]->rfind(u"CREATE PROCEDURE `p_io`", 0), 0u) << Narrow(*sources[1][3]);
  // definer, procedure, parameter, mode, type, precision, ordinal,
  // DbxDataType, Unicode, unsigned
  EXPECT_EQ(Read(*reader, u"GetProcedureParameters", {0, 2, 3, 4, 5, 6, 8, 10, 12, 14}),
            (std::vector<TCells>{
                {definer, u"f_one", u"RETURN_VALUE", u"RESULT", u"varchar", u"10", u"0", u"26",
                 u"True", u"False"},
                {definer, u"f_one", u"a", u"IN", u"int", u"0", u"1", u"6", u"False", u"True"},
                {definer, u"p_io", u"a", u"IN", u"int", u"0", u"1", u"6", u"False", u"False"},
                {definer, u"p_io", u"b", u"OUT", u"varchar", u"10", u"2", u"26", u"False",
                 u"False"}}));
  // mysql.user names are CHAR(128), which the driver library pads with
  // blanks while TrimFixedChar is off.
  std::vector<std::u16string> users;
  // Cuts the padding after the last character that is not a blank: for "ab  " that is position 1,
  // so two characters are kept. For a name of blanks alone npos + 1 wraps round to 0 and gives an
  // empty text.
  for (const TCells& row : Read(*reader, u"GetUsers", {0}))
    users.push_back(row[0]->substr(0, row[0]->find_last_not_of(u' ') + 1));
  // Looks for the one account known to exist; the server may have others.
  EXPECT_NE(std::find(users.begin(), users.end(), definer), users.end());
  EXPECT_EQ(ReadAll(*reader->FetchCollection(u"GetReservedWords")).size(), 226u);
  // These are limits of the types and differ from what GetColumns reports for a column: tinytext
  // is 254 here and 255 there. The largest, 4294967291, does not fit a signed 32-bit integer.
  EXPECT_EQ(DataTypes(*reader),
            "tinyint:5:3 smallint:5:5 int:6:10 mediumint:18:19 bigint:18:19 float:27:23 "
            "double:7:53 decimal:8:64 numeric:8:64 timestamp:24:4 datetime:24:8 date:2:3 "
            "time:10:3 year:6:1 binary:9:255 varbinary:15:65533 char:26:255 varchar:26:65533 "
            "tinytext:26:254 text:26:65533 mediumtext:26:16777212 longtext:26:4294967291 "
            "tinyblob:3:254 blob:3:65533 mediumblob:3:16777212 longblob:3:4294967291 bool:4:1 "
            "enum:26:65535 set:26:64 bit:15:8 json:26:4294967291");
  // Such a collection must still be fetched and read without an error, and merely have no rows.
  for (const char16_t* empty :
       {u"GetCatalogs", u"GetSchemas", u"GetColumnConstraints child", u"GetSynonyms",
        u"GetPackages", u"GetPackageProcedures", u"GetPackageProcedureParameters",
        u"GetPackageSources", u"GetRoles"})
    EXPECT_TRUE(ReadAll(*reader->FetchCollection(empty)).empty()) << Narrow(empty);

  // Names holding a quote or a back-quote.
  EXPECT_EQ(Read(*reader, u"GetColumns it's", {2, 3, 9}),
            (std::vector<TCells>{{u"it's", u"id", u"False"}}));
  // Inside back-quotes a doubled back-quote stands for one, so this asks for back`tick. The name
  // it's above needs no quoting in a command.
  EXPECT_EQ(Read(*reader, u"GetColumns `back``tick`", {2, 3, 9}),
            (std::vector<TCells>{{u"back`tick", u"id", u"True"}}));
  EXPECT_EQ(Read(*reader, u"GetIndexes it's", {2, 3, 5}),
            (std::vector<TCells>{{u"it's", u"PRIMARY", u"True"}}));
  // The two empty quoted names leave the first two parameters open. The third is the referenced
  // table, so the search runs from it's back to child.
  EXPECT_EQ(Read(*reader, u"GetForeignKeyColumns `` `` it's", {2, 3, 4, 7, 9}),
            (std::vector<TCells>{{u"child", u"fk_two", u"qid", u"it's", u"id"}}));
}

// Two readers work over the same road and database: one is told the server is 4.1, the other sees
// the real version. Where both paths can answer, the second serves as the expected result.
TEST_P(MetaDataServerTest, ShowPathOfAnOldServerVersion) {
  TForcedVersionContext old(FRoad->Context(), u"04.01.0000");
  auto fresh = NewReader(FRoad->Context());
  auto reader = NewReader(old);
  ASSERT_TRUE(fresh && reader);
  // Makes sure the forced version reached the reader; otherwise both readers would take the same
  // path and the comparisons below would prove nothing.
  ASSERT_EQ(reader->GetVersion(), u"04.01.0000");

  // SHOW TABLES gives bare names, so the catalog is null and the view counts as a TABLE. Here a_b
  // comes before axb, the reverse of the other path.
  EXPECT_EQ(Read(*reader, u"GetTables", {0, 2, 3}),
            (std::vector<TCells>{{null, u"a_b", u"TABLE"},
                                 {null, u"axb", u"TABLE"},
                                 {null, u"back`tick", u"TABLE"},
                                 {null, u"child", u"TABLE"},
                                 {null, u"it's", u"TABLE"},
                                 {null, u"parent", u"TABLE"},
                                 {null, u"v_child", u"TABLE"}}));
  EXPECT_EQ(Read(*reader, u"GetTables a_b", {2}), (std::vector<TCells>{{u"a_b"}}));
  EXPECT_EQ(Read(*reader, u"GetTables it's", {2}), (std::vector<TCells>{{u"it's"}}));
  EXPECT_EQ(Read(*reader, u"GetColumns `back``tick`", {2, 3, 4}),
            (std::vector<TCells>{{u"back`tick", u"id", u"int"}}));

  // The SHOW path agrees with the INFORMATION_SCHEMA path on names, types,
  // nullability, auto-increment and signs.
  const std::vector<int32_t> same = {3, 4, 9, 10, 16};
  std::vector<TCells> oldColumns = Read(*reader, u"GetColumns child", same);
  std::vector<TCells> newColumns = Read(*fresh, u"GetColumns child", same);
  // The SHOW path parses the type text, where tinyint(1) reads as bool.
  ASSERT_EQ(oldColumns.size(), newColumns.size());
  for (size_t i = 0; i < oldColumns.size(); ++i) {
    SCOPED_TRACE(Narrow(*newColumns[i][0]));
    // The flags of bo are not compared, as the whole row is passed over once its type is checked.
    if (newColumns[i][0] == u"bo") {
      EXPECT_EQ(oldColumns[i][1], u"bool");
      continue;
    }
    EXPECT_EQ(oldColumns[i], newColumns[i]);
  }

  // SHOW INDEX lists the primary key first.
  std::vector<TCells> oldIndexes = Read(*reader, u"GetIndexes child", {2, 3, 4, 5, 6});
  std::vector<TCells> newIndexes = Read(*fresh, u"GetIndexes child", {2, 3, 4, 5, 6});
  // Sorting both sides takes the order out of the comparison, while a missing or doubled index
  // still shows.
  std::sort(oldIndexes.begin(), oldIndexes.end());
  std::sort(newIndexes.begin(), newIndexes.end());
  EXPECT_EQ(oldIndexes, newIndexes);
  EXPECT_EQ(Read(*reader, u"GetIndexColumns child ix_multi", {2, 3, 4, 5}),
            Read(*fresh, u"GetIndexColumns child ix_multi", {2, 3, 4, 5}));
  EXPECT_EQ(Read(*reader, u"GetForeignKeys child", {2, 3}),
            Read(*fresh, u"GetForeignKeys child", {2, 3}));
  const std::vector<int32_t> fkc = {2, 3, 4, 7, 9, 10};
  EXPECT_EQ(Read(*reader, u"GetForeignKeyColumns child", fkc),
            Read(*fresh, u"GetForeignKeyColumns child", fkc));
  EXPECT_EQ(Read(*reader, u"GetForeignKeyColumns child fk_two", fkc),
            Read(*fresh, u"GetForeignKeyColumns child fk_two", fkc));
  EXPECT_EQ(Read(*reader, u"GetForeignKeyColumns `` `` it's", fkc),
            Read(*fresh, u"GetForeignKeyColumns `` `` it's", fkc));
  // Every table, in SHOW TABLES order.
  EXPECT_EQ(Read(*reader, u"GetIndexes", {2, 3}),
            (std::vector<TCells>{{u"child", u"PRIMARY"}, {u"child", u"ix_multi"},
                                 {u"child", u"fk_two"}, {u"it's", u"PRIMARY"},
                                 {u"parent", u"PRIMARY"}, {u"parent", u"uq_code"}}));
  // The fixture does have a view and two routines, so these are empty because of the version and
  // not for want of data.
  for (const char16_t* empty : {u"GetViews", u"GetProcedures", u"GetProcedureSources",
                                u"GetProcedureParameters", u"GetUsers"})
    EXPECT_TRUE(ReadAll(*reader->FetchCollection(empty)).empty()) << Narrow(empty);
  // The types of such a server, which has no 65533-byte varchar yet.
  EXPECT_EQ(DataTypes(*reader),
            "tinyint:5:3 smallint:5:5 int:6:10 mediumint:18:19 bigint:18:19 float:27:23 "
            "double:7:53 decimal:8:64 numeric:8:64 timestamp:24:4 datetime:24:8 date:2:3 "
            "time:10:3 year:6:1 varbinary:15:254 varchar:26:254 tinytext:26:254 text:26:65533 "
            "mediumtext:26:16777212 longtext:26:4294967291 tinyblob:3:254 blob:3:65533 "
            "mediumblob:3:16777212 longblob:3:4294967291 bool:4:1 json:26:4294967291");
}

// The SHOW path of an older server narrows the tables to one name by a LIKE
// pattern that matches only that name, quoted as the bytes the session
// receives: under code page 932 U+00A5 becomes 0x5C, and a pattern or a
// payload built on it matches nothing else. The reference client's context
// converts the bound value before escaping it, as the driver does; the
// driver's roads run on a Unicode session.
TEST_P(MetaDataServerTest, OldServerTablePatternsMatchOnlyTheirName) {
  // In C++ escapes these are the names \x, 50%, U+00A5 followed by q (C2 A5 in UTF-8), and a\b.
  // Each holds a character that means something in a LIKE pattern or becomes a backslash in
  // another code page.
  for (const char* sql : {"CREATE TABLE `\\x` (id INT)", "CREATE TABLE `50%` (id INT)",
                          "CREATE TABLE `\xC2\xA5q` (id INT)", "CREATE TABLE `a\\b` (id INT)"})
    ASSERT_TRUE(FClient.exec("USE " + kDatabase) && FClient.exec(sql)) << FClient.lastError();
  TForcedVersionContext old(FRoad->Context(), u"04.01.0000");
  auto reader = NewReader(old);
  ASSERT_NE(reader, nullptr);
  struct TCase {
    const char16_t* Command;
    std::vector<TCells> Tables;
  };
  const std::vector<TCells> none;
  // The cases expecting none are the telling ones. U+00A5 followed by % would find the table
  // U+00A5 q if the percent sign acted as a wildcard, and the name with a quote would bring back
  // tables if that quote ended the literal.
  const TCase unicode[] = {{u"GetTables a_b", {{u"a_b"}}},
                           {u"GetTables 50%", {{u"50%"}}},
                           {u"GetTables `a\\b`", {{u"a\\b"}}},
                           {u"GetTables \\x", {{u"\\x"}}},
                           {u"GetTables \u00a5q", {{u"\u00a5q"}}},
                           {u"GetTables `\u00a5' OR 1=1 -- `", none},
                           {u"GetTables \u00a5%", none}};
  for (const TCase& c : unicode) {
    SCOPED_TRACE(Narrow(c.Command));
    EXPECT_EQ(Read(*reader, c.Command, {2}), c.Tables);
  }
  // A road with a driver name ends here, with the cases above checked. The rest needs a session
  // that can leave Unicode.
  if (GetParam().DriverName) return;
  // The process code page and the session's character set change together: the name is converted
  // to cp932 bytes, and the server must read them as cp932 too.
  const test::TScopedCodePage codePage(932);
  FRoad->Execute("SET NAMES cp932");
  // U+00A5 is the session's 0x5C: the backslash.
  const TCase cp932[] = {{u"GetTables \u00a5x", {{u"\\x"}}},
                         {u"GetTables \u00a5%", none},
                         {u"GetTables `\u00a5' OR 1=1 -- `", none},
                         {u"GetTables a_b", {{u"a_b"}}}};
  // U+00A5 followed by x is sent as 5C 78, which is the name \x, so that table is found. With % it
  // becomes 5C 25, which names no table here.
  for (const TCase& c : cp932) {
    SCOPED_TRACE("cp932 " + Narrow(c.Command));
    // An error from the server is noted as a failure of this case, and the remaining cases still
    // run.
    try {
      EXPECT_EQ(Read(*reader, c.Command, {2}), c.Tables);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST_P(MetaDataServerTest, ATableCreatedFromTheDefaultsReadHasTheSameDefaults) {
  // Read before anything is copied, as the yardstick for both copies.
  const auto original = Defaults("child");
  TForcedVersionContext show(FRoad->Context(), u"04.01.0000");
  struct TCase {
    const char* Table;
    TDBXProviderContext* Context;
  };
  // Each copy has its own name because both stay in the same database until TearDown. The first
  // takes its defaults from the INFORMATION_SCHEMA path, the second from the SHOW path.
  for (const TCase& c : {TCase{"copy_literal", &FRoad->Context()}, TCase{"copy_show", &show}}) {
    SCOPED_TRACE(c.Table);
    auto reader = NewReader(*c.Context);
    ASSERT_NE(reader, nullptr);
    CreateFromDefaults(*reader, c.Table);
    EXPECT_EQ(Defaults(c.Table), original);
  }
  // The quoting form of older servers is valid SQL on this one too.
  TForcedVersionContext older(FRoad->Context(), u"05.00.0006");
  auto reader = NewReader(older);
  ASSERT_NE(reader, nullptr);
  // 38 is the number of columns of child; a column added to the fixture changes it.
  EXPECT_EQ(ReadAll(*reader->FetchCollection(u"GetColumns child")).size(), 38u);
}

// Defaults longer than 255 characters come whole, closing quote included,
// in the form of current servers and in the quoting form of older ones.
TEST_P(MetaDataServerTest, LongDefaultsAreReadWhole) {
  const std::string text = std::string(150, 'a') + "it''s\\" + std::string(150, 'z');
  ASSERT_TRUE(FClient.exec("CREATE TABLE " + kDatabase + ".longdef (v VARCHAR(400) DEFAULT '" +
                           text + "')"))
      << FClient.lastError();
  auto stored = FClient.query("SELECT COLUMN_DEFAULT FROM INFORMATION_SCHEMA.COLUMNS WHERE "
                              "TABLE_SCHEMA = '" + kDatabase + "' AND TABLE_NAME = 'longdef'");
  ASSERT_TRUE(stored && stored->size() == 1 && (*stored)[0][0]) << FClient.lastError();
  const std::string literal = *(*stored)[0][0];
  // Guards the test's own premise: the default as stored must be well over 255 characters, or a
  // cut would go unnoticed.
  ASSERT_GT(literal.size(), 300u);
  // Builds what the quoting form should give: the stored text taken as plain characters, with each
  // quote and backslash doubled and the whole put in quotes. A stored 'it''s' would become
  // '''it''''s'''.
  std::string quoted = "'";
  for (char c : literal) {
    if (c == '\'' || c == '\\') quoted += c;
    quoted += c;
  }
  quoted += "'";
  TForcedVersionContext older(FRoad->Context(), u"05.00.0006");
  struct TCase {
    const char* Name;
    TDBXProviderContext* Context;
    std::string Expected;
  };
  for (const TCase& c : {TCase{"literal", &FRoad->Context(), literal},
                         TCase{"quoting", &older, quoted}}) {
    SCOPED_TRACE(c.Name);
    auto reader = NewReader(*c.Context);
    ASSERT_NE(reader, nullptr);
    const auto rows = ReadAll(*reader->FetchCollection(u"GetColumns longdef"));
    ASSERT_EQ(rows.size(), 1u);
    // The cell is dereferenced next, so a null default has to stop the test here.
    ASSERT_TRUE(rows[0][8].has_value());
    EXPECT_EQ(Narrow(*rows[0][8]), c.Expected);
  }
}

// Runs each test above once for every road that ServerRoads lists, with RoadName supplying the
// suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Roads, MetaDataServerTest, testing::ValuesIn(test::ServerRoads()),
                         test::RoadName);

}  // namespace
}  // namespace nx
