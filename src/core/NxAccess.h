// The generic data-access classes that the server layers specialise. The
// SQL dialect information: identifier quoting, unquoting, normalising and
// splitting of qualified names, string constants, reading the table and
// select lists of a query; the table, column and field info; property ids,
// parameter descriptors, transactions, the generic connection and command;
// the alerter base and the metadata provider.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/MemData.h"
#include "core/NxParser.h"
#include "platform/Classes.h"
#include "platform/SyncObjs.h"
#include "platform/Variants.h"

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

// ---------------------------------------------------------------------------
// Property ids
//
// Connections, commands, record sets and transactions take their settings
// through SetProp and GetProp, keyed by one id space. A class handles its
// own ids and hands every other one to its parent class; an id that reaches
// a generic class that does not handle it is an assertion failure whose
// message is the id. The server layers add ids of their own (below 1000
// where the generic classes leave gaps, and from 1001 up).
// ---------------------------------------------------------------------------
constexpr int32_t prUsername = 1;                     // C: S, G
constexpr int32_t prPassword = 2;                     // C: S; G gives nothing back
constexpr int32_t prServer = 3;                       // C: S, G
constexpr int32_t prConnectionTimeout = 4;            // C: S accepted, G 0
constexpr int32_t prAutoCommit = 5;                   // C: S, G; M: S
constexpr int32_t prScanParams = 7;                   // M: S, G
constexpr int32_t prRowsProcessed = 9;                // M: G (rows affected)
constexpr int32_t prUniDirectional = 10;              // R: S
constexpr int32_t prFetchRows = 11;                   // R: S
constexpr int32_t prFetchAll = 12;                    // R: S, G
constexpr int32_t prLongStrings = 14;                 // R: S
constexpr int32_t prFlatBuffers = 15;                 // R: S
constexpr int32_t prConvertEOL = 16;                  // C: S
constexpr int32_t prIndexFieldNames = 17;             // R: S
constexpr int32_t prDisconnectedMode = 19;            // C: S
constexpr int32_t prDisableParamScan = 20;            // M: S, G
constexpr int32_t prQuoteNames = 21;                  // M: S, G
constexpr int32_t prIsolationLevel = 22;              // C: S, G; T: S, G
constexpr int32_t prTransactionReadOnly = 23;         // T: S, G
constexpr int32_t prDatabase = 24;                    // C: S accepted
constexpr int32_t prPort = 25;                        // C: S accepted
constexpr int32_t prMaxStringSize = 26;               // C: G 0
constexpr int32_t prEnableBCD = 27;                   // C: S; M: S
constexpr int32_t prEnableFMTBCD = 28;                // C: S; M: S
constexpr int32_t prCanReadParams = 29;               // M: S accepted, G True
constexpr int32_t prReadOnly = 30;                    // R: S, G
constexpr int32_t prIsStoredProc = 31;                // M: S accepted
constexpr int32_t prIsSelectParams = 32;              // M: G False
constexpr int32_t prLockFetchAll = 33;                // R: S
constexpr int32_t prDefaultSortType = 34;             // C: S
constexpr int32_t prLastInsertId = 35;                // C: G 0
constexpr int32_t prExtendedFieldsInfo = 37;          // R: S, G
constexpr int32_t prDefaultValues = 38;               // R: S, G
constexpr int32_t prFieldOrigins = 39;                // R: S, G
constexpr int32_t prReserved40 = 40;                  // M: G False
constexpr int32_t prReserved41 = 41;                  // R: S accepted
constexpr int32_t prUuidWithBraces = 47;              // C: S, G
constexpr int32_t prUseSSL = 61;                      // C: S, G (61-69: the SSL options)
constexpr int32_t prSSLCA = 62;
constexpr int32_t prSSLCert = 63;
constexpr int32_t prSSLKey = 64;
constexpr int32_t prSSLCipher = 65;
constexpr int32_t prSSLIgnoreServerCertificateValidity = 66;
constexpr int32_t prSSLIgnoreServerCertificateConstraints = 67;
constexpr int32_t prSSLTrustServerCertificate = 68;
constexpr int32_t prSSLIgnoreServerCertificateInsecurity = 69;
constexpr int32_t prFullRefresh = 81;                 // R: S, G
constexpr int32_t prSetFieldsReadOnly = 82;           // R: S, G
constexpr int32_t prKeyFields = 83;                   // R: S, G
constexpr int32_t prUpdatingTable = 84;               // R: S
constexpr int32_t prParamsProcessed = 88;             // M: S accepted, G
constexpr int32_t prCommandTimeout = 89;              // M: S accepted, G 0
constexpr int32_t prReserved92 = 92;                  // M: S accepted, G False
constexpr int32_t prBatchIters = 93;                  // M: S
constexpr int32_t prBatchOffset = 94;                 // M: S
constexpr int32_t prTimeKind = 97;                    // C: S, G

// The assertion failure of an id that no class of the chain handles: the
// message is the id, the line the handler's own.
[[noreturn]] void RaiseUnknownProp(int32_t Prop, int Line);

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------

inline constexpr const char* SOperationNotSupported = "Operation is not supported by the database";
inline constexpr const char* SMustBeOverrided = "Must be overrided";
inline constexpr const char* SInactiveTransaction = "Can't perform operation on inactive transaction";
inline constexpr const char* SActiveTransaction = "Can't perform operation on active transaction";
inline constexpr const char* SNotAllowableBulkSQL =
    "The SQL statement is not allowable for a bulk operation";
inline constexpr const char* SInvalidBatchParamsCount = "Invalid batch parameters count";
inline constexpr const char* SArrayIndexOutOfRange = "Array index out of range";
// A property value outside the values its id names.
inline constexpr const char* SInvalidPropValue = "Invalid value %d of property %d";
// The name of the savepoint of a batch inside a running transaction.
inline constexpr const char* SBatchSavepointPrefix = "SAVEPOINT_BU_";

// ---------------------------------------------------------------------------
// Shared enumerations and callbacks
// ---------------------------------------------------------------------------

enum TNxIsolationLevel : uint8_t {
  ilReadCommitted,
  ilReadUnCommitted,
  ilRepeatableRead,
  ilIsolated,
  ilSnapshot,
  ilCustom
};
enum TTimeKind : uint8_t { tkLocal, tkUTC };
enum TConnLostCause : uint8_t {
  clUnknown,
  clExecute,
  clOpen,
  clRefresh,
  clApply,
  clServiceQuery,
  clTransStart,
  clConnectionApply,
  clConnect
};
enum TParamDirection : uint8_t { pdUnknown, pdInput, pdOutput, pdInputOutput, pdResult };
enum TCommandType : uint8_t { ctUnknown, ctStatement, ctCursor };
enum TParsedSQLType : uint8_t {
  qtUnparsed,
  qtUnknown,
  qtSelect,
  qtCursor,
  qtInsert,
  qtUpdate,
  qtDelete,
  qtInsertReturning,
  qtUpdateReturning,
  qtExecuteBlock,
  qtCreate,
  qtDrop,
  qtCallProc,
  qtSelectProc,
  qtSelectInto,
  qtDeleteReturning,
  qtInsertOnConflict,
  qtUpdateOrInsert,
  qtInsertOnConflictReturning
};
enum TCursorState : uint8_t {
  csInactive,
  csOpen,
  csParsed,
  csPrepared,
  csBound,
  csExecuteFetchAll,
  csExecuting,
  csExecuted,
  csFetching,
  csFetchingAll,
  csFetched
};

// The lost-connection exception; nothing in the driver raises it.
class EFailOver : public Exception {
 public:
  explicit EFailOver(TConnLostCause ConnLostCause)
      : Exception(std::string()), FConnLostCause(ConnLostCause) {}
  TConnLostCause ConnLostCause() const noexcept { return FConnLostCause; }

 private:
  TConnLostCause FConnLostCause;
};

class TNxConnection;
class TNxCommand;
class TNxTransaction;
class TNxRecordSet;
class TSQLGenerator;
class TSmartFetchInfo;
class TSSLOptions;

// Error handler of a connection: decides whether E is raised (Fail) and
// whether to reconnect (Reconnect), told how many reconnects ran before.
using TErrorProc =
    std::function<void(Exception& E, bool& Fail, bool& Reconnect, int32_t ReconnectAttempt)>;
using TInfoMessageProc = std::function<void(Exception& E)>;
using TReconnectProc = std::function<void()>;
using TNxErrorProc = std::function<void(Exception& E, bool& Fail)>;
using TBoolProc = std::function<void(bool Value)>;

// ---------------------------------------------------------------------------
// Parameter descriptors
// ---------------------------------------------------------------------------

// A statement parameter: name, data-type code, direction, size, precision,
// scale and value. The value is one variant (array size 1), a by-reference
// variant array of ArraySize items owned by the descriptor (array size 2 or
// more, for batches), and for the object codes (blob, memo, wide memo,
// object) a shared object, which a scalar parameter owns in FParamObject.
class TParamDesc : public TObject {
  NX_DECLARE_CLASS(TParamDesc)
  friend class TNxCommand;

