// The flat C interface: loader, driver, connection and transaction
// functions. Every function checks its handle and catches everything.
#include "dbx/dbexp4.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "dbx/dbexp4_Handles.h"

namespace nx {

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

TDBXLongWord NextTransactionID() noexcept {
  // The counter is atomic, so concurrent callers get distinct numbers without a lock. fetch_add
  // returns the value before the increment: the first call yields 1, the second 2.
  static std::atomic<TDBXLongWord> counter{1};
  return counter.fetch_add(1);
}

// Reads a three-digit version that ends in 0 directly before ".bpl". In "Driver250.bpl" the match
// "0.bpl" starts at 8, so the three characters from 6 are "250" and the result is 250. A name
// without the match, an empty one included, gives DefaultIdeVer. The search is case-sensitive, so
// "250.BPL" also ends there.
int32_t IdeVerOfPackageLoader(std::u16string_view Value) {
  const size_t pos = Value.find(u"0.bpl");
  if (pos == std::u16string_view::npos) return DefaultIdeVer;
  // Two characters must precede the match. For "10.bpl" pos is 1, and pos - 2 would wrap around as
  // an unsigned value.
  if (pos < 2) return 0;
  int32_t version = 0;
  // Text that is no number gives 0, not DefaultIdeVer: "Driver0.bpl" cuts out "er0", which does
  // not convert.
  return TryStrToInt(std::u16string(Value.substr(pos - 2, 3)), version) ? version : 0;
}

// Maps the caller's isolation number to the descriptor's level. CustomIsolation is written only
// for numbers without a case of their own: 3 becomes xilCUSTOM with CustomIsolation 3, while 4
// becomes xilSNAPSHOT and leaves that field as it was.
void SetTransactionIsolation(TTransactionDesc& Desc, int32_t Isolation) noexcept {
  switch (Isolation) {
    case 0: Desc.IsolationLevel = xilREADCOMMITTED; break;
    case 1: Desc.IsolationLevel = xilREPEATABLEREAD; break;
    case 2: Desc.IsolationLevel = xilDIRTYREAD; break;
    case 4: Desc.IsolationLevel = xilSNAPSHOT; break;
    default:
      Desc.IsolationLevel = xilCUSTOM;
      // The step through uint32_t fixes the meaning of negative input: -1 arrives as 4294967295.
      Desc.CustomIsolation = static_cast<TDBXLongWord>(static_cast<uint32_t>(Isolation));
      break;
  }
}

namespace flat {

// Null becomes an empty view, so callers can compare or copy the result without a null check. The
// view does not own its text and is valid only as long as Value is.
std::u16string_view Text(const char16_t* Value) noexcept {
  return Value != nullptr ? std::u16string_view(Value) : std::u16string_view();
}

DBXResult Result(TDBXResult Value) noexcept {
  return static_cast<DBXResult>(Value);
}

// Turns a caught exception into a result code through the connection's GetError. An Exception is
// passed as it is; other standard exceptions are first wrapped with their what() text. The
// qualified call names TNxSQLConnection's own GetError, so an override in a derived class would
// not be used.
DBXResult FailOn(TNxSQLConnection& Connection, const std::exception& E) noexcept {
  try {
    if (const auto* e = dynamic_cast<const Exception*>(&E))
      return Connection.TNxSQLConnection::GetError(*e);
    return Connection.TNxSQLConnection::GetError(Exception(E.what()));
  } catch (...) {
    // GetError or building the Exception may itself throw. Nothing may leave this noexcept
    // function, or the process would terminate.
    return DBX_VENDORERROR;
  }
}

}  // namespace flat

namespace {

using namespace flat;

// The value of Name in the framework's parallel arrays (case-insensitive);
// empty when absent.
std::u16string_view ValueOf(int32_t Count, const char16_t* const* Names,
                            const char16_t* const* Values, std::u16string_view Name) {
  // The first match wins when a name occurs twice. A Count of zero or less skips the loop, so null
  // arrays are harmless then. The returned view points into the caller's array.
  for (int32_t i = 0; i < Count; ++i)
    if (CompareText(Text(Names[i]), Name) == 0) return Text(Values[i]);
  return {};
}

// The trace routine of every connection: the connection's trace text to
// the framework's callback.
void TraceToCallback(TDBXTraceCallback Callback, const std::u16string& Msg, int32_t TraceCat,
                     void* CallbackHandle) {
  // A null callback means tracing is off. The text pointer belongs to Msg, so a callback that
  // wants to keep the text must copy it.
  if (Callback != nullptr) Callback(CallbackHandle, TraceCat, Msg.c_str());
}

// The transaction handles of each connection, freed with it.
struct TTransactionList {
  // Guards Items. It is not recursive: code that holds it must not call NewTransaction or
  // FreeTransaction.
  std::mutex Lock;
  // A multimap, because one connection can have several transaction handles at once. The key is
  // only the connection's address.
  std::unordered_multimap<TNxSQLConnection*, TNxSQLTransaction*> Items;
};

// The list is created on first use, and the language makes that initialization thread-safe.
TTransactionList& Transactions() {
  static TTransactionList list;
  return list;
}

// Creates a transaction, files it under its connection and registers it as a handle, both under
// the list lock. The caller fills in TransactionDesc and must hand the object to FreeTransaction
// if the transaction does not start.
TNxSQLTransaction* NewTransaction(TNxSQLConnection* Connection) {
  auto transaction = std::make_unique<TNxSQLTransaction>();
  // Must be set before the object is listed and never changed afterwards: FreeTransaction finds
  // the entry by this field, and TransactionOf checks ownership with it.
  transaction->Connection = Connection;
  TTransactionList& list = Transactions();
  std::lock_guard<std::mutex> guard(list.Lock);
  list.Items.emplace(Connection, transaction.get());
  RegisterUntaggedHandle(transaction.get());
  return transaction.release();
}

// Undoes NewTransaction: removes the list entry, unregisters the handle, then deletes the object.
// It does not talk to the server, so committing or rolling back is up to the caller.
void FreeTransaction(TNxSQLTransaction* Transaction) {
  TTransactionList& list = Transactions();
  {
    std::lock_guard<std::mutex> guard(list.Lock);
    auto [b, e] = list.Items.equal_range(Transaction->Connection);
    for (auto it = b; it != e; ++it)
      if (it->second == Transaction) {
        // Erasing invalidates the iterator, so the loop has to stop here.
        list.Items.erase(it);
        break;
      }
    UnregisterUntaggedHandle(Transaction);
  }
  // Comes last, since the lookup above still reads Transaction->Connection and the handle should
  // no longer be registered when its memory goes.
  delete Transaction;
}

void FreeTransactionsOf(TNxSQLConnection* Connection) {
  // The pointers are copied out first. FreeTransaction takes the same lock, which would deadlock
  // if it were still held, and erases entries, which would invalidate the iterators of a running
  // loop.
  std::vector<TNxSQLTransaction*> items;
  TTransactionList& list = Transactions();
  {
    std::lock_guard<std::mutex> guard(list.Lock);
    auto [b, e] = list.Items.equal_range(Connection);
    for (auto it = b; it != e; ++it) items.push_back(it->second);
  }
  for (TNxSQLTransaction* t : items) FreeTransaction(t);
}

// The transaction handle of Connection, or null.
TNxSQLTransaction* TransactionOf(TNxSQLConnection* Connection, DBXHandle Handle) {
  // The handle check comes before the cast, because the next lines read a field through the
  // pointer.
  if (!IsUntaggedHandle(Handle)) return nullptr;
  auto* transaction = static_cast<TNxSQLTransaction*>(Handle);
  // A transaction of another connection is refused, so a handle cannot be ended through the wrong
  // connection.
  return transaction->Connection == Connection ? transaction : nullptr;
}

// Commit or rollback: on success the handle is freed.
template <class F>
DBXResult EndTransaction(DBXHandle Connection, DBXHandle Transaction, F&& End) noexcept {
  // Both handles are checked before End runs. If End returns an error or throws, the transaction
  // handle stays valid: the caller can try again, and otherwise it lives until CloseConnection
  // frees it.
  auto* c = As<TNxSQLConnection>(Connection, TNxSQLObjectType::otConnection);
  if (c == nullptr) return DBX_INVALIDHANDLE;
  TNxSQLTransaction* t = TransactionOf(c, Transaction);
  if (t == nullptr) return DBX_INVALIDHANDLE;
  try {
    const TDBXResult result = End(*c, t->TransactionDesc);
    if (result == DBXERR_NONE) FreeTransaction(t);
    return Result(result);
  } catch (const std::exception& E) {
    return FailOn(*c, E);
  } catch (...) {
    return DBX_VENDORERROR;
  }
}

// What a vendor property reads: the connection's option (-1: answered by
// the connection's parameter-metadata support).
struct TVendorProperty {
  // Compared exactly, including case, unlike the parameter names that ValueOf looks up.
  std::u16string_view Name;
  int32_t Option;
};
constexpr int32_t vpSupportsParameterMetaData = -1;
// Two names may share an option: "UnicodeEncoding" and "UseUnicode" both read coUseUnicode. A new
// property that is a plain connection option needs only a line here.
constexpr TVendorProperty VendorProperties[] = {
    {u"ProductVersion", coServerVersion},
    {u"Database", coDatabase},
    {u"UnicodeEncoding", coUseUnicode},
    {u"UseUnicode", coUseUnicode},
    {u"UseQuoteChar", coUseQuoteChar},
    {u"QuoteCharEnabled", coUseQuoteChar},
    {u"SchemaName", coSchemaName},
    {u"ParamPrefix", coParamPrefix},
    {u"IsSQLAzureEdition", coIsSQLAzureEdition},
    {u"SupportsParameterMetaData", vpSupportsParameterMetaData},
};

}  // namespace

}  // namespace nx

