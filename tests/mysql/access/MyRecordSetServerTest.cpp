// The MySQL record set's fields against the test server, in Direct,
// client-library and embedded mode, described three ways: by the describe
// run of a query not executed yet, from an executed text, and prepared on
// the server.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mysql/access/MyAccessServer.h"
#include "mysql/access/MyDataTypeMap.h"

namespace nx {
namespace {

using test::AccessServerTest;
using test::Exec;

std::string A(const std::u16string& s) {
  return UnicodeToAnsi(s);
}
std::u16string U(const std::string& s) {
  return AnsiToUnicode(s);
}

// The three ways reach the fields through different command states: nothing run yet, a result
// already open, a statement prepared on the server. Loops over all three compare with one expected
// value, so a difference between the ways shows as a failure.
enum TWay { wDescribe, wExecuted, wPrepared };
const char* WayName(TWay w) {
  return w == wDescribe ? "describe run" : w == wExecuted ? "executed" : "prepared";
}

// "data type/sub-type length,scale [fixed] db<DB type>/<DB length>" and the
// key, auto-increment and required flags.
std::string FieldSummary(const TFieldDesc& f) {
  // The cast is unchecked, so the field must come from a MySQL record set, as those of NewSet do.
  // Read as an example, "16/0 10,2 db214/10 req" is data type 16, sub-type 0, length 10, scale 2,
  // not fixed, DB type 214 with DB length 10, and required.
  const auto& my = static_cast<const TMySQLFieldDesc&>(f);
  return Format("%d/%d %d,%d%s db%d/%d%s%s%s", my.DataType(), my.SubDataType(), my.Length(),
                my.Scale(), my.Fixed() ? " fixed" : "", my.DBType(), my.DBLength(),
                my.IsKey() ? " key" : "", my.IsAutoIncrement() ? " auto" : "",
                my.Required() ? " req" : "");
}

// Every record set here works on the fixture's one Conn. A connection property set for one case
// therefore stays in force for the record sets made later in the same test, until it is set back.
class MyRecordSetServer : public AccessServerTest {
 protected:
  // The caller owns the set, which has no SQL yet. Record-set switches go in between this call and
  // Describe, because the fields are worked out during Describe.
  std::unique_ptr<TNxRecordSet> NewSet() {
    std::unique_ptr<TNxRecordSet> rs = NewRecordSet(&TMySQLRecordSet::StaticClass());
    rs->SetConnection(&Conn);
    return rs;
  }

  // The cast is unchecked and holds because NewSet creates its sets from the class of
  // TMySQLRecordSet.
  static TMySQLRecordSet& My(TNxRecordSet& rs) { return static_cast<TMySQLRecordSet&>(rs); }

  // The record set's fields for SQL, found one of the three ways; the
  // record set is left without result and unprepared.
  void Describe(TNxRecordSet& rs, TWay way, const std::u16string& sql) {
    TMySQLCommand& cmd = *My(rs).Command();
    rs.SetSQL(sql);
    switch (way) {
      case wDescribe:
        // The command has not been executed, so InitFields has to get the columns from the server
        // by a run of its own.
        rs.InitFields();
        break;
      case wExecuted:
        cmd.Execute();
        // Execute and InitFields are called one by one here, so the command type in between is set
        // by hand. ctCursor stands for a statement with rows; with ctStatement InitFields raises
        // SNotRows.
        cmd.SetCommandType(ctCursor);
        try {
          rs.InitFields();
        } catch (...) {
          // MySQL takes no new command on a connection while rows are pending. The results are
          // read off on the error path too, or the statements after a failed describe would fail
          // as well and hide the first error.
          My(rs).DrainResults();
          throw;
        }
        My(rs).DrainResults();
        // DrainResults deals with the results only; the state and the type set above are put back
        // by hand, so that the command looks as if it had not run.
        cmd.SetCursorState(csInactive);
        cmd.SetCommandType(ctUnknown);
        break;
      case wPrepared:
        // Prepare finds the fields without a call to InitFields. The set stays prepared, as the
        // fields are still to be read, and the loops over the ways call Unprepare after that.
        rs.Prepare();
        break;
    }
  }

  void Unprepare(TNxRecordSet& rs) {
    // The check lets the loops call this after any of the ways; after the describe run and the
    // executed text there is nothing to undo.
    if (rs.Prepared()) rs.UnPrepare();
  }

