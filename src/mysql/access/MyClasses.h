// The MySQL dialect of the SQL info, the MySQL table info, and routines of
// the MySQL access layer: text buffer conversions, qualified table names and
// database errors.
#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/NxAccess.h"
#include "mysql/access/MyParser.h"
#include "mysql/client/MySqlApi.h"
#include "mysql/client/MySqlErrors.h"
#include "mysql/client/MySqlSession.h"
#include "platform/DB.h"
#include "transport/NxVio.h"

namespace nx {

// ---------------------------------------------------------------------------
// TMySQLInfo
// ---------------------------------------------------------------------------

// Names are quoted with back quotes. A name counts as quoted when it is a
// well-formed quoted name in back quotes, double quotes or apostrophes (the
// quote character doubled inside); the two string forms are written back
// as back-quoted names, anything else is back-quoted with its back quotes
// doubled, so a name from outside always stays one identifier.
class TMySQLInfo : public TSQLInfo {
  NX_DECLARE_CLASS_META(TMySQLInfo, TSQLInfoClass)

 public:
  TMySQLInfo() = default;
  explicit TMySQLInfo(const TSQLParserClass* parserClass) : TSQLInfo(parserClass) {}

  char16_t LeftQuote() const override { return u'`'; }
  char16_t RightQuote() const override { return u'`'; }
  // True for SHOW.
  bool IsCursorSQLType(int32_t code) const override { return code == lxSHOW; }
  using TSQLInfo::Quote;
  std::u16string Quote(std::u16string_view value, char16_t leftQ, char16_t rightQ) const override;
  std::u16string UnQuote(std::u16string_view value) const override;
  bool IsQuoted(std::u16string_view value) const override;
  // db.table: the part before the full stop is the database, kept as the
  // catalog; the schema stays empty.
  void SplitObjectName(std::u16string_view name, TSQLObjectInfo& info) const override;
  void SplitObjectName(std::u16string_view name, std::u16string& dataBase,
                       std::u16string& objName) const;
  // Joins with a comma, whatever delimiter is asked for.
  std::u16string NamesFromList(const std::vector<std::u16string>& list, bool normalizedName,
                               std::u16string_view delimiter) const override;

 private:
  // The quote character of a well-formed quoted value, or 0.
  static char16_t QuotedWith(std::u16string_view value);
};

// The process-wide MySQL SQL info.
TMySQLInfo& MySQLInfo();

// ---------------------------------------------------------------------------
// TMyTableInfo
// ---------------------------------------------------------------------------

class TMySQLFieldDesc;

// A table of a MySQL record set, with its name qualified by its database.
class TMyTableInfo : public TNxTableInfo {
  NX_DECLARE_CLASS_META(TMyTableInfo, TTableInfoClassInfo)

 public:
  TMyTableInfo() = default;
  explicit TMyTableInfo(TNxTablesInfo* owner) : TNxTableInfo(owner) {}

  std::u16string GetTableNameFull() const override { return FTableNameFull; }
  void SetTableNameFull(const std::u16string& value) override { FTableNameFull = value; }

  TDateTime FMaxTimestamp = 0;
  std::u16string FTableNameFull;
  // The table's timestamp column that the server sets on update; not owned.
  TMySQLFieldDesc* FTimestampField = nullptr;
};

// ---------------------------------------------------------------------------
// MySQL property ids (the generic ones are in NxAccess.h)
// ---------------------------------------------------------------------------
constexpr int32_t prIPVersion = 80;
constexpr int32_t prUseUnicode = 90;
constexpr int32_t prCompress = 1002;
constexpr int32_t prCharset = 1003;
constexpr int32_t prProtocol = 1005;
constexpr int32_t prEmbParams = 1013;
constexpr int32_t prEmbedded = 1017;
constexpr int32_t prDirect = 1018;
constexpr int32_t prCheckPrecision = 1019;
constexpr int32_t prOptimizedBigInt = 1020;
constexpr int32_t prCheckBackslashes = 1022;
constexpr int32_t prNeedBackslashes = 1023;
constexpr int32_t prNullForZeroNativeDate = 1028;
constexpr int32_t prInteractive = 1029;
// Authentication safety switches of the Direct engine (defaults: the safe
// choice): the pre-4.1 scramble refused, the server's RSA key never asked
// for over a connection without TLS, no pinned key file, clear-text
// passwords only over TLS with a verified server.
constexpr int32_t prSecureAuth = 1040;
constexpr int32_t prGetServerPublicKey = 1041;
constexpr int32_t prServerPublicKey = 1042;
constexpr int32_t prEnableClearTextPlugin = 1043;
constexpr int32_t prCreateConnection = 1008;
constexpr int32_t prOpenNext = 43;

// ---------------------------------------------------------------------------
// Texts the MySQL connection, command and transaction raise or send
// ---------------------------------------------------------------------------
inline constexpr const char* SMyClassesUnit = "Orvo/MySql/Source/MyClasses";
inline constexpr const char* SSetNames = "SET NAMES '%s'";
inline constexpr const char* SSSLSettingsNotApplied =
    "The client library cannot apply the TLS settings (cipher list '%s')";
// Sent after connecting when the server offers session-state reports but
// does not report character_set_client: the list gains it, and a report of
// the current value follows.
inline constexpr const char16_t* STrackClientCharset =
    u"SET SESSION session_track_system_variables = "
    u"CONCAT_WS(',', NULLIF(@@session.session_track_system_variables, ''), "
    u"'character_set_client')";
inline constexpr const char16_t* SReportClientCharset =
    u"SET SESSION character_set_client = @@session.character_set_client";
// Asked after a SET statement where the server reports no session state.
inline constexpr const char16_t* SSessionCharsets =
    u"SELECT @@session.character_set_client, @@session.character_set_results";
inline constexpr const char* SWrongProtocol = "Wrong protocol";
inline constexpr const char* SUnsupportedIsolationLevel = "Unsupported transaction isolation level";
inline constexpr const char* SInvalidCharsetName =
    "Invalid character set name \"%s\": only letters, digits and \"_\" are allowed";
inline constexpr const char* SPrepareNotSupportedClient =
    "Prepare/UnPrepare is not supported by this MySQL client version";
inline constexpr const char* SPrepareNotSupportedServer =
    "Prepare/UnPrepare is not supported by this MySQL server version";
inline constexpr const char* SIncorrectParamCount =
    "Incorrect parameter count. Expected: %d; Actual: %d";
// The MySQL zero date, as a literal.
inline constexpr const char* SZeroDateLiteral = "'0000-00-00 00:00:00'";
inline constexpr const char* SNoLiteralForDataType =
    "A value of data type %d cannot be written into SQL text";
inline constexpr const char* SNoLiteralForNumber =
    "The floating-point value %s cannot be written into SQL text";
inline constexpr const char* SBatchRowTooWide =
    "A batch row has %d parameters; one statement holds at most %d";
// The session variables that carry the output parameters of a procedure
// call sent as text ("@__nx_out1", "@__nx_out2", ...).
inline constexpr const char* SOutMarkerVariable = "@__nx_out";
inline constexpr const char* SResultFreedWithSession =
    "The result was freed when its connection was closed; its further rows cannot be read";
inline constexpr const char* SKill = "KILL ";
inline constexpr const char* SKillQuery = "KILL QUERY ";
inline constexpr const char* SResultPending =
    "Another statement's result is still being read on this connection; "
    "read it to its end or close it first";
inline constexpr const char* SResultPendingInTransaction =
    "Another statement's result is still being read on this connection inside a transaction; "
    "read it to its end or close it first";
inline constexpr const char* SNoConnectionsInTransaction = "There are no connections in the transaction";
inline constexpr const char* SMultiConnectionsInTransaction =
    "There are more than one connection in the transaction";
inline constexpr const char* SConnectionInTransactionNotActive =
    "One of the connections in the transaction is not active";
inline constexpr const char* SReadOnlyTransactionNotSupported =
    "Readonly transactions are not supported by the database";

// Client flags of the MySQL protocol that the connection asks for, besides
// compression and multiple statements.
constexpr uint32_t CLIENT_FOUND_ROWS = 2;
constexpr uint32_t CLIENT_INTERACTIVE = 1024;
// The server-status bit of a session whose SQL mode has NO_BACKSLASH_ESCAPES.
constexpr uint32_t SERVER_STATUS_NO_BACKSLASH_ESCAPES = 0x0200;
constexpr uint32_t SERVER_STATUS_IN_TRANS = 0x0001;

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------

// An error of the server or the client library, with its level ("Error",
// or the level of a warning).
class EMyError : public ENxError {
 public:
  EMyError(int32_t ErrorCode, std::string Msg)
      : ENxError(ErrorCode, std::move(Msg)), FErrorLevel("Error") {}
  EMyError(int32_t ErrorCode, std::string Msg, std::string ErrorLevel)
      : ENxError(ErrorCode, std::move(Msg)), FErrorLevel(std::move(ErrorLevel)) {}
  const std::string& ErrorLevel() const noexcept { return FErrorLevel; }
  // The statement certainly never reached the server: its send failed, or
  // the session found before sending that the server had closed the
  // connection (both reported as 2006). Only such a statement may run again
  // after a reconnect.
  bool NeverSent() const noexcept { return ErrorCode() == CR_SERVER_GONE_ERROR; }

