// The TCP transport: name resolution, connect with an optional connect
// time-out served by a connect thread, plain socket transfers, and the bind,
// listen and accept calls of server use.
#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/CLRClasses.h"
#include "transport/NxVioSocket.h"

namespace nx {

enum TNxConnectMode : uint8_t { cmBind = 0, cmConnect = 1 };

// A socket address of either family with its length.
struct TSockAddr {
  sockaddr_storage Addr{};
  socklen_t Len = 0;
  const sockaddr* Get() const noexcept { return reinterpret_cast<const sockaddr*>(&Addr); }
  sockaddr* Get() noexcept { return reinterpret_cast<sockaddr*>(&Addr); }
};

struct TAddrInfoFree {
  void operator()(addrinfo* p) const noexcept {
    if (p != nullptr) freeaddrinfo(p);
  }
};
using TAddrInfoList = std::unique_ptr<addrinfo, TAddrInfoFree>;

// Resolves Hostname for stream sockets over TCP (IPv4 only for ivIPv4, IPv6
// only for ivIPv6, either for ivIPBoth). 0 on success; otherwise the
// resolver's code, or the system error when the resolver reports one.
int32_t GetHostAddrInfo(const std::string& Hostname, TIPVersion IPVersion, TAddrInfoList& List);
// True for an IPv4 or IPv6 address written out, which needs no name service.
bool IsNumericHost(const std::string& Hostname) noexcept;
// Switches Nagle's algorithm off where the type-of-service option is refused.
int32_t SocketFastsend(int Sd) noexcept;
void SocketKeepalive(int Sd, bool Enable) noexcept;
// The new socket, -1 on failure.
int SocketCreate(int Family, int Type, int Protocol) noexcept;

// The text forms of an address: IPv4 dotted decimal; IPv6 as eight groups of
// four upper-case hexadecimal digits. Other families raise "Unknown socket
// error".
std::string SockAddrToIP(const sockaddr* Addr);
std::string IPv4Text(const uint8_t* Addr4);
std::string IPv6Text(const uint8_t* Addr16);
int32_t SockAddrToPort(const sockaddr* Addr);

// Checks a proxy's reply header: "HTTP/1.0 " or "HTTP/1.1 " and status 200,
// else SocketException "Unknown HTTP version: ..." or "HTTP error: ...".
void ProcessWebResponse(const std::string& Header);

// The connect thread of an attempt with a connect time-out. It starts
// connecting when created and keeps its result until the owner takes it.
// Once abandoned, it closes whatever socket it obtains late and delivers
// nothing. Its destructor aborts the attempt and waits for the thread, which
// returns promptly unless it is still inside name resolution.
class TConnector {
 public:
  TConnector(std::string Hostname, int32_t Port, TIPVersion IPVersion, TNxConnectMode ConnectMode,
             TSocketRef Sd, TConnectAbortRef Aborted, std::shared_ptr<TEvent> EndEvent);
  TConnector(const TConnector&) = delete;
  TConnector& operator=(const TConnector&) = delete;
  ~TConnector();

  // True and the result when the thread has delivered; the result is moved
  // out.
  bool TakeResult(TSocketRef& Sd, std::unique_ptr<TSockAddr>& Addr, std::string& ErrorDesc,
                  int32_t& ErrorCode);
  // Gives up on the attempt; true when the thread had not delivered yet.
  bool Abandon();

 private:
  void Execute(TSocketRef Sd) noexcept;

  std::mutex FLock;
  bool FDelivered = false;
  bool FAbandoned = false;
  TConnectAbortRef FAborted;
  std::shared_ptr<TEvent> FEndEvent;
  std::string FHostname;
  int32_t FPort;
  TIPVersion FIPVersion;
  TNxConnectMode FConnectMode;
  // The result, guarded by FLock.
  TSocketRef FSd;
  std::unique_ptr<TSockAddr> FAddr;
  std::string FErrorDesc;
  int32_t FErrorCode = 0;
  std::thread FThread;
};

class TNxVioTcp : public TNxVioSocket {
  NX_DECLARE_CLASS(TNxVioTcp)

 public:
  TNxVioTcp();
  TNxVioTcp(std::string Hostname, int32_t Port, TIPVersion IPVersion);
  // Copies the values of ProxyOptions when given (the caller keeps it).
  TNxVioTcp(const TProxyOptions* ProxyOptions, std::string ProviderName, std::string Hostname,
            int32_t Port, TIPVersion IPVersion);
  ~TNxVioTcp() override;

  // The number of bytes readable without blocking.
  int32_t GetAvailable() override;
  // One connect (or bind) attempt. Network failures give false with
  // LastError and LastErrorCode; it raises only when a socket setting cannot
  // be applied to the new connection.
  bool TryConnect() override;
  // TryConnect, raising SocketException on failure.
  void Connect() override;
  void Close() override;
  int32_t ReadNoWait(uint8_t* Buffer, int32_t Offset, int32_t Count) override;
  int32_t WriteNoWait(const uint8_t* Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const uint8_t* Buffer, int32_t Offset, int32_t Count) override;
  void CloseSocket() override;

