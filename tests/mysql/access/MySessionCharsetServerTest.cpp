// Text values written after the application changed the session's
// character set with its own SET NAMES, down every road a value travels:
// text execution (literals), a server-prepared execution, a batch and the
// bulk loader; with UseUnicode off and on, in Direct, client-library and
// embedded mode. What the server stored is read as HEX() by the reference
// client (the embedded server: by a second connection of its own). A
// reconnect returns to the connection's configured set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mysql/access/MyAccessServer.h"
#include "core/NxFunctions.h"
#include "support/HexText.h"
#include "support/RefClient.h"

namespace nx {
namespace {

using test::TAccessMode;

enum TRoad { rdText, rdPrepared, rdBatch, rdLoader };

const char* RoadName(TRoad r) {
  switch (r) {
    case rdText:
      return "Text";
    case rdPrepared:
      return "Prepared";
    case rdBatch:
      return "Batch";
    case rdLoader:
      return "Loader";
  }
  return "";
}

struct TCharsetCase {
  const char* Charset;
  std::string Text;  // UTF-8
};

const std::vector<TCharsetCase>& Cases() {
  static const std::vector<TCharsetCase> cases = {
      // A quote and a backslash after a byte above 0x7F: escaped in the
      // session's set, or a literal that names it.
      {"latin1", "caf\xC3\xA9'\\ \xE2\x82\xAC"},
      {"koi8r", "\xD0\x96\xD0\xB0"},
      {"cp1251", "\xD0\x96\xD0\xB0\\"},
      {"utf8mb4", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
  };
  return cases;
}

class MySessionCharset : public test::ServerTest,
                         public ::testing::WithParamInterface<std::tuple<TAccessMode, TRoad>> {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (Mode() == test::amEmbedded) NX_REQUIRE_EMBEDDED_DATADIR();
    if (IsSkipped() || HasFatalFailure()) return;
    test::ConfigureAccess(Conn, Mode());
    Conn.Connect(u"");
    if (Mode() == test::amEmbedded) {
      test::Exec(Conn, u"CREATE DATABASE IF NOT EXISTS nxtest");
      Conn.SetProp(prDatabase, Variant(std::u16string(u"nxtest")));
      // A connection of its own reads what the server stored.
      test::ConfigureAccess(Checker, Mode());
      Checker.SetProp(prDatabase, Variant(std::u16string(u"nxtest")));
      Checker.Connect(u"");
    } else {
      ASSERT_TRUE(Ref.connect(Env())) << Ref.lastError();
    }
    FTable =
        std::string("session_charset_") + RoadName(Road()) + "_" + test::AccessModeName(Mode());
    test::Exec(Conn, Utf8Decode("DROP TABLE IF EXISTS " + FTable));
    test::Exec(Conn, Utf8Decode("CREATE TABLE " + FTable +
                                " (id INT PRIMARY KEY, v VARCHAR(20)) CHARACTER SET utf8mb4"));
  }

  void TearDown() override {
    if (!FTable.empty()) {
      try {
        test::Exec(Conn, Utf8Decode("DROP TABLE IF EXISTS " + FTable));
      } catch (const Exception&) {
      }
    }
    Conn.Disconnect();
    Checker.Disconnect();
  }

  TAccessMode Mode() const { return std::get<0>(GetParam()); }
  TRoad Road() const { return std::get<1>(GetParam()); }

  // HEX() of what row Id holds, read outside the connection under test.
  std::string StoredHex(int32_t Id) {
    const std::string sql = "SELECT HEX(v) FROM " + FTable + " WHERE id = " + std::to_string(Id);
    if (Mode() != test::amEmbedded) {
      auto rows = Ref.query(sql);
      if (!rows || rows->size() != 1 || !(*rows)[0][0]) return "(no row) " + Ref.lastError();
      return *(*rows)[0][0];
    }
    TMySQLCommand cmd;
    cmd.SetConnection(&Checker);
    cmd.SetSQL(Utf8Decode(sql));
    cmd.SetRequestResultset(true);
    cmd.Execute();
    std::string hex = "(no row)";
    TMySQLAPI& api = *Checker.MySQLAPI();
    if (PMYSQL_RES res = cmd.SQLResult())
      if (PMYSQL_ROW row = api.mysql_fetch_row(res))
        if (!api._mysql_fetch_value_is_null(row, 0)) hex = api._mysql_fetch_value_str(row, 0);
    cmd.Close();
    return hex;
  }

  // Writes Text into row Id (a batch: rows Id and Id + 1) down the road of
  // this test.
  void Write(const std::string& Text, int32_t Id) {
    const Variant value(Utf8Decode(Text));
    if (Road() == rdLoader) {
      TMySQLLoader loader;
      loader.SetConnection(&Conn);
      loader.SetTableName(Utf8Decode(FTable));
      for (auto [name, type] : {std::pair{u"id", dcInt32}, std::pair{u"v", dcWideText}}) {
        auto* column = new TNxLoaderColumn();
        column->SetName(name);
        column->SetDataType(type);
        loader.Columns().Add(column);
      }
      loader.Prepare();
      loader.PutColumnData(0, 1, Variant(Id));
      loader.PutColumnData(1, 1, value);
      loader.DoLoad();
      loader.Finish();
      return;
    }
    TMySQLCommand cmd;
    cmd.SetConnection(&Conn);
    cmd.SetSQL(Utf8Decode("INSERT INTO " + FTable + " (id, v) VALUES (:id, :v)"));
    ASSERT_EQ(cmd.Params().Count(), 2);
    cmd.Params()[0]->SetDataType(dcInt32);
    cmd.Params()[1]->SetDataType(dcWideText);
    if (Road() == rdBatch) {
      for (int32_t p = 0; p < 2; ++p) cmd.Params()[p]->SetArraySize(2);
      for (int32_t r = 0; r < 2; ++r) {
        cmd.Params()[0]->SetItemValue(r, Variant(Id + r));
        cmd.Params()[1]->SetItemValue(r, value);
      }
      cmd.ExecuteBatch(2, 0);
      return;
    }
    cmd.Params()[0]->SetValue(Variant(Id));
    cmd.Params()[1]->SetValue(value);
    if (Road() == rdPrepared) cmd.Prepare();
    cmd.Execute();
  }

  void CheckStored(const std::string& Text, int32_t Id) {
    EXPECT_EQ(StoredHex(Id), test::HexText(Text)) << "row " << Id;
    if (Road() == rdBatch) {
      EXPECT_EQ(StoredHex(Id + 1), test::HexText(Text)) << "row " << Id + 1;
    }
  }

  TMySQLConnection Conn;
  TMySQLConnection Checker;
  test::RefClient Ref;
  std::string FTable;
};

TEST_P(MySessionCharset, ValuesArriveWholeAfterSetNamesAndReconnect) {
  int32_t id = 0;
  for (bool unicode : {false, true}) {
    for (const TCharsetCase& c : Cases()) {
      SCOPED_TRACE(std::string("UseUnicode=") + (unicode ? "True" : "False") + " SET NAMES " +
                   c.Charset);
      Conn.SetProp(prUseUnicode, Variant(unicode));
      try {
        test::Exec(Conn, Utf8Decode(std::string("SET NAMES ") + c.Charset));
        id += 2;
        Write(c.Text, id);
        CheckStored(c.Text, id);
        // A reconnect returns to the configured set (the session's own set
        // is gone with it).
        Conn.Disconnect();
        Conn.Connect(u"");
        EXPECT_EQ(Conn.SessionTextCodePage(), 0u);
        EXPECT_EQ(Conn.SessionResultsCodePage(), 0u);
        id += 2;
        Write(Cases().back().Text, id);
        CheckStored(Cases().back().Text, id);
      } catch (const Exception& e) {
        ADD_FAILURE() << e.Message();
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, MySessionCharset,
    ::testing::Combine(::testing::Values(test::amDirect, test::amClient, test::amEmbedded),
                       ::testing::Values(rdText, rdPrepared, rdBatch, rdLoader)),
    [](const auto& info) {
      return std::string(test::AccessModeName(std::get<0>(info.param))) +
             RoadName(std::get<1>(info.param));
    });

}  // namespace
}  // namespace nx
