// The MySQL record set's life cycle: executing, opening and closing, the
// fetch buffer of bound rows, fetching rows block by block, output
// parameters of stored procedures, and stopping a fetch early.
#include <string>

#include "mysql/access/MyClasses.h"
#include "mysql/client/MySqlApiDirect.h"

namespace nx {

namespace {

bool IsBlobType(uint16_t DataType) noexcept {
  return DataType == dcBlob || DataType == dcMemo || DataType == dcWideMemo;
}

bool IsIntegerType(uint16_t DataType) noexcept {
  return (DataType >= dcInt8 && DataType <= dcUInt64) || DataType == dcBoolean;
}

// Texts and bytes bound straight into the record: their length comes
// through a length cell of their own.
bool HasBindLength(uint16_t DataType) noexcept {
  return DataType == dcAnsiText || DataType == dcFixedBytes;
}

}  // namespace

// ---------------------------------------------------------------------------
// Executing
// ---------------------------------------------------------------------------

void TMySQLRecordSet::ExecCommand(int32_t Iters, int32_t Offset) {
  TMySQLCommand& cmd = *FCommand;
  FOpenNextState = osNotChecked;
  FFetchFailure = nullptr;
  try {
    try {
      TNxRecordSet::ExecCommand(Iters, Offset);
    } catch (...) {
      try {
        FreeResult(false, true);
        cmd.ReleaseSwapConnection();
      } catch (...) {
        // The failure of the execution is the one reported.
      }
      throw;
    }
    // (A prepared statement's execution took its pending result itself.)
    if (cmd.FOpenNext && cmd.CommandType() == ctUnknown && !GetPrepared()) cmd.UseNextResult();
    if (cmd.FSQLResult != nullptr) {
      cmd.SetCommandType(ctCursor);
      cmd.FCursorState = csExecuted;
    } else if (!cmd.FOpenNext) {
      cmd.SetCommandType(ctStatement);
      FreeResult(true, true);
      if (cmd.FSQLResultNext != nullptr) {
        cmd.UseNextResult();
        cmd.SetCommandType(ctCursor);
      }
    }
  } catch (...) {
    if (cmd.CommandType() != ctCursor) cmd.FCursorState = csInactive;
    throw;
  }
  if (cmd.CommandType() != ctCursor) cmd.FCursorState = csInactive;
}

void TMySQLRecordSet::Reopen() {
  DrainResults();
  TNxRecordSet::Reopen();
}

// ---------------------------------------------------------------------------
// Opening and closing
// ---------------------------------------------------------------------------

void TMySQLRecordSet::InternalOpen(bool DisableInitFields) {
  try {
    TNxRecordSet::InternalOpen(DisableInitFields);
  } catch (...) {
    try {
      FreeResult(false, true);
    } catch (...) {
      // The failure of the open is the one reported.
    }
    throw;
  }
}

void TMySQLRecordSet::InternalClose() {
  // Whatever the server says about the rest of the results, the record set
  // ends closed and its fetch buffer freed.
  auto close = [this] {
    FFetchFailure = nullptr;
    FBinaryColumns.clear();
    FBinaryPlanned = false;
    FTextColumns.clear();
    FTextPlanned = false;
    FCommand->SetCursorState(csInactive);
    if (!GetPrepared()) FCommand->SetCommandType(ctUnknown);
    for (int32_t i = 0; i < FFields->Count(); ++i) {
      const auto* field = dynamic_cast<const TMySQLFieldDesc*>(FFields->Items(i));
      if (field == nullptr || field->MySQLType() != FIELD_TYPE_TIMESTAMP) continue;
      if (auto* table = dynamic_cast<TMyTableInfo*>(field->TableInfo())) table->FMaxTimestamp = 0;
    }
    TNxRecordSet::InternalClose();
  };
  try {
    if (FCommand->FOpenNext)
      FreeResult(true, true);
    else
      DrainResults();
  } catch (...) {
    close();
    throw;
  }
  close();
}

void TMySQLRecordSet::Disconnect() {
  if (!GetPrepared()) FreeResult(false, true);
  GetIsClient41();
  GetIsServer41();
  GetUseUnicode();
  GetOptimizedBigInt();
  GetServerPrimaryVer();
  GetServerMinorVer();
  TNxRecordSet::Disconnect();
}

bool TMySQLRecordSet::CanDisconnect() {
  NX_ASSERT(FCommand != nullptr && FCommand->FConnection != nullptr, SMyClassesUnit);
  if (FUseHandler && (!GetIsClient41() || !GetIsServer41())) return false;
  return TNxRecordSet::CanDisconnect();
}

void TMySQLRecordSet::SetToEnd() {
  FetchAll();
  TNxRecordSet::SetToEnd();
}

void TMySQLRecordSet::BreakFetch() {
  TNxRecordSet::BreakFetch();
  const TCursorState state = FCommand->GetCursorState();
  if (state == csFetching || state == csFetchingAll) FCommand->SetCursorState(csFetched);
}

// ---------------------------------------------------------------------------
// Fetch buffer
// ---------------------------------------------------------------------------

void TMySQLRecordSet::AllocFetchBuffer() {
  int32_t n = FFields->Count();
  while (n > 0 && FFields->Items(n - 1)->FieldDescKind() == fdkCalculated) --n;
  FNulls.assign(static_cast<size_t>(n), 0);
  FValueLens.assign(static_cast<size_t>(n), 0);
  // The fields are laid out anew: so are the plans of rows.
  FBinaryPlanned = false;
  FTextPlanned = false;
  TMySQLConnection* connection = MyConnection();
  if (!GetPrepared() || connection->FMySQLAPI == &MyAPIDirect() || n == 0) return;

  FFetchBnd.assign(static_cast<size_t>(n), MYSQL_BIND{});
  FBindLens.assign(static_cast<size_t>(n), 0);
  FreeFetchBuffer();
  std::vector<int32_t> areas(static_cast<size_t>(n), -1);
  int32_t size = 0;
  for (int32_t i = 0; i < n; ++i) {
    auto& field = static_cast<TMySQLFieldDesc&>(*FFields->Items(i));
    MYSQL_BIND& bnd = FFetchBnd[static_cast<size_t>(i)];
    const uint16_t t = GetCorrectedDataType(&field);
    bnd.is_unsigned = field.IsUnsigned() ? 1 : 0;
    if (IsNeedFetchBlock(field, t)) {
      // Integers come here as 64-bit values; BIT columns as their bytes.
      if (field.MySQLType() == FIELD_TYPE_BIT)
        bnd.buffer_type = FIELD_TYPE_VAR_STRING;
      else if (IsIntegerType(t))
        bnd.buffer_type = FIELD_TYPE_LONGLONG;
      else
        bnd.buffer_type = ConvertInternalTypeMySQLFormat(t);
      areas[static_cast<size_t>(i)] = size;
      size = IncFetchBlockOffset(size, field, t);
      bnd.buffer_length = static_cast<TMyCULong>(FetchBlockValueSize(field, t));
      continue;
    }
    // The value's room: after the 16-bit length cell of a text or bytes
    // slot, else the slot itself; a single slot takes the library's FLOAT,
    // never its DOUBLE.
    switch (t) {
      case dcAnsiText:
      case dcFixedBytes:
        bnd.buffer_length = static_cast<TMyCULong>(field.Size() - 2);
        break;
      case dcInt8:
      case dcBoolean:
        bnd.buffer_length = 1;
        break;
      case dcInt16:
      case dcUInt8:
        bnd.buffer_length = 2;
        break;
      case dcInt32:
      case dcSingle:
        bnd.buffer_length = 4;
        break;
      case dcInt64:
      case dcUInt64:
      case dcDouble:
        bnd.buffer_length = 8;
        break;
      default:
        FFetchBnd.clear();
        throw Exception(Format(SInvalidInternalFieldTypeFor, static_cast<unsigned>(t),
                               static_cast<int>(t), UnicodeToAnsi(field.Name()).c_str()));
    }
    bnd.buffer_type = t == dcSingle ? FIELD_TYPE_FLOAT : ConvertInternalTypeMySQLFormat(t);
  }
  if (size == 0) return;
  FFetchBuffer = Marshal::AllocHGlobal(size);
  FFetchBufferSize = size;
  std::memset(FFetchBuffer, 0, static_cast<size_t>(size));
  auto* base = static_cast<uint8_t*>(FFetchBuffer);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t area = areas[static_cast<size_t>(i)];
    if (area < 0) continue;
    MYSQL_BIND& bnd = FFetchBnd[static_cast<size_t>(i)];
    bnd.length = reinterpret_cast<TMyCULong*>(base + area);
    bnd.buffer = base + area + sizeof(TMyCULong);
  }
}

