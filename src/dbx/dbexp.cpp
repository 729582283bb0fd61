// The database-neutral driver and connection objects.
#include "dbx/dbexp.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>
#include <utility>

#include "dbx/LumenoClient.h"

namespace nx {

// ---------------------------------------------------------------------------
// Live handles
// ---------------------------------------------------------------------------

namespace {

// The live handles: the address of a TNxSQLObject, or of an untagged
// handle with its lowest bit set (every handle is an object of at least
// 2-byte alignment). An open-addressing table with linear probing: the
// flat functions look handles up on every call, so a look-up takes no
// lock; adding and removing take the list's lock.
//
// A key found in a slot is live: a slot only ever holds a live handle or
// none. While a removal moves keys back along a probe chain, a look-up may
// miss a live key; a miss therefore looks again under the lock, which is
// rare (a freed or foreign handle only).
struct THandleTable {
  explicit THandleTable(unsigned ABits)
      : Bits(ABits), Mask((size_t{1} << ABits) - 1), Slots(new std::atomic<uintptr_t>[Mask + 1]) {
    for (size_t i = 0; i <= Mask; ++i) Slots[i].store(0, std::memory_order_relaxed);
  }
  size_t Home(uintptr_t Key) const noexcept {
    return static_cast<size_t>(((Key >> 1) * uint64_t{0x9E3779B97F4A7C15}) >> (64 - Bits));
  }

