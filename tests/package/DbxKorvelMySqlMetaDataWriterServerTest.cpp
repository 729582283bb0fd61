// The MySQL metadata writer's scripts on the test server, over each road to
// the server (the registry drivers of the driver library and the reference
// client): the writer from the package's registration, the table and its
// columns read through the reader, changed as the framework changes them,
// the script run statement by statement, and the table read back.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "MetaDataTestSupport.h"
#include "ServerRoads.h"
#include "package/DbxKorvelMySql.h"
#include "package/DbxKorvelMySqlMetaDataWriter.h"
#include "platform/SysUtils.h"
#include "platform/framework/DBXMetaData.h"
#include "platform/framework/Packages.h"
#include "support/ServerEnv.h"

namespace nx {
namespace {

namespace CI = TDBXColumnsIndex;

const std::string kDatabase = "nx_mdw_" + std::to_string(getpid());
// A second database, the connection's default in some tests.
const std::string kOtherDatabase = kDatabase + "_other";

const char* const kFixture[] = {
    "DROP DATABASE IF EXISTS @DB@",
    "CREATE DATABASE @DB@ CHARACTER SET latin1",
    "USE @DB@",
    "SET NAMES utf8mb4",
    "CREATE TABLE parent (id INT NOT NULL PRIMARY KEY, code VARCHAR(10) DEFAULT 'it''s') "
    "ENGINE=InnoDB",
    "CREATE TABLE child (id INT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY, name VARCHAR(20), "
    "pid INT, big INT UNSIGNED, KEY ix_name (name), "
    "CONSTRAINT fk_parent FOREIGN KEY (pid) REFERENCES parent (id)) ENGINE=InnoDB",
    "CREATE TABLE conv (id INT NOT NULL PRIMARY KEY, a INT, b VARCHAR(10), c INT, "
    "d VARCHAR(10)) ENGINE=InnoDB",
    "INSERT INTO parent VALUES (1, 'x')",
    "INSERT INTO child (name, pid, big) VALUES ('n', 1, 4000000000)",
    "INSERT INTO conv VALUES (1, 42, '17', 2024, '12.50')",
};

// A writer that re-creates a changed table instead of altering it.
class TReplacingWriter : public TDBXKorvelMySqlMetaDataWriter {
 public:
  int32_t GetAlterTableSupport() override { return 0; }
};

// The statements of a script, as the framework runs them one after the
// other; comment lines and blank lines are no statements.
std::vector<std::string> Statements(const std::string& script) {
  std::vector<std::string> statements;
  std::string statement;
  size_t at = 0;
  while (at < script.size()) {
    size_t end = script.find('\n', at);
    if (end == std::string::npos) end = script.size();
    const std::string line = script.substr(at, end - at);
    at = end + 1;
    if (statement.empty() && (line.empty() || line.rfind("-- ", 0) == 0)) continue;
    statement += line + "\n";
    if (!line.empty() && line.back() == ';') {
      statements.push_back(statement);
      statement.clear();
    }
  }
  EXPECT_EQ(statement, "") << "unterminated statement";
  return statements;
}

class MetaDataWriterServerTest : public test::ServerTest,
                                 public testing::WithParamInterface<test::TServerRoadKind> {
 protected:
  static void SetUpTestSuite() { FPackage = LoadPackage(NX_PACKAGE_FILE); }
  static void TearDownTestSuite() { FPackage.reset(); }

  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const test::ServerEnv& env = Env();
    ASSERT_TRUE(FClient.connect(env.Host, env.Port, env.Main.User, env.Main.Password, ""))
        << FClient.lastError();
    for (std::string sql : kFixture) {
      if (size_t at = sql.find("@DB@"); at != std::string::npos) sql.replace(at, 4, kDatabase);
      ASSERT_TRUE(FClient.exec(sql)) << FClient.lastError() << "\n" << sql;
    }
    FRoad = test::OpenServerRoad(GetParam(), kDatabase);
    FContext = &FRoad->Context();
  }

  void TearDown() override {
    FRoad.reset();
    if (!FClient.connected()) return;
    FClient.exec("DROP DATABASE IF EXISTS " + kDatabase);
    FClient.exec("DROP DATABASE IF EXISTS " + kOtherDatabase);
  }

  // The writer as the framework creates it for the product.
  std::unique_ptr<TDBXBaseMetaDataWriter> NewWriter() {
    std::unique_ptr<TDBXMetaDataWriter> w = TDBXMetaDataWriterFactory::CreateWriter(u"KorvelMySQL");
    std::unique_ptr<TDBXBaseMetaDataWriter> writer(dynamic_cast<TDBXBaseMetaDataWriter*>(w.get()));
    if (writer) w.release();
    EXPECT_NE(writer, nullptr);
    if (writer) writer->SetContext(FContext);
    return writer;
  }

