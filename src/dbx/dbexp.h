// The database-neutral objects behind the framework's handles: the kind tag
// every handle carries, the driver with its handle count, and the
// connection with its options, error text, transactions and the
// translation of failures into the framework's result codes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/NxAccess.h"
#include "core/NxParser.h"
#include "dbx/DriverOptions.h"
#include "lumeno/LumenoMessages.h"
#include "platform/FMTBcd.h"
#include "platform/SysUtils.h"

namespace nx {

// ---------------------------------------------------------------------------
// Framework values
// ---------------------------------------------------------------------------

// Result codes of the framework's calls.
using TDBXResult = uint16_t;
constexpr TDBXResult DBXERR_NONE = 0;
constexpr TDBXResult DBXERR_INVALIDHANDLE = 4;
constexpr TDBXResult DBXERR_NOTSUPPORTED = 5;
constexpr TDBXResult DBXERR_NOSUCHPARAMETER = 8;
constexpr TDBXResult DBXERR_INVALIDPARAM = 9;
constexpr TDBXResult DBXERR_EOF = 10;
constexpr TDBXResult DBXERR_INVALIDUSRPASS = 12;
constexpr TDBXResult DBXERR_INVALIDLEN = 14;
constexpr TDBXResult DBXERR_INVALIDISOLATIONLEVEL = 15;
constexpr TDBXResult DBXERR_NODATA = 100;
constexpr TDBXResult DBXERR_VENDORERROR = 65535;

// The framework's unsigned 32-bit integer, 64 bits wide in its Linux build.
#ifdef _WIN32
using TDBXLongWord = uint32_t;
#else
using TDBXLongWord = uint64_t;
#endif

// The framework's description of a transaction (packed).
#pragma pack(push, 1)
struct TTransactionDesc {
  TDBXLongWord TransactionID;
  TDBXLongWord GlobalID;
  TTransIsolationLevel IsolationLevel;
  TDBXLongWord CustomIsolation;
};
#pragma pack(pop)
static_assert(sizeof(TTransactionDesc) == 3 * sizeof(TDBXLongWord) + 1);
static_assert(offsetof(TTransactionDesc, IsolationLevel) == 2 * sizeof(TDBXLongWord));
static_assert(offsetof(TTransactionDesc, CustomIsolation) == 2 * sizeof(TDBXLongWord) + 1);

// The framework's trace callback: (callback handle, trace category, text);
// its result is not used.
using TDBXTraceCallback = int32_t (*)(void* Handle, int32_t TraceCategory, const char16_t* Text);
// The routine through which a connection's trace texts reach the framework.
using TDBXCallbackFunc = void (*)(TDBXTraceCallback SQLMonitorEvent, const std::u16string& Msg,
                                  int32_t eTraceCat, void* SQLMonitor);
// The routine a connection of the framework uses: passes the text, zero
// terminated, and the category to the framework's callback; the callback's
// result is not used.
void DBXTraceCallbackFunc(TDBXTraceCallback SQLMonitorEvent, const std::u16string& Msg,
                          int32_t eTraceCat, void* SQLMonitor);

// Trace categories of the framework's callback.
constexpr int32_t TDBXTraceFlags_Prepare = 1;
constexpr int32_t TDBXTraceFlags_Execute = 2;
constexpr int32_t TDBXTraceFlags_Error = 4;
constexpr int32_t TDBXTraceFlags_Connect = 16;
constexpr int32_t TDBXTraceFlags_Transact = 32;
constexpr int32_t TDBXTraceFlags_Blob = 64;
constexpr int32_t TDBXTraceFlags_Misc = 128;
constexpr int32_t TDBXTraceFlags_Reader = 1024;

// The category of a start report of the given event type.
int32_t TraceCategoryOf(int32_t EventType) noexcept;

// ---------------------------------------------------------------------------
// Handles
// ---------------------------------------------------------------------------

// The kind tag of every handle.
enum class TNxSQLObjectType : uint8_t {
  otDriver = 0,
  otConnection = 1,
  otCommand = 2,
  otCursor = 3,
  otMetaData = 4
};

// The package version of a framework that did not tell its own.
constexpr int32_t DefaultIdeVer = 110;

// Base of every object behind a handle. Each object is listed while it
// lives, so that a handle can be checked before it is used.
class TNxSQLObject {
 public:
  TNxSQLObject(TNxSQLObjectType AObjectType, int32_t AIdeVer);
  TNxSQLObject(const TNxSQLObject&) = delete;
  TNxSQLObject& operator=(const TNxSQLObject&) = delete;
  virtual ~TNxSQLObject();

  TNxSQLObjectType ObjectType() const noexcept { return FObjectType; }
  int32_t IdeVer() const noexcept { return FIdeVer.load(std::memory_order_relaxed); }
  void SetIdeVer(int32_t Value) noexcept { FIdeVer.store(Value, std::memory_order_relaxed); }

