// The client interface over the vendor's client library, loaded at run time.
#include <dlfcn.h>

#include <cstring>

#include "mysql/client/MySqlApi.h"
#include "transport/NxVioTcpSSL.h"

namespace nx {

// Loads the client library with dlopen, resolves its C functions into entry pointers and forwards
// the API's calls through them, turning UTF-16 texts into ANSI on the way in and back on the way
// out. CheckMySQLLib has to succeed before the forwarding methods can be used, and FreeMySQLLib
// undoes the load. Successful queries, statement executions and moves to a next result also pass
// through TrackSession, which notes the character sets the server reports for a connection. Those
// notes, and the map from statement to connection, are guarded by FTrackLock, while FLibLock
// guards loading and unloading.
NX_DEFINE_CLASS(TMySQLAPIClient, TMySQLAPI)

namespace {

// Tried first, and the name that the "not loaded" message shows.
constexpr const char* SClientLibraryName = "libmysqlclient.so";
// The name Debian's runtime package gives the same library.
constexpr const char* SClientLibrarySystemName = "libmariadb.so.3";

// The vendor's option that makes the library check the server's
// certificate and host name.
constexpr int MYSQL_OPT_SSL_VERIFY_SERVER_CERT = 21;
// The library's option naming the TLS versions it may offer, and the
// values that keep a cipher list in force.
constexpr int MARIADB_OPT_TLS_VERSION = 7005;
// mysql_ssl_set picks between these two lists when the cipher list covers just one side of the TLS
// 1.2/1.3 divide.
constexpr const char* STlsVersionsUpTo12 = "TLSv1.0,TLSv1.1,TLSv1.2";
constexpr const char* STlsVersion13 = "TLSv1.3";
// mariadb_get_info: the client version text the library is compatible with.
constexpr int MARIADB_CLIENT_VERSION = 3;
// mariadb_get_info: the server's capability flags (an unsigned long).
constexpr int MARIADB_CONNECTION_SERVER_CAPABILITIES = 31;
// The server's session-state reports, and the kind that names system
// variables (name and value as two entries).
constexpr unsigned long CLIENT_SESSION_TRACKING = 1UL << 23;
constexpr int LIB_SESSION_TRACK_SYSTEM_VARIABLES = 0;
// Both names must stay in lower case, because TrackSession lowers the reported name before
// comparing.
constexpr std::string_view SCharacterSetClient = "character_set_client";
constexpr std::string_view SCharacterSetResults = "character_set_results";

// Texts cross into the library in the ANSI code page, zero-terminated.
std::string A(const std::u16string& s) {
  // The result owns the bytes, so a caller that passes c_str() to the library must keep the string
  // alive until the call returns.
  return UnicodeToAnsi(s);
}

// Gives the caller a copy of its own, independent of the library's buffer; a null pointer becomes
// an empty text.
std::u16string U(const char* p) {
  return p != nullptr ? AnsiToUnicode(p) : std::u16string();
}

}  // namespace

// The name and a closing parenthesis are appended to the message constant, so its text has to end
// where the name belongs.
void NotLinkClient(const std::string& LibraryName) {
  throw Exception(std::string(SClientNotLinked) + LibraryName + ")");
}

void NotLinkEmbedded(const std::string& LibraryName) {
  throw Exception(std::string(SEmbeddedNotLinked) + LibraryName + ")");
}

// The call is qualified because the derived part of an object is already gone when this destructor
// runs; the unload here is this class's own.
TMySQLAPIClient::~TMySQLAPIClient() {
  TMySQLAPIClient::FreeMySQLLib();
}

// ---------------------------------------------------------------------------
// The library
// ---------------------------------------------------------------------------

std::string TMySQLAPIClient::GetLibraryName() {
  return SClientLibraryName;
}

// The order is the order of attempts. GetLibraryName comes first so that the load error kept by
// LoadMySQLLib belongs to the name shown in messages.
std::vector<std::string> TMySQLAPIClient::GetLibraryNames() {
  return {GetLibraryName(), SClientLibrarySystemName};
}

// Hands out the throwing function as a pointer; nothing is thrown here.
TNotLinkProc TMySQLAPIClient::GetNotLinkProc() {
  return NotLinkClient;
}

// Does nothing when the library is already loaded. Failure is not thrown: the handle stays null
// and FLoadError holds the reason, which CheckMySQLLib turns into an exception.
void TMySQLAPIClient::LoadMySQLLib() {
  std::lock_guard<std::recursive_mutex> guard(FLibLock);
  if (hMySQLLib != nullptr) return;
  // A repeated attempt must report its own failure, not the reason left by an earlier one.
  FLoadError.clear();
  for (const std::string& name : GetLibraryNames()) {
    // RTLD_LOCAL keeps the library's symbols out of the resolution of libraries loaded later;
    // RTLD_LAZY puts off resolving its function references until they are first called.
    hMySQLLib = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (hMySQLLib != nullptr) break;
    // The first failure tells why the library named in messages is missing.
    if (FLoadError.empty()) {
      // dlerror describes the latest failure and then forgets it, so it is read before the next
      // dlopen. If the second name loads after the first failed, FLoadError stays filled, which is
      // harmless to CheckMySQLLib because it reads the text only when no library is loaded.
      const char* why = dlerror();
      FLoadError = why != nullptr ? why : "";
    }
  }
  if (hMySQLLib != nullptr) BindAll();
}

// Looks up every entry by its exported name. A symbol the library lacks leaves its pointer null
// without an error here, so one library may offer fewer functions than another. An entry added
// here also needs its line in ClearEntries.
void TMySQLAPIClient::BindAll() {
  // The entry arrives by reference, so decltype names a reference type; stripping it yields the
  // member's own function pointer type, and dlsym's untyped address is cast to that.
  auto bind = [this](auto& entry, const char* name) {
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(hMySQLLib, name));
  };
  bind(Client_mysql_num_fields, "mysql_num_fields");
  bind(Client_mysql_fetch_field_direct, "mysql_fetch_field_direct");
  bind(Client_mysql_field_count, "mysql_field_count");
  bind(Client_mysql_affected_rows, "mysql_affected_rows");
  bind(Client_mysql_insert_id, "mysql_insert_id");
  bind(Client_mysql_warning_count, "mysql_warning_count");
  bind(Client_mysql_errno, "mysql_errno");
  bind(Client_mysql_error, "mysql_error");
  bind(Client_mysql_info, "mysql_info");
  bind(Client_mysql_thread_id, "mysql_thread_id");
  bind(Client_mysql_character_set_name, "mysql_character_set_name");
  bind(Client_mysql_init, "mysql_init");
  bind(Client_mysql_ssl_set, "mysql_ssl_set");
  bind(Client_mysql_real_connect, "mysql_real_connect");
  bind(Client_mysql_close, "mysql_close");
  bind(Client_mysql_select_db, "mysql_select_db");
  bind(Client_mysql_real_query, "mysql_real_query");
  bind(Client_mysql_kill, "mysql_kill");
  bind(Client_mysql_ping, "mysql_ping");
  bind(Client_mysql_get_server_info, "mysql_get_server_info");
  bind(Client_mysql_get_client_info, "mysql_get_client_info");
  bind(Client_mysql_get_host_info, "mysql_get_host_info");
  bind(Client_mysql_use_result, "mysql_use_result");
  bind(Client_mysql_options, "mysql_options");
  // The same C function is bound twice under two pointer types: this one takes a text pointer as
  // the value itself, the other takes the address of a value.
  bind(Client_mysql_options2, "mysql_options");
  bind(Client_mysql_free_result, "mysql_free_result");
  bind(Client_mysql_fetch_row, "mysql_fetch_row");
  bind(Client_mysql_fetch_lengths, "mysql_fetch_lengths");
  bind(Client_mysql_server_init, "mysql_server_init");
  bind(Client_mysql_server_end, "mysql_server_end");
  bind(Client_mysql_thread_end, "mysql_thread_end");
  bind(Client_mysql_thread_init, "mysql_thread_init");
  bind(Client_mysql_stmt_init, "mysql_stmt_init");
  bind(Client_mysql_stmt_prepare, "mysql_stmt_prepare");
  bind(Client_mysql_stmt_execute, "mysql_stmt_execute");
  bind(Client_mysql_stmt_param_count, "mysql_stmt_param_count");
  bind(Client_mysql_stmt_bind_param, "mysql_stmt_bind_param");
  bind(Client_mysql_stmt_bind_result, "mysql_stmt_bind_result");
  bind(Client_mysql_stmt_field_count, "mysql_stmt_field_count");
  bind(Client_mysql_stmt_close, "mysql_stmt_close");
  bind(Client_mysql_stmt_free_result, "mysql_stmt_free_result");
  bind(Client_mysql_stmt_store_result, "mysql_stmt_store_result");
  bind(Client_mysql_stmt_errno, "mysql_stmt_errno");
  bind(Client_mysql_stmt_error, "mysql_stmt_error");
  // This entry and the next have no "stmt" in their names but hold the prepared-statement
  // functions.
  bind(Client_mysql_fetch, "mysql_stmt_fetch");
  bind(Client_mysql_fetch_column, "mysql_stmt_fetch_column");
  bind(Client_mysql_stmt_send_long_data, "mysql_stmt_send_long_data");
  bind(Client_mysql_stmt_result_metadata, "mysql_stmt_result_metadata");
  bind(Client_mysql_stmt_param_metadata, "mysql_stmt_param_metadata");
  bind(Client_mysql_stmt_affected_rows, "mysql_stmt_affected_rows");
  bind(Client_mysql_more_results, "mysql_more_results");
  bind(Client_mysql_next_result, "mysql_next_result");
  bind(Client_mysql_stmt_next_result, "mysql_stmt_next_result");
  // The last three may well be absent from a library. The code that uses them tests the pointers
  // directly and falls back when they are null.
  bind(Client_mariadb_get_info, "mariadb_get_info");
  bind(Client_mysql_session_track_get_first, "mysql_session_track_get_first");
  bind(Client_mysql_session_track_get_next, "mysql_session_track_get_next");
}

