// The flat C interface: command, parameter-row, reader, row, writable-row
// and base functions.
#include <algorithm>
#include <cstring>
#include <limits>

#include "dbx/dbexp4.h"
#include "dbx/dbexp4_Handles.h"

namespace nx {

// ---------------------------------------------------------------------------
// TNxSQLParameters, TNxSQLCommandWrapper
// ---------------------------------------------------------------------------

TNxSQLParameter* TNxSQLParameters::Find(int32_t Ordinal) const noexcept {
  // A negative or too large ordinal gives the same null as a gap in the list, so callers see one
  // case for a parameter that was not declared.
  if (Ordinal < 0 || Ordinal >= Count()) return nullptr;
  return FItems[static_cast<size_t>(Ordinal)].get();
}

// Ordinal must not be negative; the caller that declares parameters checks this first. On an empty
// list, Ensure(3) grows it to four slots and fills only slot 3, so Find(0) to Find(2) still return
// null. Each entry lives in its own allocation, so a reference returned earlier stays valid when
// the list grows.
TNxSQLParameter& TNxSQLParameters::Ensure(int32_t Ordinal) {
  if (Ordinal >= Count()) FItems.resize(static_cast<size_t>(Ordinal) + 1);
  auto& item = FItems[static_cast<size_t>(Ordinal)];
  if (!item) item = std::make_unique<TNxSQLParameter>();
  return *item;
}

// Connection is used only while the wrapper is being built. Afterwards the wrapper holds a weak
// token, which neither keeps the connection alive nor touches it, and ConnectionClosed() reads
// that token.
TNxSQLCommandWrapper::TNxSQLCommandWrapper(TNxSQLConnection& Connection,
                                           std::unique_ptr<TNxSQLCommand> Command)
    : TNxSQLObject(TNxSQLObjectType::otCommand, Connection.IdeVer()),
      FCommand(std::move(Command)),
      FConnectionLife(Connection.LifeToken()) {}

// Defaulted here because the header only forward declares TNxSQLCommand, and the unique_ptr member
// needs the complete type to delete it. Members go in reverse order of declaration, which is what
// frees the parameters before the command.
TNxSQLCommandWrapper::~TNxSQLCommandWrapper() = default;

namespace flat {

// Hands out the address of the object's own string, not a copy, so callers must use it before the
// object fails again or is closed. A driver handle falls into the default case and gives null,
// which both message functions report as no message.
const std::u16string* MessageOf(TNxSQLObject* Object) noexcept {
  switch (Object->ObjectType()) {
    case TNxSQLObjectType::otConnection:
      return &static_cast<TNxSQLConnection*>(Object)->ErrorMsg();
    case TNxSQLObjectType::otCommand:
      // A command has no message of its own: FailOn writes it to the command's cursor, and it is
      // read back from there.
      return &static_cast<TNxSQLCommandWrapper*>(Object)->Command().SQLCursor()->ErrorMsg();
    case TNxSQLObjectType::otCursor:
      return &static_cast<TMemSQLCursor*>(Object)->ErrorMsg();
    case TNxSQLObjectType::otMetaData:
      return MetaDataMessage(*static_cast<TNxSQLMetaData*>(Object));
    default:
      return nullptr;
  }
}

}  // namespace flat

namespace {

using namespace flat;

// The two directions that ExecuteCommand resets to null before a run; a parameter with any other
// direction keeps the value that was set.
constexpr int32_t ParamOutput = 2;
constexpr int32_t ParamResult = 4;

// Internal data types a parameter is read as.
constexpr uint16_t dtOwn = 0;
// These codes matter only when a value is read from a command's parameter. For a reader's column
// the getters ignore them and let the cursor call decide the layout.
constexpr uint16_t dtString = 1;
constexpr uint16_t dtWideString = 3;
constexpr uint16_t dtInt8 = 7;
constexpr uint16_t dtInt16 = 8;
constexpr uint16_t dtInt32 = 9;
constexpr uint16_t dtInt64 = 10;
constexpr uint16_t dtUInt8 = 11;
constexpr uint16_t dtSingle = 15;
constexpr uint16_t dtDouble = 16;
constexpr uint16_t dtFMTBcd = 20;
constexpr uint16_t dtDate = 21;
constexpr uint16_t dtTime = 22;
constexpr uint16_t dtSQLTimeStamp = 24;
constexpr uint16_t dtBoolean = 26;

// A failure kept on a command's cursor: 65535.
DBXResult FailOn(TNxSQLCommandWrapper& Command, const std::exception& E) noexcept {
  // Building the exception or storing its text may itself throw, for example when memory runs out.
  // This function is noexcept and runs inside other handlers, so the inner try ends such a case
  // with a plain result code instead of terminating the process.
  try {
    TNxSQLCursor& cursor = *Command.Command().SQLCursor();
    // An Exception of the driver is passed on as it is, so whatever it carries besides the text
    // reaches GetError; any other standard exception is reduced to its what() text.
    if (const auto* e = dynamic_cast<const Exception*>(&E)) return cursor.GetError(*e);
    return cursor.GetError(Exception(E.what()));
  } catch (...) {
    return DBX_VENDORERROR;
  }
}

// The same for a reader, which keeps the message on itself, so that MessageOf finds it under the
// reader's handle.
DBXResult FailOn(TMemSQLCursor& Cursor, const std::exception& E) noexcept {
  try {
    if (const auto* e = dynamic_cast<const Exception*>(&E)) return Cursor.GetError(*e);
    return Cursor.GetError(Exception(E.what()));
  } catch (...) {
    return DBX_VENDORERROR;
  }
}

// The command handle of Handle; Result 4 for another kind, 65535 (with the
// message) when its connection is gone.
TNxSQLCommandWrapper* LiveCommand(TNxSQLObject* Object, DBXResult& Result) {
  // The cast is unchecked: both callers have already tested the handle for otCommand. Result is
  // written only when null is returned, so callers preset it to DBX_OK and read it only after a
  // null.
  auto* command = static_cast<TNxSQLCommandWrapper*>(Object);
  if (command->ConnectionClosed()) {
    // The command's own cursor is used to keep the message, so the framework can still fetch it
    // through the command handle after the connection has gone.
    Result = FailOn(*command, Exception(SConnectionClosed));
    return nullptr;
  }
  return command;
}

// Runs Body on a command handle (either kind): Command for otCommand,
// MetaData for otMetaData; 4 for any other handle.
template <class FC, class FM>
DBXResult OnCommand(DBXHandle Handle, FC&& Command, FM&& MetaData) noexcept {
  // The handle is resolved before anything else, so a bad handle is reported without running
  // either body. Both bodies run inside a try because the exported functions have C linkage and no
  // exception may reach the framework.
  TNxSQLObject* object = FindSQLObject(Handle);
  if (object == nullptr) return DBX_INVALIDHANDLE;
  // Metadata objects are handled first because they are not wrappers: they have no declared
  // parameters and no life token to test, and their failures are kept by MetaDataFail instead of
  // FailOn.
  if (object->ObjectType() == TNxSQLObjectType::otMetaData) {
    auto& metaData = *static_cast<TNxSQLMetaData*>(object);
    try {
      return MetaData(metaData);
    } catch (const std::exception& E) {
      return MetaDataFail(metaData, E);
    } catch (...) {
      return DBX_VENDORERROR;
    }
  }
  if (object->ObjectType() != TNxSQLObjectType::otCommand) return DBX_INVALIDHANDLE;
  DBXResult result = DBX_OK;
  // Tested on each call, not once at creation, because the connection can be closed at any time
  // between two calls on the same command.
  TNxSQLCommandWrapper* command = LiveCommand(object, result);
  if (command == nullptr) return result;
  try {
    return Command(*command);
  } catch (const std::exception& E) {
    return FailOn(*command, E);
  } catch (...) {
    return DBX_VENDORERROR;
  }
}

// Runs Body on a command handle of kind otCommand only.
template <class FC>
DBXResult OnSQLCommand(DBXHandle Handle, FC&& Command) noexcept {
  // Unlike OnCommand, this refuses a metadata handle with DBX_INVALIDHANDLE. The parameter
  // functions use it because only a wrapper has a parameter list.
  TNxSQLObject* object = FindSQLObject(Handle);
  if (object == nullptr || object->ObjectType() != TNxSQLObjectType::otCommand)
    return DBX_INVALIDHANDLE;
  DBXResult result = DBX_OK;
  TNxSQLCommandWrapper* command = LiveCommand(object, result);
  if (command == nullptr) return result;
  try {
    return Command(*command);
  } catch (const std::exception& E) {
    return FailOn(*command, E);
  } catch (...) {
    return DBX_VENDORERROR;
  }
}

// Runs Body on a reader's cursor, keeping a failure's message on it.
template <class FR>
DBXResult OnCursor(TMemSQLCursor& Cursor, FR&& Reader) noexcept {
  // Also called directly by GetFixed and GetText, which have already resolved the handle and know
  // its kind.
  try {
    return Reader(Cursor);
  } catch (const std::exception& E) {
    return FailOn(Cursor, E);
  } catch (...) {
    return DBX_VENDORERROR;
  }
}

// Runs Body on a reader handle.
template <class FR>
DBXResult OnReader(DBXHandle Handle, FR&& Reader) noexcept {
  // No connection check is made on this path, in contrast to the command functions.
  auto* cursor = As<TMemSQLCursor>(Handle, TNxSQLObjectType::otCursor);
  if (cursor == nullptr) return DBX_INVALIDHANDLE;
  return OnCursor(*cursor, Reader);
}

// A 64-bit count of the framework as the 32-bit one of the objects.
int32_t Narrow(int64_t Value) {
  // Throws instead of cutting the value: 4294967297 would otherwise silently become 1. Call it
  // only inside a body run by one of the On... helpers, which turn the exception into a kept
  // message and a result code.
  if (Value < std::numeric_limits<int32_t>::min() || Value > std::numeric_limits<int32_t>::max())
    throw Exception(Format("Value out of range: %lld", static_cast<long long>(Value)));
  return static_cast<int32_t>(Value);
}

// Reader is optional for the caller. The parameter type converts a cursor pointer to its
// TNxSQLObject base before it is stored as a handle, the form in which handles are looked up
// later.
void SetReader(DBXHandle* Reader, TNxSQLObject* Cursor) {
  if (Reader != nullptr) *Reader = Cursor;
}

// Bytes a getter may write for a column at most: the cursor writes a value
// of a fixed type in exactly its size (a TBcd, 34 bytes, the largest) and
// text or bytes within the column's length; the field's record size bounds
// both. 0 for a column number out of range (the getter raises for it).
size_t ColumnRoom(TMemSQLCursor& Cursor, int32_t Column) {
  // Column is 1-based here, as in the cursor's methods, while Fields() is indexed from 0. A result
  // of 0 is harmless to ReadBounded, which raises it to the caller's width.
  TMemData* recordSet = Cursor.GetRecordSet();
  if (recordSet == nullptr || Column < 1 || Column > recordSet->Fields().Count()) return 0;
  const TFieldDesc& field = *recordSet->Fields()[Column - 1];
  // The size is raised to 0 before the cast, because a negative one would become a huge size_t.
  // The length is doubled for two-byte characters, plus a terminator. A size of 4 and a length of
  // 20 give max(4, 42, 40) = 42; a small integer column gets the floor of 40, which also covers a
  // TBcd.
  return std::max({static_cast<size_t>(std::max(field.Size(), 0)),
                   static_cast<size_t>(field.Length()) * 2 + 2, size_t{40}});
}

// Reads a value through Get into a scratch buffer large enough for
// whatever the column holds, then hands the caller its Width bytes.
template <class G>
DBXResult ReadBounded(TMemSQLCursor& Cursor, int32_t Column, void* Value, size_t Width,
                      int32_t* IsNull, G&& Get) {
  int32_t isBlank = 0;
  TDBXResult result;
  // Two limits apply: the getter may write as much as the column holds, and the copy below reads
  // Width bytes. Taking the larger keeps both inside the scratch. A column needing 42 bytes read
  // with a Width of 8 gets 42 bytes of scratch, and the caller receives the first 8.
  const size_t room = std::max(ColumnRoom(Cursor, Column), Width);
  alignas(8) uint8_t local[256];
  std::vector<uint8_t> heap;
  uint8_t* scratch = local;
  // Up to 256 bytes stay on the stack, which spares an allocation for ordinary values; the vector
  // must live until the copy is done, so it is declared outside this block.
  if (room > sizeof local) {
    heap.resize(room);
    scratch = heap.data();
  }
  std::memset(scratch, 0, std::min(room, size_t{64}));
  // Get writes to the scratch and never to the caller's memory. If it throws, the copy is not
  // reached and the caller's value stays as it was.
  result = Get(Column, scratch, isBlank);
  std::memcpy(Value, scratch, Width);
  if (IsNull != nullptr) *IsNull = isBlank != 0 ? 1 : 0;
  return Result(result);
}

// Reads a reader's column as the fixed-size getters of the cursor do: the
// column's value in its reported layout, in exactly Width bytes.
struct TReadField {
  // Width goes to the cursor so that the read is tied to the caller's type. There is no result
  // code to pass on: a failure leaves as an exception, which OnCursor turns into one.
  TDBXResult operator()(TMemSQLCursor& Cursor, int32_t Column, void* Value, size_t Width,
                        int32_t& IsBlank) const {
    Cursor.GetFieldFixed(Column, Value, Width, IsBlank);
    return DBXERR_NONE;
  }
};

// A row getter of a fixed-size value: an output parameter of a command
// handle read as ParamType, or a reader's column read by CursorGet into
// the caller's sizeof(T) bytes.
template <class T, class G = TReadField>
DBXResult GetFixed(DBXHandle Row, int32_t Ordinal, T* Value, int32_t* IsNull, uint16_t ParamType,
                   G&& CursorGet = {}) noexcept {
  // One handle type serves two sources. A reader handle reads the current row's column, and a
  // command handle reads a declared parameter. The handle is tested before Value, so a call with
  // both wrong reports the handle.
  TNxSQLObject* object = FindSQLObject(Row);
  if (object == nullptr) return DBX_INVALIDHANDLE;
  if (Value == nullptr) return DBX_INVALIDPARAM;
  if (object->ObjectType() == TNxSQLObjectType::otCursor)
    return OnCursor(*static_cast<TMemSQLCursor*>(object), [&](TMemSQLCursor& c) {
      // The framework counts columns from 0 and the cursor from 1, hence Ordinal + 1 in the call
      // below.
      int32_t isBlank = 0;
      const TDBXResult result = CursorGet(c, Ordinal + 1, Value, sizeof(T), isBlank);
      if (IsNull != nullptr) *IsNull = isBlank != 0 ? 1 : 0;
      return Result(result);
    });
  // Any kind other than a reader ends up here, and OnSQLCommand turns away those that are not
  // commands, metadata included.
  return OnSQLCommand(Row, [&](TNxSQLCommandWrapper& w) -> DBXResult {
    TNxSQLParameter* p = w.Parameters().Find(Ordinal);
    // The parameter must have been declared with DBXParameterRow_SetParameterType before it can be
    // read, because its child position comes from that entry. The caller's value is untouched on
    // this path.
    if (p == nullptr) return DBX_NOSUCHPARAMETER;
    *Value = T{};
    // The value has been cleared above, so a null parameter reads as zero and not as what the
    // caller's variable held before.
    int32_t isNull = 0;
    // The 16-bit cast loses nothing: only ordinals up to 65534 can be declared, so the largest
    // number passed is 65535.
    const TDBXResult result =
        w.Command().getParameter(static_cast<uint16_t>(Ordinal + 1),
                                 static_cast<uint16_t>(p->ChildPosition), Value,
                                 static_cast<int32_t>(sizeof(T)), isNull, ParamType);
    if (IsNull != nullptr) *IsNull = isNull != 0 ? 1 : 0;
    return Result(result);
  });
}

// A row getter of text: the caller's buffer holds what the column or
// parameter reports.
template <class G>
DBXResult GetText(DBXHandle Row, int32_t Ordinal, void* Value, int32_t* IsNull, uint16_t ParamType,
                  G&& CursorGet) noexcept {
  // Works like GetFixed except for the length. This interface has no argument for the buffer's
  // size, so the caller must provide room for the column's or parameter's longest text, including
  // its terminator, before calling.
  TNxSQLObject* object = FindSQLObject(Row);
  if (object == nullptr) return DBX_INVALIDHANDLE;
  if (Value == nullptr) return DBX_INVALIDPARAM;
  if (object->ObjectType() == TNxSQLObjectType::otCursor)
    return OnCursor(*static_cast<TMemSQLCursor*>(object), [&](TMemSQLCursor& c) {
      int32_t isBlank = 0;
      const TDBXResult result = CursorGet(c, Ordinal + 1, Value, isBlank);
      if (IsNull != nullptr) *IsNull = isBlank != 0 ? 1 : 0;
      return Result(result);
    });
  return OnSQLCommand(Row, [&](TNxSQLCommandWrapper& w) -> DBXResult {
    TNxSQLParameter* p = w.Parameters().Find(Ordinal);
    if (p == nullptr) return DBX_NOSUCHPARAMETER;
    // The declared size is passed as the length and is forced into the 32-bit range: -1 becomes 0
    // and 3000000000 becomes 2147483647. A size outside the range therefore does not fail here,
    // whereas SetValue lets Narrow throw for it.
    int32_t isNull = 0;
    const TDBXResult result = w.Command().getParameter(
        static_cast<uint16_t>(Ordinal + 1), static_cast<uint16_t>(p->ChildPosition), Value,
        static_cast<int32_t>(std::clamp<int64_t>(p->Size, 0, std::numeric_limits<int32_t>::max())),
        isNull, ParamType);
    if (IsNull != nullptr) *IsNull = isNull != 0 ? 1 : 0;
    return Result(result);
  });
}

// A parameter setter: the declared entry's attributes with Buffer of
// Length bytes (0: the entry's size); a null Buffer stores a null.
DBXResult SetValue(DBXHandle Row, int32_t Ordinal, const void* Buffer, int64_t Length) noexcept {
  // Every setter ends here. The value comes from the caller and everything else from the declared
  // entry, so a parameter must be declared before it is set; changing the declaration later has no
  // effect on the driver until a value is set again.
  return OnSQLCommand(Row, [&](TNxSQLCommandWrapper& w) -> DBXResult {
    TNxSQLParameter* p = w.Parameters().Find(Ordinal);
    if (p == nullptr) return DBX_NOSUCHPARAMETER;
    // Keeps Ordinal + 1 within 16 bits: 65534 gives 65535, but 65535 would wrap to parameter 0.
    if (Ordinal >= std::numeric_limits<uint16_t>::max()) return DBX_NOSUCHPARAMETER;
    // A length of 0 does not mean empty: it selects the declared size. Callers with an explicit
    // length must avoid passing 0 by accident, and Buffer must then have as many readable bytes as
    // the declared size.
    const int32_t length = Narrow(Length == 0 ? p->Size : Length);
    // The last argument is the null flag. It depends on the pointer alone, so a null is stored
    // whatever the length says.
    return Result(w.Command().setParameter(
        static_cast<uint16_t>(Ordinal + 1), static_cast<uint16_t>(p->ChildPosition),
        p->ParamDirection, static_cast<uint16_t>(p->DBXType), static_cast<uint16_t>(p->DBXSubType),
        Narrow(p->Precision), p->Scale, length, Buffer, Buffer == nullptr));
  });
}

// A fixed-size value: the entry's size says how many bytes are read (0:
// the value's own width), from a copy padded with zeros, so that a size
// larger than the value never reads past it.
template <class T>
DBXResult SetFixed(DBXHandle Row, int32_t Ordinal, const T& Value) noexcept {
  // This lookup only peeks at the declared size. For a wrong handle or an undeclared parameter it
  // stays 0, and SetValue below makes the same checks again and reports the error.
  int64_t size = 0;
  if (auto* w = As<TNxSQLCommandWrapper>(Row, TNxSQLObjectType::otCommand))
    if (TNxSQLParameter* p = w->Parameters().Find(Ordinal)) size = p->Size;
  alignas(8) uint8_t padded[64] = {};
  std::memcpy(padded, &Value, sizeof(T));
  // For a 4-byte integer, a declared size of 8 sends the four bytes followed by four zeros, and a
  // size of 2 sends only the first two bytes. A size of 0, a negative one, or one above 64 such as
  // 100 falls back to the 4 bytes of the value. T must itself fit into the 64 bytes.
  return SetValue(Row, Ordinal, padded,
                  size > 0 && size <= static_cast<int64_t>(sizeof padded) ? size : sizeof(T));
}

// Executes a command handle: output and result parameters start as null.
DBXResult ExecuteCommand(TNxSQLCommandWrapper& W, const char16_t* SQL, DBXHandle* Reader) {
  // The reset comes before the run so that an output the statement does not fill reads as null and
  // not as the value left by an earlier run.
  TNxSQLParameters& params = W.Parameters();
  for (int32_t i = 0; i < params.Count(); ++i) {
    TNxSQLParameter* p = params.Find(i);
    if (p != nullptr && (p->ParamDirection == ParamOutput || p->ParamDirection == ParamResult)) {
      // SetValue takes a handle and resolves it again, so the wrapper is passed as its
      // TNxSQLObject base. With a null buffer the length of 0 stands for the declared size, and
      // the entry's types still reach the driver. A failure stops the call before the statement
      // runs.
      const DBXResult r = SetValue(static_cast<TNxSQLObject*>(&W), i, nullptr, 0);
      if (r != DBX_OK) return r;
    }
  }
  // Starts as null, so a statement that yields no cursor leaves the caller with a null reader.
  TNxSQLCursor* cursor = nullptr;
  // A null SQL means "run what was prepared", while an empty string is still an immediate
  // statement. DBXCommand_ExecuteImmediate relies on this difference.
  const TDBXResult result = SQL != nullptr
                                ? W.Command().executeImmediate(std::u16string(Text(SQL)), cursor)
                                : W.Command().execute(cursor);
  SetReader(Reader, cursor);
  return Result(result);
}

}  // namespace

}  // namespace nx

