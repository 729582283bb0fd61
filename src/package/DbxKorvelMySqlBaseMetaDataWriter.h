// The base of the MySQL metadata writers: table alteration. The DDL of a
// changed table drops the indexes and foreign keys that touch the table,
// alters the table (or, for a writer without ALTER TABLE support, re-creates
// it under a temporary name and copies the rows), and re-creates the indexes
// and foreign keys on the new column and table names. A constraint that lost
// a column is not re-created; a comment line names it and the column.
//
// The framework runs the script statement by statement and stops at the
// first one the server refuses. MySQL applies one ALTER TABLE statement
// whole or not at all, so the drops and re-creations of the table's own
// keys and indexes are clauses of the statement that alters its columns: a
// refused column change, key or index leaves the table as it was. A foreign
// key (the table's own, or one of another table that references it) that
// keeps all its columns is not touched at all, nor the indexes that serve
// it: the server carries renamed columns and a renamed table into it and
// refuses, with the statement, a column type it cannot carry. Only a key
// that loses a column is dropped: the table's own inside its ALTER TABLE
// statement, another table's before it. A re-created table is created with
// its rows and indexes by one statement, which the server undoes whole when
// the copy is refused, before the old one is dropped.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/DBXMetaDataWriter.h"

namespace nx {

class TDBXKorvelMySqlBaseMetaDataWriter : public TDBXBaseMetaDataWriter {
  NX_DECLARE_CLASS(TDBXKorvelMySqlBaseMetaDataWriter)

 public:
  // Tables: MakeSqlAlterTable; any other collection: the framework's form.
  void MakeSqlAlter(std::u16string& buffer, TDBXStorageTable& item,
                    TDBXStorageTable& parts) override;

  // True when all the given bits are set in GetAlterTableSupport.
  bool SupportedTableAlteration(int32_t operations);

 protected:
  // Each existing column's name before the change to its name after it;
  // dropped columns have no entry.
  using TColumnMap = std::map<std::u16string, std::u16string>;
  // The names of the altered table: catalog, schema, table.
  struct TTableNames {
    std::u16string Catalog, Schema, Table;
  };

  // The clauses that join the one ALTER TABLE statement of the altered
  // table, taken from the statements the writer writes for it.
  struct TAlterClauses {
    std::u16string Previous;  // "ALTER TABLE ", the former object name, " "
    std::u16string Current;   // the same with the new object name
    std::u16string IndexOn;   // " ON ", the new object name, " "
    std::vector<std::u16string> Drops;  // before the column clauses
    std::vector<std::u16string> Adds;   // after them
    // The clause of statement when it is one statement that alters the
    // table (or creates an index of it); false for any other.
    bool Take(const std::u16string& statement, std::vector<std::u16string>& into) const;
  };

  virtual void MakeSqlAlterTable(std::u16string& buffer, TDBXStorageTable& item,
                                 TDBXStorageTable& parts);
  // One ALTER TABLE statement: the drops of clauses, the column clauses, the
  // rename, the additions of clauses.
  virtual void MakeSqlFullAlterTable(std::u16string& buffer, TDBXStorageTable& item,
                                     TDBXStorageTable& parts, const TAlterClauses& clauses);
  // The table re-created under a temporary (or its new) name with its rows
  // copied, its indexes added (clauses' additions), then drops (the
  // statements that free the old table of its keys) and the old table
  // dropped: a statement refused before the old table goes leaves it whole.
  virtual void MakeSqlTableReplacement(std::u16string& buffer, TDBXStorageTable& item,
                                       TDBXStorageTable& parts, const std::u16string& drops,
                                       const TAlterClauses& clauses);
  virtual void MakeSqlColumnDefinition(std::u16string& buffer, const TDBXStorageRow& column);
  virtual void MakeSqlDefaultValue(std::u16string& buffer, const TDBXStorageRow& column);
  // For an "Indexes" row its constraint name, else (or when that is empty)
  // its name column.
  virtual void MakeSqlDropConstraint(std::u16string& buffer, std::u16string_view collection,
                                     const TDBXStorageRow& row);
  virtual void MakeSqlDropTable(std::u16string& buffer, const TTableNames& table);
  virtual void MakeSqlTableRename(std::u16string& buffer, const std::u16string& catalog,
                                  const std::u16string& schema, const std::u16string& oldTable,
                                  const std::u16string& newTable);