  // The map is keyed by field name, so two fields of the same name would end as one entry, holding
  // the summary of the later one.
  std::map<std::string, std::string> Summaries(TNxRecordSet& rs) {
    std::map<std::string, std::string> out;
    for (int32_t i = 0; i < rs.Fields().Count(); ++i)
      out[A(rs.Fields()[i]->Name())] = FieldSummary(*rs.Fields()[i]);
    return out;
  }
};

// A switch setting of a case: record-set and connection properties.
struct TSwitches {
  const char* Name;
  // These need no undoing, since each way starts with a new record set.
  std::vector<std::pair<int32_t, bool>> RecordSet;
  // These are undone after the group by writing the opposite value. A pair must therefore differ
  // from what the connection had before; one that repeats the present value would leave the switch
  // turned over for the groups that follow.
  std::vector<std::pair<int32_t, bool>> Connection;
};

// One table with a column per type is described under each switch setting and in each way. The
// cases name only the columns whose summary is to be checked under a setting.
TEST_P(MyRecordSetServer, ColumnTypesUnderEachSwitch) {
  const std::u16string table = Object("TABLE", "rs_types");
  // Beside the types, the columns cover the flags of a summary: a primary key with auto-increment,
  // a unique column, a column with a plain index, and NOT NULL columns with and without a default.
  Exec(Conn, u"CREATE TABLE " + table +
                 u" (id INT AUTO_INCREMENT PRIMARY KEY, c_bit1 BIT(1), c_bit8 BIT(8), c_bit40 BIT(40),"
                 u" c_tiny1 TINYINT(1) NOT NULL, c_tiny TINYINT, c_utiny TINYINT UNSIGNED,"
                 u" c_small SMALLINT, c_usmall SMALLINT UNSIGNED, c_medium MEDIUMINT,"
                 u" c_umedium MEDIUMINT UNSIGNED, c_int INT NOT NULL, c_uint INT UNSIGNED UNIQUE,"
                 u" c_big BIGINT, c_ubig BIGINT UNSIGNED, c_float FLOAT, c_double DOUBLE,"
                 u" c_dec DECIMAL(10,2), c_udec DECIMAL(10,2) UNSIGNED, c_dec15 DECIMAL(15,0),"
                 u" c_dec30 DECIMAL(30,10), c_date DATE, c_time TIME, c_time3 TIME(3),"
                 u" c_dt DATETIME, c_dt6 DATETIME(6),"
                 u" c_ts TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,"
                 u" c_year YEAR, c_char CHAR(10), c_varchar VARCHAR(20), c_varchar300 VARCHAR(300),"
                 u" c_binary BINARY(8), c_varbinary VARBINARY(40), c_tinyblob TINYBLOB,"
                 u" c_blob BLOB, c_mediumblob MEDIUMBLOB, c_longblob LONGBLOB,"
                 u" c_tinytext TINYTEXT, c_text TEXT, c_mediumtext MEDIUMTEXT, c_longtext LONGTEXT,"
                 u" c_enum ENUM('a','bb'), c_set SET('x','y'), c_json JSON, c_geom GEOMETRY,"
                 u" KEY (c_int)) CHARACTER SET utf8mb4");

  // The settings are named variables because the case list refers to them by address. Renaming one
  // means renaming it in the included list as well.
  const TSwitches defaults{"defaults", {}, {}};
  const TSwitches noBoolean{"EnableBoolean off", {{prEnableBoolean, false}}, {}};
  const TSwitches fieldsAsString{"FieldsAsString", {{prFieldsAsString, true}}, {}};
  const TSwitches numbersAsString{"NumberFieldsAsString", {{prNumberFieldsAsString, true}}, {}};
  const TSwitches binaryAsBytes{"BinaryAsString off", {{prBinaryAsString, false}}, {}};
  const TSwitches unicode{"UseUnicode", {}, {{prUseUnicode, true}}};
  const TSwitches shortStrings{"LongStrings off", {{prLongStrings, false}}, {}};
  const TSwitches heapBuffers{"FlatBuffers off", {{prFlatBuffers, false}}, {}};
  const TSwitches bcd{"EnableBCD", {}, {{prEnableBCD, true}}};
  const TSwitches fmtBcd{"EnableFMTBCD", {}, {{prEnableFMTBCD, true}}};
  const TSwitches bcdChecked{"EnableBCD, EnableFMTBCD, CheckPrecision", {},
                             {{prEnableBCD, true}, {prEnableFMTBCD, true}, {prCheckPrecision, true}}};
  const TSwitches bigInt{"OptimizedBigInt", {}, {{prOptimizedBigInt, true}}};

  struct Case {
    const TSwitches* Switches;
    const char* Column;
    const char* Summary;
  } cases[] = {
#include "MyRecordSetServerTypes.inc"
  };

  // Cases are grouped by the address of their setting, so they may stand in the list in any order
  // and each setting needs just three describes. The groups run in address order, which is not the
  // order of the list.
  std::map<const TSwitches*, std::vector<const Case*>> bySwitches;
  for (const Case& c : cases) bySwitches[c.Switches].push_back(&c);
  std::string printed;
  for (const auto& [switches, list] : bySwitches) {
    // Connection switches are set before the record set is made and described, so that all three
    // ways work under them.
    for (const auto& [prop, value] : switches->Connection) Conn.SetProp(prop, Variant(value));
    for (TWay way : {wDescribe, wExecuted, wPrepared}) {
      SCOPED_TRACE(std::string(switches->Name) + ", " + WayName(way));
      std::unique_ptr<TNxRecordSet> rs = NewSet();
      for (const auto& [prop, value] : switches->RecordSet) rs->SetProp(prop, Variant(value));
      Describe(*rs, way, u"SELECT * FROM " + table);
      std::map<std::string, std::string> got = Summaries(*rs);
      // The table has 45 columns, all with different names. A column added to the CREATE TABLE
      // above needs this number raised.
      EXPECT_EQ(got.size(), 45u);
      for (const Case* c : list) {
        // Indexing the map adds an empty entry for a column that is not there, which then differs
        // from the expected summary. The size is checked before this loop because such entries
        // would change it.
        EXPECT_EQ(got[c->Column], c->Summary) << c->Column;
        // Only the describe run adds to the printed text, so a column that differs in all three
        // ways is listed once and not three times.
        if (got[c->Column] != c->Summary && way == wDescribe)
          printed += Format("    {&%s, \"%s\", \"%s\"},\n", switches->Name, c->Column,
                            got[c->Column].c_str());
      }
      Unprepare(*rs);
    }
    // For instance UseUnicode, set to true for its group, goes back to false here, and the next
    // group starts from the connection's former setting.
    for (const auto& [prop, value] : switches->Connection) Conn.SetProp(prop, Variant(!value));
  }
  // The text is reported once, after all the groups, so one run shows the differing columns of
  // every setting together.
  if (!printed.empty()) ADD_FAILURE() << "\n" << printed;
}

// The selected values are computed, so no table stands behind them and the lengths come from the
// expression alone. The last part looks at real DECIMAL columns, signed and unsigned.
TEST_P(MyRecordSetServer, DecimalLengthsAndComputedColumns) {
  struct Case {
    const char* Name;
    bool UseUnicode;
    const char16_t* SQL;
    uint16_t DataType;
    const char* Summary;  // nullptr: only the data type is checked
  } cases[] = {
      // The server counts sign and point; the field keeps the digits.
      {"DECIMAL(10,2)", false, u"SELECT CAST(1 AS DECIMAL(10,2)) AS c", dcDouble,
       "16/0 10,2 db214/10 req"},
      {"computed text of 65535 characters", false, u"SELECT CAST('' AS CHAR(65535)) AS c", dcMemo,
       nullptr},
      {"computed text of 65535 characters, Unicode", true, u"SELECT REPEAT('a', 65535) AS c",
       dcWideMemo, nullptr},
      {"computed VARCHAR of 100", false, u"SELECT CAST('' AS CHAR(100)) AS c", dcAnsiText,
       "1/0 400,0 db221/100"},
  };
  // In the last case the DB length stays 100 while the field's length is 400, four times as much.
  // The texts of 65535 characters are too long for a string field and become memos, wide ones
  // under UseUnicode.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Conn.SetProp(prUseUnicode, Variant(c.UseUnicode));
    for (TWay way : {wDescribe, wExecuted, wPrepared}) {
      SCOPED_TRACE(WayName(way));
      std::unique_ptr<TNxRecordSet> rs = NewSet();
      Describe(*rs, way, c.SQL);
      // An assertion and not an expectation, because the lines below index the first field.
      ASSERT_EQ(rs->Fields().Count(), 1);
      EXPECT_EQ(rs->Fields()[0]->DataType(), c.DataType);
      if (c.Summary != nullptr) {
        EXPECT_EQ(FieldSummary(*rs->Fields()[0]), c.Summary);
      }
      // A computed column belongs to no table, so there must be no table info to update through.
      EXPECT_EQ(static_cast<TNxFieldDesc*>(rs->Fields()[0])->TableInfo(), nullptr);
      Unprepare(*rs);
    }
  }
  // The last case may have changed the switch, and the columns below are to be described without
  // Unicode.
  Conn.SetProp(prUseUnicode, Variant(false));
  // Unsigned DECIMAL columns: the server's length is one shorter.
  const std::u16string table = Object("TABLE", "rs_dec");
  // For DECIMAL(10,2) the server reports 12 when signed, for ten digits, point and sign, and 11
  // when unsigned, as there is no sign. Taking off the same number from both would make one of
  // them wrong.
  Exec(Conn, u"CREATE TABLE " + table + u" (s DECIMAL(10,2), u DECIMAL(10,2) UNSIGNED)");
  std::unique_ptr<TNxRecordSet> rs = NewSet();
  Describe(*rs, wDescribe, u"SELECT s, u FROM " + table);
  ASSERT_EQ(rs->Fields().Count(), 2);
  for (int32_t i = 0; i < 2; ++i) {
    auto* f = static_cast<TNxFieldDesc*>(rs->Fields()[i]);
    EXPECT_EQ(f->DBLength(), 10);
    EXPECT_EQ(f->Length(), 10);
  }
  // With equal lengths, only this flag tells the two columns apart.
  EXPECT_FALSE(static_cast<TMySQLFieldDesc*>(rs->Fields()[0])->IsUnsigned());
  EXPECT_TRUE(static_cast<TMySQLFieldDesc*>(rs->Fields()[1])->IsUnsigned());
}

TEST_P(MyRecordSetServer, ShowResults) {
  std::unique_ptr<TNxRecordSet> rs = NewSet();
  // The columns of SHOW PROCESSLIST come from the server itself, so the test works from the DB
  // length found at run time and not from fixed numbers.
  Describe(*rs, wExecuted, u"SHOW PROCESSLIST");
  for (const char16_t* name : {u"State", u"Command"}) {
    SCOPED_TRACE(A(name));
    auto* f = static_cast<TNxFieldDesc*>(rs->Fields().FindField(name));
    ASSERT_NE(f, nullptr);
    EXPECT_GT(f->DBLength(), 0);
    // The length is three times the DB length, held at 65535. A DB length of 30 gives 90, 21845
    // gives exactly 65535, and anything longer stays at 65535.
    EXPECT_EQ(f->Length(), std::min(3 * f->DBLength(), 65535));
  }
  auto* info = static_cast<TNxFieldDesc*>(rs->Fields().FindField(u"Info"));
  ASSERT_NE(info, nullptr);
  // Info is the counter-example: its length must not come from the tripling rule that holds for
  // State and Command.
  EXPECT_NE(info->Length(), std::min(3 * info->DBLength(), 65535));

  // The type column of SHOW COLUMNS is long enough for any type.
  const std::u16string table = Object("TABLE", "rs_show");
  // The text of this type, enum('one','two','three'), has 25 characters. The field is still
  // expected to have length 256, so the length cannot come from the value at hand.
  Exec(Conn, u"CREATE TABLE " + table + u" (a ENUM('one','two','three'))");
  for (bool longStrings : {true, false}) {
    SCOPED_TRACE(longStrings ? "LongStrings" : "LongStrings off");
    rs = NewSet();
    rs->SetProp(prLongStrings, Variant(longStrings));
    Describe(*rs, wDescribe, u"SHOW COLUMNS FROM " + table);
    TFieldDesc* type = rs->Fields().FindField(u"Type");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->Length(), 256);
    // Without long strings a string field ends at 255 characters, so a length of 256 makes the
    // column a memo.
    if (!longStrings) {
      EXPECT_EQ(type->DataType(), dcMemo);
    }
    // The buffer size is worked out again from the final data type and 256. A size kept from
    // before the length was raised would differ and fail here.
    EXPECT_EQ(type->Size(), rs->MetaClass().GetBufferSize(type->DataType(), 256));
  }
}

