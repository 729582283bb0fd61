// The Direct session: connection state, handshake, authentication and
// commands. The packets of the connection phase and the replies of commands
// are pure functions over byte ranges (the server's greeting, the capability
// flags a client asks for, the fixed head of the handshake response, the OK
// packet, the kinds of authentication plug-in and the password scrambles);
// TMySqlSession owns the I/O and calls them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <memory>
#include <set>

#include "core/CLRClasses.h"
#include "mysql/client/MyCall.h"
#include "mysql/client/MySqlNet.h"
#include "transport/NxVio.h"

namespace nx {

// Capability flags.
constexpr uint32_t CLIENT_LONG_PASSWORD = 1;
constexpr uint32_t CLIENT_LONG_FLAG = 4;
constexpr uint32_t CLIENT_CONNECT_WITH_DB = 8;
constexpr uint32_t CLIENT_COMPRESS = 32;
constexpr uint32_t CLIENT_LOCAL_FILES = 128;
constexpr uint32_t CLIENT_PROTOCOL_41 = 512;
constexpr uint32_t CLIENT_SSL = 2048;
constexpr uint32_t CLIENT_TRANSACTIONS = 8192;
constexpr uint32_t CLIENT_SECURE_CONNECTION = 32768;
constexpr uint32_t CLIENT_MULTI_STATEMENTS = 65536;
constexpr uint32_t CLIENT_MULTI_RESULTS = 131072;
// Prepared statements may answer with several results: the result sets of
// a procedure call and its output parameters.
constexpr uint32_t CLIENT_PS_MULTI_RESULTS = 262144;
constexpr uint32_t CLIENT_PLUGIN_AUTH = 524288;
constexpr uint32_t CLIENT_SESSION_TRACK = 8388608;

// MariaDB's extended capabilities: the upper 32 bits of its flags, in the
// greeting's reserved bytes and the handshake response's last four bytes
// of filler. A MariaDB server that has them leaves out the first flag
// (CLIENT_LONG_PASSWORD, to it "a MySQL client"), and reads a client's
// extended flags only when the client leaves it out too.
constexpr uint32_t MARIADB_CLIENT_STMT_BULK_OPERATIONS = 4;
// The extended capabilities asked for where the server has them.
constexpr uint32_t MyExtendedRequested = MARIADB_CLIENT_STMT_BULK_OPERATIONS;

// Asked for on every connect (local files only when enabled).
constexpr uint32_t MyAlwaysRequested =
    CLIENT_LONG_PASSWORD | CLIENT_LONG_FLAG | CLIENT_CONNECT_WITH_DB | CLIENT_PROTOCOL_41 |
    CLIENT_TRANSACTIONS | CLIENT_SECURE_CONNECTION | CLIENT_MULTI_STATEMENTS |
    CLIENT_MULTI_RESULTS | CLIENT_PS_MULTI_RESULTS | CLIENT_PLUGIN_AUTH;

// Server status flags.
constexpr int32_t SERVER_STATUS_AUTOCOMMIT = 2;
constexpr int32_t SERVER_MORE_RESULTS_EXISTS = 8;
// Set while the output parameters of a prepared procedure call are sent:
// that result, too, is followed by the call's closing OK.
constexpr int32_t SERVER_PS_OUT_PARAMS = 0x1000;
// Further replies of the command follow.
constexpr int32_t MyMoreResultsFlags = SERVER_MORE_RESULTS_EXISTS | SERVER_PS_OUT_PARAMS;
constexpr int32_t SERVER_SESSION_STATE_CHANGED = 0x4000;

// Kinds of session-state report in an OK packet.
constexpr uint8_t SESSION_TRACK_SYSTEM_VARIABLES = 0;
constexpr int32_t MyStatusNoBackslashEscapes = 0x200;

constexpr int32_t MyProtocolVersion = 10;
constexpr int32_t MyScrambleLength = 20;
constexpr int32_t MyDefaultPort = 3306;
constexpr int32_t MyMaxFieldCount = 65535;  // more columns than a reply can describe
inline constexpr const char* SNativePasswordPlugin = "mysql_native_password";
inline constexpr const char* SDefaultHost = "localhost";
inline constexpr const char* SViaTCP = " via TCP/IP";
inline constexpr const char* SViaSSL = " via SSL";
inline constexpr const char* SViaPipes = " via pipes";
inline constexpr const char* SVia = " via ";
inline constexpr const char* SUnsupportedAuthMethod = "Unsupported auth method: %s";
inline constexpr const char* SUnknownPacketType = "Unknown paket type: %s";
inline constexpr const char* SAuthPluginError = "Authentication plugin %s reported error: %s";
inline constexpr const char* SUnsupportedDialogQuestion = "Unsupported dialog plugin question: ";
// Sent after a login whose handshake set the character set: the
// session-state reports then tell of any later change of
// character_set_client (the list is left as it is where it has it).
inline constexpr const char* STrackClientCharsetAtLogin =
    "SET SESSION session_track_system_variables = "
    "IF(@@session.session_track_system_variables = '*' OR "
    "FIND_IN_SET('character_set_client', @@session.session_track_system_variables), "
    "@@session.session_track_system_variables, "
    "CONCAT_WS(',', NULLIF(@@session.session_track_system_variables, ''), "
    "'character_set_client'))";
inline constexpr const char* SAuthRequiresSecure = "Authentication requires secure connection";
inline constexpr const char* SPasswordTooLong = "Password is too long";
inline constexpr const char* SDataBeforeTlsHandshake =
    "The server sent data before the TLS handshake";
inline constexpr const char* SCannotReadPublicKey = "Cannot read the server public key file '%s'";

// The flags of a handshake response: what the caller asked for (multiple
// statements bring multiple results), the flags of the last connect, the
// always requested set, SSL for the SSL protocol; compression, protocol 4.1
// and SSL only where the server has them; the first flag left out for a
// server of protocol 4.1 that leaves it out (MariaDB with extended
// capabilities).
uint32_t ClientFlags(uint32_t CallerFlags, uint32_t PreviousFlags, uint32_t ServerCapabilities,
                     bool SSLProtocol, bool LocalFiles) noexcept;

// The server's greeting.
struct TMyGreeting {
  std::string ServerVersion;
  uint32_t ThreadId = 0;
  uint8_t Scramble[MyScrambleLength] = {};
  uint32_t ServerCapabilities = 0;
  // MariaDB's extended capabilities (0 where the greeting has the first
  // flag, or is too short for them).
  uint32_t ExtendedCapabilities = 0;
  int32_t ServerLanguage = 0;
  int32_t ServerStatus = 0;
  // Set when the greeting carries the status flags.
  bool HasStatus = false;
  // Set only when the greeting names a plug-in (or implies the native one).
  bool HasAuthPluginName = false;
  std::string AuthPluginName;
};
// Decodes a greeting. A protocol version other than 10 raises client error
// 2007; an empty greeting or one cut short inside its fixed fields raises
// client error 2012. At most 20 scramble bytes are kept.
TMyGreeting DecodeGreeting(std::span<const uint8_t> Payload);

// The fixed head of the handshake response (also the whole SSL request):
// 32 bytes with protocol 4.1 (the last four hold ExtendedFlags), else 5.
TBytes HandshakeResponseHead(uint32_t ClientFlags, int32_t CharsetId,
                             uint32_t ExtendedFlags = 0);

// The OK packet.
struct TMyOkPacket {
  int64_t AffectedRows = 0;
  int64_t InsertId = 0;
  int32_t ServerStatus = 0;
  int32_t WarningCount = 0;
  std::string Info;
  // Session-state tracking: the system variables the server reports as
  // changed, as name and value, in the order given.
  std::vector<std::pair<std::string, std::string>> SystemVariables;
};
// Reads an OK packet whose leading 0 has been read: the status is present
// with protocol 4.1 or the transactions flag, the warnings with protocol
// 4.1. With SessionTrack (negotiated at connect) the info text is
// length-encoded and followed, when the status says the session state
// changed, by the state reports; reports of other kinds are skipped.
TMyOkPacket DecodeOkPacket(TMyPacketReader& Reader, bool Protocol41, bool Transactions,
                           bool SessionTrack = false);

// Kinds of authentication plug-in, by the name the server gives.
enum TMyPluginKind : uint8_t {
  pkUnknown,
  pkNative,
  pkOld,
  pkClear,
  pkSha256,
  pkCachingSha2,
  pkWindows,
  pkGSSAPI,
  pkDialog,
};
// Rules in order on the lower-case name; the single sign-on kinds exist
// only in the Windows build (unknown elsewhere).
TMyPluginKind GetPluginKind(std::string_view AuthPluginName) noexcept;

// The pre-4.1 password hash: two 31-bit numbers; blanks and tabs are
// skipped.
struct TMyOldHash {
  uint32_t First;
  uint32_t Second;
};
TMyOldHash HashPassword(std::string_view Password) noexcept;
// The pre-4.1 scramble of a password over the first 8 scramble bytes: 8
// bytes and a zero byte, or only the zero byte for an empty password.
TBytes ScrambleOld(std::string_view Password, const uint8_t* Scramble);

// SHA-1(p) xor SHA-1(s + SHA-1(SHA-1(p))): 20 bytes.
TBytes Scramble41(std::string_view Password, const uint8_t* Scramble);
// SHA-256(p) xor SHA-256(SHA-256(SHA-256(p)) + s): 32 bytes.
TBytes ScrambleSha2(std::string_view Password, const uint8_t* Scramble);
// The password and a zero byte, each byte xor-ed with the scramble (the
// plain text the SHA-256 plug-ins encrypt with the server's key).
TBytes PasswordXorSha2(std::string_view Password, const uint8_t* Scramble);

// The file names of the LOAD DATA ... LOCAL INFILE statements of a text
// (each statement's own literal, unescaped as the session's backslash mode
// says): the only files a server may ask this client for. Literals and
// comments of other statements name nothing.
std::set<std::string> LocalInfileNames(std::string_view Sql, bool NoBackslashEscapes = false);

class TMySqlResultSet;
class TMySqlStmt;
class TNxNTLMAuth;

// The connection state of the Direct engine: one per connection handle.
// Failures raise EMySqlException (and, from the key handling of the SHA-256
// plug-ins, Exception); the API layer stores them in FErrno, FError and
// FIsServerError.
class TMySqlSession {
 public:
  TMySqlSession();
  virtual ~TMySqlSession();
  TMySqlSession(const TMySqlSession&) = delete;
  TMySqlSession& operator=(const TMySqlSession&) = delete;

