// The generic data-access classes that the server layers specialise. The
// SQL dialect information: identifier quoting, unquoting, normalising and
// splitting of qualified names, string constants, reading the table and
// select lists of a query; the table, column and field info.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/MemData.h"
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
class TNxTablesInfo;
class TNxColumnsInfo;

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
  virtual std::u16string NamesFromList(const std::vector<std::u16string>& list, bool normalizedName,
                                       std::u16string_view delimiter) const;
  // list = the non-empty pieces of value cut at commas and semicolons,
  // trimmed, and unquoted with normalizedName.
  virtual void NamesToList(std::u16string_view value, std::vector<std::u16string>& list,
                           bool normalizedName) const;

  // The tables of a query's FROM list (derived tables and table functions
  // left out); needs the lexer class.
  virtual void ParseTablesInfo(std::u16string_view SQL, TNxTablesInfo& TablesInfo) const;
  // The columns of a query's select list; needs the lexer class.
  virtual void ParseColumnsInfo(std::u16string_view SQL, TNxColumnsInfo& ColumnsInfo) const;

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
  // Dialect hooks of the two readers, at a column name and after a table
  // name.
  virtual void ParseExtColumnName(TSQLParser& /*Parser*/, int32_t& /*Code*/,
                                  std::u16string& /*Lexem*/) const {}
  virtual void ParseExtTableInfo(TSQLParser& /*Parser*/, int32_t& /*Code*/,
                                 std::u16string& /*Lexem*/, std::u16string& /*Name*/) const {}
  // Reads table references from the current token (Code, Lexem) to the end
  // of the FROM list, or of a parenthesised join with InBrackets.
  void ParseTableName(TSQLParser& Parser, int32_t& Code, std::u16string& Lexem,
                      TNxTablesInfo& TablesInfo, bool InBrackets) const;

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

// ---------------------------------------------------------------------------
// Table, column and field info
// ---------------------------------------------------------------------------

class TNxTablesInfo;
class TNxTableInfo;

// The class object of the table-info classes: their virtual constructor.
class TTableInfoClassInfo : public TClassInfo {
 public:
  using TClassInfo::TClassInfo;
  std::unique_ptr<TNxTableInfo> Create(TNxTablesInfo* Owner) const;
};
using TTableInfoClass = const TTableInfoClassInfo*;

// A table of a query's FROM list with its alias.
class TNxTableInfo : public TObject {
  NX_DECLARE_CLASS_META(TNxTableInfo, TTableInfoClassInfo)
  friend class TTableInfoClassInfo;

 public:
  TNxTableInfo() = default;
  explicit TNxTableInfo(TNxTablesInfo* Owner) : FOwner(Owner) {}
  TNxTableInfo(const TNxTableInfo&) = delete;
  TNxTableInfo& operator=(const TNxTableInfo&) = delete;

  virtual std::u16string GetTableNameFull() const { return FTableName; }
  virtual void SetTableNameFull(const std::u16string& /*Value*/) {}

  const std::u16string& TableName() const noexcept { return FTableName; }
  void SetTableName(std::u16string Value);
  const std::u16string& TableAlias() const noexcept { return FTableAlias; }
  void SetTableAlias(std::u16string Value);
  std::u16string TableNameFull() const { return GetTableNameFull(); }
  bool IsView() const noexcept { return FIsView; }
  void SetIsView(bool Value) noexcept { FIsView = Value; }
  int32_t Index() const noexcept { return FIndex; }
  void SetIndex(int32_t Value) noexcept { FIndex = Value; }
  TNxTablesInfo* Owner() const noexcept { return FOwner; }

 protected:
  TNxTablesInfo* FOwner = nullptr;
  int32_t FIndex = -1;
  std::u16string FTableName;
  std::u16string FTableAlias;
  bool FIsView = false;
};

// The tables of a query, owned, in insertion order, with name and alias
// indexes. Between BeginUpdate and EndUpdate the indexes are not kept and
// lookups scan the list.
class TNxTablesInfo : public TObject {
  NX_DECLARE_CLASS(TNxTablesInfo)

 public:
  explicit TNxTablesInfo(TTableInfoClass TableInfoClass = &TNxTableInfo::StaticClass())
      : FTableInfoClass(TableInfoClass) {}
  TNxTablesInfo(const TNxTablesInfo&) = delete;
  TNxTablesInfo& operator=(const TNxTablesInfo&) = delete;
  ~TNxTablesInfo() override;

  virtual void BeginUpdate() { ++FUpdateCount; }
  virtual void EndUpdate();