using namespace nx;
using namespace nx::flat;

// ---------------------------------------------------------------------------
// Connection: commands
// ---------------------------------------------------------------------------

extern "C" DBXResult DBXConnection_CreateCommand(DBXHandle Connection, const char16_t* CommandType,
                                                 DBXHandle* Command) {
  // Cleared before the handle is checked, so the caller never keeps an old handle after a failure.
  if (Command != nullptr) *Command = nullptr;
  auto* c = As<TNxSQLConnection>(Connection, TNxSQLObjectType::otConnection);
  if (c == nullptr) return DBX_INVALIDHANDLE;
  if (Command == nullptr) return DBX_INVALIDPARAM;
  try {
    const std::u16string_view type = Text(CommandType);
    if (CompareText(type, SMetaDataCommandType) == 0) {
      // The object belongs to the framework once it is released into the handle, and it lives
      // until DBXBase_Close deletes it. A driver without metadata support returns an empty
      // pointer, which is not an error with a message.
      std::unique_ptr<TNxSQLMetaData> metaData = c->GetMetaData();
      if (!metaData) return DBX_NOTSUPPORTED;
      *Command = static_cast<TNxSQLObject*>(metaData.release());
      return DBX_OK;
    }
    // Every type other than metadata gives an ordinary command, an unknown name included; only the
    // stored procedure type adds an option to it.
    std::unique_ptr<TNxSQLCommand> command = c->CreateCommand();
    if (!command) return DBX_NOTSUPPORTED;
    if (CompareText(type, SStoredProcedureCommandType) == 0)
      command->SetOption(eCommStoredProc, 1);
    // The wrapper owns the command from here on. It is released only in the last step, after
    // everything that can throw, so a failure before that frees both.
    auto wrapper = std::make_unique<TNxSQLCommandWrapper>(*c, std::move(command));
    *Command = static_cast<TNxSQLObject*>(wrapper.release());
    return DBX_OK;
  } catch (const std::exception& E) {
    // There is no command yet that could keep the message, so it goes to the connection and must
    // be fetched with the connection's handle.
    return FailOn(*c, E);
  } catch (...) {
    return DBX_VENDORERROR;
  }
}

