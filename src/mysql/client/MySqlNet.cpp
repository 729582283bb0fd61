// The packet layer: buffers, framing, compression and sequence numbers.

#include <algorithm>
#include <cstring>

#include "core/MemUtils.h"
#include "mysql/client/MySqlErrors.h"
#include "mysql/client/MySqlNet.h"
#include "platform/ZLib.h"
#include "transport/NxVio.h"

namespace nx {

namespace {

constexpr int32_t CompHeaderSize = MyHeaderSize + MyCompHeaderExtra;
constexpr int32_t SkipPieceSize = 65536;

void PutInt24(uint8_t* p, int32_t v) noexcept {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
}

}  // namespace

// ---------------------------------------------------------------------------
// Life and transport
// ---------------------------------------------------------------------------

TMySqlNet::TMySqlNet() : FCompressBuffer(100) {
  FRows.emplace_back(MyRowBufferSize);
}

TMySqlNet::~TMySqlNet() {
  try {
    Close();
  } catch (...) {
    // Nothing can be reported from a destructor.
  }
}

void TMySqlNet::SetVio(std::unique_ptr<TNxVio> Vio) {
  Fvio = std::move(Vio);
}

void TMySqlNet::Close() {
  for (MemoryStream& s : FRows) {
    s.SetLength(0);
    s.SetPosition(0);
  }
  FCompressBuffer.SetLength(0);
  FCompressBuffer.SetPosition(0);
  FRowNo = 0;
  FReceivedRowCount = 0;
  Fvio.reset();
}

void TMySqlNet::DropVio(const EMySqlException& Error) noexcept {
  // The stream is out of step once a frame is cut or misread: later
  // commands find no transport instead of reading garbage.
  if (!Error.IsServerError() && Error.ErrorCode() != CR_MALFORMED_PACKET) Fvio.reset();
}

void TMySqlNet::VioRead(void* Buffer, int32_t Count) {
  if (!Fvio) throw EMySqlException(CR_SERVER_GONE_ERROR);
  if (Count <= 0) return;
  if (Fvio->Read(static_cast<uint8_t*>(Buffer), 0, Count) != Count)
    throw EMySqlException(CR_SERVER_LOST, Fvio->LastError());
}

void TMySqlNet::VioWrite(const void* Buffer, int32_t Count) {
  if (!Fvio) throw EMySqlException(CR_SERVER_GONE_ERROR);
  if (Count <= 0) return;
  if (Fvio->Write(static_cast<const uint8_t*>(Buffer), 0, Count) != Count) {
    const EMySqlException e(CR_SERVER_LOST, Fvio->LastError());
    DropVio(e);
    throw e;
  }
}

// ---------------------------------------------------------------------------
// Buffers
// ---------------------------------------------------------------------------

std::span<const uint8_t> TMySqlNet::GetRow() const noexcept {
  const MemoryStream& s = Cur();
  return {s.GetBuffer().data(), static_cast<size_t>(s.Length())};
}

TMyPacketReader TMySqlNet::Reader() const noexcept {
  const MemoryStream& s = Cur();
  return TMyPacketReader(s.GetBuffer().data(), s.Length(), s.Position());
}

void TMySqlNet::SetRowCount(int32_t Value) {
  if (Value < 1) throw ArgumentException();
  // Buffers past the ring are kept for the next column definitions, as long
  // as they are few and small; the others are freed.
  const size_t kept = std::max(static_cast<size_t>(Value), static_cast<size_t>(MyKeptRowBuffers));
  if (FRows.size() > kept) FRows.erase(FRows.begin() + static_cast<std::ptrdiff_t>(kept), FRows.end());
  for (size_t i = static_cast<size_t>(Value); i < FRows.size(); ++i)
    if (FRows[i].Capacity() > MyKeptRowBufferSize) FRows[i] = MemoryStream(0);
  while (FRows.size() < static_cast<size_t>(Value)) FRows.emplace_back(0);
  FRowCount = Value;
  FRowNo = 0;
  FReceivedRowCount = 0;
  FFirstPacket = true;
}

std::span<const uint8_t> TMySqlNet::GetRows(int32_t Index) const {
  if (Index < 0 || Index >= GetRowCount() || Index >= FReceivedRowCount)
    throw ArgumentException(SInvalidRecordNumber);
  const MemoryStream& s = FRows[static_cast<size_t>(Index)];
  return {s.GetBuffer().data(), static_cast<size_t>(s.Length())};
}

void TMySqlNet::Clear() {
  SetRowCount(1);
  Cur().SetLength(MyHeaderSize);
  Cur().SetPosition(MyHeaderSize);
}

void TMySqlNet::NewCommand() {
  FPacketNumber = 0;
  FComprPacketNumber = 0;
  Clear();
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

void TMySqlNet::WriteRaw(const void* Data, int32_t Count) {
  Cur().Write(Data, 0, Count);
}

void TMySqlNet::WriteByte(uint8_t Value) {
  Cur().WriteByte(Value);
}

void TMySqlNet::WriteInt16(int32_t Value) {
  const uint8_t b[2] = {static_cast<uint8_t>(Value), static_cast<uint8_t>(Value >> 8)};
  WriteRaw(b, 2);
}

void TMySqlNet::WriteInt24(int32_t Value) {
  uint8_t b[3];
  PutInt24(b, Value);
  WriteRaw(b, 3);
}

void TMySqlNet::WriteInt32(int32_t Value) {
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(static_cast<uint32_t>(Value) >> (8 * i));
  WriteRaw(b, 4);
}

void TMySqlNet::WriteInt64(int64_t Value) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(static_cast<uint64_t>(Value) >> (8 * i));
  WriteRaw(b, 8);
}

void TMySqlNet::WriteDouble(double Value) {
  int64_t bits;
  std::memcpy(&bits, &Value, sizeof bits);
  WriteInt64(bits);
}

void TMySqlNet::WriteString(std::string_view Value) {
  WriteRaw(Value.data(), static_cast<int32_t>(Value.size()));
  WriteByte(0);
}

void TMySqlNet::WriteString(std::u16string_view Value) {
  WriteString(std::string_view(UnicodeToAnsi(Value)));
}

void TMySqlNet::WriteBytes(const TBytes& Value) {
  WriteRaw(Value.data(), static_cast<int32_t>(Value.size()));
}

void TMySqlNet::WriteBytes(const void* Buffer, int32_t Offset, int32_t Count) {
  WriteRaw(static_cast<const uint8_t*>(Buffer) + Offset, Count);
}

void TMySqlNet::WriteFieldLength(int64_t Value) {
  uint8_t b[9];
  WriteRaw(b, EncodeFieldLength(static_cast<uint64_t>(Value), b));
}

void TMySqlNet::Fill(uint8_t Value, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i) WriteByte(Value);
}

