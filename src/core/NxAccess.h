// The generic data-access classes that the server layers specialise. The
// SQL dialect information: identifier quoting, unquoting, normalising and
// splitting of qualified names, string constants.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/NxParser.h"
#include "platform/Classes.h"

namespace nx {

// The source named by this module's internal assertion failures.
inline constexpr const char* SNxAccessUnit = "Orvo/Common/Source/NxAccess";

// ---------------------------------------------------------------------------
// TSQLInfo
// ---------------------------------------------------------------------------

// How a dialect folds the case of unquoted identifiers.
enum TIdentCase { icUpper, icLower, icMixed, icMixedCaseSensitive };

// The parts of a qualified object name.
struct TSQLObjectInfo {
  std::u16string Name;
  std::u16string Schema;
  std::u16string Catalog;
  std::u16string DBLink;
  std::u16string Synonym;
  uint8_t Flag = 0;
};

class TSQLInfo;

// The class object of the SQL-info classes: the virtual constructor that
// the connection and the command call with their lexer class.
class TSQLInfoClass : public TClassInfo {
 public:
  using TClassInfo::TClassInfo;

  // parserClass may be null: such an object serves for names only.
  std::unique_ptr<TSQLInfo> Create(const TSQLParserClass* parserClass) const;
};

// The rules of one SQL dialect for names and SQL text. Quoted names are
// written between LeftQuote and RightQuote with every RightQuote inside
// doubled; only such well-formed names count as quoted, so a name that
// comes from outside is always turned into one identifier.
class TSQLInfo : public TObject {
  NX_DECLARE_CLASS_META(TSQLInfo, TSQLInfoClass)
  friend class TSQLInfoClass;

 public:
  TSQLInfo() = default;
  explicit TSQLInfo(const TSQLParserClass* parserClass) : FParserClass(parserClass) {}

  const TSQLParserClass* ParserClass() const noexcept { return FParserClass; }

  virtual char16_t LeftQuote() const { return u'"'; }
  virtual char16_t RightQuote() const { return u'"'; }
  virtual TIdentCase IdentCase() const { return icMixed; }
  virtual bool ParamQuoteAllowed() const { return true; }
  virtual char16_t ProcedureOverloadSeparator() const { return u':'; }
  // Whether a statement that starts with the keyword code returns rows.
  virtual bool IsCursorSQLType(int32_t /*code*/) const { return false; }
  virtual bool DetectReturningSQLType() const { return false; }

  // value itself when IsQuoted (value); otherwise leftQ, value with every
  // rightQ doubled, rightQ.
  virtual std::u16string Quote(std::u16string_view value, char16_t leftQ, char16_t rightQ) const;
  // value without its quotes and with doubled quotes made single when it
  // IsQuoted; otherwise value.
  virtual std::u16string UnQuote(std::u16string_view value) const;
  // True when value is a well-formed quoted name: more than one character,
  // LeftQuote first, RightQuote last, and every RightQuote between them
  // doubled.
  virtual bool IsQuoted(std::u16string_view value) const;
  // Whether the name must be quoted to be read as one identifier.
  virtual bool QuotesNeeded(std::u16string_view value) const;
  // The name, each part of a qualified name on its own, as the dialect
  // writes it: quoted with quoteNames, unquoted with unQuoteNames, quoted
  // only where needed otherwise.
  virtual std::u16string NormalizeName(std::u16string_view value, bool quoteNames,
                                       bool unQuoteNames) const;
  virtual std::u16string NormalizeName(std::u16string_view value, char16_t leftQ, char16_t rightQ,
                                       bool quoteNames, bool unQuoteNames) const;
  // Splits catalog.schema.name (quotes kept); parts further left are
  // dropped. Flag keeps its value.
  virtual void SplitObjectName(std::u16string_view name, TSQLObjectInfo& info) const;
  // The names joined with delimiter, each normalised first with
  // normalizedName.
  virtual std::u16string NamesFromList(const std::vector<std::u16string>& list,
                                       bool normalizedName, std::u16string_view delimiter) const;
  // list = the non-empty pieces of value cut at commas and semicolons,
  // trimmed, and unquoted with normalizedName.
  virtual void NamesToList(std::u16string_view value, std::vector<std::u16string>& list,
                           bool normalizedName) const;

  std::u16string Quote(std::u16string_view value) const {
    return Quote(value, LeftQuote(), RightQuote());
  }
  std::u16string QuoteIfNeed(std::u16string_view value) const;
  // The text as a string constant: between apostrophes, inner ones doubled.
  static std::u16string ToStringConst(std::u16string_view value);

 protected:
  virtual bool FirstCharQuotesNeed(char16_t ch, TIdentCase idCase) const;
  virtual bool NextCharQuotesNeed(char16_t ch, TIdentCase idCase) const;
  virtual bool HasAsLexem() const { return true; }
  virtual bool HasOnlyLexem() const { return false; }

  // Quote and UnQuote with explicit quote characters for dialects that
  // accept more than one kind.
  static bool IsWellQuoted(std::u16string_view value, char16_t leftQ, char16_t rightQ);
  static std::u16string QuoteWith(std::u16string_view value, char16_t leftQ, char16_t rightQ);
  static std::u16string UnQuoteWith(std::u16string_view value, char16_t rightQ);

  const TSQLParserClass* FParserClass = nullptr;

 private:
  std::u16string NormalizePart(std::u16string_view value, char16_t leftQ, char16_t rightQ,
                               bool quoteNames, bool unQuoteNames) const;
};

// The process-wide SQL info without a lexer class, for name handling.
TSQLInfo& DefaultSQLInfo();

}  // namespace nx
