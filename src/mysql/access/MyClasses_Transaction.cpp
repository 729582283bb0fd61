// The MySQL transaction: begin, commit, rollback and savepoints as SQL text
// on its one connection.
#include "mysql/access/MyClasses.h"

namespace nx {

// Runs a transaction as SQL text on the one connection attached to it. StartTransaction sets the
// isolation level, begins the transaction and raises FActive and FNativeTransaction; Commit,
// Rollback and the savepoint calls pass CheckActive first, and Commit and Rollback clear FActive
// at the end. Whatever sends SQL fetches the connection through GetConnection, which throws unless
// exactly one live connection is attached.
NX_DEFINE_CLASS(TMySQLTransaction, TNxTransaction)

TMySQLConnection* TMySQLTransaction::GetConnection() {
  if (FConnections.Count() == 0) throw Exception(SNoConnectionsInTransaction);
  if (FConnections.Count() > 1) throw Exception(SMultiConnectionsInTransaction);
  // The cast gives null for a connection of another class, so that case and a closed connection
  // raise the same error.
  auto* connection = dynamic_cast<TMySQLConnection*>(FConnections[0]);
  if (connection == nullptr || !connection->GetConnected())
    throw Exception(SConnectionInTransactionNotActive);
  return connection;
}

void TMySQLTransaction::StartTransaction() {
  if (FReadOnly) throw Exception(SReadOnlyTransactionNotSupported);
  CheckInactive();
  TMySQLConnection* connection = GetConnection();
  const char16_t* sql;
  // SET TRANSACTION without SESSION or GLOBAL applies to the next transaction only, so it has to
  // reach the server before BEGIN.
  switch (FIsolationLevel) {
    case ilReadCommitted:
      sql = u"SET TRANSACTION ISOLATION LEVEL READ COMMITTED";
      break;
    case ilReadUnCommitted:
      sql = u"SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED";
      break;
    case ilRepeatableRead:
      sql = u"SET TRANSACTION ISOLATION LEVEL REPEATABLE READ";
      break;
    case ilIsolated:
      sql = u"SET TRANSACTION ISOLATION LEVEL SERIALIZABLE";
      break;
    default:
      throw Exception(SUnsupportedIsolationLevel);
  }
  if (connection->GetIsServer41()) {
    connection->ExecuteSQL(std::u16string(sql) + u"; BEGIN");
  } else {
    connection->ExecuteSQL(sql);
    connection->ExecuteSQL(u"BEGIN");
  }
  // Reached only when no call above threw; otherwise FActive keeps its old value.
  FActive = true;
  FNativeTransaction = true;
}

void TMySQLTransaction::Commit() {
  CheckActive();
  // If this throws, FActive stays true unless the session was lost, so the caller can still roll
  // back.
  if (FNativeTransaction) EndOnServer(u"COMMIT");
  FActive = false;
}

void TMySQLTransaction::Rollback() {
  CheckActive();
  if (FNativeTransaction) EndOnServer(u"ROLLBACK");
  FActive = false;
}

void TMySQLTransaction::EndOnServer(const char16_t* SQL) {
  try {
    GetConnection()->ExecuteSQL(SQL);
  } catch (const EMyError& E) {
    // The session is gone, and the transaction with it: the failure says
    // so, and the connection may start a new session afterwards.
    if (E.ErrorCode() == CR_SERVER_GONE_ERROR || E.ErrorCode() == CR_SERVER_LOST) FActive = false;
    throw;
  }
}

void TMySQLTransaction::SavepointSQL(const char16_t* Prefix, const std::u16string& Name) {
  CheckActive();
  TMySQLConnection* connection = GetConnection();
  // A name from outside stays one identifier.
  connection->ExecuteSQL(Prefix + connection->GetSQLInfo().QuoteIfNeed(Name));
}

void TMySQLTransaction::Savepoint(const std::u16string& Name) {
  SavepointSQL(u"SAVEPOINT ", Name);
}

void TMySQLTransaction::ReleaseSavepoint(const std::u16string& Name) {
  SavepointSQL(u"RELEASE SAVEPOINT ", Name);
}

void TMySQLTransaction::RollbackToSavepoint(const std::u16string& Name) {
  SavepointSQL(u"ROLLBACK TO SAVEPOINT ", Name);
}

}  // namespace nx
