/*
 * Turns monitor messages into a byte stream and back, and sends that stream over TCP. Each message
 * writes the fields of its base class first and then its own, and the matching Read takes them in
 * the same order, so the two must be changed together. TSocketMessagePacker collects the encoded
 * fields in a buffer that grows up to a limit and is flushed when full or at the end of a message.
 * A socket error while sending closes the connection, and after a failed connection attempt Open
 * refuses new ones for a while.
 */
#include "lumeno/LumenoMessages.h"

#include <algorithm>
#include <cstring>

#include "core/NxFunctions.h"

namespace nx {

NX_DEFINE_CLASS(TMonitorMessage, TObject)
NX_DEFINE_CLASS(TEventMessage, TMonitorMessage)
NX_DEFINE_CLASS(TStartupMessage, TEventMessage)
NX_DEFINE_CLASS(TEventStartMessage, TEventMessage)
NX_DEFINE_CLASS(TEventEndMessage, TEventMessage)
NX_DEFINE_CLASS(TEventSender, TObject)
NX_DEFINE_CLASS(TCallStackItem, TObject)
NX_DEFINE_CLASS(TMessagePacker, TObject)
NX_DEFINE_CLASS(TMessageUnPacker, TObject)
NX_DEFINE_CLASS(TSocketMessagePacker, TMessagePacker)

namespace {

// The line the assertion of SetParent names.
constexpr int CallStackParentAssertLine = 315;

// The count goes first, because the reader has no end mark and relies on it to know how many
// groups of four strings follow.
void WriteParams(TMessagePacker& Packer, const TMsgSQLParams& Params) {
  Packer.WriteInteger(static_cast<int32_t>(Params.size()));
  for (const TMsgSQLParam& p : Params) {
    Packer.WriteString(p.Name);
    Packer.WriteString(p.DataType);
    Packer.WriteString(p.ParamType);
    Packer.WriteString(p.Value);
  }
}

// A count read from the wire. The items are appended as they are read, so
// that a count the input cannot back allocates nothing in advance.
int32_t ReadCount(TMessageUnPacker& UnPacker) {
  int32_t count = 0;
  UnPacker.ReadInteger(count);
  // Without this check a negative count would pass for an empty list, since the loops run only
  // while i < count, and the fields after it would be read from a damaged stream.
  if (count < 0) throw Exception(Format(SInvalidMonitorItemCount, count));
  return count;
}

void ReadParams(TMessageUnPacker& UnPacker, TMsgSQLParams& Params) {
  const int32_t count = ReadCount(UnPacker);
  // Cleared only after the count has proved valid, so a rejected count leaves the old items in
  // place.
  Params.clear();
  for (int32_t i = 0; i < count; ++i) {
    TMsgSQLParam p;
    UnPacker.ReadString(p.Name);
    UnPacker.ReadString(p.DataType);
    UnPacker.ReadString(p.ParamType);
    UnPacker.ReadString(p.Value);
    Params.push_back(std::move(p));
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------

void TMonitorMessage::Write(TMessagePacker& Packer) const {
  // First field of every message body. The message type is not written here but by WriteMessage,
  // just before it calls Write.
  Packer.WriteInteger(ProcessId);
}

void TMonitorMessage::Read(TMessageUnPacker& UnPacker) {
  UnPacker.ReadInteger(ProcessId);
}

void TEventMessage::Write(TMessagePacker& Packer) const {
  TMonitorMessage::Write(Packer);
  Packer.WriteInteger(EventType);
  Packer.WriteString(Description);
}

void TEventMessage::Read(TMessageUnPacker& UnPacker) {
  TMonitorMessage::Read(UnPacker);
  UnPacker.ReadInteger(EventType);
  UnPacker.ReadString(Description);
}

void TStartupMessage::Write(TMessagePacker& Packer) const {
  TEventMessage::Write(Packer);
  Packer.WriteString(ExeName);
}

void TStartupMessage::Read(TMessageUnPacker& UnPacker) {
  TEventMessage::Read(UnPacker);
  UnPacker.ReadString(ExeName);
}

void TEventStartMessage::Write(TMessagePacker& Packer) const {
  TEventMessage::Write(Packer);
  Packer.WriteInteger(EventID);
  // The cast keeps the 32 bits, and the reader takes them back with ReadCardinal. A tick count of
  // 3000000000 goes out as -1294967296, with the bytes B2 D0 5E 00 in both views.
  Packer.WriteInteger(static_cast<int32_t>(StartTime));
  Packer.WriteInteger(ObjectID);
  Packer.WriteString(ObjectName);
  Packer.WriteInteger(ObjectType);
  Packer.WriteString(ObjectTypeName);
  Packer.WriteInteger(ParentID);
  Packer.WriteString(ParentName);
  Packer.WriteInteger(ParentType);
  Packer.WriteString(ParentTypeName);
  Packer.WriteString(SQL);
  WriteParams(Packer, Params);
  Packer.WriteInteger(static_cast<int32_t>(CallStack.size()));
  for (const std::u16string& s : CallStack) Packer.WriteString(s);
}

void TEventStartMessage::Read(TMessageUnPacker& UnPacker) {
  TEventMessage::Read(UnPacker);
  UnPacker.ReadInteger(EventID);
  UnPacker.ReadCardinal(StartTime);
  UnPacker.ReadInteger(ObjectID);
  UnPacker.ReadString(ObjectName);
  UnPacker.ReadInteger(ObjectType);
  UnPacker.ReadString(ObjectTypeName);
  UnPacker.ReadInteger(ParentID);
  UnPacker.ReadString(ParentName);
  UnPacker.ReadInteger(ParentType);
  UnPacker.ReadString(ParentTypeName);
  UnPacker.ReadString(SQL);
  ReadParams(UnPacker, Params);
  const int32_t count = ReadCount(UnPacker);
  CallStack.clear();
  for (int32_t i = 0; i < count; ++i) {
    std::u16string s;
    UnPacker.ReadString(s);
    CallStack.push_back(std::move(s));
  }
}

void TEventEndMessage::Write(TMessagePacker& Packer) const {
  TEventMessage::Write(Packer);
  Packer.WriteInteger(EventID);
  Packer.WriteInteger(static_cast<int32_t>(EndTime));
  Packer.WriteInteger(Failed);
  Packer.WriteString(ErrorText);
  WriteParams(Packer, Params);
  // Comes after the variable-length parameters, so it is found only if their count and strings
  // were read exactly.
  Packer.WriteInteger(RowsAffected);
}

void TEventEndMessage::Read(TMessageUnPacker& UnPacker) {
  TEventMessage::Read(UnPacker);
  UnPacker.ReadInteger(EventID);
  UnPacker.ReadCardinal(EndTime);
  UnPacker.ReadInteger(Failed);
  UnPacker.ReadString(ErrorText);
  ReadParams(UnPacker, Params);
  UnPacker.ReadInteger(RowsAffected);
}

// ---------------------------------------------------------------------------
// TCallStackItem
// ---------------------------------------------------------------------------

void TCallStackItem::SetParent(TCallStackItem* Item) {
  // Setting the same parent again does nothing, which keeps the item from being listed twice in
  // Childs. An item that already has a parent cannot be moved to another or detached: both end in
  // the assertion.
  if (Item == FParent) return;
  if (FParent != nullptr)
    AssertFailed("Assertion failure", SLumenoMessagesSource, CallStackParentAssertLine);
  if (Item != nullptr) Item->Childs.emplace_back(this);
  FParent = Item;
}

// Climbs from the direct parent past the excluded items. The result is null when the item has no
// parent or all its ancestors are excluded.
TCallStackItem* TCallStackItem::ParentNotExcluded() const noexcept {
  TCallStackItem* p = FParent;
  while (p != nullptr && p->Excluded) p = p->FParent;
  return p;
}

// The same climb as ParentNotExcluded, but with ExcludedFromTree() as the test, so the two can
// give different ancestors for one item.
TCallStackItem* TCallStackItem::ParentNotExcludedFromTree() const noexcept {
  TCallStackItem* p = FParent;
  while (p != nullptr && p->ExcludedFromTree()) p = p->FParent;
  return p;
}

// ---------------------------------------------------------------------------
// TSocketMessagePacker
// ---------------------------------------------------------------------------

TSocketMessagePacker::TSocketMessagePacker()
    : TSocketMessagePacker(std::make_unique<TNxVioTcp>("", 0, ivIPv4)) {}

// The address given to the socket by the default constructor does not matter, as Open sets host
// and port before it connects.
TSocketMessagePacker::TSocketMessagePacker(std::unique_ptr<TNxVioTcp> VioTcp)
    : FVioTcp(std::move(VioTcp)), FBuffer(PackerInitialBufferSize) {}

TSocketMessagePacker::~TSocketMessagePacker() = default;

void TSocketMessagePacker::ConnectFailed() {
  FVioTcp->Close();
  FLastConnectFailed = true;
  // Taken after the attempt has ended, so the pause counts from the failure and not from the start
  // of a slow attempt.
  FLastConnectTime = FGetTickCount();
}

bool TSocketMessagePacker::Open() {
  // Only a failed attempt starts the pause; a connection that was made and then lost may be
  // reopened at once. With a timeout of 3000 and a failure at tick 10000, a call at tick 12000
  // returns false without touching the network, and one at 13000 tries again.
  if (FLastConnectFailed &&
      GetTickInterval(FLastConnectTime, FGetTickCount()) < FReconnectTimeout)
    return false;
  try {
    FVioTcp->SetHost(FHost.empty() ? std::string(SDefaultMonitorHost) : FHost);
    FVioTcp->SetPort(FPort == 0 ? DefaultMonitorPort : FPort);
    if (FVioTcp->TryConnect()) {
      // The integer division drops the remainder: 1500 becomes 1, and values below 1000 become 0.
      FVioTcp->SetSendTimeout(static_cast<int32_t>(FSendTimeout / 1000));
      FLastConnectFailed = false;
      return true;
    }
  } catch (...) {
    // An attempt that raises starts the pause just as one that returns false does. The exception
    // still goes on to the caller.
    ConnectFailed();
    throw;
  }
  ConnectFailed();
  return false;
}

void TSocketMessagePacker::Close() {
  FVioTcp->Close();
}

bool TSocketMessagePacker::IsActive() {
  return FVioTcp->GetConnected();
}

bool TSocketMessagePacker::CheckActive() {
  if (!IsActive()) return false;
  // A Flush that failed leaves its bytes in the buffer. They must not go out ahead of the probe.
  ClearBuffer();
  try {
    WriteInteger(mtProbe);
    Flush();
  } catch (const SocketException&) {
    Close();
  }
  // Asked again because the handler above may have closed the connection: a failed probe gives
  // false, not an exception.
  return IsActive();
}

void TSocketMessagePacker::Flush() {
  // A short write counts as an error. The offset is reset only after everything has been written.
  if (FBufferOffset > 0 && FVioTcp->Write(FBuffer.data(), 0, FBufferOffset) < FBufferOffset)
    throw SocketException(FVioTcp->LastError());
  FBufferOffset = 0;
}

void TSocketMessagePacker::WriteMessage(const TMonitorMessage& Message) {
  try {
    ClearBuffer();
    WriteInteger(Message.MessageType);
    Message.Write(*this);
    Flush();
  } catch (const SocketException&) {
    // A long message may already have gone out in part. Closing keeps the next message from being
    // read as the rest of this one. The caller is not told, so the message is lost.
    Close();
  }
}

// Makes room for Count bytes, first by growing and then, at the size limit, by flushing. With 1000
// bytes of which 900 are used, a Count of 300 asks for max(2000, 1200) = 2000, capped at the
// limit. If Count exceeds even the largest buffer, the caller gets an empty buffer with less room
// than it asked for, which WriteString allows for.
void TSocketMessagePacker::CheckAndRealloc(int32_t Count) {
  int32_t size = static_cast<int32_t>(FBuffer.size());
  if (size - FBufferOffset >= Count) return;
  if (size < PackerMaxBufferSize) {
    size = std::min(std::max(size * 2, FBufferOffset + Count), PackerMaxBufferSize);
    FBuffer.resize(static_cast<size_t>(size));
  }
  if (size - FBufferOffset < Count) Flush();
}

void TSocketMessagePacker::WriteByte(uint8_t Value) {
  CheckAndRealloc(1);
  FBuffer[static_cast<size_t>(FBufferOffset++)] = Value;
}

void TSocketMessagePacker::WriteInteger(int32_t Value) {
  CheckAndRealloc(4);
  // Most significant byte first, whatever the byte order of the machine: 1000 is sent as 00 00 03
  // E8. Shifting the unsigned value avoids sign extension.
  const auto v = static_cast<uint32_t>(Value);
  uint8_t* p = FBuffer.data() + FBufferOffset;
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
  FBufferOffset += 4;
}

void TSocketMessagePacker::WriteString(std::u16string_view Value) {
  const std::string bytes = Utf8Encode(Value);
  const auto total = static_cast<int32_t>(bytes.size());
  // The length counts UTF-8 bytes, not characters: "é" is announced as 2. An empty string is just
  // the length 0.
  WriteInteger(total);
  int32_t done = 0;
  while (done < total) {
    CheckAndRealloc(total - done);
    // Takes what fits and leaves the rest for the next round. If the buffer were limited to 100
    // bytes with 40 used, a string of 250 bytes would flush those 40, then go in as 100, 100 and
    // 50, with a flush before each further piece; the last 50 stay buffered.
    const int32_t n =
        std::min(total - done, static_cast<int32_t>(FBuffer.size()) - FBufferOffset);
    std::memcpy(FBuffer.data() + FBufferOffset, bytes.data() + done, static_cast<size_t>(n));
    FBufferOffset += n;
    done += n;
  }
}

}  // namespace nx
