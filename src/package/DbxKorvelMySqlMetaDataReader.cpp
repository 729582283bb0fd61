/*
 * Answers requests for MySQL metadata by choosing, from the server version, between
 * INFORMATION_SCHEMA queries and SHOW statements. The Fetch methods of the custom reader test the
 * version: an older server gets a cursor over SHOW output or a table without rows, a newer one
 * mostly goes on to the base reader with the catalog name resolved by GetCatalog. The final reader
 * supplies the statement texts and tests the same version limits, so a Fetch method and its
 * GetSqlFor method must change together. The end of the code registers the command factory that
 * creates the reader, under a lock and a count of its users.
 */
#include "package/DbxKorvelMySqlMetaDataReader.h"

#include <mutex>
#include <utility>

#include "package/DbxKorvelMySqlMetaDataReader_Cursors.h"
#include "platform/SysUtils.h"

namespace nx {

NX_DEFINE_CLASS(TDBXKorvelMySqlCustomMetaDataReader, TDBXBaseMetaDataReader)
NX_DEFINE_CLASS(TDBXKorvelMySqlMetaDataReader, TDBXKorvelMySqlCustomMetaDataReader)
NX_DEFINE_CLASS(TDBXKorvelMySqlMetaDataCommandFactory, TDBXMetaDataCommandFactory)

namespace {

namespace C = TDBXMetaDataCollectionName;
using Reader = TDBXKorvelMySqlCustomMetaDataReader;

// ---------------------------------------------------------------------------
// Statements
// ---------------------------------------------------------------------------

constexpr std::u16string_view SSqlEmptyTable = u"EmptyTable";
// Lists the current database only and takes no parameters, so a filter on the table name has to be
// applied to the rows afterwards.
constexpr std::u16string_view SSqlShowTables = u"SHOW TABLES";
// The marker stands where SQL wants an identifier, which cannot be a bound value; the name has to
// be written into the text, as ReplaceIdentifier does.
constexpr std::u16string_view SSqlShowColumns = u"SHOW COLUMNS FROM :TABLE_NAME";
constexpr std::u16string_view SSqlShowIndex = u"SHOW INDEX FROM :TABLE_NAME";
constexpr std::u16string_view SSqlShowCreateTable = u"SHOW CREATE TABLE :TABLE_NAME";
// Two markers of different kinds: the type is a keyword (PROCEDURE or FUNCTION) and would not
// parse in identifier quotes, while the name is an identifier.
constexpr std::u16string_view SSqlShowCreateProcedure =
    u"SHOW CREATE :PROCEDURE_TYPE :PROCEDURE_NAME";
// The server keys this table by host and user, so a name with accounts on two hosts comes back
// twice.
constexpr std::u16string_view SSqlUsers = u"SELECT USER FROM mysql.user";

// MySQL has no schema level below the database: TABLE_SCHEMA fills the catalog column and the
// schema column is NULL. The test "1=1 OR :SCHEMA_NAME IS NULL" is true for any schema and merely
// gives the parameter a place in the statement. A filter whose parameter is NULL lets all rows
// through.
constexpr std::u16string_view SSqlTables =
    u"SELECT TABLE_SCHEMA, CAST(NULL AS CHAR(1)), TABLE_NAME, CASE TABLE_TYPE WHEN 'BASE TABLE' "
    u"THEN 'TABLE' ELSE TABLE_TYPE END FROM INFORMATION_SCHEMA.TABLES WHERE   (TABLE_SCHEMA = "
    u":CATALOG_NAME OR (:CATALOG_NAME IS NULL))   AND (1=1 OR :SCHEMA_NAME IS NULL)   AND "
    u"(TABLE_NAME = :TABLE_NAME OR (:TABLE_NAME IS NULL))   AND (TABLE_TYPE IN "
    u"(:TABLES,:VIEWS,:SYSTEM_VIEWS,:SYSTEM_TABLES)) ORDER BY 1, 2, 3";

constexpr std::u16string_view SSqlViews =
    u"SELECT TABLE_SCHEMA, CAST(NULL AS CHAR(1)), TABLE_NAME, VIEW_DEFINITION FROM "
    u"INFORMATION_SCHEMA.VIEWS WHERE   (TABLE_SCHEMA = :CATALOG_NAME OR (:CATALOG_NAME IS NULL)) "
    u"  AND (1=1 OR :SCHEMA_NAME IS NULL)   AND (TABLE_NAME = :VIEW_NAME OR (:VIEW_NAME IS "
    u"NULL)) ORDER BY 1, 2, 3";

// The columns statement in three parts around the default column (cast
// without a length: a default of any length comes whole).
constexpr std::u16string_view SSqlColumnsHead =
    u"SELECT TABLE_SCHEMA, CAST(NULL AS CHAR(1)), TABLE_NAME, COLUMN_NAME, DATA_TYPE, CAST(IF "
    u"(COALESCE(NUMERIC_PRECISION,CHARACTER_MAXIMUM_LENGTH) > 0x7FFFFFFF, -1, "
    u"COALESCE(NUMERIC_PRECISION,CHARACTER_MAXIMUM_LENGTH)) AS SIGNED), NUMERIC_SCALE, "
    u"ORDINAL_POSITION, ";
// Servers whose COLUMN_DEFAULT is the bare value: text and temporal values
// become SQL literals (quotes and backslashes doubled, the backslash written
// as CHAR(92) so that the text means the same under every SQL mode);
// CURRENT_TIMESTAMP in any form stays as it is.
constexpr std::u16string_view SSqlColumnsQuotedDefault =
    u"CAST(CASE WHEN COLUMN_DEFAULT IS NULL OR UPPER(COLUMN_DEFAULT) = 'CURRENT_TIMESTAMP' OR "
    u"LEFT(UPPER(COLUMN_DEFAULT),18) = 'CURRENT_TIMESTAMP(' OR DATA_TYPE NOT IN "
    u"('char','varchar','enum','set','timestamp','datetime','date','time','year') THEN "
    u"COLUMN_DEFAULT ELSE CONCAT('''',REPLACE(REPLACE(COLUMN_DEFAULT,CHAR(92 USING "
    u"utf8),CONCAT(CHAR(92 USING utf8),CHAR(92 USING utf8))),'''',''''''),'''') END AS "
    u"CHAR)";
// Servers whose COLUMN_DEFAULT is already a literal, the text NULL for
// DEFAULT NULL.
constexpr std::u16string_view SSqlColumnsLiteralDefault =
    u"CAST(NULLIF(COLUMN_DEFAULT,'NULL') AS CHAR)";
// Starts with a comma because it follows the default expression directly. LOCATE returns a
// position from 1, or 0 when the text is absent, so "> 0" turns it into a flag: "int unsigned"
// gives 5 and therefore true.
constexpr std::u16string_view SSqlColumnsTail =
    u", IS_NULLABLE='YES', LOCATE('auto_increment',EXTRA) > 0, -1, CHARACTER_SET_NAME, "
    u"(LOCATE('unsigned',COLUMN_TYPE) > 0) FROM INFORMATION_SCHEMA.COLUMNS WHERE   "
    u"(TABLE_SCHEMA = :CATALOG_NAME OR (:CATALOG_NAME IS NULL))   AND (1=1 OR :SCHEMA_NAME IS "
    u"NULL)   AND (TABLE_NAME = :TABLE_NAME OR (:TABLE_NAME IS NULL)) ORDER BY 1, 2, 3, "
    u"ORDINAL_POSITION";

// STATISTICS has one row for each column of an index, and the GROUP BY folds them into one row per
// index: a key on (a, b) has two rows there and gives one here. The constraint name is filled for
// unique indexes only, NULL for others.
constexpr std::u16string_view SSqlIndexes =
    u"SELECT TABLE_SCHEMA, CAST(NULL AS CHAR(1)), TABLE_NAME, INDEX_NAME, CASE WHEN NON_UNIQUE "
    u"= 0 THEN INDEX_NAME ELSE NULL END, INDEX_NAME='PRIMARY', NON_UNIQUE=0, 1=1 FROM "
    u"INFORMATION_SCHEMA.STATISTICS WHERE   (TABLE_SCHEMA = :CATALOG_NAME OR (:CATALOG_NAME IS "
    u"NULL))   AND (1=1 OR :SCHEMA_NAME IS NULL)   AND (TABLE_NAME = :TABLE_NAME OR "
    u"(:TABLE_NAME IS NULL)) GROUP BY 1, 2, 3 ,4, 5, 7 ORDER BY 1, 2, 3, 4";

// Not grouped, unlike the index statement: each row is one column of an index. SEQ_IN_INDEX in the
// ordering keeps the columns in key order, which for an index on (b, a) differs from the order of
// names.
constexpr std::u16string_view SSqlIndexColumns =
    u"SELECT TABLE_SCHEMA, CAST(NULL AS CHAR(1)), TABLE_NAME, INDEX_NAME, COLUMN_NAME, "
    u"SEQ_IN_INDEX, COLLATION='A' FROM INFORMATION_SCHEMA.STATISTICS WHERE   (TABLE_SCHEMA = "
    u":CATALOG_NAME OR (:CATALOG_NAME IS NULL))   AND (1=1 OR :SCHEMA_NAME IS NULL)   AND "
    u"(TABLE_NAME = :TABLE_NAME OR (:TABLE_NAME IS NULL))   AND (INDEX_NAME = :INDEX_NAME OR "
    u"(:INDEX_NAME IS NULL)) ORDER BY 1,2,3,4,SEQ_IN_INDEX";

// KEY_COLUMN_USAGE also lists primary and unique keys; their POSITION_IN_UNIQUE_CONSTRAINT is
// NULL, so that test leaves the foreign keys. The GROUP BY makes one row of a key with several
// columns.
constexpr std::u16string_view SSqlForeignKeys =
    u"SELECT TABLE_SCHEMA, CAST(NULL AS CHAR(1)), TABLE_NAME, CONSTRAINT_NAME FROM "
    u"INFORMATION_SCHEMA.KEY_COLUMN_USAGE WHERE   POSITION_IN_UNIQUE_CONSTRAINT IS NOT NULL   "
    u"AND (TABLE_SCHEMA = :CATALOG_NAME OR (:CATALOG_NAME IS NULL))   AND (1=1 OR :SCHEMA_NAME "
    u"IS NULL) AND   (TABLE_NAME = :TABLE_NAME OR (:TABLE_NAME IS NULL)) GROUP BY 1, 2, 3, 4 "
    u"ORDER BY 1, 2, 3, 4";

// Filters on the foreign-key name as the SHOW-based path does.
constexpr std::u16string_view SSqlForeignKeyColumns =
    u"SELECT TABLE_SCHEMA, CAST(NULL AS CHAR(1)), TABLE_NAME, CONSTRAINT_NAME, COLUMN_NAME, "
    u"REFERENCED_TABLE_SCHEMA, CAST(NULL AS CHAR(1)), REFERENCED_TABLE_NAME, 'PRIMARY', "
    u"REFERENCED_COLUMN_NAME, ORDINAL_POSITION FROM INFORMATION_SCHEMA.KEY_COLUMN_USAGE WHERE   "
    u"POSITION_IN_UNIQUE_CONSTRAINT IS NOT NULL   AND (TABLE_SCHEMA = :CATALOG_NAME OR "
    u"(:CATALOG_NAME IS NULL))   AND (1=1 OR :SCHEMA_NAME IS NULL)   AND (TABLE_NAME = "
    u":TABLE_NAME OR (:TABLE_NAME IS NULL))   AND (REFERENCED_TABLE_SCHEMA = "
    u":PRIMARY_CATALOG_NAME OR (:PRIMARY_CATALOG_NAME IS NULL))   AND (1=1 OR "
    u"(:PRIMARY_SCHEMA_NAME IS NULL))   AND (REFERENCED_TABLE_NAME = :PRIMARY_TABLE_NAME OR "
    u"(:PRIMARY_TABLE_NAME IS NULL))   AND ('PRIMARY' = :PRIMARY_KEY_NAME OR (:PRIMARY_KEY_NAME "
    u"IS NULL))   AND (CONSTRAINT_NAME = :FOREIGN_KEY_NAME OR (:FOREIGN_KEY_NAME IS NULL)) ORDER "
    u"BY 1, 2, 3, 4, ORDINAL_POSITION";

// GetProcedures reads the third and fourth columns by position, so the order of this select list
// must stay as it is.
constexpr std::u16string_view SSqlProcedures =
    u"SELECT ROUTINE_SCHEMA, NULL, ROUTINE_NAME, ROUTINE_TYPE FROM INFORMATION_SCHEMA.ROUTINES "
    u"WHERE   (ROUTINE_SCHEMA = :CATALOG_NAME OR (:CATALOG_NAME IS NULL))   AND (1=1 OR "
    u"(:SCHEMA_NAME IS NULL))   AND (ROUTINE_NAME = :PROCEDURE_NAME OR (:PROCEDURE_NAME IS "
    u"NULL))   AND (ROUTINE_TYPE = :PROCEDURE_TYPE OR (:PROCEDURE_TYPE IS NULL)) ORDER BY 1,2,3";

// True when list (types separated by ';' or ',') asks for tables.
bool AsksForTables(std::u16string_view tableType) {
  // A substring match after folding case: "view;table" and "SYSTEM TABLE" both count, "VIEW" does
  // not.
  return UpperCase(tableType).find(u"TABLE") != std::u16string::npos;
}

}  // namespace

// Compares whole character set names without regard to case: "UTF8MB4" matches, a collation name
// such as "utf8mb4_bin" does not.
bool IsMySqlUnicodeCharSet(std::u16string_view name) noexcept {
  static constexpr std::u16string_view names[] = {u"utf8",  u"utf8mb3", u"utf8mb4", u"ucs2",
                                                  u"utf16", u"utf16le", u"utf32"};
  for (std::u16string_view n : names)
    if (CompareText(n, name) == 0) return true;
  // An empty name, as for a column without a character set, ends here too.
  return false;
}

// ---------------------------------------------------------------------------
// TDBXKorvelMySqlCustomMetaDataReader
// ---------------------------------------------------------------------------

void Reader::TMySqlForeignKey::Reset() {
  // The name and both column lists are emptied together, so that an object used for a second key
  // does not keep columns of the first.
  FConstraintName.clear();
  FKeyColumns.clear();
  FReferencedColumns.clear();
}

Reader::TDBXKorvelMySqlCustomMetaDataReader() = default;
Reader::~TDBXKorvelMySqlCustomMetaDataReader() = default;

void Reader::SetContext(TDBXProviderContext* context) {
  TDBXBaseMetaDataReader::SetContext(context);
  // Without a context the flag is false. The property counts as set only when its text is "true"
  // in any letter case; "1" or "yes" leaves the flag false.
  FDefaultCharSetIsUnicode =
      context &&
      LowerCase(context->GetVendorProperty(std::u16string(SUnicodeEncodingProperty))) == u"true";
}

// Resolves the catalog argument to a bare database name before it is used as a filter. An empty
// argument means the connection's own database, or stays empty when there is no context.
std::u16string Reader::GetCatalog(const std::u16string& catalog) const {
  if (catalog.empty())
    return GetContext() ? GetContext()->GetVendorProperty(std::u16string(SDatabaseProperty))
                        : std::u16string();
  // The part up to the first slash is cut off: "server/sales" gives "sales", "a/b/c" gives "b/c",
  // and a name without a slash is returned whole.
  size_t slash = catalog.find(u'/');
  return slash == std::u16string::npos ? catalog : catalog.substr(slash + 1);
}

// The table has the columns of the collection but no rows, so a caller can treat an unsupported
// collection like any other result.
TDBXTablePtr Reader::Empty(std::u16string_view collection) const {
  return std::make_unique<TDBXEmptyTableCursor>(collection,
                                                TDBXMetaDataCollectionColumns::Get(collection));
}

// Writes value over one marker and name in sql and returns the new text. The search runs from the
// end, so when a name occurs twice only the last one is replaced. With quote false the value goes
// in exactly as given, which suits keywords, not identifiers.
std::u16string Reader::ReplaceIdentifier(const std::u16string& sql, std::u16string_view name,
                                         std::u16string_view value, bool quote) const {
  const std::u16string marker = GetSqlDefaultParameterMarker();
  size_t pos = sql.rfind(name);
  // The test for position 0 must come before sql[pos - 1] is read. A name that is absent or has no
  // marker directly before it leaves the statement unchanged.
  if (pos == std::u16string::npos || pos == 0 || marker.empty() || sql[pos - 1] != marker.front())
    return sql;
  std::u16string replacement =
      quote ? TDBXMetaDataUtil::QuoteIdentifier(value, GetSqlIdentifierQuoteChar(),
                                                GetSqlIdentifierQuotePrefix(),
                                                GetSqlIdentifierQuoteSuffix())
            : std::u16string(value);
  std::u16string out = sql;
  // The range starts one character early to take the marker along. In "SHOW COLUMNS FROM
  // :TABLE_NAME" the name is found at 19, so 11 characters from 18 are replaced.
  out.replace(pos - 1, name.size() + 1, replacement);
  return out;
}

// Runs the tables statement with no parameters and reads its first column, which fits SHOW TABLES,
// where that column is the table name.
std::vector<std::u16string> Reader::GetTables() {
  std::vector<std::u16string> tables;
  // A missing context, like a missing result below, gives an empty list and not an error.
  if (!GetContext()) return tables;
  TDBXTablePtr result = GetContext()->ExecuteQuery(GetSqlForTables(), {}, {});
  if (!result) return tables;
  while (result->Next()) tables.push_back(result->GetValue(0).GetString());
  result->Close();
  return tables;
}

// Appends to names and types without clearing them. Both grow by one in each step, so if they
// start with equal lengths, entry i of one belongs to entry i of the other.
void Reader::GetProcedures(const std::u16string& schema, const std::u16string& procedureName,
                           std::vector<std::u16string>& names, std::vector<std::u16string>& types) {
  // The empty catalog becomes the connection's database in FetchProcedures, and the empty type
  // asks for procedures and functions alike. On a server too old for the query the cursor has no
  // rows and the lists stay as they were.
  TDBXTablePtr cursor = FetchProcedures(u"", schema, procedureName, u"");
  while (cursor->Next()) {
    names.push_back(cursor->GetValue(2).GetString());
    types.push_back(cursor->GetValue(3).GetString());
  }
  cursor->Close();
}

// Strict conversion: text that is not a number raises EConvertError, so a caller never mistakes it
// for 0.
int32_t Reader::ToInt(std::u16string_view text) {
  int32_t value;
  if (!TryStrToInt(text, value))
    throw EConvertError(Format(SInvalidInteger, UnicodeToAnsi(text).c_str()));
  return value;
}

TDBXTablePtr Reader::FetchSchemas(const std::u16string& catalog) {
  // Older servers have no INFORMATION_SCHEMA to query; the same test guards the methods below.
  if (Before(SMySqlVersion50)) return Empty(C::Schemas);
  return TDBXBaseMetaDataReader::FetchSchemas(GetCatalog(catalog));
}

TDBXTablePtr Reader::FetchTables(const std::u16string& catalog, const std::u16string& schema,
                                 const std::u16string& tableName,
                                 const std::u16string& tableType) {
  if (Before(SMySqlVersion50)) {
    // SHOW TABLES is the only source here, so a request for "VIEW" alone is answered with no rows,
    // while "TABLE,VIEW" or an empty type goes on to the cursor.
    if (!tableType.empty() && !AsksForTables(tableType)) return Empty(C::Tables);
    // Catalog and schema are not passed on: SHOW TABLES reads the current database.
    return std::make_unique<TDBXMySql4TablesCursor>(this, tableName);
  }
  return TDBXBaseMetaDataReader::FetchTables(GetCatalog(catalog), schema, tableName, tableType);
}

TDBXTablePtr Reader::FetchViews(const std::u16string& catalog, const std::u16string& schema,
                                const std::u16string& viewName) {
  if (Before(SMySqlVersion50)) return Empty(C::Views);
  return TDBXBaseMetaDataReader::FetchViews(GetCatalog(catalog), schema, viewName);
}

TDBXTablePtr Reader::FetchColumns(const std::u16string& catalog, const std::u16string& schema,
                                  const std::u16string& table) {
  if (Before(SMySqlVersion50)) {
    auto show = std::make_unique<TDBXMySql4ColumnsCursor>(this, GetSqlForColumns(), table);
    // The plain pointer must be taken before std::move empties show. It does not own the cursor
    // and is valid only as long as the table that was moved away.
    TDBXTable* original = show.get();
    return std::make_unique<TDBXMySqlColumnsTableCursor>(this, false, original, std::move(show));
  }
  TDBXTablePtr result;
  // The values must stand in the order of the parameter names.
  if (GetContext())
    result = GetContext()->ExecuteQuery(GetSqlForColumns(),
                                        {u"CATALOG_NAME", u"SCHEMA_NAME", u"TABLE_NAME"},
                                        BindValues({GetCatalog(catalog), schema, table}));
  // Points at the query result itself, beneath the wrapper built next, so the columns cursor gets
  // both: the wrapped rows and the untranslated ones. As above, it has to be read before the move.
  TDBXTable* original = result.get();
  auto wrapped = std::make_unique<TDBXCustomMetaDataTable>(
      GetContext(), C::Columns, TDBXMetaDataCollectionColumns::Get(C::Columns), std::move(result));
  return std::make_unique<TDBXMySqlColumnsTableCursor>(this, true, original, std::move(wrapped));
}

TDBXTablePtr Reader::FetchIndexes(const std::u16string& catalog, const std::u16string& schema,
                                  const std::u16string& table) {
  // The cursor receives the statement with its marker still in it, and the table name separately.
  // The same holds for the other cursors built on SHOW statements.
  if (Before(SMySqlVersion50))
    return std::make_unique<TDBXMySql4IndexesCursor>(this, GetSqlForIndexes(), table);
  return TDBXBaseMetaDataReader::FetchIndexes(GetCatalog(catalog), schema, table);
}

TDBXTablePtr Reader::FetchIndexColumns(const std::u16string& catalog, const std::u16string& schema,
                                       const std::u16string& table, const std::u16string& index) {
  // SHOW INDEX has no place for the index name in this statement, so the name goes to the cursor
  // as an extra argument.
  if (Before(SMySqlVersion50))
    return std::make_unique<TDBXMySql4IndexColumnsCursor>(this, GetSqlForIndexColumns(), table,
                                                          index);
  return TDBXBaseMetaDataReader::FetchIndexColumns(GetCatalog(catalog), schema, table, index);
}

TDBXTablePtr Reader::FetchForeignKeys(const std::u16string& catalog, const std::u16string& schema,
                                      const std::u16string& table) {
  // The keys come from the text of SHOW CREATE TABLE here, not from rows of a catalog table.
  if (Before(SMySqlVersion50))
    return std::make_unique<TDBXMySql4ForeignKeyCursor>(this, GetSqlForForeignKeys(), table);
  return TDBXBaseMetaDataReader::FetchForeignKeys(GetCatalog(catalog), schema, table);
}

TDBXTablePtr Reader::FetchForeignKeyColumns(
    const std::u16string& catalog, const std::u16string& schema, const std::u16string& table,
    const std::u16string& foreignKeyName, const std::u16string& primaryCatalog,
    const std::u16string& primarySchema, const std::u16string& primaryTable,
    const std::u16string& primaryKeyName) {
  // This limit is SMySqlVersion506, while FetchForeignKeys uses SMySqlVersion50. A server between
  // the two gets its key names from INFORMATION_SCHEMA and the columns of those keys from SHOW
  // CREATE TABLE. GetSqlForForeignKeyColumns has to test the same limit, or the cursor would be
  // given a SELECT.
  if (Before(SMySqlVersion506))
    return std::make_unique<TDBXMySql4ForeignKeyColumnsCursor>(
        this, GetSqlForForeignKeyColumns(), table, foreignKeyName, primaryTable, primaryKeyName);
  return TDBXBaseMetaDataReader::FetchForeignKeyColumns(GetCatalog(catalog), schema, table,
                                                        foreignKeyName, primaryCatalog,
                                                        primarySchema, primaryTable,
                                                        primaryKeyName);
}

TDBXTablePtr Reader::FetchProcedures(const std::u16string& catalog, const std::u16string& schema,
                                     const std::u16string& procedureName,
                                     const std::u16string& procedureType) {
  // Routines have the later limit, here and in the two methods that follow.
  if (Before(SMySqlVersion506)) return Empty(C::Procedures);
  return TDBXBaseMetaDataReader::FetchProcedures(GetCatalog(catalog), schema, procedureName,
                                                 procedureType);
}

// The catalog argument is ignored; the schema and the routine name go to the cursor, which works
// with SHOW CREATE.
TDBXTablePtr Reader::FetchProcedureSources(const std::u16string&, const std::u16string& schema,
                                           const std::u16string& procedureName) {
  if (Before(SMySqlVersion506)) return Empty(C::ProcedureSources);
  return std::make_unique<TDBXMySqlProcedureSourcesCursor>(this, GetSqlForProcedureSources(),
                                                           schema, procedureName);
}

TDBXTablePtr Reader::FetchProcedureParameters(const std::u16string&, const std::u16string& schema,
                                              const std::u16string& procedureName,
                                              const std::u16string& parameterName) {
  if (Before(SMySqlVersion506)) return Empty(C::ProcedureParameters);
  // Parameters are taken from the same SHOW CREATE statement as the sources, one routine at a
  // time. The outer cursor presents them the way columns are presented.
  return std::make_unique<TDBXColumnsTableCursor>(
      this, true,
      std::make_unique<TDBXMySqlProcedureParametersCursor>(this, GetSqlForProcedureSources(), schema,
                                                           procedureName, parameterName));
}

TDBXTablePtr Reader::FetchUsers() {
  if (Before(SMySqlVersion50)) return Empty(C::Users);
  return TDBXBaseMetaDataReader::FetchUsers();
}

// ---------------------------------------------------------------------------
// TDBXKorvelMySqlMetaDataReader
// ---------------------------------------------------------------------------

using Final = TDBXKorvelMySqlMetaDataReader;

// This and the other one-line answers below run no query, whatever the server version: the caller
// gets the collection's columns and no rows.
TDBXTablePtr Final::FetchCatalogs() { return Empty(C::Catalogs); }
// Replaces the inherited form, which would query newer servers; databases are reported as
// catalogs, so there are no schemas to list.
TDBXTablePtr Final::FetchSchemas(const std::u16string&) { return Empty(C::Schemas); }
TDBXTablePtr Final::FetchColumnConstraints(const std::u16string&, const std::u16string&,
                                           const std::u16string&) {
  return Empty(C::ColumnConstraints);
}
TDBXTablePtr Final::FetchSynonyms(const std::u16string&, const std::u16string&,
                                  const std::u16string&) {
  return Empty(C::Synonyms);
}
// MySQL has no packages, so the four package collections stay empty.
TDBXTablePtr Final::FetchPackages(const std::u16string&, const std::u16string&,
                                  const std::u16string&) {
  return Empty(C::Packages);
}
TDBXTablePtr Final::FetchPackageProcedures(const std::u16string&, const std::u16string&,
                                           const std::u16string&, const std::u16string&,
                                           const std::u16string&) {
  return Empty(C::PackageProcedures);
}
TDBXTablePtr Final::FetchPackageProcedureParameters(const std::u16string&, const std::u16string&,
                                                    const std::u16string&, const std::u16string&,
                                                    const std::u16string&) {
  return Empty(C::PackageProcedureParameters);
}
TDBXTablePtr Final::FetchPackageSources(const std::u16string&, const std::u16string&,
                                        const std::u16string&) {
  return Empty(C::PackageSources);
}
// No rows even from a server that has roles, since none is asked.
TDBXTablePtr Final::FetchRoles() { return Empty(C::Roles); }

// The two forms differ in shape: SHOW TABLES returns the name alone, the query returns catalog,
// schema, name and type.
std::u16string Final::GetSqlForTables() const {
  return std::u16string(Before(SMySqlVersion50) ? SSqlShowTables : SSqlTables);
}

// SSqlEmptyTable is a placeholder and not SQL. FetchViews returns its empty table under the same
// version test, before this text could be executed; procedures and users follow the same pattern.
std::u16string Final::GetSqlForViews() const {
  return std::u16string(Before(SMySqlVersion50) ? SSqlEmptyTable : SSqlViews);
}

std::u16string Final::GetSqlForColumns() const {
  if (Before(SMySqlVersion50)) return std::u16string(SSqlShowColumns);
  // The head caps the size at a signed 32-bit value: a longtext, 4294967295 long, is reported as
  // -1, a varchar(40) as 40 and a decimal(10,2) as 10.
  std::u16string sql(SSqlColumnsHead);
  // Only one of the two default forms fits a given server. The quoting form makes 'O''Neil' of the
  // bare value O'Neil; applied to a default that is already the literal 'abc', it would give
  // '''abc''', a different value.
  sql += Before(SMySqlVersionLiteralDefaults) ? SSqlColumnsQuotedDefault : SSqlColumnsLiteralDefault;
  sql += SSqlColumnsTail;
  return sql;
}

std::u16string Final::GetSqlForIndexes() const {
  return std::u16string(Before(SMySqlVersion50) ? SSqlShowIndex : SSqlIndexes);
}

// The same SHOW INDEX as for the indexes: each of its rows names both an index and one of its
// columns, and the two cursors read it differently.
std::u16string Final::GetSqlForIndexColumns() const {
  return std::u16string(Before(SMySqlVersion50) ? SSqlShowIndex : SSqlIndexColumns);
}

std::u16string Final::GetSqlForForeignKeys() const {
  return std::u16string(Before(SMySqlVersion50) ? SSqlShowCreateTable : SSqlForeignKeys);
}

std::u16string Final::GetSqlForForeignKeyColumns() const {
  return std::u16string(Before(SMySqlVersion506) ? SSqlShowCreateTable : SSqlForeignKeyColumns);
}

std::u16string Final::GetSqlForProcedures() const {
  return std::u16string(Before(SMySqlVersion506) ? SSqlEmptyTable : SSqlProcedures);
}

// Has no version test of its own; the Fetch methods that use it return an empty table for older
// servers first.
std::u16string Final::GetSqlForProcedureSources() const {
  return std::u16string(SSqlShowCreateProcedure);
}

std::u16string Final::GetSqlForProcedureParameters() const {
  return std::u16string(SSqlShowCreateProcedure);
}

std::u16string Final::GetSqlForUsers() const {
  return std::u16string(Before(SMySqlVersion50) ? SSqlEmptyTable : SSqlUsers);
}

// ---------------------------------------------------------------------------
// Factory and registration
// ---------------------------------------------------------------------------

std::unique_ptr<TDBXMetaDataReader> TDBXKorvelMySqlMetaDataCommandFactory::CreateMetaDataReader() {
  // Each call gives a new reader, owned by the caller.
  return std::make_unique<TDBXKorvelMySqlMetaDataReader>();
}

namespace {
// Covers the count and the factory call together, so that no thread sees a count that does not
// match the registration.
std::mutex gReaderInitLock;
// Initializations not yet undone by a finalization.
int32_t gReaderInitCount = 0;
}  // namespace

void DbxKorvelMySqlMetaDataReaderInitialization() {
  std::lock_guard lock(gReaderInitLock);
  // Only the step from 0 to 1 registers. After two initializations the first finalization takes
  // the count from 2 to 1 and leaves the factory registered; the second removes it.
  if (gReaderInitCount++ == 0)
    TDBXMetaDataCommandFactory::RegisterMetaDataCommandFactory(
        TDBXKorvelMySqlMetaDataCommandFactory::StaticClass());
}

void DbxKorvelMySqlMetaDataReaderFinalization() {
  std::lock_guard lock(gReaderInitLock);
  // A finalization without an initialization does nothing, which keeps the count from going below
  // zero and upsetting the next registration.
  if (gReaderInitCount == 0) return;
  if (--gReaderInitCount == 0)
    TDBXMetaDataCommandFactory::UnRegisterMetaDataCommandFactory(
        TDBXKorvelMySqlMetaDataCommandFactory::StaticClass());
}

}  // namespace nx
