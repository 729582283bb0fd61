// Proxy negotiation of the TCP transport: SOCKS 4, SOCKS 5 and HTTP CONNECT
// on the client side, and the server side of SOCKS 4 and 5.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "core/NxBase64.h"
#include "transport/NxVioTcp.h"

namespace nx {

namespace {

// Reply code of a granted SOCKS 4 request: Socks4Negotiate expects it and WriteSocksResponse sends
// it.
constexpr uint8_t SocksGranted4 = 90;
// Bounds both the HTTP header in ReadLine and the user ID of a SOCKS 4 request in
// ReadSocksRequest, so a peer that never sends the terminator cannot keep the read going.
constexpr int32_t HttpHeaderLimit = 1024;

// The UTF-8 bytes of an 8-bit string of the ANSI code page.
TBytes Utf8Bytes(const std::string& s) { return Encoding::UTF8()->GetBytes(AnsiToUnicode(s)); }

void Append(TBytes& b, const TBytes& bytes) { b.insert(b.end(), bytes.begin(), bytes.end()); }

// High byte first, the order SOCKS uses: port 443 becomes 1, 187, which ReadSocksRequest turns
// back with 1 * 256 + 187.
void AppendPort(TBytes& b, int32_t Port) {
  b.push_back(static_cast<uint8_t>(Port >> 8));
  b.push_back(static_cast<uint8_t>(Port));
}

// A length byte and the bytes; longer than a length byte can say is refused.
void AppendCounted(TBytes& b, const TBytes& bytes) {
  if (bytes.size() > 255) throw SocketException(SSocksTooLong, 0);
  b.push_back(static_cast<uint8_t>(bytes.size()));
  Append(b, bytes);
}

// True for dotted IPv4 text; a name or an IPv6 address gives false, and the caller then resolves
// or forwards it.
bool ParseIPv4(const std::string& Host, uint8_t (&Addr)[4]) {
  return inet_pton(AF_INET, Host.c_str(), Addr) == 1;
}

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

[[noreturn]] void RaiseWithCode(const char* Msg, int32_t Code) {
  throw SocketException(Format("%s [%d]", Msg, Code), 0);
}

}  // namespace

// Takes the header that ReadLine returns: 9 characters of version with its space, then 3 of status
// code. "HTTP/1.1 200 OK" passes, while a 407 answer throws with the text from "407" on as the
// message.
void ProcessWebResponse(const std::string& Header) {
  std::string version = Header.substr(0, 9);
  if (version != "HTTP/1.1 " && version != "HTTP/1.0 ")
    throw SocketException(SUnknownHttpVersion + version, 0);
  // The version check above leaves at least 9 characters here, so compare cannot throw for a start
  // past the end.
  if (Header.compare(9, 3, "200") != 0 || Header.size() < 12)
    throw SocketException(SHttpError + Header.substr(std::min<size_t>(9, Header.size())), 0);
}

// One ReadNoWait may bring fewer bytes than asked, so it is repeated until Count is used up. A
// Count of 0 touches neither the socket nor the buffer.
void TNxVioTcp::ReadExact(uint8_t* Buffer, int32_t Count) {
  while (Count > 0) {
    int32_t n = ReadNoWait(Buffer, 0, Count);
    if (n <= 0) {
      if (FLastError.empty()) throw SocketException(SProxyClosed, 0);
      throw SocketException(FLastError, FLastErrorCode);
    }
    Buffer += n;
    Count -= n;
  }
}

void TNxVioTcp::SendAll(const TBytes& Buffer) {
  int32_t len = static_cast<int32_t>(Buffer.size());
  // Unlike ReadExact this does not loop: a Write that takes less than the whole buffer is treated
  // as a failure.
  if (Write(Buffer.data(), 0, len) != len) {
    if (FLastError.empty()) throw SocketException(SProxyClosed, 0);
    throw SocketException(FLastError, FLastErrorCode);
  }
}

void TNxVioTcp::ProxyNegotiate() {
  switch (FProxyOptions->SocksVersion) {
    case svSocks4:
      Socks4Negotiate();
      break;
    case svSocks5:
      Socks5Negotiate();
      break;
    // Every setting other than the two SOCKS versions ends up at HTTP CONNECT.
    default:
      HttpNegotiate();
      break;
  }
}

void TNxVioTcp::Socks4Negotiate() {
  uint8_t addr[4];
  if (!ParseIPv4(FHostName, addr)) {
    // SOCKS 4 carries IPv4 addresses only: the name is resolved here.
    TAddrInfoList list;
    // The cast to sockaddr_in below relies on asking for IPv4 here.
    int32_t rc = GetHostAddrInfo(FHostName, ivIPv4, list);
    if (rc != 0 || !list) {
      SetLastError(Format(SUnknownHost, FHostName.c_str(), rc, static_cast<unsigned>(rc)), rc);
      throw SocketException(FLastError, FLastErrorCode);
    }
    std::memcpy(addr, &reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr, 4);
  }
  // Version 4, command 1 (connect). The port goes before the address, the reverse of the SOCKS 5
  // order.
  TBytes request = {4, 1};
  AppendPort(request, FPort);
  request.insert(request.end(), addr, addr + 4);
  Append(request, Utf8Bytes(FProxyOptions->Username));
  // The zero ends the user ID, so it is needed even when Username is empty.
  request.push_back(0);
  SendAll(request);
  uint8_t reply[8];
  ReadExact(reply, 8);
  if (reply[1] != SocksGranted4) throw SocketException(SSocksAccessDenied, 0);
}

void TNxVioTcp::Socks5Negotiate() {
  TBytes user = Utf8Bytes(FProxyOptions->Username);
  TBytes password = Utf8Bytes(FProxyOptions->Password);
  // Checked before the greeting, so that an oversized name or password fails before anything is
  // sent; AppendCounted would refuse it only in the middle of the exchange.
  if (user.size() > 255 || password.size() > 255) throw SocketException(SSocksTooLong, 0);
  // Version, number of methods, methods: 0 is no authentication, 2 is user name and password. The
  // second is offered only when there is a user name.
  SendAll(user.empty() ? TBytes{5, 1, 0} : TBytes{5, 2, 0, 2});
  uint8_t method[2];
  ReadExact(method, 2);
  if (method[0] != 5 || method[1] == 255) throw SocketException(SSocksAccessDenied, 0);
  if (method[1] == 2) {
    // The password exchange has a version number of its own, 1, not the 5 of the messages around
    // it.
    TBytes auth = {1};
    AppendCounted(auth, user);
    AppendCounted(auth, password);
    SendAll(auth);
    uint8_t status[2];
    ReadExact(status, 2);
    if (status[1] != 0) throw SocketException(SSocksAccessDenied, 0);
  }
  TBytes request = {5, 1, 0};
  WriteSocks5Address(request, FHostName, FPort);
  SendAll(request);

  // Version, reply code, reserved, address type; then exactly the address
  // and port the type announces.
  uint8_t reply[4 + 1 + 255 + 2];
  ReadExact(reply, 4);
  if (reply[1] != 0) RaiseWithCode(SSocksAccessDenied, reply[1]);
  switch (reply[3]) {
    case 1:
      ReadExact(reply + 4, 4 + 2);
      break;
    case 3:
      ReadExact(reply + 4, 1);
      // The largest case, a 255-byte name, ends at 5 + 255 + 2 = 262, exactly the size of reply.
      // The address is not used, but it must be consumed, or its bytes would be taken for the
      // first data of the tunnel.
      ReadExact(reply + 5, reply[4] + 2);
      break;
    case 4:
      ReadExact(reply + 4, 16 + 2);
      break;
    default:
      RaiseWithCode(SUnknownSocksAddressType, reply[3]);
  }
}

// Appends address type, address and port, for the client's request and for the server's reply in
// WriteSocksResponse alike. IPv4 text goes out as type 1; anything else is sent as text for the
// peer to resolve, or is looked up here when ResolveDNS is set.
void TNxVioTcp::WriteSocks5Address(TBytes& Buffer, const std::string& Host, int32_t Port) {
  uint8_t addr4[4];
  if (ParseIPv4(Host, addr4)) {
    Buffer.push_back(1);
    Buffer.insert(Buffer.end(), addr4, addr4 + 4);
  } else if (!FProxyOptions->ResolveDNS) {
    Buffer.push_back(3);
    AppendCounted(Buffer, TBytes(Host.begin(), Host.end()));
  } else {
    TAddrInfoList list;
    int32_t rc = GetHostAddrInfo(Host, FIPVersion, list);
    if (rc != 0 || !list) {
      SetLastError(Format(SUnknownHost, Host.c_str(), rc, static_cast<unsigned>(rc)), rc);
      throw SocketException(FLastError, FLastErrorCode);
    }
    // The first entry of the list decides between type 4 with 16 bytes and type 1 with 4 bytes.
    if (list->ai_family == AF_INET6) {
      const auto* a = reinterpret_cast<const uint8_t*>(
          &reinterpret_cast<const sockaddr_in6*>(list->ai_addr)->sin6_addr);
      Buffer.push_back(4);
      Buffer.insert(Buffer.end(), a, a + 16);
    } else {
      const auto* a = reinterpret_cast<const uint8_t*>(
          &reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr);
      Buffer.push_back(1);
      Buffer.insert(Buffer.end(), a, a + 4);
    }
  }
  AppendPort(Buffer, Port);
}

void TNxVioTcp::HttpNegotiate() {
  const TProxyOptions& p = *FProxyOptions;
  // Text that would end the request line or a header early is refused.
  if (HasLineBreak(FHostName) || HasLineBreak(FProviderName) || HasLineBreak(p.Username) ||
      HasLineBreak(p.Password))
    throw SocketException(SProxyLineBreak, 0);
  std::string agent = IsBlankText(FProviderName) ? "" : "\r\nUser-Agent: " + FProviderName;
  // An IPv6 address is written in brackets, so that its colons are not
  // taken for the port's.
  std::string host = FHostName.find(':') != std::string::npos ? "[" + FHostName + "]" : FHostName;
  std::string request;
  // A password without a user name is not sent.
  if (!p.Username.empty()) {
    TBytes credentials = TBase64::Encode(Utf8Bytes(p.Username + ":" + p.Password));
    request = Format("CONNECT %s:%d HTTP/1.1%s\r\nProxy-Authorization: Basic %s\r\n\r\n",
                     host.c_str(), FPort, agent.c_str(),
                     std::string(credentials.begin(), credentials.end()).c_str());
  } else {
    request = Format("CONNECT %s:%d HTTP/1.0%s\r\n\r\n", host.c_str(), FPort, agent.c_str());
  }
  SendAll(TBytes(request.begin(), request.end()));
  // Despite its name ReadLine returns the whole header, so the proxy's header is consumed before
  // the tunnel is used.
  ProcessWebResponse(ReadLine());
}

std::string TNxVioTcp::ReadLine() {
  uint8_t buffer[HttpHeaderLimit];
  int32_t held = 0;
  int m = 0;  // how much of CR LF CR LF has been matched
  auto scan = [&](int32_t from) {
    for (int32_t i = from; i < held && m < 4; ++i) {
      uint8_t c = buffer[i];
      // A CR advances the match after nothing or after CR LF, and otherwise starts a new one. For
      // CR CR LF CR LF, m goes 1, 1, 2, 3, 4, so the extra CR does not hide the terminator.
      if (c == '\r')
        m = (m == 0 || m == 2) ? m + 1 : 1;
      else if (c == '\n')
        m = (m == 1 || m == 3) ? m + 1 : 0;
      else
        m = 0;
    }
  };
  auto readMore = [&](int32_t count) {
    int32_t n = ReadNoWait(buffer, held, count);
    if (n <= 0) {
      if (FLastError.empty()) throw SocketException(SProxyClosed, 0);
      throw SocketException(FLastError, FLastErrorCode);
    }
    held += n;
  };
  // The shortest header that ProcessWebResponse accepts, "HTTP/1.1 200" and CR LF CR LF, is 12 + 4
  // = 16 bytes, so this first read cannot reach past the end of such a header.
  readMore(16);
  scan(0);
  while (m < 4) {
    // Leaves room for the next read of up to 4 bytes: it goes ahead with held at most 1019, which
    // ends at 1023 of 1024.
    if (held + 4 >= HttpHeaderLimit) throw SocketException(SHttpResponseTooLarge, 0);
    int32_t from = held;
    // Only what the terminator can still need, so nothing beyond it is read.
    readMore(4 - m);
    scan(from);
  }
  return std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(held - 4));
}