TEST_P(MyRecordSetServer, ViewsAndTables) {
  const std::u16string base = Object("TABLE", "rs_base");
  const std::u16string view = Object("VIEW", "rs_view");
  Exec(Conn, u"CREATE TABLE " + base +
                 u" (id INT AUTO_INCREMENT PRIMARY KEY, b VARCHAR(5),"
                 u" ts TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP)");
  // The view renames both columns, so a name taken from the base table can be told from one taken
  // from the view.
  Exec(Conn, u"CREATE VIEW " + view + u" AS SELECT id AS vid, b AS vb FROM " + base);

  // What the server says of the view's columns.
  std::string orgTable;
  {
    // A command of its own reads the raw column description, apart from the record set under test.
    // LIMIT 0 gives the description without any rows.
    TMySQLCommand cmd;
    cmd.SetConnection(&Conn);
    cmd.SetRequestResultset(true);
    cmd.SetSQL(u"SELECT * FROM " + view + u" LIMIT 0");
    cmd.Execute();
    // The name is copied into a string before Close, because the description belongs to the result
    // that Close gives up.
    orgTable = Conn.MySQLAPI()->_mysql_fetch_field_direct(cmd.SQLResult(), 0, false).OrgTable;
    cmd.Close();
  }
  std::unique_ptr<TNxRecordSet> rs = NewSet();
  Describe(*rs, wDescribe, u"SELECT * FROM " + view);
  ASSERT_EQ(rs->TablesInfo().Count(), 1);
  TNxTableInfo* t = rs->TablesInfo()[0];
  auto* vid = static_cast<TNxFieldDesc*>(rs->Fields()[0]);
  EXPECT_EQ(vid->TableInfo(), t);
  EXPECT_EQ(t->TableAlias(), u"");
  EXPECT_EQ(t->TableNameFull(), view);
  // Servers differ in which table they name for a column of a view. The answer fetched above picks
  // the branch, so the test holds for both kinds.
  if (AnsiToUnicode(orgTable) == view) {
    // The server names the view itself: a table like any other.
    EXPECT_FALSE(t->IsView());
    EXPECT_EQ(t->TableName(), view);
  } else {
    // The server names the base table: the view's names are the ones to
    // update through.
    EXPECT_TRUE(t->IsView());
    EXPECT_EQ(t->TableName(), base);
    EXPECT_EQ(vid->ActualName(), u"vid");
  }

  // A table: key, identity and timestamp fields of the updating table.
  rs = NewSet();
  // The column id is selected twice, the second time as "again". Only the first may become the
  // identity field and the key, while the data fields keep all four.
  Describe(*rs, wDescribe, u"SELECT b, id, ts, id AS again FROM " + base + u" x");
  ASSERT_EQ(rs->TablesInfo().Count(), 1);
  EXPECT_EQ(rs->TablesInfo()[0]->TableName(), base);
  EXPECT_EQ(rs->TablesInfo()[0]->TableAlias(), u"x");
  // The updating table is given by its alias here. Its index is worked out first, and the
  // identity, key and data fields are asked for after that.
  rs->SetProp(prUpdatingTable, Variant(std::u16string(u"x")));
  rs->InitUpdatingTableIdx();
  rs->DetectIdentityField();
  ASSERT_NE(rs->IdentityField(), nullptr);
  EXPECT_EQ(rs->IdentityField()->Name(), u"id");
  // The primary key is id alone, so the identity is not one part of a longer key.
  EXPECT_FALSE(rs->IdentityIsPartOfComplexPK());
  TFieldDescArray keys;
  rs->GetKeyFieldDescs(keys);
  EXPECT_EQ(keys, TFieldDescArray{rs->IdentityField()});
  TFieldDescArray data;
  rs->GetDataFieldDescs(data);
  EXPECT_EQ(data.size(), 4u);
  // ts is found through its automatic CURRENT_TIMESTAMP, not through its name or place in the
  // SELECT.
  TMySQLFieldDesc* ts = My(*rs).GetTimestampField();
  ASSERT_NE(ts, nullptr);
  EXPECT_EQ(ts->Name(), u"ts");
  EXPECT_TRUE(ts->IsCurrentTimestamp());

  // Without an identity field the primary key is the key, not the unique
  // column.
  const std::u16string pair = Object("TABLE", "rs_pair");
  Exec(Conn, u"CREATE TABLE " + pair + u" (u INT UNIQUE, a INT, b INT, PRIMARY KEY (a, b))");
  rs = NewSet();
  Describe(*rs, wDescribe, u"SELECT u, b, a FROM " + pair);
  rs->SetProp(prUpdatingTable, Variant(pair));
  rs->InitUpdatingTableIdx();
  rs->DetectIdentityField();
  EXPECT_EQ(rs->IdentityField(), nullptr);
  // The array still holds the key of the previous table; emptied, its size counts the fields of
  // this call alone.
  keys.clear();
  rs->GetKeyFieldDescs(keys);
  ASSERT_EQ(keys.size(), 2u);
  // The key fields come in the order of the SELECT, b before a, and not in the order (a, b) of the
  // key's declaration.
  EXPECT_EQ(keys[0]->Name(), u"b");
  EXPECT_EQ(keys[1]->Name(), u"a");
}

