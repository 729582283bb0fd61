/*
 * Carries event reports from the reporting threads to the monitor application. The Send methods,
 * Startup and Finish build a message, AddEvent puts it into the ring, and a single sender thread
 * takes it out in SendQueued and writes it through the packer. Producers take turns under
 * FAddEventLock and move only the tail, while the sender alone moves the head. The first queued
 * message creates the sender. FreeLumeno ends everything in a fixed order: first the registered
 * finalizers, then the monitor, whose destructor stops the sender.
 */
#include "lumeno/Lumeno.h"

#include <pthread.h>

#include <fstream>
#include <iterator>

#include "core/NxFunctions.h"

namespace nx {

NX_DEFINE_CLASS(TLumeno, TObject)

namespace {

// The first item of the process's command line.
std::u16string ExecutablePath() {
  // The arguments in this file are separated by NUL characters, so reading up to the first one
  // gives the program as it was invoked, which may be a relative path. The result is empty when
  // the file cannot be read.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string first;
  std::getline(in, first, '\0');
  return Utf8Decode(first);
}

std::u16string FormatCaption(const char* Fmt, const std::u16string& Caption) {
  return Utf8Decode(Format(Fmt, Utf8Encode(Caption).c_str()));
}

}  // namespace

// ---------------------------------------------------------------------------
// TEventSendThread
// ---------------------------------------------------------------------------

TEventSendThread::TEventSendThread(TLumeno& Lumeno) : FLumeno(Lumeno) {
  // AddEvent gets here with its message already queued and the event set, so the new thread has
  // work at once. AddEvent still holds FAddEventLock, so other producers wait along with the first
  // one.
  FThread = std::thread([this] { Execute(); });
  FConnectEvent.WaitFor(LumenoSenderWait);
}

TEventSendThread::~TEventSendThread() {
  if (FThread.joinable()) {
    // The flag goes up before the event, so that the woken thread sees it. Unlike Terminate, the
    // join that follows has no time limit.
    FTerminated.store(true);
    FLumeno.FNewMesEvent.SetEvent();
    FThread.join();
  }
}

bool TEventSendThread::Terminate() {
  FTerminated.store(true);
  FLumeno.FNewMesEvent.SetEvent();
  return FEndEvent.WaitFor(LumenoSenderWait) == wrSignaled;
}

// An exception leaving this function would end the process, so SendQueued has to catch whatever
// the connection throws.
void TEventSendThread::Execute() noexcept {
  pthread_setname_np(pthread_self(), SLumenoSenderThreadName);
  for (;;) {
    FLumeno.FNewMesEvent.WaitFor(INFINITE);
    // Read before draining: what was queued before the stop is sent.
    const bool stop = FTerminated.load();
    FLumeno.SendQueued(*this);
    if (stop) break;
  }
  FConnectEvent.SetEvent();
  FEndEvent.SetEvent();
}

// ---------------------------------------------------------------------------
// TLumeno
// ---------------------------------------------------------------------------

TLumeno::TLumeno() = default;

TLumeno::~TLumeno() {
  if (FSendThread) {
    if (!FSendThread->Terminate()) {
      // The monitor does not take what is queued: give up on it, and end a
      // connection attempt or a send in progress.
      FDropQueued.store(true);
      // The flag is already set when the packer is closed. In the reverse order the sender could
      // go on to the next message and connect again after the close.
      std::lock_guard lock(FPackerLock);
      if (FPacker) FPacker->Close();
    }
    // Joins the thread. From here on nobody else moves the head, so the loop below can free what
    // is left in the ring.
    FSendThread.reset();
  }
  for (int32_t i = FCacheHead.load(); i != FCacheTail.load(); i = NextIndex(i))
    ReleaseMessage(FEventCache[static_cast<size_t>(i)]);
}

std::u16string TLumeno::GetCaption() const {
  std::lock_guard lock(FSettingsLock);
  return FCaption;
}

void TLumeno::SetCaption(std::u16string Value) {
  std::lock_guard lock(FSettingsLock);
  FCaption = std::move(Value);
}

void TLumeno::SetHost(std::string Value) {
  std::lock_guard lock(FSettingsLock);
  FHost = std::move(Value);
}

void TLumeno::SetPort(int32_t Value) {
  std::lock_guard lock(FSettingsLock);
  FPort = Value;
}

void TLumeno::SetReconnectTimeout(uint32_t Value) {
  std::lock_guard lock(FSettingsLock);
  FReconnectTimeout = Value;
}

void TLumeno::SetSendTimeout(uint32_t Value) {
  std::lock_guard lock(FSettingsLock);
  FSendTimeout = Value;
}

TStartupMessage& TLumeno::GetStartupMessage() {
  // Both a producer (Startup) and the sender (SendQueued) may be the first to ask, and call_once
  // lets one of them build the message while the other waits. The caption is taken at that moment;
  // a later SetCaption does not change the message.
  std::call_once(FStartupOnce, [this] {
    auto msg = std::make_unique<TStartupMessage>();
    msg->ProcessId = LumenoProcessId;
    msg->EventType = etStartup;
    msg->Description = FormatCaption(SMonitoringStarted, GetCaption());
    msg->ExeName = ExecutablePath();
    FStartupMessage = std::move(msg);
    FStartupMessagePtr.store(FStartupMessage.get());
  });
  return *FStartupMessage;
}

void TLumeno::Startup() {
  AddEvent(&GetStartupMessage());
}

void TLumeno::Finish() {
  auto msg = std::make_unique<TEventMessage>();
  msg->ProcessId = LumenoProcessId;
  // SendQueued treats this type specially: it never connects for it, and it closes the connection
  // after sending it.
  msg->EventType = etFinish;
  msg->Description = FormatCaption(SMonitoringFinished, GetCaption());
  AddEvent(msg.release());
}

std::unique_ptr<TSocketMessagePacker> TLumeno::CreatePacker() {
  return std::make_unique<TSocketMessagePacker>();
}

TSocketMessagePacker* TLumeno::Packer() {
  std::lock_guard lock(FPackerLock);
  return FPacker.get();
}

bool TLumeno::IsMonitorActive() {
  FOpenedConnection = false;
  TSocketMessagePacker* packer = Packer();
  if (packer != nullptr && packer->CheckActive()) return true;
  if (packer == nullptr) {
    // Only the sender replaces FPacker, so it may go on using the raw pointer after the lock is
    // released. The lock is there for the destructor, which reads FPacker from another thread.
    std::unique_ptr<TSocketMessagePacker> created = CreatePacker();
    created->SetTickCountFunc(FGetTickCount);
    std::lock_guard lock(FPackerLock);
    FPacker = std::move(created);
    packer = FPacker.get();
  }
  {
    // Reached only when no connection is open, so a changed host or port takes effect once the
    // current connection is lost or closed.
    std::lock_guard lock(FSettingsLock);
    packer->SetHost(FHost);
    packer->SetPort(FPort);
    packer->SetReconnectTimeout(FReconnectTimeout);
    packer->SetSendTimeout(FSendTimeout);
  }
  // Runs without FPackerLock, since the destructor needs that lock to close the packer during a
  // slow attempt.
  FOpenedConnection = packer->Open();
  return FOpenedConnection;
}

void TLumeno::SendEventStart(TMonitorEvent& Event) {
  // fetch_add returns the old value, so the first event gets 0 + 1 = 1. That leaves 0 free to mean
  // "no number" in SendEventEnd.
  Event.EventID = static_cast<uint32_t>(FLastEventID.fetch_add(1) + 1);
  auto msg = std::make_unique<TEventStartMessage>();
  msg->ProcessId = LumenoProcessId;
  msg->EventType = Event.EventType;
  msg->Description = Event.Description;
  msg->StartTime = FGetTickCount();
  msg->EventID = static_cast<int32_t>(Event.EventID);
  msg->ObjectID = Event.ObjectID;
  msg->ObjectName = Event.ObjectName;
  msg->ObjectType = Event.ObjectType;
  msg->ObjectTypeName = Event.ObjectTypeName;
  msg->ParentID = Event.ParentID;
  msg->ParentName = Event.ParentName;
  msg->ParentType = Event.ParentType;
  msg->ParentTypeName = Event.ParentTypeName;
  msg->SQL = Event.SQL;
  msg->Params = Event.Params;
  msg->CallStack = Event.CallStack;
  AddEvent(msg.release());
}

void TLumeno::SendEventEnd(const TMonitorEvent& Event) {
  auto msg = std::make_unique<TEventEndMessage>();
  msg->ProcessId = LumenoProcessId;
  msg->EventType = Event.EventType;
  msg->Description = Event.Description;
  msg->EndTime = FGetTickCount();
  // The fallback is the last number given to any thread, so callers that report in parallel must
  // pass the event's own number.
  msg->EventID = Event.EventID != 0 ? static_cast<int32_t>(Event.EventID) : FLastEventID.load();
  msg->Failed = Event.Failed ? 1 : 0;
  msg->ErrorText = Event.ErrorText;
  msg->Params = Event.Params;
  msg->RowsAffected = Event.RowsAffected;
  AddEvent(msg.release());
}

void TLumeno::SendEvent(TMonitorEvent& Event) {
  // Stores the new number in Event, which is how the end message below gets the same one. Messages
  // of other threads may still land between the two.
  SendEventStart(Event);
  SendEventEnd(Event);
}

void TLumeno::ReleaseMessage(TEventMessage* Message) noexcept {
  if (Message != FStartupMessagePtr.load()) delete Message;
}

void TLumeno::AddEvent(TEventMessage* Message) {
  std::lock_guard lock(FAddEventLock);
  const int32_t tail = FCacheTail.load(std::memory_order_relaxed);
  const int32_t next = NextIndex(tail);
  // One slot stays empty to tell a full ring from an empty one. With head 0 and tail 1000,
  // NextIndex gives 0, which equals head: 1000 messages are queued and the new one is dropped.
  if (next == FCacheHead.load(std::memory_order_acquire)) {
    ReleaseMessage(Message);
    return;
  }
  FEventCache[static_cast<size_t>(tail)] = Message;
  // The release store pairs with the acquire load in SendQueued, so the sender sees the slot
  // filled before it sees the new tail.
  FCacheTail.store(next, std::memory_order_release);
  FNewMesEvent.SetEvent();
  // Must come after the message is queued: the constructor waits until the sender has dealt with a
  // first message.
  if (!FSendThread) FSendThread = std::make_unique<TEventSendThread>(*this);
}

void TLumeno::SendQueued(TEventSendThread& Sender) {
  int32_t head = FCacheHead.load(std::memory_order_relaxed);
  while (head != FCacheTail.load(std::memory_order_acquire)) {
    TEventMessage* msg = FEventCache[static_cast<size_t>(head)];
    const bool isStartup = msg == FStartupMessagePtr.load();
    bool wasActive = false;
    bool active = false;
    // Cleared here as well, because a finish message and a dropped one do not go through
    // IsMonitorActive.
    FOpenedConnection = false;
    if (!FDropQueued.load()) {
      try {
        TSocketMessagePacker* packer = Packer();
        wasActive = packer != nullptr && packer->CheckActive();
        // Finishing never opens a connection.
        active = msg->EventType == etFinish ? wasActive : IsMonitorActive();
      } catch (...) {
        // A connection attempt that raised counts as a failed one: the
        // message is dropped and the next one tries again after the pause.
        active = false;
      }
    }
    // Set whether or not the connection succeeded, and before the message is written, so the first
    // producer waits only for the attempt.
    Sender.FConnectEvent.SetEvent();
    if (active) {
      try {
        TSocketMessagePacker* packer = Packer();
        // A new connection starts with the start-up message, also when the
        // first probe still passed and the connection was lost at the second.
        if ((!wasActive || FOpenedConnection) && !isStartup)
          packer->WriteMessage(GetStartupMessage());
        packer->WriteMessage(*msg);
        if (msg->EventType == etFinish) packer->Close();
      } catch (...) {
        // Lost like a message sent over a broken connection.
      }
    }
    ReleaseMessage(msg);
    head = NextIndex(head);
    // The slot is given back only after its message is released, so a message being sent still
    // counts as queued and the destructor never frees it a second time.
    FCacheHead.store(head, std::memory_order_release);
  }
}

// ---------------------------------------------------------------------------
// The process-wide monitor
// ---------------------------------------------------------------------------

namespace {

// The destructor body runs before the members are destroyed, so FreeLumeno still finds the lock
// and the list intact.
struct TLumenoState {
  std::mutex Lock;
  std::unique_ptr<TLumeno> Monitor;
  std::vector<void (*)()> Finalizers;
  bool Finalized = false;