// Server side: reads the client's request and sets FSocksVersion, by which WriteSocksResponse
// later picks the format of its reply. For SOCKS 5 it also answers the method greeting in between.
void TNxVioTcp::ReadSocksRequest(std::string& AHostname, int32_t& APort) {
  AHostname.clear();
  uint8_t b[4 + 1 + 255 + 2];
  ReadExact(b, 1);
  if (b[0] == 4) {
    FSocksVersion = svSocks4;
    ReadExact(b + 1, 7);
    // The user ID up to its terminating zero, within the request limit.
    uint8_t c = 1;
    // Counting starts at 8 for the bytes already read. The ID itself is dropped; reading it byte
    // by byte stops right after the zero.
    for (int32_t held = 8; c != 0; ++held) {
      if (held >= HttpHeaderLimit) throw SocketException(SSocksResponseTooLarge, 0);
      ReadExact(&c, 1);
    }
    if (b[1] != 1) throw SocketException(SUnsupportedSocksCommand, 0);
    APort = b[2] * 256 + b[3];
    AHostname = IPv4Text(b + 4);
    return;
  }
  if (b[0] != 5) throw SocketException(SUnknownSocksVersion, 0);
  FSocksVersion = svSocks5;
  uint8_t count;
  ReadExact(&count, 1);
  uint8_t methods[255];
  ReadExact(methods, count);
  // Only method 0, no authentication, is served. A client that lists no methods has count 0 and is
  // refused here too.
  if (std::memchr(methods, 0, count) == nullptr) {
    SendAll({5, 255});
    throw SocketException(SUnsupportedSocksAuth, 0);
  }
  SendAll({5, 0});
  ReadExact(b, 4);
  if (b[0] != 5) throw SocketException(SUnknownSocksVersion, 0);
  if (b[1] != 1) throw SocketException(SUnsupportedSocksCommand, 0);
  switch (b[3]) {
    case 1:
      ReadExact(b + 4, 6);
      AHostname = IPv4Text(b + 4);
      APort = b[8] * 256 + b[9];
      break;
    case 3:
      ReadExact(b + 4, 1);
      ReadExact(b + 5, b[4] + 2);
      AHostname.assign(reinterpret_cast<char*>(b + 5), b[4]);
      // The port follows the name: with a length of 11 the name fills b[5] to b[15] and the port
      // is in b[16] and b[17].
      APort = b[5 + b[4]] * 256 + b[6 + b[4]];
      break;
    case 4:
      ReadExact(b + 4, 18);
      AHostname = IPv6Text(b + 4);
      APort = b[20] * 256 + b[21];
      break;
    default:
      RaiseWithCode(SUnknownSocksAddressType, b[3]);
  }
}

void TNxVioTcp::WriteSocksResponse(const std::string& AHostname, int32_t APort) {
  TBytes reply;
  if (FSocksVersion == svSocks4) {
    // The SOCKS 4 reply leaves port and address zero, so AHostname and APort matter for SOCKS 5
    // alone.
    reply = {0, SocksGranted4, 0, 0, 0, 0, 0, 0};
  } else if (FSocksVersion == svSocks5) {
    reply = {5, 0, 0};
    WriteSocks5Address(reply, AHostname, APort);
  } else {
    throw SocketException(SUnknownSocksVersion, 0);
  }
  SendAll(reply);
}

}  // namespace nx