  // The script of a change to table; each statement is run in turn.
  std::string Alter(TDBXBaseMetaDataWriter& writer, const std::u16string& table,
                    const std::function<void(TDBXStorageTable&, TDBXStorageTable&)>& change) {
    TDBXBaseMetaDataReader& reader = *writer.GetMetaDataReader();
    TDBXStorageTablePtr item = TDBXBaseMetaDataWriter::MakeStorage(
        *reader.FetchTables(AnsiToUnicode(kDatabase), u"", table, u"TABLE"));
    TDBXStorageTablePtr parts = TDBXBaseMetaDataWriter::MakeStorage(
        *reader.FetchColumns(AnsiToUnicode(kDatabase), u"", table));
    EXPECT_EQ(item->RowCount(), 1);
    change(*item, *parts);
    std::u16string script;
    writer.MakeSqlAlter(script, *item, *parts);
    const std::string text = UnicodeToAnsi(script);
    Run(text);
    return text;
  }

  // Runs the statements of a script through the road.
  void Run(const std::string& script) {
    for (const std::string& statement : Statements(script)) {
      try {
        FRoad->Execute(statement);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what() << "\n" << statement;
      }
    }
  }

  // The values of one column of a query, NULL as "NULL".
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> values;
    auto rows = FClient.query(sql);
    EXPECT_TRUE(rows) << FClient.lastError() << "\n" << sql;
    if (rows)
      for (const auto& row : *rows) values.push_back(row[0] ? *row[0] : "NULL");
    return values;
  }

  std::vector<std::string> Columns(const std::string& table) {
    return Column("SELECT COLUMN_NAME FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = '" +
                  kDatabase + "' AND TABLE_NAME = '" + table + "' ORDER BY ORDINAL_POSITION");
  }
  // index:column of every index of table.
  std::vector<std::string> Indexes(const std::string& table) {
    return Column("SELECT CONCAT(INDEX_NAME, ':', COLUMN_NAME) FROM INFORMATION_SCHEMA.STATISTICS "
                  "WHERE TABLE_SCHEMA = '" + kDatabase + "' AND TABLE_NAME = '" + table +
                  "' ORDER BY INDEX_NAME, SEQ_IN_INDEX");
  }
  // name:column>table.column of every foreign key of the database.
  std::vector<std::string> ForeignKeys() {
    return Column("SELECT CONCAT(CONSTRAINT_NAME, ':', TABLE_NAME, '.', COLUMN_NAME, '>', "
                  "REFERENCED_TABLE_NAME, '.', REFERENCED_COLUMN_NAME) FROM "
                  "INFORMATION_SCHEMA.KEY_COLUMN_USAGE WHERE TABLE_SCHEMA = '" + kDatabase +
                  "' AND REFERENCED_TABLE_NAME IS NOT NULL ORDER BY 1");
  }

  static int32_t Find(TDBXStorageTable& parts, std::u16string_view name) {
    for (int32_t i = 0; i < parts.RowCount(); ++i)
      if (parts.Row(i).GetString(CI::ColumnName) == name) return i;
    ADD_FAILURE() << "no column " << UnicodeToAnsi(name);
    return 0;
  }

  static inline std::unique_ptr<TPackageModule> FPackage;
  test::RefClient FClient;  // sets the fixture up and reads it back
  std::unique_ptr<test::TServerRoad> FRoad;
  TDBXProviderContext* FContext = nullptr;  // the road's
};

using Strings = std::vector<std::string>;

// A script as the writer writes it for the test database, written with "@"
// for the database's quoted name.
std::string Golden(std::string_view text) {
  std::string out;
  for (char c : text) out += c == '@' ? "`" + kDatabase + "`" : std::string(1, c);
  return out;
}

// The one ALTER TABLE statement of child: its index dropped before the
// column clauses and added after them. Its foreign key, which keeps its
// column, stays in place with the index that serves it.
const char* const kChildAlter = "\nALTER TABLE @.`child` \n";
const char* const kChildDrops = "  DROP INDEX `ix_name`";
const char* const kChildAdds = ",\n  ADD INDEX `ix_name` (`name`);\n\n";
// The ALTER TABLE statement of parent: the foreign key of child that
// references it stays in place, and so does the primary key it needs.
const char* const kParentAlter = "\nALTER TABLE @.`parent` \n";

TEST_P(MetaDataWriterServerTest, IndexedColumnRenamed) {
  auto writer = NewWriter();
  ASSERT_NE(writer, nullptr);
  const std::string script = Alter(*writer, u"child", [](TDBXStorageTable&, TDBXStorageTable& parts) {
    parts.SetString(Find(parts, u"name"), CI::ColumnName, u"title");
  });
  EXPECT_EQ(script, Golden(std::string(kChildAlter) + kChildDrops +
                           ",\n  CHANGE COLUMN `name` `title` varchar(20) CHARACTER SET latin1 "
                           "COLLATE latin1_swedish_ci NULL,\n"
                           "  ADD INDEX `ix_name` (`title`);\n\n"));
  EXPECT_EQ(Columns("child"), (Strings{"id", "title", "pid", "big"}));
  EXPECT_EQ(Indexes("child"), (Strings{"fk_parent:pid", "ix_name:title", "PRIMARY:id"}));
  EXPECT_EQ(ForeignKeys(), (Strings{"fk_parent:child.pid>parent.id"}));
}