 public:
  TParamDesc() = default;
  TParamDesc(const TParamDesc&) = delete;
  TParamDesc& operator=(const TParamDesc&) = delete;

 protected:
  virtual void AllocBuffer();
  virtual void FreeBuffer();

 public:
  virtual bool GetItemNull(int32_t Index);
  virtual void SetItemNull(int32_t Index, bool Value);
  virtual TSharedObject* GetItemObject(int32_t Index);
  virtual void SetItemObject(int32_t Index, TSharedObject* Value);
  virtual Variant GetItemValue(int32_t Index);
  virtual void SetItemValue(int32_t Index, const Variant& Value);
  // Name, data type, sub-type, direction, size, null and bound flags,
  // line-end switch and national flag; not the value.
  virtual void Assign(const TParamDesc& Source);
  // Back to one value; the owned blob is emptied.
  virtual void Clear();
  virtual int32_t GetMinDefaultSize() { return 0; }
  // The connection's maximum parameter string size.
  virtual int32_t GetMaxStringSize(TNxConnection& Connection);
  virtual void SetDataType(uint16_t Value);
  virtual void SetSubDataType(uint16_t Value) { FSubDataType = Value; }
  virtual void SetParamType(TParamDirection Value) { FParamType = Value; }
  virtual void SetArraySize(int32_t Value);
  virtual void SetSize(int32_t Value);
  virtual Variant GetValue() { return FData; }
  // A by-reference variant array is taken over (SetValueArr); any other
  // value is copied, and the null flag follows it.
  virtual void SetValue(const Variant& Value);
  // Takes the items over: two or more become the array, one the value.
  virtual void SetValueArr(std::shared_ptr<TVarArrayData> ValueArr);
  virtual void SetObjectArr(std::shared_ptr<TVarArrayData> ValueArr);
  // The variant of item Index (the value itself for a scalar parameter).
  // Raises "Array index out of range" for an index outside the array;
  // index 0 is always accepted.
  virtual Variant* GetItemPtr(int32_t Index);
  // Makes sure an object parameter has its blobs.
  virtual void CheckObject();
  virtual void FreeObject();
  virtual bool IsObjectValue() const;
  virtual TSharedObject* GetObject() const;
  // The value becomes a reference to Value (the variant holds its own).
  virtual void SetObject(TSharedObject* Value);
  virtual bool GetNull() const { return FIsNull; }
  virtual void SetNull(bool Value);
  virtual void SetIsBound(bool Value) { FIsBound = Value; }
  virtual bool GetNational() const { return FNational; }
  virtual void SetNational(bool Value) { FNational = Value; }
  virtual bool NeedAssignScalarValues() const { return false; }
  virtual bool NeedAssignObjectValues() const { return false; }

  const std::u16string& GetName() const noexcept { return FName; }
  void SetName(std::u16string Value) { FName = std::move(Value); }
  uint16_t GetDataType() const noexcept { return FDataType; }
  uint16_t GetSubDataType() const noexcept { return FSubDataType; }
  TParamDirection GetParamType() const noexcept { return FParamType; }
  int32_t GetArraySize() const noexcept { return FArraySize; }
  int32_t GetSize() const noexcept { return FSize; }
  int32_t GetPrecision() const noexcept { return FPrecision; }
  void SetPrecision(int32_t Value) noexcept { FPrecision = Value; }
  int32_t GetScale() const noexcept { return FScale; }
  void SetScale(int32_t Value) noexcept { FScale = Value; }
  bool GetIsBound() const noexcept { return FIsBound; }
  bool GetConvertEOL() const noexcept { return FConvertEOL; }
  void SetConvertEOL(bool Value) noexcept { FConvertEOL = Value; }
  TNxCommand* GetCommand() const noexcept { return FCommand; }
  TSharedObject* ParamObject() const noexcept { return FParamObject.Get(); }

 protected:
  bool IsArray() const noexcept { return FArraySize >= 2; }
  // The array the value refers to, or null.
  TVarArrayData* OwnedArray() const;
  void CheckIndex(int32_t Index) const;
  bool IsObjectType(uint16_t DataType) const noexcept;

  TNxCommand* FCommand = nullptr;
  std::u16string FName;
  uint16_t FDataType = dcUnknown;
  uint16_t FSubDataType = 0;
  TParamDirection FParamType = pdUnknown;
  int32_t FSize = 0;
  int32_t FPrecision = 0;
  int32_t FScale = 0;
  Variant FData;
  bool FIsNull = true;
  bool FIsBound = true;
  bool FConvertEOL = false;
  bool FNational = false;
  TRefPtr<TSharedObject> FParamObject;
  int32_t FArraySize = 1;
};

// The class reference of a parameter-descriptor class.
using TParamDescClass = const TClassInfo*;

// The parameters of a command, owned.
class TParamDescs : public TNxObjectList {
  NX_DECLARE_CLASS(TParamDescs)

 public:
  // The first parameter whose name equals Name with a-z and A-Z taken as
  // equal, or -1.
  int32_t IndexByName(std::u16string_view Name) const;
  TParamDesc* FindParam(std::u16string_view Name) const;
  // FindParam; a missing name is an assertion failure.
  TParamDesc* ParamByName(std::u16string_view Name) const;
  TParamDesc* GetItems(int32_t Index) const { return ItemAs<TParamDesc>(Index); }
  TParamDesc* operator[](int32_t Index) const { return GetItems(Index); }
};

// Where a parameter marker stood in the processed SQL: StartPosition is the
// 1-based position of its "?", EndPosition the one just after it.
class TDAParamInfo : public TPersistent {
  NX_DECLARE_CLASS(TDAParamInfo)

 public:
  TNxFieldDesc* FieldDesc = nullptr;
  bool Old = false;
  std::u16string ParamName;
  TParamDirection ParamType = pdUnknown;
  TParamDesc* ParamRef = nullptr;    // not owned
  WideStringBuilder* SB = nullptr;   // not owned
  int32_t StartPosition = 0;
  int32_t EndPosition = 0;

  void AssignTo(TPersistent& Dest) const override;
};

// The marker positions of a statement, owned, in text order.
class TDAParamsInfo : public TObject {
  NX_DECLARE_CLASS(TDAParamsInfo)

 public:
  TDAParamInfo* Add();
  void Clear() { FItems.clear(); }
  int32_t Count() const noexcept { return static_cast<int32_t>(FItems.size()); }
  // Raises EListError for a bad Index.
  TDAParamInfo* GetItem(int32_t Index) const;
  void SetItem(int32_t Index, const TDAParamInfo& Value) { GetItem(Index)->Assign(&Value); }
  TDAParamInfo* operator[](int32_t Index) const { return GetItem(Index); }

 private:
  // A deque keeps every item in place as more are added, and takes its
  // memory in blocks: a statement of many thousand markers costs no heap
  // allocation per marker.
  mutable std::deque<TDAParamInfo> FItems;
};

// A server-side cursor handed out by a command.
class TNxCursor : public TSharedObject {
  NX_DECLARE_CLASS(TNxCursor)

 public:
  virtual bool CanFetch() = 0;
};

// ---------------------------------------------------------------------------
// Transactions
// ---------------------------------------------------------------------------

// The connections a transaction spans (not owned).
class TNxConnections {
 public:
  TNxConnection* GetItems(int32_t Index) const;
  TNxConnection* operator[](int32_t Index) const { return GetItems(Index); }
  int32_t Count() const noexcept { return static_cast<int32_t>(FItems.size()); }
  int32_t IndexOf(const TNxConnection* Connection) const noexcept;
  void Add(TNxConnection* Connection) { FItems.push_back(Connection); }
  void Delete(int32_t Index) { FItems.erase(FItems.begin() + Index); }

 private:
  std::vector<TNxConnection*> FItems;
};

// The database-neutral transaction: the connections it spans, an active
// flag, the isolation level and read-only flag of the next start, and a
// lock. A server layer supplies start, commit, rollback and savepoints.
class TNxTransaction : public TObject {
  NX_DECLARE_CLASS(TNxTransaction)

 public:
  TNxTransaction() = default;
  TNxTransaction(const TNxTransaction&) = delete;
  TNxTransaction& operator=(const TNxTransaction&) = delete;