 protected:
  TNxSQLObjectType FObjectType;
  // The framework package version (such as 280). A driver is shared by the
  // connections of every thread, and each framework load sets it again.
  std::atomic<int32_t> FIdeVer;
};

// The live object a handle points to; null for any other pointer (null, a
// freed object, anything else).
TNxSQLObject* FindSQLObject(const void* Handle) noexcept;

// The list of live handles that are no TNxSQLObject (the framework's
// transaction handles): registered while they live.
void RegisterUntaggedHandle(const void* Handle);
void UnregisterUntaggedHandle(const void* Handle) noexcept;
bool IsUntaggedHandle(const void* Handle) noexcept;

class TNxSQLConnection;
class TNxSQLCursor;
class TNxSQLCommand;
class TNxSQLMetaData;
class TLumenoClient;

// A driver: a process-wide object handed out by an entry function and
// counted by the framework's handles on it.
class TNxSQLDriver : public TNxSQLObject {
 public:
  TNxSQLDriver() : TNxSQLObject(TNxSQLObjectType::otDriver, 0) {}

  // A new connection of this driver, or none.
  virtual std::unique_ptr<TNxSQLConnection> CreateConnection() { return nullptr; }

  int32_t Refs() const noexcept { return FRefs; }

 protected:
  friend TNxSQLDriver* AcquireSQLDriver(const std::function<TNxSQLDriver*()>&);
  friend void ReleaseSQLDriver(TNxSQLDriver*);
  // Framework handles on the driver; changed under DriverLock only.
  int32_t FRefs = 0;
};

// The lock that guards the driver singletons, their creation and their
// handle counts; re-entrant, so that a driver may be created under it.
std::recursive_mutex& DriverLock();

// The driver that Get hands out with one more handle on it: getting and
// counting are one step, so that no other thread frees the driver between
// them. Get runs under DriverLock.
TNxSQLDriver* AcquireSQLDriver(const std::function<TNxSQLDriver*()>& Get);
// One handle less on Driver; the last frees it.
void ReleaseSQLDriver(TNxSQLDriver* Driver);

// ---------------------------------------------------------------------------
// Connection
// ---------------------------------------------------------------------------

// Trace texts of the connection's reports.
inline constexpr const char* SValueDoesNotFit = "The value of field %s does not fit its buffer";
inline constexpr const char* SConnectTrace = "Connect: user \"%s\", server \"%s\"";
inline constexpr const char* SDisconnectTrace = "Disconnect: user \"%s\", server \"%s\"";
inline constexpr const char* SBeginTransactionTrace = "Begin transaction: user \"%s\", server \"%s\"";
inline constexpr const char* SCommitTrace = "Commit: user \"%s\", server \"%s\"";
inline constexpr const char* SRollbackTrace = "Rollback: user \"%s\", server \"%s\"";
inline constexpr const char* SErrorTrace = "Error: ";
inline constexpr const char* SInvalidMonitorPort = "Invalid SQL monitor port: %lld";
inline constexpr int64_t MaxMonitorPort = 65535;

// A connection of the framework: the server connection it owns, the
// options commands and cursors read when they are created, the text of the
// last failure and the transactions.
//
// Construct, then Init (which creates the server connection through the
// virtual CreateConnection).
class TNxSQLConnection : public TNxSQLObject {
 public:
  explicit TNxSQLConnection(int32_t AIdeVer);
  ~TNxSQLConnection() override;

  void Init();

  // Keeps E's message and gives the result code of the failure.
  virtual TDBXResult GetError(const Exception& E);
  // Creates FConnection; the base creates none.
  virtual void CreateConnection() {}
  virtual char16_t GetQuoteChar() { return u'"'; }
  virtual bool UseQuoteChar() { return FUseQuoteChar; }
  // The process-wide monitor client when there is none yet.
  virtual std::unique_ptr<TLumenoClient> CreateLumenoClient();
  virtual bool IsSupportsParameterMetaData() { return false; }
  // The error hook of the server connection: decides whether a failure
  // is raised (Fail) and whether the connection is re-established.
  virtual void DoError(Exception& E, bool& Fail, bool& Reconnect, int32_t ReconnectAttempt);
  virtual TDBXResult connect(const std::u16string& ServerName, const std::u16string& UserName,
                             const std::u16string& Password);
  virtual TDBXResult disconnect();
  // Value is a number, or for a text option the address of a
  // zero-terminated UTF-16 text.
  virtual TDBXResult SetOption(int32_t eConnectOption, int64_t lValue);
  // Writes the option's text into Value: at most MaxLength UTF-16 units,
  // the terminating zero included; Length receives the bytes of the text
  // where the option says so.
  virtual TDBXResult GetOption(int32_t eDOption, char16_t* Value, int32_t MaxLength,
                               int32_t& Length);
  // A new command of this connection, or none.
  virtual std::unique_ptr<TNxSQLCommand> CreateCommand() { return nullptr; }
  // A new metadata object of this connection, or none.
  virtual std::unique_ptr<TNxSQLMetaData> GetMetaData();
  virtual void BeforeStartTransaction(TTransactionDesc& /*TransDesc*/) {}
  virtual void AfterStartTransaction(TTransactionDesc& /*TransDesc*/) {}
  virtual TDBXResult beginTransaction(TTransactionDesc& TransDesc);
  virtual TDBXResult commit(TTransactionDesc& TransDesc);
  virtual TDBXResult rollback(TTransactionDesc& TransDesc);

  // The last failure's text with its terminating zero; the buffer holds
  // getErrorMessageLen + 1 units.
  TDBXResult getErrorMessage(char16_t* Error);
  TDBXResult getErrorMessageLen(int32_t& ErrorLen);
  const std::u16string& ErrorMsg() const noexcept { return FErrorMsg; }

