// Framework stand-in: a connection of a dynalink driver, reached through
// the driver library's flat functions.
//
// The properties a connection is opened with hold the password: nothing
// here prints, logs or formats them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/framework/DBXDynalink.h"

namespace nx {

inline constexpr std::u16string_view SDriverNameProperty = u"DriverName";
// The command type of plain SQL statements.
inline constexpr std::u16string_view SDbxSQL = u"Dbx.SQL";

inline constexpr const char* SNoDriverName = "The connection properties name no DriverName";
inline constexpr const char* SNotDynalinkDriver = "Driver %s is not a dynalink driver";
inline constexpr const char* SFlatCallFailed = "%s failed with result %d";
inline constexpr const char* STransactionActive = "A transaction is already active";
inline constexpr const char* SNoTransaction = "No transaction is active";

// Closes a handle of a driver library (DBXBase_Close) when it goes out of
// scope; a null handle is left alone.
class TDBXHandleGuard {
 public:
  TDBXHandleGuard(const TDBXFlatFunctions& functions, DBXHandle handle) noexcept
      : F(functions), FHandle(handle) {}
  ~TDBXHandleGuard() {
    if (FHandle != nullptr) F.DBXBase_Close(FHandle);
  }
  TDBXHandleGuard(const TDBXHandleGuard&) = delete;
  TDBXHandleGuard& operator=(const TDBXHandleGuard&) = delete;

 private:
  const TDBXFlatFunctions& F;
  DBXHandle FHandle;
};

// An open connection. Every failure raises TDBXError carrying the message
// the driver library keeps on the handle, unchanged (or, when it keeps
// none, the call and its result code).
class TDBXConnection {
 public:
  // Opens a connection of the driver named by "DriverName" in the driver
  // registry (a dynalink driver; its library is loaded on first use). The
  // driver's properties, overridden by the given ones ("DriverName"
  // left out), are passed to DBXConnection_Connect in their order.
  static std::unique_ptr<TDBXConnection> Open(const TDBXProperties& properties);

  // Rolls back an open transaction, then closes the connection.
  ~TDBXConnection();
  TDBXConnection(const TDBXConnection&) = delete;
  TDBXConnection& operator=(const TDBXConnection&) = delete;

  // The driver library's vendor property of name; empty when it has none.
  std::u16string GetVendorProperty(std::u16string_view name);

  // One transaction at a time; isolationLevel is the framework's code
  // (0 read committed, 1 repeatable read, 2 dirty read, 4 snapshot).
  void BeginTransaction(int32_t isolationLevel = 0);
  void Commit();
  void Rollback();
  bool InTransaction() const noexcept { return FTransaction != nullptr; }

  // Runs sql, which has no parameters; the rows it affected.
  int64_t ExecuteUpdate(std::u16string_view sql);

  // The flat side, for callers that drive commands themselves.
  const TDBXFlatFunctions& Functions() const noexcept { return FLoader->Functions(); }
  DBXHandle GetConnectionHandle() const noexcept { return FConnection; }
  DBXHandle GetDriverHandle() const noexcept { return FLoader->GetDriverHandle(); }
  const std::shared_ptr<TDBXDynalinkDriverLoader>& GetLoader() const noexcept { return FLoader; }

  // A new command handle of the given type; the caller closes it with
  // DBXBase_Close.
  DBXHandle CreateCommand(std::u16string_view commandType = SDbxSQL);
  // The message the library keeps on handle; empty when there is none.
  std::u16string GetErrorMessage(DBXHandle handle) const;
  // Raises TDBXError when result is not DBX_OK: the message of handle, or
  // of the connection when handle keeps none.
  void Check(DBXResult result, DBXHandle handle, const char* call) const;

 private:
  TDBXConnection(std::shared_ptr<TDBXDynalinkDriverLoader> loader, DBXHandle connection) noexcept
      : FLoader(std::move(loader)), FConnection(connection) {}
  void EndTransaction(bool commit);

  std::shared_ptr<TDBXDynalinkDriverLoader> FLoader;
  DBXHandle FConnection;
  DBXHandle FTransaction = nullptr;
};

}  // namespace nx
