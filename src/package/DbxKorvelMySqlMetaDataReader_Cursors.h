// The MySQL reader's cursors: the SHOW-based collections of servers before
// 5.0, the stored-routine sources and parameters, and the columns cursor
// that completes the Columns collection.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "package/DbxKorvelMySqlMetaDataReader.h"

namespace nx {

using TMySqlReader = TDBXKorvelMySqlCustomMetaDataReader;

// Runs a statement once per object of a list (tables or routines) and
// reads each result to its end before the next object is taken. A statement
// without a result ends the walk.
class TMySqlStatementWalk {
 public:
  TMySqlStatementWalk(TMySqlReader* reader, std::u16string sql)
      : FReader(reader), FSql(std::move(sql)) {}
  virtual ~TMySqlStatementWalk() = default;
  // The next row of the current or a following object.
  bool Next();
  TDBXTable& Result() { return *FResult; }
  virtual void Close();

 protected:
  // Runs the first statement; the derived constructor calls it.
  void Start();
  // The statement of the next object, run; false when there is none or it
  // gave no result.
  virtual bool OpenNext() = 0;
  bool Run(const std::u16string& sql);

  TMySqlReader* FReader;
  std::u16string FSql;

 private:
  TDBXTablePtr FResult;
  bool FEnded = false;
};

// Every table of the current database, or the one given; the statement's
// ":TABLE_NAME" is replaced by the quoted name.
class TMySqlTableWalk : public TMySqlStatementWalk {
 public:
  TMySqlTableWalk(TMySqlReader* reader, std::u16string sql, const std::u16string& tableName);
  const std::u16string& TableName() const noexcept { return FTableName; }
  void Close() override;

 protected:
  bool OpenNext() override;

 private:
  std::vector<std::u16string> FTables;
  int32_t FTableIndex = -1;
  std::u16string FTableName;
};

// The procedures and functions of the current database, through
// "SHOW CREATE :PROCEDURE_TYPE :PROCEDURE_NAME".
class TMySqlProcedureWalk : public TMySqlStatementWalk {
 public:
  TMySqlProcedureWalk(TMySqlReader* reader, std::u16string sql, const std::u16string& schema,
                      const std::u16string& procedureName);
  const std::u16string& ProcedureName() const noexcept { return FProcedureName; }
  const std::u16string& ProcedureType() const noexcept { return FProcedureType; }
  void Close() override;

 protected:
  bool OpenNext() override;

 private:
  std::vector<std::u16string> FProcedures;
  std::vector<std::u16string> FProcedureTypes;
  int32_t FProcedureIndex = -1;
  std::u16string FProcedureName;
  std::u16string FProcedureType;
};

// Base of the cursors that build their rows themselves.
class TMySqlRowCursor : public TDBXCustomMetaDataTable {
 public:
  TMySqlRowCursor(TMySqlReader* reader, std::u16string_view collection,
                  std::vector<int32_t> nameOrdinals);
  const TDBXWritableValue& GetWritableValue(int32_t ordinal) override;
  // 128 for text columns, but the framework's size for the name columns.
  int32_t FindStringSize(int32_t ordinal) const override;

 protected:
  TMySqlReader* FReader;
  TDBXSingleValueRow FRow;

 private:
  std::vector<int32_t> FNameOrdinals;
};

class TMySqlReader::TDBXMySql4TablesCursor : public TDBXCustomMetaDataTable {
 public:
  TDBXMySql4TablesCursor(TMySqlReader* reader, const std::u16string& tableName);
  const TDBXWritableValue& GetWritableValue(int32_t ordinal) override;
  int32_t FindStringSize(int32_t ordinal) const override;

 private:
  TDBXWritableValue FTableValue;
  TDBXWritableValue FTypeValue;
  TDBXWritableValue FNullValue;
};

class TMySqlReader::TDBXMySql4ColumnsCursor : public TMySqlRowCursor {
 public:
  TDBXMySql4ColumnsCursor(TMySqlReader* reader, std::u16string sql, const std::u16string& table);
  bool Next() override;
  void Close() override;

