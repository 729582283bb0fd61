// The MySQL metadata writer's DDL over catalog tables the test fills in: a
// reader whose collections are in-memory tables, alterations made as the
// framework makes them (the Tables and Columns rows read into storage
// tables, then rows renamed, deleted or added), and the whole script
// compared.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "package/DbxKorvelMySqlMetaData.h"
#include "package/DbxKorvelMySqlMetaDataWriter.h"
#include "platform/SysUtils.h"
#include "platform/framework/DBXMetaData.h"

namespace nx {
namespace {

namespace C = TDBXMetaDataCollectionName;
namespace CI = TDBXColumnsIndex;
using TRows = std::vector<TDBXRow>;

TDBXWritableValue S(std::u16string s) {
  TDBXWritableValue v;
  v.SetString(std::move(s));
  return v;
}
TDBXWritableValue I(int64_t n) {
  TDBXWritableValue v;
  v.SetInt64(n);
  return v;
}
TDBXWritableValue B(bool b) {
  TDBXWritableValue v;
  v.SetBoolean(b);
  return v;
}
// An unset value, which stands for SQL NULL in the catalog rows. The rows below use it for the
// schema cell, since MySQL has catalogs but no schemas.
const TDBXWritableValue N;

// One column as a case describes it. The constructor's defaults give a plain nullable column with
// no default and no auto-increment, so a case spells out arguments just up to the last one it
// cares about.
struct TColumn {
  TColumn(std::u16string table, std::u16string name, std::u16string type, int32_t precision = 0,
          int32_t scale = 0, int32_t ordinal = 0, std::u16string defaultValue = u"",
          bool nullable = true, bool autoIncrement = false, TDBXWritableValue unicode = N,
          bool isUnsigned = false)
      : Table(std::move(table)), Name(std::move(name)), Type(std::move(type)),
        Precision(precision), Scale(scale), Ordinal(ordinal), Default(std::move(defaultValue)),
        Nullable(nullable), AutoIncrement(autoIncrement), Unicode(unicode), Unsigned(isUnsigned) {}
  std::u16string Table, Name, Type;
  int32_t Precision, Scale, Ordinal;
  // SQL text, not a value: it goes into the script as it stands. For example u"'it''s'" comes out
  // as DEFAULT 'it''s', while u"0" comes out as DEFAULT 0. Empty means no default.
  std::u16string Default;
  bool Nullable, AutoIncrement;
  // Has three states. True asks for a Unicode character set, false rules it out, and null leaves
  // the choice to the reader's IsDefaultCharSetUnicode.
  TDBXWritableValue Unicode;
  bool Unsigned;
};

TDBXRow ColumnRow(const TColumn& c) {
  // The positions follow the Columns collection. Cells not assigned below stay null, and a test
  // that needs one of them fills it in afterwards through the CI constants.
  TDBXRow r(17);
  r[0] = S(u"db");
  r[1] = N;
  r[2] = S(c.Table);
  r[3] = S(c.Name);
  r[4] = S(c.Type);
  r[5] = I(c.Precision);
  r[6] = I(c.Scale);
  r[7] = I(c.Ordinal);
  // An empty default becomes null rather than an empty string, so that the writer leaves out the
  // DEFAULT clause.
  r[8] = c.Default.empty() ? N : S(c.Default);
  r[9] = B(c.Nullable);
  r[10] = B(c.AutoIncrement);
  r[14] = c.Unicode;
  r[16] = B(c.Unsigned);
  return r;
}

TDBXRow IndexRow(std::u16string table, std::u16string name, bool primary, bool unique) {
  // The name fills two neighbouring cells, which is why it is copied here while the table name is
  // moved.
  return {S(u"db"), N, S(std::move(table)), S(name), S(name), B(primary), B(unique), B(true)};
}
TDBXRow IndexColumnRow(std::u16string table, std::u16string index, std::u16string column,
                       int32_t ordinal) {
  return {S(u"db"), N, S(std::move(table)), S(std::move(index)), S(std::move(column)), I(ordinal),
          B(true)};
}
TDBXRow ForeignKeyColumnRow(std::u16string table, std::u16string name, std::u16string column,
                            std::u16string primaryTable, std::u16string primaryColumn,
                            int32_t ordinal) {
  // Cell 2 holds the table that declares the key and cell 7 the table it references; the fake
  // reader filters on these two. The referenced index is fixed to PRIMARY, so a key built here can
  // point at a primary key only.
  return {S(u"db"), N, S(std::move(table)), S(std::move(name)), S(std::move(column)), S(u"db"), N,
          S(std::move(primaryTable)), S(u"PRIMARY"), S(std::move(primaryColumn)), I(ordinal)};
}

std::unique_ptr<TDBXMemoryTable> Collection(std::u16string_view name, const TRows& rows,
                                            const std::function<bool(const TDBXRow&)>& keep) {
  // Builds a fresh table with the framework's own column layout for the named collection, so the
  // writer reads it like a real catalog result. The caller owns it, and the test's row lists stay
  // untouched.
  auto t = std::make_unique<TDBXMemoryTable>(name, TDBXMetaDataCollectionColumns::Get(name));
  for (const TDBXRow& r : rows)
    if (keep(r)) t->AddRow(r);
  return t;
}

// A context that counts the transaction calls.
class TCountingContext : public TDBXProviderContext {
 public:
  TDBXTablePtr ExecuteQuery(const std::u16string& sql, const std::vector<std::u16string>&,
                            const std::vector<TDBXParameterValue>&) override {
    // The declared types of kept columns: this context knows none, so the
    // scripts write the types from the column rows.
    if (sql.starts_with(u"SELECT COLUMN_NAME, COLUMN_TYPE,")) return nullptr;
    // A case that makes the writer run another statement ends here with the statement's text. The
    // exception is no EDBXMetaDataError, so it cannot satisfy the tests that expect that one.
    throw std::logic_error("unexpected statement " + UnicodeToAnsi(sql));
  }
  std::u16string GetVendorProperty(const std::u16string& name) override {
    return name == u"ProductVersion" ? Version : u"";
  }
  // The character set depends on it: with 5.5.2 a Unicode column is written as utf8, from 5.5.3 on
  // as utf8mb4. It has to be set before the writer makes any type text.
  std::u16string Version = u"10.11.6-MariaDB";
  void StartTransaction() override { Log += "start;"; }
  void Commit() override { Log += "commit;"; }
  void Rollback() override { Log += "rollback;"; }
  // Calls are appended in order, so one comparison checks their number as well as their sequence:
  // "start;commit;" also proves that nothing was rolled back or started twice.
  std::string Log;
};

// The MySQL reader (its data types) whose catalog collections come from the
// test's rows.
class TFakeReader : public TDBXKorvelMySqlMetaDataReader {
 public:
  // Rows of all the test's tables together. The Fetch methods pick out the wanted table on each
  // call, so rows changed here show up in the next fetch.
  TRows Columns, Indexes, IndexColumns, ForeignKeyColumns;
  bool DefaultUnicode = false;
  bool FailIndexColumns = false;