TEST_P(MyRecordSetServer, DescribeRunsChangeNoData) {
  const std::u16string table = Object("TABLE", "rs_run");
  Exec(Conn, u"CREATE TABLE " + table + u" (a INT)");
  Exec(Conn, u"INSERT INTO " + table + u" VALUES (1)");
  // GROUP_CONCAT folds the whole table into one value, so one fetched row is enough, and its ORDER
  // BY makes the text independent of row order. The value is copied out before Close, as the row
  // belongs to the result.
  auto contents = [&] {
    TMySQLCommand cmd;
    cmd.SetConnection(&Conn);
    cmd.SetRequestResultset(true);
    cmd.SetSQL(u"SELECT GROUP_CONCAT(a ORDER BY a) FROM " + table);
    cmd.Execute();
    PMYSQL_ROW row = Conn.MySQLAPI()->mysql_fetch_row(cmd.SQLResult());
    std::string value = Conn.MySQLAPI()->_mysql_fetch_value_str(row, 0);
    cmd.Close();
    return value;
  };
  // Run for real, the UPDATE would leave "2", the INSERT "1,5", and the DELETE an empty table.
  // Each of them would show in the comparison with "1", even where a harmless SELECT comes first
  // or last.
  for (const std::u16string& sql :
       {u"UPDATE " + table + u" SET a = a + 1", u"INSERT INTO " + table + u" VALUES (5); SELECT a FROM " + table,
        u"SELECT a FROM " + table + u"; DELETE FROM " + table}) {
    SCOPED_TRACE(A(sql));
    std::unique_ptr<TNxRecordSet> rs = NewSet();
    Describe(*rs, wDescribe, sql);
    EXPECT_EQ(rs->Fields().Count(), 0);
    EXPECT_EQ(contents(), "1");
  }

  // An executed INSERT and SELECT is described by its SELECT.
  std::unique_ptr<TNxRecordSet> rs = NewSet();
  Describe(*rs, wExecuted, u"INSERT INTO " + table + u" VALUES (5); SELECT a AS n FROM " + table);
  ASSERT_EQ(rs->Fields().Count(), 1);
  EXPECT_EQ(rs->Fields()[0]->Name(), u"n");
  // "1,5" and not "1,5,5": the INSERT ran once, in Execute, and reading the fields did not send
  // the text again.
  EXPECT_EQ(contents(), "1,5");
}

