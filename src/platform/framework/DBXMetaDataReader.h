// Framework stand-in: the metadata model's reader side. Values and tables
// (the collections a reader answers), the column sets of the collections,
// the provider context through which a reader runs its statements, the
// data-type descriptions, and the base reader with its fetch operations.
//
// Every text of the framework is UTF-16.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/framework/DBXMetaData.h"

namespace nx {

// ---------------------------------------------------------------------------
// Codes
// ---------------------------------------------------------------------------

// The framework's data-type codes.
namespace TDBXDataTypes {
inline constexpr int32_t UnknownType = 0;
inline constexpr int32_t AnsiStringType = 1;
inline constexpr int32_t DateType = 2;
inline constexpr int32_t BlobType = 3;
inline constexpr int32_t BooleanType = 4;
inline constexpr int32_t Int16Type = 5;
inline constexpr int32_t Int32Type = 6;
inline constexpr int32_t DoubleType = 7;
inline constexpr int32_t BcdType = 8;
inline constexpr int32_t BytesType = 9;
inline constexpr int32_t TimeType = 10;
inline constexpr int32_t UInt16Type = 12;
inline constexpr int32_t UInt32Type = 13;
inline constexpr int32_t VarBytesType = 15;
inline constexpr int32_t Int64Type = 18;
inline constexpr int32_t UInt64Type = 19;
inline constexpr int32_t TimeStampType = 24;
inline constexpr int32_t WideStringType = 26;
inline constexpr int32_t SingleType = 27;
inline constexpr int32_t Int8Type = 28;
inline constexpr int32_t UInt8Type = 29;
}  // namespace TDBXDataTypes

// The bits of a data-type description's flag word.
namespace TDBXTypeFlag {
inline constexpr int32_t AutoIncrementable = 0x1;
inline constexpr int32_t BestMatch = 0x2;
inline constexpr int32_t FixedLength = 0x4;
inline constexpr int32_t CaseSensitive = 0x8;
inline constexpr int32_t FixedPrecisionScale = 0x10;
inline constexpr int32_t Long = 0x20;
inline constexpr int32_t Nullable = 0x40;
inline constexpr int32_t Searchable = 0x80;
inline constexpr int32_t SearchableWithLike = 0x100;
inline constexpr int32_t Unsigned = 0x200;
inline constexpr int32_t ConcurrencyType = 0x400;
inline constexpr int32_t UnicodeOption = 0x2000;
inline constexpr int32_t UnsignedOption = 0x4000;
}  // namespace TDBXTypeFlag

// The table types a Tables request names, separated by ';' or ','.
namespace TDBXTableType {
inline constexpr std::u16string_view Table = u"TABLE";
inline constexpr std::u16string_view View = u"VIEW";
inline constexpr std::u16string_view SystemTable = u"SYSTEMTABLE";
inline constexpr std::u16string_view SystemView = u"SYSTEMVIEW";
inline constexpr std::u16string_view Synonym = u"SYNONYM";
}  // namespace TDBXTableType

// The collections of the metadata model.
namespace TDBXMetaDataCollectionName {
inline constexpr std::u16string_view DataTypes = u"DataTypes";
inline constexpr std::u16string_view Catalogs = u"Catalogs";
inline constexpr std::u16string_view Schemas = u"Schemas";
inline constexpr std::u16string_view Tables = u"Tables";
inline constexpr std::u16string_view Views = u"Views";
inline constexpr std::u16string_view Columns = u"Columns";
inline constexpr std::u16string_view ColumnConstraints = u"ColumnConstraints";
inline constexpr std::u16string_view Indexes = u"Indexes";
inline constexpr std::u16string_view IndexColumns = u"IndexColumns";
inline constexpr std::u16string_view ForeignKeys = u"ForeignKeys";
inline constexpr std::u16string_view ForeignKeyColumns = u"ForeignKeyColumns";
inline constexpr std::u16string_view Synonyms = u"Synonyms";
inline constexpr std::u16string_view Procedures = u"Procedures";
inline constexpr std::u16string_view ProcedureSources = u"ProcedureSources";
inline constexpr std::u16string_view ProcedureParameters = u"ProcedureParameters";
inline constexpr std::u16string_view Packages = u"Packages";
inline constexpr std::u16string_view PackageProcedures = u"PackageProcedures";
inline constexpr std::u16string_view PackageProcedureParameters = u"PackageProcedureParameters";
inline constexpr std::u16string_view PackageSources = u"PackageSources";
inline constexpr std::u16string_view Users = u"Users";
inline constexpr std::u16string_view Roles = u"Roles";
inline constexpr std::u16string_view ReservedWords = u"ReservedWords";
}  // namespace TDBXMetaDataCollectionName

inline constexpr const char* SUnknownCollection = "Unknown metadata collection: %s";
inline constexpr const char* SUnknownMetaDataCommand = "Unknown metadata command: %s";
inline constexpr const char* SOrdinalOutOfRange = "Column ordinal %d is out of range";

class EDBXMetaDataError : public Exception {
 public:
  using Exception::Exception;
};

// ---------------------------------------------------------------------------
// Values, column sets and tables
// ---------------------------------------------------------------------------

// One value of a row: null, a Boolean, an integer or a text. The getters
// convert between the kinds (a text to a number raises EConvertError when it
// is none); a null reads as false, 0 or an empty text.
class TDBXWritableValue {
 public:
  bool IsNull() const noexcept { return std::holds_alternative<std::monostate>(FValue); }
  bool GetBoolean() const;
  int32_t GetInt32() const;
  int64_t GetInt64() const;
  std::u16string GetString() const;

