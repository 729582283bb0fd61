// The MySQL command: text and prepared execution, affected-row counts,
// further results, the additional connection, cancelling by KILL and the
// zero-row rewrite.
#include <algorithm>

#include "mysql/access/MyClasses.h"
#include "mysql/client/MySqlApiDirect.h"
#include "mysql/client/MySqlSession.h"

namespace nx {

NX_DEFINE_CLASS_META(TMySQLCommand, TNxCommand, TMySQLCommandClass)

namespace {

constexpr int PropSelectParamsLine = 2401;

bool HasOutputParams(TParamDescs& Params) {
  for (int32_t i = 0; i < Params.Count(); ++i) {
    const TParamDirection direction = Params[i]->GetParamType();
    if (direction == pdOutput || direction == pdInputOutput) return true;
  }
  return false;
}

bool IsBlankChar(char C) noexcept {
  return C == ' ' || C == '\t' || C == '\r' || C == '\n';
}

// Holds a MySQL connection's statement lock for a scope.
class TConnectionLock {
 public:
  explicit TConnectionLock(TMySQLConnection* Connection) : FConnection(Connection) {
    FConnection->Lock();
  }
  ~TConnectionLock() { Unlock(); }
  void Unlock() {
    if (FConnection != nullptr) FConnection->Release();
    FConnection = nullptr;
  }
  TConnectionLock(const TConnectionLock&) = delete;
  TConnectionLock& operator=(const TConnectionLock&) = delete;