// ---------------------------------------------------------------------------
// Command
// ---------------------------------------------------------------------------

extern "C" DBXResult DBXCommand_CreateParameterRow(DBXHandle Command, DBXHandle* Row) {
  // No second object is created: the row handle is the command handle itself. Closing it with
  // DBXBase_Close would therefore delete the command, so only one of the two may be closed.
  return OnCommand(
      Command,
      [&](TNxSQLCommandWrapper&) {
        if (Row != nullptr) *Row = Command;
        return DBX_OK;
      },
      [&](TNxSQLMetaData&) {
        if (Row != nullptr) *Row = Command;
        return DBX_OK;
      });
}

// For SQL the text goes to the driver at once. A metadata object only stores it, and
// DBXCommand_Execute reads it back later.
extern "C" DBXResult DBXCommand_Prepare(DBXHandle Command, const char16_t* SQL, int32_t Count) {
  return OnCommand(
      Command,
      [&](TNxSQLCommandWrapper& w) {
        // Count is limited, not refused: -1 becomes 0 and 70000 becomes 65535, where a plain cast
        // to 16 bits would turn 70000 into 4464.
        return Result(w.Command().prepare(std::u16string(Text(SQL)),
                                          static_cast<uint16_t>(std::clamp(Count, 0, 65535))));
      },
      [&](TNxSQLMetaData& m) {
        m.SetCommandText(std::u16string(Text(SQL)));
        return DBX_OK;
      });
}