using namespace nx;
using namespace nx::flat;

// ---------------------------------------------------------------------------
// Loader and driver
// ---------------------------------------------------------------------------

extern "C" DBXResult DBXLoader_GetDriver(int32_t Count, const char16_t* const* Names,
                                         const char16_t* const* Values, void* /*ErrorMessage*/,
                                         DBXHandle* Driver) {
  try {
    // Cleared before any check, so the caller sees null on every failure path.
    if (Driver != nullptr) *Driver = nullptr;
    if (Count > 0 && (Names == nullptr || Values == nullptr)) return DBX_INVALIDPARAM;
    // The parameter name is matched without regard to case, but its value must match one of the
    // entry names below exactly. A missing parameter gives an empty view and ends in
    // DBX_NOTSUPPORTED.
    const std::u16string_view func = ValueOf(Count, Names, Values, u"GetDriverFunc");
    DBXGetDriverFunc entry = nullptr;
    if (func == u"getSQLDriverMySQL")
      entry = getSQLDriverMySQL;
    else if (func == u"getSQLDriverMySQLDirect")
      entry = getSQLDriverMySQLDirect;
    else if (func == u"getSQLDriverMySQLEmbedded")
      entry = getSQLDriverMySQLEmbedded;
    else
      return DBX_NOTSUPPORTED;
    // Own copies, since the entry function takes null-terminated strings and a view does not
    // promise a terminator.
    const std::u16string vendorLib(ValueOf(Count, Names, Values, u"VendorLib"));
    const std::u16string libraryName(ValueOf(Count, Names, Values, u"LibraryName"));
    // The lambda is how AcquireSQLDriver gets a new driver: it calls the chosen entry function and
    // resolves the handle that comes back to an object. It captures by reference, so it must not
    // be kept beyond this call.
    TNxSQLDriver* driver = AcquireSQLDriver([&]() -> TNxSQLDriver* {
      void* handle = nullptr;
      entry(vendorLib.c_str(), libraryName.c_str(), &handle);
      return static_cast<TNxSQLDriver*>(FindSQLObject(handle));
    });
    if (driver == nullptr) return DBX_VENDORERROR;
    int32_t version = 0;
    // A separate try, so that trouble reading the version does not fail the whole load; the driver
    // then gets version 0.
    try {
      version = IdeVerOfPackageLoader(ValueOf(Count, Names, Values, u"DriverPackageLoader"));
    } catch (...) {
      version = 0;
    }
    driver->SetIdeVer(version);
    // Converted to the base class before it becomes an untyped handle. A void pointer keeps no
    // type, so it has to be read back as the same type it was stored from.
    if (Driver != nullptr) *Driver = static_cast<TNxSQLObject*>(driver);
    return DBX_OK;
  } catch (...) {
    return DBX_VENDORERROR;
  }
}

