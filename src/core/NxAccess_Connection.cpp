// The generic connection: settings by property id, the pooled internal
// command, and the error path with its reconnect loop.
#include "core/NxAccess.h"
#include "core/NxSSLOptions.h"

namespace nx {

// Holds a connection's settings, hands out internal commands and record sets, and runs the error
// handler with its reconnect attempts. SetProp and GetProp map property ids to fields and to the
// SSL options object. GetCommand and GetRecordSet take an object out of a one-place pool or build
// a new one, and the matching Release call puts it back, with FCommandLock guarding both pools.
// DoError alternates between the FOnError handler and Connect, while FInProcessError keeps a
// nested error from starting a second loop.
NX_DEFINE_CLASS(TNxConnector, TObject)
NX_DEFINE_CLASS(TNxConnection, TObject)

namespace {

// Source lines named by this part's assertion failures.
constexpr int ConnectionSetPropLine = 2222;
constexpr int ConnectionGetPropLine = 2319;

// The ordinal of an enumerated property value, checked against its range.
int32_t EnumPropValue(int32_t Prop, const Variant& Value, int32_t Max) {
  int32_t v = Value.AsInteger();
  // Both bounds are inclusive: with Max at 2, the values 0, 1 and 2 pass while -1 and 3 raise.
  // SetProp casts the result straight to an enum and relies on this check.
  if (v < 0 || v > Max) throw Exception(Format(SInvalidPropValue, v, Prop));
  return v;
}

}  // namespace

// Copies the message alone. The result is a plain Exception, so the class of E and whatever a
// subclass adds do not carry over.
std::unique_ptr<Exception> TNxConnector::CloneException(const Exception& E) {
  return std::make_unique<Exception>(E.Message());
}

// The SSL options exist from the start because SetProp, GetProp and Assign dereference FSSLOptions
// without a null test.
TNxConnection::TNxConnection() : FSSLOptions(std::make_unique<TSSLOptions>()) {}

// The explicit resets fix the order of destruction whatever the order in which the members are
// declared.
TNxConnection::~TNxConnection() {
  // Freed in this order: the internal transaction, the SQL info, the SSL
  // options, the pooled command, the pooled record set.
  FInternalTransaction.reset();
  FSQLinfo.reset();
  FSSLOptions.reset();
  FCommand.reset();
  FRecordSet.reset();
}

TNxRecordSetClass TNxConnection::GetRecordSetClass() {
  throw EAbstractError();
}

std::unique_ptr<TSQLInfo> TNxConnection::CreateSQLInfo() {
  const TNxCommandClass* commandClass = GetCommandClass();
  return commandClass->GetSQLInfoClass()->Create(commandClass->GetParserClass());
}

// CreateCommand asks this method while CreateSQLInfo asks GetCommandClass, so an override here
// changes the pooled commands without touching the SQL info.
const TNxCommandClass* TNxConnection::GetInternalCommandClass() {
  return GetCommandClass();
}

// Built on first use and then reused. The connection keeps ownership, so the reference must not
// outlive it.
TSQLInfo& TNxConnection::GetSQLInfo() {
  if (!FSQLinfo) FSQLinfo = CreateSQLInfo();
  return *FSQLinfo;
}

TNxTransaction* TNxConnection::GetInternalTransaction() {
  std::lock_guard<std::mutex> guard(FInternalTransactionLock);
  if (!FInternalTransaction) {
    // The transaction goes into the member only after AddConnection has succeeded. If that throws,
    // the member stays null and the next call starts again.
    auto transaction = GetTransactionClass()->CreateAs<TNxTransaction>();
    transaction->AddConnection(this);
    FInternalTransaction = std::move(transaction);
  }
  return FInternalTransaction.get();
}

// Stamps the time and marks the connection valid, leaving FConnected as it was. SetConnected and
// DoError pass an empty string, so an override has to accept one and work from the stored
// settings.
void TNxConnection::Connect(const std::u16string& /*ConnectString*/) {
  FConnectionTime = GetTickCount();
  FIsValid = true;
}

void TNxConnection::SetConnected(bool Value) {
  if (Value)
    Connect(std::u16string());
  else
    Disconnect();
}

// Copies the login data, the listed conversion settings, the error handler and the SSL options.
// Auto-commit, isolation level, sort type and the pooled objects of the target stay as they are.
void TNxConnection::Assign(const TNxConnection& Source) {
  FServer = Source.FServer;
  FUsername = Source.FUsername;
  FPassword = Source.FPassword;
  FEnableBCD = Source.FEnableBCD;
  FEnableFMTBCD = Source.FEnableFMTBCD;
  FUuidWithBraces = Source.FUuidWithBraces;
  FTimeKind = Source.FTimeKind;
  FOnError = Source.FOnError;
  FSSLOptions->Assign(Source.FSSLOptions.get());
}

// ---------------------------------------------------------------------------
// The pooled internal command
// ---------------------------------------------------------------------------

std::unique_ptr<TNxCommand> TNxConnection::CreateCommand() {
  std::unique_ptr<TNxCommand> command = GetInternalCommandClass()->CreateAs<TNxCommand>();
  command->SetConnection(this);
  command->SetComponent(FComponent);
  InitCommandProp(*command);
  return command;
}

// The pooled command is moved out of its slot, so no second caller can get it while it is in use;
// that caller finds the slot empty and receives a new command.
std::unique_ptr<TNxCommand> TNxConnection::GetCommand() {
  std::lock_guard<TCriticalSection> guard(FCommandLock);
  if (FCommand) {
    std::unique_ptr<TNxCommand> command = std::move(FCommand);
    // A command that fails the check is destroyed when the local pointer goes out of scope, and a
    // new one is built below.
    if (CheckCommand(*command)) return command;
  }
  return CreateCommand();
}

// Command is null on return in each case. The pool holds one: if two commands are out, the first
// released fills the slot and the second is destroyed.
void TNxConnection::ReleaseCommand(std::unique_ptr<TNxCommand>& Command) {
  if (!Command) return;
  std::lock_guard<TCriticalSection> guard(FCommandLock);
  if (!FCommand)
    FCommand = std::move(Command);
  else
    Command.reset();
}

void TNxConnection::ExecuteSQL(const std::u16string& SQL) {
  std::unique_ptr<TNxCommand> command = GetCommand();
  try {
    command->SetSQL(SQL);
    command->Execute();
  } catch (...) {
    // A failed statement does not cost the command. It returns to the pool, and CheckCommand
    // decides at the next GetCommand whether it can be used again.
    ReleaseCommand(command);
    throw;
  }
  ReleaseCommand(command);
}

// ---------------------------------------------------------------------------
// The pooled internal record set
// ---------------------------------------------------------------------------

void TNxConnection::InitRecordSetProp(TNxRecordSet& RecordSet) {
  // Runs when a record set is created, not when one comes out of the pool, so a user who changes
  // these properties passes the change on to the next user.
  RecordSet.SetProp(prFlatBuffers, Variant(false));
  RecordSet.SetProp(prLongStrings, Variant(true));
  RecordSet.SetProp(prFetchAll, Variant(true));
}

std::unique_ptr<TNxRecordSet> TNxConnection::CreateRecordSet() {
  std::unique_ptr<TNxRecordSet> recordSet = NewRecordSet(GetRecordSetClass());
  recordSet->SetConnection(this);
  InitRecordSetProp(*recordSet);
  return recordSet;
}

std::unique_ptr<TNxRecordSet> TNxConnection::GetRecordSet() {
  std::lock_guard<TCriticalSection> guard(FCommandLock);
  if (FRecordSet) {
    std::unique_ptr<TNxRecordSet> recordSet = std::move(FRecordSet);
    if (CheckRecordSet(*recordSet)) return recordSet;
  }
  return CreateRecordSet();
}

void TNxConnection::ReleaseRecordSet(std::unique_ptr<TNxRecordSet>& RecordSet) {
  if (!RecordSet) return;
  try {
    // Closed before it is pooled and before the lock is taken, so a slow close does not hold up
    // other callers. If closing fails, the record set is destroyed instead of being kept.
    RecordSet->Close();
  } catch (...) {
    RecordSet.reset();
    throw;
  }
  std::lock_guard<TCriticalSection> guard(FCommandLock);
  if (!FRecordSet)
    FRecordSet = std::move(RecordSet);
  else
    RecordSet.reset();
}

std::unique_ptr<TNxRecordSet> TNxConnection::OpenRecordSet(const std::u16string& SQL) {
  std::unique_ptr<TNxRecordSet> recordSet = GetRecordSet();
  try {
    recordSet->SetSQL(SQL);
    recordSet->Open();
  } catch (...) {
    // Unlike the command in ExecuteSQL, a record set that failed to open is dropped and not
    // pooled.
    recordSet.reset();
    throw;
  }
  // An empty result goes back to the pool at once, which leaves recordSet null. Callers must
  // therefore test for null, which here means no rows; otherwise they own an open record set and
  // can hand it back through ReleaseRecordSet.
  if (recordSet->RecordCount() == 0) ReleaseRecordSet(recordSet);
  return recordSet;
}

// ---------------------------------------------------------------------------
// Error path
// ---------------------------------------------------------------------------

void TNxConnection::DoError(Exception& E, bool& Fail) {
  int32_t attempt = 0;
  // An error raised inside a handler or during a reconnect finds the flag set and skips the loop,
  // so DoError does not recurse.
  while (!FInProcessError) {
    // False on the first pass and true on later ones. Without a handler the first pass therefore
    // ends the loop with no reconnect; with one, the handler's answer in this variable decides.
    bool reconnect = attempt > 0;
    if (FOnError) {
      FInProcessError = true;
      try {
        FOnError(E, Fail, reconnect, attempt);
      } catch (...) {
        FInProcessError = false;
        throw;
      }
      FInProcessError = false;
    }

    if (reconnect) {
      FReconnected = false;
      FInProcessError = true;
      // The old session is shut down before the first attempt only, as later attempts have none
      // left to close.
      if (attempt == 0) {
        try {
          Variant timeout;
          GetProp(prConnectionTimeout, timeout);
          // A timeout of 1 keeps Disconnect from waiting long on a dead link. The earlier value is
          // put back on both the normal and the failing path, before Connect needs it.
          SetProp(prConnectionTimeout, Variant(int32_t{1}));
          try {
            Disconnect();
          } catch (...) {
            SetProp(prConnectionTimeout, timeout);
            throw;
          }
          SetProp(prConnectionTimeout, timeout);
        } catch (...) {
          // The old session is gone either way.
        }
      }
      try {
        Connect(std::u16string());
        // Runs inside the try, so an exception from this handler counts as a failed attempt:
        // FReconnected stays false and the loop goes on.
        if (FOnReconnectSuccess) FOnReconnectSuccess();
        FReconnected = true;
      } catch (...) {
        // Reported below through FOnReconnectError once the handler gives up.
      }
      FInProcessError = false;
      ++attempt;
    }

    // Reached when at least one attempt failed and the handler then turned reconnect off. For
    // example, attempt 0 fails, the handler declines at attempt 1, and the failure is reported
    // here.
    if (!reconnect && attempt > 0 && !FReconnected && FOnReconnectError) {
      FInProcessError = true;
      // The connection shows as connected just while the handler runs, and is marked closed
      // afterwards even if the handler throws.
      FConnected = true;
      try {
        FOnReconnectError();
      } catch (...) {
        // The handler has given up already; nothing more to report.
      }
      FConnected = false;
      FInProcessError = false;
    }

    // A failed attempt with reconnect still on goes round again; there is no limit on attempts
    // here, so the handler has to end the series.
    if (!reconnect || FReconnected) break;
  }
}

// ---------------------------------------------------------------------------
// Property ids
// ---------------------------------------------------------------------------

bool TNxConnection::SetProp(int32_t Prop, const Variant& Value) {
  switch (Prop) {
    case prUsername:
      SetUsername(Value.AsUString());
      break;
    case prPassword:
      SetPassword(Value.AsUString());
      break;
    case prServer:
      SetServer(Value.AsUString());
      break;
    // Accepted without effect at this level, so DoError can set the timeout on a connection that
    // has no use for it.
    case prConnectionTimeout:
    case prDatabase:
    case prPort:
      break;
    case prAutoCommit:
      FAutoCommit = Value.AsBoolean();
      break;
    case prConvertEOL:
      FConvertEOL = Value.AsBoolean();
      break;
    case prDisconnectedMode:
      FDisconnectedMode = Value.AsBoolean();
      break;
    case prIsolationLevel:
      SetIsolationLevel(static_cast<TNxIsolationLevel>(EnumPropValue(Prop, Value, ilCustom)));
      break;
    case prEnableBCD:
      FEnableBCD = Value.AsBoolean();
      break;
    case prEnableFMTBCD:
      FEnableFMTBCD = Value.AsBoolean();
      break;
    case prDefaultSortType:
      FDefaultSortType = static_cast<TSortType>(EnumPropValue(Prop, Value, stBinary));
      break;
    case prUuidWithBraces:
      FUuidWithBraces = Value.AsBoolean();
      break;
    case prUseSSL:
      FSSLOptions->Enabled = Value.AsBoolean();
      break;
    case prSSLCA:
      FSSLOptions->CA = Value.AsString();
      break;
    case prSSLCert:
      FSSLOptions->Cert = Value.AsString();
      break;
    case prSSLKey:
      FSSLOptions->Key = Value.AsString();
      break;
    case prSSLCipher:
      FSSLOptions->Cipher = Value.AsString();
      break;
    case prSSLIgnoreServerCertificateValidity:
      FSSLOptions->IgnoreServerCertificateValidity = Value.AsBoolean();
      break;
    case prSSLIgnoreServerCertificateConstraints:
      FSSLOptions->IgnoreServerCertificateConstraints = Value.AsBoolean();
      break;
    case prSSLTrustServerCertificate:
      FSSLOptions->TrustServerCertificate = Value.AsBoolean();
      break;
    case prSSLIgnoreServerCertificateInsecurity:
      FSSLOptions->IgnoreServerCertificateInsecurity = Value.AsBoolean();
      break;
    case prTimeKind:
      FTimeKind = static_cast<TTimeKind>(EnumPropValue(Prop, Value, tkUTC));
      break;
    default:
      RaiseUnknownProp(Prop, ConnectionSetPropLine);
  }
  return true;
}

bool TNxConnection::GetProp(int32_t Prop, Variant& Value) {
  // Cleared first so that an id which stores nothing, such as the password, gives an empty variant
  // and not the caller's old content.
  Value.Clear();
  switch (Prop) {
    case prUsername:
      Value = FUsername;
      break;
    case prPassword:
      // Write-only: the password never leaves the connection this way.
      break;
    case prServer:
      Value = FServer;
      break;
    case prConnectionTimeout:
    case prMaxStringSize:
    case prLastInsertId:
      // Fixed at zero here, as this class keeps no field for these three.
      Value = int32_t{0};
      break;
    case prAutoCommit:
      Value = FAutoCommit;
      break;
    case prIsolationLevel:
      Value = static_cast<int32_t>(FIsolationLevel);
      break;
    case prUuidWithBraces:
      Value = FUuidWithBraces;
      break;
    case prUseSSL:
      Value = FSSLOptions->Enabled;
      break;
    case prSSLCA:
      Value = FSSLOptions->CA;
      break;
    case prSSLCert:
      Value = FSSLOptions->Cert;
      break;
    case prSSLKey:
      Value = FSSLOptions->Key;
      break;
    case prSSLCipher:
      Value = FSSLOptions->Cipher;
      break;
    case prSSLIgnoreServerCertificateValidity:
      Value = FSSLOptions->IgnoreServerCertificateValidity;
      break;
    case prSSLIgnoreServerCertificateConstraints:
      Value = FSSLOptions->IgnoreServerCertificateConstraints;
      break;
    case prSSLTrustServerCertificate:
      Value = FSSLOptions->TrustServerCertificate;
      break;
    case prSSLIgnoreServerCertificateInsecurity:
      Value = FSSLOptions->IgnoreServerCertificateInsecurity;
      break;
    case prTimeKind:
      Value = static_cast<int32_t>(FTimeKind);
      break;
    default:
      // Fewer ids can be read than set: prDatabase or prConvertEOL, for instance, pass in SetProp
      // but raise here.
      RaiseUnknownProp(Prop, ConnectionGetPropLine);
  }
  return true;
}

}  // namespace nx