// The null passed to ExecuteCommand selects the prepared statement. The reader is cleared before
// the handle is checked, so it is null after every early failure.
extern "C" DBXResult DBXCommand_Execute(DBXHandle Command, DBXHandle* Reader) {
  SetReader(Reader, nullptr);
  return OnCommand(
      Command, [&](TNxSQLCommandWrapper& w) { return ExecuteCommand(w, nullptr, Reader); },
      [&](TNxSQLMetaData& m) { return MetaDataExecute(m, m.GetCommandText(), Reader); });
}

extern "C" DBXResult DBXCommand_ExecuteImmediate(DBXHandle Command, const char16_t* SQL,
                                                 DBXHandle* Reader) {
  SetReader(Reader, nullptr);
  // A null SQL is replaced by an empty text, because ExecuteCommand would take null as the request
  // to run the prepared statement. On a metadata object the text goes straight to the execution
  // and is not stored with SetCommandText here.
  return OnCommand(
      Command,
      [&](TNxSQLCommandWrapper& w) { return ExecuteCommand(w, SQL != nullptr ? SQL : u"", Reader); },
      [&](TNxSQLMetaData& m) { return MetaDataExecute(m, std::u16string(Text(SQL)), Reader); });
}

// Used after an execution to step to a further result set. The reader takes whatever cursor the
// driver gave, null if none, along with the driver's result code. A metadata request has a single
// result, so there is never a next one.
extern "C" DBXResult DBXCommand_GetNextReader(DBXHandle Command, DBXHandle* Reader) {
  SetReader(Reader, nullptr);
  return OnCommand(
      Command,
      [&](TNxSQLCommandWrapper& w) {
        TNxSQLCursor* cursor = nullptr;
        const TDBXResult result = w.Command().getNextCursor(cursor);
        SetReader(Reader, cursor);
        return Result(result);
      },
      [&](TNxSQLMetaData&) { return DBX_NODATA; });
}

// Rows is written even when the driver returns a failure code, and is then 0 unless the driver
// changed it. It stays untouched only when the handle is refused, the connection is closed or the
// driver throws.
extern "C" DBXResult DBXCommand_GetRowsAffected(DBXHandle Command, int64_t* Rows) {
  return OnCommand(
      Command,
      [&](TNxSQLCommandWrapper& w) {
        int64_t rows = 0;
        const TDBXResult result = w.Command().getRowsAffected(rows);
        if (Rows != nullptr) *Rows = rows;
        return Result(result);
      },
      [&](TNxSQLMetaData&) {
        if (Rows != nullptr) *Rows = 0;
        return DBX_OK;
      });
}

// The limit is accepted and has no effect, but the handle and the connection are still checked, so
// a closed connection is reported here as well.
extern "C" DBXResult DBXCommand_SetMaxBlobSize(DBXHandle Command, int64_t /*MaxBlobSize*/) {
  return OnCommand(
      Command, [](TNxSQLCommandWrapper&) { return DBX_OK; }, [](TNxSQLMetaData&) { return DBX_OK; });
}

extern "C" DBXResult DBXCommand_SetRowSetSize(DBXHandle Command, int64_t RowSetSize) {
  return OnCommand(
      Command,
      [&](TNxSQLCommandWrapper& w) {
        w.Command().SetOption(eCommRowsetSize, RowSetSize);
        return DBX_OK;
      },
      [](TNxSQLMetaData&) { return DBX_OK; });
}

// This is the driver's count, not the number of entries in Parameters(); the two may differ while
// the framework is still declaring parameters.
extern "C" DBXResult DBXCommand_GetParameterCount(DBXHandle Command, int32_t* Count) {
  return OnCommand(
      Command,
      [&](TNxSQLCommandWrapper& w) {
        if (Count != nullptr) *Count = w.Command().getParameterCount();
        return DBX_OK;
      },
      [&](TNxSQLMetaData&) {
        if (Count != nullptr) *Count = 0;
        return DBX_OK;
      });
}

