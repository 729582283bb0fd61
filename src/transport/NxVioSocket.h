// The transport layer that owns an operating-system socket, and the small
// socket routines the socket transports share.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "transport/NxVio.h"

namespace nx {

// Owns one socket descriptor and closes it when the last holder lets go.
// A transport hands out shared references to the thread that reads, writes
// or waits, so that a close from another thread only shuts the socket down
// (which wakes those calls) and the descriptor number is released when no
// call can use it any more.
class TSocketHandle {
 public:
  explicit TSocketHandle(int Fd) noexcept : FFd(Fd) {}
  TSocketHandle(const TSocketHandle&) = delete;
  TSocketHandle& operator=(const TSocketHandle&) = delete;
  ~TSocketHandle();
  int Fd() const noexcept { return FFd; }
  // Shuts both directions down, which wakes every call blocked on the
  // socket; only the first call does so, the later ones find nothing left
  // to wake.
  void ShutdownBoth() noexcept;

 private:
  int FFd;
  std::atomic<bool> FShut{false};
};
using TSocketRef = std::shared_ptr<TSocketHandle>;

// Tells a connect in progress to give up. Each attempt gets a new one, shared
// by the transport and the connect it runs, so that either may outlive the
// other.
class TConnectAbort {
 public:
  void Abort() noexcept { FAborted.store(true); }
  bool Aborted() const noexcept { return FAborted.load(); }

 private:
  std::atomic<bool> FAborted{false};
};
using TConnectAbortRef = std::shared_ptr<TConnectAbort>;

// Socket routines; each does nothing for the handle -1. The option setters
// raise EOSError when the system refuses.
int32_t GetSocketError() noexcept;
// Only for Seconds > 0.
void Set_SendTimeout(int Sd, int32_t Seconds);
// Any value; 0 switches the time-out off.
void Set_ReceiveTimeout(int Sd, int32_t Seconds);
// Only for Bytes > 0.
void Set_SendBuffer(int Sd, int32_t Bytes);
void Set_ReceiveBuffer(int Sd, int32_t Bytes);
void SocketShutdown(int Sd, int How) noexcept;
void SocketClose(int Sd) noexcept;
// Waits until Sd is readable (a closed or reset peer counts as readable);
// Milliseconds < 0 waits without limit. False with ErrorCode set when the
// wait itself fails.
bool SocketWaitForData(int Sd, int32_t Milliseconds, int32_t& ErrorCode) noexcept;

inline constexpr int32_t DefaultReceiveTimeout = 30;
inline constexpr int32_t DefaultSocketBuffer = 8192;

// Keeps host, port, bind address and IP version, time-outs and buffer sizes,
// pushes them onto the open socket, waits for data and closes the socket
// under the socket lock. It does not connect: TNxVioTcp does.
class TNxVioSocket : public TNxVio {
  NX_DECLARE_CLASS(TNxVioSocket)

 public:
  TNxVioSocket() = default;
  TNxVioSocket(std::string Hostname, int32_t Port, TIPVersion IPVersion)
      : FHostName(std::move(Hostname)), FPort(Port), FIPVersion(IPVersion) {}
  ~TNxVioSocket() override;

  int32_t GetConnectionTimeout() override { return FConnectionTimeout; }
  void SetConnectionTimeout(int32_t Value) override { FConnectionTimeout = Value; }
  int32_t GetSendTimeout() override { return FSendTimeout; }
  void SetSendTimeout(int32_t Value) override;
  int32_t GetReceiveTimeout() override { return FReceiveTimeout; }
  void SetReceiveTimeout(int32_t Value) override;
  // True exactly when a socket is open.
  bool GetConnected() override;
  bool WaitForData(int32_t MillisecondsTimeout) override;

  int32_t GetSendBuffer() const noexcept { return FSendBuffer; }
  void SetSendBuffer(int32_t Value);
  int32_t GetReceiveBuffer() const noexcept { return FReceiveBuffer; }
  void SetReceiveBuffer(int32_t Value);
  // Host, bind address, port and IP version change only while closed.
  const std::string& GetBindAddress() const noexcept { return FBindAddress; }
  void SetBindAddress(const std::string& Value);
  const std::string& GetHost() const noexcept { return FHostName; }
  void SetHost(const std::string& Value);
  int32_t GetPort() const noexcept { return FPort; }
  void SetPort(int32_t Value);
  TIPVersion GetIPVersion() const noexcept { return FIPVersion; }
  void SetIPVersion(TIPVersion Value);

  // The socket handle, -1 when none is open.
  intptr_t GetSocket() const noexcept;
  // Aborts a connect in progress and closes the socket when one is open.
  virtual void CloseSocket();

 protected:
  void BeforeClosing() override;
  void InternalClose() override { CloseSocket(); }
  // A reference to the open socket, or null; taken under the socket lock.
  TSocketRef SocketRef();
  // Raises "Socket not connected" without a socket.
  TSocketRef RequireSocket();
  // Stores a newly opened socket; call under the socket lock.
  void SetSocket(TSocketRef Socket);
  [[noreturn]] void RaiseChangeWhileConnected(const char* Msg);

  std::string FBindAddress;
  std::string FHostName;
  int32_t FPort = 0;
  int32_t FConnectionTimeout = 0;
  int32_t FSendTimeout = 0;
  int32_t FReceiveTimeout = DefaultReceiveTimeout;
  int32_t FSendBuffer = DefaultSocketBuffer;
  int32_t FReceiveBuffer = DefaultSocketBuffer;
  TIPVersion FIPVersion = ivIPv4;
  TCriticalSection FLockSd;
  // The abort flag of the current connect attempt.
  TConnectAbortRef FAborted = std::make_shared<TConnectAbort>();

 private:
  TSocketRef FSocket;
  std::atomic<intptr_t> FSd{-1};
};

}  // namespace nx
