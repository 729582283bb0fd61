// The database-neutral driver and connection objects.
#include "dbx/dbexp.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "dbx/LumenoClient.h"

namespace nx {

// ---------------------------------------------------------------------------
// Live handles
// ---------------------------------------------------------------------------

namespace {

// The live handles: a TNxSQLObject, or an untagged one. Every change
// bumps Version under the lock.
struct THandleList {
  std::mutex Lock;
  std::unordered_map<const void*, TNxSQLObject*> Items;
  std::atomic<uint64_t> Version{1};
};

THandleList& Handles() {
  static THandleList list;
  return list;
}

// The last handle a thread found, with the list's version then: the entry
// holds as long as the list has not changed since. The flat functions
// check the same handle call after call (a reader's next row and getters),
// and most of them find it here without taking the lock.
struct TLastFound {
  const void* Handle = nullptr;
  TNxSQLObject* Object = nullptr;
  uint64_t Version = 0;
};
thread_local TLastFound LastFound;

void Register(const void* Handle, TNxSQLObject* Object) {
  THandleList& list = Handles();
  std::lock_guard<std::mutex> guard(list.Lock);
  list.Items[Handle] = Object;
  list.Version.fetch_add(1, std::memory_order_release);
}

void Unregister(const void* Handle) noexcept {
  THandleList& list = Handles();
  std::lock_guard<std::mutex> guard(list.Lock);
  list.Items.erase(Handle);
  list.Version.fetch_add(1, std::memory_order_release);
}

// The entry of Handle: found, and its object (null for an untagged one).
std::pair<bool, TNxSQLObject*> Lookup(const void* Handle) noexcept {
  if (Handle == nullptr) return {false, nullptr};
  THandleList& list = Handles();
  TLastFound& last = LastFound;
  if (last.Handle == Handle && last.Version == list.Version.load(std::memory_order_acquire))
    return {true, last.Object};
  std::lock_guard<std::mutex> guard(list.Lock);
  auto it = list.Items.find(Handle);
  if (it == list.Items.end()) return {false, nullptr};
  last = {Handle, it->second, list.Version.load(std::memory_order_relaxed)};
  return {true, it->second};
}

}  // namespace

TNxSQLObject::TNxSQLObject(TNxSQLObjectType AObjectType, int32_t AIdeVer)
    : FObjectType(AObjectType), FIdeVer(AIdeVer) {
  Register(this, this);
}

TNxSQLObject::~TNxSQLObject() {
  Unregister(this);
}

TNxSQLObject* FindSQLObject(const void* Handle) noexcept {
  return Lookup(Handle).second;
}

void RegisterUntaggedHandle(const void* Handle) {
  Register(Handle, nullptr);
}

void UnregisterUntaggedHandle(const void* Handle) noexcept {
  Unregister(Handle);
}

bool IsUntaggedHandle(const void* Handle) noexcept {
  auto [found, object] = Lookup(Handle);
  return found && object == nullptr;
}

// ---------------------------------------------------------------------------
// Drivers
// ---------------------------------------------------------------------------

std::recursive_mutex& DriverLock() {
  static std::recursive_mutex lock;
  return lock;
}

TNxSQLDriver* AcquireSQLDriver(const std::function<TNxSQLDriver*()>& Get) {
  std::lock_guard<std::recursive_mutex> guard(DriverLock());
  TNxSQLDriver* driver = Get();
  if (driver != nullptr) ++driver->FRefs;
  return driver;
}

void ReleaseSQLDriver(TNxSQLDriver* Driver) {
  if (Driver == nullptr) return;
  std::lock_guard<std::recursive_mutex> guard(DriverLock());
  if (--Driver->FRefs <= 0) delete Driver;
}

// ---------------------------------------------------------------------------
// Connection
// ---------------------------------------------------------------------------

TNxSQLConnection::TNxSQLConnection(int32_t AIdeVer)
    : TNxSQLObject(TNxSQLObjectType::otConnection, AIdeVer) {}

TNxSQLConnection::~TNxSQLConnection() {
  // The cursors stay with their commands, without a connection.
  while (!FCursors.empty()) RemoveCursor(FCursors.back());
}

void TNxSQLConnection::Init() {
  CreateConnection();
}

TDBXResult TNxSQLConnection::GetError(const Exception& E) {
  FErrorMsg = AnsiToUnicode(E.Message());
  return DBXERR_VENDORERROR;
}

void TNxSQLConnection::DoError(Exception& /*E*/, bool& /*Fail*/, bool& /*Reconnect*/,
                               int32_t /*ReconnectAttempt*/) {}

std::u16string TNxSQLConnection::TraceText(const char* Fmt, const std::u16string& User,
                                           const std::u16string& Server) {
  return AnsiToUnicode(Format(Fmt, UnicodeToAnsi(User).c_str(), UnicodeToAnsi(Server).c_str()));
}

std::u16string TNxSQLConnection::TraceText(const char* Fmt) const {
  return TraceText(Fmt, FConnection->GetUsername(), FConnection->GetServer());
}

// ---------------------------------------------------------------------------
// Tracing
// ---------------------------------------------------------------------------

void DBXTraceCallbackFunc(TDBXTraceCallback SQLMonitorEvent, const std::u16string& Msg,
                          int32_t eTraceCat, void* SQLMonitor) {
  if (SQLMonitorEvent != nullptr) SQLMonitorEvent(SQLMonitor, eTraceCat, Msg.c_str());
}

int32_t TraceCategoryOf(int32_t EventType) noexcept {
  switch (EventType) {
    case 2: case 3: return TDBXTraceFlags_Connect;
    case 4: case 5: case 6: case 7: return TDBXTraceFlags_Transact;
    case 8: case 9: return TDBXTraceFlags_Prepare;
    case 10: return TDBXTraceFlags_Execute;
    case 11: return TDBXTraceFlags_Reader;
    case 12: return TDBXTraceFlags_Blob;
    default: return TDBXTraceFlags_Misc;
  }
}

namespace {

// The process's monitor client. The state itself has nothing to destroy,
// so that the monitor's finalisation (which frees the client) finds it
// whatever the order in which the modules' statics go at exit or when the
// library is unloaded; and nothing of it is left behind after an unload.
struct TLumenoClientState {
  std::mutex Lock;
  // Owned; freed by FreeLumenoClient.
  TLumenoClient* Client = nullptr;
};
static_assert(std::is_trivially_destructible_v<TLumenoClientState>);

constinit TLumenoClientState GLumenoClientState;

TLumenoClientState& LumenoClientState() {
  return GLumenoClientState;
}

// Runs before the monitor is freed: the client's Stop queues the finish
// message.
void FreeLumenoClient() {
  std::unique_ptr<TLumenoClient> client;
  {
    std::lock_guard lock(LumenoClientState().Lock);
    client.reset(std::exchange(LumenoClientState().Client, nullptr));
  }
  client.reset();
}

}  // namespace

std::unique_ptr<TLumenoClient> TNxSQLConnection::CreateLumenoClient() {
  return std::make_unique<TLumenoClient>();
}

TLumenoClient& TNxSQLConnection::GetLumeno() {
  TLumenoClientState& state = LumenoClientState();
  std::lock_guard lock(state.Lock);
  if (state.Client == nullptr) {
    state.Client = CreateLumenoClient().release();
    RegisterLumenoFinalizer(&FreeLumenoClient);
  }
  return *state.Client;
}

void TNxSQLConnection::SendSQLMonitorMsg(bool BeforeEvent, int32_t EventType,
                                         const std::u16string& Description, TNxSQLObject* Object,
                                         const std::u16string& SQL, const TMsgSQLParams& Params,
                                         int64_t RowsAffected, bool Failed,
                                         const std::u16string& ErrorText, uint32_t& EventID) {
  if (FSQLMonitorEvent == nullptr) return;
  if (FDBXCallbackFunc != nullptr) {
    if (Failed)
      FDBXCallbackFunc(FSQLMonitorEvent, AnsiToUnicode(SErrorTrace) + ErrorText,
                       TDBXTraceFlags_Error, FSQLMonitor);
    else if (BeforeEvent)
      FDBXCallbackFunc(FSQLMonitorEvent, Description, TraceCategoryOf(EventType), FSQLMonitor);
  }
  GetLumeno().SendEvent(BeforeEvent, EventType, Description, Object, SQL, Params, RowsAffected,
                        Failed, ErrorText, EventID);
}

TDBXResult TNxSQLConnection::connect(const std::u16string& ServerName,
                                     const std::u16string& UserName,
                                     const std::u16string& Password) {
  return Guarded([&] {
    Reported(etConnect, TraceText(SConnectTrace, UserName, ServerName), [&] {
      FConnection->SetUsername(UserName);
      FConnection->SetPassword(Password);
      FConnection->SetServer(ServerName);
      FInConnectError = true;
      try {
        FConnection->Connect(std::u16string());
      } catch (...) {
        FInConnectError = false;
        throw;
      }
      FInConnectError = false;
    });
  });
}

TDBXResult TNxSQLConnection::disconnect() {
  return Guarded([&] {
    Reported(etDisconnect, TraceText(SDisconnectTrace), [&] { FConnection->Disconnect(); });
  });
}

TDBXResult TNxSQLConnection::SetOption(int32_t eConnectOption, int64_t lValue) {
  const bool flag = static_cast<uint8_t>(lValue) != 0;
  switch (eConnectOption) {
    case coAutoCommit:
      FAutoCommit = static_cast<uint32_t>(lValue) != 0;
      FConnection->SetProp(prAutoCommit, Variant(FAutoCommit));
      break;
    case coTraceCallback:
      FSQLMonitorEvent = reinterpret_cast<TDBXTraceCallback>(static_cast<intptr_t>(lValue));
      break;
    case coTraceCallbackHandle:
      FSQLMonitor = reinterpret_cast<void*>(static_cast<intptr_t>(lValue));
      break;
    case coLumenoHost:
      GetLumeno().SetHost(UnicodeToAnsi(OptionText(lValue)));
      break;
    case coLumenoPort:
      // A port the transport cannot take would silently become another one.
      if (lValue < 0 || lValue > MaxMonitorPort) {
        FErrorMsg = AnsiToUnicode(Format(SInvalidMonitorPort, static_cast<long long>(lValue)));
        return DBXERR_INVALIDPARAM;
      }
      GetLumeno().SetPort(static_cast<int32_t>(lValue));
      break;
    case coTrimChar:
    case coTrimFixedChar:
      FTrimFixedChar = flag;
      break;
    case coLongStrings: FLongStrings = flag; break;
    case coEnableBCD: FEnableBCD = flag; break;
    case coReconnect: FReconnect = flag; break;
    case coEnableLargeint: FEnableLargeint = flag; break;
    case coTrimVarChar: FTrimVarChar = flag; break;
    case coNullForZeroNativeDate: FNullForZeroNativeDate = flag; break;
    case coUseQuoteChar: FUseQuoteChar = flag; break;
    case coUseUnicodeMemo: FUseUnicodeMemo = flag; break;
    case coFetchAll: FFetchAll = flag; break;
    case coPrepared: FPrepared = flag; break;
    default:
      // The other rows of the option table mean nothing here.
      break;
  }
  return DBXERR_NONE;
}

int32_t TNxSQLConnection::CopyOptionText(const std::u16string& Text, char16_t* Value,
                                         int32_t MaxLength) {
  if (Value == nullptr || MaxLength <= 0) return 0;
  const size_t count = std::min(Text.size(), static_cast<size_t>(MaxLength) - 1);
  std::memcpy(Value, Text.data(), count * sizeof(char16_t));
  Value[count] = u'\0';
  return static_cast<int32_t>(count * sizeof(char16_t));
}

TDBXResult TNxSQLConnection::GetOption(int32_t eDOption, char16_t* Value, int32_t MaxLength,
                                       int32_t& Length) {
  return Guarded([&] {
    switch (eDOption) {
      case coServerVersion:
        Length = CopyOptionText(FConnection->GetServerVersion(), Value, MaxLength);
        break;
      case coDatabase: {
        Variant database;
        FConnection->GetProp(prDatabase, database);
        Length = CopyOptionText(database.AsUString(), Value, MaxLength);
        break;
      }
      case coUseQuoteChar:
        CopyOptionText(FUseQuoteChar ? u"True" : u"False", Value, MaxLength);
        break;
      default:
        break;
    }
  });
}

TDBXResult TNxSQLConnection::beginTransaction(TTransactionDesc& TransDesc) {
  return Guarded([&] {
    Reported(etBeginTransaction, TraceText(SBeginTransactionTrace), [&] {
      BeforeStartTransaction(TransDesc);
      // The level of this transaction goes back whether or not it started.
      try {
        FConnection->GetInternalTransaction()->StartTransaction();
      } catch (...) {
        AfterStartTransaction(TransDesc);
        throw;
      }
      AfterStartTransaction(TransDesc);
      FConnection->SetProp(prAutoCommit, Variant(false));
    });
  });
}

TDBXResult TNxSQLConnection::commit(TTransactionDesc& /*TransDesc*/) {
  return Guarded([&] {
    Reported(etCommit, TraceText(SCommitTrace), [&] {
      FConnection->GetInternalTransaction()->Commit();
      FConnection->SetProp(prAutoCommit, Variant(FAutoCommit));
    });
  });
}

TDBXResult TNxSQLConnection::rollback(TTransactionDesc& /*TransDesc*/) {
  return Guarded([&] {
    Reported(etRollback, TraceText(SRollbackTrace), [&] {
      FConnection->GetInternalTransaction()->Rollback();
      FConnection->SetProp(prAutoCommit, Variant(FAutoCommit));
    });
  });
}

TDBXResult TNxSQLConnection::getErrorMessage(char16_t* Error) {
  if (Error != nullptr) std::memcpy(Error, FErrorMsg.c_str(), (FErrorMsg.size() + 1) * sizeof(char16_t));
  return DBXERR_NONE;
}

TDBXResult TNxSQLConnection::getErrorMessageLen(int32_t& ErrorLen) {
  ErrorLen = static_cast<int32_t>(FErrorMsg.size());
  return DBXERR_NONE;
}

}  // namespace nx