  // True when appended (false when already listed).
  virtual bool AddConnection(TNxConnection* Connection);
  // True when removed.
  virtual bool RemoveConnection(TNxConnection* Connection);
  virtual bool SetProp(int32_t Prop, const Variant& Value);
  virtual bool GetProp(int32_t Prop, Variant& Value);
  virtual bool GetInTransaction() { return FActive; }
  virtual bool DetectInTransaction(bool /*CanActivate*/) { return GetInTransaction(); }
  // Takes over Source's active flag; an active one is no longer native here.
  virtual void AssignConnect(TNxTransaction* Source);
  virtual void StartTransaction();
  virtual void Commit();
  virtual void Rollback();
  virtual int64_t GetMultiTransactionID() { return 0; }
  virtual void CommitRetaining();
  virtual void RollbackRetaining();
  virtual void Savepoint(const std::u16string& Name);
  virtual void ReleaseSavepoint(const std::u16string& Name);
  virtual void RollbackToSavepoint(const std::u16string& Name);
  virtual void Reset() { FActive = false; }
  virtual bool CanRestoreAfterFailover() { return false; }

  void Lock() { FLock.Enter(); }
  void Unlock() { FLock.Leave(); }
  // Raise "Can't perform operation on inactive transaction" / "... on
  // active transaction".
  void CheckActive();
  void CheckInactive();

  TNxConnections& Connections() noexcept { return FConnections; }
  TNxIsolationLevel IsolationLevel() const noexcept { return FIsolationLevel; }
  void SetIsolationLevel(TNxIsolationLevel Value) noexcept { FIsolationLevel = Value; }
  bool ReadOnly() const noexcept { return FReadOnly; }
  bool NativeTransaction() const noexcept { return FNativeTransaction; }
  TObject* Component() const noexcept { return FComponent; }
  void SetComponent(TObject* Value) noexcept { FComponent = Value; }
  const TNxErrorProc& OnError() const noexcept { return FOnError; }
  void SetOnError(TNxErrorProc Value) { FOnError = std::move(Value); }

 protected:
  TCriticalSection FLock;
  bool FActive = false;
  TObject* FComponent = nullptr;
  TNxErrorProc FOnError;
  TNxConnections FConnections;
  TNxIsolationLevel FIsolationLevel = ilReadCommitted;
  bool FReadOnly = false;
  bool FNativeTransaction = true;
};

using TNxTransactionClass = const TClassInfo*;
// The class reference of a record-set class (a TNxRecordSet descendant).
using TNxRecordSetClass = const TDataClass*;

// ---------------------------------------------------------------------------
// Generic connection
// ---------------------------------------------------------------------------

// A server-side companion of a connection; the generic connection creates
// none.
class TNxConnector : public TObject {
  NX_DECLARE_CLASS(TNxConnector)

 public:
  explicit TNxConnector(TNxConnection* Owner) : FOwner(Owner) {}

  // A new plain exception with E's message.
  virtual std::unique_ptr<Exception> CloneException(const Exception& E);
  virtual void Connect() = 0;
  virtual void Disconnect() = 0;
  virtual void SetDatabase(const std::u16string& Value) = 0;
  virtual std::u16string GetClientVersionFull() { return std::u16string(); }
  virtual std::u16string GetClientVersion() = 0;
  virtual int32_t GetClientMajorVersion() = 0;

 protected:
  TNxConnection* FOwner;
  std::u16string FServerName;
  std::u16string FServerVersion;
  int32_t FServerMajorVersion = 0;
  int32_t FServerMinorVersion = 0;
};

class TNxCommandClass;

// The database-neutral connection: login settings, the switches commands
// copy from it, the SSL options, an internal transaction, one-slot pools
// of an internal command and an internal record set, and the error path
// with its reconnect loop. The server layer overrides the factories and the
// abstract operations.
//
// The internal transaction is made through the virtual GetTransactionClass
// when it is first asked for, so that a subclass gets its own class. The
// base destructor cannot reach a subclass's Disconnect: a server layer
// disconnects in its own destructor. The pooled command and record set
// (closed when they went back to the pool) are freed by the base
// destructor, after the server layer's part is gone.
class TNxConnection : public TObject {
  NX_DECLARE_CLASS(TNxConnection)

 public:
  TNxConnection();
  TNxConnection(const TNxConnection&) = delete;
  TNxConnection& operator=(const TNxConnection&) = delete;
  ~TNxConnection() override;

 protected:
  virtual std::unique_ptr<TSQLInfo> CreateSQLInfo();
  virtual const TNxCommandClass* GetInternalCommandClass();
  // Whether a pooled command may be handed out again.
  virtual bool CheckCommand(TNxCommand& /*Command*/) { return true; }
  virtual void InitCommandProp(TNxCommand& /*Command*/) {}
  // Whether a pooled record set may be handed out again.
  virtual bool CheckRecordSet(TNxRecordSet& /*RecordSet*/) { return true; }
  // The settings of an internal record set: flat buffers off, long strings
  // on, fetch all on.
  virtual void InitRecordSetProp(TNxRecordSet& RecordSet);

 public:
  virtual const TNxCommandClass* GetCommandClass() = 0;
  // The record-set class of the server layer; raises EAbstractError here.
  virtual TNxRecordSetClass GetRecordSetClass();
  virtual TNxTransactionClass GetTransactionClass() = 0;
  // The error path of the server layer: hands E to the error handler and
  // reconnects while the handler asks for it. Never raises on its own
  // account and never changes Fail; only the handler's exceptions leave it.
  virtual void DoError(Exception& E, bool& Fail);
  // Records the connect time and marks the connection valid; a server
  // layer connects first, sets FConnected and calls this.
  virtual void Connect(const std::u16string& ConnectString);
  virtual void Disconnect() = 0;
  virtual void Ping() = 0;
  // Copies the server, login, numeric-mapping, GUID and time settings, the
  // error handler and the SSL options; not the isolation level, auto-commit
  // or database.
  virtual void Assign(const TNxConnection& Source);
  virtual void AssignConnect(TNxConnection* Source) = 0;
  virtual TNxTransaction* GetInternalTransaction();
  // True while the server session runs a transaction that the connection's
  // transaction objects did not begin (opened by SQL); the base cannot tell.
  virtual bool GetServerInTransaction() { return false; }
  virtual void SetIsolationLevel(TNxIsolationLevel Value) { FIsolationLevel = Value; }
  virtual void SetUsername(const std::u16string& Value) { FUsername = Value; }
  virtual void SetPassword(const std::u16string& Value) { FPassword = Value; }
  virtual void SetServer(const std::u16string& Value) { FServer = Value; }
  virtual bool CheckIsValid() = 0;
  virtual std::u16string GetServerVersion() = 0;
  virtual std::u16string GetServerVersionFull() = 0;
  virtual std::u16string GetClientVersion() = 0;
  virtual TNxConnector* GetConnector() { return nullptr; }
  virtual bool CanChangeDatabase() { return true; }
  virtual bool SetProp(int32_t Prop, const Variant& Value);
  virtual bool GetProp(int32_t Prop, Variant& Value);

  TSQLInfo& GetSQLInfo();
  // A new command of the internal command class, bound to this connection.
  std::unique_ptr<TNxCommand> CreateCommand();
  // The one-slot pool: GetCommand hands out the pooled command (when
  // CheckCommand accepts it) or a new one; ReleaseCommand puts a command
  // back into the empty slot or frees it, and empties the reference.
  std::unique_ptr<TNxCommand> GetCommand();
  void ReleaseCommand(std::unique_ptr<TNxCommand>& Command);
  // Runs a statement through a pooled command.
  void ExecuteSQL(const std::u16string& SQL);
  // A new record set of the record-set class (its Init step run), bound to
  // this connection, with the internal record-set settings.
  std::unique_ptr<TNxRecordSet> CreateRecordSet();
  // The one-slot pool of the internal record set: GetRecordSet hands out
  // the pooled one (when CheckRecordSet accepts it) or a new one;
  // ReleaseRecordSet closes it, then puts it into the empty slot or frees
  // it, and empties the reference (also when closing raises: the record
  // set is freed then).
  std::unique_ptr<TNxRecordSet> GetRecordSet();
  void ReleaseRecordSet(std::unique_ptr<TNxRecordSet>& RecordSet);
  // Opens a pooled record set on SQL. Null when it holds no record (it
  // went back to the pool); otherwise the caller gives it back with
  // ReleaseRecordSet. A record set whose SQL or open raised is freed.
  std::unique_ptr<TNxRecordSet> OpenRecordSet(const std::u16string& SQL);

  bool GetConnected() const noexcept { return FConnected; }
  void SetConnected(bool Value);
  const std::u16string& GetUsername() const noexcept { return FUsername; }
  const std::u16string& GetPassword() const noexcept { return FPassword; }
  const std::u16string& GetServer() const noexcept { return FServer; }
  TSSLOptions& SSLOptions() const noexcept { return *FSSLOptions; }