extern "C" DBXResult DBXDriver_CreateConnection(DBXHandle Driver, DBXHandle* Connection) {
  // The output is cleared before the handle check, so even DBX_INVALIDHANDLE leaves a null
  // connection behind.
  if (Connection != nullptr) *Connection = nullptr;
  auto* d = As<TNxSQLDriver>(Driver, TNxSQLObjectType::otDriver);
  if (d == nullptr) return DBX_INVALIDHANDLE;
  if (Connection == nullptr) return DBX_INVALIDPARAM;
  try {
    // The unique_ptr keeps ownership until the handle is handed out, so an exception while the
    // trace routine is set still frees the connection. After release the caller's handle is the
    // only owner.
    std::unique_ptr<TNxSQLConnection> connection = d->CreateConnection();
    if (!connection) return DBX_NOTSUPPORTED;
    connection->SetDBXCallbackFunc(TraceToCallback);
    *Connection = static_cast<TNxSQLObject*>(connection.release());
    return DBX_OK;
  } catch (...) {
    return DBX_VENDORERROR;
  }
}

extern "C" DBXResult DBXDriver_GetVersion(DBXHandle Driver, char16_t* /*Version*/,
                                          int32_t /*MaxLength*/) {
  return As<TNxSQLDriver>(Driver, TNxSQLObjectType::otDriver) != nullptr ? DBX_OK
                                                                         : DBX_INVALIDHANDLE;
}

