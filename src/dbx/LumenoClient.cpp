/*
 * Builds monitor events from reports on connections, commands and cursors and passes them to the
 * process-wide monitor. The first SendEvent runs Start, which hands over the caption, address and
 * timeouts and then publishes the monitor's pointer in FLumeno. A host or port set later is only
 * stored, until a Stop followed by another report runs Start again. FLock covers the address and
 * the start and stop steps, while SendEvent reads the pointer without it.
 */
#include "dbx/LumenoClient.h"

#include <algorithm>
#include <limits>

#include "dbx/dbexp.h"

namespace nx {

NX_DEFINE_CLASS(TLumenoClient, TObject)
NX_DEFINE_CLASS(TMyLumenoClient, TLumenoClient)

TLumenoClient::~TLumenoClient() {
  Stop();
}

std::u16string TLumenoClient::GetCaption() const {
  return AnsiToUnicode(SLumenoCaption);
}

std::u16string TMyLumenoClient::GetCaption() const {
  return AnsiToUnicode(SMyLumenoCaption);
}

// A cursor's parent is its connection, not its command. A null Obj fails both casts and gives
// null.
TNxSQLObject* TLumenoClient::GetParent(TNxSQLObject* Obj) const {
  if (const auto* command = dynamic_cast<TNxSQLCommand*>(Obj)) return command->SQLConnection();
  if (const auto* cursor = dynamic_cast<TNxSQLCursor*>(Obj)) return cursor->SQLConnection();
  return nullptr;
}

int32_t TLumenoClient::GetObjectType(TNxSQLObject* Obj) const {
  if (dynamic_cast<TNxSQLConnection*>(Obj) != nullptr) return otConnection;
  if (dynamic_cast<TNxSQLCommand*>(Obj) != nullptr) return otCommand;
  if (dynamic_cast<TNxSQLCursor*>(Obj) != nullptr) return otCursor;
  return otOther;
}

std::u16string TLumenoClient::GetObjectName(TNxSQLObject* Obj) const {
  const char* fmt = nullptr;
  switch (GetObjectType(Obj)) {
    case otConnection: fmt = SConnectionObjectName; break;
    case otCommand: fmt = SCommandObjectName; break;
    case otCursor: fmt = SCursorObjectName; break;
    default: return {};
  }
  // The number is the one sent as the event's object id, so name and id agree. It is signed: low
  // address bits 0x80000010 print as -2147483632.
  return AnsiToUnicode(Format(fmt, ObjectID(Obj)));
}

std::string TLumenoClient::GetHost() const {
  std::lock_guard lock(FLock);
  return FHost;
}

void TLumenoClient::SetHost(std::string Value) {
  std::lock_guard lock(FLock);
  FHost = std::move(Value);
}

int32_t TLumenoClient::GetPort() const {
  std::lock_guard lock(FLock);
  return FPort;
}

void TLumenoClient::SetPort(int32_t Value) {
  std::lock_guard lock(FLock);
  FPort = Value;
}

void TLumenoClient::Start() {
  std::lock_guard lock(FLock);
  if (FLumeno.load(std::memory_order_relaxed) != nullptr) return;
  TLumeno& lumeno = nx::GetLumeno();
  lumeno.SetCaption(GetCaption());
  // The fields are read directly because FLock is already held and is not recursive; calling
  // GetHost or GetPort here would deadlock. An override of GetCaption must not call them either.
  lumeno.SetHost(FHost);
  lumeno.SetPort(FPort);
  lumeno.SetReconnectTimeout(FReconnectTimeout);
  lumeno.SetSendTimeout(FSendTimeout);
  lumeno.Startup();
  // Published after the start-up message is queued: the first reports of
  // other threads wait here and are queued behind it.
  FLumeno.store(&lumeno, std::memory_order_release);
}

void TLumenoClient::Stop() {
  std::lock_guard lock(FLock);
  // Taking the pointer out in one step lets a second Stop, such as the destructor's, find null and
  // send no second finish message.
  TLumeno* lumeno = FLumeno.exchange(nullptr);
  if (lumeno != nullptr) lumeno->Finish();
}

void TLumenoClient::SendEvent(bool BeforeEvent, int32_t EventType,
                              const std::u16string& Description, TNxSQLObject* Object,
                              const std::u16string& SQL, const TMsgSQLParams& Params,
                              int64_t RowsAffected, bool Failed, const std::u16string& ErrorText,
                              uint32_t& EventID) {
  if (!Started()) Start();
  TLumeno* lumeno = FLumeno.load(std::memory_order_acquire);
  if (lumeno == nullptr) return;  // stopped meanwhile
  TMonitorEvent event;
  event.EventID = EventID;
  event.EventType = EventType;
  // End reports leave the object and parent fields unset; EventID ties them to their start.
  if (BeforeEvent && Object != nullptr) {
    event.ObjectID = ObjectID(Object);
    event.ObjectName = GetObjectName(Object);
    event.ObjectType = GetObjectType(Object);
    if (TNxSQLObject* parent = GetParent(Object)) {
      event.ParentID = ObjectID(parent);
      event.ParentName = GetObjectName(parent);
      event.ParentType = GetObjectType(parent);
    }
  }
  event.Description = Description;
  event.SQL = SQL;
  event.Params = Params;
  event.Failed = Failed;
  event.ErrorText = ErrorText;
  // Clamping keeps a large count from wrapping: 3000000000 becomes 2147483647 rather than a
  // negative number, and -1 passes unchanged.
  event.RowsAffected = static_cast<int32_t>(std::clamp<int64_t>(
      RowsAffected, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
  if (BeforeEvent) {
    lumeno->SendEventStart(event);
    EventID = event.EventID;
  } else {
    lumeno->SendEventEnd(event);
  }
}

}  // namespace nx