  unsigned Bits;
  size_t Mask;
  std::unique_ptr<std::atomic<uintptr_t>[]> Slots;
};

// The current table, read by every look-up: constant-initialised, so that
// reading it needs no check of a static's construction.
constinit std::atomic<THandleTable*> CurrentTable{nullptr};

struct THandleList {
  std::mutex Lock;
  // Under Lock: the live entries, and every table made; a table that was
  // replaced by a larger one stays until the list goes, for a look-up
  // that may still read it. The list outlives every handle, so the
  // current table is cleared when it goes.
  size_t Count = 0;
  std::vector<std::unique_ptr<THandleTable>> Tables;
  ~THandleList() { CurrentTable.store(nullptr, std::memory_order_release); }
};

THandleList& Handles() {
  static THandleList list;
  return list;
}

constexpr uintptr_t UntaggedBit = 1;

uintptr_t KeyOf(const void* Handle, bool Untagged) noexcept {
  return reinterpret_cast<uintptr_t>(Handle) | (Untagged ? UntaggedBit : 0);
}

// The index of the key of Handle (either kind) in Table, with the key;
// none: Table's size.
inline size_t Probe(const THandleTable& Table, uintptr_t Handle, uintptr_t& Key) noexcept {
  // A table's size and slots never change once it is published: read once,
  // not again after every slot's (ordered) load.
  const std::atomic<uintptr_t>* const slots = Table.Slots.get();
  const size_t mask = Table.Mask;
  for (size_t i = Table.Home(Handle);; i = (i + 1) & mask) {
    const uintptr_t key = slots[i].load(std::memory_order_acquire);
    if (key == 0) {
      Key = 0;
      return mask + 1;
    }
    if ((key & ~UntaggedBit) == Handle) {
      Key = key;
      return i;
    }
  }
}

// Puts Key into Table, which has room for it; under the lock.
void Insert(THandleTable& Table, uintptr_t Key) noexcept {
  size_t i = Table.Home(Key & ~UntaggedBit);
  while (Table.Slots[i].load(std::memory_order_relaxed) != 0) i = (i + 1) & Table.Mask;
  Table.Slots[i].store(Key, std::memory_order_release);
}

void Register(const void* Handle, bool Untagged) {
  THandleList& list = Handles();
  std::lock_guard<std::mutex> guard(list.Lock);
  THandleTable* table = CurrentTable.load(std::memory_order_relaxed);
  // At most half full: a larger table with every key, then published.
  if (table == nullptr || (list.Count + 1) * 2 > table->Mask + 1) {
    auto larger = std::make_unique<THandleTable>(table == nullptr ? 6 : table->Bits + 1);
    if (table != nullptr)
      for (size_t i = 0; i <= table->Mask; ++i)
        if (const uintptr_t key = table->Slots[i].load(std::memory_order_relaxed); key != 0)
          Insert(*larger, key);
    THandleTable* former = table;
    table = larger.get();
    list.Tables.push_back(std::move(larger));
    CurrentTable.store(table, std::memory_order_release);
    // A look-up still on the former table finds nothing there from now on
    // and looks again under the lock: a handle freed later is never found
    // in a table that no longer follows the removals.
    if (former != nullptr)
      for (size_t i = 0; i <= former->Mask; ++i) former->Slots[i].store(0, std::memory_order_release);
  }
  Insert(*table, KeyOf(Handle, Untagged));
  ++list.Count;
}

void Unregister(const void* Handle) noexcept {
  THandleList& list = Handles();
  std::lock_guard<std::mutex> guard(list.Lock);
  THandleTable* table = CurrentTable.load(std::memory_order_relaxed);
  if (table == nullptr) return;
  uintptr_t found = 0;
  size_t hole = Probe(*table, reinterpret_cast<uintptr_t>(Handle), found);
  if (hole > table->Mask) return;
  --list.Count;
  // Keys behind the freed slot whose home is not between it and them move
  // back into it, so that every probe chain stays whole; no slot of a chain
  // is empty before the last step.
  for (size_t j = (hole + 1) & table->Mask;; j = (j + 1) & table->Mask) {
    const uintptr_t key = table->Slots[j].load(std::memory_order_relaxed);
    if (key == 0) break;
    const size_t home = table->Home(key & ~UntaggedBit);
    // The distance from home to j is at least that from the hole to j.
    if (((j - home) & table->Mask) >= ((j - hole) & table->Mask)) {
      table->Slots[hole].store(key, std::memory_order_release);
      hole = j;
    }
  }
  table->Slots[hole].store(0, std::memory_order_release);
}

// The key of a live handle missed by a look-up without the lock, or 0.
[[gnu::noinline]] uintptr_t LookupLocked(uintptr_t Handle) noexcept {
  uintptr_t key = 0;
  THandleList& list = Handles();
  std::lock_guard<std::mutex> guard(list.Lock);
  const THandleTable* table = CurrentTable.load(std::memory_order_relaxed);
  return table != nullptr && Probe(*table, Handle, key) <= table->Mask ? key : 0;
}

// The key of a live Handle, or 0.
inline uintptr_t Lookup(const void* Handle) noexcept {
  const auto handle = reinterpret_cast<uintptr_t>(Handle);
  // No registered handle is null or has its lowest bit set.
  if (handle == 0 || (handle & UntaggedBit) != 0) return 0;
  uintptr_t key = 0;
  if (const THandleTable* table = CurrentTable.load(std::memory_order_acquire))
    if (Probe(*table, handle, key) <= table->Mask) return key;
  return LookupLocked(handle);
}

}  // namespace

TNxSQLObject::TNxSQLObject(TNxSQLObjectType AObjectType, int32_t AIdeVer)
    : FObjectType(AObjectType), FIdeVer(AIdeVer) {
  Register(this, false);
}

TNxSQLObject::~TNxSQLObject() {
  Unregister(this);
}

TNxSQLObject* FindSQLObject(const void* Handle) noexcept {
  const uintptr_t key = Lookup(Handle);
  return key != 0 && (key & UntaggedBit) == 0 ? reinterpret_cast<TNxSQLObject*>(key) : nullptr;
}

void RegisterUntaggedHandle(const void* Handle) {
  Register(Handle, true);
}

void UnregisterUntaggedHandle(const void* Handle) noexcept {
  Unregister(Handle);
}

bool IsUntaggedHandle(const void* Handle) noexcept {
  return (Lookup(Handle) & UntaggedBit) != 0;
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

namespace {

// Commits or rolls back the connection's transaction; the connection's own
// commit mode is back once the transaction is over, also when it ended
// with a failure (its session lost).
void EndTransaction(TNxConnection& Connection, bool AutoCommit, void (TNxTransaction::*End)()) {
  TNxTransaction* transaction = Connection.GetInternalTransaction();
  try {
    (transaction->*End)();
  } catch (...) {
    if (!transaction->GetInTransaction()) Connection.SetProp(prAutoCommit, Variant(AutoCommit));
    throw;
  }
  Connection.SetProp(prAutoCommit, Variant(AutoCommit));
}

}  // namespace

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
      EndTransaction(*FConnection, FAutoCommit, &TNxTransaction::Commit);
    });
  });
}

TDBXResult TNxSQLConnection::rollback(TTransactionDesc& /*TransDesc*/) {
  return Guarded([&] {
    Reported(etRollback, TraceText(SRollbackTrace), [&] {
      EndTransaction(*FConnection, FAutoCommit, &TNxTransaction::Rollback);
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