// Mirrors BindAll line for line. An entry forgotten here would keep an address inside the library
// after dlclose has unloaded it.
void TMySQLAPIClient::ClearEntries() noexcept {
  Client_mysql_num_fields = nullptr;
  Client_mysql_fetch_field_direct = nullptr;
  Client_mysql_field_count = nullptr;
  Client_mysql_affected_rows = nullptr;
  Client_mysql_insert_id = nullptr;
  Client_mysql_warning_count = nullptr;
  Client_mysql_errno = nullptr;
  Client_mysql_error = nullptr;
  Client_mysql_info = nullptr;
  Client_mysql_thread_id = nullptr;
  Client_mysql_character_set_name = nullptr;
  Client_mysql_init = nullptr;
  Client_mysql_ssl_set = nullptr;
  Client_mysql_real_connect = nullptr;
  Client_mysql_close = nullptr;
  Client_mysql_select_db = nullptr;
  Client_mysql_real_query = nullptr;
  Client_mysql_kill = nullptr;
  Client_mysql_ping = nullptr;
  Client_mysql_get_server_info = nullptr;
  Client_mysql_get_client_info = nullptr;
  Client_mysql_get_host_info = nullptr;
  Client_mysql_use_result = nullptr;
  Client_mysql_options = nullptr;
  Client_mysql_options2 = nullptr;
  Client_mysql_free_result = nullptr;
  Client_mysql_fetch_row = nullptr;
  Client_mysql_fetch_lengths = nullptr;
  Client_mysql_server_init = nullptr;
  Client_mysql_server_end = nullptr;
  Client_mysql_thread_end = nullptr;
  Client_mysql_thread_init = nullptr;
  Client_mysql_stmt_init = nullptr;
  Client_mysql_stmt_prepare = nullptr;
  Client_mysql_stmt_execute = nullptr;
  Client_mysql_stmt_param_count = nullptr;
  Client_mysql_stmt_bind_param = nullptr;
  Client_mysql_stmt_bind_result = nullptr;
  Client_mysql_stmt_field_count = nullptr;
  Client_mysql_stmt_close = nullptr;
  Client_mysql_stmt_free_result = nullptr;
  Client_mysql_stmt_store_result = nullptr;
  Client_mysql_stmt_errno = nullptr;
  Client_mysql_stmt_error = nullptr;
  Client_mysql_fetch = nullptr;
  Client_mysql_fetch_column = nullptr;
  Client_mysql_stmt_send_long_data = nullptr;
  Client_mysql_stmt_result_metadata = nullptr;
  Client_mysql_stmt_param_metadata = nullptr;
  Client_mysql_stmt_affected_rows = nullptr;
  Client_mysql_more_results = nullptr;
  Client_mysql_next_result = nullptr;
  Client_mysql_stmt_next_result = nullptr;
  Client_mariadb_get_info = nullptr;
  Client_mysql_session_track_get_first = nullptr;
  Client_mysql_session_track_get_next = nullptr;
}

