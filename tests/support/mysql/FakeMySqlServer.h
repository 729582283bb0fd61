// A scripted fake MySQL server for protocol tests: it listens on a loopback
// port, accepts one connection and runs a script on its own thread. The
// script speaks packets (sequence numbers checked and kept), switches to TLS
// on request and builds or parses the packets of the connection phase. It
// covers what a real MariaDB server cannot show: other authentication
// plug-ins, malformed replies, requests the client must refuse.
//
// The script is plain code: it receives, checks with EXPECT_*, and sends.
// When the client goes away (or a test cuts the conversation) Receive and
// Send throw TPeerGone, which ends the script quietly.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace nx::test {

using TPayload = std::vector<uint8_t>;

// The client hung up, timed out, or the conversation was cut on purpose.
struct TPeerGone {};

// Capability flags of a default fake greeting: long password, long flag,
// connect with database, local files, protocol 4.1, transactions, secure
// connection, multi statements and results, plug-in authentication.
constexpr uint32_t FakeServerCapabilities = 0x000BA28D;
constexpr uint32_t FakeCapSSL = 2048;

struct TFakeGreeting {
  uint8_t Protocol = 10;
  std::string Version = "8.0.30-fake";
  uint32_t ThreadId = 77;
  uint8_t Scramble[20] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x01, 0x02, 0x03,
                          0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D};
  uint32_t Capabilities = FakeServerCapabilities;
  // MariaDB's extended capabilities, in the last four reserved bytes.
  uint32_t ExtendedCapabilities = 0;
  uint8_t Charset = 45;
  uint16_t Status = 2;
  std::string Plugin = "mysql_native_password";
};

TPayload GreetingPacket(const TFakeGreeting& g);
TPayload OkPacket(uint64_t AffectedRows = 0, uint64_t InsertId = 0, uint16_t Status = 2,
                  uint16_t Warnings = 0, const std::string& Info = "");
TPayload ErrPacket(uint16_t Code, const std::string& State, const std::string& Text);
TPayload EofPacket(uint16_t Warnings = 0, uint16_t Status = 2);
// 254, the plug-in name, a zero byte, the data.
TPayload AuthSwitchPacket(const std::string& Plugin, const TPayload& Data);
// 1 and the data.
TPayload MoreDataPacket(const TPayload& Data);
TPayload Bytes(const std::string& s);
// A length-encoded integer.
void PutLength(TPayload& p, uint64_t v);
// A length-encoded string.
void PutLengthString(TPayload& p, const std::string& s);

// The handshake response (protocol 4.1 with secure connection).
struct THandshakeResponse {
  uint32_t Flags = 0;
  uint32_t MaxPacket = 0;
  uint8_t Charset = 0;
  std::string User;
  TPayload AuthData;  // without its length byte
  std::string Database;
  std::string Plugin;
  bool Valid = false;
};
THandshakeResponse ParseHandshakeResponse(const TPayload& Payload, uint32_t ServerCapabilities);

// The fake server's TLS certificate (self-signed for localhost, 127.0.0.1
// and ::1) and RSA key pair, made once per process.
const std::string& FakeServerCertificatePem();
const std::string& FakeServerPublicKeyPem();
// Decrypts with the fake server's private key (OAEP with SHA-1, or PKCS #1
// v1.5); empty when decryption fails.
TPayload FakeServerDecrypt(const TPayload& Data, bool OAEP);

// One accepted connection.
class TFakeConn {
 public:
  TFakeConn(int Fd, int CutAfter);
  ~TFakeConn();
  TFakeConn(const TFakeConn&) = delete;
  TFakeConn& operator=(const TFakeConn&) = delete;

  void Send(const TPayload& Payload);
  // The next packet; a NewCommand packet must carry sequence number 0,
  // others the number that follows the last one.
  TPayload Receive(bool NewCommand = false);
  // Exactly Count raw bytes (or until the client goes away).
  TPayload ReceiveRaw(size_t Count);
  // Bytes as they are (compressed frames, a cut packet).
  void SendRaw(const TPayload& Bytes);
  // Server side of a TLS handshake on the open connection.
  void StartTls();
  bool Tls() const { return FSsl != nullptr; }
  // The client's end of the stream comes next (it closed or sent quit).
  bool ClientClosed();
  // How long a send or receive waits for the client (5 s unless changed):
  // longer for a script that sends or takes many megabytes, which a loaded
  // machine may be slow to move.
  void SetIoTimeout(int Ms);
  uint8_t Sequence() const { return FSeq; }
  // The next packet sent carries a sequence number one too far.
  void SkipSequence() { ++FSeq; }

  // Counts operations: the CutAfter-th Send or Receive closes the
  // connection instead (-1: never).
  int Operations() const { return FOps; }

 private:
  void Step();
  void WriteAll(const uint8_t* Data, size_t Count);
  bool ReadAll(uint8_t* Data, size_t Count);

  int FFd;
  void* FSsl = nullptr;  // SSL*
  uint8_t FSeq = 0;
  int FCutAfter;
  int FOps = 0;
};

class TFakeMySqlServer {
 public:
  using TScript = std::function<void(TFakeConn&)>;

  // Listens on 127.0.0.1 and runs Script on the first connection. CutAfter
  // >= 0 closes the connection at that operation of the script.
  explicit TFakeMySqlServer(TScript Script, int CutAfter = -1);
  // Waits for the script to end.
  ~TFakeMySqlServer();
  TFakeMySqlServer(const TFakeMySqlServer&) = delete;
  TFakeMySqlServer& operator=(const TFakeMySqlServer&) = delete;

  int Port() const { return FPort; }
  // Waits for the script; returns the operations it ran.
  int Join();

 private:
  int FListen = -1;
  int FPort = 0;
  int FOps = 0;
  std::thread FThread;
};

// The usual opening: greeting, then the handshake response (after the
// switch to TLS when the client asks for it). Returns the response.
THandshakeResponse ExpectLogin(TFakeConn& c, const TFakeGreeting& g);

}  // namespace nx::test