// Ordinal goes to the driver unchanged, without the + 1 that the value getters and setters add.
// The locals make each output optional and give it a 0 when the driver sets nothing.
extern "C" DBXResult DBXCommand_GetParameterType(DBXHandle Command, int32_t Ordinal,
                                                 int32_t* DBXType, int32_t* DBXSubType,
                                                 int64_t* Size, int64_t* Precision, int32_t* Scale,
                                                 int32_t* Nullable) {
  return OnSQLCommand(Command, [&](TNxSQLCommandWrapper& w) {
    uint16_t type = 0, subType = 0;
    int64_t size = 0, precision = 0;
    int32_t scale = 0, nullable = 0;
    const TDBXResult result =
        w.Command().getParameterType(Ordinal, type, subType, size, precision, scale, nullable);
    if (DBXType != nullptr) *DBXType = type;
    if (DBXSubType != nullptr) *DBXSubType = subType;
    if (Size != nullptr) *Size = size;
    if (Precision != nullptr) *Precision = precision;
    if (Scale != nullptr) *Scale = scale;
    if (Nullable != nullptr) *Nullable = nullable;
    return Result(result);
  });
}

// Must be called for an ordinal before any value is set or read there. It only records the
// declaration, and nothing is sent to the driver until a setter runs.
extern "C" DBXResult DBXParameterRow_SetParameterType(DBXHandle Row, int32_t Ordinal,
                                                      const char16_t* Name, int32_t ChildPosition,
                                                      int32_t ParamDirection, int32_t DBXType,
                                                      int32_t DBXSubType, int64_t Size,
                                                      int64_t Precision, int32_t Scale) {
  return OnSQLCommand(Row, [&](TNxSQLCommandWrapper& w) -> DBXResult {
    if (Ordinal < 0 || Ordinal >= std::numeric_limits<uint16_t>::max())
      return DBX_NOSUCHPARAMETER;
    // Declaring the same ordinal again overwrites the entry in place. The bound above keeps the
    // ordinal plus 1 within 16 bits and also limits how far a single call can grow the list.
    TNxSQLParameter& p = w.Parameters().Ensure(Ordinal);
    // Only the pointer is stored, so it must not be read once the framework may have freed its
    // text.
    p.Name = Name;
    p.ChildPosition = ChildPosition;
    p.ParamDirection = ParamDirection;
    p.DBXType = DBXType;
    p.DBXSubType = DBXSubType;
    p.Size = Size;
    p.Precision = Precision;
    p.Scale = Scale;
    return DBX_OK;
  });
}

// ---------------------------------------------------------------------------
// Reader
// ---------------------------------------------------------------------------

extern "C" DBXResult DBXReader_GetColumnCount(DBXHandle Reader, int32_t* Count) {
  return OnReader(Reader, [&](TMemSQLCursor& c) {
    int16_t count = 0;
    const TDBXResult result = c.getColumnCount(count);
    if (Count != nullptr) *Count = count;
    return Result(result);
  });
}

extern "C" DBXResult DBXReader_GetColumnMetadata(DBXHandle Reader, int32_t Ordinal, char16_t* Name,
                                                 int32_t* ColumnType, int32_t* ColumnSubType,
                                                 int64_t* Length, int64_t* Precision,
                                                 int32_t* Scale, int32_t* Flags) {
  return OnReader(Reader, [&](TMemSQLCursor& c) {
    const int32_t column = Ordinal + 1;
    int16_t count = 0;
    c.getColumnCount(count);
    // Checked once here, so that none of the column calls below is made with a number out of
    // range.
    if (column < 1 || column > count) return DBX_INVALIDPARAM;
    // The name is written straight into the caller's buffer, which must be large enough for it, as
    // no size is passed.
    if (Name != nullptr) c.getColumnName(column, Name);
    uint16_t type = 0, subType = 0;
    int32_t length = 0, nullable = 0, searchable = 0, readOnly = 0, autoIncrement = 0;
    int16_t precision = 0, scale = 0;
    c.getColumnType(column, type, subType);
    c.getColumnLength(column, length);
    c.getColumnPrecision(column, precision);
    c.getColumnScale(column, scale);
    // Must stay ahead of the two rules below, because a currency column renamed to dbxBcd has to
    // pass through both of them. With another IdeVer the type stays dbxCurrency and only the
    // length rule applies.
    if (c.IdeVer() == DefaultIdeVer && type == dbxCurrency) type = dbxBcd;
    // The caller receives these values as a DBXBcd, so the length is the size of that structure
    // and not what the cursor reports.
    if (type == dbxBcd || type == dbxCurrency) length = sizeof(DBXBcd);
    // A precision of 38 with a scale of 38 would leave no digit before the decimal point; it is
    // reported as 32 and 8, which leaves 24. A precision of 38 with a scale of 4 is not changed.
    if (type == dbxBcd && (precision == 38 || precision == 39) && (scale == 38 || scale == 39)) {
      precision = 32;
      scale = 8;
    }
    int32_t flags = 0;
    c.isNullable(column, nullable);
    c.isSearchable(column, searchable);
    c.isReadOnly(column, readOnly);
    c.isAutoIncrement(column, autoIncrement);
    // The bits are 1 nullable, 2 read-only, 4 searchable and 8 auto-increment; a nullable,
    // searchable column gives 5. The locals start at 0, so a question the cursor leaves unanswered
    // keeps its bit clear.
    if (nullable != 0) flags |= 1;
    if (searchable != 0) flags |= 4;
    if (readOnly != 0) flags |= 2;
    if (autoIncrement != 0) flags |= 8;
    if (ColumnType != nullptr) *ColumnType = type;
    if (ColumnSubType != nullptr) *ColumnSubType = subType;
    if (Length != nullptr) *Length = length;
    if (Precision != nullptr) *Precision = precision;
    if (Scale != nullptr) *Scale = scale;
    if (Flags != nullptr) *Flags = flags;
    return DBX_OK;
  });
}

// The reader's handle also serves as the row handle, so this step changes what the DBXRow_ getters
// return for the same handle.
extern "C" DBXResult DBXReader_Next(DBXHandle Reader) {
  return OnReader(Reader, [](TMemSQLCursor& c) { return Result(c.next()); });
}

// ---------------------------------------------------------------------------
// Row getters
// ---------------------------------------------------------------------------

#define NX_CURSOR_GETTER(method) \
  [](TMemSQLCursor& c, int32_t col, void* buf, int32_t& blank) { return c.method(col, buf, blank); }

// Value is filled directly by the cursor's getString, which gets no buffer size; see GetText for
// the room the caller must provide.
extern "C" DBXResult DBXRow_GetString(DBXHandle Row, int32_t Ordinal, char* Value,
                                      int32_t* IsNull) {
  return GetText(Row, Ordinal, Value, IsNull, dtString, NX_CURSOR_GETTER(getString));
}

extern "C" DBXResult DBXRow_GetWideString(DBXHandle Row, int32_t Ordinal, char16_t* Value,
                                          int32_t* IsNull) {
  return GetText(Row, Ordinal, Value, IsNull, dtWideString, NX_CURSOR_GETTER(getWideString));
}

// A boolean travels as a 32-bit integer in this interface, so the width given to the cursor or the
// command is 4 bytes, not 1.
extern "C" DBXResult DBXRow_GetBoolean(DBXHandle Row, int32_t Ordinal, int32_t* Value,
                                       int32_t* IsNull) {
  return GetFixed(Row, Ordinal, Value, IsNull, dtBoolean);
}

extern "C" DBXResult DBXRow_GetUInt8(DBXHandle Row, int32_t Ordinal, uint8_t* Value,
                                     int32_t* IsNull) {
  return GetFixed(Row, Ordinal, Value, IsNull, dtUInt8);
}