 private:
  std::string FErrorLevel;
};

// A list of errors it owns.
class TMyErrors {
 public:
  void Add(std::unique_ptr<EMyError> Error) { FItems.push_back(std::move(Error)); }
  EMyError* GetError(int32_t Index) const;
  int32_t Count() const noexcept { return static_cast<int32_t>(FItems.size()); }

 private:
  std::vector<std::unique_ptr<EMyError>> FItems;
};

enum TMyProtocol : uint8_t { mpDefault, mpTCP, mpPipe, mpMemory, mpSSL, mpHttp, mpSSLHttp };

using TMyWarningEvent = std::function<void(TMyErrors& Warnings)>;

// Character sets whose multi-byte characters may hold a backslash or other
// ASCII byte after their lead byte, so that escaping must know where each
// character starts.
enum TMyMbCharset : uint8_t { mbNone, mbBig5, mbSjis, mbGbk, mbGb18030 };
TMyMbCharset MbCharsetOf(std::string_view Charset) noexcept;

// Escapes Length bytes of a string literal's content into Dest, which has
// room for 2 * Length bytes, and returns the bytes written. Without
// backslashes only the apostrophe is doubled. With backslashes 0, LF, CR,
// 26, the quotes and the backslash get a backslash; in a multi-byte
// character set a valid character is copied whole and a lead byte that
// starts none gets a backslash itself, so that no byte written here can
// join it into a character.
size_t EscapeBytes(const char* Source, size_t Length, char* Dest, bool Backslashes,
                   TMyMbCharset Mb) noexcept;
// Whether escaping the bytes without knowing the character set could let a
// multi-byte character swallow an escape: a byte of 0x80 or more directly
// before a byte that escaping changes.
bool NeedsCharsetForEscaping(std::string_view Bytes, bool Backslashes) noexcept;
// Whether the bytes are well-formed text of the named character set, as far
// as this side can tell (false where it cannot).
bool IsWellFormedIn(std::string_view Charset, std::string_view Bytes) noexcept;
// A hexadecimal literal of the bytes: with the character set's introducer
// when they are well-formed text of it, else binary (X'...').
std::string HexLiteral(std::string_view Charset, std::string_view Bytes);

// A number's text with "." as decimal separator: integers in decimal,
// currency and BCD exactly, floating-point values as the shortest text that
// reads back as the same value (NaN and infinities raise EConvertError).
std::string ChangeDecimalSeparator(const Variant& Value);

// The character set of an ANSI code page (compared on its low 16 bits), or
// empty for a code page without one.
std::string CharsetFromCodePage(uint32_t CodePage);
// Raises when Name is not made of letters, digits and "_" (an empty name is
// accepted: no character set is announced then).
void CheckCharsetName(std::string_view Name);

// ---------------------------------------------------------------------------
// TMySQLConnection
// ---------------------------------------------------------------------------

class TMySQLCommand;
class TMySQLTransaction;

// One session with a MySQL or MariaDB server through one of the
// process-wide client interfaces (client library, embedded server, Direct).
class TMySQLConnection : public TNxConnection {
  NX_DECLARE_CLASS(TMySQLConnection)
  friend class TMySQLCommand;
  friend class TMySQLRecordSet;

 public:
  TMySQLConnection();
  ~TMySQLConnection() override;

 protected:
  void InitCommandProp(TNxCommand& Command) override;

 public:
  const TNxCommandClass* GetCommandClass() override;
  TNxRecordSetClass GetRecordSetClass() override;
  TNxTransactionClass GetTransactionClass() override;
  void DoError(Exception& E, bool& Fail) override;
  void Connect(const std::u16string& ConnectString) override;
  void Disconnect() override;
  void Ping() override;
  // The in-transaction flag of the session's last reply.
  bool GetServerInTransaction() override;
  void Assign(const TNxConnection& Source) override;
  void AssignConnect(TNxConnection* Source) override;
  void SetIsolationLevel(TNxIsolationLevel Value) override;
  bool CheckIsValid() override;
  std::u16string GetServerVersion() override;
  std::u16string GetServerVersionFull() override;
  std::u16string GetClientVersion() override;
  bool SetProp(int32_t Prop, const Variant& Value) override;
  bool GetProp(int32_t Prop, Variant& Value) override;

  // Raise through MySQLError when the status says the call failed.
  virtual void Check(void* Status);
  virtual void Check(int32_t Status);
  virtual void Check();
  virtual void CheckStmt(PMYSQL_STMT stmt, int32_t Status, TObject* Component);

  // Raises the handle's error (or hands it to the error handler).
  [[noreturn]] void MySQLError();
  [[noreturn]] void MySQLStmtError(PMYSQL_STMT stmt, TObject* Component);
  // The error of a statement handle, read before the handle is closed.
  EMyError StmtError(PMYSQL_STMT stmt);
  // Raises E through the error hook (which may reconnect).
  [[noreturn]] void RaiseError(EMyError& E);

  void SetMySQLAPI();
  void Lock();
  void Release();

  bool GetIsClient41();
  bool GetIsServer41();
  bool IsFractionSupported();
  uint32_t GetThreadId();
  uint32_t GetLastWarningCount();
  void CheckMySQLLib();
  void SetDatabase(const std::u16string& Value);

  // "SHOW WARNINGS" as a list, or none.
  std::unique_ptr<TMyErrors> RequestWarnings();
  // "SELECT @@session.sql_mode": empty for no row or a null value.
  std::string GetSQLMode();
  // The Direct session where it runs array executions, its
  // max_allowed_packet asked for once ("SELECT @@session.max_allowed_packet");
  // nullptr in the other modes and on servers without them.
  TMySqlSession* BulkSession();

