// The Direct session: transport, handshake, commands and their replies.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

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

void TMySqlSession::SwithchToSSLIfNeed(const TBytes& Head) {
  if ((FClientFlag & CLIENT_SSL) == 0) return;
  net->WriteBytes(Head);
  net->Send();
  TNxVio* v = net->GetVio();
  try {
    if (auto* h = dynamic_cast<TNxVioHandler*>(v)) {
      h->SetIsSecure(true);
    } else if (auto* s = dynamic_cast<TNxVioTcpSSL*>(v)) {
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

    // The handshake response, after the switch to TLS.
    const TBytes head = HandshakeResponseHead(flags, GetCharSetID(charset));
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

void TMySqlSession::Close() {
  if (FIsClosed) return;
  FIsClosed = true;
  status = msReady;
  // Results still unread are dropped with the connection.
  serverStatus &= ~SERVER_MORE_RESULTS_EXISTS;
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
  if (status != msReady || (serverStatus & SERVER_MORE_RESULTS_EXISTS) != 0)
    throw EMySqlException(CR_COMMANDS_OUT_OF_SYNC);
  CheckServerClosed();
  FPendingStmt = nullptr;
  info.clear();
  affectedRows = 0;
  net->NewCommand();
  net->WriteByte(static_cast<uint8_t>(Command));
}

namespace {

// Whether what waits on a plain, uncompressed TCP connection at rest shows
// the server's end: the end of the stream, a failure, or an error packet
// (the server's last word before it closes). Other bytes are left for the
// next reply to meet.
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
  if (vio == nullptr || (serverStatus & SERVER_MORE_RESULTS_EXISTS) != 0) return;
  bool closed;
  try {
    closed = vio->WaitForData(0);
    // Over TLS or compression the bytes do not show packets: anything
    // waiting at rest ends the session.
    auto* tcp = dynamic_cast<TNxVioTcp*>(vio);
    if (closed && tcp != nullptr && !IsSecure() && (FClientFlag & CLIENT_COMPRESS) == 0)
      closed = PlainStreamClosed(tcp->GetSocket());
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
          LocalInfileNames(std::string_view(static_cast<const char*>(Arg), static_cast<size_t>(Length)));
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
  serverStatus &= ~SERVER_MORE_RESULTS_EXISTS;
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
        for (const auto& [name, value] : ok.SystemVariables)
          if (LowerCase(name) == "character_set_client") {
            FClientCharset = value;
            FClientCharsetReported = true;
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
        } else {
          net->Clear();
          net->SendEmpty();
          net->ReceiveRow();
        }
        continue;
      }
      if (count > MyMaxFieldCount) throw EMySqlException(CR_MALFORMED_PACKET);
      fieldCount = static_cast<int32_t>(count);
      if (!r.Eof()) extraInfo = r.ReadFieldLength();
      TMySqlResultSet rs(this, TMySqlFieldInfos(), fieldCount);
      rs.ReadFieldsInfo(fields, fieldCount);
      status = msGetResult;
      warningCount = 0;
      return;
    }
  } catch (const ArgumentException&) {
    throw EMySqlException(CR_MALFORMED_PACKET);
  }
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
  try {
    do {
      net->ReceiveRow();
    } while (!IsEofPacket(net->GetRow()));
  } catch (...) {
    status = msReady;
    throw;
  }
  status = msReady;
}

void TMySqlSession::SkipPendingResults() {
  FreeQuery();
  while ((serverStatus & SERVER_MORE_RESULTS_EXISTS) != 0) {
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

std::set<std::string> LocalInfileNames(std::string_view Sql) {
  std::set<std::string> names;
  auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
  auto word = [&](size_t pos, std::string_view w) {
    if (pos + w.size() > Sql.size()) return false;
    for (size_t i = 0; i < w.size(); ++i)
      if (upper(Sql[pos + i]) != w[i]) return false;
    return true;
  };
  auto blank = [&](size_t pos) {
    return pos < Sql.size() && (Sql[pos] == ' ' || Sql[pos] == '\t' || Sql[pos] == '\r' ||
                                Sql[pos] == '\n');
  };
  auto skipBlanks = [&](size_t pos) {
    while (blank(pos)) ++pos;
    return pos;
  };
  for (size_t i = 0; i < Sql.size(); ++i) {
    if (!word(i, "LOCAL") || (i > 0 && (isalnum(static_cast<unsigned char>(Sql[i - 1])) || Sql[i - 1] == '_')))
      continue;
    size_t p = i + 5;
    if (!blank(p)) continue;
    p = skipBlanks(p);
    if (!word(p, "INFILE") || !blank(p + 6)) continue;
    p = skipBlanks(p + 6);
    if (p >= Sql.size() || (Sql[p] != '\'' && Sql[p] != '"')) continue;
    const char quote = Sql[p++];
    std::string name;
    bool closed = false;
    while (p < Sql.size()) {
      const char c = Sql[p++];
      if (c == '\\' && p < Sql.size()) {
        const char e = Sql[p++];
        switch (e) {
          case '0': name += '\0'; break;
          case 'b': name += '\b'; break;
          case 'n': name += '\n'; break;
          case 'r': name += '\r'; break;
          case 't': name += '\t'; break;
          case 'Z': name += '\x1A'; break;
          case '%': case '_': name += '\\'; name += e; break;
          default: name += e; break;
        }
      } else if (c == quote) {
        if (p < Sql.size() && Sql[p] == quote) {
          name += quote;
          ++p;
        } else {
          closed = true;
          break;
        }
      } else {
        name += c;
      }
    }
    if (closed) names.insert(std::move(name));
    i = p - 1;
  }
  return names;
}

}  // namespace nx
