// The MySQL connection: connect through the chosen client interface, the
// character set and backslash mode, isolation levels, errors and property
// ids.
#include <charconv>
#include <cstring>
#include <optional>

#include "mysql/access/MyClasses.h"
#include "mysql/client/MySqlApiDirect.h"
#include "transport/NxVioTcpSSL.h"

namespace nx {

NX_DEFINE_CLASS(TMySQLConnection, TNxConnection)

namespace {

constexpr int ConnectHandleLine = 2301;

// Serialises the first loading of a client interface and the embedded
// server's argument hand-over when several connections connect at once.
std::mutex& ApiCheckLock() {
  static std::mutex lock;
  return lock;
}

std::string Utf8Of(const std::u16string& s) {
  return UnicodeToCodePage(CP_UTF8, s);
}

// The UTF-8 bytes of s carried as text of the ANSI code page, so that an
// interface converting its text arguments to that code page sends them.
std::u16string AsUtf8Bytes(const std::u16string& s) {
  return AnsiToUnicode(Utf8Of(s));
}

std::string TrimText(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

// "utf8" and "utf8mb4".
bool IsUtf8Charset(std::string_view name) {
  return name == "utf8" || name == "utf8mb4";
}

}  // namespace

// ---------------------------------------------------------------------------
// Errors and character sets
// ---------------------------------------------------------------------------

EMyError* TMyErrors::GetError(int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw EListError(Format(SListIndexError, Index));
  return FItems[static_cast<size_t>(Index)].get();
}

std::string CharsetFromCodePage(uint32_t CodePage) {
  switch (CodePage & 0xFFFF) {
    case 437: case 850: case 858: return "cp850";
    case 852: return "cp852";
    case 866: return "cp866";
    case 874: case 10021: return "tis620";
    case 932: return "cp932";
    case 936: return "gbk";
    case 949: case 20949: case 51949: return "euckr";
    case 950: case 10002: case 51950: return "big5";
    case 1250: case 28592: return "latin2";
    case 1251: return "cp1251";
    case 1252: case 28591: return "latin1";
    case 1253: case 28597: return "greek";
    case 1254: case 28599: return "latin5";
    case 1255: case 28598: case 38598: return "hebrew";
    case 1256: return "cp1256";
    case 1257: return "cp1257";
    case 10000: return "macroman";
    case 10001: return "sjis";
    case 10008: case 20936: case 51936: return "gb2312";
    case 10029: return "macce";
    case 20107: return "swe7";
    case 20127: return "ascii";
    case 20866: return "koi8r";
    case 20932: case 51932: return "ujis";
    case 21866: return "koi8u";
    case 28603: return "latin7";
    case 65001: return "utf8";
    default: return std::string();
  }
}

void CheckCharsetName(std::string_view Name) {
  for (char c : Name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_';
    if (!ok) throw Exception(Format(SInvalidCharsetName, std::string(Name).c_str()));
  }
}

// ---------------------------------------------------------------------------
// Construction and interface choice
// ---------------------------------------------------------------------------

TMySQLConnection::TMySQLConnection() : FLock(std::make_unique<std::recursive_mutex>()) {
  SetMySQLAPI();
}

TMySQLConnection::~TMySQLConnection() {
  try {
    Disconnect();
  } catch (...) {
    // Destruction goes on whatever the session says.
  }
  FInternalTransaction.reset();
  // The pooled command and record set go while the whole connection lives:
  // a command leaving it clears the connection's note of the command whose
  // result is pending.
  FCommand.reset();
  FRecordSet.reset();
  FLock.reset();
}

void TMySQLConnection::SetMySQLAPI() {
  if (FEmbedded)
    FMySQLAPI = &MySQLAPIEmbedded();
  else if (FDirect)
    FMySQLAPI = &MyAPIDirect();
  else
    FMySQLAPI = &MySQLAPIClient();
}

void TMySQLConnection::Lock() {
  if (FLock) FLock->lock();
}

void TMySQLConnection::Release() {
  if (FLock) FLock->unlock();
}

const TNxCommandClass* TMySQLConnection::GetCommandClass() {
  return &TMySQLCommand::StaticClass();
}

TNxTransactionClass TMySQLConnection::GetTransactionClass() {
  return &TMySQLTransaction::StaticClass();
}

void TMySQLConnection::InitCommandProp(TNxCommand& Command) {
  static_cast<TMySQLCommand&>(Command).FCommandTimeout = FConnectionTimeout;
}

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------

void TMySQLConnection::Check(void* Status) {
  if (Status == nullptr) MySQLError();
}

void TMySQLConnection::Check(int32_t Status) {
  if (Status != 0) MySQLError();
}

void TMySQLConnection::Check() {
  if (FMySQLAPI->mysql_errno(FMySQL) != 0) MySQLError();
}

void TMySQLConnection::CheckStmt(PMYSQL_STMT stmt, int32_t Status, TObject* Component) {
  if (Status != 0) MySQLStmtError(stmt, Component);
}

namespace {

// Raises E unless the error handler took it, then the silent abort. A
// statement cancelled on purpose skips the handler: nothing may rerun it.
[[noreturn]] void RaiseMyError(TMySQLConnection& Connection, EMyError& E, bool Cancelled) {
  if (!Cancelled) {
    bool fail = true;
    Connection.DoError(E, fail);
    if (!fail) Abort();
  }
  throw E;
}

}  // namespace

void TMySQLConnection::MySQLError() {
  EMyError e(static_cast<int32_t>(FMySQLAPI->mysql_errno(FMySQL)),
             UnicodeToAnsi(FMySQLAPI->mysql_error(FMySQL)));
  RaiseMyError(*this, e, FBreakPending.load());
}

void TMySQLConnection::MySQLStmtError(PMYSQL_STMT stmt, TObject* /*Component*/) {
  EMyError e = StmtError(stmt);
  RaiseError(e);
}

EMyError TMySQLConnection::StmtError(PMYSQL_STMT stmt) {
  const uint32_t code = FMySQLAPI->mysql_stmt_errno(stmt);
  // The vendor library keeps an error that ends a statement's rows on the
  // session, leaving the statement's own error empty.
  if (code == 0 && FMySQL != nullptr && FMySQLAPI->mysql_errno(FMySQL) != 0)
    return EMyError(static_cast<int32_t>(FMySQLAPI->mysql_errno(FMySQL)),
                    UnicodeToAnsi(FMySQLAPI->mysql_error(FMySQL)));
  return EMyError(static_cast<int32_t>(code), UnicodeToAnsi(FMySQLAPI->mysql_stmt_error(stmt)));
}

void TMySQLConnection::RaiseError(EMyError& E) {
  RaiseMyError(*this, E, FBreakPending.load());
}

void TMySQLConnection::DoError(Exception& E, bool& Fail) {
  if (FAdditional) {
    if (FOnError) {
      bool reconnect = false;
      FOnError(E, Fail, reconnect, 0);
    }
    return;
  }
  TNxConnection::DoError(E, Fail);
}

// ---------------------------------------------------------------------------
// Versions
// ---------------------------------------------------------------------------

bool TMySQLConnection::GetIsClient41() {
  NX_ASSERT(FMySQLAPI != nullptr, SMyClassesUnit);
  TClientStructVer v = FMySQLAPI->ClientStructVer();
  return v == cvDirect || v == cv410 || v == cv411;
}

bool TMySQLConnection::GetIsServer41() {
  NX_ASSERT(FMySQLAPI != nullptr, SMyClassesUnit);
  return FServerPrimaryVer > 4 || (FServerPrimaryVer == 4 && FServerMinorVer > 0);
}

bool TMySQLConnection::IsFractionSupported() {
  NX_ASSERT(FMySQLAPI != nullptr, SMyClassesUnit);
  if (FServerPrimaryVer > 5) return true;
  if (FServerPrimaryVer < 5) return false;
  return FServerMinorVer >= 6 || (FIsMariaDB && FServerMinorVer >= 3);
}

std::u16string TMySQLConnection::GetServerVersion() {
  return AnsiToUnicode(Format("%d.%d.%d", FServerPrimaryVer, FServerMinorVer, FServerReleaseVer));
}

std::u16string TMySQLConnection::GetServerVersionFull() {
  return FServerVer;
}

std::u16string TMySQLConnection::GetClientVersion() {
  NX_ASSERT(FMySQLAPI != nullptr, SMyClassesUnit);
  if (FMySQLAPI->LoadedMySQLLib()) return FMySQLAPI->ClientVer();
  CheckMySQLLib();
  std::u16string version = FMySQLAPI->ClientVer();
  FMySQLAPI->FreeMySQLLib();
  return version;
}

bool TMySQLConnection::GetServerInTransaction() {
  if (FMySQL == nullptr || FMySQLAPI == nullptr || !FConnected) return false;
  return (FMySQLAPI->_mysql_server_status(FMySQL) & SERVER_STATUS_IN_TRANS) != 0;
}

uint32_t TMySQLConnection::GetThreadId() {
  NX_ASSERT(FMySQLAPI != nullptr, SMyClassesUnit);
  return FMySQLAPI->mysql_thread_id(FMySQL);
}

uint32_t TMySQLConnection::GetLastWarningCount() {
  NX_ASSERT(FMySQLAPI != nullptr, SMyClassesUnit);
  return FMySQLAPI->mysql_warning_count(FMySQL);
}

void TMySQLConnection::CheckMySQLLib() {
  NX_ASSERT(FMySQLAPI != nullptr, SMyClassesUnit);
  // The embedded server takes the arguments of the connection that starts
  // it; the hand-over and the check belong together.
  std::lock_guard<std::mutex> guard(ApiCheckLock());
  if (FMySQLAPI == &MySQLAPIEmbedded()) MySQLAPIEmbedded().SetParams(FEmbParams);
  FMySQLAPI->CheckMySQLLib();
}

// ---------------------------------------------------------------------------
// Session
// ---------------------------------------------------------------------------

void TMySQLConnection::DetectUsedCharser() {
  if (FUseUnicode)
    FUsedCharset = FCharset == "utf8mb4" ? "utf8mb4" : "utf8";
  else if (!FCharset.empty())
    FUsedCharset = FCharset;
  else
    FUsedCharset = "utf8";
}

void TMySQLConnection::Connect(const std::u16string& ConnectString) {
  if (FConnected) return;
  FServerVer.clear();
  FServerPrimaryVer = 0;
  FServerMinorVer = 0;
  FIsMariaDB = false;
  FSessionCharsetKnown = false;
  FSessionTextCodePage = 0;
  FSessionResultsCodePage = 0;
  // A name that could change the SQL it enters fails before anything is sent.
  CheckCharsetName(FCharset);
  CheckMySQLLib();
  try {
    if (FMySQL != nullptr) Disconnect();
    if (FMySQL != nullptr) AssertFailed("Assertion failure", SMyClassesUnit, ConnectHandleLine);
    FMySQL = FMySQLAPI->mysql_init(nullptr);
    Check(FMySQL);

    // Options.
    Check(FMySQLAPI->mysql_options(FMySQL, MYSQL_OPT_CONNECT_TIMEOUT, FConnectionTimeout));
    // The server never gets a file of this machine: LOAD DATA LOCAL would
    // let it name any file the application can read (the client library
    // offers them unless told not to).
    int32_t noLocalFiles = 0;
    Check(FMySQLAPI->mysql_options(FMySQL, MYSQL_OPT_LOCAL_INFILE, noLocalFiles));
    // The client library takes its read and write time-outs when it
    // connects and ignores later changes: they are set before the connect,
    // or a server that stops answering is waited for without end.
    FMySQLAPI->SetTimeout(FMySQL, FConnectionTimeout);
    DetectUsedCharser();
    FIsUtf8 = IsUtf8Charset(FUsedCharset);
    if (FIsUtf8) Check(FMySQLAPI->mysql_options(FMySQL, MYSQL_SET_CHARSET_NAME, u"utf8"));
    if (FMySQLAPI == &MyAPIDirect()) {
      TMySQLAPIDirect& direct = MyAPIDirect();
      if (!FIsUtf8 && !FUsedCharset.empty())
        Check(direct.mysql_options(FMySQL, MYSQL_SET_CHARSET_NAME, AnsiToUnicode(FUsedCharset)));
      direct.SetOnDialogAuthPlugin(FMySQL, FOnDialogAuthPlugin);
      direct.SetIsUTF8(FMySQL, FIsUtf8);
      // The handshake announces at once the set that SET NAMES would choose
      // after login: utf8mb4 for a "utf8" not asked for by that name.
      direct.SetUtf8AsMb4(FMySQL, FIsUtf8 && !ExplicitUtf8());
      direct.SetOptions(FMySQL, nullptr, nullptr, FSSLOptions.get());
      direct.SetIPVersion(FMySQL, FIPVersion);
      int32_t secureAuth = FSecureAuth ? 1 : 0;
      int32_t getKey = FGetServerPublicKey ? 1 : 0;
      int32_t clearText = FEnableClearTextPlugin ? 1 : 0;
      Check(direct.mysql_options(FMySQL, MYSQL_SECURE_AUTH, secureAuth));
      Check(direct.mysql_options(FMySQL, MYSQL_OPT_GET_SERVER_PUBLIC_KEY, getKey));
      Check(direct.mysql_options(FMySQL, MYSQL_ENABLE_CLEARTEXT_PLUGIN, clearText));
      if (!FServerPublicKey.empty())
        Check(direct.mysql_options(FMySQL, MYSQL_SERVER_PUBLIC_KEY, AnsiToUnicode(FServerPublicKey)));
    }
    switch (FProtocol) {
      case mpSSL:
      case mpSSLHttp: {
        TSSLOptions& ssl = *FSSLOptions;
        // A cipher list the TLS library cannot use fails here in every
        // mode, before the client library could fall back to its defaults.
        CheckSSLCipherList(ssl.Cipher);
        for (std::string* name : {&ssl.Key, &ssl.Cert, &ssl.CA})
          for (char& c : *name)
            if (c == '\\') c = '/';
        // Settings the library cannot apply (the TLS versions a cipher list
        // needs) fail the connect.
        if (FMySQLAPI->mysql_ssl_set(FMySQL, AnsiToUnicode(ssl.Key), AnsiToUnicode(ssl.Cert),
                                     AnsiToUnicode(ssl.CA), std::u16string(),
                                     AnsiToUnicode(ssl.Cipher)) != 0)
          throw Exception(Format(SSSLSettingsNotApplied, ssl.Cipher.c_str()));
        break;
      }
      case mpDefault:
        break;
      default:
        if (GetIsClient41()) {
          int32_t protocol;
          switch (FProtocol) {
            case mpTCP: protocol = MYSQL_PROTOCOL_TCP; break;
            case mpPipe: protocol = MYSQL_PROTOCOL_PIPE; break;
            case mpMemory: protocol = MYSQL_PROTOCOL_MEMORY; break;
            default: throw Exception(SWrongProtocol);
          }
          Check(FMySQLAPI->mysql_options(FMySQL, MYSQL_OPT_PROTOCOL, protocol));
          size_t comma = FServer.find(u',');
          if (FProtocol == mpMemory && comma != std::u16string::npos)
            Check(FMySQLAPI->mysql_options(FMySQL, MYSQL_SHARED_MEMORY_BASE_NAME,
                                           FServer.substr(comma + 1)));
        } else if (FProtocol == mpPipe) {
          int32_t none = 0;
          Check(FMySQLAPI->mysql_options(FMySQL, MYSQL_OPT_NAMED_PIPE, none));
        }
    }

    uint32_t flags = CLIENT_FOUND_ROWS;
    if (GetIsClient41()) flags |= CLIENT_MULTI_STATEMENTS;
    if (FCompress) flags |= CLIENT_COMPRESS;
    if (FInteractive) flags |= CLIENT_INTERACTIVE;

    std::u16string host = FServer.substr(0, FServer.find(u','));
    if (FServer.empty()) host = u"localhost";
    std::u16string user = FUsername, password = FPassword, database = FDatabase;
    if (FIsUtf8) {
      user = AsUtf8Bytes(user);
      password = AsUtf8Bytes(password);
      database = AsUtf8Bytes(database);
    }
    Check(FMySQLAPI->mysql_real_connect(FMySQL, host, user, password, database,
                                        static_cast<uint32_t>(FPort), std::u16string(), flags));
    FConnected = true;
    FNativeConnection = true;
    TNxConnection::Connect(ConnectString);

    FServerVer = FMySQLAPI->mysql_get_server_info(FMySQL);
    TMyVersion v = DecodeVersion(FServerVer);
    FServerPrimaryVer = v.Major;
    FServerMinorVer = v.Minor;
    FServerReleaseVer = v.Release;
    FIsMariaDB = v.IsMariaDB;

    TryToApplyCharset(true);
    TrackClientCharset();
    CheckSQLMode();
    if (FIsolationLevel != ilReadCommitted) SetIsolationLevel(FIsolationLevel);
    // From here on a statement of the application may change the session's
    // character sets.
    FSessionCharsetKnown =
        !FUsedCharset.empty() &&
        (FServerPrimaryVer > 4 || (FServerPrimaryVer == 4 && FServerMinorVer > 0));
  } catch (EFailOver&) {
    return;
  } catch (...) {
    try {
      Disconnect();
    } catch (...) {
      // The connect's own failure is the one reported.
    }
    throw;
  }
}

void TMySQLConnection::Disconnect() {
  // A result left unread refers to the session: it is freed first (the
  // client libraries read the session's memory when freeing one).
  if (FResultOwner != nullptr && FMySQL != nullptr) FResultOwner->FreeResultsOfSession();
  if (FMySQL != nullptr && FNativeConnection && FMySQLAPI != nullptr)
    FMySQLAPI->mysql_close(FMySQL);
  FMySQL = nullptr;
  FConnected = false;
  FResultOwner = nullptr;
}

bool TMySQLConnection::ExplicitUtf8() const noexcept {
  return !FUseUnicode && FCharset == "utf8";
}

void TMySQLConnection::TryToApplyCharset(bool AfterLogin) {
  if (FServerPrimaryVer < 4 || (FServerPrimaryVer == 4 && FServerMinorVer == 0)) {
    FUseUnicode = false;
    FIsUtf8 = false;
    FDBCharLength = 1;
    return;
  }
  DetectUsedCharser();
  // UTF-8 is utf8mb4 wherever the server has it (5.5.3 and later): the
  // three-byte "utf8" would turn four-byte characters into "?". Only a
  // Charset of "utf8" asked for explicitly stays.
  TMyVersion version;
  version.Major = FServerPrimaryVer;
  version.Minor = FServerMinorVer;
  version.Release = FServerReleaseVer;
  version.IsMariaDB = FIsMariaDB;
  if (FUsedCharset == "utf8" && !ExplicitUtf8() && HasUtf8mb4(version)) FUsedCharset = "utf8mb4";
  // The Direct engine's handshake carried the set's number: where the
  // session surely has what SET NAMES would give (the server's default is
  // that same collation), the round trip is spared and the session knows
  // its set, as the answer to SET NAMES would have reported it.
  bool adopted = false;
  if (AfterLogin && !FUsedCharset.empty() && FMySQLAPI == &MyAPIDirect())
    Check(MyAPIDirect().AdoptHandshakeCharset(FMySQL, FUsedCharset, adopted));
  if (!FUsedCharset.empty() && !adopted)
    ExecuteSQL(AnsiToUnicode(Format(SSetNames, FUsedCharset.c_str())));
  FIsUtf8 = IsUtf8Charset(FUsedCharset);
  FDBCharLength = static_cast<uint16_t>(GetCharSetWidth(FUsedCharset));
  FSessionClientCharset = FUsedCharset;
  FSessionResultsCharset = FUsedCharset;
  FSessionTextCodePage = 0;
  FSessionResultsCodePage = 0;
}

void TMySQLConnection::TrackClientCharset() {
  std::string charset;
  if (FMySQLAPI->_mysql_session_charset(FMySQL, charset) || !FMySQLAPI->_mysql_session_track(FMySQL))
    return;
  ExecuteSQL(STrackClientCharset);
  ExecuteSQL(SReportClientCharset);
}

bool TMySQLConnection::GetClientCharset(std::string& Charset) {
  if (!FConnected || FMySQLAPI == nullptr || FMySQL == nullptr) {
    Charset = FUsedCharset;
    return true;
  }
  return FMySQLAPI->_mysql_session_charset(FMySQL, Charset);
}

void TMySQLConnection::CheckNoBackslashEscapesMode() {
  FNeedBackslashes = true;
  if (FConnected && FMySQLAPI != nullptr && FMySQL != nullptr)
    FNeedBackslashes =
        (FMySQLAPI->_mysql_server_status(FMySQL) & SERVER_STATUS_NO_BACKSLASH_ESCAPES) == 0;
}

void TMySQLConnection::RealQuery(const std::string& SQL) {
  Check(FMySQLAPI->mysql_real_query(FMySQL, SQL.data(), static_cast<uint32_t>(SQL.size())));
}

void TMySQLConnection::Ping() {
  FMySQLAPI->SetTimeout(FMySQL, FConnectionTimeout);
  Check(FMySQLAPI->mysql_ping(FMySQL));
}

bool TMySQLConnection::CheckIsValid() {
  FIsValid = FMySQLAPI != nullptr && FMySQL != nullptr && FMySQLAPI->mysql_ping(FMySQL) == 0 &&
             FMySQLAPI->mysql_ping(FMySQL) == 0;
  return FIsValid;
}

void TMySQLConnection::SetIsolationLevel(TNxIsolationLevel Value) {
  if (FConnected) {
    const char16_t* sql;
    switch (Value) {
      case ilReadCommitted:
        sql = u"SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED";
        break;
      case ilReadUnCommitted:
        sql = u"SET SESSION TRANSACTION ISOLATION LEVEL READ UNCOMMITTED";
        break;
      case ilRepeatableRead:
        sql = u"SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ";
        break;
      case ilIsolated:
        sql = u"SET SESSION TRANSACTION ISOLATION LEVEL SERIALIZABLE";
        break;
      default:
        throw Exception(SUnsupportedIsolationLevel);
    }
    ExecuteSQL(sql);
  }
  FIsolationLevel = Value;
}

void TMySQLConnection::SetDatabase(const std::u16string& Value) {
  if (Value == FDatabase) return;
  FDatabase = Value;
  if (FConnected && !Value.empty()) Check(FMySQLAPI->mysql_select_db(FMySQL, Value));
}

void TMySQLConnection::Assign(const TNxConnection& Source) {
  TNxConnection::Assign(Source);
  const auto* src = dynamic_cast<const TMySQLConnection*>(&Source);
  if (src == nullptr) return;
  FDatabase = src->FDatabase;
  FPort = src->FPort;
  FCompress = src->FCompress;
  FUseUnicode = src->FUseUnicode;
  FCharset = src->FCharset;
  FUsedCharset = src->FUsedCharset;
  FIsUtf8 = src->FIsUtf8;
  FConnectionTimeout = src->FConnectionTimeout;
  FProtocol = src->FProtocol;
  FOptimizedBigInt = src->FOptimizedBigInt;
  FNullForZeroNativeDate = src->FNullForZeroNativeDate;
  FEmbedded = src->FEmbedded;
  FDirect = src->FDirect;
  FIPVersion = src->FIPVersion;
  FCheckPrecision = src->FCheckPrecision;
  FCheckBackslashes = src->FCheckBackslashes;
  FInteractive = src->FInteractive;
  FEmbParams.SetText(src->FEmbParams.Text());
  FMySQLAPI = src->FMySQLAPI;
}

void TMySQLConnection::AssignConnect(TNxConnection* Source) {
  if (Source == this) return;
  Disconnect();
  auto* src = dynamic_cast<TMySQLConnection*>(Source);
  if (src == nullptr) return;
  Assign(*src);
  FMySQL = src->FMySQL;
  GetInternalTransaction()->AssignConnect(src->GetInternalTransaction());
  FConnected = FMySQL != nullptr;
  FNativeConnection = false;
}

namespace {

// The rows of a record set from its current position, each field's value
// as text (none for null).
std::vector<std::vector<std::optional<std::string>>> RowTexts(TNxRecordSet& Rs) {
  std::vector<std::vector<std::optional<std::string>>> rows;
  std::vector<uint8_t> rec(static_cast<size_t>(Rs.RecordSize()));
  while (true) {
    Rs.GetNextRecord(rec.data());
    if (Rs.Eof()) break;
    std::vector<std::optional<std::string>>& row = rows.emplace_back();
    for (int32_t i = 0; i < Rs.Fields().Count(); ++i) {
      const TFieldDesc* field = Rs.Fields()[i];
      if (Rs.GetNull(field, rec.data())) {
        row.emplace_back();
        continue;
      }
      Variant value;
      Rs.GetFieldAsVariant(field, rec.data(), value);
      row.emplace_back(value.AsString());
    }
  }
  return rows;
}

// The rows of a query run through the connection's record set.
std::vector<std::vector<std::optional<std::string>>> QueryRows(TMySQLConnection& Connection,
                                                                const std::u16string& SQL) {
  std::unique_ptr<TNxRecordSet> rs = Connection.OpenRecordSet(SQL);
  if (!rs) return {};
  std::vector<std::vector<std::optional<std::string>>> rows;
  try {
    rows = RowTexts(*rs);
  } catch (...) {
    rs.reset();
    throw;
  }
  Connection.ReleaseRecordSet(rs);
  return rows;
}

}  // namespace

std::string TMySQLConnection::GetSQLMode() {
  const auto rows = QueryRows(*this, u"SELECT @@session.sql_mode");
  if (rows.empty() || rows[0].empty() || !rows[0][0]) return std::string();
  return *rows[0][0];
}

TMySqlSession* TMySQLConnection::BulkSession() {
  if (FMySQLAPI != &MyAPIDirect() || FMySQL == nullptr) return nullptr;
  auto* session = static_cast<TMySqlSession*>(FMySQL);
  if (!session->HasBulkExecution()) return nullptr;
  if (session->FMaxAllowedPacket == 0) {
    const auto rows = QueryRows(*this, u"SELECT @@session.max_allowed_packet");
    int64_t value = 0;
    if (!rows.empty() && !rows[0].empty() && rows[0][0]) {
      const std::string& text = *rows[0][0];
      std::from_chars(text.data(), text.data() + text.size(), value);
    }
    if (value <= 0) return nullptr;
    session->FMaxAllowedPacket = value;
  }
  return session;
}

void TMySQLConnection::CheckSQLMode() {
  CheckNoBackslashEscapesMode();
  if (FCheckBackslashes && FNeedBackslashes &&
      UpperCase(AnsiToUnicode(GetSQLMode())).find(u"NO_BACKSLASH_ESCAPES") != std::u16string::npos)
    FNeedBackslashes = false;
}

// ---------------------------------------------------------------------------
// The session's character sets after the application's own statements
// ---------------------------------------------------------------------------

namespace {

// A character-set name as compared: lower case, "utf8mb3" as "utf8".
std::string CharsetKey(std::string_view Name) {
  std::string key = LowerCase(Name);
  if (key == "utf8mb3") key = "utf8";
  return key;
}

// The statement's first word (after blanks and comments) is SET. The body
// of an executable comment ("/*!", "/*M!", with its version) counts as the
// statement's text, as the server may run it.
bool BeginsWithSet(std::u16string_view SQL) {
  size_t i = 0;
  const size_t n = SQL.size();
  while (i < n) {
    const char16_t c = SQL[i];
    if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
      ++i;
    } else if (c == u'/' && i + 2 < n && SQL[i + 1] == u'*' &&
               (SQL[i + 2] == u'!' || (SQL[i + 2] == u'M' && i + 3 < n && SQL[i + 3] == u'!'))) {
      i += SQL[i + 2] == u'!' ? 3 : 4;
      while (i < n && SQL[i] >= u'0' && SQL[i] <= u'9') ++i;
    } else if (c == u'/' && i + 1 < n && SQL[i + 1] == u'*') {
      const size_t end = SQL.find(u"*/", i + 2);
      if (end == std::u16string_view::npos) return false;
      i = end + 2;
    } else if (c == u'#' || (c == u'-' && i + 2 < n && SQL[i + 1] == u'-' &&
                             (SQL[i + 2] == u' ' || SQL[i + 2] == u'\t'))) {
      const size_t end = SQL.find(u'\n', i);
      if (end == std::u16string_view::npos) return false;
      i = end + 1;
    } else {
      break;
    }
  }
  if (n - i < 3) return false;
  auto upper = [](char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
  };
  if (upper(SQL[i]) != u'S' || upper(SQL[i + 1]) != u'E' || upper(SQL[i + 2]) != u'T') return false;
  if (n - i == 3) return true;
  const char16_t next = SQL[i + 3];
  return !((next >= u'a' && next <= u'z') || (next >= u'A' && next <= u'Z') ||
           (next >= u'0' && next <= u'9') || next == u'_' || next == u'$' || next >= 0x80);
}

}  // namespace

void TMySQLConnection::SyncSessionCharset(std::u16string_view SQL, bool HasResult) {
  if (!FSessionCharsetKnown || FMySQLAPI == nullptr || FMySQL == nullptr) return;
  std::string client, results;
  if (FMySQLAPI->_mysql_session_charset(FMySQL, client)) {
    // SET NAMES and SET CHARACTER SET change both; a server that reports
    // only the client's set is taken to return results in it as well.
    if (!FMySQLAPI->_mysql_session_results_charset(FMySQL, results)) results = client;
  } else {
    if (HasResult || !BeginsWithSet(SQL)) return;
    // The names are read as the bytes of the row: no column description
    // of the old sets measures them.
    TMySQLCommand query;
    query.SetConnection(this);
    query.SetSQL(SSessionCharsets);
    query.SetRequestResultset(true);
    query.Execute();
    bool read = false;
    if (PMYSQL_RES res = query.SQLResult();
        res != nullptr && FMySQLAPI->mysql_num_fields(res) >= 2) {
      if (PMYSQL_ROW row = FMySQLAPI->mysql_fetch_row(res);
          row != nullptr && !FMySQLAPI->_mysql_fetch_value_is_null(row, 0)) {
        client = FMySQLAPI->_mysql_fetch_value_str(row, 0);
        if (!FMySQLAPI->_mysql_fetch_value_is_null(row, 1))
          results = FMySQLAPI->_mysql_fetch_value_str(row, 1);
        read = true;
      }
    }
    query.Close();
    if (!read) return;
  }
  if (client == FSessionClientCharset && results == FSessionResultsCharset) return;
  ApplySessionCharset(client, results);
}

void TMySQLConnection::ApplySessionCharset(const std::string& Client, const std::string& Results) {
  FSessionClientCharset = Client;
  FSessionResultsCharset = Results;
  const std::string used = CharsetKey(FUsedCharset);
  const std::string client = CharsetKey(Client), results = CharsetKey(Results);
  FIsUtf8 = IsUtf8Charset(FUsedCharset);
  FDBCharLength = static_cast<uint16_t>(GetCharSetWidth(FUsedCharset));
  if (client == used && results == used) {
    // The set chosen at connect again: everything as it says.
    FSessionTextCodePage = 0;
    FSessionResultsCodePage = 0;
    return;
  }
  // A set without a code page here leaves its side as the connection's
  // settings say; results of no set (NULL) come in their columns' sets.
  FSessionTextCodePage = client == used ? 0 : GetCharSetCodePage(client);
  FSessionResultsCodePage = results == used ? 0 : GetCharSetCodePage(results);
  if (FSessionTextCodePage != 0) FIsUtf8 = FSessionTextCodePage == CP_UTF8;
  if (FSessionResultsCodePage != 0) FDBCharLength = static_cast<uint16_t>(GetCharSetWidth(results));
}

std::unique_ptr<TMyErrors> TMySQLConnection::RequestWarnings() {
  // SHOW WARNINGS keeps the warnings it reports: asking again after it
  // would never end.
  struct TQuiet {
    TMyWarningEvent& Handler;
    TMyWarningEvent Kept;
    ~TQuiet() { Handler = std::move(Kept); }
  } quiet{FOnWarning, std::move(FOnWarning)};
  FOnWarning = nullptr;
  std::unique_ptr<TMyErrors> list;
  for (const auto& row : QueryRows(*this, u"SHOW WARNINGS")) {
    if (row.size() < 3 || !row[2]) continue;
    const std::string level = row[0] ? *row[0] : "Warning";
    const std::string code = row[1] ? *row[1] : "0";
    if (!list) list = std::make_unique<TMyErrors>();
    list->Add(std::make_unique<EMyError>(StrToIntDef(AnsiToUnicode(code), 0), *row[2], level));
  }
  return list;
}

// ---------------------------------------------------------------------------
// Embedded-server arguments
// ---------------------------------------------------------------------------

void TMySQLConnection::SetEmbParams(const std::string& Value) {
  FEmbParams.SetText(TrimText(Value));
  for (const char* name :
       {"--basedir", "--datadir", "--character-sets-dir", "--tmpdir", "--log-bin", "--log-bin-index"}) {
    std::string value = FEmbParams.Values(name);
    if (value.empty()) continue;
    // A leading backslash names the current drive's root on Windows; a
    // leading "/" is an absolute path here and stays.
    if (value[0] == '\\') value.erase(0, 1);
    for (char& c : value)
      if (c == '\\') c = '/';
    FEmbParams.SetValues(name, value);
  }
}

// ---------------------------------------------------------------------------
// Property ids
// ---------------------------------------------------------------------------

bool TMySQLConnection::SetProp(int32_t Prop, const Variant& Value) {
  switch (Prop) {
    case prConnectionTimeout:
      FConnectionTimeout = Value.AsInteger();
      if (FConnected) FMySQLAPI->SetTimeout(FMySQL, FConnectionTimeout);
      break;
    case prDatabase:
      SetDatabase(Value.AsUString());
      break;
    case prPort:
      FPort = Value.AsInteger();
      break;
    case prIPVersion:
      FIPVersion = static_cast<TIPVersion>(Value.AsInteger());
      break;
    case prUseUnicode:
      if (Value.AsBoolean() != FUseUnicode) {
        FUseUnicode = Value.AsBoolean();
        if (FConnected) TryToApplyCharset();
      }
      break;
    case prCompress:
      FCompress = Value.AsBoolean();
      break;
    case prCharset: {
      std::string charset = LowerCase(Value.AsString());
      CheckCharsetName(charset);
      if (charset != FCharset) {
        FCharset = charset;
        if (FConnected && !FUseUnicode) TryToApplyCharset();
      }
      break;
    }
    case prProtocol: {
      int32_t v = Value.AsInteger();
      if (v < mpDefault || v > mpSSLHttp) throw Exception(Format(SInvalidPropValue, v, Prop));
      FProtocol = static_cast<TMyProtocol>(v);
      break;
    }
    case prEmbParams:
      SetEmbParams(Value.AsString());
      break;
    case prEmbedded:
      FEmbedded = Value.AsBoolean();
      SetMySQLAPI();
      break;
    case prDirect:
      FDirect = Value.AsBoolean();
      SetMySQLAPI();
      break;
    case prCheckPrecision:
      FCheckPrecision = Value.AsBoolean();
      break;
    case prOptimizedBigInt:
      FOptimizedBigInt = Value.AsBoolean();
      break;
    case prCheckBackslashes:
      if (Value.AsBoolean() != FCheckBackslashes) {
        FCheckBackslashes = Value.AsBoolean();
        if (FConnected) CheckSQLMode();
      }
      break;
    case prNullForZeroNativeDate:
      FNullForZeroNativeDate = Value.AsBoolean();
      break;
    case prInteractive:
      FInteractive = Value.AsBoolean();
      break;
    case prSecureAuth:
      FSecureAuth = Value.AsBoolean();
      break;
    case prGetServerPublicKey:
      FGetServerPublicKey = Value.AsBoolean();
      break;
    case prServerPublicKey:
      FServerPublicKey = Value.AsString();
      break;
    case prEnableClearTextPlugin:
      FEnableClearTextPlugin = Value.AsBoolean();
      break;
    default:
      return TNxConnection::SetProp(Prop, Value);
  }
  return true;
}

bool TMySQLConnection::GetProp(int32_t Prop, Variant& Value) {
  switch (Prop) {
    case prConnectionTimeout:
      Value = FConnectionTimeout;
      break;
    case prDatabase:
      Value = FDatabase;
      break;
    case prPort:
      Value = FPort;
      break;
    case prIPVersion:
      Value = static_cast<int32_t>(FIPVersion);
      break;
    case prUseUnicode:
      Value = FUseUnicode;
      break;
    case prCompress:
      Value = FCompress;
      break;
    case prCharset:
      Value = AnsiToUnicode(FCharset);
      break;
    case prProtocol:
      Value = static_cast<int32_t>(FProtocol);
      break;
    case prEmbedded:
      Value = FEmbedded;
      break;
    case prDirect:
      Value = FDirect;
      break;
    case prCheckBackslashes:
      Value = FCheckBackslashes;
      break;
    case prInteractive:
      Value = FInteractive;
      break;
    case prSecureAuth:
      Value = FSecureAuth;
      break;
    case prGetServerPublicKey:
      Value = FGetServerPublicKey;
      break;
    case prServerPublicKey:
      Value = AnsiToUnicode(FServerPublicKey);
      break;
    case prEnableClearTextPlugin:
      Value = FEnableClearTextPlugin;
      break;
    case prNeedBackslashes:
      CheckNoBackslashEscapesMode();
      Value = FNeedBackslashes;
      break;
    case prLastInsertId:
      Value = FMySQLAPI != nullptr && FMySQL != nullptr ? FMySQLAPI->mysql_insert_id(FMySQL)
                                                        : int64_t{0};
      break;
    default:
      return TNxConnection::GetProp(Prop, Value);
  }
  return true;
}

}  // namespace nx
