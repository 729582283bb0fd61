// Decoding and encoding of packets over plain byte ranges.

#include <cstring>

#include "core/MemUtils.h"
#include "mysql/client/MySqlErrors.h"
#include "mysql/client/MySqlNet.h"
#include "platform/ZLib.h"

namespace nx {

// The reader keeps only the pointer, so the bytes must outlive it. A negative Length counts as
// empty, which leaves 0 as the one valid Position; Position equal to Length is accepted and means
// end of payload.
TMyPacketReader::TMyPacketReader(const uint8_t* Data, int32_t Length, int32_t Position)
    : FData(Data), FLength(Length < 0 ? 0 : Length), FPosition(Position) {
  if (FPosition < 0 || FPosition > FLength) throw ArgumentException();
}

// Subtracting keeps the check free of overflow, because FPosition stays between 0 and FLength.
// Count is 64-bit so that a decoded length can be tested before it is narrowed.
void TMyPacketReader::Need(int64_t Count) const {
  if (Count < 0 || Count > static_cast<int64_t>(FLength - FPosition)) throw ArgumentException();
}

uint8_t TMyPacketReader::ReadByte() {
  Need(1);
  return FData[FPosition++];
}

int16_t TMyPacketReader::ReadInt16() {
  return static_cast<int16_t>(ReadUInt16());
}

uint16_t TMyPacketReader::ReadUInt16() {
  Need(2);
  const uint8_t* p = FData + FPosition;
  FPosition += 2;
  // Building the value from single bytes makes it independent of host byte order and alignment:
  // 0x34 0x12 gives 0x1234.
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

int32_t TMyPacketReader::ReadInt24() {
  Need(3);
  const uint8_t* p = FData + FPosition;
  FPosition += 3;
  return p[0] | (p[1] << 8) | (p[2] << 16);
}

int32_t TMyPacketReader::ReadInt32() {
  Need(4);
  const uint8_t* p = FData + FPosition;
  FPosition += 4;
  // The bytes are widened to unsigned first, since shifting a top byte of 0x80 or more by 24 would
  // overflow a signed int.
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) |
                              (static_cast<uint32_t>(p[3]) << 24));
}

int64_t TMyPacketReader::ReadInt64() {
  Need(8);
  uint64_t v = 0;
  // Runs from the last byte down, so that the first byte ends up lowest.
  for (int i = 7; i >= 0; --i) v = (v << 8) | FData[FPosition + i];
  FPosition += 8;
  return static_cast<int64_t>(v);
}