TEST_P(MetaDataWriterServerTest, ForeignKeyColumnDropped) {
  auto writer = NewWriter();
  ASSERT_NE(writer, nullptr);
  const std::string script = Alter(*writer, u"child", [](TDBXStorageTable&, TDBXStorageTable& parts) {
    parts.DeleteRow(Find(parts, u"pid"));
  });
  // The index and the foreign key share the name.
  const std::string lost =
      "-- The constraint: fk_parent could not be recreated, because the column: pid was dropped.\n";
  EXPECT_EQ(script, Golden(std::string(kChildAlter) +
                           "  DROP FOREIGN KEY `fk_parent`,\n"
                           "  DROP INDEX `fk_parent`,\n"
                           "  DROP INDEX `ix_name`,\n"
                           "  DROP `pid`,\n  ADD INDEX `ix_name` (`name`);\n\n" +
                           lost + lost));
  EXPECT_EQ(Columns("child"), (Strings{"id", "name", "big"}));
  EXPECT_EQ(Indexes("child"), (Strings{"ix_name:name", "PRIMARY:id"}));
  EXPECT_EQ(ForeignKeys(), Strings{});
}

TEST_P(MetaDataWriterServerTest, ReferencedTableRenamed) {
  auto writer = NewWriter();
  ASSERT_NE(writer, nullptr);
  const std::string script = Alter(*writer, u"parent", [](TDBXStorageTable& item, TDBXStorageTable&) {
    item.SetString(0, CI::TableName, u"parent2");
  });
  EXPECT_EQ(script, Golden(std::string(kParentAlter) + "  RENAME @.`parent2`;\n\n"));
  EXPECT_EQ(Columns("parent"), Strings{});
  EXPECT_EQ(Indexes("parent2"), (Strings{"PRIMARY:id"}));
  EXPECT_EQ(ForeignKeys(), (Strings{"fk_parent:child.pid>parent2.id"}));
}

// A foreign key whose columns are renamed, on either side, stays in place:
// the server carries the new names into it; nothing drops or re-adds it.
TEST_P(MetaDataWriterServerTest, ForeignKeysFollowRenamedColumns) {
  struct {
    std::u16string Table, Column, Renamed;
    Strings Keys;
  } const cases[] = {
      {u"child", u"pid", u"parent_id", {"fk_parent:child.parent_id>parent.id"}},
      {u"parent", u"id", u"pk", {"fk_parent:child.parent_id>parent.pk"}},
  };
  auto writer = NewWriter();
  ASSERT_NE(writer, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(UnicodeToAnsi(c.Table + u"." + c.Column));
    const std::string script =
        Alter(*writer, c.Table, [&](TDBXStorageTable&, TDBXStorageTable& parts) {
          parts.SetString(Find(parts, c.Column), CI::ColumnName, c.Renamed);
        });
    EXPECT_EQ(script.find("FOREIGN KEY"), std::string::npos) << script;
    EXPECT_EQ(ForeignKeys(), c.Keys);
  }
  EXPECT_EQ(Indexes("child"), (Strings{"fk_parent:parent_id", "ix_name:name", "PRIMARY:id"}));
  EXPECT_EQ(Indexes("parent"), (Strings{"PRIMARY:pk"}));
  EXPECT_EQ(Column("SELECT CONCAT(c.name, ':', p.code) FROM " + kDatabase + ".child c JOIN " +
                   kDatabase + ".parent p ON p.pk = c.parent_id"),
            Strings{"n:x"});
}

TEST_P(MetaDataWriterServerTest, NoChangeLeavesTheAutoIncrementKeyAlone) {
  auto writer = NewWriter();
  ASSERT_NE(writer, nullptr);
  const std::string script = Alter(*writer, u"child", [](TDBXStorageTable&, TDBXStorageTable&) {});
  EXPECT_EQ(script, Golden(std::string(kChildAlter) + kChildDrops + kChildAdds));
  EXPECT_EQ(Indexes("child"), (Strings{"fk_parent:pid", "ix_name:name", "PRIMARY:id"}));
  EXPECT_EQ(ForeignKeys(), (Strings{"fk_parent:child.pid>parent.id"}));
  EXPECT_EQ(Column("SELECT EXTRA FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = '" +
                   kDatabase + "' AND TABLE_NAME = 'child' AND COLUMN_NAME = 'id'"),
            Strings{"auto_increment"});
}

TEST_P(MetaDataWriterServerTest, UnsignedValueKeptThroughRename) {
  auto writer = NewWriter();
  ASSERT_NE(writer, nullptr);
  const std::string script = Alter(*writer, u"child", [](TDBXStorageTable&, TDBXStorageTable& parts) {
    parts.SetString(Find(parts, u"big"), CI::ColumnName, u"huge");
  });
  EXPECT_EQ(script, Golden(std::string(kChildAlter) + kChildDrops +
                           ",\n  CHANGE COLUMN `big` `huge` int unsigned NULL" + kChildAdds));
  EXPECT_EQ(Column("SELECT huge FROM " + kDatabase + ".child"), Strings{"4000000000"});
}

