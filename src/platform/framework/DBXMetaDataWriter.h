// Framework stand-in: the metadata model's writer side. In-memory tables
// whose rows keep their state (inserted, updated, deleted) and the row they
// had before the change, and the base writer that turns such tables into
// DDL text.
//
// Every text of the framework is UTF-16. DDL is appended to a buffer, one
// statement per line ending with ";".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/DBXMetaData.h"
#include "platform/framework/DBXMetaDataReader.h"

namespace nx {

inline constexpr const char* SUnknownDataType = "Unknown data type: %s";
inline constexpr const char* SUnknownWriterCollection = "Cannot write DDL for the collection: %s";
inline constexpr const char* SCannotRecreateConstraint =
    "The constraint: %s could not be recreated, because the column: %s was dropped.";

// The operations of a table alteration a writer can express inside ALTER
// TABLE (the bits of GetAlterTableSupport).
namespace TDBXAlterTableOperation {
inline constexpr int32_t RenameTable = 0x1;
inline constexpr int32_t RenameTableTo = 0x2;
inline constexpr int32_t DropColumn = 0x4;
inline constexpr int32_t AddColumn = 0x8;
inline constexpr int32_t AddColumnWithPosition = 0x10;
}  // namespace TDBXAlterTableOperation

// Column ordinals of the collections the writer reads.
namespace TDBXColumnsIndex {
inline constexpr int32_t CatalogName = 0;
inline constexpr int32_t SchemaName = 1;
inline constexpr int32_t TableName = 2;
inline constexpr int32_t ColumnName = 3;
inline constexpr int32_t TypeName = 4;
inline constexpr int32_t Precision = 5;
inline constexpr int32_t Scale = 6;
inline constexpr int32_t Ordinal = 7;
inline constexpr int32_t DefaultValue = 8;
inline constexpr int32_t IsNullable = 9;
inline constexpr int32_t IsAutoIncrement = 10;
inline constexpr int32_t DbxDataType = 12;
inline constexpr int32_t IsUnicode = 14;
inline constexpr int32_t IsUnsigned = 16;
}  // namespace TDBXColumnsIndex

namespace TDBXIndexesIndex {
inline constexpr int32_t IndexName = 3;
inline constexpr int32_t ConstraintName = 4;
inline constexpr int32_t IsPrimary = 5;
inline constexpr int32_t IsUnique = 6;
}  // namespace TDBXIndexesIndex

namespace TDBXIndexColumnsIndex {
inline constexpr int32_t IndexName = 3;
inline constexpr int32_t ColumnName = 4;
inline constexpr int32_t Ordinal = 5;
inline constexpr int32_t IsAscending = 6;
}  // namespace TDBXIndexColumnsIndex

namespace TDBXForeignKeyColumnsIndex {
inline constexpr int32_t ForeignKeyName = 3;
inline constexpr int32_t ColumnName = 4;
inline constexpr int32_t PrimaryCatalogName = 5;
inline constexpr int32_t PrimarySchemaName = 6;
inline constexpr int32_t PrimaryTableName = 7;
inline constexpr int32_t PrimaryKeyName = 8;
inline constexpr int32_t PrimaryColumnName = 9;
inline constexpr int32_t Ordinal = 10;
}  // namespace TDBXForeignKeyColumnsIndex

namespace TDBXColumnConstraintsIndex {
inline constexpr int32_t ConstraintName = 3;
}  // namespace TDBXColumnConstraintsIndex

using TDBXRow = std::vector<TDBXWritableValue>;

enum class TDBXRowState { rsUnchanged, rsInserted, rsUpdated, rsDeleted };

// A row of a storage table: its values, its state and, for a row that
// existed before the change, the values it had then.
class TDBXStorageRow {
 public:
  TDBXStorageRow(TDBXRow values, TDBXRowState state);

  const TDBXWritableValue& Value(int32_t ordinal) const;
  TDBXRowState GetState() const noexcept { return FState; }
  // The row before the change; null for an inserted row.
  const TDBXRow* GetOriginalRow() const noexcept { return FOriginal ? &*FOriginal : nullptr; }
  const TDBXRow& GetValues() const noexcept { return FValues; }