  // Opens and authenticates the connection; empty arguments keep the
  // session's values. A failed connect leaves no transport open.
  void Connect(const std::string& AHost, const std::string& AUser, const std::string& APasswd,
               const std::string& ADb, int32_t APort, const std::string& AUnixSocket,
               uint32_t AClientFlag);
  // Once per session: sends quit without waiting and drops the transport.
  void Close();

  // Starts a command packet; 2014 unless the session is ready (no rows and
  // no further results of the last command left to read), 2006 when the
  // server has closed the connection (CheckServerClosed).
  void WriteCommand(TServerCommand Command);
  // Between commands the server sends nothing but its end: the end of the
  // stream, or an error packet before it closes (a KILL of the idle
  // session, its "connection was killed" error); over TLS or compression
  // anything waiting counts. Such a session drops its transport and raises
  // 2006 before anything is sent, so the command certainly never reached
  // the server.
  void CheckServerClosed();
  // Sends a command with its argument and, unless SkipCheck, reads the
  // reply packet. Without a transport it raises 2006.
  void SimpleCommand(TServerCommand Command, const void* Arg, int32_t Length, bool SkipCheck);
  // Reads the reply of a query or execution: OK packet, local-file request
  // or a result set's header and column descriptions.
  void ReadQueryResult();
  // Reads and drops what is left of the current result.
  void FreeQuery();
  // Reads and drops what is left of the current result and every result
  // that follows it in the reply (the further results of a multi-statement
  // text, or what follows the rows of a procedure call), leaving the
  // session ready for a command.
  void SkipPendingResults();
  // After an error reply (or a failure while reading replies): no more
  // results follow; the other status flags keep their last values.
  void EndRepliesOnError() noexcept;
  void SelectDb(const std::string& Name);
  std::string Statistics();
  void Ping();
  bool IsProtocol41() const noexcept;
  // Session-state tracking was negotiated.
  bool IsSessionTracked() const noexcept;
  void SetIsUTF8(bool Value) noexcept { net->FIsUTF8 = Value; }
  // With Value: a "utf8" to be announced goes out as utf8mb4 where the
  // greeting shows a server that has it.
  void SetUtf8AsMb4(bool Value) noexcept { FUtf8AsMb4 = Value; }
  // Right after the login, for a connection about to send SET NAMES with
  // Charset: true when that is not needed because the session already has
  // the set and collation SET NAMES would give. That holds when the
  // handshake response carried Charset's number, the greeting announced
  // that same collation as the server's default (so the session has it
  // whether or not the server took the number) and SET NAMES gives the
  // table's collation on this server. The session then knows Charset as
  // its character_set_client, and where the server sends session-state
  // reports a statement that adds character_set_client to the reported
  // variables (should they leave it out) goes out at once; its reply is
  // read before the next command.
  bool AdoptHandshakeCharset(std::string_view Charset);
  // Local-file loading: off unless enabled.
  void SetLocalInfile(bool Value) noexcept { FLocalInfile = Value; }
  bool GetLocalInfile() const noexcept { return FLocalInfile; }
  // The TLS layer is in use.
  bool IsSecure() const noexcept { return (FClientFlag & CLIENT_SSL) != 0; }
  // Array execution (MariaDB's bulk command) was negotiated at connect.
  bool HasBulkExecution() const noexcept {
    return (FClientExtFlag & MARIADB_CLIENT_STMT_BULK_OPERATIONS) != 0;
  }
  // The TLS layer is in use and the server's certificate was checked
  // against a given CA.
  bool IsPeerVerified() const noexcept;