// ---------------------------------------------------------------------------
// Fetching
// ---------------------------------------------------------------------------

bool TMySQLRecordSet::FetchBoundRow(uint8_t* Record) {
  TMySQLAPI& api = *FMySQLAPI;
  // A failed fetch frees the result and its binding; a block the cache
  // reuses does not reserve them again: every fetch binds every column.
  if (FFetchBnd.empty()) AllocFetchBuffer();
  const int32_t n = static_cast<int32_t>(FFetchBnd.size());
  for (int32_t i = 0; i < n; ++i) {
    const TFieldDesc* field = FFields->Items(i);
    MYSQL_BIND& bnd = FFetchBnd[static_cast<size_t>(i)];
    bnd.is_null = IndicatorPtr(field, Record);
    TMyCULong* own = &FBindLens[static_cast<size_t>(i)];
    // An area of the fetch buffer keeps its place.
    if (bnd.length != nullptr && bnd.length != own) continue;
    bnd.buffer = Record + field->DataOffset();
    bnd.length = HasBindLength(field->DataType()) ? own : nullptr;
  }
  TMySQLConnection& connection = *MyConnection();
  connection.CheckStmt(FCommand->Fstmt, api._mysql_stmt_bind_result(FCommand->Fstmt, FFetchBnd),
                       GetComponent());
  PMYSQL_ROW row = nullptr;
  const int32_t status = api._mysql_stmt_fetch(FCommand->Fstmt, row);
  if (status == MyStmtNoData) return false;
  if (status == MyStmtDataTruncated)
    CheckTruncation();
  else if (status != 0)
    FCommand->CheckStmt(status);
  return true;
}