  static TColumnMap ComputeColumnMap(TDBXStorageTable& parts);
  void RemoveForeignKeyGeneratedIndexes(const TTableNames& previous, TDBXStorageTable& indexes,
                                        TDBXStorageTable& indexColumns,
                                        TDBXStorageTable& foreignKeyColumns);
  // Takes out of foreignKeyColumns every foreign key that loses none of its
  // columns on the altered table, and out of indexes and indexColumns every
  // index that could serve such a key and loses no column: they stay in
  // place through an ALTER TABLE statement, neither dropped nor re-created.
  void KeepForeignKeysInPlace(const TTableNames& previous, const TColumnMap& map,
                              TDBXStorageTable& foreignKeyColumns, TDBXStorageTable& indexes,
                              TDBXStorageTable& indexColumns);
  // The rows of indexes whose drop wrote nothing: those indexes stay in
  // place through the alteration.
  using TIndexRows = std::set<int32_t>;
  // With clauses, a drop that alters the table itself becomes a clause of
  // its ALTER TABLE statement instead.
  TIndexRows DropAllConstraints(std::u16string& buffer, TDBXStorageTable& columnConstraints,
                                TDBXStorageTable& foreignKeyColumns, TDBXStorageTable& indexes,
                                TAlterClauses* clauses = nullptr);
  // Re-creates the indexes but those left in place; with clauses, as
  // clauses of the table's ALTER TABLE statement where they can be.
  void CreateIndices(std::u16string& buffer, const TColumnMap& map, TDBXStorageTable& item,
                     TDBXStorageTable& indexes, TDBXStorageTable& indexColumns,
                     const TIndexRows& inPlace, TAlterClauses* clauses = nullptr);
  void CreateForeignKeys(std::u16string& buffer, const TColumnMap& map, TDBXStorageTable& item,
                         TDBXStorageTable& foreignKeyColumns);
  // Moves the text appended after start into collector.
  static void AddToExternalStatements(std::u16string& collector, std::u16string& buffer,
                                      size_t start);
  void InsertValuesFromOldTable(std::u16string& buffer, const TTableNames& item,
                                const TTableNames& previous, TDBXStorageTable& columns,
                                const std::u16string& target);
  void SetIdentityInsert(std::u16string& buffer, const TTableNames& table, bool on);
  // Every ":" name in sql (":" name "." when value is empty) replaced by
  // value.
  void ReplaceParameter(std::u16string& sql, std::u16string_view name, const std::u16string& value);

 private:
  struct TConstraintSettings {
    std::u16string_view Collection;
    int32_t HeaderColumns;
    int32_t DetailColumns;
    std::vector<int32_t> MappedColumns;
  };
  // Headers from headers (or, when null, the first detail row of each
  // constraint), each written with its detail rows; the rows of headers in
  // inPlace are not written (a lost column is still named).
  void CreateConstraints(std::u16string& buffer, const TConstraintSettings& settings,
                         const TColumnMap& map, TDBXStorageTable& item, TDBXStorageTable* headers,
                         TDBXStorageTable& details, const TIndexRows& inPlace,
                         TAlterClauses* clauses);
  // The prefixes of the altered table's ALTER TABLE statement.
  TAlterClauses AlterClausesOf(TDBXStorageTable& item);
  // "ALTER TABLE " and the table's object name, then the clauses, each
  // after a line break and two blanks, separated by commas; ";" and a line
  // break.
  void MakeSqlAlterTableClauses(std::u16string& buffer, const TTableNames& table,
                                const std::vector<std::u16string>& clauses);
  // The column name at ordinal of row mapped through map when the table
  // columns of its table (catalog, schema, table at ordinal - 4 on) name
  // the altered table: the new name and the new table
  // names written into row; false for a dropped column.
  static bool MapColumn(TDBXRow& row, int32_t ordinal, const TColumnMap& map,
                        const TTableNames& previous, const TTableNames& current);
  static void MapTable(TDBXRow& row, int32_t first, const TTableNames& previous,
                       const TTableNames& current);
  static bool Compare(const TTableNames& names, const TDBXRow& row, int32_t first);
  void CreateTempOutputTable(std::u16string& buffer, const TTableNames& item,
                             const std::u16string& name, TDBXStorageTable& parts);
  // The table target created with the columns and keys (clauses that add
  // them) and filled with the rows of previous in one CREATE TABLE ...
  // SELECT statement.
  void MakeSqlCreateFilledTable(std::u16string& buffer, const TTableNames& item,
                                const TTableNames& previous, TDBXStorageTable& columns,
                                const std::u16string& target,
                                const std::vector<std::u16string>& keys);
  static bool CheckForAutoIncrement(TDBXStorageTable& columns);
  static TDBXStorageTablePtr CopyTable(const TTableNames& item, const std::u16string& from);
  static TDBXStorageTablePtr CopyColumns(TDBXStorageTable& parts);
  static std::vector<int32_t> InOrdinalOrder(TDBXStorageTable& columns);
};

}  // namespace nx