TEST_P(MetaDataWriterServerTest, UnicodeColumnAddedHoldsAnEmoji) {
  auto writer = NewWriter();
  ASSERT_NE(writer, nullptr);
  const std::string script = Alter(*writer, u"child", [](TDBXStorageTable&, TDBXStorageTable& parts) {
    const int32_t row = parts.InsertRow({});
    TDBXWritableValue v;
    for (auto [ordinal, text] : {std::pair{CI::CatalogName, u"" }, {CI::ColumnName, u"emo"},
                                 {CI::TypeName, u"varchar"}, {CI::Precision, u"10"}}) {
      v.SetString(text);
      parts.SetValue(row, ordinal, v);
    }
    v.SetBoolean(true);
    parts.SetValue(row, CI::IsUnicode, v);
  });
  EXPECT_EQ(script, Golden(std::string(kChildAlter) + kChildDrops +
                           ",\n  ADD `emo` varchar(10) CHARACTER SET utf8mb4" + kChildAdds));
  // Stored through the road, read back through it and by the reference
  // client.
  FRoad->Execute("UPDATE " + kDatabase + ".child SET emo = '\xF0\x9F\x98\x80'");
  EXPECT_EQ(test::ReadAll(*FContext->ExecuteQuery(AnsiToUnicode("SELECT emo FROM " + kDatabase +
                                                                ".child"),
                                                  {}, {})),
            (std::vector<test::TCells>{{u"\U0001F600"}}));
  EXPECT_EQ(Column("SELECT emo FROM " + kDatabase + ".child"), Strings{"\xF0\x9F\x98\x80"});
}

TEST_P(MetaDataWriterServerTest, DefaultWithAQuoteKept) {
  auto writer = NewWriter();
  ASSERT_NE(writer, nullptr);
  const std::string script = Alter(*writer, u"parent", [](TDBXStorageTable&, TDBXStorageTable& parts) {
    parts.SetString(Find(parts, u"code"), CI::ColumnName, u"code2");
  });
  EXPECT_EQ(script, Golden(std::string(kParentAlter) +
                           "  CHANGE COLUMN `code` `code2` varchar(10) CHARACTER SET latin1 "
                           "COLLATE latin1_swedish_ci NULL DEFAULT 'it''s';\n\n"));
  EXPECT_EQ(Column("SELECT COLUMN_DEFAULT FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = '" +
                   kDatabase + "' AND TABLE_NAME = 'parent' AND COLUMN_NAME = 'code2'"),
            Strings{"'it''s'"});
}

TEST_P(MetaDataWriterServerTest, ReplacementCopiesWithCasts) {
  TReplacingWriter writer;
  writer.Open();
  writer.SetContext(FContext);
  const std::string script = Alter(writer, u"conv", [](TDBXStorageTable&, TDBXStorageTable& parts) {
    struct {
      std::u16string Column, Type, Precision, Scale;
    } const changes[] = {{u"a", u"varchar", u"10", u"0"},
                         {u"b", u"int", u"10", u"0"},
                         {u"c", u"year", u"4", u"0"},
                         {u"d", u"decimal", u"10", u"2"}};
    for (const auto& c : changes) {
      const int32_t row = Find(parts, c.Column);
      parts.SetString(row, CI::TypeName, c.Type);
      parts.SetString(row, CI::Precision, c.Precision);
      parts.SetString(row, CI::Scale, c.Scale);
    }
  });
  // The old table goes once the new one holds its rows and key: one
  // statement creates it with them.
  EXPECT_EQ(script, Golden("\n\nCREATE TABLE @.`TEMP_conv` (\n"
                           "  `id` int NOT NULL,\n"
                           "  `a` varchar(10),\n"
                           "  `b` int,\n"
                           "  `c` year,\n"
                           "  `d` decimal(10, 2),\n"
                           "  PRIMARY KEY (`id`)\n"
                           ")\n"
                           "  SELECT `id`,CAST(`a` AS varchar(10)) AS `a`,CAST(`b` AS int) AS `b`,"
                           "`c` AS `c`,CAST(`d` AS decimal(10, 2)) AS `d` FROM @.`conv`;\n\n"
                           "ALTER TABLE @.`conv` DROP PRIMARY KEY;\n"
                           "DROP TABLE @.`conv`;\n"
                           "RENAME TABLE @.`TEMP_conv` TO @.`conv`;\n\n"));
  auto rows = FClient.query("SELECT id, a, b, c, d FROM " + kDatabase + ".conv");
  ASSERT_TRUE(rows) << FClient.lastError();
  ASSERT_EQ(rows->size(), 1u);
  Strings values;
  for (const auto& v : (*rows)[0]) values.push_back(v ? *v : "NULL");
  EXPECT_EQ(values, (Strings{"1", "42", "17", "2024", "12.50"}));
  EXPECT_EQ(Column("SELECT CONCAT(COLUMN_NAME, ' ', COLUMN_TYPE) FROM INFORMATION_SCHEMA.COLUMNS "
                   "WHERE TABLE_SCHEMA = '" + kDatabase + "' AND TABLE_NAME = 'conv' ORDER BY "
                   "ORDINAL_POSITION"),
            (Strings{"id int(11)", "a varchar(10)", "b int(11)", "c year(4)", "d decimal(10,2)"}));
  EXPECT_EQ(Indexes("conv"), (Strings{"PRIMARY:id"}));
}