// Returns at once when nothing is loaded, so an explicit call followed by the destructor is fine.
// The order matters: the library's own shutdown runs while its code is still mapped, then the
// entries are dropped, and the handle is closed last.
void TMySQLAPIClient::FreeMySQLLib() {
  std::lock_guard<std::recursive_mutex> guard(FLibLock);
  if (hMySQLLib == nullptr) return;
  // The library's global state goes with it (mysql_init set it up).
  if (Client_mysql_server_end != nullptr) Client_mysql_server_end();
  ClearEntries();
  dlclose(hMySQLLib);
  // A null handle is what LoadMySQLLib takes as "not loaded", so the library can be loaded again
  // afterwards.
  hMySQLLib = nullptr;
}

// Loads on demand and throws when that fails, adding the dlopen reason on a second line if there
// is one.
void TMySQLAPIClient::CheckMySQLLib() {
  LoadMySQLLib();
  if (!LoadedMySQLLib()) {
    std::string msg = Format(SClientLibNotLoaded, GetLibraryName().c_str());
    if (!FLoadError.empty()) msg += "\r\n" + FLoadError;
    throw EOSError(msg, 0);
  }
  // The base class's check comes last, when the entries are already resolved.
  TMySQLAPI::CheckMySQLLib();
}

// ---------------------------------------------------------------------------
// Calls into the library
// ---------------------------------------------------------------------------