  // Appends the SQL literal of a parameter value: text of the statement's
  // own kind (bytes as they are sent, or UTF-16). Text values are UTF-8
  // with UseUnicode, else in the ANSI code page; quoting follows the
  // session's backslash mode and character set at the time of the call.
  void AppendValueToSQL(AnsiStringBuilder& SB, uint16_t DataType, const Variant& Value,
                        bool IsNull, bool UseUnicode);
  void AppendValueToSQL(WideStringBuilder& SB, uint16_t DataType, const Variant& Value,
                        bool IsNull, bool UseUnicode);
  // The session's quoting rules for literals: its backslash mode and the
  // character set it reported last. Only a statement's reply changes them,
  // so one reading serves every literal of a text that is built at once;
  // they are read when the first literal that is quoted needs them.
  struct TLiteralRules {
    bool Read = false;
    bool Backslashes = true;
    bool CharsetKnown = false;
    bool AnsiIsUtf8 = false;
    TMyMbCharset Mb = mbNone;
  };
  // Appends the literal of a value to Out: the bytes AppendValueToSQL
  // appends, with the rules read once for the text being built.
  void AppendLiteral(std::string& Out, TLiteralRules& Rules, uint16_t DataType,
                     const Variant& Value, bool IsNull, bool UseUnicode);
  // Bytes (a byte array, a blob of 8-bit content and, with TextIsBytes, an
  // 8-bit text) as a literal that reaches the server byte for byte in every
  // character set: a binary hexadecimal literal ('' when empty). False,
  // with nothing appended, for any other value.
  bool AppendBinaryLiteral(std::string& Out, const Variant& Value, bool TextIsBytes);
  // The quoted literal of a text, byte or blob value, in the bytes that are
  // sent.
  std::string EscapeAndQuoteVar(const Variant& Value, bool UseUnicode);
  void AppendQuotedVar(std::string& Out, TLiteralRules& Rules, const Variant& Value,
                       bool UseUnicode);
  // Quote and escape bytes of the session's character set: the set the
  // server reported last (session-state tracking). Where no report tells
  // it, bytes that a multi-byte set could misread become a hexadecimal
  // literal with the introducer of the character set announced at connect.
  std::string EscapeAndQuoteStr(const char* Bytes, int32_t Length);
  void AppendQuotedStr(std::string& Out, TLiteralRules& Rules, std::string_view Bytes);
  // Reads the rules unless they are read already.
  void ReadLiteralRules(TLiteralRules& Rules);
  std::string EscapeAndQuoteStr(std::string_view Value) {
    return EscapeAndQuoteStr(Value.data(), static_cast<int32_t>(Value.size()));
  }
  // Quote and escape UTF-16 units: they are converted to the bytes the
  // statement text is sent in first, and those are escaped; the result
  // gives back exactly those bytes when the statement is converted. Where
  // no UTF-16 text converts back to them, the hexadecimal literal.
  std::u16string EscapeAndQuoteWideStr(const char16_t* Units, int32_t Count);
  std::u16string EscapeAndQuoteWideStr(std::u16string_view Value) {
    return EscapeAndQuoteWideStr(Value.data(), static_cast<int32_t>(Value.size()));
  }

  TMySQLAPI* MySQLAPI() const noexcept { return FMySQLAPI; }
  // Only to point a connection at a scripted client interface.
  void SetMySQLAPI(TMySQLAPI* Value) noexcept { FMySQLAPI = Value; }
  PMYSQL MySQL() const noexcept { return FMySQL; }
  bool IsUtf8() const noexcept { return FIsUtf8; }
  bool UseUnicode() const noexcept { return FUseUnicode; }
  const std::string& UsedCharset() const noexcept { return FUsedCharset; }
  uint16_t DBCharLength() const noexcept { return FDBCharLength; }
  // The code page of the session's character_set_client and of its
  // character_set_results once a statement of the application changed them
  // away from the set chosen at connect; 0 while they are that set (text
  // then goes and comes as the connection's settings say).
  uint32_t SessionTextCodePage() const noexcept { return FSessionTextCodePage; }
  uint32_t SessionResultsCodePage() const noexcept { return FSessionResultsCodePage; }
  // The code page statement text is sent in.
  uint32_t StatementCodePage() const noexcept {
    return FSessionTextCodePage != 0 ? FSessionTextCodePage : FIsUtf8 ? CP_UTF8 : GetACP();
  }
  // The code page of the bytes of a text literal (see AppendLiteral).
  uint32_t LiteralCodePage(bool UseUnicode) const noexcept {
    return FSessionTextCodePage != 0 ? FSessionTextCodePage : UseUnicode ? CP_UTF8 : GetACP();
  }
  // After a statement ran: follows a change of the session's character
  // sets that the server reported. Where no report tells them, they are
  // asked after a statement that begins with SET (SQL) and gave no result.
  void SyncSessionCharset(std::u16string_view SQL, bool HasResult);
  bool NeedBackslashes() const noexcept { return FNeedBackslashes; }
  // The session's character_set_client as the server reported it; false
  // when no report tells it. Before connecting: the set to be announced.
  bool GetClientCharset(std::string& Charset);
  bool IsMariaDB() const noexcept { return FIsMariaDB; }
  int32_t ServerPrimaryVer() const noexcept { return FServerPrimaryVer; }
  int32_t ServerMinorVer() const noexcept { return FServerMinorVer; }
  int32_t ServerReleaseVer() const noexcept { return FServerReleaseVer; }
  const TStringList& EmbParams() const noexcept { return FEmbParams; }
  void SetOnWarning(TMyWarningEvent Value) { FOnWarning = std::move(Value); }
  void SetOnDialogAuthPlugin(TMyDialogAuthPluginEvent Value) {
    FOnDialogAuthPlugin = std::move(Value);
  }
  bool IsAdditional() const noexcept { return FAdditional; }
  void SetAdditional(bool Value) noexcept { FAdditional = Value; }

 protected:
  void DetectUsedCharser();
  // SET NAMES with the used character set. AfterLogin: not where the
  // Direct engine's handshake already set the session up as it would.
  void TryToApplyCharset(bool AfterLogin = false);
  // Takes the session's character sets as the server gave them.
  void ApplySessionCharset(const std::string& Client, const std::string& Results);
  // A Charset of "utf8" asked for by that name (kept as the three-byte set).
  bool ExplicitUtf8() const noexcept;
  void CheckNoBackslashEscapesMode();
  // After connecting: makes the server report character_set_client where
  // it offers session-state reports but leaves that variable out.
  void TrackClientCharset();
  // The backslash mode after connecting or switching CheckBackslashes:
  // with CheckBackslashes the session's SQL mode is asked as well.
  void CheckSQLMode();
  void SetEmbParams(const std::string& Value);
  // Sends SQL on the session's own handle (8-bit text).
  void RealQuery(const std::string& SQL);

