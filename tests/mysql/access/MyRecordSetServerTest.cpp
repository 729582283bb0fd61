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

enum TWay { wDescribe, wExecuted, wPrepared };
const char* WayName(TWay w) {
  return w == wDescribe ? "describe run" : w == wExecuted ? "executed" : "prepared";
}

// "data type/sub-type length,scale [fixed] db<DB type>/<DB length>" and the
// key, auto-increment and required flags.
std::string FieldSummary(const TFieldDesc& f) {
  const auto& my = static_cast<const TMySQLFieldDesc&>(f);
  return Format("%d/%d %d,%d%s db%d/%d%s%s%s", my.DataType(), my.SubDataType(), my.Length(),
                my.Scale(), my.Fixed() ? " fixed" : "", my.DBType(), my.DBLength(),
                my.IsKey() ? " key" : "", my.IsAutoIncrement() ? " auto" : "",
                my.Required() ? " req" : "");
}

class MyRecordSetServer : public AccessServerTest {
 protected:
  std::unique_ptr<TNxRecordSet> NewSet() {
    std::unique_ptr<TNxRecordSet> rs = NewRecordSet(&TMySQLRecordSet::StaticClass());
    rs->SetConnection(&Conn);
    return rs;
  }

  static TMySQLRecordSet& My(TNxRecordSet& rs) { return static_cast<TMySQLRecordSet&>(rs); }

  // The record set's fields for SQL, found one of the three ways; the
  // record set is left without result and unprepared.
  void Describe(TNxRecordSet& rs, TWay way, const std::u16string& sql) {
    TMySQLCommand& cmd = *My(rs).Command();
    rs.SetSQL(sql);
    switch (way) {
      case wDescribe:
        rs.InitFields();
        break;
      case wExecuted:
        cmd.Execute();
        cmd.SetCommandType(ctCursor);
        try {
          rs.InitFields();
        } catch (...) {
          My(rs).DrainResults();
          throw;
        }
        My(rs).DrainResults();
        cmd.SetCursorState(csInactive);
        cmd.SetCommandType(ctUnknown);
        break;
      case wPrepared:
        rs.Prepare();
        break;
    }
  }

  void Unprepare(TNxRecordSet& rs) {
    if (rs.Prepared()) rs.UnPrepare();
  }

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
  std::vector<std::pair<int32_t, bool>> RecordSet;
  std::vector<std::pair<int32_t, bool>> Connection;
};

TEST_P(MyRecordSetServer, ColumnTypesUnderEachSwitch) {
  const std::u16string table = Object("TABLE", "rs_types");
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

  std::map<const TSwitches*, std::vector<const Case*>> bySwitches;
  for (const Case& c : cases) bySwitches[c.Switches].push_back(&c);
  std::string printed;
  for (const auto& [switches, list] : bySwitches) {
    for (const auto& [prop, value] : switches->Connection) Conn.SetProp(prop, Variant(value));
    for (TWay way : {wDescribe, wExecuted, wPrepared}) {
      SCOPED_TRACE(std::string(switches->Name) + ", " + WayName(way));
      std::unique_ptr<TNxRecordSet> rs = NewSet();
      for (const auto& [prop, value] : switches->RecordSet) rs->SetProp(prop, Variant(value));
      Describe(*rs, way, u"SELECT * FROM " + table);
      std::map<std::string, std::string> got = Summaries(*rs);
      EXPECT_EQ(got.size(), 45u);
      for (const Case* c : list) {
        EXPECT_EQ(got[c->Column], c->Summary) << c->Column;
        if (got[c->Column] != c->Summary && way == wDescribe)
          printed += Format("    {&%s, \"%s\", \"%s\"},\n", switches->Name, c->Column,
                            got[c->Column].c_str());
      }
      Unprepare(*rs);
    }
    for (const auto& [prop, value] : switches->Connection) Conn.SetProp(prop, Variant(!value));
  }
  if (!printed.empty()) ADD_FAILURE() << "\n" << printed;
}

INSTANTIATE_TEST_SUITE_P(Modes, MyRecordSetServer,
                         ::testing::Values(test::amDirect, test::amClient, test::amEmbedded),
                         [](const auto& info) { return test::AccessModeName(info.param); });

}  // namespace
}  // namespace nx
