// The messages the driver sends to an external SQL monitor, their wire
// format, and the writer that sends them over TCP.
//
// Wire primitives are big-endian: Integer and Cardinal are four bytes, a
// String is an Integer byte count followed by that many bytes of UTF-8. A
// message is its Integer type followed by the fields of that type; messages
// follow one another with no length prefix. The bare Integer 6 is the
// keep-alive probe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/CLRClasses.h"
#include "platform/Classes.h"
#include "platform/SysUtils.h"
#include "transport/NxVioTcp.h"

namespace nx {

inline constexpr const char* SLumenoMessagesSource = "Lumeno/Source/LumenoMessages";
inline constexpr const char* SInvalidMonitorItemCount = "Invalid item count in monitor message: %d";

// Message types.
inline constexpr int32_t mtEvent = 1;
inline constexpr int32_t mtStartup = 2;
inline constexpr int32_t mtEventStart = 4;
inline constexpr int32_t mtEventEnd = 5;
inline constexpr int32_t mtProbe = 6;

// Event types the driver reports.
inline constexpr int32_t etStartup = 0;
inline constexpr int32_t etFinish = 1;
inline constexpr int32_t etConnect = 2;
inline constexpr int32_t etDisconnect = 3;
inline constexpr int32_t etBeginTransaction = 4;
inline constexpr int32_t etCommit = 5;
inline constexpr int32_t etRollback = 6;
inline constexpr int32_t etPrepare = 8;
inline constexpr int32_t etExecute = 10;

// Object and parent types of start messages.
inline constexpr int32_t otOther = 0;
inline constexpr int32_t otConnection = 1;
inline constexpr int32_t otCommand = 3;
inline constexpr int32_t otCursor = 4;

// The interval between two millisecond tick counts of a counter that wraps at
// 2^32.
inline uint32_t GetTickInterval(uint32_t Start, uint32_t Now) noexcept {
  return Now - Start;
}

// A source of millisecond tick counts; GetTickCount unless a test sets
// another.
using TTickCountFunc = uint32_t (*)();

class TMessagePacker;
class TMessageUnPacker;
class TEventEndMessage;
class TEventSender;
class TCallStackItem;

// One parameter of a statement as the monitor shows it.
struct TMsgSQLParam {
  std::u16string Name;
  std::u16string DataType;
  std::u16string ParamType;
  std::u16string Value;

  bool operator==(const TMsgSQLParam&) const = default;
};
using TMsgSQLParams = std::vector<TMsgSQLParam>;

// The base of every message. The writer puts MessageType on the wire before
// Write; a receiver reads it before it chooses the class, so Write and Read
// deal with the fields after it.
class TMonitorMessage : public TObject {
  NX_DECLARE_CLASS(TMonitorMessage)

 public:
  int32_t MessageType = 0;
  int32_t ProcessId = 0;

  virtual void Write(TMessagePacker& Packer) const;
  virtual void Read(TMessageUnPacker& UnPacker);

 protected:
  explicit TMonitorMessage(int32_t AMessageType) : MessageType(AMessageType) {}
};

class TEventMessage : public TMonitorMessage {
  NX_DECLARE_CLASS(TEventMessage)

 public:
  TEventMessage() : TMonitorMessage(mtEvent) {}

  int32_t EventType = 0;
  std::u16string Description;
  // For the receiving side; not on the wire.
  TDateTime TimeStamp = 0;
  int32_t Index = 0;

  void Write(TMessagePacker& Packer) const override;
  void Read(TMessageUnPacker& UnPacker) override;

 protected:
  explicit TEventMessage(int32_t AMessageType) : TMonitorMessage(AMessageType) {}
};

class TStartupMessage : public TEventMessage {
  NX_DECLARE_CLASS(TStartupMessage)

 public:
  TStartupMessage() : TEventMessage(mtStartup) {}

  std::u16string ExeName;
  // For the receiving side; not on the wire.
  std::u16string Host;

  void Write(TMessagePacker& Packer) const override;
  void Read(TMessageUnPacker& UnPacker) override;
};

class TEventStartMessage : public TEventMessage {
  NX_DECLARE_CLASS(TEventStartMessage)

 public:
  TEventStartMessage() : TEventMessage(mtEventStart) {}

  int32_t EventID = 0;
  uint32_t StartTime = 0;
  int32_t ObjectID = 0;
  std::u16string ObjectName;
  int32_t ObjectType = 0;
  std::u16string ObjectTypeName;
  int32_t ParentID = 0;
  std::u16string ParentName;
  int32_t ParentType = 0;
  std::u16string ParentTypeName;
  std::u16string SQL;
  TMsgSQLParams Params;
  std::vector<std::u16string> CallStack;
  // For the receiving side; not on the wire and not owned.
  TEventSender* SenderObject = nullptr;
  TEventEndMessage* EndEvent = nullptr;
  TCallStackItem* CallStackItem = nullptr;

  void Write(TMessagePacker& Packer) const override;
  void Read(TMessageUnPacker& UnPacker) override;
};

class TEventEndMessage : public TEventMessage {
  NX_DECLARE_CLASS(TEventEndMessage)

 public:
  TEventEndMessage() : TEventMessage(mtEventEnd) {}

  int32_t EventID = 0;
  uint32_t EndTime = 0;
  int32_t Failed = 0;
  std::u16string ErrorText;
  TMsgSQLParams Params;
  int32_t RowsAffected = 0;

  void Write(TMessagePacker& Packer) const override;
  void Read(TMessageUnPacker& UnPacker) override;
};

// A monitored object on the receiving side.
class TEventSender : public TObject {
  NX_DECLARE_CLASS(TEventSender)