// The primary key of the auto-increment column stays with the table through
// each way of renaming it: inside ALTER TABLE, by RENAME TABLE, and by
// re-creating the table under the new name.
TEST_P(MetaDataWriterServerTest, AutoIncrementTableRenamedKeepsItsKey) {
  auto altering = NewWriter();
  ASSERT_NE(altering, nullptr);
  class TRenamingWriter : public TDBXKorvelMySqlMetaDataWriter {
   public:
    int32_t GetAlterTableSupport() override { return 0x2FEC; }
  } renaming;
  TReplacingWriter replacing;
  struct {
    const char* Name;
    TDBXBaseMetaDataWriter* Writer;
    std::u16string From, To;
  } const cases[] = {{"alter_table", altering.get(), u"child", u"child2"},
                     {"rename_table", &renaming, u"child2", u"child3"},
                     {"replacement", &replacing, u"child3", u"child4"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Writer != altering.get()) {
      c.Writer->Open();
      c.Writer->SetContext(FContext);
    }
    const std::string script = Alter(*c.Writer, c.From, [&](TDBXStorageTable& item, TDBXStorageTable&) {
      item.SetString(0, CI::TableName, c.To);
    });
    EXPECT_EQ(script.find("PRIMARY"), std::string::npos) << script;
    const std::string table = UnicodeToAnsi(c.To);
    EXPECT_EQ(Columns(UnicodeToAnsi(c.From)), Strings{});
    EXPECT_EQ(Indexes(table), (Strings{"fk_parent:pid", "ix_name:name", "PRIMARY:id"}));
    EXPECT_EQ(ForeignKeys(), (Strings{"fk_parent:" + table + ".pid>parent.id"}));
    EXPECT_EQ(Column("SELECT CONCAT(id, ':', name) FROM " + kDatabase + "." + table),
              Strings{"1:n"});
  }
}

// The statements name the altered table's database, whichever database the
// connection is in; a table of the same name in that one is left alone.
TEST_P(MetaDataWriterServerTest, ReplacementStaysInTheTablesDatabase) {
  for (const std::string& sql :
       {"CREATE DATABASE " + kOtherDatabase, "CREATE TABLE " + kOtherDatabase + ".TEMP_conv (x INT)",
        "USE " + kOtherDatabase})
    FRoad->Execute(sql);
  TReplacingWriter writer;
  writer.Open();
  writer.SetContext(FContext);
  Alter(writer, u"conv", [](TDBXStorageTable&, TDBXStorageTable& parts) {
    parts.SetString(Find(parts, u"a"), CI::ColumnName, u"a2");
  });
  EXPECT_EQ(Columns("conv"), (Strings{"id", "a2", "b", "c", "d"}));
  EXPECT_EQ(Column("SELECT a2 FROM " + kDatabase + ".conv"), Strings{"42"});
  EXPECT_EQ(Column("SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = '" +
                   kOtherDatabase + "'"),
            Strings{"TEMP_conv"});
}

