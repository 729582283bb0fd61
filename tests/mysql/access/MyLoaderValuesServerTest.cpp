// Values through the MySQL bulk loader arrive as they were given, in Direct,
// client-library and embedded mode: a row whose statement failed to flush
// is loaded with its own values once the caller has removed the cause, and
// exact numbers stay exact whatever EnableBCD and EnableFMTBCD say. What the
// server stored is read by the reference client (for the embedded server,
// whose tables it cannot reach, as text through the record set).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mysql/access/MyAccessServer.h"
#include "platform/FMTBcd.h"
#include "support/RefClient.h"

namespace nx {
namespace {

using test::AccessServerTest;
using test::Exec;

class MyLoaderValuesServer : public AccessServerTest {
 protected:
  // The rows of a query as text ("NULL" for null), one string per row with
  // the values joined by "|".
  std::vector<std::string> Rows(const std::string& SQL) {
    std::vector<std::string> out;
    if (GetParam() != test::amEmbedded) {
      test::RefClient ref;
      EXPECT_TRUE(ref.connect(Env())) << ref.lastError();
      auto rows = ref.query(SQL);
      EXPECT_TRUE(rows) << ref.lastError();
      if (!rows) return out;
      for (const auto& row : *rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i)
          line += (i ? "|" : "") + row[i].value_or("NULL");
        out.push_back(line);
      }
      return out;
    }
    std::unique_ptr<TNxRecordSet> rs = NewRecordSet(&TMySQLRecordSet::StaticClass());
    rs->SetConnection(&Conn);
    rs->SetSQL(AnsiToUnicode(SQL));
    rs->Open();
    std::vector<uint8_t> rec(static_cast<size_t>(rs->RecordSize()));
    for (;;) {
      rs->GetNextRecord(rec.data());
      if (rs->Eof()) break;
      std::string line;
      for (int32_t i = 0; i < rs->Fields().Count(); ++i) {
        const TFieldDesc* f = rs->Fields()[i];
        Variant v;
        if (!rs->GetNull(f, rec.data())) rs->GetFieldAsVariant(f, rec.data(), v);
        line += (i ? "|" : "") +
                (rs->GetNull(f, rec.data()) ? std::string("NULL") : UnicodeToAnsi(VarToStr(v)));
      }
      out.push_back(line);
    }
    rs->Close();
    return out;
  }