  bool IsDefaultCharSetUnicode() const override { return DefaultUnicode; }
  TDBXTablePtr FetchColumns(const std::u16string&, const std::u16string&,
                            const std::u16string& table) override {
    return Collection(C::Columns, Columns, [&](const TDBXRow& r) { return r[2].GetString() == table; });
  }
  TDBXTablePtr FetchColumnConstraints(const std::u16string&, const std::u16string&,
                                      const std::u16string&) override {
    // There are no column constraints in these tests, so the collection is empty but still has its
    // proper layout. The predicate is never called.
    return Collection(C::ColumnConstraints, {}, [](const TDBXRow&) { return true; });
  }
  TDBXTablePtr FetchIndexes(const std::u16string&, const std::u16string&,
                            const std::u16string& table) override {
    return Collection(C::Indexes, Indexes, [&](const TDBXRow& r) { return r[2].GetString() == table; });
  }
  TDBXTablePtr FetchIndexColumns(const std::u16string&, const std::u16string&,
                                 const std::u16string& table, const std::u16string&) override {
    if (FailIndexColumns) throw EDBXMetaDataError("index columns failed");
    // The index name asked for is ignored: the result holds the columns of all indexes of the
    // table, and the index name in each row tells them apart.
    return Collection(C::IndexColumns, IndexColumns,
                      [&](const TDBXRow& r) { return r[2].GetString() == table; });
  }
  TDBXTablePtr FetchForeignKeyColumns(const std::u16string&, const std::u16string&,
                                      const std::u16string& table, const std::u16string&,
                                      const std::u16string&, const std::u16string&,
                                      const std::u16string& primaryTable,
                                      const std::u16string&) override {
    // Serves both directions. With a table name it returns the keys that table declares; with an
    // empty one, the keys of other tables that reference primaryTable. For node both questions
    // return the same row, fk_up, because the table references itself, so the writer must not drop
    // that key twice.
    return Collection(C::ForeignKeyColumns, ForeignKeyColumns, [&](const TDBXRow& r) {
      return table.empty() ? r[7].GetString() == primaryTable : r[2].GetString() == table;
    });
  }
};

// parent (id, code), child (id auto-increment, name, pid -> parent, qty
// unsigned) with an index on name, node (id, up -> node).
std::unique_ptr<TFakeReader> MakeReader() {
  auto r = std::make_unique<TFakeReader>();
  // The column lists decide what the cases can show: child.id is auto-increment, parent.code has a
  // default with a quote in it, and odd exists for the sake of its index name, which contains a
  // line break followed by SQL text.
  for (const TColumn& c : std::vector<TColumn>{
           {u"parent", u"id", u"int", 10, 0, 1, u"", false},
           {u"parent", u"code", u"varchar", 10, 0, 2, u"'a''b'"},
           {u"child", u"id", u"int", 10, 0, 1, u"", false, true},
           {u"child", u"name", u"varchar", 20, 0, 2, u"", true, false, B(true)},
           {u"child", u"pid", u"int", 10, 0, 3},
           {u"child", u"qty", u"int", 10, 0, 4, u"0", true, false, N, true},
           {u"node", u"id", u"int", 10, 0, 1, u"", false},
           {u"node", u"up", u"int", 10, 0, 2},
           {u"odd", u"x", u"int", 10, 0, 1},
       })
    r->Columns.push_back(ColumnRow(c));
  // fk_parent and fk_up are indexes with the same names as the foreign keys they serve. When their
  // column is dropped, the index and the key are lost separately, which is why the scripts report
  // the same name twice.
  r->Indexes = {IndexRow(u"parent", u"PRIMARY", true, true), IndexRow(u"child", u"PRIMARY", true, true),
                IndexRow(u"child", u"ix_name", false, false),
                IndexRow(u"child", u"fk_parent", false, false),
                IndexRow(u"node", u"PRIMARY", true, true), IndexRow(u"node", u"fk_up", false, false),
                IndexRow(u"odd", u"ix\nDROP TABLE parent;", false, false)};
  // Matched to the index rows by table and index name. An index added above needs its columns here
  // too, or the writer has nothing to list for it.
  r->IndexColumns = {IndexColumnRow(u"parent", u"PRIMARY", u"id", 1),
                     IndexColumnRow(u"child", u"PRIMARY", u"id", 1),
                     IndexColumnRow(u"child", u"ix_name", u"name", 1),
                     IndexColumnRow(u"child", u"fk_parent", u"pid", 1),
                     IndexColumnRow(u"node", u"PRIMARY", u"id", 1),
                     IndexColumnRow(u"node", u"fk_up", u"up", 1),
                     IndexColumnRow(u"odd", u"ix\nDROP TABLE parent;", u"x", 1)};
  r->ForeignKeyColumns = {ForeignKeyColumnRow(u"child", u"fk_parent", u"pid", u"parent", u"id", 1),
                          ForeignKeyColumnRow(u"node", u"fk_up", u"up", u"node", u"id", 1)};
  return r;
}

// The final writer over a fake reader; the support value can be replaced.
class TTestWriter : public TDBXKorvelMySqlMetaDataWriter {
 public:
  // Negative means the writer's own answer. Zero cannot play that part, because it is a value the
  // cases use: no alteration supported at all, so the table has to be replaced.
  int32_t Support = -1;
  // "-" means the writer's own statement. The empty string is kept free for a case of its own, a
  // server without any statement to rename a table.
  std::u16string Rename = u"-";
  int32_t GetAlterTableSupport() override {
    return Support < 0 ? TDBXKorvelMySqlMetaDataWriter::GetAlterTableSupport() : Support;
  }
  std::u16string GetSqlRenameTable() override {
    return Rename == u"-" ? TDBXKorvelMySqlMetaDataWriter::GetSqlRenameTable() : Rename;
  }
};

// The two inputs of MakeSqlAlter: Item holds the single Tables row, where a rename is made, and
// Parts the Columns rows, where columns are changed, dropped or added.
struct TAlteration {
  TDBXStorageTablePtr Item, Parts;
};

// The Tables row and the Columns rows of table as the framework holds them
// before a change.
TAlteration Read(TDBXBaseMetaDataReader& reader, const std::u16string& table) {
  TDBXMemoryTable tables(C::Tables, TDBXMetaDataCollectionColumns::Get(C::Tables));
  tables.AddRow({S(u"db"), N, S(table), S(u"TABLE")});
  // The rows enter storage as existing, unchanged rows. Edits made afterwards are therefore seen
  // as alterations, with the old values still at hand: a renamed column yields CHANGE COLUMN with
  // both names.
  return {TDBXBaseMetaDataWriter::MakeStorage(tables),
          TDBXBaseMetaDataWriter::MakeStorage(*reader.FetchColumns(u"db", u"", table))};
}

// Searches by the current name, so a case has to look a column up before renaming it. A name that
// is not found throws, instead of giving an index that might alter the wrong row.
int32_t FindColumn(TDBXStorageTable& parts, std::u16string_view name) {
  for (int32_t i = 0; i < parts.RowCount(); ++i)
    if (parts.Row(i).GetString(CI::ColumnName) == name) return i;
  throw std::logic_error("no column");
}

struct TAlterCase {
  // Becomes the last part of the test's name, so it must be unique in its list and consist of
  // letters, digits and underscores, as GoogleTest demands.
  const char* Name;
  std::u16string Table;
  std::function<void(TAlteration&)> Change;
  std::u16string Expected;
  // A bit mask of what ALTER TABLE can do. The writer's own value is 12269, or 0x2FED. The cases
  // with 0x2FEC clear just bit 0x1, which moves the rename out of ALTER TABLE into a RENAME TABLE
  // statement; those with 0 get a new table, a copy of the rows and a DROP TABLE.
  int32_t Support = -1;
  // Matters when a replacement has to take the old table's name. With a rename statement
  // TEMP_parent is simply renamed to parent; with an empty one the rows of TEMP_node are copied a
  // second time, into a newly created node, and TEMP_node is dropped.
  std::u16string Rename = u"-";
};

// child's index, dropped and added inside its one ALTER TABLE statement;
// its foreign key, which keeps its column, stays in place with the index
// that serves it.
const std::u16string kChildDrops =
    u"\nALTER TABLE `db`.`child` \n"
    u"  DROP INDEX `ix_name`";

// Where a script drops keys, the foreign key goes before the index that serves it, since MySQL
// refuses to drop an index a foreign key still needs. Constraints that lose a column are not added
// again but reported in a trailing SQL comment. Line breaks count, as the whole text is compared,
// including the leading empty line.
const TAlterCase kAlterCases[] = {
    {"indexed_column_renamed", u"child",
     [](TAlteration& a) { a.Parts->SetString(FindColumn(*a.Parts, u"name"), CI::ColumnName, u"title"); },
     kChildDrops +
         u",\n  CHANGE COLUMN `name` `title` varchar(20) CHARACTER SET utf8mb4 NULL,\n"
         u"  ADD INDEX `ix_name` (`title`);\n\n"},
    {"foreign_key_column_dropped", u"child",
     [](TAlteration& a) { a.Parts->DeleteRow(FindColumn(*a.Parts, u"pid")); },
     u"\nALTER TABLE `db`.`child` \n"
     u"  DROP FOREIGN KEY `fk_parent`,\n"
     u"  DROP INDEX `ix_name`,\n"
     u"  DROP INDEX `fk_parent`,\n"
     u"  DROP `pid`,\n"
         u"  ADD INDEX `ix_name` (`name`);\n\n"
         u"-- The constraint: fk_parent could not be recreated, because the column: pid was "
         u"dropped.\n"
         u"-- The constraint: fk_parent could not be recreated, because the column: pid was "
         u"dropped.\n"},
    {"referenced_table_renamed", u"parent",
     [](TAlteration& a) { a.Item->SetString(0, CI::TableName, u"parent2"); },
     u"\nALTER TABLE `db`.`parent` \n"
     u"  RENAME `db`.`parent2`;\n\n"},
    {"no_change_drops_and_adds_in_one_statement", u"child", [](TAlteration&) {},
     kChildDrops + u",\n  ADD INDEX `ix_name` (`name`);\n\n"},
    // The foreign key of child stays: the server takes the new type of the
    // key it references or refuses the whole statement.
    {"column_added_and_type_changed", u"parent",
     [](TAlteration& a) {
       // The arguments after the default are nullable, auto-increment, Unicode and unsigned, so
       // this is an unsigned NOT NULL column. Its precision of 10 does not appear in the script,
       // because int is written without a length.
       a.Parts->InsertRow(ColumnRow({u"parent", u"n", u"int", 10, 0, 3, u"'it''s'", false, false,
                                     N, true}));
       // The row is looked up after the insertion, so the index is right wherever the new row was
       // placed.
       a.Parts->SetString(FindColumn(*a.Parts, u"id"), CI::TypeName, u"bigint");
     },
     u"\nALTER TABLE `db`.`parent` \n"
     u"  ADD `n` int unsigned DEFAULT 'it''s' NOT NULL,\n"
     u"  CHANGE COLUMN `id` `id` bigint NOT NULL;\n\n"},
    // A key of the table on itself keeps both its indexes, that of its own
    // column and the one it references.
    {"self_reference_kept", u"node",
     [](TAlteration& a) { a.Parts->SetString(FindColumn(*a.Parts, u"id"), CI::ColumnName, u"nid"); },
     u"\nALTER TABLE `db`.`node` \n"
     u"  CHANGE COLUMN `id` `nid` int NOT NULL;\n\n"},
    {"self_reference_dropped_once", u"node",
     [](TAlteration& a) { a.Parts->DeleteRow(FindColumn(*a.Parts, u"up")); },
     u"\nALTER TABLE `db`.`node` \n"
     u"  DROP FOREIGN KEY `fk_up`,\n"
     u"  DROP PRIMARY KEY,\n"
     u"  DROP INDEX `fk_up`,\n"
     u"  DROP `up`,\n"
     u"  ADD PRIMARY KEY (`id`);\n\n"
     u"-- The constraint: fk_up could not be recreated, because the column: up was dropped.\n"
     u"-- The constraint: fk_up could not be recreated, because the column: up was dropped.\n"},
    // The keys stay in place, so no ALTER TABLE statement is left; the
    // rename is one of its own.
    {"rename_outside_alter_table", u"node",
     [](TAlteration& a) { a.Item->SetString(0, CI::TableName, u"node`2"); },
     u"\nRENAME TABLE `db`.`node` TO `db`.`node``2`;\n\n",
     0x2FEC},
    {"auto_increment_table_renamed", u"child",
     [](TAlteration& a) { a.Item->SetString(0, CI::TableName, u"child2"); },
     kChildDrops +
         u",\n  RENAME `db`.`child2`,\n"
         u"  ADD INDEX `ix_name` (`name`);\n\n"},
    {"auto_increment_table_renamed_outside_alter_table", u"child",
     [](TAlteration& a) { a.Item->SetString(0, CI::TableName, u"child2"); },
     kChildDrops +
         u",\n  ADD INDEX `ix_name` (`name`);\n"
         u"RENAME TABLE `db`.`child` TO `db`.`child2`;\n\n",
     0x2FEC},
    {"auto_increment_key_column_dropped", u"child",
     [](TAlteration& a) { a.Parts->DeleteRow(FindColumn(*a.Parts, u"id")); },
     kChildDrops +
         u",\n  DROP `id`,\n"
         u"  ADD INDEX `ix_name` (`name`);\n\n"
         u"-- The constraint: PRIMARY could not be recreated, because the column: id was "
         u"dropped.\n"},
    {"replacement_moves_auto_increment_table", u"child",
     [](TAlteration& a) { a.Item->SetString(0, CI::TableName, u"child2"); },
     u"\n"
     u"\n"
     u"CREATE TABLE `db`.`child2` (\n"
     u"  `id` int auto_increment primary key NOT NULL,\n"
     u"  `name` varchar(20) CHARACTER SET utf8mb4,\n"
     u"  `pid` int,\n"
     u"  `qty` int unsigned DEFAULT 0,\n"
     u"  INDEX `ix_name` (`name`),\n"
     u"  INDEX `fk_parent` (`pid`)\n"
     u")\n"
     u"  SELECT `id`,`name`,`pid`,`qty` FROM `db`.`child`;\n"
     u"\n"
     u"ALTER TABLE `db`.`child` DROP FOREIGN KEY `fk_parent`;\n"
     u"ALTER TABLE `db`.`child` DROP INDEX `ix_name`;\n"
     u"ALTER TABLE `db`.`child` DROP INDEX `fk_parent`;\n"
     u"DROP TABLE `db`.`child`;\n"
     u"\n"
     u"ALTER TABLE `db`.`child2` ADD CONSTRAINT `fk_parent` FOREIGN KEY (`pid`) REFERENCES "
     u"`db`.`parent` (`id`);\n",
     0},
    {"line_break_in_a_name_stays_in_the_comment", u"odd",
     [](TAlteration& a) { a.Parts->DeleteRow(FindColumn(*a.Parts, u"x")); },
     u"\nALTER TABLE `db`.`odd` \n"
     u"  DROP INDEX `ix\nDROP TABLE parent;`,\n"
     u"  DROP `x`;\n\n"
     u"-- The constraint: ix DROP TABLE parent; could not be recreated, because the column: x "
     u"was dropped.\n"},
    {"replacement_renamed_back", u"parent",
     [](TAlteration& a) {
       // The table keeps its name, so the replacement is first built as TEMP_parent. The key of
       // child that references parent has to go before DROP TABLE, which MySQL refuses for a
       // referenced table, and is added again once the new table bears the old name.
       const int32_t code = FindColumn(*a.Parts, u"code");
       // The new type makes the copy convert its values: the SELECT wraps code in the same
       // expression as the case varchar_to_year below, while the unchanged id is copied bare.
       a.Parts->SetString(code, CI::TypeName, u"year");
     },
     u"\n"
     u"\n"
     u"CREATE TABLE `db`.`TEMP_parent` (\n"
     u"  `id` int NOT NULL,\n"
     u"  `code` year DEFAULT 'a''b',\n"
     u"  PRIMARY KEY (`id`)\n"
     u")\n"
     u"  SELECT `id`,year(MAKEDATE(CAST(`code` AS year),1)) AS `code` FROM `db`.`parent`;\n"
     u"\n"
     u"ALTER TABLE `db`.`child` DROP FOREIGN KEY `fk_parent`;\n"
     u"ALTER TABLE `db`.`parent` DROP PRIMARY KEY;\n"
     u"DROP TABLE `db`.`parent`;\n"
     u"RENAME TABLE `db`.`TEMP_parent` TO `db`.`parent`;\n"
     u"\n"
     u"ALTER TABLE `db`.`child` ADD CONSTRAINT `fk_parent` FOREIGN KEY (`pid`) REFERENCES "
     u"`db`.`parent` (`id`);\n",
     0},
    {"replacement_copied_back", u"node",
     [](TAlteration& a) { a.Parts->DeleteRow(FindColumn(*a.Parts, u"up")); },
     u"\n"
     u"\n"
     u"CREATE TABLE `db`.`TEMP_node` (\n"
     u"  `id` int NOT NULL\n"
     u")\n"
     u"  SELECT `id` FROM `db`.`node`;\n"
     u"\n"
     u"ALTER TABLE `db`.`node` DROP FOREIGN KEY `fk_up`;\n"
     u"ALTER TABLE `db`.`node` DROP PRIMARY KEY;\n"
     u"ALTER TABLE `db`.`node` DROP INDEX `fk_up`;\n"
     u"DROP TABLE `db`.`node`;\n"
     u"\n"
     u"CREATE TABLE `db`.`node` (\n"
     u"  `id` int NOT NULL,\n"
     u"  PRIMARY KEY (`id`)\n"
     u")\n"
     u"  SELECT `id` FROM `db`.`TEMP_node`;\n"
     u"\n"
     u"DROP TABLE `db`.`TEMP_node`;\n"
     u"\n"
     u"-- The constraint: fk_up could not be recreated, because the column: up was dropped.\n"
     u"-- The constraint: fk_up could not be recreated, because the column: up was dropped.\n",
     0, u""},
};

// GoogleTest finds this through the argument's namespace and prints the name in failure messages;
// otherwise it would dump the bytes of the structure. It has to stay in the same namespace as the
// type.
void PrintTo(const TAlterCase& c, std::ostream* os) { *os << c.Name; }

class AlterTable : public testing::TestWithParam<TAlterCase> {};

TEST_P(AlterTable, WritesTheScript) {
  const TAlterCase& c = GetParam();
  TTestWriter writer;
  writer.Support = c.Support;
  writer.Rename = c.Rename;
  writer.SetMetaDataReader(MakeReader());
  TCountingContext context;
  writer.SetContext(&context);
  // Goes through the writer's own reader, so the reader must be set first. The change is then
  // applied to these copies, while the reader still reports the table as it was, as a real catalog
  // would.
  TAlteration a = Read(*writer.GetMetaDataReader(), c.Table);
  c.Change(a);
  std::u16string script;
  writer.MakeSqlAlter(script, *a.Item, *a.Parts);
  // Both sides are converted so that a failure prints readable text rather than UTF-16 units.
  EXPECT_EQ(UnicodeToAnsi(script), UnicodeToAnsi(c.Expected));
  // The catalog reads for a script share one transaction, whatever number of statements the script
  // has. The script itself is handed back and not executed.
  EXPECT_EQ(context.Log, "start;commit;");
}

INSTANTIATE_TEST_SUITE_P(Golden, AlterTable, testing::ValuesIn(kAlterCases),
                         [](const auto& info) { return std::string(info.param.Name); });


// One column's type text, as ADD and CHANGE COLUMN write it.
struct TTypeCase {
  const char* Name;
  TColumn Column;
  bool DefaultUnicode;
  std::u16string Version;
  std::string Expected;
};

// A length or scale is written just for types that take one: varchar with 20 gives varchar(20) and
// decimal with 10 and 2 gives decimal(10, 2), but int with 10 stays int. The sign flag adds
// unsigned to the integer types and is ignored for float.
const TTypeCase kTypeCases[] = {
    {"unicode_varchar", {u"t", u"c", u"varchar", 20, 0, 1, u"", true, false, B(true)}, false,
     u"10.11.6-MariaDB", "varchar(20) CHARACTER SET utf8mb4"},
    {"unicode_by_default", {u"t", u"c", u"varchar", 20}, true, u"10.11.6-MariaDB",
     "varchar(20) CHARACTER SET utf8mb4"},
    {"not_unicode", {u"t", u"c", u"varchar", 20, 0, 1, u"", true, false, B(false)}, true,
     u"10.11.6-MariaDB", "varchar(20)"},
    {"unicode_before_utf8mb4", {u"t", u"c", u"char", 5, 0, 1, u"", true, false, B(true)}, false,
     u"5.5.2", "char(5) CHARACTER SET utf8"},
    {"unicode_at_utf8mb4", {u"t", u"c", u"text", 0, 0, 1, u"", true, false, B(true)}, false,
     u"5.5.3", "text CHARACTER SET utf8mb4"},
    {"unsigned_int", {u"t", u"c", u"int", 10, 0, 1, u"", true, false, N, true}, false,
     u"10.11.6-MariaDB", "int unsigned"},
    {"unsigned_bigint", {u"t", u"c", u"bigint", 19, 0, 1, u"", true, false, N, true}, false,
     u"10.11.6-MariaDB", "bigint unsigned"},
    {"float_never_unsigned", {u"t", u"c", u"float", 23, 0, 1, u"", true, false, N, true}, false,
     u"10.11.6-MariaDB", "float"},
    {"decimal", {u"t", u"c", u"decimal", 10, 2}, false, u"10.11.6-MariaDB", "decimal(10, 2)"},
};

void PrintTo(const TTypeCase& c, std::ostream* os) { *os << c.Name; }

class TypeText : public testing::TestWithParam<TTypeCase> {};

TEST_P(TypeText, CarriesCharacterSetAndSign) {
  const TTypeCase& c = GetParam();
  TDBXKorvelMySqlMetaDataWriter writer;
  auto reader = MakeReader();
  // Set before the reader is moved into the writer, since the test's pointer is empty afterwards.
  reader->DefaultUnicode = c.DefaultUnicode;
  writer.SetMetaDataReader(std::move(reader));
  TCountingContext context;
  context.Version = c.Version;
  writer.SetContext(&context);
  const TDBXStorageRow row(ColumnRow(c.Column), TDBXRowState::rsUnchanged);
  std::u16string text;
  writer.MakeSqlDataType(text, c.Column.Type, row);
  EXPECT_EQ(UnicodeToAnsi(text), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Columns, TypeText, testing::ValuesIn(kTypeCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The expression that copies a column from its old type into the new one.
struct TCastCase {
  const char* Name;
  std::u16string OldType;
  int32_t OldPrecision;
  std::u16string NewType;
  int32_t NewPrecision, NewScale;
  std::string Expected;
};

// A bare column name means that the value is copied without a cast. This depends on both types:
// int to year is copied as it is, while varchar to year is cast and then passed through MAKEDATE
// and year.
const TCastCase kCastCases[] = {
    {"int_to_bigint", u"int", 10, u"bigint", 19, 0, "`a`"},
    {"int_to_varchar", u"int", 10, u"varchar", 10, 0, "CAST(`a` AS varchar(10))"},
    {"varchar_to_int", u"varchar", 10, u"int", 10, 0, "CAST(`a` AS int)"},
    {"varchar_to_decimal", u"varchar", 10, u"decimal", 10, 2, "CAST(`a` AS decimal(10, 2))"},
    {"varchar_to_year", u"varchar", 10, u"year", 4, 0, "year(MAKEDATE(CAST(`a` AS year),1))"},
    {"int_to_year", u"int", 10, u"year", 4, 0, "`a`"},
    {"varchar_to_datetime", u"varchar", 20, u"datetime", 0, 0, "CAST(`a` AS datetime)"},
    {"int_to_blob", u"int", 10, u"blob", 0, 0, "`a`"},
};

void PrintTo(const TCastCase& c, std::ostream* os) { *os << c.Name; }

class ColumnTypeCast : public testing::TestWithParam<TCastCase> {};

TEST_P(ColumnTypeCast, CastsOnlyBetweenCastTypes) {
  const TCastCase& c = GetParam();
  TDBXKorvelMySqlMetaDataWriter writer;
  writer.SetMetaDataReader(MakeReader());
  TCountingContext context;
  writer.SetContext(&context);
  TDBXStorageTable parts(C::Columns, TDBXMetaDataCollectionColumns::Get(C::Columns));
  // The row is added with the old type and then edited, so it carries both the old and the new
  // values. MakeSqlColumnTypeCast gets nothing but this row, and a row built with the new type at
  // once would show no change to cast.
  parts.AddRow(ColumnRow({u"t", u"a", c.OldType, c.OldPrecision}));
  parts.SetString(0, CI::TypeName, c.NewType);
  parts.SetValue(0, CI::Precision, I(c.NewPrecision));
  parts.SetValue(0, CI::Scale, I(c.NewScale));
  std::u16string text;
  writer.MakeSqlColumnTypeCast(text, parts.Row(0));
  EXPECT_EQ(UnicodeToAnsi(text), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Columns, ColumnTypeCast, testing::ValuesIn(kCastCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(MySqlWriter, TypeOfAColumnWithoutAServerTypeName) {
  TDBXKorvelMySqlMetaDataWriter writer;
  writer.SetMetaDataReader(MakeReader());
  TCountingContext context;
  writer.SetContext(&context);
  // With an empty type name the writer has to find one itself, from the data type set in the next
  // step and the reader's list of types.
  TDBXRow values = ColumnRow({u"t", u"c", u"", 10});
  values[CI::DbxDataType] = I(TDBXDataTypes::Int32Type);  // int is the best match, year not
  const TDBXStorageRow row(values, TDBXRowState::rsUnchanged);
  EXPECT_EQ(UnicodeToAnsi(writer.FindTypeName(row)), "int");
  std::u16string text;
  writer.MakeSqlDataType(text, u"", row);
  EXPECT_EQ(UnicodeToAnsi(text), "int");
  // Now neither the type name nor the data type matches anything the reader offers, so there is
  // nothing to fall back on and the writer raises an error instead of writing a guess.
  values[CI::DbxDataType] = I(TDBXDataTypes::UnknownType);
  EXPECT_THROW(writer.MakeSqlDataType(text, u"nosuchtype",
                                      TDBXStorageRow(values, TDBXRowState::rsUnchanged)),
               EDBXMetaDataError);
}

TEST(MySqlWriter, AnswersAndRegistration) {
  // Registers the writer class with the factory, so it has to run before CreateWriter. The
  // finalization at the end takes the class out again, which the last check confirms.
  DbxKorvelMySqlMetaDataInitialization();
  std::unique_ptr<TDBXMetaDataWriter> created = TDBXMetaDataWriterFactory::CreateWriter(u"KorvelMySQL");
  auto* writer = dynamic_cast<TDBXKorvelMySqlMetaDataWriter*>(created.get());
  ASSERT_NE(writer, nullptr);
  // The writer from the factory brings its own reader, unlike in the other tests, where one is set
  // by hand.
  ASSERT_NE(dynamic_cast<TDBXKorvelMySqlMetaDataReader*>(writer->GetMetaDataReader()), nullptr);
  // In binary the low bits of 12269 are 01101, so 0x1, 0x4 and 0x8 are set while 0x2 and 0x10 are
  // clear. The SupportedTableAlteration checks below follow from this.
  EXPECT_EQ(writer->GetAlterTableSupport(), 12269);
  EXPECT_EQ(UnicodeToAnsi(writer->GetSqlAutoIncrementKeyword()), "auto_increment primary key");
  EXPECT_EQ(UnicodeToAnsi(writer->GetSqlRenameTable()),
            "RENAME TABLE :SCHEMA_NAME.:TABLE_NAME TO :NEW_SCHEMA_NAME.:NEW_TABLE_NAME");
  EXPECT_TRUE(writer->IsCatalogsSupported());
  EXPECT_FALSE(writer->IsSchemasSupported());
  EXPECT_TRUE(writer->IsSerializedIsolationSupported());
  EXPECT_EQ(writer->GetSqlKeyGeneratedIndexName(), u"");
  EXPECT_EQ(writer->GetSqlAutoIncrementInserts(), u"");
  EXPECT_TRUE(writer->SupportedTableAlteration(0x1 | 0x4 | 0x8));
  EXPECT_FALSE(writer->SupportedTableAlteration(0x2));
  EXPECT_FALSE(writer->SupportedTableAlteration(0x10));
  EXPECT_EQ(UnicodeToAnsi(writer->MakeSqlIdentifier(u"a`b")), "`a``b`");
  DbxKorvelMySqlMetaDataFinalization();
  EXPECT_EQ(TDBXMetaDataWriterFactory::FindWriterClass(u"KorvelMySQL"), nullptr);
}

// MySQL demands that an auto-increment column is a key, so its primary key cannot be dropped on
// its own. It is written with the column, as "auto_increment primary key", and a separate ADD
// PRIMARY KEY would define it twice. For child both statements are therefore empty, while parent,
// whose id is a plain int, gets both.
TEST(MySqlWriter, PrimaryKeysOfAutoIncrementTablesAreLeftAlone) {
  TDBXKorvelMySqlMetaDataWriter writer;
  writer.SetMetaDataReader(MakeReader());
  TCountingContext context;
  writer.SetContext(&context);
  struct {
    std::u16string Table;
    bool AutoIncrement;
  } const cases[] = {{u"child", true}, {u"parent", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(UnicodeToAnsi(c.Table));
    const TDBXStorageRow index(IndexRow(c.Table, u"PRIMARY", true, true), TDBXRowState::rsUnchanged);
    // The index row says nothing about auto-increment; the writer has to look up the index's
    // columns through its reader. That is why the cases use tables the reader knows.
    EXPECT_EQ(writer.HasAutoIncrementColumn(index), c.AutoIncrement);
    TDBXStorageTable columns(C::IndexColumns, TDBXMetaDataCollectionColumns::Get(C::IndexColumns));
    columns.AddRow(IndexColumnRow(c.Table, u"PRIMARY", u"id", 1));
    std::u16string create, drop;
    writer.MakeSqlCreateIndex(create, index, columns);
    writer.MakeSqlDropIndex(drop, index);
    const std::string table = "`db`.`" + UnicodeToAnsi(c.Table) + "`";
    EXPECT_EQ(UnicodeToAnsi(create),
              c.AutoIncrement ? "" : "ALTER TABLE " + table + " ADD PRIMARY KEY (`id`);\n");
    EXPECT_EQ(UnicodeToAnsi(drop), c.AutoIncrement ? "" : "ALTER TABLE " + table + " DROP PRIMARY KEY;\n");
  }
}

TEST(MySqlWriter, ANewTableIsNoAlteration) {
  TDBXKorvelMySqlMetaDataWriter writer;
  writer.SetMetaDataReader(MakeReader());
  TCountingContext context;
  writer.SetContext(&context);
  TAlteration a = Read(*writer.GetMetaDataReader(), u"child");
  TDBXStorageTable item(C::Tables, TDBXMetaDataCollectionColumns::Get(C::Tables));
  // Inserted rather than read, so the row has no original and the table does not exist yet. The
  // column rows are those of a real table, which leaves the item row as the reason for the
  // exception.
  item.InsertRow({S(u"db"), N, S(u"fresh")});
  std::u16string script;
  EXPECT_THROW(writer.MakeSqlAlter(script, item, *a.Parts), EDBXMetaDataError);
  EXPECT_EQ(script, u"");
}

TEST(MySqlWriter, AFailingIndexReadRollsBack) {
  TDBXKorvelMySqlMetaDataWriter writer;
  auto reader = MakeReader();
  reader->FailIndexColumns = true;
  writer.SetMetaDataReader(std::move(reader));
  TCountingContext context;
  writer.SetContext(&context);
  // Succeeds although the reader is set to fail, because it fetches columns and the failure is in
  // FetchIndexColumns. The exception thus comes from within MakeSqlAlter, after the transaction
  // has started.
  TAlteration a = Read(*writer.GetMetaDataReader(), u"child");
  std::u16string script;
  EXPECT_THROW(writer.MakeSqlAlter(script, *a.Item, *a.Parts), EDBXMetaDataError);
  EXPECT_EQ(context.Log, "start;rollback;");
  // The caller's string stays empty: a failure must not leave part of a script behind that could
  // be run by mistake.
  EXPECT_EQ(script, u"");
}

}  // namespace
}  // namespace nx