// The primary key of a table with an auto-increment column is neither
// dropped nor re-created; the writer asks the server's columns.
TEST_P(MetaDataWriterServerTest, HasAutoIncrementColumnOfRealTables) {
  auto created = NewWriter();
  auto* writer = dynamic_cast<TDBXKorvelMySqlMetaDataWriter*>(created.get());
  ASSERT_NE(writer, nullptr);
  struct {
    std::u16string Catalog, Table;
    bool AutoIncrement;
  } const cases[] = {{AnsiToUnicode(kDatabase), u"child", true},
                     {AnsiToUnicode(kDatabase), u"parent", false},
                     {u"", u"conv", false},  // the connection's database
                     {u"server/" + AnsiToUnicode(kDatabase), u"child", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(UnicodeToAnsi(c.Catalog + u" " + c.Table));
    TDBXStorageTablePtr indexes = TDBXBaseMetaDataWriter::MakeStorage(
        *writer->GetMetaDataReader()->FetchIndexes(c.Catalog, u"", c.Table));
    ASSERT_GE(indexes->RowCount(), 1);
    const TDBXStorageRow& primary = indexes->Row(indexes->RowCount() - 1);  // "PRIMARY" sorts last
    ASSERT_EQ(primary.GetString(3), u"PRIMARY");
    EXPECT_EQ(writer->HasAutoIncrementColumn(primary), c.AutoIncrement);
    std::u16string drop;
    writer->MakeSqlDropIndex(drop, primary);
    EXPECT_EQ(drop.empty(), c.AutoIncrement) << UnicodeToAnsi(drop);
  }
}

// Passes everything on to another context, noting the transaction calls,
// except that the index-columns read asks for a table the server does not
// have.
class TFailingIndexReadContext : public TDBXProviderContext {
 public:
  explicit TFailingIndexReadContext(TDBXProviderContext& inner) : FInner(inner) {}
  TDBXTablePtr ExecuteQuery(const std::u16string& sql, const std::vector<std::u16string>& names,
                            const std::vector<TDBXParameterValue>& values) override {
    std::u16string text = sql;
    const std::u16string table = u"INFORMATION_SCHEMA.STATISTICS";
    if (size_t at = text.find(table); at != text.npos && text.find(u"SEQ_IN_INDEX") != text.npos)
      text.replace(at, table.size(), u"INFORMATION_SCHEMA.NO_SUCH_TABLE");
    return FInner.ExecuteQuery(text, names, values);
  }
  std::u16string GetVendorProperty(const std::u16string& name) override {
    return FInner.GetVendorProperty(name);
  }
  void StartTransaction() override {
    Log += "start;";
    FInner.StartTransaction();
  }
  void Commit() override {
    Log += "commit;";
    FInner.Commit();
  }
  void Rollback() override {
    Log += "rollback;";
    FInner.Rollback();
  }
  std::string Log;

 private:
  TDBXProviderContext& FInner;
};

TEST_P(MetaDataWriterServerTest, AFailingIndexReadRollsTheTransactionBack) {
  auto writer = NewWriter();
  ASSERT_NE(writer, nullptr);
  TFailingIndexReadContext failing(*FContext);
  writer->SetContext(&failing);
  TDBXBaseMetaDataReader& reader = *writer->GetMetaDataReader();
  TDBXStorageTablePtr item = TDBXBaseMetaDataWriter::MakeStorage(
      *reader.FetchTables(AnsiToUnicode(kDatabase), u"", u"child", u"TABLE"));
  TDBXStorageTablePtr parts = TDBXBaseMetaDataWriter::MakeStorage(
      *reader.FetchColumns(AnsiToUnicode(kDatabase), u"", u"child"));
  parts->SetString(Find(*parts, u"name"), CI::ColumnName, u"title");
  std::u16string script;
  try {
    writer->MakeSqlAlter(script, *item, *parts);
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("NO_SUCH_TABLE"), std::string::npos) << e.what();
  }
  EXPECT_EQ(failing.Log, "start;rollback;");
  EXPECT_EQ(script, u"");
  // The connection is out of the transaction and still serves statements.
  test::TCells row = test::ReadAll(*FContext->ExecuteQuery(u"SELECT @@in_transaction", {}, {})).at(0);
  EXPECT_EQ(row.at(0), u"0");
  EXPECT_EQ(Columns("child"), (Strings{"id", "name", "pid", "big"}));
}