  // The one entry of every report of this connection and of its commands,
  // cursors and metadata objects: a start report (BeforeEvent) before the
  // work, an end report after it or, failed, with the error text. While a
  // trace callback is set, the framework's callback receives the start
  // reports and the failures, and the monitor every report. The start
  // report hands back its event number in EventID for the end report.
  void SendSQLMonitorMsg(bool BeforeEvent, int32_t EventType, const std::u16string& Description,
                         TNxSQLObject* Object, const std::u16string& SQL,
                         const TMsgSQLParams& Params, int64_t RowsAffected, bool Failed,
                         const std::u16string& ErrorText, uint32_t& EventID);
  bool Tracing() const noexcept { return FSQLMonitorEvent != nullptr; }
  // The process's monitor client, created by the first connection that asks
  // (through its CreateLumenoClient), also when threads ask at once.
  TLumenoClient& GetLumeno();

  // Attach and detach a command cursor. AddCursor gives the cursor a
  // record set of the server connection's record-set class and binds it to
  // the server connection; RemoveCursor closes the cursor, unbinds its
  // record set and clears the cursor's connection.
  void AddCursor(TNxSQLCursor* Cursor);
  void RemoveCursor(TNxSQLCursor* Cursor);
  const std::vector<TNxSQLCursor*>& Cursors() const noexcept { return FCursors; }

  TNxConnection* Connection() const noexcept { return FConnection.get(); }
  void SetDBXCallbackFunc(TDBXCallbackFunc Value) noexcept { FDBXCallbackFunc = Value; }

  bool FetchAll() const noexcept { return FFetchAll; }
  bool Prepared() const noexcept { return FPrepared; }
  bool EnableLargeint() const noexcept { return FEnableLargeint; }
  bool UseUnicodeMemo() const noexcept { return FUseUnicodeMemo; }
  bool AutoCommit() const noexcept { return FAutoCommit; }
  bool EnableBCD() const noexcept { return FEnableBCD; }
  bool LongStrings() const noexcept { return FLongStrings; }
  bool TrimFixedChar() const noexcept { return FTrimFixedChar; }
  bool TrimVarChar() const noexcept { return FTrimVarChar; }
  bool NullForZeroNativeDate() const noexcept { return FNullForZeroNativeDate; }
  bool Reconnect() const noexcept { return FReconnect; }
  bool CLRHostApp() const noexcept { return FCLRHostApp; }
  bool InConnectError() const noexcept { return FInConnectError; }
  // Expires when the connection is destroyed: objects that outlive their
  // connection (commands, metadata objects) check it before use.
  std::weak_ptr<const bool> LifeToken() const noexcept { return FLifeToken; }

 protected:
  // Runs Body; a failure becomes GetError's result.
  template <class F>
  TDBXResult Guarded(F&& Body);
  // Fmt filled with User and Server.
  static std::u16string TraceText(const char* Fmt, const std::u16string& User,
                                  const std::u16string& Server);
  // Fmt filled with the server connection's user and server.
  std::u16string TraceText(const char* Fmt) const;
  // The start report of an operation, then Body, then its end report.
  template <class F>
  void Reported(int32_t EventType, const std::u16string& Text, F&& Body);
  // Writes Text into Value as GetOption does; the text's bytes.
  static int32_t CopyOptionText(const std::u16string& Text, char16_t* Value, int32_t MaxLength);

