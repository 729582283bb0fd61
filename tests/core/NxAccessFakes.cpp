#include "core/NxAccessFakes.h"

#include <thread>

namespace nx::test {

NX_DEFINE_CLASS_META(TFakeCommand, TNxCommand, TFakeCommandClass)
NX_DEFINE_CLASS(TFakeTransaction, TNxTransaction)
NX_DEFINE_CLASS(TFakeConnection, TNxConnection)

TFakeConnection& TFakeCommand::Fake() const {
  return static_cast<TFakeConnection&>(*GetConnection());
}

void TFakeCommand::Execute() {
  TFakeConnection& c = Fake();
  std::string entry = "Execute " + U8(SQL());
  if (BatchOwner() != nullptr)
    entry += " iters=" + std::to_string(BatchIters()) + " offset=" + std::to_string(BatchOffset());
  c.Calls.push_back(entry);
  if (c.ProbeLock)
    c.LockFreeDuringExecute.push_back(
        static_cast<TFakeTransaction*>(c.GetInternalTransaction())->LockFreeForOthers());
  if (c.FailExecute) throw Exception("execute failed");
}

void TFakeCommand::Unprepare() {
  if (BatchOwner() != nullptr) Fake().Calls.push_back("Unprepare batch");
  TNxCommand::Unprepare();
}

bool TFakeCommand::NeedBatchTransaction() {
  return Fake().NeedTransaction;
}

bool TFakeCommand::NeedBatchSavepoint() {
  return Fake().NeedSavepoint;
}

int32_t TFakeCommand::GetBatchIters(int32_t Iters) {
  return Fake().SplitIters != 0 ? Fake().SplitIters : Iters;
}

void TFakeTransaction::Log(const std::string& Entry) {
  static_cast<TFakeConnection*>(Connections()[0])->Calls.push_back(Entry);
}

bool TFakeTransaction::LockFreeForOthers() {
  bool free = false;
  std::thread([&] {
    if (FLock.TryEnter()) {
      free = true;
      FLock.Leave();
    }
  }).join();
  return free;
}

void TFakeTransaction::StartTransaction() {
  CheckInactive();
  Log("StartTransaction");
  FActive = true;
}

void TFakeTransaction::Commit() {
  CheckActive();
  Log("Commit");
  if (static_cast<TFakeConnection*>(Connections()[0])->FailCommit)
    throw Exception("commit failed");
  FActive = false;
}

void TFakeTransaction::Rollback() {
  CheckActive();
  Log("Rollback");
  FActive = false;
}

void TFakeTransaction::Savepoint(const std::u16string& Name) {
  CheckActive();
  Log("Savepoint " + U8(Name));
}

void TFakeTransaction::RollbackToSavepoint(const std::u16string& Name) {
  CheckActive();
  Log("RollbackToSavepoint " + U8(Name));
}

void TFakeConnection::Connect(const std::u16string& ConnectString) {
  Calls.push_back("Connect");
  if (FailConnects > 0) {
    --FailConnects;
    throw Exception("connect failed");
  }
  FConnected = true;
  TNxConnection::Connect(ConnectString);
}

void TFakeConnection::Disconnect() {
  if (!FConnected) return;
  Calls.push_back("Disconnect timeout=" + std::to_string(Timeout));
  FConnected = false;
  if (FailDisconnect) throw Exception("disconnect failed");
}

bool TFakeConnection::SetProp(int32_t Prop, const Variant& Value) {
  if (Prop == prConnectionTimeout) {
    Timeout = Value.AsInteger();
    return true;
  }
  return TNxConnection::SetProp(Prop, Value);
}

bool TFakeConnection::GetProp(int32_t Prop, Variant& Value) {
  if (Prop == prConnectionTimeout) {
    Value = Timeout;
    return true;
  }
  return TNxConnection::GetProp(Prop, Value);
}

}  // namespace nx::test