  bool AutoCommit() const noexcept { return FAutoCommit; }
  bool ConvertEOL() const noexcept { return FConvertEOL; }
  bool IsValid() const noexcept { return FIsValid; }
  void SetIsValid(bool Value) noexcept { FIsValid = Value; }
  bool DisconnectedMode() const noexcept { return FDisconnectedMode; }
  TNxIsolationLevel IsolationLevel() const noexcept { return FIsolationLevel; }
  bool EnableBCD() const noexcept { return FEnableBCD; }
  bool EnableFMTBCD() const noexcept { return FEnableFMTBCD; }
  bool UuidWithBraces() const noexcept { return FUuidWithBraces; }
  TTimeKind TimeKind() const noexcept { return FTimeKind; }
  TSortType DefaultSortType() const noexcept { return FDefaultSortType; }
  bool InProcessError() const noexcept { return FInProcessError; }
  bool Reconnected() const noexcept { return FReconnected; }
  // Forgets an earlier reconnect, so that Reconnected tells about the next
  // statement only.
  void ClearReconnected() noexcept { FReconnected = false; }
  uint32_t ConnectionTime() const noexcept { return FConnectionTime; }
  bool NativeConnection() const noexcept { return FNativeConnection; }
  TObject* Component() const noexcept { return FComponent; }
  void SetComponent(TObject* Value) noexcept { FComponent = Value; }
  void SetOnError(TErrorProc Value) { FOnError = std::move(Value); }
  void SetOnInfoMessage(TInfoMessageProc Value) { FOnInfoMessage = std::move(Value); }
  void SetOnReconnectError(TReconnectProc Value) { FOnReconnectError = std::move(Value); }
  void SetOnReconnectSuccess(TReconnectProc Value) { FOnReconnectSuccess = std::move(Value); }

 protected:
  TErrorProc FOnError;
  TInfoMessageProc FOnInfoMessage;
  TReconnectProc FOnReconnectError;
  TReconnectProc FOnReconnectSuccess;
  uint32_t FConnectionTime = 0;
  std::unique_ptr<TSQLInfo> FSQLinfo;
  std::function<TNxConnection*()> FGetPooledConnection;
  bool FAdditional = false;
  std::unique_ptr<TNxCommand> FCommand;
  std::unique_ptr<TNxRecordSet> FRecordSet;
  TCriticalSection FCommandLock;
  std::unique_ptr<TNxTransaction> FInternalTransaction;
  bool FConnected = false;
  bool FNativeConnection = true;
  std::u16string FUsername;
  std::u16string FPassword;
  std::u16string FServer;
  std::u16string FDatabase;
  bool FAutoCommit = false;
  bool FConvertEOL = false;
  bool FIsValid = true;
  TObject* FPool = nullptr;
  int32_t FPoolVersion = 0;
  TObject* FComponent = nullptr;
  bool FDisconnectedMode = false;
  TNxIsolationLevel FIsolationLevel = ilReadCommitted;
  bool FEnableBCD = false;
  bool FEnableFMTBCD = false;
  bool FUuidWithBraces = true;
  TTimeKind FTimeKind = tkLocal;
  bool FInProcessError = false;
  bool FReconnected = false;
  TSortType FDefaultSortType = stCaseSensitive;
  std::unique_ptr<TSSLOptions> FSSLOptions;

 private:
  std::mutex FInternalTransactionLock;
};

// ---------------------------------------------------------------------------
// Generic command
// ---------------------------------------------------------------------------

// The class methods of the command classes: the table-info, SQL-info, lexer
// and parameter classes a command works with. A server layer derives its
// own class object and names its lexer there.
class TNxCommandClass : public TClassInfo {
 public:
  using TClassInfo::TClassInfo;

  virtual TTableInfoClass GetTableInfoClass() const;
  virtual const TSQLInfoClass* GetSQLInfoClass() const;
  // An assertion failure "Must be overrided" here.
  virtual const TSQLParserClass* GetParserClass() const;
  virtual TParamDescClass GetParamDescClass() const;
};

// The database-neutral statement: the SQL as given and with its parameter
// markers turned into "?", the parameters and marker positions found in it,
// the kind of statement, and array ("batch") execution through a second
// command under the connection's internal transaction. Preparing,
// executing and the cursor belong to the server layer.
class TNxCommand : public TObject {
  NX_DECLARE_CLASS_META(TNxCommand, TNxCommandClass)

 public:
  TNxCommand();
  TNxCommand(const TNxCommand&) = delete;
  TNxCommand& operator=(const TNxCommand&) = delete;
  ~TNxCommand() override;

 protected:
  virtual std::unique_ptr<TSQLInfo> CreateSQLInfo();
  // Hook after each parameter marker.
  virtual void CheckSQLParamType(WideStringBuilder& /*Builder*/, TParser& /*Parser*/,
                                 TParamDesc* /*Param*/) {}
  // Whether a ":" at Code (after PrevCode) is a label rather than a marker.
  virtual bool IsLabelSyntax(int32_t /*Code*/, int32_t /*PrevCode*/) { return false; }
  // Sets up the lexer that reads the command's SQL for its markers and its
  // kind, for rules of the session it runs on.
  virtual void InitSQLLexer(TParser& /*Parser*/) {}
  virtual void CreateBatchCommand();
  virtual std::u16string GetBatchSQL(int32_t /*Iters*/, int32_t /*Offset*/) { return FSQL; }
  virtual int32_t GetBatchIters(int32_t Iters) { return Iters; }
  virtual bool NeedBatchTransaction() { return false; }
  virtual bool NeedBatchSavepoint() { return false; }
  virtual void InternalExecuteBatch(int32_t Iters, int32_t Offset);

 public:
  virtual void Prepare() { SetCursorState(csPrepared); }
  virtual void Unprepare();
  virtual bool GetPrepared() = 0;
  virtual void Execute() = 0;
  // Runs the statement for Iters rows of the parameter arrays from Offset.
  virtual void ExecuteBatch(int32_t Iters, int32_t Offset);
  virtual void Close() {}
  virtual void SetConnection(TNxConnection* Value) { FConnection = Value; }
  virtual void SetTransaction(TNxTransaction* /*Value*/) {}
  virtual TNxTransaction* GetTransaction() { return nullptr; }
  virtual TCursorState GetCursorState() = 0;
  virtual void SetCursorState(TCursorState Value) = 0;
  // Stores the SQL and, unless scanning is disabled, finds its markers.
  virtual void SetSQL(const std::u16string& Value);
  // The text with every parameter marker replaced by "?" (or, without
  // Params, by RenamePrefix and the parameter's name); fills Params and the
  // marker positions and detects the kind of statement on the way.
  virtual std::u16string ParseSQL(const std::u16string& SQL, TParamDescs* Params,
                                  const std::u16string& RenamePrefix);
  virtual void ParseSQLType() { ParseSQLType(FSQL); }
  // The kind of statement from its first token.
  virtual void ParseSQLType(const std::u16string& SQL);
  virtual bool IsValidBatchSQL();
  virtual std::u16string CreateProcCall(const std::u16string& Name, bool NeedDescribe,
                                        bool IsQuery) = 0;
  virtual bool ForceCreateSPParams() { return false; }
  virtual bool IsAllowedArrayType(uint16_t DataType) { return DataType <= dcWideMemo; }
  // A new descriptor of the command's parameter class, appended to Params.
  virtual TParamDesc* AddParam();
  virtual TNxCursor* GetCursor() { return nullptr; }
  // Raises "Operation is not supported by the database".
  virtual void SetCursor(TNxCursor* Value);
  virtual bool SetProp(int32_t Prop, const Variant& Value);
  virtual bool GetProp(int32_t Prop, Variant& Value);
  virtual void BreakExec() {}

  // FSQL from the SQL as given.
  void ParseSQL();
  // The connection's SQL info, or the command's own without a connection.
  TSQLInfo& GetSQLInfo();
  TNxConnection* GetConnection() const noexcept { return FConnection; }
  void ClearParams() { FParams.Clear(); }
  TNxCommand* GetBatchCommand() const noexcept { return FBatchCommand.get(); }
  TNxCommand* BatchOwner() const noexcept { return FBatchOwner; }
  void AddParamPosition(const std::u16string& ParamName, int32_t StartPosition,
                        int32_t EndPosition, TParamDesc* ParamRef);
  // The name of the savepoint that protects a batch inside a running
  // transaction: the prefix and this command's serial number in 16
  // hexadecimal digits.
  std::u16string BatchSavepointName() const;

  const std::u16string& SQL() const noexcept { return FSQL; }
  const std::u16string& UserSQL() const noexcept { return FUserSQL; }
  TParamDescs& Params() noexcept { return FParams; }
  TDAParamsInfo& ParamsInfo() noexcept { return FParamsInfo; }
  TParsedSQLType ParsedSQLType() const noexcept { return FParsedSQLType; }
  TCommandType CommandType() const noexcept { return FCommandType; }
  void SetCommandType(TCommandType Value) noexcept { FCommandType = Value; }
  bool AutoCommit() const noexcept { return FAutoCommit; }
  bool ScanParams() const noexcept { return FScanParams; }
  bool DisableParamScan() const noexcept { return FDisableParamScan; }
  bool QuoteNames() const noexcept { return FQuoteNames; }
  bool TrimFixedChar() const noexcept { return FTrimFixedChar; }
  void SetTrimFixedChar(bool Value) noexcept { FTrimFixedChar = Value; }
  bool EnableBCD() const noexcept { return FEnableBCD; }
  bool EnableFMTBCD() const noexcept { return FEnableFMTBCD; }
  int32_t BatchIters() const noexcept { return FBatchIters; }
  int32_t BatchOffset() const noexcept { return FBatchOffset; }
  int32_t ParamsProcessed() const noexcept { return FParamsProcessed; }
  TObject* Component() const noexcept { return FComponent; }
  void SetComponent(TObject* Value) noexcept { FComponent = Value; }
  void SetAfterExecute(TBoolProc Value) { FAfterExecute = std::move(Value); }