  std::unique_ptr<std::recursive_mutex> FLock;
  TMyDialogAuthPluginEvent FOnDialogAuthPlugin;
  TMyWarningEvent FOnWarning;
  TMySQLAPI* FMySQLAPI = nullptr;
  PMYSQL FMySQL = nullptr;
  int32_t FPort = 3306;
  bool FCompress = false;
  bool FUseUnicode = false;
  std::string FCharset;
  std::string FUsedCharset;
  // The character set the rules were last read with, and its multi-byte
  // kind.
  std::string FLiteralCharset;
  TMyMbCharset FLiteralMb = mbNone;
  bool FIsUtf8 = false;
  // The session's character sets as last learned (valid while
  // FSessionCharsetKnown), and their code pages while they differ from the
  // used character set (see SessionTextCodePage).
  bool FSessionCharsetKnown = false;
  std::string FSessionClientCharset;
  std::string FSessionResultsCharset;
  uint32_t FSessionTextCodePage = 0;
  uint32_t FSessionResultsCodePage = 0;
  int32_t FConnectionTimeout = 15;
  TMyProtocol FProtocol = mpDefault;
  bool FOptimizedBigInt = false;
  bool FNullForZeroNativeDate = false;
  bool FEmbedded = false;
  bool FDirect = true;
  TIPVersion FIPVersion = ivIPv4;
  bool FCheckPrecision = false;
  bool FCheckBackslashes = false;
  bool FNeedBackslashes = true;
  bool FInteractive = false;
  bool FSecureAuth = true;
  bool FGetServerPublicKey = false;
  std::string FServerPublicKey;
  bool FEnableClearTextPlugin = false;
  TStringList FEmbParams;
  uint16_t FDBCharLength = 1;
  std::u16string FServerVer;
  int32_t FServerPrimaryVer = 0;
  int32_t FServerMinorVer = 0;
  int32_t FServerReleaseVer = 0;
  bool FIsMariaDB = false;
  // Set by a command's BreakExec while the KILL is on its way: the failure
  // of the cancelled statement then skips the error handler.
  std::atomic<bool> FBreakPending{false};
  // The command that ran last on this session: while its result is unread
  // the session can take no other statement (see
  // TMySQLCommand::HoldsSession).
  TMySQLCommand* FResultOwner = nullptr;
};

// ---------------------------------------------------------------------------
// Stored routines
// ---------------------------------------------------------------------------

inline constexpr const char* SUnknownColumnType = "Unknown column type ";

// One parameter of a stored routine as its declaration gives it (a
// function's result first, without a name).
struct TParamInfo {
  std::u16string Name;
  TParamDirection Direction = pdUnknown;
  // The type name in upper case; DECIMAL and NUMERIC keep their
  // parenthesised precision and scale, as in DECIMAL(10,2).
  std::u16string ParamType;
  // UNSIGNED was written, or the type is YEAR.
  bool Unsigned = false;
  // The first number in parentheses after the type, -1 when none.
  int32_t Size = -1;
};
using TParamInfos = std::vector<TParamInfo>;

// The parameter list and the return type of a routine's CREATE text.
struct TMyParamBlockResult {
  std::u16string Params;
  std::u16string Returns;
};

// Reads the parameter list (the text inside the parentheses after the
// routine's name) and the return type (after RETURNS) from a CREATE
// PROCEDURE or CREATE FUNCTION text; parentheses in strings, quoted names
// and comments do not count.
TMyParamBlockResult ParseRoutineCreateText(const std::u16string& CreateText);

// ---------------------------------------------------------------------------
// TMySQLCommand
// ---------------------------------------------------------------------------

class TMySQLCommandClass : public TNxCommandClass {
 public:
  using TNxCommandClass::TNxCommandClass;
  TTableInfoClass GetTableInfoClass() const override;
  const TSQLInfoClass* GetSQLInfoClass() const override;
  const TSQLParserClass* GetParserClass() const override;
};

// One SQL text on a MySQL connection: sent as text, or prepared on the
// server and executed with bound parameters.
class TMySQLCommand : public TNxCommand {
  NX_DECLARE_CLASS_META(TMySQLCommand, TMySQLCommandClass)
  friend class TMySQLConnection;
  friend class TMySQLRecordSet;
  friend class TMySQLLoader;

 public:
  TMySQLCommand();
  ~TMySQLCommand() override;

 protected:
  bool IsLabelSyntax(int32_t Code, int32_t PrevCode) override;
  // A session in NO_BACKSLASH_ESCAPES mode: a backslash in a quoted string
  // is a character of its own.
  void InitSQLLexer(TParser& Parser) override;
  // Whether the session reads a backslash in a string as an escape.
  bool BackslashEscapes();
  std::u16string GetBatchSQL(int32_t Iters, int32_t Offset) override;
  void InternalExecuteBatch(int32_t Iters, int32_t Offset) override;
  // A batch that fails changes nothing: it runs in a transaction of its own,
  // or under a savepoint of the running one.
  bool NeedBatchTransaction() override { return true; }
  bool NeedBatchSavepoint() override { return true; }

 public:
  void Prepare() override;
  void Unprepare() override;
  bool GetPrepared() override { return FPrepared; }
  void Execute() override;
  void Close() override;
  void SetConnection(TNxConnection* Value) override;
  TCursorState GetCursorState() override { return FCursorState; }
  void SetCursorState(TCursorState Value) override { FCursorState = Value; }
  void SetSQL(const std::u16string& Value) override;
  // Builds the call of a stored procedure or function with the command's
  // parameters: inputs as markers, outputs through session variables that a
  // trailing SELECT returns. Returns the call with named parameters.
  std::u16string CreateProcCall(const std::u16string& Name, bool NeedDescribe,
                                bool IsQuery) override;
  bool ForceCreateSPParams() override { return true; }
  // The routine's parameter list and return type from the server.
  void GetSPParams(const std::u16string& Name, bool& IsFunction, std::u16string& ParamList,
                   std::u16string& Returns);
  // Appends one entry per declared parameter to ParamInfos and, with
  // Params, a descriptor of the matching data type to Params.
  void DescribeParams(const std::u16string& Text, bool IsResult, TParamInfos& ParamInfos,
                      TParamDescs* Params);
  void CreateProcCallByParams(const std::u16string& Name, bool IsFunc, TParamInfos& ParamInfos,
                              std::u16string& SQL, std::u16string& UserSQL);
  bool SetProp(int32_t Prop, const Variant& Value) override;
  bool GetProp(int32_t Prop, Variant& Value) override;
  // From another thread: ends the running statement with a KILL sent over
  // a connection of its own.
  void BreakExec() override;
  // Ends the statement running on the command's session from a session of
  // its own, leaving the session itself alive (KILL QUERY).
  void BreakQuery();
  // Sends KillText and the session's thread id over a short-lived session
  // of its own; SessionEnds when the text ends the whole session.
  void Kill(const char* KillText, bool SessionEnds);

  virtual void Check(void* Status);
  virtual void Check(int32_t Status);
  virtual void Check();
  virtual void CheckStmt(int32_t Status);

  void UseNextResult();
  // The result columns of the prepared statement (freed with it).
  PMYSQL_RES StmtMetadata();
  // A statement prepared without result columns (a procedure call) learns
  // them from each result of its execution: the columns kept from an
  // earlier result are dropped (and the current result with them).
  void RefreshStmtMetadata();
  // Reads away what is left of the prepared statement's last execution: the
  // rest of the current result and every further result (the result sets
  // of a procedure call, its output parameters and its closing OK), so
  // that the session is ready for the next command.
  void SkipStmtResults();
  // Moves the prepared statement on to the next result set of its
  // execution: the output parameters of a procedure call met on the way
  // fill the command's output parameters, OKs are passed over. True when a
  // result set is current; false at the end of the execution's results.
  bool NextStmtResult();
  // The statement's current result holds the output parameters of a
  // procedure call (one row), not rows of a result set.
  bool IsStmtOutParamsResult();
  // A procedure call sent as text whose markers stand for output
  // parameters passes them through session variables, selected after the
  // call: when Res is that last result, its row fills the output
  // parameters (the k-th column the k-th output or input-output parameter)
  // and Res is read away, freed and cleared. True when it was.
  bool TakeOutMarkerResult(PMYSQL_RES& Res);
  int64_t CalcRowsAffected();
  void QuerySwapConnection();
  void ReleaseSwapConnection(bool Keep = false);
  // True while a result of this command is unread on its own connection's
  // session (rows still to come, or a further result).
  bool HoldsSession() const noexcept;
  // The session is about to close: its results still held here are freed
  // while it is there to free them with; the rows not yet read are lost.
  void FreeResultsOfSession() noexcept;
  // The text rewritten to return no rows.
  void SetLimit0();
  static bool IsLargeDataTypeUsed(const TParamDesc& Param);

  // The statement with every parameter marker replaced by its value's
  // literal, in the bytes that are sent.
  void PlaceParamValues(AnsiStringBuilder& SB);
  // FSQL split at its markers into FCachedSQL (UTF-8 pieces).
  void FillCachedSQL();
  // The descriptor of the Index-th marker, or none. A procedure call names
  // its input-output parameters before its input ones: Pos, -1 at first,
  // becomes the number of the former, where the latter begin.
  TParamDesc* GetParam(int32_t Index, int32_t& Pos);