uint32_t TMySQLAPIClient::mysql_num_fields(PMYSQL_RES pres) {
  return Entry(Client_mysql_num_fields)(pres);
}

void* TMySQLAPIClient::mysql_fetch_field_direct(PMYSQL_RES pres, uint32_t fieldnr) {
  return Entry(Client_mysql_fetch_field_direct)(pres, fieldnr);
}

uint32_t TMySQLAPIClient::mysql_field_count(PMYSQL pmysql) {
  return Entry(Client_mysql_field_count)(pmysql);
}

int64_t TMySQLAPIClient::mysql_affected_rows(PMYSQL pmysql) {
  // The library reports "no count" as an unsigned value with all bits set; the cast turns it into
  // -1.
  return static_cast<int64_t>(Entry(Client_mysql_affected_rows)(pmysql));
}

int64_t TMySQLAPIClient::mysql_insert_id(PMYSQL pmysql) {
  // An identifier above the signed 64-bit range comes out negative; its bits are unchanged.
  return static_cast<int64_t>(Entry(Client_mysql_insert_id)(pmysql));
}

uint32_t TMySQLAPIClient::mysql_warning_count(PMYSQL pmysql) {
  return Entry(Client_mysql_warning_count)(pmysql);
}

uint32_t TMySQLAPIClient::mysql_errno(PMYSQL pmysql) {
  return Entry(Client_mysql_errno)(pmysql);
}

std::u16string TMySQLAPIClient::mysql_error(PMYSQL pmysql) {
  return U(Entry(Client_mysql_error)(pmysql));
}

std::u16string TMySQLAPIClient::mysql_info(PMYSQL pmysql) {
  return U(Entry(Client_mysql_info)(pmysql));
}

// Where the 4.1-and-later connection record keeps server_status on 64-bit
// Linux (the client library and the embedded server alike).
constexpr size_t ServerStatusOffset = 896;

uint32_t TMySQLAPIClient::_mysql_server_status(PMYSQL pmysql) {
  // The fixed offset holds only for 64-bit pointers and the cv411 record layout. In other cases
  // the answer is 0, which reads the same as a status with no flag set.
  if (pmysql == nullptr || sizeof(void*) != 8 || FClientStructVer != cv411) return 0;
  uint32_t status;
  // Copying the bytes avoids reading the opaque record through a pointer of another type.
  std::memcpy(&status, static_cast<const uint8_t*>(pmysql) + ServerStatusOffset, sizeof status);
  return status;
}

uint32_t TMySQLAPIClient::mysql_thread_id(PMYSQL pmysql) {
  return static_cast<uint32_t>(Entry(Client_mysql_thread_id)(pmysql));
}

