// The generic transaction and the connection list it keeps.
#include "core/NxAccess.h"

namespace nx {

// Holds the state of a transaction, namely its connections, isolation level and read-only flag,
// and supplies the defaults a concrete transaction builds on. Start, commit and rollback fail an
// assertion unless overridden, while the retaining and savepoint calls throw an exception for an
// unsupported operation. CheckActive and CheckInactive are guards that throw when GetInTransaction
// does not give the required answer.
NX_DEFINE_CLASS(TNxTransaction, TObject)

namespace {

// Source lines named by this part's assertion failures.
constexpr int TransactionSetPropLine = 7732;
constexpr int TransactionGetPropLine = 7746;
constexpr int StartTransactionLine = 7753;
constexpr int CommitLine = 7758;
constexpr int RollbackLine = 7763;

}  // namespace

// Must not return: SetProp and GetProp end their default branches with this call and have no
// result to give after it.
void RaiseUnknownProp(int32_t Prop, int Line) {
  AssertFailed(IntToStr(Prop), SNxAccessUnit, Line);
}

TNxConnection* TNxConnections::GetItems(int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw EListError(Format(SListIndexError, Index));
  return FItems[static_cast<size_t>(Index)];
}

int32_t TNxConnections::IndexOf(const TNxConnection* Connection) const noexcept {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i] == Connection) return static_cast<int32_t>(i);
  return -1;
}

bool TNxTransaction::AddConnection(TNxConnection* Connection) {
  // Refusing duplicates keeps a connection from being listed twice, so RemoveConnection needs to
  // delete just one entry.
  if (FConnections.IndexOf(Connection) >= 0) return false;
  FConnections.Add(Connection);
  return true;
}

bool TNxTransaction::RemoveConnection(TNxConnection* Connection) {
  int32_t i = FConnections.IndexOf(Connection);
  if (i < 0) return false;
  FConnections.Delete(i);
  return true;
}

bool TNxTransaction::SetProp(int32_t Prop, const Variant& Value) {
  switch (Prop) {
    case prIsolationLevel: {
      int32_t v = Value.AsInteger();
      // Checked before the cast, so an invalid number throws and leaves the old level in place.
      if (v < ilReadCommitted || v > ilCustom) throw Exception(Format(SInvalidPropValue, v, Prop));
      FIsolationLevel = static_cast<TNxIsolationLevel>(v);
      return true;
    }
    case prTransactionReadOnly:
      FReadOnly = Value.AsBoolean();
      return true;
    default:
      RaiseUnknownProp(Prop, TransactionSetPropLine);
  }
}

bool TNxTransaction::GetProp(int32_t Prop, Variant& Value) {
  // Cleared first, so an unknown property leaves Value empty instead of holding its old content.
  Value.Clear();
  switch (Prop) {
    case prIsolationLevel:
      Value = static_cast<int32_t>(FIsolationLevel);
      return true;
    case prTransactionReadOnly:
      Value = FReadOnly;
      return true;
    default:
      RaiseUnknownProp(Prop, TransactionGetPropLine);
  }
}

void TNxTransaction::AssignConnect(TNxTransaction* Source) {
  if (Source == nullptr) return;
  FActive = Source->FActive;
  // The native flag is dropped only for an active source; an inactive one leaves it as it was.
  if (Source->FActive) FNativeTransaction = false;
}

void TNxTransaction::StartTransaction() {
  AssertFailed(SMustBeOverrided, SNxAccessUnit, StartTransactionLine);
}

void TNxTransaction::Commit() {
  AssertFailed(SMustBeOverrided, SNxAccessUnit, CommitLine);
}

void TNxTransaction::Rollback() {
  AssertFailed(SMustBeOverrided, SNxAccessUnit, RollbackLine);
}

void TNxTransaction::CommitRetaining() {
  throw Exception(SOperationNotSupported);
}

void TNxTransaction::RollbackRetaining() {
  throw Exception(SOperationNotSupported);
}

void TNxTransaction::Savepoint(const std::u16string& /*Name*/) {
  throw Exception(SOperationNotSupported);
}

void TNxTransaction::ReleaseSavepoint(const std::u16string& /*Name*/) {
  throw Exception(SOperationNotSupported);
}

void TNxTransaction::RollbackToSavepoint(const std::u16string& /*Name*/) {
  throw Exception(SOperationNotSupported);
}

void TNxTransaction::CheckActive() {
  // Gives no result when a transaction is open, so a caller can put it ahead of work that needs
  // one.
  if (!GetInTransaction()) throw Exception(SInactiveTransaction);
}

void TNxTransaction::CheckInactive() {
  if (GetInTransaction()) throw Exception(SActiveTransaction);
}

}  // namespace nx
