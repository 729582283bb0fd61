/*
 * Splits SQL text into tokens, one per call, for parsers that need only words, numbers, literals
 * and punctuation. RegisterId fills the keyword table, Init copies the text and sets the position,
 * and each NextToken then runs Scan, which skips blanks and comments and picks the token class by
 * the first character left. The token's text, first character and quoted flag stay in fields until
 * the next scan overwrites them. The keyword table and quote characters outlast Init, so one
 * scanner can serve several queries.
 */
#include "platform/framework/DBXSqlScanner.h"

#include <algorithm>

#include "platform/SysUtils.h"

namespace nx {

namespace {

bool IsIdStart(char16_t c) {
  // Code units from 0x80 up count as letters, surrogate halves included, so accented or non-Latin
  // names stay in one identifier.
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'$' ||
         c >= 0x80;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

bool IsIdPart(char16_t c) { return IsIdStart(c) || IsDigit(c); }

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f'; }

}  // namespace

TDBXSqlScanner::TDBXSqlScanner(std::u16string_view quoteChar, std::u16string_view quotePrefix,
                               std::u16string_view quoteSuffix) {
  // Prefix and suffix count only as a pair: with just one of them given, quoteChar decides. When
  // nothing is set, FPrefix stays 0 and Scan recognises no quoted identifiers.
  if (!quotePrefix.empty() && !quoteSuffix.empty()) {
    FPrefix = quotePrefix.front();
    FSuffix = quoteSuffix.front();
  } else if (!quoteChar.empty()) {
    FPrefix = FSuffix = quoteChar.front();
  }
}

void TDBXSqlScanner::RegisterId(std::u16string_view id, int32_t token) {
  // Registering a word again, in whatever ASCII case, replaces its token, so the table holds one
  // entry per word.
  for (TKeyword& k : FKeywords)
    if (CompareText(k.Id, id) == 0) {
      k.Token = token;
      return;
    }
  FKeywords.push_back({std::u16string(id), token});
}

void TDBXSqlScanner::Init(std::u16string_view query, int32_t startIndex) {
  FQuery.assign(query);
  // The start is clamped to the text: a negative index becomes 0, and one past the end makes the
  // first scan return Eos.
  FIndex = startIndex < 0 ? 0 : std::min(static_cast<size_t>(startIndex), FQuery.size());
  FId.clear();
  FSymbol = 0;
  FQuoted = false;
}

int32_t TDBXSqlScanner::Keyword(std::u16string_view word) const {
  for (const TKeyword& k : FKeywords)
    if (CompareText(k.Id, word) == 0) return k.Token;
  return TDBXSqlToken::Id;
}

void TDBXSqlScanner::SkipBlanksAndComments() {
  const size_t n = FQuery.size();
  while (FIndex < n) {
    char16_t c = FQuery[FIndex];
    if (IsBlank(c)) {
      ++FIndex;
    } else if (c == u'#' ||
               (c == u'-' && FIndex + 1 < n && FQuery[FIndex + 1] == u'-' &&
                (FIndex + 2 == n || IsBlank(FQuery[FIndex + 2])))) {
      // Two dashes open a comment only before a blank or the end of the text, so a--b yields a,
      // two Symbol tokens and b.
      size_t eol = FQuery.find(u'\n', FIndex);
      FIndex = eol == std::u16string::npos ? n : eol + 1;
    } else if (c == u'/' && FIndex + 1 < n && FQuery[FIndex + 1] == u'*') {
      size_t end = FQuery.find(u"*/", FIndex + 2);
      FIndex = end == std::u16string::npos ? n : end + 2;
    } else {
      break;
    }
  }
}

int32_t TDBXSqlScanner::ScanQuoted(char16_t close, int32_t token) {
  // FIndex stands on the opening quote. A doubled closing quote is one
  // character; in literals a backslash takes the next character as it is.
  const size_t n = FQuery.size();
  ++FIndex;
  while (FIndex < n) {
    char16_t c = FQuery[FIndex++];
    if (c == close) {
      // With [ and ] as quotes, [a]]b] gives a]b: the first ] is followed by another and is kept
      // once, the last one stands alone and ends the token.
      if (FIndex < n && FQuery[FIndex] == close) {
        FId += close;
        ++FIndex;
        continue;
      }
      return token;
    }
    // The escaped character is added without the close test, so 'it\'s' gives it's. It is not
    // translated either: \n yields the letter n. A backslash that ends the text is kept.
    if (c == u'\\' && token == TDBXSqlToken::String && FIndex < n) c = FQuery[FIndex++];
    FId += c;
  }
  return token;  // an unterminated quote runs to the end of the text
}

int32_t TDBXSqlScanner::Scan() {
  FId.clear();
  FQuoted = false;
  SkipBlanksAndComments();
  if (FIndex >= FQuery.size()) {
    FSymbol = 0;
    return TDBXSqlToken::Eos;
  }
  const size_t start = FIndex;
  const char16_t c = FQuery[FIndex];
  FSymbol = c;
  // This test comes before the literal test, so a double quote configured as the identifier quote
  // yields Id, not String. Quoted names bypass Keyword and therefore never match a registered
  // word.
  if (FPrefix != 0 && c == FPrefix) {
    FQuoted = true;
    return ScanQuoted(FSuffix, TDBXSqlToken::Id);
  }
  if (c == u'\'' || c == u'"') return ScanQuoted(c, TDBXSqlToken::String);
  if (IsDigit(c)) {
    while (FIndex < FQuery.size() && IsDigit(FQuery[FIndex])) ++FIndex;
    // The point belongs to the number only when a digit follows: 1.5 is one Number, while 1. gives
    // the Number 1 and then a Symbol.
    if (FIndex + 1 < FQuery.size() && FQuery[FIndex] == u'.' && IsDigit(FQuery[FIndex + 1])) {
      ++FIndex;
      while (FIndex < FQuery.size() && IsDigit(FQuery[FIndex])) ++FIndex;
    }
    // Digits that run into letters form an identifier (MySQL allows 1a).
    if (FIndex < FQuery.size() && IsIdStart(FQuery[FIndex])) {
      while (FIndex < FQuery.size() && IsIdPart(FQuery[FIndex])) ++FIndex;
      FId.assign(FQuery, start, FIndex - start);
      return Keyword(FId);
    }
    FId.assign(FQuery, start, FIndex - start);
    return TDBXSqlToken::Number;
  }
  if (IsIdStart(c)) {
    while (FIndex < FQuery.size() && IsIdPart(FQuery[FIndex])) ++FIndex;
    FId.assign(FQuery, start, FIndex - start);
    return Keyword(FId);
  }
  ++FIndex;
  FId.assign(1, c);
  switch (c) {
    case u'(':
      return TDBXSqlToken::OpenParen;
    case u')':
      return TDBXSqlToken::CloseParen;
    case u',':
      return TDBXSqlToken::Comma;
    default:
      return TDBXSqlToken::Symbol;
  }
}

int32_t TDBXSqlScanner::NextToken() { return Scan(); }

int32_t TDBXSqlScanner::LookAtNextToken() {
  // Scan changes just these four fields, so restoring them undoes the look-ahead completely. FId
  // is copied, not moved, because the caller may still be using the current token's text.
  const size_t index = FIndex;
  std::u16string id = FId;
  const char16_t symbol = FSymbol;
  const bool quoted = FQuoted;
  const int32_t token = Scan();
  FIndex = index;
  FId = std::move(id);
  FSymbol = symbol;
  FQuoted = quoted;
  return token;
}

}  // namespace nx