std::u16string TMySQLAPIClient::mysql_character_set_name(PMYSQL pmysql) {
  return U(Entry(Client_mysql_character_set_name)(pmysql));
}

PMYSQL TMySQLAPIClient::mysql_init(PMYSQL pmysql) {
  return Entry(Client_mysql_init)(pmysql);
}

// Returns 0 on success, the library's code when it refuses the settings, or 1 when it refuses the
// TLS version list.
int32_t TMySQLAPIClient::mysql_ssl_set(PMYSQL pmysql, const std::u16string& key,
                                       const std::u16string& cert, const std::u16string& ca,
                                       const std::u16string& capath, const std::u16string& cipher) {
  // The library reads an empty text as a file name: what is not given is
  // passed as nil.
  auto opt = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
  // opt returns pointers into these strings, so they are named locals that live to the end of the
  // method rather than temporaries.
  const std::string k = A(key), c = A(cert), a = A(ca), ap = A(capath), ci = A(cipher);
  const int32_t res = Entry(Client_mysql_ssl_set)(pmysql, opt(k), opt(c), opt(a), opt(ap), opt(ci));
  if (res != 0) return res;
  if (!(a.empty() && ap.empty())) {
    // A certificate authority is given: the server must prove it is the
    // host asked for.
    const char verify = 1;  // my_bool
    Entry(Client_mysql_options)(pmysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
  }
  // The library hands the list to both kinds of cipher setting and keeps
  // its own suites for a protocol version the list names nothing of: that
  // version is not offered, as in the Direct engine, so the list governs
  // whatever is negotiated.
  const TSSLCipherListVersions versions = SSLCipherListVersions(ci);
  // A list naming only TLS 1.2 ciphers gives Tls12 true and Tls13 false, so
  // "TLSv1.0,TLSv1.1,TLSv1.2" is offered; one naming only 1.3 suites gives "TLSv1.3". With both or
  // neither, the pointer is null and the library's own choice of versions stands.
  const char* only = !versions.Tls13 && versions.Tls12   ? STlsVersionsUpTo12
                     : versions.Tls13 && !versions.Tls12 ? STlsVersion13
                                                         : nullptr;
  // A refused version option fails the whole call, since the library would otherwise go on
  // offering the version the list does not cover.
  if (only != nullptr && Entry(Client_mysql_options2)(pmysql, MARIADB_OPT_TLS_VERSION, only) != 0)
    return 1;
  return 0;
}

PMYSQL TMySQLAPIClient::mysql_real_connect(PMYSQL pmysql, const std::u16string& host,
                                           const std::u16string& user, const std::u16string& passwd,
                                           const std::u16string& db, uint32_t port,
                                           const std::u16string& unix_socket, uint32_t clientflag) {
  // The converted texts must outlive the connect call. Unlike in mysql_ssl_set, an empty text is
  // passed as an empty string and not as null.
  const std::string h = A(host), u = A(user), p = A(passwd), d = A(db), s = A(unix_socket);
  {
    // A new session has had no report yet.
    std::lock_guard<std::mutex> guard(FTrackLock);
    // Done before connecting, so that a handle used or allocated earlier at this address cannot
    // lend its character sets to the new session.
    FClientCharsets.erase(pmysql);
    FResultsCharsets.erase(pmysql);
  }
  return Entry(Client_mysql_real_connect)(pmysql, h.c_str(), u.c_str(), p.c_str(), d.c_str(), port,
                                          s.c_str(), clientflag);
}

// The notes are removed before the library frees the record: afterwards another thread could
// receive the same address for a new connection, and its entries would be erased instead. The lock
// is released before the library call, which may take time.
void TMySQLAPIClient::mysql_close(PMYSQL pmysql) {
  {
    std::lock_guard<std::mutex> guard(FTrackLock);
    FClientCharsets.erase(pmysql);
    FResultsCharsets.erase(pmysql);
    // Statements still open lose their link to the connection, so StmtSession answers null for
    // them instead of a freed handle.
    std::erase_if(FStmtSessions, [pmysql](const auto& e) { return e.second == pmysql; });
  }
  Entry(Client_mysql_close)(pmysql);
}

int32_t TMySQLAPIClient::mysql_select_db(PMYSQL pmysql, const std::u16string& db) {
  // The temporary ANSI string lives until the end of the full expression, and thus through the
  // call.
  return Entry(Client_mysql_select_db)(pmysql, A(db).c_str());
}

// The query goes as raw bytes with an explicit length, without conversion, so its text must
// already be in the session's character set. Reports are read only after success.
int32_t TMySQLAPIClient::mysql_real_query(PMYSQL pmysql, const char* q, uint32_t length) {
  const int32_t r = Entry(Client_mysql_real_query)(pmysql, q, length);
  if (r == 0) TrackSession(pmysql);
  return r;
}

// ---------------------------------------------------------------------------
// Session-state reports
// ---------------------------------------------------------------------------

bool TMySQLAPIClient::_mysql_session_track(PMYSQL pmysql) {
  // True only when the library can read reports and the server announced that it sends them. The
  // pointers are tested directly because a missing function is an ordinary "no" here.
  if (pmysql == nullptr || Client_mysql_session_track_get_first == nullptr ||
      Client_mariadb_get_info == nullptr)
    return false;
  unsigned long capabilities = 0;
  if (Client_mariadb_get_info(pmysql, MARIADB_CONNECTION_SERVER_CAPABILITIES, &capabilities) != 0)
    return false;
  // The flag is bit 23, so a capability value of 0x800000 alone already gives true.
  return (capabilities & CLIENT_SESSION_TRACKING) != 0;
}

// False means no report has named this variable for the connection; Charset is then left as the
// caller had it.
bool TMySQLAPIClient::_mysql_session_charset(PMYSQL pmysql, std::string& Charset) {
  std::lock_guard<std::mutex> guard(FTrackLock);
  auto it = FClientCharsets.find(pmysql);
  if (it == FClientCharsets.end()) return false;
  Charset = it->second;
  return true;
}

// Same contract as _mysql_session_charset, with a map of its own because a report may name just
// one of the two variables.
bool TMySQLAPIClient::_mysql_session_results_charset(PMYSQL pmysql, std::string& Charset) {
  std::lock_guard<std::mutex> guard(FTrackLock);
  auto it = FResultsCharsets.find(pmysql);
  if (it == FResultsCharsets.end()) return false;
  Charset = it->second;
  return true;
}

// Walks the reports attached to the latest reply. Names and values arrive as alternate entries:
// "character_set_client", "utf8mb4", "autocommit", "ON" stores "utf8mb4" as the client set and
// skips the other pair. If a variable appears twice, the later value wins.
void TMySQLAPIClient::TrackSession(PMYSQL pmysql) {
  if (pmysql == nullptr || Client_mysql_session_track_get_first == nullptr ||
      Client_mysql_session_track_get_next == nullptr)
    return;
  const char* data = nullptr;
  size_t length = 0;
  bool isName = true, found = false, foundResults = false;
  std::string name, charset, results;
  for (int r = Client_mysql_session_track_get_first(pmysql, LIB_SESSION_TRACK_SYSTEM_VARIABLES, &data,
                                                     &length);
       r == 0; r = Client_mysql_session_track_get_next(pmysql, LIB_SESSION_TRACK_SYSTEM_VARIABLES,
                                                        &data, &length)) {
    // An entry is delimited by its length and need not end in a zero. Null data is read as an
    // empty entry.
    const std::string_view item(data != nullptr ? data : "", data != nullptr ? length : 0);
    if (isName) {
      // The name is copied because the next library call replaces data and length before the value
      // is compared against it.
      name = LowerCase(item);
    } else if (name == SCharacterSetClient) {
      charset.assign(item);
      found = true;
    } else if (name == SCharacterSetResults) {
      results.assign(item);
      foundResults = true;
    }
    // Must flip after every entry, including those of variables not wanted here, or names and
    // values would swap places.
    isName = !isName;
  }
  // A reply without these variables leaves earlier notes in force. The found flags, not the texts,
  // decide, so a reported empty value is stored too.
  if (!found && !foundResults) return;
  // Taken only now, so the lock is not held during the library calls above.
  std::lock_guard<std::mutex> guard(FTrackLock);
  if (found) FClientCharsets[pmysql] = charset;
  if (foundResults) FResultsCharsets[pmysql] = results;
}

// Null for a statement that is unknown or whose connection was closed; TrackSession accepts null
// and does nothing.
PMYSQL TMySQLAPIClient::StmtSession(PMYSQL_STMT pstmt) {
  std::lock_guard<std::mutex> guard(FTrackLock);
  auto it = FStmtSessions.find(pstmt);
  return it != FStmtSessions.end() ? it->second : nullptr;
}

int32_t TMySQLAPIClient::mysql_kill(PMYSQL pmysql, uint32_t pid) {
  return Entry(Client_mysql_kill)(pmysql, pid);
}

int32_t TMySQLAPIClient::mysql_ping(PMYSQL pmysql) {
  return Entry(Client_mysql_ping)(pmysql);
}

std::u16string TMySQLAPIClient::mysql_get_server_info(PMYSQL pmysql) {
  return U(Entry(Client_mysql_get_server_info)(pmysql));
}

// Needs no connection, hence the null handle. Without mariadb_get_info, or when it fails or yields
// no text, the library's ordinary version text is used.
std::u16string TMySQLAPIClient::mysql_get_client_info() {
  const char* version = nullptr;
  if (Client_mariadb_get_info != nullptr &&
      Client_mariadb_get_info(nullptr, MARIADB_CLIENT_VERSION, &version) == 0 && version != nullptr)
    return U(version);
  return U(Entry(Client_mysql_get_client_info)());
}

std::u16string TMySQLAPIClient::mysql_get_host_info(PMYSQL pmysql) {
  return U(Entry(Client_mysql_get_host_info)(pmysql));
}

PMYSQL_RES TMySQLAPIClient::mysql_use_result(PMYSQL pmysql) {
  return Entry(Client_mysql_use_result)(pmysql);
}

int32_t TMySQLAPIClient::mysql_options(PMYSQL pmysql, TMySqlOption option, int32_t& arg) {
  // Passes the address of the number, whereas the overload for texts passes the text pointer
  // itself.
  return Entry(Client_mysql_options)(pmysql, option, &arg);
}

int32_t TMySQLAPIClient::mysql_options(PMYSQL pmysql, TMySqlOption option,
                                       const std::u16string& arg) {
  return Entry(Client_mysql_options2)(pmysql, option, A(arg).c_str());
}

void TMySQLAPIClient::mysql_free_result(PMYSQL_RES pres) {
  Entry(Client_mysql_free_result)(pres);
}

PMYSQL_ROW TMySQLAPIClient::mysql_fetch_row(PMYSQL_RES pres) {
  return Entry(Client_mysql_fetch_row)(pres);
}

TMyCULong* TMySQLAPIClient::mysql_fetch_lengths(PMYSQL_RES pres) {
  // The array belongs to the library and describes the current row; it must be read before the
  // next fetch and not freed.
  return Entry(Client_mysql_fetch_lengths)(pres);
}

int32_t TMySQLAPIClient::mysql_server_init(int32_t argc, char** argv, char** groups) {
  return Entry(Client_mysql_server_init)(argc, argv, groups);
}

void TMySQLAPIClient::mysql_server_end() {
  Entry(Client_mysql_server_end)();
}

// Remembers the connection of a new statement, since mysql_stmt_execute is given only the
// statement and reports are read by connection. Without the tracking function the map stays empty.
PMYSQL_STMT TMySQLAPIClient::mysql_stmt_init(PMYSQL pmysql) {
  PMYSQL_STMT stmt = Entry(Client_mysql_stmt_init)(pmysql);
  if (stmt != nullptr && Client_mysql_session_track_get_first != nullptr) {
    std::lock_guard<std::mutex> guard(FTrackLock);
    // Assignment replaces any entry left under a reused address.
    FStmtSessions[stmt] = pmysql;
  }
  return stmt;
}

int32_t TMySQLAPIClient::mysql_stmt_prepare(PMYSQL_STMT pstmt, const char* query, uint32_t length) {
  return Entry(Client_mysql_stmt_prepare)(pstmt, query, length);
}

// _mysql_stmt_execute_cp ends here too, so executions with bound parameters are tracked in the
// same way.
int32_t TMySQLAPIClient::mysql_stmt_execute(PMYSQL_STMT pstmt) {
  const int32_t r = Entry(Client_mysql_stmt_execute)(pstmt);
  if (r == 0) TrackSession(StmtSession(pstmt));
  return r;
}

uint32_t TMySQLAPIClient::mysql_stmt_param_count(PMYSQL_STMT pstmt) {
  return static_cast<uint32_t>(Entry(Client_mysql_stmt_param_count)(pstmt));
}

uint8_t TMySQLAPIClient::mysql_stmt_bind_param(PMYSQL_STMT pstmt, void* bnd) {
  // The value buffers named by the records are read at execution, so they must stay alive beyond
  // this call.
  return static_cast<uint8_t>(Entry(Client_mysql_stmt_bind_param)(pstmt, bnd));
}

uint8_t TMySQLAPIClient::mysql_stmt_bind_result(PMYSQL_STMT pstmt, void* bnd) {
  // Later fetches write through the addresses in these records, so the buffers must outlive the
  // fetching.
  return static_cast<uint8_t>(Entry(Client_mysql_stmt_bind_result)(pstmt, bnd));
}

uint32_t TMySQLAPIClient::mysql_stmt_field_count(PMYSQL_STMT pstmt) {
  return Entry(Client_mysql_stmt_field_count)(pstmt);
}

uint8_t TMySQLAPIClient::mysql_stmt_close(PMYSQL_STMT pstmt) {
  {
    std::lock_guard<std::mutex> guard(FTrackLock);
    // Erased before the library frees the statement, for the same address-reuse reason as in
    // mysql_close.
    FStmtSessions.erase(pstmt);
  }
  return static_cast<uint8_t>(Entry(Client_mysql_stmt_close)(pstmt));
}

uint8_t TMySQLAPIClient::mysql_stmt_free_result(PMYSQL_STMT pstmt) {
  return static_cast<uint8_t>(Entry(Client_mysql_stmt_free_result)(pstmt));
}

uint32_t TMySQLAPIClient::mysql_stmt_errno(PMYSQL_STMT pstmt) {
  return Entry(Client_mysql_stmt_errno)(pstmt);
}

std::u16string TMySQLAPIClient::mysql_stmt_error(PMYSQL_STMT pstmt) {
  return U(Entry(Client_mysql_stmt_error)(pstmt));
}

int32_t TMySQLAPIClient::mysql_stmt_fetch(PMYSQL_STMT pstmt) {
  return Entry(Client_mysql_fetch)(pstmt);
}

int32_t TMySQLAPIClient::mysql_stmt_fetch_column(PMYSQL_STMT pstmt, void* bnd, uint32_t column,
                                                 uint32_t offset) {
  return Entry(Client_mysql_fetch_column)(pstmt, bnd, column, offset);
}

uint8_t TMySQLAPIClient::mysql_stmt_send_long_data(PMYSQL_STMT pstmt, uint32_t param_number,
                                                   const void* data, uint32_t length) {
  return static_cast<uint8_t>(Entry(Client_mysql_stmt_send_long_data)(
      pstmt, param_number, static_cast<const char*>(data), length));
}

PMYSQL_RES TMySQLAPIClient::mysql_stmt_result_metadata(PMYSQL_STMT pstmt) {
  return Entry(Client_mysql_stmt_result_metadata)(pstmt);
}

PMYSQL_RES TMySQLAPIClient::mysql_stmt_param_metadata(PMYSQL_STMT pstmt) {
  return Entry(Client_mysql_stmt_param_metadata)(pstmt);
}

int64_t TMySQLAPIClient::mysql_stmt_affected_rows(PMYSQL_STMT pstmt) {
  return static_cast<int64_t>(Entry(Client_mysql_stmt_affected_rows)(pstmt));
}

uint8_t TMySQLAPIClient::mysql_more_results(PMYSQL pmysql) {
  return static_cast<uint8_t>(Entry(Client_mysql_more_results)(pmysql));
}

int32_t TMySQLAPIClient::mysql_next_result(PMYSQL pmysql) {
  const int32_t r = Entry(Client_mysql_next_result)(pmysql);
  // Zero means another result is ready, and its reply may carry reports of its own; -1 means no
  // more results and a positive value an error, neither of which is tracked.
  if (r == 0) TrackSession(pmysql);
  return r;
}

int32_t TMySQLAPIClient::mysql_stmt_next_result(PMYSQL_STMT pstmt) {
  return Entry(Client_mysql_stmt_next_result)(pstmt);
}

TMySQLAPIClient& MySQLAPIClient() {
  // Constructed on first use, which the language makes thread-safe, and destroyed at program exit,
  // where the destructor unloads the library.
  static TMySQLAPIClient instance;
  return instance;
}

}  // namespace nx
