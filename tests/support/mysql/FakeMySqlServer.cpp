/*
 * Plays the server end of a MySQL connection for one client, over a real loopback socket. The
 * server's constructor listens on a free port and starts a thread that accepts a single
 * connection, wraps it in a TFakeConn and runs the test's script on it. Scripts build payloads
 * with the packet functions, Send and Receive handle the four-byte frame header, and StartTls
 * switches the same connection to TLS. Sends, framed receives and the TLS start are counted, and
 * CutAfter breaks the connection at a chosen count. A peer that goes away ends the script through
 * TPeerGone.
 */
#include "support/mysql/FakeMySqlServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <stdexcept>

namespace nx::test {

namespace {

constexpr int IoTimeoutMs = 5000;

// The key pair and certificate, made once.
struct TFakeIdentity {
  EVP_PKEY* Key = nullptr;
  X509* Cert = nullptr;
  std::string CertPem;
  std::string PublicPem;

  TFakeIdentity() {
    Key = EVP_RSA_gen(2048);
    Cert = X509_new();
    // Version numbers start at 0 here, so 2 means X.509 v3, which the extensions below need.
    X509_set_version(Cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(Cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(Cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(Cert), 86400);
    X509_set_pubkey(Cert, Key);
    X509_NAME* name = X509_get_subject_name(Cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(Cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, Cert, Cert, nullptr, nullptr, 0);
    // CA:TRUE on this self-signed certificate lets a client load it as its own trust root. Each
    // text is split at its first equals sign, so the second one gives the value critical,CA:TRUE.
    for (const char* ext : {"subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1",
                            "basicConstraints=critical,CA:TRUE"}) {
      std::string s(ext);
      const size_t eq = s.find('=');
      X509_EXTENSION* e = X509V3_EXT_conf(nullptr, &ctx, s.substr(0, eq).c_str(),
                                          s.substr(eq + 1).c_str());
      X509_add_ext(Cert, e, -1);
      X509_EXTENSION_free(e);
    }
    X509_sign(Cert, Key, EVP_sha256());
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, Cert);
    CertPem = Drain(b);
    PEM_write_bio_PUBKEY(b, Key);
    PublicPem = Drain(b);
    BIO_free(b);
  }

  // The data pointer belongs to the BIO, so the text is copied before the reset, which empties the
  // BIO for the next PEM.
  static std::string Drain(BIO* b) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(b, &data);
    std::string s(data, static_cast<size_t>(n));
    (void)BIO_reset(b);
    return s;
  }
};

const TFakeIdentity& Identity() {
  static const TFakeIdentity id;
  return id;
}

// Writes n bytes, lowest first; higher bits of v are dropped. 3306 in two bytes becomes 234, 12.
void PutInt(TPayload& p, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

// ---------------------------------------------------------------------------
// Packets
// ---------------------------------------------------------------------------

TPayload Bytes(const std::string& s) { return TPayload(s.begin(), s.end()); }

// Values below 251 take one byte; larger ones follow a marker that tells their width, so 300
// becomes 252, 44, 1. 251 cannot stand for itself, since the protocol uses it for a null in a row.
void PutLength(TPayload& p, uint64_t v) {
  if (v < 251) {
    p.push_back(static_cast<uint8_t>(v));
  } else if (v < 65536) {
    p.push_back(252);
    PutInt(p, v, 2);
  } else if (v < 16777216) {
    p.push_back(253);
    PutInt(p, v, 3);
  } else {
    p.push_back(254);
    PutInt(p, v, 8);
  }
}

void PutLengthString(TPayload& p, const std::string& s) {
  PutLength(p, s.size());
  p.insert(p.end(), s.begin(), s.end());
}

TPayload GreetingPacket(const TFakeGreeting& g) {
  TPayload p{g.Protocol};
  p.insert(p.end(), g.Version.begin(), g.Version.end());
  p.push_back(0);
  PutInt(p, g.ThreadId, 4);
  p.insert(p.end(), g.Scramble, g.Scramble + 8);
  p.push_back(0);
  // The capability bits travel in two halves, the low 16 here and the high 16 after the status.
  // The scramble is split too, 8 bytes above and 12 below; the 21 counts its 20 bytes and the
  // closing zero.
  PutInt(p, g.Capabilities & 0xFFFF, 2);
  p.push_back(g.Charset);
  PutInt(p, g.Status, 2);
  PutInt(p, g.Capabilities >> 16, 2);
  p.push_back(21);
  p.insert(p.end(), 6, 0);
  PutInt(p, g.ExtendedCapabilities, 4);
  p.insert(p.end(), g.Scramble + 8, g.Scramble + 20);
  p.push_back(0);
  p.insert(p.end(), g.Plugin.begin(), g.Plugin.end());
  p.push_back(0);
  return p;
}

TPayload OkPacket(uint64_t AffectedRows, uint64_t InsertId, uint16_t Status, uint16_t Warnings,
                  const std::string& Info) {
  TPayload p{0};
  PutLength(p, AffectedRows);
  PutLength(p, InsertId);
  PutInt(p, Status, 2);
  PutInt(p, Warnings, 2);
  p.insert(p.end(), Info.begin(), Info.end());
  return p;
}

// State has to be five characters: a client takes that fixed width after the # and reads the rest
// as the message.
TPayload ErrPacket(uint16_t Code, const std::string& State, const std::string& Text) {
  TPayload p{255};
  PutInt(p, Code, 2);
  p.push_back('#');
  p.insert(p.end(), State.begin(), State.end());
  p.insert(p.end(), Text.begin(), Text.end());
  return p;
}

TPayload EofPacket(uint16_t Warnings, uint16_t Status) {
  TPayload p{254};
  PutInt(p, Warnings, 2);
  PutInt(p, Status, 2);
  return p;
}

TPayload AuthSwitchPacket(const std::string& Plugin, const TPayload& Data) {
  TPayload p{254};
  p.insert(p.end(), Plugin.begin(), Plugin.end());
  p.push_back(0);
  p.insert(p.end(), Data.begin(), Data.end());
  return p;
}

TPayload MoreDataPacket(const TPayload& Data) {
  TPayload p{1};
  p.insert(p.end(), Data.begin(), Data.end());
  return p;
}

// Reads the fields in order and returns at the first one that does not fit, keeping what was read
// so far. Valid is set only when the last field ends exactly at the end of the packet. Which
// optional fields are expected depends on what the server offered, not on the client's flags.
THandshakeResponse ParseHandshakeResponse(const TPayload& p, uint32_t ServerCapabilities) {
  THandshakeResponse r;
  size_t pos = 0;
  auto need = [&](size_t n) { return pos + n <= p.size(); };
  auto str = [&](std::string& out) {
    size_t end = pos;
    while (end < p.size() && p[end] != 0) ++end;
    if (end >= p.size()) return false;
    out.assign(p.begin() + static_cast<std::ptrdiff_t>(pos), p.begin() + static_cast<std::ptrdiff_t>(end));
    pos = end + 1;
    return true;
  };
  if (!need(32)) return r;
  for (int i = 0; i < 4; ++i) r.Flags |= static_cast<uint32_t>(p[static_cast<size_t>(i)]) << (8 * i);
  for (int i = 0; i < 4; ++i) r.MaxPacket |= static_cast<uint32_t>(p[4 + static_cast<size_t>(i)]) << (8 * i);
  r.Charset = p[8];
  pos = 32;
  if (!str(r.User) || !need(1)) return r;
  const size_t len = p[pos++];
  if (!need(len)) return r;
  r.AuthData.assign(p.begin() + static_cast<std::ptrdiff_t>(pos), p.begin() + static_cast<std::ptrdiff_t>(pos + len));
  pos += len;
  if ((ServerCapabilities & 8) && !str(r.Database)) return r;
  if ((ServerCapabilities & 524288) && pos < p.size() && !str(r.Plugin)) return r;
  r.Valid = pos == p.size();
  return r;
}

const std::string& FakeServerCertificatePem() { return Identity().CertPem; }
const std::string& FakeServerPublicKeyPem() { return Identity().PublicPem; }

// The first decrypt call only reports an upper bound for the size and the second the real length,
// so the buffer is cut down afterwards. A failure gives an empty result.
TPayload FakeServerDecrypt(const TPayload& Data, bool OAEP) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(Identity().Key, nullptr);
  TPayload out;
  size_t len = 0;
  if (EVP_PKEY_decrypt_init(ctx) > 0 &&
      EVP_PKEY_CTX_set_rsa_padding(ctx, OAEP ? RSA_PKCS1_OAEP_PADDING : RSA_PKCS1_PADDING) > 0 &&
      EVP_PKEY_decrypt(ctx, nullptr, &len, Data.data(), Data.size()) > 0) {
    out.resize(len);
    if (EVP_PKEY_decrypt(ctx, out.data(), &len, Data.data(), Data.size()) > 0)
      out.resize(len);
    else
      out.clear();
  }
  EVP_PKEY_CTX_free(ctx);
  return out;
}

// ---------------------------------------------------------------------------
// TFakeConn
// ---------------------------------------------------------------------------

TFakeConn::TFakeConn(int Fd, int CutAfter) : FFd(Fd), FCutAfter(CutAfter) {
  SetIoTimeout(IoTimeoutMs);
}

void TFakeConn::SetIoTimeout(int Ms) {
  timeval tv{Ms / 1000, (Ms % 1000) * 1000};
  ::setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(FFd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

TFakeConn::~TFakeConn() {
  if (FSsl != nullptr) {
    SSL* ssl = static_cast<SSL*>(FSsl);
    // The context is fetched while the SSL object still exists. SSL_free drops only that object's
    // own reference, so the one from SSL_CTX_new is released separately.
    SSL_CTX* ctx = SSL_get_SSL_CTX(ssl);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }
  if (FFd >= 0) ::close(FFd);
}

void TFakeConn::Step() {
  // The count is compared before it goes up: with FCutAfter 3, the operation that finds FOps at 3
  // is cut and FOps ends at 4. ReceiveRaw and ClientClosed are not counted.
  if (FOps++ == FCutAfter) {
    ::shutdown(FFd, SHUT_RDWR);
    throw TPeerGone{};
  }
}

void TFakeConn::WriteAll(const uint8_t* Data, size_t Count) {
  while (Count > 0) {
    ssize_t n;
    if (FSsl != nullptr) {
      n = SSL_write(static_cast<SSL*>(FSsl), Data, static_cast<int>(Count));
    } else {
      // Sending to a closed socket would raise SIGPIPE and end the test process; the flag turns
      // that into an error return.
      n = ::send(FFd, Data, Count, MSG_NOSIGNAL);
    }
    if (n <= 0) throw TPeerGone{};
    Data += n;
    Count -= static_cast<size_t>(n);
  }
}

bool TFakeConn::ReadAll(uint8_t* Data, size_t Count) {
  while (Count > 0) {
    ssize_t n;
    if (FSsl != nullptr) {
      n = SSL_read(static_cast<SSL*>(FSsl), Data, static_cast<int>(Count));
    } else {
      n = ::recv(FFd, Data, Count, 0);
    }
    if (n <= 0) return false;
    Data += n;
    Count -= static_cast<size_t>(n);
  }
  return true;
}

// Sends a single frame: three length bytes, the sequence number and the payload. The payload has
// to stay below 16777216 bytes, the limit of a three-byte length, because nothing is split here.
void TFakeConn::Send(const TPayload& Payload) {
  Step();
  TPayload frame;
  PutInt(frame, Payload.size(), 3);
  frame.push_back(FSeq++);
  frame.insert(frame.end(), Payload.begin(), Payload.end());
  WriteAll(frame.data(), frame.size());
}

TPayload TFakeConn::Receive(bool NewCommand) {
  Step();
  uint8_t h[4];
  if (!ReadAll(h, 4)) throw TPeerGone{};
  const size_t len = h[0] | (h[1] << 8) | (h[2] << 16);
  EXPECT_EQ(h[3], NewCommand ? 0 : FSeq) << "sequence number";
  // Continues from the client's number even after a mismatch, so one wrong number does not upset
  // the check of later packets. A packet numbered 1 is answered with 2.
  FSeq = static_cast<uint8_t>(h[3] + 1);
  TPayload p(len);
  if (len > 0 && !ReadAll(p.data(), len)) throw TPeerGone{};
  return p;
}

void TFakeConn::SendRaw(const TPayload& Bytes) {
  Step();
  WriteAll(Bytes.data(), Bytes.size());
}

// Reads straight from the socket, past any TLS layer. The result is shorter than Count when the
// peer closes or the timeout runs out.
TPayload TFakeConn::ReceiveRaw(size_t Count) {
  TPayload p(Count);
  size_t got = 0;
  while (got < Count) {
    const ssize_t n = ::recv(FFd, p.data() + got, Count - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  p.resize(got);
  return p;
}

bool TFakeConn::ClientClosed() {
  uint8_t b[64];
  for (;;) {
    const ssize_t n = FSsl != nullptr ? SSL_read(static_cast<SSL*>(FSsl), b, sizeof b)
                                      : ::recv(FFd, b, sizeof b, 0);
    if (n == 0) return true;
    if (n < 0) return FSsl != nullptr;  // a TLS close without close_notify
    // A quit command may come first.
    if (n == 5 && b[4] == 1) continue;
    return false;
  }
}

void TFakeConn::StartTls() {
  Step();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(ctx, Identity().Cert);
  SSL_CTX_use_PrivateKey(ctx, Identity().Key);
  // No session tickets: nothing is written after the handshake that could
  // meet a client which already went away.
  SSL_CTX_set_num_tickets(ctx, 0);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, FFd);
  // Stored before the handshake, so the destructor frees it and its context if SSL_accept fails.
  FSsl = ssl;
  if (SSL_accept(ssl) != 1) throw TPeerGone{};
}

// ---------------------------------------------------------------------------
// TFakeMySqlServer
// ---------------------------------------------------------------------------

TFakeMySqlServer::TFakeMySqlServer(TScript Script, int CutAfter) {
  // Makes the key before the thread starts, so the time this takes does not count against the
  // timeouts of the conversation.
  Identity();
  FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, which lets the system pick a free one; getsockname then reads it back.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
      ::listen(FListen, 1) != 0 ||
      ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("fake server: cannot listen");
  FPort = ntohs(a.sin_port);
  FThread = std::thread([this, Script = std::move(Script), CutAfter] {
    pollfd p{FListen, POLLIN, 0};
    // Bounds the wait for a client, so Join returns even if none connects.
    if (::poll(&p, 1, IoTimeoutMs) <= 0) return;
    const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    TFakeConn conn(fd, CutAfter);
    // Only TPeerGone is caught; another exception leaving the script would leave the thread
    // function and end the process.
    try {
      Script(conn);
    } catch (const TPeerGone&) {
      // The conversation ended early.
    }
    FOps = conn.Operations();
  });
}

// FOps is written by the thread, so it may be read only after the join. A second call returns the
// same count.
int TFakeMySqlServer::Join() {
  if (FThread.joinable()) FThread.join();
  return FOps;
}

TFakeMySqlServer::~TFakeMySqlServer() {
  // The thread may still be waiting on the listening socket, so it has to end before the socket is
  // closed.
  Join();
  if (FListen >= 0) ::close(FListen);
}

THandshakeResponse ExpectLogin(TFakeConn& c, const TFakeGreeting& g) {
  c.Send(GreetingPacket(g));
  TPayload p = c.Receive();
  // A TLS request is just the 32-byte start of a login response, with no user name after it. The
  // flags are sent lowest byte first, so the mask is shifted by 8 to test byte 1. After the
  // handshake the client sends the whole response, beginning with the same 32 bytes.
  if (p.size() == 32 && (p[1] & (FakeCapSSL >> 8))) {
    c.StartTls();
    TPayload full = c.Receive();
    EXPECT_TRUE(std::equal(p.begin(), p.end(), full.begin())) << "SSL request differs";
    p = std::move(full);
  }
  const THandshakeResponse r = ParseHandshakeResponse(p, g.Capabilities);
  EXPECT_TRUE(r.Valid) << "malformed handshake response";
  return r;
}

}  // namespace nx::test
