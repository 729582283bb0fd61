// The packet layer of the Direct protocol engine: MySQL client/server
// packets over one byte-stream transport, with sequence numbers, payloads of
// 16 MiB and more split and joined, optional compressed framing, a small
// ring of receive buffers, typed little-endian reads and writes,
// length-encoded integers, packet types and server error packets.
//
// Bytes and I/O are kept apart: TMyPacketReader and the free functions below
// decode and encode over plain byte ranges and never read past them; the
// TMySqlNet object owns the buffers and the transport and calls them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/CLRClasses.h"

namespace nx {

class TNxVio;
class EMySqlException;

// ---------------------------------------------------------------------------
// Constants of the wire format
// ---------------------------------------------------------------------------
constexpr int32_t MyHeaderSize = 4;           // plain packet header
constexpr int32_t MyCompHeaderExtra = 3;      // compressed headers are 7 bytes
constexpr int32_t MyMaxChunk = 0xFFFFFF;      // largest payload of one packet
constexpr int32_t MyRowBufferSize = 8192;     // what a packet buffers before streaming
// Buffers of a ring that shrinks are kept for the next one (the column
// definitions of every result), up to this many, of at most this size.
constexpr int32_t MyKeptRowBuffers = 64;
constexpr int32_t MyKeptRowBufferSize = 1024;
constexpr int32_t MyMaxPacket = 0x40000000;   // announced in the handshake response
constexpr int32_t MyCompressThreshold = 50;   // longer frames are deflated
constexpr int64_t MyNullLength = -1;          // ReadFieldLength of SQL NULL

inline constexpr const char* SInvalidRecordNumber = "Invalid record number";
inline constexpr const char* SPacketsOutOfOrder =
    "ReceiveHeader: Net packets out of order: received[%d], expected[%d]";
inline constexpr const char* SCompPacketsOutOfOrder =
    "ReceiveCompHeader: Net packets out of order: received[%d], expected[%d]";

// ---------------------------------------------------------------------------
// Decoding over a byte range
// ---------------------------------------------------------------------------

// Reads little-endian values from a payload. Every read is checked against
// the payload's length: one that would pass it raises ArgumentException
// (empty message) and leaves the position unchanged.
class TMyPacketReader {
 public:
  TMyPacketReader(const uint8_t* Data, int32_t Length, int32_t Position = 0);
  explicit TMyPacketReader(std::span<const uint8_t> Payload, int32_t Position = 0)
      : TMyPacketReader(Payload.data(), static_cast<int32_t>(Payload.size()), Position) {}

  int32_t Position() const noexcept { return FPosition; }
  int32_t Length() const noexcept { return FLength; }
  int32_t Remaining() const noexcept { return FLength - FPosition; }
  bool Eof() const noexcept { return FPosition >= FLength; }
  const uint8_t* Data() const noexcept { return FData; }

  uint8_t ReadByte();
  int16_t ReadInt16();
  uint16_t ReadUInt16();
  int32_t ReadInt24();  // unsigned 24 bits
  int32_t ReadInt32();
  int64_t ReadInt64();
  double ReadDouble();
  void ReadBytes(void* Dest, int32_t Count);
  void ReadBytes(TBytes& Dest, int32_t Offset, int32_t Count);
  void Skip(int32_t Count);
  // The next Count bytes as 8-bit text.
  std::string ReadString(int32_t Count);
  // The bytes up to the next zero byte, which is consumed; without one, the
  // rest of the payload.
  std::string ReadString();
  // Length-encoded integer; MyNullLength for the NULL marker 251. The byte
  // 255 and an 8-byte value beyond the signed range raise
  // ArgumentException.
  int64_t ReadFieldLength();
  // A length-encoded string (NULL reads as empty).
  std::string ReadFieldString();

 private:
  // Raises ArgumentException unless Count more bytes are there.
  void Need(int64_t Count) const;