extern "C" DBXResult DBXRow_GetInt8(DBXHandle Row, int32_t Ordinal, int8_t* Value,
                                    int32_t* IsNull) {
  return GetFixed(Row, Ordinal, Value, IsNull, dtInt8);
}

extern "C" DBXResult DBXRow_GetInt16(DBXHandle Row, int32_t Ordinal, int16_t* Value,
                                     int32_t* IsNull) {
  return GetFixed(Row, Ordinal, Value, IsNull, dtInt16);
}

extern "C" DBXResult DBXRow_GetInt32(DBXHandle Row, int32_t Ordinal, int32_t* Value,
                                     int32_t* IsNull) {
  return GetFixed(Row, Ordinal, Value, IsNull, dtInt32);
}

extern "C" DBXResult DBXRow_GetInt64(DBXHandle Row, int32_t Ordinal, int64_t* Value,
                                     int32_t* IsNull) {
  return GetFixed(Row, Ordinal, Value, IsNull, dtInt64);
}

extern "C" DBXResult DBXRow_GetSingle(DBXHandle Row, int32_t Ordinal, float* Value,
                                      int32_t* IsNull) {
  return GetFixed(Row, Ordinal, Value, IsNull, dtSingle);
}

extern "C" DBXResult DBXRow_GetDouble(DBXHandle Row, int32_t Ordinal, double* Value,
                                      int32_t* IsNull) {
  return GetFixed(Row, Ordinal, Value, IsNull, dtDouble);
}

extern "C" DBXResult DBXRow_GetBcd(DBXHandle Row, int32_t Ordinal, DBXBcd* Value,
                                   int32_t* IsNull) {
  return GetFixed(Row, Ordinal, Value, IsNull, dtFMTBcd);
}

extern "C" DBXResult DBXRow_GetTimeStamp(DBXHandle Row, int32_t Ordinal, DBXSQLTimeStamp* Value,
                                         int32_t* IsNull) {
  // The cursor writes a whole time stamp, or nothing for a null.
  return GetFixed(Row, Ordinal, Value, IsNull, dtSQLTimeStamp,
                  [](TMemSQLCursor& c, int32_t col, void* buf, size_t width, int32_t& blank) {
                    const TDBXResult result = c.getTimeStamp(col, buf, blank);
                    // Without this a null would leave the caller's old bytes in the structure,
                    // whereas the other fixed-size getters of a parameter return zeros.
                    if (blank != 0) std::memset(buf, 0, width);
                    return result;
                  });
}

extern "C" DBXResult DBXRow_GetTimeStampOffset(DBXHandle /*Row*/, int32_t /*Ordinal*/,
                                               DBXSQLTimeStampOffset* /*Value*/,
                                               int32_t* /*IsNull*/) {
  // Refuses every handle without looking at it and writes none of the outputs; only the setter for
  // this type stores a value.
  return DBX_INVALIDHANDLE;
}

// Times, like dates, are passed as a 32-bit integer, so GetFixed asks for exactly 4 bytes.
extern "C" DBXResult DBXRow_GetTime(DBXHandle Row, int32_t Ordinal, int32_t* Value,
                                    int32_t* IsNull) {
  return GetFixed(Row, Ordinal, Value, IsNull, dtTime);
}

extern "C" DBXResult DBXRow_GetDate(DBXHandle Row, int32_t Ordinal, int32_t* Value,
                                    int32_t* IsNull) {
  return GetFixed(Row, Ordinal, Value, IsNull, dtDate);
}

#undef NX_CURSOR_GETTER

extern "C" DBXResult DBXRow_GetFixedBytes(DBXHandle Row, int32_t Ordinal, uint8_t* Value,
                                          int32_t LastIndex, int32_t* IsNull) {
  TNxSQLObject* object = FindSQLObject(Row);
  if (object == nullptr) return DBX_INVALIDHANDLE;
  if (Value == nullptr || LastIndex < 0) return DBX_INVALIDPARAM;
  // LastIndex is the highest index of the caller's array and not its length: 7 means 8 bytes.
  const size_t width = static_cast<size_t>(LastIndex) + 1;
  if (object->ObjectType() == TNxSQLObjectType::otCursor)
    return OnReader(Row, [&](TMemSQLCursor& c) {
      // The type is needed because a time stamp must go through getTimeStamp, while every other
      // type is taken by GetField. Both write to ReadBounded's scratch, so a column wider than the
      // caller's array is cut to its width.
      uint16_t type = 0, subType = 0;
      c.getColumnType(Ordinal + 1, type, subType);
      ReadBounded(c, Ordinal + 1, Value, width, IsNull,
                  [&](int32_t col, void* buf, int32_t& blank) {
                    if (type == dbxTimeStamp) return c.getTimeStamp(col, buf, blank);
                    c.GetField(col, buf, blank);
                    return DBXERR_NONE;
                  });
      return DBX_OK;
    });
  // The array's full width is passed as the length, and dtOwn asks for no conversion to one of the
  // fixed types used by the other getters.
  return OnSQLCommand(Row, [&](TNxSQLCommandWrapper& w) -> DBXResult {
    TNxSQLParameter* p = w.Parameters().Find(Ordinal);
    if (p == nullptr) return DBX_NOSUCHPARAMETER;
    int32_t isNull = 0;
    w.Command().getParameter(static_cast<uint16_t>(Ordinal + 1),
                             static_cast<uint16_t>(p->ChildPosition), Value,
                             static_cast<int32_t>(width), isNull, dtOwn);
    if (IsNull != nullptr) *IsNull = isNull != 0 ? 1 : 0;
    return DBX_OK;
  });
}

extern "C" DBXResult DBXRow_GetByteLength(DBXHandle Row, int32_t Ordinal, int64_t* Length,
                                          int32_t* IsNull) {
  // An unknown handle gives DBX_NOTSUPPORTED in this function, where the other getters return
  // DBX_INVALIDHANDLE.
  TNxSQLObject* object = FindSQLObject(Row);
  if (object == nullptr) return DBX_NOTSUPPORTED;
  // The length of a parameter is not determined: a command handle always reports 0 and not null.
  if (object->ObjectType() == TNxSQLObjectType::otCommand)
    return OnSQLCommand(Row, [&](TNxSQLCommandWrapper&) {
      if (Length != nullptr) *Length = 0;
      if (IsNull != nullptr) *IsNull = 0;
      return DBX_OK;
    });
  if (object->ObjectType() != TNxSQLObjectType::otCursor) return DBX_NOTSUPPORTED;
  return OnReader(Row, [&](TMemSQLCursor& c) -> DBXResult {
    const int32_t column = Ordinal + 1;
    uint16_t type = 0, subType = 0;
    c.getColumnType(column, type, subType);
    int32_t length = 0, isBlank = 0;
    // Only a blob has its actual size and null state read from the row. For the two byte types the
    // length is the column's own, the same for each row, and IsNull is reported as 0 even if the
    // value is null.
    if (type == dbxBlob) {
      c.getBlobSize(column, length, isBlank);
    } else if (type == dbxBytes || type == dbxVarBytes) {
      c.getColumnLength(column, length);
    } else {
      return DBX_NOTSUPPORTED;
    }
    if (Length != nullptr) *Length = length;
    if (IsNull != nullptr) *IsNull = isBlank != 0 ? 1 : 0;
    return DBX_OK;
  });
}