  // Authentication safety switches (the vendor's option names):
  // MYSQL_SECURE_AUTH (on: the pre-4.1 scramble is refused),
  // MYSQL_ENABLE_CLEARTEXT_PLUGIN (a clear-text password, also the one the
  // SHA-256 plug-ins send over TLS, may go over TLS whose server was not
  // verified), MYSQL_OPT_GET_SERVER_PUBLIC_KEY (the
  // server's RSA key may be asked for over a connection without TLS) and
  // MYSQL_SERVER_PUBLIC_KEY (a PEM file with the server's RSA key: the
  // only key a password is encrypted to).
  bool FSecureAuth = true;
  bool FEnableClearTextPlugin = false;
  bool FGetServerPublicKey = false;
  std::string FServerPublicKeyFile;

  // Authentication plug-ins.
  TMyPluginKind GetPluginType() const noexcept { return GetPluginKind(FAuthPluginName); }
  bool UsedNativeAuth() const noexcept { return GetPluginType() == pkNative; }
  bool UsedOldPasswordAuth() const noexcept { return GetPluginType() == pkOld; }
  bool UsedClearTextAuth() const noexcept { return GetPluginType() == pkClear; }
  bool UsedSha256Auth() const noexcept { return GetPluginType() == pkSha256; }
  bool UsedCachingSha2Auth() const noexcept { return GetPluginType() == pkCachingSha2; }
  bool UsedWindowsAuth() const noexcept { return GetPluginType() == pkWindows; }
  bool UsedGSSAPIAuth() const noexcept { return GetPluginType() == pkGSSAPI; }
  bool UsedDialogAuth() const noexcept { return GetPluginType() == pkDialog; }
  // The exchange after the handshake response.
  void Authenticate(const std::string& Password);
  // The type of the current packet of the connection phase; an auth switch
  // request also gives its plug-in name, leaving the position at its data.
  TMyPacketType GetPacketType();

