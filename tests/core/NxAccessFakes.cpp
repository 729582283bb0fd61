/*
 * Plays the server for the generic access classes: connection, command and transaction operations
 * append a text entry to the connection's Calls, and the connection's switches decide which of
 * them throw. Entries are written before a failure is thrown, so the log also shows the attempts
 * that failed. For rows, TRowCommand::Execute rewinds the connection's Server, then FetchBlock
 * copies numbered rows into blocks from Server.Position onwards and marks the cursor fetched when
 * a block comes back short.
 */
#include "core/NxAccessFakes.h"

#include <string>
#include <thread>
#include <utility>

#include "core/MemDataTestStore.h"

namespace nx::test {

NX_DEFINE_CLASS_META(TFakeCommand, TNxCommand, TFakeCommandClass)
NX_DEFINE_CLASS(TFakeTransaction, TNxTransaction)
NX_DEFINE_CLASS(TFakeConnection, TNxConnection)

TFakeConnection& TFakeCommand::Fake() const {
  // The cast is unchecked: the command must already have a connection, and it must be a
  // TFakeConnection or derived from one.
  return static_cast<TFakeConnection&>(*GetConnection());
}

void TFakeCommand::Execute() {
  TFakeConnection& c = Fake();
  std::string entry = "Execute " + U8(SQL());
  if (BatchOwner() != nullptr)
    entry += " iters=" + std::to_string(BatchIters()) + " offset=" + std::to_string(BatchOffset());
  c.Calls.push_back(entry);
  // Probed before the failure below, so a statement made to fail still adds its entry.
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
  // The attempt runs on another thread because one from the calling thread says nothing about
  // others when the caller holds the lock itself.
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
  // Thrown with FActive still true, so a failed commit leaves the transaction active and Rollback
  // still passes CheckActive.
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
  // Cleared before the throw, so the destructor's own Disconnect returns early after a failed one
  // instead of throwing again.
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

// ---------------------------------------------------------------------------
// Row record sets
// ---------------------------------------------------------------------------

NX_DEFINE_CLASS_META(TRowRecordSet, TNxRecordSet, TDataClass)

void TRowCommand::Execute() {
  // A failing execute throws here, leaving the server position and the cursor state as they were.
  TFakeCommand::Execute();
  static_cast<TRowConnection*>(GetConnection())->Server.Position = 0;
  SetCommandType(ctCursor);
  SetCursorState(csExecuted);
}

TNxRecordSetClass TRowConnection::GetRecordSetClass() {
  return &TRowRecordSet::StaticClass();
}

int32_t TRowRecordSet::BlockCount() const {
  int32_t n = 0;
  for (PBlockHeader b = BlockManager().FirstBlock; b; b = b->Next) ++n;
  return n;
}

int32_t TRowRecordSet::ValueOf(const char16_t* Name) {
  Variant v;
  GetFieldAsVariant(FieldByName(Name), TBlockManager::GetRecordPtr(CurrentItem), v);
  return v.AsInteger();
}

std::u16string TRowRecordSet::TextOf(const char16_t* Name) {
  Variant v;
  GetFieldAsVariant(FieldByName(Name), TBlockManager::GetRecordPtr(CurrentItem), v);
  return v.AsUString();
}

void TRowRecordSet::CreateFieldDescs() {
  memdata_test::AddTestFields(*this,
                              {{u"ID", dcInt32}, {u"NAME", dcAnsiTextRef, 20}, {u"DATA", dcBlob}});
}

void TRowRecordSet::AllocFetchBuffer() {
  FFetchBuffer = Marshal::AllocHGlobal(64);
  FFetchBufferSize = 64;
}

void TRowRecordSet::FetchBlock(PBlockHeader Block, bool /*FetchBack*/, int32_t& RowsObtained) {
  TRowServer& server = Server();
  ++server.BlockCalls;
  if (server.ProbeCloneLock) {
    bool free = false;
    std::thread([&] {
      if (FCloneSection->TryEnter()) {
        free = true;
        FCloneSection->Leave();
      }
    }).join();
    server.CloneLockFree.push_back(free);
  }
  RowsObtained = 0;
  // With ItemCount 3, 7 rows arrive as 3, 3 and 1, and the short third block ends the data. With 6
  // rows it takes a third, empty call to end it: BlockCalls is then 3 but Blocks 2.
  while (RowsObtained < Block->ItemCount && server.Position < server.Rows) {
    const int32_t id = server.Position + 1;
    void* rec = TBlockManager::GetRecordPtr(BlockManager().BlockItem(Block, RowsObtained));
    InitRecord(rec);
    CreateComplexFields(rec, true);
    PutFieldAsVariant(FieldByName(u"ID"), rec, Variant(id), true);
    PutFieldAsVariant(FieldByName(u"NAME"), rec, Variant("row " + std::to_string(id)), true);
    // The letter follows the id, so blobs of neighbouring rows differ: id 1 gives 100 times 'b',
    // id 26 gives 'a'.
    const std::string data(100, static_cast<char>('a' + id % 26));
    WriteBlob(FieldByName(u"DATA"), rec, 0, static_cast<uint32_t>(data.size()), data.data(),
              false);
    // A failing row keeps what it holds so far: the record set frees it.
    if (id == server.FailAt) throw Exception("fetch failed at row " + std::to_string(id));
    // Counted only once the row is whole: after a failure RowsObtained holds the completed rows,
    // and the next fetch starts at the failing id again.
    ++server.Position;
    ++RowsObtained;
  }
  // As a server does: the end of the data shows as a short block.
  if (RowsObtained < Block->ItemCount) GetCommand()->SetCursorState(csFetched);
  if (RowsObtained > 0) ++server.Blocks;
}

void TRowRecordSet::ProcessFetchedBlock(PBlockHeader /*Block*/, bool /*FetchBack*/) {
  // The switch is cleared as it is read, so one block fails and the next one passes.
  if (std::exchange(Server().FailProcess, false)) throw Exception("process failed");
}

}  // namespace nx::test