  const uint8_t* FData;
  int32_t FLength;
  int32_t FPosition;
};

// Length-encoded integer (values up to 250 in one byte, 252 + 2 bytes up to
// 65535, 253 + 3 bytes up to 16,777,215, else 254 + 8 bytes) into Dest,
// which holds 9 bytes; returns the bytes written.
int32_t EncodeFieldLength(uint64_t Value, uint8_t* Dest) noexcept;

enum TMyPacketType : uint8_t {
  ptOK,
  ptERR,
  ptEOF,
  ptAuthSwitchResponse,  // the server asks to switch the authentication plug-in
  ptAuthMoreData,
  ptOldAuthSwitchRequest,
  ptUnknown,
};

// The type of a payload by its first byte and length; an empty payload is
// ptUnknown.
TMyPacketType GetPacketType(std::span<const uint8_t> Payload, bool ConnectionPhase) noexcept;

// A server error packet: number and text (the SQL state is not kept).
struct TMyServerError {
  int32_t Code = 0;
  std::string Text;  // in the ANSI code page
};
// Decodes an error packet from the reader's position; false (nothing read)
// when the next byte is not 255. The text is read as UTF-8 when IsUTF8,
// else as bytes of the ANSI code page.
bool DecodeErrorPacket(TMyPacketReader& Reader, bool IsUTF8, TMyServerError& Error);

// Plain header: payload length; raises error 1156 when the sequence number
// is not Expected.
int32_t DecodePacketHeader(const uint8_t* Header, uint8_t Expected);
// Compressed frame header: frame payload length and length before
// deflating (0: sent as is); raises error 1156 when the sequence number is
// not Expected.
struct TMyCompHeader {
  int32_t Length;
  int32_t UncompressedLength;
};
TMyCompHeader DecodeCompHeader(const uint8_t* Header, uint8_t Expected);

// Inflates a compressed frame payload into exactly UncompressedLength bytes
// at Dest; a payload that does not inflate to exactly that raises error
// 1157 (empty text). Without the uncompressor hook: "Uncompressor function
// is not linked".
void InflateFrame(const uint8_t* Payload, int32_t Length, uint8_t* Dest,
                  int32_t UncompressedLength);

// ---------------------------------------------------------------------------
// The packet layer
// ---------------------------------------------------------------------------
class TMySqlNet {
 public:
  TMySqlNet();
  ~TMySqlNet();
  TMySqlNet(const TMySqlNet&) = delete;
  TMySqlNet& operator=(const TMySqlNet&) = delete;

  // Takes ownership of the transport (the previous one is freed).
  void SetVio(std::unique_ptr<TNxVio> Vio);
  TNxVio* GetVio() const noexcept { return Fvio.get(); }
  // Empties the buffers and frees the transport.
  void Close();

  // Server error texts are UTF-8 unless SkipUTF8Check is set.
  bool FIsUTF8 = false;
  bool FSkipUTF8Check = false;
  // Compressed framing, switched on after authentication.
  bool FCompress = false;
  // Largest payload that continuation packets may join into; a header that
  // would pass it raises error 2020 before anything more is read or
  // allocated, and a packet's buffer never grows beyond it.
  int32_t FMaxPacketSize = MyMaxPacket;

  // The current buffer: the payload of the last packet received, or the
  // packet being built (header room included).
  std::span<const uint8_t> GetRow() const noexcept;
  int32_t GetLength() const noexcept { return Cur().Length(); }
  void SetLength(int32_t Value) { Cur().SetLength(Value); }
  int32_t GetPosition() const noexcept { return Cur().Position(); }
  void SetPosition(int32_t Value) { Cur().SetPosition(Value); }
  // A reader over the current payload at the current position.
  TMyPacketReader Reader() const noexcept;

  // The ring of receive buffers.
  int32_t GetRowCount() const noexcept { return FRowCount; }
  void SetRowCount(int32_t Value);
  // The payload of buffer Index of the ring; raises ArgumentException
  // "Invalid record number" unless it holds a received packet.
  std::span<const uint8_t> GetRows(int32_t Index) const;
  int32_t ReceivedRowCount() const noexcept { return FReceivedRowCount; }
  // The end-of-data packet is not a row.
  void SetEof() noexcept { --FReceivedRowCount; }

  // One buffer, emptied but for the header room.
  void Clear();
  // Start of a command: sequence numbers 0, then Clear.
  void NewCommand();

  // Writing at the current position.
  void WriteByte(uint8_t Value);
  void WriteBool(bool Value) { WriteByte(Value ? 1 : 0); }
  void WriteInt16(int32_t Value);
  void WriteInt24(int32_t Value);
  void WriteInt32(int32_t Value);
  void WriteInt64(int64_t Value);
  void WriteDouble(double Value);
  // 8-bit text and a zero byte; the UTF-16 form converts to the ANSI code
  // page first.
  void WriteString(std::string_view Value);
  void WriteString(std::u16string_view Value);
  void WriteBytes(const TBytes& Value);
  void WriteBytes(const void* Buffer, int32_t Offset, int32_t Count);
  void WriteFieldLength(int64_t Value);
  void Fill(uint8_t Value, int32_t Count);
  // The bytes of a large argument: buffered up to the row buffer size, then
  // streamed from the caller's memory, split into packets as needed. Once
  // streaming starts the packet's length is sent, so the argument must be
  // the packet's last bytes, given in one call (the text of a query, the
  // data of one long data packet); values followed by others go to the
  // buffer with WriteBytes.
  void WriteOrSendBytes(const void* Buffer, int32_t Offset, int32_t Count);