  const std::string& GetProviderName() const noexcept { return FProviderName; }
  TProxyOptions& ProxyOptions() noexcept { return *FProxyOptions; }

  // Server side of SOCKS 4 and 5 on an accepted connection: reads the
  // client's request (version, target host and port) and answers it with the
  // same version. Only clients that offer "no authentication" are served.
  void ReadSocksRequest(std::string& AHostname, int32_t& APort);
  void WriteSocksResponse(const std::string& AHostname, int32_t APort);

  // Server use.
  bool TryBind();
  void Bind();
  void Listen(int32_t Backlog);
  void Accept(TSocketRef& NewSd, std::unique_ptr<TSockAddr>& From);
  std::unique_ptr<TNxVioTcp> CreateNew(TSocketRef NewSd, std::unique_ptr<TSockAddr> From);
  void ShutDown(int How);

  int32_t GetSocketOption(int32_t OptionLevel, int32_t OptionName);
  void SetSocketOption(int32_t OptionLevel, int32_t OptionName, int32_t OptionValue);

  const sockaddr* GetLocalSockAddr();
  const sockaddr* GetRemoteSockAddr();
  // 28 for an IPv6 address, else 16.
  static socklen_t GetSockAddrSize(const sockaddr* SockAddr) noexcept;
  std::string GetLocalIP() { return SockAddrToIP(GetLocalSockAddr()); }
  int32_t GetLocalPort() { return SockAddrToPort(GetLocalSockAddr()); }
  std::string GetRemoteIP() { return SockAddrToIP(GetRemoteSockAddr()); }
  int32_t GetRemotePort() { return SockAddrToPort(GetRemoteSockAddr()); }

  // Shared by the direct path of TryConnect and the connect thread; never
  // raises for a network failure. Sd may hold a socket to use; otherwise a
  // new one is created.
  static bool InternalConnect(const std::string& Hostname, int32_t Port, TIPVersion IPVersion,
                              TNxConnectMode ConnectMode, const TConnectAbort& Aborted,
                              TSocketRef& Sd, std::unique_ptr<TSockAddr>& RemoteSockAddr,
                              std::string& ErrorDesc, int32_t& ErrorCode);
  // The same with a time-out for the connect itself (0: none), after which
  // the attempt fails with the time-out message.
  static bool InternalConnect(const std::string& Hostname, int32_t Port, TIPVersion IPVersion,
                              TNxConnectMode ConnectMode, const TConnectAbort& Aborted,
                              int64_t TimeoutMSec, TSocketRef& Sd,
                              std::unique_ptr<TSockAddr>& RemoteSockAddr, std::string& ErrorDesc,
                              int32_t& ErrorCode);

 protected:
  // Waits up to AConnectionTimeoutMSec for the connect thread; true when it
  // delivered (or the attempt was abandoned) in time. A subclass may fill
  // AErrorDesc to replace the time-out message.
  virtual bool WaitForConnect(TConnector& AConnector, uint32_t AConnectionTimeoutMSec,
                              std::string& AErrorDesc);

  // Asks the proxy of ProxyOptions for a tunnel to Host and Port, by its
  // SocksVersion (svNoSocks: HTTP CONNECT). Every reply is read exactly to
  // its length straight from the socket, so that what follows it stays for
  // the protocol that uses the tunnel.
  void ProxyNegotiate();
  void Socks4Negotiate();
  void Socks5Negotiate();
  void HttpNegotiate();
  // Appends a SOCKS 5 address (type, address, port) for Host and Port.
  void WriteSocks5Address(TBytes& Buffer, const std::string& Host, int32_t Port);
  // Reads an HTTP reply header up to its blank line, never beyond.
  std::string ReadLine();
  // Exactly Count bytes from the socket, or SocketException.
  void ReadExact(uint8_t* Buffer, int32_t Count);
  // Everything or SocketException.
  void SendAll(const TBytes& Buffer);

  TNxSocksVersion FSocksVersion = svNoSocks;

 private:
  void CloseConnector();
  bool ConnectThroughThread(const std::string& Host, int32_t Port);
  void ApplySocketSettings(int Sd);
  // Records the system's last socket error in the message Fmt and raises it.
  [[noreturn]] void RaiseSocketError(const char* Fmt);
  // Raises LastError, or "Unknown socket error" when there is none.
  [[noreturn]] void RaiseLastError();

  std::string FProviderName;
  std::unique_ptr<TProxyOptions> FProxyOptions;
  std::shared_ptr<TConnector> FConnector;
  std::shared_ptr<TEvent> FEndEvent;
  std::unique_ptr<TSockAddr> FLocalSockAddr;
  std::unique_ptr<TSockAddr> FRemoteSockAddr;
  TNxConnectMode FConnectMode = cmConnect;
};

}  // namespace nx