  void SetNull() noexcept { FValue = std::monostate{}; }
  void SetBoolean(bool value) noexcept { FValue = value; }
  void SetInt32(int32_t value) noexcept { FValue = static_cast<int64_t>(value); }
  void SetInt64(int64_t value) noexcept { FValue = value; }
  void SetString(std::u16string value) { FValue = std::move(value); }
  // value converted to the given data-type code (Boolean, the integer codes,
  // everything else as text); a null stays null.
  void SetAs(const TDBXWritableValue& value, int32_t dataType);

 private:
  std::variant<std::monostate, bool, int64_t, std::u16string> FValue;
};

// A column of a table: name, data-type code and, for texts, the size the
// framework reserves.
struct TDBXValueType {
  std::u16string Name;
  int32_t DataType = TDBXDataTypes::UnknownType;
  int32_t Size = 0;
};
using TDBXColumnSet = std::vector<TDBXValueType>;

// The framework's column set of each collection.
class TDBXMetaDataCollectionColumns {
 public:
  // Raises EDBXMetaDataError for an unknown collection name.
  static const TDBXColumnSet& Get(std::u16string_view collection);
};

// A table: a named collection of rows under a column set, read forward.
class TDBXTable : public TObject {
  NX_DECLARE_CLASS(TDBXTable)

 public:
  TDBXTable(std::u16string_view name, TDBXColumnSet columns);

  const std::u16string& GetDBXTableName() const noexcept { return FName; }
  const TDBXColumnSet& GetColumns() const noexcept { return FColumns; }
  int32_t GetColumnCount() const noexcept { return static_cast<int32_t>(FColumns.size()); }
  // Ordinal of the named column (ignoring ASCII letter case); -1 when absent.
  int32_t GetOrdinal(std::u16string_view name) const noexcept;

  // Moves to the next row; false after the last.
  virtual bool Next() = 0;
  // The value of ordinal in the current row; raises EDBXMetaDataError for
  // an ordinal outside the column set.
  virtual const TDBXWritableValue& GetWritableValue(int32_t ordinal) = 0;
  const TDBXWritableValue& GetValue(int32_t ordinal) { return GetWritableValue(ordinal); }
  // Releases what the table holds; Next is false afterwards.
  virtual void Close() {}
  // The size the framework reserves for a text column.
  virtual int32_t FindStringSize(int32_t ordinal) const;

 protected:
  void CheckOrdinal(int32_t ordinal) const;

 private:
  std::u16string FName;
  TDBXColumnSet FColumns;
};

using TDBXTablePtr = std::unique_ptr<TDBXTable>;

// A table of rows held in memory.
class TDBXMemoryTable : public TDBXTable {
  NX_DECLARE_CLASS(TDBXMemoryTable)

 public:
  using TDBXTable::TDBXTable;
  using TRow = std::vector<TDBXWritableValue>;

  // Appends a row, filled up with nulls to the column count.
  void AddRow(TRow row);
  int32_t RowCount() const noexcept { return static_cast<int32_t>(FRows.size()); }

