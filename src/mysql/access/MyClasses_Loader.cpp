// The MySQL bulk loader: rows written as literal values into multi-row
// INSERT or REPLACE statements, or run as array executions of the prepared
// one-row statement where the session has them.
#include "core/NxFunctions.h"
#include "mysql/access/MyClasses.h"

namespace nx {

NX_DEFINE_CLASS(TMySQLLoader, TNxLoader)

namespace {

// The statement heads by duplicate-key handling and the DELAYED modifier.
constexpr const char16_t* LoaderHeads[3][2] = {
    {u"INSERT INTO ", u"INSERT DELAYED INTO "},
    {u"INSERT IGNORE INTO ", u"INSERT DELAYED IGNORE INTO "},
    {u"REPLACE INTO ", u"REPLACE DELAYED INTO "},
};

// The parameter type that carries a column's values in an array execution,
// or dcUnknown for a column that the statement text carries only.
uint16_t ArrayParamType(uint16_t DataType) {
  switch (const uint16_t type = FlatDataType(DataType)) {
    case dcAnsiText:
    case dcWideText:
    case dcMemo:
    case dcWideMemo:
    case dcFmtBcd:
    case dcFixedBytes:
    case dcVarBytes:
    case dcBlob:
    case dcInt8:
    case dcInt16:
    case dcInt32:
    case dcInt64:
    case dcUInt8:
    case dcUInt16:
    case dcUInt32:
    case dcUInt64:
    case dcSingle:
    case dcDouble:
    case dcDate:
    case dcTime:
    case dcDateTime:
    case dcSqlTimeStamp:
    case dcBoolean:
    case dcCurrency:
    case dcMoney:
    case dcVariant:
      return type;
    default:
      return dcUnknown;
  }
}

}  // namespace

void TMySQLLoader::SetConnection(TNxConnection* Value) {
  TMySQLConnection* connection = nullptr;
  if (Value != nullptr) {
    connection = dynamic_cast<TMySQLConnection*>(Value);
    if (connection == nullptr)
      throw EConvertError("Invalid class typecast: " + Value->ClassName() +
                          " is not a TMySQLConnection");
  }
  TNxLoader::SetConnection(Value);
  // The prepared statement belongs to the connection it was prepared on.
  if (connection != FConnection) FArrayCommand.reset();
  FConnection = connection;
}

void TMySQLLoader::FillColumn(TNxLoaderColumn& Column, const TFieldDesc& FieldDesc) {
  TNxLoader::FillColumn(Column, FieldDesc);
  if (FieldDesc.DataType() == dcBoolean) Column.SetDataType(dcInt32);
  // An exact number is written as a BCD number whatever the connection
  // reads it as: a double or a currency value would round it.
  const auto* field = dynamic_cast<const TMySQLFieldDesc*>(&FieldDesc);
  if (field != nullptr &&
      (field->MySQLType() == FIELD_TYPE_DECIMAL || field->MySQLType() == FIELD_TYPE_NEWDECIMAL) &&
      (FieldDesc.DataType() == dcDouble || FieldDesc.DataType() == dcCurrency))
    Column.SetDataType(dcFmtBcd);
}

bool TMySQLLoader::SetProp(int32_t Prop, const Variant& Value) {
  switch (Prop) {
    case prLock:
      FLock = Value.AsBoolean();
      return true;
    case prDelayed:
      FDelayed = Value.AsBoolean();
      return true;
    case prRowsPerQuery:
      FRowsPerQuery = Value.AsInteger();
      return true;
    case prDuplicateKeys: {
      const int32_t value = Value.AsInteger();
      if (value < _dkNone || value > _dkReplace)
        throw Exception(Format(SInvalidPropValue, value, Prop));
      FDuplicateKeys = static_cast<_TMyDuplicateKeys>(value);
      return true;
    }
    default:
      return TNxLoader::SetProp(Prop, Value);
  }
}

bool TMySQLLoader::GetProp(int32_t Prop, Variant& Value) {
  switch (Prop) {
    case prLock:
      Value = FLock;
      return true;
    case prDelayed:
      Value = FDelayed;
      return true;
    case prRowsPerQuery:
      Value = FRowsPerQuery;
      return true;
    case prDuplicateKeys:
      Value = static_cast<uint8_t>(FDuplicateKeys);
      return true;
    default:
      return TNxLoader::GetProp(Prop, Value);
  }
}

std::string TMySQLLoader::Encode(const std::u16string& Text) const {
  if (FConnection->SessionTextCodePage() != 0)
    return UnicodeToCodePage(FConnection->SessionTextCodePage(), Text);
  return FConnection->IsUtf8() ? Utf8Encode(Text) : UnicodeToAnsi(Text);
}

void TMySQLLoader::ExecuteSQL(std::string_view SQL) {
  CheckConnection();
  Variant timeout;
  FConnection->GetProp(prConnectionTimeout, timeout);
  TMySQLAPI& api = *FConnection->MySQLAPI();
  api.SetTimeout(FConnection->MySQL(), timeout.AsInteger());
  FConnection->Check(
      api.mysql_real_query(FConnection->MySQL(), SQL.data(), static_cast<uint32_t>(SQL.size())));
  if (PMYSQL_RES result = api.mysql_use_result(FConnection->MySQL()))
    api.mysql_free_result(result);
}

void TMySQLLoader::ResetBuffer() {
  if (FBuffer.capacity() < static_cast<size_t>(MyLoaderBufferSize))
    FBuffer.reserve(MyLoaderBufferSize);
  FBuffer.clear();
  if (!FInsHeader.empty()) FBuffer += Encode(FInsHeader);
  FInsHeaderLen = static_cast<int32_t>(FBuffer.size());
  // The arrays keep their room from one statement to the next.
  for (auto& column : FRows) column->Items.clear();
}

void TMySQLLoader::Prepare() {
  TNxLoader::Prepare();
  CheckConnection();
  const TSQLInfo& info = FConnection->GetSQLInfo();
  const std::u16string table = info.NormalizeName(FTableName, false, false);
  std::u16string head = LoaderHeads[FDuplicateKeys][FDelayed ? 1 : 0];
  head += table;
  head += u" (";
  for (int32_t i = 0; i < FColumns.Count(); ++i) {
    if (i > 0) head += u", ";
    const std::u16string& name = FColumns[i]->Name();
    head += FQuoteNames ? info.Quote(name) : info.QuoteIfNeed(name);
  }
  head += u") VALUES ";
  FInsHeader = std::move(head);
  FArrayCommand.reset();
  FRows.clear();
  // Rows are kept as values too where every column has a parameter type.
  // DELAYED (queued by the server from text only) and REPLACE keep to the
  // statement text.
  bool typed = FColumns.Count() > 0 && !FDelayed && FDuplicateKeys != _dkReplace;
  for (int32_t i = 0; i < FColumns.Count(); ++i)
    typed = typed && ArrayParamType(FColumns[i]->DataType()) != dcUnknown;
  if (typed)
    for (int32_t i = 0; i < FColumns.Count(); ++i)
      FRows.push_back(std::make_shared<TVarArrayData>());
  ResetBuffer();
  // Every load starts from empty values.
  FValues.assign(static_cast<size_t>(FColumns.Count()), Variant());
  // The lock names the table as the statements do, in the same encoding.
  if (FLock) ExecuteSQL(Encode(u"LOCK TABLES " + table + u" WRITE"));
}

void TMySQLLoader::Reset() {
  FInsHeader.clear();
  FArrayCommand.reset();
  FRows.clear();
  ResetBuffer();
  TNxLoader::Reset();
}

void TMySQLLoader::ClearRowValues() {
  for (Variant& value : FValues) value = Variant::Null();
}

void TMySQLLoader::BuildRow(std::string& Out) {
  // The connection may have been taken away since Prepare.
  if (FConnection == nullptr) throw Exception(SLoaderConnectionNotDefined);
  const bool useUnicode = FConnection->UseUnicode();
  // No statement runs while the row is written: one reading of the
  // session's quoting rules serves all its values.
  TMySQLConnection::TLiteralRules rules;
  const size_t at = Out.size();
  try {
    Out.push_back('(');
    for (size_t i = 0; i < FValues.size(); ++i) {
      if (i > 0) Out += ", ";
      const Variant& value = FValues[i];
      FConnection->AppendLiteral(Out, rules, FColumns[static_cast<int32_t>(i)]->DataType(), value,
                                 value.IsClear(), useUnicode);
    }
    Out.push_back(')');
  } catch (...) {
    // A value without a literal leaves the statement as it was.
    Out.resize(at);
    throw;
  }
}

void TMySQLLoader::KeepRowValues() {
  // The values of a row that starts blank next time are moved, not copied.
  for (size_t i = 0; i < FValues.size() && i < FRows.size(); ++i) {
    if (FUseBlankValues)
      FRows[i]->Items.push_back(std::move(FValues[i]));
    else
      FRows[i]->Items.push_back(FValues[i]);
  }
}

bool TMySQLLoader::ArrayCommandReady() {
  if (FArrayCommand) return true;
  // The statement's own head and columns, one row of markers.
  std::u16string sql = FInsHeader + u"(";
  for (size_t i = 0; i < FRows.size(); ++i) sql += i > 0 ? u", ?" : u"?";
  sql += u")";
  auto command = std::make_unique<TMySQLCommand>();
  command->SetConnection(FConnection);
  command->SetSQL(sql);
  if (command->Params().Count() != static_cast<int32_t>(FRows.size())) {
    // The names hold something read as a marker: the load goes on as text.
    FRows.clear();
    return false;
  }
  for (int32_t i = 0; i < command->Params().Count(); ++i)
    command->Params()[i]->SetDataType(ArrayParamType(FColumns[i]->DataType()));
  command->CreateBatchCommand();
  FArrayCommand = std::move(command);
  return true;
}

void TMySQLLoader::ExecuteArray() {
  const int32_t rows = FRows.empty() ? 0 : static_cast<int32_t>(FRows[0]->Items.size());
  // The statement waits for the server as long as the text would.
  Variant timeout;
  FConnection->GetProp(prConnectionTimeout, timeout);
  FArrayCommand->FBatchCommand->SetProp(prCommandTimeout, timeout);
  TParamDescs& params = FArrayCommand->Params();
  // The parameters refer to the kept arrays, and let go of them afterwards
  // whatever happened: a failed statement's rows stay as they were.
  struct TRelease {
    TParamDescs& Params;
    ~TRelease() {
      for (int32_t i = 0; i < Params.Count(); ++i) Params[i]->SetValue(Variant());
    }
  } release{params};
  for (int32_t i = 0; i < params.Count(); ++i) {
    TParamDesc* param = params[i];
    if (rows > 1) {
      param->SetValueArr(FRows[static_cast<size_t>(i)]);
    } else {
      param->SetValueArr(nullptr);
      param->SetValue(FRows[static_cast<size_t>(i)]->Items[0]);
    }
  }
  FArrayCommand->ExecuteBatchBulk(rows, 0);
}

void TMySQLLoader::RowAppended() {
  ++FLoadedRows;
  // Only a row in the buffer starts the next one blank: a row that a failed
  // flush kept out is built again from its values.
  if (FUseBlankValues) ClearRowValues();
}

void TMySQLLoader::Flush() {
  if (FBuffer.empty() || FBuffer.size() == static_cast<size_t>(FInsHeaderLen)) return;
  CheckConnection();
  // Rows kept as values (see Prepare) run as array executions where the
  // session has them; every other statement goes as its text.
  if (!FRows.empty() && FRows[0]->Items.size() > 0 && FConnection->BulkSession() != nullptr &&
      ArrayCommandReady())
    ExecuteArray();
  else
    ExecuteSQL(FBuffer);
  ResetBuffer();
}

void TMySQLLoader::AddRow() {
  // The row is written straight after the statement's rows; when it makes
  // the statement too long, it waits aside while the statement is sent.
  const size_t before = FBuffer.size();
  const bool hasRows = before > static_cast<size_t>(FInsHeaderLen);
  if (hasRows) FBuffer += ", ";
  const size_t rowStart = FBuffer.size();
  try {
    BuildRow(FBuffer);
  } catch (...) {
    FBuffer.resize(before);
    throw;
  }
  if (FRowsPerQuery < 1) {
    // The statement so far, the row's values and a margin of 10 bytes must
    // stay within the batch limit.
    const int64_t valuesLength = static_cast<int64_t>(FBuffer.size() - rowStart) - 2;
    if (hasRows && static_cast<int64_t>(before) + valuesLength + 10 > MyLoaderBufferSize) {
      FRowBuffer.assign(FBuffer, rowStart, std::string::npos);
      FBuffer.resize(before);
      Flush();
      FBuffer += FRowBuffer;
    }
    KeepRowValues();
    RowAppended();
  } else {
    KeepRowValues();
    RowAppended();
    if (FLoadedRows % FRowsPerQuery == 0) Flush();
  }
}

void TMySQLLoader::PutColumnData(int32_t Col, int32_t Row, const Variant& Value) {
  // A row number further on is refused before anything is sent; a
  // discarded row's number starts that row afresh.
  if (Row > FLastRow + 2) throw Exception(SInvalidRowNumber);
  // The statement has the columns there were at Prepare.
  if (IsPutColumnDataAllowed() && Col >= 0 && static_cast<size_t>(Col) >= FValues.size())
    throw Exception(SInvalidColumnNumber);
  if (FLastRow != -1 && Row > FLastRow + 1 && RowPending()) AddRow();
  TNxLoader::PutColumnData(Col, Row, Value);
  // A shared object stays alive while the value refers to it: the variant
  // holds a reference of its own.
  FValues[static_cast<size_t>(Col)] = Value;
}

void TMySQLLoader::DoLoad() {
  if (RowPending()) AddRow();
  Flush();
}

void TMySQLLoader::Finish() {
  if (FLock) ExecuteSQL(SUnlockTables);
  Reset();
}

}  // namespace nx