void TMySQLRecordSet::CheckTruncation() {
  bool found = false;
  std::string others;
  for (size_t i = 0; i < FFetchBnd.size(); ++i) {
    const TFieldDesc* field = FFields->Items(static_cast<int32_t>(i));
    const MYSQL_BIND& bnd = FFetchBnd[i];
    if (bnd.is_null != nullptr && *bnd.is_null != 0) continue;
    const std::string name = UnicodeToAnsi(field->Name());
    if (bnd.length == nullptr) {
      others += others.empty() ? name : ", " + name;
      continue;
    }
    if (*bnd.length <= bnd.buffer_length) continue;
    // Blobs and memos are read in pieces: their first piece is all that
    // fits.
    if (IsBlobType(field->DataType())) {
      found = true;
      continue;
    }
    throw EConvertError(Format(SValueTruncated, name.c_str()));
  }
  if (!found) throw EConvertError(Format(SValueTruncated, others.c_str()));
}

void TMySQLRecordSet::FetchBlock(PBlockHeader Block, bool /*FetchBack*/, int32_t& RowsObtained) {
  RowsObtained = 0;
  TMySQLConnection& connection = *MyConnection();
  FMySQLAPI = connection.FMySQLAPI;
  TMySQLAPI& api = *FMySQLAPI;
  const bool prepared = GetPrepared();
  const bool bound = prepared && FMySQLAPI != &MyAPIDirect();
  TMySQLCommand& cmd = *FCommand;
  try {
    // The failure of a row held back by the block before: raised now, and
    // the result then ends as any failed fetch ends it.
    if (FFetchFailure) std::rethrow_exception(std::exchange(FFetchFailure, nullptr));
    bool end = false;
    const int32_t rows = std::min<int32_t>(FFetchRows, Block->ItemCount);
    // An error the session holds before the rows are read is an earlier
    // call's: one refused while these rows were pending, without a round
    // trip (reading rows never gives that refusal itself). The end of the
    // rows reports only an error of its own.
    const uint32_t earlierError =
        prepared || connection.FMySQL == nullptr ? 0 : api.mysql_errno(connection.FMySQL);
    if (prepared && !bound && rows > 0) {
      // The Direct engine's binary rows: bound once a block, read along the
      // plan made for the fields of the result.
      connection.CheckStmt(cmd.Fstmt, api._mysql_stmt_bind_result(cmd.Fstmt, FFetchBnd),
                           GetComponent());
      if (!FBinaryPlanned) {
        PlanBinaryColumns();
        FBinaryPlanned = true;
      }
    }
    // The Direct engine's text rows: read along the plan made for the
    // fields of the result.
    const bool directText = !prepared && &api == &MyAPIDirect();
    if (directText && rows > 0 && !FTextPlanned) {
      PlanTextColumns();
      FTextPlanned = true;
    }
    // A row whose values cannot be converted (a value out of range of its
    // field), or an error the server sends in place of the next row (a
    // statement failing among its rows): the rows before it in the block
    // are handed out first, and the failure waits for the next fetch. The
    // result stays where it is until then.
    auto convert = [this, &RowsObtained](auto&& Convert) {
      if (RowsObtained == 0) {
        Convert();
        return true;
      }
      try {
        Convert();
        return true;
      } catch (const Exception&) {
        FFetchFailure = std::current_exception();
        return false;
      }
    };
    for (int32_t i = 0; i < rows; ++i) {
      auto* record =
          static_cast<uint8_t*>(TBlockManager::GetRecordPtr(BlockMan->BlockItem(Block, i)));
      if (bound) {
        bool fetched = false;
        if (!convert([&] { fetched = FetchBoundRow(record); })) break;
        if (!fetched) {
          end = true;
          break;
        }
        if (!convert([&] { GetDataFromRowPrepClient(record); })) break;
      } else if (prepared) {
        PMYSQL_ROW row = nullptr;
        const int32_t status = api._mysql_stmt_fetch(cmd.Fstmt, row);
        if (status == MyStmtNoData) {
          end = true;
          break;
        }
        if (status != 0 && !convert([&] { cmd.CheckStmt(status); })) break;
        if (!convert([&] { GetDataFromBinaryRow(record, row); })) break;
      } else {
        if (cmd.FSQLResult == nullptr) throw Exception(SResultFreedWithSession);
        PMYSQL_ROW row = api.mysql_fetch_row(cmd.FSQLResult);
        if (row == nullptr) {
          if ((earlierError == 0 || api.mysql_errno(connection.FMySQL) != earlierError) &&
              !convert([&] { Check(); }))
            break;
          end = true;
          break;
        }
        if (directText) {
          if (!convert([&] { GetDataFromTextRow(record, row); })) break;
        } else if (!convert([&] { GetDataFromRow(record, row); })) {
          break;
        }
      }
      ++RowsObtained;
    }
    if (end) {
      // Further results wait for the next open only where one can be asked
      // for; with FetchAll they are read away now, so that the session is
      // free for other statements while this reader stays open.
      if (FFetchAll) {
        FreeResult(!prepared, true);
        while (!prepared && FOpenNextState == osMoreResults) {
          cmd.UseNextResult();
          FreeResult(true, true);
        }
      } else {
        FreeResult(true, true);
      }
      cmd.FCursorState = csFetched;
    }
  } catch (...) {
    try {
      FreeResult(false, false);
    } catch (...) {
      // The failure of the fetch is the one reported.
    }
    throw;
  }
}

