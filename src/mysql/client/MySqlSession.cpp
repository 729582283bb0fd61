// The Direct session: transport, handshake, commands and their replies.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "mysql/client/MySqlErrors.h"
#include "mysql/client/MySqlResultSet.h"
#include "mysql/client/MySqlSession.h"
#include "mysql/client/MySqlStmt.h"
#include "mysql/client/MySqlVioPipe.h"
#include "transport/NxVioTcp.h"
#include "transport/NxVioTcpSSL.h"

namespace nx {

namespace {

// The "can't connect" port argument of the vendor's message.
constexpr int64_t ConnectErrorCode = 10061;
// Chunks of a local file: the row buffer less 16, rounded up to 4 KiB.
constexpr int32_t FileChunkSize = ((MyRowBufferSize - 16 + 4095) / 4096) * 4096;

// A descriptor closed when it goes out of scope.
struct TFileHandle {
  int Fd;
  ~TFileHandle() {
    if (Fd >= 0) ::close(Fd);
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Life
// ---------------------------------------------------------------------------

TMySqlSession::TMySqlSession() : net(std::make_unique<TMySqlNet>()) {
#ifdef _WIN32
  FNTLMAuth = std::make_unique<TNxNTLMAuth>();
#endif
}

TMySqlSession::~TMySqlSession() {
  for (TMySqlStmt* stmt : std::exchange(FStmts, {})) stmt->Detach();
}

bool TMySqlSession::IsPeerVerified() const noexcept {
  // The TLS transports check the server's chain (and its name) only
  // against a CA given to them.
  return IsSecure() && FSSLOptions != nullptr && !FSSLOptions->CA.empty() &&
         !FSSLOptions->IgnoreServerCertificateValidity;
}

bool TMySqlSession::IsProtocol41() const noexcept {
  return (serverCapabilities & FClientFlag & CLIENT_PROTOCOL_41) != 0;
}

bool TMySqlSession::IsSessionTracked() const noexcept {
  return (serverCapabilities & FClientFlag & CLIENT_SESSION_TRACK) != 0;
}

// ---------------------------------------------------------------------------
// Connect
// ---------------------------------------------------------------------------

void TMySqlSession::OpenTransport(const std::string& UnixSocket) {
  std::unique_ptr<TNxVio> vio;
  if (FIOHandler != nullptr && FSSLOptions != nullptr && FSSLOptions->Enabled) {
    vio = std::make_unique<TNxVioHandler>(host, port, FIOHandler, FHttpOptions, FProxyOptions,
                                          FSSLOptions, FSSHOptions, FIPVersion);
    hostInfo = host + SVia + FIOHandler->ClassName();
  } else if (protocolType == MYSQL_PROTOCOL_SSL) {
    const TSSLOptions none;
    const TSSLOptions& o = FSSLOptions != nullptr ? *FSSLOptions : none;
    std::unique_ptr<TNxVioTcpSSL> ssl;
    try {
      ssl = std::make_unique<TNxVioTcpSSL>(host, port, o.Key, o.Cert, o.CA, std::string(), o.Cipher,
                                           FIPVersion);
    } catch (const Exception& e) {
      // No TLS library: the connection cannot be secured.
      throw EMySqlException(CR_SSL_CONNECTION_ERROR, e.Message());
    }
    ssl->SetIgnoreServerCertificateConstraints(o.IgnoreServerCertificateConstraints);
    vio = std::move(ssl);
    hostInfo = host + SViaSSL;
#ifdef _WIN32
  } else if (protocolType == MYSQL_PROTOCOL_PIPE) {
    vio = std::make_unique<TMySqlVioPipe>(host, port, UnixSocket);
    hostInfo = host + SViaPipes;
#endif
  } else if (protocolType == MYSQL_PROTOCOL_DEFAULT || protocolType == MYSQL_PROTOCOL_TCP) {
    vio = std::make_unique<TNxVioTcp>(FProxyOptions, std::string(), host, port, FIPVersion);
    hostInfo = host + SViaTCP;
  } else if (net->GetVio() == nullptr) {
    throw EMySqlException(CR_WRONG_PROTOCOL);
  }
  (void)UnixSocket;
  if (vio) net->SetVio(std::move(vio));

  TNxVio& v = *net->GetVio();
  v.SetTimeout(connectTimeout);
  const bool handler = dynamic_cast<TNxVioHandler*>(&v) != nullptr;
  try {
    v.Connect();
  } catch (const EMySqlException&) {
    throw;
  } catch (const Exception&) {
    if (handler) throw;
    throw EMySqlException(CR_CONN_HOST_ERROR, {host, ConnectErrorCode}, v.LastError());
  }
}

namespace {

// Whether bytes wait on a socket right now.
bool PlainBytesWaiting(intptr_t Socket) {
  uint8_t b;
  ssize_t n;
  do {
    n = recv(static_cast<int>(Socket), &b, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

}  // namespace

void TMySqlSession::SwithchToSSLIfNeed(const TBytes& Head) {
  if ((FClientFlag & CLIENT_SSL) == 0) return;
  net->WriteBytes(Head);
  net->Send();
  TNxVio* v = net->GetVio();
  // A server speaks first only after the handshake: plain bytes read ahead
  // with the greeting, or waiting now (an injected OK or error), are never
  // taken for TLS data.
  if (v != nullptr && v->BufferedCount() > 0)
    throw EMySqlException(CR_SSL_CONNECTION_ERROR, std::string(SDataBeforeTlsHandshake));
  try {
    if (auto* h = dynamic_cast<TNxVioHandler*>(v)) {
      h->SetIsSecure(true);
    } else if (auto* s = dynamic_cast<TNxVioTcpSSL*>(v)) {
      if (PlainBytesWaiting(s->GetSocket()))
        throw EMySqlException(CR_SSL_CONNECTION_ERROR, std::string(SDataBeforeTlsHandshake));
      s->SetisSecure(true);
    } else {
      // A transport without TLS: never go on in plain text.
      throw EMySqlException(CR_SSL_CONNECTION_ERROR);
    }
  } catch (const EMySqlException&) {
    throw;
  } catch (const Exception& e) {
    throw EMySqlException(CR_SSL_CONNECTION_ERROR, e.Message());
  }
}

void TMySqlSession::Connect(const std::string& AHost, const std::string& AUser,
                            const std::string& APasswd, const std::string& ADb, int32_t APort,
                            const std::string& AUnixSocket, uint32_t AClientFlag) {
  const std::string newHost = AHost.empty() ? host : AHost;
  const std::string newUser = AUser.empty() ? user : AUser;
  const std::string newPassword = APasswd.empty() ? password : APasswd;
  const std::string db = ADb.empty() ? database : ADb;
  int32_t newPort = APort != 0 ? APort : port;
  if (newPort == 0) newPort = MyDefaultPort;
  user = newUser;
  password = newPassword;
  host = newHost.empty() ? std::string(SDefaultHost) : newHost;
  port = newPort;
  serverStatus = SERVER_STATUS_AUTOCOMMIT;
  status = msReady;
  fields.clear();
  fieldCount = 0;
  FClientCharset.clear();
  FClientCharsetReported = false;
  FHandshakeCollation = 0;
  FHandshakeCharset.clear();
  FTrackReplyPending = false;
  FResultsCharset.clear();
  FResultsCharsetReported = false;
  FClientExtFlag = 0;
  FMaxAllowedPacket = 0;
  try {
    net->FCompress = false;
    OpenTransport(AUnixSocket);
    net->FSkipUTF8Check = true;
    net->NewCommand();

    // The greeting.
    net->ReceiveRow();
    const TMyGreeting g = DecodeGreeting(net->GetRow());
    serverVersion = g.ServerVersion;
    threadId = static_cast<int32_t>(g.ThreadId);
    std::memcpy(FScrambleBuff, g.Scramble, sizeof FScrambleBuff);
    serverCapabilities = g.ServerCapabilities;
    serverExtCapabilities = g.ExtendedCapabilities;
    FServerLanguage = g.ServerLanguage;
    if (g.HasStatus) serverStatus = g.ServerStatus;
    if (g.HasAuthPluginName) FAuthPluginName = g.AuthPluginName;

    // Capabilities. TLS that was asked for is never given up.
    const bool sslProtocol = protocolType == MYSQL_PROTOCOL_SSL;
    const bool sslWanted = sslProtocol || ((AClientFlag | FClientFlag) & CLIENT_SSL) != 0;
    uint32_t flags = ClientFlags(AClientFlag, FClientFlag, serverCapabilities, sslProtocol,
                                 FLocalInfile);
    if (!sslWanted) flags &= ~CLIENT_SSL;
    // Session-state reports tell the session's character set after any
    // change, wherever the server offers them.
    flags &= ~CLIENT_SESSION_TRACK;
    if (serverCapabilities & CLIENT_SESSION_TRACK) flags |= CLIENT_SESSION_TRACK;
    if (sslWanted && (serverCapabilities & CLIENT_SSL) == 0)
      throw EMySqlException(CR_SSL_CONNECTION_ERROR);
    FClientFlag = flags;
    FClientExtFlag = (flags & (CLIENT_PROTOCOL_41 | CLIENT_LONG_PASSWORD)) == CLIENT_PROTOCOL_41
                         ? serverExtCapabilities & MyExtendedRequested
                         : 0;

    // The handshake response, after the switch to TLS. Its collation
    // number sets the session's character set at login.
    std::string handshakeCharset = charset;
    if (FUtf8AsMb4 && charset == "utf8") {
      try {
        if (HasUtf8mb4(DecodeVersion(serverVersion))) handshakeCharset = "utf8mb4";
      } catch (const Exception&) {
        // A version without numbers: the set stays as announced.
      }
    }
    const int32_t charsetId = GetCharSetID(handshakeCharset);
    const TBytes head = HandshakeResponseHead(flags, charsetId, FClientExtFlag);
    if (flags & CLIENT_PROTOCOL_41) {
      FHandshakeCollation = static_cast<uint8_t>(charsetId != 0 ? charsetId : 8);
      if (charsetId != 0) FHandshakeCharset = handshakeCharset;
    }
    net->Clear();
    SwithchToSSLIfNeed(head);
    net->FSkipUTF8Check = false;
    net->WriteBytes(head);
    net->WriteString(std::string_view(user));
    WriteAuthData();
    if (serverCapabilities & CLIENT_CONNECT_WITH_DB) {
      net->WriteString(std::string_view(db));
      database = db;
    }
    if ((serverCapabilities & CLIENT_PLUGIN_AUTH) && !FAuthPluginName.empty())
      net->WriteString(std::string_view(FAuthPluginName));
    net->Send();

    Authenticate(password);
    net->FCompress = (flags & CLIENT_COMPRESS) != 0;
  } catch (const ArgumentException&) {
    // A reply too short for what it announces.
    net->Close();
    throw EMySqlException(CR_MALFORMED_PACKET);
  } catch (...) {
    net->Close();
    throw;
  }
}

bool TMySqlSession::AdoptHandshakeCharset(std::string_view Charset) {
  if (Charset.empty() || Charset != FHandshakeCharset || FServerLanguage != FHandshakeCollation)
    return false;
  try {
    if (!SetNamesGivesTableCollation(DecodeVersion(serverVersion))) return false;
  } catch (const Exception&) {
    return false;
  }
  // Without session-state reports the set stays unknown, as after a SET
  // NAMES whose answer reports nothing.
  if (!IsSessionTracked()) return true;
  FClientCharset = std::string(Charset);
  FClientCharsetReported = true;
  // Nothing can wait on the connection yet: the statement goes straight out.
  net->NewCommand();
  net->WriteByte(static_cast<uint8_t>(scQuery));
  net->WriteOrSendBytes(STrackClientCharsetAtLogin, 0,
                        static_cast<int32_t>(std::strlen(STrackClientCharsetAtLogin)));
  net->Send();
  FTrackReplyPending = true;
  return true;
}

void TMySqlSession::ReadTrackReply() {
  FTrackReplyPending = false;
  try {
    net->ReceiveRow();
    TMyPacketReader r(net->GetRow());
    if (r.ReadFieldLength() != 0) throw EMySqlException(CR_MALFORMED_PACKET);
    const TMyOkPacket ok = DecodeOkPacket(r, IsProtocol41(),
                                          (serverCapabilities & CLIENT_TRANSACTIONS) != 0,
                                          IsSessionTracked());
    for (const auto& [name, value] : ok.SystemVariables)
      if (LowerCase(name) == "character_set_client") FClientCharset = value;
    serverStatus = ok.ServerStatus;
  } catch (const ArgumentException&) {
    net->Close();
    throw EMySqlException(CR_MALFORMED_PACKET);
  } catch (const EMySqlException& e) {
    if (e.IsServerError()) {
      // Later changes may go unreported: values are escaped in the form
      // that is right in every set.
      FClientCharsetReported = false;
      return;
    }
    if (e.ErrorCode() == CR_MALFORMED_PACKET) net->Close();
    throw;
  }
}

void TMySqlSession::Close() {
  if (FIsClosed) return;
  FIsClosed = true;
  status = msReady;
  // Results still unread are dropped with the connection.
  serverStatus &= ~MyMoreResultsFlags;
  try {
    if (net->GetVio() != nullptr && net->GetVio()->GetConnected())
      SimpleCommand(scQuit, nullptr, 0, true);
  } catch (const Exception&) {
    // The connection is dropped anyway.
  }
  net->Close();
}

// ---------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------

void TMySqlSession::WriteCommand(TServerCommand Command) {
  // Until every result of the last command has been read, the next reply
  // would be read from them.
  if (status != msReady || (serverStatus & MyMoreResultsFlags) != 0)
    throw EMySqlException(CR_COMMANDS_OUT_OF_SYNC);
  if (FTrackReplyPending && Command == scQuit) {
    // Its reply is dropped with the connection; the bytes waiting are not
    // the server's end.
    FTrackReplyPending = false;
  } else {
    if (FTrackReplyPending) ReadTrackReply();
    CheckServerClosed();
  }
  FPendingStmt = nullptr;
  FLastCommand = Command;
  info.clear();
  affectedRows = 0;
  net->NewCommand();
  net->WriteByte(static_cast<uint8_t>(Command));
}

namespace {

// Whether what waits on a plain, uncompressed TCP connection at rest shows
// the server's end: the end of the stream, a failure, or an error packet
// (the server's last word before it closes). Other bytes are left for the
// next reply to meet; nothing waiting is the usual answer, found by the
// same one call.
bool PlainStreamClosed(intptr_t Socket) {
  uint8_t head[5];
  ssize_t n;
  do {
    n = recv(static_cast<int>(Socket), head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
  return n == 0 || (n == static_cast<ssize_t>(sizeof head) && head[4] == 0xFF);
}

}  // namespace

void TMySqlSession::CheckServerClosed() {
  TNxVio* vio = net->GetVio();
  if (vio == nullptr || (serverStatus & MyMoreResultsFlags) != 0) return;
  bool closed;
  try {
    // Over TLS or compression the bytes do not show packets: anything
    // waiting at rest ends the session.
    auto* tcp = dynamic_cast<TNxVioTcp*>(vio);
    if (tcp != nullptr && !IsSecure() && (FClientFlag & CLIENT_COMPRESS) == 0)
      closed = PlainStreamClosed(tcp->GetSocket());
    else
      closed = vio->WaitForData(0);
  } catch (const Exception&) {
    closed = true;
  }
  if (!closed) return;
  net->Close();
  throw EMySqlException(CR_SERVER_GONE_ERROR);
}

void TMySqlSession::SimpleCommand(TServerCommand Command, const void* Arg, int32_t Length,
                                  bool SkipCheck) {
  TNxVio* vio = net->GetVio();
  if (vio == nullptr) throw EMySqlException(CR_SERVER_GONE_ERROR);
  vio->SetReceiveTimeout(commandTimeout);
  WriteCommand(Command);
  if (Command == scQuery) {
    FLocalInfileNames.clear();
    if (FLocalInfile && Length > 0)
      FLocalInfileNames =
          LocalInfileNames(std::string_view(static_cast<const char*>(Arg), static_cast<size_t>(Length)),
                           (serverStatus & MyStatusNoBackslashEscapes) != 0);
  }
  if (Length > 0) net->WriteOrSendBytes(Arg, 0, Length);
  net->Send();
  if (!SkipCheck) net->ReceiveRow();
}

void TMySqlSession::ReadQueryResult() {
  try {
    DoReadQueryResult();
  } catch (...) {
    EndRepliesOnError();
    throw;
  }
}

void TMySqlSession::EndRepliesOnError() noexcept {
  // An error reply carries no status: it ends the replies of the command,
  // and every other flag stays as the last OK or end-of-data packet set it
  // (among them the backslash mode that the escaping of values follows).
  serverStatus &= ~MyMoreResultsFlags;
}

void TMySqlSession::DoReadQueryResult() {
  net->ReceiveRow();
  try {
    for (;;) {
      TMyPacketReader r(net->GetRow());
      const int64_t count = r.ReadFieldLength();
      if (count == 0) {
        fieldCount = 0;
        const TMyOkPacket ok = DecodeOkPacket(r, IsProtocol41(),
                                              (serverCapabilities & CLIENT_TRANSACTIONS) != 0,
                                              IsSessionTracked());
        for (const auto& [name, value] : ok.SystemVariables) {
          const std::string variable = LowerCase(name);
          if (variable == "character_set_client") {
            FClientCharset = value;
            FClientCharsetReported = true;
          } else if (variable == "character_set_results") {
            FResultsCharset = value;
            FResultsCharsetReported = true;
          }
        }
        affectedRows = ok.AffectedRows;
        insertId = ok.InsertId;
        serverStatus = ok.ServerStatus;
        warningCount = ok.WarningCount;
        info = ok.Info;
        return;
      }
      if (count == MyNullLength) {
        // A request for a local file; the server's reply follows it.
        const std::string name = r.ReadString();
        if (FLocalInfile && FLocalInfileNames.count(name) != 0) {
          SendFileToServer(name);
          continue;
        }
        RefuseLocalFile();
      }
      if (count > MyMaxFieldCount) throw EMySqlException(CR_MALFORMED_PACKET);
      fieldCount = static_cast<int32_t>(count);
      if (!r.Eof()) extraInfo = r.ReadFieldLength();
      TMySqlResultSet rs(this, TMySqlFieldInfos(), fieldCount);
      rs.ReadFieldsInfo(fields, fieldCount);
      // The layout of the rows to come, for those read away unused.
      FRowTypes.resize(fields.size());
      for (size_t i = 0; i < fields.size(); ++i) FRowTypes[i] = fields[i].MyType;
      FBinaryRows = FLastCommand == scExecute;
      status = msGetResult;
      warningCount = 0;
      return;
    }
  } catch (const ArgumentException&) {
    // A reply that cannot be read leaves the stream out of step.
    net->Close();
    throw EMySqlException(CR_MALFORMED_PACKET);
  } catch (const EMySqlException& e) {
    if (e.ErrorCode() == CR_MALFORMED_PACKET) net->Close();
    throw;
  }
}

void TMySqlSession::RefuseLocalFile() {
  // An empty file ends the request; whatever the server answers, the
  // statement failed for the caller.
  net->Clear();
  net->SendEmpty();
  bool keep = false;
  try {
    net->ReceiveRow();
    TMyPacketReader r(net->GetRow());
    if (r.ReadFieldLength() == 0) {
      const TMyOkPacket ok =
          DecodeOkPacket(r, IsProtocol41(), (serverCapabilities & CLIENT_TRANSACTIONS) != 0);
      serverStatus = ok.ServerStatus;
      warningCount = ok.WarningCount;
      // Further results would meet the next command: only a finished reply
      // leaves the session usable.
      keep = (ok.ServerStatus & MyMoreResultsFlags) == 0;
    }
  } catch (const EMySqlException& e) {
    // The server's own error ends the statement; the session stays.
    keep = e.IsServerError();
  } catch (const Exception&) {
  }
  if (!keep) net->Close();
  fieldCount = 0;
  affectedRows = 0;
  throw EMySqlException(CR_LOAD_DATA_LOCAL_INFILE_REJECTED,
                        std::string(SLoadDataLocalInfileRejected));
}

void TMySqlSession::SendFileToServer(const std::string& FileName) {
  net->Clear();
  std::exception_ptr fileError;
  try {
    TFileHandle f{::open(FileName.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.Fd < 0) RaiseLastOSError();
    TBytes chunk(static_cast<size_t>(FileChunkSize));
    for (;;) {
      const ssize_t n = ::read(f.Fd, chunk.data(), chunk.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        RaiseLastOSError();
      }
      if (n == 0) break;
      net->WriteBytes(chunk.data(), 0, static_cast<int32_t>(n));
      net->Send();
    }
  } catch (const Exception&) {
    fileError = std::current_exception();
  }
  net->Clear();
  net->SendEmpty();
  net->ReceiveRow();
  if (fileError) std::rethrow_exception(fileError);
}

void TMySqlSession::FreeQuery() {
  // Rows still pending are read away whatever the last call stored as its
  // error (a call refused meanwhile leaves them in the stream).
  if (status == msReady) return;
  // Each row is checked as a fetch would decode it: a reply is read the same
  // way whether or not anyone looks at its rows.
  TMySqlBinds scratch(0);
  try {
    for (;;) {
      net->ReceiveRow();
      const std::span<const uint8_t> row = net->GetRow();
      if (IsEofPacket(row)) {
        // The end of the rows tells whether further results follow.
        if (row.size() >= 5) {
          warningCount = row[1] | (row[2] << 8);
          serverStatus = row[3] | (row[4] << 8);
        }
        break;
      }
      CheckRow(row, FRowTypes, FBinaryRows, scratch);
    }
  } catch (const EMySqlException& e) {
    status = msReady;
    EndRepliesOnError();
    // The rest of the reply cannot be trusted: the session ends.
    if (e.ErrorCode() == CR_MALFORMED_PACKET) net->Close();
    throw;
  } catch (...) {
    status = msReady;
    EndRepliesOnError();
    throw;
  }
  status = msReady;
}

void TMySqlSession::SkipPendingResults() {
  FreeQuery();
  while ((serverStatus & MyMoreResultsFlags) != 0) {
    ReadQueryResult();
    FreeQuery();
  }
  fields.clear();
  fieldCount = 0;
  FPendingStmt = nullptr;
}

void TMySqlSession::SelectDb(const std::string& Name) {
  SimpleCommand(scInitDb, Name.data(), static_cast<int32_t>(Name.size()), false);
  database = Name;
}

std::string TMySqlSession::Statistics() {
  SimpleCommand(scStatistics, nullptr, 0, false);
  const std::span<const uint8_t> row = net->GetRow();
  return std::string(row.begin(), row.end());
}

void TMySqlSession::Ping() {
  SimpleCommand(scPing, nullptr, 0, false);
}

// ---------------------------------------------------------------------------
// Local files named by a statement
// ---------------------------------------------------------------------------

namespace {

// A string literal that a LOAD DATA ... LOCAL INFILE statement names: its
// place in the text (opening quote to closing quote) and its value.
struct TLoadDataLiteral {
  size_t Begin;
  size_t End;
  std::string Name;
  bool operator==(const TLoadDataLiteral& o) const noexcept {
    return Begin == o.Begin && End == o.End;
  }
};

bool IsWordChar(char c) noexcept {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The MySQL lexer over the bytes of a statement text: blanks and comments
// ("#" and "-- " to the line end, "/*" to "*/") separate tokens; apostrophe
// and double-quote strings and back-quoted identifiers run to their closing
// quote (a doubled quote stays inside; a backslash escapes the next byte
// unless the session is in NO_BACKSLASH_ESCAPES mode); a ";" outside them
// ends a statement. Finds the file-name literal of every statement that
// starts LOAD DATA|XML [LOW_PRIORITY|CONCURRENT] LOCAL INFILE.
std::vector<TLoadDataLiteral> LoadDataLiterals(std::string_view Sql, bool NoBackslashEscapes) {
  std::vector<TLoadDataLiteral> found;
  const size_t n = Sql.size();
  size_t p = 0;
  // The words of the current statement so far, upper case; empty after a
  // ";". A statement is examined only up to its file name.
  std::vector<std::string> words;
  bool examined = false;
  auto pattern = [&]() {
    // LOAD DATA|XML [LOW_PRIORITY|CONCURRENT] LOCAL INFILE
    size_t i = 0;
    if (words.size() < 4 || words[i++] != "LOAD") return false;
    if (words[i] != "DATA" && words[i] != "XML") return false;
    ++i;
    if (words[i] == "LOW_PRIORITY" || words[i] == "CONCURRENT") ++i;
    return words.size() == i + 2 && words[i] == "LOCAL" && words[i + 1] == "INFILE";
  };
  while (p < n) {
    const char c = Sql[p];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
      ++p;
    } else if (c == '#' || (c == '-' && p + 1 < n && Sql[p + 1] == '-' &&
                            (p + 2 == n || static_cast<unsigned char>(Sql[p + 2]) <= ' '))) {
      while (p < n && Sql[p] != '\n') ++p;
    } else if (c == '/' && p + 1 < n && Sql[p + 1] == '*') {
      const size_t close = Sql.find("*/", p + 2);
      p = close == std::string_view::npos ? n : close + 2;
    } else if (c == ';') {
      ++p;
      words.clear();
      examined = false;
    } else if (c == '\'' || c == '"' || c == '`') {
      const size_t begin = p++;
      std::string value;
      bool closed = false;
      while (p < n) {
        const char d = Sql[p++];
        if (d == '\\' && !NoBackslashEscapes && c != '`' && p < n) {
          const char e = Sql[p++];
          switch (e) {
            case '0': value += '\0'; break;
            case 'b': value += '\b'; break;
            case 'n': value += '\n'; break;
            case 'r': value += '\r'; break;
            case 't': value += '\t'; break;
            case 'Z': value += '\x1A'; break;
            case '%': case '_': value += '\\'; value += e; break;
            default: value += e; break;
          }
        } else if (d == c) {
          if (p < n && Sql[p] == c) {
            value += c;
            ++p;
          } else {
            closed = true;
            break;
          }
        } else {
          value += d;
        }
      }
      if (!closed) break;
      if (!examined && c != '`' && pattern())
        found.push_back({begin, p - 1, std::move(value)});
      examined = true;
    } else if (IsWordChar(c)) {
      const size_t begin = p;
      while (p < n && IsWordChar(Sql[p])) ++p;
      if (!examined) {
        std::string w(Sql.substr(begin, p - begin));
        for (char& ch : w) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        words.push_back(std::move(w));
        if (words.size() > 5) examined = true;
      }
    } else {
      // Any other symbol: the statement is no LOAD DATA up to here.
      ++p;
      examined = true;
    }
  }
  return found;
}

}  // namespace

std::set<std::string> LocalInfileNames(std::string_view Sql, bool NoBackslashEscapes) {
  // Only a literal that the statement holds under either escape rule: a
  // text read one way by the server and another way here names nothing.
  const std::vector<TLoadDataLiteral> chosen = LoadDataLiterals(Sql, NoBackslashEscapes);
  const std::vector<TLoadDataLiteral> other = LoadDataLiterals(Sql, !NoBackslashEscapes);
  std::set<std::string> names;
  for (const TLoadDataLiteral& l : chosen)
    if (std::find(other.begin(), other.end(), l) != other.end()) names.insert(l.Name);
  return names;
}

}  // namespace nx