extern "C" DBXResult DBXRow_GetBytes(DBXHandle Row, int32_t Ordinal, int64_t BlobOffset,
                                     uint8_t* Value, int64_t LastIndex, int64_t ValueOffset,
                                     int64_t Length, int64_t* ReadLength, int32_t* IsNull) {
  TNxSQLObject* object = FindSQLObject(Row);
  if (object == nullptr) return DBX_INVALIDHANDLE;
  // A value offset just behind the last element is allowed and leaves no room. With a LastIndex of
  // 9, offsets 0 to 10 pass; an offset of 4 leaves 6 bytes and an offset of 10 leaves 0.
  if (Value == nullptr || LastIndex < 0 || ValueOffset < 0 || ValueOffset > LastIndex + 1 ||
      BlobOffset < 0)
    return DBX_INVALIDPARAM;
  // The room from the value offset to the end of the caller's array.
  const int64_t room = LastIndex + 1 - ValueOffset;
  // Set early so that every later error return leaves 0 here.
  if (ReadLength != nullptr) *ReadLength = 0;
  // A parameter is read as a whole to the start of Value, with the array's full length as its
  // limit. The two offsets and Length play no part on this path, and ReadLength stays 0.
  if (object->ObjectType() == TNxSQLObjectType::otCommand)
    return OnSQLCommand(Row, [&](TNxSQLCommandWrapper& w) -> DBXResult {
      TNxSQLParameter* p = w.Parameters().Find(Ordinal);
      if (p == nullptr) return DBX_NOSUCHPARAMETER;
      int32_t isNull = 0;
      const TDBXResult result = w.Command().getParameter(
          static_cast<uint16_t>(Ordinal + 1), static_cast<uint16_t>(p->ChildPosition), Value,
          static_cast<int32_t>(std::min<int64_t>(LastIndex + 1, std::numeric_limits<int32_t>::max())),
          isNull, dtOwn);
      if (IsNull != nullptr) *IsNull = isNull != 0 ? 1 : 0;
      return Result(result);
    });
  return OnReader(Row, [&](TMemSQLCursor& c) -> DBXResult {
    const int32_t column = Ordinal + 1;
    uint16_t type = 0, subType = 0;
    c.getColumnType(column, type, subType);
    int32_t isBlank = 0;
    int64_t read = 0;
    if (type == dbxBlob) {
      int32_t size = 0;
      c.getBlobSize(column, size, isBlank);
      // At most what is asked, what the blob holds from the offset and what
      // the array holds from the value offset.
      const int64_t count =
          std::max<int64_t>(0, std::min({Length - BlobOffset, size - BlobOffset, room}));
      // With Length 100, BlobOffset 40, a blob of 90 bytes and room for 80, the count is min(60,
      // 50, 80) = 50. An offset behind the blob's end gives a negative minimum, which is raised to
      // 0, and the blob is then not read at all.
      if (isBlank == 0 && count > 0)
        c.getBlob(column, Value + ValueOffset, isBlank, static_cast<int32_t>(BlobOffset),
                  static_cast<int32_t>(count));
      read = count;
    } else if (type == dbxBytes || type == dbxVarBytes) {
      int32_t length = 0;
      c.getColumnLength(column, length);
      // The cursor writes up to the column's length here and not into the caller's array, which
      // may be smaller. The 8 extra bytes leave space for the size in front of variable bytes,
      // even when the length is 0.
      std::vector<uint8_t> scratch(static_cast<size_t>(std::max(length, 0)) + 8);
      c.getBytes(column, scratch.data(), isBlank);
      // Fixed bytes are placed at the value offset and cut to the room there: a 10-byte column
      // with 6 bytes of room delivers 6.
      if (type == dbxBytes) {
        read = std::max<int64_t>(0, std::min<int64_t>({Length - BlobOffset, length, room}));
        std::memcpy(Value + ValueOffset, scratch.data(), static_cast<size_t>(read));
      } else {
        // Variable bytes begin with their 16-bit size. It is copied along with the data to the
        // start of Value, so 2 bytes of the array are set aside: an array of 10 takes at most 8
        // data bytes. ReadLength counts the data without the size. A one-byte array gives a count
        // of -1, and nothing is copied.
        uint16_t size = 0;
        std::memcpy(&size, scratch.data(), sizeof size);
        const int64_t count = std::min<int64_t>({size, length, LastIndex + 1 - 2});
        if (isBlank == 0 && count >= 0) {
          std::memcpy(Value, scratch.data(), static_cast<size_t>(count) + 2);
          read = count;
        }
      }
    } else {
      return DBX_NOTSUPPORTED;
    }
    // The branch for fixed bytes sets its count without testing for a null, so the count is
    // cleared here for all types.
    if (isBlank != 0) read = 0;
    if (ReadLength != nullptr) *ReadLength = read;
    if (IsNull != nullptr) *IsNull = isBlank != 0 ? 1 : 0;
    return DBX_OK;
  });
}

extern "C" DBXResult DBXRow_GetObjectTypeName(DBXHandle Row, int32_t Ordinal, char16_t* Value,
                                              int32_t MaxLength) {
  return OnReader(Row, [&](TMemSQLCursor& c) -> DBXResult {
    if (Value == nullptr || MaxLength <= 0) return DBX_INVALIDPARAM;
    // The column number goes first, the name follows it.
    std::vector<char16_t> buffer(static_cast<size_t>(MaxLength) + 2, u'\0');
    // The first element tells the option which column is meant, so the buffer is both input and
    // output. It has MaxLength + 2 elements: this one, the name, and a last one that stays zero
    // and ends the search for the name's length. If nothing is written, the name is empty.
    buffer[0] = static_cast<char16_t>(Ordinal + 1);
    int32_t length = 0;
    c.GetOption(eCurObjectTypeName, buffer.data(), MaxLength * 2, length);
    // One element is kept for the terminator: with a MaxLength of 5, a name of 8 characters is cut
    // to 4. A MaxLength of 1 yields an empty string.
    const size_t n = std::min<size_t>(std::char_traits<char16_t>::length(buffer.data() + 1),
                                      static_cast<size_t>(MaxLength) - 1);
    std::memcpy(Value, buffer.data() + 1, n * sizeof(char16_t));
    Value[n] = u'\0';
    return DBX_OK;
  });
}

// ---------------------------------------------------------------------------
// Parameter setters
// ---------------------------------------------------------------------------

extern "C" DBXResult DBXWritableRow_SetNull(DBXHandle Row, int32_t Ordinal) {
  // The null buffer makes SetValue store a null, but the parameter must still have been declared,
  // since its types are sent along.
  return SetValue(Row, Ordinal, nullptr, 0);
}

extern "C" DBXResult DBXWritableRow_SetString(DBXHandle Row, int32_t Ordinal, const char* Value,
                                              int64_t Length) {
  // Refused here because -1 plus the terminator would become 0, which SetValue takes as the
  // declared size. FindSQLObject only serves to report a bad handle ahead of the bad length.
  if (Length < 0) return FindSQLObject(Row) != nullptr ? DBX_INVALIDPARAM : DBX_INVALIDHANDLE;
  return SetValue(Row, Ordinal, Value, Length + 1);
}

extern "C" DBXResult DBXWritableRow_SetWideString(DBXHandle Row, int32_t Ordinal,
                                                  const char16_t* Value, int64_t Length) {
  if (Length < 0) return FindSQLObject(Row) != nullptr ? DBX_INVALIDPARAM : DBX_INVALIDHANDLE;
  // Length counts characters and SetValue needs bytes including the terminator: 3 characters give
  // 8 bytes. The result is never 0 for a valid length, so an empty string is sent as 2 bytes and
  // not as the declared size.
  return SetValue(Row, Ordinal, Value, 2 * Length + 2);
}