double TMyPacketReader::ReadDouble() {
  const int64_t bits = ReadInt64();
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

void TMyPacketReader::ReadBytes(void* Dest, int32_t Count) {
  Need(Count);
  if (Count > 0) std::memcpy(Dest, FData + FPosition, static_cast<size_t>(Count));
  FPosition += Count;
}

void TMyPacketReader::ReadBytes(TBytes& Dest, int32_t Offset, int32_t Count) {
  // The sum is taken in 64 bits so that a large Offset plus Count cannot wrap past the check.
  if (Offset < 0 || Count < 0 || static_cast<int64_t>(Offset) + Count > static_cast<int64_t>(Dest.size()))
    throw ArgumentException();
  ReadBytes(Dest.data() + Offset, Count);
}

void TMyPacketReader::Skip(int32_t Count) {
  Need(Count);
  FPosition += Count;
}

std::string TMyPacketReader::ReadString(int32_t Count) {
  Need(Count);
  if (Count == 0) return std::string();
  std::string s(reinterpret_cast<const char*>(FData + FPosition), static_cast<size_t>(Count));
  FPosition += Count;
  return s;
}

std::string TMyPacketReader::ReadString() {
  if (Eof()) return std::string();
  const uint8_t* start = FData + FPosition;
  const auto* zero = static_cast<const uint8_t*>(std::memchr(start, 0, static_cast<size_t>(Remaining())));
  if (zero == nullptr) return ReadString(Remaining());
  std::string s(reinterpret_cast<const char*>(start), static_cast<size_t>(zero - start));
  // The extra 1 steps over the zero byte: "ab", zero, "c" read from 0 returns "ab" and leaves the
  // position at 3.
  FPosition += static_cast<int32_t>(zero - start) + 1;
  return s;
}

// The marker is only peeked at until the whole value is known to be there, so a truncated one
// leaves the position on the marker. The bytes 252, 0x2C, 0x01 give 300 and advance by 3.
int64_t TMyPacketReader::ReadFieldLength() {
  Need(1);
  const uint8_t first = FData[FPosition];
  switch (first) {
    case 251:
      ++FPosition;
      return MyNullLength;
    case 252:
      Need(3);
      ++FPosition;
      return ReadUInt16();
    case 253:
      Need(4);
      ++FPosition;
      return ReadInt24();
    case 254:
      // Marker plus eight bytes. The byte at offset 8 is the most significant; with its top bit
      // set the result would be negative, and eight 0xFF bytes would pass for MyNullLength.
      Need(9);
      // A length or count beyond the signed range is not a real one.
      if (FData[FPosition + 8] & 0x80) throw ArgumentException();
      ++FPosition;
      return ReadInt64();
    case 255:
      throw ArgumentException();
    default:
      ++FPosition;
      return first;
  }
}

std::string TMyPacketReader::ReadFieldString() {
  const int64_t n = ReadFieldLength();
  if (n == MyNullLength) return std::string();
  // Must precede the cast: a length of 0x100000005 would otherwise narrow to 5 and be accepted.
  Need(n);
  return ReadString(static_cast<int32_t>(n));
}

// 251 already takes the 252 form, because as a single byte it would read back as NULL. 300 becomes
// 252, 0x2C, 0x01 and returns 3.
int32_t EncodeFieldLength(uint64_t Value, uint8_t* Dest) noexcept {
  int32_t n;
  if (Value <= 250) {
    Dest[0] = static_cast<uint8_t>(Value);
    return 1;
  }
  if (Value <= 0xFFFF) {
    Dest[0] = 252;
    n = 2;
  } else if (Value <= 0xFFFFFF) {
    Dest[0] = 253;
    n = 3;
  } else {
    Dest[0] = 254;
    n = 8;
  }
  for (int32_t i = 0; i < n; ++i) Dest[1 + i] = static_cast<uint8_t>(Value >> (8 * i));
  return n + 1;
}

// Only the first byte and the size are looked at, so a row whose first column is an empty string
// also yields ptOK. Callers have to know what kind of packet they expect.
TMyPacketType GetPacketType(std::span<const uint8_t> Payload, bool ConnectionPhase) noexcept {
  if (Payload.empty()) return ptUnknown;
  switch (Payload[0]) {
    case 0:
      return ptOK;
    case 255:
      return ptERR;
    case 1:
      return ptAuthMoreData;
    case 254:
      // Tested before the size rule below, which would take the single byte for ptEOF.
      if (ConnectionPhase && Payload.size() == 1) return ptOldAuthSwitchRequest;
      return Payload.size() < 9 ? ptEOF : ptAuthSwitchResponse;
    default:
      return ptUnknown;
  }
}

bool DecodeErrorPacket(TMyPacketReader& Reader, bool IsUTF8, TMyServerError& Error) {
  if (Reader.Eof() || Reader.Data()[Reader.Position()] != 255) return false;
  // Decoding runs on a copy, so a truncated packet that raises leaves both Reader and Error as
  // they were.
  TMyPacketReader r = Reader;
  r.ReadByte();
  const int32_t code = r.ReadUInt16();
  // Servers of protocol 4.1 and later: "#" and the five-character SQL state.
  if (!r.Eof() && r.Data()[r.Position()] == '#') r.Skip(6);
  std::string text = r.ReadString(r.Remaining());
  if (IsUTF8) {
    const TBytes bytes(text.begin(), text.end());
    // Goes through UTF-16 because Error.Text is kept in the ANSI code page.
    text = UnicodeToAnsi(Encoding::UTF8()->GetWideString(bytes));
  }
  Error.Code = code;
  Error.Text = std::move(text);
  Reader = r;
  return true;
}

namespace {

[[noreturn]] void RaiseOutOfOrder(const char* fmt, uint8_t received, uint8_t expected) {
  throw EMySqlException(ER_NET_PACKETS_OUT_OF_ORDER, Format(fmt, received, expected));
}

int32_t Int24At(const uint8_t* p) noexcept {
  return p[0] | (p[1] << 8) | (p[2] << 16);
}

}  // namespace

// Header must hold 4 bytes: three of length, low byte first, then the sequence number. With
// Expected 1, the bytes 5, 0, 0, 1 return 5.
int32_t DecodePacketHeader(const uint8_t* Header, uint8_t Expected) {
  if (Header[3] != Expected) RaiseOutOfOrder(SPacketsOutOfOrder, Header[3], Expected);
  return Int24At(Header);
}

// Header must hold 7 bytes; the length before deflating follows the sequence number, at offset 4.
TMyCompHeader DecodeCompHeader(const uint8_t* Header, uint8_t Expected) {
  if (Header[3] != Expected) RaiseOutOfOrder(SCompPacketsOutOfOrder, Header[3], Expected);
  return {Int24At(Header), Int24At(Header + 4)};
}

void InflateFrame(const uint8_t* Payload, int32_t Length, uint8_t* Dest,
                  int32_t UncompressedLength) {
  // Stays outside the try block, so its own error reaches the caller instead of turning into 1157.
  CheckZLib();
  // Passed in as the room at Dest and compared afterwards as the number of bytes produced; a frame
  // that inflates to less is caught by that comparison.
  int32_t destLen = UncompressedLength;
  try {
    DoUncompress(Dest, destLen, Payload, Length);
  } catch (const EZLibError&) {
    throw EMySqlException(ER_NET_UNCOMPRESS_ERROR);
  }
  if (destLen != UncompressedLength) throw EMySqlException(ER_NET_UNCOMPRESS_ERROR);
}

}  // namespace nx
