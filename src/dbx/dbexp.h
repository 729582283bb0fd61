// The database-neutral objects behind the framework's handles: the kind tag
// every handle carries, the driver with its handle count, and the
// connection with its options, error text, transactions and the
// translation of failures into the framework's result codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/NxAccess.h"
#include "dbx/DriverOptions.h"
#include "lumeno/LumenoMessages.h"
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
  int32_t IdeVer() const noexcept { return FIdeVer; }
  void SetIdeVer(int32_t Value) noexcept { FIdeVer = Value; }

 protected:
  TNxSQLObjectType FObjectType;
  // The framework package version (such as 280).
  int32_t FIdeVer;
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
inline constexpr const char* SConnectTrace = "Connect: user \"%s\", server \"%s\"";
inline constexpr const char* SDisconnectTrace = "Disconnect: user \"%s\", server \"%s\"";
inline constexpr const char* SBeginTransactionTrace = "Begin transaction: user \"%s\", server \"%s\"";
inline constexpr const char* SCommitTrace = "Commit: user \"%s\", server \"%s\"";
inline constexpr const char* SRollbackTrace = "Rollback: user \"%s\", server \"%s\"";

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

  // The one entry of every report of this connection (Description is the
  // trace text, EventID ties a start report to its end report). Reports
  // are made only while a trace callback is set.
  void SendSQLMonitorMsg(bool BeforeEvent, int32_t EventType, const std::u16string& Description,
                         TNxSQLObject* Object, const std::u16string& SQL, int64_t RowsAffected,
                         bool Failed, const std::u16string& ErrorText, uint32_t& EventID);
  bool Tracing() const noexcept { return FSQLMonitorEvent != nullptr; }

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
  if (Tracing()) SendSQLMonitorMsg(true, EventType, Text, this, {}, 0, false, {}, eventID);
  Body();
  if (Tracing()) SendSQLMonitorMsg(false, EventType, Text, this, {}, 0, false, {}, eventID);
}

}  // namespace nx
