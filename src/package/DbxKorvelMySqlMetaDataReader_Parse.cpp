// The reader's client-side parsers: column and parameter types, CREATE
// PROCEDURE and CREATE FUNCTION texts, and the foreign keys of CREATE TABLE
// texts.
#include "package/DbxKorvelMySqlMetaDataReader.h"

#include "platform/SysUtils.h"

namespace nx {

namespace {

using Reader = TDBXKorvelMySqlCustomMetaDataReader;
namespace K = TMySqlKeyword;
namespace Tok = TDBXSqlToken;

constexpr std::u16string_view SReturnValue = u"RETURN_VALUE";
constexpr std::u16string_view SModeResult = u"RESULT";
constexpr std::u16string_view SModeIn = u"IN";
constexpr std::u16string_view SFunction = u"FUNCTION";
constexpr std::u16string_view SConstraint = u"CONSTRAINT";

// A plain word (not quoted) equal to word, ignoring letter case.
bool IsWord(const TDBXSqlScanner& scanner, int32_t token, std::u16string_view word) {
  // Words matched here are not registered with the scanner, so they are compared by text. The
  // quote test keeps a column named `constraint` in backquotes from passing as the keyword. The
  // token must be the one just read, since GetId and IsQuotedId describe the scanner's current
  // position.
  return token != Tok::String && token != Tok::Number && !scanner.IsQuotedId() &&
         (token == Tok::Id || token > 0) && CompareText(scanner.GetId(), word) == 0;
}

// An identifier: a plain or quoted name, keywords included.
bool IsIdentifier(int32_t token) { return token == Tok::Id || token > 0; }

}  // namespace

// Builds the scanner on first use and keeps it for later parses. Each entry point calls this
// first, because ParseCreateTableForNextForeignKey drops the scanner when it ends.
void Reader::InitScanner() {
  if (FScanner) return;
  FScanner = std::make_unique<TDBXSqlScanner>(
      GetSqlIdentifierQuoteChar(), GetSqlIdentifierQuotePrefix(), GetSqlIdentifierQuoteSuffix());
  static constexpr std::pair<std::u16string_view, int32_t> keywords[] = {
      {u"PROCEDURE", K::PROCEDURE}, {u"FUNCTION", K::FUNCTION}, {u"RETURNS", K::RETURNS},
      {u"BEGIN", K::BEGIN},         {u"IN", K::IN},             {u"OUT", K::OUT},
      {u"INOUT", K::INOUT},         {u"CHARACTER", K::CHARACTER}, {u"SET", K::SET},
      {u"utf8", K::UTF8},           {u"UNSIGNED", K::UNSIGNED}, {u"CREATE", K::CREATE},
      {u"DEFINER", K::DEFINER},     {u"NOT", K::NOT},           {u"NULL", K::NULL_},
      {u"BINARY", K::BINARY}};
  for (const auto& [id, token] : keywords) FScanner->RegisterId(id, token);
}

int32_t Reader::ParseType(std::u16string_view sql, TMySqlColumnType& columnType) {
  InitScanner();
  FScanner->Init(sql);
  return ParseType(columnType);
}

// Reads one type from the scanner's current position and returns the token that ended it, already
// consumed. ParseProcedure depends on that token to tell a further parameter from the end of the
// list. For "int(10) unsigned, b" the result is int, precision 10, unsigned, and the returned
// token is the comma.
int32_t Reader::ParseType(TMySqlColumnType& columnType) {
  InitScanner();
  TDBXSqlScanner& s = *FScanner;
  TMySqlColumnType& ct = columnType;
  int32_t token = s.NextToken();
  ct.FDataType = LowerCase(s.GetId());
  ct.FPrecision = 0;
  ct.FScale = 0;
  ct.FUnsigned = false;
  ct.FUnicode = false;
  ct.FNotnull = false;
  // Nothing stands where the type should be, so the name is emptied and the terminator is handed
  // back to the caller.
  if (token == Tok::Eos || token == Tok::CloseParen || token == Tok::Comma) {
    ct.FDataType.clear();
    return token;
  }
  if (ct.FDataType == u"boolean")
    ct.FDataType = u"bool";
  else if (ct.FDataType == u"integer")
    ct.FDataType = u"int";
  else if (ct.FDataType == u"dec")
    ct.FDataType = u"decimal";

  // Peeking leaves the following word unread when the type has no parentheses. "decimal(10,2)"
  // gives precision 10 and scale 2; for "enum('a','b')" the first token is no number, so both stay
  // 0 and the rest is skipped up to the closing parenthesis.
  if (s.LookAtNextToken() == Tok::OpenParen) {
    s.NextToken();
    token = s.NextToken();
    if (token == Tok::Number) {
      ct.FPrecision = ToInt(s.GetId());
      // Only a width of exactly 1 turns tinyint into bool; tinyint(4) keeps its name.
      if (ct.FPrecision == 1 && ct.FDataType == u"tinyint") ct.FDataType = u"bool";
      token = s.NextToken();
      if (token == Tok::Comma) {
        token = s.NextToken();
        if (token == Tok::Number) {
          ct.FScale = ToInt(s.GetId());
          token = s.NextToken();
        }
      }
    }
    while (token != Tok::CloseParen && token != Tok::Eos) token = s.NextToken();
  }
  token = s.NextToken();

  // The words that belong to a type; the first other word ends it (the
  // body of a function follows its result type without a separator).
  while (true) {
    switch (token) {
      case Tok::Eos:
      case Tok::CloseParen:
      case Tok::Comma:
      case K::BEGIN:
        return token;
      case K::UTF8:
        ct.FUnicode = true;
        break;
      case K::UNSIGNED:
        ct.FUnsigned = true;
        break;
      case K::NOT:
        // NOT belongs to the type only before NULL. In "RETURNS int NOT DETERMINISTIC" it ends the
        // type, with DETERMINISTIC still unread.
        if (s.LookAtNextToken() != K::NULL_) return token;
        s.NextToken();
        ct.FNotnull = true;
        break;
      case K::BINARY:
        if (ct.FDataType == u"varchar")
          ct.FDataType = u"varbinary";
        else if (ct.FDataType == u"char")
          ct.FDataType = u"binary";
        break;
      case K::CHARACTER: {
        if (s.LookAtNextToken() != K::SET) return token;
        s.NextToken();
        // The character set's name.
        int32_t name = s.NextToken();
        if (name == Tok::Eos) return name;
        if (IsMySqlUnicodeCharSet(s.GetId())) ct.FUnicode = true;
        break;
      }
      default:
        // The name after either word must be consumed here, or it would end the type as an unknown
        // word. A collation name is skipped without touching the Unicode flag.
        if (const bool charset = IsWord(s, token, u"CHARSET");
            charset || IsWord(s, token, u"COLLATE")) {
          int32_t name = s.NextToken();
          if (name == Tok::Eos) return name;
          if (charset && IsMySqlUnicodeCharSet(s.GetId())) ct.FUnicode = true;
        } else if (!(IsWord(s, token, u"SIGNED") || IsWord(s, token, u"ZEROFILL") ||
                     IsWord(s, token, u"PRECISION") || IsWord(s, token, u"VARYING"))) {
          return token;
        }
        break;
    }
    token = s.NextToken();
  }
}

// Fills params from a CREATE text. A function's return value comes first with ordinal 0, and the
// declared parameters count from 1. If the text ends early, the entries gathered so far remain.
void Reader::ParseProcedure(std::u16string_view sql, std::u16string_view procedureType,
                            TMySqlParameters& params) {
  params.clear();
  TMySqlParameter* result = nullptr;
  if (CompareText(procedureType, SFunction) == 0) {
    auto p = std::make_unique<TMySqlParameter>();
    p->FName = SReturnValue;
    p->FMode = SModeResult;
    p->FOrdinal = 0;
    // This pointer stays valid while params grows, because the list holds smart pointers and
    // growth moves those, not the parameter itself.
    result = p.get();
    params.push_back(std::move(p));
  }
  InitScanner();
  TDBXSqlScanner& s = *FScanner;
  s.Init(sql);
  int32_t token = s.NextToken();
  while (token != Tok::OpenParen) {
    if (token == Tok::Eos) return;
    token = s.NextToken();
  }
  int32_t ordinal = 1;
  while (true) {
    token = s.NextToken();
    if (token == Tok::CloseParen) break;
    if (token == Tok::Eos) return;
    auto p = std::make_unique<TMySqlParameter>();
    p->FMode = SModeIn;
    p->FOrdinal = ordinal++;
    if (token == K::IN || token == K::OUT || token == K::INOUT) {
      p->FMode = s.GetId();
      token = s.NextToken();
    }
    // The name has to be taken before ParseType moves the scanner on to the type.
    p->FName = s.GetId();
    // Commas inside a type, as in decimal(10,2), are consumed by ParseType, so a comma returned
    // here separates parameters.
    token = ParseType(*p);
    params.push_back(std::move(p));
    if (token == Tok::CloseParen) break;
    if (token != Tok::Comma) return;  // the list is cut at an unexpected token
  }
  // Parsing continues right after RETURNS without a new Init. Without that word the return value
  // keeps its name and mode but gets no parsed type.
  if (result && s.NextToken() == K::RETURNS) ParseType(*result);
}

// Returns only the name directly after "DEFINER=": for "CREATE DEFINER=`app`@`localhost`
// PROCEDURE" that is app, and the host is not read. Any other opening gives an empty string.
std::u16string Reader::ParseProcedureDefiner(std::u16string_view sql) {
  InitScanner();
  TDBXSqlScanner& s = *FScanner;
  s.Init(sql);
  if (s.NextToken() != K::CREATE || s.NextToken() != K::DEFINER) return {};
  if (s.NextToken() != Tok::Symbol || s.GetSymbol() != u'=') return {};
  if (!IsIdentifier(s.NextToken())) return {};
  return s.GetId();
}

// Appends to list without clearing it, and may leave some names behind when it returns false. At
// least one name is required, so "()" fails.
bool Reader::ParseIdList(TDBXSqlScanner& scanner, std::vector<std::u16string>& list) {
  if (scanner.NextToken() != Tok::OpenParen) return false;
  while (true) {
    if (!IsIdentifier(scanner.NextToken())) return false;
    list.push_back(scanner.GetId());
    int32_t token = scanner.NextToken();
    if (token == Tok::CloseParen) return true;
    if (token != Tok::Comma) return false;
  }
}

// The scanner must stand just before CONSTRAINT. On false the key may be partly filled, which is
// why the caller resets it before each attempt.
bool Reader::ParseForeignKey(TDBXSqlScanner& scanner, TMySqlForeignKey& key) {
  if (!IsWord(scanner, scanner.NextToken(), SConstraint)) return false;
  if (!IsIdentifier(scanner.NextToken())) return false;
  key.FConstraintName = scanner.GetId();
  if (!IsWord(scanner, scanner.NextToken(), u"FOREIGN")) return false;
  if (!IsWord(scanner, scanner.NextToken(), u"KEY")) return false;
  if (!ParseIdList(scanner, key.FKeyColumns)) return false;
  if (!IsWord(scanner, scanner.NextToken(), u"REFERENCES")) return false;
  if (!IsIdentifier(scanner.NextToken())) return false;
  key.FReferencedTableName = scanner.GetId();
  return ParseIdList(scanner, key.FReferencedColumns);
}

// Returns the position just behind the CONSTRAINT of the key found, to be passed back as start for
// the next one, or -1 when none is left. With the word at 40 the result is 50, as it has 10
// letters. A negative start searches from the beginning.
int32_t Reader::ParseCreateTableForNextForeignKey(std::u16string_view sql, int32_t start,
                                                  TMySqlForeignKey& key) {
  InitScanner();
  int32_t found = -1;
  size_t from = start < 0 ? 0 : static_cast<size_t>(start);
  // The plain search also hits other constraints and names containing the word; those fail in
  // ParseForeignKey and the search goes on behind them. It matches capitals only, unlike IsWord.
  for (size_t hit; (hit = sql.find(SConstraint, from)) != std::u16string_view::npos;
       from = hit + SConstraint.size()) {
    key.Reset();
    FScanner->Init(sql, static_cast<int32_t>(hit));
    if (ParseForeignKey(*FScanner, key)) {
      found = static_cast<int32_t>(hit + SConstraint.size());
      break;
    }
  }
  // Any reference to the scanner is invalid from here on; the next parse creates a new one through
  // InitScanner.
  FScanner.reset();
  return found;
}

}  // namespace nx
