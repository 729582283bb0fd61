/*
 * Opens connections through a driver library's flat functions and runs transactions and plain
 * statements on them. Open merges the properties, creates a native handle and wraps it in an
 * object before connecting, so that a failed connect is cleaned up by the destructor. The object
 * shares ownership of the loader, which keeps the library in memory while the handles are in use.
 * Result codes go through Check, which turns a failure into TDBXError with the library's own text
 * where there is one.
 */
#include "platform/framework/DBXConnection.h"

namespace nx {

namespace {

// The largest vendor property value read, in UTF-16 units.
constexpr int32_t VendorPropertyLength = 4096;

}  // namespace

std::unique_ptr<TDBXConnection> TDBXConnection::Open(const TDBXProperties& properties) {
  const std::u16string driverName = properties.GetValue(SDriverNameProperty);
  if (driverName.empty()) throw TDBXError(SNoDriverName);
  // The cast gives null for a driver of another class and passes a null pointer through, so one
  // test covers both cases.
  auto* driver = dynamic_cast<TDBXDynalinkDriverNative*>(TDBXDriverRegistry::GetDriver(driverName));
  if (driver == nullptr)
    throw TDBXError(Format(SNotDynalinkDriver, UnicodeToAnsi(driverName).c_str()));

  TDBXProperties connect;
  if (const TDBXProperties* driverProperties = driver->GetDriverProperties())
    for (int32_t i = 0; i < driverProperties->Count(); ++i)
      connect.SetValue(driverProperties->Names(i), driverProperties->Values(i));
  // These are set after the driver's own values and so win: a driver default of HostName=a and a
  // given HostName=b connect with b.
  for (int32_t i = 0; i < properties.Count(); ++i)
    connect.SetValue(properties.Names(i), properties.Values(i));
  connect.Remove(SDriverNameProperty);

  // f stays valid after loader is moved from below, because the connection then holds the same
  // loader object.
  std::shared_ptr<TDBXDynalinkDriverLoader> loader = driver->GetLoader();
  const TDBXFlatFunctions& f = loader->Functions();
  DBXHandle handle = nullptr;
  const DBXResult created = f.DBXDriver_CreateConnection(loader->GetDriverHandle(), &handle);
  if (created != DBX_OK || handle == nullptr)
    throw TDBXError(created, Format(SFlatCallFailed, "DBXDriver_CreateConnection", created));
  // From here the connection object closes the handle.
  std::unique_ptr<TDBXConnection> connection(new TDBXConnection(std::move(loader), handle));
  const TDBXPropertyArrays pairs(connect);
  // When this raises, the message has already been copied into the exception, and unwinding then
  // destroys the connection object, which closes the handle.
  connection->Check(f.DBXConnection_Connect(handle, pairs.Count(), pairs.Names.data(),
                                            pairs.Values.data()),
                    handle, "DBXConnection_Connect");
  return connection;
}

// The results are ignored here, as a destructor has nobody to report them to. FLoader is released
// after this body has run, so the library's functions can still be called in it.
TDBXConnection::~TDBXConnection() {
  const TDBXFlatFunctions& f = Functions();
  if (FTransaction != nullptr) f.DBXConnection_Rollback(FConnection, FTransaction);
  f.DBXBase_Close(FConnection);
}

std::u16string TDBXConnection::GetErrorMessage(DBXHandle handle) const {
  return GetDBXErrorMessage(Functions(), handle);
}

void TDBXConnection::Check(DBXResult result, DBXHandle handle, const char* call) const {
  if (result == DBX_OK) return;
  std::u16string message = GetErrorMessage(handle);
  // The connection is asked second, and not at all when it was the handle just tried. With no text
  // from either, the error reads like "DBXConnection_Commit failed with result 5".
  if (message.empty() && handle != FConnection) message = GetErrorMessage(FConnection);
  throw TDBXError(result, message.empty() ? Format(SFlatCallFailed, call, static_cast<int>(result))
                                          : UnicodeToAnsi(message));
}

std::u16string TDBXConnection::GetVendorProperty(std::u16string_view name) {
  const std::u16string key(name);
  // The extra unit stays zero when the library keeps to the length it is given, so the search for
  // the end below stops inside the buffer.
  std::u16string value(VendorPropertyLength + 1, u'\0');
  if (Functions().DBXConnection_GetVendorProperty(FConnection, key.c_str(), value.data(),
                                                  VendorPropertyLength) != DBX_OK)
    return {};
  value.resize(std::char_traits<char16_t>::length(value.c_str()));
  return value;
}

void TDBXConnection::BeginTransaction(int32_t isolationLevel) {
  if (FTransaction != nullptr) throw TDBXError(STransactionActive);
  const TDBXFlatFunctions& f = Functions();
  DBXHandle transaction = nullptr;
  const DBXResult result = f.DBXConnection_BeginTransaction(FConnection, &transaction, isolationLevel);
  if (result != DBX_OK) {
    // The library hands the transaction out even when the begin failed;
    // ending it frees it.
    try {
      Check(result, FConnection, "DBXConnection_BeginTransaction");
    } catch (...) {
      if (transaction != nullptr) f.DBXConnection_Rollback(FConnection, transaction);
      throw;
    }
  }
  FTransaction = transaction;
}

void TDBXConnection::Commit() {
  EndTransaction(true);
}

void TDBXConnection::Rollback() {
  EndTransaction(false);
}

void TDBXConnection::EndTransaction(bool commit) {
  if (FTransaction == nullptr) throw TDBXError(SNoTransaction);
  const TDBXFlatFunctions& f = Functions();
  const DBXResult result = commit ? f.DBXConnection_Commit(FConnection, FTransaction)
                                  : f.DBXConnection_Rollback(FConnection, FTransaction);
  // A failed end keeps the transaction, which may be ended again.
  Check(result, FConnection, commit ? "DBXConnection_Commit" : "DBXConnection_Rollback");
  // Reached after success alone. After a failure InTransaction stays true, and the destructor
  // still rolls back if nobody ends the transaction first.
  FTransaction = nullptr;
}

DBXHandle TDBXConnection::CreateCommand(std::u16string_view commandType) {
  const std::u16string type(commandType);
  DBXHandle command = nullptr;
  // No command exists to hold a message if this fails, so the connection's handle is the one
  // asked.
  Check(Functions().DBXConnection_CreateCommand(FConnection, type.c_str(), &command), FConnection,
        "DBXConnection_CreateCommand");
  return command;
}

int64_t TDBXConnection::ExecuteUpdate(std::u16string_view sql) {
  const TDBXFlatFunctions& f = Functions();
  const std::u16string text(sql);
  DBXHandle command = CreateCommand();
  const TDBXHandleGuard commandGuard(f, command);
  DBXHandle reader = nullptr;
  Check(f.DBXCommand_ExecuteImmediate(command, text.c_str(), &reader), command,
        "DBXCommand_ExecuteImmediate");
  // A statement that yields rows hands out a reader even though just the count is wanted. It is
  // closed here, before the guard closes the command it came from.
  if (reader != nullptr) f.DBXBase_Close(reader);
  int64_t rows = 0;
  Check(f.DBXCommand_GetRowsAffected(command, &rows), command, "DBXCommand_GetRowsAffected");
  return rows;
}

}  // namespace nx