  bool Next() override;
  const TDBXWritableValue& GetWritableValue(int32_t ordinal) override;
  void Close() override;

 private:
  std::vector<TRow> FRows;
  size_t FPosition = 0;  // one past the current row
};

// One row of values under a column set.
class TDBXSingleValueRow {
 public:
  explicit TDBXSingleValueRow(const TDBXColumnSet& columns) : FValues(columns.size()) {}
  TDBXWritableValue& Value(int32_t ordinal) { return FValues.at(static_cast<size_t>(ordinal)); }
  void Clear() noexcept {
    for (TDBXWritableValue& v : FValues) v.SetNull();
  }

 private:
  std::vector<TDBXWritableValue> FValues;
};

// A collection without rows.
class TDBXEmptyTableCursor : public TDBXTable {
  NX_DECLARE_CLASS(TDBXEmptyTableCursor)

 public:
  TDBXEmptyTableCursor(std::u16string_view name, TDBXColumnSet columns)
      : TDBXTable(name, std::move(columns)) {}
  bool Next() override { return false; }
  const TDBXWritableValue& GetWritableValue(int32_t ordinal) override;

 private:
  TDBXWritableValue FNull;
};

class TDBXProviderContext;

// A collection over a table that a provider context returned (or over no
// table: a subclass then supplies the rows). Each value is converted to the
// type of its column in the collection's column set; ordinals beyond the
// underlying table's columns read as null.
class TDBXCustomMetaDataTable : public TDBXTable {
  NX_DECLARE_CLASS(TDBXCustomMetaDataTable)

 public:
  TDBXCustomMetaDataTable(TDBXProviderContext* context, std::u16string_view name,
                          TDBXColumnSet columns, TDBXTablePtr table);
  ~TDBXCustomMetaDataTable() override;

  bool Next() override;
  const TDBXWritableValue& GetWritableValue(int32_t ordinal) override;
  void Close() override;

 protected:
  TDBXProviderContext* GetContext() const noexcept { return FContext; }
  // The underlying table; null when there is none or after Close.
  TDBXTable* GetTable() const noexcept { return FTable.get(); }

 private:
  TDBXProviderContext* FContext;
  TDBXTablePtr FTable;
  std::vector<TDBXWritableValue> FConverted;
};

// ---------------------------------------------------------------------------
// Provider context
// ---------------------------------------------------------------------------

// A parameter value of a metadata statement; nullopt binds NULL.
using TDBXParameterValue = std::optional<std::u16string>;

// What a reader runs its statements through: the framework's connection.
class TDBXProviderContext {
 public:
  virtual ~TDBXProviderContext() = default;
  // Runs sql with the named parameters (":" and the name in the text) bound
  // to the values. Null when the statement returns no result.
  virtual TDBXTablePtr ExecuteQuery(const std::u16string& sql,
                                    const std::vector<std::u16string>& parameterNames,
                                    const std::vector<TDBXParameterValue>& parameterValues) = 0;
  // The connection's vendor property of name; empty when it has none.
  virtual std::u16string GetVendorProperty(const std::u16string& name) = 0;
  // The connection's transaction around a writer's reads; a context
  // without transactions does nothing.
  virtual void StartTransaction() {}
  virtual void Commit() {}
  virtual void Rollback() {}
};

inline constexpr std::u16string_view SProductVersionProperty = u"ProductVersion";

// ---------------------------------------------------------------------------
// Data types
// ---------------------------------------------------------------------------

// One column type of a server.
class TDBXDataTypeDescription {
 public:
  TDBXDataTypeDescription(std::u16string typeName, int32_t dbxDataType, int64_t columnSize,
                          std::u16string createFormat, std::u16string createParameters,
                          int32_t maximumScale, int32_t minimumScale,
                          std::u16string literalPrefix, std::u16string literalSuffix,
                          std::u16string maximumVersion, std::u16string minimumVersion,
                          int32_t flags);

