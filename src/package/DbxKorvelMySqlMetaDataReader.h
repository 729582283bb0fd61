// The MySQL metadata reader of the framework's metadata model, and the
// command factory through which the framework creates it.
//
// From server 5.0 on the reader answers the catalog collections with
// INFORMATION_SCHEMA queries; before 5.0 (and for stored-routine sources and
// parameters on every server) it runs SHOW statements and parses what they
// return on the client side. Every statement runs through the framework's
// provider context.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/DBXMetaDataReader.h"
#include "platform/framework/DBXSqlScanner.h"

namespace nx {

// Server versions (framework form) at which the reader changes its way.
inline constexpr std::u16string_view SMySqlVersion50 = u"05.00.0000";
inline constexpr std::u16string_view SMySqlVersion506 = u"05.00.0006";
// From here on (MariaDB) INFORMATION_SCHEMA.COLUMNS gives defaults as SQL
// literals.
inline constexpr std::u16string_view SMySqlVersionLiteralDefaults = u"10.02.0007";

inline constexpr std::u16string_view SUnicodeEncodingProperty = u"UnicodeEncoding";
inline constexpr std::u16string_view SDatabaseProperty = u"Database";

// Keyword ids of the reader's scanner.
namespace TMySqlKeyword {
inline constexpr int32_t PROCEDURE = 1;
inline constexpr int32_t FUNCTION = 2;
inline constexpr int32_t RETURNS = 3;
inline constexpr int32_t BEGIN = 4;
inline constexpr int32_t IN = 5;
inline constexpr int32_t OUT = 6;
inline constexpr int32_t INOUT = 7;
inline constexpr int32_t CHARACTER = 8;
inline constexpr int32_t SET = 9;
inline constexpr int32_t UTF8 = 10;
inline constexpr int32_t UNSIGNED = 11;
inline constexpr int32_t CREATE = 12;
inline constexpr int32_t DEFINER = 13;
inline constexpr int32_t NOT = 14;
inline constexpr int32_t NULL_ = 15;
inline constexpr int32_t BINARY = 16;
}  // namespace TMySqlKeyword

// True for the names of MySQL's Unicode character sets (utf8, utf8mb3,
// utf8mb4, ucs2, utf16, utf16le, utf32), ignoring letter case.
bool IsMySqlUnicodeCharSet(std::u16string_view name) noexcept;

class TDBXKorvelMySqlCustomMetaDataReader : public TDBXBaseMetaDataReader {
  NX_DECLARE_CLASS(TDBXKorvelMySqlCustomMetaDataReader)

 public:
  // A column or parameter type as parsed from SQL text.
  class TMySqlColumnType {
   public:
    std::u16string FDataType;  // lower case
    int32_t FPrecision = 0;
    int32_t FScale = 0;
    bool FUnsigned = false;
    bool FUnicode = false;
    bool FNotnull = false;
  };

  class TMySqlParameter : public TMySqlColumnType {
   public:
    std::u16string FName;
    std::u16string FMode;
    int32_t FOrdinal = 0;
  };
  using TMySqlParameters = std::vector<std::unique_ptr<TMySqlParameter>>;

  class TMySqlForeignKey {
   public:
    std::u16string FConstraintName;
    std::vector<std::u16string> FKeyColumns;
    std::u16string FReferencedTableName;
    std::vector<std::u16string> FReferencedColumns;
    // Empties the constraint name and both lists.
    void Reset();
  };

  class TDBXMySql4TablesCursor;
  class TDBXMySql4ColumnsCursor;
  class TDBXMySql4IndexesCursor;
  class TDBXMySql4IndexColumnsCursor;
  class TDBXMySql4ForeignKeyCursor;
  class TDBXMySql4ForeignKeyColumnsCursor;
  class TDBXMySqlProcedureSourcesCursor;
  class TDBXMySqlProcedureParametersCursor;
  class TDBXMySqlColumnsTableCursor;

  TDBXKorvelMySqlCustomMetaDataReader();
  ~TDBXKorvelMySqlCustomMetaDataReader() override;

  // The framework's step, then the "UnicodeEncoding" vendor property: the
  // default character set is Unicode when it reads "true" in any case.
  void SetContext(TDBXProviderContext* context) override;

