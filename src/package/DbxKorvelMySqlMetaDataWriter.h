// The MySQL metadata writers: MySQL's column types (character set and sign),
// primary keys, index and foreign-key drops and the casts that copy a
// column into a new type; the final writer's capabilities and its link to
// the MySQL metadata reader.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <string>
#include <string_view>

#include "package/DbxKorvelMySqlBaseMetaDataWriter.h"
#include "package/DbxKorvelMySqlMetaDataReader.h"

namespace nx {

// From this server version on a Unicode column is declared utf8mb4; before
// it, utf8.
inline constexpr std::u16string_view SMySqlVersionUtf8mb4 = u"05.05.0003";

class TDBXKorvelMySqlCustomMetaDataWriter : public TDBXKorvelMySqlBaseMetaDataWriter {
  NX_DECLARE_CLASS(TDBXKorvelMySqlCustomMetaDataWriter)

 public:
  using TDBXKorvelMySqlBaseMetaDataWriter::MakeSqlDataType;
  // The framework's text, then the character set of a Unicode text column
  // and " unsigned" of an unsigned integer column.
  void MakeSqlDataType(std::u16string& buffer, const TDBXDataTypeDescription& description,
                       const TDBXStorageRow& column) override;
  void MakeSqlColumnTypeCast(std::u16string& buffer, const TDBXStorageRow& column) override;
  bool CanCreateIndexAsKey(const TDBXStorageRow& index, TDBXStorageTable& columns) override;
  // A primary key of a table with an auto-increment column is written with
  // that column and left alone here.
  void MakeSqlCreateIndex(std::u16string& buffer, const TDBXStorageRow& index,
                          TDBXStorageTable& columns) override;
  void MakeSqlDropIndex(std::u16string& buffer, const TDBXStorageRow& index) override;
  void MakeSqlDropForeignKey(std::u16string& buffer, const TDBXStorageRow& foreignKey) override;

  // The column's Unicode flag; when null, whether the connection's default
  // character set is Unicode.
  bool UnicodeSpecificationRequired(const TDBXStorageRow& column);
  // True when a column of the row's table (catalog, schema, table) is an
  // auto-increment column.
  bool HasAutoIncrementColumn(const TDBXStorageRow& row);
  // The type a value of the column's type is cast to; empty when none.
  std::u16string FindCastType(const TDBXStorageRow& column);

  // A column's type as the server declares it.
  struct TDeclaredType {
    std::u16string ColumnType;  // COLUMN_TYPE: datetime(3), enum('a','b'), float(7,3) unsigned
    std::u16string Charset;     // empty for a column without one
    std::u16string Collation;
  };
  // The declared type of a column read from the server whose type the
  // caller left as it was (type name, precision, scale, sign, Unicode
  // flag); null for a new or retyped column, or one the server does not
  // know.
  const TDeclaredType* DeclaredType(const TDBXStorageRow& column);

 private:
  // The MySQL reader; null when the writer was given another one.
  TDBXKorvelMySqlCustomMetaDataReader* MySqlReader() const;

  // Declared types by catalog and table, then by column name.
  std::map<std::pair<std::u16string, std::u16string>, std::map<std::u16string, TDeclaredType>>
      FDeclaredTypes;
};

class TDBXKorvelMySqlMetaDataWriter : public TDBXKorvelMySqlCustomMetaDataWriter {
  NX_DECLARE_CLASS(TDBXKorvelMySqlMetaDataWriter)

 public:
  // Creates the MySQL reader when the writer has none.
  void Open() override;

  std::u16string GetSqlRenameTable() override;
  std::u16string GetSqlAutoIncrementKeyword() override;
  int32_t GetAlterTableSupport() override;
  bool IsCatalogsSupported() override { return true; }
  bool IsSchemasSupported() override { return false; }

 protected:
  // MySQL's database is the catalog: the rename names it in the schema's
  // place, as every other statement of the writer names it.
  void MakeSqlTableRename(std::u16string& buffer, const std::u16string& catalog,
                          const std::u16string& schema, const std::u16string& oldTable,
                          const std::u16string& newTable) override;
};

}  // namespace nx