  const std::u16string& GetTypeName() const noexcept { return FTypeName; }
  int32_t GetDbxDataType() const noexcept { return FDbxDataType; }
  int64_t GetColumnSize() const noexcept { return FColumnSize; }
  const std::u16string& GetCreateFormat() const noexcept { return FCreateFormat; }
  const std::u16string& GetCreateParameters() const noexcept { return FCreateParameters; }
  int32_t GetMaximumScale() const noexcept { return FMaximumScale; }
  int32_t GetMinimumScale() const noexcept { return FMinimumScale; }
  const std::u16string& GetLiteralPrefix() const noexcept { return FLiteralPrefix; }
  const std::u16string& GetLiteralSuffix() const noexcept { return FLiteralSuffix; }
  const std::u16string& GetMaximumVersion() const noexcept { return FMaximumVersion; }
  const std::u16string& GetMinimumVersion() const noexcept { return FMinimumVersion; }
  int32_t GetFlags() const noexcept { return FFlags; }
  bool HasFlag(int32_t flag) const noexcept { return (FFlags & flag) != 0; }

  bool IsUnicodeOptionSupported() const noexcept { return HasFlag(TDBXTypeFlag::UnicodeOption); }
  void SetUnicodeOptionSupported(bool value) noexcept;
  // True when the version limits admit the server version (texts in the
  // framework form, compared ordinally; an empty limit admits every version).
  bool IsSupportedBy(std::u16string_view version) const noexcept;

 private:
  std::u16string FTypeName;
  int32_t FDbxDataType;
  int64_t FColumnSize;
  std::u16string FCreateFormat;
  std::u16string FCreateParameters;
  int32_t FMaximumScale;
  int32_t FMinimumScale;
  std::u16string FLiteralPrefix;
  std::u16string FLiteralSuffix;
  std::u16string FMaximumVersion;
  std::u16string FMinimumVersion;
  int32_t FFlags;
};

using TDBXDataTypeDescriptions = std::vector<std::unique_ptr<TDBXDataTypeDescription>>;
// Descriptions by lower-cased type name.
using TDBXDataTypeHash = std::unordered_map<std::u16string, const TDBXDataTypeDescription*>;

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

class TDBXMetaDataUtil {
 public:
  // prefix + name + suffix, every suffix inside name doubled; quoteChar
  // serves as prefix and suffix when those are empty.
  static std::u16string QuoteIdentifier(std::u16string_view name, std::u16string_view quoteChar,
                                        std::u16string_view quotePrefix,
                                        std::u16string_view quoteSuffix);
};

// The framework form of a server version ("10.11.19-MariaDB-1" and
// "5.5.5-10.11.19-MariaDB-1" both give "10.11.0019"): two-digit major,
// two-digit minor, four-digit release; missing parts are 0.
std::u16string ToFrameworkVersion(std::u16string_view productVersion);

// ---------------------------------------------------------------------------
// Base reader
// ---------------------------------------------------------------------------

class TDBXBaseMetaDataReader;

// A Columns or ProcedureParameters collection completed with the data-type
// columns (DbxDataType, IsFixedLength, IsUnicode, IsLong, IsUnsigned), found
// through the reader's data-type hash by the row's type name. With
// useSourceValues, a data-type column the source gives (not null) is kept.
class TDBXColumnsTableCursor : public TDBXTable {
  NX_DECLARE_CLASS(TDBXColumnsTableCursor)

 public:
  TDBXColumnsTableCursor(TDBXBaseMetaDataReader* reader, bool useSourceValues,
                         TDBXTablePtr cursor);

  bool Next() override;
  const TDBXWritableValue& GetWritableValue(int32_t ordinal) override;
  void Close() override;
  int32_t FindStringSize(int32_t ordinal) const override;

 private:
  enum { cxDataType, cxFixedLength, cxUnicode, cxLong, cxUnsigned, cxCount };
  int32_t Computed(int32_t ordinal) const noexcept;

  TDBXBaseMetaDataReader* FReader;
  bool FUseSourceValues;
  TDBXTablePtr FCursor;
  int32_t FTypeNameOrdinal;
  int32_t FOrdinals[cxCount];
  TDBXWritableValue FValues[cxCount];
};

// The framework's reader: runs the statements of a derived reader's
// GetSqlFor operations through the provider context, binding the named
// parameters, and answers DataTypes and ReservedWords from the derived
// reader's lists.
class TDBXBaseMetaDataReader : public TDBXMetaDataReader {
  NX_DECLARE_CLASS(TDBXBaseMetaDataReader)

 public:
  TDBXBaseMetaDataReader();
  ~TDBXBaseMetaDataReader() override;

