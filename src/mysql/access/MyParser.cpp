// The MySQL lexer and its tables.
#include "mysql/access/MyParser.h"

#include <utility>

namespace nx {

// Adapts the general SQL lexer to MySQL by overriding its hooks. InitParser points the lexer at
// the shared keyword table and clause order, and the quote and comment tests tell it how to read a
// character. ExecutableCommentMark depends on the server data given through SetServer, and
// ToRightQuote on the backslash setting, so both should be set before text is read. TMyVexParser
// changes just the meaning of the double quote and inherits the rest.
NX_DEFINE_CLASS_META(TMyParser, TSQLParser, TSQLParserClass)

TLexemList& MyKeywordTable() {
  static TLexemList table;
  // The initializer of a local static runs once, even with several threads calling, so the table
  // is filled a single time.
  static const bool built = [] {
    const std::pair<const char16_t*, int32_t> keywords[] = {
        {u"ALTER", lxALTER},           {u"CHARSET", lxCHARSET},
        {u"COLUMNS", lxCOLUMNS},       {u"CREATE", lxCREATE},
        {u"CROSS", lxCROSS},           {u"DELIMITER", lxDELIMITER},
        {u"DESCRIBE", lxDESCRIBE},     {u"DISTINCTROW", lxDISTINCTROW},
        {u"ENGINES", lxENGINES},       {u"EXPLAIN", lxEXPLAIN},
        {u"FORCE", lxFORCE},           {u"FUNCTION", lxFUNCTION},
        {u"HANDLER", lxHANDLER},       {u"IGNORE", lxIGNORE},
        {u"NATURAL", lxNATURAL},       {u"PRIVILEGES", lxPRIVILEGES},
        {u"PROCEDURE", lxPROCEDURE},   {u"PROCESSLIST", lxPROCESSLIST},
        {u"REPLACE", lxREPLACE},       {u"SHOW", lxSHOW},
        {u"SLAVE", lxSLAVE},           {u"STATUS", lxSTATUS},
        {u"STRAIGHT_JOIN", lxSTRAIGHT_JOIN}, {u"TRIGGER", lxTRIGGER},
        {u"USE", lxUSE},               {u"LOOP", lxLOOP},
        {u"REPEAT", lxREPEAT},         {u"WHILE", lxWHILE}};
    table.Assign(SqlKeywordTable());
    for (const auto& [text, code] : keywords) table.Add(text, code);
    // Sorted after the last addition, since the base keywords and the MySQL ones arrive as two
    // separate runs.
    table.Sort();
    return true;
  }();
  (void)built;
  return table;
}

TClauseList& MyClauseOrder() {
  static TClauseList clauses{lxWHERE, lxGROUP,     lxHAVING, lxORDER,
                             lxLIMIT, lxPROCEDURE, lxFOR,    lxLOCK};
  return clauses;
}

namespace {
// Built when the library loads.
[[maybe_unused]] const bool TablesBuilt = (MyKeywordTable(), MyClauseOrder(), true);
}  // namespace

void TMyParser::InitParser() {
  // The base class goes first, so that the settings below replace its own.
  TSQLParser::InitParser();
  FKeywordLexems = &MyKeywordTable();
  FClauses = &MyClauseOrder();
  SetCommentBegin(u"/*");
  SetCommentEnd(u"*/");
}

bool TMyParser::IsStringQuote(char16_t ch) {
  return ch == u'\'' || ch == u'"';
}

bool TMyParser::IsIdentQuote(char16_t ch) {
  return ch == u'`';
}

// Leaves Pos on the closing quote, or just past the text when there is none. In 'it\'s' the
// backslash step jumps over the inner apostrophe, so the scan stops at the last one.
void TMyParser::ToRightQuote(char16_t rightQuote) {
  char16_t ch;
  char16_t next;
  while (CharAt(Pos, ch)) {
    if (ch == u'\r' || ch == u'\n') {
      // A line feed after the line end belongs to it.
      if (CharAt(Pos + 1, next) && next == u'\n') ++Pos;
      ++Pos;
      ++FCurrLine;
      FCurrBegLine = Pos;
    } else if (ch == u'\\' && FBackslashEscapes) {
      Pos += 2;
    } else if (ch == rightQuote) {
      return;
    } else {
      ++Pos;
    }
  }
  // A backslash as the last character leaves the position one further.
  if (Pos > TextLength + 1) Pos = TextLength + 1;
}

bool TMyParser::IsInlineComment(char16_t ch, int32_t pos) {
  if (ch == u'#') return true;
  char16_t next;
  char16_t blank;
  // The blank keeps arithmetic intact: 5--1 subtracts a negative number and is no comment.
  return ch == u'-' && TextLength >= pos + 3 && CharAt(pos + 1, next) && next == u'-' &&
         CharAt(pos + 2, blank) && blank == u' ';
}

// Returns how many characters of mark to skip so that the body is read as SQL, or 0 when there is
// no such mark or the server would not run the body.
int32_t TMyParser::ExecutableCommentMark(int32_t pos, bool Inside) {
  char16_t a;
  char16_t b;
  if (Inside) return CharAt(pos, a) && a == u'*' && CharAt(pos + 1, b) && b == u'/' ? 2 : 0;
  if (!(CharAt(pos, a) && a == u'/' && CharAt(pos + 1, b) && b == u'*')) return 0;
  int32_t p = pos + 2;
  char16_t c;
  const bool maria = CharAt(p, c) && c == u'M';
  if (maria) ++p;
  if (!(CharAt(p, c) && c == u'!')) return 0;
  ++p;
  // Fewer than five digits are part of the body.
  const int32_t most = FServerVersion != 0 && !FMariaDB ? 5 : 6;
  int32_t digits = 0;
  int64_t version = 0;
  while (digits < most && CharAt(p + digits, c) && c >= u'0' && c <= u'9') {
    version = version * 10 + (c - u'0');
    ++digits;
  }
  if (digits < 5) return maria && FServerVersion != 0 && !FMariaDB ? 0 : p - pos;
  if (FServerVersion != 0) {
    const bool runs = FMariaDB ? version <= FServerVersion &&
                                     (maria || version < 50700 || version > 99999)
                               : !maria && version <= FServerVersion;
    if (!runs) return 0;
  }
  return p + digits - pos;
}

// ---------------------------------------------------------------------------
// TMyVexParser
// ---------------------------------------------------------------------------

NX_DEFINE_CLASS_META(TMyVexParser, TMyParser, TSQLParserClass)

bool TMyVexParser::IsStringQuote(char16_t ch) {
  return ch == u'\'';
}

// The double quote moves here from IsStringQuote; change the two together, or it would count as
// both kinds of quote or as neither.
bool TMyVexParser::IsIdentQuote(char16_t ch) {
  return ch == u'"' || ch == u'`';
}

}  // namespace nx