// ---------------------------------------------------------------------------
// Output parameters of stored procedures
// ---------------------------------------------------------------------------

void TMySQLRecordSet::ProcessFetchedBlock(PBlockHeader /*Block*/, bool /*FetchBack*/) {
  if (FCommand->FStoredProc && FRecordCount == 1 && FCommand->Params().Count() > 0) ReadParams();
}

void TMySQLRecordSet::ReadParams() {
  struct RecBuf {
    const TMemData& Owner;
    void* Ptr;
    ~RecBuf() { Owner.FreeRecBuf(Ptr); }
  } rec{*this, AllocRecBuf()};
  BlockMan->GetRecord(FirstItem, rec.Ptr);
  CopyOutParams(*this, rec.Ptr, true);
}

void TMySQLRecordSet::ReadOutParams(PMYSQL_RES Res, PMYSQL_ROW Row) {
  ReadRowOutParams(*FCommand, Res, Row, false);
  FCommand->FIsSelectParams = true;
}

TMySQLRecordSet::TRowRecord::TRowRecord(TMySQLRecordSet& Owner)
    : Owner(Owner), Ptr(Owner.AllocRecBuf()) {
  try {
    Owner.InitRecord(Ptr);
    Owner.CreateComplexFields(Ptr, true);
  } catch (...) {
    Owner.FreeComplexFields(Ptr, true);
    Owner.FreeRecBuf(Ptr);
    throw;
  }
}

