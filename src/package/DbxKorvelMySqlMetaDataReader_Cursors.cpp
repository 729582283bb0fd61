/*
 * Turns the results of SHOW statements into rows of the framework's metadata collections. A walk
 * runs one statement per table or stored routine and presents the results as a single run of rows.
 * A cursor draws from its walk, has the reader parse type or CREATE text where needed, and fills a
 * row buffer that is then read by ordinal, so Next must succeed before values are read. The tables
 * cursor instead works on one result without a walk, and the last cursor replaces three values of
 * an already prepared columns table.
 */
#include "package/DbxKorvelMySqlMetaDataReader_Cursors.h"

#include <algorithm>
#include <utility>

#include "platform/SysUtils.h"

namespace nx {

namespace {

namespace C = TDBXMetaDataCollectionName;
namespace T = TDBXDataTypes;

// Size reported for wide-string columns that a cursor does not list as name columns; the listed
// ones get the framework's own size.
constexpr int32_t CursorStringSize = 128;
constexpr std::u16string_view STableTypeTable = u"TABLE";

// Runs a statement that has no bound parameters. Without a provider context the result is null,
// which a walk takes as its end.
TDBXTablePtr Execute(TMySqlReader* reader, const std::u16string& sql) {
  TDBXProviderContext* context = reader->GetContext();
  return context ? context->ExecuteQuery(sql, {}, {}) : nullptr;
}

// SHOW TABLES narrowed to one name, bound as a parameter: the driver quotes
// it as it quotes every value, converted to the session's bytes first.
constexpr std::u16string_view SSqlLikeTableName = u" LIKE :TABLE_NAME";
// Must stay equal to the name after the colon in the LIKE clause above, because the value is bound
// by this name.
constexpr std::u16string_view STableNameParameter = u"TABLE_NAME";

// name as a LIKE pattern that matches only itself. Besides the wildcards
// and the escape character, every character beyond ASCII is escaped too:
// whatever bytes it becomes in the session's character set (U+00A5 is 0x5C
// under code page 932), the server reads the escaped character as itself.
// A surrogate pair is one character, escaped once.
std::u16string LikePattern(std::u16string_view name) {
  std::u16string out;
  for (char16_t c : name) {
    // The lead surrogate has already received the backslash. A second one here would split the
    // pair and leave invalid UTF-16.
    const bool trailSurrogate = c >= 0xDC00 && c <= 0xDFFF;
    // For example, my_tab% becomes my\_tab\%, which matches that one name and not myXtab1.
    if (c == u'\\' || c == u'%' || c == u'_' || (c >= 0x80 && !trailSurrogate)) out += u'\\';
    out += c;
  }
  return out;
}

// CURRENT_TIMESTAMP in any letter case, bare or with a parenthesised
// precision.
bool IsCurrentTimestamp(std::u16string_view text) {
  // Accepts current_timestamp, CURRENT_TIMESTAMP(6) and also CURRENT_TIMESTAMP() with nothing
  // between the parentheses. Text such as current_timestamp + 1 is refused, since what follows the
  // name must be empty or parenthesised digits.
  constexpr std::u16string_view name = u"current_timestamp";
  if (text.size() < name.size() || CompareText(text.substr(0, name.size()), name) != 0)
    return false;
  std::u16string_view rest = text.substr(name.size());
  if (rest.empty()) return true;
  // The size check comes first so that a lone "(" cannot serve as both the opening and the closing
  // parenthesis.
  if (rest.size() < 2 || rest.front() != u'(' || rest.back() != u')') return false;
  rest = rest.substr(1, rest.size() - 2);
  return std::all_of(rest.begin(), rest.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// A default value as DDL writes it after DEFAULT: text in single quotes,
// inner quotes and backslashes doubled.
std::u16string QuoteDefault(std::u16string_view text) {
  // For example, it's becomes 'it''s', and empty text becomes ''.
  std::u16string out = u"'";
  for (char16_t c : text) {
    if (c == u'\'' || c == u'\\') out += c;
    out += c;
  }
  out += u'\'';
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Walks
// ---------------------------------------------------------------------------

void TMySqlStatementWalk::Start() {
  // Opens the first statement. It calls OpenNext, which relies on the derived class's name list,
  // so the derived constructors call it last, once that list is filled. With nothing to open, the
  // walk starts out ended and Next returns false at once.
  if (!OpenNext()) FEnded = true;
}

// Keeps the result of the statement as the current one. A null result returns false, which the
// callers of OpenNext treat like an exhausted list: the whole walk ends, including names not yet
// visited.
bool TMySqlStatementWalk::Run(const std::u16string& sql) {
  FResult = Execute(FReader, sql);
  return FResult != nullptr;
}

// Moves to the next row across statement boundaries. A used-up result is closed before the next
// statement is opened, and the loop passes over statements that return no rows, so false means the
// whole walk is finished.
bool TMySqlStatementWalk::Next() {
  while (!FEnded) {
    // FResult is not null here: FEnded is set as soon as OpenNext fails to supply a result.
    if (FResult->Next()) return true;
    FResult->Close();
    FResult.reset();
    if (!OpenNext()) FEnded = true;
  }
  return false;
}

void TMySqlStatementWalk::Close() {
  if (FResult) FResult->Close();
  FResult.reset();
  // Makes later Next calls return false instead of touching the released result or opening another
  // statement.
  FEnded = true;
}

// An empty table name walks the tables that the reader's GetTables returns. A given name is taken
// as it stands, without checking first that the table exists.
TMySqlTableWalk::TMySqlTableWalk(TMySqlReader* reader, std::u16string sql,
                                 const std::u16string& tableName)
    : TMySqlStatementWalk(reader, std::move(sql)) {
  if (tableName.empty())
    FTables = reader->GetTables();
  else
    FTables.push_back(tableName);
  Start();
}

bool TMySqlTableWalk::OpenNext() {
  // The index is advanced before use, so it has to begin at -1 for the first table to be visited.
  if (++FTableIndex >= static_cast<int32_t>(FTables.size())) return false;
  FTableName = FTables[static_cast<size_t>(FTableIndex)];
  // FSql stays unchanged as the template, so each table's name goes into a fresh copy, quoted as
  // an identifier.
  return Run(FReader->ReplaceIdentifier(FSql, u"TABLE_NAME", FTableName, true));
}

void TMySqlTableWalk::Close() {
  TMySqlStatementWalk::Close();
  FTables.clear();
}

// GetProcedures fills two parallel lists: the type at an index belongs to the name at the same
// index. OpenNext depends on that pairing, so the lists must be filled and cleared together.
TMySqlProcedureWalk::TMySqlProcedureWalk(TMySqlReader* reader, std::u16string sql,
                                         const std::u16string& schema,
                                         const std::u16string& procedureName)
    : TMySqlStatementWalk(reader, std::move(sql)) {
  reader->GetProcedures(schema, procedureName, FProcedures, FProcedureTypes);
  Start();
}

bool TMySqlProcedureWalk::OpenNext() {
  if (++FProcedureIndex >= static_cast<int32_t>(FProcedures.size())) return false;
  FProcedureName = FProcedures[static_cast<size_t>(FProcedureIndex)];
  FProcedureType = FProcedureTypes[static_cast<size_t>(FProcedureIndex)];
  // The type goes in first: a routine name may itself hold ":PROCEDURE_TYPE".
  std::u16string sql = FReader->ReplaceIdentifier(FSql, u"PROCEDURE_TYPE", FProcedureType, false);
  // The name is quoted as an identifier, while the type went in bare because it stands in the
  // statement as a keyword.
  return Run(FReader->ReplaceIdentifier(sql, u"PROCEDURE_NAME", FProcedureName, true));
}

void TMySqlProcedureWalk::Close() {
  TMySqlStatementWalk::Close();
  FProcedures.clear();
  FProcedureTypes.clear();
}

// ---------------------------------------------------------------------------
// Row cursors
// ---------------------------------------------------------------------------

TMySqlRowCursor::TMySqlRowCursor(TMySqlReader* reader, std::u16string_view collection,
                                 std::vector<int32_t> nameOrdinals)
    : TDBXCustomMetaDataTable(reader->GetContext(), collection,
                              TDBXMetaDataCollectionColumns::Get(collection), nullptr),
      FReader(reader),
      FRow(GetColumns()),
      FNameOrdinals(std::move(nameOrdinals)) {}

// Serves the row that the derived cursor's Next last built. Ordinals that Next did not set hold
// whatever FRow.Clear left there. The reference points into the row buffer, so the next row
// overwrites what it shows.
const TDBXWritableValue& TMySqlRowCursor::GetWritableValue(int32_t ordinal) {
  CheckOrdinal(ordinal);
  return FRow.Value(ordinal);
}

// Name columns and columns that are not wide strings keep the framework's size; the remaining
// wide-string columns report the fixed cursor size.
int32_t TMySqlRowCursor::FindStringSize(int32_t ordinal) const {
  CheckOrdinal(ordinal);
  if (GetColumns()[static_cast<size_t>(ordinal)].DataType != T::WideStringType ||
      std::find(FNameOrdinals.begin(), FNameOrdinals.end(), ordinal) != FNameOrdinals.end())
    return TDBXTable::FindStringSize(ordinal);
  return CursorStringSize;
}

// Tables (servers before 5.0) ---------------------------------------------

namespace {
// An empty name lists the tables without narrowing. Otherwise the LIKE clause is appended and the
// escaped name is bound as its value, so wildcards in a table name match only themselves. Without
// a context the result is null, and the cursor must cope with having no table.
TDBXTablePtr ShowTables(TMySqlReader* reader, const std::u16string& tableName) {
  std::u16string sql = reader->GetSqlForTables();
  if (tableName.empty()) return Execute(reader, sql);
  TDBXProviderContext* context = reader->GetContext();
  if (!context) return nullptr;
  sql += SSqlLikeTableName;
  return context->ExecuteQuery(sql, {std::u16string(STableNameParameter)},
                               {TDBXParameterValue(LikePattern(tableName))});
}
}  // namespace

// A single statement covers the whole collection, so its result goes straight to the base class as
// the table to read from.
TMySqlReader::TDBXMySql4TablesCursor::TDBXMySql4TablesCursor(TMySqlReader* reader,
                                                             const std::u16string& tableName)
    : TDBXCustomMetaDataTable(reader->GetContext(), C::Tables,
                              TDBXMetaDataCollectionColumns::Get(C::Tables),
                              ShowTables(reader, tableName)) {}

// Column 2 comes from the first column of the SHOW result and column 3 is a constant; other
// ordinals are null. The values are kept in members because a reference is returned, and a later
// call for the same ordinal overwrites them.
const TDBXWritableValue& TMySqlReader::TDBXMySql4TablesCursor::GetWritableValue(int32_t ordinal) {
  CheckOrdinal(ordinal);
  switch (ordinal) {
    case 2:
      if (GetTable())
        FTableValue.SetString(GetTable()->GetValue(0).GetString());
      else
        FTableValue.SetNull();
      return FTableValue;
    case 3:
      FTypeValue.SetString(std::u16string(STableTypeTable));
      return FTypeValue;
    default:
      return FNullValue;
  }
}

int32_t TMySqlReader::TDBXMySql4TablesCursor::FindStringSize(int32_t ordinal) const {
  CheckOrdinal(ordinal);
  return ordinal == 2 ? TDBXTable::FindStringSize(ordinal) : CursorStringSize;
}

// Columns -----------------------------------------------------------------

TMySqlReader::TDBXMySql4ColumnsCursor::TDBXMySql4ColumnsCursor(TMySqlReader* reader,
                                                               std::u16string sql,
                                                               const std::u16string& table)
    : TMySqlRowCursor(reader, C::Columns, {2, 3}), FWalk(reader, std::move(sql), table) {}

// Builds one row for each row of the walk. The source ordinals used are 0 for the column name, 1
// for the type text, 2 for nullability, 4 for the default and 5 for the extra attributes.
bool TMySqlReader::TDBXMySql4ColumnsCursor::Next() {
  if (!FWalk.Next()) return false;
  TDBXTable& r = FWalk.Result();
  // Column numbers restart at 1 for each table: tables with two and three columns give 1, 2, 1, 2,
  // 3. The test for zero covers the very first row, whatever FTableName holds by then.
  if (FWalk.TableName() != FTableName || FColumnNumber == 0) {
    FTableName = FWalk.TableName();
    FColumnNumber = 0;
  }
  ++FColumnNumber;
  FReader->ParseType(r.GetValue(1).GetString(), FColumnType);

  // A text or temporal default becomes a literal (char, enum and set
  // included, which have no description on servers before 5.0); CURRENT_TIMESTAMP and numbers
  // stay as they are; null means no default.
  std::u16string defaultValue;
  const TDBXWritableValue& given = r.GetValue(4);
  if (!given.IsNull()) {
    defaultValue = given.GetString();
    const int32_t code = FReader->FindDataType(FColumnType.FDataType);
    // The year type shares the integer code, so its name is tested as well; other integer defaults
    // stay bare. A char default abc becomes 'abc', while an int default 0 stays 0.
    const bool quoted = code == T::AnsiStringType || code == T::DateType ||
                        code == T::TimeType || code == T::TimeStampType ||
                        code == T::WideStringType ||
                        (code == T::Int32Type && FColumnType.FDataType == u"year") ||
                        FColumnType.FDataType == u"char" || FColumnType.FDataType == u"enum" ||
                        FColumnType.FDataType == u"set";
    if (quoted && !IsCurrentTimestamp(defaultValue)) defaultValue = QuoteDefault(defaultValue);
  }
  const std::u16string nullable = r.GetValue(2).GetString();

  FRow.Clear();
  FRow.Value(2).SetString(FTableName);
  FRow.Value(3).SetString(r.GetValue(0).GetString());
  FRow.Value(4).SetString(FColumnType.FDataType);
  FRow.Value(5).SetInt32(FColumnType.FPrecision);
  FRow.Value(6).SetInt32(FColumnType.FScale);
  FRow.Value(7).SetInt32(FColumnNumber);
  // A missing default is stored as empty text, not as null. An empty default of a quoted type
  // arrives here as two single quotes, so the two remain distinct.
  FRow.Value(8).SetString(defaultValue);
  FRow.Value(9).SetBoolean(nullable == u"YES" || nullable == u"Y");
  // A substring search, because this text can hold further attributes beside auto_increment.
  FRow.Value(10).SetBoolean(r.GetValue(5).GetString().find(u"auto_increment") !=
                            std::u16string::npos);
  FRow.Value(11).SetInt32(0);
  FRow.Value(14).SetBoolean(false);
  // The columns completion cursor looks for the unsigned flag at this same ordinal of its original
  // table when FVersion5 is false, so the two must stay in step.
  FRow.Value(16).SetBoolean(FColumnType.FUnsigned);
  return true;
}

void TMySqlReader::TDBXMySql4ColumnsCursor::Close() { FWalk.Close(); }

// Indexes -----------------------------------------------------------------

TMySqlReader::TDBXMySql4IndexesCursor::TDBXMySql4IndexesCursor(TMySqlReader* reader,
                                                               std::u16string sql,
                                                               const std::u16string& table)
    : TMySqlRowCursor(reader, C::Indexes, {2, 3}), FWalk(reader, std::move(sql), table) {}

// The source has one row per indexed column, while this collection needs one per index. Rows that
// repeat the previous table and index name are skipped, so an index on (a, b) gives one row. This
// relies on the rows of an index being adjacent.
bool TMySqlReader::TDBXMySql4IndexesCursor::Next() {
  while (FWalk.Next()) {
    TDBXTable& r = FWalk.Result();
    std::u16string index = r.GetValue(2).GetString();
    // The table name is compared too, because PRIMARY is the primary key's name in more than one
    // table. FHasPrev keeps the first row from being compared with names not yet set.
    if (FHasPrev && FWalk.TableName() == FPrevTableName && index == FPrevIndexName) continue;
    FHasPrev = true;
    FPrevTableName = FWalk.TableName();
    FPrevIndexName = index;
    const TDBXWritableValue& nonUnique = r.GetValue(1);
    // The source flag says non-unique, so it is inverted; a null flag counts as not unique.
    const bool unique = !nonUnique.IsNull() && !nonUnique.GetBoolean();
    FRow.Clear();
    FRow.Value(2).SetString(FPrevTableName);
    FRow.Value(3).SetString(index);
    // Filled for unique indexes alone, since these also act as constraints. MySQL reserves the
    // name PRIMARY for the primary key, which the next value tests.
    if (unique) FRow.Value(4).SetString(index);
    FRow.Value(5).SetBoolean(unique && index == u"PRIMARY");
    FRow.Value(6).SetBoolean(unique);
    FRow.Value(7).SetBoolean(true);
    return true;
  }
  return false;
}

void TMySqlReader::TDBXMySql4IndexesCursor::Close() { FWalk.Close(); }

TMySqlReader::TDBXMySql4IndexColumnsCursor::TDBXMySql4IndexColumnsCursor(
    TMySqlReader* reader, std::u16string sql, const std::u16string& table,
    std::u16string wantedIndexName)
    : TMySqlRowCursor(reader, C::IndexColumns, {2, 3, 4}),
      FWalk(reader, std::move(sql), table),
      FWantedIndexName(std::move(wantedIndexName)) {}

// Unlike the index cursor, this one keeps every source row of a matching index, since each
// describes one column. An empty wanted name accepts all indexes; otherwise the comparison is
// exact, including letter case.
bool TMySqlReader::TDBXMySql4IndexColumnsCursor::Next() {
  while (FWalk.Next()) {
    TDBXTable& r = FWalk.Result();
    std::u16string index = r.GetValue(2).GetString();
    if (!FWantedIndexName.empty() && index != FWantedIndexName) continue;
    FRow.Clear();
    FRow.Value(2).SetString(FWalk.TableName());
    FRow.Value(3).SetString(index);
    FRow.Value(4).SetString(r.GetValue(4).GetString());
    // The column's position within its index, as the server counts it.
    FRow.Value(5).SetInt32(r.GetValue(3).GetInt32());
    FRow.Value(6).SetBoolean(true);
    return true;
  }
  return false;
}

void TMySqlReader::TDBXMySql4IndexColumnsCursor::Close() { FWalk.Close(); }

// Foreign keys --------------------------------------------------------------

TMySqlReader::TDBXMySql4ForeignKeyCursor::TDBXMySql4ForeignKeyCursor(TMySqlReader* reader,
                                                                     std::u16string sql,
                                                                     const std::u16string& table)
    : TMySqlRowCursor(reader, C::ForeignKeys, {}), FWalk(reader, std::move(sql), table) {}

// Yields one row per foreign key found in the CREATE TABLE texts. FParseIndex holds the state:
// negative means the next text must be fetched, otherwise it is where parsing resumes. A table
// with two keys is fetched once and parsed three times, the last parse returning -1 and moving on
// to the next table. Tables without keys give no rows.
bool TMySqlReader::TDBXMySql4ForeignKeyCursor::Next() {
  while (true) {
    if (FParseIndex < 0) {
      if (!FWalk.Next()) return false;
      // Copied out of the result because parsing resumes in this text on later calls.
      FSqlCreateTable = FWalk.Result().GetValue(1).GetString();
      FParseIndex = 0;
    }
    FParseIndex = FReader->ParseCreateTableForNextForeignKey(FSqlCreateTable, FParseIndex, FKey);
    if (FParseIndex >= 0) {
      FRow.Clear();
      FRow.Value(2).SetString(FWalk.TableName());
      FRow.Value(3).SetString(FKey.FConstraintName);
      return true;
    }
  }
}

void TMySqlReader::TDBXMySql4ForeignKeyCursor::Close() { FWalk.Close(); }

TMySqlReader::TDBXMySql4ForeignKeyColumnsCursor::TDBXMySql4ForeignKeyColumnsCursor(
    TMySqlReader* reader, std::u16string sql, const std::u16string& table,
    std::u16string foreignKeyName, std::u16string primaryTableName, std::u16string primaryKeyName)
    : TMySqlRowCursor(reader, C::ForeignKeyColumns, {}),
      FWalk(reader, std::move(sql), table),
      FForeignKeyName(std::move(foreignKeyName)),
      FPrimaryTableName(std::move(primaryTableName)),
      FPrimaryKeyName(std::move(primaryKeyName)) {}

// Decides whether the key just parsed is wanted. An empty filter matches everything, and a key
// without columns is refused because it would give no rows.
bool TMySqlReader::TDBXMySql4ForeignKeyColumnsCursor::Accepted() const {
  return !FKey.FKeyColumns.empty() &&
         (FForeignKeyName.empty() || FForeignKeyName == FKey.FConstraintName) &&
         (FPrimaryTableName.empty() || FPrimaryTableName == FKey.FReferencedTableName);
}

// Works on two levels: it first hands out the column pairs of the current key, then parses on for
// the next accepted key. A key (a, b) referencing t (x, y) gives a with x at position 1, then b
// with y at position 2.
bool TMySqlReader::TDBXMySql4ForeignKeyColumnsCursor::Next() {
  while (true) {
    if (FInKey && FKeyIndex < FKey.FKeyColumns.size()) {
      FRow.Clear();
      FRow.Value(2).SetString(FWalk.TableName());
      FRow.Value(3).SetString(FKey.FConstraintName);
      FRow.Value(4).SetString(FKey.FKeyColumns[FKeyIndex]);
      FRow.Value(7).SetString(FKey.FReferencedTableName);
      // The two lists are parsed separately and may differ in length. The check avoids reading
      // past the shorter one and leaves the referenced column unset instead.
      if (FKeyIndex < FKey.FReferencedColumns.size())
        FRow.Value(9).SetString(FKey.FReferencedColumns[FKeyIndex]);
      FRow.Value(10).SetInt32(static_cast<int32_t>(FKeyIndex) + 1);
      ++FKeyIndex;
      return true;
    }
    // Must come before parsing, which reuses FKey. If the new key is rejected or none is found,
    // the flag stays false and no columns are emitted from it.
    FInKey = false;
    if (FParseIndex < 0) {
      if (!FWalk.Next()) return false;
      FSqlCreateTable = FWalk.Result().GetValue(1).GetString();
      FParseIndex = 0;
    }
    FParseIndex = FReader->ParseCreateTableForNextForeignKey(FSqlCreateTable, FParseIndex, FKey);
    // A rejected key leaves FParseIndex at or above zero, so the loop continues in the same text;
    // -1 makes it fetch the next table.
    if (FParseIndex >= 0 && Accepted()) {
      FInKey = true;
      FKeyIndex = 0;
    }
  }
}

void TMySqlReader::TDBXMySql4ForeignKeyColumnsCursor::Close() { FWalk.Close(); }

// Stored routines -----------------------------------------------------------

TMySqlReader::TDBXMySqlProcedureSourcesCursor::TDBXMySqlProcedureSourcesCursor(
    TMySqlReader* reader, std::u16string sql, const std::u16string& schema,
    const std::u16string& procedureName)
    : TMySqlRowCursor(reader, C::ProcedureSources, {}),
      FWalk(reader, std::move(sql), schema, procedureName) {}

// Takes the routine's CREATE text from column 2, reads the definer out of it, and stores the
// source with the DEFINER clause removed.
bool TMySqlReader::TDBXMySqlProcedureSourcesCursor::Next() {
  if (!FWalk.Next()) return false;
  const std::u16string text = FWalk.Result().GetValue(2).GetString();
  // The definer's user part: after "DEFINER=" and its opening quote, up to
  // the next quote.
  std::u16string definer;
  constexpr std::u16string_view definerKey = u"DEFINER=";
  size_t at = text.find(definerKey);
  // Ensures that start, one past the opening quote, does not lie beyond the end of the text, where
  // substr would throw.
  if (at != std::u16string::npos && at + definerKey.size() + 1 <= text.size()) {
    size_t start = at + definerKey.size() + 1;
    size_t end = text.find(FReader->GetSqlIdentifierQuoteSuffix(), start);
    // From CREATE DEFINER=`app`@`%` PROCEDURE `p`() this takes app. Without a closing quote the
    // rest of the text is taken.
    definer = text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
  }
  const std::u16string& type = FWalk.ProcedureType();
  // An empty type would be found at position 0 and put a second CREATE before the text, so it is
  // treated as not found.
  size_t typeAt = type.empty() ? std::u16string::npos : text.find(type);
  FRow.Clear();
  if (!definer.empty()) FRow.Value(1).SetString(definer);
  FRow.Value(2).SetString(FWalk.ProcedureName());
  FRow.Value(3).SetString(type);
  // Restarting at the type keyword drops what stood between it and CREATE: the example above
  // becomes CREATE PROCEDURE `p`(). If the type does not occur in the text, the text is kept
  // whole.
  FRow.Value(4).SetString(typeAt == std::u16string::npos ? text
                                                         : u"CREATE " + text.substr(typeAt));
  return true;
}

void TMySqlReader::TDBXMySqlProcedureSourcesCursor::Close() { FWalk.Close(); }

TMySqlReader::TDBXMySqlProcedureParametersCursor::TDBXMySqlProcedureParametersCursor(
    TMySqlReader* reader, std::u16string sql, const std::u16string& schema,
    const std::u16string& procedureName, std::u16string parameterName)
    : TMySqlRowCursor(reader, C::ProcedureParameters, {}),
      FWalk(reader, std::move(sql), schema, procedureName),
      FParameterName(std::move(parameterName)) {}

// Hands out the parsed parameters of the current routine, then fetches and parses the next one.
// The outer loop passes over routines that have no parameters or none matching the wanted name. A
// function's result comes first, under the name RETURN_VALUE, and can be asked for by that name.
bool TMySqlReader::TDBXMySqlProcedureParametersCursor::Next() {
  while (true) {
    while (FParameterIndex < FParams.size()) {
      // The index moves on before the name filter, so a skipped parameter is not looked at again.
      const TMySqlParameter& p = *FParams[FParameterIndex++];
      if (!FParameterName.empty() && p.FName != FParameterName) continue;
      FRow.Clear();
      if (!FDefiner.empty()) FRow.Value(0).SetString(FDefiner);
      FRow.Value(2).SetString(FWalk.ProcedureName());
      FRow.Value(3).SetString(p.FName);
      FRow.Value(4).SetString(p.FMode);
      FRow.Value(5).SetString(p.FDataType);
      FRow.Value(6).SetInt32(p.FPrecision);
      FRow.Value(7).SetInt32(p.FScale);
      FRow.Value(8).SetInt32(p.FOrdinal);
      // The parser records NOT NULL, while the collection stores whether null is allowed.
      FRow.Value(9).SetBoolean(!p.FNotnull);
      FRow.Value(12).SetBoolean(p.FUnicode);
      FRow.Value(14).SetBoolean(p.FUnsigned);
      return true;
    }
    if (!FWalk.Next()) return false;
    const std::u16string text = FWalk.Result().GetValue(2).GetString();
    // Parsed once per routine and repeated on each of its parameter rows.
    FDefiner = FReader->ParseProcedureDefiner(text);
    FReader->ParseProcedure(text, FWalk.ProcedureType(), FParams);
    FParameterIndex = 0;
  }
}

void TMySqlReader::TDBXMySqlProcedureParametersCursor::Close() {
  FWalk.Close();
  // Once the walk has ended and no parameters remain, a later Next returns false.
  FParams.clear();
  FParameterIndex = 0;
}

// Columns completion ----------------------------------------------------------

TMySqlReader::TDBXMySqlColumnsTableCursor::TDBXMySqlColumnsTableCursor(TMySqlReader* reader,
                                                                       bool version5,
                                                                       TDBXTable* original,
                                                                       TDBXTablePtr wrapped)
    : TDBXColumnsTableCursor(reader, false, std::move(wrapped)),
      FRow(GetColumns()),
      FOriginal(original),
      FVersion5(version5) {}

// Works out the data type, Unicode and unsigned values once per row, after the base class has
// advanced. The original table is held by plain pointer and must stay alive and on the same row
// while it is read here.
bool TMySqlReader::TDBXMySqlColumnsTableCursor::Next() {
  if (!TDBXColumnsTableCursor::Next()) return false;
  // In the version 5 layout, ordinal 12 of the original holds the character set name and 13 the
  // unsigned flag. In the older layout the flag is at 16 and the Unicode value is false.
  const bool isUnicode = FVersion5 && IsMySqlUnicodeCharSet(FOriginal->GetValue(12).GetString());
  const bool isUnsigned =
      FVersion5 ? FOriginal->GetValue(13).GetBoolean() : FOriginal->GetValue(16).GetBoolean();
  // The qualified call is needed: this class's own override would return FRow, which still holds
  // the previous row's type.
  int32_t dataType = TDBXColumnsTableCursor::GetWritableValue(12).GetInt32();
  if (isUnsigned) {
    switch (dataType) {
      case T::Int16Type:
        dataType = T::UInt16Type;
        break;
      case T::Int32Type:
        dataType = T::UInt32Type;
        break;
      case T::Int64Type:
        dataType = T::UInt64Type;
        break;
      case T::Int8Type:
        dataType = T::UInt8Type;
        break;
      // Types without an unsigned counterpart in this switch keep their code, yet the unsigned
      // flag stored below is still true for them.
      default:
        break;
    }
  }
  FRow.Value(12).SetInt32(dataType);
  FRow.Value(14).SetBoolean(isUnicode);
  FRow.Value(16).SetBoolean(isUnsigned);
  return true;
}

const TDBXWritableValue& TMySqlReader::TDBXMySqlColumnsTableCursor::GetWritableValue(
    int32_t ordinal) {
  // These three ordinals must match those that Next stores; the others pass through to the base
  // cursor.
  if (ordinal == 12 || ordinal == 14 || ordinal == 16) return FRow.Value(ordinal);
  return TDBXColumnsTableCursor::GetWritableValue(ordinal);
}

}  // namespace nx
