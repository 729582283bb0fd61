/*
 * Sets options on raw socket descriptors and manages the one socket a transport has open, so that
 * one thread can close it while another waits on it. The pointer FSocket is read through SocketRef
 * under FLockSd, and FSd mirrors its descriptor for lock-free checks. Option setters store the
 * value first, then push it to the socket if one is open. Closing detaches the socket under the
 * lock and shuts it down, while the descriptor lives until the last reference drops.
 */
#include "transport/NxVioSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace nx {

TSocketHandle::~TSocketHandle() { SocketClose(FFd); }

void TSocketHandle::ShutdownBoth() noexcept {
  // The atomic exchange returns the previous value, so when two threads race here just one of them
  // sees false and calls shutdown.
  if (!FShut.exchange(true)) SocketShutdown(FFd, SHUT_RDWR);
}

int32_t GetSocketError() noexcept { return errno; }

namespace {

void SetTimeOption(int Sd, int Option, int32_t Seconds) {
  timeval tv{};
  tv.tv_sec = Seconds;
  if (setsockopt(Sd, SOL_SOCKET, Option, &tv, sizeof tv) != 0) RaiseLastOSError();
}

void SetIntOption(int Sd, int Option, int32_t Value) {
  int v = Value;
  if (setsockopt(Sd, SOL_SOCKET, Option, &v, sizeof v) != 0) RaiseLastOSError();
}

}  // namespace

void Set_SendTimeout(int Sd, int32_t Seconds) {
  if (Sd != -1 && Seconds > 0) SetTimeOption(Sd, SO_SNDTIMEO, Seconds);
}

void Set_ReceiveTimeout(int Sd, int32_t Seconds) {
  // A negative time would be refused by the system; it means no limit.
  if (Sd != -1) SetTimeOption(Sd, SO_RCVTIMEO, Seconds < 0 ? 0 : Seconds);
}

void Set_SendBuffer(int Sd, int32_t Bytes) {
  if (Sd != -1 && Bytes > 0) SetIntOption(Sd, SO_SNDBUF, Bytes);
}

void Set_ReceiveBuffer(int Sd, int32_t Bytes) {
  if (Sd != -1) SetIntOption(Sd, SO_RCVBUF, Bytes);
}

void SocketShutdown(int Sd, int How) noexcept {
  if (Sd != -1) shutdown(Sd, How);
}

void SocketClose(int Sd) noexcept {
  if (Sd != -1) close(Sd);
}

// The deadline is fixed once, so signals cannot stretch the wait: with 500 ms from tick 10000 it
// is 10500, and after an interruption at 10200 the next poll gets 300.
bool SocketWaitForData(int Sd, int32_t Milliseconds, int32_t& ErrorCode) noexcept {
  pollfd p{Sd, POLLIN, 0};
  int64_t deadline = Milliseconds < 0 ? -1 : static_cast<int64_t>(GetTickCount64()) + Milliseconds;
  for (;;) {
    int timeout = -1;
    // Clamping at 0 matters because poll takes a negative time-out as no limit; a deadline already
    // past must give one immediate check instead.
    if (deadline >= 0) timeout = static_cast<int>(std::max<int64_t>(0, deadline - static_cast<int64_t>(GetTickCount64())));
    int r = poll(&p, 1, timeout);
    if (r >= 0) {
      ErrorCode = 0;
      return r > 0;
    }
    if (errno != EINTR) {
      ErrorCode = GetSocketError();
      return false;
    }
  }
}

// ---------------------------------------------------------------------------
// TNxVioSocket
// ---------------------------------------------------------------------------

NX_DEFINE_CLASS(TNxVioSocket, TNxVio)

TNxVioSocket::~TNxVioSocket() { CloseQuietly(); }

intptr_t TNxVioSocket::GetSocket() const noexcept { return FSd.load(); }

bool TNxVioSocket::GetConnected() { return FSd.load() != -1; }