 private:
  TMySQLConnection* FConnection;
};

}  // namespace

TTableInfoClass TMySQLCommandClass::GetTableInfoClass() const {
  return &TMyTableInfo::StaticClass();
}

const TSQLInfoClass* TMySQLCommandClass::GetSQLInfoClass() const {
  return &TMySQLInfo::StaticClass();
}

const TSQLParserClass* TMySQLCommandClass::GetParserClass() const {
  return &TMyParser::StaticClass();
}

TMySQLCommand::TMySQLCommand() = default;

TMySQLCommand::~TMySQLCommand() {
  try {
    if (FBatchCommand && FBatchCommand->GetPrepared()) FBatchCommand->Unprepare();
    if (FPrepared) Unprepare();
    ReleaseSwapConnection();
  } catch (...) {
    // Destruction goes on whatever the server says.
  }
  if (FConnection != nullptr && FConnection->FResultOwner == this) {
    if (FConnection->FMySQL != nullptr) FreeResultsOfSession();
    FConnection->FResultOwner = nullptr;
  }
}

void TMySQLCommand::SetConnection(TNxConnection* Value) {
  if (Value == TNxCommand::GetConnection()) return;
  // A statement prepared on the server lives in the session of the
  // connection the command leaves: it is closed there while that session
  // is still at hand.
  if (FPrepared && Fstmt != nullptr && FConnection != nullptr) {
    try {
      Unprepare();
    } catch (...) {
      // The command leaves the connection whatever the session says.
      if (FSQLResult == FStmtMetadata) FSQLResult = nullptr;
      Fstmt = nullptr;
      FStmtMetadata = nullptr;
      FStmtResultsPending = false;
      FPrepared = false;
    }
  }
  if (FConnection != nullptr && FConnection->FResultOwner == this) {
    // A result left unread goes while its session is still at hand.
    if (FConnection->FMySQL != nullptr) FreeResultsOfSession();
    FConnection->FResultOwner = nullptr;
  }
  TNxCommand::SetConnection(Value);
  FConnection = static_cast<TMySQLConnection*>(Value);
}

void TMySQLCommand::SetSQL(const std::u16string& Value) {
  // The batch command's prepared text was made from the old statement.
  if (FBatchCommand && FBatchCommand->GetPrepared()) FBatchCommand->Unprepare();
  TNxCommand::SetSQL(Value);
  FCachedSQL.Clear();
  FSQLBytes.clear();
}

void TMySQLCommand::InitSQLLexer(TParser& Parser) {
  auto* lexer = dynamic_cast<TMyParser*>(&Parser);
  if (lexer == nullptr) return;
  lexer->SetBackslashEscapes(BackslashEscapes());
  if (FConnection != nullptr && FConnection->GetConnected())
    lexer->SetServer(FConnection->ServerPrimaryVer() * 10000 + FConnection->ServerMinorVer() * 100 +
                         FConnection->ServerReleaseVer(),
                     FConnection->IsMariaDB());
}

bool TMySQLCommand::BackslashEscapes() {
  if (FConnection == nullptr || !FConnection->GetConnected()) return true;
  FConnection->CheckNoBackslashEscapesMode();
  return FConnection->FNeedBackslashes;
}

bool TMySQLCommand::IsLabelSyntax(int32_t Code, int32_t PrevCode) {
  return PrevCode == TokenIdent &&
         (Code == lxBEGIN || Code == lxLOOP || Code == lxREPEAT || Code == lxWHILE);
}

bool TMySQLCommand::IsLargeDataTypeUsed(const TParamDesc& Param) {
  uint16_t t = Param.GetDataType();
  return t == dcBlob || t == dcMemo || t == dcWideMemo;
}

// ---------------------------------------------------------------------------
// Checks
// ---------------------------------------------------------------------------

void TMySQLCommand::Check(void* Status) {
  NX_ASSERT(FConnection != nullptr, SMyClassesUnit);
  FConnection->Check(Status);
}

void TMySQLCommand::Check(int32_t Status) {
  NX_ASSERT(FConnection != nullptr, SMyClassesUnit);
  FConnection->Check(Status);
}

void TMySQLCommand::Check() {
  NX_ASSERT(FConnection != nullptr, SMyClassesUnit);
  FConnection->Check();
}

void TMySQLCommand::CheckStmt(int32_t Status) {
  NX_ASSERT(FConnection != nullptr, SMyClassesUnit);
  FConnection->CheckStmt(Fstmt, Status, FComponent);
}

// ---------------------------------------------------------------------------
// Prepare
// ---------------------------------------------------------------------------

void TMySQLCommand::Prepare() {
  if (FPrepared) return;
  NX_ASSERT(FConnection != nullptr, SMyClassesUnit);
  if (!FConnection->GetIsClient41()) throw Exception(SPrepareNotSupportedClient);
  if (!FConnection->GetIsServer41()) throw Exception(SPrepareNotSupportedServer);

  TConnectionLock a(FConnection);
  if (FCreateConnection && FUseCreateConnection) QuerySwapConnection();
  TConnectionLock b(FConnection);
  a.Unlock();

  TMySQLAPI& api = *FConnection->FMySQLAPI;
  Fstmt = api.mysql_stmt_init(FConnection->FMySQL);
  Check(Fstmt);
  int32_t status;
  try {
    api.SetTimeout(FConnection->FMySQL, FCommandTimeout);
    std::string sql = UnicodeToCodePage(FConnection->StatementCodePage(), FSQL);
    status = api.mysql_stmt_prepare(Fstmt, sql.data(), static_cast<uint32_t>(sql.size()));
  } catch (...) {
    api.mysql_stmt_close(Fstmt);
    Fstmt = nullptr;
    throw;
  }
  if (status != 0) {
    // The handle goes while its session lives: the error hook may replace
    // the session (a reconnect), which would leave the handle without one.
    EMyError error = FConnection->StmtError(Fstmt);
    api.mysql_stmt_close(Fstmt);
    Fstmt = nullptr;
    FConnection->RaiseError(error);
  }
  FStmtPreparedColumns = api.mysql_stmt_field_count(Fstmt);
  FStmtResultsPending = false;
  FPrepared = true;
  b.Unlock();
  TNxCommand::Prepare();
}

void TMySQLCommand::Unprepare() {
  if (FPrepared && Fstmt != nullptr && FConnection == nullptr) {
    // Without a connection the statement's session is gone with it.
    if (FSQLResult == FStmtMetadata) FSQLResult = nullptr;
    Fstmt = nullptr;
    FStmtMetadata = nullptr;
    FStmtResultsPending = false;
  }
  if (!FPrepared || Fstmt == nullptr) {
    FPrepared = false;
    TNxCommand::Unprepare();
    return;
  }
  {
    TConnectionLock lock(FConnection);
    TMySQLAPI& api = *FConnection->FMySQLAPI;
    if (FStmtMetadata != nullptr) {
      if (FSQLResult == FStmtMetadata) FSQLResult = nullptr;
      if (FSQLResultNext == FStmtMetadata) FSQLResultNext = nullptr;
      api.mysql_free_result(FStmtMetadata);
      FStmtMetadata = nullptr;
    }
    api.mysql_stmt_close(Fstmt);
  }
  Fstmt = nullptr;
  FStmtResultsPending = false;
  TNxCommand::Unprepare();
  FPrepared = false;
}

// ---------------------------------------------------------------------------
// Execute
// ---------------------------------------------------------------------------

void TMySQLCommand::Execute() {
  if (FCursorState != csInactive && FCursorState != csPrepared) return;
  NX_ASSERT(FConnection != nullptr, SMyClassesUnit);
  TConnectionLock a(FConnection);
  // A command reading all its rows at once still may not run on a session
  // that another command's unread result holds: it moves aside as well.
  if (FCreateConnection) QuerySwapConnection();
  TMySQLConnection* current = FConnection;
  // A statement that stays on a session another command's unread result
  // holds is refused before the session is touched: the session's own
  // refusal would stay on it and end that result with its error.
  TMySQLCommand* owner = current->FResultOwner;
  if (owner != nullptr && owner != this && owner->HoldsSession()) throw Exception(SResultPending);
  TConnectionLock b(current);
  a.Unlock();

  TCursorState oldState = FCursorState;
  try {
    InternalExecute();
  } catch (...) {
    if (FCursorState != csInactive) FCursorState = oldState;
    if (FAfterExecute) FAfterExecute(false);
    bool cancelled;
    {
      std::lock_guard<std::mutex> guard(FBreakExecCS);
      cancelled = FWaitForBreak;
    }
    current->FBreakPending = false;
    if (cancelled) Abort();
    throw;
  }
  // A statement of the application may have changed the session's
  // character sets (SET NAMES): what follows is sent and read in them.
  current->SyncSessionCharset(FSQL, FSQLResult != nullptr);
  if (FConnectionSwap == nullptr) current->FResultOwner = this;
  if (current->FOnWarning && current->GetLastWarningCount() > 0) {
    // The SHOW WARNINGS reply must not replace the statement's own count.
    auto* session = current->FMySQLAPI == &MyAPIDirect()
                        ? static_cast<TMySqlSession*>(current->FMySQL)
                        : nullptr;
    int32_t count = session != nullptr ? session->warningCount : 0;
    std::unique_ptr<TMyErrors> warnings = current->RequestWarnings();
    if (session != nullptr) session->warningCount = count;
    if (warnings) current->FOnWarning(*warnings);
  }
  b.Unlock();
  if (FAfterExecute) FAfterExecute(true);
}

void TMySQLCommand::InternalExecute() {
  FCanReadParams = false;
  FIsSelectParams = false;
  {
    std::lock_guard<std::mutex> guard(FBreakExecCS);
    FWaitForBreak = false;
    FExecuting = true;
  }
  FConnection->FBreakPending = false;
  FCursorState = csExecuting;
  try {
    FConnection->FMySQLAPI->SetTimeout(FConnection->FMySQL, FCommandTimeout);
    if (FPrepared)
      PreparedExecute();
    else
      TextExecute();
  } catch (...) {
    if (FSQLResult == nullptr) FCursorState = csInactive;
    std::lock_guard<std::mutex> guard(FBreakExecCS);
    FExecuting = false;
    throw;
  }
  if (FSQLResult == nullptr) FCursorState = csInactive;
  std::lock_guard<std::mutex> guard(FBreakExecCS);
  FExecuting = false;
}

void TMySQLCommand::TextExecute() {
  NX_ASSERT(FConnection != nullptr && FConnection->FMySQL != nullptr, SMyClassesUnit);
  TMySQLAPI& api = *FConnection->FMySQLAPI;
  PMYSQL mysql = FConnection->FMySQL;
  bool batch = FBatchIters > 1 || FBatchOffset > 0;
  if (!FOpenNext) {
    // The bytes to send: built by a batch's owner, the text with its
    // parameter values in place, or the text itself.
    const uint32_t codePage = FConnection->StatementCodePage();
    const bool inline_ =
        FSQLBytes.empty() && FParams.Count() > 0 && FSQL.find(u'?') != std::u16string::npos;
    std::string built;
    FOutMarkerCount = 0;
    if (inline_) {
      int64_t room = static_cast<int64_t>(FSQL.size());
      for (int32_t i = 0; i < FParams.Count(); ++i) room += 2 * int64_t{FParams[i]->GetSize()};
      AnsiStringBuilder sb(static_cast<int32_t>(std::min<int64_t>(room, 1 << 26)));
      // Output parameters of a procedure call have no literal: they travel
      // through session variables, set before the call and selected after.
      FOutMarkerAssign.clear();
      FOutMarkerCall =
          !batch && !FStoredProc && HasOutputParams(FParams) && TMySQLRecordSet::IsCallSQL(FSQL);
      try {
        PlaceParamValues(sb);
      } catch (...) {
        FOutMarkerCall = false;
        FOutMarkerCount = 0;
        throw;
      }
      FOutMarkerCall = false;
      built = sb.ToString();
      if (FOutMarkerCount > 0) {
        while (!built.empty() && (built.back() == ';' || IsBlankChar(built.back())))
          built.pop_back();
        std::string select;
        for (int32_t i = 1; i <= FOutMarkerCount; ++i)
          select += (i > 1 ? ", " : "") + (SOutMarkerVariable + IntToStr(i));
        // On a line of its own: a line comment that ends the call's text
        // ends with its line.
        built = "SET " + FOutMarkerAssign + "; " + built + "\n; SELECT " + select;
      }
    } else if (FSQLBytes.empty()) {
      built = UnicodeToCodePage(codePage, FSQL);
    }
    const std::string& sql = FSQLBytes.empty() ? built : FSQLBytes;
    if (FOnExecute) {
      if (inline_ || !FSQLBytes.empty())
        FOnExecute(CodePageToUnicode(codePage, sql));
      else
        FOnExecute(FSQL);
    }
    Check(api.mysql_real_query(mysql, sql.data(), static_cast<uint32_t>(sql.size())));
  }
  FRowsAffectedPrev = FRowsAffected;
  FRowsAffected = CalcRowsAffected();

  if (!FRequestResultset && batch) {
    NX_ASSERT(FSQLResult == nullptr, SMyClassesUnit);
    FSQLResult = api.mysql_use_result(mysql);
    Check();
    WalkResults();
    Close();
  } else if (!FRequestResultset) {
    Close();
  } else if (!FOpenNext) {
    NX_ASSERT(FSQLResult == nullptr, SMyClassesUnit);
    FSQLResult = api.mysql_use_result(mysql);
    Check();
    if (FSQLResult == nullptr && FConnection->GetIsClient41() && api.mysql_more_results(mysql) != 0)
      WalkResults();
    // A procedure without result sets: the output variables are no reader.
    if (TakeOutMarkerResult(FSQLResult)) FCursorState = csInactive;
  }
}

bool TMySQLCommand::TakeOutMarkerResult(PMYSQL_RES& Res) {
  if (FOutMarkerCount == 0 || Res == nullptr || FPrepared) return false;
  TMySQLAPI& api = *FConnection->FMySQLAPI;
  PMYSQL mysql = FConnection->FMySQL;
  if (api.mysql_more_results(mysql) != 0 ||
      api.mysql_num_fields(Res) != static_cast<uint32_t>(FOutMarkerCount))
    return false;
  const std::string first = SOutMarkerVariable + IntToStr(1);
  if (api._mysql_fetch_field_direct(Res, 0, false).Name != first) return false;
  PMYSQL_RES res = std::exchange(Res, nullptr);
  std::exception_ptr error;
  try {
    PMYSQL_ROW row = api.mysql_fetch_row(res);
    if (row != nullptr) {
      TMySQLRecordSet::ReadRowOutParams(*this, res, row, true);
      while (api.mysql_fetch_row(res) != nullptr) {
      }
    }
  } catch (...) {
    error = std::current_exception();
  }
  api.mysql_free_result(res);
  if (error) std::rethrow_exception(error);
  Check();
  return true;
}

void TMySQLCommand::WalkResults() {
  if (!FConnection->GetIsClient41()) return;
  TMySQLAPI& api = *FConnection->FMySQLAPI;
  PMYSQL mysql = FConnection->FMySQL;
  int64_t previous = FRowsAffected;
  int32_t status = 0;
  while (FSQLResult == nullptr && status == 0) {
    status = api.mysql_next_result(mysql);
    if (status > 0) {
      FCursorState = csInactive;
      Check(status);
    }
    if (status != 0) break;
    FRowsAffectedPrev = previous;
    int64_t count = CalcRowsAffected();
    previous = count;
    if (count > 0) FRowsAffected += count;
    FSQLResult = api.mysql_use_result(mysql);
    Check();
  }
}

void TMySQLCommand::PreparedExecute() {
  TMySQLAPI& api = *FConnection->FMySQLAPI;
  if (FOpenNext) {
    // The record set opens the next result set of the execution, which it
    // left current on the statement when the previous one ended.
    if (FSQLResultNext != nullptr) UseNextResult();
    FCursorState = FSQLResult != nullptr ? csExecuted : csInactive;
    return;
  }
  FStmtResultsPending = false;
  CheckStmt(api._mysql_stmt_execute_cp(Fstmt, this, FConnection->FUseUnicode,
                                       FConnection->FSessionTextCodePage));
  FStmtResultsPending = true;
  FRowsAffectedPrev = FRowsAffected;
  FRowsAffected = CalcRowsAffected();
  RefreshStmtMetadata();
  if (IsStmtOutParamsResult()) {
    // A procedure call without result sets of its own: its output
    // parameters are its only result, and they are no reader's rows.
    TMySQLRecordSet::ReadStmtOutParams(*this);
    if (!NextStmtResult()) {
      FSQLResult = nullptr;
      FCursorState = csInactive;
      Close();
      return;
    }
  }
  // Rows of a statement known to return none (a procedure call whose
  // earlier executions returned no result set) have no reader: they are
  // read away with the rest of the reply.
  const bool unexpectedRows =
      CommandType() == ctStatement && api.mysql_stmt_field_count(Fstmt) > 0;
  if (FRequestResultset && !unexpectedRows) {
    FSQLResult = StmtMetadata();
    Check();
  } else {
    Close();
  }
}

int64_t TMySQLCommand::CalcRowsAffected() {
  TMySQLAPI& api = *FConnection->FMySQLAPI;
  int64_t count;
  bool columns;
  if (FPrepared) {
    count = api.mysql_stmt_affected_rows(Fstmt);
    columns = api.mysql_stmt_field_count(Fstmt) > 0;
  } else {
    count = api.mysql_affected_rows(FConnection->FMySQL);
    columns = api.mysql_field_count(FConnection->FMySQL) > 0;
  }
  FCursorState = columns ? csExecuted : csInactive;
  return count;
}

void TMySQLCommand::RefreshStmtMetadata() {
  if (FStmtPreparedColumns != 0) return;
  TMySQLAPI& api = *FConnection->FMySQLAPI;
  // The Direct engine hands out the current result's columns each time.
  if (&api == &MyAPIDirect()) {
    FSQLResult = nullptr;
    FSQLResultNext = nullptr;
    return;
  }
  if (FStmtMetadata == nullptr) return;
  if (FSQLResult == FStmtMetadata) FSQLResult = nullptr;
  if (FSQLResultNext == FStmtMetadata) FSQLResultNext = nullptr;
  api.mysql_free_result(FStmtMetadata);
  FStmtMetadata = nullptr;
}

void TMySQLCommand::SkipStmtResults() {
  while (NextStmtResult()) {
  }
}

bool TMySQLCommand::IsStmtOutParamsResult() {
  if (Fstmt == nullptr) return false;
  TMySQLAPI& api = *FConnection->FMySQLAPI;
  return api.mysql_stmt_field_count(Fstmt) > 0 &&
         (api._mysql_server_status(FConnection->FMySQL) & SERVER_PS_OUT_PARAMS) != 0;
}

bool TMySQLCommand::NextStmtResult() {
  if (!FStmtResultsPending || Fstmt == nullptr) return false;
  TMySQLAPI& api = *FConnection->FMySQLAPI;
  PMYSQL mysql = FConnection->FMySQL;
  for (;;) {
    // The vendor libraries refuse to move on outside an execution; the
    // Direct engine answers -1 there.
    const int32_t status =
        api.mysql_more_results(mysql) != 0 ? api.mysql_stmt_next_result(Fstmt) : -1;
    if (status != 0) {
      FStmtResultsPending = false;
      RefreshStmtMetadata();
      if (status > 0) CheckStmt(status);
      return false;
    }
    RefreshStmtMetadata();
    if (api.mysql_stmt_field_count(Fstmt) == 0) continue;
    if (IsStmtOutParamsResult()) {
      TMySQLRecordSet::ReadStmtOutParams(*this);
      continue;
    }
    return true;
  }
}

PMYSQL_RES TMySQLCommand::StmtMetadata() {
  TMySQLAPI& api = *FConnection->FMySQLAPI;
  // The Direct engine keeps the columns with the statement; the vendor
  // libraries hand out a result of their own each time, freed by the caller.
  if (&api == &MyAPIDirect()) return api.mysql_stmt_result_metadata(Fstmt);
  if (FStmtMetadata == nullptr) FStmtMetadata = api.mysql_stmt_result_metadata(Fstmt);
  return FStmtMetadata;
}

void TMySQLCommand::UseNextResult() {
  FSQLResult = FSQLResultNext;
  FRowsAffected = FRowsAffectedNext;
  FSQLResultNext = nullptr;
}

void TMySQLCommand::Close() {
  if (FConnection == nullptr || FConnection->FMySQL == nullptr) return;
  TMySQLAPI& api = *FConnection->FMySQLAPI;
  // The result ends here: the session is free and the command can run again.
  // Rows read away unused are checked like fetched ones: a reply that cannot
  // be read (the session has ended) is reported, whoever sent the statement.
  if (FPrepared) {
    SkipStmtResults();
    const bool failed = api.mysql_stmt_free_result(Fstmt) != 0;
    if (FCursorState != csInactive) FCursorState = csPrepared;
    if (failed && api.mysql_stmt_errno(Fstmt) == CR_MALFORMED_PACKET) CheckStmt(1);
    return;
  }
  PMYSQL mysql = FConnection->FMySQL;
  PMYSQL_RES res = FSQLResult != nullptr ? FSQLResult : api.mysql_use_result(mysql);
  FSQLResult = nullptr;
  if (res != nullptr) {
    api.mysql_free_result(res);
    if (&api == &MyAPIDirect() && api.mysql_errno(mysql) == CR_MALFORMED_PACKET) {
      FCursorState = csInactive;
      Check();
    }
  }
  FCursorState = csInactive;
  if (!FConnection->GetIsClient41()) return;
  int32_t status;
  std::exception_ptr outParamsError;
  while ((status = api.mysql_next_result(mysql)) == 0) {
    PMYSQL_RES next = api.mysql_use_result(mysql);
    try {
      TakeOutMarkerResult(next);
    } catch (...) {
      // Freed all the same; the rest of the reply is still read away.
      if (!outParamsError) outParamsError = std::current_exception();
    }
    if (next != nullptr) api.mysql_free_result(next);
  }
  if (status > 0) Check();
  if (outParamsError) std::rethrow_exception(outParamsError);
}

// ---------------------------------------------------------------------------
// Additional connection and cancelling
// ---------------------------------------------------------------------------

bool TMySQLCommand::HoldsSession() const noexcept {
  if (FConnectionSwap != nullptr) return false;
  if (FSQLResultNext != nullptr) return true;
  switch (FCursorState) {
    case csExecuted:
    case csFetching:
    case csFetchingAll:
      return true;
    default:
      return false;
  }
}

void TMySQLCommand::QuerySwapConnection() {
  if (FCursorState == csExecuted || FConnectionSwap != nullptr) return;
  NX_ASSERT(FConnection != nullptr, SMyClassesUnit);
  // The own session serves while it is free: an additional session is only
  // for running beside another statement's unread result, and never inside
  // a transaction, whose statements all belong to the own session.
  TMySQLCommand* owner = FConnection->FResultOwner;
  if (owner == nullptr || owner == this || !owner->HoldsSession()) return;
  if (FConnection->GetInternalTransaction()->GetInTransaction() ||
      FConnection->GetServerInTransaction())
    throw Exception(SResultPendingInTransaction);
  // (No ping of the own session: it is busy with the unread result.)

  TMySQLConnection* own = FConnection;
  TMySQLConnection* added = nullptr;
  std::unique_ptr<TMySQLConnection> made;
  if (own->FGetPooledConnection) {
    added = static_cast<TMySQLConnection*>(own->FGetPooledConnection());
  } else {
    made = std::make_unique<TMySQLConnection>();
    made->Assign(*own);
    added = made.get();
  }
  added->Connect(std::u16string());
  added->FAdditional = true;
  FConnectionSwap = own;
  FOwnedSwap = std::move(made);
  TNxCommand::SetConnection(added);
  FConnection = added;
}

void TMySQLCommand::ReleaseSwapConnection(bool Keep) {
  if (FConnectionSwap == nullptr) return;
  TMySQLConnection* added = FConnection;
  TNxCommand::SetConnection(FConnectionSwap);
  FConnection = FConnectionSwap;
  FConnectionSwap = nullptr;
  std::unique_ptr<TMySQLConnection> owned = std::move(FOwnedSwap);
  if (added->GetInternalTransaction()->GetInTransaction() && !Keep)
    added->GetInternalTransaction()->Commit();
  added->FAdditional = true;
  added->Disconnect();
}

void TMySQLCommand::FreeResultsOfSession() noexcept {
  // (The results of a statement prepared on the server are its column
  // descriptions, which go with the statement.)
  if (FConnection == nullptr || FConnection->FMySQLAPI == nullptr || Fstmt != nullptr) return;
  TMySQLAPI& api = *FConnection->FMySQLAPI;
  for (PMYSQL_RES* res : {&FSQLResult, &FSQLResultNext}) {
    if (*res == nullptr) continue;
    try {
      api.mysql_free_result(*res);
    } catch (...) {
      // The session ends either way.
    }
    *res = nullptr;
  }
}

void TMySQLCommand::BreakExec() {
  Kill(SKill, true);
}

void TMySQLCommand::BreakQuery() {
  Kill(SKillQuery, false);
}

void TMySQLCommand::Kill(const char* KillText, bool SessionEnds) {
  std::lock_guard<std::mutex> guard(FBreakExecCS);
  FWaitForBreak = true;
  if (!FExecuting || FConnection == nullptr) return;
  TMySQLConnection* target = FConnection;
  TMySQLConnection killer;
  killer.Assign(*target);
  killer.SetOnError(nullptr);
  killer.Connect(std::u16string());
  // A statement cancelled with its session must not reach the reconnecting
  // error handler.
  if (SessionEnds) target->FBreakPending = true;
  std::string sql = std::string(KillText) + IntToStr(target->GetThreadId());
  killer.FMySQLAPI->mysql_real_query(killer.FMySQL, sql.data(), static_cast<uint32_t>(sql.size()));
}

// ---------------------------------------------------------------------------
// Zero-row rewrite
// ---------------------------------------------------------------------------

void TMySQLCommand::SetLimit0() {
  auto parser = NewParser<TMyParser>(FSQL);
  parser->SetOmitBlank(false);
  parser->SetOmitComment(true);

  // The next token outside parentheses that is one of codes, or 0 at the end.
  auto toTopLevel = [&](std::initializer_list<int32_t> codes) {
    int32_t depth = 0;
    for (;;) {
      int32_t code = parser->GetNextToken();
      if (code == TokenEnd) return TokenEnd;
      if (code == lxLeftParen) {
        ++depth;
      } else if (code == lxRightParen) {
        if (depth > 0) --depth;
      } else if (depth == 0) {
        for (int32_t c : codes)
          if (c == code) return code;
      }
    }
  };
  auto nextSignificant = [&]() {
    int32_t code;
    do code = parser->GetNextToken();
    while (code == TokenBlank);
    return code;
  };

  if (toTopLevel({lxSELECT, lxSET, lxSemicolon}) != lxSELECT) return;
  int32_t code = toTopLevel({lxLIMIT, lxPROCEDURE, lxFOR, lxLOCK, lxSemicolon});
  std::u16string sql = FSQL;
  if (code == lxLIMIT) {
    if (parser->GetNextToken() != TokenBlank || parser->GetNextToken() != TokenNumber) return;
    size_t start = static_cast<size_t>(parser->PrevPos());
    size_t end = static_cast<size_t>(parser->CurrPos());
    // "LIMIT offset, count": the count is the number to zero.
    if (nextSignificant() == lxComma) {
      if (nextSignificant() != TokenNumber) return;
      start = static_cast<size_t>(parser->PrevPos());
      end = static_cast<size_t>(parser->CurrPos());
    }
    sql.replace(start, end - start, u"0");
  } else if (code == TokenEnd) {
    // On a line of its own: a trailing line comment cannot swallow it.
    sql += u"\nLIMIT 0";
  } else {
    sql.insert(static_cast<size_t>(parser->PrevPos()), u" LIMIT 0 ");
  }
  SetSQL(sql);
}

// ---------------------------------------------------------------------------
// Property ids
// ---------------------------------------------------------------------------

bool TMySQLCommand::SetProp(int32_t Prop, const Variant& Value) {
  switch (Prop) {
    case prCanReadParams:
      FCanReadParams = Value.AsBoolean();
      return true;
    case prIsStoredProc:
      FStoredProc = Value.AsBoolean();
      return true;
    case prCommandTimeout:
      FCommandTimeout = Value.AsInteger();
      return true;
    default:
      return TNxCommand::SetProp(Prop, Value);
  }
}

bool TMySQLCommand::GetProp(int32_t Prop, Variant& Value) {
  switch (Prop) {
    case prRowsProcessed: {
      int64_t count = FRowsAffected;
      if (FIsSelectParams) {
        if (!FStoredProc) AssertFailed("Assertion failure", SMyClassesUnit, PropSelectParamsLine);
        count = FRowsAffectedPrev;
      }
      Value = static_cast<long long>(count < 0 ? 0 : count);
      return true;
    }
    case prCanReadParams:
      Value = FCanReadParams;
      return true;
    case prIsSelectParams:
      Value = FIsSelectParams;
      return true;
    default:
      return TNxCommand::GetProp(Prop, Value);
  }
}

}  // namespace nx