  // Runs a metadata command: a command name ("GetTables") and its
  // arguments separated by blanks; object names may be qualified
  // (catalog.schema.name) and quoted with the reader's quote prefix and
  // suffix. Raises EDBXMetaDataError for an unknown command.
  virtual TDBXTablePtr FetchCollection(std::u16string_view metaDataCommand);
  // Takes the context (not owned) and the server version from its
  // "ProductVersion" vendor property.
  virtual void SetContext(TDBXProviderContext* context);
  TDBXProviderContext* GetContext() const noexcept { return FContext; }
  virtual std::u16string GetProductName() const { return u""; }
  const std::u16string& GetVersion() const noexcept { return FVersion; }
  void SetVersion(std::u16string version) { FVersion = std::move(version); }
  virtual std::u16string GetSqlIdentifierQuotePrefix() const { return u"\""; }
  virtual std::u16string GetSqlIdentifierQuoteSuffix() const { return u"\""; }
  virtual bool IsLowerCaseIdentifiersSupported() const { return false; }
  virtual bool IsUpperCaseIdentifiersSupported() const { return true; }
  virtual bool IsDescendingIndexColumnsSupported() const { return true; }
  virtual std::u16string GetSqlIdentifierQuoteChar() const { return u"\""; }
  // Negative, zero or positive as the server version is before, at or after
  // version (framework form, compared ordinally).
  int32_t CompareVersion(std::u16string_view version) const noexcept;

  virtual TDBXTablePtr FetchDataTypes();
  virtual TDBXTablePtr FetchCatalogs();
  virtual TDBXTablePtr FetchSchemas(const std::u16string& catalog);
  virtual TDBXTablePtr FetchTables(const std::u16string& catalog, const std::u16string& schema,
                                   const std::u16string& tableName,
                                   const std::u16string& tableType);
  virtual TDBXTablePtr FetchViews(const std::u16string& catalog, const std::u16string& schema,
                                  const std::u16string& viewName);
  virtual TDBXTablePtr FetchColumns(const std::u16string& catalog, const std::u16string& schema,
                                    const std::u16string& table);
  virtual TDBXTablePtr FetchColumnConstraints(const std::u16string& catalog,
                                              const std::u16string& schema,
                                              const std::u16string& table);
  virtual TDBXTablePtr FetchIndexes(const std::u16string& catalog, const std::u16string& schema,
                                    const std::u16string& table);
  virtual TDBXTablePtr FetchIndexColumns(const std::u16string& catalog,
                                         const std::u16string& schema,
                                         const std::u16string& table,
                                         const std::u16string& index);
  virtual TDBXTablePtr FetchForeignKeys(const std::u16string& catalog,
                                        const std::u16string& schema,
                                        const std::u16string& table);
  virtual TDBXTablePtr FetchForeignKeyColumns(
      const std::u16string& catalog, const std::u16string& schema, const std::u16string& table,
      const std::u16string& foreignKeyName, const std::u16string& primaryCatalog,
      const std::u16string& primarySchema, const std::u16string& primaryTable,
      const std::u16string& primaryKeyName);
  virtual TDBXTablePtr FetchSynonyms(const std::u16string& catalog, const std::u16string& schema,
                                     const std::u16string& synonym);
  virtual TDBXTablePtr FetchProcedures(const std::u16string& catalog,
                                       const std::u16string& schema,
                                       const std::u16string& procedureName,
                                       const std::u16string& procedureType);
  virtual TDBXTablePtr FetchProcedureSources(const std::u16string& catalog,
                                             const std::u16string& schema,
                                             const std::u16string& procedureName);
  virtual TDBXTablePtr FetchProcedureParameters(const std::u16string& catalog,
                                                const std::u16string& schema,
                                                const std::u16string& procedureName,
                                                const std::u16string& parameterName);
  virtual TDBXTablePtr FetchPackages(const std::u16string& catalog, const std::u16string& schema,
                                     const std::u16string& packageName);
  virtual TDBXTablePtr FetchPackageProcedures(const std::u16string& catalog,
                                              const std::u16string& schema,
                                              const std::u16string& packageName,
                                              const std::u16string& procedureName,
                                              const std::u16string& procedureType);
  virtual TDBXTablePtr FetchPackageProcedureParameters(const std::u16string& catalog,
                                                       const std::u16string& schema,
                                                       const std::u16string& packageName,
                                                       const std::u16string& procedureName,
                                                       const std::u16string& parameterName);
  virtual TDBXTablePtr FetchPackageSources(const std::u16string& catalog,
                                           const std::u16string& schema,
                                           const std::u16string& packageName);
  virtual TDBXTablePtr FetchUsers();
  virtual TDBXTablePtr FetchRoles();
  virtual TDBXTablePtr FetchReservedWords();