  std::u16string FErrorMsg;
  // The command cursors attached to the connection (not owned).
  std::vector<TNxSQLCursor*> FCursors;
  std::unique_ptr<TNxConnection> FConnection;
  TDBXCallbackFunc FDBXCallbackFunc = nullptr;
  TDBXTraceCallback FSQLMonitorEvent = nullptr;
  void* FSQLMonitor = nullptr;
  bool FFetchAll = true;
  bool FPrepared = false;
  bool FUseQuoteChar = false;
  bool FEnableLargeint = false;
  bool FUseUnicodeMemo = true;
  bool FAutoCommit = true;
  bool FEnableBCD = true;
  bool FLongStrings = true;
  bool FTrimFixedChar = false;
  bool FTrimVarChar = false;
  bool FNullForZeroNativeDate = true;
  bool FReconnect = true;
  // Set when the process hosts the framework's managed-code layer; never on
  // this platform.
  bool FCLRHostApp = false;
  bool FInConnectError = false;
  std::shared_ptr<const bool> FLifeToken = std::make_shared<const bool>(true);
};

template <class F>
TDBXResult TNxSQLConnection::Guarded(F&& Body) {
  try {
    Body();
    return DBXERR_NONE;
  } catch (const Exception& E) {
    return GetError(E);
  } catch (const std::exception& E) {
    return GetError(Exception(E.what()));
  }
}

template <class F>
void TNxSQLConnection::Reported(int32_t EventType, const std::u16string& Text, F&& Body) {
  uint32_t eventID = 0;
  if (Tracing()) SendSQLMonitorMsg(true, EventType, Text, this, {}, {}, 0, false, {}, eventID);
  Body();
  if (Tracing()) SendSQLMonitorMsg(false, EventType, {}, this, {}, {}, 0, false, {}, eventID);
}

// ---------------------------------------------------------------------------
// Column types of the framework
// ---------------------------------------------------------------------------

// The framework's column and parameter types.
constexpr uint16_t dbxUnknown = 0;
constexpr uint16_t dbxAnsiString = 1;
constexpr uint16_t dbxDate = 2;  // 32-bit day count, day 1 is 1 January of year 1
constexpr uint16_t dbxBlob = 3;
constexpr uint16_t dbxBoolean = 4;  // 16-bit
constexpr uint16_t dbxInt16 = 5;
constexpr uint16_t dbxInt32 = 6;
constexpr uint16_t dbxDouble = 7;
constexpr uint16_t dbxBcd = 8;  // 34-byte TBcd
constexpr uint16_t dbxBytes = 9;
constexpr uint16_t dbxTime = 10;      // 32-bit milliseconds since midnight
constexpr uint16_t dbxDateTime = 11;  // double: milliseconds since the start of day 1
constexpr uint16_t dbxUInt16 = 12;
constexpr uint16_t dbxUInt32 = 13;
constexpr uint16_t dbxVarBytes = 15;  // 16-bit length, then the bytes
constexpr uint16_t dbxCursor = 17;
constexpr uint16_t dbxInt64 = 18;
constexpr uint16_t dbxAdt = 20;
constexpr uint16_t dbxArray = 21;
constexpr uint16_t dbxRef = 22;
constexpr uint16_t dbxTable = 23;
constexpr uint16_t dbxTimeStamp = 24;  // 16-byte TSQLTimeStamp
constexpr uint16_t dbxCurrency = 25;   // 34-byte TBcd
constexpr uint16_t dbxWideString = 26;
constexpr uint16_t dbxSingle = 27;
constexpr uint16_t dbxInt8 = 28;
constexpr uint16_t dbxUInt8 = 29;
constexpr uint16_t dbxVariant = 35;

// Subtypes.
constexpr uint16_t dbxstMoney = 21;
constexpr uint16_t dbxstMemo = 22;
constexpr uint16_t dbxstBinary = 23;
constexpr uint16_t dbxstFixed = 31;
constexpr uint16_t dbxstWide = 32;

// Parameter directions of the framework.
constexpr int32_t dbxpdIn = 1;
constexpr int32_t dbxpdOut = 2;
constexpr int32_t dbxpdInOut = 3;
constexpr int32_t dbxpdResult = 4;

// Command options.
constexpr int32_t eCommRowsetSize = 0;
constexpr int32_t eCommParamCount = 4;
constexpr int32_t eCommStoredProc = 7;
// Cursor option: the object type name of a column.
constexpr int32_t eCurObjectTypeName = 1;

// Source of the cursor and command assertion failures.
inline constexpr const char* SDbexpUnit = "Dbx/Common/Source/dbexp";
inline constexpr const char* SUnknownDataType = "Unknown data type (%d)";
inline constexpr const char* SUnknownParamDataType = "Unknown parameter data type (%d)";
inline constexpr const char* SBooleanLength = "Length = %d";
inline constexpr const char* SOpenNextPrepared = "Cannot OpenNext if statement is Prepared";
inline constexpr const char* SOpenNextFetchAll = "OpenNext is not compatible with FetchAll = True";
inline constexpr const char* SCursorInUse =
    "The command's reader is still in use: release it before executing or preparing the command "
    "again";
inline constexpr const char* SPrepareTrace = "Prepare: ";
inline constexpr const char* SExecuteTrace = "Execute: ";
// The longest column name the generic cursor copies, terminator included.
constexpr int32_t MaxColumnNameUnits = 257;

// ---------------------------------------------------------------------------
// Cursors
// ---------------------------------------------------------------------------

// The version test of the fix-ups for the framework's packages 110 and 120.
constexpr bool IsIdeVer110or120(int32_t IdeVer) noexcept {
  return IdeVer - 104 >= 0 && IdeVer - 104 <= 31 && ((0x10040u >> (IdeVer - 104)) & 1u) != 0;
}

// A cursor over an in-memory record set: describes its columns in the
// framework's types and hands out the current row's values in the
// framework's layouts. A value is never written past what its column
// reports: a fixed type writes exactly its size, text at most the reported
// length (terminator included, cut at a character boundary), bytes at most
// the reported length.
//
// Construct, then Init (which creates the record set through the virtual
// CreateRecordSet). Column numbers count from 1.
class TMemSQLCursor : public TNxSQLObject {
 public:
  explicit TMemSQLCursor(int32_t AIdeVer);
  ~TMemSQLCursor() override;

  virtual void Init();

