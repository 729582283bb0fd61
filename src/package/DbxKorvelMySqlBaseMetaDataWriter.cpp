/*
 * Writes the SQL script that changes an existing table and carries its constraints, indexes and
 * foreign keys over. The names and keys the table has now are read through the metadata reader
 * into storage tables, and deleting a row there takes that object out of the later steps. What
 * remains is first written as drops, then as creates under the new table and column names.
 * Statements that can be folded become clauses of one ALTER TABLE; where altering is not
 * supported, the table is created anew, filled from the old one and swapped in. The order matters:
 * the kept objects are removed before the drops are written, and the collected clauses must be
 * complete before the table statement that takes them in.
 */
#include "package/DbxKorvelMySqlBaseMetaDataWriter.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <utility>

#include "platform/SysUtils.h"

namespace nx {

NX_DEFINE_CLASS(TDBXKorvelMySqlBaseMetaDataWriter, TDBXBaseMetaDataWriter)

namespace {

namespace C = TDBXMetaDataCollectionName;
namespace CI = TDBXColumnsIndex;
namespace II = TDBXIndexesIndex;
namespace FK = TDBXForeignKeyColumnsIndex;
namespace Op = TDBXAlterTableOperation;
using Writer = TDBXKorvelMySqlBaseMetaDataWriter;

// Deleted rows can still be met while walking a storage table, so the loops below test this before
// they use a row.
bool Live(const TDBXStorageRow& row) { return row.GetState() != TDBXRowState::rsDeleted; }

// The first row of item that is not deleted: the table being altered. A
// table that did not exist before cannot be altered.
const TDBXStorageRow& ItemRow(TDBXStorageTable& item) {
  for (int32_t i = 0; i < item.RowCount(); ++i) {
    const TDBXStorageRow& row = item.Row(i);
    if (!Live(row)) continue;
    // The first live row decides: if it has no original, the search ends in the exception even
    // when later rows have one.
    if (!row.GetOriginalRow()) break;
    return row;
  }
  throw EDBXMetaDataError("No existing table to alter");
}

// Callers compare four values: catalog, schema, table and the name of the index or key, which
// together tell which constraint a row belongs to. Both rows must hold at least count values, as
// nothing is checked here.
bool SameConstraint(const TDBXRow& detail, const TDBXRow& header, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    if (detail[static_cast<size_t>(i)].GetString() != header[static_cast<size_t>(i)].GetString())
      return false;
  return true;
}

// A row shorter than count is copied whole and is not padded.
TDBXRow CopyRow(const TDBXRow& from, int32_t count) {
  return TDBXRow(from.begin(), from.begin() + std::min<int32_t>(count, static_cast<int32_t>(from.size())));
}

TDBXWritableValue Text(const std::u16string& s) {
  TDBXWritableValue v;
  v.SetString(s);
  return v;
}

// The size test comes first because the unsigned subtraction would wrap round for a text shorter
// than the suffix.
bool EndsWith(std::u16string_view s, std::u16string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// A comment line holds one line: line breaks inside names become blanks.
std::u16string OneLine(std::u16string s) {
  // Without this, the rest of a name after its line break would stand outside the SQL comment and
  // be run as a statement.
  std::replace_if(s.begin(), s.end(), [](char16_t c) { return c == u'\n' || c == u'\r'; }, u' ');
  return s;
}

}  // namespace

// Operations is a bit mask and each requested bit must be supported: with support 6, asking for 2
// gives true and asking for 10 gives false, because bit 8 is missing.
bool Writer::SupportedTableAlteration(int32_t operations) {
  return (GetAlterTableSupport() & operations) == operations;
}

void Writer::MakeSqlAlter(std::u16string& buffer, TDBXStorageTable& item, TDBXStorageTable& parts) {
  if (item.GetDBXTableName() == C::Tables)
    MakeSqlAlterTable(buffer, item, parts);
  else
    TDBXBaseMetaDataWriter::MakeSqlAlter(buffer, item, parts);
}

// Maps the old name of each surviving column to its new one. Renaming a to b, dropping c and
// leaving d gives a to b and d to d; a name that is not found therefore means that the column goes
// away. Added columns have no original row and are left out.
Writer::TColumnMap Writer::ComputeColumnMap(TDBXStorageTable& parts) {
  TColumnMap map;
  for (int32_t i = 0; i < parts.RowCount(); ++i) {
    const TDBXStorageRow& row = parts.Row(i);
    if (row.GetOriginalRow() && Live(row))
      map[row.GetOriginalString(CI::ColumnName)] = row.GetString(CI::ColumnName);
  }
  return map;
}

// Tests whether the three values starting at first name the given table. A null value matches
// anything, so a row whose catalog or schema is null is judged by the names it does have.
bool Writer::Compare(const TTableNames& names, const TDBXRow& row, int32_t first) {
  const std::u16string* expected[] = {&names.Catalog, &names.Schema, &names.Table};
  for (int32_t i = 0; i < 3; ++i) {
    const TDBXWritableValue& v = row[static_cast<size_t>(first + i)];
    if (!v.IsNull() && v.GetString() != *expected[i]) return false;
  }
  return true;
}

// Rewrites the three names only where they point at the altered table, so the side of a foreign
// key that belongs to another table keeps its names.
void Writer::MapTable(TDBXRow& row, int32_t first, const TTableNames& previous,
                      const TTableNames& current) {
  if (!Compare(previous, row, first)) return;
  row[static_cast<size_t>(first)] = Text(current.Catalog);
  row[static_cast<size_t>(first + 1)] = Text(current.Schema);
  row[static_cast<size_t>(first + 2)] = Text(current.Table);
}

// Relies on the row layout in which the table names begin four places before the column name.
// False is returned only for a column of the altered table that is gone; a column of another table
// is left as it is and gives true.
bool Writer::MapColumn(TDBXRow& row, int32_t ordinal, const TColumnMap& map,
                       const TTableNames& previous, const TTableNames& current) {
  if (!Compare(previous, row, ordinal - 4)) return true;
  auto it = map.find(row[static_cast<size_t>(ordinal)].GetString());
  if (it == map.end()) return false;
  row[static_cast<size_t>(ordinal)] = Text(it->second);
  // The table names change last, because after a table rename the comparison with the previous
  // names above would no longer match.
  MapTable(row, ordinal - 4, previous, current);
  return true;
}

void Writer::MakeSqlAlterTable(std::u16string& buffer, TDBXStorageTable& item,
                               TDBXStorageTable& parts) {
  const TDBXStorageRow& row = ItemRow(item);
  // The database still knows the table by its original names, so all metadata is fetched with
  // these and translated to the new names later.
  const TTableNames previous{row.GetOriginalString(CI::CatalogName),
                             row.GetOriginalString(CI::SchemaName),
                             row.GetOriginalString(CI::TableName)};
  const TColumnMap map = ComputeColumnMap(parts);
  TDBXBaseMetaDataReader& reader = *GetMetaDataReader();

  TDBXStorageTablePtr constraints =
      MakeStorage(*reader.FetchColumnConstraints(previous.Catalog, previous.Schema, previous.Table));
  TDBXStorageTablePtr foreignKeyColumns = MakeStorage(*reader.FetchForeignKeyColumns(
      previous.Catalog, previous.Schema, previous.Table, u"", u"", u"", u"", u""));
  {
    // Keys of other tables of its database that reference this one; a key
    // of the table on itself was read with the table's own keys already.
    TDBXTablePtr referencing = reader.FetchForeignKeyColumns(
        previous.Catalog, u"", u"", u"", previous.Catalog, previous.Schema, previous.Table, u"");
    TDBXStorageTablePtr others = MakeStorage(*referencing);
    for (int32_t i = 0; i < others->RowCount(); ++i)
      if (!Compare(previous, others->Row(i).GetValues(), 0))
        foreignKeyColumns->AddRow(others->Row(i).GetValues());
  }

  TDBXStorageTablePtr indexes, indexColumns;
  // Both index reads share one transaction when serialized isolation is supported and a context is
  // set; otherwise they run without one.
  const bool transaction = IsSerializedIsolationSupported() && GetContext();
  if (transaction) GetContext()->StartTransaction();
  try {
    indexes = MakeStorage(*reader.FetchIndexes(previous.Catalog, previous.Schema, previous.Table));
    indexColumns = MakeStorage(
        *reader.FetchIndexColumns(previous.Catalog, previous.Schema, previous.Table, u""));
  } catch (...) {
    // A failed read must not leave the transaction open, and the caller still gets the original
    // exception.
    if (transaction) GetContext()->Rollback();
    throw;
  }
  if (transaction) GetContext()->Commit();

  // This has to precede KeepForeignKeysInPlace: it recognises generated indexes by the names of
  // live foreign key rows, and that step deletes such rows.
  RemoveForeignKeyGeneratedIndexes(previous, *indexes, *indexColumns, *foreignKeyColumns);
  // A single supported operation is enough to choose ALTER TABLE; the replacement is used only
  // when the support mask is zero.
  const bool alter = GetAlterTableSupport() != 0;
  if (alter) KeepForeignKeysInPlace(previous, map, *foreignKeyColumns, *indexes, *indexColumns);
  TAlterClauses clauses = AlterClausesOf(item);
  // A re-created table is freed of its keys only once its rows are copied.
  std::u16string drops;
  // When altering, drops that fit become clauses and the others are written ahead of the ALTER
  // TABLE. For a replacement no clauses are passed, so each drop stays a full statement and is
  // held in drops.
  const TIndexRows inPlace = DropAllConstraints(alter ? buffer : drops, *constraints,
                                                *foreignKeyColumns, *indexes,
                                                alter ? &clauses : nullptr);
  std::u16string creates;
  // Index creations that can be folded land in clauses.Adds on both paths, so this must run before
  // the table statement below. What cannot be folded, and the foreign keys, collect in creates and
  // follow once the table has its final name and columns.
  CreateIndices(creates, map, item, *indexes, *indexColumns, inPlace, &clauses);
  CreateForeignKeys(creates, map, item, *foreignKeyColumns);
  buffer += u"\n";
  if (alter)
    MakeSqlFullAlterTable(buffer, item, parts, clauses);
  else
    MakeSqlTableReplacement(buffer, item, parts, drops, clauses);
  buffer += u"\n";
  buffer += creates;
}

void Writer::MakeSqlAlterTableClauses(std::u16string& buffer, const TTableNames& table,
                                      const std::vector<std::u16string>& clauses) {
  // With no clauses nothing at all is written, not even the prefix.
  if (clauses.empty()) return;
  MakeSqlAlterTablePrefix(
      buffer, TDBXStorageRow({Text(table.Catalog), Text(table.Schema), Text(table.Table)},
                             TDBXRowState::rsUnchanged));
  for (size_t i = 0; i < clauses.size(); ++i) buffer += (i == 0 ? u"\n  " : u",\n  ") + clauses[i];
  buffer += u";\n";
}

// Prepares the texts that Take looks for. They come from the same functions that write the
// statements, so a plain text comparison finds them. Both names are needed because drops are
// written with the old table name and creations with the new one.
Writer::TAlterClauses Writer::AlterClausesOf(TDBXStorageTable& item) {
  const TDBXStorageRow& row = ItemRow(item);
  // A copy whose current values are the original ones, so that the prefix is written with the old
  // names.
  const TDBXStorageRow previous(*row.GetOriginalRow(), TDBXRowState::rsUnchanged);
  TAlterClauses clauses;
  MakeSqlAlterTablePrefix(clauses.Previous, previous);
  MakeSqlAlterTablePrefix(clauses.Current, row);
  clauses.IndexOn = u" ON " +
                    MakeSqlObjectName(row.GetString(CI::CatalogName), row.GetString(CI::SchemaName),
                                      row.GetString(CI::TableName)) +
                    u" ";
  return clauses;
}

// Tries to turn one finished statement into a clause without the table prefix. On false, into is
// unchanged and the caller writes the statement as it is.
bool Writer::TAlterClauses::Take(const std::u16string& statement,
                                 std::vector<std::u16string>& into) const {
  constexpr std::u16string_view end = u";\n";
  // The terminator may occur only once, at the very end. Text holding two statements is refused,
  // since the second would end up in the middle of a clause; an empty statement is refused too.
  if (!EndsWith(statement, end) || statement.find(end) != statement.size() - end.size())
    return false;
  const std::u16string_view body(statement.data(), statement.size() - end.size());
  for (const std::u16string* prefix : {&Previous, &Current})
    if (body.size() > prefix->size() && body.substr(0, prefix->size()) == *prefix) {
      // The previous prefix followed by DROP CONSTRAINT c; and a line break becomes just DROP
      // CONSTRAINT c. A body that consists of the prefix alone was ruled out by the size test, so
      // no empty clause gets in.
      into.emplace_back(body.substr(prefix->size()));
      return true;
    }
  // CREATE [UNIQUE] INDEX name ON table (columns): the quoted name doubles
  // every quote character in it, so the first " ON " and table name is the
  // one that follows it.
  constexpr std::u16string_view create = u"CREATE ";
  for (std::u16string_view kind : {u"INDEX ", u"UNIQUE INDEX "}) {
    if (body.substr(0, create.size()) != create ||
        body.substr(create.size(), kind.size()) != kind)
      continue;
    const size_t on = body.find(IndexOn, create.size() + kind.size());
    // An index on some other table cannot be part of this ALTER TABLE and stays a separate
    // statement.
    if (on == std::u16string_view::npos) return false;
    // With IndexOn being " ON t ", the body "CREATE UNIQUE INDEX i ON t (a)" becomes "ADD UNIQUE
    // INDEX i (a)".
    into.push_back(u"ADD " + std::u16string(body.substr(create.size(), on - create.size())) +
                   u" " + std::u16string(body.substr(on + IndexOn.size())));
    return true;
  }
  return false;
}

// Removes the indexes that are named after a foreign key of this table plus the generated suffix,
// together with their column rows, so that they are neither dropped nor created by the script.
void Writer::RemoveForeignKeyGeneratedIndexes(const TTableNames& previous, TDBXStorageTable& indexes,
                                              TDBXStorageTable& indexColumns,
                                              TDBXStorageTable& foreignKeyColumns) {
  const std::u16string suffix = GetSqlKeyGeneratedIndexName();
  // An empty suffix would make each index that is merely named like a foreign key count as
  // generated, so nothing is removed then.
  if (suffix.empty()) return;
  std::set<std::u16string> generated;
  for (int32_t i = 0; i < foreignKeyColumns.RowCount(); ++i) {
    // A key has one row per column; the row with ordinal 1 stands for the whole key. Keys of other
    // tables are skipped, because only the referencing table's own names count here.
    const TDBXStorageRow& fk = foreignKeyColumns.Row(i);
    if (Live(fk) && Compare(previous, fk.GetValues(), 0) && fk.Value(FK::Ordinal).GetInt32() == 1)
      generated.insert(fk.GetString(FK::ForeignKeyName) + suffix);
  }
  for (int32_t i = 0; i < indexes.RowCount(); ++i) {
    const TDBXStorageRow& index = indexes.Row(i);
    std::u16string name = index.GetString(II::ConstraintName);
    // The constraint name is preferred, and the index name serves when there is none.
    if (name.empty()) name = index.GetString(II::IndexName);
    if (!Live(index) || !EndsWith(name, suffix) || !generated.count(name)) continue;
    for (int32_t j = 0; j < indexColumns.RowCount(); ++j)
      if (Live(indexColumns.Row(j)) &&
          SameConstraint(indexColumns.Row(j).GetValues(), index.GetValues(), 4))
        indexColumns.DeleteRow(j);
    indexes.DeleteRow(i);
  }
}

// Takes the foreign keys that can survive the alteration, and the indexes that serve them, out of
// the storage tables, so DropAllConstraints and the creation steps do not see them. Keys that lose
// a column remain: they are dropped, and CreateConstraints writes a remark in place of each.
void Writer::KeepForeignKeysInPlace(const TTableNames& previous, const TColumnMap& map,
                                    TDBXStorageTable& foreignKeyColumns, TDBXStorageTable& indexes,
                                    TDBXStorageTable& indexColumns) {
  // The columns of each foreign key on the altered table's side, in key
  // order: its own columns, or the columns of this table it references.
  struct TKey {
    // Row numbers in foreignKeyColumns, kept so that the whole key can be deleted at once.
    std::vector<int32_t> Rows;
    // Keyed by ordinal, so walking a map gives the columns in key order whatever the order of the
    // rows. A key of the table on itself fills both maps.
    std::map<int32_t, std::u16string> Own, Referenced;
    bool LosesAColumn = false;
  };
  std::vector<TKey> keys;
  // Runs in step with keys: headers[k] holds the four identifying values of keys[k].
  std::vector<TDBXRow> headers;
  for (int32_t i = 0; i < foreignKeyColumns.RowCount(); ++i) {
    const TDBXStorageRow& fk = foreignKeyColumns.Row(i);
    if (!Live(fk)) continue;
    const TDBXRow& values = fk.GetValues();
    size_t k = 0;
    while (k < headers.size() && !SameConstraint(values, headers[k], 4)) ++k;
    if (k == headers.size()) {
      headers.push_back(CopyRow(values, 4));
      keys.emplace_back();
    }
    // The reference is taken after a new key has been appended, since growing the vector could
    // move its elements.
    TKey& key = keys[k];
    key.Rows.push_back(i);
    const int32_t ordinal = fk.Value(FK::Ordinal).GetInt32();
    const std::pair<int32_t, std::map<int32_t, std::u16string>*> sides[] = {
        {FK::ColumnName, &key.Own}, {FK::PrimaryColumnName, &key.Referenced}};
    for (const auto& [column, names] : sides) {
      // A side that belongs to another table is skipped, so its columns are not looked up in the
      // map and cannot make the key look broken.
      if (!Compare(previous, values, column - 4)) continue;
      const std::u16string name = fk.GetString(column);
      if (!map.count(name)) key.LosesAColumn = true;
      (*names)[ordinal] = name;
    }
  }

  // The columns of each index of the table, in index order.
  std::vector<std::vector<std::u16string>> indexColumnNames(
      static_cast<size_t>(indexes.RowCount()));
  for (int32_t i = 0; i < indexes.RowCount(); ++i) {
    // Indexes already removed keep an empty column list, which is shorter than any key side and so
    // cannot match below.
    if (!Live(indexes.Row(i))) continue;
    std::map<int32_t, std::u16string> ordered;
    for (int32_t j = 0; j < indexColumns.RowCount(); ++j) {
      const TDBXStorageRow& column = indexColumns.Row(j);
      if (Live(column) && SameConstraint(column.GetValues(), indexes.Row(i).GetValues(), 4))
        ordered[column.Value(TDBXIndexColumnsIndex::Ordinal).GetInt32()] =
            column.GetString(TDBXIndexColumnsIndex::ColumnName);
    }
    for (const auto& entry : ordered) indexColumnNames[static_cast<size_t>(i)].push_back(entry.second);
  }
  // An index that loses one of its columns cannot stay untouched, even if the columns the key
  // needs are all there.
  auto keepsAllColumns = [&](const std::vector<std::u16string>& names) {
    return std::all_of(names.begin(), names.end(),
                       [&](const std::u16string& n) { return map.count(n) != 0; });
  };

  // A key whose columns all stay is left in place, with every index that
  // can serve it: the server follows renamed columns and a renamed table in
  // it, and refuses, with the whole statement, a type the key cannot carry.
  std::set<int32_t> keptIndexes;
  for (const TKey& key : keys) {
    if (key.LosesAColumn) continue;
    // Deleting the rows is what leaves the key in place, as nothing is written for it from here
    // on.
    for (int32_t row : key.Rows) foreignKeyColumns.DeleteRow(row);
    for (const std::map<int32_t, std::u16string>* side : {&key.Own, &key.Referenced}) {
      if (side->empty()) continue;
      std::vector<std::u16string> wanted;
      for (const auto& entry : *side) wanted.push_back(entry.second);
      for (size_t i = 0; i < indexColumnNames.size(); ++i) {
        const std::vector<std::u16string>& names = indexColumnNames[i];
        // An index serves a key only if the key's columns come first in it, in the same order. For
        // the key (a, b) the index (a, b, c) is kept, while (b, a) and (a) are not.
        if (names.size() >= wanted.size() && std::equal(wanted.begin(), wanted.end(), names.begin()) &&
            keepsAllColumns(names))
          keptIndexes.insert(static_cast<int32_t>(i));
      }
    }
  }
  // The indexes are removed only after all keys have been looked at, because two keys may rely on
  // the same index; the set makes sure each is handled once.
  for (int32_t i : keptIndexes) {
    for (int32_t j = 0; j < indexColumns.RowCount(); ++j)
      if (Live(indexColumns.Row(j)) &&
          SameConstraint(indexColumns.Row(j).GetValues(), indexes.Row(i).GetValues(), 4))
        indexColumns.DeleteRow(j);
    indexes.DeleteRow(i);
  }
}

// Writes the drops in the order constraints, foreign keys, indexes, because MySQL refuses to drop
// an index that a foreign key still needs. The result holds the row numbers in indexes of those
// without a drop statement.
Writer::TIndexRows Writer::DropAllConstraints(std::u16string& buffer,
                                              TDBXStorageTable& columnConstraints,
                                              TDBXStorageTable& foreignKeyColumns,
                                              TDBXStorageTable& indexes, TAlterClauses* clauses) {
  auto write = [&](const std::u16string& statement) {
    // Without clauses, or when Take refuses, the statement is written in full.
    if (!clauses || !clauses->Take(statement, clauses->Drops)) buffer += statement;
  };
  for (int32_t i = 0; i < columnConstraints.RowCount(); ++i)
    if (Live(columnConstraints.Row(i))) {
      std::u16string statement;
      MakeSqlDropConstraint(statement, columnConstraints.GetDBXTableName(),
                            columnConstraints.Row(i));
      write(statement);
    }
  for (int32_t i = 0; i < foreignKeyColumns.RowCount(); ++i) {
    const TDBXStorageRow& fk = foreignKeyColumns.Row(i);
    // One drop per key: the further columns of a composite key have ordinals above 1 and are
    // passed over.
    if (!Live(fk) || fk.Value(FK::Ordinal).GetInt32() != 1) continue;
    std::u16string statement;
    MakeSqlDropForeignKey(statement, fk);
    write(statement);
  }
  TIndexRows inPlace;
  for (int32_t i = 0; i < indexes.RowCount(); ++i) {
    if (!Live(indexes.Row(i))) continue;
    std::u16string statement;
    MakeSqlDropIndex(statement, indexes.Row(i));
    // An index for which no drop is written stays in the database, so CreateConstraints must not
    // create it a second time.
    if (statement.empty()) inPlace.insert(i);
    write(statement);
  }
  return inPlace;
}

void Writer::MakeSqlDropConstraint(std::u16string& buffer, std::u16string_view collection,
                                   const TDBXStorageRow& row) {
  MakeSqlAlterTablePrefix(buffer, row);
  buffer += u"DROP CONSTRAINT ";
  std::u16string name;
  // An index row can carry a constraint name of its own, which then wins; all other collections,
  // and indexes without one, use the constraint name column read below.
  if (collection == C::Indexes) name = row.GetString(II::ConstraintName);
  if (name.empty()) name = row.GetString(TDBXColumnConstraintsIndex::ConstraintName);
  buffer += MakeSqlIdentifier(name);
  buffer += u";\n";
}

// The default is inserted as it stands, without quoting: 0 gives DEFAULT 0, and a text default has
// to bring its own quotes. An empty value writes no clause.
void Writer::MakeSqlDefaultValue(std::u16string& buffer, const TDBXStorageRow& column) {
  const std::u16string value = column.GetString(CI::DefaultValue);
  if (!value.empty()) buffer += u" DEFAULT " + value;
}

void Writer::MakeSqlColumnDefinition(std::u16string& buffer, const TDBXStorageRow& column) {
  buffer += MakeSqlIdentifier(column.GetString(CI::ColumnName));
  buffer += u" ";
  MakeSqlDataType(buffer, column.GetString(CI::TypeName), column);
  MakeSqlDefaultValue(buffer, column);
  // A missing flag counts as not auto-incrementing, and an empty keyword writes nothing.
  if (column.GetBoolean(CI::IsAutoIncrement, false)) {
    const std::u16string keyword = GetSqlAutoIncrementKeyword();
    if (!keyword.empty()) buffer += u" " + keyword;
  }
  MakeSqlNullable(buffer, column);
}

// Cuts everything from start onwards out of buffer and appends it to collector. With buffer "abcd"
// and start 2, the collector gains "cd" and "ab" remains. Start must not lie beyond the end of
// buffer.
void Writer::AddToExternalStatements(std::u16string& collector, std::u16string& buffer,
                                     size_t start) {
  collector += buffer.substr(start);
  buffer.resize(start);
}

// Builds one ALTER TABLE on the old table name. The key and index drops come first, then the
// column changes and the rename, and the index additions last, since these use the new column
// names.
void Writer::MakeSqlFullAlterTable(std::u16string& buffer, TDBXStorageTable& item,
                                   TDBXStorageTable& parts, const TAlterClauses& clauses) {
  const TDBXStorageRow& row = ItemRow(item);
  const TDBXStorageRow previous(*row.GetOriginalRow(), TDBXRowState::rsUnchanged);
  std::u16string external;
  // Two positions are remembered: before allows the whole statement to be taken back, and start
  // tells whether a clause has been written yet.
  const size_t before = buffer.size();
  MakeSqlAlterTablePrefix(buffer, previous);
  const size_t start = buffer.size();
  auto clause = [&] { buffer += buffer.size() == start ? u"\n  " : u",\n  "; };

  for (const std::u16string& drop : clauses.Drops) {
    clause();
    buffer += drop;
  }
  if (SupportedTableAlteration(Op::DropColumn))
    for (int32_t i : parts.RowsIn(TDBXRowState::rsDeleted)) {
      clause();
      buffer += u"DROP " + MakeSqlIdentifier(parts.Row(i).GetOriginalString(CI::ColumnName));
    }
  if (SupportedTableAlteration(Op::AddColumn))
    for (int32_t i : parts.RowsIn(TDBXRowState::rsInserted)) {
      const TDBXStorageRow& column = parts.Row(i);
      clause();
      buffer += u"ADD ";
      MakeSqlColumnDefinition(buffer, column);
      // The position is written only when the column has an ordinal and the server can place it.
      if (!column.Value(CI::Ordinal).IsNull() &&
          SupportedTableAlteration(Op::AddColumnWithPosition))
        buffer += u" POSITION " + column.GetString(CI::Ordinal);
    }
  for (int32_t i : parts.RowsIn(TDBXRowState::rsUpdated)) {
    const TDBXStorageRow& column = parts.Row(i);
    clause();
    // In MySQL, CHANGE COLUMN takes the old name, the new name and a complete definition, and
    // attributes left out are lost. Type, nullability, default and auto_increment are therefore
    // repeated even for a mere rename.
    buffer += u"CHANGE COLUMN ";
    buffer += MakeSqlIdentifier(column.GetOriginalString(CI::ColumnName)) + u" ";
    buffer += MakeSqlIdentifier(column.GetString(CI::ColumnName)) + u" ";
    MakeSqlDataType(buffer, column.GetString(CI::TypeName), column);
    // An unknown nullability counts as nullable.
    buffer += column.GetBoolean(CI::IsNullable, true) ? u" NULL" : u" NOT NULL";
    MakeSqlDefaultValue(buffer, column);
    if (column.GetBoolean(CI::IsAutoIncrement, false)) buffer += u" auto_increment";
  }

  const std::u16string catalog = row.GetString(CI::CatalogName);
  const std::u16string schema = row.GetString(CI::SchemaName);
  const std::u16string table = row.GetString(CI::TableName);
  if (catalog != previous.GetString(CI::CatalogName) ||
      schema != previous.GetString(CI::SchemaName) || table != previous.GetString(CI::TableName)) {
    if (SupportedTableAlteration(Op::RenameTable) || SupportedTableAlteration(Op::RenameTableTo)) {
      clause();
      // If both forms are supported, RENAME TO is chosen.
      buffer += SupportedTableAlteration(Op::RenameTableTo) ? u"RENAME TO " : u"RENAME ";
      buffer += MakeSqlObjectName(catalog, schema, table);
    } else {
      // Here the rename is a statement of its own and may not stand inside the unfinished ALTER
      // TABLE. It is written at the end of buffer and then moved to external, which follows the
      // closing semicolon.
      const size_t rename = buffer.size();
      MakeSqlTableRename(buffer, previous.GetString(CI::CatalogName),
                         previous.GetString(CI::SchemaName), previous.GetString(CI::TableName),
                         table);
      AddToExternalStatements(external, buffer, rename);
    }
  }
  for (const std::u16string& add : clauses.Adds) {
    clause();
    buffer += add;
  }

  // An ALTER TABLE without a clause is a syntax error: write none.
  if (buffer.size() == start)
    buffer.resize(before);
  else
    buffer += u";\n";
  // A separate rename is written even if the ALTER TABLE was taken back for want of clauses.
  buffer += external;
}

// Uses a new one-row table item that carries only the output name, so the regular create code
// writes the statement with the columns in parts.
void Writer::CreateTempOutputTable(std::u16string& buffer, const TTableNames& item,
                                   const std::u16string& name, TDBXStorageTable& parts) {
  TDBXStorageTablePtr table =
      CreateTableStorage(C::Tables, TDBXMetaDataCollectionColumns::Get(C::Tables));
  table->AddRow({Text(item.Catalog), Text(item.Schema), Text(name)});
  MakeSqlCreate(buffer, *table, parts);
}

// Returns row numbers, not ordinals. Columns without an ordinal go last and equal ordinals keep
// their storage order: rows 0, 1, 2 with ordinals 2, null, 1 give 2, 0, 1.
std::vector<int32_t> Writer::InOrdinalOrder(TDBXStorageTable& columns) {
  std::vector<int32_t> order;
  for (int32_t i = 0; i < columns.RowCount(); ++i)
    if (Live(columns.Row(i))) order.push_back(i);
  auto ordinal = [&](int32_t i) {
    const TDBXWritableValue& v = columns.Row(i).Value(CI::Ordinal);
    return v.IsNull() ? std::numeric_limits<int64_t>::max() : v.GetInt64();
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](int32_t a, int32_t b) { return ordinal(a) < ordinal(b); });
  return order;
}

bool Writer::CheckForAutoIncrement(TDBXStorageTable& columns) {
  for (int32_t i = 0; i < columns.RowCount(); ++i)
    if (Live(columns.Row(i)) && columns.Row(i).GetBoolean(CI::IsAutoIncrement, false)) return true;
  return false;
}

// Writes nothing when there is no keyword for it. Callers switch it on before a copy into an
// auto-increment column and off again afterwards.
void Writer::SetIdentityInsert(std::u16string& buffer, const TTableNames& table, bool on) {
  const std::u16string keyword = GetSqlAutoIncrementInserts();
  if (keyword.empty()) return;
  buffer += u"SET " + keyword + u" " + MakeSqlObjectName(table.Catalog, table.Schema, table.Table) +
            (on ? u" ON;\n" : u" OFF;\n");
}

// Fills a table that already exists. The column list and the select list grow together in one
// loop, because INSERT matches them by position.
void Writer::InsertValuesFromOldTable(std::u16string& buffer, const TTableNames& item,
                                      const TTableNames& previous, TDBXStorageTable& columns,
                                      const std::u16string& target) {
  const bool identity = CheckForAutoIncrement(columns);
  const TTableNames output{item.Catalog, item.Schema, target};
  if (identity) SetIdentityInsert(buffer, output, true);
  buffer += u"INSERT INTO " + MakeSqlObjectName(item.Catalog, item.Schema, target) + u"(";
  std::u16string select;
  bool first = true;
  for (int32_t i : InOrdinalOrder(columns)) {
    const TDBXStorageRow& column = columns.Row(i);
    // An added column has no old data; it is left out of both lists and gets its default value.
    if (!column.GetOriginalRow()) continue;
    if (!first) {
      buffer += u",";
      select += u",";
    }
    first = false;
    buffer += MakeSqlIdentifier(column.GetString(CI::ColumnName));
    // A cast is needed only if type, precision or scale differ. A changed name alone needs none,
    // as the old name is selected.
    const bool same = column.GetString(CI::TypeName) == column.GetOriginalString(CI::TypeName) &&
                      column.GetString(CI::Precision) == column.GetOriginalString(CI::Precision) &&
                      column.GetString(CI::Scale) == column.GetOriginalString(CI::Scale);
    if (same)
      select += MakeSqlIdentifier(column.GetOriginalString(CI::ColumnName));
    else
      MakeSqlColumnTypeCast(select, column);
  }
  buffer += u")\n  SELECT " + select + u" FROM " +
            MakeSqlObjectName(previous.Catalog, previous.Schema, previous.Table) + u";\n";
  if (identity) SetIdentityInsert(buffer, output, false);
}

// Creates the target and copies the rows in a single CREATE TABLE with a SELECT, the keys included
// in the definition. If the create text does not end as expected, it falls back to separate
// create, insert and alter statements.
void Writer::MakeSqlCreateFilledTable(std::u16string& buffer, const TTableNames& item,
                                      const TTableNames& previous, TDBXStorageTable& columns,
                                      const std::u16string& target,
                                      const std::vector<std::u16string>& keys) {
  std::u16string create;
  CreateTempOutputTable(create, item, target, columns);
  constexpr std::u16string_view end = u"\n);\n";
  if (!EndsWith(create, end)) {
    // A statement of another shape: created empty, then filled.
    buffer += create;
    buffer += u"\n";
    InsertValuesFromOldTable(buffer, item, previous, columns, target);
    MakeSqlAlterTableClauses(buffer, {item.Catalog, item.Schema, target}, keys);
    return;
  }
  // The closing bracket and semicolon are cut off so that keys can be appended after the last
  // column; the bracket is put back below without the semicolon, since the SELECT follows.
  create.resize(create.size() - end.size());
  // The keys join the column definitions: "ADD PRIMARY KEY (...)" becomes
  // "PRIMARY KEY (...)".
  for (const std::u16string& key : keys)
    create += u",\n  " + (key.rfind(u"ADD ", 0) == 0 ? key.substr(4) : key);
  create += u"\n)";
  std::u16string select;
  for (int32_t i : InOrdinalOrder(columns)) {
    const TDBXStorageRow& column = columns.Row(i);
    if (!column.GetOriginalRow()) continue;
    if (!select.empty()) select += u",";
    const std::u16string name = column.GetString(CI::ColumnName);
    const std::u16string old = column.GetOriginalString(CI::ColumnName);
    const bool same = column.GetString(CI::TypeName) == column.GetOriginalString(CI::TypeName) &&
                      column.GetString(CI::Precision) == column.GetOriginalString(CI::Precision) &&
                      column.GetString(CI::Scale) == column.GetOriginalString(CI::Scale);
    if (same)
      select += MakeSqlIdentifier(old);
    else
      MakeSqlColumnTypeCast(select, column);
    // MySQL matches the selected columns to the defined ones by name. A column renamed from a to b
    // must be selected as a AS b, and a cast needs an alias as well; otherwise the table would get
    // an additional column.
    if (!same || name != old) select += u" AS " + MakeSqlIdentifier(name);
  }
  const bool identity = CheckForAutoIncrement(columns);
  const TTableNames output{item.Catalog, item.Schema, target};
  if (identity) SetIdentityInsert(buffer, output, true);
  // One statement: a copy the server refuses takes the new table with it.
  buffer += create;
  // If no column comes from the old table there is nothing to copy, and a plain CREATE TABLE
  // remains.
  if (!select.empty())
    buffer += u"\n  SELECT " + select + u" FROM " +
              MakeSqlObjectName(previous.Catalog, previous.Schema, previous.Table);
  buffer += u";\n";
  if (identity) SetIdentityInsert(buffer, output, false);
}

void Writer::MakeSqlDropTable(std::u16string& buffer, const TTableNames& table) {
  buffer += u"DROP TABLE " + MakeSqlObjectName(table.Catalog, table.Schema, table.Table) + u";\n";
}

TDBXStorageTablePtr Writer::CopyTable(const TTableNames& item, const std::u16string& from) {
  TDBXStorageTablePtr table =
      CreateTableStorage(C::Tables, TDBXMetaDataCollectionColumns::Get(C::Tables));
  const int32_t row = table->AddRow({Text(item.Catalog), Text(item.Schema), Text(from)});
  // Setting the name after the row was added keeps from as the original name and makes the item's
  // name the current one. MakeSqlTableReplacement reads the original back as the source of the
  // second copy.
  table->SetString(row, CI::TableName, item.Table);
  return table;
}

// Takes over the current values of the live columns as fresh rows, so the renames, casts and
// additions done by the first copy are not applied again on the way back.
TDBXStorageTablePtr Writer::CopyColumns(TDBXStorageTable& parts) {
  TDBXStorageTablePtr columns = CreateTableStorage(parts.GetDBXTableName(), parts.GetColumns());
  for (int32_t i : InOrdinalOrder(parts)) columns->AddRow(parts.Row(i).GetValues());
  return columns;
}

// Replaces the table in one of three ways. A renamed table t to u is built as u, and t is dropped.
// With an unchanged name, TEMP_t is built, t is dropped and TEMP_t renamed to t. Without a rename
// statement, TEMP_t is copied into a new t and then dropped.
void Writer::MakeSqlTableReplacement(std::u16string& buffer, TDBXStorageTable& item,
                                     TDBXStorageTable& parts, const std::u16string& drops,
                                     const TAlterClauses& clauses) {
  const TDBXStorageRow& row = ItemRow(item);
  const TTableNames current{row.GetString(CI::CatalogName), row.GetString(CI::SchemaName),
                            row.GetString(CI::TableName)};
  const TTableNames previous{row.GetOriginalString(CI::CatalogName),
                             row.GetOriginalString(CI::SchemaName),
                             row.GetOriginalString(CI::TableName)};
  const bool moved = current.Catalog != previous.Catalog || current.Schema != previous.Schema ||
                     current.Table != previous.Table;
  // Old and new table exist side by side for a while, so an unchanged name needs a temporary one.
  const std::u16string output = moved ? current.Table : u"TEMP_" + current.Table;

  // The output table keeps its indexes when it becomes the table; a table
  // copied back gets them at the end.
  const bool copiedBack = !moved && GetSqlRenameTable().empty();
  buffer += u"\n";
  MakeSqlCreateFilledTable(buffer, current, previous, parts, output,
                           copiedBack ? std::vector<std::u16string>{} : clauses.Adds);
  buffer += u"\n";
  // The drops stand between the copy and DROP TABLE: the old table keeps its keys until its rows
  // are copied, but MySQL refuses to drop a table that foreign keys of other tables still
  // reference.
  buffer += drops;
  MakeSqlDropTable(buffer, previous);
  // A moved table was created under its final name, so no further step is needed.
  if (moved) return;

  if (copiedBack) {
    // Back from the temporary table, every column unchanged.
    TDBXStorageTablePtr table = CopyTable(current, output);
    TDBXStorageTablePtr columns = CopyColumns(parts);
    const TDBXStorageRow& copy = table->Row(0);
    const TTableNames from{copy.GetOriginalString(CI::CatalogName),
                           copy.GetOriginalString(CI::SchemaName),
                           copy.GetOriginalString(CI::TableName)};
    buffer += u"\n";
    // The index clauses were held back from the temporary table and go into this final one.
    MakeSqlCreateFilledTable(buffer, current, from, *columns, current.Table, clauses.Adds);
    buffer += u"\n";
    MakeSqlDropTable(buffer, from);
  } else {
    MakeSqlTableRename(buffer, current.Catalog, current.Schema, output, current.Table);
  }
}

// Replaces each occurrence of the parameter, marker included. An empty value also removes the dot
// behind it, so that a missing schema does not leave a name starting with a dot.
void Writer::ReplaceParameter(std::u16string& sql, std::u16string_view name,
                              const std::u16string& value) {
  std::u16string parameter =
      GetMetaDataReader()->GetSqlDefaultParameterMarker() + std::u16string(name);
  if (value.empty()) parameter += u".";
  for (size_t at = 0; (at = sql.find(parameter, at)) != std::u16string::npos; at += value.size())
    sql.replace(at, parameter.size(), value);
}

void Writer::MakeSqlTableRename(std::u16string& buffer, const std::u16string& catalog,
                                const std::u16string& schema, const std::u16string& oldTable,
                                const std::u16string& newTable) {
  // Each parameter first becomes a private-use mark and the quoted names
  // go in last, so that a name that looks like a parameter stays a name.
  const std::pair<std::u16string_view, const std::u16string*> parameters[] = {
      {u"CATALOG_NAME", &catalog},
      {u"SCHEMA_NAME", &schema},
      {u"TABLE_NAME", &oldTable},
      {u"NEW_SCHEMA_NAME", &schema},
      {u"NEW_TABLE_NAME", &newTable}};
  std::u16string text = GetSqlRenameTable();
  std::vector<std::u16string> names;
  for (const auto& [name, value] : parameters) {
    std::u16string mark;
    if (!value->empty()) {
      // Marks are numbered by the names collected so far. With an empty catalog and a schema
      // given, the schema gets U+E000, the old table U+E001, the schema again U+E002 and the new
      // table U+E003.
      mark.assign(1, static_cast<char16_t>(0xE000 + names.size()));
      names.push_back(MakeSqlIdentifier(*value));
    }
    ReplaceParameter(text, name, mark);
  }
  for (char16_t c : text) {
    // The character's distance from U+E000 is the index into names; any other character is copied
    // unchanged.
    if (c >= 0xE000 && c < 0xE000 + names.size())
      buffer += names[c - 0xE000];
    else
      buffer += c;
  }
  buffer += u";\n";
}

// Recreates constraints from the rows read earlier. Each header row is one constraint; its detail
// rows are gathered, moved to the new names and handed to MakeSqlCreate. Without a headers table,
// the headers are derived from the details. A constraint that lost a column becomes a comment line
// in the script.
void Writer::CreateConstraints(std::u16string& buffer, const TConstraintSettings& settings,
                               const TColumnMap& map, TDBXStorageTable& item,
                               TDBXStorageTable* headers, TDBXStorageTable& details,
                               const TIndexRows& inPlace, TAlterClauses* clauses) {
  const TDBXStorageRow& row = ItemRow(item);
  const TTableNames current{row.GetString(CI::CatalogName), row.GetString(CI::SchemaName),
                            row.GetString(CI::TableName)};
  const TTableNames previous{row.GetOriginalString(CI::CatalogName),
                             row.GetOriginalString(CI::SchemaName),
                             row.GetOriginalString(CI::TableName)};
  const TDBXColumnSet& headerColumns = TDBXMetaDataCollectionColumns::Get(settings.Collection);

  std::vector<TDBXRow> headerRows;
  std::vector<bool> leftInPlace;  // per header row: not written
  if (headers) {
    for (int32_t i = 0; i < headers->RowCount(); ++i)
      if (Live(headers->Row(i))) {
        headerRows.push_back(CopyRow(headers->Row(i).GetValues(), settings.HeaderColumns));
        // The two vectors must grow together, because inPlace holds row numbers of headers while
        // the loop below counts live rows only.
        leftInPlace.push_back(inPlace.count(i) != 0);
      }
  } else {
    for (int32_t i = 0; i < details.RowCount(); ++i) {
      if (!Live(details.Row(i))) continue;
      const TDBXRow& d = details.Row(i).GetValues();
      // The first detail row of each constraint supplies its header; the others match it in the
      // first four values and are skipped.
      if (std::none_of(headerRows.begin(), headerRows.end(),
                       [&](const TDBXRow& h) { return SameConstraint(d, h, 4); }))
        headerRows.push_back(CopyRow(d, settings.HeaderColumns));
    }
    leftInPlace.assign(headerRows.size(), false);
  }

  for (size_t k = 0; k < headerRows.size(); ++k) {
    TDBXRow& header = headerRows[k];
    TDBXStorageTablePtr parts = CreateTableStorage(details.GetDBXTableName(), details.GetColumns());
    std::u16string dropped;
    for (int32_t i = 0; i < details.RowCount(); ++i) {
      if (!Live(details.Row(i)) || !SameConstraint(details.Row(i).GetValues(), header, 4)) continue;
      // Works on a copy, so the stored rows keep the old names that the matching above depends on.
      TDBXRow detail = CopyRow(details.Row(i).GetValues(), settings.DetailColumns);
      for (int32_t ordinal : settings.MappedColumns)
        if (!MapColumn(detail, ordinal, map, previous, current) && dropped.empty())
          dropped = detail[static_cast<size_t>(ordinal)].GetString();
      parts->AddRow(std::move(detail));
    }
    // The remark goes straight to buffer and not into the clauses, and tells which constraint was
    // given up and the first column it lacks.
    if (!dropped.empty()) {
      buffer += u"-- " + OneLine(AnsiToUnicode(Format(SCannotRecreateConstraint,
                                                      UnicodeToAnsi(header[3].GetString()).c_str(),
                                                      UnicodeToAnsi(dropped).c_str()))) +
                u"\n";
      continue;
    }
    // Tested after the lost columns, so an index that could not be dropped still gets its remark
    // when a column is gone.
    if (leftInPlace[k]) continue;
    // The header is renamed only now: the detail rows are matched against it by the old names.
    MapTable(header, 0, previous, current);
    TDBXStorageTablePtr headerTable = CreateTableStorage(settings.Collection, headerColumns);
    headerTable->AddRow(std::move(header));
    std::u16string statement;
    MakeSqlCreate(statement, *headerTable, *parts);
    // Index creations may be folded into the table statement; foreign keys are passed without
    // clauses and stay full statements.
    if (!clauses || !clauses->Take(statement, clauses->Adds)) buffer += statement;
  }
}

void Writer::CreateIndices(std::u16string& buffer, const TColumnMap& map, TDBXStorageTable& item,
                           TDBXStorageTable& indexes, TDBXStorageTable& indexColumns,
                           const TIndexRows& inPlace, TAlterClauses* clauses) {
  // Header and detail rows are both cut to their first seven values, and one column name per
  // detail row is mapped.
  CreateConstraints(buffer, {C::Indexes, 7, 7, {TDBXIndexColumnsIndex::ColumnName}}, map, item,
                    &indexes, indexColumns, inPlace, clauses);
}

void Writer::CreateForeignKeys(std::u16string& buffer, const TColumnMap& map, TDBXStorageTable& item,
                               TDBXStorageTable& foreignKeyColumns) {
  // The first four values identify a key and eleven make up a detail row. Both column names are
  // mapped because the altered table may be on either side, or on both.
  CreateConstraints(buffer, {C::ForeignKeys, 4, 11, {FK::ColumnName, FK::PrimaryColumnName}}, map,
                    item, nullptr, foreignKeyColumns, {}, nullptr);
}

}  // namespace nx
