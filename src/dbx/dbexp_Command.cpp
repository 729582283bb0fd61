// The cursor of a command (preparing, executing, the trace texts of its
// parameters) and the command with its parameters in the framework's
// layouts.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/NxTimeStamp.h"
#include "dbx/dbexp.h"
#include "mysql/client/MyCall.h"
#include "platform/FMTBcd.h"
#include "core/MemUtils.h"
#include "platform/FormatSettings.h"

namespace nx {

namespace {

// Carries statements and parameters between the framework's raw buffers and the native record set
// and its command. A command owns one cursor, and the cursor's record set holds the native command
// with the parameter list that both classes work on. The usual path is Init, then prepare, which
// stores the text, setParameter for each value, execute, and getParameter for what came back.
// Errors end as a message on the cursor plus a result code. The connection keeps a list of its
// cursors and detaches each one when it leaves.
constexpr int DateTypeLine = 1630;
constexpr int BooleanLengthLine = 1936;

inline constexpr const char* SCommandConnectionClosed = "The command's connection is closed";
inline constexpr const char16_t* SNullValue = u"<NULL>";

// Type names of parameters in the trace, by data-type code.
const char16_t* ParamTypeName(uint16_t DataType) {
  switch (DataType) {
    case dcUnknown:
      return u"Unknown";
    case dcAnsiText:
      return u"String";
    case dcWideText:
      return u"WideString";
    case dcInt8:
      return u"Int8";
    case dcInt16:
      return u"Int16";
    case dcInt32:
      return u"Int32";
    case dcInt64:
      return u"Int64";
    case dcUInt16:
      return u"Word";
    case dcDouble:
      return u"Float";
    case dcMoney:
      return u"Currency";
    case dcCurrency:
      return u"BCD";
    case dcFmtBcd:
      return u"FMTBCD";
    case dcDate:
      return u"Date";
    case dcTime:
      return u"Time";
    case dcDateTime:
      return u"DateTime";
    case dcBoolean:
      return u"Boolean";
    case dcFixedBytes:
      return u"Bytes";
    case dcVarBytes:
      return u"VarBytes";
    case dcBlob:
      return u"Blob";
    case dcMemo:
      return u"Memo";
    case dcWideMemo:
      return u"WideMemo";
    case dcObject:
      return u"Object";
    case dcReference:
      return u"Reference";
    case dcArray:
      return u"Array";
    case dcNestedTable:
      return u"Table";
    case dcCursor:
      return u"Cursor";
    // A code without a name of its own (a variant parameter, among others):
    // the trace must never decide whether a statement runs.
    default:
      return u"Unknown";
  }
}

// For a direction without a name the text is empty, and ExecuteText then leaves out the comma as
// well.
const char16_t* DirectionText(TParamDirection Direction) {
  switch (Direction) {
    case pdInput:
      return u"IN";
    case pdOutput:
      return u"OUT";
    case pdInputOutput:
      return u"IN/OUT";
    case pdResult:
      return u"RESULT";
    default:
      return u"";
  }
}

// Length in characters of a value's text.
size_t TextLength(const Variant& Value) {
  // Binary values are counted in bytes without being turned into text; other values count the
  // UTF-16 units of their text.
  if (const std::vector<uint8_t>* bytes = Value.BytesPtr()) return bytes->size();
  return Value.AsUString().size();
}

// Copies bytes instead of casting the pointer, as the framework's buffer need not be aligned for
// T.
template <class T>
T Load(const void* Buffer) {
  T value;
  std::memcpy(&value, Buffer, sizeof value);
  return value;
}

// The type of Value decides how many bytes are written, so callers cast to the exact width the
// framework expects.
template <class T>
void Store(void* Buffer, T Value) {
  std::memcpy(Buffer, &Value, sizeof Value);
}

}  // namespace

// ---------------------------------------------------------------------------
// FixParams
// ---------------------------------------------------------------------------

std::u16string FixParams(const std::u16string& SQL, const TSQLParserClass* ParserClass) {
  // Numbers the markers from 1: "a = ? and b = ?" becomes "a = :1 and b = :2".
  std::unique_ptr<TParser> parser = ParserClass->Create(SQL);
  // Blanks and comments must come back as tokens of their own, so that the copy keeps them and a
  // question mark inside a comment is not taken for a marker.
  parser->SetOmitBlank(false);
  parser->SetOmitComment(false);
  parser->SetQuotedString(true);
  parser->SetDecSeparator(u'.');
  std::u16string result;
  result.reserve(SQL.size() + SQL.size() / 2);
  int32_t number = 0;
  for (int32_t code = parser->GetNextToken(); code != TokenEnd; code = parser->GetNextToken()) {
    if (code == lxQuestion) {
      result += u':';
      result += AnsiToUnicode(std::to_string(++number));
    } else {
      // The slice is taken from the source text, not from the lexeme, so everything but the
      // markers stays exactly as written.
      const auto from = static_cast<size_t>(parser->PrevPos());
      result.append(SQL, from, static_cast<size_t>(parser->CurrPos()) - from);
    }
  }
  return result;
}

// ---------------------------------------------------------------------------
// TNxSQLCursor
// ---------------------------------------------------------------------------

TNxSQLCursor::TNxSQLCursor(int32_t AIdeVer) : TMemSQLCursor(AIdeVer) {}

// Leaving the connection comes first, since RemoveCursor closes the cursor and needs its record
// set. The objects held by parameters are released next, while the native command that lists them
// still exists.
TNxSQLCursor::~TNxSQLCursor() {
  if (FConnection != nullptr) FConnection->RemoveCursor(this);
  // The cast also yields null when there is no record set at all, so both cases skip the
  // parameters.
  if (auto* recordSet = dynamic_cast<TNxRecordSet*>(FRecordSet))
    if (TNxCommand* command = recordSet->GetCommand()) {
      TParamDescs& params = command->Params();
      for (int32_t i = 0; i < params.Count(); ++i)
        if (params[i] != nullptr) FreeObject(*params[i]);
    }
  // The record buffer goes back to the record set before the set is freed.
  FreeRecBuf();
}

void TNxSQLCursor::Init() {
  TMemSQLCursor::Init();
  // Forward-only is the starting value; a command's Init replaces it according to the connection's
  // FetchAll.
  if (FRecordSet != nullptr) RecordSet().SetProp(prUniDirectional, Variant(true));
}

void TNxSQLCursor::RecreateRecordSet() {
  // The buffer belongs to the old record set, which the assignment on the next line destroys, so
  // it has to be given back before.
  FreeRecBuf();
  FOwnedRecordSet = CreateRecordSet();
  // FRecordSet only points at the set; FOwnedRecordSet keeps it alive.
  FRecordSet = FOwnedRecordSet.get();
  FNativeRecordSet = true;
  if (FRecordSet != nullptr) RecordSet().SetProp(prUniDirectional, Variant(true));
}

int16_t TNxSQLCursor::GetColPrecision(const TFieldDesc& Field) {
  switch (Field.DataType()) {
    case dcWideText:
    case dcWideTextRef: {
      // The cap keeps the result within 16 signed bits. A column length of 21 is reported as 20,
      // or as 21 to a managed host.
      const int32_t length = std::min(GetColLength(Field), 32767);
      return static_cast<int16_t>(FConnection != nullptr && FConnection->CLRHostApp() ? length
                                                                                      : length - 1);
    }
    case dcBlob:
    case dcMemo:
    case dcWideMemo:
      // An unknown length is reported as 65535, which the caller sees as -1 in the signed 16-bit
      // result. Known lengths stop at 32767.
      return static_cast<int16_t>(Field.Length() == 0 ? 65535
                                                      : std::min<int32_t>(Field.Length(), 32767));
    default:
      return TMemSQLCursor::GetColPrecision(Field);
  }
}

void TNxSQLCursor::SetConnection(TNxSQLConnection* Value) {
  // Setting the same connection again must not enter the cursor in its list twice.
  if (Value == FConnection) return;
  if (FConnection != nullptr) FConnection->RemoveCursor(this);
  if (Value != nullptr) Value->AddCursor(this);
  // Assigned last, because RemoveCursor clears the cursor's connection on its way out.
  FConnection = Value;
}

void TNxSQLCursor::SetSQL(const std::u16string& Value) {
  TNxCommand* command = RecordSet().GetCommand();
  std::u16string sql =
      NeedParamsFix() ? FixParams(Value, command->MetaClass().GetParserClass()) : Value;
  // Has to run before FSQL is replaced, as it compares the new text with the old one.
  ReleaseStatement(sql);
  FSQL = std::move(sql);
  // For a stored procedure the text is kept in FSQL only and is not passed to the record set here.
  if (!FIsStoredProc) RecordSet().SetSQL(FSQL);
}

void TNxSQLCursor::ReleaseStatement(const std::u16string& NewSQL) {
  // The same text again keeps the statement prepared and its known kind.
  if (NewSQL == FSQL) return;
  TNxRecordSet& recordSet = RecordSet();
  // Closed first: unpreparing forgets the tables the open fields name.
  if (recordSet.Active()) recordSet.Close();
  if (recordSet.Prepared()) recordSet.UnPrepare();
  // The kind belonged to the old text; with ctUnknown, DoExecute finds it out anew.
  recordSet.GetCommand()->SetCommandType(ctUnknown);
}

// The type name is set before anything can throw, so a value that cannot be shown still appears
// with its type.
void TNxSQLCursor::GetParamData(TParamDesc& Param, std::u16string& TypeName,
                                std::u16string& Value) {
  const uint16_t code = Param.GetDataType();
  TypeName = ParamTypeName(code);
  Value.clear();
  try {
    const Variant value = Param.GetValue();
    // A value never assigned is shown like a null one.
    if (Param.GetNull() || value.IsClear()) {
      Value = SNullValue;
      return;
    }
    switch (code) {
      case dcAnsiText:
        Value = u"'" + value.AsUString() + u"'";
        break;
      case dcDateTime: {
        const TSQLTimeStamp stamp = DateTimeToSQLTimeStamp(std::floor(value.AsDateTime()));
        auto settings = GetFormatSettings();
        Value = DateTimeToString(settings->ShortDateFormat, stamp, *settings);
        break;
      }
      case dcBlob:
        // Only the length goes into the trace, not the content: five bytes give "<BLOB:5>".
        Value = u"<BLOB:" + AnsiToUnicode(std::to_string(TextLength(value))) + u">";
        break;
      case dcMemo:
        Value = u"<MEMO:" + AnsiToUnicode(std::to_string(TextLength(value))) + u">";
        break;
      default:
        Value = value.AsUString();
        break;
    }
  } catch (const std::exception&) {
    // A value without a text form shows as nothing.
    Value.clear();
  }
}

// Builds the trace text and fills Params with the same data. An input string abc as first
// parameter gives ":1 (String[5],IN) = 'abc'", where 5 is the size of the shown value with its
// quotes.
std::u16string TNxSQLCursor::ExecuteText(TMsgSQLParams& Params) {
  // Execute passes the same list before and after the run, so entries from the first call must go.
  Params.clear();
  TNxCommand* command = RecordSet().GetCommand();
  std::u16string text = AnsiToUnicode(SExecuteTrace) + command->SQL() + u"\r\n";
  TParamDescs& params = command->Params();
  for (int32_t i = 0; i < params.Count(); ++i) {
    TParamDesc* param = params[i];
    if (param == nullptr) continue;
    std::u16string typeName, value;
    GetParamData(*param, typeName, value);
    if (param->GetDataType() == dcAnsiText && !param->GetNull() && !param->GetValue().IsClear())
      typeName += u"[" + AnsiToUnicode(std::to_string(value.size())) + u"]";
    std::u16string info = typeName;
    const std::u16string direction = DirectionText(param->GetParamType());
    if (!info.empty() && !direction.empty()) info += u",";
    info += direction;
    // Parameters are named by position from 1; a missing one is skipped but still uses up its
    // number.
    const std::u16string name = AnsiToUnicode(std::to_string(i + 1));
    Params.push_back(TMsgSQLParam{name, typeName, direction, value});
    text += u":" + name;
    if (!info.empty()) text += u" (" + info + u")";
    if (!value.empty()) text += u" = " + value;
    text += u" \r\n";
  }
  return text;
}

// Sends FErrorMsg, so GetError must have been called for the failure first. EventID links the
// report to the message sent at the start.
void TNxSQLCursor::ReportFailure(int32_t EventType, uint32_t EventID) {
  if (FConnection == nullptr || !FConnection->Tracing()) return;
  try {
    FConnection->SendSQLMonitorMsg(false, EventType, {}, this, FSQL, {}, 0, true, FErrorMsg,
                                   EventID);
  } catch (const std::exception&) {
    // A report never changes the outcome of the operation.
  }
}

TDBXResult TNxSQLCursor::Prepare() {
  // With preparing switched off this succeeds without doing anything, and the statement is handled
  // at execution.
  if (!FPrepared) return DBXERR_NONE;
  uint32_t eventID = 0;
  try {
    // Asked once, so that the start message and the end message are either both sent or both left
    // out.
    const bool tracing = FConnection != nullptr && FConnection->Tracing();
    if (tracing)
      FConnection->SendSQLMonitorMsg(true, etPrepare, AnsiToUnicode(SPrepareTrace) + FSQL, this,
                                     FSQL, {}, 0, false, {}, eventID);
    TNxConnection* connection = RecordSet().GetCommand()->GetConnection();
    // Clears the mark of an earlier reconnect; otherwise the handler below could take it for one
    // that happened during this attempt.
    if (connection != nullptr) connection->ClearReconnected();
    try {
      RecordSet().Prepare();
    } catch (const Exception&) {
      // Preparing runs nothing: after a reconnect it is always safe to
      // prepare once more, on the new session.
      if (connection == nullptr || !connection->Reconnected()) throw;
      // A second failure is not caught here; it reaches the outer handler and is reported like any
      // other.
      RecordSet().Prepare();
    }
    if (tracing)
      FConnection->SendSQLMonitorMsg(false, etPrepare, {}, this, FSQL, {}, 0, false, {}, eventID);
    return DBXERR_NONE;
  } catch (const Exception& E) {
    const TDBXResult result = GetError(E);
    ReportFailure(etPrepare, eventID);
    return result;
  } catch (const std::exception& E) {
    const TDBXResult result = GetError(Exception(E.what()));
    ReportFailure(etPrepare, eventID);
    return result;
  }
}

void TNxSQLCursor::DoExecute(bool& Empty) {
  TNxRecordSet& recordSet = RecordSet();
  TNxCommand* command = recordSet.GetCommand();
  switch (command->CommandType()) {
    case ctUnknown:
      // The kind is still unknown, so the command runs first and finds out what it is. Only when
      // it turns out to be a cursor is the record set opened.
      recordSet.ExecCommand(1, 0);
      if (command->CommandType() == ctCursor) Open();
      break;
    case ctStatement:
      command->Execute();
      break;
    case ctCursor:
      Open();
      break;
  }
  // Taken from the record set after the run. When it is true, the command's execute hands out no
  // cursor.
  Empty = !recordSet.RowsReturn();
}

TDBXResult TNxSQLCursor::Execute(bool& Empty) {
  // Set before anything can fail, so that a failed call also reports no result.
  Empty = true;
  // Someone still holds a reference to this cursor, and running again would pull the result from
  // under that reader.
  if (FRefCount.load() >= 1) return GetError(Exception(SCursorInUse));
  uint32_t eventID = 0;
  try {
    BeforeExecute();
    const bool tracing = FConnection != nullptr && FConnection->Tracing();
    TNxCommand* command = RecordSet().GetCommand();
    TMsgSQLParams params;
    if (tracing)
      FConnection->SendSQLMonitorMsg(true, etExecute, ExecuteText(params), this, command->SQL(),
                                     params, 0, false, {}, eventID);
    TNxConnection* connection = command->GetConnection();
    // From here on Reconnected tells about this run only, which the retry below relies on.
    if (connection != nullptr) connection->ClearReconnected();
    try {
      DoExecute(Empty);
    } catch (const Exception& E) {
      // Once more only when the connection came back and the statement
      // certainly never reached the server: a statement that may have run
      // must not run twice.
      if (connection == nullptr || !connection->Reconnected() || !NeverReachedServer(E)) throw;
      DoExecute(Empty);
    }
    if (tracing) {
      Variant rows;
      command->GetProp(prRowsProcessed, rows);
      // Built a second time because output parameters have received their values by now.
      const std::u16string text = ExecuteText(params);
      FConnection->SendSQLMonitorMsg(false, etExecute, text, this, command->SQL(), params,
                                     rows.IsClear() ? 0 : rows.AsInt64(), false, {}, eventID);
    }
    AfterExecute(true);
    return DBXERR_NONE;
  } catch (const std::exception& E) {
    const auto* error = dynamic_cast<const Exception*>(&E);
    // GetError takes an Exception, so other standard exceptions are wrapped with their text.
    const TDBXResult result = error != nullptr ? GetError(*error) : GetError(Exception(E.what()));
    try {
      AfterExecute(false);
    } catch (const std::exception&) {
      // The statement's own failure is the one reported.
    }
    ReportFailure(etExecute, eventID);
    return result;
  }
}

// ---------------------------------------------------------------------------
// TNxSQLConnection: cursors and commands
// ---------------------------------------------------------------------------

void TNxSQLConnection::AddCursor(TNxSQLCursor* Cursor) {
  FCursors.push_back(Cursor);
  TMemData* recordSet = Cursor->GetRecordSet();
  // The record set must be of the class the connection works with; one of another class, or none,
  // is replaced before the native connection is assigned to it.
  if (recordSet == nullptr || !recordSet->InheritsFrom(*FConnection->GetRecordSetClass()))
    Cursor->RecreateRecordSet();
  if (Cursor->GetRecordSet() != nullptr) Cursor->RecordSet().SetConnection(FConnection.get());
}

void TNxSQLConnection::RemoveCursor(TNxSQLCursor* Cursor) {
  // Closing comes first, while the cursor and its record set still have their connection.
  Cursor->Close();
  try {
    if (Cursor->GetRecordSet() != nullptr) Cursor->RecordSet().SetConnection(nullptr);
  } catch (const std::exception&) {
    // The cursor leaves the connection whatever its record set says.
  }
  // Clears the cursor's own pointer, so that it does not call back into a connection it has left.
  Cursor->ClearConnection();
  FCursors.erase(std::remove(FCursors.begin(), FCursors.end(), Cursor), FCursors.end());
}

// ---------------------------------------------------------------------------
// TNxSQLCommand
// ---------------------------------------------------------------------------

TNxSQLCommand::TNxSQLCommand(TNxSQLConnection* Connection)
    : TNxSQLObject(TNxSQLObjectType::otCommand, Connection->IdeVer()), FSQLConnection(Connection) {}

TNxSQLCommand::~TNxSQLCommand() = default;

// Must run before the other methods, which use FSQLCursor without checking it. The connection's
// settings are copied into the record set, the native command and the cursor at this point.
void TNxSQLCommand::Init() {
  FSQLCursor = CreateCursor(FSQLConnection);
  TNxSQLConnection& connection = *FSQLConnection;
  TNxRecordSet& recordSet = FSQLCursor->RecordSet();
  // Fetching everything and reading forward only exclude each other, so one connection setting
  // drives both properties in opposite directions.
  recordSet.SetProp(prUniDirectional, Variant(!connection.FetchAll()));
  recordSet.SetProp(prFetchAll, Variant(connection.FetchAll()));
  recordSet.SetProp(prLongStrings, Variant(connection.LongStrings()));
  recordSet.SetTrimFixedChar(connection.TrimFixedChar());
  recordSet.SetTrimVarChar(connection.TrimVarChar());
  recordSet.GetCommand()->SetProp(prEnableBCD, Variant(connection.EnableBCD()));
  FSQLCursor->SetEnableLargeint(connection.EnableLargeint());
  // Decides whether the cursor's Prepare does any work.
  FSQLCursor->SetPrepared(connection.Prepared());
}

std::unique_ptr<TNxSQLCursor> TNxSQLCommand::CreateCursor(TNxSQLConnection* /*Connection*/) {
  auto cursor = std::make_unique<TNxSQLCursor>(IdeVer());
  cursor->Init();
  return cursor;
}

// Goes through the cursor on each call, as RecreateRecordSet can replace the record set and with
// it the native command.
TParamDescs& TNxSQLCommand::Params() const {
  return FSQLCursor->RecordSet().GetCommand()->Params();
}

TDBXResult TNxSQLCommand::SetOption(int32_t eSqlCommandOption, int64_t Value) {
  switch (eSqlCommandOption) {
    case eCommRowsetSize:
      FSQLCursor->RecordSet().SetProp(prFetchRows, Variant(static_cast<int32_t>(Value)));
      break;
    case eCommStoredProc:
      FSQLCursor->SetIsStoredProc(Value != 0);
      break;
    // Unknown options are accepted and ignored, so the framework gets no error for them.
    default:
      break;
  }
  return DBXERR_NONE;
}

TDBXResult TNxSQLCommand::GetOption(int32_t eSqlCommandOption, void* Value, int32_t MaxLength,
                                    int32_t& Length) {
  int32_t answer;
  switch (eSqlCommandOption) {
    case eCommParamCount:
      answer = getParameterCount();
      break;
    case eCommStoredProc:
      answer = FSQLCursor->IsStoredProc() ? 1 : 0;
      break;
    default:
      // Reports success but leaves both Value and Length untouched.
      return DBXERR_NONE;
  }
  // A missing or too small buffer is no error: nothing is written, and Length still tells the
  // caller that 4 bytes are needed.
  if (Value != nullptr && MaxLength >= static_cast<int32_t>(sizeof answer)) Store(Value, answer);
  Length = sizeof answer;
  return DBXERR_NONE;
}

int32_t TNxSQLCommand::getParameterCount() {
  return Params().Count();
}

TDBXResult TNxSQLCommand::setParameter(uint16_t ParameterNumber, uint16_t /*ChildPos*/,
                                       int32_t ParamDirection, uint16_t DBXType,
                                       uint16_t DBXSubType, int32_t Precision, int32_t Scale,
                                       int32_t Length, const void* Value, bool IsNull) {
  // Numbers start at 1. Zero must be refused, since the list is indexed with the number minus one.
  if (ParameterNumber == 0 || ParamDirection < pdUnknown || ParamDirection > pdResult)
    return DBXERR_INVALIDPARAM;
  TNxCommand& command = *FSQLCursor->RecordSet().GetCommand();
  TParamDescs& params = command.Params();
  while (params.Count() < ParameterNumber) command.AddParam();
  // The list has been extended to reach this position; number 3 on an empty list adds three
  // parameters, and 1 and 2 wait for their own calls.
  TParamDesc& param = *params[ParameterNumber - 1];
  // Releases what the parameter held under its previous type, before the type changes;
  // CreateObject follows once the new type is known.
  FSQLCursor->FreeObject(param);
  param.SetParamType(static_cast<TParamDirection>(ParamDirection));
  // A null sent without a type keeps the type set earlier.
  if (DBXType != dbxUnknown || !IsNull)
    param.SetDataType(FSQLCursor->ToDataType(DBXType, DBXSubType));
  FSQLCursor->CreateObject(param);
  param.SetSize(Length);
  param.SetNull(IsNull);
  // A double the framework sent as a TBcd.
  if (param.GetDataType() == dcDouble && param.GetSize() == static_cast<int32_t>(sizeof(TBcd)))
    param.SetDataType(dcFmtBcd);
  // Output, result and null parameters carry no value to read, so a null Value is an error only
  // past this point.
  if (ParamDirection == dbxpdOut || ParamDirection == dbxpdResult || IsNull) return DBXERR_NONE;
  if (Value == nullptr) return DBXERR_INVALIDPARAM;
  return setParamDescValue(param, DBXType, DBXSubType, Precision, Scale, Length, Value);
}

TDBXResult TNxSQLCommand::setParamDescValue(TParamDesc& Param, uint16_t DBXType,
                                            uint16_t DBXSubType, int32_t Precision, int32_t Scale,
                                            int32_t Length, const void* Value) {
  const bool storedProc = FSQLCursor->IsStoredProc();
  TNxSQLConnection* connection = FSQLCursor->SQLConnection();
  const bool managedHost = connection != nullptr && connection->CLRHostApp();
  const bool fixed = DBXSubType == dbxstFixed;
  // Later lines turn the length into a size_t, where a negative number would become huge.
  if (Length < 0) Length = 0;
  switch (Param.GetDataType()) {
    case dcAnsiText: {
      // For a managed host's procedure call the length is the larger of the two given, plus one
      // for the terminator that is taken off again below.
      if (storedProc && managedHost) Length = std::max(Length, Precision) + 1;
      if (Param.GetParamType() == pdInput) Param.SetSize(Length - 1);
      const auto* bytes = static_cast<const char*>(Value);
      // Length counts the terminator: 4 gives three characters. The maximum guards against a
      // length of 0.
      std::string text(bytes, static_cast<size_t>(std::max(Length - 1, 0)));
      // An empty fixed-length argument of a procedure is sent as null. A managed host also signals
      // this by a first character of zero.
      if (fixed && storedProc && (Length == 1 || text.empty() || (managedHost && bytes[0] == 0)))
        Param.SetNull(true);
      else
        Param.SetValue(Variant(std::move(text)));
      break;
    }
    case dcWideText: {
      if (storedProc && managedHost) Length = std::max(Length, Precision) + 1;
      if (Param.GetParamType() == pdInput) Param.SetSize(Length / 2 - 1);
      const auto* units = static_cast<const char16_t*>(Value);
      // Length is in bytes and includes the two-byte terminator: 8 gives (8 - 2) / 2 = 3
      // characters.
      std::u16string text(units, static_cast<size_t>(std::max((Length - 2) / 2, 0)));
      // Text of varying length takes the size of what was really read, replacing the value set
      // above.
      if (!fixed) Param.SetSize(static_cast<int32_t>(text.size()));
      if (fixed && storedProc && (Length == 1 || text.empty() || (managedHost && units[0] == 0)))
        Param.SetNull(true);
      else
        Param.SetValue(Variant(std::move(text)));
      break;
    }
    case dcInt8:
      Param.SetValue(Variant(Load<int8_t>(Value)));
      break;
    case dcInt16:
      if (DBXType == dbxUInt8) {
        // The framework sends a single byte here, so only one may be read although the parameter
        // is 16 bits wide.
        Param.SetValue(Variant(Load<uint8_t>(Value)));
      } else if (DBXType == dbxUInt16) {
        // An unsigned value goes in a type that holds its whole range.
        Param.SetDataType(dcInt32);
        // 40000 stays 40000 here; read as a signed 16-bit number it would become -25536.
        Param.SetValue(Variant(int32_t{Load<uint16_t>(Value)}));
      } else {
        Param.SetValue(Variant(Load<int16_t>(Value)));
      }
      break;
    case dcInt32:
      if (DBXType == dbxUInt32) {
        // Values above 2147483647 do not fit a signed 32-bit integer, so the type is widened along
        // with the value.
        Param.SetDataType(dcInt64);
        Param.SetValue(Variant(static_cast<long long>(Load<uint32_t>(Value))));
      } else {
        Param.SetValue(Variant(Load<int32_t>(Value)));
      }
      break;
    case dcInt64:
    case dcCurrency:
    case dcFmtBcd: {
      // Here the buffer holds a plain 8-byte integer; for other types it holds a TBcd.
      if (DBXType == dbxInt64) {
        Param.SetValue(Variant(Load<int64_t>(Value)));
        break;
      }
      const TBcd bcd = Load<TBcd>(Value);
      // When the framework gives neither number, both are taken from the value itself; the mask
      // removes the sign bits from the byte that also holds the scale.
      if (Precision == 0 && Scale == 0) {
        Precision = bcd.Precision;
        Scale = bcd.SignSpecialPlaces & BcdPlacesMask;
      }
      // A TBcd without digits stands for null and leaves before the check and the conversions.
      if (bcd.Precision == 0) {
        Param.SetNull(true);
        break;
      }
      // Precision and scale then choose the type: 10 and 0 give a 64-bit integer, 20 and 0 or 12
      // and 6 give dcFmtBcd, and 12 and 2 keep the type the parameter had.
      CheckBcd(bcd);
      // Only what every 64-bit integer holds becomes one: 19 digits may not.
      if (Precision <= 18 && Scale == 0)
        Param.SetDataType(dcInt64);
      else if (Precision > 14 || Scale > 4)
        Param.SetDataType(dcFmtBcd);
      // The value is kept exact, independent of any decimal separator.
      if (Param.GetDataType() == dcInt64)
        Param.SetValue(Variant(static_cast<long long>(BcdToInt64(bcd))));
      else
        Param.SetValue(Variant(bcd));
      break;
    }
    case dcUInt16:
      Param.SetValue(Variant(Load<uint16_t>(Value)));
      break;
    case dcDouble:
      // A size of 4 marks a single-precision value; reading a double would take 8 bytes from a
      // 4-byte buffer.
      if (Param.GetSize() == 4)
        Param.SetValue(Variant(Load<float>(Value)));
      else
        Param.SetValue(Variant(Load<double>(Value)));
      break;
    case dcMoney:
      // The framework sends a money value as a double.
      Param.SetValue(Variant(Load<double>(Value)));
      break;
    case dcDate:
    case dcTime:
    case dcDateTime: {
      TDateTime value;
      bool zero = false;  // the framework's day 0 or all-zero time stamp
      switch (DBXType) {
        case dbxDate: {
          // Day 0 is no day of the calendar: the server's zero date, as
          // the date getter reads it.
          const int32_t day = Load<int32_t>(Value);
          zero = day == 0;
          value = zero ? MyZeroDate : TimeStampToDateTime(TTimeStamp{0, day});
          break;
        }
        case dbxTime:
          // The value is milliseconds since midnight. DateDelta is the day that TDateTime counts
          // as 0, so only the fraction remains: 43200000 gives 0.5.
          value = TimeStampToDateTime(TTimeStamp{Load<int32_t>(Value), DateDelta});
          break;
        case dbxDateTime: {
          const double ms = std::round(Load<double>(Value));
          // Splits the millisecond count into whole days and the rest: 216000000 gives 2 days and
          // 43200000 ms. Rounding down keeps the rest from going negative.
          const double days = std::floor(ms / MSecsPerDay);
          value = TimeStampToDateTime(TTimeStamp{static_cast<int32_t>(ms - days * MSecsPerDay),
                                                 static_cast<int32_t>(days)});
          break;
        }
        case dbxTimeStamp: {
          // All zero is the server's zero date, not the day the date-time
          // counts from.
          const TSQLTimeStamp stamp = Load<TSQLTimeStamp>(Value);
          zero = IsSQLTimeStampBlank(stamp);
          value = zero ? MyZeroDate : SQLTimeStampToDateTime(stamp);
          break;
        }
        default:
          AssertFailed("Assertion failure", SDbexpUnit, DateTypeLine);
      }
      // Only procedure calls on a connection with this setting turn a zero date into null;
      // otherwise the zero date is sent as a value.
      if (storedProc && connection != nullptr && connection->NullForZeroNativeDate() &&
          (value == 0 || zero))
        Param.SetNull(true);
      else
        Param.SetValue(Variant::FromDateTime(value));
      break;
    }
    case dcBoolean:
      Param.SetValue(Variant(Load<uint8_t>(Value) != 0));
      break;
    case dcFixedBytes:
    case dcVarBytes:
    case dcBlob:
      if (storedProc && managedHost) {
        // The buffer is not read in this case; only the size is reset.
        Param.SetSize(0);
      } else {
        const auto* bytes = static_cast<const uint8_t*>(Value);
        // Takes exactly Length bytes, as binary data has no terminator to leave out.
        Param.SetValue(Variant::FromBytes(std::vector<uint8_t>(bytes, bytes + Length)));
      }
      break;
    case dcMemo:
      Param.SetValue(
          Variant(std::string(static_cast<const char*>(Value), static_cast<size_t>(Length))));
      break;
    case dcWideMemo:
      // Length is in bytes, so it is halved; unlike dcWideText, no terminator is deducted.
      Param.SetValue(Variant(
          std::u16string(static_cast<const char16_t*>(Value), static_cast<size_t>(Length / 2))));
      break;
    default:
      return DBXERR_NOTSUPPORTED;
  }
  return DBXERR_NONE;
}

TDBXResult TNxSQLCommand::getParamDescValue(TParamDesc& Param, int32_t Length, void* Value,
                                            uint16_t DataType) {
  // The type asked for wins over the parameter's own, so the value is converted to what the
  // caller's buffer expects.
  const uint16_t type = DataType != dcUnknown ? DataType : Param.GetDataType();
  // Text is exempt because it is cut to fit below. A length of 0 or less is not checked here.
  if (Length > 0 && Length < Param.GetSize() && type != dcAnsiText && type != dcWideText)
    return DBXERR_INVALIDLEN;
  TNxSQLConnection* connection = FSQLCursor->SQLConnection();
  const bool shorter =
      FSQLCursor->IsStoredProc() && connection != nullptr && connection->CLRHostApp();
  const Variant value = Param.GetValue();
  switch (type) {
    case dcAnsiText: {
      const std::string text = value.AsString();
      const int32_t room = shorter ? Length - 1 : Length;
      size_t n = room > 0 ? std::min(text.size(), static_cast<size_t>(room)) : 0;
      // A cut must not split a UTF-8 character, so it moves back over continuation bytes. With the
      // bytes 61 C3 A9 and room for 2, the byte at the cut is A9; n drops to 1 and only 61 is
      // copied.
      if (n < text.size() && GetACP() == CP_UTF8)
        while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
      std::memcpy(Value, text.data(), n);
      // Written behind the copied bytes. Unless the shorter form applies, the buffer needs one
      // byte more than Length.
      static_cast<char*>(Value)[n] = '\0';
      break;
    }
    case dcWideText: {
      const std::u16string text = value.AsUString();
      // Length counts characters here, not bytes; the copy below doubles it.
      const int32_t room = shorter ? Length - 2 : Length;
      size_t n = room > 0 ? std::min(text.size(), static_cast<size_t>(room)) : 0;
      // A low surrogate at the cut means its first half would be left alone at the end. One step
      // back is enough, as a pair has just two units.
      if (n < text.size() && n > 0 && text[n] >= 0xDC00 && text[n] <= 0xDFFF) --n;
      std::memcpy(Value, text.data(), 2 * n);
      static_cast<char16_t*>(Value)[n] = u'\0';
      break;
    }
    case dcInt8:
    case dcUInt8:
      // Signed and unsigned share this line because the low byte is the same: -1 is stored as 255.
      Store(Value, static_cast<uint8_t>(value.AsInteger()));
      break;
    case dcInt16:
    case dcUInt16:
      Store(Value, static_cast<uint16_t>(value.AsInteger()));
      break;
    case dcInt32:
      Store(Value, value.AsInteger());
      break;
    case dcInt64:
      Store(Value, value.AsInt64());
      break;
    case dcSingle:
    case dcDouble:
      if (Param.GetSize() == 4)
        Store(Value, value.AsSingle());
      else
        Store(Value, value.AsDouble());
      break;
    case dcMoney:
      Store(Value, value.AsDouble());
      break;
    case dcCurrency:
    case dcFmtBcd:
      Store(Value, value.AsBcd());
      break;
    case dcDate:
      // The server's zero date is day 0, as the cursor reads it.
      Store(Value, value.AsDateTime() == MyZeroDate ? 0 : DateTimeToTimeStamp(value.AsDateTime()).Date);
      break;
    case dcTime:
      // Milliseconds since midnight; the date part is dropped.
      Store(Value, DateTimeToTimeStamp(value.AsDateTime()).Time);
      break;
    case dcDateTime:
    case dcSqlTimeStamp:
      Store(Value, SQLTimeStampOf(value.AsDateTime()));
      break;
    case dcBoolean: {
      const bool flag = value.AsBoolean();
      // The caller's length decides how wide the flag is written, so that no byte beside it is
      // touched.
      switch (Length) {
        case 1:
          Store(Value, static_cast<uint8_t>(flag));
          break;
        case 2:
          Store(Value, static_cast<uint16_t>(flag));
          break;
        case 4:
          Store(Value, static_cast<uint32_t>(flag));
          break;
        default:
          AssertFailed(Format(SBooleanLength, Length), SDbexpUnit, BooleanLengthLine);
      }
      break;
    }
    case dcFixedBytes:
    case dcVarBytes:
    case dcBlob:
    case dcMemo: {
      if (Length <= 0) break;
      if (const std::vector<uint8_t>* bytes = value.BytesPtr()) {
        // Copies what fits and adds no terminator; a shorter value leaves the rest of the buffer
        // as it was.
        std::memcpy(Value, bytes->data(), std::min(bytes->size(), static_cast<size_t>(Length)));
      } else if (!value.IsClear()) {
        const std::string text = value.AsString();
        std::memcpy(Value, text.data(), std::min(text.size(), static_cast<size_t>(Length)));
      }
      break;
    }
    default:
      return DBXERR_NOTSUPPORTED;
  }
  return DBXERR_NONE;
}

TDBXResult TNxSQLCommand::getParameter(uint16_t ParameterNumber, uint16_t /*ChildPos*/, void* Value,
                                       int32_t Length, int32_t& IsNull, uint16_t DataType) {
  TParamDescs& params = Params();
  if (ParameterNumber == 0 || ParameterNumber > params.Count() ||
      params[ParameterNumber - 1] == nullptr)
    return DBXERR_NOSUCHPARAMETER;
  TParamDesc& param = *params[ParameterNumber - 1];
  // A value never assigned is reported as null too. The buffer is not touched, so Value may be
  // null in this case.
  if (param.GetNull() || param.GetValue().IsClear()) {
    IsNull = -1;
    return DBXERR_NONE;
  }
  IsNull = 0;
  if (Value == nullptr) return DBXERR_INVALIDPARAM;
  return getParamDescValue(param, Length, Value, DataType);
}

TDBXResult TNxSQLCommand::getParameterType(int32_t Ordinal, uint16_t& Type, uint16_t& SubType,
                                           int64_t& Size, int64_t& Precision, int32_t& Scale,
                                           int32_t& Nullable) {
  TParamDescs& params = Params();
  // Counts from 0, while getParameter and setParameter count from 1.
  if (Ordinal < 0 || Ordinal >= params.Count() || params[Ordinal] == nullptr)
    return DBXERR_NOSUCHPARAMETER;
  TParamDesc& param = *params[Ordinal];
  Size = param.GetSize();
  Precision = 0;
  Scale = param.GetScale();
  Nullable = param.GetNull() ? -1 : 0;
  Type = 0;
  SubType = 0;
  // With an unknown type both codes stay 0, and the call still succeeds.
  if (param.GetDataType() != dcUnknown)
    Type = FSQLCursor->FromDataType(param.GetDataType(), SubType);
  return DBXERR_NONE;
}

TDBXResult TNxSQLCommand::prepare(const std::u16string& SQL, uint16_t /*ParamCount*/) {
  // Refused before SetSQL, which could close the record set a reader still uses.
  if (FSQLCursor->RefCount() >= 1) return FSQLCursor->GetError(Exception(SCursorInUse));
  try {
    // Trimming also lets a text that differs only in outer blanks match the old one, which keeps
    // the statement prepared.
    FSQLCursor->SetSQL(std::u16string(Trim(SQL)));
  } catch (const Exception& E) {
    return FSQLCursor->GetError(E);
  } catch (const std::exception& E) {
    return FSQLCursor->GetError(Exception(E.what()));
  }
  return FSQLCursor->Prepare();
}

TDBXResult TNxSQLCommand::execute(TNxSQLCursor*& Cursor) {
  Cursor = nullptr;
  try {
    TNxSQLConnection* connection = FSQLCursor->SQLConnection();
    if (connection == nullptr) throw Exception(SCommandConnectionClosed);
    TNxConnection* server = connection->Connection();
    // A session that is not connected is connected before the run; a failure here ends up on the
    // cursor like an error of the statement.
    if (!server->GetConnected()) server->Connect(std::u16string());
  } catch (const Exception& E) {
    return FSQLCursor->GetError(E);
  } catch (const std::exception& E) {
    return FSQLCursor->GetError(Exception(E.what()));
  }
  // A reader still open on the previous result (handed out without a
  // reference) ends here: its rest is read away or freed, and the statement
  // runs anew instead of the old result going on.
  if (FSQLCursor->RefCount() == 0 && FSQLCursor->GetRecordSet() != nullptr &&
      FSQLCursor->GetRecordSet()->Active()) {
    const TDBXResult closed = FSQLCursor->Close();
    if (closed != DBXERR_NONE) return closed;
  }
  bool empty = true;
  const TDBXResult result = FSQLCursor->Execute(empty);
  // The command keeps ownership: the pointer is valid only while the command lives, and the next
  // execute closes the result if nobody holds a reference.
  if (result == DBXERR_NONE && !empty) Cursor = FSQLCursor.get();
  return result;
}

TDBXResult TNxSQLCommand::executeImmediate(const std::u16string& SQL, TNxSQLCursor*& Cursor) {
  Cursor = nullptr;
  // As execute would refuse, but before the open reader's text is replaced.
  if (FSQLCursor->RefCount() >= 1) return FSQLCursor->GetError(Exception(SCursorInUse));
  try {
    FSQLCursor->SetSQL(std::u16string(Trim(SQL)));
  } catch (const Exception& E) {
    return FSQLCursor->GetError(E);
  } catch (const std::exception& E) {
    return FSQLCursor->GetError(Exception(E.what()));
  }
  // There is no separate prepare step; execute finds the statement's kind unknown after a new text
  // and settles it during the run.
  return execute(Cursor);
}

TDBXResult TNxSQLCommand::getNextCursor(TNxSQLCursor*& Cursor) {
  Cursor = nullptr;
  // A command has one result at most, so there is never a next one.
  return DBXERR_NODATA;
}

TDBXResult TNxSQLCommand::getRowsAffected(int64_t& Rows) {
  Variant rows;
  FSQLCursor->RecordSet().GetCommand()->GetProp(prRowsProcessed, rows);
  // When the native command gives no count, 0 is reported.
  Rows = rows.IsClear() ? 0 : rows.AsInt64();
  return DBXERR_NONE;
}

TDBXResult TNxSQLCommand::close() {
  return FSQLCursor->Close();
}

TDBXResult TNxSQLCommand::getErrorMessage(char16_t* Error) {
  // The methods above leave their messages on the cursor, so it answers for the command too.
  return FSQLCursor->getErrorMessage(Error);
}

TDBXResult TNxSQLCommand::getErrorMessageLen(int16_t& ErrorLen) {
  return FSQLCursor->getErrorMessageLen(ErrorLen);
}

}  // namespace nx
