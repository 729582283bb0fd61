// The MySQL cursor and command.
#include <algorithm>
#include <cstring>

#include "dbx/dbxqel.h"
#include "platform/FMTBcd.h"

namespace nx {

namespace {

// Runs MySQL statements through a record set and delivers their values in the framework's column
// types. The connection creates a command, the command creates a cursor and gives it the
// connection's BCD limits, and the cursor's type mapping, column lengths and value reading have to
// agree on the form of a value. Around an execution the cursor passes the connection's settings to
// the record set and command, then copies a function's return value into its result parameter.
// Stepping to a further result reuses the same cursor and record set, with prOpenNext telling the
// execution hooks that no new statement starts.
bool IsDecimal(const TMySQLFieldDesc& Field) {
  return Field.MySQLType() == FIELD_TYPE_DECIMAL || Field.MySQLType() == FIELD_TYPE_NEWDECIMAL;
}

bool IsYear(const TFieldDesc& Field) {
  const auto* field = dynamic_cast<const TMySQLFieldDesc*>(&Field);
  return field != nullptr && field->MySQLType() == FIELD_TYPE_YEAR;
}

}  // namespace

// ---------------------------------------------------------------------------
// TMyConnection: commands
// ---------------------------------------------------------------------------

std::unique_ptr<TNxSQLCommand> TMyConnection::CreateCommand() {
  auto command = std::make_unique<TMyCommand>(this);
  command->Init();
  return command;
}

// ---------------------------------------------------------------------------
// TMyCursor
// ---------------------------------------------------------------------------

TMyCursor::TMyCursor(int32_t AIdeVer) : TNxSQLCursor(AIdeVer) {}

TMyCursor::~TMyCursor() {
  // With no connection or record set there is nothing to unprepare. The try block matters because
  // an exception that escapes a destructor ends the program.
  if (FConnection != nullptr && FNativeRecordSet && FRecordSet != nullptr) {
    try {
      // Closed first: unpreparing forgets the tables the open fields name.
      Close();
      MyRecordSet().UnPrepare();
    } catch (const std::exception&) {
      // A cursor goes away whatever the server says.
    }
  }
}

std::unique_ptr<TMemData> TMyCursor::CreateRecordSet() {
  std::unique_ptr<TNxRecordSet> recordSet = NewRecordSet(&TMySQLRecordSet::StaticClass());
  recordSet->SetProp(prFlatBuffers, Variant(false));
  // A starting value: BeforeExecute replaces it with the connection's EnableBoolean setting.
  recordSet->SetProp(prEnableBoolean, Variant(false));
  recordSet->SetProp(prNullForZeroDate, Variant(false));
  return recordSet;
}

// Whatever type is chosen here, ReadValue has to write the matching form. 65535 does not fit a
// signed 16-bit integer, so it travels in 32 bits; 4294967295 needs 64 bits, or a BCD under
// dbxCurrency when FEnableLargeint is off; a 64-bit unsigned value is sent as a BCD in either
// case.
uint16_t TMyCursor::FromDataType(uint16_t DataType, uint16_t& SubType) {
  switch (DataType) {
    // Unsigned values are delivered in a type that holds their whole range.
    case dcUInt16:
      SubType = 0;
      return dbxInt32;
    case dcUInt32:
      SubType = 0;
      return FEnableLargeint ? dbxInt64 : dbxCurrency;
    case dcUInt64:
      SubType = 0;
      return dbxCurrency;
    default:
      return TNxSQLCursor::FromDataType(DataType, SubType);
  }
}

uint16_t TMyCursor::FromDataType(const TFieldDesc& Field, uint16_t& SubType) {
  const auto* field = dynamic_cast<const TMySQLFieldDesc*>(&Field);
  if (field != nullptr && IsDecimal(*field)) {
    SubType = 0;
    // The field length counts the sign and, with a scale, the decimal point. Length 12 with scale
    // 2 gives 10 digits, which fits the default limits of 14 and 4 and becomes dbxCurrency; length
    // 18 with scale 2 gives 16 digits and becomes dbxBcd. A BCD precision of zero or less turns
    // dbxCurrency off for decimals.
    int32_t digits = field->Length() - 1;
    if (field->Scale() > 0) --digits;
    const bool small =
        FBCDPrecision > 0 && digits <= 14 && field->Scale() <= FBCDScale && digits <= FBCDPrecision;
    return small ? dbxCurrency : dbxBcd;
  }
  // A YEAR value fits a signed 16-bit integer, so it is exempt from the widening of other unsigned
  // 16-bit columns. ReadValue and getColumnLength make the same exception.
  if (field != nullptr && field->MySQLType() == FIELD_TYPE_YEAR && field->DataType() == dcUInt16) {
    SubType = 0;
    return dbxInt16;
  }
  return TNxSQLCursor::FromDataType(Field, SubType);
}

TDBXResult TMyCursor::getColumnLength(int32_t ColumnNumber, int32_t& Length) {
  const TFieldDesc& field = Field(ColumnNumber);
  switch (field.DataType()) {
    case dcInt16:
      Length = field.SubDataType() != 0 ? 4 : GetColLength(field);
      break;
    case dcUInt16:
      // Matches ReadValue: a YEAR keeps its two bytes, any other unsigned 16-bit value is widened
      // to four.
      Length = IsYear(field) ? 2 : 4;
      break;
    case dcUInt32:
    case dcUInt64:
      Length = 8;
      break;
    default:
      Length = GetColLength(field);
      break;
  }
  return DBXERR_NONE;
}

TDBXResult TMyCursor::getColumnPrecision(int32_t ColumnNumber, int16_t& Precision) {
  const TFieldDesc& field = Field(ColumnNumber);
  const auto* myField = dynamic_cast<const TMySQLFieldDesc*>(&field);
  // For a decimal this is the field length, sign and point included, with a ceiling of 32: a
  // length of 12 gives 12, a length of 67 gives 32.
  if (myField != nullptr && IsDecimal(*myField))
    Precision = static_cast<int16_t>(std::min<int32_t>(field.Length(), 32));
  else if (myField != nullptr && myField->MySQLType() == FIELD_TYPE_NULL)
    Precision = 1;
  else if (myField != nullptr && myField->MySQLType() == FIELD_TYPE_LONGLONG)
    Precision = 20;
  else
    Precision = GetColPrecision(field);
  return DBXERR_NONE;
}

TDBXResult TMyCursor::getColumnScale(int32_t ColumnNumber, int16_t& Scale) {
  const TFieldDesc& field = Field(ColumnNumber);
  const auto* myField = dynamic_cast<const TMySQLFieldDesc*>(&field);
  // Only the exact pair of length 64 and scale 30 is replaced by 8; length 64 with scale 10 still
  // answers 10.
  if (myField != nullptr && IsDecimal(*myField))
    Scale = static_cast<int16_t>(field.Length() == 64 && field.Scale() == 30 ? 8 : field.Scale());
  else
    Scale = GetColScale(field);
  return DBXERR_NONE;
}

TDBXResult TMyCursor::isAutoIncrement(int32_t ColumnNumber, int32_t& AutoIncr) {
  // Yes is -1, the same convention as the transaction flag in TMyMetaData::GetOption.
  AutoIncr = Field(ColumnNumber).IsAutoIncrement() ? -1 : 0;
  return DBXERR_NONE;
}

// The inherited read leaves the raw value in FValueBuf; this method widens it in place and returns
// the new byte count. Each value is copied to a local first, because the wider form overwrites the
// same bytes. NULL has nothing to convert.
int32_t TMyCursor::ReadValue(int32_t ColumnNumber, const TFieldDesc& Field, bool& IsNull) {
  const int32_t count = TNxSQLCursor::ReadValue(ColumnNumber, Field, IsNull);
  if (IsNull) return count;
  uint8_t* buf = FValueBuf.data();
  switch (Field.DataType()) {
    case dcUInt16: {
      if (IsYear(Field)) return count;
      uint16_t value;
      std::memcpy(&value, buf, sizeof value);
      const int32_t wide = value;
      std::memcpy(buf, &wide, sizeof wide);
      return sizeof wide;
    }
    case dcUInt32: {
      uint32_t value;
      std::memcpy(&value, buf, sizeof value);
      if (FEnableLargeint) {
        const int64_t wide = value;
        std::memcpy(buf, &wide, sizeof wide);
        return sizeof wide;
      }
      return PutBcd(buf, UInt64ToBcd(value));
    }
    case dcUInt64: {
      uint64_t value;
      std::memcpy(&value, buf, sizeof value);
      return PutBcd(buf, UInt64ToBcd(value));
    }
    default:
      return count;
  }
}

// Only a MySQL error can report that its statement was never sent. Any other exception answers
// false, so the statement has to be taken as possibly executed.
bool TMyCursor::NeverReachedServer(const Exception& E) {
  const auto* error = dynamic_cast<const EMyError*>(&E);
  return error != nullptr && error->NeverSent();
}

// Byte parameters are described by their length instead of their content: five bytes in a
// dcVarBytes parameter read as <VarBytes:5>. Other types use the inherited description.
void TMyCursor::GetParamData(TParamDesc& Param, std::u16string& TypeName, std::u16string& Value) {
  const uint16_t code = Param.GetDataType();
  if (code != dcFixedBytes && code != dcVarBytes) {
    TNxSQLCursor::GetParamData(Param, TypeName, Value);
    return;
  }
  TypeName = code == dcFixedBytes ? u"Bytes" : u"VarBytes";
  const Variant value = Param.GetValue();
  if (Param.GetNull() || value.IsClear()) {
    Value = u"<NULL>";
    return;
  }
  const std::vector<uint8_t>* bytes = value.BytesPtr();
  size_t length = 0;
  // A value that holds no byte array is measured by its text. If that conversion fails the length
  // is given as 0, so describing the parameter does not raise.
  try {
    length = bytes != nullptr ? bytes->size() : value.AsUString().size();
  } catch (const std::exception&) {
    length = 0;
  }
  Value = u"<" + TypeName + u":" + AnsiToUnicode(std::to_string(length)) + u">";
}

void TMyCursor::SetSQL(const std::u16string& Value) {
  // ReleaseStatement receives the new text while FSQL still holds the previous one; the record set
  // then gets the new text unchanged.
  ReleaseStatement(Value);
  FSQL = Value;
  RecordSet().SetSQL(FSQL);
}

namespace {

// True while getNextCursor is closing one result and opening the next; an unset property counts as
// false.
bool OpeningNext(TMySQLRecordSet& RecordSet) {
  Variant openNext;
  RecordSet.GetProp(prOpenNext, openNext);
  return !openNext.IsClear() && openNext.AsBoolean();
}

}  // namespace

void TMyCursor::BeforeExecute() {
  TMySQLRecordSet& recordSet = MyRecordSet();
  // The next result belongs to a statement that has already run, so the command must not be set up
  // again.
  if (OpeningNext(recordSet)) return;
  TMySQLCommand& command = *recordSet.Command();
  command.SetProp(prIsStoredProc, Variant(FIsStoredProc));
  if (auto* connection = dynamic_cast<TMyConnection*>(FConnection)) {
    recordSet.SetProp(prEnableBoolean, Variant(connection->EnableBoolean()));
    if (connection->ManualTimeout()) {
      Variant timeout;
      connection->MySQLConnection().GetProp(prConnectionTimeout, timeout);
      command.SetProp(prCommandTimeout, timeout);
    }
  }
  // FSQL holds the procedure's name here, and the command builds the call from it. Prepare does
  // the same for a call that is about to be prepared, with a different second argument.
  if (!command.GetPrepared() && FIsStoredProc) command.CreateProcCall(FSQL, false, false);
}

// A function's return value arrives as the first column of the first row and goes to the first
// pdResult parameter. Without an open result, columns or such a parameter nothing is read, and an
// empty result leaves the parameter as it was.
void TMyCursor::AfterExecute(bool /*Success*/) {
  TMySQLRecordSet& recordSet = MyRecordSet();
  if (!recordSet.Active() || recordSet.Fields().Count() < 1) return;
  TParamDescs& params = recordSet.Command()->Params();
  TParamDesc* result = nullptr;
  for (int32_t i = 0; i < params.Count() && result == nullptr; ++i)
    if (params[i] != nullptr && params[i]->GetParamType() == pdResult) result = params[i];
  if (result == nullptr) return;
  void* buf = recordSet.AllocRecBuf();
  try {
    recordSet.GetNextRecord(buf);
    if (!recordSet.Eof()) {
      Variant value;
      recordSet.GetFieldAsVariant(recordSet.Fields()[0], buf, value);
      result->SetValue(value);
    }
  } catch (...) {
    // The record buffer is a raw pointer, so it has to be freed on the failing path as well.
    recordSet.FreeRecBuf(buf);
    throw;
  }
  recordSet.FreeRecBuf(buf);
}

TDBXResult TMyCursor::Prepare() {
  try {
    TMySQLRecordSet& recordSet = MyRecordSet();
    TMySQLCommand& command = *recordSet.Command();
    // The call is built only while neither the record set nor the command is prepared, and not
    // during a step to the next result. A failure here becomes the cursor's error result instead
    // of an exception.
    if (!OpeningNext(recordSet) && FPrepared && !recordSet.GetPrepared() &&
        !command.GetPrepared() && FIsStoredProc) {
      // The command must know it calls a procedure before it prepares: a
      // call that reads its output variables back is not prepared on the
      // server.
      command.SetProp(prIsStoredProc, Variant(true));
      command.CreateProcCall(FSQL, true, false);
    }
  } catch (const Exception& E) {
    return GetError(E);
  } catch (const std::exception& E) {
    return GetError(Exception(E.what()));
  }
  return TNxSQLCursor::Prepare();
}

// ---------------------------------------------------------------------------
// TMyCommand
// ---------------------------------------------------------------------------

std::unique_ptr<TNxSQLCursor> TMyCommand::CreateCursor(TNxSQLConnection* Connection) {
  auto cursor = std::make_unique<TMyCursor>(IdeVer());
  cursor->Init();
  cursor->SetConnection(Connection);
  // A connection of another class leaves the cursor at its own limits of 14 and 4.
  if (auto* connection = dynamic_cast<TMyConnection*>(Connection))
    cursor->SetBCD(connection->BCDPrecision(), connection->BCDScale());
  return cursor;
}

// Hands out the command's own cursor again, now on the next result, so the previous result is gone
// afterwards. Cursor stays null unless the answer is DBXERR_NONE.
TDBXResult TMyCommand::getNextCursor(TNxSQLCursor*& Cursor) {
  Cursor = nullptr;
  TMyCursor& cursor = MyCursor();
  TMySQLRecordSet& recordSet = cursor.MyRecordSet();
  try {
    if (recordSet.GetPrepared()) throw Exception(SOpenNextPrepared);
    if (recordSet.FetchAllRows()) throw Exception(SOpenNextFetchAll);
  } catch (const Exception& E) {
    cursor.GetError(E);
    return DBXERR_NOTSUPPORTED;
  }
  // A result read to its end has looked for the next one already; one
  // still being read is ended first.
  const bool unfinished = recordSet.Active() && recordSet.OpenNextState() == osNotChecked;
  if (!unfinished && !recordSet.CheckNextResult()) return DBXERR_NODATA;
  bool empty = true;
  TDBXResult result;
  // Every path out must reset this flag, exceptions included: left on, the next ordinary Execute
  // would skip the set-up in BeforeExecute.
  recordSet.SetProp(prOpenNext, Variant(true));
  try {
    // The current result ends here, with the next one left pending.
    if (recordSet.Active()) {
      result = cursor.Close();
      if (result != DBXERR_NONE || !recordSet.CheckNextResult()) {
        recordSet.SetProp(prOpenNext, Variant(false));
        return result != DBXERR_NONE ? result : DBXERR_NODATA;
      }
    }
    result = cursor.Execute(empty);
  } catch (...) {
    recordSet.SetProp(prOpenNext, Variant(false));
    throw;
  }
  recordSet.SetProp(prOpenNext, Variant(false));
  if (result != DBXERR_NONE) return result;
  // A result without a row set to read is reported as no data, and Cursor stays null.
  if (empty) return DBXERR_NODATA;
  Cursor = &cursor;
  return DBXERR_NONE;
}

}  // namespace nx