  uint32_t FErrno = 0;
  std::string FError;
  bool FIsServerError = false;
  uint32_t FClientFlag = 0;
  // The extended capabilities the last handshake response asked for.
  uint32_t FClientExtFlag = 0;
  // The session's max_allowed_packet as the server reported it (0 while
  // unknown): no request of an array execution is larger.
  int64_t FMaxAllowedPacket = 0;
  int32_t FServerLanguage = 0;
  uint8_t FScrambleBuff[MyScrambleLength] = {};
  std::string FAuthPluginName;
  TMyPacketType FPacketType = ptUnknown;
  bool FIsClosed = false;
  TIPVersion FIPVersion = ivIPv4;
  TMySqlResultSet* FResultSet = nullptr;  // kept by the API layer
  // The statement whose execution's reply is still being read (its rows, or
  // the results after them); cleared by the next command.
  TMySqlStmt* FPendingStmt = nullptr;
  // The statements prepared on this session. They live on after it (a
  // reconnect replaces the session under its commands): its end detaches
  // them, and they refuse to run from then on.
  std::set<TMySqlStmt*> FStmts;
  TNxIOHandler* FIOHandler = nullptr;
  THttpOptions* FHttpOptions = nullptr;
  TProxyOptions* FProxyOptions = nullptr;
  TSSLOptions* FSSLOptions = nullptr;
  TSSHOptions* FSSHOptions = nullptr;
#ifdef _WIN32
  std::unique_ptr<TNxNTLMAuth> FNTLMAuth;
#endif
  TMyDialogAuthPluginEvent FOnDialogAuthPlugin;
  std::unique_ptr<TMySqlNet> net;
  std::string host;
  std::string user;
  std::string password;
  std::string database;
  std::string serverVersion;
  std::string hostInfo;
  std::string info;
  std::string charset;
  int32_t port = 0;
  int32_t connectTimeout = 0;
  int32_t commandTimeout = 0;
  int32_t threadId = 0;
  int32_t serverStatus = 0;
  int32_t warningCount = 0;
  TMySqlStatus status = msReady;
  MYSQL_PROTOCOL_TYPE protocolType = MYSQL_PROTOCOL_DEFAULT;
  uint32_t serverCapabilities = 0;
  uint32_t serverExtCapabilities = 0;
  TMySqlFieldInfos fields;
  int64_t affectedRows = 0;
  int64_t insertId = 0;
  int64_t extraInfo = 0;
  int32_t fieldCount = 0;
  // character_set_client as the server last reported it (session-state
  // tracking); unknown until the first report of the connection.
  std::string FClientCharset;
  bool FClientCharsetReported = false;
  // The collation number the last handshake response carried, and the set
  // it was asked for by (empty where the name had none: latin1's went).
  int32_t FHandshakeCollation = 0;
  std::string FHandshakeCharset;
  // The reply of the statement AdoptHandshakeCharset sent is still unread.
  bool FTrackReplyPending = false;
  // character_set_results likewise.
  std::string FResultsCharset;
  bool FResultsCharsetReported = false;
  bool FUtf8AsMb4 = false;