  // At unload or exit.
  ~TLumenoState() { FreeLumeno(); }
};

TLumenoState GLumenoState;

}  // namespace

TLumeno& GetLumeno() {
  std::lock_guard lock(GLumenoState.Lock);
  if (!GLumenoState.Monitor) GLumenoState.Monitor = std::make_unique<TLumeno>();
  return *GLumenoState.Monitor;
}

// Finalizers run in reverse order of registration. One registered after FreeLumeno has taken the
// list is not run.
void RegisterLumenoFinalizer(void (*Finalizer)()) {
  std::lock_guard lock(GLumenoState.Lock);
  GLumenoState.Finalizers.push_back(Finalizer);
}

void FreeLumeno() {
  std::vector<void (*)()> finalizers;
  {
    std::lock_guard lock(GLumenoState.Lock);
    if (GLumenoState.Finalized) return;
    GLumenoState.Finalized = true;
    finalizers.swap(GLumenoState.Finalizers);
  }
  // Outside the lock: a finaliser may queue on the monitor.
  for (auto it = finalizers.rbegin(); it != finalizers.rend(); ++it) (*it)();
  // Moved out under the lock but destroyed after it is released, because the destructor may wait
  // for the sender.
  std::unique_ptr<TLumeno> monitor;
  {
    std::lock_guard lock(GLumenoState.Lock);
    monitor = std::move(GLumenoState.Monitor);
  }
  monitor.reset();
}

}  // namespace nx