TEST_P(MyRecordSetServer, UnexecutedSelectKeepsItsParameters) {
  const std::u16string table = Object("TABLE", "rs_param");
  Exec(Conn, u"CREATE TABLE " + table + u" (a INT)");
  std::unique_ptr<TNxRecordSet> rs = NewSet();
  rs->SetSQL(u"SELECT a AS p FROM " + table + u" WHERE a = :a");
  // SetSQL has made one parameter from :a. The pointer is kept to show that the describe run gives
  // back the very same object, with its value, and not a new one of the same name.
  TParamDesc* param = My(*rs).Command()->Params()[0];
  param->SetDataType(dcInt32);
  param->SetValue(Variant(int32_t{5}));
  rs->InitFields();
  ASSERT_EQ(rs->Fields().Count(), 1);
  EXPECT_EQ(rs->Fields()[0]->Name(), u"p");
  ASSERT_EQ(My(*rs).Command()->Params().Count(), 1);
  EXPECT_EQ(My(*rs).Command()->Params()[0], param);
  EXPECT_EQ(param->GetValue().AsInteger(), 5);
  EXPECT_EQ(My(*rs).Command()->UserSQL(), u"SELECT a AS p FROM " + table + u" WHERE a = :a");
}

TEST_P(MyRecordSetServer, ResultsEndAndAbandonedQueriesAreKilled) {
  // DECIMAL columns held as double are fetched as BCD text.
  std::unique_ptr<TNxRecordSet> rs = NewSet();
  Describe(*rs, wDescribe, u"SELECT CAST(1 AS DECIMAL(10,2)) AS d, 1 AS i");
  EXPECT_EQ(My(*rs).GetCorrectedDataType(rs->Fields()[0]), dcCurrency);
  EXPECT_EQ(My(*rs).GetCorrectedDataType(rs->Fields()[1]), dcInt32);

  // A prepared statement's remaining rows are read off.
  rs = NewSet();
  // seq_1_to_1000 is a virtual table of MariaDB's Sequence engine, with the numbers 1 to 1000 as
  // rows, so there is no table to fill.
  rs->SetSQL(u"SELECT seq FROM seq_1_to_1000");
  rs->Prepare();
  TMySQLCommand& prepared = *My(*rs).Command();
  // The second round is the real check: a statement with rows left over from the first could not
  // be executed again. FreeResult is called directly, so the state goes back to prepared by hand.
  for (int round = 0; round < 2; ++round) {
    prepared.Execute();
    ASSERT_EQ(prepared.GetCursorState(), csExecuted);
    My(*rs).FreeResult(false, true);
    prepared.SetCursorState(csPrepared);
  }
  rs->UnPrepare();

  // Two statements on the additional connection never close early.
  rs = NewSet();
  Describe(*rs, wExecuted, u"SELECT 1; SELECT 2");
  EXPECT_FALSE(My(*rs).IsCanFastClose());

  // One long SELECT: after FetchRows more rows the user's connection kills
  // it, and the additional connection goes back. The embedded server runs a
  // statement to its end before the first row is handed out, so there the
  // statement is only as long as the path needs.
  rs = NewSet();
  rs->SetSQL(GetParam() == test::amEmbedded ? u"SELECT seq FROM seq_1_to_100000"
                                            : u"SELECT seq FROM seq_1_to_100000000");
  TMySQLCommand& cmd = *My(*rs).Command();
  auto busy = test::BusyCommand(Conn);
  cmd.Execute();
  // The rest needs the command on a connection other than Conn, which is held by the busy command.
  // If it had stayed on Conn, the later checks would prove nothing, so the test stops here.
  ASSERT_NE(cmd.Connection(), &Conn);
  cmd.SetCommandType(ctCursor);
  rs->InitFields();
  EXPECT_TRUE(My(*rs).IsCanFastClose());
  My(*rs).FreeResult(true, true);
  // Three things must hold after the early end: no further result is expected, the command is back
  // on the user's connection, and the result handle is gone.
  EXPECT_EQ(My(*rs).OpenNextState(), osNoMoreResults);
  EXPECT_EQ(cmd.Connection(), &Conn);
  EXPECT_EQ(cmd.SQLResult(), nullptr);
  busy->Close();
}

