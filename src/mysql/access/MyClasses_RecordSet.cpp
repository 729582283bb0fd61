// The MySQL record set: creation and its command, the connection values it
// keeps, preparing on the server, the walk through the results of one
// execution, and the record-set properties.
#include <exception>

#include "mysql/access/MyClasses.h"
#include "mysql/client/MySqlApiDirect.h"

namespace nx {

NX_DEFINE_CLASS_META(TMySQLFieldDesc, TNxFieldDesc, TFieldDescClass)
NX_DEFINE_CLASS_META(TMySQLRecordSet, TNxRecordSet, TDataClass)

TNxRecordSetClass TMySQLConnection::GetRecordSetClass() {
  return &TMySQLRecordSet::StaticClass();
}

// ---------------------------------------------------------------------------
// Creation
// ---------------------------------------------------------------------------

TMySQLRecordSet::TMySQLRecordSet() {
  FFetchRows = 25;
}

TMySQLRecordSet::~TMySQLRecordSet() {
  try {
    Close();
    // A result left open would leave the session out of step.
    if (FCommand != nullptr && FCommand->FSQLResult != nullptr) FreeResult(false, true);
  } catch (...) {
    // The record set is going away whatever the server says.
  }
}

void TMySQLRecordSet::CreateCommand() {
  auto command = std::make_unique<TMySQLCommand>();
  command->SetRequestResultset(true);
  command->SetEnableBoolean(FEnableBoolean);
  command->SetCreateConnection(FCreateConnection);
  command->SetUseCreateConnection(!FFetchAll);
  SetCommand(std::move(command));
}

void TMySQLRecordSet::SetCommand(std::unique_ptr<TNxCommand> Value) {
  TNxRecordSet::SetCommand(std::move(Value));
  FCommand = static_cast<TMySQLCommand*>(GetCommand());
}

TFieldDescType TMySQLRecordSet::GetFieldDescType() const {
  return &TMySQLFieldDesc::StaticClass();
}

TMySQLConnection* TMySQLRecordSet::MyConnection() const {
  NX_ASSERT(FCommand != nullptr && FCommand->FConnection != nullptr, SMyClassesUnit);
  return FCommand->FConnection;
}

void TMySQLRecordSet::Check(void* Status) {
  MyConnection()->Check(Status);
}

void TMySQLRecordSet::Check(int32_t Status) {
  MyConnection()->Check(Status);
}

void TMySQLRecordSet::Check() {
  MyConnection()->Check();
}

// ---------------------------------------------------------------------------
// Copies of the connection's values
// ---------------------------------------------------------------------------

namespace {

// The connection's value when there is one (kept in Copy), else the last
// copy.
template <class T, class F>
T Refreshed(TMySQLCommand* Command, T& Copy, F Read) {
  if (Command != nullptr && Command->Connection() != nullptr) Copy = Read(*Command->Connection());
  return Copy;
}

}  // namespace

bool TMySQLRecordSet::GetIsClient41() {
  return Refreshed(FCommand, FIsClient41, [](TMySQLConnection& c) { return c.GetIsClient41(); });
}

bool TMySQLRecordSet::GetIsServer41() {
  return Refreshed(FCommand, FIsServer41, [](TMySQLConnection& c) { return c.GetIsServer41(); });
}

bool TMySQLRecordSet::GetUseUnicode() {
  return Refreshed(FCommand, FUseUnicode, [](TMySQLConnection& c) { return c.FUseUnicode; });
}

bool TMySQLRecordSet::GetIsUtf8() {
  return Refreshed(FCommand, FIsUtf8, [](TMySQLConnection& c) { return c.FIsUtf8; });
}

uint32_t TMySQLRecordSet::ResultsTranscodePage() {
  TMySQLConnection* connection = FCommand != nullptr ? FCommand->FConnection : nullptr;
  const uint32_t results = connection != nullptr ? connection->SessionResultsCodePage() : 0;
  if (results == 0) return 0;
  return results == (GetUseUnicode() ? CP_UTF8 : GetACP()) ? 0 : results;
}

std::string_view TMySQLRecordSet::Transcoded(const TMySQLFieldDesc& Field, std::string_view Value,
                                             std::string& Buffer) {
  Buffer = UnicodeToCodePage(GetUseUnicode() ? CP_UTF8 : GetACP(),
                             CodePageToUnicode(Field.FResultsCodePage, Value));
  return Buffer;
}

bool TMySQLRecordSet::GetOptimizedBigInt() {
  return Refreshed(FCommand, FOptimizedBigInt,
                   [](TMySQLConnection& c) { return c.FOptimizedBigInt; });
}

bool TMySQLRecordSet::GetNullForZeroNativeDate() {
  return Refreshed(FCommand, FNullForZeroNativeDate,
                   [](TMySQLConnection& c) { return c.FNullForZeroNativeDate; });
}

int32_t TMySQLRecordSet::GetServerPrimaryVer() {
  return Refreshed(FCommand, FServerPrimaryVer,
                   [](TMySQLConnection& c) { return c.FServerPrimaryVer; });
}

int32_t TMySQLRecordSet::GetServerMinorVer() {
  return Refreshed(FCommand, FServerMinorVer, [](TMySQLConnection& c) { return c.FServerMinorVer; });
}

int32_t TMySQLRecordSet::GetServerReleaseVer() {
  return Refreshed(FCommand, FServerReleaseVer,
                   [](TMySQLConnection& c) { return c.FServerReleaseVer; });
}

bool TMySQLRecordSet::IsFractionSupported() {
  TMySQLConnection* connection = FCommand != nullptr ? FCommand->FConnection : nullptr;
  return connection != nullptr && connection->FMySQLAPI != nullptr &&
         connection->IsFractionSupported();
}

// ---------------------------------------------------------------------------
// Preparing
// ---------------------------------------------------------------------------

bool TMySQLRecordSet::IsSkipPrepare() const {
  if (FCommand == nullptr) return false;
  // The embedded library loses track of the further results of a prepared
  // statement (it frees them twice): there a procedure call runs as text.
  if (FCommand->FConnection != nullptr && FCommand->FConnection->FEmbedded &&
      IsCallSQL(FCommand->SQL()))
    return true;
  return SelectsOutParams();
}

bool TMySQLRecordSet::SelectsOutParams() const {
  if (FCommand == nullptr || !FCommand->FStoredProc) return false;
  const std::u16string& sql = FCommand->SQL();
  const size_t select = sql.find(u"; SELECT ");
  if (select == std::u16string::npos) return false;
  const size_t from = sql.find(u" FROM ");
  return from == std::u16string::npos || from < select;
}

bool TMySQLRecordSet::IsCallSQL(const std::u16string& SQL) {
  auto parser = NewParser<TMyParser>(SQL);
  parser->SetOmitBlank(true);
  parser->SetOmitComment(true);
  return parser->GetNextToken() == TokenIdent && UpperCase(parser->Lexem()) == u"CALL";
}

bool TMySQLRecordSet::GetPrepared() const {
  return FPrepared && !IsSkipPrepare();
}

void TMySQLRecordSet::InternalPrepare() {
  if (IsSkipPrepare()) return;
  try {
    TNxRecordSet::InternalPrepare();
    TMySQLAPI& api = *MyConnection()->FMySQLAPI;
    // A procedure call tells nothing of its results when it is prepared:
    // its execution decides whether it opens a cursor.
    FCommand->SetCommandType(api.mysql_stmt_field_count(FCommand->Fstmt) != 0 ? ctCursor
                             : IsCallSQL(FCommand->SQL())                     ? ctUnknown
                                                                              : ctStatement);
    FCommand->FSQLResult = FCommand->StmtMetadata();
  } catch (...) {
    InternalUnPrepare();
    throw;
  }
}

void TMySQLRecordSet::InternalUnPrepare() {
  if (FCommand->Fstmt != nullptr && FCommand->FSQLResult != nullptr)
    FCommand->FSQLResult = nullptr;
  auto after = [this] {
    FCommand->SetCursorState(csInactive);
    FCommand->SetCommandType(ctUnknown);
    FCommand->ReleaseSwapConnection();
  };
  try {
    TNxRecordSet::InternalUnPrepare();
  } catch (...) {
    after();
    throw;
  }
  after();
}

// ---------------------------------------------------------------------------
// Results
// ---------------------------------------------------------------------------

void TMySQLRecordSet::FreeResult(bool CheckNext, bool Drain) {
  TMySQLCommand& cmd = *FCommand;
  TMySQLConnection* locked = nullptr;
  if (cmd.FConnection != nullptr &&
      (cmd.FConnectionSwap == nullptr || cmd.FConnection->FPool != nullptr)) {
    locked = cmd.FConnection;
    locked->Lock();
  }
  auto unlock = [&locked] {
    if (locked != nullptr) locked->Release();
    locked = nullptr;
  };
  auto fetched = [&cmd] {
    if (cmd.FCursorState == csFetching || cmd.FCursorState == csFetchingAll)
      cmd.FCursorState = csFetched;
  };
  bool killed = false;
  bool inNextLoop = false;
  FFetchBnd.clear();
  try {
    TMySQLConnection* connection = cmd.FConnection;
    if (GetPrepared()) {
      // (Nothing is left once the execution's results have been read, nor
      // once the session is gone; a next result set already current on the
      // statement waits for the next open.)
      if (cmd.FSQLResultNext == nullptr && cmd.FCursorState != csPrepared &&
          cmd.CommandType() == ctCursor && cmd.FStmtResultsPending && connection != nullptr &&
          connection->FMySQL != nullptr) {
        TMySQLAPI& api = *connection->FMySQLAPI;
        const bool direct = &api == &MyAPIDirect();
        int32_t status = static_cast<int32_t>(api.mysql_stmt_errno(cmd.Fstmt));
        if (direct) {
          TMYSQL_BINDS none;
          do {
            cmd.CheckStmt(status);
            api._mysql_stmt_bind_result(cmd.Fstmt, none);
            PMYSQL_ROW row = nullptr;
            status = api._mysql_stmt_fetch(cmd.Fstmt, row);
          } while (status != MyStmtNoData && status != MyStmtDataTruncated);
        } else {
          // The vendor libraries take no empty result binding; they discard
          // the rows left without writing them anywhere (moving to the
          // next result does so too).
          cmd.CheckStmt(status);
        }
        FOpenNextState = osNoMoreResults;
        if (CheckNext) {
          // The next result set becomes current on the statement; the
          // command keeps its columns as the pending result.
          if (cmd.NextStmtResult()) {
            FOpenNextState = osMoreResults;
            cmd.FSQLResult = nullptr;
            cmd.FSQLResultNext = cmd.StmtMetadata();
            cmd.FRowsAffectedNext = api.mysql_stmt_affected_rows(cmd.Fstmt);
          }
        } else {
          cmd.SkipStmtResults();
        }
        if (!direct && FOpenNextState == osNoMoreResults) api.mysql_stmt_free_result(cmd.Fstmt);
      }
    } else if (connection != nullptr && connection->FMySQLAPI != nullptr &&
               connection->FMySQL != nullptr) {
      TMySQLAPI& api = *connection->FMySQLAPI;
      PMYSQL mysql = connection->FMySQL;
      if (cmd.FSQLResult != nullptr) {
        PMYSQL_RES res = cmd.FSQLResult;
        std::exception_ptr outParamsError;
        if (!FFetchAll && FCreateConnection && FIsCanFastClose && cmd.FConnectionSwap != nullptr) {
          // A long result on the additional connection: after FetchRows
          // more rows the query is killed from the user's connection.
          int32_t read = 0;
          while (read < FFetchRows && api.mysql_fetch_row(res) != nullptr) ++read;
          if (read == FFetchRows && FFetchRows > 0) {
            // The user's session is busy with another result (that is why
            // this one runs apart): the KILL goes over a session of its own.
            TMySQLConnection killer;
            killer.Assign(*cmd.FConnectionSwap);
            killer.SetOnError(nullptr);
            killer.Connect(std::u16string());
            std::string kill = SKill + IntToStr(api.mysql_thread_id(mysql));
            killer.FMySQLAPI->mysql_real_query(killer.FMySQL, kill.data(),
                                               static_cast<uint32_t>(kill.size()));
            killed = true;
            while (api.mysql_fetch_row(res) != nullptr) {
            }
          }
        } else if (Drain) {
          if (FWaitForFetchBreak) {
            cmd.FExecuting = true;
            try {
              // The own session is the user's: only the query ends there.
              if (cmd.FConnectionSwap == nullptr)
                cmd.BreakQuery();
              else
                cmd.BreakExec();
            } catch (...) {
              cmd.FExecuting = false;
              throw;
            }
            cmd.FExecuting = false;
          }
          // A procedure call whose text ends with the SELECT of its output
          // variables: when the procedure returned result sets of its own,
          // that row is met only here, as the last result.
          PMYSQL_ROW row = api.mysql_fetch_row(res);
          if (row != nullptr && SelectsOutParams()) {
            try {
              ReadOutParams(res, row);
            } catch (...) {
              outParamsError = std::current_exception();
            }
          }
          while (row != nullptr && (row = api.mysql_fetch_row(res)) != nullptr) {
          }
        }
        FOpenNextState = connection->GetIsClient41() && api.mysql_more_results(mysql) != 0
                             ? osMoreResults
                             : osNoMoreResults;
        // Freed before the additional connection goes: the result may
        // still refer to its session.
        api.mysql_free_result(res);
        cmd.FSQLResult = nullptr;
        // Rows read away unused are checked like fetched ones: a reply that
        // cannot be read has ended the session and is reported.
        if (&api == &MyAPIDirect() && api.mysql_errno(mysql) == CR_MALFORMED_PACKET) {
          FOpenNextState = osNoMoreResults;
          try {
            Check();
          } catch (...) {
            cmd.ReleaseSwapConnection(killed);
            throw;
          }
        }
        if (FOpenNextState == osNoMoreResults) cmd.ReleaseSwapConnection(killed);
        if (outParamsError) std::rethrow_exception(outParamsError);
      } else if (FOpenNextState != osNoMoreResults) {
        FOpenNextState = osMoreResults;
      }

      std::exception_ptr outParamsError;
      if (FOpenNextState != osNoMoreResults && CheckNext && connection->GetIsClient41()) {
        inNextLoop = true;
        cmd.FRowsAffectedNext = -2;
        while (cmd.FSQLResultNext == nullptr) {
          const int8_t r = static_cast<int8_t>(api.mysql_next_result(mysql));
          if (r == 0) {
            FOpenNextState = osMoreResults;
          } else if (r < 0) {
            FOpenNextState = osNoMoreResults;
          } else {
            FOpenNextState = osError;
            cmd.FCursorState = csInactive;
            cmd.SetCommandType(ctUnknown);
            Check(static_cast<int32_t>(r));
          }
          if (r == 0) {
            cmd.FRowsAffectedPrev =
                cmd.FRowsAffectedNext == -2 ? cmd.FRowsAffected : cmd.FRowsAffectedNext;
            cmd.FRowsAffectedNext = cmd.CalcRowsAffected();
            cmd.FSQLResultNext = api.mysql_use_result(mysql);
            try {
              Check();
            } catch (...) {
              if (cmd.FSQLResultNext != nullptr) api.mysql_free_result(cmd.FSQLResultNext);
              cmd.FSQLResultNext = nullptr;
              throw;
            }
            // The output variables of a call sent as text are no result
            // set of the caller's.
            try {
              cmd.TakeOutMarkerResult(cmd.FSQLResultNext);
            } catch (...) {
              if (!outParamsError) outParamsError = std::current_exception();
            }
          }
          if (FOpenNextState != osMoreResults) break;
        }
        inNextLoop = false;
        if (FOpenNextState != osMoreResults) {
          unlock();
          cmd.ReleaseSwapConnection(killed);
        }
      }
      fetched();
      if (outParamsError) std::rethrow_exception(outParamsError);
    } else {
      FOpenNextState = osNoMoreResults;
      cmd.SetCommandType(ctUnknown);
      cmd.FCursorState = csInactive;
    }
  } catch (...) {
    if (inNextLoop && FOpenNextState != osMoreResults) {
      try {
        cmd.ReleaseSwapConnection(killed);
      } catch (...) {
        // The first failure is the one reported.
      }
    }
    fetched();
    unlock();
    throw;
  }
  unlock();
}

void TMySQLRecordSet::DrainResults() {
  do {
    FreeResult(true, true);
    FCommand->UseNextResult();
  } while (FOpenNextState == osMoreResults);
}

bool TMySQLRecordSet::RowsReturn() {
  if (FCommand->CommandType() != ctUnknown) return TNxRecordSet::RowsReturn();
  return FCommand->FSQLResult != nullptr ||
         (FCommand->FOpenNext && FCommand->FSQLResultNext != nullptr);
}

// ---------------------------------------------------------------------------
// Properties
// ---------------------------------------------------------------------------

bool TMySQLRecordSet::SetProp(int32_t Prop, const Variant& Value) {
  switch (Prop) {
    case prFetchAll:
      if (!FLockFetchAll) {
        FFetchAll = Value.AsBoolean() && !FUniDirectional;
        if (FCommand != nullptr) FCommand->SetUseCreateConnection(!FFetchAll);
      }
      return true;
    case prFieldsAsString:
      FFieldsAsString = Value.AsBoolean();
      return true;
    case prOpenNext:
      FCommand->FOpenNext = Value.AsBoolean();
      return true;
    case prCommandTimeout:
      NX_ASSERT(FCommand != nullptr, SMyClassesUnit);
      FCommand->FCommandTimeout = Value.AsInteger();
      return true;
    case prNullForZeroDate:
      FNullForZeroDate = Value.AsBoolean();
      return true;
    case prNumberFieldsAsString:
      FNumberFieldsAsString = Value.AsBoolean();
      return true;
    case prEnableBoolean:
      FEnableBoolean = Value.AsBoolean();
      return true;
    case prCreateConnection:
      FCreateConnection = Value.AsBoolean();
      FCommand->SetCreateConnection(FCreateConnection);
      return true;
    case prUseHandler:
      FUseHandler = Value.AsBoolean();
      return true;
    case prBinaryAsString:
      FBinaryAsString = Value.AsBoolean();
      return true;
    default:
      return TNxRecordSet::SetProp(Prop, Value);
  }
}

bool TMySQLRecordSet::GetProp(int32_t Prop, Variant& Value) {
  switch (Prop) {
    case prOpenNext:
      Value = FCommand->FOpenNext;
      return true;
    case prCommandTimeout:
      Value = FCommand->FCommandTimeout;
      return true;
    case prEnableBoolean:
      Value = FEnableBoolean;
      return true;
    case prCreateConnection:
      Value = FCreateConnection;
      return true;
    case prBinaryAsString:
      Value = FBinaryAsString;
      return true;
    default:
      return TNxRecordSet::GetProp(Prop, Value);
  }
}

}  // namespace nx
