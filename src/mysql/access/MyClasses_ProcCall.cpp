// Calls of stored procedures and functions: the routine's parameter list
// read from the server, its parameter descriptions, and the call text with
// inputs as markers and outputs through session variables.
#include <optional>

#include "mysql/access/MyClasses.h"

namespace nx {

namespace {

// The one server error that reading a routine treats as an answer: GetSPParams then asks for a
// function instead of a procedure.
constexpr uint32_t ER_SP_DOES_NOT_EXIST = 1305;

// Must mirror Encode below: both choose by IsUtf8, so a name read from the server can be sent back
// in the same encoding.
std::u16string Decode(const TMySQLConnection& Connection, const std::string& Value) {
  return Connection.IsUtf8() ? CodePageToUnicode(CP_UTF8, Value) : AnsiToUnicode(Value);
}

std::string Encode(const TMySQLConnection& Connection, const std::u16string& Value) {
  return Connection.IsUtf8() ? UnicodeToCodePage(CP_UTF8, Value) : UnicodeToAnsi(Value);
}

// The name unquoted, then written as one identifier (quoted only when it
// needs it).
std::u16string AsIdentifier(std::u16string_view Name) {
  const std::u16string name = MySQLInfo().NormalizeName(Name, false, true);
  // No name is still one identifier: the server then names the fault.
  if (name.empty()) return u"``";
  return MySQLInfo().QuoteIfNeed(name);
}

// Database and routine of a possibly qualified routine name, each as one
// identifier, joined by ".".
std::u16string RoutineIdentifier(std::u16string_view Name) {
  // The name is split before it is quoted. Quoting it whole would make the dot part of one
  // identifier.
  std::u16string dataBase, objName;
  MySQLInfo().SplitObjectName(Name, dataBase, objName);
  std::u16string result = AsIdentifier(objName);
  if (!dataBase.empty()) result = AsIdentifier(dataBase) + u"." + result;
  return result;
}

// substr cuts at the end of s, so a text shorter than the prefix compares unequal and does not
// throw.
bool StartsWith(std::u16string_view s, std::u16string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

using TTextRow = std::vector<std::optional<std::u16string>>;

// The first Columns values of the first row of a statement's result, read
// and decoded; the rest of the result is discarded. A server error
// numbered Accept is handed back in Errno instead of raised.
std::optional<TTextRow> FirstRow(TMySQLConnection& Connection, const std::u16string& SQL,
                                 uint32_t Columns, uint32_t Accept, uint32_t& Errno) {
  // Cleared first, since GetSPParams passes the same variable to successive calls and tests it
  // after each one.
  Errno = 0;
  TMySQLAPI& api = *Connection.MySQLAPI();
  PMYSQL mysql = Connection.MySQL();
  // Held until the function leaves, by return or by exception. Rows are fetched from the server
  // one at a time, and another statement in between would break the exchange.
  Connection.Lock();
  struct TUnlock {
    TMySQLConnection& C;
    ~TUnlock() { C.Release(); }
  } unlock{Connection};

  std::string sql = Encode(Connection, SQL);
  if (api.mysql_real_query(mysql, sql.data(), static_cast<uint32_t>(sql.size())) != 0) {
    // An Accept of 0 means that no error is accepted. The accepted case returns no row, so the
    // caller has to look at Errno to tell it from an empty result.
    uint32_t code = api.mysql_errno(mysql);
    if (Accept != 0 && code == Accept) {
      Errno = code;
      return std::nullopt;
    }
    Connection.MySQLError();
  }
  // Null here means either a failure or a statement that has no result set. Check comes first to
  // raise the failure, so the null test after it sees the second case alone.
  PMYSQL_RES res = api.mysql_use_result(mysql);
  Connection.Check();
  if (res == nullptr) return std::nullopt;
  std::optional<TTextRow> row;
  try {
    if (PMYSQL_ROW r = api.mysql_fetch_row(res)) {
      row.emplace();
      // Columns must not exceed what the statement selects: it is not compared with the result's
      // own column count.
      for (uint32_t i = 0; i < Columns; ++i) {
        if (api._mysql_fetch_value_is_null(r, i))
          row->emplace_back(std::nullopt);
        else
          row->emplace_back(Decode(Connection, api._mysql_fetch_value_str(r, i)));
      }
      // An unbuffered result has to be read to its end before the connection can take another
      // statement. Reading on also brings out an error that arrives after the first row.
      while (api.mysql_fetch_row(res) != nullptr) {
      }
    }
    // A null row marks both the end of the data and a failed fetch; this check tells them apart.
    Connection.Check();
  } catch (...) {
    api.mysql_free_result(res);
    throw;
  }
  api.mysql_free_result(res);
  return row;
}

// A NULL value and an index past the end of the row both give an empty string, so callers cannot
// tell them from empty text.
std::u16string ValueOrEmpty(const TTextRow& Row, size_t Index) {
  return Index < Row.size() && Row[Index] ? *Row[Index] : std::u16string();
}

// The data-type code of a parameter's declared type.
uint16_t ParamDataType(const TParamInfo& Info, std::u16string_view Type, bool EnableBoolean,
                       const std::u16string& Text) {
  auto is = [&](std::initializer_list<const char16_t*> names) {
    for (const char16_t* n : names)
      if (Type == n) return true;
    return false;
  };
  // BIT(1) is a Boolean, while BIT(8) is a number and needs the room of dcInt64.
  if (is({u"BIT"})) return Info.Size > 1 ? dcInt64 : dcBoolean;
  // TINYINT(1) becomes a Boolean only where the command enables that; TINYINT(4) stays a number.
  // Unsigned values reach 255, past the 127 of dcInt8, hence dcInt16.
  if (is({u"TINYINT", u"BOOL", u"BOOLEAN"})) {
    if (EnableBoolean && Info.Size == 1) return dcBoolean;
    return Info.Unsigned ? dcInt16 : dcInt8;
  }
  // Unsigned types move up to the next signed type that holds their range: 65535 needs dcInt32.
  // MEDIUMINT needs no such step, as its unsigned maximum of 16777215 fits dcInt32. An unsigned
  // BIGINT can exceed dcInt64, so it travels as dcFmtBcd.
  if (is({u"SMALLINT"})) return Info.Unsigned ? dcInt32 : dcInt16;
  if (is({u"MEDIUMINT"})) return dcInt32;
  if (is({u"INT", u"INTEGER"})) return Info.Unsigned ? dcInt64 : dcInt32;
  if (is({u"BIGINT"})) return Info.Unsigned ? dcFmtBcd : dcInt64;
  if (is({u"DOUBLE", u"FLOAT"})) return dcDouble;
  if (is({u"DECIMAL", u"NUMERIC"})) return dcFmtBcd;
  // Text and memo types are given as their Ansi codes here; DescribeParams turns them into the
  // wide ones when the connection uses Unicode.
  if (is({u"CHAR", u"NCHAR", u"VARCHAR", u"NVARCHAR", u"VARCHARACTER", u"ENUM", u"SET"}))
    return dcAnsiText;
  if (is({u"DATE"})) return dcDate;
  if (is({u"TIME"})) return dcTime;
  if (is({u"TIMESTAMP", u"DATETIME"})) return dcDateTime;
  if (is({u"YEAR"})) return dcUInt16;
  if (is({u"BINARY"})) return dcFixedBytes;
  if (is({u"VARBINARY"})) return dcVarBytes;
  if (is({u"TINYBLOB", u"BLOB", u"MEDIUMBLOB", u"LONGBLOB", u"GEOMETRY", u"POINT", u"LINESTRING",
          u"POLYGON", u"GEOMETRYCOLLECTION", u"MULTIPOINT", u"MULTILINESTRING", u"MULTIPOLYGON"}))
    return dcBlob;
  if (is({u"TINYTEXT", u"TEXT", u"MEDIUMTEXT", u"LONGTEXT", u"JSON"})) return dcMemo;
  throw Exception(std::string(SUnknownColumnType) + "\"" + UnicodeToAnsi(Type) + "\" in \"" +
                  UnicodeToAnsi(Text) + "\"");
}

// The select item of an output variable V, before its alias.
std::u16string OutputSelectItem(const TParamInfo& Info, const std::u16string& V) {
  // A session variable keeps only a general kind of value, not the declared type of the parameter.
  // The casts restore that type, so the client receives a typed column and not whatever the
  // variable happened to hold.
  const std::u16string& t = Info.ParamType;
  if (t == u"TINYINT" || t == u"SMALLINT" || t == u"MEDIUMINT" || t == u"INT" || t == u"INTEGER" ||
      t == u"BIGINT")
    return u"CAST(" + V + (Info.Unsigned ? u" AS UNSIGNED)" : u" AS SIGNED)");
  // BIT(n) with n above 1 comes back as a number, not as its bytes.
  if (t == u"YEAR" || (t == u"BIT" && Info.Size > 1)) return u"CAST(" + V + u" AS UNSIGNED)";
  if (t == u"DATE") return u"CAST(" + V + u" AS DATE)";
  // A time or date-time declared with fractions of a second is cast to as
  // many digits: a plain cast would cut them.
  const std::u16string digits =
      Info.Size > 0 && Info.Size <= 6 ? u"(" + AnsiToUnicode(std::to_string(Info.Size)) + u")"
                                      : std::u16string();
  // TIME(3) gives TIME(3) in the cast. A size of 0, or one outside 1 to 6, adds no digits.
  if (t == u"TIME") return u"CAST(" + V + u" AS TIME" + digits + u")";
  if (t == u"DATETIME") return u"CAST(" + V + u" AS DATETIME" + digits + u")";
  if (t == u"TINYBLOB" || t == u"BLOB" || t == u"MEDIUMBLOB" || t == u"LONGBLOB")
    return u"CAST(" + V + u" AS BINARY)";
  // Tested by prefix because DescribeParams has already added the arguments to the type:
  // DECIMAL(10,2) is cast to exactly that, which keeps its two decimals.
  if (StartsWith(t, u"DECIMAL") || StartsWith(t, u"NUMERIC"))
    return u"CAST(" + V + u" AS " + t + u")";
  // The remaining types, text among them, are selected as they are. So is a parameter without a
  // description, whose type is empty.
  return V;
}

}  // namespace

// ---------------------------------------------------------------------------
// The CREATE text
// ---------------------------------------------------------------------------

TMyParamBlockResult ParseRoutineCreateText(const std::u16string& CreateText) {
  // The text is read twice: first for the return type, then from the start for the parameter list.
  // The position of RETURNS found by the first pass limits the second. A part that is not found
  // stays empty.
  TMyParamBlockResult result;
  auto parser = NewParser<TMyParser>(CreateText);
  parser->SetOmitBlank(true);
  parser->SetOmitComment(true);

  // The return type, and where it stands.
  int64_t returnsPos = -1;
  while (int32_t code = parser->GetNextToken()) {
    if (code != TokenIdent || UpperCase(parser->Lexem()) != u"RETURNS") continue;
    returnsPos = parser->PrevPos();
    if (parser->GetNextToken() != TokenIdent) break;
    // Only the type with its arguments and sign is kept. What follows, such as a character set or
    // DETERMINISTIC, is left out, because DescribeParams reads this text as a single type.
    result.Returns = UpperCase(parser->Lexem());
    code = parser->GetNextToken();
    if (code == lxLeftParen) {
      result.Returns += u'(';
      // Blanks count inside the parentheses, so the arguments are copied as written. For "int(10)
      // unsigned" the result is "INT(10) UNSIGNED", from which DescribeParams takes the size 10
      // and the sign.
      parser->SetOmitBlank(false);
      while ((code = parser->GetNextToken()) != TokenEnd && code != lxLeftParen) {
        result.Returns += parser->Lexem();
        if (code == lxRightParen) break;
      }
      parser->SetOmitBlank(true);
      code = parser->GetNextToken();
    }
    // The sign belongs to the type: an unsigned result keeps its range.
    if (code == TokenIdent && UpperCase(parser->Lexem()) == u"UNSIGNED")
      result.Returns += u" UNSIGNED";
    break;
  }

  // The parameter list: the first "(" after PROCEDURE or FUNCTION and the
  // routine's name, up to its matching ")".
  parser->ToBegin();
  // Everything ahead of the keyword, such as a DEFINER clause, is passed over, so a parenthesis
  // there is not taken for the list.
  int32_t code;
  do code = parser->GetNextToken();
  while (code != TokenEnd && code != lxPROCEDURE && code != lxFUNCTION);
  while (code != TokenEnd && code != lxLeftParen) code = parser->GetNextToken();
  if (code == TokenEnd) return result;
  int64_t start = parser->CurrPos();
  // A parenthesis after RETURNS belongs to the return type or the body, not to the parameters.
  if (returnsPos >= 0 && start > returnsPos) return result;
  // Depth counts the open parentheses. In "a DECIMAL(10,2), b INT" the inner one raises it to 2
  // and its closing one brings it back to 1, so the list goes on. A list that is not closed leaves
  // Params empty.
  int32_t depth = 1;
  while ((code = parser->GetNextToken()) != TokenEnd) {
    if (code == lxLeftParen) {
      ++depth;
    } else if (code == lxRightParen && --depth == 0) {
      // The parser stands just past the closing parenthesis, hence the minus 1. In "p(a INT)" the
      // start is 2 and the position 8, which gives five characters, "a INT".
      result.Params = CreateText.substr(static_cast<size_t>(start),
                                        static_cast<size_t>(parser->CurrPos() - 1 - start));
      break;
    }
  }
  return result;
}

// ---------------------------------------------------------------------------
// Reading the routine
// ---------------------------------------------------------------------------

void TMySQLCommand::GetSPParams(const std::u16string& Name, bool& IsFunction,
                                std::u16string& ParamList, std::u16string& Returns) {
  // Finds the routine's kind, parameter list and return type. The three outputs are cleared first,
  // so an early return leaves them as for a procedure without parameters.
  NX_ASSERT(FConnection != nullptr, SMyClassesUnit);
  IsFunction = false;
  ParamList.clear();
  Returns.clear();
  std::u16string dataBase, objName;
  MySQLInfo().SplitObjectName(Name, dataBase, objName);
  dataBase = MySQLInfo().NormalizeName(dataBase, false, true);
  objName = MySQLInfo().NormalizeName(objName, false, true);
  // An unqualified name is looked up in the connection's own database.
  if (dataBase.empty()) dataBase = FConnection->FDatabase;

  const int32_t major = FConnection->FServerPrimaryVer;
  // Servers 5.0.0 to 5.0.3 and the embedded server are read through the catalog table mysql.proc;
  // the others are asked for the CREATE text.
  const bool catalogTable = FConnection->FEmbedded ||
                            (major == 5 && FConnection->FServerMinorVer == 0 &&
                             FConnection->FServerReleaseVer <= 3);
  uint32_t errorCode = 0;
  if (catalogTable) {
    // Only an embedded server can get here with a version below 5, which has no stored routines.
    if (major < 5) return;
    const std::u16string head =
        u"SELECT type, returns, param_list FROM mysql.proc WHERE name = " +
        FConnection->EscapeAndQuoteWideStr(objName);
    const std::u16string db = FConnection->EscapeAndQuoteWideStr(dataBase);
    // The exact database name is tried first, so it wins where two databases differ only in case.
    // The comparison without case is the fallback.
    auto row = FirstRow(*FConnection, head + u" AND db = " + db, 3, 0, errorCode);
    if (!row)
      row = FirstRow(*FConnection, head + u" AND LOWER(db) = LOWER(" + db + u")", 3, 0, errorCode);
    if (!row) return;
    IsFunction = UpperCase(ValueOrEmpty(*row, 0)) == u"FUNCTION";
    Returns = ValueOrEmpty(*row, 1);
    ParamList = ValueOrEmpty(*row, 2);
    return;
  }

  const std::u16string routine = AsIdentifier(dataBase) + u"." + AsIdentifier(objName);
  // A procedure is tried first, so it is the one described where a function has the same name.
  auto row = FirstRow(*FConnection, u"SHOW CREATE PROCEDURE " + routine, 3,
                      ER_SP_DOES_NOT_EXIST, errorCode);
  if (errorCode == ER_SP_DOES_NOT_EXIST) {
    // No error is accepted this time: a name that is neither a procedure nor a function raises the
    // server's message.
    row = FirstRow(*FConnection, u"SHOW CREATE FUNCTION " + routine, 3, 0, errorCode);
    IsFunction = true;
  }
  // The CREATE text is the third column. The server gives NULL there to a user who may not see the
  // definition, and the lists then stay empty.
  if (!row || row->size() < 3 || !(*row)[2]) return;
  TMyParamBlockResult block = ParseRoutineCreateText(*(*row)[2]);
  ParamList = block.Params;
  Returns = block.Returns;
}

// ---------------------------------------------------------------------------
// Parameter descriptions
// ---------------------------------------------------------------------------

void TMySQLCommand::DescribeParams(const std::u16string& Text, bool IsResult,
                                   TParamInfos& ParamInfos, TParamDescs* Params) {
  auto parser = NewParser<TMyParser>(Text);
  parser->SetOmitBlank(true);
  parser->SetOmitComment(true);
  parser->SetUppered(false);  // names keep their case
  const bool useUnicode = FConnection != nullptr && FConnection->UseUnicode();
  auto unexpected = [&](const std::u16string& name) {
    AssertFailed(UnicodeToAnsi(parser->Lexem() + u" in " + Text + u", Name = " + name),
                 SMyClassesUnit, __LINE__);
  };

  int32_t code = parser->GetNextToken();
  // At the top of each round, code is the first token of a parameter: its direction, its name or,
  // for a result, its type. An empty text adds nothing.
  while (code != TokenEnd) {
    TParamInfo info;
    std::u16string name;
    if (IsResult) {
      info.Direction = pdResult;
      name = u"Result";
    } else {
      info.Direction = pdInput;
      if (code == TokenIdent) {
        std::u16string word = UpperCase(parser->Lexem());
        // A parameter without a direction word is an input, as in MySQL. The word is consumed only
        // when it is a direction; otherwise it is the name itself.
        TParamDirection direction = word == u"IN"      ? pdInput
                                    : word == u"OUT"   ? pdOutput
                                    : word == u"INOUT" ? pdInputOutput
                                                       : pdUnknown;
        if (direction != pdUnknown) {
          info.Direction = direction;
          code = parser->GetNextToken();
        }
      }
      // The lexer gives a leading dollar sign as a token of its own, so it is put back in front of
      // the name.
      if (code == lxDollar) {
        code = parser->GetNextToken();
        if (code != TokenIdent) unexpected(u"$");
        name = u"$" + parser->Lexem();
      } else if (code == TokenIdent || code == lxSET || code == lxSTATUS) {
        name = parser->Lexem();
      } else {
        unexpected(name);
      }
      // Taken before the next token is read, because reading moves the position.
      const int64_t nameEnd = parser->CurrPos();
      code = parser->GetNextToken();
      // A back quote inside a quoted name is written twice, and the lexer
      // ends the name at the first of the two: the pieces that follow
      // without a gap belong to it.
      auto start = [&] { return parser->CurrPos() - static_cast<int64_t>(parser->Lexem().size()); };
      int64_t end = nameEnd;
      // Take a quoted name whose text is a, a back quote and b. Its first piece covers positions 0
      // to 2 and ends at 3, where the second starts, so they are joined. With a blank between them
      // the second would start at 4 and be left alone.
      while (name.size() > 1 && name.front() == u'`' && name.back() == u'`' &&
             code == TokenIdent && !parser->Lexem().empty() && parser->Lexem().front() == u'`' &&
             start() == end) {
        name += parser->Lexem();
        end = parser->CurrPos();
        code = parser->GetNextToken();
      }
      name = MySQLInfo().NormalizeName(name, false, true);
      info.Name = name;
    }
    if (code != TokenIdent && code != lxSET) unexpected(name);
    const std::u16string type = UpperCase(parser->Lexem());
    info.ParamType = type;
    if (type == u"YEAR") info.Unsigned = true;

    // The rest of the parameter: the type's arguments and attributes.
    const bool isDecimal = type == u"DECIMAL" || type == u"NUMERIC";
    bool argsRead = false;
    int32_t depth = 0;
    std::u16string args;
    // A comma ends the parameter only outside parentheses. For "DECIMAL(10,2) UNSIGNED" the first
    // group gives the arguments "10,2", and the word after it sets the sign.
    while ((code = parser->GetNextToken()) != TokenEnd) {
      if (depth == 0 && code == lxComma) break;
      if (code == lxLeftParen) {
        ++depth;
      } else if (code == lxRightParen) {
        if (depth > 0 && --depth == 0 && !argsRead) {
          argsRead = true;
          if (isDecimal) info.ParamType += u"(" + args + u")";
        }
      } else if (depth > 0 && !argsRead) {
        args += parser->Lexem();
        // Only the first number becomes the size: 10 for DECIMAL(10,2), not 2. A number too large
        // for an integer leaves the size unset.
        if (code == TokenNumber && info.Size < 0) {
          int32_t size;
          if (TryStrToInt(parser->Lexem(), size)) info.Size = size;
        }
      } else if (depth == 0 && code == TokenIdent && UpperCase(parser->Lexem()) == u"UNSIGNED") {
        info.Unsigned = true;
      }
    }
    if (code == lxComma) code = parser->GetNextToken();

    // Given the bare type name, since info.ParamType may by now carry arguments and would match
    // none of the names compared there.
    uint16_t dataType = ParamDataType(info, type, FEnableBoolean, Text);
    if (useUnicode) {
      if (dataType == dcAnsiText) dataType = dcWideText;
      if (dataType == dcMemo) dataType = dcWideMemo;
    }
    if (Params != nullptr) {
      TParamDesc* param;
      // The command's own list grows through AddParam. For another list the description is created
      // here, and made gives up ownership as the pointer goes into that list.
      if (Params == &FParams) {
        param = AddParam();
      } else {
        auto made = MetaClass().GetParamDescClass()->CreateAs<TParamDesc>();
        param = made.get();
        Params->Add(made.release());
      }
      param->SetName(name);
      param->SetParamType(info.Direction);
      param->SetDataType(dataType);
      // Only text takes its size from the declaration: the 11 in INT(11) is a display width, not a
      // length.
      if ((dataType == dcAnsiText || dataType == dcWideText) && info.Size >= 0)
        param->SetSize(info.Size);
    }
    // Kept in step with the parameters, one entry for each, because CreateProcCallByParams pairs
    // the two by index.
    ParamInfos.push_back(std::move(info));
    if (IsResult) break;
  }
}

// ---------------------------------------------------------------------------
// The call
// ---------------------------------------------------------------------------

std::u16string TMySQLCommand::CreateProcCall(const std::u16string& Name, bool NeedDescribe,
                                             bool /*IsQuery*/) {
  bool isFunction = false;
  TParamInfos infos;
  // With nothing to describe and no parameters set, the server is not asked, and the text is a
  // plain CALL with an empty list.
  if (NeedDescribe || FParams.Count() > 0) {
    std::u16string paramList, returns;
    GetSPParams(Name, isFunction, paramList, returns);
    // Cleared only after the routine has been read, so an error from the server leaves the
    // existing parameters in place.
    if (NeedDescribe) FParams.Clear();
    TParamDescs* target = NeedDescribe ? &FParams : nullptr;
    // The result goes first, at index 0, where CreateProcCallByParams expects it for a function.
    if (isFunction) DescribeParams(returns, true, infos, target);
    DescribeParams(paramList, false, infos, target);
    // Parameters set beforehand may not outnumber those the routine declares.
    NX_ASSERT(static_cast<int32_t>(infos.size()) >= FParams.Count(), SMyClassesUnit);
  }
  CreateProcCallByParams(Name, isFunction, infos, FSQL, FUserSQL);
  // What was cached belongs to the previous statement text.
  FCachedSQL.Clear();
  return FUserSQL;
}

// Writes the call twice: SQL with markers, UserSQL with parameter names. For p(IN a INT, INOUT b
// INT), SQL is "SET @b = ?; CALL p(?, @b); SELECT CAST(@b AS SIGNED)" with an alias, and UserSQL
// has :b and :a for the markers. The marker of b thus stands before that of a, unlike the order of
// the parameters.
void TMySQLCommand::CreateProcCallByParams(const std::u16string& Name, bool IsFunc,
                                           TParamInfos& ParamInfos, std::u16string& SQL,
                                           std::u16string& UserSQL) {
  const std::u16string routine = RoutineIdentifier(Name);
  std::u16string head = (IsFunc ? u"SELECT " : u"CALL ") + routine + u"(";
  std::u16string args, userArgs, assign, userAssign, selectList;
  auto join = [](std::u16string& list, const std::u16string& item) {
    if (!list.empty()) list += u", ";
    list += item;
  };
  NX_ASSERT(FConnection != nullptr, SMyClassesUnit);
  bool firstArg = true;
  // A function's parameter 0 is its result, which the SELECT itself returns, so it is no argument.
  for (int32_t k = IsFunc ? 1 : 0; k < FParams.Count(); ++k) {
    TParamDesc* param = FParams[k];
    TParamInfo* info = k < static_cast<int32_t>(ParamInfos.size()) ? &ParamInfos[k] : nullptr;
    std::u16string name = param->GetName();
    // An unnamed parameter takes the routine's name for it and keeps it, so the name in UserSQL
    // and the parameter agree.
    if (name.empty() && info != nullptr) {
      name = info->Name;
      param->SetName(name);
    }
    std::u16string arg, userArg;
    switch (param->GetParamType()) {
      case pdUnknown:
      case pdInput:
        arg = u"?";
        userArg = u":" + name;
        break;
      case pdOutput:
      case pdInputOutput: {
        // The variable and the column alias are both made from the unquoted name, so quotes in the
        // given name are not doubled.
        const std::u16string plain = MySQLInfo().NormalizeName(name, false, true);
        const std::u16string v = u"@" + MySQLInfo().QuoteIfNeed(plain);
        arg = userArg = v;
        TParamInfo none;
        join(selectList, OutputSelectItem(info != nullptr ? *info : none, v) + u" AS " +
                             FConnection->EscapeAndQuoteWideStr(u"@" + plain));
        // Only an in-out variable needs a value before the call; an output variable is filled by
        // the routine.
        if (param->GetParamType() == pdInputOutput) {
          join(assign, v + u" = ?");
          join(userAssign, v + u" = :" + name);
        }
        break;
      }
      default:
        // Leaves before the separator is written, so a skipped parameter leaves no stray comma.
        continue;
    }
    if (!firstArg) {
      args += u", ";
      userArgs += u", ";
    }
    firstArg = false;
    args += arg;
    userArgs += userArg;
  }
  SQL = head + args + u")";
  UserSQL = head + userArgs + u")";
  // The assignments must run before the call and the SELECT after it, all in one session, since
  // the variables exist only there.
  if (!assign.empty()) {
    SQL = u"SET " + assign + u"; " + SQL;
    UserSQL = u"SET " + userAssign + u"; " + UserSQL;
  }
  if (!selectList.empty()) {
    SQL += u"; SELECT " + selectList;
    UserSQL += u"; SELECT " + selectList;
  }
}

}  // namespace nx