// ---------------------------------------------------------------------------
// Routine calls
// ---------------------------------------------------------------------------

class MyProcCallServer : public AccessServerTest {
 protected:
  // The values of the first row of the call's trailing SELECT.
  std::vector<std::string> Run(TMySQLCommand& cmd) {
    // A call built by CreateProcCall hands back its outputs through a result set, so one has to be
    // asked for. Without a result or a row the list stays empty, and a null value reads "NULL".
    cmd.SetRequestResultset(true);
    cmd.Execute();
    std::vector<std::string> values;
    TMySQLAPI& api = *Conn.MySQLAPI();
    if (cmd.SQLResult() != nullptr) {
      uint32_t n = api.mysql_num_fields(cmd.SQLResult());
      if (PMYSQL_ROW row = api.mysql_fetch_row(cmd.SQLResult()))
        for (uint32_t i = 0; i < n; ++i)
          values.push_back(api._mysql_fetch_value_is_null(row, i) ? "NULL"
                                                                  : api._mysql_fetch_value_str(row, i));
    }
    // Closing and setting the state back lets the tests build and run the next call with the same
    // command.
    cmd.Close();
    cmd.SetCursorState(csInactive);
    return values;
  }

  // One line per parameter: name, parameter type, data type, size. "b 2 1 20" is b, an output,
  // data type 1, size 20. In the tests below the parameter type is 1 for IN, 2 for OUT, 3 for
  // INOUT and 4 for a function's result.
  std::vector<std::string> Params(TMySQLCommand& cmd) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < cmd.Params().Count(); ++i) {
      TParamDesc* p = cmd.Params()[i];
      out.push_back(A(p->GetName()) + " " + IntToStr(p->GetParamType()) + " " +
                    IntToStr(p->GetDataType()) + " " + IntToStr(p->GetSize()));
    }
    return out;
  }
};