 protected:
  // Plug-in steps after an auth switch or more-data packet.
  void NativeAuthenticate();
  void OldPasswordAuthenticate(const std::string& Password, bool ReadNewScramble);
  void ClearTextAuthenticate();
  void SHA256Authenticate();
  void CachingSHA2Authenticate();
  void PAMAuthenticate();
#ifdef _WIN32
  void SSPIAuthenticate();
#endif
  void ProcessSha256();
  void ProcessCachingSha2();
  // Writers of authentication data.
  void WriteAuthData();
  void WriteClearPassword(std::string_view Text, bool WithLength);
  void WritePasswordSha256();
  void EncryptPasswordSha2(const std::string& Password, const std::string& Key, bool OAEP);

 private:
  void OpenTransport(const std::string& UnixSocket);
  void SwithchToSSLIfNeed(const TBytes& Head);
  // Receives the last packet of an authentication step: an error packet
  // raises the server's error, anything but OK "Unknown paket type".
  void ReceiveResult();
  // Raises "Unknown paket type" for the current packet.
  [[noreturn]] void RaiseUnknownPacket();
  // Refuses to put a password on the wire in clear text without TLS.
  void CheckSecureForClearText() const;
  // The plug-in data of a switch request from the current position, without
  // its terminator, as the new scramble (at most 20 bytes).
  void TakeNewScramble();
  // The key text of a more-data packet (from offset 1).
  std::string ReadKeyText();
  // The pinned key file's text.
  std::string ReadPinnedKey() const;
  // Refuses the pre-4.1 scramble unless secure auth is off.
  void CheckOldPasswordAllowed() const;
  // Refuses to ask for the server's RSA key over a connection without TLS
  // unless allowed.
  void CheckKeyRetrievalAllowed() const;
  void SendFileToServer(const std::string& FileName);
  void DoReadQueryResult();
  // Reads the reply of the statement AdoptHandshakeCharset sent.
  void ReadTrackReply();
  // Answers a request for a file the last query did not name (or any file
  // with local files off) with an empty file and raises
  // CR_LOAD_DATA_LOCAL_INFILE_REJECTED. The session stays usable only when
  // the server's reply ends the statement.
  [[noreturn]] void RefuseLocalFile();

  bool FLocalInfile = false;
  // The last command sent, and the layout of the rows of the result being
  // read: column types, binary rows (an execution's) or text rows.
  TServerCommand FLastCommand = scSleep;
  std::vector<TMySqlFieldType> FRowTypes;
  bool FBinaryRows = false;
  // Files named by LOCAL INFILE in the last query sent.
  std::set<std::string> FLocalInfileNames;
};

}  // namespace nx