  // Runs SQL on the server the loader writes to.
  void Run(const std::string& SQL) { Exec(Conn, AnsiToUnicode(SQL)); }
};

std::string Value(int32_t Row) {
  // About 20 KB a row: a statement buffer takes a few of them.
  std::string v = "row " + std::to_string(Row) + " ";
  while (v.size() < 20000) v += static_cast<char>('a' + (v.size() + Row) % 26);
  return v;
}

// A duplicate key refuses the statement that a full buffer sends; the
// caller deletes the old row and carries on with the call that failed:
// every row arrives with its own values, none of them as NULLs.
TEST_P(MyLoaderValuesServer, ARowWhoseFlushFailedKeepsItsValues) {
  const struct {
    const char* Name;
    int32_t RowsPerQuery;
    bool UseBlankValues;
  } cases[] = {
      {"buffer-size statements, blank values", 0, true},
      {"buffer-size statements", 0, false},
      {"four rows a statement, blank values", 4, true},
  };
  constexpr int32_t RowCount = 20, Duplicate = 9;
  const std::u16string table = Object("TABLE", "loader_retry");
  const std::string t = UnicodeToAnsi(table);
  Run("CREATE TABLE " + t + " (k INT UNIQUE, v VARCHAR(20000)) CHARACTER SET latin1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Run("DELETE FROM " + t);
    Run("INSERT INTO " + t + " VALUES (" + std::to_string(Duplicate) + ", 'old')");
    TMySQLLoader loader;
    loader.SetConnection(&Conn);
    loader.SetTableName(table);
    loader.SetProp(prRowsPerQuery, Variant(c.RowsPerQuery));
    loader.SetProp(prUseBlankValues, Variant(c.UseBlankValues));
    loader.CreateColumns();
    ASSERT_EQ(loader.Columns().Count(), 2);
    loader.Prepare();
    int32_t failures = 0;
    auto put = [&](int32_t Col, int32_t Row, const Variant& V) {
      try {
        loader.PutColumnData(Col, Row, V);
      } catch (const Exception& e) {
        ++failures;
        EXPECT_NE(e.Message().find("Duplicate"), std::string::npos) << e.Message();
        Run("DELETE FROM " + t + " WHERE k = " + std::to_string(Duplicate));
        loader.PutColumnData(Col, Row, V);
      }
    };
    for (int32_t row = 1; row <= RowCount; ++row) {
      put(0, row, Variant(row));
      put(1, row, Variant(AnsiToUnicode(Value(row))));
    }
    loader.DoLoad();
    loader.Finish();
    EXPECT_EQ(failures, 1);
    std::vector<std::string> expected;
    for (int32_t row = 1; row <= RowCount; ++row)
      expected.push_back(std::to_string(row) + "|" + Value(row));
    const std::vector<std::string> stored = Rows("SELECT k, v FROM " + t + " ORDER BY k");
    EXPECT_EQ(stored.size(), expected.size());
    for (size_t i = 0; i < std::min(stored.size(), expected.size()); ++i)
      EXPECT_TRUE(stored[i] == expected[i])
          << "row " << i + 1 << ": " << stored[i].substr(0, 40) << "...";
  }
}

// DECIMAL columns found by CreateColumns are loaded exactly whether the
// connection describes them as doubles, currency or BCD.
TEST_P(MyLoaderValuesServer, ExactNumbersStayExact) {
  const std::u16string table = Object("TABLE", "loader_decimal");
  const std::string t = UnicodeToAnsi(table);
  Run("CREATE TABLE " + t + " (id INT, d DECIMAL(30,10), m DECIMAL(64,30), c DECIMAL(10,2))");
  const struct {
    const char* Name;
    bool EnableBCD, EnableFMTBCD;
  } switches[] = {
      {"neither", false, false}, {"EnableBCD", true, false}, {"EnableFMTBCD", false, true}};
  // The values, as the caller gives them: a BCD number or its text.
  const char* d = "12345678901234567890.0123456789";
  const char* m = "-1234567890123456789012345678901234.123456789012345678901234567891";
  const char* c = "-12345678.91";
  int32_t id = 0;
  std::vector<std::string> expected;
  for (const auto& s : switches) {
    SCOPED_TRACE(s.Name);
    Conn.SetProp(prEnableBCD, Variant(s.EnableBCD));
    Conn.SetProp(prEnableFMTBCD, Variant(s.EnableFMTBCD));
    TMySQLLoader loader;
    loader.SetConnection(&Conn);
    loader.SetTableName(table);
    loader.CreateColumns();
    ASSERT_EQ(loader.Columns().Count(), 4);
    loader.Prepare();
    int32_t row = 0;
    for (bool asText : {false, true}) {
      ++id;
      ++row;
      auto value = [asText](const char* v) {
        return asText ? Variant(AnsiToUnicode(v)) : Variant(StrToBcd(v));
      };
      loader.PutColumnData(0, row, Variant(id));
      loader.PutColumnData(1, row, value(d));
      loader.PutColumnData(2, row, value(m));
      loader.PutColumnData(3, row, value(c));
      expected.push_back(std::to_string(id) + "|" + d + "|" + m + "|" + c);
    }
    loader.DoLoad();
    loader.Finish();
  }
  EXPECT_EQ(Rows("SELECT id, CAST(d AS CHAR), CAST(m AS CHAR), CAST(c AS CHAR) FROM " + t +
                 " ORDER BY id"),
            expected);
}

INSTANTIATE_TEST_SUITE_P(Modes, MyLoaderValuesServer,
                         ::testing::Values(test::amDirect, test::amClient, test::amEmbedded),
                         [](const auto& info) { return test::AccessModeName(info.param); });

}  // namespace
}  // namespace nx