TEST_P(MyProcCallServer, CallTextsFromTheServer) {
  const std::u16string p = Object("PROCEDURE", "pc_p");
  const std::u16string f = Object("FUNCTION", "pc_f");
  Exec(Conn, u"CREATE PROCEDURE " + p +
                 u"(IN a INT, OUT b VARCHAR(20), INOUT c DECIMAL(10,2)) BEGIN SET b = a; END");
  Exec(Conn, u"CREATE FUNCTION " + f + u"(x TINYINT(1)) RETURNS INT RETURN x");
  TMySQLCommand cmd;
  cmd.SetConnection(&Conn);
  // Each direction takes its own path. The IN value a is bound in the CALL itself, the OUT value b
  // is only selected afterwards, and the INOUT value c is first set into @c, then passed, then
  // selected. The returned text keeps the names, while SQL() has question marks in their place.
  EXPECT_EQ(A(cmd.CreateProcCall(p, true, false)),
            "SET @c = :c; CALL " + A(p) +
                "(:a, @b, @c); SELECT @b AS '@b', CAST(@c AS DECIMAL(10,2)) AS '@c'");
  EXPECT_EQ(A(cmd.SQL()), "SET @c = ?; CALL " + A(p) +
                              "(?, @b, @c); SELECT @b AS '@b', CAST(@c AS DECIMAL(10,2)) AS '@c'");
  EXPECT_EQ(Params(cmd), (std::vector<std::string>{"a 1 9 0", "b 2 1 20", "c 3 20 0"}));
  EXPECT_EQ(A(cmd.CreateProcCall(f, true, false)), "SELECT " + A(f) + "(:x)");
  // The function's result stands first in the parameter list although the text has no place for
  // it; only x is bound.
  EXPECT_EQ(Params(cmd), (std::vector<std::string>{"Result 4 9 0", "x 1 26 0"}));

  // UseUnicode: text parameters are UTF-16.
  Conn.SetProp(prUseUnicode, Variant(true));
  // Only b changes, from data type 1 to 3, as the one text parameter. The size stays 20, so it
  // counts characters and not bytes.
  cmd.CreateProcCall(p, true, false);
  EXPECT_EQ(Params(cmd), (std::vector<std::string>{"a 1 9 0", "b 2 3 20", "c 3 20 0"}));
  Conn.SetProp(prUseUnicode, Variant(false));

  // A routine of another database (one per mode: the modes run at once).
  const std::string other = "nxtest_other_" + std::to_string(static_cast<int>(GetParam()));
  // IF NOT EXISTS and the DROP PROCEDURE let the test start even when an earlier run stopped
  // before its DROP DATABASE at the end.
  Exec(Conn, U("CREATE DATABASE IF NOT EXISTS " + other));
  Exec(Conn, U("DROP PROCEDURE IF EXISTS " + other + ".pc_o"));
  Exec(Conn, U("CREATE PROCEDURE " + other + ".pc_o(IN v BIGINT UNSIGNED) SELECT v"));
  cmd.CreateProcCall(U(other + ".pc_o"), true, false);
  EXPECT_EQ(A(cmd.SQL()), "CALL " + other + ".pc_o(?)");
  EXPECT_EQ(Params(cmd), (std::vector<std::string>{"v 1 20 0"}));
  Exec(Conn, U("DROP DATABASE " + other));

  // A missing routine: the server says so, the catalog table has no row.
  if (GetParam() == test::amEmbedded) {
    // In embedded mode a missing routine raises no error and gives a call without parameters.
    cmd.CreateProcCall(u"pc_missing", true, false);
    EXPECT_EQ(A(cmd.SQL()), "CALL pc_missing()");
  } else {
    try {
      cmd.CreateProcCall(u"pc_missing", true, false);
      ADD_FAILURE() << "found";
    } catch (const EMyError& e) {
      // 1305 is MySQL's error for a routine that does not exist.
      EXPECT_EQ(e.ErrorCode(), 1305);
    }
  }
}