 protected:
  // The marker step of ParseSQL: reads the parameter name after a marker
  // and writes "?" (or the renamed marker) or the marker text unchanged.
  void ParseSQLParam(WideStringBuilder& SB, TParser& Parser, const std::u16string& SQL,
                     TParamDescs* Params, char16_t LeftQuote, char16_t RightQuote,
                     const std::u16string& RenamePrefix, int32_t PrevCode, int32_t ParamCount);

  std::unique_ptr<TSQLInfo> FSQLInfo;
  TNxCommand* FBatchOwner = nullptr;
  std::unique_ptr<TNxCommand> FBatchCommand;
  TObject* FComponent = nullptr;
  TNxConnection* FConnection = nullptr;
  TCommandType FCommandType = ctUnknown;
  std::u16string FSQL;
  std::u16string FUserSQL;
  TParsedSQLType FParsedSQLType = qtUnparsed;
  TParamDescs FParams;
  TDAParamsInfo FParamsInfo;
  bool FAutoCommit = false;
  TBoolProc FAfterExecute;
  bool FScanParams = true;
  bool FDisableParamScan = false;
  bool FQuoteNames = false;
  bool FTrimFixedChar = false;
  bool FEnableBCD = false;
  bool FEnableFMTBCD = false;
  int32_t FBatchIters = 1;
  int32_t FBatchOffset = 0;
  int32_t FLastBatchIters = 0;
  int32_t FParamsProcessed = 0;
  bool FExecuting = false;

 private:
  // Told apart from every other command of the process.
  uint64_t FSerial;
};

// ---------------------------------------------------------------------------
// Generic record set
// ---------------------------------------------------------------------------

inline constexpr const char* SFetchBreak = "Query opening was canceled during data fetching";
inline constexpr const char* SWrongUpdatingTable =
    "Wrong UpdatingTable value - table %s is unknown";
inline constexpr const char* SIndexFieldNamesUniDirectional =
    "IndexFieldNames must be empty when UniDirectional is True";

enum TFieldOrigins : uint8_t { foNone, foField, foTableAndField, foTableAliasAndField };

using TConnectProc = std::function<void()>;
using TBeforeFetchProc = std::function<void(bool& Cancel)>;
using TAfterFetchProc = std::function<void()>;
using TDataChangeProc = std::function<void()>;
// The key field names of a table (separated by ";").
using TGetDBKeyListProc =
    std::function<std::u16string(const std::u16string& TableName, const std::u16string& IndexName)>;
using TFillExtFieldsInfoProc = std::function<void()>;

// Field descriptors of a record set (not owned).
using TFieldDescArray = std::vector<TFieldDesc*>;

struct TKeyAndDataFields {
  TFieldDescArray KeyFieldDescs;
  TFieldDescArray DataFieldDescs;
};

// Generates the SQL of a record set; no class of the library implements it.
class TSQLGenerator : public TObject {
  NX_DECLARE_CLASS(TSQLGenerator)

 public:
  virtual std::unique_ptr<TSQLGenerator> CloneGenerator() = 0;
  virtual std::u16string GenerateTableSQL(const std::u16string& TableName,
                                          const std::u16string& OrderFields) = 0;
  virtual std::u16string GenerateRecCountSQL(bool UseBaseSQL) = 0;
  virtual std::u16string GenerateSelectValues(const std::u16string& ValuesList) = 0;
  virtual std::u16string GenerateEmptyTableSQL(const std::u16string& TableName) = 0;
  virtual std::u16string GenerateSmartFetchMetaInfoSQL() = 0;
  virtual std::u16string GenerateSmartFetchKeyOnlySQL(const TFieldDescArray& PrefetchedFields) = 0;
  virtual std::u16string GenerateSmartFetchDataByKeySQL(const std::u16string& BaseSQL,
                                                        const TFieldDescArray& PrefetchedFields) = 0;
  virtual void PrepareSmartFetchDataByKeySQL(const std::u16string& BaseSQL,
                                             TSmartFetchInfo& SmartFetchInfo) = 0;
};

// What fetching rows by their keys needs; nothing in the library makes one.
class TSmartFetchInfo : public TObject {
  NX_DECLARE_CLASS(TSmartFetchInfo)

 public:
  // Keeps a clone of SQLGenerator.
  explicit TSmartFetchInfo(TSQLGenerator& SQLGenerator);

  std::unique_ptr<TSQLGenerator> FSQLGenerator;
  bool FGeneratedSmartFetchByKeySQL = false;
  std::unique_ptr<TDAParamsInfo> FParamsInfo;
  TFieldDescArray KeyFieldDescs;
  std::u16string SqlBeforeWhere;
  std::u16string SqlAfterWhere;
};

// The trimmed text of Fields from Pos (0-based) up to the next ";" or the
// end; Pos moves past that ";".
std::u16string ExtractFieldName(const std::u16string& Fields, size_t& Pos);

// The database-neutral result set: a record cache whose rows a command
// delivers block by block through FetchBlock, which a server layer fills
// in. Forward-only ("unidirectional") record sets reuse one block and keep
// no earlier rows. The record set also knows the table that updates go to,
// its key and data fields and its identity field.
//
// Creation runs in two steps: the constructor, then Init, which creates
// the command through the virtual CreateCommand (the connection's
// CreateRecordSet does both). A server layer whose InternalClose must run on
// destruction calls Close in its own destructor.
class TNxRecordSet : public TMemData {
  NX_DECLARE_CLASS_META(TNxRecordSet, TDataClass)

 public:
  TNxRecordSet();
  ~TNxRecordSet() override;

  // Creates the command (CreateCommand) and the table list over the
  // command's table-info class; nothing when the command exists.
  void Init();

 protected:
  // The server layer creates its command and hands it to SetCommand.
  virtual void CreateCommand() = 0;

 public:
  // Takes the command over; the one held before is freed.
  virtual void SetCommand(std::unique_ptr<TNxCommand> Value);

 protected:
  virtual bool ExtFieldsInfoIsInternal() { return true; }
  virtual bool CanUseAllKeyFields() { return false; }
  virtual bool IdentityFieldIsData() { return false; }
  // The key fields of the updating table by the key list it names.
  virtual void FillKeyFieldDescs(TFieldDescArray& KeyFieldDescs, bool ForceUseAllFields);
  // The updatable data fields (of the updating table unless
  // ForceUseAllFields).
  virtual void FillDataFieldDescs(TFieldDescArray& DataFieldDescs, bool ForceUseAllFields);
  virtual int32_t FindTableInfoBySimpleName(const std::u16string& /*Name*/) { return -1; }
  virtual bool NeedInitFieldsOnPrepare();
  virtual void AllocFetchBuffer() {}
  virtual void FreeFetchBuffer();
  // Fills up to the block's ItemCount records and tells how many it
  // filled; moves the command's cursor state to csFetched at the end of
  // the data. Delivers nothing here.
  virtual void FetchBlock(PBlockHeader /*Block*/, bool /*FetchBack*/, int32_t& RowsObtained) {
    RowsObtained = 0;
  }
  virtual void ProcessFetchedBlock(PBlockHeader /*Block*/, bool /*FetchBack*/) {}
  virtual void ProcessNoResult(bool /*FetchBack*/) {}
  // True swallows E (the fetch then answers False); False raises it again.
  virtual bool ProcessFetchedException(Exception& /*E*/) { return false; }
  virtual bool FetchingAccessible(bool /*FetchBack*/) { return true; }
  // Fetches one block into the cache; False when no rows came.
  virtual bool InternalFetch(bool FetchBack);
  // Empties the complex-field slots of every record of the block.
  virtual void InitBlock(PBlockHeader Block);
  virtual bool CanFetchBack() { return false; }
  virtual void InitFetchedBlock(PBlockHeader Block, int32_t RowsFetched, bool FetchBack);
  // Raises "Query opening was canceled during data fetching" after
  // BreakFetch; otherwise asks FOnBeforeFetch.
  virtual void DoBeforeFetch(bool& Cancel);
  virtual void DoAfterFetch();
  virtual bool NeedInitFieldsOnFetch();
  virtual bool NeedUnPrepareAfterFetch() { return false; }
  virtual bool RequiredReInitFields() { return false; }