TMySQLRecordSet::TRowRecord::~TRowRecord() {
  Owner.FreeComplexFields(Ptr, true);
  Owner.FreeRecBuf(Ptr);
}

void TMySQLRecordSet::ReadRowOutParams(TMySQLCommand& Command, PMYSQL_RES Res, PMYSQL_ROW Row,
                                       bool ByPosition) {
  // A record set of its own describes the result and converts the row
  // the way the rows of any result are converted; the result stays the
  // caller's.
  std::unique_ptr<TNxRecordSet> made = NewRecordSet(&TMySQLRecordSet::StaticClass());
  auto& vars = static_cast<TMySQLRecordSet&>(*made);
  vars.SetConnection(Command.FConnection);
  vars.FCommand->FSQLResult = Res;
  vars.FCommand->SetCommandType(ctCursor);
  struct TDetach {
    TMySQLCommand& Command;
    ~TDetach() {
      Command.FSQLResult = nullptr;
      Command.SetCommandType(ctUnknown);
    }
  } detach{*vars.FCommand};
  vars.InitFields();
  vars.AllocFetchBuffer();
  TRowRecord rec(vars);
  vars.GetDataFromRow(rec.Ptr, Row);
  CopyParamValues(Command, vars, rec.Ptr, false, ByPosition);
}

void TMySQLRecordSet::ReadStmtOutParams(TMySQLCommand& Command) {
  // A record set of its own, on the same statement, describes the result
  // and converts its row the way the rows of every prepared result are
  // converted; the statement stays the command's.
  std::unique_ptr<TNxRecordSet> made = NewRecordSet(&TMySQLRecordSet::StaticClass());
  auto& vars = static_cast<TMySQLRecordSet&>(*made);
  vars.SetConnection(Command.FConnection);
  TMySQLCommand& borrower = *vars.FCommand;
  struct TDetach {
    TMySQLRecordSet& Vars;
    TMySQLCommand& Borrower;
    ~TDetach() {
      Vars.FFetchBnd.clear();
      Vars.FPrepared = false;
      Borrower.FSQLResult = nullptr;
      Borrower.Fstmt = nullptr;
      Borrower.FPrepared = false;
      Borrower.SetCommandType(ctUnknown);
    }
  } detach{vars, borrower};
  borrower.Fstmt = Command.Fstmt;
  borrower.FPrepared = true;
  borrower.FStmtPreparedColumns =
      Command.FConnection->FMySQLAPI->mysql_stmt_field_count(Command.Fstmt);
  vars.FPrepared = true;
  borrower.FSQLResult = Command.StmtMetadata();
  borrower.SetCommandType(ctCursor);
  vars.InitFields();
  vars.AllocFetchBuffer();
  TRowRecord rec(vars);
  TMySQLAPI& api = *Command.FConnection->FMySQLAPI;
  vars.FMySQLAPI = &api;
  bool read = false;
  if (&api != &MyAPIDirect()) {
    read = vars.FetchBoundRow(static_cast<uint8_t*>(rec.Ptr));
    if (read) vars.GetDataFromRowPrepClient(rec.Ptr);
  } else {
    TMYSQL_BINDS none;
    Command.FConnection->CheckStmt(Command.Fstmt, api._mysql_stmt_bind_result(Command.Fstmt, none),
                                   nullptr);
    PMYSQL_ROW row = nullptr;
    const int32_t status = api._mysql_stmt_fetch(Command.Fstmt, row);
    read = status != MyStmtNoData;
    if (read && status != 0) Command.CheckStmt(status);
    if (read) vars.GetDataFromRow(rec.Ptr, row);
  }
  if (read) CopyParamValues(Command, vars, rec.Ptr, false, true);
}