  // Value texts and flags; a null Boolean reads as ifNull.
  std::u16string GetString(int32_t ordinal) const { return Value(ordinal).GetString(); }
  bool GetBoolean(int32_t ordinal, bool ifNull) const;
  // The same of the row before the change (this row when it has none).
  std::u16string GetOriginalString(int32_t ordinal) const;

 private:
  friend class TDBXStorageTable;
  TDBXRow FValues;
  std::optional<TDBXRow> FOriginal;
  TDBXRowState FState;
};

// A table held in memory whose rows can be edited, keeping each row's state
// and previous values until AcceptChanges. Read forward through Next and
// GetWritableValue (deleted rows included), or by index.
class TDBXStorageTable : public TDBXTable {
  NX_DECLARE_CLASS(TDBXStorageTable)

 public:
  TDBXStorageTable(std::u16string_view name, TDBXColumnSet columns);

  int32_t RowCount() const noexcept { return static_cast<int32_t>(FRows.size()); }
  const TDBXStorageRow& Row(int32_t index) const;
  // Indexes of the rows in state, in stored order.
  std::vector<int32_t> RowsIn(TDBXRowState state) const;

  // A row that was there before (unchanged), filled up with nulls to the
  // column count; its index.
  int32_t AddRow(TDBXRow values);
  // A new row (inserted); its index.
  int32_t InsertRow(TDBXRow values);
  // Changes a value; an unchanged row becomes updated, keeping its previous
  // values.
  void SetValue(int32_t index, int32_t ordinal, const TDBXWritableValue& value);
  void SetString(int32_t index, int32_t ordinal, std::u16string value);
  // An inserted row is removed; any other becomes deleted.
  void DeleteRow(int32_t index);
  // Removes the deleted rows; every other row becomes unchanged with its
  // values as previous values.
  void AcceptChanges();

  // Positions before the first row.
  void First() noexcept { FPosition = 0; }
  bool Next() override;
  // The current row (after Next); raises EDBXMetaDataError when there is none.
  const TDBXStorageRow& CurrentRow() const;
  const TDBXWritableValue& GetWritableValue(int32_t ordinal) override;
  void Close() override { FPosition = FRows.size() + 1; }

 private:
  std::vector<TDBXStorageRow> FRows;
  size_t FPosition = 0;  // one past the current row
};

using TDBXStorageTablePtr = std::unique_ptr<TDBXStorageTable>;

// The framework's writer: generic DDL from storage tables (CREATE TABLE,
// CREATE INDEX, foreign keys, ALTER TABLE clauses) with the server's
// identifiers and type texts taken from its metadata reader.
class TDBXBaseMetaDataWriter : public TDBXMetaDataWriter {
  NX_DECLARE_CLASS(TDBXBaseMetaDataWriter)

 public:
  TDBXBaseMetaDataWriter();
  ~TDBXBaseMetaDataWriter() override;

  // The writer's DDL for item (the header rows of a collection) and parts
  // (their detail rows): a table with its columns, an index with its
  // columns, a foreign key with its columns.
  virtual void MakeSqlCreate(std::u16string& buffer, TDBXStorageTable& item,
                             TDBXStorageTable& parts);
  // The changes of item and parts; a writer that alters a collection says
  // how. Raises EDBXMetaDataError here.
  virtual void MakeSqlAlter(std::u16string& buffer, TDBXStorageTable& item,
                            TDBXStorageTable& parts);
  // name quoted with the reader's quote characters, inner quotes doubled.
  virtual std::u16string MakeSqlIdentifier(std::u16string_view name);

  // Takes the context (not owned) and hands it to the reader.
  virtual void SetContext(TDBXProviderContext* context);
  TDBXProviderContext* GetContext() const noexcept { return FContext; }
  // The reader; owned by the writer.
  TDBXBaseMetaDataReader* GetMetaDataReader() const noexcept { return FReader.get(); }
  void SetMetaDataReader(std::unique_ptr<TDBXBaseMetaDataReader> reader);