 private:
  TMySqlTableWalk FWalk;
  std::u16string FTableName;
  int32_t FColumnNumber = 0;
  TMySqlColumnType FColumnType;
};

class TMySqlReader::TDBXMySql4IndexesCursor : public TMySqlRowCursor {
 public:
  TDBXMySql4IndexesCursor(TMySqlReader* reader, std::u16string sql, const std::u16string& table);
  bool Next() override;
  void Close() override;

 private:
  TMySqlTableWalk FWalk;
  std::u16string FPrevIndexName;
  std::u16string FPrevTableName;
  bool FHasPrev = false;
};

class TMySqlReader::TDBXMySql4IndexColumnsCursor : public TMySqlRowCursor {
 public:
  TDBXMySql4IndexColumnsCursor(TMySqlReader* reader, std::u16string sql,
                               const std::u16string& table, std::u16string wantedIndexName);
  bool Next() override;
  void Close() override;

 private:
  TMySqlTableWalk FWalk;
  std::u16string FWantedIndexName;
};

class TMySqlReader::TDBXMySql4ForeignKeyCursor : public TMySqlRowCursor {
 public:
  TDBXMySql4ForeignKeyCursor(TMySqlReader* reader, std::u16string sql, const std::u16string& table);
  bool Next() override;
  void Close() override;

 private:
  TMySqlForeignKey FKey;
  TMySqlTableWalk FWalk;
  std::u16string FSqlCreateTable;
  int32_t FParseIndex = -1;  // -1: take the next row
};

class TMySqlReader::TDBXMySql4ForeignKeyColumnsCursor : public TMySqlRowCursor {
 public:
  TDBXMySql4ForeignKeyColumnsCursor(TMySqlReader* reader, std::u16string sql,
                                    const std::u16string& table, std::u16string foreignKeyName,
                                    std::u16string primaryTableName,
                                    std::u16string primaryKeyName);
  bool Next() override;
  void Close() override;

 private:
  bool Accepted() const;

  TMySqlForeignKey FKey;
  TMySqlTableWalk FWalk;
  std::u16string FForeignKeyName;
  std::u16string FPrimaryTableName;
  std::u16string FPrimaryKeyName;  // not used for filtering
  std::u16string FSqlCreateTable;
  int32_t FParseIndex = -1;
  size_t FKeyIndex = 0;
  bool FInKey = false;
};

class TMySqlReader::TDBXMySqlProcedureSourcesCursor : public TMySqlRowCursor {
 public:
  TDBXMySqlProcedureSourcesCursor(TMySqlReader* reader, std::u16string sql,
                                  const std::u16string& schema, const std::u16string& procedureName);
  bool Next() override;
  void Close() override;

 private:
  TMySqlProcedureWalk FWalk;
};

class TMySqlReader::TDBXMySqlProcedureParametersCursor : public TMySqlRowCursor {
 public:
  TDBXMySqlProcedureParametersCursor(TMySqlReader* reader, std::u16string sql,
                                     const std::u16string& schema,
                                     const std::u16string& procedureName,
                                     std::u16string parameterName);
  bool Next() override;
  void Close() override;

 private:
  TMySqlProcedureWalk FWalk;
  std::u16string FParameterName;
  std::u16string FDefiner;
  TMySqlParameters FParams;
  size_t FParameterIndex = 0;
};

// Completes the Columns collection: the Unicode flag from the column's
// character set (5.x), the unsigned flag, and DbxDataType with the integer
// codes of unsigned columns turned into their unsigned counterparts.
class TMySqlReader::TDBXMySqlColumnsTableCursor : public TDBXColumnsTableCursor {
 public:
  // original is the unwrapped row source inside wrapped (not owned).
  TDBXMySqlColumnsTableCursor(TMySqlReader* reader, bool version5, TDBXTable* original,
                              TDBXTablePtr wrapped);
  const TDBXWritableValue& GetWritableValue(int32_t ordinal) override;
  bool Next() override;

 private:
  TDBXSingleValueRow FRow;
  TDBXTable* FOriginal;
  bool FVersion5;
};

}  // namespace nx
