// Reading the table list and the select list of a query.
#include "core/NxAccess.h"

namespace nx {

namespace {

// Picks the table names out of a query's FROM list and the columns out of its select list, without
// building a syntax tree. Both entry points run a lexer of the dialect over the text, skip to the
// SELECT, past a leading WITH part if there is one, and then go by lexeme codes. Tables are read
// by a routine that calls itself for parentheses; it shares the lexer, the current code and the
// text with its caller, which goes on where the inner call stopped. Columns are read in a single
// loop, one pass per select item.
bool IsJoinLexem(int32_t code) noexcept {
  return code == lxFULL || code == lxINNER || code == lxJOIN || code == lxLEFT || code == lxOUTER ||
         code == lxRIGHT;
}

// Upper must be given in capitals. Only a to z are folded, so the result does not depend on a
// locale: "using" matches USING.
bool SameWord(std::u16string_view Lexem, std::u16string_view Upper) noexcept {
  if (Lexem.size() != Upper.size()) return false;
  for (size_t i = 0; i < Upper.size(); ++i) {
    char16_t c = Lexem[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    if (c != Upper[i]) return false;
  }
  return true;
}

// A dialect may read the words below as identifiers or as keywords, so they
// are told by their text. STRAIGHT_JOIN joins like JOIN.
bool IsJoinWord(int32_t Code, std::u16string_view Lexem) noexcept {
  return IsJoinLexem(Code) || ((Code == TokenIdent || Code >= 100) && SameWord(Lexem, u"STRAIGHT_JOIN"));
}

// Words that follow a table name without being its alias: the start of a
// join, a USING list or a UNION.
bool IsNoAliasWord(int32_t Code, std::u16string_view Lexem) noexcept {
  if (Code != TokenIdent && Code < 100) return false;
  for (std::u16string_view w : {u"USING", u"NATURAL", u"CROSS", u"UNION", u"STRAIGHT_JOIN"})
    if (SameWord(Lexem, w)) return true;
  return false;
}

// A lexer of the dialect over the text; the info's lexer class must be set.
std::unique_ptr<TSQLParser> CreateSQLParser(const TSQLParserClass* ParserClass,
                                            std::u16string_view SQL) {
  NX_ASSERT(ParserClass != nullptr, SNxAccessUnit);
  return std::unique_ptr<TSQLParser>(
      static_cast<TSQLParser*>(ParserClass->Create(std::u16string(SQL)).release()));
}

}  // namespace

void TSQLInfo::ParseTablesInfo(std::u16string_view SQL, TNxTablesInfo& TablesInfo) const {
  std::unique_ptr<TSQLParser> parser = CreateSQLParser(FParserClass, SQL);
  parser->SetOmitBlank(true);
  parser->SetOmitComment(true);
  TablesInfo.BeginUpdate();
  try {
    // A text without a SELECT or a FROM reaches TokenEnd and adds no table.
    int32_t code = parser->ToLexem({lxWITH, lxSELECT}, false);
    if (code == lxWITH) code = parser->ToLexem(lxSELECT, true);
    if (code != TokenEnd) code = parser->ToLexem(lxFROM, true);
    if (code != TokenEnd) {
      std::u16string lexem;
      code = parser->GetNext(lexem);
      ParseTableName(*parser, code, lexem, TablesInfo, false);
    }
  } catch (...) {
    // Balances BeginUpdate when the lexer or the list throws, or the list would stay in its update
    // state.
    TablesInfo.EndUpdate();
    throw;
  }
  TablesInfo.EndUpdate();
}

// Each pass of the outer loop reads one table reference and then skips to the next comma or join
// word. For "a.b x JOIN c" it records a.b with alias x, then c without an alias. In brackets a
// clause word does not end the list; only the closing parenthesis or the end of the text does.
void TSQLInfo::ParseTableName(TSQLParser& Parser, int32_t& Code, std::u16string& Lexem,
                              TNxTablesInfo& TablesInfo, bool InBrackets) const {
  auto next = [&] { Code = Parser.GetNext(Lexem); };
  // Skips a parenthesised part up to its closing parenthesis (or the end),
  // the opening one already read.
  auto skipToClose = [&] {
    // For "(a (b) c)" the depth goes 1, 2, 1, 0, so the inner parenthesis does not end the skip.
    for (int32_t depth = 1; depth > 0 && Code != TokenEnd;) {
      next();
      if (Code == lxLeftParen)
        ++depth;
      else if (Code == lxRightParen)
        --depth;
    }
  };
  while (Code != TokenEnd && (InBrackets || !Parser.IsClauseLexem(Code))) {
    if (Code == lxRightParen) return;
    if (IsJoinWord(Code, Lexem) || Code == lxComma) {
      next();
      continue;
    }
    if (Code == lxLeftParen) {
      next();
      if (Code == lxSELECT || Code == lxWITH)
        skipToClose();  // a derived table is not recorded
      else
        ParseTableName(Parser, Code, Lexem, TablesInfo, true);
      if (Code == TokenEnd) return;
      // The inner call stops on the closing parenthesis without reading past it, so it is stepped
      // over here.
      if (Code == lxRightParen) next();
    } else {
      if (HasOnlyLexem() && Code == lxONLY) next();
      std::u16string name;
      // Joins words and points into one name, so that "db..t" keeps both points. A second word
      // without a point between ends the name and may be the alias.
      while (Code == TokenIdent || Code >= 100 || Code == lxPoint) {
        if (Code != lxPoint) {
          name += Lexem;
          next();
          if (Code != lxPoint) break;
        }
        name += u'.';
        next();
      }
      if (!name.empty()) {
        if (HasAsLexem() && Code == lxAS) next();
        ParseExtTableInfo(Parser, Code, Lexem, name);
        std::u16string alias;
        // Keywords can be aliases too, except those that go on with the statement: in "t LEFT JOIN
        // u" LEFT is not an alias of t.
        if ((Code == TokenIdent ||
             (Code >= 100 && !IsJoinLexem(Code) && Code != lxON && !Parser.IsClauseLexem(Code))) &&
            !IsNoAliasWord(Code, Lexem)) {
          alias = Lexem;
          next();
        }
        // A name followed by "(" is a table function.
        if (Code != lxLeftParen) {
          name = NormalizeName(name, false, false);
          alias = NormalizeName(alias, false, false);
          // Name and alias count together: "t a JOIN t b" gives two entries, while a repeated pair
          // is recorded once.
          if (!TablesInfo.FindByNameAndAlias(name, alias, false)) {
            TNxTableInfo* info = TablesInfo.Add();
            info->SetTableName(std::move(name));
            info->SetTableAlias(std::move(alias));
          }
        }
      }
    }
    // The rest of this table reference.
    bool nextTable = false;
    while (Code != TokenEnd && !nextTable) {
      if (Code == lxLeftParen) {
        // Skipped as a whole, so that a comma inside a join condition, as in f(a, b), does not
        // start a new table.
        skipToClose();
        if (Code != TokenEnd) next();
      } else if (IsJoinWord(Code, Lexem) || Code == lxComma) {
        next();
        nextTable = true;
      } else if (Code == lxRightParen || (!InBrackets && Parser.IsClauseLexem(Code))) {
        return;
      } else {
        next();
      }
    }
  }
}

void TSQLInfo::ParseColumnsInfo(std::u16string_view SQL, TNxColumnsInfo& ColumnsInfo) const {
  std::unique_ptr<TSQLParser> parser = CreateSQLParser(FParserClass, SQL);
  parser->SetQuotedString(true);
  parser->SetOmitComment(true);
  // Without a WITH the lexeme just read is put back, so that the next search can find the same
  // SELECT.
  if (parser->ToLexem({lxWITH, lxSELECT}, false) != lxWITH) parser->Back();
  if (parser->ToLexem(lxSELECT, true) != lxSELECT) return;

  std::u16string lexem;
  int32_t code = TokenEnd;
  int32_t prev = TokenEnd;
  auto next = [&] {
    prev = code;
    code = parser->GetNext(lexem);
  };
  auto isNamePiece = [&] {
    return code == TokenIdent || code == lxAsterisk || (code >= 100 && code != lxFROM);
  };
  int32_t depth = 0;
  for (;;) {
    next();
    while (parser->IsSelectModifier(code)) next();
    std::u16string name, table, alias, expr;
    bool isExpr = false;
    if (isNamePiece()) {
      name = lexem;
      next();
      // Takes up to three points: "a.b.c.d" ends with table a.b.c and name d.
      for (int i = 0; i < 3 && code == lxPoint; ++i) {
        next();
        if (!isNamePiece()) break;
        table = table.empty() ? name : table + u"." + name;
        name = lexem;
        next();
      }
      ParseExtColumnName(*parser, code, lexem);
      if (code == lxAS) {
        next();
        alias = lexem;
        next();
      } else if (code == TokenIdent || (code >= 100 && code != lxFROM)) {
        alias = lexem;
        next();
      }
    }
    bool first = true;
    // Entered only if something is left after a plain name and alias, which makes the item an
    // expression. For "a+b c" the text grows to "a+b", and c, a word after an operand, becomes the
    // alias.
    while (code != TokenEnd && !((code == lxComma || code == lxFROM) && depth == 0)) {
      if (first) {
        expr = table.empty() ? name : table + u"." + name;
        alias.clear();
        isExpr = true;
        first = false;
      } else if (!alias.empty()) {
        // More text follows the supposed alias, so it was part of the expression and goes back
        // into it.
        expr += alias;
        alias.clear();
      }
      if (code == lxLeftParen) {
        // Only the outermost parentheses are kept and nothing between them: "count(x)" becomes
        // "count()". The depth also stops a comma or FROM inside from ending the item.
        if (depth++ == 0) expr += lexem;
      } else if (code == lxRightParen) {
        if (--depth == 0) expr += lexem;
      } else if (depth == 0 && code != lxAS) {
        const bool word = code == TokenIdent || code >= 100;
        const bool afterOperand = prev == TokenIdent || prev == TokenNumber ||
                                  prev == TokenString || prev >= 100 || prev == lxRightParen;
        if (!word || !afterOperand)
          expr += lexem;
        else
          alias = lexem;
      }
      next();
    }
    // A single word that the dialect knows as a function or constant is no column; with a table
    // before it, it stays one.
    if (!isExpr && table.empty() && FParserClass->IsFunctionOrConst(AnsiUpperCase(name))) {
      isExpr = true;
      expr = name;
    }
    auto* column = new TNxColumnInfo();
    if (isExpr) {
      column->Expr = std::move(expr);
    } else {
      column->Name = NormalizeName(name, false, true);
      column->Table = NormalizeName(table, false, true);
    }
    column->TableIndex = -1;
    column->Alias = NormalizeName(alias, false, true);
    ColumnsInfo.Add(column);
    if (code != lxComma) break;
  }
}

}  // namespace nx
