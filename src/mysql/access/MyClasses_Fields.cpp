// The fields of a MySQL record set: the columns of the current result (or
// of a query described without running it for real), their data types
// under the record set's switches, the tables the query reads, and the key
// and data fields.
#include <algorithm>
#include <climits>

#include "mysql/access/MyClasses.h"
#include "mysql/access/MyDataTypeMap.h"

namespace nx {

namespace {

// Bits of the flags word that MySQL reports with a column. Their values belong to the protocol, so
// they can't be renumbered.
constexpr uint32_t NOT_NULL_FLAG = 1;
constexpr uint32_t PRI_KEY_FLAG = 2;
constexpr uint32_t UNIQUE_KEY_FLAG = 4;
constexpr uint32_t MULTIPLE_KEY_FLAG = 8;
constexpr uint32_t AUTO_INCREMENT_FLAG = 512;
constexpr uint32_t TIMESTAMP_FLAG = 1024;
constexpr uint32_t ON_UPDATE_NOW_FLAG = 8192;
constexpr uint32_t PART_KEY_FLAG = 16384;

// What a string field of the framework carries: a column length of at most
// 32767 bytes of 8-bit text, or 32765 UTF-16 units, the terminator
// included.
constexpr int64_t MaxStringFieldBytes = 32766;
constexpr int64_t MaxStringFieldUnits = 32764;

// Lengths arrive unsigned and are cast to int32_t, so a value above 2147483647 turns negative. A
// column of 4294967295 bytes becomes -1 and is reported here as INT32_MAX, the greatest length the
// descriptions can hold.
int32_t NonNegative(int32_t Value) {
  return Value < 0 ? INT32_MAX : Value;
}

bool IsOneOf(int32_t Code, std::initializer_list<int32_t> Codes) {
  for (int32_t c : Codes)
    if (c == Code) return true;
  return false;
}

// A table reference of a FROM list: the name as written (possibly with its
// database) and its alias.
struct TTableRef {
  // The parts of a qualified name are joined by points again, as in "db.t". FillTablesAliases
  // splits them later.
  std::u16string Name;
  // Empty when the query gives the table no alias, which FillTablesAliases handles on a separate
  // path.
  std::u16string Alias;
};

// Token codes up to this one are symbols; keywords come after them.
constexpr int32_t MaxSymbolCode = 28;

int32_t NextToken(TMyParser& Parser) {
  return Parser.GetNextToken();
}

// Skips to the ")" that closes the "(" just read.
void SkipParens(TMyParser& Parser) {
  // The caller has already read the opening parenthesis, so the count starts at 1. After it, "a,
  // (b))" takes the depth to 2, back to 1 and to 0.
  int32_t depth = 1;
  while (depth > 0) {
    int32_t code = NextToken(Parser);
    // Text that ends inside an open parenthesis stops the loop here. The callers then read one
    // more token and rely on getting TokenEnd again.
    if (code == TokenEnd) return;
    if (code == lxLeftParen) ++depth;
    if (code == lxRightParen) --depth;
  }
}

// Declared ahead because the two readers call each other: a derived table in a FROM list holds a
// query, and that query has a FROM list of its own.
int32_t ReadFromList(TMyParser& Parser, std::vector<TTableRef>& Refs);

// Walks a query (a nested one up to its closing ")") and reads the table
// references of each of its FROM lists; parentheses outside them
// (expressions, subqueries of conditions) are passed over.
void ReadQuery(TMyParser& Parser, bool Nested, std::vector<TTableRef>& Refs) {
  for (;;) {
    int32_t code = NextToken(Parser);
    // The token that ended the list has been consumed, so it is tested below as if this loop had
    // read it. A ")" that ends the list of a nested query thus ends that query too, while after a
    // UNION the loop goes on to the FROM of the next SELECT.
    if (code == lxFROM) code = ReadFromList(Parser, Refs);
    // At the outer level a ")" does not end the walk; there the end of the text does.
    if (code == TokenEnd || (Nested && code == lxRightParen)) return;
    // Skipping the whole group keeps the FROM of EXTRACT(YEAR FROM d) from being taken for the
    // start of a table list.
    if (code == lxLeftParen) SkipParens(Parser);
  }
}

// Reads table references after FROM; returns the token that ended the
// list (WHERE, UNION, ";", a closing ")", the end ...).
int32_t ReadFromList(TMyParser& Parser, std::vector<TTableRef>& Refs) {
  // Each pass reads one table reference and then moves on to the comma or join word before the
  // next. For "a x JOIN b ON x.id = b.id WHERE ..." the first pass stores a with alias x and stops
  // at JOIN, the second stores b and returns WHERE.
  for (;;) {
    int32_t code = NextToken(Parser);
    // A parenthesis here opens either a derived table or a group of joined tables. The token after
    // it tells which.
    if (code == lxLeftParen) {
      code = NextToken(Parser);
      if (code == lxSELECT || code == lxWITH) {
        // A derived table: its own tables count, its alias names no table.
        ReadQuery(Parser, true, Refs);
        // ReadQuery has consumed the closing ")", so an optional AS and the alias come next. A
        // column list after the alias is skipped by the loop at the end of the pass.
        code = NextToken(Parser);
        if (code == lxAS) code = NextToken(Parser);
        if (code == TokenIdent) code = NextToken(Parser);
      } else {
        // The token is put back because it is the start of the first reference in the group, as a
        // is in "(a JOIN b ON ...)", and the recursive call has to read it itself.
        Parser.Back();
        code = ReadFromList(Parser, Refs);
        // A group that ended at something other than its ")" is not complete, so the ending token
        // goes straight up to the caller.
        if (code != lxRightParen) return code;
        code = NextToken(Parser);
      }
    } else if (code == TokenIdent) {
      TTableRef ref;
      ref.Name = Parser.Lexem();
      code = NextToken(Parser);
      // Handles "db.t" by adding a point and a word per pass. If no word follows the point, the
      // name keeps the trailing point and the token read is examined further below.
      while (code == lxPoint) {
        ref.Name += u'.';
        code = NextToken(Parser);
        // After the point any word names the object, also one the lexer
        // knows as a keyword (information_schema.processlist).
        if (code == TokenIdent || code > MaxSymbolCode) {
          ref.Name += Parser.Lexem();
          code = NextToken(Parser);
        }
      }
      // AS is optional, so both "t AS x" and "t x" give the alias x.
      if (code == lxAS) code = NextToken(Parser);
      if (code == TokenIdent) {
        ref.Alias = Parser.Lexem();
        code = NextToken(Parser);
      }
      Refs.push_back(std::move(ref));
    } else {
      return code;
    }
    // To the next reference or the end of the list.
    for (;;) {
      // Words such as LEFT, INNER and ON, and the conditions after them, fall through to the next
      // read. The comma or join word itself is consumed, so the outer loop starts at the reference
      // that follows it.
      if (code == lxComma || code == lxJOIN || code == lxSTRAIGHT_JOIN) break;
      if (IsOneOf(code, {TokenEnd, lxRightParen, lxSemicolon, lxWHERE, lxGROUP, lxHAVING, lxORDER,
                         lxLIMIT, lxUNION, lxPROCEDURE, lxFOR, lxLOCK, lxINTO}))
        return code;
      // Commas inside parentheses separate columns or arguments, not tables. Without the skip,
      // "USING (id, code)" would yield a table named code.
      if (code == lxLeftParen) SkipParens(Parser);
      code = NextToken(Parser);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Field creation
// ---------------------------------------------------------------------------

bool TMySQLRecordSet::IsDescribableSQL(const std::u16string& SQL) {
  auto parser = NewParser<TMyParser>(SQL);
  // With blanks and comments omitted, the first token is the first word of the statement even when
  // a comment stands before it.
  parser->SetOmitBlank(true);
  parser->SetOmitComment(true);
  const int32_t first = parser->GetNextToken();
  if (first == lxWITH) {
    // Only a WITH whose statement is a SELECT.
    if (parser->ToLexem({lxSELECT, lxINSERT, lxUPDATE, lxDELETE, lxREPLACE, lxSET}, false) !=
        lxSELECT)
      return false;
  } else if (!IsOneOf(first, {lxSELECT, lxSHOW, lxDESCRIBE, lxDESC, lxEXPLAIN})) {
    return false;
  }
  // One statement: a ";" outside parentheses may only end the text.
  parser->ToBegin();
  // The parser was moved by the checks above, hence the return to the beginning before this
  // search.
  if (parser->ToLexem(lxSemicolon, true) != lxSemicolon) return true;
  int32_t code;
  // Repeated separators are passed over. "SELECT 1;;" reaches TokenEnd and is accepted, while
  // "SELECT 1; DELETE FROM t" stops at DELETE and is refused.
  while ((code = parser->GetNextToken()) == lxSemicolon) {
  }
  return code == TokenEnd;
}

// Chooses where the columns come from. A cursor command has a result already, and its columns are
// described directly. A ctStatement command gets no descriptions here and fails below if there are
// none. A command of another type goes through DescribeUnexecuted.
void TMySQLRecordSet::CreateFieldDescs() {
  NX_ASSERT(FCommand != nullptr, SMyClassesUnit);
  auto parser = NewParser<TMyParser>(FCommand->SQL());
  parser->SetOmitBlank(false);
  parser->SetOmitComment(true);
  parser->SetUppered(false);
  // Reset first, so it becomes true just for a cursor command with a swap connection whose text
  // has a SELECT and no ";" after it.
  FIsCanFastClose = false;

  const TCommandType type = FCommand->CommandType();
  if (type == ctCursor) {
    InternalCreateFieldDescs(*parser);
    if (FCommand->FConnectionSwap != nullptr) {
      parser->ToBegin();
      if (parser->ToLexem(lxSELECT) == lxSELECT)
        FIsCanFastClose = parser->ToLexem(lxSemicolon) != lxSemicolon;
    }
  }
  if (type == ctCursor || type == ctStatement) {
    // No columns means the command returned no rows to open. The result is released before the
    // error is raised, as the code after it is not reached.
    if (FFields->Count() == 0) {
      FreeResult(false, true);
      DatabaseError(SNotRows);
    }
    return;
  }
  DescribeUnexecuted();
}

// Runs the command once to learn its columns, then puts its texts back. SQL that IsDescribableSQL
// refuses is left alone and the field list stays as it was. The field descriptions are built
// between the run and the restore, while the result still exists.
void TMySQLRecordSet::DescribeUnexecuted() {
  TMySQLCommand& cmd = *FCommand;
  // A describe run changes no data: only a single query is run, and it
  // returns no rows.
  if (!cmd.FStoredProc && !IsDescribableSQL(cmd.FSQL)) return;
  // Copies, not references: SetLimit0 and SetSQL work on the command's own members, which would no
  // longer hold the texts to put back.
  const std::u16string keptSQL = cmd.FSQL;
  const std::u16string keptUserSQL = cmd.FUserSQL;
  TStringList keptCachedSQL;
  keptCachedSQL.AddStrings(cmd.FCachedSQL);
  // The parser reads the kept text and not the one that is run, so tables and aliases are taken
  // from the query as the command held it.
  auto parser = NewParser<TMyParser>(keptSQL);
  parser->SetOmitBlank(false);
  parser->SetOmitComment(true);
  parser->SetUppered(false);

  // The parameters and their values stay as they are: the texts below are
  // set without scanning for markers.
  cmd.SetProp(prDisableParamScan, Variant(true));
  // Called on both the normal and the failing path, so the command gets its texts back either way.
  // Results are drained first, before the cursor state and the SQL change.
  auto restore = [&] {
    try {
      DrainResults();
    } catch (...) {
      // Only the first failure is reported.
    }
    // A prepared command keeps its cursor state, since its prepared statement outlives the
    // describe run.
    if (!GetPrepared()) cmd.SetCursorState(csInactive);
    try {
      // Parameter scanning is still off here, so setting the text back leaves the parameter list
      // alone. FUserSQL is assigned after SetSQL so that the kept text is the one that remains.
      cmd.SetSQL(keptSQL);
      cmd.FUserSQL = keptUserSQL;
    } catch (...) {
      // The switch has to be cleared on this path as well; otherwise texts set later would not be
      // scanned for parameters.
      cmd.SetProp(prDisableParamScan, Variant(false));
      throw;
    }
    cmd.SetProp(prDisableParamScan, Variant(false));
    cmd.FCachedSQL.Clear();
    cmd.FCachedSQL.AddStrings(keptCachedSQL);
  };
  try {
    if (!cmd.FStoredProc) cmd.SetLimit0();
    // The run stores its result in these members, so a result still held there would be
    // overwritten and lost.
    NX_ASSERT(cmd.FSQLResult == nullptr && cmd.FSQLResultNext == nullptr, SMyClassesUnit);
    FOpenNextState = osNotChecked;
    cmd.Execute();
    // The first result may have no columns, as when a procedure starts with a statement that
    // returns no rows. It is released and one further result is tried. If that has none either, no
    // fields are created and no error is raised here.
    if (cmd.FSQLResult == nullptr) {
      FreeResult(true, true);
      cmd.UseNextResult();
    }
    if (cmd.FSQLResult != nullptr) InternalCreateFieldDescs(*parser);
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

// Builds a description per column of the current result, then matches the tables these columns
// named against the FROM lists of the text. The caller must have a result in FSQLResult, unless a
// prepared command has its fields already.
void TMySQLRecordSet::InternalCreateFieldDescs(TMyParser& Parser) {
  // A prepared command keeps the descriptions made earlier; adding to them would list the columns
  // twice.
  if (GetPrepared() && FFields->Count() > 0) return;
  FNulls.clear();
  Parser.ToBegin();
  // A search leaves the parser where it stopped, so each of the searches below starts with
  // ToBegin.
  const bool isShow = Parser.ToLexem(lxSHOW) == lxSHOW;
  bool oldDescribe = false;
  if (GetServerPrimaryVer() < 5) {
    Parser.ToBegin();
    oldDescribe = Parser.ToLexem(lxEXPLAIN) == lxEXPLAIN;
    if (!oldDescribe) {
      Parser.ToBegin();
      oldDescribe = Parser.ToLexem(lxDESCRIBE) == lxDESCRIBE;
    }
  }

  PMYSQL_RES result = FCommand->FSQLResult;
  NX_ASSERT(result != nullptr, SMyClassesUnit);
  TMySQLAPI& api = *MyConnection()->FMySQLAPI;
  const uint32_t count = api.mysql_num_fields(result);
  // The update bracket must be closed on the failing path too, hence the catch block that ends it
  // and rethrows.
  FTablesInfo->BeginUpdate();
  try {
    for (uint32_t i = 0; i < count; ++i) {
      TMYSQL_FIELD column = api._mysql_fetch_field_direct(result, i, GetUseUnicode());
      // The pointer owns the description until it is added to the field list. If describing the
      // column throws, the half-filled description is freed.
      std::unique_ptr<TFieldDesc> created = CreateFieldDesc();
      auto& field = static_cast<TMySQLFieldDesc&>(*created);
      // FieldNo counts from 1 and ActualFieldNo from 0. NeedInitFieldsOnFetch depends on this when
      // it asks for column FieldNo - 1.
      field.SetFieldNo(static_cast<uint16_t>(i + 1));
      field.SetActualFieldNo(static_cast<int32_t>(i));
      DescribeFieldDesc(field, column, Parser, isShow, oldDescribe);
      FFields->Add(created.release());
    }
  } catch (...) {
    FTablesInfo->EndUpdate();
    throw;
  }
  FTablesInfo->EndUpdate();
  // Has to come after the loop: it looks up the table entries that the columns created and may
  // change the names and types of the fields themselves.
  FillTablesAliases(Parser);
}

void TMySQLRecordSet::DescribeFieldDesc(TMySQLFieldDesc& Field, const TMYSQL_FIELD& MyField,
                                        TMyParser& Parser, bool IsShow, bool OldDescribe) {
  const bool utf8 = GetIsUtf8();
  // Names come in the session's results set where the application changed
  // it.
  TMySQLConnection* connection = FCommand != nullptr ? FCommand->FConnection : nullptr;
  // A code page of 0 stands for no special results set; the names are then decoded as UTF-8 or
  // ANSI text.
  const uint32_t names = connection != nullptr ? connection->SessionResultsCodePage() : 0;
  auto decode = [utf8, names](const std::string& s) {
    if (names != 0) return CodePageToUnicode(names, s);
    return utf8 ? CodePageToUnicode(CP_UTF8, s) : AnsiToUnicode(s);
  };
  const std::u16string name = decode(MyField.Name);
  const std::u16string table = decode(MyField.Table);
  Field.SetName(name);
  Field.SetActualName(decode(MyField.OrgName));
  TMyTableInfo* tableInfo = nullptr;
  if (!table.empty()) {
    // The server reports a table under the name the query uses and, separately, its real name. For
    // "FROM emp e" the entry is looked up or added as e, then gets the table name emp and the
    // alias e. A computed column has an empty table name and gets no entry.
    tableInfo = static_cast<TMyTableInfo*>(FTablesInfo->GetItem(AddSQLObjectIfNeed(table, false)));
    const std::u16string orgTable = decode(MyField.OrgTable);
    if (!orgTable.empty()) tableInfo->SetTableName(MySQLInfo().NormalizeName(orgTable, false, false));
    tableInfo->SetTableAlias(MySQLInfo().NormalizeName(table, false, false));
    Field.SetTableInfo(tableInfo);
  }

  // Two lengths are carried along: l decides the data type and the field's length, while k is the
  // column's length as the description finally reports it.
  int32_t l, k;
  GetFieldLengthInChars(MyField, name, Parser, IsShow, OldDescribe, l, k);
  const uint32_t flags = MyField.Flags;
  Field.FIsUnsigned = (flags & UNSIGNED_FLAG) != 0;
  if (!FNumberFieldsAsString &&
      (MyField.MyType == FIELD_TYPE_DECIMAL || MyField.MyType == FIELD_TYPE_NEWDECIMAL)) {
    // The server counts the sign and the decimal point: the type takes
    // digits.
    const int32_t chars = (MyField.Decimals == 0 ? 1 : 2) - (Field.FIsUnsigned ? 1 : 0);
    // Worked numbers: a signed decimal of reported length 12 with 2 decimals loses 2 and gives 10
    // digits. An unsigned one of length 11 loses 1, and a signed one of length 11 without decimals
    // also loses 1; both give 10.
    l -= chars;
    k -= chars;
  }
  Field.FMySQLType = MyField.MyType;
  // The raw values of the server are kept beside the derived ones, because NeedInitFieldsOnFetch
  // compares them with what a later execution reports.
  Field.FMyLengthInBytes = MyField.LengthInBytes;
  Field.FMyCharsetNr = MyField.CharsetNr;
  // The kinds of TEXT go by characters, whatever the width of the
  // connection's characters.
  Field.SetDBType(TMyConverterManager::GetDBType(MyField.MyType, static_cast<uint32_t>(k), flags,
                                                 static_cast<uint32_t>(MyField.CharsetNr),
                                                 GetIsServer41()));
  // A temporary value: DetectFieldType below takes its length from here. It is replaced by k as
  // soon as the type is known.
  Field.SetDBLength(NonNegative(l));
  Field.SetDBScale(static_cast<int32_t>(MyField.Decimals));

  uint16_t dataType, subDataType;
  int32_t length, scale;
  bool fixed;
  DetectFieldType(Field.DBType(), Field.DBLength(), Field.DBScale(),
                  static_cast<uint32_t>(Field.DBLength()), table, dataType, subDataType, length,
                  scale, fixed);
  Field.SetDBLength(NonNegative(k));
  Field.SetDataType(dataType);
  Field.SetSubDataType(subDataType);
  // The field stores its length in 16 bits. A plain cast would wrap 65536 to 0, so longer values
  // are held at 65535.
  Field.SetLength(static_cast<uint16_t>(length < 65536 ? length : 65535));
  Field.SetScale(static_cast<uint16_t>(scale));
  Field.SetFixed(fixed);

  Field.SetReadOnly(MyField.MyType == FIELD_TYPE_NULL);
  Field.SetIsAutoIncrement((flags & AUTO_INCREMENT_FLAG) != 0);
  // Auto-increment and TIMESTAMP columns may be left empty even when they are NOT NULL, since the
  // server can supply their values. IsAutoIncrement is read here, so it must have been set before.
  Field.SetRequired(!Field.IsAutoIncrement() && MyField.MyType != FIELD_TYPE_TIMESTAMP &&
                    (flags & NOT_NULL_FLAG) != 0);
  Field.FIsBinary = (flags & BINARY_FLAG) != 0;
  // Columns of the binary character set hold bytes, not text, and 0 turns transcoding off for
  // them.
  Field.FResultsCodePage = MyField.CharsetNr != BinaryCharsetNr ? ResultsTranscodePage() : 0;
  // Any kind of index marks the field as a key. FillKeyFieldDescs narrows these to the primary key
  // when it finds one.
  Field.SetIsKey((flags & (PRI_KEY_FLAG | UNIQUE_KEY_FLAG | MULTIPLE_KEY_FLAG | PART_KEY_FLAG)) != 0);
  Field.FIsPrimaryKey = (flags & PRI_KEY_FLAG) != 0;

  const int32_t major = GetServerPrimaryVer(), minor = GetServerMinorVer();
  // Servers from 5.1.23 on are expected to report the ON UPDATE flag separately, so both flags are
  // required: 5.1.23 and 8.0 pass this test, 5.1.22 and 5.0.90 do not. For older servers the
  // timestamp flag decides alone.
  const bool onUpdateFlag =
      major > 5 || (major == 5 && (minor > 1 || (minor == 1 && GetServerReleaseVer() >= 23)));
  Field.FIsCurrentTimestamp =
      onUpdateFlag ? (flags & TIMESTAMP_FLAG) != 0 && (flags & ON_UPDATE_NOW_FLAG) != 0
                   : (flags & TIMESTAMP_FLAG) != 0;
  // The table entry points to the field without owning it. When a table has several such columns,
  // the last one described is the one GetTimestampField returns.
  if (Field.FIsCurrentTimestamp && tableInfo != nullptr) tableInfo->FTimestampField = &Field;
  // The slot size depends on the data type and the length, so it is computed after both are final.
  Field.SetSize(GetSlotSize(Field.DataType(), Field.Length()));
}

int32_t TMySQLRecordSet::GetSlotSize(uint16_t DataType, int32_t Length) {
  // The length of 8-bit text counts bytes, of UTF-16 text units: the slot
  // holds a full column of either.
  return MetaClass().GetBufferSize(DataType, Length);
}

bool TMySQLRecordSet::HasSupplementaryChars() {
  // Over a connection of 4-byte UTF-8 a character may lie outside the basic
  // plane: two UTF-16 units.
  TMySQLConnection* connection = FCommand != nullptr ? FCommand->FConnection : nullptr;
  return GetUseUnicode() && connection != nullptr && connection->DBCharLength() >= 4;
}

// Turns the byte length reported by the server into L, the length used to pick the type, and K,
// the column's length in characters. Both come back as plain casts and may be negative for very
// long columns; the caller corrects that with NonNegative.
void TMySQLRecordSet::GetFieldLengthInChars(const TMYSQL_FIELD& MyField,
                                            const std::u16string& Name, TMyParser& Parser,
                                            bool IsShow, bool OldDescribe, int32_t& L,
                                            int32_t& K) {
  const TMySqlFieldType type = MyField.MyType;
  const bool binaryCharset = MyField.CharsetNr == BinaryCharsetNr;
  // Text whose length has to be divided by the character width. Binary columns, SHOW results and
  // columns of 1023 bytes without an original table are left out and keep their byte length.
  const bool textLike =
      IsOneOf(type, {FIELD_TYPE_NULL, FIELD_TYPE_VARCHAR, FIELD_TYPE_JSON, FIELD_TYPE_ENUM,
                     FIELD_TYPE_SET, FIELD_TYPE_TINY_BLOB, FIELD_TYPE_MEDIUM_BLOB,
                     FIELD_TYPE_LONG_BLOB, FIELD_TYPE_BLOB, FIELD_TYPE_VAR_STRING,
                     FIELD_TYPE_STRING, FIELD_TYPE_GEOMETRY}) &&
      !binaryCharset && !IsShow && !(MyField.OrgTable.empty() && MyField.LengthInBytes == 1023);
  const bool dateLike = IsOneOf(type, {FIELD_TYPE_TIMESTAMP, FIELD_TYPE_DATE, FIELD_TYPE_TIME,
                                       FIELD_TYPE_DATETIME}) &&
                        !binaryCharset;
  TMySQLConnection* connection = FCommand != nullptr ? FCommand->FConnection : nullptr;
  // At least 1, so the divisions below work when there is no connection or its character width is
  // not known.
  const uint32_t width =
      connection != nullptr && connection->DBCharLength() > 0 ? connection->DBCharLength() : 1;
  const uint32_t bytes = MyField.LengthInBytes;
  // With Unicode, a VARCHAR(50) over a 4-byte character set arrives as 200 bytes, and both lengths
  // become 50. Without it, and with no transcoding, L stays 200 and K is 50.
  if ((textLike && GetUseUnicode()) || dateLike) {
    L = K = static_cast<int32_t>(bytes / width);
  } else if (textLike && ResultsTranscodePage() != 0) {
    // Text of the session's results set, converted into the ANSI code page.
    K = static_cast<int32_t>(bytes / width);
    // Multiplied in 64 bits and capped, because the product of a long column and several bytes a
    // character can exceed int32_t.
    L = static_cast<int32_t>(std::min<int64_t>(int64_t{K} * AnsiMaxCharBytes(), INT32_MAX));
  } else {
    L = static_cast<int32_t>(bytes);
    K = textLike ? static_cast<int32_t>(bytes / width) : static_cast<int32_t>(bytes);
  }

  if (IsShow) {
    // Columns of SHOW results whose reported lengths are too short.
    Parser.ToBegin();
    const std::u16string name = LowerCase(Name);
    // The search goes on from where the last one ended, so two calls in a row require the words in
    // that order, such as SLAVE and then STATUS. The corrections below change L and leave K as
    // reported.
    auto follows = [&Parser](int32_t code) { return Parser.ToLexem(code) == code; };
    const int32_t major = GetServerPrimaryVer(), minor = GetServerMinorVer();
    if (name == u"status") {
      // A length of 65535 is above what a string field carries, so DetectFieldType makes a text
      // column of this length a memo.
      if (L <= 10 && follows(lxSTATUS)) L = 65535;
    } else if (name == u"privilege" || name == u"context") {
      if (L < 30 && follows(lxPRIVILEGES)) L = 40;
    } else if (name == u"state" || name == u"command") {
      if (follows(lxPROCESSLIST)) L *= 3;
    } else if (name == u"slave_io_state") {
      if (L < 80 && follows(lxSLAVE) && follows(lxSTATUS)) L = 80;
    } else if (name == u"slave_io_running" || name == u"slave_sql_running") {
      if (L < 3 && follows(lxSLAVE) && follows(lxSTATUS)) L *= 3;
    } else if (name == u"last_error" || name == u"last_io_error" || name == u"last_sql_error") {
      if (L < 80 && follows(lxSLAVE) && follows(lxSTATUS)) L = 2048;
    } else if (name == u"create table") {
      if (((major == 4 && minor == 0) || major == 5) && follows(lxCREATE)) L = 65535;
    } else if (name == u"create procedure" || name == u"create function") {
      if (major == 5 && follows(lxCREATE)) L = 65535;
    } else if (name == u"user") {
      if (major == 5 && GetServerReleaseVer() > 51) L = 16;
    } else if (name == u"host") {
      if (major == 5 && GetServerReleaseVer() > 51) L = 60;
    }
    if (major == 5 && minor == 0) {
      // The checks by column name may have moved the parser past ENGINES, so the search starts
      // over. This correction applies on top of theirs: a length of 10 becomes 31.
      Parser.ToBegin();
      if (follows(lxENGINES)) L = L * 3 + 1;
    }
  }
  if (OldDescribe && LowerCase(Name) == u"type") L = 65534;
}

// Works in stages, each reading the DataType the one before left: the basic type, promotion of
// long text to memo, the subtype, the move of long values to the heap, then length and scale.
// Changing their order changes the results; the in-record types, for instance, must be settled
// before their lengths are computed.
void TMySQLRecordSet::DetectFieldType(uint16_t DBType, int32_t DBLength, int32_t DBScale,
                                      uint32_t ConvLength, const std::u16string& TableName,
                                      uint16_t& DataType, uint16_t& SubDataType, int32_t& Length,
                                      int32_t& Scale, bool& Fixed) {
  Length = 0;
  Scale = 0;
  SubDataType = 0;
  Fixed = false;
  // This test and the next one compare ranges, so they depend on the order in which the my...
  // constants are declared.
  const bool largeType = (DBType >= myTinyblob && DBType <= myText) ||
                         (DBType >= myLongblob && DBType <= myJSON);
  const bool numberOrDate = DBType >= myBit && DBType <= myYear;
  TMySQLConnection* connection = FCommand != nullptr ? FCommand->FConnection : nullptr;
  // FFieldsAsString turns columns into strings except for the large types, which go through the
  // normal conversion. FNumberFieldsAsString does so for numbers and dates alone.
  if (FFieldsAsString && !largeType) {
    DataType = dcAnsiText;
  } else if (FNumberFieldsAsString && numberOrDate) {
    DataType = dcAnsiText;
  } else {
    // Either the command or its connection can switch BCD on; a false on one side does not
    // override a true on the other.
    const bool enableBCD = (FCommand != nullptr && FCommand->EnableBCD()) ||
                           (connection != nullptr && connection->EnableBCD());
    const bool enableFMTBCD = (FCommand != nullptr && FCommand->EnableFMTBCD()) ||
                              (connection != nullptr && connection->EnableFMTBCD());
    const bool checkPrecision = connection != nullptr && connection->FCheckPrecision;
    ConvertMySQLTypeToInternalFormat(DBType, ConvLength, DBScale, FEnableBoolean,
                                     GetOptimizedBigInt(), FBinaryAsString, GetUseUnicode(),
                                     enableBCD, enableFMTBCD, checkPrecision, GetIsServer41(),
                                     DataType, Fixed);
  }
  // A computed VARCHAR of the greatest length holds long texts.
  if ((DBType == myVarchar || DBType == myVarbinary) && ConvLength == 65535 &&
      TableName.empty())
    DataType = DBType == myVarbinary ? dcBlob : (GetUseUnicode() ? dcWideMemo : dcMemo);
  // Without long strings the limit is 255: a text of length 255 remains a string field and one of
  // 256 becomes a memo.
  if (!FLongStrings && DBLength >= 256) {
    if (DataType == dcAnsiText) DataType = dcMemo;
    if (DataType == dcWideText) DataType = dcWideMemo;
  }
  // A column that holds more than a string field carries is a memo as well:
  // a string field would cut its values.
  if (DataType == dcAnsiText) {
    // With UseUnicode and 3 bytes a character, a length of 10922 gives 32766 bytes and still fits,
    // while 10923 gives 32769 and becomes a memo.
    int64_t bytes = DBLength;
    if (GetUseUnicode()) bytes *= AnsiMaxCharBytes();
    if (bytes > MaxStringFieldBytes) DataType = dcMemo;
  } else if (DataType == dcWideText) {
    // With two units a character, a length of 16382 gives 32764 units and still fits; 16383
    // becomes a memo.
    int64_t units = DBLength;
    if (HasSupplementaryChars()) units *= 2;
    if (units > MaxStringFieldUnits) DataType = dcWideMemo;
  }
  // A text column of no length (a parameter's column, which a prepare
  // describes before the value is known) holds texts of any length:
  // nothing to pad them to.
  if (DBLength == 0 && (DataType == dcAnsiText || DataType == dcWideText)) Fixed = false;
  // Set ahead of the switch, which replaces it for the types listed there.
  if (Fixed) SubDataType = 5;
  // Records the server's type more exactly than DataType does, also where the string switches have
  // turned the column into text. Types not listed keep the value set above.
  switch (DBType) {
    case myTinyUnsigned: SubDataType = dcUInt8; break;
    case mySmallUnsigned: SubDataType = dcUInt16; break;
    case myMedium: SubDataType = dtMediumInt; break;
    case myMediumUnsigned: SubDataType = dtMediumIntUnsigned; break;
    case myInt: SubDataType = dcInt32; break;
    case myIntUnsigned: SubDataType = dcUInt32; break;
    case myBigint: SubDataType = dcInt64; break;
    case myBigintUnsigned: SubDataType = dcUInt64; break;
    case myFloat: SubDataType = dcSingle; break;
    case myDouble: SubDataType = dcDouble; break;
    case myTimestamp: SubDataType = dcSqlTimeStamp; break;
    case myYear: SubDataType = DBLength == 2 ? dtYear2 : dtYear4; break;
    case myTinyblob:
    case myTinytext: SubDataType = dtTinyBlob; break;
    case myBlob:
    case myText: SubDataType = dtBlob; break;
    case myEnum: SubDataType = dtEnum; break;
    case mySet: SubDataType = dtSet; break;
    case myMediumblob:
    case myMediumtext: SubDataType = dtMediumBlob; break;
    default: break;
  }
  // Text longer than an in-record slot's 16-bit length counts goes to the
  // heap as well, where it is kept whole.
  int64_t units = DBLength;
  // Widened to 64 bits before multiplying, so that long columns do not overflow ahead of the
  // comparison with 65535.
  if (GetUseUnicode() && DataType == dcAnsiText) units *= AnsiMaxCharBytes();
  if (DataType == dcWideText && HasSupplementaryChars()) units *= 2;
  // Three cases go to the heap: lengths from 32 on unless flat buffers are in use, columns of no
  // stated length, and text too long for a 16-bit count. Memos and numbers pass through the switch
  // unchanged.
  if ((!FFlatBuffers && DBLength >= 32) || DBLength == 0 ||
      ((DataType == dcAnsiText || DataType == dcWideText) && units > 65535)) {
    switch (DataType) {
      case dcAnsiText: DataType = dcAnsiTextRef; break;
      case dcWideText: DataType = dcWideTextRef; break;
      case dcFixedBytes:
      case dcVarBytes:
        // The original byte type moves into SubDataType before DataType is overwritten, so fixed
        // and variable bytes can still be told apart.
        SubDataType = DataType;
        DataType = dcVarBytesRef;
        break;
      default: break;
    }
  }
  // Blobs and memos have no fixed limit and keep the length 0 set at the start.
  if (DataType != dcBlob && DataType != dcMemo && DataType != dcWideMemo) Length = DBLength;
  // UTF-16 text counts units: a full column of characters outside the basic
  // plane takes two a character.
  if ((DataType == dcWideText || DataType == dcWideTextRef) && HasSupplementaryChars())
    Length = static_cast<int32_t>(std::min<int64_t>(2 * int64_t{DBLength}, 65535));
  // With UseUnicode 8-bit text comes as UTF-8 and is kept in the ANSI code
  // page, where a character may take several bytes: its length counts them.
  if ((DataType == dcAnsiText || DataType == dcAnsiTextRef) && GetUseUnicode())
    Length = static_cast<int32_t>(
        std::min<int64_t>(int64_t{DBLength} * AnsiMaxCharBytes(), 65535));
  // The widths leave room for the sign: "-128" takes 4 characters, "-2147483648" takes 11 and
  // "-9223372036854775808" takes 20.
  if (DataType == dcAnsiText && (FNumberFieldsAsString || FFieldsAsString)) {
    // The display width of the number.
    switch (DBType) {
      case myTiny:
      case myTinyUnsigned: Length = 4; break;
      case mySmall:
      case mySmallUnsigned: Length = 6; break;
      case myMedium:
      case myMediumUnsigned: Length = 9; break;
      case myInt:
      case myIntUnsigned: Length = 11; break;
      case myBigint:
      case myBigintUnsigned: Length = 20; break;
      case myFloat: Length = 24; break;
      case myDouble: Length = 34; break;
      // With FNumberFieldsAsString, DescribeFieldDesc did not take the sign and the point off, so
      // the length is right as it is. Otherwise 10 digits with 2 decimals need 12 characters.
      case myDecimal:
        // DBLength counts digits only: room for the sign and the point.
        if (!FNumberFieldsAsString) Length = DBLength + (DBScale > 0 ? 2 : 1);
        break;
      default: break;
    }
  }
  // Types not listed here keep the scale 0, whatever the server reported.
  switch (DataType) {
    case dcSingle:
    case dcDouble:
    case dcCurrency:
      Scale = DBScale;
      break;
    case dcFmtBcd:
      Scale = DBScale;
      if (Length > 64) Length = 64;
      break;
    case dcDate:
    case dcTime:
    case dcDateTime:
      if (IsFractionSupported()) Scale = DBScale;
      break;
    case dcAnsiTextRef:
    case dcWideTextRef:
      // Heap text with no stated length gets a large limit in place of 0, except for myAnyText,
      // where 0 is kept.
      if (Length == 0 && DBType != myAnyText) Length = 65530;
      break;
    default: break;
  }
}

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------

int32_t TMySQLRecordSet::GetSQLObjectIndex(const std::u16string& ObjName, bool& IsAlias) {
  // Completes the name with the connection's current database where needed and looks among the
  // table names first, then among the aliases. A real name thus wins over an equal alias. Returns
  // -1 when nothing matches or there is no connection.
  IsAlias = false;
  TMySQLConnection* connection = FCommand != nullptr ? FCommand->FConnection : nullptr;
  if (connection == nullptr) return -1;
  std::u16string dataBase, objName;
  MySQLInfo().SplitObjectName(ObjName, dataBase, objName);
  const std::u16string name =
      GenerateTableName(MySQLInfo().NormalizeName(dataBase, false, true),
                        MySQLInfo().NormalizeName(objName, false, true), connection->FDatabase);
  int32_t index = FTablesInfo->IndexByName(name);
  if (index >= 0) return index;
  index = FTablesInfo->IndexByAlias(name);
  IsAlias = index >= 0;
  return index;
}

int32_t TMySQLRecordSet::GetSQLObjectIndex(const std::u16string& ObjName) {
  bool isAlias;
  return GetSQLObjectIndex(ObjName, isAlias);
}

// Returns the index of the entry with this name or alias, adding one if there is none. IsView
// applies to a new entry; an existing one keeps its own setting.
int32_t TMySQLRecordSet::AddSQLObjectIfNeed(const std::u16string& SQLObjName, bool IsView) {
  const std::u16string name = MySQLInfo().NormalizeName(SQLObjName, false, false);
  int32_t index = GetSQLObjectIndex(name);
  if (index < 0) {
    TNxTableInfo* info = FTablesInfo->Add();
    info->SetTableName(name);
    info->SetIsView(IsView);
    // Add puts the new entry at the end of the list, so the last index is its own.
    index = FTablesInfo->Count() - 1;
  }
  return index;
}

// Brings the table entries made from the columns into line with the tables written in the query:
// it sets real names, aliases and full names, and adds tables from which no column was selected.
void TMySQLRecordSet::FillTablesAliases(TMyParser& Parser) {
  const bool omitBlank = Parser.OmitBlank();
  // The FROM readers compare neighbouring tokens, and a blank between a name and its alias would
  // break that. The callers pass a parser that keeps blanks, so the old setting is put back on
  // leaving.
  Parser.SetOmitBlank(true);
  // A destructor does the restoring, which covers the early return for DESCRIBE and exceptions as
  // well.
  struct TRestore {
    TMyParser& P;
    bool Value;
    ~TRestore() { P.SetOmitBlank(Value); }
  } restore{Parser, omitBlank};

  Parser.ToBegin();
  const bool isHandler = FUseHandler && Parser.ToLexem(lxHANDLER) == lxHANDLER;
  std::vector<TTableRef> refs;
  if (isHandler) {
    // HANDLER t ... [AS alias]
    TTableRef ref;
    if (Parser.GetNextToken() == TokenIdent) {
      ref.Name = Parser.Lexem();
      if (Parser.ToLexem(lxAS) == lxAS && Parser.GetNextToken() == TokenIdent)
        ref.Alias = Parser.Lexem();
      refs.push_back(std::move(ref));
    }
  } else {
    Parser.ToBegin();
    if (Parser.ToLexem(lxSELECT) != lxSELECT) {
      Parser.ToBegin();
      const int32_t code = Parser.ToLexem({lxSHOW, lxDESC, lxDESCRIBE}, false);
      if (code == lxDESC || code == lxDESCRIBE ||
          (code == lxSHOW && Parser.ToLexem(lxCOLUMNS) == lxCOLUMNS)) {
        // DESCRIBE and SHOW COLUMNS have no FROM list of a query to read. Their "Type" column is
        // widened to 256, which is also the length at which DetectFieldType makes memos when long
        // strings are off.
        if (auto* type = FFields->FindField(u"Type")) {
          type->SetLength(256);
          if (!FLongStrings) type->SetDataType(dcMemo);
          // The slot follows the new length.
          type->SetSize(MetaClass().GetBufferSize(type->DataType(), type->Length()));
        }
        return;
      }
    }
    Parser.ToBegin();
    ReadQuery(Parser, false, refs);
  }

  for (const TTableRef& ref : refs) {
    std::u16string dataBase, objName;
    MySQLInfo().SplitObjectName(ref.Name, dataBase, objName);
    const std::u16string tableName =
        MySQLInfo().QuoteIfNeed(MySQLInfo().NormalizeName(objName, false, true));
    if (tableName.empty()) DatabaseError(STableNameEmpty);
    TNxTableInfo* entry = nullptr;
    if (!ref.Alias.empty()) {
      // An alias identifies the entry more surely than the name, as a table joined to itself
      // appears once per alias. The entry is added if no column mentioned it.
      entry = FTablesInfo->GetItem(AddSQLObjectIfNeed(ref.Alias, false));
      entry->SetTableName(tableName);
      entry->SetTableAlias(MySQLInfo().NormalizeName(ref.Alias, false, false));
    } else {
      const int32_t index = GetSQLObjectIndex(ref.Name);
      if (index >= 0) {
        entry = FTablesInfo->GetItem(index);
        auto same = [](std::u16string_view a, std::u16string_view b) {
          return AnsiLowerCase(a) == AnsiLowerCase(b);
        };
        // Example: in "SELECT * FROM v", where v is a view of t, the columns gave the entry the
        // name t and the alias v. Name and alias differ, and the alias equals the name in the
        // query, so v is a view.
        if (!same(entry->TableName(), entry->TableAlias()) &&
            same(entry->TableAlias(), MySQLInfo().NormalizeName(ref.Name, false, false))) {
          // The columns name the view's base table: the view's own column
          // names are the ones to use.
          entry->SetIsView(true);
          // The base table may call a column differently from the view, and statements built
          // against the view need the view's name for it.
          for (int32_t i = 0; i < FFields->Count(); ++i) {
            auto* field = dynamic_cast<TNxFieldDesc*>(FFields->Items(i));
            if (field != nullptr && field->TableInfo() == entry) field->SetActualName(field->Name());
          }
        }
        // DescribeFieldDesc had filled the alias from the column data although the query gives
        // none. It is cleared after the view test above, which still needs it.
        entry->SetTableAlias(std::u16string());
      } else if (GetServerPrimaryVer() > 4) {
        entry = FTablesInfo->GetItem(AddSQLObjectIfNeed(tableName, true));
      }
    }
    // The full name keeps the database the query wrote, which the table name set above has lost.
    if (entry != nullptr) entry->SetTableNameFull(MySQLInfo().NormalizeName(ref.Name, false, false));
  }
  // Entries that no reference matched fall back to their table name, so none is left with an empty
  // full name unless the table name is empty too.
  for (int32_t i = 0; i < FTablesInfo->Count(); ++i) {
    TNxTableInfo* entry = FTablesInfo->GetItem(i);
    if (entry->TableNameFull().empty()) entry->SetTableNameFull(entry->TableName());
  }
}

// ---------------------------------------------------------------------------
// Key, data, identity and timestamp fields
// ---------------------------------------------------------------------------

void TMySQLRecordSet::FillKeyFieldDescs(TFieldDescArray& KeyFieldDescs, bool ForceUseAllFields) {
  // Collects the key fields of the updating table, or of any table when ForceUseAllFields is set.
  // If a primary key field is among them, the others are dropped: with a primary id and a unique
  // code selected, the result is id alone.
  KeyFieldDescs.clear();
  const TNxTableInfo* updating = GetUpdatingTableInfo();
  bool anyPrimary = false;
  for (int32_t i = 0; i < FFields->Count(); ++i) {
    auto* field = dynamic_cast<TMySQLFieldDesc*>(FFields->Items(i));
    if (field == nullptr || field->FieldDescKind() != fdkData || !field->IsKey()) continue;
    // Fields without a table count as belonging to the updating table, unless FSetFieldsReadOnly
    // is set.
    if (!ForceUseAllFields &&
        !((updating != nullptr && field->TableInfo() == updating) ||
          (field->TableInfo() == nullptr && !FSetFieldsReadOnly)))
      continue;
    KeyFieldDescs.push_back(field);
    anyPrimary = anyPrimary || field->IsPrimaryKey();
  }
  // Without a primary key the fields of the other indexes remain as the key.
  if (!anyPrimary) return;
  // The cast below needs no check, since the list was filled with TMySQLFieldDesc objects above.
  TFieldDescArray primary;
  for (TFieldDesc* field : KeyFieldDescs)
    if (static_cast<TMySQLFieldDesc*>(field)->IsPrimaryKey()) primary.push_back(field);
  KeyFieldDescs.swap(primary);
}

// Applies the same choice of table as FillKeyFieldDescs, but to fields that can be written.
void TMySQLRecordSet::FillDataFieldDescs(TFieldDescArray& DataFieldDescs, bool ForceUseAllFields) {
  DataFieldDescs.clear();
  const TNxTableInfo* updating = GetUpdatingTableInfo();
  for (int32_t i = 0; i < FFields->Count(); ++i) {
    auto* field = dynamic_cast<TMySQLFieldDesc*>(FFields->Items(i));
    if (field == nullptr || field->FieldDescKind() != fdkData || !field->Updateable() ||
        field->ReadOnly())
      continue;
    if (ForceUseAllFields || (updating != nullptr && field->TableInfo() == updating) ||
        (field->TableInfo() == nullptr && !FSetFieldsReadOnly))
      DataFieldDescs.push_back(field);
  }
}

// Finds the auto-increment field of the updating table and whether it shares the primary key with
// other selected columns. With no updating table both members stay reset, so nothing from an
// earlier query remains.
void TMySQLRecordSet::DetectIdentityField() {
  FIdentityField = nullptr;
  FIdentityIsPartOfComplexPK = false;
  const TNxTableInfo* updating = GetUpdatingTableInfo();
  if (updating == nullptr) return;
  int32_t primaryCount = 0;
  for (int32_t i = 0; i < FFields->Count(); ++i) {
    auto* field = dynamic_cast<TMySQLFieldDesc*>(FFields->Items(i));
    if (field == nullptr || field->FieldDescKind() != fdkData || field->TableInfo() != updating)
      continue;
    // The same column selected twice counts once.
    if (FIdentityField != nullptr && field->ActualName() == FIdentityField->ActualName()) continue;
    // With an auto-increment id and a shop column that form the primary key together, the count
    // reaches 2 and the identity is marked as part of a complex key.
    if (field->IsAutoIncrement()) FIdentityField = field;
    if (field->IsPrimaryKey()) ++primaryCount;
  }
  FIdentityIsPartOfComplexPK = FIdentityField != nullptr && primaryCount > 1;
}

// The field was stored in the table entry by DescribeFieldDesc. The result is null when there is
// no updating table or it has no such field.
TMySQLFieldDesc* TMySQLRecordSet::GetTimestampField() const {
  const auto* updating = static_cast<const TMyTableInfo*>(GetUpdatingTableInfo());
  return updating != nullptr ? updating->FTimestampField : nullptr;
}

bool TMySQLRecordSet::CanUseAllKeyFields() {
  return FUpdatingTableInfoIdx < 0 || FFullRefresh;
}

// From server version 5 on, a DECIMAL column held as a double is reported as currency. Other
// fields keep their type.
uint16_t TMySQLRecordSet::GetCorrectedDataType(const TFieldDesc* Field) {
  const auto* field = dynamic_cast<const TMySQLFieldDesc*>(Field);
  NX_ASSERT(field != nullptr, SMyClassesUnit);
  if (field->DataType() == dcDouble &&
      (field->MySQLType() == FIELD_TYPE_DECIMAL || field->MySQLType() == FIELD_TYPE_NEWDECIMAL) &&
      GetServerPrimaryVer() >= 5)
    return dcCurrency;
  return field->DataType();
}

// ---------------------------------------------------------------------------
// Re-initialisation
// ---------------------------------------------------------------------------

bool TMySQLRecordSet::RequiredReInitFields() {
  // Compares the current result of a stored procedure with the number of value lengths in use: 3
  // lengths against 4 columns require new fields. An empty FValueLens gives nothing to compare and
  // answers false.
  if (FCommand == nullptr || !FCommand->FStoredProc || FCommand->FSQLResult == nullptr) return false;
  const uint32_t count = MyConnection()->FMySQLAPI->mysql_num_fields(FCommand->FSQLResult);
  return !FValueLens.empty() && FValueLens.size() != count;
}

// Tells whether the descriptions still fit the result about to be fetched. The cheap tests come
// first, and the columns are compared one by one just for a prepared command.
bool TMySQLRecordSet::NeedInitFieldsOnFetch() {
  if (TNxRecordSet::NeedInitFieldsOnFetch()) return true;
  if (FCommand->FSQLResult == nullptr) return false;
  // A further result set of the execution has columns of its own, also
  // for a command prepared by the application that runs as text (a
  // procedure call of the embedded server).
  if (FCommand->FOpenNext) return true;
  if (!GetPrepared()) return false;
  TMySQLAPI& api = *MyConnection()->FMySQLAPI;
  const uint32_t count = api.mysql_num_fields(FCommand->FSQLResult);
  for (int32_t i = 0; i < FFields->Count(); ++i) {
    auto* field = dynamic_cast<TMySQLFieldDesc*>(FFields->Items(i));
    if (field == nullptr || field->FieldDescKind() != fdkData || field->ActualFieldNo() == -1 ||
        field->FieldNo() > count)
      continue;
    // FieldNo counts from 1, and the check above has kept it within the column count, so the index
    // passed here is valid.
    TMYSQL_FIELD column =
        api._mysql_fetch_field_direct(FCommand->FSQLResult, field->FieldNo() - 1u, GetUseUnicode());
    // The execution reports the columns again: one computed from a
    // parameter may now be longer, or of another type or character set,
    // than the prepare described it.
    if (column.MyType != field->MySQLType() || column.LengthInBytes != field->FMyLengthInBytes ||
        column.CharsetNr != field->FMyCharsetNr)
      return true;
  }
  return false;
}

void TMySQLRecordSet::ExplicitInitFields() {
  // Read before the base method runs, since describing the fields can change the cursor state.
  const bool wasPrepared = FCommand->GetCursorState() <= csPrepared;
  // A command that had not gone beyond the prepared state returns to inactive with its type
  // unknown, so the next use determines the type again. One that was already further along is left
  // as it is. Runs on success and on failure.
  auto after = [&] {
    if (!wasPrepared) return;
    FCommand->SetCursorState(csInactive);
    FCommand->SetCommandType(ctUnknown);
  };
  try {
    TNxRecordSet::ExplicitInitFields();
  } catch (...) {
    after();
    throw;
  }
  after();
}

}  // namespace nx
