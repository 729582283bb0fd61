/*
 * Answers client library calls from tables that a test fills in, with no network involved, and
 * logs what the caller asked for. A query looks up its exact text in Replies, makes the first
 * reply current and queues the rest for mysql_next_result. mysql_use_result turns the current
 * reply into a result with its own row cursor, which the fetch calls read. Prepared statements
 * keep their text at prepare and look it up at execute. Sessions, statements and results belong to
 * the fake until it is destroyed, so its handles stay valid after a close or free call.
 */
#include "support/mysql/FakeMySqlApi.h"

#include "platform/SysUtils.h"

namespace nx::test {

namespace {

std::string Text(const std::u16string& s) {
  return UnicodeToAnsi(s);
}

}  // namespace

// Looks for a scripted failure under the call's name. The outputs are written only when there is
// one, so a call that passes leaves an older error in place. The entry is not used up: the call
// goes on failing until the test removes it.
bool TFakeMySQLAPI::Fails(const std::string& Call, uint32_t& Errno, std::string& Error) {
  auto it = FailCalls.find(Call);
  if (it == FailCalls.end()) return false;
  Errno = it->second.Errno;
  Error = it->second.Error;
  return true;
}

std::u16string TFakeMySQLAPI::mysql_get_client_info() {
  return AnsiToUnicode(ClientInfo);
}

PMYSQL TFakeMySQLAPI::mysql_init(PMYSQL) {
  // There is no session yet to hold an error, so a scripted failure shows only as null; its number
  // and text are not reported.
  if (FailCalls.count("mysql_init")) return nullptr;
  FSessions.push_back(std::make_unique<TSession>());
  ++OpenHandles;
  return FSessions.back().get();
}

int32_t TFakeMySQLAPI::mysql_options(PMYSQL pmysql, TMySqlOption option, int32_t& arg) {
  Calls.push_back("option " + IntToStr(option) + " " + IntToStr(arg));
  auto* s = static_cast<TSession*>(pmysql);
  return Fails("mysql_options", s->Errno, s->Error) ? 1 : 0;
}

int32_t TFakeMySQLAPI::mysql_options(PMYSQL pmysql, TMySqlOption option,
                                     const std::u16string& arg) {
  Calls.push_back("option " + IntToStr(option) + " " + Text(arg));
  auto* s = static_cast<TSession*>(pmysql);
  return Fails("mysql_options", s->Errno, s->Error) ? 1 : 0;
}

int32_t TFakeMySQLAPI::mysql_ssl_set(PMYSQL, const std::u16string& key, const std::u16string& cert,
                                     const std::u16string& ca, const std::u16string&,
                                     const std::u16string&) {
  Calls.push_back("ssl " + Text(key) + " " + Text(cert) + " " + Text(ca));
  return 0;
}

PMYSQL TFakeMySQLAPI::mysql_real_connect(PMYSQL pmysql, const std::u16string& host,
                                         const std::u16string& user, const std::u16string&,
                                         const std::u16string& db, uint32_t port,
                                         const std::u16string&, uint32_t clientflag) {
  Calls.push_back("connect " + Text(host) + " " + Text(user) + " " + Text(db) + " " +
                  IntToStr(port) + " " + IntToStr(clientflag));
  auto* s = static_cast<TSession*>(pmysql);
  return Fails("mysql_real_connect", s->Errno, s->Error) ? nullptr : pmysql;
}

void TFakeMySQLAPI::mysql_close(PMYSQL) {
  Calls.push_back("close");
  // Only the count drops; the session object stays in FSessions. A count above 0 at the end of a
  // test means a handle was not closed.
  --OpenHandles;
}

int32_t TFakeMySQLAPI::mysql_select_db(PMYSQL pmysql, const std::u16string& db) {
  Calls.push_back("select_db " + Text(db));
  auto* s = static_cast<TSession*>(pmysql);
  return Fails("mysql_select_db", s->Errno, s->Error) ? 1 : 0;
}

// Makes a reply the current one and copies its error, so mysql_errno and mysql_error describe this
// result and a successful reply resets them.
void TFakeMySQLAPI::Enter(TSession& s, const TReply& r) {
  s.Current = r;
  s.HasCurrent = true;
  s.Errno = r.Errno;
  s.Error = r.Error;
}

int32_t TFakeMySQLAPI::mysql_real_query(PMYSQL pmysql, const char* q, uint32_t length) {
  std::string text(q, length);
  Calls.push_back("query " + text);
  SQL.push_back(text);
  auto* s = static_cast<TSession*>(pmysql);
  // The rest of the previous statement is dropped first, so a call failed through FailCalls leaves
  // no current result: mysql_affected_rows then gives -1 and mysql_field_count 0.
  s->Pending.clear();
  s->HasCurrent = false;
  if (Fails("mysql_real_query", s->Errno, s->Error)) return 1;
  auto it = Replies.find(text);
  // A listed text needs at least one reply, because front() is taken from it. The whole text has
  // to match; a difference in spacing or case leads to the default reply, success with 0 rows
  // affected.
  std::vector<TReply> replies = it != Replies.end() ? it->second : std::vector<TReply>{TReply{}};
  Enter(*s, replies.front());
  s->Pending.assign(replies.begin() + 1, replies.end());
  constexpr std::string_view setNames = "SET NAMES '";
  // Only an accepted statement changes the charset. SET NAMES 'utf8mb4' has 19 characters and the
  // prefix 11, so 19 - 11 - 1 = 7 characters, utf8mb4, are kept.
  if (s->Errno == 0 && text.starts_with(setNames) && text.back() == '\'')
    ClientCharset = text.substr(setNames.size(), text.size() - setNames.size() - 1);
  return s->Errno != 0 ? 1 : 0;
}

int32_t TFakeMySQLAPI::mysql_ping(PMYSQL pmysql) {
  Calls.push_back("ping");
  auto* s = static_cast<TSession*>(pmysql);
  return Fails("mysql_ping", s->Errno, s->Error) ? 1 : 0;
}

std::u16string TFakeMySQLAPI::mysql_get_server_info(PMYSQL) {
  return AnsiToUnicode(ServerVersion);
}

uint32_t TFakeMySQLAPI::mysql_errno(PMYSQL pmysql) {
  return static_cast<TSession*>(pmysql)->Errno;
}

std::u16string TFakeMySQLAPI::mysql_error(PMYSQL pmysql) {
  return AnsiToUnicode(static_cast<TSession*>(pmysql)->Error);
}

uint32_t TFakeMySQLAPI::mysql_thread_id(PMYSQL) {
  return ThreadId;
}

uint32_t TFakeMySQLAPI::mysql_warning_count(PMYSQL) {
  return WarningCount;
}

int64_t TFakeMySQLAPI::mysql_affected_rows(PMYSQL pmysql) {
  auto* s = static_cast<TSession*>(pmysql);
  return s->HasCurrent ? s->Current.Affected : -1;
}

int64_t TFakeMySQLAPI::mysql_insert_id(PMYSQL) {
  return 0;
}

uint32_t TFakeMySQLAPI::mysql_field_count(PMYSQL pmysql) {
  auto* s = static_cast<TSession*>(pmysql);
  return s->HasCurrent ? s->Current.Fields : 0;
}

PMYSQL_RES TFakeMySQLAPI::mysql_use_result(PMYSQL pmysql) {
  auto* s = static_cast<TSession*>(pmysql);
  // A null return can mean no rows or an error; clearing the error number marks it as the first.
  s->Errno = 0;
  if (!s->HasCurrent || s->Current.Fields == 0) return nullptr;
  FResults.push_back(std::make_unique<TResult>());
  FResults.back()->Fields = s->Current.Fields;
  FResults.back()->Rows = s->Current.Rows;
  // The result has its own copy of the rows by now, so a second call for the same reply returns
  // null.
  s->HasCurrent = false;
  return FResults.back().get();
}

void TFakeMySQLAPI::mysql_free_result(PMYSQL_RES) {}

PMYSQL_ROW TFakeMySQLAPI::mysql_fetch_row(PMYSQL_RES pres) {
  auto* r = static_cast<TResult*>(pres);
  if (r->Next >= r->Rows.size()) return nullptr;
  // Points into the result's own rows, which do not change after mysql_use_result, so the pointer
  // outlives later fetches.
  return &r->Rows[r->Next++];
}

uint8_t TFakeMySQLAPI::mysql_more_results(PMYSQL pmysql) {
  return static_cast<TSession*>(pmysql)->Pending.empty() ? 0 : 1;
}

// Returns 0 for a further result, -1 when none is left and 1 for an error. An error reply also
// empties the queue, as a server stops a multi-statement text at its first failure.
int32_t TFakeMySQLAPI::mysql_next_result(PMYSQL pmysql) {
  auto* s = static_cast<TSession*>(pmysql);
  s->HasCurrent = false;
  if (s->Pending.empty()) return -1;
  TReply r = s->Pending.front();
  s->Pending.erase(s->Pending.begin());
  Enter(*s, r);
  if (r.Errno != 0) {
    s->Pending.clear();
    return 1;
  }
  return 0;
}

uint32_t TFakeMySQLAPI::mysql_num_fields(PMYSQL_RES pres) {
  return static_cast<TResult*>(pres)->Fields;
}

TMYSQL_FIELD TFakeMySQLAPI::_mysql_fetch_field_direct(PMYSQL_RES pres, uint32_t fieldnr, bool) {
  const auto* r = static_cast<TResult*>(pres);
  TMYSQL_FIELD f;
  f.Name = f.OrgName = "c" + std::to_string(fieldnr);
  f.MyType = FIELD_TYPE_VAR_STRING;
  // Starts at 1 so that a column of nulls or empty strings still has a length. With the values ab,
  // null and abcde the column gets 5.
  f.LengthInBytes = 1;
  for (const TRow& row : r->Rows)
    if (fieldnr < row.size() && row[fieldnr])
      f.LengthInBytes = std::max<uint32_t>(f.LengthInBytes, static_cast<uint32_t>(row[fieldnr]->size()));
  return f;
}

void TFakeMySQLAPI::_mysql_fetch_lengths(PMYSQL_RES pres, TLenArr& Lens) {
  const auto* r = static_cast<TResult*>(pres);
  // Next is already past the row last fetched, hence the -1. Before the first fetch the
  // subtraction wraps around and at() throws.
  const TRow& row = r->Rows.at(r->Next - 1);
  for (uint32_t i = 0; i < r->Fields && i < Lens.size(); ++i)
    Lens[i] = i < row.size() && row[i] ? static_cast<int32_t>(row[i]->size()) : 0;
}

void* TFakeMySQLAPI::_mysql_fetch_value_arr(PMYSQL_ROW row, uint32_t fieldnr, int32_t& Off,
                                            int32_t) {
  Off = 0;
  if (_mysql_fetch_value_is_null(row, fieldnr)) return nullptr;
  return (*static_cast<TRow*>(row))[fieldnr]->data();
}

bool TFakeMySQLAPI::_mysql_fetch_value_is_null(PMYSQL_ROW row, uint32_t fieldnr) {
  auto* r = static_cast<TRow*>(row);
  // A row shorter than the column count reads as null in its missing columns, so a script may
  // leave out trailing nulls.
  return fieldnr >= r->size() || !(*r)[fieldnr].has_value();
}

std::string TFakeMySQLAPI::_mysql_fetch_value_str(PMYSQL_ROW row, uint32_t fieldnr) {
  return _mysql_fetch_value_is_null(row, fieldnr) ? std::string()
                                                   : *(*static_cast<TRow*>(row))[fieldnr];
}

uint32_t TFakeMySQLAPI::_mysql_server_status(PMYSQL) {
  return ServerStatus;
}

bool TFakeMySQLAPI::_mysql_session_charset(PMYSQL, std::string& Charset) {
  if (!ReportsCharset || ClientCharset.empty()) return false;
  Charset = ClientCharset;
  return true;
}

PMYSQL_STMT TFakeMySQLAPI::mysql_stmt_init(PMYSQL pmysql) {
  FStmts.push_back(std::make_unique<TStmt>());
  FStmts.back()->Session = static_cast<TSession*>(pmysql);
  return FStmts.back().get();
}

int32_t TFakeMySQLAPI::mysql_stmt_prepare(PMYSQL_STMT pstmt, const char* query, uint32_t length) {
  auto* st = static_cast<TStmt*>(pstmt);
  st->Text.assign(query, length);
  Calls.push_back("prepare " + st->Text);
  SQL.push_back(st->Text);
  return Fails("mysql_stmt_prepare", st->Errno, st->Error) ? 1 : 0;
}

int32_t TFakeMySQLAPI::_mysql_stmt_execute(PMYSQL_STMT pstmt, TNxCommand*, bool) {
  auto* st = static_cast<TStmt*>(pstmt);
  Calls.push_back("execute");
  // The key in FailCalls has no leading underscore, unlike the method.
  if (Fails("mysql_stmt_execute", st->Errno, st->Error)) return 1;
  auto it = Replies.find(st->Text);
  // Only the first reply of the text is used; a prepared statement has no queue of further
  // results.
  st->Current = it != Replies.end() ? it->second.front() : TReply{};
  st->Errno = st->Current.Errno;
  st->Error = st->Current.Error;
  return st->Errno != 0 ? 1 : 0;
}

int64_t TFakeMySQLAPI::mysql_stmt_affected_rows(PMYSQL_STMT pstmt) {
  return static_cast<TStmt*>(pstmt)->Current.Affected;
}

uint32_t TFakeMySQLAPI::mysql_stmt_field_count(PMYSQL_STMT pstmt) {
  return static_cast<TStmt*>(pstmt)->Current.Fields;
}

PMYSQL_RES TFakeMySQLAPI::mysql_stmt_result_metadata(PMYSQL_STMT pstmt) {
  auto* st = static_cast<TStmt*>(pstmt);
  if (st->Current.Fields == 0) return nullptr;
  FResults.push_back(std::make_unique<TResult>());
  return FResults.back().get();
}

uint8_t TFakeMySQLAPI::mysql_stmt_free_result(PMYSQL_STMT) {
  return 0;
}

uint8_t TFakeMySQLAPI::mysql_stmt_close(PMYSQL_STMT) {
  Calls.push_back("stmt_close");
  return 0;
}

uint32_t TFakeMySQLAPI::mysql_stmt_errno(PMYSQL_STMT pstmt) {
  return static_cast<TStmt*>(pstmt)->Errno;
}

std::u16string TFakeMySQLAPI::mysql_stmt_error(PMYSQL_STMT pstmt) {
  return AnsiToUnicode(static_cast<TStmt*>(pstmt)->Error);
}

// Prepared texts are logged under another prefix and so are not included.
std::vector<std::string> TFakeMySQLAPI::Queries() const {
  std::vector<std::string> r;
  for (const std::string& c : Calls)
    if (c.rfind("query ", 0) == 0) r.push_back(c.substr(6));
  return r;
}

}  // namespace nx::test