 public:
  int32_t ID = 0;
  bool Deleted = false;
  std::u16string Name;
  int32_t ObjectType = 0;
  std::u16string TypeName;
  TEventSender* Parent = nullptr;
  bool Highlighted = false;
};

// A node of a call tree on the receiving side. A node owns its children.
class TCallStackItem : public TObject {
  NX_DECLARE_CLASS(TCallStackItem)

 public:
  TCallStackItem() = default;
  TCallStackItem(const TCallStackItem&) = delete;
  TCallStackItem& operator=(const TCallStackItem&) = delete;

  std::u16string Name;
  std::vector<std::unique_ptr<TCallStackItem>> Childs;
  bool Excluded = false;
  bool Shortened = false;
  bool Highlighted = false;

  TCallStackItem* GetParent() const noexcept { return FParent; }
  // Attaches the node to Item, which then owns it. Setting the parent it
  // has does nothing; a node that has a parent cannot be given another one
  // (assertion failure).
  void SetParent(TCallStackItem* Item);
  bool ExcludedFromTree() const noexcept { return Excluded || Shortened; }
  // The nearest ancestor that is not excluded, or null.
  TCallStackItem* ParentNotExcluded() const noexcept;
  // The nearest ancestor that is neither excluded nor shortened, or null.
  TCallStackItem* ParentNotExcludedFromTree() const noexcept;

 private:
  TCallStackItem* FParent = nullptr;
};

// The abstract writer of wire primitives.
class TMessagePacker : public TObject {
  NX_DECLARE_CLASS(TMessagePacker)

 public:
  virtual void WriteByte(uint8_t Value) = 0;
  virtual void WriteInteger(int32_t Value) = 0;
  virtual void WriteString(std::u16string_view Value) = 0;
};

// The abstract reader of wire primitives; a receiver supplies the concrete
// one. Each raises when the input ends or is malformed.
class TMessageUnPacker : public TObject {
  NX_DECLARE_CLASS(TMessageUnPacker)

 public:
  virtual void ReadByte(uint8_t& Value) = 0;
  virtual void ReadInteger(int32_t& Value) = 0;
  virtual void ReadCardinal(uint32_t& Value) = 0;
  virtual void ReadString(std::u16string& Value) = 0;
};

inline constexpr int32_t PackerInitialBufferSize = 1024;
inline constexpr int32_t PackerMaxBufferSize = 32768;
inline constexpr uint32_t PackerDefaultReconnectTimeout = 5000;
inline constexpr uint32_t PackerDefaultSendTimeout = 1000;
// The monitor's address when none is set.
inline constexpr const char* SDefaultMonitorHost = "localhost";
inline constexpr int32_t DefaultMonitorPort = 1000;

// Buffers one message at a time and sends it over a TCP transport. Used by
// one thread at a time; only Close may be called from another thread.
class TSocketMessagePacker : public TMessagePacker {
  NX_DECLARE_CLASS(TSocketMessagePacker)

 public:
  TSocketMessagePacker();
  ~TSocketMessagePacker() override;
  TSocketMessagePacker(const TSocketMessagePacker&) = delete;
  TSocketMessagePacker& operator=(const TSocketMessagePacker&) = delete;

  // Connects unless the last attempt failed less than the reconnect
  // time-out ago. A failed attempt answers false; one that raises is
  // recorded as failed too and the exception propagates.
  bool Open();
  // Closes the transport; safe from any thread.
  void Close();
  bool IsActive();
  // Sends the keep-alive probe over a connected transport; false when it is
  // not connected or the probe fails (which closes it).
  bool CheckActive();
  void ClearBuffer() noexcept { FBufferOffset = 0; }
  // Sends the buffered bytes; raises SocketException when the transport
  // takes fewer.
  void Flush();
  // Writes and sends one whole message. A transport failure closes the
  // transport and drops the message; other exceptions propagate.
  void WriteMessage(const TMonitorMessage& Message);

  void WriteByte(uint8_t Value) override;
  void WriteInteger(int32_t Value) override;
  void WriteString(std::u16string_view Value) override;

  const std::string& GetHost() const noexcept { return FHost; }
  void SetHost(std::string Value) { FHost = std::move(Value); }
  int32_t GetPort() const noexcept { return FPort; }
  void SetPort(int32_t Value) noexcept { FPort = Value; }
  uint32_t GetReconnectTimeout() const noexcept { return FReconnectTimeout; }
  void SetReconnectTimeout(uint32_t Value) noexcept { FReconnectTimeout = Value; }
  uint32_t GetSendTimeout() const noexcept { return FSendTimeout; }
  void SetSendTimeout(uint32_t Value) noexcept { FSendTimeout = Value; }
  void SetTickCountFunc(TTickCountFunc Value) noexcept { FGetTickCount = Value; }
  int32_t GetBufferSize() const noexcept { return static_cast<int32_t>(FBuffer.size()); }

 protected:
  // Over a given transport (a test may pass a subclass).
  explicit TSocketMessagePacker(std::unique_ptr<TNxVioTcp> VioTcp);
  // Makes room for Count more bytes: grows the buffer up to its largest
  // size, then sends what it holds.
  void CheckAndRealloc(int32_t Count);

 private:
  void ConnectFailed();

  std::string FHost;
  int32_t FPort = 0;
  uint32_t FReconnectTimeout = PackerDefaultReconnectTimeout;
  uint32_t FSendTimeout = PackerDefaultSendTimeout;
  std::unique_ptr<TNxVioTcp> FVioTcp;
  uint32_t FLastConnectTime = 0;
  bool FLastConnectFailed = false;
  TBytes FBuffer;
  int32_t FBufferOffset = 0;
  TTickCountFunc FGetTickCount = &GetTickCount;
};

}  // namespace nx
