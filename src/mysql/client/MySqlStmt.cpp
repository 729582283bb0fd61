// Server-prepared statements of the Direct engine.

#include "mysql/client/MySqlStmt.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "core/MemData.h"
#include "core/NxAccess.h"
#include "core/NxFunctions.h"
#include "mysql/client/MyCall.h"
#include "mysql/client/MySqlApi.h"
#include "mysql/client/MySqlErrors.h"
#include "mysql/client/MySqlResultSet.h"
#include "mysql/client/MySqlSession.h"
#include "platform/FormatSettings.h"

namespace nx {

namespace {

constexpr int32_t NoMoreRows = 100;

// Array execution: the flag that the request carries its parameters'
// types, and the indicator before each value.
constexpr int32_t MyBulkSendTypes = 128;
constexpr uint8_t MyIndicatorNone = 0;
constexpr uint8_t MyIndicatorNull = 1;
// The server's limit where it was not asked (its smallest default).
constexpr int64_t MyDefaultMaxAllowedPacket = 1 << 20;

// Added to 2029 for a statement whose session has ended.
constexpr const char* SStmtSessionEnded =
    "The session it was prepared on has ended; prepare it again";

bool IsTextType(uint16_t t) noexcept {
  return t == dcAnsiText || t == dcWideText || t == dcMemo || t == dcWideMemo;
}

bool IsWideVariant(const Variant& v) noexcept {
  const TVarType t = v.VarType() & varTypeMask;
  return t == varOleStr || t == varUString;
}

}  // namespace

TMySqlFieldType StmtParamType(uint16_t DataType) {
  return StmtParamFieldType(DataType);
}

TMyPrepareOk DecodePrepareOk(std::span<const uint8_t> Payload) {
  TMyPacketReader r(Payload);
  TMyPrepareOk ok;
  try {
    r.ReadByte();
    ok.StmtId = r.ReadInt32();
    ok.Columns = r.ReadUInt16();
    ok.Params = r.ReadUInt16();
  } catch (const ArgumentException&) {
    throw EMySqlException(CR_MALFORMED_PACKET);
  }
  return ok;
}

TMySqlStmt::TMySqlStmt(TMySqlSession* Session) : fsession(Session) {
  if (fsession != nullptr) fsession->FStmts.insert(this);
}

TMySqlStmt::~TMySqlStmt() {
  fresult.reset();
  try {
    Close();
  } catch (...) {
    // The statement goes away with its session's connection anyway.
  }
  if (fsession != nullptr) {
    fsession->FStmts.erase(this);
    if (fsession->FPendingStmt == this) fsession->FPendingStmt = nullptr;
  }
  fsession = nullptr;
}

void TMySqlStmt::Detach() noexcept {
  fsession = nullptr;
  FSessionEnded = true;
  if (fresult) fresult->fsession = nullptr;
}

TMySqlSession& TMySqlStmt::Session() const {
  if (fsession == nullptr)
    throw FSessionEnded ? EMySqlException(CR_NO_PREPARE_STMT, SStmtSessionEnded)
                        : EMySqlException(CR_INVALID_CONN_HANDLE);
  return *fsession;
}

void TMySqlStmt::SetResult(std::unique_ptr<TMySqlResultSet> Value) {
  fresult = std::move(Value);
}

void TMySqlStmt::Prepare(const char* Query, int32_t Length) {
  TMySqlSession& s = Session();
  s.SimpleCommand(scPrepare, Query, Length, true);
  TMyPrepareOk ok;
  try {
    s.net->ReceiveRow();
    ok = DecodePrepareOk(s.net->GetRow());
    fresult.reset();
    if (ok.Params > 0) TMySqlResultSet(&s, TMySqlFieldInfos(), 0).SkipRows(ok.Params);
    if (ok.Columns > 0) {
      TMySqlFieldInfos fields;
      TMySqlResultSet(&s, TMySqlFieldInfos(), 0).ReadFieldsInfo(fields, ok.Columns);
      fresult = std::make_unique<TMySqlResultSet>(&s, std::move(fields), ok.Columns);
    }
  } catch (const EMySqlException& e) {
    // A reply that cannot be read leaves the stream out of step.
    if (e.ErrorCode() == CR_MALFORMED_PACKET) s.net->Close();
    throw;
  }
  fstmtId = ok.StmtId;
  fparamCount = ok.Params;
  ffieldCount = ok.Columns;
  fpreparedFieldCount = ok.Columns;
  FSendedTypes.clear();
  FSendedFlags.clear();
  fstate = psPrepare;
}

void TMySqlStmt::BindResult() {
  if (fstate == psUnknown) throw EMySqlException(CR_NO_PREPARE_STMT);
  if (!fresult || ffieldCount == 0 || ffieldCount != fresult->ffieldCount)
    throw EMySqlException(CR_UNKNOWN_ERROR);
  fresult->FIsPrepared = true;
}

int32_t TMySqlStmt::Fetch(TMySqlBinds*& Binds) {
  if (!fresult) throw EMySqlException(CR_UNKNOWN_ERROR);
  return fresult->Fetch(Binds) ? 0 : NoMoreRows;
}

void TMySqlStmt::WriteLengthBytes(const void* Data, size_t Count, int32_t Number,
                                  std::vector<TLongData>& Long) {
  if (Count >= static_cast<size_t>(MyLongDataLength) && !FInlineValues) {
    const char* p = static_cast<const char*>(Data);
    WriteLengthBytes(std::string(p, p + Count), Number, Long);
    return;
  }
  TMySqlNet& net = *Session().net;
  net.WriteFieldLength(static_cast<int64_t>(Count));
  // Buffered, never streamed: the values after this one belong to the same
  // packet, whose length is known only when every value is written (Send
  // splits it where it must).
  if (Count > 0) net.WriteBytes(Data, 0, static_cast<int32_t>(Count));
}

void TMySqlStmt::WriteTime(uint16_t DataType, TDateTime Value) {
  TMySqlNet& net = *Session().net;
  const MYSQL_TIME t = ParamToMYSQL_TIME(DataType, Value);
  if (DataType == dcTime) {
    net.WriteByte(12);
    net.WriteByte(t.neg);
    net.WriteInt32(static_cast<int32_t>(t.day));
    net.WriteByte(static_cast<uint8_t>(t.hour));
    net.WriteByte(static_cast<uint8_t>(t.minute));
    net.WriteByte(static_cast<uint8_t>(t.second));
    net.WriteInt32(static_cast<int32_t>(t.second_part));
    return;
  }
  // The zero date has no fields at all.
  if (t.year == 0 && t.month == 0 && t.day == 0) {
    net.WriteByte(0);
    return;
  }
  net.WriteByte(DataType == dcDate ? 4 : 11);
  net.WriteInt16(static_cast<int32_t>(t.year));
  net.WriteByte(static_cast<uint8_t>(t.month));
  net.WriteByte(static_cast<uint8_t>(t.day));
  if (DataType == dcDate) return;
  net.WriteByte(static_cast<uint8_t>(t.hour));
  net.WriteByte(static_cast<uint8_t>(t.minute));
  net.WriteByte(static_cast<uint8_t>(t.second));
  net.WriteInt32(static_cast<int32_t>(t.second_part));
}

void TMySqlStmt::WriteLengthBytes(std::string&& Data, int32_t Number,
                                  std::vector<TLongData>& Long) {
  if (Data.size() >= static_cast<size_t>(MyLongDataLength) && !FInlineValues) {
    TLongData d;
    d.ParamNumber = Number;
    d.Held = std::move(Data);
    Long.push_back(std::move(d));
    return;
  }
  TMySqlNet& net = *Session().net;
  net.WriteFieldLength(static_cast<int64_t>(Data.size()));
  if (!Data.empty()) net.WriteBytes(Data.data(), 0, static_cast<int32_t>(Data.size()));
}

void TMySqlStmt::SendLongValue(const TLongData& Value) {
  auto send = [&](const uint8_t* p, size_t n) {
    while (n > 0) {
      const size_t piece = std::min(n, static_cast<size_t>(MyLongDataPiece));
      SendLongData(Value.ParamNumber, p, static_cast<int32_t>(piece));
      p += piece;
      n -= piece;
    }
  };
  if (Value.Pieces.empty()) {
    send(reinterpret_cast<const uint8_t*>(Value.Held.data()), Value.Held.size());
  } else {
    for (const std::span<const uint8_t>& p : Value.Pieces) send(p.data(), p.size());
  }
}

void TMySqlStmt::WriteParam(TParamDesc& Param, int32_t Row, bool Unicode, uint32_t CodePage,
                            int32_t Number, std::vector<TLongData>& Long) {
  TMySqlNet& net = *Session().net;
  // The stored item itself: no copy of its value for every row.
  const Variant& item = *Param.GetItemPtr(Row);
  // A variant (data type 34) goes as its content.
  const Variant& v = StmtParamContent(Param.GetDataType(), item);
  const uint16_t dt = StmtParamDataType(Param.GetDataType(), item);
  switch (dt) {
    case dcInt8:
      net.WriteByte(static_cast<uint8_t>(v.AsShortInt()));
      return;
    case dcBoolean:
      net.WriteByte(v.AsBoolean() ? 1 : 0);
      return;
    case dcInt16:
      net.WriteInt16(v.AsSmallint());
      return;
    case dcUInt8:
      net.WriteInt16(v.AsByte());
      return;
    case dcInt32:
      net.WriteInt32(v.AsInteger());
      return;
    case dcUInt16:
      net.WriteInt32(v.AsWord());
      return;
    case dcInt64:
      net.WriteInt64(v.AsInt64());
      return;
    case dcUInt32:
      net.WriteInt64(static_cast<int64_t>(v.AsLongWord()));
      return;
    case dcUInt64:
      // Sent with the unsigned flag: the same eight bytes.
      net.WriteInt64(static_cast<int64_t>(v.AsUInt64()));
      return;
    case dcSingle:
    case dcDouble:
    case dcMoney:
      net.WriteDouble(v.AsDouble());
      return;
    case dcCurrency:
    case dcFmtBcd: {
      WriteLengthBytes(BCDParamDescToStr(v, dt), Number, Long);
      return;
    }
    case dcDate:
    case dcTime:
    case dcDateTime:
    case dcSqlTimeStamp:
      WriteTime(dt, ParamDateTime(v));
      return;
    default:
      break;
  }
  // Strings, bytes and large values.
  const bool text = IsTextType(dt);
  if (const std::vector<uint8_t>* bytes = v.BytesPtr()) {
    WriteLengthBytes(bytes->data(), bytes->size(), Number, Long);
    return;
  }
  TBlob* blob = v.VarType() == varByRef ? dynamic_cast<TBlob*>(TSharedObject::FromVariant(v))
                                        : nullptr;
  if (blob != nullptr) {
    std::string s;
    if (text && CodePage != 0) {
      s = blob->IsUnicode() ? UnicodeToCodePage(CodePage, blob->AsWideString())
                            : AnsiTextToCodePage(CodePage, blob->AsAnsiString());
    } else if (text && Unicode) {
      s = blob->IsUnicode() ? Utf8Encode(blob->AsWideString()) : AnsiToUtf8(blob->AsAnsiString());
    } else if (blob->IsUnicode()) {
      s = text ? AnsiToUtf8(blob->AsAnsiString()) : Utf8Encode(blob->AsWideString());
    } else {
      // The stored pieces as they are.
      TLongData d;
      d.ParamNumber = Number;
      size_t size = 0;
      for (PPieceHeader p = blob->FirstPiece(); p != nullptr; p = p->Next) {
        if (p->Used <= 0) continue;
        d.Pieces.emplace_back(PieceData(p), static_cast<size_t>(p->Used));
        size += static_cast<size_t>(p->Used);
      }
      if (size >= static_cast<size_t>(MyLongDataLength) && !FInlineValues) {
        Long.push_back(std::move(d));
        return;
      }
      net.WriteFieldLength(static_cast<int64_t>(size));
      for (const std::span<const uint8_t>& p : d.Pieces)
        net.WriteBytes(p.data(), 0, static_cast<int32_t>(p.size()));
      return;
    }
    WriteLengthBytes(std::move(s), Number, Long);
    return;
  }
  std::string s;
  if (!text) {
    const std::vector<uint8_t> data = v.AsBytes();
    const size_t declared = Param.GetSize() > 0 ? static_cast<size_t>(Param.GetSize()) : data.size();
    WriteLengthBytes(data.data(), std::min(declared, data.size()), Number, Long);
    return;
  }
  if (CodePage != 0) {
    // The session's client character set differs from the one chosen at
    // connect: the text goes in that set.
    if (v.IsClear())
      s.clear();
    else if (dt == dcWideText || IsWideVariant(v))
      s = UnicodeToCodePage(CodePage, v.AsUString());
    else
      s = AnsiTextToCodePage(CodePage, v.AsString());
  } else if (Unicode) {
    s = dt == dcWideText || IsWideVariant(v) ? Utf8Encode(v.AsUString()) : AnsiToUtf8(v.AsString());
  } else if (v.IsClear()) {
    s.clear();
  } else if (IsWideVariant(v)) {
    s = UnicodeToAnsi(v.AsUString());
  } else {
    // Every byte, zeros too.
    s = v.AsString();
  }
  WriteLengthBytes(std::move(s), Number, Long);
}

void TMySqlStmt::Execute(TNxCommand* Command, bool Unicode, uint32_t CodePage) {
  TMySqlSession& s = Session();
  // The descriptor and value row of each statement parameter.
  TParamRows params;
  if (TNxCommand* owner = Command->BatchOwner()) {
    const int32_t n = owner->ParamsInfo().Count();
    if (n > 0 && n == fparamCount && Command->BatchIters() > 1) {
      std::vector<TParamDesc*> row(static_cast<size_t>(n));
      for (int32_t i = 0; i < n; ++i) {
        row[static_cast<size_t>(i)] = owner->ParamsInfo()[i]->ParamRef;
        if (row[static_cast<size_t>(i)] == nullptr) throw EMySqlException(CR_PARAMS_NOT_BOUND);
      }
      const int32_t first = Command->BatchOffset();
      const int32_t rows = Command->BatchIters();
      if (s.HasBulkExecution()) {
        ExecuteBulk(row, first, rows, Unicode, CodePage);
        return;
      }
      int64_t affected = 0;
      for (int32_t r = first; r < first + rows; ++r) {
        params.clear();
        for (TParamDesc* p : row) params.emplace_back(p, r);
        ExecuteParams(params, Unicode, CodePage);
        affected += faffectedRows;
      }
      faffectedRows = affected;
      return;
    }
    for (int32_t i = 0; n > 0 && i < fparamCount; ++i) {
      TParamDesc* p = owner->ParamsInfo()[i % n]->ParamRef;
      if (p == nullptr) throw EMySqlException(CR_PARAMS_NOT_BOUND);
      params.emplace_back(p, i / n + Command->BatchOffset());
    }
  } else {
    TParamDescs& list = Command->Params();
    const int32_t skip = list.Count() > 0 && list[0]->GetParamType() == pdResult ? 1 : 0;
    for (int32_t i = skip; i < list.Count(); ++i) params.emplace_back(list[i], 0);
  }
  ExecuteParams(params, Unicode, CodePage);
}

void TMySqlStmt::DescribeParams(const TParamRows& Params, TMySqlFieldTypes& Types,
                                std::vector<uint8_t>& Flags, std::vector<bool>& IsNull) const {
  Types.clear();
  Flags.clear();
  IsNull.assign(Params.size(), false);
  for (size_t i = 0; i < Params.size(); ++i) {
    TParamDesc& p = *Params[i].first;
    const int32_t row = Params[i].second;
    // Only a variant's value decides its type (no copy of other values).
    const uint16_t dt = p.GetDataType() == dcVariant
                            ? StmtParamDataType(dcVariant, *p.GetItemPtr(row))
                            : p.GetDataType();
    // A variant without content is NULL.
    IsNull[i] = p.GetItemNull(row) || (dt == dcUnknown && p.GetDataType() == dcVariant);
    Types.push_back(StmtParamType(dt));
    Flags.push_back(StmtParamUnsigned(dt) ? 0x80 : 0);
  }
}

void TMySqlStmt::ExecuteParams(const TParamRows& params, bool Unicode, uint32_t CodePage) {
  TMySqlSession& s = Session();
  const bool withParams =
      fparamCount > 0 && static_cast<int32_t>(params.size()) == fparamCount;
  // Every type is known before anything is written: the protocol type, and
  // the unsigned flag in the second byte.
  TMySqlFieldTypes types;
  std::vector<uint8_t> flags;
  std::vector<bool> isNull(params.size());
  if (withParams) DescribeParams(params, types, flags, isNull);

  // The answer is awaited as long as every other command's.
  if (TNxVio* vio = s.net->GetVio()) vio->SetReceiveTimeout(s.commandTimeout);
  s.WriteCommand(scExecute);
  TMySqlNet& net = *s.net;
  std::vector<TLongData> longData;
  net.WriteInt32(fstmtId);
  net.WriteByte(0);
  net.WriteInt32(1);
  if (withParams) {
    std::vector<uint8_t> nulls(static_cast<size_t>(fparamCount + 7) / 8, 0);
    for (size_t i = 0; i < params.size(); ++i)
      if (isNull[i]) nulls[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    net.WriteBytes(nulls);
    const bool newTypes = types != FSendedTypes || flags != FSendedFlags;
    net.WriteByte(newTypes ? 1 : 0);
    if (newTypes) {
      for (size_t i = 0; i < types.size(); ++i) {
        net.WriteByte(types[i]);
        net.WriteByte(flags[i]);
      }
      FSendedTypes = types;
      FSendedFlags = flags;
    }
    for (size_t i = 0; i < params.size(); ++i)
      if (!isNull[i])
        WriteParam(*params[i].first, params[i].second, Unicode, CodePage, static_cast<int32_t>(i),
                   longData);
  }
  if (!longData.empty()) {
    // The long values go first, each in packets of its own; the execute
    // packet, complete by now, follows them.
    const std::span<const uint8_t> built = net.GetRow();
    const TBytes packet(built.begin() + MyHeaderSize, built.end());
    for (const TLongData& d : longData) SendLongValue(d);
    s.WriteCommand(scExecute);
    net.Clear();
    net.WriteBytes(packet);
  }
  net.Send();
  s.ReadQueryResult();
  TakeResult();
}

void TMySqlStmt::ExecuteBulk(const std::vector<TParamDesc*>& Params, int32_t First, int32_t Rows,
                             bool Unicode, uint32_t CodePage) {
  TMySqlSession& s = Session();
  TMySqlNet& net = *s.net;
  // A request's payload stays below max_allowed_packet (the server refuses
  // a larger one and ends the session), and within one packet.
  const int64_t allowed = s.FMaxAllowedPacket > 0 ? s.FMaxAllowedPacket : MyDefaultMaxAllowedPacket;
  const int32_t limit =
      static_cast<int32_t>(std::max<int64_t>(std::min<int64_t>(allowed - 8, MyMaxChunk - 1), 64));
  if (TNxVio* vio = net.GetVio()) vio->SetReceiveTimeout(s.commandTimeout);

  TParamRows row;
  for (TParamDesc* p : Params) row.emplace_back(p, First);
  TMySqlFieldTypes types, sentTypes;
  std::vector<uint8_t> flags, sentFlags;
  std::vector<bool> isNull;
  std::vector<TLongData> none;
  int64_t affected = 0;
  bool open = false;
  int32_t inRequest = 0;

  // The server's reply to a request: an OK with the rows it changed, or
  // the error of the row that failed (the rows before it stay done).
  auto finish = [&] {
    open = false;
    net.Send();
    s.ReadQueryResult();
    if (s.fieldCount > 0) {
      // An INSERT of rows answers with no result set: the stream is out of
      // step.
      net.Close();
      throw EMySqlException(CR_MALFORMED_PACKET);
    }
    affected += s.affectedRows;
  };
  // The types of a request are those of its first row; a row whose
  // non-NULL values have other types starts a request of its own.
  auto fits = [&] {
    for (size_t i = 0; i < types.size(); ++i)
      if (!isNull[i] && (types[i] != sentTypes[i] || flags[i] != sentFlags[i])) return false;
    return true;
  };

  struct TInline {
    bool& Flag;
    explicit TInline(bool& F) : Flag(F) { Flag = true; }
    ~TInline() { Flag = false; }
  } inlineValues(FInlineValues);
  // The server keeps the types of the last request, not those of the last
  // execution: the next execution sends its types again.
  FSendedTypes.clear();
  FSendedFlags.clear();

  for (int32_t r = First; r < First + Rows;) {
    for (auto& p : row) p.second = r;
    DescribeParams(row, types, flags, isNull);
    if (open && !fits()) finish();
    if (!open) {
      s.WriteCommand(scBulkExecute);
      net.WriteInt32(fstmtId);
      net.WriteInt16(MyBulkSendTypes);
      for (size_t i = 0; i < types.size(); ++i) {
        net.WriteByte(types[i]);
        net.WriteByte(flags[i]);
      }
      sentTypes = types;
      sentFlags = flags;
      open = true;
      inRequest = 0;
    }
    const int32_t rowStart = net.GetLength();
    for (size_t i = 0; i < row.size(); ++i) {
      if (isNull[i]) {
        net.WriteByte(MyIndicatorNull);
        continue;
      }
      net.WriteByte(MyIndicatorNone);
      WriteParam(*row[i].first, r, Unicode, CodePage, static_cast<int32_t>(i), none);
    }
    if (net.GetLength() - MyHeaderSize <= limit) {
      ++inRequest;
      ++r;
      continue;
    }
    net.SetLength(rowStart);
    if (inRequest > 0) {
      // The row starts the next request.
      finish();
      continue;
    }
    // A row too large for any request runs as an execution of its own,
    // its long values sent ahead of it.
    open = false;
    FInlineValues = false;
    ExecuteParams(row, Unicode, CodePage);
    FInlineValues = true;
    FSendedTypes.clear();
    FSendedFlags.clear();
    affected += faffectedRows;
    ++r;
  }
  if (open) finish();
  TakeResult();
  faffectedRows = affected;
}

void TMySqlStmt::TakeResult() {
  TMySqlSession& s = *fsession;
  if (s.fieldCount > 0) {
    ffieldCount = s.fieldCount;
    fresult = std::make_unique<TMySqlResultSet>(&s, std::move(s.fields), s.fieldCount);
    s.fields.clear();
    s.fieldCount = 0;
    s.status = msUseResult;
  } else if (fpreparedFieldCount == 0) {
    // An OK: a statement without columns of its own (a procedure call) has
    // none now, whatever its earlier results had.
    ffieldCount = 0;
    fresult.reset();
  }
  faffectedRows = s.affectedRows;
  if (s.status != msReady || (s.serverStatus & MyMoreResultsFlags) != 0)
    s.FPendingStmt = this;
  else if (s.FPendingStmt == this)
    s.FPendingStmt = nullptr;
}

int32_t TMySqlStmt::NextResult() {
  TMySqlSession& s = Session();
  if (s.FPendingStmt != this) return -1;
  s.FreeQuery();
  if ((s.serverStatus & MyMoreResultsFlags) == 0) {
    s.FPendingStmt = nullptr;
    return -1;
  }
  try {
    s.ReadQueryResult();
  } catch (...) {
    // An error reply ends the results.
    s.FPendingStmt = nullptr;
    throw;
  }
  TakeResult();
  return 0;
}

void TMySqlStmt::SendLongData(int32_t ParamNumber, const void* Data, int32_t Count) {
  TMySqlSession& s = Session();
  s.WriteCommand(scLongData);
  TMySqlNet& net = *s.net;
  net.WriteInt32(fstmtId);
  net.WriteInt16(ParamNumber);
  if (Count > 0) net.WriteOrSendBytes(Data, 0, Count);
  net.Send();
}

void TMySqlStmt::DrainSession() {
  // The reply of this statement's execution is read to its end (the results
  // that follow the rows of a procedure call among it).
  if (fsession->FPendingStmt == this)
    fsession->SkipPendingResults();
  else
    fsession->FreeQuery();
}

void TMySqlStmt::FreeResult() {
  if (fsession != nullptr) DrainSession();
  fresult.reset();
}

void TMySqlStmt::Close() {
  std::exception_ptr error;
  if (fsession != nullptr) {
    try {
      DrainSession();
    } catch (const EMySqlException&) {
      // An error among the results ends them; the statement is still
      // released on the server.
      error = std::current_exception();
    }
    if (fstate != psUnknown && fsession->net->GetVio() != nullptr) {
      try {
        fsession->WriteCommand(scCloseStmt);
        fsession->net->WriteInt32(fstmtId);
        fsession->net->Send();
      } catch (const EMySqlException&) {
        if (!error) error = std::current_exception();
      }
    }
  }
  fstate = psUnknown;
  fstmtId = 0;
  fparamCount = 0;
  ffieldCount = 0;
  fpreparedFieldCount = 0;
  fresult.reset();
  if (error) std::rethrow_exception(error);
}

}  // namespace nx