 public:
  virtual void Disconnect();
  // Executes the command once (Iters 1, Offset 0, no parameter arrays) or
  // as a batch.
  virtual void ExecCommand(int32_t Iters = 1, int32_t Offset = 0);
  virtual void DetectIdentityField();
  virtual void DetectKeyGeneratorField();
  // Executes, checks the field descriptors and fetches the first block
  // (every block with FetchAll).
  virtual void ExecFetch(bool DisableInitFields);
  virtual void FetchAll();
  // The next fetch raises "Query opening was canceled during data
  // fetching".
  virtual void BreakFetch();
  virtual void WaitForFetch() {}
  virtual bool CanDisconnect();
  virtual bool RowsReturn();
  virtual void SetConnection(TNxConnection* Value);
  virtual void SetTransaction(TNxTransaction* Value);
  virtual void SetSQL(const std::u16string& Value);
  virtual bool SetProp(int32_t Prop, const Variant& Value);
  virtual bool GetProp(int32_t Prop, Variant& Value);
  virtual bool IsCaseSensitive() { return true; }

  void SetTrimFixedChar(bool Value) override;

 protected:
  void InternalPrepare() override;
  void InternalUnPrepare() override;
  void InternalOpen(bool DisableInitFields) override;
  void InternalClose() override;
  void InternalNotifyClonedData() override;

 public:
  void Prepare() override;
  void UnPrepare() override;
  bool IsFullReopen() const override { return false; }
  void Reopen() override;
  bool NeedConvertEOL() const override;
  TFieldDescType GetFieldDescType() const override;
  void GetNextRecord(void* RecBuf) override;
  void GetPriorRecord(void* RecBuf) override;
  void DeleteRecord() override;
  void FilterUpdated() override;
  void CheckIndexFields() override;
  void SetSortDefaults(TSortColumn& SortColumn) override;
  bool Fetch(bool FetchBack = false) override;
  void SortItems() override;

  TNxCommand* GetCommand() const noexcept { return FCommand.get(); }
  // The command's connection, or null.
  TNxConnection* GetConnection() const noexcept;
  TObject* GetComponent() const noexcept;
  void SetComponent(TObject* Value) noexcept;
  TTableInfoClass GetTableInfoClass() const;
  TNxTablesInfo& TablesInfo() const noexcept { return *FTablesInfo; }
  // The entry at FUpdatingTableInfoIdx, or null.
  TNxTableInfo* GetUpdatingTableInfo() const;
  void CloseCommand();

  // Finds the updating table among the query's tables (or adds it when the
  // query names none); raises "Wrong UpdatingTable value - table %s is
  // unknown" for a name the query does not list.
  void InitUpdatingTableIdx();
  void GetKeyFieldDescs(TFieldDescArray& KeyFieldDescs, bool ForceUseAllFields = false);
  void GetDataFieldDescs(TFieldDescArray& DataFieldDescs, bool ForceUseAllFields = false);
  void GetKeyAndDataFields(TKeyAndDataFields& KeyAndDataFields, bool ForceUseAllFields);
  void ClearCachedKeyFieldDescs();
  void ClearCachedFieldDescs();
  void SetFieldsReadOnly();
  // The fields named in FieldNames (";"-separated); a name of no field
  // raises "Field %s not found" with CheckFields and is skipped otherwise.
  void FillFieldDescs(TFieldDescArray& FieldDescs, const std::u16string& FieldNames,
                      bool CheckFields);

  // Buffers of the date converters: a new unmanaged buffer for the date,
  // time and date-time codes (filled from Source when NeedConvert), Source
  // itself for the other codes; Put writes such a buffer back.
  void* GetBufForDataMappingConverter(void* Source, uint16_t DataType, bool HasParent,
                                      bool NeedConvert);
  void PutBufAfterDataMappingConverter(void* Source, void* Dest, uint16_t DataType,
                                       bool HasParent);

  bool UniDirectional() const noexcept { return FUniDirectional; }
  int32_t FetchRows() const noexcept { return FFetchRows; }
  bool FetchAllRows() const noexcept { return FFetchAll; }
  bool NoCountData() const noexcept { return FNoCountData; }
  bool LongStrings() const noexcept { return FLongStrings; }
  bool FlatBuffers() const noexcept { return FFlatBuffers; }
  bool ExtendedFieldsInfo() const noexcept { return FExtendedFieldsInfo; }
  bool DefaultValues() const noexcept { return FDefaultValues; }
  TFieldOrigins FieldOrigins() const noexcept { return FFieldOrigins; }
  bool ReadOnly() const noexcept { return FReadOnly; }
  bool FullRefresh() const noexcept { return FFullRefresh; }
  bool GetSetFieldsReadOnly() const noexcept { return FSetFieldsReadOnly; }
  const std::u16string& KeyFields() const noexcept { return FKeyFields; }
  const std::u16string& UpdatingTable() const noexcept { return FUpdatingTable; }
  bool WaitForFetchBreak() const noexcept { return FWaitForFetchBreak; }
  int32_t LastRowsObtained() const noexcept { return FLastRowsObtained; }
  bool UpdTableIsArtificial() const noexcept { return FUpdTableIsArtificial; }
  int32_t UpdatingTableInfoIdx() const noexcept { return FUpdatingTableInfoIdx; }
  TNxFieldDesc* IdentityField() const noexcept { return FIdentityField; }
  bool IdentityIsPartOfComplexPK() const noexcept { return FIdentityIsPartOfComplexPK; }
  void SetIdentityIsPartOfComplexPK(bool Value) noexcept { FIdentityIsPartOfComplexPK = Value; }
  TNxFieldDesc* KeyGeneratorField() const noexcept { return FKeyGeneratorField; }
  void* FetchBuffer() const noexcept { return FFetchBuffer; }
  int32_t FetchBufferSize() const noexcept { return FFetchBufferSize; }
  bool ExtFieldsInfoInited() const noexcept { return FExtFieldsInfoInited; }
  void SetOnConnectRequest(TConnectProc Value) { FOnConnectRequest = std::move(Value); }
  void SetOnDisconnectRequest(TConnectProc Value) { FOnDisconnectRequest = std::move(Value); }
  void SetAfterExecFetch(TBoolProc Value) { FAfterExecFetch = std::move(Value); }
  void SetAfterFetchAll(TBoolProc Value) { FAfterFetchAll = std::move(Value); }
  void SetOnBeforeFetch(TBeforeFetchProc Value) { FOnBeforeFetch = std::move(Value); }
  void SetOnAfterFetch(TAfterFetchProc Value) { FOnAfterFetch = std::move(Value); }
  void SetOnDataChanged(TDataChangeProc Value) { FOnDataChanged = std::move(Value); }
  void SetOnReopen(TDataChangeProc Value) { FOnReopen = std::move(Value); }
  void SetGetDBKeyList(TGetDBKeyListProc Value) { FGetDBKeyList = std::move(Value); }
  void SetFillExtFieldsInfo(TFillExtFieldsInfoProc Value) {
    FFillExtFieldsInfo = std::move(Value);
  }

 protected:
  // Links the Count fetched items of Block into the cache (after the last
  // item, or before the first one with FetchBack) and frees the rest.
  void CreateBlockStruct(PBlockHeader Block, int32_t Count, bool FetchBack);
  // The check of FillDataFieldDescs.
  bool CheckField(const TFieldDesc* Field, bool ForceUseAllFields);

  std::unique_ptr<TNxCommand> FCommand;
  std::unique_ptr<TSQLGenerator> FSQLGenerator;
  TFieldDescArray FTmpFields;
  bool FUniDirectional = false;
  int32_t FFetchRows = 0;
  bool FFetchAll = false;
  bool FLockFetchAll = false;
  TConnectProc FOnConnectRequest;
  TConnectProc FOnDisconnectRequest;
  bool FNoCountData = false;
  bool FLongStrings = true;
  bool FFlatBuffers = true;
  bool FExtendedFieldsInfo = false;
  bool FDefaultValues = false;
  TFieldOrigins FFieldOrigins = foNone;
  bool FReadOnly = false;
  bool FFullRefresh = false;
  bool FSetFieldsReadOnly = false;
  std::u16string FKeyFields;
  std::u16string FUpdatingTable;
  void* FFetchBuffer = nullptr;
  int32_t FFetchBufferSize = 0;
  TBoolProc FAfterExecFetch;
  TBoolProc FAfterFetchAll;
  TBeforeFetchProc FOnBeforeFetch;
  TAfterFetchProc FOnAfterFetch;
  TDataChangeProc FOnDataChanged;
  TDataChangeProc FOnReopen;
  bool FWaitForFetchBreak = false;
  int32_t FLastRowsObtained = 0;
  std::unique_ptr<TNxTablesInfo> FTablesInfo;
  bool FUpdTableIsArtificial = false;
  int32_t FUpdatingTableInfoIdx = -1;
  TNxFieldDesc* FIdentityField = nullptr;
  bool FIdentityIsPartOfComplexPK = false;
  TNxFieldDesc* FKeyGeneratorField = nullptr;
  TGetDBKeyListProc FGetDBKeyList;
  TFillExtFieldsInfoProc FFillExtFieldsInfo;
  bool FExtFieldsInfoInited = false;
  TFieldDescArray FCachedKeyFieldDescs[2];
  bool FKeyFieldDescsIsCached[2] = {false, false};
  TFieldDescArray FCachedDataFieldDescs[2];
  bool FDataFieldDescsIsCached[2] = {false, false};
};

