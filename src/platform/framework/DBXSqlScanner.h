// Framework stand-in: the SQL scanner of the metadata model, which splits
// SQL text into tokens for the readers' client-side parsers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nx {

// Token classes; registered keywords are returned as their own (positive) id.
namespace TDBXSqlToken {
inline constexpr int32_t Eos = -1;          // end of the text
inline constexpr int32_t Id = -2;           // an identifier, plain or quoted
inline constexpr int32_t Number = -3;       // digits, with an optional fraction
inline constexpr int32_t String = -4;       // a '…' or "…" literal
inline constexpr int32_t OpenParen = -5;    // (
inline constexpr int32_t CloseParen = -6;   // )
inline constexpr int32_t Comma = -7;        // ,
inline constexpr int32_t Symbol = -8;       // any other single character
}  // namespace TDBXSqlToken

class TDBXSqlScanner {
 public:
  // Identifiers are quoted by prefix and suffix (each of them one
  // character, or empty for none); quoteChar quotes them when both are empty.
  TDBXSqlScanner(std::u16string_view quoteChar, std::u16string_view quotePrefix,
                 std::u16string_view quoteSuffix);

  // A plain (unquoted) identifier that equals id, ignoring ASCII letter
  // case, is returned as token (which must be positive).
  void RegisterId(std::u16string_view id, int32_t token);

  // Starts scanning query at the zero-based startIndex.
  void Init(std::u16string_view query, int32_t startIndex = 0);

  // The next token; its text is GetId(), its character GetSymbol().
  int32_t NextToken();
  // The token NextToken would return, without moving on.
  int32_t LookAtNextToken();

  // Text of the last token: identifiers unquoted (a doubled suffix is one
  // suffix), literals without their quotes (doubled quotes collapsed),
  // keywords and numbers as written.
  const std::u16string& GetId() const noexcept { return FId; }
  // The last token's first character (0 at the end of the text).
  char16_t GetSymbol() const noexcept { return FSymbol; }
  // True when the last identifier was written in quotes.
  bool IsQuotedId() const noexcept { return FQuoted; }
  // Zero-based position after the last token.
  int32_t GetNextIndex() const noexcept { return static_cast<int32_t>(FIndex); }

 private:
  int32_t Scan();
  void SkipBlanksAndComments();
  int32_t ScanQuoted(char16_t close, int32_t token);
  int32_t Keyword(std::u16string_view word) const;

  char16_t FPrefix = 0;
  char16_t FSuffix = 0;
  struct TKeyword {
    std::u16string Id;
    int32_t Token;
  };
  std::vector<TKeyword> FKeywords;
  std::u16string FQuery;
  size_t FIndex = 0;
  std::u16string FId;
  char16_t FSymbol = 0;
  bool FQuoted = false;
};

}  // namespace nx