  virtual std::u16string GetSqlRenameTable() { return u""; }
  virtual std::u16string GetSqlAutoIncrementInserts() { return u""; }
  virtual std::u16string GetSqlAutoIncrementKeyword() { return u""; }
  virtual std::u16string GetSqlKeyGeneratedIndexName() { return u""; }
  virtual int32_t GetAlterTableSupport() { return 0; }
  virtual bool IsCatalogsSupported() { return false; }
  virtual bool IsSchemasSupported() { return true; }
  virtual bool IsSerializedIsolationSupported() { return true; }

  // Catalog, schema and name joined by "." as far as the writer supports
  // them (empty parts left out), each quoted.
  virtual std::u16string MakeSqlObjectName(std::u16string_view catalog,
                                           std::u16string_view schema, std::u16string_view name);
  // " NOT NULL" for a column that is not nullable (null: nullable).
  virtual void MakeSqlNullable(std::u16string& buffer, const TDBXStorageRow& column);
  // The type text of typeName for the column: the description found by name
  // (or by FindTypeName), written by the description form.
  virtual void MakeSqlDataType(std::u16string& buffer, std::u16string_view typeName,
                               const TDBXStorageRow& column);
  // The description's create format with the column's precision ({0}) and
  // scale ({1}).
  virtual void MakeSqlDataType(std::u16string& buffer, const TDBXDataTypeDescription& description,
                               const TDBXStorageRow& column);
  // The framework data-type code of typeName; 0 when the reader has none.
  virtual int32_t FindDataType(std::u16string_view typeName);
  // A type name of the column's data-type code, a best match first; empty
  // when there is none.
  virtual std::u16string FindTypeName(const TDBXStorageRow& column);
  // The expression that copies the column's former value into its new type;
  // the framework copies the value unchanged.
  virtual void MakeSqlColumnTypeCast(std::u16string& buffer, const TDBXStorageRow& column);
  virtual bool CanCreateIndexAsKey(const TDBXStorageRow& index, TDBXStorageTable& columns);
  // CREATE [UNIQUE] INDEX name ON table (columns);
  virtual void MakeSqlCreateIndex(std::u16string& buffer, const TDBXStorageRow& index,
                                  TDBXStorageTable& columns);
  // DROP INDEX name ON table;
  virtual void MakeSqlDropIndex(std::u16string& buffer, const TDBXStorageRow& index);
  // ALTER TABLE ... ADD PRIMARY KEY | CONSTRAINT name UNIQUE (columns);
  virtual void MakeSqlCreateKey(std::u16string& buffer, const TDBXStorageRow& index,
                                TDBXStorageTable& columns);
  // "ALTER TABLE " and the object name of the row's table, then a blank.
  virtual void MakeSqlAlterTablePrefix(std::u16string& buffer, const TDBXStorageRow& row);
  // "(" the quoted column names separated by ", " ")".
  virtual void MakeSqlCreateIndexColumnList(std::u16string& buffer, TDBXStorageTable& columns);
  // ALTER TABLE ... ADD CONSTRAINT name FOREIGN KEY (...) REFERENCES table (...);
  virtual void MakeSqlCreateForeignKey(std::u16string& buffer, const TDBXStorageRow& foreignKey,
                                       TDBXStorageTable& columns);
  // ALTER TABLE ... DROP CONSTRAINT name;
  virtual void MakeSqlDropForeignKey(std::u16string& buffer, const TDBXStorageRow& foreignKey);

  // A storage table of the collection's columns without rows.
  static TDBXStorageTablePtr CreateTableStorage(std::u16string_view collection,
                                                const TDBXColumnSet& columns);
  // The rows of cursor as unchanged rows of a storage table; the cursor is
  // closed.
  static TDBXStorageTablePtr MakeStorage(TDBXTable& cursor);

 protected:
  void MakeSqlCreateTable(std::u16string& buffer, const TDBXStorageRow& table,
                          TDBXStorageTable& columns);

 private:
  TDBXProviderContext* FContext = nullptr;
  std::unique_ptr<TDBXBaseMetaDataReader> FReader;
};

}  // namespace nx