  TMySQLConnection* Connection() const noexcept { return FConnection; }
  PMYSQL_RES SQLResult() const noexcept { return FSQLResult; }
  PMYSQL_STMT Stmt() const noexcept { return Fstmt; }
  int64_t RowsAffected() const noexcept { return FRowsAffected; }
  int64_t RowsAffectedPrev() const noexcept { return FRowsAffectedPrev; }
  bool WaitForBreak() const noexcept { return FWaitForBreak; }
  void SetRequestResultset(bool Value) noexcept { FRequestResultset = Value; }
  void SetCreateConnection(bool Value) noexcept { FCreateConnection = Value; }
  void SetEnableBoolean(bool Value) noexcept { FEnableBoolean = Value; }
  void SetUseCreateConnection(bool Value) noexcept { FUseCreateConnection = Value; }
  void SetOnExecute(std::function<void(const std::u16string&)> Value) {
    FOnExecute = std::move(Value);
  }

 protected:
  void InternalExecute();
  void TextExecute();
  void PreparedExecute();
  // Walks further results until one returns rows or they end, adding up
  // their counts.
  void WalkResults();
  // Batches (MyClasses_Batch.cpp).
  template <class TBuilder>
  void BuildBatchSQL(TBuilder& SB, int32_t Iters, int32_t Offset, bool NamedMarkers);
  // Runs Iters rows from Offset as one text on the batch command.
  int64_t ExecuteBatchText(int32_t Iters, int32_t Offset);
  int64_t ExecuteBatchPrepared(int32_t Iters, int32_t Offset);
  // Runs Iters rows from Offset through the one-row statement prepared on
  // the batch command, as array executions of Session.
  int64_t ExecuteBatchBulk(int32_t Iters, int32_t Offset);

  TStringList FCachedSQL;
  // The statement's bytes when the batch's owner built them (literals
  // inlined); sent in place of FSQL. Cleared by SetSQL.
  std::string FSQLBytes;
  bool FCreateConnection = false;
  bool FUseCreateConnection = false;
  TMySQLConnection* FConnection = nullptr;
  std::unique_ptr<TMySQLConnection> FOwnedSwap;  // an additional connection we made
  TMySQLConnection* FConnectionSwap = nullptr;
  int32_t FCommandTimeout = 0;
  TCursorState FCursorState = csInactive;
  bool FEnableBoolean = true;
  int64_t FRowsAffected = -1;
  int64_t FRowsAffectedPrev = 0;
  int64_t FRowsAffectedNext = 0;
  PMYSQL_RES FSQLResult = nullptr;
  PMYSQL_RES FSQLResultNext = nullptr;
  bool FOpenNext = false;
  bool FStoredProc = false;
  bool FCanReadParams = false;
  bool FIsSelectParams = false;
  bool FRequestResultset = false;
  bool FPrepared = false;
  PMYSQL_STMT Fstmt = nullptr;
  PMYSQL_RES FStmtMetadata = nullptr;  // a vendor library's, owned
  // The column count the prepare reported.
  uint32_t FStmtPreparedColumns = 0;
  // An execution of the prepared statement whose reply may still hold
  // results.
  bool FStmtResultsPending = false;
  // While a procedure call is written as text: markers of output
  // parameters become session variables (PlaceParamValues), whose
  // assignments collect in FOutMarkerAssign. FOutMarkerCount: the
  // variables of the last text execution, selected after the call.
  bool FOutMarkerCall = false;
  std::string FOutMarkerAssign;
  int32_t FOutMarkerCount = 0;
  std::function<void(const std::u16string&)> FOnExecute;
  std::mutex FBreakExecCS;
  bool FWaitForBreak = false;
};

// ---------------------------------------------------------------------------
// TMySQLFieldDesc, TMySQLRecordSet
// ---------------------------------------------------------------------------

inline constexpr const char* SNotRows = "SQL statement doesn't return rows";
inline constexpr const char* STableNameEmpty = "TableName cannot be empty";
// Texts of the value conversion.
inline constexpr const char* SWrongTimeFormat = "Wrong time format at field %s";
inline constexpr const char* SInvalidTimestampLength =
    "Invalid FIELD_TYPE_TIMESTAMP Field.Length (%d)";
inline constexpr const char* SInvalidDateTimeLength = "Invalid FIELD_TYPE_DATETIME Length = %d";
inline constexpr const char* SInvalidDateTimePrepLength =
    "Error ConvertToDateTimePrep function Length = ";
inline constexpr const char* SMyValueOutOfRange = "Value %s of field %s is out of range";
inline constexpr const char* SInvalidFetchBlockField =
    "Invalid fetch buffer area of field %d (data type %d)";

// Most bytes one character takes in the ANSI code page.
int32_t AnsiMaxCharBytes();

// Record-set property ids.
constexpr int32_t prFieldsAsString = 36;
constexpr int32_t prNullForZeroDate = 1001;
constexpr int32_t prNumberFieldsAsString = 1006;
constexpr int32_t prEnableBoolean = 1007;
constexpr int32_t prUseHandler = 1016;
constexpr int32_t prBinaryAsString = 1021;

// Sub-types of the MySQL fields beyond the data-type codes.
constexpr uint16_t dtMediumInt = 101;
constexpr uint16_t dtMediumIntUnsigned = 102;
constexpr uint16_t dtYear4 = 103;
constexpr uint16_t dtYear2 = 104;
constexpr uint16_t dtEnum = 105;
constexpr uint16_t dtSet = 106;
constexpr uint16_t dtTinyBlob = 107;
constexpr uint16_t dtBlob = 108;
constexpr uint16_t dtMediumBlob = 109;

// A column of a MySQL result.
class TMySQLFieldDesc : public TNxFieldDesc {
  NX_DECLARE_CLASS_META(TMySQLFieldDesc, TFieldDescClass)
  friend class TMySQLRecordSet;

 public:
  using TNxFieldDesc::TNxFieldDesc;

  TMySqlFieldType MySQLType() const noexcept { return FMySQLType; }
  bool IsUnsigned() const noexcept { return FIsUnsigned; }
  bool IsPrimaryKey() const noexcept { return FIsPrimaryKey; }
  bool IsBinary() const noexcept { return FIsBinary; }
  bool IsCurrentTimestamp() const noexcept { return FIsCurrentTimestamp; }
  // The column's length in bytes as the server described it.
  uint32_t MyLengthInBytes() const noexcept { return FMyLengthInBytes; }

 protected:
  TMySqlFieldType FMySQLType = 0;
  bool FIsUnsigned = false;
  bool FIsPrimaryKey = false;
  bool FIsBinary = false;
  // A timestamp that the server sets to the current time on update.
  bool FIsCurrentTimestamp = false;
  // Where not 0: the code page of the text the server sends for this
  // column (the session's character_set_results, changed by the
  // application), converted on reading into what the reading expects.
  uint32_t FResultsCodePage = 0;
  // What the server reported of the column when the field was described:
  // an execution of a prepared statement that reports another length or
  // character set (a column computed from a parameter) describes it anew.
  uint32_t FMyLengthInBytes = 0;
  int32_t FMyCharsetNr = 0;
};

inline constexpr const char* SInvalidInternalFieldTypeFor =
    "Invalid internal field type $%X (%d) for field %s";
inline constexpr const char* SDataTypeNotSupported = "Data type is not supported";
// A value the client library cut short.
inline constexpr const char* SValueTruncated = "The value of field %s does not fit its buffer";

// Results of a prepared statement's fetch besides 0: no more rows, and a
// value cut short by its bind.
constexpr int32_t MyStmtNoData = 100;
constexpr int32_t MyStmtDataTruncated = 101;

enum TMyOpenNextState : uint8_t { osNotChecked, osMoreResults, osNoMoreResults, osError };

// The rows of a MySQL result: the field list built from the server's column
// descriptions (also of a query not executed yet), the tables the query
// reads, and the walk through the results of one execution.
class TMySQLRecordSet : public TNxRecordSet {
  NX_DECLARE_CLASS_META(TMySQLRecordSet, TDataClass)