TEST_P(MyProcCallServer, DefinerWithParenthesis) {
  const std::u16string p = Object("PROCEDURE", "pc_d");
  // The first parenthesis of this statement stands inside the definer's name and the last one in a
  // comment. A search for the first "(" would start the parameter list in the wrong place; the
  // single question mark below shows that x was found.
  Exec(Conn, u"CREATE DEFINER=`a(b`@`%` PROCEDURE " + p + u"(IN x INT) SELECT 1 /* ( */");
  TMySQLCommand cmd;
  cmd.SetConnection(&Conn);
  cmd.CreateProcCall(p, true, false);
  EXPECT_EQ(A(cmd.SQL()), "CALL " + A(p) + "(?)");
}

TEST_P(MyProcCallServer, BuiltCallsRunAndReturnOutputsExact) {
  const std::u16string p = Object("PROCEDURE", "pc_out");
  // The values need exact transport. The decimal has 30 digits, more than a double can hold, and u
  // is the largest unsigned 64-bit number. The bits 10100101 come back as the number 128 + 32 + 4
  // + 1 = 165.
  Exec(Conn, u"CREATE PROCEDURE " + p +
                 u"(OUT b BIT(8), OUT d DECIMAL(30,10), OUT u BIGINT UNSIGNED, OUT t TINYINT(1))"
                 u" BEGIN SET b = b'10100101', d = 12345678901234567890.0123456789,"
                 u" u = 18446744073709551615, t = 1; END");
  TMySQLCommand cmd;
  cmd.SetConnection(&Conn);
  cmd.CreateProcCall(p, true, false);
  EXPECT_EQ(Run(cmd), (std::vector<std::string>{"165", "12345678901234567890.0123456789",
                                                "18446744073709551615", "1"}));
  EXPECT_EQ(Params(cmd), (std::vector<std::string>{"b 2 10 0", "d 2 20 0", "u 2 20 0", "t 2 26 0"}));

  // Times and date-times keep their fractions of a second, and times their
  // sign and hours beyond a day.
  const std::u16string times = Object("PROCEDURE", "pc_outt");
  // The values lie at or near the ends of their types' ranges, and a and d are negative. A
  // conversion that cuts fractions or wraps hours at 24 would change the text.
  Exec(Conn, u"CREATE PROCEDURE " + times +
                 u"(OUT a TIME(3), OUT b DATETIME(6), OUT c TIMESTAMP(6), OUT d TIME, OUT e DATETIME)"
                 u" BEGIN SET a = '-838:59:58.999', b = '9999-12-31 23:59:59.999999',"
                 u" c = '2038-01-19 03:14:07.999999', d = '-00:00:01', e = '0001-01-01 00:00:00'; END");
  cmd.CreateProcCall(times, true, false);
  EXPECT_EQ(Run(cmd), (std::vector<std::string>{"-838:59:58.999", "9999-12-31 23:59:59.999999",
                                                "2038-01-19 03:14:07.999999", "-00:00:01",
                                                "0001-01-01 00:00:00"}));

  // A hostile name is one routine name, nothing more.
  const std::u16string victim = Object("TABLE", "pc_victim");
  Exec(Conn, u"CREATE TABLE " + victim + u" (a INT)");
  // Without quoting, the semicolon in the name would end the call and the rest would run as a
  // statement. The victim table exists to show that this does not happen.
  const std::u16string hostile = u"p(); DROP TABLE " + victim + u"; --";
  FDrop.push_back(u"DROP PROCEDURE IF EXISTS `" + hostile + u"`");
  // The DROP runs at once as well, so a procedure left by an earlier run does not make the CREATE
  // fail.
  Exec(Conn, FDrop.back());
  // The parameter's name has a space, so the variable needs backquotes in the call, while the
  // column alias in the text below carries the bare name.
  Exec(Conn, u"CREATE PROCEDURE `" + hostile + u"`(OUT `o ut` INT) SET `o ut` = 7");
  cmd.CreateProcCall(hostile, true, false);
  EXPECT_EQ(A(cmd.SQL()), "CALL `" + A(hostile) + "`(@`o ut`); SELECT CAST(@`o ut` AS SIGNED) AS '@o ut'");
  EXPECT_EQ(Run(cmd), std::vector<std::string>{"7"});
  Exec(Conn, u"SELECT 1 FROM " + victim);  // still there
}

INSTANTIATE_TEST_SUITE_P(Modes, MyRecordSetServer,
                         ::testing::Values(test::amDirect, test::amClient, test::amEmbedded),
                         [](const auto& info) { return test::AccessModeName(info.param); });

INSTANTIATE_TEST_SUITE_P(Modes, MyProcCallServer,
                         ::testing::Values(test::amDirect, test::amClient, test::amEmbedded),
                         [](const auto& info) { return test::AccessModeName(info.param); });

}  // namespace
}  // namespace nx