// ---------------------------------------------------------------------------
// Connection
// ---------------------------------------------------------------------------

extern "C" DBXResult DBXConnection_Connect(DBXHandle Connection, int32_t Count,
                                           const char16_t* const* Names,
                                           const char16_t* const* Values) {
  auto* c = As<TNxSQLConnection>(Connection, TNxSQLObjectType::otConnection);
  if (c == nullptr) return DBX_INVALIDHANDLE;
  if (Count > 0 && (Names == nullptr || Values == nullptr)) return DBX_INVALIDPARAM;
  try {
    const std::u16string user(ValueOf(Count, Names, Values, u"User_Name"));
    const std::u16string password(ValueOf(Count, Names, Values, u"Password"));
    const std::u16string database(ValueOf(Count, Names, Values, u"Database"));
    // Passes each recognised parameter on as a connection option before connecting, so the options
    // are already set when connect runs.
    for (int32_t i = 0; i < Count; ++i) {
      const std::u16string_view name = Text(Names[i]);
      bool seen = false;
      // Skips a name already met earlier in the array, ignoring case. With "Database" at 0 and
      // "DATABASE" at 1, the second is skipped; this agrees with ValueOf, which also takes the
      // first.
      for (int32_t j = 0; j < i && !seen; ++j) seen = CompareText(Text(Names[j]), name) == 0;
      if (seen) continue;
      TConvertedOption option = ConvertOption(name, Text(Values[i]));
      // Names that ConvertOption does not know are ignored rather than refused.
      if (!option.Found) continue;
      // The option's own result is not looked at: a faulty "Custom String"
      // keeps the pairs before the fault and the connect goes on.
      c->SetOption(option.OptionID, OptionArgument(option.Value));
    }
    return Result(c->connect(database, user, password));
  } catch (const std::exception& E) {
    return FailOn(*c, E);
  } catch (...) {
    return DBX_VENDORERROR;
  }
}

extern "C" DBXResult DBXConnection_Disconnect(DBXHandle Connection) {
  auto* c = As<TNxSQLConnection>(Connection, TNxSQLObjectType::otConnection);
  if (c == nullptr) return DBX_INVALIDHANDLE;
  try {
    // Ends only the session. The connection object and its transaction handles stay until
    // CloseConnection.
    return Result(c->disconnect());
  } catch (const std::exception& E) {
    return FailOn(*c, E);
  } catch (...) {
    return DBX_VENDORERROR;
  }
}

extern "C" DBXResult DBXConnection_SetCallbackEvent(DBXHandle Connection, void* CallbackHandle,
                                                    DBXTraceCallback Callback) {
  auto* c = As<TNxSQLConnection>(Connection, TNxSQLObjectType::otConnection);
  if (c == nullptr) return DBX_INVALIDHANDLE;
  try {
    // SetOption takes an integer, so both pointers travel as int64_t, by way of intptr_t, the
    // integer type meant to hold a pointer.
    c->SetOption(coTraceCallback, static_cast<int64_t>(reinterpret_cast<intptr_t>(Callback)));
    c->SetOption(coTraceCallbackHandle, static_cast<int64_t>(reinterpret_cast<intptr_t>(CallbackHandle)));
    return DBX_OK;
  } catch (const std::exception& E) {
    return FailOn(*c, E);
  } catch (...) {
    return DBX_VENDORERROR;
  }
}

extern "C" DBXResult DBXConnection_GetMetaData(DBXHandle Connection, DBXHandle* /*MetaData*/) {
  return As<TNxSQLConnection>(Connection, TNxSQLObjectType::otConnection) != nullptr
             ? DBX_NOTSUPPORTED
             : DBX_INVALIDHANDLE;
}

