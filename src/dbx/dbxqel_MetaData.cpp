// The MySQL metadata object: catalog questions answered by statements on
// the connection.
#include <algorithm>
#include <cstring>

#include "dbx/dbxqel.h"
#include "mysql/access/MyParser.h"

namespace nx {

namespace {

// Answers catalog questions by turning them into SQL statements, or into a routine description for
// parameters, and copying what comes back into an in-memory cursor. The get methods build the
// text, quoting names and values, and pass it with a result kind to ExecSQL, which lays out that
// kind's columns, runs the statement through TResultRows and appends the rows. The in-memory
// cursor belongs to the metadata object and is laid out anew for the next question, so a caller
// has to finish with one answer before asking again. A separate query cursor translates unsigned
// types and keeps the message of a failure.
constexpr int ExecSQLKindLine = 1299;
constexpr int ParamLengthLine = 1359;
constexpr int FieldTypeNameLine = 1673;
inline constexpr const char* SParamDataType = "ParamDesc.GetDataType = %d";
inline constexpr const char* SMetaDataAssertion = "Assertion failure";

// The escape character of the LIKE patterns we send: a backslash means
// itself in a name, in either backslash mode.
constexpr char16_t LikeEscape = u'!';

// Name as one back-quoted identifier, whatever it holds.
std::u16string Identifier(std::u16string_view Name) {
  // A back quote inside the name is doubled, so it cannot end the identifier early: a`b is sent as
  // `a``b`.
  std::u16string s = u"`";
  for (char16_t c : Name) {
    if (c == u'`') s += u'`';
    s += c;
  }
  return s + u"`";
}

// A LIKE pattern whose escape character stands for itself.
std::u16string LikePattern(std::u16string_view Pattern) {
  std::u16string s;
  for (char16_t c : Pattern) {
    // Doubling the escape character makes it literal, so sale! is sent as sale!!. The wildcards %
    // and _ pass through unchanged and keep their meaning. The statement must name the same
    // character in its ESCAPE clause.
    if (c == LikeEscape) s += LikeEscape;
    s += c;
  }
  return s;
}

// A statement's result read row by row through one record buffer.
class TResultRows {
 public:
  // Opens the result at once, so a failing statement raises from here. The destructor does not run
  // in that case; the record set is released by its unique_ptr.
  TResultRows(TMySQLConnection& Connection, const std::u16string& SQL)
      : FRecordSet(NewRecordSet(&TMySQLRecordSet::StaticClass())) {
    FRecordSet->SetConnection(&Connection);
    // The rows are fetched up front because ExecSQL describes routines on the same connection
    // while it walks a list of them, and a MySQL connection cannot run another statement while
    // rows of the last one are still unread.
    FRecordSet->SetProp(prFetchAll, Variant(true));
    FRecordSet->SetSQL(SQL);
    FRecordSet->Open();
    FRecBuf = FRecordSet->AllocRecBuf();
  }
  ~TResultRows() {
    // The buffer goes back to the record set that allocated it before that record set is closed.
    if (FRecBuf != nullptr) FRecordSet->FreeRecBuf(FRecBuf);
    try {
      FRecordSet->Close();
    } catch (...) {
      // The result is dropped either way.
    }
  }
  // Two copies would free the same record buffer.
  TResultRows(const TResultRows&) = delete;
  TResultRows& operator=(const TResultRows&) = delete;

  // Has to be called before the first Value or Text, since it is what fills the record buffer.
  // Returns false once the rows are used up.
  bool Next() {
    FRecordSet->GetNextRecord(FRecBuf);
    return !FRecordSet->Eof();
  }
  // An index beyond the last column gives a clear Variant instead of an error.
  Variant Value(int32_t Index) {
    Variant value;
    if (Index < FRecordSet->Fields().Count())
      FRecordSet->GetFieldAsVariant(FRecordSet->Fields()[Index], FRecBuf, value);
    return value;
  }
  // NULL and a missing column both read as an empty string.
  std::u16string Text(int32_t Index) {
    Variant value = Value(Index);
    return value.IsClear() ? std::u16string() : value.AsUString();
  }
  TNxRecordSet& RecordSet() { return *FRecordSet; }