  TDBXTablePtr FetchSchemas(const std::u16string& catalog) override;
  TDBXTablePtr FetchTables(const std::u16string& catalog, const std::u16string& schema,
                           const std::u16string& tableName,
                           const std::u16string& tableType) override;
  TDBXTablePtr FetchViews(const std::u16string& catalog, const std::u16string& schema,
                          const std::u16string& viewName) override;
  TDBXTablePtr FetchColumns(const std::u16string& catalog, const std::u16string& schema,
                            const std::u16string& table) override;
  TDBXTablePtr FetchIndexes(const std::u16string& catalog, const std::u16string& schema,
                            const std::u16string& table) override;
  TDBXTablePtr FetchIndexColumns(const std::u16string& catalog, const std::u16string& schema,
                                 const std::u16string& table,
                                 const std::u16string& index) override;
  TDBXTablePtr FetchForeignKeys(const std::u16string& catalog, const std::u16string& schema,
                                const std::u16string& table) override;
  TDBXTablePtr FetchForeignKeyColumns(const std::u16string& catalog, const std::u16string& schema,
                                      const std::u16string& table,
                                      const std::u16string& foreignKeyName,
                                      const std::u16string& primaryCatalog,
                                      const std::u16string& primarySchema,
                                      const std::u16string& primaryTable,
                                      const std::u16string& primaryKeyName) override;
  TDBXTablePtr FetchProcedures(const std::u16string& catalog, const std::u16string& schema,
                               const std::u16string& procedureName,
                               const std::u16string& procedureType) override;
  TDBXTablePtr FetchProcedureSources(const std::u16string& catalog, const std::u16string& schema,
                                     const std::u16string& procedureName) override;
  TDBXTablePtr FetchProcedureParameters(const std::u16string& catalog,
                                        const std::u16string& schema,
                                        const std::u16string& procedureName,
                                        const std::u16string& parameterName) override;
  TDBXTablePtr FetchUsers() override;

  void PopulateDataTypes(TDBXDataTypeHash& hash, std::vector<const TDBXDataTypeDescription*>& list,
                         TDBXDataTypeDescriptions descriptions) override;
  TDBXDataTypeDescriptions GetDataTypeDescriptions() override;

  virtual bool IsDefaultCharSetUnicode() const { return FDefaultCharSetIsUnicode; }
  // The framework data-type code of typeName; 0 when the reader has none.
  virtual int32_t FindDataType(std::u16string_view typeName);

  // The database a catalog argument names: the text after the first "/",
  // the catalog itself, or (when empty) the connection's current database.
  std::u16string GetCatalog(const std::u16string& catalog) const;

  // Creates the scanner on first use.
  void InitScanner();
  // sql with the last occurrence of name, when the parameter marker stands
  // before it, replaced (marker included) by value, quoted as an identifier
  // when quote is set; otherwise sql unchanged.
  std::u16string ReplaceIdentifier(const std::u16string& sql, std::u16string_view name,
                                   std::u16string_view value, bool quote) const;
  // The first column of every row of the GetSqlForTables statement.
  std::vector<std::u16string> GetTables();
  // Appends the name and type of each procedure of the current database.
  void GetProcedures(const std::u16string& schema, const std::u16string& procedureName,
                     std::vector<std::u16string>& names, std::vector<std::u16string>& types);
  // Decimal text to integer; raises EConvertError for any other text.
  static int32_t ToInt(std::u16string_view text);

  // Parses a type (starting the scanner on sql) into columnType and returns
  // the token that ended it.
  int32_t ParseType(std::u16string_view sql, TMySqlColumnType& columnType);
  // The same, continuing where the scanner stands.
  int32_t ParseType(TMySqlColumnType& columnType);
  // The parameters of a CREATE PROCEDURE or CREATE FUNCTION text (a
  // function's result first, as "RETURN_VALUE").
  void ParseProcedure(std::u16string_view sql, std::u16string_view procedureType,
                      TMySqlParameters& params);
  // The definer's user name of a CREATE text; empty when it names none.
  std::u16string ParseProcedureDefiner(std::u16string_view sql);
  // "(" identifiers separated by "," ")" appended to list.
  static bool ParseIdList(TDBXSqlScanner& scanner, std::vector<std::u16string>& list);
  // CONSTRAINT name FOREIGN KEY (columns) REFERENCES table (columns).
  static bool ParseForeignKey(TDBXSqlScanner& scanner, TMySqlForeignKey& key);
  // The next foreign key of a CREATE TABLE text from the zero-based start;
  // the position to continue from, or -1 when there is none.
  int32_t ParseCreateTableForNextForeignKey(std::u16string_view sql, int32_t start,
                                            TMySqlForeignKey& key);