  // A new record set of this cursor's kind; the generic cursor's is an
  // in-memory store that does not initialise its fields by itself.
  virtual std::unique_ptr<TMemData> CreateRecordSet();
  virtual TDBXResult Close();
  // Reads a column of the current row into Value in the framework's layout
  // of the column's reported type; IsBlank is -1 for null, else 0. Raises
  // on failure.
  virtual void GetField(int32_t ColumnNumber, void* Value, int32_t& IsBlank);
  // Reads a column as GetField does into Value, which holds exactly Width
  // bytes, as the framework's getters of a fixed-size value do: the value
  // cut to Width and padded with zeros; all zeros when null. Raises on
  // failure without writing.
  void GetFieldFixed(int32_t ColumnNumber, void* Value, size_t Width, int32_t& IsBlank);
  virtual bool IsUnicodeBlobType(uint16_t DataType) { return DataType == dcWideMemo; }
  // Keeps E's message; the result code of the failure.
  virtual TDBXResult GetError(const Exception& E);
  // The record-store code of a framework type.
  virtual uint16_t ToDataType(uint16_t DBXType, uint16_t DBXSubType);
  // The framework type and subtype of a field and of a code.
  virtual uint16_t FromDataType(const TFieldDesc& Field, uint16_t& SubType);
  virtual uint16_t FromDataType(uint16_t DataType, uint16_t& SubType);
  uint16_t FromDataType(uint16_t DataType) {
    uint16_t subType = 0;
    return FromDataType(DataType, subType);
  }
  virtual int32_t GetColLength(const TFieldDesc& Field);
  virtual int16_t GetColPrecision(const TFieldDesc& Field);
  virtual int16_t GetColScale(const TFieldDesc& Field);
  virtual TDBXResult SetOption(int32_t eOption, int64_t Value);
  virtual TDBXResult GetOption(int32_t eOption, void* Value, int32_t MaxLength, int32_t& Length);
  virtual TDBXResult getColumnCount(int16_t& ColumnCount);
  virtual TDBXResult getColumnName(int32_t ColumnNumber, char16_t* ColumnName);
  virtual TDBXResult getColumnType(int32_t ColumnNumber, uint16_t& Type, uint16_t& SubType);
  virtual TDBXResult getColumnLength(int32_t ColumnNumber, int32_t& Length);
  virtual TDBXResult getColumnPrecision(int32_t ColumnNumber, int16_t& Precision);
  virtual TDBXResult getColumnScale(int32_t ColumnNumber, int16_t& Scale);
  virtual TDBXResult isNullable(int32_t ColumnNumber, int32_t& Nullable);
  virtual TDBXResult isAutoIncrement(int32_t ColumnNumber, int32_t& AutoIncr);
  virtual TDBXResult getShort(int32_t ColumnNumber, void* Value, int32_t& IsBlank);
  virtual TDBXResult getByte(int32_t ColumnNumber, void* Value, int32_t& IsBlank);

  TDBXResult getColumnNameLength(int32_t ColumnNumber, int16_t& Length);
  TDBXResult isReadOnly(int32_t ColumnNumber, int32_t& ReadOnly);
  TDBXResult isSearchable(int32_t ColumnNumber, int32_t& Searchable);
  TDBXResult isBlobSizeExact(int32_t ColumnNumber, int32_t& Exact);
  TDBXResult getErrorMessage(char16_t* Error);
  TDBXResult getErrorMessageLen(int16_t& ErrorLen);
  const std::u16string& ErrorMsg() const noexcept { return FErrorMsg; }

  // Moves to the next row: 10 at the end of the data.
  TDBXResult next();
  TDBXResult getString(int32_t ColumnNumber, void* Value, int32_t& IsBlank);
  TDBXResult getWideString(int32_t ColumnNumber, void* Value, int32_t& IsBlank);
  TDBXResult getLong(int32_t ColumnNumber, void* Value, int32_t& IsBlank);
  TDBXResult getInt64(int32_t ColumnNumber, void* Value, int32_t& IsBlank);
  TDBXResult getDouble(int32_t ColumnNumber, void* Value, int32_t& IsBlank);
  TDBXResult getBcd(int32_t ColumnNumber, void* Value, int32_t& IsBlank);
  TDBXResult getDate(int32_t ColumnNumber, void* Value, int32_t& IsBlank);
  TDBXResult getTime(int32_t ColumnNumber, void* Value, int32_t& IsBlank);
  TDBXResult getTimeStamp(int32_t ColumnNumber, void* Value, int32_t& IsBlank);
  TDBXResult getBytes(int32_t ColumnNumber, void* Value, int32_t& IsBlank);
  // The blob's size in bytes (UTF-16 for wide memos), 0 when null.
  TDBXResult getBlobSize(int32_t ColumnNumber, int32_t& Length, int32_t& IsBlank);
  TDBXResult getBlob(int32_t ColumnNumber, void* Value, int32_t& IsBlank, int32_t Length);
  TDBXResult getBlob(int32_t ColumnNumber, void* Value, int32_t& IsBlank, int32_t Offset,
                     int32_t Length);

  // The record set: opened with a record buffer, or replaced by another one
  // (not owned).
  void Open();
  void SetData(TMemData* RecordSet);
  TMemData* GetRecordSet() const noexcept { return FRecordSet; }
  // Result columns of the metadata answers.
  void AddField(const std::u16string& Name, uint16_t DataType, int32_t Length);
  void AddField(std::unique_ptr<TFieldDesc> Field);
  Variant GetFieldValue(int32_t ColumnNumber);
  void SetFieldValue(int32_t ColumnNumber, const Variant& Value);
  void InitRecord();
  void AppendRecord();
  void UpdateRecord();
  void FirstRecord();
  // The next row into the record buffer; false at the end.
  bool NextRecord();

  // References of open readers: the last release closes the cursor.
  int32_t AddRef();
  int32_t Release();
  int32_t RefCount() const noexcept { return FRefCount.load(); }

