// The Direct session: connection state, handshake and commands. This part
// holds the packets of the connection phase and the replies of commands as
// pure functions over byte ranges: the server's greeting, the capability
// flags a client asks for, the fixed head of the handshake response, the OK
// packet, the kinds of authentication plug-in and the pre-4.1 scramble.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/CLRClasses.h"
#include "mysql/client/MySqlNet.h"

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
constexpr uint32_t CLIENT_PLUGIN_AUTH = 524288;

// Asked for on every connect (local files only when enabled).
constexpr uint32_t MyAlwaysRequested = CLIENT_LONG_PASSWORD | CLIENT_LONG_FLAG |
                                       CLIENT_CONNECT_WITH_DB | CLIENT_PROTOCOL_41 |
                                       CLIENT_TRANSACTIONS | CLIENT_SECURE_CONNECTION |
                                       CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS |
                                       CLIENT_PLUGIN_AUTH;

constexpr int32_t MyProtocolVersion = 10;
constexpr int32_t MyScrambleLength = 20;
inline constexpr const char* SNativePasswordPlugin = "mysql_native_password";

// The flags of a handshake response: what the caller asked for (multiple
// statements bring multiple results), the flags of the last connect, the
// always requested set, SSL for the SSL protocol; compression, protocol 4.1
// and SSL only where the server has them.
uint32_t ClientFlags(uint32_t CallerFlags, uint32_t PreviousFlags, uint32_t ServerCapabilities,
                     bool SSLProtocol, bool LocalFiles) noexcept;

// The server's greeting.
struct TMyGreeting {
  std::string ServerVersion;
  uint32_t ThreadId = 0;
  uint8_t Scramble[MyScrambleLength] = {};
  uint32_t ServerCapabilities = 0;
  int32_t ServerLanguage = 0;
  int32_t ServerStatus = 0;
  // Set only when the greeting names a plug-in (or implies the native one).
  bool HasAuthPluginName = false;
  std::string AuthPluginName;
};
// Decodes a greeting. A protocol version other than 10 raises client error
// 2007; an empty greeting or one cut short inside its fixed fields raises
// client error 2012. At most 20 scramble bytes are kept.
TMyGreeting DecodeGreeting(std::span<const uint8_t> Payload);

// The fixed head of the handshake response (also the whole SSL request):
// 32 bytes with protocol 4.1, else 5.
TBytes HandshakeResponseHead(uint32_t ClientFlags, int32_t CharsetId);

// The OK packet.
struct TMyOkPacket {
  int64_t AffectedRows = 0;
  int64_t InsertId = 0;
  int32_t ServerStatus = 0;
  int32_t WarningCount = 0;
  std::string Info;
};
// Reads an OK packet whose leading 0 has been read: the status is present
// with protocol 4.1 or the transactions flag, the warnings with protocol
// 4.1.
TMyOkPacket DecodeOkPacket(TMyPacketReader& Reader, bool Protocol41, bool Transactions);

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

}  // namespace nx