 protected:
  bool Before(std::u16string_view version) const noexcept { return CompareVersion(version) < 0; }
  TDBXTablePtr Empty(std::u16string_view collection) const;

 private:
  std::unique_ptr<TDBXSqlScanner> FScanner;
  bool FDefaultCharSetIsUnicode = false;
};

class TDBXKorvelMySqlMetaDataReader : public TDBXKorvelMySqlCustomMetaDataReader {
  NX_DECLARE_CLASS(TDBXKorvelMySqlMetaDataReader)

 public:
  std::u16string GetProductName() const override { return u"KorvelMySQL"; }
  std::u16string GetSqlIdentifierQuotePrefix() const override { return u"`"; }
  std::u16string GetSqlIdentifierQuoteSuffix() const override { return u"`"; }
  bool IsLowerCaseIdentifiersSupported() const override { return true; }
  bool IsUpperCaseIdentifiersSupported() const override { return false; }
  bool IsDescendingIndexColumnsSupported() const override { return false; }
  std::u16string GetSqlIdentifierQuoteChar() const override { return u"`"; }

  TDBXTablePtr FetchCatalogs() override;
  TDBXTablePtr FetchSchemas(const std::u16string& catalog) override;
  TDBXTablePtr FetchColumnConstraints(const std::u16string& catalog, const std::u16string& schema,
                                      const std::u16string& table) override;
  TDBXTablePtr FetchSynonyms(const std::u16string& catalog, const std::u16string& schema,
                             const std::u16string& synonym) override;
  TDBXTablePtr FetchPackages(const std::u16string& catalog, const std::u16string& schema,
                             const std::u16string& packageName) override;
  TDBXTablePtr FetchPackageProcedures(const std::u16string& catalog, const std::u16string& schema,
                                      const std::u16string& packageName,
                                      const std::u16string& procedureName,
                                      const std::u16string& procedureType) override;
  TDBXTablePtr FetchPackageProcedureParameters(const std::u16string& catalog,
                                               const std::u16string& schema,
                                               const std::u16string& packageName,
                                               const std::u16string& procedureName,
                                               const std::u16string& parameterName) override;
  TDBXTablePtr FetchPackageSources(const std::u16string& catalog, const std::u16string& schema,
                                   const std::u16string& packageName) override;
  TDBXTablePtr FetchRoles() override;

  std::u16string GetTableType() const override { return u"BASE TABLE"; }
  std::vector<std::u16string> GetReservedWords() override;

  std::u16string GetSqlForTables() const override;
  std::u16string GetSqlForViews() const override;
  std::u16string GetSqlForColumns() const override;
  std::u16string GetSqlForIndexes() const override;
  std::u16string GetSqlForIndexColumns() const override;
  std::u16string GetSqlForForeignKeys() const override;
  std::u16string GetSqlForForeignKeyColumns() const override;
  std::u16string GetSqlForProcedures() const override;
  std::u16string GetSqlForProcedureSources() const override;
  std::u16string GetSqlForProcedureParameters() const override;
  std::u16string GetSqlForUsers() const override;
};

class TDBXKorvelMySqlMetaDataCommandFactory : public TDBXMetaDataCommandFactory {
  NX_DECLARE_CLASS(TDBXKorvelMySqlMetaDataCommandFactory)

 public:
  std::unique_ptr<TDBXMetaDataReader> CreateMetaDataReader() override;
};

// Module start-up and shutdown: register and remove the factory class.
void DbxKorvelMySqlMetaDataReaderInitialization();
void DbxKorvelMySqlMetaDataReaderFinalization();

}  // namespace nx