  bool EnableLargeint() const noexcept { return FEnableLargeint; }
  void SetEnableLargeint(bool Value) noexcept {
    FEnableLargeint = Value;
    ForgetColumns();
  }

 protected:
  // The field of a column number; raises for a number out of range.
  TFieldDesc& Field(int32_t ColumnNumber) const;
  // What the getters need of a column, worked out once per field list:
  // the reported type, the bytes the caller's buffer holds (what the
  // reported type and length say), precision and scale.
  // How a getter reads a column's value: through ReadValue, or straight
  // from the field's slot in the record buffer where the framework's
  // layout is the slot's (its first Room bytes), a TBcd normalised to the
  // column's precision and scale, a 64-bit integer as a TBcd, or an ANSI
  // text read where the record keeps it (in the slot or on the heap).
  enum class TColumnAccess : uint8_t { caRead, caSlot, caBcd, caInt64Bcd, caAnsiText };
  struct TColumnInfo {
    const TFieldDesc* Field = nullptr;
    uint16_t Type = 0;
    int32_t Room = 0;
    int16_t Precision = 0;
    int16_t Scale = 0;
    TColumnAccess Access = TColumnAccess::caRead;
  };
  const TColumnInfo& ColumnInfo(int32_t ColumnNumber, const TFieldDesc& Field);
  // The field list may change: the column information is worked out anew.
  void ForgetColumns() noexcept { FColumns.clear(); }
  // The column information of a column number; raises for a number out
  // of range.
  const TColumnInfo& Column(int32_t ColumnNumber) {
    return ColumnNumber > 0 && static_cast<size_t>(ColumnNumber) < FColumns.size() &&
                   FColumns[ColumnNumber].Field != nullptr
               ? FColumns[ColumnNumber]
               : ColumnInfo(ColumnNumber, Field(ColumnNumber));
  }
  // How the getters read a column of the code and reported type of Info
  // (ColumnInfo sets the rest of Info first): straight from the slot only
  // where ReadValue would deliver the slot's bytes unchanged.
  virtual TColumnAccess AccessOf(const TColumnInfo& Info);
  // The slot of a column read straight from the record buffer; null when
  // there is no row or the value is null.
  const uint8_t* SlotOf(const TColumnInfo& Column) {
    if (!FOnRow || FRecordSet->Eof() || FRecordSet->IsNull(Column.Field, FRecBuf)) return nullptr;
    return static_cast<const uint8_t*>(FRecBuf) + Column.Field->DataOffset();
  }
  // Writes the value of such a slot in the framework's layout: Room bytes.
  static void DeliverSlot(const TColumnInfo& Column, const uint8_t* Slot, void* Value);
  // An ANSI text column read where the record keeps it, as ReadValue and
  // Deliver would give it; false, nothing done, where the store's getter
  // changes the text (trimming, line breaks) or a heap value's length is
  // not in its cell: the caller then reads it through ReadValue.
  bool GetAnsiText(const TColumnInfo& Column, void* Value, int32_t& IsBlank);
  // Writes Count bytes of ANSI text and a terminator into the caller's
  // buffer of the column's room; raises when the text does not fit.
  static void DeliverAnsi(const TColumnInfo& Column, const uint8_t* Text, size_t Count,
                          void* Value);
  // Reads the field of the current row into FValueBuf in the record
  // store's layout, applies the framework's fix-ups and returns the bytes
  // to deliver (0 when null). An override that changes the value of a code
  // that AccessOf reads straight from the slot overrides AccessOf too.
  virtual int32_t ReadValue(int32_t ColumnNumber, const TFieldDesc& Field, bool& IsNull);
  // Copies a read value into the caller's buffer, bounded by the column's
  // room.
  void Deliver(const TColumnInfo& Column, int32_t Count, void* Value);
  // Replaces a read value with a TBcd; the bytes to deliver.
  static int32_t PutBcd(uint8_t* Buf, const TBcd& Bcd) {
    std::memcpy(Buf, &Bcd, sizeof Bcd);
    return sizeof Bcd;
  }
  uint8_t* ValueBuf(size_t Size);
  void FreeRecBuf();

  std::u16string FErrorMsg;
  void* FRecBuf = nullptr;
  TMemData* FRecordSet = nullptr;
  std::atomic<int32_t> FRefCount{0};
  // The record buffer holds a row that was read.
  bool FOnRow = false;
  bool FEnableLargeint = false;
  bool FNativeRecordSet = false;
  std::unique_ptr<TMemData> FOwnedRecordSet;
  // Scratch of the getters.
  std::vector<uint8_t> FValueBuf;
  std::vector<TColumnInfo> FColumns;
};

// The cursor of a command: its record set is the command's record set. It
// adds the SQL text, preparing and executing (once more after a
// reconnect, when the statement never reached the server), the reports of
// prepare and execute, and the texts of a parameter as the trace shows it.
class TNxSQLCursor : public TMemSQLCursor {
 public:
  explicit TNxSQLCursor(int32_t AIdeVer);
  ~TNxSQLCursor() override;

  // As the in-memory cursor's, then the record set reads forward only.
  void Init() override;
  // The generic cursor creates no record set.
  std::unique_ptr<TMemData> CreateRecordSet() override { return nullptr; }
  int16_t GetColPrecision(const TFieldDesc& Field) override;

