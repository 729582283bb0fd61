// Direct result sets: the column definitions, rows and end-of-data packet
// that follow a result set header. Rows are decoded in place: each column's
// NULL flag, offset and length in the row payload go into a TMySqlBind; the
// bytes stay in the packet layer's buffer until the next packet is received
// into the same ring buffer. Rows are text rows, or binary rows when
// FIsPrepared is set (the rows of a prepared statement).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/CLRClasses.h"
#include "mysql/client/MyCall.h"

namespace nx {

class TMySqlSession;

// An end-of-data packet: first byte 254 and at most 8 bytes.
inline bool IsEofPacket(std::span<const uint8_t> Payload) noexcept {
  return !Payload.empty() && Payload.size() <= 8 && Payload[0] == 254;
}

// Decodes a text row into Binds (one item per column) and returns the bytes
// it used. The length prefix 255, a row that ends before its columns or a
// value that passes the end raise 2027 "Malformed packet". (A result row
// must be used up: bytes after its last column are more values than
// columns.)
size_t DecodeTextRow(std::span<const uint8_t> Payload, TMySqlBinds& Binds);

// Decodes a binary row (the format of prepared statements) into Binds: the
// NULL bitmap, then each non-NULL value, sized by its column's server type
// in Fields. A row too short for its bitmap or values, the length prefix
// 255, bytes after the last value, and a date or time whose length is none
// of the protocol's (date, date-time, time-stamp: 0, 4, 7, 11; time: 0, 8,
// 12) raise 2027.
void DecodeBinaryRow(std::span<const uint8_t> Payload, const TMySqlFieldInfos& Fields,
                     TMySqlBinds& Binds);

// The size of a column's values in binary rows: its bytes for the types of
// a fixed size, else 0 (a length-prefixed value), or BinaryDateWidth /
// BinaryTimeWidth for a length-prefixed date or time, whose length must be
// one of the protocol's.
inline constexpr int8_t BinaryDateWidth = -1;
inline constexpr int8_t BinaryTimeWidth = -2;
int8_t BinaryWidth(TMySqlFieldType Type) noexcept;

// DecodeBinaryRow over the columns' BinaryWidth values, with the same
// checks.
void DecodeBinaryRow(std::span<const uint8_t> Payload, std::span<const int8_t> Widths,
                     TMySqlBinds& Binds);

// Checks a row that is read away unused exactly as a fetched one would be
// decoded: a text row (Binary false) or a binary row of columns of Types;
// anything malformed raises 2027. Scratch holds the decoded places (resized
// to the columns).
void CheckRow(std::span<const uint8_t> Payload, const std::vector<TMySqlFieldType>& Types,
              bool Binary, TMySqlBinds& Scratch);

// Decodes a column definition: seven length-encoded strings with protocol
// 4.1, else five (LongFlag: two bytes of column flags). A definition too
// short for its fields raises 2027.
TMySqlFieldInfo DecodeFieldInfo(std::span<const uint8_t> Payload, bool Protocol41, bool LongFlag);
// The same with the caller's binds for the fields (one set for all the
// definitions of a result).
TMySqlFieldInfo DecodeFieldInfo(std::span<const uint8_t> Payload, bool Protocol41, bool LongFlag,
                                TMySqlBinds& Binds);

class TMySqlResultSet {
 public:
  // Columns from the session's pending result.
  explicit TMySqlResultSet(TMySqlSession* Session);
  TMySqlResultSet(TMySqlSession* Session, TMySqlFieldInfos Fields, int32_t Count);
  virtual ~TMySqlResultSet();
  TMySqlResultSet(const TMySqlResultSet&) = delete;
  TMySqlResultSet& operator=(const TMySqlResultSet&) = delete;

  // Reads Count column definitions and the end-of-data packet.
  void ReadFieldsInfo(TMySqlFieldInfos& Fields, int32_t Count);
  // Reads exactly Count packets into the packet layer's ring, then the
  // end-of-data packet; another number of packets raises 2000.
  void ReceiveRows(int32_t Count);
  // Warning count and server status of the end-of-data packet in the
  // current buffer into the session.
  void ReadStatus();
  // Decodes a text row into Binds; 2028 without binds.
  void FetchFields(std::span<const uint8_t> Payload, TMySqlBinds* Binds);
  // Reads the next row into the binds: true with a row, false at the end
  // of the rows (then the session is ready again).
  bool Fetch(TMySqlBinds*& Binds);
  // Decodes the packet held in buffer Index of the packet layer's ring.
  void ReadRow(TMySqlBinds*& Binds, int32_t Index);
  // Reads Count definitions and the end-of-data packet and drops them.
  void SkipRows(int32_t Count);
  // Forgets row and columns, drains what is left of the result and
  // detaches from the session.
  void ClearBuffer();
  // The current row's bytes, remembered until ClearGCHandleData.
  uint8_t* GCHandleData();
  void ClearGCHandleData() noexcept { FGCHandleData = nullptr; }

  int32_t ffieldCount = 0;
  uint8_t* frowBuffer = nullptr;
  TMySqlFieldInfos ffields;
  TMySqlSession* fsession = nullptr;
  bool feof = false;
  std::unique_ptr<TMySqlBinds> FBinds;
  bool FIsPrepared = false;
  uint8_t* FGCHandleData = nullptr;

 private:
  // BinaryWidth of each column of ffields, made at the first binary row.
  std::vector<int8_t> FBinaryWidths;
  // Decodes a row payload (text or binary) into FBinds.
  void Decode(std::span<const uint8_t> Row);
};

}  // namespace nx