void TMySQLRecordSet::CopyOutParams(TMySQLRecordSet& Source, void* Rec, bool WithResult) {
  CopyParamValues(*FCommand, Source, Rec, WithResult, false);
  FCommand->FIsSelectParams = true;
}

namespace {

// The empty (not null) value of a large-value field of DataType.
Variant EmptyValueOf(uint16_t DataType) {
  switch (DataType) {
    case dcBlob:
      return Variant::FromBytes(TBytes());
    case dcWideMemo:
      return Variant::FromOleStr(std::u16string());
    default:
      return Variant(std::string());
  }
}

}  // namespace

void TMySQLRecordSet::CopyParamValues(TMySQLCommand& Target, TMySQLRecordSet& Source, void* Rec,
                                      bool WithResult, bool ByPosition) {
  TParamDescs& params = Target.Params();
  int32_t position = 0;
  for (int32_t i = 0; i < params.Count(); ++i) {
    TParamDesc& param = *params[i];
    const TParamDirection direction = param.GetParamType();
    const bool isResult = direction == pdResult && WithResult;
    const bool output = direction == pdOutput || direction == pdInputOutput;
    if (!output && !isResult) continue;
    TFieldDesc* field = nullptr;
    if (isResult)
      field = Source.FFields->Count() > 0 ? Source.FFields->Items(0) : nullptr;
    else if (ByPosition)
      field = position < Source.FFields->Count() ? Source.FFields->Items(position++) : nullptr;
    else
      field = Source.FindField(u"@" + param.GetName());
    if (field == nullptr) continue;
    const bool isNull = Source.GetNull(field, Rec);
    if (!TMySQLCommand::IsLargeDataTypeUsed(param)) {
      Variant value;
      Source.GetFieldAsVariant(field, Rec, value);
      // A large value that is empty reads as null from its blob; the
      // server sent an empty value, not a null one.
      if (!isNull && value.IsClear()) value = EmptyValueOf(field->DataType());
      param.SetValue(value);
      continue;
    }
    param.CheckObject();
    auto* blob = dynamic_cast<TBlob*>(param.GetObject());
    NX_ASSERT(blob != nullptr, SMyClassesUnit);
    switch (field->DataType()) {
      case dcAnsiTextRef:
      case dcVarBytesRef:
      case dcWideTextRef: {
        blob->Clear();
        if (isNull) break;
        Variant value;
        Source.GetFieldAsVariant(field, Rec, value);
        if (field->DataType() == dcWideTextRef) {
          blob->SetAsWideString(value.AsUString());
        } else if (field->DataType() == dcAnsiTextRef) {
          const std::string bytes = value.AsString();
          blob->SetAsBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
        } else {
          blob->SetAsBytes(value.AsBytes());
        }
        break;
      }
      case dcBlob:
      case dcMemo:
      case dcWideMemo: {
        TBlob* source = Source.GetBlob(field, Rec);
        if (source == nullptr) {
          blob->Clear();
        } else if (source->IsUnicode() == blob->IsUnicode()) {
          blob->CloneBlobData(*source);
        } else {
          blob->Clear();
          blob->SetAsWideString(source->AsWideString());
        }
        break;
      }
      default:
        throw Exception(SDataTypeNotSupported);
    }
    param.SetNull(isNull);
  }
  Target.FCanReadParams = true;
}

}  // namespace nx