 public:
  TMySQLRecordSet();
  ~TMySQLRecordSet() override;

 protected:
  void CreateCommand() override;

 public:
  void SetCommand(std::unique_ptr<TNxCommand> Value) override;
  TFieldDescType GetFieldDescType() const override;

  // Raise the connection's error: for a nil result, a status other than
  // 0, or whatever error the session holds.
  virtual void Check(void* Status);
  virtual void Check(int32_t Status);
  virtual void Check();

  // Prepared on the server (a call with a trailing SELECT of its output
  // variables never is).
  bool GetPrepared() const;
  void SetPrepared(bool Value) noexcept { FPrepared = Value; }
  bool IsSkipPrepare() const;
  // A procedure call whose text ends with the SELECT of its output
  // variables.
  bool SelectsOutParams() const;
  // The text is a procedure call (CALL ...).
  static bool IsCallSQL(const std::u16string& SQL);

  // Ends the current result and moves to the next one (with CheckNext),
  // reading what is left of it first (with Drain).
  void FreeResult(bool CheckNext, bool Drain);
  // Discards every remaining result.
  void DrainResults();
  bool CheckNextResult() const { return FOpenNextState == osMoreResults; }
  bool RowsReturn() override;

  // Life cycle and fetching (MyClasses_Fetch.cpp).
  void ExecCommand(int32_t Iters = 1, int32_t Offset = 0) override;
  void Reopen() override;
  void Disconnect() override;
  bool CanDisconnect() override;
  void SetToEnd() override;
  void BreakFetch() override;
  // Copies the one fetched row into the output parameters of a stored
  // procedure call.
  void ReadParams();
  // The output parameters of the command from the record Rec of Source
  // (this record set, or one over another result): each takes the field
  // named "@" and its name; with WithResult the result parameter takes the
  // first field.
  void CopyOutParams(TMySQLRecordSet& Source, void* Rec, bool WithResult);
  // The output parameters of the command from Row of Res, a result other
  // than the current one (the output variables of a procedure call that
  // also returned result sets, met while its results are read away).
  void ReadOutParams(PMYSQL_RES Res, PMYSQL_ROW Row);
  // A record of Owner made ready for one row to be read into, freed with
  // its complex fields when it goes.
  struct TRowRecord {
    explicit TRowRecord(TMySQLRecordSet& Owner);
    ~TRowRecord();
    TRowRecord(const TRowRecord&) = delete;
    TRowRecord& operator=(const TRowRecord&) = delete;
    TMySQLRecordSet& Owner;
    void* Ptr;
  };
  // Row of Res into the output parameters of Command (see CopyParamValues).
  static void ReadRowOutParams(TMySQLCommand& Command, PMYSQL_RES Res, PMYSQL_ROW Row,
                               bool ByPosition);
  // The output parameters of Command from the current result of its
  // prepared statement, the output-parameter row of a procedure call: the
  // k-th column goes to the k-th output or input-output parameter.
  static void ReadStmtOutParams(TMySQLCommand& Command);
  // Copies the values of the record Rec of Source into the output
  // parameters of Target: by the field named "@" and the parameter's name,
  // or (ByPosition) the k-th field into the k-th output parameter; with
  // WithResult the result parameter takes the first field.
  static void CopyParamValues(TMySQLCommand& Target, TMySQLRecordSet& Source, void* Rec,
                              bool WithResult, bool ByPosition);

  void ExplicitInitFields() override;
  void DetectIdentityField() override;
  bool IsCaseSensitive() override { return false; }
  bool SetProp(int32_t Prop, const Variant& Value) override;
  bool GetProp(int32_t Prop, Variant& Value) override;

  // The data-type rules: a column's DB type, length in characters and
  // decimals to the data type, sub-type, length, scale and fixed flag.
  void DetectFieldType(uint16_t DBType, int32_t DBLength, int32_t DBScale, uint32_t ConvLength,
                       const std::u16string& TableName, uint16_t& DataType,
                       uint16_t& SubDataType, int32_t& Length, int32_t& Scale, bool& Fixed);
  // Completes the table list from the SQL text: names, aliases, views.
  void FillTablesAliases(TMyParser& Parser);
  // The table entry of a name (IsAlias: found by its alias), or -1.
  int32_t GetSQLObjectIndex(const std::u16string& ObjName, bool& IsAlias);
  int32_t GetSQLObjectIndex(const std::u16string& ObjName);
  int32_t AddSQLObjectIfNeed(const std::u16string& SQLObjName, bool IsView);
  TMySQLFieldDesc* GetTimestampField() const;
  // Bytes of the record slot of a field of Length characters.
  int32_t GetSlotSize(uint16_t DataType, int32_t Length);
  bool HasSupplementaryChars();
  // DECIMAL columns held as double on 5.0 and later servers are fetched
  // as BCD text.
  uint16_t GetCorrectedDataType(const TFieldDesc* Field);
  bool IsFractionSupported();

  bool GetIsClient41();
  bool GetIsServer41();
  bool GetUseUnicode();
  bool GetIsUtf8();
  // The code page the session's results come in where reading must
  // convert it (the application changed character_set_results); else 0.
  uint32_t ResultsTranscodePage();
  // Value converted from Field's results code page into the bytes reading
  // expects (UTF-8 with UseUnicode, else the ANSI code page), kept in Buffer.
  std::string_view Transcoded(const TMySQLFieldDesc& Field, std::string_view Value,
                              std::string& Buffer);
  bool GetOptimizedBigInt();
  bool GetNullForZeroNativeDate();
  int32_t GetServerPrimaryVer();
  int32_t GetServerMinorVer();
  int32_t GetServerReleaseVer();

  // Row values into records (MyClasses_Convert.cpp).

  // Fills RecBuf from Row, a row of the current result: a text row, or a
  // binary row of a server-prepared statement run by the Direct engine.
  // The null flags of FNulls go into the record after its data bytes.
  void GetDataFromRow(void* RecBuf, PMYSQL_ROW Row);
  // Fills RecBuf from a binary row (a server-prepared statement's, read by
  // the Direct engine or through the interface's row accessors), field by
  // field along FBinaryColumns, which PlanBinaryColumns must have built for
  // the current fields.
  void GetDataFromBinaryRow(void* RecBuf, PMYSQL_ROW Row);
  // How each data field of the current result is read from a binary row
  // (FBinaryColumns).
  void PlanBinaryColumns();
  // Fills RecBuf from a text row of the Direct engine, as GetDataFromRow
  // does, field by field along FTextColumns, which PlanTextColumns must
  // have built for the current fields.
  void GetDataFromTextRow(void* RecBuf, PMYSQL_ROW Row);
  // How each data field of the current result is read from a text row
  // (FTextColumns).
  void PlanTextColumns();
  // One field of such a row, read through Api (Binary: a binary row).
  void ReadFieldValue(TMySQLAPI& Api, TMySQLFieldDesc& Field, void* RecBuf, PMYSQL_ROW Row,
                      bool Binary);
  // Finishes a row that the client library wrote through FFetchBnd: fields
  // bound straight into their record slots, the others into their areas of
  // the fetch buffer (see IsNeedFetchBlock), null flags into the record.
  void GetDataFromRowPrepClient(void* RecBuf);
  // Keeps the greatest value read of the on-update timestamp column of
  // Field's table.
  void SaveMaxTimestamp(const TMySQLFieldDesc& Field, TDateTime Value);
  // A date the client library could not give: null with NullForZeroDate,
  // else the zero date.
  void SetZeroDate(const TMySQLFieldDesc& Field, void* RecBuf);
  // A new blob for a blob field: Unicode for a wide memo, rollback on.
  TRefPtr<TBlob> CreateBlob(const TFieldDesc& Field);