extern "C" DBXResult DBXConnection_BeginTransaction(DBXHandle Connection, DBXHandle* Transaction,
                                                    int32_t IsolationLevel) {
  if (Transaction != nullptr) *Transaction = nullptr;
  auto* c = As<TNxSQLConnection>(Connection, TNxSQLObjectType::otConnection);
  if (c == nullptr) return DBX_INVALIDHANDLE;
  if (Transaction == nullptr) return DBX_INVALIDPARAM;
  // Declared outside the try so that the handlers can free a transaction that was created before
  // the exception.
  TNxSQLTransaction* t = nullptr;
  try {
    t = NewTransaction(c);
    // The descriptor needs its ID and isolation before beginTransaction reads it. A failed start
    // still uses up its ID, so gaps in the numbers are normal.
    t->TransactionDesc.TransactionID = NextTransactionID();
    SetTransactionIsolation(t->TransactionDesc, IsolationLevel);
    const TDBXResult result = c->beginTransaction(t->TransactionDesc);
    if (result != DBXERR_NONE) {
      // The server side did not start, so the handle is withdrawn and the caller's output stays
      // null.
      FreeTransaction(t);
      return Result(result);
    }
    *Transaction = t;
    return DBX_OK;
  } catch (const std::exception& E) {
    if (t != nullptr) FreeTransaction(t);
    return FailOn(*c, E);
  } catch (...) {
    if (t != nullptr) FreeTransaction(t);
    return DBX_VENDORERROR;
  }
}

extern "C" DBXResult DBXConnection_Commit(DBXHandle Connection, DBXHandle Transaction) {
  return EndTransaction(Connection, Transaction,
                        [](TNxSQLConnection& c, TTransactionDesc& d) { return c.commit(d); });
}

extern "C" DBXResult DBXConnection_Rollback(DBXHandle Connection, DBXHandle Transaction) {
  return EndTransaction(Connection, Transaction,
                        [](TNxSQLConnection& c, TTransactionDesc& d) { return c.rollback(d); });
}

extern "C" DBXResult DBXConnection_GetIsolation(DBXHandle Connection, int32_t* /*IsolationLevel*/) {
  return As<TNxSQLConnection>(Connection, TNxSQLObjectType::otConnection) != nullptr
             ? DBX_OK
             : DBX_INVALIDHANDLE;
}

extern "C" DBXResult DBXConnection_GetVendorProperty(DBXHandle Connection, const char16_t* Name,
                                                     char16_t* Value, int32_t MaxLength) {
  auto* c = As<TNxSQLConnection>(Connection, TNxSQLObjectType::otConnection);
  if (c == nullptr) return DBX_INVALIDHANDLE;
  // Needs room for at least the terminator, which is written next.
  if (Value == nullptr || MaxLength <= 0) return DBX_NOTSUPPORTED;
  try {
    // The empty text doubles as the "no value" mark: after GetOption, a first character that is
    // still zero means DBX_NOTSUPPORTED.
    Value[0] = u'\0';
    const std::u16string_view name = Text(Name);
    for (const TVendorProperty& p : VendorProperties) {
      if (p.Name != name) continue;
      // This property is answered by the result code alone; Value stays empty.
      if (p.Option == vpSupportsParameterMetaData)
        return c->IsSupportsParameterMetaData() ? DBX_OK : DBX_NOTSUPPORTED;
      int32_t length = 0;
      c->GetOption(p.Option, Value, MaxLength, length);
      return Value[0] != u'\0' ? DBX_OK : DBX_NOTSUPPORTED;
    }
    return DBX_NOTSUPPORTED;
  } catch (const std::exception& E) {
    return FailOn(*c, E);
  } catch (...) {
    return DBX_VENDORERROR;
  }
}

namespace nx::flat {

// The final step for a connection: Connection must not be null, and neither it nor its transaction
// handles may be used afterwards. The result is DBX_OK even when disconnect throws.
DBXResult CloseConnection(TNxSQLConnection* Connection) noexcept {
  try {
    Connection->disconnect();
  } catch (...) {
    // Closing goes on: the handle is freed whatever the server says.
  }
  // Before the delete, because the list is keyed by address: entries left behind could be taken
  // for those of a later connection allocated at the same place.
  FreeTransactionsOf(Connection);
  delete Connection;
  return DBX_OK;
}

}  // namespace nx::flat
