// The client interface over the Direct engine.

#include "mysql/client/MySqlApiDirect.h"

#include <algorithm>
#include <cstring>

#include "mysql/client/MySqlErrors.h"
#include "mysql/client/MySqlResultSet.h"
#include "mysql/client/MySqlSession.h"
#include "mysql/client/MySqlStmt.h"

namespace nx {

// Turns opaque handles back into engine objects and runs the session, result set or statement work
// behind them. A connection goes from mysql_init through the option setters to mysql_real_connect;
// a query is then sent and its reply header read, mysql_use_result takes over the column
// descriptions, rows are fetched until null, and mysql_next_result moves on once the session is
// msReady again. Connection and statement handles keep separate stored errors, and result calls
// report on the session they belong to. Sessions used through one instance share its
// FQueryBufferCS, while status and serverStatus on each session decide which step may come next.
NX_DEFINE_CLASS(TMySQLAPIDirect, TMySQLAPI)

namespace {

// Takes the line as a parameter so that the failure names the API method that was called, not this
// helper.
[[noreturn]] void AssertDirectAt(int line) {
  AssertFailed("Assertion failure", SMySqlApiDirectSource, line);
}

// Only null is detected here. T must be the type the handle was made from, because the conversion
// has nothing to check it against.
template <class T>
T* Handle(void* h, int line) {
  if (h == nullptr) AssertDirectAt(line);
  return IntPtrToObj<T>(h);
}

TMySqlSession* Session(PMYSQL h, int line) { return Handle<TMySqlSession>(h, line); }
TMySqlResultSet* Result(PMYSQL_RES h, int line) { return Handle<TMySqlResultSet>(h, line); }
TMySqlStmt* Stmt(PMYSQL_STMT h, int line) { return Handle<TMySqlStmt>(h, line); }
TMySqlBinds* Row(PMYSQL_ROW h, int line) { return Handle<TMySqlBinds>(h, line); }

// The item of a row; a column beyond the row is an assertion failure.
const TMySqlBind& Item(PMYSQL_ROW h, uint32_t fieldnr, int line) {
  TMySqlBinds* row = Row(h, line);
  if (fieldnr >= row->Items.size()) AssertDirectAt(line);
  return row->Items[fieldnr];
}

// The stored error of a failure. A failure without a number of its own is
// kept as 2000, so that no caller reads it as success.
uint32_t Store(uint32_t& Errno, std::string& Error, bool& IsServer, const EMySqlException& e) {
  Errno = e.ErrorCode() != 0 ? static_cast<uint32_t>(e.ErrorCode()) : CR_UNKNOWN_ERROR;
  Error = e.Message();
  IsServer = e.IsServerError();
  return Errno;
}

// The two StoreOn overloads, like the two ClearError ones, hide that session and statement name
// their error fields differently, which lets Guarded work on either.
uint32_t StoreOn(TMySqlSession& s, const EMySqlException& e) {
  return Store(s.FErrno, s.FError, s.FIsServerError, e);
}
uint32_t StoreOn(TMySqlStmt& s, const EMySqlException& e) {
  return Store(s.Ferrno, s.Ferror, s.FIsServerError, e);
}

void ClearError(TMySqlSession& s) {
  s.FErrno = 0;
  s.FError.clear();
  s.FIsServerError = false;
}
void ClearError(TMySqlStmt& s) {
  s.Ferrno = 0;
  s.Ferror.clear();
  s.FIsServerError = false;
}

// Clears the handle's error, runs Step and gives 0, or stores the engine's
// failure and gives its number. Other exceptions pass.
template <class THandle, class F>
int32_t Guarded(THandle& h, F Step) {
  ClearError(h);
  try {
    // The lambda passes further results out through captured variables, because the return value
    // here carries only 0 or the error number.
    Step();
    return 0;
  } catch (const EMySqlException& e) {
    return static_cast<int32_t>(StoreOn(h, e));
  }
}

// Returns the exception instead of throwing it, so that the throw stands inside the caller's own
// try or Guarded step and ends up as a stored error.
EMySqlException StatusConflict(const TMySqlSession& s) {
  return EMySqlException(CR_COMMANDS_OUT_OF_SYNC,
                         SMySqlStatus + std::to_string(static_cast<int>(s.status)));
}

// Copies at most the value's bytes.
void CopyValue(const TMySqlBinds& row, const TMySqlBind& b, void* Dest, int32_t Len) {
  if (b.Offset == 0 || Len <= 0) return;
  std::memcpy(Dest, row.Buffer + b.Offset, static_cast<size_t>(std::min(Len, b.Length)));
}

}  // namespace

// Gives the inline accessors in the header a way to the assertion helper, which is local to this
// file.
void TMySQLAPIDirect::AssertLine(int Line) { AssertDirectAt(Line); }

// Created on first use, which C++ makes thread-safe for a local static. Callers have to share this
// instance for the query lock to order them, since another instance would have a mutex of its own.
TMySQLAPIDirect& MyAPIDirect() {
  static TMySQLAPIDirect api;
  return api;
}

// ---------------------------------------------------------------------------
// Connection
// ---------------------------------------------------------------------------

PMYSQL TMySQLAPIDirect::mysql_init(PMYSQL) { return ObjToIntPtr(new TMySqlSession()); }

int32_t TMySQLAPIDirect::mysql_options(PMYSQL pmysql, TMySqlOption option, int32_t& arg) {
  TMySqlSession& s = *Session(pmysql, __LINE__);
  ClearError(s);
  switch (option) {
    case MYSQL_OPT_CONNECT_TIMEOUT:
      s.connectTimeout = arg;
      break;
    case MYSQL_OPT_NAMED_PIPE:
      // The option itself selects the pipe; arg is not looked at. A later protocol option or
      // mysql_ssl_set overwrites the choice.
      s.protocolType = MYSQL_PROTOCOL_PIPE;
      break;
    case MYSQL_OPT_LOCAL_INFILE:
      s.SetLocalInfile(arg != 0);
      break;
    case MYSQL_OPT_PROTOCOL:
      // Only the low byte of arg counts, so 0x102 selects the same protocol as 2.
      s.protocolType = static_cast<MYSQL_PROTOCOL_TYPE>(arg & 0xFF);
      break;
    // Both directions share one commandTimeout, so whichever of the two options is set last
    // applies to both.
    case MYSQL_OPT_READ_TIMEOUT:
    case MYSQL_OPT_WRITE_TIMEOUT:
      s.commandTimeout = arg;
      break;
    case MYSQL_SECURE_AUTH:
      s.FSecureAuth = arg != 0;
      break;
    case MYSQL_ENABLE_CLEARTEXT_PLUGIN:
      s.FEnableClearTextPlugin = arg != 0;
      break;
    case MYSQL_OPT_GET_SERVER_PUBLIC_KEY:
      s.FGetServerPublicKey = arg != 0;
      break;
    default:
      break;
  }
  return 0;
}

int32_t TMySQLAPIDirect::mysql_options(PMYSQL pmysql, TMySqlOption option,
                                       const std::u16string& arg) {
  TMySqlSession& s = *Session(pmysql, __LINE__);
  ClearError(s);
  if (option == MYSQL_SET_CHARSET_NAME) s.charset = UnicodeToAnsi(arg);
  if (option == MYSQL_SERVER_PUBLIC_KEY) s.FServerPublicKeyFile = UnicodeToAnsi(arg);
  return 0;
}

// The string arguments are ignored and only the protocol is switched. The SSL options object
// reaches the session through SetOptions.
int32_t TMySQLAPIDirect::mysql_ssl_set(PMYSQL pmysql, const std::u16string&,
                                       const std::u16string&, const std::u16string&,
                                       const std::u16string&, const std::u16string&) {
  Session(pmysql, __LINE__)->protocolType = MYSQL_PROTOCOL_SSL;
  return 0;
}

PMYSQL TMySQLAPIDirect::mysql_real_connect(PMYSQL pmysql, const std::u16string& host,
                                           const std::u16string& user,
                                           const std::u16string& passwd,
                                           const std::u16string& db, uint32_t port,
                                           const std::u16string& unix_socket,
                                           uint32_t clientflag) {
  TMySqlSession& s = *Session(pmysql, __LINE__);
  // A failed connect leaves the session object alive: the caller gets null but can still read
  // mysql_errno from its own handle, and still has to pass that handle to mysql_close.
  const int32_t r = Guarded(s, [&] {
    s.Connect(UnicodeToAnsi(host), UnicodeToAnsi(user), UnicodeToAnsi(passwd), UnicodeToAnsi(db),
              static_cast<int32_t>(port), UnicodeToAnsi(unix_socket), clientflag);
  });
  return r == 0 ? pmysql : nullptr;
}

void TMySQLAPIDirect::mysql_close(PMYSQL pmysql) {
  if (pmysql == nullptr) return;
  TMySqlSession* s = IntPtrToObj<TMySqlSession>(pmysql);
  try {
    s->Close();
  } catch (...) {
    // The session goes away anyway.
  }
  // A result set can outlive its session. Clearing its back pointer before the delete lets a later
  // mysql_free_result skip the session instead of touching freed memory.
  if (s->FResultSet != nullptr) s->FResultSet->fsession = nullptr;
  try {
    delete s;
  } catch (const EMySqlException&) {
  }
}

int32_t TMySQLAPIDirect::mysql_select_db(PMYSQL pmysql, const std::u16string& db) {
  TMySqlSession& s = *Session(pmysql, __LINE__);
  return Guarded(s, [&] { s.SelectDb(UnicodeToAnsi(db)); });
}

int32_t TMySQLAPIDirect::mysql_real_query(PMYSQL pmysql, const char* q, uint32_t length) {
  TMySqlSession& s = *Session(pmysql, __LINE__);
  return Guarded(s, [&] {
    {
      // The lock covers the sending only and is released before the reply is read, so a slow query
      // on one connection does not hold up the sending on others.
      std::lock_guard<std::mutex> lock(FQueryBufferCS);
      s.SimpleCommand(scQuery, q, static_cast<int32_t>(length), true);
    }
    s.ReadQueryResult();
  });
}

int32_t TMySQLAPIDirect::mysql_kill(PMYSQL pmysql, uint32_t pid) {
  TMySqlSession& s = *Session(pmysql, __LINE__);
  // The id goes out as four bytes, lowest first, whatever the byte order of the machine: 300 is
  // 0x12C and becomes 2C 01 00 00.
  const uint8_t arg[4] = {static_cast<uint8_t>(pid), static_cast<uint8_t>(pid >> 8),
                          static_cast<uint8_t>(pid >> 16), static_cast<uint8_t>(pid >> 24)};
  return Guarded(s, [&] { s.SimpleCommand(scProcessKill, arg, 4, false); });
}

int32_t TMySQLAPIDirect::mysql_ping(PMYSQL pmysql) {
  TMySqlSession& s = *Session(pmysql, __LINE__);
  return Guarded(s, [&] { s.Ping(); });
}

std::u16string TMySQLAPIDirect::mysql_get_server_info(PMYSQL pmysql) {
  TMySqlSession& s = *Session(pmysql, __LINE__);
  ClearError(s);
  return AnsiToUnicode(s.serverVersion);
}

std::u16string TMySQLAPIDirect::mysql_get_client_info() { return AnsiToUnicode(SDirectClientInfo); }

std::u16string TMySQLAPIDirect::mysql_get_host_info(PMYSQL pmysql) {
  TMySqlSession& s = *Session(pmysql, __LINE__);
  ClearError(s);
  return AnsiToUnicode(s.hostInfo);
}

// Unlike the server and host info calls, this one and the counters below leave the stored error
// alone, so they can be read after a failure without losing it.
std::u16string TMySQLAPIDirect::mysql_info(PMYSQL pmysql) {
  return AnsiToUnicode(Session(pmysql, __LINE__)->info);
}

uint32_t TMySQLAPIDirect::mysql_field_count(PMYSQL pmysql) {
  return static_cast<uint32_t>(Session(pmysql, __LINE__)->fieldCount);
}
int64_t TMySQLAPIDirect::mysql_affected_rows(PMYSQL pmysql) {
  return Session(pmysql, __LINE__)->affectedRows;
}
int64_t TMySQLAPIDirect::mysql_insert_id(PMYSQL pmysql) {
  return Session(pmysql, __LINE__)->insertId;
}
uint32_t TMySQLAPIDirect::_mysql_server_status(PMYSQL pmysql) {
  return static_cast<uint32_t>(Session(pmysql, __LINE__)->serverStatus);
}

bool TMySQLAPIDirect::_mysql_session_track(PMYSQL pmysql) {
  return Session(pmysql, __LINE__)->IsSessionTracked();
}

// Charset is written only when a report has arrived; on false the caller's string keeps its old
// content.
bool TMySQLAPIDirect::_mysql_session_charset(PMYSQL pmysql, std::string& Charset) {
  const TMySqlSession& s = *Session(pmysql, __LINE__);
  if (!s.FClientCharsetReported) return false;
  Charset = s.FClientCharset;
  return true;
}

bool TMySQLAPIDirect::_mysql_session_results_charset(PMYSQL pmysql, std::string& Charset) {
  const TMySqlSession& s = *Session(pmysql, __LINE__);
  if (!s.FResultsCharsetReported) return false;
  Charset = s.FResultsCharset;
  return true;
}

uint32_t TMySQLAPIDirect::mysql_warning_count(PMYSQL pmysql) {
  return static_cast<uint32_t>(Session(pmysql, __LINE__)->warningCount);
}
uint32_t TMySQLAPIDirect::mysql_thread_id(PMYSQL pmysql) {
  return static_cast<uint32_t>(Session(pmysql, __LINE__)->threadId);
}
uint32_t TMySQLAPIDirect::mysql_errno(PMYSQL pmysql) { return Session(pmysql, __LINE__)->FErrno; }
std::u16string TMySQLAPIDirect::mysql_error(PMYSQL pmysql) {
  return AnsiToUnicode(Session(pmysql, __LINE__)->FError);
}
bool TMySQLAPIDirect::mysql_isservererror(PMYSQL pmysql) {
  return Session(pmysql, __LINE__)->FIsServerError;
}
// This exception does not pass through Guarded, so it reaches the caller and no stored error is
// set.
std::u16string TMySQLAPIDirect::mysql_character_set_name(PMYSQL) {
  throw NotSupportedException();
}

uint8_t TMySQLAPIDirect::mysql_more_results(PMYSQL pmysql) {
  // Compared with 0 before narrowing, since a cast of the masked bits to uint8_t would drop those
  // above the low byte.
  return (Session(pmysql, __LINE__)->serverStatus & MyMoreResultsFlags) != 0 ? 1 : 0;
}

// Gives 0 when another result was read, -1 when the server announced none, and otherwise the
// stored error number. The session must be msReady, so the current result has to be read to its
// end or freed first.
int32_t TMySQLAPIDirect::mysql_next_result(PMYSQL pmysql) {
  TMySqlSession& s = *Session(pmysql, __LINE__);
  bool more = false;
  const int32_t r = Guarded(s, [&] {
    if (s.status != msReady) throw StatusConflict(s);
    // Reset before the flag is tested, so a count from the previous result does not remain when
    // there is no further one.
    s.affectedRows = -1;
    // Leaves the lambda only; more stays false, which becomes -1 below.
    if ((s.serverStatus & MyMoreResultsFlags) == 0) return;
    s.ReadQueryResult();
    more = true;
  });
  if (r != 0) return r;
  return more ? 0 : -1;
}

// This call and the two after it are not available on this interface and end in an assertion
// failure. No return value is needed, as AssertDirectAt does not return.
TMyCULong* TMySQLAPIDirect::mysql_fetch_lengths(PMYSQL_RES) { AssertDirectAt(__LINE__); }
int32_t TMySQLAPIDirect::mysql_server_init(int32_t, char**, char**) { AssertDirectAt(__LINE__); }
void TMySQLAPIDirect::mysql_server_end() { AssertDirectAt(__LINE__); }

void TMySQLAPIDirect::CheckMySQLLib() {
  SetClientVersion(mysql_get_client_info(), cvDirect);
}

// ---------------------------------------------------------------------------
// Results and rows
// ---------------------------------------------------------------------------

PMYSQL_RES TMySQLAPIDirect::mysql_use_result(PMYSQL pmysql) {
  TMySqlSession& s = *Session(pmysql, __LINE__);
  // A reply without columns is not an error: null is returned and the stored error is not touched.
  // Callers tell this case from a failure through mysql_errno or mysql_field_count.
  if (s.fields.empty()) return nullptr;
  try {
    // Tested before the columns are moved, so a call at the wrong moment leaves the session's
    // descriptions in place.
    if (s.status != msGetResult) throw StatusConflict(s);
    // The column descriptions pass to the result.
    auto* rs = new TMySqlResultSet(&s, std::move(s.fields), s.fieldCount);
    s.FResultSet = rs;
    // A moved-from container has unspecified content. Emptying it makes a second call for the same
    // reply return null at the check above.
    s.fields.clear();
    s.status = msUseResult;
    return ObjToIntPtr(rs);
  } catch (const EMySqlException& e) {
    StoreOn(s, e);
    return nullptr;
  }
}

void TMySQLAPIDirect::mysql_free_result(PMYSQL_RES pres) {
  TMySqlResultSet* rs = Result(pres, __LINE__);
  TMySqlSession* s = rs->fsession;
  // Unlinked first, and only if the session still points to this result, so that a newer result
  // set stays registered.
  if (s != nullptr && s->FResultSet == rs) s->FResultSet = nullptr;
  // The session's error tells how reading away the rest went.
  if (s != nullptr && s->status != msReady) ClearError(*s);
  try {
    rs->ClearBuffer();
  } catch (const EMySqlException& e) {
    // What is left of the result is dropped with it; a reply that could not
    // be read (which also ends the session) stays reported.
    if (s != nullptr) StoreOn(*s, e);
  }
  delete rs;
}

PMYSQL_ROW TMySQLAPIDirect::mysql_fetch_row(PMYSQL_RES pres) {
  TMySqlResultSet* rs = Result(pres, __LINE__);
  TMySqlSession* s = rs->fsession;
  if (s == nullptr) AssertDirectAt(__LINE__);
  // Null means both the end of the rows and a failure. Callers tell them apart by mysql_errno, so
  // a number left from an earlier call must not survive here.
  s->FErrno = 0;
  try {
    TMySqlBinds* row = nullptr;
    return rs->Fetch(row) ? ObjToIntPtr(row) : nullptr;
  } catch (const EMySqlException& e) {
    StoreOn(*s, e);
    // With no further result announced, the session is put back to ready after the failure, so
    // that the status checks of later calls do not refuse it. If more results are flagged, the
    // status stays as it is.
    if ((s->serverStatus & MyMoreResultsFlags) == 0) s->status = msReady;
    return nullptr;
  }
}

// Fetches by Index through ReadRow. A result whose session was closed is an assertion failure,
// because there would be nowhere to store an error.
PMYSQL_ROW TMySQLAPIDirect::_mysql_read_row(PMYSQL_RES pres, int32_t Index) {
  TMySqlResultSet* rs = Result(pres, __LINE__);
  if (rs->fsession == nullptr) AssertDirectAt(__LINE__);
  rs->fsession->FErrno = 0;
  try {
    TMySqlBinds* row = nullptr;
    rs->ReadRow(row, Index);
    return ObjToIntPtr(row);
  } catch (const EMySqlException& e) {
    StoreOn(*rs->fsession, e);
    return nullptr;
  }
}

int32_t TMySQLAPIDirect::_mysql_fetch_options(PMYSQL_RES pres, TMySqlFecthOption option,
                                             int32_t arg) {
  TMySqlResultSet* rs = Result(pres, __LINE__);
  // foKeepRowCount is the one option accepted, and it needs a live session because the count is
  // kept in the session's net object.
  if (option != foKeepRowCount || rs->fsession == nullptr) AssertDirectAt(__LINE__);
  TMySqlNet& net = *rs->fsession->net;
  if (arg != net.GetRowCount()) net.SetRowCount(arg);
  return 0;
}

TMYSQL_FIELD TMySQLAPIDirect::_mysql_fetch_field_direct(PMYSQL_RES pres, uint32_t fieldnr,
                                                        bool Unicode) {
  TMySqlResultSet* rs = Result(pres, __LINE__);
  // Both the announced column count and the descriptions actually held must cover the index.
  if (fieldnr >= static_cast<uint32_t>(rs->ffieldCount) || fieldnr >= rs->ffields.size())
    AssertDirectAt(__LINE__);
  const TMySqlFieldInfo& f = rs->ffields[fieldnr];
  TMYSQL_FIELD r;
  r.Name = f.Name;
  // Without an original name from the server, the column's visible name stands in, so OrgName is
  // empty only if Name is too.
  r.OrgName = f.OrgName.empty() ? f.Name : f.OrgName;
  r.Table = f.Table;
  r.OrgTable = f.OrgTable;
  r.Flags = static_cast<uint32_t>(f.Flags);
  r.MyType = f.MyType;
  r.Decimals = static_cast<uint32_t>(f.Scale);
  r.CharsetNr = f.CharsetNr;
  r.LengthInBytes = f.Length;
  // For a Unicode caller on a connection without the 4.1 protocol, the byte length of text columns
  // is tripled, so 20 becomes 60. Columns without a table, and results whose session is gone, keep
  // the length as received.
  if (Unicode && !r.Table.empty() && rs->fsession != nullptr && !rs->fsession->IsProtocol41()) {
    switch (r.MyType) {
      case FIELD_TYPE_VARCHAR:
      case FIELD_TYPE_JSON:
      case FIELD_TYPE_ENUM:
      case FIELD_TYPE_SET:
      case FIELD_TYPE_VAR_STRING:
      case FIELD_TYPE_STRING:
        r.LengthInBytes *= 3;
        break;
      default:
        break;
    }
  }
  return r;
}

void TMySQLAPIDirect::_mysql_fetch_value_to_buff(PMYSQL_ROW row, uint32_t fieldnr, TBytes& Buff,
                                                 int32_t Off, int32_t Len) {
  const TMySqlBind& b = Item(row, fieldnr, __LINE__);
  if (b.Offset == 0 || Len <= 0) return;
  // The check uses the bytes that will really be copied, not Len: Off 4, Len 10 and a value of 6
  // bytes need a buffer of 10. Both terms are widened before the addition, so the sum cannot
  // overflow int32_t.
  if (Off < 0 || static_cast<size_t>(Off) + static_cast<size_t>(std::min(Len, b.Length)) > Buff.size())
    AssertDirectAt(__LINE__);
  CopyValue(*Row(row, __LINE__), b, Buff.data() + Off, Len);
}

void TMySQLAPIDirect::_mysql_fetch_value_to_buff(PMYSQL_ROW row, uint32_t fieldnr, void* pBuff,
                                                 int32_t Len) {
  // Here the size of the target is unknown, so the caller must provide room for the smaller of Len
  // and the value's length.
  CopyValue(*Row(row, __LINE__), Item(row, fieldnr, __LINE__), pBuff, Len);
}

// pBuff must hold Len + 1 bytes, because the terminator comes on top of Len.
void TMySQLAPIDirect::_mysql_fetch_value_to_str(PMYSQL_ROW row, uint32_t fieldnr, char* pBuff,
                                                int32_t Len) {
  const TMySqlBind& b = Item(row, fieldnr, __LINE__);
  CopyValue(*Row(row, __LINE__), b, pBuff, Len);
  // Past the copied bytes the text ends.
  const int32_t copied = b.Offset == 0 || Len <= 0 ? 0 : std::min(Len, b.Length);
  // Fills everything up to and including position Len with zeros. With Len 10 and a value of 6
  // bytes, 5 zeros follow; with a value of 15 bytes, only the terminator; with an item without
  // bytes, all 11 bytes are zero. A Len of 0 or less still writes one zero.
  std::memset(pBuff + copied, 0, static_cast<size_t>(std::max(Len, 0) - copied) + 1);
}

std::string TMySQLAPIDirect::_mysql_fetch_value_str(PMYSQL_ROW row, uint32_t fieldnr) {
  const TMySqlBind& b = Item(row, fieldnr, __LINE__);
  // A null value and an empty one both give an empty string; _mysql_fetch_value_is_null tells them
  // apart.
  if (b.IsNull || b.Length == 0) return std::string();
  // Built from the length, not up to a terminator, so zero bytes inside the value are kept.
  return std::string(reinterpret_cast<const char*>(Row(row, __LINE__)->Buffer) + b.Offset,
                     static_cast<size_t>(b.Length));
}

// ---------------------------------------------------------------------------
// Statements
// ---------------------------------------------------------------------------

PMYSQL_STMT TMySQLAPIDirect::mysql_stmt_init(PMYSQL pmysql) {
  return ObjToIntPtr(new TMySqlStmt(IntPtrToObj<TMySqlSession>(pmysql)));
}

int32_t TMySQLAPIDirect::mysql_stmt_prepare(PMYSQL_STMT pstmt, const char* query, uint32_t length) {
  TMySqlStmt& st = *Stmt(pstmt, __LINE__);
  return Guarded(st, [&] {
    // Unlike mysql_real_query, the lock is held for the whole Prepare call and not just for the
    // sending.
    std::lock_guard<std::mutex> lock(FQueryBufferCS);
    st.Prepare(query, static_cast<int32_t>(length));
  });
}

int32_t TMySQLAPIDirect::_mysql_stmt_execute(PMYSQL_STMT pstmt, TNxCommand* Command, bool Unicode) {
  // Passes code page 0 to the variant that does the work.
  return _mysql_stmt_execute_cp(pstmt, Command, Unicode, 0);
}

int32_t TMySQLAPIDirect::_mysql_stmt_execute_cp(PMYSQL_STMT pstmt, TNxCommand* Command,
                                                bool Unicode, uint32_t CodePage) {
  TMySqlStmt& st = *Stmt(pstmt, __LINE__);
  return Guarded(st, [&] { st.Execute(Command, Unicode, CodePage); });
}

uint8_t TMySQLAPIDirect::_mysql_stmt_bind_result(PMYSQL_STMT pstmt, TMYSQL_BINDS&) {
  TMySqlStmt& st = *Stmt(pstmt, __LINE__);
  // Reduced to 0 or 1 because the error number does not fit a uint8_t: 2048 would be cut to 0 and
  // look like success. The number itself is read with mysql_stmt_errno.
  return Guarded(st, [&] { st.BindResult(); }) != 0 ? 1 : 0;
}

int32_t TMySQLAPIDirect::_mysql_stmt_fetch(PMYSQL_STMT pstmt, PMYSQL_ROW& row) {
  TMySqlStmt& st = *Stmt(pstmt, __LINE__);
  int32_t result = 0;
  const int32_t r = Guarded(st, [&] {
    TMySqlBinds* binds = nullptr;
    result = st.Fetch(binds);
    // Reached only if Fetch did not throw, so after a failure the caller's row keeps its previous
    // value.
    row = ObjToIntPtr(binds);
  });
  if (r == 0) return result;
  // The same return to ready as in mysql_fetch_row, but the error is on the statement while the
  // status belongs to its session, which may be missing.
  if (st.fsession != nullptr && (st.fsession->serverStatus & MyMoreResultsFlags) == 0)
    st.fsession->status = msReady;
  return r;
}

uint8_t TMySQLAPIDirect::mysql_stmt_send_long_data(PMYSQL_STMT pstmt, uint32_t param_number,
                                                   const void* data, uint32_t length) {
  TMySqlStmt& st = *Stmt(pstmt, __LINE__);
  return Guarded(st, [&] {
           st.SendLongData(static_cast<int32_t>(param_number), data, static_cast<int32_t>(length));
         }) != 0
             ? 1
             : 0;
}

uint32_t TMySQLAPIDirect::mysql_stmt_param_count(PMYSQL_STMT pstmt) {
  return static_cast<uint32_t>(Stmt(pstmt, __LINE__)->fparamCount);
}
uint32_t TMySQLAPIDirect::mysql_stmt_field_count(PMYSQL_STMT pstmt) {
  return static_cast<uint32_t>(Stmt(pstmt, __LINE__)->ffieldCount);
}
int64_t TMySQLAPIDirect::mysql_stmt_affected_rows(PMYSQL_STMT pstmt) {
  return Stmt(pstmt, __LINE__)->faffectedRows;
}
PMYSQL_RES TMySQLAPIDirect::mysql_stmt_result_metadata(PMYSQL_STMT pstmt) {
  // The statement keeps ownership through fresult. The handle must not go to mysql_free_result,
  // which would delete the same object a second time.
  return ObjToIntPtr(Stmt(pstmt, __LINE__)->fresult.get());
}
uint32_t TMySQLAPIDirect::mysql_stmt_errno(PMYSQL_STMT pstmt) { return Stmt(pstmt, __LINE__)->Ferrno; }
std::u16string TMySQLAPIDirect::mysql_stmt_error(PMYSQL_STMT pstmt) {
  return AnsiToUnicode(Stmt(pstmt, __LINE__)->Ferror);
}
bool TMySQLAPIDirect::mysql_stmt_isservererror(PMYSQL_STMT pstmt) {
  return Stmt(pstmt, __LINE__)->FIsServerError;
}

// Does not use Guarded, as the stored error would disappear together with the statement.
uint8_t TMySQLAPIDirect::mysql_stmt_close(PMYSQL_STMT pstmt) {
  delete IntPtrToObj<TMySqlStmt>(pstmt);
  return 0;
}

int32_t TMySQLAPIDirect::mysql_stmt_next_result(PMYSQL_STMT pstmt) {
  TMySqlStmt& st = *Stmt(pstmt, __LINE__);
  int32_t result = -1;
  const int32_t r = Guarded(st, [&] { result = st.NextResult(); });
  // An engine failure takes precedence; otherwise the statement's own answer is passed on
  // unchanged.
  return r != 0 ? r : result;
}

uint8_t TMySQLAPIDirect::mysql_stmt_free_result(PMYSQL_STMT pstmt) {
  if (pstmt == nullptr) return 0;
  TMySqlStmt& st = *IntPtrToObj<TMySqlStmt>(pstmt);
  return Guarded(st, [&] { st.FreeResult(); }) != 0 ? 1 : 0;
}

// Returns a pointer into the result's own data, not a copy, and null for an item without bytes. A
// statement without a result set is treated like a column out of range.
void* TMySQLAPIDirect::_mysql_stmt_fetch_value_ptr(PMYSQL_STMT pstmt, uint32_t fieldnr) {
  TMySqlStmt& st = *Stmt(pstmt, __LINE__);
  if (!st.fresult || fieldnr >= st.fresult->FBinds->Items.size()) AssertDirectAt(__LINE__);
  const TMySqlBind& b = st.fresult->FBinds->Items[fieldnr];
  if (b.Offset == 0) return nullptr;
  return st.fresult->GCHandleData() + b.Offset;
}

int32_t TMySQLAPIDirect::mysql_stmt_fetch(PMYSQL_STMT) { AssertDirectAt(__LINE__); }
int32_t TMySQLAPIDirect::mysql_stmt_fetch_column(PMYSQL_STMT, void*, uint32_t, uint32_t) {
  AssertDirectAt(__LINE__);
}
int32_t TMySQLAPIDirect::_mysql_stmt_fetch_column(PMYSQL_STMT, TMYSQL_BINDS&, uint32_t, uint32_t) {
  AssertDirectAt(__LINE__);
}
PMYSQL_RES TMySQLAPIDirect::mysql_stmt_param_metadata(PMYSQL_STMT) { AssertDirectAt(__LINE__); }

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

void TMySQLAPIDirect::SetIOHandler(PMYSQL pmysql, TNxIOHandler* IOHandler) {
  Session(pmysql, __LINE__)->FIOHandler = IOHandler;
}

void TMySQLAPIDirect::SetOptions(PMYSQL pmysql, THttpOptions* HttpOptions,
                                 TProxyOptions* ProxyOptions, TSSLOptions* SSLOptions) {
  // The session keeps referring to these objects, so they must stay alive for as long as it may
  // use them.
  TMySqlSession& s = *Session(pmysql, __LINE__);
  s.FHttpOptions = HttpOptions;
  s.FProxyOptions = ProxyOptions;
  s.FSSLOptions = SSLOptions;
}

void TMySQLAPIDirect::SetIPVersion(PMYSQL pmysql, TIPVersion IPVersion) {
  Session(pmysql, __LINE__)->FIPVersion = IPVersion;
}

void TMySQLAPIDirect::SetOnDialogAuthPlugin(PMYSQL pmysql,
                                            TMyDialogAuthPluginEvent OnDialogAuthPlugin) {
  Session(pmysql, __LINE__)->FOnDialogAuthPlugin = std::move(OnDialogAuthPlugin);
}

void TMySQLAPIDirect::SetUtf8AsMb4(PMYSQL pmysql, bool Value) {
  Session(pmysql, __LINE__)->SetUtf8AsMb4(Value);
}

int32_t TMySQLAPIDirect::AdoptHandshakeCharset(PMYSQL pmysql, const std::string& Charset,
                                               bool& Adopted) {
  TMySqlSession& s = *Session(pmysql, __LINE__);
  // Set before anything can fail, so the caller never sees an old true next to an error.
  Adopted = false;
  return Guarded(s, [&] {
    std::lock_guard<std::mutex> lock(FQueryBufferCS);
    Adopted = s.AdoptHandshakeCharset(Charset);
  });
}

void TMySQLAPIDirect::SetIsUTF8(PMYSQL pmysql, bool Value) {
  Session(pmysql, __LINE__)->SetIsUTF8(Value);
}

}  // namespace nx
