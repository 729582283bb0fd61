// The flat C interface: the objects behind the command and transaction
// handles, and the exported functions (declared in platform/DBXFlat.h)
// that convert the framework's arguments, call the driver objects and turn
// every failure into a result code.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dbx/dbexp.h"
#include "platform/DBXFlat.h"

namespace nx {

// The command type that asks for a metadata object.
inline constexpr std::u16string_view SMetaDataCommandType = u"Dbx.MetaData";
inline constexpr std::u16string_view SStoredProcedureCommandType = u"Dbx.StoredProcedure";
inline constexpr const char* SConnectionClosed = "The connection of this command is closed";

class TNxSQLCommand;
class TNxSQLMetaData;

// One parameter as the framework declared it.
struct TNxSQLParameter {
  // The framework's text; kept, not read.
  const char16_t* Name = nullptr;
  int32_t ChildPosition = 0;
  int32_t ParamDirection = 0;
  int32_t DBXType = 0;
  int32_t DBXSubType = 0;
  int64_t Size = 0;
  int64_t Precision = 0;
  int32_t Scale = 0;
};

// The declared parameters by the framework's 0-based ordinal; entries may be
// empty.
class TNxSQLParameters {
 public:
  // The entry at Ordinal, or null.
  TNxSQLParameter* Find(int32_t Ordinal) const noexcept;
  // The entry at Ordinal, created (and the list grown) when missing.
  TNxSQLParameter& Ensure(int32_t Ordinal);
  int32_t Count() const noexcept { return static_cast<int32_t>(FItems.size()); }

 private:
  std::vector<std::unique_ptr<TNxSQLParameter>> FItems;
};

// A command handle: the connection's command with the parameters the
// framework declared; it also serves as the parameter row. It outlives
// neither its command nor, in use, its connection: a call after the
// connection was closed fails with SConnectionClosed.
class TNxSQLCommandWrapper : public TNxSQLObject {
 public:
  TNxSQLCommandWrapper(TNxSQLConnection& Connection, std::unique_ptr<TNxSQLCommand> Command);
  // Frees the parameter list, then the command.
  ~TNxSQLCommandWrapper() override;

  TNxSQLCommand& Command() const noexcept { return *FCommand; }
  TNxSQLParameters& Parameters() noexcept { return FParameters; }
  bool ConnectionClosed() const noexcept { return FConnectionLife.expired(); }

 private:
  std::unique_ptr<TNxSQLCommand> FCommand;
  TNxSQLParameters FParameters;
  std::weak_ptr<const bool> FConnectionLife;
};

// The framework's layout of the transaction description matches ours.
static_assert(sizeof(TTransactionDesc) == sizeof(DBXTransactionDesc));
static_assert(offsetof(TTransactionDesc, IsolationLevel) ==
              offsetof(DBXTransactionDesc, IsolationLevel));
static_assert(offsetof(TTransactionDesc, CustomIsolation) ==
              offsetof(DBXTransactionDesc, CustomIsolation));

// A transaction handle: the connection and the description its commit or
// rollback is given.
struct TNxSQLTransaction {
  TNxSQLConnection* Connection = nullptr;
  TTransactionDesc TransactionDesc{};
};

// The next transaction id of the process (1 after loading), taken and
// raised in one step.
TDBXLongWord NextTransactionID() noexcept;

// The package version a "DriverPackageLoader" value names: the three
// characters that end with the "0" of the first "0.bpl", as an integer (0
// when they are none); 110 without "0.bpl".
int32_t IdeVerOfPackageLoader(std::u16string_view Value);

// The isolation code of the framework's begin call as a description's level.
void SetTransactionIsolation(TTransactionDesc& Desc, int32_t Isolation) noexcept;

}  // namespace nx