// Makes a record set of Class and runs its Init step.
std::unique_ptr<TNxRecordSet> NewRecordSet(TNxRecordSetClass Class);

// ---------------------------------------------------------------------------
// Alerter base
// ---------------------------------------------------------------------------

using TNxAlerterEventCallback =
    std::function<void(const std::u16string& EventName, const std::u16string& Message)>;
using TNxAlerterErrorCallback = std::function<void(Exception& E)>;

// The base of an alerter: on a connection it listens for the named server
// events, hands each one to OnEvent and failures to OnError, and can send
// an event itself. Sending, starting and stopping belong to a server layer.
class TNxAlerter : public TObject {
  NX_DECLARE_CLASS(TNxAlerter)

 public:
  TNxAlerter() = default;
  TNxAlerter(const TNxAlerter&) = delete;
  TNxAlerter& operator=(const TNxAlerter&) = delete;

  virtual void SetConnection(TNxConnection* Value) { FConnection = Value; }
  virtual void SetTransaction(TNxTransaction* Value) { FTransaction = Value; }
  // Accepts the auto-commit id; any other id is the assertion failure.
  virtual bool SetProp(int32_t Prop, const Variant& Value);
  virtual bool GetProp(int32_t Prop, Variant& Value);
  // Raise the abstract-method error here.
  virtual void SendEvent(const std::u16string& EventName, const std::u16string& Message);
  virtual void Start();
  virtual void Stop();
  virtual bool IsActive() { return FActive; }

  TNxConnection* Connection() const noexcept { return FConnection; }
  TNxTransaction* Transaction() const noexcept { return FTransaction; }
  TStringList& EventNames() noexcept { return FEventNames; }
  const TNxAlerterEventCallback& OnEvent() const noexcept { return FOnEvent; }
  void SetOnEvent(TNxAlerterEventCallback Value) { FOnEvent = std::move(Value); }
  const TNxAlerterErrorCallback& OnError() const noexcept { return FOnError; }
  void SetOnError(TNxAlerterErrorCallback Value) { FOnError = std::move(Value); }

 protected:
  TNxConnection* FConnection = nullptr;
  TNxTransaction* FTransaction = nullptr;
  TStringList FEventNames;
  bool FActive = false;
  TNxAlerterEventCallback FOnEvent;
  TNxAlerterErrorCallback FOnError;
};

// ---------------------------------------------------------------------------
// Metadata provider
// ---------------------------------------------------------------------------

inline constexpr const char* SUnsupportedMetaDataKind = "Unsupported metadata kind";

// Appends rows to a record store and reads them back through one record
// buffer of the store. Field numbers count from 1.
class TDataHelper : public TObject {
  NX_DECLARE_CLASS(TDataHelper)

 public:
  explicit TDataHelper(TData& Data) : FData(&Data) {}
  TDataHelper(const TDataHelper&) = delete;
  TDataHelper& operator=(const TDataHelper&) = delete;
  ~TDataHelper() override { FreeBuffer(); }

  // A fresh record buffer of the store's current layout.
  void AllocBuffer();
  void FreeBuffer();
  // The buffer as an empty record (every field null).
  void InitRecord();
  // Appends the buffer as the store's last record.
  void AppendRecord();
  // The store's next record into the buffer; False at the end.
  bool NextRecord();
  Variant GetFieldValue(int32_t Index);
  void SetFieldValue(int32_t Index, const Variant& Value);
  Variant FieldValues(int32_t Index) { return GetFieldValue(Index); }

 private:
  void* Buffer() const;
  TFieldDesc* Field(int32_t Index) const;

  TData* FData;
  void* FRecBuf = nullptr;
};

// Answers catalog questions with in-memory results of fixed layouts, one
// per metadata kind, narrowed by named restrictions. The base answers the
// list of kinds and the list of restrictions itself; the server queries
// belong to a database-specific subclass.
class TNxMetaData : public TObject {
  NX_DECLARE_CLASS(TNxMetaData)

 public:
  // MemData is the store that every answer is built in.
  explicit TNxMetaData(std::unique_ptr<TData> MemData = std::make_unique<TMemData>());
  TNxMetaData(const TNxMetaData&) = delete;
  TNxMetaData& operator=(const TNxMetaData&) = delete;
  ~TNxMetaData() override;

  // The answer for a kind (trimmed, its ASCII letters lowered), positioned
  // at its first row; owned by the provider and rebuilt by the next call.
  // Raises "Unsupported metadata kind" for a kind it does not know.
  TData* GetMetaData(TNxConnection* Connection, TNxTransaction* Transaction,
                     const std::u16string& MetaDataKind, const TStringList* Restrictions);
  // The kind names, sorted without regard to case.
  void GetMetaDataKindsList(TStringList& List);
  // The restriction names of a kind (none for a kind without any).
  void GetRestrictionsList(TStringList& List, const std::u16string& MetaDataKind);

  TData& MemData() const noexcept { return *FMemData; }
  // The record set of the server queries (made on first use).
  TNxRecordSet& RecordSet();

  // One field of a result layout.
  struct TLayoutField {
    const char16_t* Name;
    uint16_t DataType;
    int32_t Length;
  };

 protected:
  // The record set of a subclass's server queries; raises EAbstractError
  // here.
  virtual std::unique_ptr<TNxRecordSet> CreateRecordSet();
  virtual TData* InternalGetMetaData(const std::u16string& MetaDataKind,
                                     const TStringList* Restrictions);
  virtual void CreateMetaDataKindsFields();
  virtual void InternalGetMetaDataKindsList(TStringList& List);
  virtual TData* GetMetaDataKinds(const TStringList* Restrictions);
  virtual void CreateRestrictionsFields();
  virtual void InternalGetRestrictionsList(TStringList& List, const std::u16string& MetaDataKind);
  virtual TData* GetRestrictions(const TStringList* Restrictions);
  // The server queries raise the abstract-method error here.
  virtual void CreateTablesFields();
  virtual TData* GetTables(const TStringList* Restrictions);
  virtual void CreateColumnsFields();
  virtual TData* GetColumns(const TStringList* Restrictions);
  virtual void CreateProceduresFields();
  virtual TData* GetProcedures(const TStringList* Restrictions);
  virtual void CreateProcedureParametersFields();
  virtual TData* GetProcedureParameters(const TStringList* Restrictions);
  virtual void CreateIndexesFields();
  virtual TData* GetIndexes(const TStringList* Restrictions);
  virtual void CreateIndexColumnsFields();
  virtual TData* GetIndexColumns(const TStringList* Restrictions);
  virtual void CreateConstraintsFields();
  virtual TData* GetConstraints(const TStringList* Restrictions);
  virtual void CreateConstraintColumnsFields();
  // These raise "Unsupported metadata kind" here.
  virtual TData* GetConstraintColumns(const TStringList* Restrictions);
  virtual TData* GetDatabases(const TStringList* Restrictions);
  virtual void CreateDatabasesFields();
  virtual TData* GetDataTypes(const TStringList* Restrictions);
  virtual TData* GetUsers(const TStringList* Restrictions);
  virtual TData* GetRoles(const TStringList* Restrictions);
  virtual TData* GetUserDefinedTypes(const TStringList* Restrictions);
  virtual TData* GetPackages(const TStringList* Restrictions);
  virtual void CreateObjectListFields();

  // Appends a field to the result layout. Its slot takes the size the
  // record store gives the code and length, so a text holds its whole
  // length and every code reads back what was stored.
  void AddField(const std::u16string& Name, uint16_t DataType, int32_t Length = 0);
  void AddFields(std::initializer_list<TLayoutField> Fields);
  // Starts a new result layout: the store closed and its fields cleared.
  void BeginLayout();
  // Lays the fields out and opens the store.
  void EndLayout();

  std::unique_ptr<TData> FMemData;
  std::unique_ptr<TDataHelper> FMemDataHelper;
  // Made with the record set, by RecordSet.
  std::unique_ptr<TNxRecordSet> FRecordSet;
  std::unique_ptr<TDataHelper> FRecordSetHelper;
  std::u16string FOperator = u"=";
};

// ---------------------------------------------------------------------------
// Bulk loader base
// ---------------------------------------------------------------------------

inline constexpr const char* SInvalidColumnName = "Invalid column name";
inline constexpr const char* SInvalidColumnNumber = "Invalid column number";
inline constexpr const char* SInvalidRowNumber = "Invalid row number";
inline constexpr const char* SPutDataOutsideEvent =
    "The PutColumnData method must be called from the OnPutData event only";