  virtual std::u16string GetSqlDefaultParameterMarker() const { return u":"; }
  virtual std::u16string GetTableType() const { return u"TABLE"; }
  virtual std::u16string GetViewType() const { return u"VIEW"; }
  virtual std::u16string GetSystemTableType() const { return u"SYSTEM TABLE"; }
  virtual std::u16string GetSystemViewType() const { return u"SYSTEM VIEW"; }
  virtual std::u16string GetSynonymType() const { return u"SYNONYM"; }

  // Adds each description whose version limits admit the server to hash
  // (the first of one name wins) and to list; owns them from here on.
  virtual void PopulateDataTypes(TDBXDataTypeHash& hash,
                                 std::vector<const TDBXDataTypeDescription*>& list,
                                 TDBXDataTypeDescriptions descriptions);
  virtual TDBXDataTypeDescriptions GetDataTypeDescriptions() { return {}; }
  virtual std::vector<std::u16string> GetReservedWords() { return {}; }

  // Statement texts of the collections; empty for a collection the reader
  // has no statement for (answered without rows).
  virtual std::u16string GetSqlForDataTypes() const { return u""; }
  virtual std::u16string GetSqlForCatalogs() const { return u""; }
  virtual std::u16string GetSqlForSchemas() const { return u""; }
  virtual std::u16string GetSqlForTables() const { return u""; }
  virtual std::u16string GetSqlForViews() const { return u""; }
  virtual std::u16string GetSqlForColumns() const { return u""; }
  virtual std::u16string GetSqlForColumnConstraints() const { return u""; }
  virtual std::u16string GetSqlForIndexes() const { return u""; }
  virtual std::u16string GetSqlForIndexColumns() const { return u""; }
  virtual std::u16string GetSqlForForeignKeys() const { return u""; }
  virtual std::u16string GetSqlForForeignKeyColumns() const { return u""; }
  virtual std::u16string GetSqlForSynonyms() const { return u""; }
  virtual std::u16string GetSqlForProcedures() const { return u""; }
  virtual std::u16string GetSqlForProcedureSources() const { return u""; }
  virtual std::u16string GetSqlForProcedureParameters() const { return u""; }
  virtual std::u16string GetSqlForPackages() const { return u""; }
  virtual std::u16string GetSqlForPackageProcedures() const { return u""; }
  virtual std::u16string GetSqlForPackageProcedureParameters() const { return u""; }
  virtual std::u16string GetSqlForPackageSources() const { return u""; }
  virtual std::u16string GetSqlForUsers() const { return u""; }
  virtual std::u16string GetSqlForRoles() const { return u""; }
  virtual std::u16string GetSqlForReservedWords() const { return u""; }

  // The data-type hash, built on first use from GetDataTypeDescriptions
  // through PopulateDataTypes.
  const TDBXDataTypeHash& GetDataTypeHash();
  // The description of typeName (ignoring letter case); null when absent.
  const TDBXDataTypeDescription* FindDescription(std::u16string_view typeName);

 protected:
  // Parameter values as bound: an empty value binds NULL.
  static std::vector<TDBXParameterValue> BindValues(const std::vector<std::u16string>& values);
  // Runs sql through the context with the parameters bound (an empty value
  // binds NULL) and returns the result as the collection's table; an empty
  // sql, or a statement without a result, gives the empty collection.
  TDBXTablePtr RunQuery(std::u16string_view collection, const std::u16string& sql,
                        const std::vector<std::u16string>& names,
                        const std::vector<std::u16string>& values);

 private:
  void BuildDataTypes();

  TDBXProviderContext* FContext = nullptr;
  std::u16string FVersion;
  bool FDataTypesBuilt = false;
  TDBXDataTypeDescriptions FDescriptions;
  TDBXDataTypeHash FHash;
  std::vector<const TDBXDataTypeDescription*> FDataTypes;
};

}  // namespace nx
