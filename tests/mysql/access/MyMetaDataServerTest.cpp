// The generic metadata provider answering from the server: a provider whose
// record set is the MySQL record set fills the tables layout from the
// server's catalog, row by row through the record helpers, in Direct,
// client-library and embedded mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mysql/access/MyAccessServer.h"

namespace nx {
namespace {

using test::AccessServerTest;
using test::Exec;

// Tables of the current database (or of the TABLE_SCHEMA restriction)
// whose names are LIKE the TABLE_NAME restriction; TABLE_TYPE 1 for a base
// table, 2 for a view, 4 otherwise.
class TMyTablesMetaData : public TNxMetaData {
 public:
  int32_t Queries = 0;

 protected:
  std::unique_ptr<TNxRecordSet> CreateRecordSet() override {
    return NewRecordSet(&TMySQLRecordSet::StaticClass());
  }

  TData* GetTables(const TStringList* Restrictions) override {
    FRecordSet->SetSQL(
        u"SELECT TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, CASE TABLE_TYPE WHEN 'BASE TABLE' "
        u"THEN 1 WHEN 'VIEW' THEN 2 ELSE 4 END FROM information_schema.TABLES WHERE "
        u"TABLE_SCHEMA = IFNULL(:s, DATABASE()) AND TABLE_NAME LIKE IFNULL(:n, '%') "
        u"ORDER BY TABLE_NAME");
    TParamDescs& params = FRecordSet->GetCommand()->Params();
    const char* names[] = {"TABLE_SCHEMA", "TABLE_NAME"};
    for (int32_t i = 0; i < 2; ++i) {
      const std::string value = Restrictions ? Restrictions->Values(names[i]) : "";
      params[i]->SetDataType(dcWideText);
      if (value.empty())
        params[i]->SetNull(true);
      else
        params[i]->SetValue(Variant(AnsiToUnicode(value)));
    }
    FRecordSet->Open();
    ++Queries;
    BeginLayout();
    CreateTablesFields();
    EndLayout();
    FMemDataHelper->AllocBuffer();
    FRecordSetHelper->AllocBuffer();
    int32_t recNo = 0;
    while (FRecordSetHelper->NextRecord()) {
      FMemDataHelper->InitRecord();
      FMemDataHelper->SetFieldValue(1, Variant(++recNo));
      for (int32_t i = 1; i <= 4; ++i)
        FMemDataHelper->SetFieldValue(i + 1, FRecordSetHelper->GetFieldValue(i));
      FMemDataHelper->AppendRecord();
    }
    FMemData->SetToBegin();
    return FMemData.get();
  }
};

// The rows of a result, each its values joined by "|" ("NULL" for null).
std::vector<std::string> Rows(TData& Data) {
  std::vector<std::string> rows;
  TDataHelper helper(Data);
  helper.AllocBuffer();
  while (helper.NextRecord()) {
    std::string row;
    for (int32_t i = 1; i <= Data.Fields().Count(); ++i) {
      if (i > 1) row += '|';
      const Variant v = helper.GetFieldValue(i);
      row += v.IsClear() ? std::string("NULL") : v.AsString();
    }
    rows.push_back(row);
  }
  return rows;
}

class MyMetaDataServer : public AccessServerTest {};

TEST_P(MyMetaDataServer, TablesLayoutFilledFromTheCatalog) {
  const std::string mode = test::AccessModeName(GetParam());
  // A name of 64 characters fills what the server allows; the layout's
  // text holds it whole.
  const std::u16string a = Object("TABLE", "md_a");
  const std::u16string longName =
      Object("TABLE", "md_l" + std::string(64 - 5 - mode.size(), 'x'));
  const std::u16string view = Object("VIEW", "md_v");
  Exec(Conn, u"CREATE TABLE " + a + u" (id INT)");
  Exec(Conn, u"CREATE TABLE " + longName + u" (id INT)");
  Exec(Conn, u"CREATE VIEW " + view + u" AS SELECT id FROM " + a);
  ASSERT_EQ(longName.size(), 64u);
  Variant db;
  Conn.GetProp(prDatabase, db);
  const std::string schema = UnicodeToAnsi(db.AsUString());

  TMyTablesMetaData m;
  TStringList restrictions;
  restrictions.SetValues("TABLE_NAME", "md\\_%\\_" + mode);
  TData* d = m.GetMetaData(&Conn, Conn.GetInternalTransaction(), u" Tables ", &restrictions);
  ASSERT_EQ(d, &m.MemData());
  const std::string prefix = "|def|" + schema + "|";
  EXPECT_EQ(Rows(*d), (std::vector<std::string>{"1" + prefix + UnicodeToAnsi(a) + "|1",
                                                "2" + prefix + UnicodeToAnsi(longName) + "|1",
                                                "3" + prefix + UnicodeToAnsi(view) + "|2"}));
  TNxRecordSet& rs = m.RecordSet();
  EXPECT_EQ(rs.GetConnection(), &Conn);
  EXPECT_TRUE(rs.FetchAllRows());
  EXPECT_FALSE(rs.FlatBuffers());

  // The next question rebuilds the result: one table, named by schema and
  // name; a schema without tables gives none.
  restrictions.SetValues("TABLE_SCHEMA", schema);
  restrictions.SetValues("TABLE_NAME", UnicodeToAnsi(view));
  d = m.GetMetaData(&Conn, nullptr, u"tables", &restrictions);
  EXPECT_EQ(Rows(*d), (std::vector<std::string>{"1" + prefix + UnicodeToAnsi(view) + "|2"}));
  restrictions.SetValues("TABLE_SCHEMA", "md_no_such_schema");
  d = m.GetMetaData(&Conn, nullptr, u"TABLES", &restrictions);
  EXPECT_TRUE(Rows(*d).empty());
  EXPECT_EQ(m.Queries, 3);

  // The base's own kinds come from the store; the record set is closed.
  d = m.GetMetaData(&Conn, nullptr, u"MetaDataKinds", nullptr);
  EXPECT_FALSE(rs.Active());
  EXPECT_EQ(Rows(*d).size(), 10u);
  EXPECT_EQ(m.Queries, 3);
}

INSTANTIATE_TEST_SUITE_P(Modes, MyMetaDataServer,
                         ::testing::Values(test::amDirect, test::amClient, test::amEmbedded),
                         [](const auto& info) { return test::AccessModeName(info.param); });

}  // namespace
}  // namespace nx