 private:
  std::unique_ptr<TNxRecordSet> FRecordSet;
  void* FRecBuf = nullptr;
};

// The server's type of a table as a table-type flag.
int32_t TableTypeOf(const std::u16string& Type) {
  // Base tables, system-versioned tables and sequences all fall through to eSQLTable, which
  // matches the names getTables asks for under that flag.
  if (Type == u"VIEW") return static_cast<int32_t>(eSQLView);
  if (Type == u"SYSTEM VIEW") return static_cast<int32_t>(eSQLSystemTable);
  return static_cast<int32_t>(eSQLTable);
}

}  // namespace

std::unique_ptr<TNxSQLMetaData> TMyConnection::GetMetaData() {
  auto metaData = std::make_unique<TMyMetaData>(this);
  metaData->Init();
  return metaData;
}

TMyMetaData::TMyMetaData(TMyConnection* Connection)
    : TNxSQLMetaData(Connection), FMyConnection(Connection) {}

TMyMetaData::~TMyMetaData() {
  // The query cursor's destructor may still close and unprepare on the connection, so it goes
  // before the rest of the object.
  FSQLCursor.reset();
}

void TMyMetaData::Init() {
  TNxSQLMetaData::Init();
  // ExecSQL reads its rows through TResultRows. This cursor serves it for the unsigned type
  // mapping, as the source of monitor messages and as the place where errors are kept.
  FSQLCursor = std::make_unique<TMyCursor>(IdeVer());
  FSQLCursor->Init();
  FSQLCursor->RecordSet().SetProp(prUniDirectional, Variant(false));
  FSQLCursor->SetConnection(FMyConnection);
}

std::unique_ptr<TParser> TMyMetaData::CreateParser() {
  return NewParser<TMyParser>(u"");
}

TDBXResult TMyMetaData::SetOption(int32_t eDOption, const char16_t* Value) {
  if (eDOption != eMetaSchemaName) return TNxSQLMetaData::SetOption(eDOption, Value);
  FSchemaName = Value != nullptr ? Value : u"";
  // A schema equal to the user name counts as no schema. For user anna, the schema anna is cleared
  // and DatabaseOf falls back to the connection's database. A null value clears the schema too.
  if (!FSchemaName.empty() &&
      FSchemaName == FMyConnection->MySQLConnection().GetUsername())
    FSchemaName.clear();
  return DBXERR_NONE;
}

TDBXResult TMyMetaData::GetOption(int32_t eDOption, void* Value, int32_t MaxLength,
                                  int32_t& Length) {
  if (eDOption == eMetaSupportsTransactions || eDOption == eMetaSupportsNestedTransactions) {
    // The flag takes four bytes and is written only when the caller's buffer has room for them: -1
    // for transactions, 0 for nested ones.
    if (Value != nullptr && MaxLength >= 4) {
      const int32_t flag = eDOption == eMetaSupportsTransactions ? -1 : 0;
      std::memcpy(Value, &flag, sizeof flag);
      Length = 4;
    }
    return DBXERR_NONE;
  }
  return TNxSQLMetaData::GetOption(eDOption, Value, MaxLength, Length);
}

std::u16string TMyMetaData::CurrentDatabase() {
  Variant database;
  FMyConnection->MySQLConnection().GetProp(prDatabase, database);
  return database.IsClear() ? std::u16string() : database.AsUString();
}

std::u16string TMyMetaData::DatabaseOf(const std::u16string& Named) {
  // The get methods pass an empty name, so in practice the schema option decides first and the
  // connection's database second. The answer can still be empty, and each caller deals with that
  // itself.
  if (!Named.empty()) return Named;
  if (!FSchemaName.empty()) return FSchemaName;
  return CurrentDatabase();
}

TDBXResult TMyMetaData::getObjectList(int32_t eObjType, TMemSQLCursor*& Cursor) {
  if (eObjType == eObjTypeDatabase)
    return ExecSQL(u"SHOW DATABASES ", mkObjectList, Cursor, u"", CurrentDatabase());
  // A user list is answered with a laid-out cursor that has no rows; object kinds other than
  // databases and users are refused.
  if (eObjType != eObjTypeUser) return DBXERR_NOTSUPPORTED;
  BeginLayout();
  AddField(u"OBJECT_NAME", dcWideText, 1);
  EndLayout();
  FMemCursor->FirstRecord();
  Cursor = FMemCursor.get();
  return DBXERR_NONE;
}

TDBXResult TMyMetaData::getTables(const std::u16string& TableName, uint32_t TableType,
                                  TMemSQLCursor*& Cursor) {
  TMySQLConnection& mysql = FMyConnection->MySQLConnection();
  const std::u16string database = DatabaseOf(u"");
  std::u16string types;
  // Appends the server's names for one flag, with a comma between groups. Tables and views
  // together give 'BASE TABLE', 'SYSTEM VERSIONED', 'SEQUENCE', 'VIEW'.
  auto add = [&](uint32_t flag, std::u16string_view names) {
    if ((TableType & flag) == 0) return;
    if (!types.empty()) types += u", ";
    types += names;
  };
  add(eSQLTable, u"'BASE TABLE', 'SYSTEM VERSIONED', 'SEQUENCE'");
  add(eSQLView, u"'VIEW'");
  add(eSQLSystemTable, u"'SYSTEM VIEW'");
  // With none of the three flags set the condition becomes IN (NULL), which is true for no row.
  // The statement stays valid and the list comes back empty.
  if (types.empty()) types = u"NULL";
  // Without a known database the server is asked for its current one through DATABASE(). Names are
  // compared as string values here, so they are escaped and quoted as strings and not as
  // identifiers.
  std::u16string sql =
      u"SELECT TABLE_NAME, TABLE_TYPE FROM information_schema.TABLES WHERE TABLE_SCHEMA = " +
      (database.empty() ? u"DATABASE()" : mysql.EscapeAndQuoteWideStr(database)) +
      u" AND TABLE_TYPE IN (" + types + u")";
  // A name of blanks alone counts as no filter.
  const std::u16string pattern(Trim(TableName));
  if (!pattern.empty())
    sql += u" AND TABLE_NAME LIKE " + mysql.EscapeAndQuoteWideStr(LikePattern(pattern)) +
           u" ESCAPE '" + std::u16string(1, LikeEscape) + u"'";
  sql += u" ORDER BY TABLE_NAME";
  return ExecSQL(sql, mkTables, Cursor, u"", database);
}

TDBXResult TMyMetaData::getProcedures(const std::u16string& ProcName, uint32_t ProcType,
                                      TMemSQLCursor*& Cursor) {
  TMySQLConnection& mysql = FMyConnection->MySQLConnection();
  const std::u16string database = DatabaseOf(u"");
  // Conditions are collected first because any of them may be absent. With neither type bit set,
  // procedures and functions are both listed; with no database known, the schema is left open.
  std::vector<std::u16string> conditions;
  if (!ProcName.empty())
    conditions.push_back(u"ROUTINE_NAME LIKE " +
                         mysql.EscapeAndQuoteWideStr(LikePattern(ProcName)) + u" ESCAPE '" +
                         std::u16string(1, LikeEscape) + u"'");
  if ((ProcType & 1) != 0)
    conditions.push_back(u"ROUTINE_TYPE = 'PROCEDURE'");
  else if ((ProcType & 2) != 0)
    conditions.push_back(u"ROUTINE_TYPE = 'FUNCTION'");
  if (!database.empty())
    conditions.push_back(u"ROUTINE_SCHEMA = " + mysql.EscapeAndQuoteWideStr(database));
  std::u16string sql = u"SELECT ROUTINE_NAME FROM information_schema.ROUTINES";
  // The first condition opens the WHERE clause and later ones join with AND. A name p% with the
  // procedure bit gives WHERE (ROUTINE_NAME LIKE 'p%' ESCAPE '!') AND (ROUTINE_TYPE =
  // 'PROCEDURE'), followed by the schema condition if there is one.
  for (size_t i = 0; i < conditions.size(); ++i)
    sql += (i == 0 ? u" WHERE (" : u" AND (") + conditions[i] + u")";
  return ExecSQL(sql, mkProcedures, Cursor, u"", database);
}

TDBXResult TMyMetaData::getColumns(const std::u16string& TableName,
                                   const std::u16string& ColumnName, uint32_t /*ColType*/,
                                   TMemSQLCursor*& Cursor) {
  // Filtering by column name is refused; a blank name means all columns.
  if (!Trim(ColumnName).empty()) return DBXERR_NOTSUPPORTED;
  const std::u16string database = DatabaseOf(u"");
  std::u16string sql = u"SELECT * FROM ";
  if (!database.empty()) sql += Identifier(database) + u".";
  // LIMIT 0 returns no rows, but the result still describes its columns, and ExecSQL builds its
  // answer from those descriptions.
  sql += Identifier(TableName) + u" LIMIT 0";
  return ExecSQL(sql, mkColumns, Cursor, TableName, database);
}

TDBXResult TMyMetaData::getProcedureParams(const std::u16string& ProcName,
                                           const std::u16string& ParamName,
                                           TMemSQLCursor*& Cursor) {
  // There is no statement to run: ExecSQL has the command describe the routine. The parameter name
  // is an exact filter, not a pattern, and an empty one lets every parameter through.
  return ExecSQL(u"", mkProcedureParams, Cursor, ProcName, DatabaseOf(u""), ParamName);
}

TDBXResult TMyMetaData::getIndices(const std::u16string& TableName, uint32_t /*IndexType*/,
                                   TMemSQLCursor*& Cursor) {
  std::u16string sql = u"SHOW INDEX FROM " + Identifier(TableName);
  // The table is qualified only by an explicit schema. Otherwise the server uses its current
  // database, while the rows still carry the name DatabaseOf finds.
  if (!FSchemaName.empty()) sql += u" FROM " + Identifier(FSchemaName);
  return ExecSQL(sql, mkIndexes, Cursor, TableName, DatabaseOf(u""));
}

namespace {

// The length a column is declared with: a text column of none is given the
// room of a long one by the record set, but holds nothing.
int32_t DeclaredLength(const TMySQLFieldDesc& Field) {
  const uint16_t type = Field.DataType();
  // Codes 253 and 254 are the ones GetFieldTypeName calls VARCHAR and CHAR, so a column declared
  // with no length is shown as VARCHAR(0) or CHAR(0).
  if ((type == dcAnsiTextRef || type == dcWideTextRef) && Field.MyLengthInBytes() == 0 &&
      (Field.MySQLType() == 253 || Field.MySQLType() == 254))
    return 0;
  return Field.Length();
}

}  // namespace

std::u16string TMyMetaData::GetFieldTypeName(const TMySQLFieldDesc& Field) {
  const bool isUnsigned = Field.IsUnsigned();
  const bool binary = Field.IsBinary();
  const int32_t l = DeclaredLength(Field);
  const int32_t s = Field.Scale();
  auto text = [](const std::string& t) { return AnsiToUnicode(t); };
  // The binary flag decides between the blob and text names for codes 249 to 252 and adds BINARY
  // to the character types: code 253 with length 20 is VARCHAR(20), or VARCHAR(20) BINARY.
  switch (Field.MySQLType()) {
    case 0:
    case 246: return text(Format("DECIMAL(%d, %d)", l, s));
    case 1: return isUnsigned ? u"TINYINT UNSIGNED" : u"TINYINT";
    case 2: return isUnsigned ? u"SMALLINT UNSIGNED" : u"SMALLINT";
    case 3: return isUnsigned ? u"INT UNSIGNED" : u"INT";
    case 4: return u"FLOAT";
    case 5: return u"DOUBLE";
    case 6: return u"NULL";
    case 7: return text(Format("TIMESTAMP(%d)", l));
    case 8: return u"BIGINT";
    case 9: return u"MEDIUMINT";
    case 10: return u"DATE";
    case 11: return u"TIME";
    case 12: return u"DATETIME";
    case 13: return text(Format("YEAR(%d)", l));
    case 16: return text(Format("BIT(%d)", l));
    case 245: return u"JSON";
    case 247: return u"ENUM()";
    case 248: return u"SET()";
    case 249: return binary ? u"TINYBLOB" : u"TINYTEXT";
    case 250: return binary ? u"MEDIUMBLOB" : u"MEDIUMTEXT";
    case 251: return binary ? u"LONGBLOB" : u"LONGTEXT";
    case 252: return binary ? u"BLOB" : u"TEXT";
    case 253: return text(Format(binary ? "VARCHAR(%d) BINARY" : "VARCHAR(%d)", l));
    case 254: return text(Format(binary ? "CHAR(%d) BINARY" : "CHAR(%d)", l));
    // Spatial columns (POINT, POLYGON, ...) come as one type.
    case 255: return u"GEOMETRY";
    // A column type without a case ends in an assertion, so a new type needs its name added above.
    // The function has no return after this call and relies on it not coming back.
    default:
      AssertFailed(SMetaDataAssertion, SDbxqelUnit, FieldTypeNameLine);
  }
}

// Lays out the columns of Kind, fills them and sets Cursor only on success. The cursor handed out
// stays owned by this object. The column order in the layout and the numbers given to
// SetFieldValue further down must be changed together.
TDBXResult TMyMetaData::ExecSQL(const std::u16string& SQL, TMetaKind Kind, TMemSQLCursor*& Cursor,
                                const std::u16string& ObjectName, const std::u16string& Database,
                                const std::u16string& Filter) {
  TMySQLConnection& mysql = FMyConnection->MySQLConnection();
  // A parameter question sends no SQL text of its own, so there is nothing to show the monitor.
  const bool tracing = FSQLConnection->Tracing() && Kind != mkProcedureParams;
  uint32_t eventID = 0;
  // Remembers that the opening monitor message went out, so that a closing one is sent for it and
  // not for a failure before that point.
  bool started = false;
  try {
    // The kind's layout.
    BeginLayout();
    // Object lists leave out the catalog and schema columns at this place and add a SCHEMA and a
    // CATEGORY column of their own.
    const bool rowNumbered = Kind != mkObjectList;
    AddField(u"RECNO", dcInt32, 0);
    if (rowNumbered) {
      AddField(u"CATALOG_NAME", dcWideText, 64);
      AddField(u"SCHEMA_NAME", dcWideText, 10);
    }
    // Field numbers follow the order of these calls. RECNO is 1, CATALOG_NAME 2 and SCHEMA_NAME 3,
    // so the first field added for a numbered kind is 4. In an object list SCHEMA is 2, CATEGORY 3
    // and OBJECT_NAME 4.
    switch (Kind) {
      case mkTables:
        AddField(u"TABLE_NAME", dcWideText, 64);
        AddField(u"TABLE_TYPE", dcInt32, 0);
        break;
      case mkProcedures:
        AddField(u"PROC_NAME", dcWideText, 128);
        AddField(u"IN_PARAMS", dcInt16, 0);
        AddField(u"OUT_PARAMS", dcInt16, 0);
        break;
      case mkProcedureParams:
        AddField(u"PROC_NAME", dcWideText, 128);
        AddField(u"PARAM_NAME", dcWideText, 128);
        AddField(u"PARAM_POSITION", dcInt16, 0);
        AddField(u"PARAM_TYPE", dcInt16, 0);
        AddField(u"PARAM_DATATYPE", dcInt16, 0);
        AddField(u"PARAM_SUBTYPE", dcInt16, 0);
        // Room for the whole "<NULL>".
        AddField(u"PARAM_TYPENAME", dcWideText, static_cast<int32_t>(SMetaNull.size()));
        AddField(u"PARAM_PRECISION", dcInt32, 0);
        AddField(u"PARAM_SCALE", dcInt16, 0);
        AddField(u"PARAM_LENGTH", dcInt32, 0);
        AddField(u"PARAM_NULLABLE", dcInt16, 0);
        break;
      case mkColumns:
        AddField(u"TABLE_NAME", dcWideText, 64);
        AddField(u"COLUMN_NAME", dcWideText, 64);
        AddField(u"COLUMN_POSITION", dcInt16, 0);
        AddField(u"COLUMN_TYPE", dcInt16, 0);
        AddField(u"COLUMN_DATATYPE", dcInt16, 0);
        AddField(u"COLUMN_TYPENAME", dcWideText, 64);
        AddField(u"COLUMN_SUBTYPE", dcInt16, 0);
        AddField(u"COLUMN_LENGTH", dcInt32, 0);
        AddField(u"COLUMN_PRECISION", dcInt16, 0);
        AddField(u"COLUMN_SCALE", dcInt16, 0);
        AddField(u"COLUMN_NULLABLE", dcInt16, 0);
        break;
      case mkIndexes:
        AddField(u"TABLE_NAME", dcWideText, 64);
        AddField(u"INDEX_NAME", dcWideText, 64);
        AddField(u"COLUMN_NAME", dcWideText, 64);
        AddField(u"COLUMN_POSITION", dcInt16, 0);
        AddField(u"PKEY_NAME", dcWideText, 10);
        AddField(u"INDEX_TYPE", dcInt32, 0);
        AddField(u"SORT_ORDER", dcWideText, 1);
        AddField(u"FILTER", dcWideText, 10);
        break;
      case mkObjectList:
        AddField(u"SCHEMA", dcWideText, 10);
        AddField(u"CATEGORY", dcWideText, 64);
        AddField(u"OBJECT_NAME", dcWideText, 64);
        break;
      default:
        AssertFailed(SMetaDataAssertion, SDbxqelUnit, ExecSQLKindLine);
    }
    EndLayout();

    TMemSQLCursor& mem = *FMemCursor;
    const bool routines = Kind == mkProcedures || Kind == mkProcedureParams;
    // MySQL has stored routines from version 5 on. An older server is not asked, and the caller
    // gets the laid-out cursor without rows.
    if (!(routines && mysql.ServerPrimaryVer() < 5)) {
      // The framework type of a code: unsigned integers as the MySQL
      // cursor reports them, everything else by the in-memory rules.
      auto frameworkType = [&](uint16_t Code, uint16_t& SubType) -> uint16_t {
        if (Code >= dcUInt16 && Code <= dcUInt64) return FSQLCursor->FromDataType(Code, SubType);
        return mem.FromDataType(Code, SubType);
      };
      // Columns 1 to 3 of every numbered row.
      auto head = [&](int32_t n) {
        // Starts a fresh record, so it has to run before the other fields of the row are set.
        mem.InitRecord();
        mem.SetFieldValue(1, Variant(n));
        mem.SetFieldValue(2, Variant(Database));
        mem.SetFieldValue(3, Variant(SMetaNull));
      };
      // A routine with its described parameters.
      auto describe = [&](TMySQLCommand& Command, const std::u16string& Name) {
        Command.SetConnection(&mysql);
        // Database and routine name are quoted separately, so a dot inside either one is not taken
        // for the separator. The command's parameter list is then read by the caller.
        Command.CreateProcCall(
            Database.empty() ? Identifier(Name) : Identifier(Database) + u"." + Identifier(Name),
            true, false);
      };

      if (Kind == mkProcedureParams) {
        TMySQLCommand command;
        describe(command, ObjectName);
        TParamDescs& params = command.Params();
        int32_t k = 0;
        for (int32_t i = 0; i < params.Count(); ++i) {
          TParamDesc& p = *params[i];
          if (!Filter.empty() && p.GetName() != Filter) continue;
          // Counts the parameters that pass the filter, so the record numbers have no gaps.
          ++k;
          uint16_t subType = 0;
          const uint16_t type = frameworkType(p.GetDataType(), subType);
          int32_t length = 0;
          // The length is worked out from the parameter's own type code, not from the framework
          // type computed above.
          switch (p.GetDataType()) {
            case dcAnsiText: length = p.GetSize(); break;
            case dcWideText:
              // The framework type has been taken already, so this change affects just the length
              // read on the next line. Done earlier, it would make the parameter report itself as
              // narrow text.
              p.SetDataType(dcAnsiText);
              length = p.GetSize();
              break;
            case dcInt8: case dcInt16: case dcUInt8: case dcUInt16: case dcBoolean: length = 2; break;
            case dcInt32: case dcUInt32: case dcSingle: length = 4; break;
            case dcInt64: case dcFmtBcd: length = sizeof(TBcd); break;
            case dcUInt64: case dcDouble: case dcMoney: case dcCurrency: length = 8; break;
            case dcDate: case dcTime: case dcDateTime: length = 16; break;
            case dcFixedBytes: case dcVarBytes: case dcVarBytesRef: length = p.GetSize(); break;
            case dcBlob: case dcMemo: case dcWideMemo: length = 0; break;
            // A type without a length rule stops the whole question, with its number in the
            // message.
            default:
              AssertFailed(Format(SParamDataType, p.GetDataType()), SDbxqelUnit, ParamLengthLine);
          }
          head(k);
          mem.SetFieldValue(4, Variant(ObjectName));
          mem.SetFieldValue(5, Variant(p.GetName()));
          mem.SetFieldValue(6, Variant(static_cast<int16_t>(k)));
          mem.SetFieldValue(7, Variant(static_cast<int16_t>(p.GetParamType())));
          mem.SetFieldValue(8, Variant(static_cast<int16_t>(type)));
          mem.SetFieldValue(9, Variant(static_cast<int16_t>(subType)));
          // The type name, precision and scale are fixed fillers here, and every parameter is
          // reported as nullable.
          mem.SetFieldValue(10, Variant(SMetaNull));
          mem.SetFieldValue(11, Variant(int32_t{0}));
          mem.SetFieldValue(12, Variant(int16_t{0}));
          mem.SetFieldValue(13, Variant(length));
          mem.SetFieldValue(14, Variant(int16_t{1}));
          mem.AppendRecord();
        }
      } else {
        if (tracing) {
          // Sent before the statement runs. The message receives eventID, which the closing
          // message passes on again so that the two belong together.
          FSQLConnection->SendSQLMonitorMsg(true, etExecute, AnsiToUnicode(SExecuteTrace) + SQL,
                                            FSQLCursor.get(), SQL, {}, 0, false, {}, eventID);
          started = true;
        }
        TResultRows rows(mysql, SQL);
        if (Kind == mkColumns) {
          // Column rows come from the field descriptions of the open result; no record is read.
          TFieldDescs& fields = rows.RecordSet().Fields();
          for (int32_t i = 0; i < fields.Count(); ++i) {
            const auto& f = static_cast<const TMySQLFieldDesc&>(*fields[i]);
            uint16_t subType = 0;
            const uint16_t type = frameworkType(f.DataType(), subType);
            int32_t length = f.Size();
            // These types do not use the field's own size: a 64-bit integer is given the size of a
            // TBcd, a double 8, and the types from dcDate to dcDateTime 16.
            if (f.DataType() == dcInt64) length = sizeof(TBcd);
            else if (f.DataType() == dcDouble) length = 8;
            else if (f.DataType() >= dcDate && f.DataType() <= dcDateTime) length = 16;
            // A set of bits: 1 for a key column, 2 for type code 7, which GetFieldTypeName calls
            // TIMESTAMP, and 4 for auto-increment. An auto-increment key column gives 5.
            int16_t columnType = 0;
            if (f.IsKey()) columnType |= 1;
            if (f.MySQLType() == 7) columnType |= 2;
            if (f.IsAutoIncrement()) columnType |= 4;
            head(i + 1);
            mem.SetFieldValue(4, Variant(ObjectName));
            mem.SetFieldValue(5, Variant(f.Name()));
            mem.SetFieldValue(6, Variant(static_cast<int16_t>(f.FieldNo())));
            mem.SetFieldValue(7, Variant(columnType));
            mem.SetFieldValue(8, Variant(static_cast<int16_t>(type)));
            mem.SetFieldValue(9, Variant(GetFieldTypeName(f)));
            mem.SetFieldValue(10, Variant(static_cast<int16_t>(subType)));
            mem.SetFieldValue(11, Variant(length));
            // The 16-bit precision of a longer column is the largest it holds.
            mem.SetFieldValue(12, Variant(static_cast<int16_t>(std::min(DeclaredLength(f), 32767))));
            mem.SetFieldValue(13, Variant(static_cast<int16_t>(f.Scale())));
            // Nullable is the opposite of required: a required column gives 0, any other 1.
            mem.SetFieldValue(14, Variant(static_cast<int16_t>(f.Required() ? 0 : 1)));
            mem.AppendRecord();
          }
        } else {
          for (int32_t n = 1; rows.Next(); ++n) {
            switch (Kind) {
              case mkTables:
                head(n);
                mem.SetFieldValue(4, Variant(rows.Text(0)));
                mem.SetFieldValue(5, Variant(TableTypeOf(rows.Text(1))));
                break;
              case mkProcedures: {
                const std::u16string name = rows.Text(0);
                TMySQLCommand command;
                // Describes the routine while the outer list is still being walked, which works
                // because TResultRows has fetched that list already. Listing many routines
                // therefore costs a description for each of them.
                describe(command, name);
                int16_t in = 0, out = 0;
                TParamDescs& params = command.Params();
                // The result parameter of a function is what raises the out count: a function with
                // two arguments gives 2 in and 1 out.
                for (int32_t i = 0; i < params.Count(); ++i)
                  ++(params[i]->GetParamType() == pdResult ? out : in);
                head(n);
                mem.SetFieldValue(4, Variant(name));
                mem.SetFieldValue(5, Variant(in));
                mem.SetFieldValue(6, Variant(out));
                break;
              }
              case mkIndexes: {
                // The column numbers are those of SHOW INDEX: 1 non-unique flag, 2 key name, 3
                // position in the index, 4 column name, 5 sort order. It returns a row per indexed
                // column, so an index over two columns gives two rows with positions 1 and 2.
                const std::u16string keyName = rows.Text(2);
                // 2 stands for a unique index and 1 for one that allows duplicates; the primary
                // key adds 4. A primary key is unique, so it comes out as 6.
                int32_t indexType = rows.Value(1).AsInteger() == 0 ? 2 : 1;
                if (CompareText(keyName, u"PRIMARY") == 0) indexType += 4;
                head(n);
                mem.SetFieldValue(4, Variant(ObjectName));
                mem.SetFieldValue(5, Variant(keyName));
                mem.SetFieldValue(6, Variant(rows.Text(4)));
                mem.SetFieldValue(7, Variant(static_cast<int16_t>(rows.Value(3).AsInteger())));
                mem.SetFieldValue(8, Variant(SMetaNull));
                mem.SetFieldValue(9, Variant(indexType));
                mem.SetFieldValue(10, Variant(rows.Text(5)));
                mem.SetFieldValue(11, Variant(SMetaNull));
                break;
              }
              default:  // object list
                // Does not use head, because fields 2 and 3 of an object list are the schema and
                // category, and both are filled with the null marker.
                mem.InitRecord();
                mem.SetFieldValue(1, Variant(n));
                mem.SetFieldValue(2, Variant(SMetaNull));
                mem.SetFieldValue(3, Variant(SMetaNull));
                mem.SetFieldValue(4, Variant(rows.Text(0)));
                break;
            }
            mem.AppendRecord();
          }
        }
      }
    }
    // Puts the cursor back at the start before it is handed out, also when no row was added.
    mem.FirstRecord();
    if (started)
      FSQLConnection->SendSQLMonitorMsg(false, etExecute, {}, FSQLCursor.get(), SQL, {}, 0, false,
                                        {}, eventID);
    Cursor = FMemCursor.get();
    return DBXERR_NONE;
  } catch (const Exception& E) {
    // Has to come before the monitor message, since it stores the text that ErrorMsg returns there
    // and to the caller of this object. Cursor is left untouched on this path.
    const TDBXResult result = FSQLCursor->GetError(E);
    if (started)
      FSQLConnection->SendSQLMonitorMsg(false, etExecute, {}, FSQLCursor.get(), SQL, {}, 0, true,
                                        FSQLCursor->ErrorMsg(), eventID);
    return result;
  }
}

}  // namespace nx
