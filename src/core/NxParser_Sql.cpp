// The SQL lexer and the SQL lexeme and clause tables.
#include <utility>

#include "core/NxParser.h"

namespace nx {

// Supplies the SQL side of the lexer: tables that map symbols and keywords to lexeme codes, the
// order of clauses in a statement, and tests that classify characters and codes. InitParser points
// a parser at the tables, and the clause tests then look codes up in the list it stored. The
// tables are function-local statics handed out by reference, so a change made through one
// reference is seen by every parser that points at the same table.
NX_DEFINE_CLASS_META(TSQLParser, TParser, TSQLParserClass)

// ---------------------------------------------------------------------------
// Shared SQL tables
// ---------------------------------------------------------------------------

TLexemList& SqlSymbolTable() {
  static TLexemList table;
  // The table is declared before this flag, so it exists when the lambda fills it. The initializer
  // of the flag runs once, which keeps later calls from adding the entries again.
  static const bool built = [] {
    const std::pair<const char16_t*, int32_t> symbols[] = {
        {u"(", lxLeftParen}, {u")", lxRightParen}, {u"*", lxAsterisk}, {u",", lxComma},
        {u".", lxPoint},     {u"/", lxSlash},      {u":", lxColon},    {u";", lxSemicolon},
        {u"=", lxEqual},     {u"?", lxQuestion},   {u"@", lxAt}};
    for (const auto& [text, code] : symbols) table.Add(text, code);
    table.Sort();
    return true;
  }();
  (void)built;
  return table;
}

TLexemList& SqlKeywordTable() {
  static TLexemList table;
  static const bool built = [] {
    const std::pair<const char16_t*, int32_t> keywords[] = {
        {u"ALL", lxALL},           {u"AND", lxSQLAND},
        {u"AS", lxAS},             {u"BEGIN", lxBEGIN},
        {u"BY", lxBY},             {u"CASE", lxCASE},
        {u"COMMIT", lxCOMMIT},     {u"DELETE", lxDELETE},
        {u"DESC", lxDESC},         {u"DISTINCT", lxDISTINCT},
        {u"ELSE", lxELSE},         {u"END", lxEND},
        {u"EXECUTE", lxEXECUTE},   {u"FETCH", lxFETCH},
        {u"FOR", lxFOR},           {u"FROM", lxFROM},
        {u"FULL", lxFULL},         {u"GROUP", lxGROUP},
        {u"HAVING", lxHAVING},     {u"INNER", lxINNER},
        {u"INSERT", lxINSERT},     {u"INTO", lxINTO},
        {u"IS", lxIS},             {u"JOIN", lxJOIN},
        {u"LEFT", lxLEFT},         {u"LIMIT", lxLIMIT},
        {u"LOCK", lxLOCK},         {u"MINUS", lxMINUS},
        {u"NOT", lxSQLNOT},        {u"OFFSET", lxOFFSET},
        {u"ON", lxON},             {u"OR", lxSQLOR},
        {u"ORDER", lxORDER},       {u"OUTER", lxOUTER},
        {u"RELEASE", lxRELEASE},   {u"RETURNING", lxRETURNING},
        {u"RIGHT", lxRIGHT},       {u"ROLLBACK", lxROLLBACK},
        {u"SAVEPOINT", lxSAVEPOINT}, {u"SELECT", lxSELECT},
        {u"SET", lxSET},           {u"THEN", lxTHEN},
        {u"TO", lxTO},             {u"TRANSACTION", lxTRANSACTION},
        {u"UNION", lxUNION},       {u"UPDATE", lxUPDATE},
        {u"WHEN", lxWHEN},         {u"WHERE", lxWHERE},
        {u"WITH", lxWITH},         {u"VALUES", lxVALUES},
        {u"CONFLICT", lxCONFLICT}};
    for (const auto& [text, code] : keywords) table.Add(text, code);
    table.Sort();
    return true;
  }();
  (void)built;
  return table;
}

TClauseList& SqlClauseOrder() {
  // 122 has no SQL keyword; it keeps its place for dialect tables.
  static TClauseList clauses{lxWHERE, lxGROUP, lxHAVING, lxUNION, 122, lxMINUS, lxORDER};
  return clauses;
}

namespace {
// The tables are built when the library loads (lookups build their length
// index on first use).
[[maybe_unused]] const bool TablesBuilt = (BaseSymbolTable(), BaseKeywordTable(), SqlSymbolTable(),
                                           SqlKeywordTable(), SqlClauseOrder(), true);
}  // namespace

// ---------------------------------------------------------------------------
// TSQLParserClass
// ---------------------------------------------------------------------------

bool TSQLParserClass::IsFunctionOrConst(std::u16string_view upperedName) const {
  // The match is exact, so the name must already be in upper case; "null" gives false.
  return upperedName == u"NULL";
}

// ---------------------------------------------------------------------------
// TSQLParser
// ---------------------------------------------------------------------------

void TSQLParser::InitParser() {
  // The base part runs first, so the SQL tables and the decimal point set below are what remain
  // afterwards. The parser keeps only the addresses of static tables and does not own them.
  TParser::InitParser();
  FKeywordLexems = &SqlKeywordTable();
  FSymbolLexems = &SqlSymbolTable();
  FClauses = &SqlClauseOrder();
  FDecSeparator = u'.';
}

bool TSQLParser::IsAlpha(char16_t ch) {
  // True for # (35), $ (36), the Latin letters, the underscore (95) and all codes from 128 up.
  // Digits (48 to 57) lie in the excluded range 37 to 64, so they do not count as letters.
  return !(ch <= 34 || (ch >= 37 && ch <= 64) || (ch >= 91 && ch <= 94) || ch == 96 ||
           (ch >= 123 && ch <= 127));
}

bool TSQLParser::IsStringQuote(char16_t ch) {
  return ch == u'\'';
}

bool TSQLParser::IsIdentQuote(char16_t ch) {
  return ch == u'"';
}

bool TSQLParser::IsInlineComment(char16_t ch, int32_t pos) {
  char16_t next;
  // A lone minus is no comment. CharAt has to succeed before next is read, because next has no
  // value until then.
  return ch == u'-' && CharAt(pos + 1, next) && next == u'-';
}

bool TSQLParser::IsMacroAllowed(int32_t code) {
  return code != TokenString;
}

bool TSQLParser::IsSelectModifier(int32_t code) {
  return code == lxALL || code == lxDISTINCT;
}

bool TSQLParser::IsClauseLexem(int32_t code) const {
  return FClauses != nullptr && FClauses->IndexOf(code) >= 0;
}

// Ranks two clauses by their position in FClauses: -1 when code1 comes earlier, 1 when later, 0
// when equal. With the list above, lxWHERE (0) against lxORDER (6) gives -1. The result -2 means
// that no order exists, because the list is null or lacks one of the codes, so callers must not
// read every negative value as "earlier".
int32_t TSQLParser::CompareClauseLexems(int32_t code1, int32_t code2) const {
  if (FClauses == nullptr) return -2;
  int32_t index1 = FClauses->IndexOf(code1);
  int32_t index2 = FClauses->IndexOf(code2);
  if (index1 < 0 || index2 < 0) return -2;
  return index1 > index2 ? 1 : (index1 < index2 ? -1 : 0);
}

}  // namespace nx