// Renaming every column keeps each whole type: fractional seconds, value
// lists, precision, scale and sign of floating-point types, and the
// character set; in an ALTER TABLE and in a re-created table.
TEST_P(MetaDataWriterServerTest, RenamedColumnsKeepTheirWholeTypes) {
  const char* const columns[] = {"dt", "tm", "en", "fl", "db", "l1"};
  auto declared = [&](const std::string& table, const char* suffix) {
    Strings types;
    for (const char* c : columns)
      for (const std::string& t :
           Column("SELECT CONCAT(COLUMN_TYPE, ' ', COALESCE(CHARACTER_SET_NAME, '-')) FROM "
                  "INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = '" + kDatabase +
                  "' AND TABLE_NAME = '" + table + "' AND COLUMN_NAME = '" + c + suffix + "'"))
        types.push_back(t);
    return types;
  };
  const std::string values =
      "SELECT CONCAT_WS('|', CAST(dt%1 AS CHAR), CAST(tm%1 AS CHAR), en%1, fl%1, db%1, HEX(l1%1)) "
      "FROM %2";
  auto read = [&](const std::string& table, const char* suffix) {
    std::string sql = values;
    for (size_t at; (at = sql.find("%1")) != std::string::npos;) sql.replace(at, 2, suffix);
    sql.replace(sql.find("%2"), 2, kDatabase + "." + table);
    return Column(sql);
  };
  TReplacingWriter replacing;
  replacing.Open();
  replacing.SetContext(FContext);
  auto altering = NewWriter();
  ASSERT_NE(altering, nullptr);
  struct TCase {
    const char* Table;
    TDBXBaseMetaDataWriter* Writer;
  };
  for (const TCase& c : {TCase{"typed_alter", altering.get()}, TCase{"typed_copy", &replacing}}) {
    SCOPED_TRACE(c.Table);
    const std::string table = c.Table;
    ASSERT_TRUE(FClient.exec(
        "CREATE TABLE " + kDatabase + "." + table +
        " (id INT NOT NULL PRIMARY KEY, dt DATETIME(3), tm TIME(6), en ENUM('a','b''c'), "
        "fl FLOAT(7,3), db DOUBLE(10,2) UNSIGNED, l1 VARCHAR(10) CHARACTER SET latin1) "
        "DEFAULT CHARSET=utf8mb4 ENGINE=InnoDB"))
        << FClient.lastError();
    ASSERT_TRUE(FClient.exec("INSERT INTO " + kDatabase + "." + table +
                             " VALUES (1, '2020-01-02 03:04:05.123', '-838:59:58.123456', "
                             "'b''c', 1234.567, 12345678.91, 0xE9)"))
        << FClient.lastError();
    const Strings types = declared(table, "");
    const Strings before = read(table, "");
    ASSERT_EQ(types.size(), 6u);
    Alter(*c.Writer, AnsiToUnicode(table), [&](TDBXStorageTable&, TDBXStorageTable& parts) {
      for (const char* column : columns)
        parts.SetString(Find(parts, AnsiToUnicode(column)), CI::ColumnName,
                        AnsiToUnicode(std::string(column) + "2"));
    });
    EXPECT_EQ(declared(table, "2"), types);
    EXPECT_EQ(read(table, "2"), before);
    EXPECT_EQ(Indexes(table), Strings{"PRIMARY:id"});
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, MetaDataWriterServerTest, testing::ValuesIn(test::ServerRoads()),
                         test::RoadName);

// The framework runs a script statement by statement and stops at the first
// one the server refuses. Whichever statement that is, the altered table is
// left as it was: its columns, keys, foreign key and rows. In every mode,
// the embedded server's included; read back by the reference client where
// it reaches the server, else through the road.
class MetaDataWriterRefusalTest : public test::ServerTest,
                                  public testing::WithParamInterface<test::TServerRoadKind> {
 protected:
  static void SetUpTestSuite() { FPackage = LoadPackage(NX_PACKAGE_FILE); }
  static void TearDownTestSuite() { FPackage.reset(); }

  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    FEmbedded = GetParam().DriverName && GetParam().DriverName == SKorvelMySQLEmbedded;
    if (FEmbedded) {
      NX_REQUIRE_EMBEDDED_DATADIR();
    } else {
      ASSERT_TRUE(FClient.connect(Env().Host, Env().Port, Env().Main.User, Env().Main.Password, ""))
          << FClient.lastError();
    }
    FRoad = test::OpenServerRoad(GetParam(), FEmbedded ? "" : Env().Database);
    for (const std::string& sql :
         {"DROP DATABASE IF EXISTS " + kDatabase,
          "CREATE DATABASE " + kDatabase + " CHARACTER SET latin1",
          "CREATE TABLE " + kDatabase + ".keyparent (id INT NOT NULL PRIMARY KEY) ENGINE=InnoDB",
          "INSERT INTO " + kDatabase + ".keyparent VALUES (1)"})
      FRoad->Execute(sql);
  }

  // The table each case alters, made anew.
  void CreateKeyed() {
    for (const std::string& sql :
         {"DROP TABLE IF EXISTS " + kDatabase + ".keychild, " + kDatabase + ".keyed, " +
              kDatabase + ".TEMP_keyed",
          "CREATE TABLE " + kDatabase + ".keyed (id INT NOT NULL PRIMARY KEY, "
          "name VARCHAR(20), code VARCHAR(10), pid INT, KEY ix_name (name), "
          "UNIQUE KEY ux_code (code), CONSTRAINT fk_keyed FOREIGN KEY (pid) REFERENCES "
          "keyparent (id)) ENGINE=InnoDB",
          "INSERT INTO " + kDatabase + ".keyed VALUES (1, 'n', 'abc', 1), (2, 'm', 'def', NULL)",
          // A table whose foreign key references the altered one.
          "CREATE TABLE " + kDatabase + ".keychild (id INT NOT NULL PRIMARY KEY, kid INT, "
          "CONSTRAINT fk_keychild FOREIGN KEY (kid) REFERENCES keyed (id)) ENGINE=InnoDB",
          "INSERT INTO " + kDatabase + ".keychild VALUES (1, 2)"})
      FRoad->Execute(sql);
  }

  void TearDown() override {
    if (FRoad) FRoad->Execute("DROP DATABASE IF EXISTS " + kDatabase);
    FRoad.reset();
  }

  // The first refusal of the server, or "" when it ran every statement.
  std::string RunToTheFirstRefusal(const std::string& script) {
    for (const std::string& statement : Statements(script)) {
      try {
        FRoad->Execute(statement);
      } catch (const std::exception& e) {
        return e.what();
      }
    }
    return "";
  }

  // The definitions of the altered table and of the one that references
  // it, the altered table's rows, the foreign keys and the tables of the
  // database, as the server holds them.
  std::vector<std::string> Stored(const std::string& table) {
    const std::string sqls[] = {
        "SHOW CREATE TABLE " + kDatabase + "." + table,
        "SHOW CREATE TABLE " + kDatabase + ".keychild",
        "SELECT GROUP_CONCAT(CONCAT_WS(':', id, name, code, pid) ORDER BY id SEPARATOR '|') FROM " +
            kDatabase + "." + table,
        "SELECT GROUP_CONCAT(CONCAT(CONSTRAINT_NAME, ':', TABLE_NAME, '.', COLUMN_NAME, '>', "
        "REFERENCED_TABLE_NAME, '.', REFERENCED_COLUMN_NAME) ORDER BY CONSTRAINT_NAME, COLUMN_NAME SEPARATOR '|') FROM "
        "INFORMATION_SCHEMA.KEY_COLUMN_USAGE WHERE TABLE_SCHEMA = '" + kDatabase +
            "' AND REFERENCED_TABLE_NAME IS NOT NULL",
        "SELECT GROUP_CONCAT(TABLE_NAME ORDER BY TABLE_NAME SEPARATOR '|') FROM "
        "INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = '" + kDatabase + "'"};
    std::vector<std::string> stored;
    for (const std::string& sql : sqls) {
      const size_t column = sql[0] == 'S' && sql[1] == 'H' ? 1 : 0;
      if (FEmbedded) {
        const std::vector<test::TCells> rows =
            test::ReadAll(*FRoad->Context().ExecuteQuery(AnsiToUnicode(sql), {}, {}));
        stored.push_back(rows.size() == 1 && rows[0].at(column)
                             ? UnicodeToAnsi(*rows[0][column])
                             : "no row");
      } else {
        auto rows = FClient.query(sql);
        stored.push_back(rows && rows->size() == 1 && (*rows)[0].at(column)
                             ? *(*rows)[0][column]
                             : "no row: " + FClient.lastError());
      }
    }
    return stored;
  }

  static inline std::unique_ptr<TPackageModule> FPackage;
  bool FEmbedded = false;
  test::RefClient FClient;
  std::unique_ptr<test::TServerRoad> FRoad;
};