void TMySqlNet::WriteOrSendBytes(const void* Buffer, int32_t Offset, int32_t Count) {
  const uint8_t* src = static_cast<const uint8_t*>(Buffer) + Offset;
  int32_t remaining = Count;
  if (GetLength() - MyHeaderSize >= MyMaxChunk) {
    // The buffer alone already needs splitting.
    WriteRaw(src, remaining);
    SendLarge();
    return;
  }
  // As much of the argument as fits below the row buffer size.
  auto fitting = [this](int32_t wanted) {
    return std::max(0, std::min(wanted, MyRowBufferSize - GetLength()));
  };
  bool split = false;
  while (GetLength() - MyHeaderSize + static_cast<int64_t>(remaining) >= MyMaxChunk) {
    // One full packet: what the buffer holds, then this chunk of the argument.
    const int32_t chunk = MyMaxChunk - (GetLength() - MyHeaderSize);
    const int32_t fit = fitting(chunk);
    WriteRaw(src, fit);
    WriteHeader(MyMaxChunk);
    RealSend(Cur().GetBuffer().data(), 0, GetLength());
    RealSend(src, fit, chunk - fit);
    Clear();
    src += chunk;
    remaining -= chunk;
    split = true;
  }
  if (split && remaining == 0) {
    // A payload of a multiple of the chunk size ends with an empty packet.
    SendEmpty();
    return;
  }
  const int32_t fit = fitting(remaining);
  WriteRaw(src, fit);
  if (fit == remaining) return;
  WriteHeader(GetLength() - MyHeaderSize + remaining - fit);
  RealSend(Cur().GetBuffer().data(), 0, GetLength());
  Clear();
  RealSend(src, fit, remaining - fit);
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

template <class F>
auto TMySqlNet::ReadWith(F Read) {
  MemoryStream& s = Cur();
  TMyPacketReader r(s.GetBuffer().data(), s.Length(), s.Position());
  auto v = Read(r);
  s.SetPosition(r.Position());
  return v;
}

uint8_t TMySqlNet::ReadByte() {
  return ReadWith([](TMyPacketReader& r) { return r.ReadByte(); });
}
int16_t TMySqlNet::ReadInt16() {
  return ReadWith([](TMyPacketReader& r) { return r.ReadInt16(); });
}
uint16_t TMySqlNet::ReadUInt16() {
  return ReadWith([](TMyPacketReader& r) { return r.ReadUInt16(); });
}
int32_t TMySqlNet::ReadInt24() {
  return ReadWith([](TMyPacketReader& r) { return r.ReadInt24(); });
}
int32_t TMySqlNet::ReadInt32() {
  return ReadWith([](TMyPacketReader& r) { return r.ReadInt32(); });
}
int64_t TMySqlNet::ReadInt64() {
  return ReadWith([](TMyPacketReader& r) { return r.ReadInt64(); });
}
double TMySqlNet::ReadDouble() {
  return ReadWith([](TMyPacketReader& r) { return r.ReadDouble(); });
}
void TMySqlNet::ReadBytes(TBytes& Dest, int32_t Offset, int32_t Count) {
  ReadWith([&](TMyPacketReader& r) {
    r.ReadBytes(Dest, Offset, Count);
    return 0;
  });
}
std::string TMySqlNet::ReadString(int32_t Count) {
  return ReadWith([Count](TMyPacketReader& r) { return r.ReadString(Count); });
}
std::string TMySqlNet::ReadString() {
  return ReadWith([](TMyPacketReader& r) { return r.ReadString(); });
}
int64_t TMySqlNet::ReadFieldLength() {
  return ReadWith([](TMyPacketReader& r) { return r.ReadFieldLength(); });
}

TMyPacketType TMySqlNet::GetPacketType(bool ConnectionPhase) const noexcept {
  return ::nx::GetPacketType(GetRow(), ConnectionPhase);
}

void TMySqlNet::ReadError() {
  TMyPacketReader r = Reader();
  TMyServerError e;
  try {
    if (!DecodeErrorPacket(r, FIsUTF8 && !FSkipUTF8Check, e)) return;
  } catch (const ArgumentException&) {
    // An error packet too short for its number.
    throw EMySqlException(CR_MALFORMED_PACKET);
  }
  SetPosition(r.Position());
  throw EMySqlException(e.Code, e.Text, true);
}

// ---------------------------------------------------------------------------
// Sending
// ---------------------------------------------------------------------------

void TMySqlNet::WriteHeader(int32_t Length) {
  MemoryStream& s = Cur();
  if (s.Length() < MyHeaderSize) s.SetLength(MyHeaderSize);
  uint8_t* p = s.GetBuffer().data();
  PutInt24(p, Length);
  p[3] = FPacketNumber++;
}

void TMySqlNet::Send() {
  if (GetLength() - MyHeaderSize >= MyMaxChunk) SendLarge();
  const int32_t payload = GetLength() - MyHeaderSize;
  if (payload <= 0) return;
  WriteHeader(payload);
  RealSend(Cur().GetBuffer().data(), 0, GetLength());
  Clear();
}

void TMySqlNet::SendLarge() {
  const uint8_t* p = Cur().GetBuffer().data();
  const TBytes payload(p + MyHeaderSize, p + GetLength());
  Clear();
  WriteOrSendBytes(payload.data(), 0, static_cast<int32_t>(payload.size()));
}

void TMySqlNet::SendEmpty() {
  if (GetLength() != MyHeaderSize) return;
  WriteHeader(0);
  RealSend(Cur().GetBuffer().data(), 0, MyHeaderSize);
}

void TMySqlNet::RealSend(const void* Buffer, int32_t Offset, int32_t Count) {
  const uint8_t* src = static_cast<const uint8_t*>(Buffer) + Offset;
  if (!FCompress) {
    VioWrite(src, Count);
    return;
  }
  int32_t frameLen = Count;
  int32_t uncompressedLen = 0;
  if (Count > MyCompressThreshold) {
    CheckZLib();
    const int32_t capacity = Count + Count / 5 + 12;
    FFrameBuffer.resize(static_cast<size_t>(CompHeaderSize + capacity));
    int32_t destLen = capacity;
    try {
      DoCompress(FFrameBuffer.data() + CompHeaderSize, destLen, src, Count);
      // A frame's length field has 3 bytes: a deflated form that does not
      // fit goes out as it is.
      if (destLen <= MyMaxChunk) {
        frameLen = destLen;
        uncompressedLen = Count;
      }
    } catch (const EZLibError&) {
      // Sent as it is.
    }
  }
  if (uncompressedLen == 0) {
    FFrameBuffer.resize(static_cast<size_t>(CompHeaderSize + Count));
    if (Count > 0) std::memcpy(FFrameBuffer.data() + CompHeaderSize, src, static_cast<size_t>(Count));
  }
  uint8_t* h = FFrameBuffer.data();
  PutInt24(h, frameLen);
  h[3] = FComprPacketNumber++;
  PutInt24(h + MyHeaderSize, uncompressedLen);
  VioWrite(h, CompHeaderSize + frameLen);
  // The peer numbers its reply after the last frame it read.
  FPacketNumber = FComprPacketNumber;
}

// ---------------------------------------------------------------------------
// Receiving
// ---------------------------------------------------------------------------

int32_t TMySqlNet::ReceiveHeader() {
  RealReceive(FHeader, 0, MyHeaderSize);
  if (FCompress) return FHeader[0] | (FHeader[1] << 8) | (FHeader[2] << 16);
  const int32_t len = DecodePacketHeader(FHeader, FPacketNumber);
  ++FPacketNumber;
  FComprPacketNumber = FPacketNumber;
  return len;
}

void TMySqlNet::RealReceive(void* Buffer, int32_t Offset, int32_t Count) {
  uint8_t* dst = static_cast<uint8_t*>(Buffer) + Offset;
  if (!FCompress) {
    VioRead(dst, Count);
    return;
  }
  int32_t wanted = Count;
  for (;;) {
    const int32_t n = FCompressBuffer.Read(dst, 0, wanted);
    dst += n;
    wanted -= n;
    if (wanted <= 0) return;
    ReceiveCompressed();
  }
}

void TMySqlNet::ReceiveCompressed() {
  // One frame. Frames are not packets: the packets inside them carry their
  // own lengths and continuations, which the reader of packets follows, so
  // a reply may end with a full frame.
  MemoryStream& s = FCompressBuffer;
  s.SetLength(0);
  s.SetPosition(0);
  VioRead(FCompressHeader, CompHeaderSize);
  const TMyCompHeader h = DecodeCompHeader(FCompressHeader, FPacketNumber);
  ++FPacketNumber;
  FComprPacketNumber = FPacketNumber;
  if (h.UncompressedLength == 0) {
    s.SetLength(h.Length);
    VioRead(s.GetBuffer().data(), h.Length);
  } else {
    FFrameBuffer.resize(static_cast<size_t>(h.Length));
    VioRead(FFrameBuffer.data(), h.Length);
    s.SetLength(h.UncompressedLength);
    InflateFrame(FFrameBuffer.data(), h.Length, s.GetBuffer().data(), h.UncompressedLength);
  }
  s.SetPosition(0);
}

uint8_t* TMySqlNet::GrowPayload(MemoryStream& Stream, int32_t Count) {
  const int64_t old = Stream.Length();
  const int64_t needed = old + Count;
  if (needed > FMaxPacketSize) throw EMySqlException(CR_NET_PACKET_TOO_LARGE);
  TBytes& buffer = Stream.GetBuffer();
  if (needed > static_cast<int64_t>(buffer.size())) {
    // Grown by half, but never past the limit: the memory a reply takes
    // stays within it.
    const int64_t grown = static_cast<int64_t>(buffer.size()) * 3 / 2;
    const size_t capacity =
        static_cast<size_t>(std::min<int64_t>(std::max(needed, grown), FMaxPacketSize));
    TBytes larger;
    larger.reserve(capacity);
    larger.assign(buffer.begin(), buffer.begin() + old);
    larger.resize(capacity);
    buffer.swap(larger);
  }
  Stream.SetLength(static_cast<int32_t>(needed));
  return buffer.data() + old;
}

void TMySqlNet::AppendPayload(MemoryStream& Stream, int32_t Count) {
  RealReceive(GrowPayload(Stream, Count), 0, Count);
}

void TMySqlNet::ReceiveRow() {
  try {
    DoReceiveRow();
  } catch (const EMySqlException& e) {
    DropVio(e);
    throw;
  }
}

void TMySqlNet::DoReceiveRow() {
  if (FFirstPacket) {
    FFirstPacket = false;
  } else if (++FRowNo >= GetRowCount()) {
    FRowNo = 0;
    FReceivedRowCount = 0;
  }
  MemoryStream& s = Cur();
  s.SetLength(0);
  s.SetPosition(0);
  if (!CopyBufferedPacket(s)) {
    int32_t len;
    do {
      len = ReceiveHeader();
      AppendPayload(s, len);
    } while (len == MyMaxChunk);
  }
  s.SetPosition(0);
  if (s.Length() > 0 && s.GetBuffer()[0] == 255) ReadError();
  ++FReceivedRowCount;
}

bool TMySqlNet::CopyBufferedPacket(MemoryStream& Stream) {
  if (FCompress || !Fvio) return false;
  // Replies mostly wait whole in the read buffer already: copied from
  // there without a call. A packet in the wrong order, one that continues,
  // one beyond the limit or one not yet all there takes the way that
  // reads, which raises what it finds.
  const uint8_t* h = Fvio->PeekBuffered(MyHeaderSize);
  if (h == nullptr || h[3] != FPacketNumber) return false;
  const int32_t len = h[0] | (h[1] << 8) | (h[2] << 16);
  if (len >= MyMaxChunk || len > FMaxPacketSize) return false;
  const uint8_t* p = Fvio->PeekBuffered(MyHeaderSize + len);
  if (p == nullptr) return false;
  // Room the buffer has is written at once (not zeroed first).
  if (len <= Stream.Capacity())
    Stream.Write(p, MyHeaderSize, len);
  else
    std::memcpy(GrowPayload(Stream, len), p + MyHeaderSize, static_cast<size_t>(len));
  Fvio->Consume(MyHeaderSize + len);
  ++FPacketNumber;
  FComprPacketNumber = FPacketNumber;
  return true;
}

std::span<const uint8_t> TMySqlNet::ReceiveRowInPlace() {
  if (!FCompress && Fvio && FRowCount == 1) {
    // A transport that delivers nothing more fails here as VioRead would
    // (not a second wait of the time-out below).
    auto lost = [this] {
      const EMySqlException e(CR_SERVER_LOST, Fvio->LastError());
      DropVio(e);
      throw e;
    };
    // Rows mostly wait in the read buffer already: looked at there without
    // a call.
    const uint8_t* h = Fvio->PeekBuffered(MyHeaderSize);
    if (h == nullptr && (h = Fvio->Peek(MyHeaderSize)) == nullptr) lost();
    if (h[3] == FPacketNumber) {
      const int32_t len = h[0] | (h[1] << 8) | (h[2] << 16);
      if (len > 0 && len <= VioBufferSize - MyHeaderSize && len <= FMaxPacketSize) {
        const uint8_t* p = Fvio->PeekBuffered(MyHeaderSize + len);
        if (p == nullptr && (p = Fvio->Peek(MyHeaderSize + len)) == nullptr) lost();
        // Error and end-of-data packets are kept in the ring (below).
        if (p[MyHeaderSize] != 255 && !(p[MyHeaderSize] == 254 && len <= 8)) {
          Fvio->Consume(MyHeaderSize + len);
          ++FPacketNumber;
          FComprPacketNumber = FPacketNumber;
          FFirstPacket = false;
          FRowNo = 0;
          FReceivedRowCount = 0;
          // The ring's buffer holds no row now (it is emptied once, not at
          // every row read in place).
          MemoryStream& s = Cur();
          if (s.Length() != 0 || s.Position() != 0) {
            s.SetLength(0);
            s.SetPosition(0);
          }
          return {p + MyHeaderSize, static_cast<size_t>(len)};
        }
      }
    }
  }
  // Whatever the read-ahead could not show whole takes the buffered way,
  // which raises what it finds.
  ReceiveRow();
  return GetRow();
}

int32_t TMySqlNet::SkipRow(uint8_t& FirstByte) {
  try {
    return DoSkipRow(FirstByte);
  } catch (const EMySqlException& e) {
    DropVio(e);
    throw;
  }
}

int32_t TMySqlNet::DoSkipRow(uint8_t& FirstByte) {
  if (FSkipBuffer.empty()) FSkipBuffer.resize(SkipPieceSize);
  FirstByte = 0;
  bool first = true;
  int32_t len;
  do {
    len = ReceiveHeader();
    for (int32_t rest = len; rest > 0;) {
      const int32_t n = std::min(rest, SkipPieceSize);
      RealReceive(FSkipBuffer.data(), 0, n);
      if (first) {
        FirstByte = FSkipBuffer[0];
        if (FirstByte == 255) {
          MemoryStream& s = Cur();
          s.SetLength(0);
          s.SetPosition(0);
          s.Write(FSkipBuffer.data(), 0, n);
          s.SetPosition(0);
          ReadError();
        }
      }
      first = false;
      rest -= n;
    }
    first = false;
  } while (len == MyMaxChunk);
  return len;
}

}  // namespace nx