  // The fetch buffer of bound rows (client library, server-prepared). The
  // first FNulls.size() fields own areas in field order, each field whose
  // IsNeedFetchBlock(field, GetCorrectedDataType(field)) holds: a length
  // cell of the library's unsigned long, then room for the value, the
  // bind's buffer_length bytes (FetchBlockValueSize). The bind's length
  // points at the cell, its buffer just after it.
  //
  // Integer fields (data types 7-14 and 26) get an area only where the
  // library cannot write the value straight into the slot: unsigned 16-
  // and 32-bit fields and 32-bit fields of BIGINT columns (bound as
  // LONGLONG, 8 bytes, is_unsigned after the column; the value is checked
  // against the slot), and fields of BIT columns (the library hands out
  // the column's bytes, big-endian, whatever the buffer type).
  //
  // Text and byte fields bound straight into the record (data types 1 and
  // 27) take their length through FBindLens (one cell per field), which
  // GetDataFromRowPrepClient copies into the record's length cell.
  bool IsNeedFetchBlock(const TMySQLFieldDesc& Field, uint16_t DataType);
  // Bytes of value room of a field's area (its bind's buffer_length).
  int32_t FetchBlockValueSize(const TMySQLFieldDesc& Field, uint16_t DataType);
  // Offset moved past the area of a field that has one.
  int32_t IncFetchBlockOffset(int32_t Offset, const TMySQLFieldDesc& Field, uint16_t DataType);

  TMySQLCommand* Command() const noexcept { return FCommand; }
  TMyOpenNextState OpenNextState() const noexcept { return FOpenNextState; }
  bool IsCanFastClose() const noexcept { return FIsCanFastClose; }

 protected:
  // The client interface rows are read through (the connection's, kept in
  // FMySQLAPI).
  TMySQLAPI& RowAPI();
  // A value's bytes into the field's slot (Rec: the record); Binary: the
  // binary form of a server-prepared row. NullFlag is the field's flag.
  void StoreValue(const TMySQLFieldDesc& Field, uint16_t DataType, uint8_t* Rec,
                  std::string_view Value, bool Binary, uint8_t& NullFlag);
  // A date read (Ok) or found impossible: stored, null, or the zero date.
  void StoreDate(const TMySQLFieldDesc& Field, uint8_t* Slot, bool Ok, TDateTime Value,
                 uint8_t& NullFlag);
  void StoreAnsiText(const TMySQLFieldDesc& Field, uint8_t* Rec, std::string_view Value);
  void StoreWideText(const TMySQLFieldDesc& Field, uint8_t* Rec, std::string_view Value);
  void StoreBlob(const TMySQLFieldDesc& Field, uint8_t* Rec, std::string_view Value);
  void StoreBoundDate(const TMySQLFieldDesc& Field, uint8_t* Rec, const MYSQL_TIME& Time);
  void StoreBoundBlob(const TMySQLFieldDesc& Field, uint8_t* Rec, uint8_t* Area, size_t Length,
                      size_t Room);

  void InternalPrepare() override;
  void InternalUnPrepare() override;
  void CreateFieldDescs() override;
  void InternalOpen(bool DisableInitFields) override;
  void InternalClose() override;
  void AllocFetchBuffer() override;
  void FetchBlock(PBlockHeader Block, bool FetchBack, int32_t& RowsObtained) override;
  void ProcessFetchedBlock(PBlockHeader Block, bool FetchBack) override;
  // Binds the results of a bound row into Record and the fetch buffer and
  // fetches it; false at the end of the data.
  bool FetchBoundRow(uint8_t* Record);
  // Raises the error of a value the client library cut short, unless only
  // blob and memo fields (read in pieces) were.
  void CheckTruncation();
  bool CanUseAllKeyFields() override;
  bool IdentityFieldIsData() override { return true; }
  void FillKeyFieldDescs(TFieldDescArray& KeyFieldDescs, bool ForceUseAllFields) override;
  void FillDataFieldDescs(TFieldDescArray& DataFieldDescs, bool ForceUseAllFields) override;
  bool NeedInitFieldsOnFetch() override;
  bool RequiredReInitFields() override;

  // One field per column of the command's current result.
  void InternalCreateFieldDescs(TMyParser& Parser);
  void DescribeFieldDesc(TMySQLFieldDesc& Field, const TMYSQL_FIELD& MyField, TMyParser& Parser,
                         bool IsShow, bool OldDescribe);
  // A column's length in characters (L, used for the type) and the length
  // kept as its DB length (K).
  void GetFieldLengthInChars(const TMYSQL_FIELD& MyField, const std::u16string& Name,
                             TMyParser& Parser, bool IsShow, bool OldDescribe, int32_t& L,
                             int32_t& K);
  // The describe run of a query not executed yet.
  void DescribeUnexecuted();
  // Whether a text may be run to describe its columns: one SELECT, SHOW,
  // DESCRIBE or EXPLAIN.
  static bool IsDescribableSQL(const std::u16string& SQL);

  bool FIsClient41 = false;
  bool FIsServer41 = false;
  bool FUseUnicode = false;
  bool FIsUtf8 = false;
  bool FOptimizedBigInt = false;
  bool FNullForZeroNativeDate = false;
  int32_t FServerPrimaryVer = 0;
  int32_t FServerMinorVer = 0;
  int32_t FServerReleaseVer = 0;
  TMySQLAPI* FMySQLAPI = nullptr;
  std::vector<MYSQL_BIND> FFetchBnd;
  std::vector<uint8_t> FNulls;
  std::vector<int32_t> FValueLens;
  std::vector<uint8_t> FUtf8Buff;
  std::vector<uint8_t> FWsBuff;
  // Length cells of the fields bound straight into the record.
  std::vector<TMyCULong> FBindLens;
  // A data field of a binary row: where its value and null flag come from
  // and go, and the way its bytes take into the slot. Roads other than
  // brValue are the plain cases of StoreValue, taken without its
  // dispatch; a value of another size than the road expects goes through
  // StoreValue.
  enum TMyBinaryRoad : uint8_t { brValue, brInt, brFloat, brDate };
  // A data field of a row: its column, its null flag, its slot and type.
  struct TMyColumnPlace {
    const TMySQLFieldDesc* Field = nullptr;
    uint32_t Column = 0;
    uint32_t Flag = 0;
    int32_t DataOffset = 0;
    uint16_t DataType = 0;
  };
  // Whether field I is a data field with a column of the row, and where.
  bool PlaceOfField(int32_t I, TMyColumnPlace& Place);
  struct TMyBinaryColumn : TMyColumnPlace {
    TMyBinaryRoad Road = brValue;
    // brInt: bytes of the value, signed, bytes of the slot; brFloat: bytes
    // of the value.
    uint8_t Width = 0;
    bool Signed = false;
    uint8_t SlotWidth = 0;
  };
  std::vector<TMyBinaryColumn> FBinaryColumns;
  // A data field of a text row: where its value and null flag come from and
  // go. An integer field (not a bit field) takes text of an optional "-"
  // and at most 19 digits whose value lies within Pos / Neg straight into
  // its slot of SlotWidth bytes; every other value goes through StoreValue,
  // which raises where the text is not such an integer.
  struct TMyTextColumn : TMyColumnPlace {
    // How the text is read: an integer straight into its slot, a double, a
    // decimal or a date-time by its own converter, anything else through
    // StoreValue.
    enum TKind : uint8_t { tkStore, tkInt, tkDouble, tkFmtBcd, tkDateTime } Kind = tkStore;
    uint8_t SlotWidth = 0;
    uint64_t Pos = 0;
    uint64_t Neg = 0;
  };
  std::vector<TMyTextColumn> FTextColumns;
  // FTextColumns follows the fields of the open result as FBinaryColumns
  // does.
  bool FTextPlanned = false;
  // FBinaryColumns follows the fields of the open result: made at its first
  // block of binary rows, dropped when the fields are laid out again
  // (AllocFetchBuffer) and at close.
  bool FBinaryPlanned = false;
  // A row of the block being fetched whose values could not be converted,
  // after rows that could: those rows are handed out, and the row's failure
  // is raised by the next fetch (see FetchBlock). Dropped at close and at
  // every execution.
  std::exception_ptr FFetchFailure;
  // The record set's command (the one the base holds).
  TMySQLCommand* FCommand = nullptr;
  bool FCreateConnection = true;
  bool FNullForZeroDate = true;
  bool FFieldsAsString = false;
  bool FNumberFieldsAsString = false;
  bool FEnableBoolean = true;
  bool FBinaryAsString = true;
  bool FUseHandler = false;
  TMyOpenNextState FOpenNextState = osNotChecked;
  bool FIsCanFastClose = false;