TEST_P(MetaDataWriterRefusalTest, ARefusedStatementLeavesTheTableAsItWas) {
  auto retype = [](std::u16string_view column, std::u16string type) {
    return [column, type](TDBXStorageTable& parts) {
      for (int32_t i = 0; i < parts.RowCount(); ++i)
        if (parts.Row(i).GetString(CI::ColumnName) == column) {
          parts.SetString(i, CI::TypeName, type);
          parts.SetString(i, CI::Precision, u"10");
        }
    };
  };
  struct {
    const char* Name;
    std::function<void(TDBXStorageTable&)> Change;
    // Only an ALTER TABLE statement can keep a foreign key through the
    // change: a re-created table gets its keys anew.
    bool AlterOnly = false;
  } const cases[] = {
      // The column change itself is refused: a column of that name exists.
      {"renamed_onto_another_column",
       [](TDBXStorageTable& parts) {
         for (int32_t i = 0; i < parts.RowCount(); ++i)
           if (parts.Row(i).GetString(CI::ColumnName) == u"name")
             parts.SetString(i, CI::ColumnName, u"code");
       }},
      // The rows cannot take the new type.
      {"rows_refuse_the_type", retype(u"code", u"int")},
      // The change is taken, the primary key re-created after it is
      // refused.
      {"primary_key_refuses_the_type", retype(u"id", u"text")},
      // The table's own foreign key cannot carry the new type.
      {"foreign_key_refuses_the_type", retype(u"pid", u"bigint"), true},
      // Nor can the foreign key of the table that references it.
      {"referencing_key_refuses_the_type", retype(u"id", u"bigint"), true},
  };
  // The writer's ALTER TABLE form, and a writer that re-creates the table.
  std::unique_ptr<TDBXMetaDataWriter> created = TDBXMetaDataWriterFactory::CreateWriter(u"KorvelMySQL");
  TReplacingWriter replacing;
  replacing.Open();
  struct TWriter {
    const char* Name;
    TDBXBaseMetaDataWriter* Writer;
  } const writers[] = {{"alter_table", dynamic_cast<TDBXBaseMetaDataWriter*>(created.get())},
                       {"replacement", &replacing}};
  for (const auto& [form, writer] : writers)
  for (const auto& c : cases) {
    if (c.AlterOnly && writer == &replacing) continue;
    SCOPED_TRACE(std::string(form) + " " + c.Name);
    CreateKeyed();
    const std::vector<std::string> before = Stored("keyed");
    ASSERT_NE(writer, nullptr);
    writer->SetContext(&FRoad->Context());
    TDBXBaseMetaDataReader& reader = *writer->GetMetaDataReader();
    TDBXStorageTablePtr item = TDBXBaseMetaDataWriter::MakeStorage(
        *reader.FetchTables(AnsiToUnicode(kDatabase), u"", u"keyed", u"TABLE"));
    TDBXStorageTablePtr parts = TDBXBaseMetaDataWriter::MakeStorage(
        *reader.FetchColumns(AnsiToUnicode(kDatabase), u"", u"keyed"));
    c.Change(*parts);
    std::u16string script;
    writer->MakeSqlAlter(script, *item, *parts);
    EXPECT_NE(RunToTheFirstRefusal(UnicodeToAnsi(script)), "") << UnicodeToAnsi(script);
    EXPECT_EQ(Stored("keyed"), before) << UnicodeToAnsi(script);
  }
}

std::vector<test::TServerRoadKind> EveryMode() {
  std::vector<test::TServerRoadKind> modes = test::ServerRoads();
  modes.push_back({"Embedded", SKorvelMySQLEmbedded.data()});
  return modes;
}

INSTANTIATE_TEST_SUITE_P(Modes, MetaDataWriterRefusalTest, testing::ValuesIn(EveryMode()),
                         test::RoadName);

}  // namespace
}  // namespace nx
