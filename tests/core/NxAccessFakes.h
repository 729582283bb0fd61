// A fake server layer over the generic connection, command, transaction and
// record set: it records every server operation in the connection's log,
// hands out numbered rows, and fails the operations a test asks it to fail.
#pragma once

#include <string>
#include <vector>

#include "core/NxAccess.h"
#include "core/Utf16Text.h"

namespace nx::test {

class TFakeConnection;

class TFakeCommandClass : public TNxCommandClass {
 public:
  using TNxCommandClass::TNxCommandClass;
  const TSQLParserClass* GetParserClass() const override { return &TSQLParser::StaticClass(); }
};

class TFakeCommand : public TNxCommand {
  NX_DECLARE_CLASS_META(TFakeCommand, TFakeCommandClass)

 public:
  TFakeCommand() { ++Live; }
  ~TFakeCommand() override { --Live; }

  bool GetPrepared() override { return FState >= csPrepared; }
  void Execute() override;
  TCursorState GetCursorState() override { return FState; }
  void SetCursorState(TCursorState Value) override { FState = Value; }
  std::u16string CreateProcCall(const std::u16string& Name, bool, bool) override {
    return u"CALL " + Name;
  }
  void Unprepare() override;

  // Commands alive in the process.
  static inline int Live = 0;

 protected:
  bool NeedBatchTransaction() override;
  bool NeedBatchSavepoint() override;
  int32_t GetBatchIters(int32_t Iters) override;

 private:
  TFakeConnection& Fake() const;
  TCursorState FState = csInactive;
};

class TFakeTransaction : public TNxTransaction {
  NX_DECLARE_CLASS(TFakeTransaction)

 public:
  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;
  void Savepoint(const std::u16string& Name) override;
  void RollbackToSavepoint(const std::u16string& Name) override;
  // Whether another thread could take the transaction's lock now.
  bool LockFreeForOthers();

 private:
  void Log(const std::string& Entry);
};

class TFakeConnection : public TNxConnection {
  NX_DECLARE_CLASS(TFakeConnection)

 public:
  ~TFakeConnection() override { Disconnect(); }

  const TNxCommandClass* GetCommandClass() override { return &TFakeCommand::StaticClass(); }
  TNxTransactionClass GetTransactionClass() override { return &TFakeTransaction::StaticClass(); }
  void Connect(const std::u16string& ConnectString) override;
  void Disconnect() override;
  void Ping() override {}
  void AssignConnect(TNxConnection*) override {}
  bool CheckIsValid() override { return FConnected; }
  std::u16string GetServerVersion() override { return u"1"; }
  std::u16string GetServerVersionFull() override { return u"1.0"; }
  std::u16string GetClientVersion() override { return u"1"; }
  // The connection time-out is stored, as a server layer does.
  bool SetProp(int32_t Prop, const Variant& Value) override;
  bool GetProp(int32_t Prop, Variant& Value) override;
  bool CheckCommand(TNxCommand& Command) override {
    return AcceptPooled && TNxConnection::CheckCommand(Command);
  }

  std::vector<std::string> Calls;
  int32_t Timeout = 30;
  int FailConnects = 0;           // the next n connects fail
  bool FailDisconnect = false;
  bool FailExecute = false;       // every execute fails
  bool FailCommit = false;
  bool NeedTransaction = false;   // batch hooks of the commands
  bool NeedSavepoint = false;
  int32_t SplitIters = 0;         // GetBatchIters answers this when not 0
  bool AcceptPooled = true;
  // Told whether the internal transaction's lock was free for another
  // thread while a statement ran.
  std::vector<bool> LockFreeDuringExecute;
  bool ProbeLock = false;
};

// What the fake server of the row record sets holds for the statement
// being run.
struct TRowServer {
  int32_t Rows = 0;      // rows of the result
  int32_t Position = 0;  // rows handed out so far
  int32_t FailAt = -1;   // the row number (1-based) whose fetch fails
  int Blocks = 0;        // FetchBlock calls that delivered rows
  int BlockCalls = 0;    // all FetchBlock calls
  bool FailProcess = false;  // ProcessFetchedBlock fails once
  bool SwallowErrors = false;
  bool ProbeCloneLock = false;
  std::vector<bool> CloneLockFree;  // told by each probed fetch
};

// A command whose execution starts the fake server's result over.
class TRowCommand : public TFakeCommand {
 public:
  void Execute() override;
};

// A connection whose record sets read rows from its fake server.
class TRowConnection : public TFakeConnection {
 public:
  TNxRecordSetClass GetRecordSetClass() override;
  TRowServer Server;
};

// A record set whose FetchBlock hands out numbered rows of its connection's
// fake server (ID an integer, NAME a heap text, DATA a blob), a short block
// at the end of the data, and fails where the server says.
class TRowRecordSet : public TNxRecordSet {
  NX_DECLARE_CLASS_META(TRowRecordSet, TDataClass)

 public:
  ~TRowRecordSet() override { Close(); }

  TRowServer& Server() const { return static_cast<TRowConnection*>(GetConnection())->Server; }
  int32_t BlockCount() const;
  // A field of the current record.
  int32_t ValueOf(const char16_t* Name);
  std::u16string TextOf(const char16_t* Name);

 protected:
  void CreateCommand() override { SetCommand(std::make_unique<TRowCommand>()); }
  void CreateFieldDescs() override;
  void AllocFetchBuffer() override;
  void FetchBlock(PBlockHeader Block, bool FetchBack, int32_t& RowsObtained) override;
  void ProcessFetchedBlock(PBlockHeader Block, bool FetchBack) override;
  bool ProcessFetchedException(Exception&) override { return Server().SwallowErrors; }
};

}  // namespace nx::test