 private:
  TMySQLConnection* MyConnection() const;
};

// ---------------------------------------------------------------------------
// TMySQLTransaction
// ---------------------------------------------------------------------------

// A server transaction on exactly one MySQL connection, run by SQL text.
class TMySQLTransaction : public TNxTransaction {
  NX_DECLARE_CLASS(TMySQLTransaction)

 public:
  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;
  void Savepoint(const std::u16string& Name) override;
  void ReleaseSavepoint(const std::u16string& Name) override;
  void RollbackToSavepoint(const std::u16string& Name) override;

  TMySQLConnection* GetConnection();

 private:
  void SavepointSQL(const char16_t* Prefix, const std::u16string& Name);
  // Runs COMMIT or ROLLBACK; a session lost on the way ends the transaction.
  void EndOnServer(const char16_t* SQL);
};

// ---------------------------------------------------------------------------
// TMySQLLoader
// ---------------------------------------------------------------------------

constexpr int32_t prLock = 1024;
constexpr int32_t prDelayed = 1025;
constexpr int32_t prRowsPerQuery = 1026;
constexpr int32_t prDuplicateKeys = 1027;

// What a row whose key is already in the table does: fail, is skipped, or
// replaces the row there.
enum _TMyDuplicateKeys : uint8_t { _dkNone, _dkIgnore, _dkReplace };

inline constexpr const char* SUnlockTables = "UNLOCK TABLES";
// The statement limit of a load whose rows per statement are not set, and
// the first room for one row's values.
constexpr int32_t MyLoaderBufferSize = 163840;
constexpr int32_t MyLoaderRowBufferSize = 1000;

// Loads rows into a MySQL table with multi-row INSERT (or REPLACE)
// statements whose values are written into the text: rows are added to a
// statement that is sent when it is full, when RowsPerQuery rows are in it,
// and at DoLoad; with Lock the load runs under a table write lock, from
// Prepare to Finish. Finish does not send rows still buffered: DoLoad does.
// In Direct mode on a server with array execution (and without DELAYED) the
// rows of a statement go instead as one array execution of the prepared
// one-row statement: the same rows at the same points, with the same
// outcome when the server refuses them.
class TMySQLLoader : public TNxLoader {
  NX_DECLARE_CLASS(TMySQLLoader)

 public:
  void SetConnection(TNxConnection* Value) override;
  // Lock (1024), Delayed (1025), RowsPerQuery (1026) and DuplicateKeys
  // (1027, 0 to 2: any other value is refused); other ids go to the base.
  bool SetProp(int32_t Prop, const Variant& Value) override;
  bool GetProp(int32_t Prop, Variant& Value) override;
  // Builds the statement head and, with Lock, locks the table.
  void Prepare() override;
  void Reset() override;
  // Sends the pending row and whatever the statement holds.
  void DoLoad() override;
  // Unlocks the table (with Lock) and resets; buffered rows are dropped.
  void Finish() override;
  void PutColumnData(int32_t Col, int32_t Row, const Variant& Value) override;

  TMySQLConnection* Connection() const noexcept { return FConnection; }
  bool Lock() const noexcept { return FLock; }
  bool Delayed() const noexcept { return FDelayed; }
  int32_t RowsPerQuery() const noexcept { return FRowsPerQuery; }
  _TMyDuplicateKeys DuplicateKeys() const noexcept { return FDuplicateKeys; }
  const std::u16string& InsHeader() const noexcept { return FInsHeader; }

 protected:
  // A Boolean column is loaded as a 32-bit integer.
  void FillColumn(TNxLoaderColumn& Column, const TFieldDesc& FieldDesc) override;
  bool IsPutColumnDataAllowed() override { return !FInsHeader.empty(); }
  void ClearRowValues() override;

  // Sends one statement on the connection's handle and frees any result.
  void ExecuteSQL(std::string_view SQL);
  // Text of this connection's character set: UTF-8, or the ANSI code page.
  std::string Encode(const std::u16string& Text) const;
  // The statement buffer back to the head alone.
  void ResetBuffer();
  // The completed row, "(" its values ")", written at the end of Out.
  void BuildRow(std::string& Out);
  // The row is in the statement: with UseBlankValues the values are cleared
  // for the next row.
  void RowAppended();
  // Builds and adds the completed row, sending the statement first when the
  // row does not fit, or afterwards when it holds RowsPerQuery rows.
  void AddRow();
  // Sends the statement when it holds a row.
  void Flush();
  // The row's values join the statement's rows kept for array execution.
  void KeepRowValues();
  // Makes the prepared one-row statement's command; false (and no values
  // kept from now on) where its markers do not match the columns.
  bool ArrayCommandReady();
  // Runs the statement's rows as array executions of the one-row statement.
  void ExecuteArray();

  TMySQLConnection* FConnection = nullptr;
  std::u16string FInsHeader;
  int32_t FInsHeaderLen = 0;
  // The statement being assembled: each row is written straight into it,
  // and its bytes are what is sent. Both buffers keep their room from one
  // statement to the next.
  std::string FBuffer;
  // A row that did not fit the statement, kept while the statement is sent.
  std::string FRowBuffer;
  std::vector<Variant> FValues;
  // The values of the statement's rows, one array a column, and the
  // prepared one-row statement that runs them.
  std::vector<std::shared_ptr<TVarArrayData>> FRows;
  std::unique_ptr<TMySQLCommand> FArrayCommand;
  bool FLock = false;
  bool FDelayed = false;
  int32_t FRowsPerQuery = 0;
  _TMyDuplicateKeys FDuplicateKeys = _dkNone;
};

// ---------------------------------------------------------------------------
// Module routines
// ---------------------------------------------------------------------------

// database.table, each part quoted when it needs it; the table alone when
// database is empty or equals defaultDatabase (case-sensitive).
std::u16string GenerateTableName(std::u16string_view database, std::u16string_view tableName,
                                 std::u16string_view defaultDatabase);

// The conversions below write at most the destination's size: a text that
// does not fit gives its longest prefix of whole characters (a surrogate
// pair is never split). With addNull a terminating zero follows within the
// destination and is counted. The result is the number of bytes written.

// sourceLen UTF-8 bytes to UTF-16 in dest (destBytes bytes). With addNull
// an empty text gives a lone zero unit.
int32_t Utf8ToWs(void* dest, uint32_t destBytes, const void* source, uint32_t sourceLen,
                 bool addNull);
// sourceBytes / 2 UTF-16 units to the ANSI code page in dest (destLen bytes).
int32_t WsToAnsi(void* dest, uint32_t destLen, const void* source, uint32_t sourceBytes,
                 bool addNull);
// sourceLen bytes of the ANSI code page to UTF-16 in dest (destLen units).
int32_t AnsiToWs(void* dest, uint32_t destLen, const void* source, uint32_t sourceLen,
                 bool addNull);

// "%s: %s"
inline constexpr const char* SComponentErrorFmt = "%s: %s";

// Raises EDatabaseError with msg, prefixed by the component's name and ": "
// when a name is given.
[[noreturn]] void DatabaseError(std::string_view msg, std::string_view componentName = {});
[[noreturn]] void DatabaseErrorFmt(std::string_view componentName, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace nx