  virtual void CreateObject(TParamDesc& /*Param*/) {}
  virtual void FreeObject(TParamDesc& /*Param*/) {}
  // The type name and value text of a parameter in the trace; never fails.
  virtual void GetParamData(TParamDesc& Param, std::u16string& TypeName, std::u16string& Value);
  virtual bool NeedParamsFix() { return true; }
  virtual void SetSQL(const std::u16string& Value);
  virtual void BeforeExecute() {}
  virtual void AfterExecute(bool /*Success*/) {}
  virtual void DoExecute(bool& Empty);
  virtual void SetConnection(TNxSQLConnection* Value);
  // Empty tells whether the statement returned no rows.
  virtual TDBXResult Execute(bool& Empty);
  virtual TDBXResult Prepare();

  TNxRecordSet& RecordSet() const { return static_cast<TNxRecordSet&>(*FRecordSet); }
  TNxSQLConnection* SQLConnection() const noexcept { return FConnection; }
  // Forgets the connection; the connection calls this when it detaches the
  // cursor.
  void ClearConnection() noexcept { FConnection = nullptr; }
  const std::u16string& SQL() const noexcept { return FSQL; }
  bool IsStoredProc() const noexcept { return FIsStoredProc; }
  void SetIsStoredProc(bool Value) noexcept { FIsStoredProc = Value; }
  bool Prepared() const noexcept { return FPrepared; }
  void SetPrepared(bool Value) noexcept { FPrepared = Value; }
  // Replaces the record set with a new one of CreateRecordSet (the
  // connection does this when the record set is of another class).
  void RecreateRecordSet();

 protected:
  // The execute text of the trace: the SQL and one line per parameter;
  // Params receives the parameters as the monitor shows them.
  std::u16string ExecuteText(TMsgSQLParams& Params);
  void ReportFailure(int32_t EventType, uint32_t EventID);
  // Before the cursor takes NewSQL: when it differs from the text it holds,
  // the old statement's result is closed, its server statement unprepared
  // and its kind forgotten, so that nothing of it runs for the new text.
  void ReleaseStatement(const std::u16string& NewSQL);
  // Whether a statement that failed certainly never reached the server, so
  // that it may run again after a reconnect; the generic cursor cannot
  // tell and never runs a statement twice.
  virtual bool NeverReachedServer(const Exception& /*E*/) { return false; }

  TNxSQLConnection* FConnection = nullptr;
  bool FIsStoredProc = false;
  std::u16string FSQL;
  bool FPrepared = false;
};

// Rewrites the "?" markers of SQL into ":1", ":2" ... outside quoted
// strings and comments, as a lexer of ParserClass reads them.
std::u16string FixParams(const std::u16string& SQL, const TSQLParserClass* ParserClass);

// ---------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------

// A command of a connection: one SQL statement with its cursor, which it
// owns, and its parameters in the framework's layouts.
//
// Construct, then Init (which creates the cursor through the virtual
// CreateCursor).
class TNxSQLCommand : public TNxSQLObject {
 public:
  explicit TNxSQLCommand(TNxSQLConnection* Connection);
  ~TNxSQLCommand() override;

  void Init();

  virtual std::unique_ptr<TNxSQLCursor> CreateCursor(TNxSQLConnection* Connection);
  // Takes a parameter value from the framework's layout of Type into the
  // descriptor.
  virtual TDBXResult setParamDescValue(TParamDesc& Param, uint16_t DBXType, uint16_t DBXSubType,
                                       int32_t Precision, int32_t Scale, int32_t Length,
                                       const void* Value);
  // Writes the descriptor's value in the layout of DataType (0: its own)
  // into Value, which holds Length bytes.
  virtual TDBXResult getParamDescValue(TParamDesc& Param, int32_t Length, void* Value,
                                       uint16_t DataType);
  virtual TDBXResult SetOption(int32_t eSqlCommandOption, int64_t Value);
  virtual TDBXResult GetOption(int32_t eSqlCommandOption, void* Value, int32_t MaxLength,
                               int32_t& Length);
  virtual TDBXResult setParameter(uint16_t ParameterNumber, uint16_t ChildPos,
                                  int32_t ParamDirection, uint16_t DBXType, uint16_t DBXSubType,
                                  int32_t Precision, int32_t Scale, int32_t Length,
                                  const void* Value, bool IsNull);
  virtual TDBXResult getParameter(uint16_t ParameterNumber, uint16_t ChildPos, void* Value,
                                  int32_t Length, int32_t& IsNull, uint16_t DataType);
  virtual TDBXResult prepare(const std::u16string& SQL, uint16_t ParamCount);
  virtual TDBXResult execute(TNxSQLCursor*& Cursor);
  virtual TDBXResult getNextCursor(TNxSQLCursor*& Cursor);
  // Every bit of the count.
  virtual TDBXResult getRowsAffected(int64_t& Rows);
  virtual TDBXResult close();

  TDBXResult executeImmediate(const std::u16string& SQL, TNxSQLCursor*& Cursor);
  TDBXResult getParameterType(int32_t Ordinal, uint16_t& Type, uint16_t& SubType, int64_t& Size,
                              int64_t& Precision, int32_t& Scale, int32_t& Nullable);
  int32_t getParameterCount();
  TDBXResult getErrorMessage(char16_t* Error);
  TDBXResult getErrorMessageLen(int16_t& ErrorLen);