// Sent as the 4 bytes of the integer unless the declared size says otherwise. The setters that
// take their value directly cannot express a null; DBXWritableRow_SetNull is needed for that.
extern "C" DBXResult DBXWritableRow_SetBoolean(DBXHandle Row, int32_t Ordinal, int32_t Value) {
  return SetFixed(Row, Ordinal, Value);
}

extern "C" DBXResult DBXWritableRow_SetUInt8(DBXHandle Row, int32_t Ordinal, uint8_t Value) {
  return SetFixed(Row, Ordinal, Value);
}

extern "C" DBXResult DBXWritableRow_SetInt8(DBXHandle Row, int32_t Ordinal, int8_t Value) {
  return SetFixed(Row, Ordinal, Value);
}

extern "C" DBXResult DBXWritableRow_SetInt16(DBXHandle Row, int32_t Ordinal, int16_t Value) {
  return SetFixed(Row, Ordinal, Value);
}

extern "C" DBXResult DBXWritableRow_SetInt32(DBXHandle Row, int32_t Ordinal, int32_t Value) {
  return SetFixed(Row, Ordinal, Value);
}

extern "C" DBXResult DBXWritableRow_SetInt64(DBXHandle Row, int32_t Ordinal, int64_t Value) {
  return SetFixed(Row, Ordinal, Value);
}

extern "C" DBXResult DBXWritableRow_SetDouble(DBXHandle Row, int32_t Ordinal, double Value) {
  return SetFixed(Row, Ordinal, Value);
}

extern "C" DBXResult DBXWritableRow_SetSingle(DBXHandle Row, int32_t Ordinal, float Value) {
  return SetFixed(Row, Ordinal, Value);
}

extern "C" DBXResult DBXWritableRow_SetBcd(DBXHandle Row, int32_t Ordinal, const DBXBcd* Value) {
  // A null pointer stores a null. It has to be caught before SetFixed, which takes a reference and
  // copies from it.
  if (Value == nullptr) return SetValue(Row, Ordinal, nullptr, 0);
  return SetFixed(Row, Ordinal, *Value);
}

extern "C" DBXResult DBXWritableRow_SetTimeStamp(DBXHandle Row, int32_t Ordinal,
                                                 const DBXSQLTimeStamp* Value) {
  if (Value == nullptr) return SetValue(Row, Ordinal, nullptr, 0);
  return SetFixed(Row, Ordinal, *Value);
}

extern "C" DBXResult DBXWritableRow_SetTimeStampOffset(DBXHandle Row, int32_t Ordinal,
                                                       const DBXSQLTimeStampOffset* Value) {
  if (Value == nullptr) return SetValue(Row, Ordinal, nullptr, 0);
  return SetFixed(Row, Ordinal, *Value);
}

extern "C" DBXResult DBXWritableRow_SetTime(DBXHandle Row, int32_t Ordinal, int32_t Value) {
  return SetFixed(Row, Ordinal, Value);
}

extern "C" DBXResult DBXWritableRow_SetDate(DBXHandle Row, int32_t Ordinal, int32_t Value) {
  return SetFixed(Row, Ordinal, Value);
}

extern "C" DBXResult DBXWritableRow_SetBytes(DBXHandle Row, int32_t Ordinal, int64_t BlobOffset,
                                             const uint8_t* Value, int64_t Count,
                                             int64_t ValueOffset) {
  if (FindSQLObject(Row) == nullptr) return DBX_INVALIDHANDLE;
  if (BlobOffset > 0) return DBX_NOTSUPPORTED;
  // Count is the end position in Value and not the number of bytes after the offset: a Count of 10
  // with a ValueOffset of 4 sends 6 bytes.
  if (ValueOffset < 0 || Count < ValueOffset) return DBX_INVALIDPARAM;
  if (Value == nullptr) return SetValue(Row, Ordinal, nullptr, 0);
  if (Count > ValueOffset) return SetValue(Row, Ordinal, Value + ValueOffset, Count - ValueOffset);
  // No bytes: a length of 0 stands for the entry's size, read from zeros.
  int64_t size = 0;
  // An empty value cannot be sent as a length of 0 with any pointer, because the driver would be
  // told the declared size and might read that many bytes. The size is therefore looked up to
  // build a block of zeros of the same length.
  if (auto* w = As<TNxSQLCommandWrapper>(Row, TNxSQLObjectType::otCommand))
    if (TNxSQLParameter* p = w->Parameters().Find(Ordinal)) size = p->Size;
  // Checked before the allocation, because a negative size would turn into a huge one when cast.
  // SetValue's own range check would come too late for that.
  if (size < 0 || size > std::numeric_limits<int32_t>::max()) return DBX_INVALIDPARAM;
  // At least one byte, so that data() is not null; a null pointer would store a null instead of an
  // empty value.
  const std::vector<uint8_t> zeros(static_cast<size_t>(std::max<int64_t>(size, 1)));
  return SetValue(Row, Ordinal, zeros.data(), 0);
}

// ---------------------------------------------------------------------------
// Base functions
// ---------------------------------------------------------------------------

extern "C" DBXResult DBXBase_GetErrorMessageLength(DBXHandle Handle, int32_t* Length) {
  TNxSQLObject* object = FindSQLObject(Handle);
  if (object == nullptr) return DBX_INVALIDHANDLE;
  // The length is in 16-bit units without the terminator, so the caller must allocate one more
  // before calling DBXBase_GetErrorMessage, with no failing call in between that could replace the
  // message.
  const std::u16string* message = MessageOf(object);
  if (Length != nullptr) *Length = message != nullptr ? static_cast<int32_t>(message->size()) : 0;
  return DBX_OK;
}

extern "C" DBXResult DBXBase_GetErrorMessage(DBXHandle Handle, char16_t* Message) {
  TNxSQLObject* object = FindSQLObject(Handle);
  if (object == nullptr) return DBX_INVALIDHANDLE;
  const std::u16string* message = MessageOf(object);
  // The copy includes the terminator. When the object keeps no message, as with a driver, the
  // buffer is left untouched and the call still succeeds.
  if (message != nullptr && Message != nullptr)
    std::memcpy(Message, message->c_str(), (message->size() + 1) * sizeof(char16_t));
  return DBX_OK;
}

extern "C" DBXResult DBXBase_Close(DBXHandle Handle) {
  TNxSQLObject* object = FindSQLObject(Handle);
  if (object == nullptr) return DBX_INVALIDHANDLE;
  try {
    // Each kind ends in its own way: the driver and the connection go through their release
    // functions, and a cursor closes itself and supplies the result. The handle must not be used
    // again afterwards.
    switch (object->ObjectType()) {
      case TNxSQLObjectType::otDriver:
        ReleaseSQLDriver(static_cast<TNxSQLDriver*>(object));
        return DBX_OK;
      case TNxSQLObjectType::otConnection:
        return CloseConnection(static_cast<TNxSQLConnection*>(object));
      case TNxSQLObjectType::otCursor:
        return Result(static_cast<TMemSQLCursor*>(object)->Close());
      case TNxSQLObjectType::otCommand:
      case TNxSQLObjectType::otMetaData:
        // Deletes through the virtual destructor of the base, which frees the wrapper's parameters
        // and command. The life token is not tested, so a command can still be closed after its
        // connection.
        delete object;
        return DBX_OK;
    }
  } catch (...) {
    // The object may already be partly or wholly destroyed at this point, so no message is stored
    // on it and only the code is returned.
    return DBX_VENDORERROR;
  }
  return DBX_INVALIDHANDLE;
}