TSocketRef TNxVioSocket::SocketRef() {
  std::lock_guard lock(FLockSd);
  return FSocket;
}

TSocketRef TNxVioSocket::RequireSocket() {
  TSocketRef s = SocketRef();
  if (!s) throw SocketException(SSocketNotConnected);
  return s;
}

// Both fields change together, since GetConnected looks at FSd alone; a null Socket sets it to -1.
void TNxVioSocket::SetSocket(TSocketRef Socket) {
  FSocket = std::move(Socket);
  FSd = FSocket ? FSocket->Fd() : -1;
}

void TNxVioSocket::CloseSocket() {
  // Declared outside the locked block so that, if this is the last reference, the descriptor is
  // closed after FLockSd is released.
  TSocketRef old;
  {
    std::lock_guard lock(FLockSd);
    FAborted->Abort();
    old = std::move(FSocket);
    FSd = -1;
    // Wakes any call still blocked on the socket in another thread; the
    // descriptor itself is closed when the last reference goes.
    if (old) old->ShutdownBoth();
  }
}

// Wakes blocked calls but leaves FSocket and FSd in place, so GetConnected stays true until
// CloseSocket runs.
void TNxVioSocket::BeforeClosing() {
  if (TSocketRef s = SocketRef()) s->ShutdownBoth();
}

void TNxVioSocket::RaiseChangeWhileConnected(const char* Msg) {
  SetLastError(Msg, 0);
  throw SocketException(Msg, 0);
}

void TNxVioSocket::SetHost(const std::string& Value) {
  if (GetConnected()) RaiseChangeWhileConnected(SCannotChangeHost);
  FHostName = Value;
}

void TNxVioSocket::SetBindAddress(const std::string& Value) {
  if (GetConnected()) RaiseChangeWhileConnected(SCannotChangeHost);
  FBindAddress = Value;
}

void TNxVioSocket::SetPort(int32_t Value) {
  if (GetConnected()) RaiseChangeWhileConnected(SCannotChangePort);
  FPort = Value;
}

void TNxVioSocket::SetIPVersion(TIPVersion Value) {
  if (GetConnected()) RaiseChangeWhileConnected(SCannotChangeIPVersion);
  FIPVersion = Value;
}

void TNxVioSocket::SetSendTimeout(int32_t Value) {
  if (Value == FSendTimeout) return;
  FSendTimeout = Value;
  if (TSocketRef s = SocketRef()) Set_SendTimeout(s->Fd(), Value);
}

void TNxVioSocket::SetReceiveTimeout(int32_t Value) {
  if (Value == FReceiveTimeout) return;
  FReceiveTimeout = Value;
  if (TSocketRef s = SocketRef()) Set_ReceiveTimeout(s->Fd(), Value);
}

void TNxVioSocket::SetSendBuffer(int32_t Value) {
  if (Value == FSendBuffer) return;
  FSendBuffer = Value;
  if (TSocketRef s = SocketRef()) Set_SendBuffer(s->Fd(), Value);
}

void TNxVioSocket::SetReceiveBuffer(int32_t Value) {
  if (Value == FReceiveBuffer) return;
  FReceiveBuffer = Value;
  if (TSocketRef s = SocketRef()) Set_ReceiveBuffer(s->Fd(), Value);
}

bool TNxVioSocket::WaitForData(int32_t MillisecondsTimeout) {
  // Holding this reference through the wait keeps the descriptor number from being closed and
  // reused by another thread's CloseSocket.
  TSocketRef s = RequireSocket();
  FLastError.clear();
  bool result = SocketWaitForData(s->Fd(), MillisecondsTimeout, FLastErrorCode);
  // A wait that fails after CloseSocket has set FSd to -1 returns false instead of raising.
  if (FLastErrorCode != 0 && GetConnected()) {
    FLastError = FormatSocketError(SWaitDataError, FLastErrorCode);
    throw SocketException(FLastError, FLastErrorCode);
  }
  return result;
}

}  // namespace nx
