// The process-wide SQL monitor: numbers the events, queues their messages in
// a ring and delivers them to the monitor application on a sender thread, so
// that a reporting thread never waits for the network.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lumeno/LumenoMessages.h"
#include "platform/SyncObjs.h"

namespace nx {

inline constexpr const char* SMonitoringStarted = "%s monitoring is started";
inline constexpr const char* SMonitoringFinished = "%s monitoring is finished";

// The name of the sender thread, as the system shows it.
inline constexpr const char* SLumenoSenderThreadName = "Lumeno sender";
// The process id every message carries on this platform.
inline constexpr int32_t LumenoProcessId = 0;
// The ring has one slot more than it can hold messages.
inline constexpr int32_t LumenoCacheSize = 1000;
// How long the first producer waits for the sender's first connection, and
// how long the stop waits for the sender to drain, in milliseconds.
inline constexpr uint32_t LumenoSenderWait = 1000;

// One report handed to the monitor.
struct TMonitorEvent {
  uint32_t EventID = 0;
  int32_t EventType = 0;
  int32_t ObjectID = 0;
  std::u16string ObjectName;
  int32_t ObjectType = 0;
  std::u16string ObjectTypeName;
  int32_t ParentID = 0;
  std::u16string ParentName;
  int32_t ParentType = 0;
  std::u16string ParentTypeName;
  std::u16string Description;
  std::u16string SQL;
  TMsgSQLParams Params;
  bool Failed = false;
  std::u16string ErrorText;
  int32_t RowsAffected = 0;
  std::vector<std::u16string> CallStack;
};

class TLumeno;

// Connects to the monitor, probes it and sends the queued messages in order.
// Construction starts the thread and waits up to LumenoSenderWait ms until
// it has dealt with the connection for its first message; destruction joins
// it.
class TEventSendThread {
 public:
  explicit TEventSendThread(TLumeno& Lumeno);
  ~TEventSendThread();
  TEventSendThread(const TEventSendThread&) = delete;
  TEventSendThread& operator=(const TEventSendThread&) = delete;

  // Asks the thread to stop after sending what is queued, wakes it, and
  // waits up to LumenoSenderWait ms for it to finish; true when it did.
  bool Terminate();

 private:
  friend class TLumeno;
  void Execute() noexcept;

  TLumeno& FLumeno;
  TEvent FConnectEvent{true, false};
  TEvent FEndEvent{true, false};
  std::atomic<bool> FTerminated{false};
  std::thread FThread;
};

class TLumeno : public TObject {
  NX_DECLARE_CLASS(TLumeno)

 public:
  TLumeno();
  // Stops the sender (it first sends what is queued, for at most
  // LumenoSenderWait ms before the rest is dropped) and frees what is left.
  ~TLumeno() override;
  TLumeno(const TLumeno&) = delete;
  TLumeno& operator=(const TLumeno&) = delete;

  // Made on first use from the caption and the executable's path.
  TStartupMessage& GetStartupMessage();
  // Queue the start-up message, and the finish message.
  void Startup();
  void Finish();
  // Called by the sender: probes an open connection, or tries to open one.
  bool IsMonitorActive();
  // Numbers the event (the new number is stored in Event.EventID) and queues
  // its start message.
  void SendEventStart(TMonitorEvent& Event);
  // Queues the end message; an event number 0 stands for the last one given.
  void SendEventEnd(const TMonitorEvent& Event);
  void SendEvent(TMonitorEvent& Event);
  // Queues Message and takes it over (the start-up message stays the
  // monitor's). A full ring drops it. Starts the sender on first use.
  void AddEvent(TEventMessage* Message);

  // Settings, copied into the connection before each attempt. Any thread.
  std::u16string GetCaption() const;
  void SetCaption(std::u16string Value);
  void SetHost(std::string Value);
  void SetPort(int32_t Value);
  void SetReconnectTimeout(uint32_t Value);
  void SetSendTimeout(uint32_t Value);
  // The clock of the time stamps and of the reconnect pause; set before the
  // first event.
  void SetTickCountFunc(TTickCountFunc Value) noexcept { FGetTickCount = Value; }
  int32_t GetLastEventID() const noexcept { return FLastEventID.load(); }
  // Messages queued and not yet taken by the sender.
  int32_t QueuedCount() const noexcept {
    const int32_t n = FCacheTail.load() - FCacheHead.load();
    return n < 0 ? n + LumenoCacheSize + 1 : n;
  }

 protected:
  // The connection to the monitor application, made on the first attempt.
  virtual std::unique_ptr<TSocketMessagePacker> CreatePacker();

 private:
  friend class TEventSendThread;
  static int32_t NextIndex(int32_t Index) noexcept {
    return Index == LumenoCacheSize ? 0 : Index + 1;
  }
  // Frees a message unless it is the start-up message.
  void ReleaseMessage(TEventMessage* Message) noexcept;
  // The sender's work: sends every queued message in order.
  void SendQueued(TEventSendThread& Sender);
  TSocketMessagePacker* Packer();

  mutable std::mutex FSettingsLock;
  std::u16string FCaption;
  std::string FHost;
  int32_t FPort = DefaultMonitorPort;
  uint32_t FReconnectTimeout = PackerDefaultReconnectTimeout;
  uint32_t FSendTimeout = PackerDefaultSendTimeout;
  TTickCountFunc FGetTickCount = &GetTickCount;

  std::atomic<int32_t> FLastEventID{0};

  std::once_flag FStartupOnce;
  std::unique_ptr<TStartupMessage> FStartupMessage;
  // The same, for the threads that only compare with it.
  std::atomic<TEventMessage*> FStartupMessagePtr{nullptr};

  std::array<TEventMessage*, LumenoCacheSize + 1> FEventCache{};
  std::atomic<int32_t> FCacheHead{0};
  std::atomic<int32_t> FCacheTail{0};
  std::mutex FAddEventLock;
  TEvent FNewMesEvent{false, false};

  // Written by the sender; guarded so that the stop can abort a connection
  // attempt in progress.
  std::mutex FPackerLock;
  std::unique_ptr<TSocketMessagePacker> FPacker;
  // Whether the last IsMonitorActive opened a new connection; the sender's.
  bool FOpenedConnection = false;
  // Set when the stop stopped waiting: the sender drops what is left.
  std::atomic<bool> FDropQueued{false};

  std::unique_ptr<TEventSendThread> FSendThread;
};

// The process-wide monitor, created on first call (also when threads call it
// at the same moment).
TLumeno& GetLumeno();
// Registers a routine that runs once, before the process-wide monitor is
// freed at unload or exit (the monitor client queues its finish message
// there).
void RegisterLumenoFinalizer(void (*Finalizer)());
// Runs the registered routines and frees the process-wide monitor, joining
// its sender. Runs by itself at unload or exit; later calls do nothing.
void FreeLumeno();

}  // namespace nx