  TNxSQLConnection* SQLConnection() const noexcept { return FSQLConnection; }
  TNxSQLCursor* SQLCursor() const noexcept { return FSQLCursor.get(); }
  // The parameters of the record set's command.
  TParamDescs& Params() const;

 protected:
  TNxSQLConnection* FSQLConnection;
  std::unique_ptr<TNxSQLCursor> FSQLCursor;
};

// ---------------------------------------------------------------------------
// Metadata objects
// ---------------------------------------------------------------------------

// Metadata options: catalog, schema and package names, the quote character
// and the transaction support answers.
constexpr int32_t eMetaCatalogName = 0;
constexpr int32_t eMetaSchemaName = 1;
constexpr int32_t eMetaSupportsTransactions = 5;
constexpr int32_t eMetaObjectQuoteChar = 11;
constexpr int32_t eMetaSupportsNestedTransactions = 15;
constexpr int32_t eMetaPackageName = 16;

// Object lists.
constexpr int32_t eObjTypeDatabase = 0;
constexpr int32_t eObjTypeDataType = 1;
constexpr int32_t eObjTypeUser = 6;
constexpr int32_t eObjTypeOther = 9;

// Table types of a tables question.
constexpr uint32_t eSQLTable = 1;
constexpr uint32_t eSQLView = 2;
constexpr uint32_t eSQLSystemTable = 4;
constexpr uint32_t eSQLSynonym = 8;

// The text of the columns that have no value.
inline constexpr std::u16string_view SMetaNull = u"<NULL>";

// Answers the framework's catalog questions with rows in its fixed layouts,
// written into an in-memory cursor that is handed out as the reader and
// reused by every question. Construct, then Init.
class TNxSQLMetaData : public TNxSQLObject {
 public:
  explicit TNxSQLMetaData(TNxSQLConnection* Connection);
  ~TNxSQLMetaData() override;

  // Creates the in-memory cursor.
  virtual void Init();
  virtual std::unique_ptr<TParser> CreateParser() = 0;
  virtual bool IsNestedTransactionsSupported() { return false; }
  // Value is a zero-terminated UTF-16 text or null.
  virtual TDBXResult SetOption(int32_t eDOption, const char16_t* Value);
  virtual TDBXResult GetOption(int32_t eDOption, void* Value, int32_t MaxLength, int32_t& Length);
  virtual TDBXResult getObjectList(int32_t eObjType, TMemSQLCursor*& Cursor) = 0;
  virtual TDBXResult getTables(const std::u16string& TableName, uint32_t TableType,
                               TMemSQLCursor*& Cursor) = 0;
  virtual TDBXResult getProcedures(const std::u16string& ProcName, uint32_t ProcType,
                                   TMemSQLCursor*& Cursor) = 0;
  virtual TDBXResult getColumns(const std::u16string& TableName, const std::u16string& ColumnName,
                                uint32_t ColType, TMemSQLCursor*& Cursor) = 0;
  virtual TDBXResult getProcedureParams(const std::u16string& ProcName,
                                        const std::u16string& ParamName,
                                        TMemSQLCursor*& Cursor) = 0;
  virtual TDBXResult getIndices(const std::u16string& TableName, uint32_t IndexType,
                                TMemSQLCursor*& Cursor) = 0;
  // The message of the last failure.
  virtual const std::u16string& ErrorMsg() const = 0;

  // The lexer of metadata commands: blanks omitted, letter case kept.
  TParser& GetParser();
  // Name without the connection's quote characters around it (a doubled
  // one inside becomes single).
  std::u16string UnQuote(const std::u16string& Name);
  const std::u16string& GetCommandText() const noexcept { return FCommandText; }
  void SetCommandText(std::u16string Value) { FCommandText = std::move(Value); }
  TDBXResult getDatabase(TMemSQLCursor*& Cursor);
  // A result column of the in-memory cursor.
  void AddField(const std::u16string& Name, uint16_t DataType, int32_t Length);

  TNxSQLConnection* SQLConnection() const noexcept { return FSQLConnection; }
  TMemSQLCursor& MemCursor() const noexcept { return *FMemCursor; }
  const std::u16string& SchemaName() const noexcept { return FSchemaName; }
  const std::u16string& CatalogName() const noexcept { return FCatalogName; }
  const std::u16string& PackageName() const noexcept { return FPackageName; }
  // True once the connection was freed: nothing may run any more.
  bool ConnectionClosed() const noexcept { return FConnectionLife.expired(); }

 protected:
  // Clears the in-memory cursor's columns before a new layout.
  void BeginLayout();
  // Initialises the columns and opens the cursor.
  void EndLayout();

  TNxSQLConnection* FSQLConnection;
  std::unique_ptr<TParser> FParser;
  std::u16string FCommandText;
  std::unique_ptr<TMemSQLCursor> FMemCursor;
  std::u16string FSchemaName;
  std::u16string FCatalogName;
  std::u16string FPackageName;
  std::weak_ptr<const bool> FConnectionLife;
};

// The framework's time stamp of a date-time value: the server's zero date
// gives the all-zero record (which a parameter sends as the zero date).
TSQLTimeStamp SQLTimeStampOf(TDateTime Value);

}  // namespace nx
