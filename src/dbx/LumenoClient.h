// The driver's side of the SQL monitor: turns a report of a connection,
// command or cursor into a monitor event naming the object and its parent,
// and starts the process-wide monitor at the first report.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "lumeno/Lumeno.h"
#include "platform/Classes.h"

namespace nx {

class TNxSQLObject;

inline constexpr const char* SLumenoCaption = "DBX";
inline constexpr const char* SMyLumenoCaption = "DBXQEL";
inline constexpr const char* SConnectionObjectName = "Connection (%d)";
inline constexpr const char* SCommandObjectName = "Command (%d)";
inline constexpr const char* SCursorObjectName = "Cursor (%d)";

class TLumenoClient : public TObject {
  NX_DECLARE_CLASS(TLumenoClient)

 public:
  TLumenoClient() = default;
  // Queues the finish message when the client was started.
  ~TLumenoClient() override;
  TLumenoClient(const TLumenoClient&) = delete;
  TLumenoClient& operator=(const TLumenoClient&) = delete;

  virtual std::u16string GetCaption() const;
  // A command's or a cursor's connection; null for anything else.
  virtual TNxSQLObject* GetParent(TNxSQLObject* Obj) const;
  // 1 connection, 3 command, 4 cursor, 0 anything else.
  virtual int32_t GetObjectType(TNxSQLObject* Obj) const;
  // "Connection (id)", "Command (id)", "Cursor (id)", or empty.
  virtual std::u16string GetObjectName(TNxSQLObject* Obj) const;

  // Takes the process-wide monitor, gives it the caption and the address and
  // queues the start-up message; once, also when threads call at once.
  void Start();
  // Queues the finish message when started.
  void Stop();
  bool Started() const noexcept { return FLumeno.load(std::memory_order_acquire) != nullptr; }

  // One report (see TNxSQLConnection::SendSQLMonitorMsg): a start report is
  // numbered and its number handed back in EventID; an end report carries
  // the number of its start.
  void SendEvent(bool BeforeEvent, int32_t EventType, const std::u16string& Description,
                 TNxSQLObject* Object, const std::u16string& SQL, const TMsgSQLParams& Params,
                 int64_t RowsAffected, bool Failed, const std::u16string& ErrorText,
                 uint32_t& EventID);

  // The monitor's address; read once, by Start.
  std::string GetHost() const;
  void SetHost(std::string Value);
  int32_t GetPort() const;
  void SetPort(int32_t Value);

  // The 32-bit identity of an object in the monitor's messages.
  static int32_t ObjectID(const void* Obj) noexcept {
    return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Obj)));
  }

 private:
  mutable std::mutex FLock;
  std::atomic<TLumeno*> FLumeno{nullptr};
  std::string FHost;
  int32_t FPort = DefaultMonitorPort;
  uint32_t FReconnectTimeout = PackerDefaultReconnectTimeout;
  uint32_t FSendTimeout = PackerDefaultSendTimeout;
};

// The client of MySQL connections.
class TMyLumenoClient : public TLumenoClient {
  NX_DECLARE_CLASS(TMyLumenoClient)

 public:
  std::u16string GetCaption() const override;
};

}  // namespace nx