  // A new entry of TableInfoClass appended to the list.
  TNxTableInfo* Add();
  void Clear();
  void Changed();
  void TableNameChanged();
  void TableAliasChanged();
  int32_t IndexOf(const TNxTableInfo* TableInfo) const;
  int32_t IndexByName(std::u16string_view TableName) const;
  int32_t IndexByAlias(std::u16string_view TableAlias) const;
  TNxTableInfo* FindByName(std::u16string_view TableName) const;
  // The first entry with that name whose alias is TableAlias (or, unless
  // StrictCheckTableAlias, empty).
  TNxTableInfo* FindByNameAndAlias(std::u16string_view TableName, std::u16string_view TableAlias,
                                   bool StrictCheckTableAlias) const;

  // Raises Exception "List index out of bounds (%d)" for a bad Index.
  TNxTableInfo* GetItem(int32_t Index) const;
  // Puts Value at Index (a bad Index is ignored); the replaced entry stays
  // alive and nothing is renumbered or re-indexed.
  void SetItem(int32_t Index, TNxTableInfo* Value);
  TNxTableInfo* operator[](int32_t Index) const { return GetItem(Index); }
  int32_t GetCount() const noexcept { return static_cast<int32_t>(FList.size()); }
  int32_t Count() const noexcept { return GetCount(); }
  bool CaseSensitive() const noexcept { return FCaseSensitive; }
  void SetCaseSensitive(bool Value);
  TTableInfoClass TableInfoClass() const noexcept { return FTableInfoClass; }

 private:
  using TIndex = std::vector<std::pair<std::u16string, TNxTableInfo*>>;
  bool SameName(std::u16string_view a, std::u16string_view b) const;
  void RebuildIndex(TIndex& Index, std::u16string (TNxTableInfo::*Key)() const);
  void SortIndex(TIndex& Index) const;
  int32_t Lookup(const TIndex& Index, std::u16string_view Key,
                 const std::u16string& (TNxTableInfo::*Field)() const) const;

  bool FCaseSensitive = false;
  std::vector<std::unique_ptr<TNxTableInfo>> FList;
  int32_t FUpdateCount = 0;
  TTableInfoClass FTableInfoClass;
  TIndex FTableNameList;
  TIndex FTableAliasList;
};

// A column of a query's select list.
class TNxColumnInfo : public TObject {
  NX_DECLARE_CLASS(TNxColumnInfo)

 public:
  std::u16string Name;
  std::u16string Table;
  int32_t TableIndex = 0;
  std::u16string Expr;
  std::u16string Alias;
  bool Used = false;
  bool Described = false;
  bool Required = false;
};

// The columns of a select list, owned.
class TNxColumnsInfo : public TNxObjectList {
  NX_DECLARE_CLASS(TNxColumnsInfo)

 public:
  TNxColumnInfo* GetItem(int32_t Index) const { return ItemAs<TNxColumnInfo>(Index); }
  TNxColumnInfo* operator[](int32_t Index) const { return GetItem(Index); }
};

// The access layer's field descriptor: the column's table, its server type
// and its quoted name.
class TNxFieldDesc : public TFieldDesc {
  NX_DECLARE_CLASS_META(TNxFieldDesc, TFieldDescClass)

 public:
  using TFieldDesc::TFieldDesc;

  // The fields of this class are not copied.
  void Assign(const TFieldDesc& FieldDesc) override { TFieldDesc::Assign(FieldDesc); }
  // With AReadOnly, a data field of another table (or of none) becomes
  // read-only; without, every data field becomes writable and one of
  // another table (or of none) not required.
  virtual void SetFieldReadOnly(bool AReadOnly, const TNxTableInfo* ATableInfo);
  // The column name, quoted when QuoteNames or when the dialect needs it;
  // the first result for each flag value is kept.
  virtual std::u16string ActualNameQuoted(const TSQLInfo& SQLInfo, bool QuoteNames);

  uint16_t DBType() const noexcept { return FDBType; }
  void SetDBType(uint16_t Value) noexcept { FDBType = Value; }
  int32_t DBLength() const noexcept { return FDBLength; }
  void SetDBLength(int32_t Value) noexcept { FDBLength = Value; }
  int32_t DBScale() const noexcept { return FDBScale; }
  void SetDBScale(int32_t Value) noexcept { FDBScale = Value; }
  bool IsNational() const noexcept { return FIsNational; }
  TNxTableInfo* TableInfo() const noexcept { return FTableInfo; }
  void SetTableInfo(TNxTableInfo* Value) noexcept { FTableInfo = Value; }
  const std::u16string& DefaultExpr() const noexcept { return FDefaultExpr; }
  void SetDefaultExpr(std::u16string Value) { FDefaultExpr = std::move(Value); }

 protected:
  uint16_t FDBType = 0;
  int32_t FDBLength = 0;
  int32_t FDBScale = 0;
  bool FIsNational = false;
  TNxTableInfo* FTableInfo = nullptr;
  std::u16string FActualNameQuoted[2];
  std::u16string FDefaultExpr;
};

}  // namespace nx
