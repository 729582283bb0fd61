// The base of the MySQL metadata writers: table alteration. The DDL of a
// changed table drops every index and foreign key that touches the table,
// alters the table (or, for a writer without ALTER TABLE support, re-creates
// it under a temporary name and copies the rows), and re-creates the indexes
// and foreign keys on the new column and table names. A constraint that lost
// a column is not re-created; a comment line names it and the column.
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

  virtual void MakeSqlAlterTable(std::u16string& buffer, TDBXStorageTable& item,
                                 TDBXStorageTable& parts);
  virtual void MakeSqlFullAlterTable(std::u16string& buffer, TDBXStorageTable& item,
                                     TDBXStorageTable& parts);
  virtual void MakeSqlTableReplacement(std::u16string& buffer, TDBXStorageTable& item,
                                       TDBXStorageTable& parts);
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
  // The rows of indexes whose drop wrote nothing: those indexes stay in
  // place through the alteration.
  using TIndexRows = std::set<int32_t>;
  TIndexRows DropAllConstraints(std::u16string& buffer, TDBXStorageTable& columnConstraints,
                                TDBXStorageTable& foreignKeyColumns, TDBXStorageTable& indexes);
  // Re-creates the indexes but those left in place.
  void CreateIndices(std::u16string& buffer, const TColumnMap& map, TDBXStorageTable& item,
                     TDBXStorageTable& indexes, TDBXStorageTable& indexColumns,
                     const TIndexRows& inPlace);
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
                         TDBXStorageTable& details, const TIndexRows& inPlace);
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
  static bool CheckForAutoIncrement(TDBXStorageTable& columns);
  static TDBXStorageTablePtr CopyTable(const TTableNames& item, const std::u16string& from);
  static TDBXStorageTablePtr CopyColumns(TDBXStorageTable& parts);
  static std::vector<int32_t> InOrdinalOrder(TDBXStorageTable& columns);
};

}  // namespace nx
