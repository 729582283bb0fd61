/*
 * Checks the MySQL metadata reader against a scripted context, so no server takes part. A test
 * sets the reported server version and prepares rows for chosen statements, then hands the reader
 * a command such as "GetColumns t"; the context records the statements and parameters sent, and
 * the returned cursor is compared with tables of expected values. The statement texts below serve
 * both as expectations and as the keys under which rows are prepared, and those rows must be in
 * place before the cursor is read. Only the registration test loads the package; the others create
 * the reader directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "MetaDataTestSupport.h"
#include "package/DbxKorvelMySqlMetaDataReader.h"
#include "platform/SysUtils.h"
#include "platform/framework/Packages.h"

namespace nx {
namespace {

using test::ReadAll;
using test::TCell;
using test::TCells;
using test::TScriptedContext;
using Reader = TDBXKorvelMySqlCustomMetaDataReader;
namespace T = TDBXDataTypes;

// The statements the reader sends, written out in full.
const std::u16string kTables =
    u"SELECT TABLE_SCHEMA, CAST(NULL AS CHAR(1)), TABLE_NAME, CASE TABLE_TYPE WHEN 'BASE TABLE' "
    u"THEN 'TABLE' ELSE TABLE_TYPE END FROM INFORMATION_SCHEMA.TABLES WHERE   (TABLE_SCHEMA = "
    u":CATALOG_NAME OR (:CATALOG_NAME IS NULL))   AND (1=1 OR :SCHEMA_NAME IS NULL)   AND "
    u"(TABLE_NAME = :TABLE_NAME OR (:TABLE_NAME IS NULL))   AND (TABLE_TYPE IN "
    u"(:TABLES,:VIEWS,:SYSTEM_VIEWS,:SYSTEM_TABLES)) ORDER BY 1, 2, 3";

// Each real restriction has the form (column = :P OR (:P IS NULL)), so binding NULL lifts it. For
// the schema the term starts with 1=1 and always holds; it only keeps :SCHEMA_NAME in the
// statement, and the schema column itself is a NULL cast to CHAR(1).
const std::u16string kViews =
    u"SELECT TABLE_SCHEMA, CAST(NULL AS CHAR(1)), TABLE_NAME, VIEW_DEFINITION FROM "
    u"INFORMATION_SCHEMA.VIEWS WHERE   (TABLE_SCHEMA = :CATALOG_NAME OR (:CATALOG_NAME IS NULL)) "
    u"  AND (1=1 OR :SCHEMA_NAME IS NULL)   AND (TABLE_NAME = :VIEW_NAME OR (:VIEW_NAME IS "
    u"NULL)) ORDER BY 1, 2, 3";

// The precision is the numeric precision or, failing that, the character length, so a varchar(20)
// gives 20. A length above 0x7FFFFFFF, such as the 4294967295 of a longtext, would not fit a
// signed 32-bit value and becomes -1. The text ends in a comma and a space because a default
// expression is appended directly.
const std::u16string kColumnsHead =
    u"SELECT TABLE_SCHEMA, CAST(NULL AS CHAR(1)), TABLE_NAME, COLUMN_NAME, DATA_TYPE, CAST(IF "
    u"(COALESCE(NUMERIC_PRECISION,CHARACTER_MAXIMUM_LENGTH) > 0x7FFFFFFF, -1, "
    u"COALESCE(NUMERIC_PRECISION,CHARACTER_MAXIMUM_LENGTH)) AS SIGNED), NUMERIC_SCALE, "
    u"ORDINAL_POSITION, ";

// For servers that report a default as bare text: turns it into an SQL literal by doubling
// backslashes and quotes and adding outer quotes, so it's becomes 'it''s'. NULL, numeric types and
// CURRENT_TIMESTAMP pass unchanged; the form with a fraction is recognized by its first 18
// characters, which include the parenthesis. CHAR(92 USING utf8) is the backslash, written so that
// the statement contains none.
const std::u16string kColumnsQuotedDefault =
    u"CAST(CASE WHEN COLUMN_DEFAULT IS NULL OR UPPER(COLUMN_DEFAULT) = 'CURRENT_TIMESTAMP' OR "
    u"LEFT(UPPER(COLUMN_DEFAULT),18) = 'CURRENT_TIMESTAMP(' OR DATA_TYPE NOT IN "
    u"('char','varchar','enum','set','timestamp','datetime','date','time','year') THEN "
    u"COLUMN_DEFAULT ELSE CONCAT('''',REPLACE(REPLACE(COLUMN_DEFAULT,CHAR(92 USING "
    u"utf8),CONCAT(CHAR(92 USING utf8),CHAR(92 USING utf8))),'''',''''''),'''') END AS "
    u"CHAR)";

// For MariaDB from 10.2.7, which reports defaults as SQL expressions with their quotes already in
// place. Quoting again would double them, so only the bare word NULL, meaning no default, is
// turned into a real NULL. A text default 'NULL' arrives with its quotes and does not match.
const std::u16string kColumnsLiteralDefault =
    u"CAST(NULLIF(COLUMN_DEFAULT,'NULL') AS CHAR)";

// Begins with the comma that follows the default expression. Head, default and tail together
// select 14 columns, the width given when rows are prepared for this statement. The last two are
// the character set name and an unsigned flag, from which the cursor works out its own values.
const std::u16string kColumnsTail =
    u", IS_NULLABLE='YES', LOCATE('auto_increment',EXTRA) > 0, -1, CHARACTER_SET_NAME, "
    u"(LOCATE('unsigned',COLUMN_TYPE) > 0) FROM INFORMATION_SCHEMA.COLUMNS WHERE   "
    u"(TABLE_SCHEMA = :CATALOG_NAME OR (:CATALOG_NAME IS NULL))   AND (1=1 OR :SCHEMA_NAME IS "
    u"NULL)   AND (TABLE_NAME = :TABLE_NAME OR (:TABLE_NAME IS NULL)) ORDER BY 1, 2, 3, "
    u"ORDINAL_POSITION";

// STATISTICS has one row for each column of an index, and the GROUP BY folds them into one row for
// each index. Positions 6 and 8 can stay out of the grouping, since one follows from the index
// name and the other is constant. Only a unique index has a constraint name; for others that cell
// is NULL.
const std::u16string kIndexes =
    u"SELECT TABLE_SCHEMA, CAST(NULL AS CHAR(1)), TABLE_NAME, INDEX_NAME, CASE WHEN NON_UNIQUE "
    u"= 0 THEN INDEX_NAME ELSE NULL END, INDEX_NAME='PRIMARY', NON_UNIQUE=0, 1=1 FROM "
    u"INFORMATION_SCHEMA.STATISTICS WHERE   (TABLE_SCHEMA = :CATALOG_NAME OR (:CATALOG_NAME IS "
    u"NULL))   AND (1=1 OR :SCHEMA_NAME IS NULL)   AND (TABLE_NAME = :TABLE_NAME OR "
    u"(:TABLE_NAME IS NULL)) GROUP BY 1, 2, 3 ,4, 5, 7 ORDER BY 1, 2, 3, 4";

// Unlike the index statement this one has no grouping, because every indexed column is a row of
// its own. SEQ_IN_INDEX comes last in the ordering, so the columns of one index follow in key
// order.
const std::u16string kIndexColumns =
    u"SELECT TABLE_SCHEMA, CAST(NULL AS CHAR(1)), TABLE_NAME, INDEX_NAME, COLUMN_NAME, "
    u"SEQ_IN_INDEX, COLLATION='A' FROM INFORMATION_SCHEMA.STATISTICS WHERE   (TABLE_SCHEMA = "
    u":CATALOG_NAME OR (:CATALOG_NAME IS NULL))   AND (1=1 OR :SCHEMA_NAME IS NULL)   AND "
    u"(TABLE_NAME = :TABLE_NAME OR (:TABLE_NAME IS NULL))   AND (INDEX_NAME = :INDEX_NAME OR "
    u"(:INDEX_NAME IS NULL)) ORDER BY 1,2,3,4,SEQ_IN_INDEX";

// KEY_COLUMN_USAGE also lists primary and unique keys. POSITION_IN_UNIQUE_CONSTRAINT is set only
// for foreign key columns, so testing it leaves just those, and the grouping folds a key of
// several columns into one row.
const std::u16string kForeignKeys =
    u"SELECT TABLE_SCHEMA, CAST(NULL AS CHAR(1)), TABLE_NAME, CONSTRAINT_NAME FROM "
    u"INFORMATION_SCHEMA.KEY_COLUMN_USAGE WHERE   POSITION_IN_UNIQUE_CONSTRAINT IS NOT NULL   "
    u"AND (TABLE_SCHEMA = :CATALOG_NAME OR (:CATALOG_NAME IS NULL))   AND (1=1 OR :SCHEMA_NAME "
    u"IS NULL) AND   (TABLE_NAME = :TABLE_NAME OR (:TABLE_NAME IS NULL)) GROUP BY 1, 2, 3, 4 "
    u"ORDER BY 1, 2, 3, 4";

// The name of the referenced key is not looked up: the constant 'PRIMARY' is selected, and
// :PRIMARY_KEY_NAME is compared with that same constant. Any other key name therefore yields no
// rows, while NULL lifts the restriction as it does for the other parameters.
const std::u16string kForeignKeyColumns =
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

// One statement serves three collections from 5.0.6 on: procedures, their sources and their
// parameters. The latter two go on to ask for the text of each routine it lists.
const std::u16string kProcedures =
    u"SELECT ROUTINE_SCHEMA, NULL, ROUTINE_NAME, ROUTINE_TYPE FROM INFORMATION_SCHEMA.ROUTINES "
    u"WHERE   (ROUTINE_SCHEMA = :CATALOG_NAME OR (:CATALOG_NAME IS NULL))   AND (1=1 OR "
    u"(:SCHEMA_NAME IS NULL))   AND (ROUTINE_NAME = :PROCEDURE_NAME OR (:PROCEDURE_NAME IS "
    u"NULL))   AND (ROUTINE_TYPE = :PROCEDURE_TYPE OR (:PROCEDURE_TYPE IS NULL)) ORDER BY 1,2,3";

// The parts must be defined above these two lines. Global strings of one source file are
// initialized in order of definition, so a part placed further down would still be empty when it
// is joined here.
const std::u16string kColumnsQuoted = kColumnsHead + kColumnsQuotedDefault + kColumnsTail;
const std::u16string kColumnsLiteral = kColumnsHead + kColumnsLiteralDefault + kColumnsTail;

// Trace and failure messages are char streams, which have no output operator for UTF-16 strings.
std::string Narrow(std::u16string_view s) { return UnicodeToAnsi(s); }

// A reader on a scripted context that reports productVersion.
struct TReaderOnScript {
  // Declared before Reader so that it is destroyed after it: the reader is given a pointer to this
  // member. For the same reason a fixture must stay where it was built and not be copied or moved.
  TScriptedContext Context;
  TDBXKorvelMySqlMetaDataReader Reader;

  // The Database property is why "shop" turns up as the catalog wherever a command names none. The
  // Unicode default is off unless a test passes a value, so text types come out as AnsiStringType
  // in most tests here.
  explicit TReaderOnScript(std::u16string productVersion, std::u16string unicode = u"false") {
    Context.Properties[u"ProductVersion"] = std::move(productVersion);
    Context.Properties[u"Database"] = u"shop";
    Context.Properties[u"UnicodeEncoding"] = std::move(unicode);
    // Comes after the properties, so the reader never sees a context without a version.
    Reader.SetContext(&Context);
  }
};

// ---------------------------------------------------------------------------
// Registration
// ---------------------------------------------------------------------------

TEST(MetaDataReader, FactoryIsFoundByTheLoaderNameWhileThePackageIsLoaded) {
  const char* name = "TDBXKorvelMySqlMetaDataCommandFactory";
  // Precondition of the test: with the class already registered, finding it further down would not
  // prove that loading the package registered it.
  ASSERT_EQ(TClassRegistry::GetClassRegistry().FindClass(name), nullptr);
  {
    // The package object keeps the registration alive until the end of this block. It is declared
    // first and so destroyed last, which means that the factory and the reader are released while
    // the code of their destructors is still loaded.
    auto package = LoadPackage(NX_PACKAGE_FILE);
    // Contains points to ContainsCount unit names; they are copied into strings so that the
    // comparison below is by text and not by pointer.
    std::vector<std::string> units(package->Info().Contains,
                                   package->Info().Contains + package->Info().ContainsCount);
    // front() on an empty vector is undefined, so an empty list has to end the test here.
    ASSERT_FALSE(units.empty());
    EXPECT_EQ(units.front(), "DbxKorvelMySqlMetaDataReader");  // registered first

    const TClassInfo* cls = TClassRegistry::GetClassRegistry().FindClass(name);
    ASSERT_NE(cls, nullptr);
    auto factory = cls->CreateAs<TDBXMetaDataCommandFactory>();
    std::unique_ptr<TDBXMetaDataReader> reader = factory->CreateMetaDataReader();
    // The factory promises only the base reader. The cast checks the concrete class and gives
    // access to the calls below.
    auto* mysql = dynamic_cast<TDBXKorvelMySqlMetaDataReader*>(reader.get());
    ASSERT_NE(mysql, nullptr);
    EXPECT_EQ(mysql->GetProductName(), u"KorvelMySQL");
    EXPECT_EQ(mysql->GetTableType(), u"BASE TABLE");
    EXPECT_EQ(mysql->GetSqlIdentifierQuoteChar(), u"`");
  }
  // Leaving the block unloaded the package, and its class must have left the registry with it. The
  // class pointer found inside the block must not be used from here on.
  EXPECT_EQ(TClassRegistry::GetClassRegistry().FindClass(name), nullptr);
}

// ---------------------------------------------------------------------------
// Statements by server version
// ---------------------------------------------------------------------------

struct TRouteCase {
  // Shown in the trace of a failure. The number at its end is the server version of the case, such
  // as 503 for 5.0.3.
  const char* Name;
  const char16_t* Version;  // as the server reports it
  const char16_t* Command;
  // The full list in the order of sending; an empty list means that the reader may send nothing at
  // all.
  std::vector<std::u16string> Statements;
  const char16_t* EmptyCursor;  // name of the empty collection, or null
};

std::vector<TRouteCase> RouteCases() {
  // Expected by three cases: both foreign key collections on 4.1.22, and the key columns on 5.0.3.
  const std::u16string showCreate = u"SHOW CREATE TABLE `t`";
  return {
      {"tables_41", u"4.1.22-log", u"GetTables", {u"SHOW TABLES"}, nullptr},
      {"tables_41_by_name", u"4.1.22", u"GetTables a'b%_\\c", {u"SHOW TABLES LIKE :TABLE_NAME"},
       nullptr},
      {"tables_41_views_only", u"4.1.22", u"GetTables t VIEW", {}, u"Tables"},
      {"views_41", u"4.1.22", u"GetViews", {}, u"Views"},
      {"columns_41", u"4.1.22", u"GetColumns t", {u"SHOW COLUMNS FROM `t`"}, nullptr},
      {"columns_41_backquote", u"4.1.22", u"GetColumns `a``b`", {u"SHOW COLUMNS FROM `a``b`"},
       nullptr},
      {"indexes_41", u"4.1.22", u"GetIndexes t", {u"SHOW INDEX FROM `t`"}, nullptr},
      {"index_columns_41", u"4.1.22", u"GetIndexColumns t PRIMARY", {u"SHOW INDEX FROM `t`"},
       nullptr},
      {"foreign_keys_41", u"4.1.22", u"GetForeignKeys t", {showCreate}, nullptr},
      {"foreign_key_columns_41", u"4.1.22", u"GetForeignKeyColumns t", {showCreate}, nullptr},
      {"procedures_41", u"4.1.22", u"GetProcedures", {}, u"Procedures"},
      {"procedure_sources_41", u"4.1.22", u"GetProcedureSources p", {}, u"ProcedureSources"},
      {"procedure_parameters_41", u"4.1.22", u"GetProcedureParameters p", {},
       u"ProcedureParameters"},
      {"users_41", u"4.1.22", u"GetUsers", {}, u"Users"},
      {"schemas_41", u"4.1.22", u"GetSchemas", {}, u"Schemas"},
      {"tables_503", u"5.0.3", u"GetTables", {kTables}, nullptr},
      {"views_503", u"5.0.3", u"GetViews", {kViews}, nullptr},
      {"columns_503", u"5.0.3", u"GetColumns t", {kColumnsQuoted}, nullptr},
      {"columns_mariadb_10_2_6", u"10.2.6-MariaDB", u"GetColumns t", {kColumnsQuoted}, nullptr},
      {"columns_mariadb_10_2_7", u"10.2.7-MariaDB", u"GetColumns t", {kColumnsLiteral}, nullptr},
      {"columns_mariadb_old_client_form", u"5.5.5-10.11.19-MariaDB-0+deb12u1", u"GetColumns t",
       {kColumnsLiteral}, nullptr},
      {"indexes_503", u"5.0.3", u"GetIndexes t", {kIndexes}, nullptr},
      {"index_columns_503", u"5.0.3", u"GetIndexColumns t i", {kIndexColumns}, nullptr},
      {"foreign_keys_503", u"5.0.3", u"GetForeignKeys t", {kForeignKeys}, nullptr},
      {"foreign_key_columns_503", u"5.0.3", u"GetForeignKeyColumns t", {showCreate}, nullptr},
      {"procedures_503", u"5.0.3", u"GetProcedures", {}, u"Procedures"},
      {"procedure_sources_503", u"5.0.3", u"GetProcedureSources p", {}, u"ProcedureSources"},
      {"users_503", u"5.0.3", u"GetUsers", {u"SELECT USER FROM mysql.user"}, nullptr},
      {"schemas_503", u"5.0.3", u"GetSchemas", {}, u"Schemas"},
      {"foreign_key_columns_506", u"5.0.6", u"GetForeignKeyColumns t", {kForeignKeyColumns},
       nullptr},
      {"procedures_506", u"5.0.6", u"GetProcedures", {kProcedures}, nullptr},
      {"procedure_sources_506", u"5.0.6", u"GetProcedureSources p", {kProcedures}, nullptr},
      {"procedure_parameters_506", u"5.0.6", u"GetProcedureParameters p", {kProcedures}, nullptr},
      {"catalogs_506", u"5.0.6", u"GetCatalogs", {}, u"Catalogs"},
      {"column_constraints_506", u"5.0.6", u"GetColumnConstraints t", {}, u"ColumnConstraints"},
      {"synonyms_506", u"5.0.6", u"GetSynonyms", {}, u"Synonyms"},
      {"packages_506", u"5.0.6", u"GetPackages", {}, u"Packages"},
      {"package_procedures_506", u"5.0.6", u"GetPackageProcedures", {}, u"PackageProcedures"},
      {"package_procedure_parameters_506", u"5.0.6", u"GetPackageProcedureParameters", {},
       u"PackageProcedureParameters"},
      {"package_sources_506", u"5.0.6", u"GetPackageSources", {}, u"PackageSources"},
      {"roles_506", u"5.0.6", u"GetRoles", {}, u"Roles"},
  };
}

TEST(MetaDataReader, SendsTheStatementsOfEachServerVersion) {
  for (const TRouteCase& c : RouteCases()) {
    SCOPED_TRACE(c.Name);
    TReaderOnScript s(c.Version);
    TDBXTablePtr table = s.Reader.FetchCollection(c.Command);
    // Reads to the end before the statements are compared, so that those a cursor sends only while
    // it moves from table to table are counted as well.
    ReadAll(*table);
    EXPECT_EQ(s.Context.Statements(), c.Statements);
    if (c.EmptyCursor) {
      // An unsupported collection is not an error: the caller gets a cursor without rows that
      // still has the collection's name and its full number of columns, so code that reads the
      // columns needs no special case.
      EXPECT_NE(dynamic_cast<TDBXEmptyTableCursor*>(table.get()), nullptr);
      EXPECT_EQ(table->GetDBXTableName(), c.EmptyCursor);
      EXPECT_EQ(table->GetColumns().size(),
                TDBXMetaDataCollectionColumns::Get(c.EmptyCursor).size());
    }
  }
}

// Parameters as bound: empty restrictions and types not asked for as NULL,
// the catalog through GetCatalog.
TEST(MetaDataReader, BindsTheNamedParameters) {
  struct TCase {
    const char* Name;
    const char16_t* Command;
    // Each name is expected once, in order of first appearance, although a statement such as the
    // tables one uses :CATALOG_NAME twice.
    std::vector<std::u16string> Names;
    std::vector<TDBXParameterValue> Values;
    // Cases that leave the version out run on a server new enough for the INFORMATION_SCHEMA
    // statements. The last case sets 4.1.22 itself, because only there is a table name turned into
    // a LIKE pattern.
    const char16_t* Version = u"10.11.19-MariaDB";
  };
  const std::optional<std::u16string> null;
  // In "server/db.x.t VIEW;TABLE" the part up to the slash is dropped, leaving db as the catalog,
  // x as the schema and t as the table. The asked types fill their own parameters whatever their
  // order: TABLE binds "BASE TABLE", VIEW binds "VIEW", and the two system types stay NULL.
  // Without a type list all four are bound.
  const std::vector<TCase> cases = {
      {"tables_all_types", u"GetTables",
       {u"CATALOG_NAME", u"SCHEMA_NAME", u"TABLE_NAME", u"TABLES", u"VIEWS", u"SYSTEM_VIEWS",
        u"SYSTEM_TABLES"},
       {u"shop", null, null, u"BASE TABLE", u"VIEW", u"SYSTEM VIEW", u"SYSTEM TABLE"}},
      {"tables_asked_types", u"GetTables server/db.x.t VIEW;TABLE",
       {u"CATALOG_NAME", u"SCHEMA_NAME", u"TABLE_NAME", u"TABLES", u"VIEWS", u"SYSTEM_VIEWS",
        u"SYSTEM_TABLES"},
       {u"db", u"x", u"t", u"BASE TABLE", u"VIEW", null, null}},
      {"columns", u"GetColumns t", {u"CATALOG_NAME", u"SCHEMA_NAME", u"TABLE_NAME"},
       {u"shop", null, u"t"}},
      {"foreign_key_columns", u"GetForeignKeyColumns a.b.t fk p.q.r pk",
       {u"CATALOG_NAME", u"SCHEMA_NAME", u"TABLE_NAME", u"FOREIGN_KEY_NAME",
        u"PRIMARY_CATALOG_NAME", u"PRIMARY_SCHEMA_NAME", u"PRIMARY_TABLE_NAME",
        u"PRIMARY_KEY_NAME"},
       {u"a", u"b", u"t", u"fk", u"p", u"q", u"r", u"pk"}},
      {"procedures", u"GetProcedures p FUNCTION",
       {u"CATALOG_NAME", u"SCHEMA_NAME", u"PROCEDURE_NAME", u"PROCEDURE_TYPE"},
       {u"shop", null, u"p", u"FUNCTION"}},
      // A LIKE pattern that matches only the name: wildcards, the escape
      // character and every character beyond ASCII escaped (a surrogate
      // pair once); the driver quotes it.
      {"tables_41_by_name", u"GetTables a'b%_\\c\u00a5\U0001F600", {u"TABLE_NAME"},
       {u"a'b\\%\\_\\\\c\\\u00a5\\\U0001F600"}, u"4.1.22"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TReaderOnScript s(c.Version);
    ReadAll(*s.Reader.FetchCollection(c.Command));
    // Must hold before element 0 is read; it also shows that binding takes one statement and no
    // extra query.
    ASSERT_EQ(s.Context.Calls.size(), 1u);
    EXPECT_EQ(s.Context.Calls[0].Names, c.Names);
    EXPECT_EQ(s.Context.Calls[0].Values, c.Values);
  }
}

TEST(MetaDataReader, GetCatalogTakesTheDatabasePart) {
  // The cut is at the first slash, so "a/b/c" gives "b/c" and not "c". A text without a slash is
  // returned whole, and an empty one falls back to the Database property.
  const std::vector<std::pair<std::u16string, std::u16string>> cases = {
      {u"server/shop", u"shop"}, {u"", u"shop"}, {u"a/b/c", u"b/c"}, {u"plain", u"plain"}};
  TReaderOnScript s(u"5.0.6");
  for (const auto& [given, expected] : cases) EXPECT_EQ(s.Reader.GetCatalog(given), expected);
}

TEST(MetaDataReader, UnicodeEncodingTrueInAnyCaseMakesTheDefaultUnicode) {
  // Only the word "true" counts, in any case; "1" and "yes" do not.
  const std::vector<std::pair<std::u16string, bool>> cases = {
      {u"TRUE", true}, {u"true", true}, {u"True", true}, {u"1", false},
      {u"", false},    {u"yes", false}, {u"false", false}};
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(Narrow(value));
    TReaderOnScript s(u"5.0.6", value);
    EXPECT_EQ(s.Reader.IsDefaultCharSetUnicode(), expected);
    // The default decides the code of text types: varchar is WideStringType when it is Unicode,
    // else AnsiStringType.
    EXPECT_EQ(s.Reader.FindDataType(u"varchar"), expected ? T::WideStringType : T::AnsiStringType);
  }
}

TEST(MetaDataReader, VersionTextsFollowTheFrameworkForm) {
  // The form has two digits for major and minor and four for the release, with any suffix cut off:
  // "5.0.6-beta" becomes "05.00.0006". With fixed widths a plain text comparison orders versions
  // correctly, and the type descriptions further down state their version limits in the same form.
  const std::vector<std::pair<std::u16string, std::u16string>> cases = {
      {u"10.11.19-MariaDB-0+deb12u1", u"10.11.0019"},
      {u"5.5.5-10.11.19-MariaDB-0+deb12u1", u"10.11.0019"},
      {u"5.0.6-beta", u"05.00.0006"},
      {u"4.1.22-log", u"04.01.0022"},
      {u"8.0.36", u"08.00.0036"}};
  for (const auto& [reported, expected] : cases) {
    TReaderOnScript s(reported);
    EXPECT_EQ(s.Reader.GetVersion(), expected) << Narrow(reported);
  }
}

// ---------------------------------------------------------------------------
// Columns
// ---------------------------------------------------------------------------

// Rows of the 5.x columns statement: catalog, schema, table, column, type,
// precision, scale, ordinal, default, nullable, auto-increment, -1,
// character set, unsigned.
TCells InfoColumn(const char16_t* column, const char16_t* type, TCell charset, const char16_t* isUnsigned,
                  TCell defaultValue = std::nullopt) {
  // The cells must keep the order of the columns statement, 14 in all. Cases vary only the name,
  // type, character set, unsigned flag and default; every row is nullable and has precision 10,
  // scale 0 and ordinal 1.
  return {u"shop", std::nullopt, u"t", column, type, u"10", u"0", u"1", defaultValue, u"1", u"0",
          u"-1", charset, isUnsigned};
}

TEST(MetaDataReader, ColumnsCursorCompletesUnicodeUnsignedAndDataType) {
  struct TCase {
    const char16_t* Column;
    const char16_t* Type;
    TCell Charset;
    const char16_t* Unsigned;
    int32_t DataType;
    // Unicode depends on the character set of the column, while DataType follows the reader's
    // default, so a utf8 varchar is expected as AnsiStringType with the Unicode flag set.
    bool Unicode;
    bool IsUnsigned;
  };
  // Unsigned integers move to the unsigned code of their width, except tinyint, which is reported
  // as UInt16Type; decimal keeps BcdType and only sets the flag. Character sets of the utf8, ucs2,
  // utf16 and utf32 families count as Unicode in either case, latin1 does not. A type without a
  // description, like geometry, gives UnknownType and no failure.
  const std::vector<TCase> cases = {
      {u"a", u"int", std::nullopt, u"1", T::UInt32Type, false, true},
      {u"b", u"int", std::nullopt, u"0", T::Int32Type, false, false},
      {u"c", u"bigint", std::nullopt, u"1", T::UInt64Type, false, true},
      {u"d", u"smallint", std::nullopt, u"1", T::UInt16Type, false, true},
      {u"e", u"tinyint", std::nullopt, u"1", T::UInt16Type, false, true},
      {u"f", u"decimal", std::nullopt, u"1", T::BcdType, false, true},
      {u"g", u"varchar", u"utf8", u"0", T::AnsiStringType, true, false},
      {u"h", u"varchar", u"latin1", u"0", T::AnsiStringType, false, false},
      {u"i", u"text", u"utf8mb4", u"0", T::AnsiStringType, true, false},
      {u"j", u"char", u"utf8mb3", u"0", T::AnsiStringType, true, false},
      {u"k", u"char", u"ucs2", u"0", T::AnsiStringType, true, false},
      {u"l", u"char", u"UTF16LE", u"0", T::AnsiStringType, true, false},
      {u"m", u"char", u"utf32", u"0", T::AnsiStringType, true, false},
      {u"n", u"geometry", std::nullopt, u"0", T::UnknownType, false, false},
  };
  TReaderOnScript s(u"10.11.19-MariaDB");
  std::vector<TCells> rows;
  for (const TCase& c : cases) rows.push_back(InfoColumn(c.Column, c.Type, c.Charset, c.Unsigned));
  // Rows have to be prepared under the statement this version sends, and 10.11.19 lies past
  // 10.2.7, hence the variant with literal defaults.
  s.Context.Answer(kColumnsLiteral, rows, 14);
  TDBXTablePtr columns = s.Reader.FetchCollection(u"GetColumns t");
  ASSERT_EQ(columns->GetDBXTableName(), u"Columns");
  for (const TCase& c : cases) {
    SCOPED_TRACE(Narrow(c.Column));
    ASSERT_TRUE(columns->Next());
    EXPECT_EQ(columns->GetValue(3).GetString(), c.Column);
    // Cursor positions are not statement positions: the data type at 12, the Unicode flag at 14
    // and the unsigned flag at 16 are filled in by the cursor from the type name, the character
    // set and the last cell of the row.
    EXPECT_EQ(columns->GetValue(12).GetInt32(), c.DataType);
    EXPECT_EQ(columns->GetValue(14).GetBoolean(), c.Unicode);
    EXPECT_EQ(columns->GetValue(16).GetBoolean(), c.IsUnsigned);
    EXPECT_TRUE(columns->GetValue(9).GetBoolean());
  }
  // One more call must report the end, so a row too many would be noticed.
  EXPECT_FALSE(columns->Next());
}

// SHOW COLUMNS rows: field, type, null, key, default, extra.
TEST(MetaDataReader, ShowColumnsCursorParsesTypesAndQuotesDefaults) {
  struct TCase {
    // As the server sends it, all text. The first cell is set in every case, since the loop below
    // dereferences it.
    TCells Row;
    const char16_t* TypeName;
    int32_t Precision, Scale;
    const char16_t* Default;
    bool Nullable, AutoIncrement, Unsigned;
    int32_t DataType;
  };
  const std::optional<std::u16string> null;
  // Numbers in parentheses become precision and scale, so decimal(10,2) gives 10 and 2, and
  // tinyint(1) is reported as bool. The parenthesis inside enum('a','b)') belongs to a quoted
  // value and must not end the list. Defaults of text, date and year columns are quoted, with
  // quotes and backslashes doubled; numbers and current_timestamp stay bare. An empty default
  // becomes '' and thereby differs from no default. "Y" counts as nullable just like "YES".
  const std::vector<TCase> cases = {
      {{u"id", u"int(10) unsigned", u"NO", u"PRI", null, u"auto_increment"}, u"int", 10, 0, u"",
       false, true, true, T::UInt32Type},
      {{u"name", u"varchar(20)", u"YES", u"", u"it's a\\b", u""}, u"varchar", 20, 0,
       u"'it''s a\\\\b'", true, false, false, T::AnsiStringType},
      {{u"empty", u"char(2)", u"YES", u"", u"", u""}, u"char", 2, 0, u"''", true, false, false,
       T::UnknownType},
      {{u"ts", u"timestamp", u"NO", u"", u"current_timestamp()", u""}, u"timestamp", 0, 0,
       u"current_timestamp()", false, false, false, T::TimeStampType},
      {{u"ts3", u"datetime(3)", u"NO", u"", u"CURRENT_TIMESTAMP(3)", u""}, u"datetime", 3, 0,
       u"CURRENT_TIMESTAMP(3)", false, false, false, T::TimeStampType},
      {{u"d", u"date", u"Y", u"", u"2021-02-03", u""}, u"date", 0, 0, u"'2021-02-03'", true,
       false, false, T::DateType},
      {{u"y", u"year(4)", u"YES", u"", u"2024", u""}, u"year", 4, 0, u"'2024'", true, false,
       false, T::Int32Type},
      {{u"n", u"decimal(10,2) unsigned zerofill", u"YES", u"", u"1.50", u""}, u"decimal", 10, 2,
       u"1.50", true, false, true, T::BcdType},
      {{u"e", u"enum('a','b)')", u"YES", u"", u"b)", u""}, u"enum", 0, 0, u"'b)'", true, false,
       false, T::UnknownType},
      {{u"flag", u"tinyint(1)", u"YES", u"", u"1", u""}, u"bool", 1, 0, u"1", true, false, false,
       T::BooleanType},
  };
  TReaderOnScript s(u"4.1.22");
  std::vector<TCells> rows;
  for (const TCase& c : cases) rows.push_back(c.Row);
  s.Context.Answer(u"SHOW COLUMNS FROM `t`", rows, 6);
  TDBXTablePtr columns = s.Reader.FetchCollection(u"GetColumns t");
  // SHOW COLUMNS has no position column, so the cursor has to count the rows itself, starting at
  // 1.
  int32_t ordinal = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(Narrow(*c.Row[0]));
    ASSERT_TRUE(columns->Next());
    // The statement names no database, and the cursor leaves the catalog NULL instead of filling
    // in "shop".
    EXPECT_TRUE(columns->GetValue(0).IsNull());
    EXPECT_EQ(columns->GetValue(2).GetString(), u"t");
    EXPECT_EQ(columns->GetValue(3).GetString(), *c.Row[0]);
    EXPECT_EQ(columns->GetValue(4).GetString(), c.TypeName);
    EXPECT_EQ(columns->GetValue(5).GetInt32(), c.Precision);
    EXPECT_EQ(columns->GetValue(6).GetInt32(), c.Scale);
    EXPECT_EQ(columns->GetValue(7).GetInt32(), ++ordinal);
    // Read as a string, the missing default of the id column gives an empty text.
    EXPECT_EQ(columns->GetValue(8).GetString(), c.Default);
    EXPECT_EQ(columns->GetValue(9).GetBoolean(), c.Nullable);
    EXPECT_EQ(columns->GetValue(10).GetBoolean(), c.AutoIncrement);
    EXPECT_EQ(columns->GetValue(16).GetBoolean(), c.Unsigned);
    // SHOW COLUMNS delivers no character set, so no column can be marked as Unicode on this path.
    EXPECT_FALSE(columns->GetValue(14).GetBoolean());
    // char and enum have no description before 5.0.
    EXPECT_EQ(columns->GetValue(12).GetInt32(), c.DataType);
  }
  EXPECT_FALSE(columns->Next());
  // Text columns report 128, the name columns the framework's size.
  EXPECT_EQ(columns->FindStringSize(8), 128);
  EXPECT_EQ(columns->FindStringSize(3), TDBXMetaDataCollectionColumns::Get(u"Columns")[3].Size);
}

TEST(MetaDataReader, ShowCursorsWalkEveryTableInServerOrder) {
  TReaderOnScript s(u"4.1.22");
  // The command names no table, so the cursor first lists the tables and then asks for each one in
  // turn. The second name contains a backquote, which must be doubled in the statement sent for
  // it.
  s.Context.Answer(u"SHOW TABLES", {{u"t1"}, {u"b`q"}, {u"t3"}}, 1);
  // Three rows describe two indexes: the two rows of ix differ only in their sequence number and
  // column, and must come out as one index.
  s.Context.Answer(u"SHOW INDEX FROM `t1`",
                   {{u"t1", u"0", u"PRIMARY", u"1", u"id"}, {u"t1", u"1", u"ix", u"1", u"a"},
                    {u"t1", u"1", u"ix", u"2", u"b"}},
                   5);
  // The first index has the same name as the last one of the previous table. It must still start a
  // new row, so index names may be compared only within one table.
  s.Context.Answer(u"SHOW INDEX FROM `b``q`",
                   {{u"b`q", u"0", u"ix", u"1", u"c"}, {u"b`q", u"0", u"uq", u"1", u"d"}}, 5);
  TDBXTablePtr indexes = s.Reader.FetchCollection(u"GetIndexes");
  // The fifth cell, the constraint name, repeats the index name for a unique index and is NULL
  // otherwise. Catalog and schema stay NULL, as the SHOW statements supply neither.
  const std::vector<TCells> expected = {
      {std::nullopt, std::nullopt, u"t1", u"PRIMARY", u"PRIMARY", u"True", u"True", u"True"},
      {std::nullopt, std::nullopt, u"t1", u"ix", std::nullopt, u"False", u"False", u"True"},
      {std::nullopt, std::nullopt, u"b`q", u"ix", u"ix", u"False", u"True", u"True"},
      {std::nullopt, std::nullopt, u"b`q", u"uq", u"uq", u"False", u"True", u"True"},
  };
  EXPECT_EQ(ReadAll(*indexes), expected);
  // No rows were prepared for t3, so it adds nothing to the result, yet its statement must still
  // be sent.
  EXPECT_EQ(s.Context.Statements(),
            (std::vector<std::u16string>{u"SHOW TABLES", u"SHOW INDEX FROM `t1`",
                                         u"SHOW INDEX FROM `b``q`", u"SHOW INDEX FROM `t3`"}));

  // Now both restrictions are given: only t1 is asked, and its PRIMARY row is filtered out by the
  // cursor, because the statement itself cannot restrict the index name.
  TDBXTablePtr columns = s.Reader.FetchCollection(u"GetIndexColumns t1 ix");
  const std::vector<TCells> expectedColumns = {
      {std::nullopt, std::nullopt, u"t1", u"ix", u"a", u"1", u"True"},
      {std::nullopt, std::nullopt, u"t1", u"ix", u"b", u"2", u"True"},
  };
  EXPECT_EQ(ReadAll(*columns), expectedColumns);
}

TEST(MetaDataReader, AStatementWithoutResultEndsTheCursor) {
  TReaderOnScript s(u"4.1.22");
  s.Context.Answer(u"SHOW TABLES", {{u"t1"}, {u"t2"}}, 1);
  // Marks the statement as one that returns no result set at all, which is not the same as a
  // result set without rows.
  s.Context.NoResult = {u"SHOW COLUMNS FROM `t1`"};
  EXPECT_TRUE(ReadAll(*s.Reader.FetchCollection(u"GetColumns")).empty());
  // The list ends with t1: after the missing result the cursor is finished and does not go on to
  // t2.
  EXPECT_EQ(s.Context.Statements(),
            (std::vector<std::u16string>{u"SHOW TABLES", u"SHOW COLUMNS FROM `t1`"}));
}

// ---------------------------------------------------------------------------
// Foreign keys
// ---------------------------------------------------------------------------

const std::u16string kCreateTable =
    u"CREATE TABLE `child` (\n"
    u"  `id` int(11) NOT NULL,\n"
    u"  `pid` int(11) DEFAULT NULL,\n"
    u"  `k2` int(11) DEFAULT NULL,\n"
    u"  `q` int(11) DEFAULT NULL,\n"
    u"  PRIMARY KEY (`id`),\n"
    u"  CONSTRAINT `chk_q` CHECK (`q` >= 0),\n"
    u"  CONSTRAINT `fk_one` FOREIGN KEY (`pid`, `k2`) REFERENCES `parent` (`id`, `k2`),\n"
    u"  CONSTRAINT `fk``two` FOREIGN KEY (`q`) REFERENCES `o'ther` (`id`) ON DELETE CASCADE\n"
    u") ENGINE=InnoDB";

TEST(MetaDataReader, ForeignKeysOfACreateTableTextInOrderPassingOverChecks) {
  TReaderOnScript s(u"5.0.6");
  // One object is used for all calls. The second key has one column after a first key with two, so
  // the parser has to clear the lists before it fills them.
  Reader::TMySqlForeignKey key;
  struct TExpected {
    std::u16string Name;
    std::vector<std::u16string> Columns;
    std::u16string Table;
    std::vector<std::u16string> Referenced;
  };
  // Names come back without their quoting: the doubled backquote in the text becomes a single one,
  // and the apostrophe in o'ther is an ordinary character. The CHECK constraint chk_q stands first
  // in the text and must not appear.
  const std::vector<TExpected> expected = {
      {u"fk_one", {u"pid", u"k2"}, u"parent", {u"id", u"k2"}},
      {u"fk`two", {u"q"}, u"o'ther", {u"id"}},
  };
  int32_t at = 0;
  for (const TExpected& e : expected) {
    // The return value is the position from which the next search starts, so feeding it back walks
    // through the keys in the order of the text.
    at = s.Reader.ParseCreateTableForNextForeignKey(kCreateTable, at, key);
    ASSERT_GT(at, 0);
    EXPECT_EQ(key.FConstraintName, e.Name);
    EXPECT_EQ(key.FKeyColumns, e.Columns);
    EXPECT_EQ(key.FReferencedTableName, e.Table);
    EXPECT_EQ(key.FReferencedColumns, e.Referenced);
  }
  // Past the last key the result is -1, so that value ends a caller's loop. The same holds for an
  // empty text and for one that breaks off inside a key, which must not be reported as a key with
  // missing parts.
  EXPECT_EQ(s.Reader.ParseCreateTableForNextForeignKey(kCreateTable, at, key), -1);
  EXPECT_EQ(s.Reader.ParseCreateTableForNextForeignKey(u"", 0, key), -1);
  EXPECT_EQ(s.Reader.ParseCreateTableForNextForeignKey(u"CONSTRAINT `x` FOREIGN KEY (", 0, key),
            -1);
}

TEST(MetaDataReader, ShowCreateTableCursorsYieldKeysAndKeyColumns) {
  TReaderOnScript s(u"4.1.22");
  // The second cell carries the statement text. It stays prepared for every command below, each of
  // which sends this statement again.
  s.Context.Answer(u"SHOW CREATE TABLE `child`", {{u"child", kCreateTable}}, 2);
  const std::optional<std::u16string> null;
  EXPECT_EQ(ReadAll(*s.Reader.FetchCollection(u"GetForeignKeys child")),
            (std::vector<TCells>{{null, null, u"child", u"fk_one"},
                                 {null, null, u"child", u"fk`two"}}));

  struct TCase {
    const char* Name;
    const char16_t* Command;
    std::vector<TCells> Rows;
  };
  // The cells are the catalog, schema, table, key and column of the child side, then the catalog,
  // schema, table, key name and column of the referenced side, and last the position in the key.
  // The referenced key name is NULL because the table text does not state it.
  const TCells one1 = {null, null, u"child", u"fk_one", u"pid", null, null, u"parent", null,
                       u"id", u"1"};
  const TCells one2 = {null, null, u"child", u"fk_one", u"k2", null, null, u"parent", null,
                       u"k2", u"2"};
  // The position starts again at 1 for each key.
  const TCells two1 = {null, null, u"child", u"fk`two", u"q", null, null, u"o'ther", null,
                       u"id", u"1"};
  // In the third command the empty quoted name holds the place of the key name without restricting
  // it, so that the next word is taken as the referenced table. The filters are applied to the
  // parsed keys, and a name that matches none gives an empty result, not an error.
  const std::vector<TCase> cases = {
      {"all", u"GetForeignKeyColumns child", {one1, one2, two1}},
      {"by_name", u"GetForeignKeyColumns child `fk``two`", {two1}},
      {"by_primary_table", u"GetForeignKeyColumns child `` parent", {one1, one2}},
      {"no_match", u"GetForeignKeyColumns child nokey", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ReadAll(*s.Reader.FetchCollection(c.Command)), c.Rows);
  }
}

// ---------------------------------------------------------------------------
// Types and routines
// ---------------------------------------------------------------------------

TEST(MetaDataReader, ParseTypeCases) {
  struct TCase {
    const char16_t* Sql;
    const char16_t* Type;
    int32_t Precision, Scale;
    bool Unsigned, Unicode, Notnull;
    int32_t Ends;  // the token that ended the type
  };
  namespace Tok = TDBXSqlToken;
  // The parser returns one canonical name for each type: DEC becomes decimal, integer becomes int,
  // and BINARY after varchar(20) turns the type into varbinary. CHARACTER SET and CHARSET set the
  // Unicode flag by the name that follows, and COLLATE is read and ignored. Parsing ends at the
  // first token that cannot belong to a type and returns that token, so in "int BEGIN NOT NULL"
  // the NOT NULL is never reached.
  const std::vector<TCase> cases = {
      {u"tinyint(1)", u"bool", 1, 0, false, false, false, Tok::Eos},
      {u"tinyint(4)", u"tinyint", 4, 0, false, false, false, Tok::Eos},
      {u"varchar(20) BINARY", u"varbinary", 20, 0, false, false, false, Tok::Eos},
      {u"char(3) binary", u"binary", 3, 0, false, false, false, Tok::Eos},
      {u"decimal(10,2) UNSIGNED", u"decimal", 10, 2, true, false, false, Tok::Eos},
      {u"DEC(5, 1)", u"decimal", 5, 1, false, false, false, Tok::Eos},
      {u"integer", u"int", 0, 0, false, false, false, Tok::Eos},
      {u"BOOLEAN", u"bool", 0, 0, false, false, false, Tok::Eos},
      {u"int(10) unsigned zerofill", u"int", 10, 0, true, false, false, Tok::Eos},
      {u"enum('a','b)') NOT NULL", u"enum", 0, 0, false, false, true, Tok::Eos},
      {u"varchar(10) CHARACTER SET utf8", u"varchar", 10, 0, false, true, false, Tok::Eos},
      {u"varchar(10) CHARSET utf8mb4 COLLATE utf8mb4_bin", u"varchar", 10, 0, false, true, false,
       Tok::Eos},
      {u"text CHARACTER SET latin1 COLLATE latin1_bin", u"text", 0, 0, false, false, false,
       Tok::Eos},
      {u"char(1) charset UCS2", u"char", 1, 0, false, true, false, Tok::Eos},
      {u"double precision, b int", u"double", 0, 0, false, false, false, Tok::Comma},
      {u"int) RETURNS int", u"int", 0, 0, false, false, false, Tok::CloseParen},
      {u"int BEGIN NOT NULL", u"int", 0, 0, false, false, false, TMySqlKeyword::BEGIN},
      // A function body without BEGIN follows the type directly: none of
      // its words is part of the type.
      {u"int RETURN (SELECT x FROM t WHERE a IS NOT NULL AND b = BINARY 'c' AND CAST(d AS "
       u"UNSIGNED) > 0 AND e = _utf8'x')",
       u"int", 0, 0, false, false, false, Tok::Id},
      {u"varchar(10) DETERMINISTIC RETURN CONVERT(a USING utf8) COLLATE utf8_bin", u"varchar",
       10, 0, false, false, false, Tok::Id},
      {u"int NOT DETERMINISTIC RETURN a IS NOT NULL", u"int", 0, 0, false, false, false,
       TMySqlKeyword::NOT},
      {u"", u"", 0, 0, false, false, false, Tok::Eos},
  };
  TReaderOnScript s(u"5.0.6");
  for (const TCase& c : cases) {
    SCOPED_TRACE(Narrow(c.Sql));
    Reader::TMySqlColumnType t;
    // The flags start as true so that an expected false proves that the parser resets them and
    // does not just leave them alone.
    t.FUnsigned = t.FUnicode = t.FNotnull = true;
    EXPECT_EQ(s.Reader.ParseType(c.Sql, t), c.Ends);
    EXPECT_EQ(t.FDataType, c.Type);
    EXPECT_EQ(t.FPrecision, c.Precision);
    EXPECT_EQ(t.FScale, c.Scale);
    EXPECT_EQ(t.FUnsigned, c.Unsigned);
    EXPECT_EQ(t.FUnicode, c.Unicode);
    EXPECT_EQ(t.FNotnull, c.Notnull);
  }
  Reader::TMySqlColumnType t;
  // The number exceeds 32 bits, and the conversion must raise an error instead of returning a
  // wrapped precision.
  EXPECT_THROW(s.Reader.ParseType(u"varchar(99999999999)", t), EConvertError);
}

// A flat copy of the parser's parameter object. The parser hands out pointers, which would compare
// by address; with this type a whole list is compared by value in one step.
struct TParam {
  std::u16string Name, Mode;
  int32_t Ordinal;
  std::u16string Type;
  int32_t Precision, Scale;
  bool Unicode, Unsigned;
  // The defaulted comparison covers every field, including those added later.
  bool operator==(const TParam&) const = default;
};

// Lets the test library print a readable parameter list when a comparison fails. It has to stay in
// the namespace of TParam, since it is found through the type of its argument.
std::ostream& operator<<(std::ostream& os, const TParam& p) {
  return os << Narrow(p.Name) << " " << Narrow(p.Mode) << " " << p.Ordinal << " "
            << Narrow(p.Type) << "(" << p.Precision << "," << p.Scale << ")"
            << (p.Unicode ? " unicode" : "") << (p.Unsigned ? " unsigned" : "");
}

TEST(MetaDataReader, ParseProcedureCases) {
  struct TCase {
    const char* Name;
    const char16_t* Sql;
    const char16_t* Type;
    std::vector<TParam> Params;
    const char16_t* Definer;
  };
  // A function starts with an entry RETURN_VALUE of mode RESULT and ordinal 0, typed by the
  // RETURNS clause, and that entry is there even when the text is empty. Declared parameters count
  // from 1. A missing mode reads as IN, and a given one keeps its spelling, as the lower-case
  // "out" shows. Nothing in the body may influence a type, and the semicolon in the last case ends
  // the list while the parameter read before it is kept.
  const std::vector<TCase> cases = {
      {"function_by_dba",
       u"CREATE DEFINER=`dba`@`%` FUNCTION `f`(a INT) RETURNS varchar(10) CHARSET utf8\n"
       u"BEGIN RETURN 'x'; END",
       u"FUNCTION",
       {{u"RETURN_VALUE", u"RESULT", 0, u"varchar", 10, 0, true, false},
        {u"a", u"IN", 1, u"int", 0, 0, false, false}},
       u"dba"},
      {"procedure_modes",
       u"CREATE DEFINER=`root`@`localhost` PROCEDURE `p`(IN a INT UNSIGNED, out `b c` "
       u"DECIMAL(8,3), INOUT d VARCHAR(5) CHARACTER SET utf8mb4)\nBEGIN END",
       u"PROCEDURE",
       {{u"a", u"IN", 1, u"int", 0, 0, false, true},
        {u"b c", u"out", 2, u"decimal", 8, 3, false, false},
        {u"d", u"INOUT", 3, u"varchar", 5, 0, true, false}},
       u"root"},
      {"empty_list", u"CREATE PROCEDURE p()\nBEGIN END", u"PROCEDURE", {}, u""},
      {"empty_text_function", u"", u"FUNCTION",
       {{u"RETURN_VALUE", u"RESULT", 0, u"", 0, 0, false, false}}, u""},
      {"empty_text_procedure", u"", u"PROCEDURE", {}, u""},
      {"body_without_begin",
       u"CREATE DEFINER=`u`@`%` FUNCTION `g`(x int) RETURNS int(11)\n"
       u"RETURN (SELECT COUNT(*) FROM t WHERE c IS NOT NULL AND d = BINARY 'e' AND CAST(x AS "
       u"UNSIGNED) > 0)",
       u"FUNCTION",
       {{u"RETURN_VALUE", u"RESULT", 0, u"int", 11, 0, false, false},
        {u"x", u"IN", 1, u"int", 0, 0, false, false}},
       u"u"},
      {"cut_at_unexpected_token", u"CREATE PROCEDURE p(a INT; b INT)", u"PROCEDURE",
       {{u"a", u"IN", 1, u"int", 0, 0, false, false}}, u""},
  };
  TReaderOnScript s(u"5.0.6");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Reader::TMySqlParameters params;
    params.push_back(std::make_unique<Reader::TMySqlParameter>());  // emptied first
    // The type is passed in separately because an empty text does not say whether the routine is a
    // function.
    s.Reader.ParseProcedure(c.Sql, c.Type, params);
    std::vector<TParam> got;
    for (const auto& p : params)
      got.push_back({p->FName, p->FMode, p->FOrdinal, p->FDataType, p->FPrecision, p->FScale,
                     p->FUnicode, p->FUnsigned});
    EXPECT_EQ(got, c.Params);
    // Only the user part of the DEFINER clause is returned, so `dba`@`%` gives dba; a text without
    // the clause gives an empty string.
    EXPECT_EQ(s.Reader.ParseProcedureDefiner(c.Sql), c.Definer);
  }
}

TEST(MetaDataReader, RoutineSourcesAndParametersThroughShowCreate) {
  TReaderOnScript s(u"5.0.6");
  const std::optional<std::u16string> null;
  // The second routine's name looks like a statement parameter. It must reach the SHOW CREATE
  // statement unchanged and must not be replaced by a value.
  s.Context.Answer(kProcedures,
                   {{u"shop", null, u"f", u"FUNCTION"}, {u"shop", null, u"x:PROCEDURE_TYPE", u"PROCEDURE"}},
                   4);
  // Has a DEFINER clause, while the procedure text below has none, so the two rows cover both
  // outcomes for the definer.
  const std::u16string fText =
      u"CREATE DEFINER=`dba`@`%` FUNCTION `f`(a INT) RETURNS varchar(10) CHARSET utf8\nRETURN 'x'";
  const std::u16string pText = u"CREATE PROCEDURE `x:PROCEDURE_TYPE`(OUT n BIGINT UNSIGNED)\nBEGIN END";
  // The statement has three columns, and the routine text is the third.
  s.Context.Answer(u"SHOW CREATE FUNCTION `f`", {{u"f", u"", fText}}, 3);
  s.Context.Answer(u"SHOW CREATE PROCEDURE `x:PROCEDURE_TYPE`", {{u"x", u"", pText}}, 3);

  // The definer moves into the second cell and its clause is cut from the source. Without a clause
  // that cell is NULL and the text stays as it was.
  EXPECT_EQ(ReadAll(*s.Reader.FetchCollection(u"GetProcedureSources")),
            (std::vector<TCells>{
                {null, u"dba", u"f", u"FUNCTION",
                 u"CREATE FUNCTION `f`(a INT) RETURNS varchar(10) CHARSET utf8\nRETURN 'x'", null},
                {null, null, u"x:PROCEDURE_TYPE", u"PROCEDURE", pText, null}}));
  // The routine list is requested once; each routine then costs one more statement of its own
  // kind, FUNCTION or PROCEDURE, taken from the fourth cell of its row.
  EXPECT_EQ(s.Context.Statements(),
            (std::vector<std::u16string>{kProcedures, u"SHOW CREATE FUNCTION `f`",
                                         u"SHOW CREATE PROCEDURE `x:PROCEDURE_TYPE`"}));

  // catalog (the definer), schema, procedure, parameter, mode, type,
  // precision, scale, ordinal, nullable, DbxDataType, fixed length, Unicode,
  // long, unsigned.
  EXPECT_EQ(ReadAll(*s.Reader.FetchCollection(u"GetProcedureParameters")),
            (std::vector<TCells>{
                {u"dba", null, u"f", u"RETURN_VALUE", u"RESULT", u"varchar", u"10", u"0", u"0",
                 u"True", u"1", u"False", u"True", u"False", u"False"},
                {u"dba", null, u"f", u"a", u"IN", u"int", u"0", u"0", u"1", u"True", u"6",
                 u"True", u"False", u"False", u"False"},
                {null, null, u"x:PROCEDURE_TYPE", u"n", u"OUT", u"bigint", u"0", u"0", u"1",
                 u"True", u"18", u"True", u"False", u"False", u"True"}}));

  // The context goes on recording across commands, so the list is emptied to make element 0 the
  // first call of the next command.
  s.Context.Calls.clear();
  // Of the two entries of f, the return value and a, only the second matches the asked name.
  EXPECT_EQ(ReadAll(*s.Reader.FetchCollection(u"GetProcedureParameters f a")).size(), 1u);
  ASSERT_FALSE(s.Context.Calls.empty());
  // The parameter name "a" is not among the bound values: the server restricts the routines, and
  // the reader picks the parameter after parsing the text. The last value is the routine type,
  // which the command leaves open.
  EXPECT_EQ(s.Context.Calls[0].Values,
            (std::vector<TDBXParameterValue>{u"shop", null, u"f", null}));
}

// ---------------------------------------------------------------------------
// Data types and reserved words
// ---------------------------------------------------------------------------

constexpr int32_t kText = -1;  // the text code: 26 with a Unicode default, else 1

// One expected type description; the fields follow the getters compared below, in the same order.
struct TDescriptionRow {
  const char16_t* Name;
  int32_t Code;
  // Needs 64 bits, as the 4294967291 of longtext is beyond a signed 32-bit value.
  int64_t Size;
  const char16_t* CreateFormat;
  const char16_t* CreateParameters;
  // -1 in both marks a type without a scale; only decimal and numeric have a range, from 0 to 64.
  int32_t MaxScale, MinScale;
  const char16_t* Prefix;
  const char16_t* Suffix;
  // Both limits are inclusive and use the padded version form; an empty text leaves that side
  // open.
  const char16_t* MaxVersion;
  const char16_t* MinVersion;
  int32_t Flags;
};

// The order counts, since the test compares by position. varchar and varbinary appear twice with
// ranges that do not overlap: 254 characters up to 05.00.0002 and 65533 from 05.00.0003, so a
// server version admits exactly one of the two. On 4.1 the lower limits of binary, char, enum, set
// and bit exclude those types.
const TDescriptionRow kDescriptions[] = {
    {u"tinyint", 5, 3LL, u"tinyint", u"", -1, -1, u"", u"", u"", u"", 16599},
    {u"smallint", 5, 5LL, u"smallint", u"", -1, -1, u"", u"", u"", u"", 16599},
    {u"int", 6, 10LL, u"int", u"", -1, -1, u"", u"", u"", u"", 16599},
    {u"mediumint", 18, 19LL, u"mediumint", u"", -1, -1, u"", u"", u"", u"", 16597},
    {u"bigint", 18, 19LL, u"bigint", u"", -1, -1, u"", u"", u"", u"", 16599},
    {u"float", 27, 23LL, u"float", u"", -1, -1, u"", u"", u"", u"", 198},
    {u"double", 7, 53LL, u"double", u"", -1, -1, u"", u"", u"", u"", 198},
    {u"decimal", 8, 64LL, u"decimal({0}, {1})", u"Precision, Scale", 64, 0, u"", u"", u"", u"", 198},
    {u"numeric", 8, 64LL, u"numeric({0}, {1})", u"Precision, Scale", 64, 0, u"", u"", u"", u"", 196},
    {u"timestamp", 24, 4LL, u"timestamp", u"", -1, -1, u"{ts '", u"'}", u"", u"", 1156},
    {u"datetime", 24, 8LL, u"datetime", u"", -1, -1, u"{ts '", u"'}", u"", u"", 454},
    {u"date", 2, 3LL, u"date", u"", -1, -1, u"{ts '", u"'}", u"", u"", 454},
    {u"time", 10, 3LL, u"time", u"", -1, -1, u"{ts '", u"'}", u"", u"", 454},
    {u"year", 6, 1LL, u"year", u"", -1, -1, u"{ts '", u"'}", u"", u"", 452},
    {u"binary", 9, 255LL, u"binary({0})", u"Precision", -1, -1, u"0x", u"", u"", u"05.00.0000", 198},
    {u"varbinary", 15, 254LL, u"varbinary({0})", u"Precision", -1, -1, u"0x", u"", u"05.00.0002", u"", 194},
    {u"varbinary", 15, 65533LL, u"varbinary({0})", u"Precision", -1, -1, u"0x", u"", u"", u"05.00.0003", 194},
    {u"char", kText, 255LL, u"char({0})", u"Precision", -1, -1, u"'", u"'", u"", u"05.00.0000", 454},
    {u"varchar", kText, 254LL, u"varchar({0})", u"Precision", -1, -1, u"'", u"'", u"05.00.0002", u"", 450},
    {u"varchar", kText, 65533LL, u"varchar({0})", u"Precision", -1, -1, u"'", u"'", u"", u"05.00.0003", 450},
    {u"tinytext", kText, 254LL, u"tinytext", u"", -1, -1, u"'", u"'", u"", u"", 354},
    {u"text", kText, 65533LL, u"text", u"", -1, -1, u"'", u"'", u"", u"", 354},
    {u"mediumtext", kText, 16777212LL, u"mediumtext", u"", -1, -1, u"'", u"'", u"", u"", 352},
    {u"longtext", kText, 4294967291LL, u"longtext", u"", -1, -1, u"'", u"'", u"", u"", 354},
    {u"tinyblob", 3, 254LL, u"tinyblob", u"", -1, -1, u"'", u"'", u"", u"", 98},
    {u"blob", 3, 65533LL, u"blob", u"", -1, -1, u"'", u"'", u"", u"", 98},
    {u"mediumblob", 3, 16777212LL, u"mediumblob", u"", -1, -1, u"'", u"'", u"", u"", 96},
    {u"longblob", 3, 4294967291LL, u"longblob", u"", -1, -1, u"'", u"'", u"", u"", 98},
    {u"bool", 4, 1LL, u"bool", u"", -1, -1, u"'", u"'", u"", u"", 98},
    {u"enum", kText, 65535LL, u"enum", u"", -1, -1, u"'", u"'", u"", u"05.00.0003", 448},
    {u"set", kText, 64LL, u"set", u"", -1, -1, u"'", u"'", u"", u"05.00.0003", 456},
    {u"bit", 15, 8LL, u"bit({0})", u"Precision", -1, -1, u"", u"", u"", u"05.00.0003", 194},
    {u"json", kText, 4294967291LL, u"json", u"", -1, -1, u"'", u"'", u"", u"", 354},
};

TEST(MetaDataReader, TheThirtyThreeDescriptionsInBothUnicodeStates) {
  for (bool unicode : {false, true}) {
    SCOPED_TRACE(unicode ? "unicode" : "ansi");
    TReaderOnScript s(u"5.0.6", unicode ? u"true" : u"false");
    TDBXDataTypeDescriptions list = s.Reader.GetDataTypeDescriptions();
    // The loop indexes both lists by the same position, so a difference in length must stop the
    // test first. The list holds all entries, including those the version 5.0.6 does not admit.
    ASSERT_EQ(list.size(), std::size(kDescriptions));
    for (size_t i = 0; i < list.size(); ++i) {
      const TDescriptionRow& e = kDescriptions[i];
      const TDBXDataTypeDescription& d = *list[i];
      SCOPED_TRACE(Narrow(e.Name));
      EXPECT_EQ(d.GetTypeName(), e.Name);
      // kText is replaced by the code that fits the Unicode state of this pass; every other code
      // must be the same in both passes.
      EXPECT_EQ(d.GetDbxDataType(),
                e.Code == kText ? (unicode ? T::WideStringType : T::AnsiStringType) : e.Code);
      EXPECT_EQ(d.GetColumnSize(), e.Size);
      EXPECT_EQ(d.GetCreateFormat(), e.CreateFormat);
      EXPECT_EQ(d.GetCreateParameters(), e.CreateParameters);
      EXPECT_EQ(d.GetMaximumScale(), e.MaxScale);
      EXPECT_EQ(d.GetMinimumScale(), e.MinScale);
      EXPECT_EQ(d.GetLiteralPrefix(), e.Prefix);
      EXPECT_EQ(d.GetLiteralSuffix(), e.Suffix);
      EXPECT_EQ(d.GetMaximumVersion(), e.MaxVersion);
      EXPECT_EQ(d.GetMinimumVersion(), e.MinVersion);
      EXPECT_EQ(d.GetFlags(), e.Flags);
    }
  }
}

TEST(MetaDataReader, FindDataTypeUsesTheDescriptionTheServerAdmits) {
  struct TCase {
    const char16_t* Version;
    const char16_t* Name;
    int32_t Code;
    int64_t Size;  // of the description found; 0 when none
  };
  // 5.0.2 and 5.0.3 lie on either side of the limit between the two varbinary and varchar entries.
  // "VarBinary" shows that the case of the name is ignored. binary and enum exist in the list but
  // start at 5.0, so on 4.1.22 they are treated like the unknown geometry.
  const std::vector<TCase> cases = {
      {u"4.1.22", u"varchar", T::AnsiStringType, 254},
      {u"5.0.2", u"varbinary", T::VarBytesType, 254},
      {u"5.0.3", u"varchar", T::AnsiStringType, 65533},
      {u"10.11.19", u"VarBinary", T::VarBytesType, 65533},
      {u"4.1.22", u"binary", 0, 0},
      {u"4.1.22", u"enum", 0, 0},
      {u"5.0.6", u"enum", T::AnsiStringType, 65535},
      {u"5.0.6", u"geometry", 0, 0},
      {u"5.0.6", u"longtext", T::AnsiStringType, 4294967291LL},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Narrow(c.Version) + " " + Narrow(c.Name));
    TReaderOnScript s(c.Version);
    // Gives 0 when no description fits, where FindDescription returns a null pointer.
    EXPECT_EQ(s.Reader.FindDataType(c.Name), c.Code);
    const TDBXDataTypeDescription* d = s.Reader.FindDescription(c.Name);
    EXPECT_EQ(d ? d->GetColumnSize() : 0, c.Size);
  }
}

TEST(MetaDataReader, UnicodeOptionOfTextTypesBySeverVersionAndDefault) {
  struct TCase {
    const char16_t* Version;
    const char16_t* Unicode;
    bool Marked;
  };
  // The option is offered from 5.0 on whatever the default, and on 4.1 only when the default is
  // Unicode.
  const std::vector<TCase> cases = {{u"4.1.22", u"false", false},
                                    {u"4.1.22", u"true", true},
                                    {u"5.0.0", u"false", true},
                                    {u"5.0.6", u"true", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(Narrow(c.Version) + " " + Narrow(c.Unicode));
    TReaderOnScript s(c.Version, c.Unicode);
    TDBXTablePtr types = s.Reader.FetchCollection(u"GetDataTypes");
    // The column is looked up by name, so its position in the collection may change.
    const int32_t option = types->GetOrdinal(u"IsUnicodeOptionSupported");
    // Counts the text types seen. Without the check after the loop, a list with no text types at
    // all would pass the cases in which nothing may be marked.
    int texts = 0;
    while (types->Next()) {
      const int32_t code = types->GetValue(1).GetInt32();
      // Both codes are accepted because the Unicode default switches text types from one to the
      // other.
      const bool isText = code == T::AnsiStringType || code == T::WideStringType;
      texts += isText;
      // The condition also says that a type that is not text is never marked, whatever the
      // version.
      EXPECT_EQ(types->GetValue(option).GetBoolean(), isText && c.Marked)
          << Narrow(types->GetValue(0).GetString());
    }
    EXPECT_GT(texts, 0);
  }
}

TEST(MetaDataReader, ReservedWords) {
  TReaderOnScript s(u"5.0.6");
  std::vector<std::u16string> words;
  TDBXTablePtr table = s.Reader.FetchCollection(u"GetReservedWords");
  EXPECT_EQ(table->GetDBXTableName(), u"ReservedWords");
  while (table->Next()) words.push_back(table->GetValue(0).GetString());
  // Ends the test on a wrong count, so that front() and back() below always have an element to
  // read.
  ASSERT_EQ(words.size(), 226u);
  EXPECT_EQ(words.front(), u"ADD");
  // JSON stands behind the Z words, so the list is not sorted as a whole and no reader may search
  // it by halving.
  EXPECT_EQ(words.back(), u"JSON");
  // No word twice.
  std::vector<std::u16string> sorted = words;
  // adjacent_find sees only equal neighbours, so the words must be sorted first. A copy is used,
  // which leaves the original order in place.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  // Samples from different parts of the list, among them words that contain an underscore or
  // digits.
  for (const char16_t* w : {u"CURRENT_TIMESTAMP", u"X509", u"RAID0", u"VARCHARACTER", u"ZEROFILL"})
    EXPECT_NE(std::find(words.begin(), words.end(), w), words.end()) << Narrow(w);
}

}  // namespace
}  // namespace nx