  // Reading from the current payload (see TMyPacketReader).
  uint8_t ReadByte();
  int16_t ReadInt16();
  uint16_t ReadUInt16();
  int32_t ReadInt24();
  int32_t ReadInt32();
  int64_t ReadInt64();
  double ReadDouble();
  void ReadBytes(TBytes& Dest, int32_t Offset, int32_t Count);
  std::string ReadString(int32_t Count);
  std::string ReadString();
  int64_t ReadFieldLength();

  // Sending and receiving.
  void WriteHeader(int32_t Length);
  // Sends the packet built in the buffer (if it holds more than the header).
  void Send();
  // Sends an empty packet when the buffer holds only the header.
  void SendEmpty();
  void RealSend(const void* Buffer, int32_t Offset, int32_t Count);
  int32_t ReceiveHeader();
  void RealReceive(void* Buffer, int32_t Offset, int32_t Count);
  // Receives the next packet (joined from its continuations) into the next
  // buffer of the ring; a server error packet is raised.
  void ReceiveRow();
  // Receives the next packet for a decoder that reads it in place. A
  // packet that lies whole in the transport's read-ahead (plain framing, a
  // ring of one buffer, a single piece of at most VioBufferSize - 4 bytes)
  // is handed out there without a copy: its bytes stay valid until the next
  // receive, and the ring's buffer no longer holds a packet (GetRow is
  // empty). Any other packet, an error packet and an end-of-data packet go
  // through ReceiveRow, so that GetRow holds them.
  std::span<const uint8_t> ReceiveRowInPlace();
  // Reads and drops the next packet; returns the length of its last piece
  // and its first payload byte. A server error packet is raised.
  int32_t SkipRow(uint8_t& FirstByte);
  // Raises the server error packet at the current position (nothing when
  // the next byte is not 255); one too short for its number raises client
  // error 2027.
  void ReadError();
  TMyPacketType GetPacketType(bool ConnectionPhase) const noexcept;

  uint8_t PacketNumber() const noexcept { return FPacketNumber; }
  uint8_t ComprPacketNumber() const noexcept { return FComprPacketNumber; }

 private:
  MemoryStream& Cur() noexcept { return FRows[static_cast<size_t>(FRowNo)]; }
  const MemoryStream& Cur() const noexcept { return FRows[static_cast<size_t>(FRowNo)]; }
  // Runs a read of the reader over the current payload and moves the
  // buffer's position past what it consumed.
  template <class F>
  auto ReadWith(F Read);
  void WriteRaw(const void* Data, int32_t Count);
  // Sends a full payload that sits in the buffer, split into packets.
  void SendLarge();
  // Appends Count bytes of the next packet's payload read with
  // RealReceive; raises 2020 beyond FMaxPacketSize.
  void AppendPayload(MemoryStream& Stream, int32_t Count);
  // Lengthens Stream by Count bytes for a payload that follows and returns
  // where they go; raises 2020 beyond FMaxPacketSize.
  uint8_t* GrowPayload(MemoryStream& Stream, int32_t Count);
  // Copies a packet of one piece that waits whole in the transport's
  // read-ahead (plain framing) into Stream; false, with nothing read, when
  // there is none.
  bool CopyBufferedPacket(MemoryStream& Stream);
  void ReceiveCompressed();
  void DoReceiveRow();
  int32_t DoSkipRow(uint8_t& FirstByte);
  // Frees the transport after an error that leaves the stream out of step.
  void DropVio(const EMySqlException& Error) noexcept;
  void VioRead(void* Buffer, int32_t Count);
  void VioWrite(const void* Buffer, int32_t Count);

  std::unique_ptr<TNxVio> Fvio;
  // The ring is the first FRowCount buffers; those after it are spares.
  std::vector<MemoryStream> FRows;
  int32_t FRowCount = 1;
  int32_t FReceivedRowCount = 0;
  int32_t FRowNo = 0;
  bool FFirstPacket = true;
  MemoryStream FCompressBuffer;
  TBytes FSkipBuffer;
  TBytes FFrameBuffer;
  uint8_t FPacketNumber = 0;
  uint8_t FComprPacketNumber = 0;
  uint8_t FHeader[MyHeaderSize] = {};
  uint8_t FCompressHeader[MyHeaderSize + MyCompHeaderExtra] = {};
};

}  // namespace nx
