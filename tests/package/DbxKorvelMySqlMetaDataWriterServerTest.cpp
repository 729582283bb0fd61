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
#include <vector>

#include <unistd.h>

#include "ServerRoads.h"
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

  // Runs the statements of a script through the road; comment lines and
  // blank lines are no statements.
  void Run(const std::string& script) {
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
        try {
          FRoad->Execute(statement);
        } catch (const std::exception& e) {
          ADD_FAILURE() << e.what() << "\n" << statement;
        }
        statement.clear();
      }
    }
    EXPECT_EQ(statement, "") << "unterminated statement";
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

TEST_P(MetaDataWriterServerTest, IndexedColumnRenamed) {
  auto writer = NewWriter();
  ASSERT_NE(writer, nullptr);
  Alter(*writer, u"child", [](TDBXStorageTable&, TDBXStorageTable& parts) {
    parts.SetString(Find(parts, u"name"), CI::ColumnName, u"title");
  });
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
  EXPECT_NE(script.find("-- The constraint: fk_parent could not be recreated, because the "
                        "column: pid was dropped.\n"),
            std::string::npos)
      << script;
  EXPECT_EQ(Columns("child"), (Strings{"id", "name", "big"}));
  EXPECT_EQ(Indexes("child"), (Strings{"ix_name:name", "PRIMARY:id"}));
  EXPECT_EQ(ForeignKeys(), Strings{});
}

TEST_P(MetaDataWriterServerTest, ReferencedTableRenamed) {
  auto writer = NewWriter();
  ASSERT_NE(writer, nullptr);
  Alter(*writer, u"parent", [](TDBXStorageTable& item, TDBXStorageTable&) {
    item.SetString(0, CI::TableName, u"parent2");
  });
  EXPECT_EQ(Columns("parent"), Strings{});
  EXPECT_EQ(Indexes("parent2"), (Strings{"PRIMARY:id"}));
  EXPECT_EQ(ForeignKeys(), (Strings{"fk_parent:child.pid>parent2.id"}));
}

TEST_P(MetaDataWriterServerTest, NoChangeLeavesTheAutoIncrementKeyAlone) {
  auto writer = NewWriter();
  ASSERT_NE(writer, nullptr);
  const std::string script = Alter(*writer, u"child", [](TDBXStorageTable&, TDBXStorageTable&) {});
  EXPECT_EQ(script.find("PRIMARY"), std::string::npos) << script;
  EXPECT_EQ(script.find("\n;"), std::string::npos) << script;
  EXPECT_EQ(Indexes("child"), (Strings{"fk_parent:pid", "ix_name:name", "PRIMARY:id"}));
  EXPECT_EQ(ForeignKeys(), (Strings{"fk_parent:child.pid>parent.id"}));
  EXPECT_EQ(Column("SELECT EXTRA FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = '" +
                   kDatabase + "' AND TABLE_NAME = 'child' AND COLUMN_NAME = 'id'"),
            Strings{"auto_increment"});
}

TEST_P(MetaDataWriterServerTest, UnsignedValueKeptThroughRename) {
  auto writer = NewWriter();
  ASSERT_NE(writer, nullptr);
  Alter(*writer, u"child", [](TDBXStorageTable&, TDBXStorageTable& parts) {
    parts.SetString(Find(parts, u"big"), CI::ColumnName, u"huge");
  });
  EXPECT_EQ(Column("SELECT huge FROM " + kDatabase + ".child"), Strings{"4000000000"});
}

TEST_P(MetaDataWriterServerTest, UnicodeColumnAddedHoldsAnEmoji) {
  auto writer = NewWriter();
  ASSERT_NE(writer, nullptr);
  Alter(*writer, u"child", [](TDBXStorageTable&, TDBXStorageTable& parts) {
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
  ASSERT_TRUE(FClient.exec("UPDATE " + kDatabase + ".child SET emo = '\xF0\x9F\x98\x80'"))
      << FClient.lastError();
  EXPECT_EQ(Column("SELECT emo FROM " + kDatabase + ".child"), Strings{"\xF0\x9F\x98\x80"});
}

TEST_P(MetaDataWriterServerTest, DefaultWithAQuoteKept) {
  auto writer = NewWriter();
  ASSERT_NE(writer, nullptr);
  Alter(*writer, u"parent", [](TDBXStorageTable&, TDBXStorageTable& parts) {
    parts.SetString(Find(parts, u"code"), CI::ColumnName, u"code2");
  });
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
  EXPECT_NE(script.find("RENAME TABLE `" + kDatabase + "`.`TEMP_conv` TO `" + kDatabase +
                        "`.`conv`;"),
            std::string::npos)
      << script;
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

INSTANTIATE_TEST_SUITE_P(Roads, MetaDataWriterServerTest, testing::ValuesIn(test::ServerRoads()),
                         test::RoadName);

}  // namespace
}  // namespace nx
