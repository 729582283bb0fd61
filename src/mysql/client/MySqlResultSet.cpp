// Direct result sets: column definitions, text and binary rows.

#include "mysql/client/MySqlResultSet.h"

#include <utility>

#include "mysql/client/MySqlErrors.h"
#include "mysql/client/MySqlNet.h"
#include "mysql/client/MySqlSession.h"

namespace nx {

namespace {

// Turns the packets of a reply into column definitions and rows without copying row values: the
// decoders store each value's offset and length in binds, and only column definitions are copied
// out as strings. ReceiveRows gathers a batch of definitions in the packet ring, after which
// ReadFieldsInfo or SkipRows decodes them and puts the ring back to one buffer. Fetch then takes
// one row at a time and passes it to Decode, which picks the text or binary format. Malformed
// input met while fetching closes the connection, since the next packet boundary is no longer
// known. The session's status and server flags are shared state that decides when the next command
// may start.
[[noreturn]] void Malformed() { throw EMySqlException(CR_MALFORMED_PACKET); }

// Builds a little-endian number from the highest byte down, so the bytes 2C 01 with n = 2 give
// 0x012C = 300. The result holds four bytes, so n must not exceed 4, and the caller must have
// checked that n bytes exist.
uint32_t GetLE(const uint8_t* p, int n) noexcept {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Copies the bytes out, so the result outlives the packet buffer. NULL and a zero length both come
// back as an empty string.
std::string ColumnText(std::span<const uint8_t> Payload, const TMySqlBind& b) {
  if (b.IsNull || b.Length == 0) return std::string();
  return std::string(reinterpret_cast<const char*>(Payload.data()) + b.Offset,
                     static_cast<size_t>(b.Length));
}

// Binds are reused from row to row, so offset and length are cleared too; otherwise a NULL would
// keep the place of an earlier row's value.
void SetNull(TMySqlBind& b) noexcept {
  b.IsNull = true;
  b.Offset = 0;
  b.Length = 0;
}

// Reads the length prefix of a value at Pos into Len; false for the NULL
// marker. The marker 255 is malformed.
bool ReadValueLength(const uint8_t* p, size_t size, size_t& pos, uint64_t& len) {
  // A row that ends where a column should begin is malformed, not a NULL.
  if (pos >= size) Malformed();
  const uint8_t first = p[pos++];
  size_t extra;
  switch (first) {
    // On NULL, pos has already moved past the marker and len is left unset, so callers must not
    // read it.
    case 251:
      return false;
    case 252:
      extra = 2;
      break;
    case 253:
      extra = 3;
      break;
    case 254:
      extra = 8;
      break;
    case 255:
      Malformed();
    default:
      len = first;
      return true;
  }
  // Subtracting from size cannot wrap, because pos is at most size here. Adding extra to pos is
  // left until the bytes are known to exist.
  if (size - pos < extra) Malformed();
  len = 0;
  // The bytes are little-endian and are read from the last to the first: the prefix 252, 2C, 01
  // gives 300 and moves pos three bytes in all.
  for (size_t i = extra; i-- > 0;) len = (len << 8) | p[pos + i];
  pos += extra;
  return true;
}

// Len bytes from Pos, which must lie inside the payload.
void SetValue(TMySqlBind& b, size_t size, size_t& pos, uint64_t len) {
  // Written as a subtraction because len may be any 64-bit number from the wire, and pos + len
  // could wrap around and pass the test.
  if (len > size - pos) Malformed();
  b.IsNull = false;
  b.Offset = static_cast<int32_t>(pos);
  b.Length = static_cast<int32_t>(len);
  pos += static_cast<size_t>(len);
}

}  // namespace

// Leftover bytes are not an error here: the caller compares the returned position with the payload
// size where the row must be used up.
size_t DecodeTextRow(std::span<const uint8_t> Payload, TMySqlBinds& Binds) {
  const uint8_t* const p = Payload.data();
  const size_t size = Payload.size();
  size_t pos = 0;
  TMySqlBind* b = Binds.Items.data();
  TMySqlBind* const end = b + Binds.Items.size();
  for (; b != end; ++b) {
    size_t len;
    // Values below 251 bytes (nearly all) have a one-byte length.
    if (pos < size && (len = p[pos]) < 251) {
      // The length byte itself has been read into len by the condition above; this only steps over
      // it.
      ++pos;
    } else {
      // A copy of the position goes to the reader, so that the loop keeps
      // its own in a register.
      size_t at = pos;
      uint64_t wide;
      const bool isValue = ReadValueLength(p, size, at, wide);
      pos = at;
      if (!isValue) {
        SetNull(*b);
        continue;
      }
      static_assert(sizeof(size_t) >= sizeof(uint64_t));
      len = static_cast<size_t>(wide);
    }
    // Both paths meet here with pos just behind the prefix, so this one check keeps every stored
    // place inside the payload.
    if (len > size - pos) Malformed();
    b->IsNull = false;
    b->Offset = static_cast<int32_t>(pos);
    b->Length = static_cast<int32_t>(len);
    pos += len;
  }
  return pos;
}

// A positive result is a byte count with no prefix on the wire; zero and the negative markers both
// mean that a prefix must be read. DecodeBinaryRowOf relies on that sign, so new markers must stay
// negative.
int8_t BinaryWidth(TMySqlFieldType Type) noexcept {
  switch (Type) {
    case FIELD_TYPE_TINY:
      return 1;
    case FIELD_TYPE_SHORT:
    case FIELD_TYPE_YEAR:
      return 2;
    case FIELD_TYPE_LONG:
    case FIELD_TYPE_FLOAT:
    // A three-byte integer column still travels as four bytes in a binary row.
    case FIELD_TYPE_INT24:
      return 4;
    case FIELD_TYPE_LONGLONG:
    case FIELD_TYPE_DOUBLE:
      return 8;
    case FIELD_TYPE_DATE:
    case FIELD_TYPE_NEWDATE:
    case FIELD_TYPE_DATETIME:
    case FIELD_TYPE_TIMESTAMP:
      return BinaryDateWidth;
    case FIELD_TYPE_TIME:
      return BinaryTimeWidth;
    default:
      return 0;
  }
}

namespace {

// The binary row decoder over any list of column sizes (WidthOf(j): the
// BinaryWidth of column j, for j below the number of binds).
template <class TWidthOf>
void DecodeBinaryRowOf(std::span<const uint8_t> Payload, TWidthOf WidthOf, TMySqlBinds& Binds) {
  const uint8_t* p = Payload.data();
  const size_t size = Payload.size();
  const size_t count = Binds.Items.size();
  // Row marker, then the NULL bitmap, whose first two bits are not used.
  const size_t bitmap = (count + 9) / 8;
  // Ensures that the bitmap reads in the loop stay inside the payload. With 6 columns the bitmap
  // is 15 / 8 = 1 byte; with 7 it is 16 / 8 = 2.
  if (size < 1 + bitmap) Malformed();
  size_t pos = 1 + bitmap;
  TMySqlBind* items = Binds.Items.data();
  for (size_t j = 0; j < count; ++j) {
    TMySqlBind& b = items[j];
    // The two unused bits shift every column: column 6 has bit 8, which is bit 0 of the second
    // bitmap byte, p[2].
    const size_t bit = j + 2;
    if (p[1 + bit / 8] & (1u << (bit % 8))) {
      SetNull(b);
      continue;
    }
    const int8_t width = WidthOf(j);
    uint64_t len;
    if (width > 0) {
      len = static_cast<uint64_t>(width);
    } else {
      // The NULL marker is honoured here as well, even though the bitmap did not flag the column.
      if (!ReadValueLength(p, size, pos, len)) {
        SetNull(b);
        continue;
      }
      // Length 0 is accepted for dates and times and stays a non-NULL value with no bytes.
      if (width == BinaryDateWidth) {
        if (len != 0 && len != 4 && len != 7 && len != 11) Malformed();
      } else if (width == BinaryTimeWidth) {
        if (len != 0 && len != 8 && len != 12) Malformed();
      }
    }
    SetValue(b, size, pos, len);
  }
  if (pos != size) Malformed();
}

}  // namespace

void DecodeBinaryRow(std::span<const uint8_t> Payload, std::span<const int8_t> Widths,
                     TMySqlBinds& Binds) {
  // The decoder asks for a width per bind, so a shorter list would be read past its end. Extra
  // widths are ignored.
  if (Widths.size() < Binds.Items.size()) Malformed();
  DecodeBinaryRowOf(Payload, [&Widths](size_t j) { return Widths[j]; }, Binds);
}

void DecodeBinaryRow(std::span<const uint8_t> Payload, const TMySqlFieldInfos& Fields,
                     TMySqlBinds& Binds) {
  if (Fields.size() < Binds.Items.size()) Malformed();
  DecodeBinaryRowOf(Payload, [&Fields](size_t j) { return BinaryWidth(Fields[j].MyType); },
                    Binds);
}

void CheckRow(std::span<const uint8_t> Payload, const std::vector<TMySqlFieldType>& Types,
              bool Binary, TMySqlBinds& Scratch) {
  // Resized only when the column count differs, so a caller draining many rows with one scratch
  // does not allocate for each.
  if (Scratch.Items.size() != Types.size()) Scratch.Items.resize(Types.size());
  if (Binary) {
    DecodeBinaryRowOf(Payload, [&Types](size_t j) { return BinaryWidth(Types[j]); }, Scratch);
  } else if (DecodeTextRow(Payload, Scratch) != Payload.size()) {
    Malformed();
  }
}

TMySqlFieldInfo DecodeFieldInfo(std::span<const uint8_t> Payload, bool Protocol41, bool LongFlag) {
  TMySqlBinds binds(Protocol41 ? 7 : 5);
  return DecodeFieldInfo(Payload, Protocol41, LongFlag, binds);
}

TMySqlFieldInfo DecodeFieldInfo(std::span<const uint8_t> Payload, bool Protocol41, bool LongFlag,
                                TMySqlBinds& binds) {
  binds.Items.resize(Protocol41 ? 7 : 5);
  // The returned position is not compared with the payload size, so bytes after the last expected
  // field are accepted.
  DecodeTextRow(Payload, binds);
  const std::vector<TMySqlBind>& c = binds.Items;
  // Returns a pointer to field i after checking that it is not NULL and has at least need bytes;
  // the fixed-offset reads below depend on this.
  auto bytes = [&](int i, int32_t need) {
    if (c[i].IsNull || c[i].Length < need) Malformed();
    return Payload.data() + c[i].Offset;
  };
  if (Protocol41) {
    // Field 6 is a block of fixed layout: two bytes passed on from offset 0, the length at 2 to 5,
    // the type at 6, the flags at 7 and 8, and the scale at 9. Hence the minimum of 10 bytes.
    const uint8_t* f = bytes(6, 10);
    return MySqlFieldInfo(ColumnText(Payload, c[4]), ColumnText(Payload, c[5]),
                          ColumnText(Payload, c[2]), ColumnText(Payload, c[3]),
                          ColumnText(Payload, c[1]), std::string(), GetLE(f + 2, 4), f[9], 0,
                          static_cast<int32_t>(GetLE(f + 7, 2)), static_cast<int32_t>(GetLE(f, 2)),
                          f[6]);
  }
  // The older format has one table name, which is passed for both table arguments below.
  const std::string table = ColumnText(Payload, c[0]);
  const uint32_t length = GetLE(bytes(2, 3), 3);
  const TMySqlFieldType type = *bytes(3, 1);
  // With LongFlag the flags take two bytes and the scale is byte 2; without it they take one and
  // the scale is byte 1.
  const uint8_t* f = bytes(4, LongFlag ? 3 : 2);
  const int32_t flags = static_cast<int32_t>(GetLE(f, LongFlag ? 2 : 1));
  const int32_t scale = f[LongFlag ? 2 : 1];
  return MySqlFieldInfo(ColumnText(Payload, c[1]), std::string(), table, table, std::string(),
                        std::string(), length, scale, 0, flags, 0, type);
}

// ---------------------------------------------------------------------------
// TMySqlResultSet
// ---------------------------------------------------------------------------

TMySqlResultSet::TMySqlResultSet(TMySqlSession* Session)
    : TMySqlResultSet(Session, Session ? Session->fields : TMySqlFieldInfos(),
                      Session ? Session->fieldCount : 0) {}

TMySqlResultSet::TMySqlResultSet(TMySqlSession* Session, TMySqlFieldInfos Fields, int32_t Count)
    : ffieldCount(Count),
      ffields(std::move(Fields)),
      fsession(Session),
      FBinds(std::make_unique<TMySqlBinds>(Count)) {
  // The delegating constructor passes empty columns for a null session instead of reading through
  // it, so that case reaches this check too.
  if (Session == nullptr) AssertFailed("Session", "MySqlResultSet", __LINE__);
}

TMySqlResultSet::~TMySqlResultSet() = default;

void TMySqlResultSet::ReceiveRows(int32_t Count) {
  TMySqlNet& net = *fsession->net;
  // One buffer for each definition and one more for the end-of-data packet, so that all of them
  // can still be read by index afterwards.
  net.SetRowCount(Count + 1);
  int32_t left = Count;
  for (;;) {
    net.ReceiveRow();
    if (IsEofPacket(net.GetRow())) break;
    --left;
  }
  ReadStatus();
  net.SetEof();
  // Reading goes on to the end-of-data packet before the count is judged. For Count = 3, two
  // packets leave 1 and four leave -1; both fail.
  if (left != 0) throw EMySqlException(CR_UNKNOWN_ERROR);
}

void TMySqlResultSet::ReadStatus() {
  const std::span<const uint8_t> row = fsession->net->GetRow();
  // The marker, two bytes of warnings and two of status make five. A shorter packet leaves the
  // session's old values in place.
  if (row.size() < 5) return;
  fsession->warningCount = static_cast<int32_t>(GetLE(row.data() + 1, 2));
  fsession->serverStatus = static_cast<int32_t>(GetLE(row.data() + 3, 2));
}

void TMySqlResultSet::FetchFields(std::span<const uint8_t> Payload, TMySqlBinds* Binds) {
  if (Binds == nullptr) throw EMySqlException(CR_NULL_POINTER);
  if (DecodeTextRow(Payload, *Binds) != Payload.size()) Malformed();
}

void TMySqlResultSet::ReadFieldsInfo(TMySqlFieldInfos& Fields, int32_t Count) {
  TMySqlNet& net = *fsession->net;
  try {
    ReceiveRows(Count);
    const bool p41 = fsession->IsProtocol41();
    const bool longFlag = (fsession->serverCapabilities & CLIENT_LONG_FLAG) != 0;
    TMySqlFieldInfos result;
    result.reserve(static_cast<size_t>(Count));
    TMySqlBinds binds(p41 ? 7 : 5);
    for (int32_t i = 0; i < Count; ++i)
      result.push_back(DecodeFieldInfo(net.GetRows(i), p41, longFlag, binds));
    // The caller's list is replaced only once every definition has decoded; a failure leaves it as
    // it was.
    Fields = std::move(result);
  } catch (...) {
    // Back to a single buffer on failure as on success, since later receives expect it.
    // Definitions must be decoded before this, while their buffers are still held.
    net.SetRowCount(1);
    throw;
  }
  net.SetRowCount(1);
}

bool TMySqlResultSet::Fetch(TMySqlBinds*& Binds) {
  Binds = FBinds.get();
  // Tested before the session, so calls after the last row keep returning false even once
  // ClearBuffer has detached it.
  if (feof) return false;
  if (fsession == nullptr) throw EMySqlException(CR_SERVER_GONE_ERROR);
  // The next receive may overwrite the bytes these point to, so the old row is forgotten first,
  // whatever the outcome.
  FGCHandleData = nullptr;
  frowBuffer = nullptr;
  TMySqlNet& net = *fsession->net;
  std::span<const uint8_t> row;
  try {
    // A row is decoded where it arrived; it is used up before the next
    // receive.
    row = net.ReceiveRowInPlace();
  } catch (const EMySqlException& e) {
    // An error packet too short to read: the session ends.
    if (e.ErrorCode() == CR_MALFORMED_PACKET) {
      net.Close();
      fsession->status = msReady;
    }
    fsession->EndRepliesOnError();
    throw;
  } catch (...) {
    fsession->EndRepliesOnError();
    throw;
  }
  // A text row can also begin with 254, but that prefix needs eight more bytes, so such a row has
  // at least nine and is not mistaken for the end.
  if (IsEofPacket(row)) {
    ReadStatus();
    net.SetEof();
    // Lets WriteCommand accept a new command, unless the status just read announces further
    // results.
    fsession->status = msReady;
    frowBuffer = nullptr;
    feof = true;
    return false;
  }
  Decode(row);
  return true;
}

void TMySqlResultSet::ReadRow(TMySqlBinds*& Binds, int32_t Index) {
  Binds = FBinds.get();
  if (fsession == nullptr) throw EMySqlException(CR_SERVER_GONE_ERROR);
  Decode(fsession->net->GetRows(Index));
}

void TMySqlResultSet::Decode(std::span<const uint8_t> Row) {
  FGCHandleData = nullptr;
  frowBuffer = const_cast<uint8_t*>(Row.data());
  try {
    if (FIsPrepared) {
      // The widths are worked out once and then reused, which saves a type lookup per column for
      // each row.
      if (FBinaryWidths.size() != ffields.size()) {
        FBinaryWidths.clear();
        for (const TMySqlFieldInfo& f : ffields) FBinaryWidths.push_back(BinaryWidth(f.MyType));
      }
      DecodeBinaryRow(Row, FBinaryWidths, *FBinds);
    } else if (DecodeTextRow(Row, *FBinds) != Row.size()) {
      Malformed();
    }
  } catch (const EMySqlException& e) {
    // The rest of the reply cannot be trusted: the session ends.
    frowBuffer = nullptr;
    if (e.ErrorCode() == CR_MALFORMED_PACKET && fsession != nullptr) {
      fsession->net->Close();
      fsession->status = msReady;
    }
    throw;
  }
  // The offsets in the binds count from this address, so it is set only after the whole row has
  // decoded.
  FBinds->Buffer = frowBuffer;
  // The row's bytes stay where they are until the next fetch: the value
  // accessors find them without a call.
  FGCHandleData = frowBuffer;
}

void TMySqlResultSet::SkipRows(int32_t Count) {
  TMySqlNet& net = *fsession->net;
  try {
    ReceiveRows(Count);
    // Dropped, but read as strictly as the definitions that are kept.
    const bool p41 = fsession->IsProtocol41();
    const bool longFlag = (fsession->serverCapabilities & CLIENT_LONG_FLAG) != 0;
    for (int32_t i = 0; i < Count; ++i) DecodeFieldInfo(net.GetRows(i), p41, longFlag);
  } catch (...) {
    net.SetRowCount(1);
    throw;
  }
  net.SetRowCount(1);
}

void TMySqlResultSet::ClearBuffer() {
  frowBuffer = nullptr;
  FGCHandleData = nullptr;
  ffields.clear();
  if (fsession != nullptr) {
    // The pointer is cleared before draining, so the result set is detached even if FreeQuery
    // throws, and a second call does nothing to the session.
    TMySqlSession* session = std::exchange(fsession, nullptr);
    session->FreeQuery();
  }
}

uint8_t* TMySqlResultSet::GCHandleData() {
  if (frowBuffer == nullptr) AssertFailed("frowBuffer", "MySqlResultSet", __LINE__);
  // Sets the pointer again after ClearGCHandleData, as long as a current row exists.
  FGCHandleData = frowBuffer;
  return FGCHandleData;
}

}  // namespace nx