inline constexpr const char* STableNameNotDefined = "TableName must be defined";
inline constexpr const char* SLoaderConnectionNotDefined = "The loader's Connection must be defined";
inline constexpr const char* SLoaderConnectionNotConnected = "The loader's Connection is not connected";

constexpr int32_t prUseBlankValues = 95;  // loader: S, G (21 is QuoteNames)

// One column of the table a loader fills.
class TNxLoaderColumn : public TObject {
  NX_DECLARE_CLASS(TNxLoaderColumn)

 public:
  TNxLoaderColumn() = default;

  virtual void UpdateDataType(uint16_t Value) { FDataType = Value; }

  int32_t ActualFieldNo() const noexcept { return FActualFieldNo; }
  void SetActualFieldNo(int32_t Value) noexcept { FActualFieldNo = Value; }
  const std::u16string& Name() const noexcept { return FName; }
  void SetName(std::u16string Value) { FName = std::move(Value); }
  uint16_t DataType() const noexcept { return FDataType; }
  void SetDataType(uint16_t Value) { UpdateDataType(Value); }
  uint16_t SubDataType() const noexcept { return FSubDataType; }
  void SetSubDataType(uint16_t Value) noexcept { FSubDataType = Value; }
  int32_t Size() const noexcept { return FSize; }
  void SetSize(int32_t Value) noexcept { FSize = Value; }
  int32_t DataSize() const noexcept { return FDataSize; }
  void SetDataSize(int32_t Value) noexcept { FDataSize = Value; }
  int32_t Precision() const noexcept { return FPrecision; }
  void SetPrecision(int32_t Value) noexcept { FPrecision = Value; }
  int32_t Scale() const noexcept { return FScale; }
  void SetScale(int32_t Value) noexcept { FScale = Value; }

 protected:
  int32_t FActualFieldNo = -1;  // -1: not resolved
  std::u16string FName;
  uint16_t FDataType = dcUnknown;
  uint16_t FSubDataType = 0;
  int32_t FSize = 0;
  int32_t FDataSize = 0;
  int32_t FPrecision = 0;
  int32_t FScale = 0;
};

// The class reference of a loader-column class.
using TNxLoaderColumnClass = const TClassInfo*;

// The columns of a loader, owned.
class TNxLoaderColumns : public TNxObjectList {
  NX_DECLARE_CLASS(TNxLoaderColumns)

 public:
  // The first column whose name equals Name after both are upper-cased
  // (locale-aware), or -1.
  int32_t GetColumnIndexByName(std::u16string_view Name) const;
  TNxLoaderColumn* FindColumnByName(std::u16string_view Name) const;
  // FindColumnByName; raises "Invalid column name" when there is none.
  TNxLoaderColumn* GetColumnByName(std::u16string_view Name) const;
  TNxLoaderColumn* GetColumn(int32_t Index) const { return ItemAs<TNxLoaderColumn>(Index); }
  // The column at Index is freed and Value takes its place.
  void SetColumn(int32_t Index, TNxLoaderColumn* Value) { Put(Index, Value); }
  TNxLoaderColumn* operator[](int32_t Index) const { return GetColumn(Index); }
};

// Pushes rows into one table, column by column and row by row: the caller
// prepares the loader, puts the values of rows 1, 2, 3 ... (each row's
// columns in any order), then calls DoLoad and Finish. A subclass decides
// how and when the rows reach the server. A row is pending (filled but not
// yet handed on) while FLastRow is not below FLoadedRows.
//
// A discarded row never reaches the server: DiscardRow drops the values
// held for it, and its row number may then be filled afresh.
class TNxLoader : public TObject {
  NX_DECLARE_CLASS(TNxLoader)

 public:
  TNxLoader() = default;
  TNxLoader(const TNxLoader&) = delete;
  TNxLoader& operator=(const TNxLoader&) = delete;

 public:
  virtual void SetConnection(TNxConnection* Value) { FConnection = Value; }
  virtual void SetTransaction(TNxTransaction* Value) { FTransaction = Value; }

 protected:
  // Copies a field description into a column: number, name and types;
  // precision and scale for the numeric codes, size and storage size for
  // the others.
  virtual void FillColumn(TNxLoaderColumn& Column, const TFieldDesc& FieldDesc);
  virtual void DoPrepare() {}
  virtual void DoPutColumnData(int32_t /*Col*/, int32_t /*Row*/, const Variant& /*Value*/) {}
  virtual bool IsPutColumnDataAllowed() { return true; }
  // Forgets the values held for the row being filled.
  virtual void ClearRowValues() {}

 public:
  // QuoteNames (21) and UseBlankValues (95); any other id is the assertion
  // failure.
  virtual bool SetProp(int32_t Prop, const Variant& Value);
  virtual bool GetProp(int32_t Prop, Variant& Value);
  // The class CreateColumns makes its columns of.
  virtual TNxLoaderColumnClass GetColumnClass() const { return &TNxLoaderColumn::StaticClass(); }
  // Checks the table name, resets the row counters and runs DoPrepare.
  virtual void Prepare();
  void Prepare(int32_t /*RecordCount*/) { Prepare(); }
  virtual void Reset();
  // Hands on what is still pending; nothing here.
  virtual void DoLoad() {}
  // Ends a load; nothing here.
  virtual void Finish() {}
  // Raises "Invalid column number", "Invalid row number" (a row is neither
  // the current one nor the next) or the message of a put outside a
  // prepared load, then stores the value.
  virtual void PutColumnData(int32_t Col, int32_t Row, const Variant& Value);

  // Columns of every writable field of the table (read-only ones left out
  // with SkipReadOnlyFieldDescs).
  void CreateColumns();
  // Resolves the field numbers of the columns not resolved yet.
  void CheckColumnsInfo();
  // Drops the row being filled, when one is pending.
  void DiscardRow();

  TNxConnection* Connection() const noexcept { return FConnection; }
  TNxTransaction* Transaction() const noexcept { return FTransaction; }
  const std::u16string& TableName() const noexcept { return FTableName; }
  void SetTableName(std::u16string Value) { FTableName = std::move(Value); }
  TNxLoaderColumns& Columns() noexcept { return FColumns; }
  bool QuoteNames() const noexcept { return FQuoteNames; }
  void SetQuoteNames(bool Value) noexcept { FQuoteNames = Value; }
  bool UseBlankValues() const noexcept { return FUseBlankValues; }
  void SetUseBlankValues(bool Value) noexcept { FUseBlankValues = Value; }
  bool SkipReadOnlyFieldDescs() const noexcept { return FSkipReadOnlyFieldDescs; }
  void SetSkipReadOnlyFieldDescs(bool Value) noexcept { FSkipReadOnlyFieldDescs = Value; }
  int32_t LastRow() const noexcept { return FLastRow; }
  int32_t LoadedRows() const noexcept { return FLoadedRows; }

 protected:
  // Raises "TableName must be defined" for a name of blanks only.
  void CheckTableName() const;
  // Raises a clear error when the loader has no connection or its
  // connection is not connected.
  void CheckConnection() const;
  bool RowPending() const noexcept { return FLastRow >= FLoadedRows; }
  // The record set that describes the table's fields, opened; Use gets it.
  // The connection is checked by the caller.
  void WithTableFields(const std::function<void(TNxRecordSet&)>& Use);

  TNxConnection* FConnection = nullptr;
  TNxTransaction* FTransaction = nullptr;
  std::u16string FTableName;
  TNxLoaderColumns FColumns;
  int32_t FLastRow = -1;
  int32_t FLoadedRows = 0;
  bool FSkipReadOnlyFieldDescs = true;
  bool FQuoteNames = false;
  bool FUseBlankValues = true;
};

// A loader that inserts every row through one prepared INSERT command with
// a parameter per column. A subclass creates the command (CreateCommand);
// whoever constructs a loader runs Init once, right after construction.
class TNxSimpleLoader : public TNxLoader {
  NX_DECLARE_CLASS(TNxSimpleLoader)

 public:
  // Creates the command and keeps it from scanning its text for markers.
  void Init();

 protected:
  void DoPrepare() override;
  void DoPutColumnData(int32_t Col, int32_t Row, const Variant& Value) override;
  bool IsPutColumnDataAllowed() override;
  void ClearRowValues() override;
  // Creates FCommand, a command of the connection's kind.
  virtual void CreateCommand() = 0;
  // Executes the command for the pending row.
  virtual void LoadRow();

 public:
  void Reset() override;
  void DoLoad() override;
  void Finish() override;
  // The pending row is loaded when the next one begins.
  void PutColumnData(int32_t Col, int32_t Row, const Variant& Value) override;

  TNxCommand* Command() const noexcept { return FCommand.get(); }

 protected:
  std::unique_ptr<TNxCommand> FCommand;
};

}  // namespace nx
