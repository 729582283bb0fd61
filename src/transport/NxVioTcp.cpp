/*
 * Opens TCP sockets for client and server use and moves bytes over them. TryConnect ends any
 * earlier attempt, chooses the bind address, the proxy or the target host, and runs
 * InternalConnect either on the calling thread or on a TConnector thread that it waits for. Both
 * ways store the socket and its address under FLockSd, and an abort flag shared with the attempt
 * lets another thread stop it. Failures are kept as the last error, which Connect and Bind turn
 * into exceptions. A server calls Bind, Listen and Accept in that order, then CreateNew to wrap
 * each accepted socket.
 */
#include "transport/NxVioTcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "core/NxFunctions.h"

namespace nx {

inline constexpr const char* SNxVioTcpSource = "Orvo/Common/Source/NxVioTcp";

// How often a connect in progress looks at its abort flag.
constexpr int ConnectPollSliceMs = 20;

// ---------------------------------------------------------------------------
// Module routines
// ---------------------------------------------------------------------------

int32_t GetHostAddrInfo(const std::string& Hostname, TIPVersion IPVersion, TAddrInfoList& List) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_family = IPVersion == ivIPv4 ? AF_INET : IPVersion == ivIPv6 ? AF_INET6 : AF_UNSPEC;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(Hostname.c_str(), nullptr, &hints, &res);
  // The list takes ownership before the result is looked at, so every return path frees it.
  List.reset(res);
  // EAI_SYSTEM only says that the cause is in errno. Should errno be 0, the resolver's code is
  // returned instead, so a failure never reads as success.
  if (rc == EAI_SYSTEM) return errno != 0 ? errno : rc;
  return rc;
}

// Linux accepts the empty type-of-service call, but it only stores the
// type of service a new socket has anyway (0) and leaves Nagle's batching
// on: a packet written in pieces would then wait for the peer's delayed
// acknowledgement (tens of milliseconds per statement). So the call is not
// made, and small writes go out at once.
int32_t SocketFastsend(int Sd) noexcept {
  int one = 1;
  return setsockopt(Sd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void SocketKeepalive(int Sd, bool Enable) noexcept {
  int v = Enable ? 1 : 0;
  setsockopt(Sd, SOL_SOCKET, SO_KEEPALIVE, &v, sizeof v);
}

int SocketCreate(int Family, int Type, int Protocol) noexcept {
  // Setting close-on-exec in the same call leaves no moment in which a program started by another
  // thread could inherit the descriptor.
  return socket(Family, Type | SOCK_CLOEXEC, Protocol);
}

std::string IPv4Text(const uint8_t* Addr4) {
  return Format("%u.%u.%u.%u", Addr4[0], Addr4[1], Addr4[2], Addr4[3]);
}

std::string IPv6Text(const uint8_t* Addr16) {
  std::string s;
  for (int i = 0; i < 8; ++i) {
    if (i > 0) s += ':';
    // The bytes are in network order, so the first of each pair is the high one: 0x20 and 0x01
    // give 0x2001, printed as "2001". Zero groups are not shortened, so ::1 ends in ":0000:0001".
    s += Format("%04X", (Addr16[2 * i] << 8) | Addr16[2 * i + 1]);
  }
  return s;
}

std::string SockAddrToIP(const sockaddr* Addr) {
  NX_ASSERT(Addr != nullptr, SNxVioTcpSource);
  if (Addr->sa_family == AF_INET6)
    return IPv6Text(reinterpret_cast<const sockaddr_in6*>(Addr)->sin6_addr.s6_addr);
  if (Addr->sa_family == AF_INET)
    return IPv4Text(reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(Addr)->sin_addr));
  throw SocketException(SUnknownSocketError);
}

int32_t SockAddrToPort(const sockaddr* Addr) {
  NX_ASSERT(Addr != nullptr, SNxVioTcpSource);
  if (Addr->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(Addr)->sin6_port);
  if (Addr->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(Addr)->sin_port);
  throw SocketException(SUnknownSocketError);
}

bool IsNumericHost(const std::string& Hostname) noexcept {
  // The 16-byte IPv6 form is the larger of the two, so one buffer serves both parses. The parsed
  // value itself is not used.
  in6_addr addr;
  return inet_pton(AF_INET, Hostname.c_str(), &addr) == 1 ||
         inet_pton(AF_INET6, Hostname.c_str(), &addr) == 1;
}

namespace {

using TConnectClock = std::chrono::steady_clock;

// Not an errno value: the caller's time-out, told apart from the system's.
constexpr int ConnectDeadlinePassed = -1;

// Connects without blocking beyond what an abort can interrupt: the socket
// is made non-blocking for the attempt (unless created so: Created) and
// watched in short slices; afterwards it blocks again. 0 on success,
// ECANCELED when aborted, ConnectDeadlinePassed once Deadline (when given)
// has passed, else the connect's error.
int ConnectAbortable(int Sd, const sockaddr* Addr, socklen_t Len, const TConnectAbort& Aborted,
                     const TConnectClock::time_point* Deadline, bool Created) {
  // The status flags the socket gets back afterwards: none for a socket
  // made here (it has only the non-blocking one), else those it came with.
  int flags = 0;
  if (!Created) {
    flags = fcntl(Sd, F_GETFL);
    // The old flags are kept while O_NONBLOCK is added, so a supplied socket can get exactly its
    // own flags back.
    if (flags == -1 || fcntl(Sd, F_SETFL, flags | O_NONBLOCK) == -1) return errno;
  }
  int err = 0;
  if (connect(Sd, Addr, Len) != 0) {
    err = errno;
    // A connect interrupted by a signal carries on in the background, and calling it again would
    // report an attempt already under way. It is therefore watched like EINPROGRESS.
    if (err == EINPROGRESS || err == EINTR) {
      err = 0;
      for (;;) {
        // Looked at before the deadline, so an attempt that is both aborted and out of time counts
        // as aborted.
        if (Aborted.Aborted()) {
          err = ECANCELED;
          break;
        }
        int slice = ConnectPollSliceMs;
        if (Deadline != nullptr) {
          // Rounding up keeps a remainder below one millisecond from becoming a zero wait and
          // ending the attempt early: 0.4 ms left still polls for 1 ms.
          const auto left = std::chrono::ceil<std::chrono::milliseconds>(*Deadline -
                                                                         TConnectClock::now());
          if (left.count() <= 0) {
            err = ConnectDeadlinePassed;
            break;
          }
          // The last slice shrinks to the time left. With 50 ms to go the waits are about 20, 20
          // and 10 ms.
          slice = static_cast<int>(std::min<int64_t>(slice, left.count()));
        }
        pollfd p{Sd, POLLOUT, 0};
        // A result of 0 (slice over) or an interrupted poll goes round the loop again, back to the
        // abort and deadline checks.
        int r = poll(&p, 1, slice);
        if (r < 0 && errno != EINTR) {
          err = errno;
          break;
        }
        if (r > 0) {
          // Writable with no error or hang-up flag: connected. Otherwise the
          // socket tells how the attempt ended.
          if (p.revents != POLLOUT) {
            // The pending socket error lands directly in err. If it is 0 the attempt counts as
            // connected.
            socklen_t len = sizeof err;
            if (getsockopt(Sd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
          }
          break;
        }
      }
    }
  }
  // Reads and writes later rely on a blocking socket, so failing to restore the flags fails the
  // connect. After an error the flags stay as they are, because InternalConnect gives the socket
  // up.
  if (err == 0 && fcntl(Sd, F_SETFL, flags) == -1) err = errno;
  return err;
}

}  // namespace

// ---------------------------------------------------------------------------
// TConnector
// ---------------------------------------------------------------------------

TConnector::TConnector(std::string Hostname, int32_t Port, TIPVersion IPVersion,
                       TNxConnectMode ConnectMode, TSocketRef Sd, TConnectAbortRef Aborted,
                       std::shared_ptr<TEvent> EndEvent)
    : FAborted(std::move(Aborted)),
      FEndEvent(std::move(EndEvent)),
      FHostname(std::move(Hostname)),
      FPort(Port),
      FIPVersion(IPVersion),
      FConnectMode(ConnectMode) {
  // The thread uses the other members at once. FThread is declared last in the class, so they are
  // all initialised by then; keep it last.
  FThread = std::thread([this, sd = std::move(Sd)]() mutable { Execute(std::move(sd)); });
}

TConnector::~TConnector() {
  FAborted->Abort();
  // Execute works on this object's members, so the thread must have ended before they are
  // destroyed.
  if (FThread.joinable()) FThread.join();
}

void TConnector::Execute(TSocketRef sd) noexcept {
  std::unique_ptr<TSockAddr> addr;
  std::string desc;
  int32_t code = 0;
  try {
    TNxVioTcp::InternalConnect(FHostname, FPort, FIPVersion, FConnectMode, *FAborted, sd, addr,
                               desc, code);
  } catch (const std::exception& e) {
    // An exception leaving a thread function would end the process, so it becomes an error text.
    // Dropping the socket marks the attempt as failed even if that text is empty.
    desc = e.what();
    sd.reset();
  }
  // Abandon takes the same lock, so an attempt is either delivered in full or seen as abandoned,
  // never half of each.
  std::lock_guard lock(FLock);
  // Once abandoned nobody waits any more: a late socket is closed with the
  // last reference, here.
  if (FAbandoned) return;
  FSd = std::move(sd);
  FAddr = std::move(addr);
  FErrorDesc = std::move(desc);
  FErrorCode = code;
  FDelivered = true;
  // Signalled only after the whole result is stored, so a woken waiter finds it in TakeResult.
  FEndEvent->SetEvent();
}

bool TConnector::TakeResult(TSocketRef& Sd, std::unique_ptr<TSockAddr>& Addr,
                            std::string& ErrorDesc, int32_t& ErrorCode) {
  std::lock_guard lock(FLock);
  if (!FDelivered || FAbandoned) return false;
  Sd = std::move(FSd);
  Addr = std::move(FAddr);
  ErrorDesc = std::move(FErrorDesc);
  ErrorCode = FErrorCode;
  // A second call now returns false, and a later Abandon no longer reports the attempt as pending.
  FAbandoned = true;  // taken once
  return true;
}

bool TConnector::Abandon() {
  std::lock_guard lock(FLock);
  // Must be worked out before FAbandoned is set below. It tells the caller whether it cut off a
  // running attempt or merely tidied up after a finished one.
  bool pending = !FDelivered && !FAbandoned;
  FAbandoned = true;
  FAborted->Abort();
  // Drops a socket that was delivered but never taken.
  FSd.reset();
  return pending;
}

// ---------------------------------------------------------------------------
// TNxVioTcp
// ---------------------------------------------------------------------------

NX_DEFINE_CLASS(TNxVioTcp, TNxVioSocket)

TNxVioTcp::TNxVioTcp()
    : FProxyOptions(std::make_unique<TProxyOptions>()), FEndEvent(CreateEvent(false)) {}

TNxVioTcp::TNxVioTcp(std::string Hostname, int32_t Port, TIPVersion IPVersion)
    : TNxVioSocket(std::move(Hostname), Port, IPVersion),
      FProxyOptions(std::make_unique<TProxyOptions>()),
      FEndEvent(CreateEvent(false)) {}

TNxVioTcp::TNxVioTcp(const TProxyOptions* ProxyOptions, std::string ProviderName,
                     std::string Hostname, int32_t Port, TIPVersion IPVersion)
    : TNxVioTcp(std::move(Hostname), Port, IPVersion) {
  FProviderName = std::move(ProviderName);
  if (ProxyOptions != nullptr) FProxyOptions->Assign(ProxyOptions);
}

TNxVioTcp::~TNxVioTcp() {
  CloseConnector();
  CloseQuietly();
}

void TNxVioTcp::CloseSocket() {
  TNxVioSocket::CloseSocket();
  // Both addresses belong to the connection just closed. If the local one stayed, GetLocalSockAddr
  // would return it for the next connection.
  std::lock_guard lock(FLockSd);
  FLocalSockAddr.reset();
  FRemoteSockAddr.reset();
}

void TNxVioTcp::Close() {
  // Ends a connect in progress first, which also wakes a thread waiting in ConnectThroughThread.
  CloseConnector();
  TNxVio::Close();
}

void TNxVioTcp::CloseConnector() {
  std::shared_ptr<TConnector> connector;
  {
    std::lock_guard lock(FLockSd);
    // Emptying FConnector is how ConnectThroughThread learns that it was closed meanwhile: it
    // compares this member with its own reference after waking. That second reference also means
    // the thread is joined by whichever side lets go last.
    connector = std::move(FConnector);
    if (connector && connector->Abandon()) SetLastError(SSocketWasAborted, 0);
    FEndEvent->SetEvent();
  }
  // Waits for the thread outside the socket lock; an abandoned connect
  // notices its abort flag within one poll slice.
  connector.reset();
}

bool TNxVioTcp::InternalConnect(const std::string& Hostname, int32_t Port, TIPVersion IPVersion,
                                TNxConnectMode ConnectMode, const TConnectAbort& Aborted,
                                TSocketRef& Sd, std::unique_ptr<TSockAddr>& RemoteSockAddr,
                                std::string& ErrorDesc, int32_t& ErrorCode) {
  // The connect thread enters here. Its time limit is the owner's wait on the event, so the
  // connect itself gets none.
  return InternalConnect(Hostname, Port, IPVersion, ConnectMode, Aborted, 0, Sd, RemoteSockAddr,
                         ErrorDesc, ErrorCode);
}

bool TNxVioTcp::InternalConnect(const std::string& Hostname, int32_t Port, TIPVersion IPVersion,
                                TNxConnectMode ConnectMode, const TConnectAbort& Aborted,
                                int64_t TimeoutMSec, TSocketRef& Sd,
                                std::unique_ptr<TSockAddr>& RemoteSockAddr, std::string& ErrorDesc,
                                int32_t& ErrorCode) {
  // Taken before the name lookup, so time spent there counts against the limit, although the
  // lookup itself is not interrupted.
  const TConnectClock::time_point deadline =
      TConnectClock::now() + std::chrono::milliseconds(std::max<int64_t>(TimeoutMSec, 0));
  TAddrInfoList list;
  int32_t rc = GetHostAddrInfo(Hostname, IPVersion, list);
  if (rc != 0 || !list) {
    ErrorCode = rc;
    ErrorDesc = Format(SUnknownHost, Hostname.c_str(), rc, static_cast<unsigned>(rc));
    return false;
  }
  // Only the first address of the list is tried; if it fails, the attempt fails.
  const addrinfo* entry = list.get();
  // The lookup cannot be interrupted, so an abort that arrived during it is noticed here, before a
  // socket is made. ErrorCode is left alone, and the callers start it at 0.
  if (Aborted.Aborted()) {
    ErrorDesc = SSocketWasAborted;
    return false;
  }
  const bool created = !Sd;
  if (created) {
    // Non-blocking from the start for the connect below (not for a bind).
    const int type = ConnectMode == cmBind ? SOCK_STREAM : SOCK_STREAM | SOCK_NONBLOCK;
    int fd = SocketCreate(entry->ai_family, type, IPPROTO_TCP);
    if (fd == -1) {
      ErrorCode = GetSocketError();
      ErrorDesc = FormatSocketError(SCannotCreateSocket, ErrorCode);
      return false;
    }
    Sd = std::make_shared<TSocketHandle>(fd);
    SocketKeepalive(fd, true);
  }
  TSockAddr addr;
  // The length is capped at the storage size so that the copy cannot run past addr.Addr.
  addr.Len = static_cast<socklen_t>(std::min<size_t>(entry->ai_addrlen, sizeof addr.Addr));
  std::memcpy(&addr.Addr, entry->ai_addr, addr.Len);
  // The lookup was made without a service name, so the port has to be filled in here, in network
  // byte order: 3306 (0x0CEA) is stored as the bytes 0C EA.
  if (entry->ai_family == AF_INET6)
    reinterpret_cast<sockaddr_in6*>(&addr.Addr)->sin6_port = htons(static_cast<uint16_t>(Port));
  else
    reinterpret_cast<sockaddr_in*>(&addr.Addr)->sin_port = htons(static_cast<uint16_t>(Port));

  if (ConnectMode == cmBind) {
    int one = 1;
    // Has to precede bind. It lets a restarted server take its port again while old connections on
    // it are still in TIME_WAIT.
    setsockopt(Sd->Fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(Sd->Fd(), addr.Get(), addr.Len) != 0) {
      ErrorCode = GetSocketError();
      ErrorDesc = FormatSocketError(SCannotBind, Hostname, ErrorCode);
      Sd.reset();
      return false;
    }
  } else {
    int err = ConnectAbortable(Sd->Fd(), addr.Get(), addr.Len, Aborted,
                               TimeoutMSec > 0 ? &deadline : nullptr, created);
    // Abort and time-out set only a text and no code, unlike a system error, which sets both.
    if (err == ECANCELED) {
      ErrorDesc = SSocketWasAborted;
      Sd.reset();
      return false;
    }
    if (err == ConnectDeadlinePassed) {
      // The same report as a connect thread that was waited for in vain.
      ErrorDesc = Format(SConnectTimedOut, Hostname.c_str());
      Sd.reset();
      return false;
    }
    if (err != 0) {
      ErrorCode = err;
      ErrorDesc = FormatSocketError(SCannotConnect, Hostname, err);
      Sd.reset();
      return false;
    }
  }
  // Catches an abort that came after the last look in the connect loop, and one during a bind,
  // which has no such loop.
  if (Aborted.Aborted()) {
    ErrorDesc = SSocketWasAborted;
    Sd.reset();
    return false;
  }
  // In bind mode this is the bind address, not a peer. GetLocalSockAddr needs it to be set before
  // it asks the system for the local address.
  RemoteSockAddr = std::make_unique<TSockAddr>(addr);
  return true;
}

bool TNxVioTcp::TryConnect() {
  bool result = TNxVio::TryConnect();
  CloseConnector();
  // Each attempt gets a new flag, because abandoning an earlier connector leaves its flag raised
  // for good.
  TConnectAbortRef aborted = std::make_shared<TConnectAbort>();
  TSocketRef sd;
  {
    std::lock_guard lock(FLockSd);
    FAborted = aborted;
    FLocalSockAddr.reset();
    FRemoteSockAddr.reset();
    sd = SocketRef();
  }
  ClearLastError();
  if (FHostName.empty()) FHostName = "localhost";

  // Local copies, so that a proxy or bind address replaces the target for this attempt only.
  // FHostName and FPort keep the real target. Bind mode is tested first and so ignores the proxy.
  std::string host = FHostName;
  int32_t port = FPort;
  if (FConnectMode == cmBind)
    host = FBindAddress;
  else if (!FProxyOptions->Hostname.empty()) {
    host = FProxyOptions->Hostname;
    port = FProxyOptions->Port;
  }

  if (FConnectionTimeout <= 0 || IsNumericHost(host)) {
    // A numeric address needs no name service, the one step that could
    // block beyond the time-out: the attempt runs here, watched against the
    // time-out, and spares the start of a connect thread and the two
    // thread switches of its hand-over.
    const int64_t ms =
        std::min<int64_t>(static_cast<int64_t>(std::max(FConnectionTimeout, 0)) * 1000, INT32_MAX);
    std::unique_ptr<TSockAddr> addr;
    std::string desc;
    int32_t code = 0;
    bool ok = InternalConnect(host, port, FIPVersion, FConnectMode, *aborted, ms, sd, addr, desc,
                              code);
    std::lock_guard lock(FLockSd);
    if (ok && aborted->Aborted()) {
      // Closed by another thread while connecting: the socket is dropped.
      ok = false;
      desc = SSocketWasAborted;
    }
    if (ok) {
      SetSocket(sd);
      FRemoteSockAddr = std::move(addr);
    }
    SetLastError(std::move(desc), code);
    result = ok;
  } else {
    result = ConnectThroughThread(host, port);
  }

  if (result) {
    try {
      // Fetched again because another thread may have closed the socket since the lock was
      // released. Holding this reference keeps the descriptor open while the settings are applied.
      TSocketRef s = SocketRef();
      if (!s) throw SocketException(SSocketWasAborted);
      // A bound socket carries no data itself; accepted ones get this setting in CreateNew. The
      // result is ignored, so a refusal does not fail the connection.
      if (FConnectMode == cmConnect) SocketFastsend(s->Fd());
      ApplySocketSettings(s->Fd());
    } catch (...) {
      CloseSocket();
      throw;
    }
  } else {
    CloseSocket();
  }
  return result;
}

bool TNxVioTcp::ConnectThroughThread(const std::string& Host, int32_t Port) {
  // Seconds are widened to 64 bits before multiplying, then capped: 3,000,000 s would be
  // 3,000,000,000 ms and becomes 2,147,483,647.
  int64_t ms = std::min<int64_t>(static_cast<int64_t>(FConnectionTimeout) * 1000, INT32_MAX);
  std::shared_ptr<TConnector> connector;
  {
    std::lock_guard lock(FLockSd);
    if (FAborted->Aborted()) {
      SetLastError(SSocketWasAborted, 0);
      return false;
    }
    // CloseConnector, called earlier by TryConnect, left the event set. It must be cleared before
    // the thread starts: uncleared, the wait would end at once, and cleared later, a quick result
    // could be missed.
    FEndEvent->ResetEvent();
    FConnector = std::make_shared<TConnector>(Host, Port, FIPVersion, FConnectMode, SocketRef(),
                                              FAborted, FEndEvent);
    // This reference keeps the connector alive during the wait, even if CloseConnector empties
    // FConnector.
    connector = FConnector;
  }
  std::string desc;
  // The return value is not needed. TakeResult decides, so a connection delivered just after the
  // time-out is still used.
  WaitForConnect(*connector, static_cast<uint32_t>(ms), desc);

  std::lock_guard lock(FLockSd);
  if (FConnector != connector) {
    // Closed meanwhile by another thread.
    SetLastError(SSocketWasAborted, 0);
    return false;
  }
  TSocketRef sd;
  std::unique_ptr<TSockAddr> addr;
  std::string err;
  int32_t code = 0;
  if (connector->TakeResult(sd, addr, err, code)) {
    // An abort can arrive after the thread delivered a good socket, so the flag is tested again
    // before the socket is adopted.
    bool ok = err.empty() && sd && !FAborted->Aborted();
    if (ok) {
      SetSocket(sd);
      FRemoteSockAddr = std::move(addr);
    } else if (err.empty()) {
      err = SSocketWasAborted;
    }
    SetLastError(std::move(err), code);
    return ok;
  }
  // FConnector still holds the connector, so returning does not wait for a thread stuck in a name
  // lookup. The join happens in the next CloseConnector.
  connector->Abandon();
  SetLastError(desc.empty() ? Format(SConnectTimedOut, Host.c_str()) : desc, 0);
  return false;
}

bool TNxVioTcp::WaitForConnect(TConnector&, uint32_t AConnectionTimeoutMSec,
                               std::string& AErrorDesc) {
  AErrorDesc.clear();
  return FEndEvent->WaitFor(AConnectionTimeoutMSec) == wrSignaled;
}

void TNxVioTcp::ApplySocketSettings(int Sd) {
  // A send time-out of 0 makes no call, while the receive time-out is passed on whatever its
  // value. Buffer sizes are touched only when they differ from the default marker.
  if (FSendTimeout != 0) Set_SendTimeout(Sd, FSendTimeout);
  Set_ReceiveTimeout(Sd, FReceiveTimeout);
  if (FSendBuffer != DefaultSocketBuffer) Set_SendBuffer(Sd, FSendBuffer);
  if (FReceiveBuffer != DefaultSocketBuffer) Set_ReceiveBuffer(Sd, FReceiveBuffer);
}

void TNxVioTcp::Connect() {
  FConnectMode = cmConnect;
  if (!TryConnect()) RaiseLastError();
  // Without a proxy the connection is complete. With one, only the proxy has been reached so far,
  // and a failed negotiation closes the socket so that no half-made tunnel stays open.
  if (FProxyOptions->Hostname.empty()) return;
  try {
    ProxyNegotiate();
  } catch (...) {
    CloseSocket();
    throw;
  }
}

void TNxVioTcp::RaiseSocketError(const char* Fmt) {
  // The code is read first, before formatting can change errno.
  int32_t code = GetSocketError();
  SetLastError(FormatSocketError(Fmt, code), code);
  throw SocketException(FLastError, code);
}

void TNxVioTcp::RaiseLastError() {
  if (FLastError.empty()) throw SocketException(SUnknownSocketError, 0);
  throw SocketException(FLastError, FLastErrorCode);
}

int32_t TNxVioTcp::ReadNoWait(uint8_t* Buffer, int32_t Offset, int32_t Count) {
  TSocketRef s = RequireSocket();
  // A result of 0 means either that the peer closed or that the read failed. Clearing the error
  // first lets the caller tell them apart: it stays empty after a close.
  ClearLastError();
  ssize_t n;
  do {
    // The socket is blocking, so this waits for the first bytes or the receive time-out and may
    // return fewer than Count. A negative Count becomes 0, since the cast would turn it into a
    // huge size.
    n = recv(s->Fd(), Buffer + Offset, static_cast<size_t>(std::max(Count, 0)), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    int32_t code = GetSocketError();
    SetLastError(FormatSocketError(SReadDataError, code), code);
    return 0;
  }
  return static_cast<int32_t>(n);
}

int32_t TNxVioTcp::WriteNoWait(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  TSocketRef s = RequireSocket();
  ClearLastError();
  ssize_t n;
  do {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE
    // would end the process by default. Fewer than Count bytes may be sent, and the result says
    // how many.
    n = send(s->Fd(), Buffer + Offset, static_cast<size_t>(std::max(Count, 0)), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    int32_t code = GetSocketError();
    SetLastError(FormatSocketError(SWriteDataError, code), code);
    return 0;
  }
  return static_cast<int32_t>(n);
}

int32_t TNxVioTcp::Write(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  // A missing socket is reported as 0 bytes with a last error, before the base class is called.
  if (GetSocket() == -1) {
    SetLastError(SWriteInvalidSocket, 0);
    return 0;
  }
  return TNxVio::Write(Buffer, Offset, Count);
}

int32_t TNxVioTcp::GetAvailable() {
  TSocketRef s = RequireSocket();
  int n = 0;
  if (ioctl(s->Fd(), FIONREAD, &n) != 0) {
    RaiseSocketError(SGetSockOptError);
  }
  return n;
}

int32_t TNxVioTcp::GetSocketOption(int32_t OptionLevel, int32_t OptionName) {
  TSocketRef s = RequireSocket();
  // Only options with an int value fit here. One that uses a structure, such as SO_LINGER, does
  // not.
  int v = 0;
  socklen_t len = sizeof v;
  if (getsockopt(s->Fd(), OptionLevel, OptionName, &v, &len) != 0) {
    RaiseSocketError(SGetSockOptError);
  }
  return v;
}

void TNxVioTcp::SetSocketOption(int32_t OptionLevel, int32_t OptionName, int32_t OptionValue) {
  TSocketRef s = RequireSocket();
  int v = OptionValue;
  if (setsockopt(s->Fd(), OptionLevel, OptionName, &v, sizeof v) != 0) {
    RaiseSocketError(SSetSockOptError);
  }
}

socklen_t TNxVioTcp::GetSockAddrSize(const sockaddr* SockAddr) noexcept {
  // These are the sizes of sockaddr_in6 and sockaddr_in. A null address also gives 16.
  return SockAddr != nullptr && SockAddr->sa_family == AF_INET6 ? 28 : 16;
}

const sockaddr* TNxVioTcp::GetRemoteSockAddr() {
  std::lock_guard lock(FLockSd);
  if (!FRemoteSockAddr) throw SocketException(SSocketNotConnected);
  // The pointer leads into FRemoteSockAddr, and the lock ends with this call. It is valid only
  // until CloseSocket or the next TryConnect, so callers should use it at once.
  return FRemoteSockAddr->Get();
}

const sockaddr* TNxVioTcp::GetLocalSockAddr() {
  std::lock_guard lock(FLockSd);
  // Asked from the system on first use and then kept until the socket closes. After binding to
  // port 0 this is where the port actually assigned shows up.
  if (!FLocalSockAddr && FRemoteSockAddr) {
    TSocketRef s = SocketRef();
    auto local = std::make_unique<TSockAddr>();
    // The length goes in as the room available and comes back as the size of the address written.
    local->Len = sizeof local->Addr;
    if (!s || getsockname(s->Fd(), local->Get(), &local->Len) != 0) {
      int32_t code = s ? GetSocketError() : 0;
      throw SocketException(Format(SSocketErrorCode, code, static_cast<unsigned>(code)), code);
    }
    FLocalSockAddr = std::move(local);
  }
  if (!FLocalSockAddr) throw SocketException(SSocketNotConnected);
  return FLocalSockAddr->Get();
}

// ---------------------------------------------------------------------------
// Server use
// ---------------------------------------------------------------------------

bool TNxVioTcp::TryBind() {
  if (GetConnected()) throw SocketException(SSocketError);
  // "::" covers both IPv6 only and either version. The chosen address is stored, so a later bind
  // on this object uses it again.
  if (FBindAddress.empty()) FBindAddress = FIPVersion == ivIPv4 ? "0.0.0.0" : "::";
  FConnectMode = cmBind;
  try {
    bool result = TryConnect();
    // The mode also steers TryConnect's choice of address, so it goes back to connecting on
    // success, failure and exception alike.
    FConnectMode = cmConnect;
    return result;
  } catch (...) {
    FConnectMode = cmConnect;
    throw;
  }
}

void TNxVioTcp::Bind() {
  if (!TryBind()) RaiseLastError();
}

void TNxVioTcp::Listen(int32_t Backlog) {
  try {
    TSocketRef s = RequireSocket();
    // Lingering is on with 5 seconds: closing may wait that long for unsent data to go out.
    linger l{1, 5};
    setsockopt(s->Fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    if (listen(s->Fd(), Backlog) != 0) {
      RaiseSocketError(SListenError);
    }
  } catch (...) {
    CloseSocket();
    throw;
  }
}

void TNxVioTcp::Accept(TSocketRef& NewSd, std::unique_ptr<TSockAddr>& From) {
  TSocketRef s = RequireSocket();
  auto from = std::make_unique<TSockAddr>();
  from->Len = sizeof from->Addr;
  int fd;
  do {
    // Close-on-exec is not inherited from the listening socket, so it is requested again here. The
    // call waits for a client and restarts after a signal.
    fd = accept4(s->Fd(), from->Get(), &from->Len, SOCK_CLOEXEC);
  } while (fd == -1 && errno == EINTR);
  if (fd == -1) {
    RaiseSocketError(SAcceptError);
  }
  // The output parameters are set only after success, so a raised error leaves the caller's values
  // as they were.
  NewSd = std::make_shared<TSocketHandle>(fd);
  From = std::move(from);
}

std::unique_ptr<TNxVioTcp> TNxVioTcp::CreateNew(TSocketRef NewSd, std::unique_ptr<TSockAddr> From) {
  auto vio = std::make_unique<TNxVioTcp>();
  vio->FIPVersion = FIPVersion;
  // The qualified call runs the base version only; the override in this class would try to open a
  // connection of its own.
  vio->TNxVio::TryConnect();  // read buffer and closing flag
  {
    std::lock_guard lock(vio->FLockSd);
    vio->SetSocket(NewSd);
    vio->FRemoteSockAddr = std::move(From);
  }
  SocketFastsend(NewSd->Fd());
  // The option is read from this listening socket and set on the new one, so accepted connections
  // follow the listener's keep-alive setting.
  vio->SetSocketOption(SOL_SOCKET, SO_KEEPALIVE, GetSocketOption(SOL_SOCKET, SO_KEEPALIVE));
  return vio;
}

void TNxVioTcp::ShutDown(int How) {
  // The local reference keeps the descriptor open during the call. Without a socket nothing
  // happens.
  if (TSocketRef s = SocketRef()) SocketShutdown(s->Fd(), How);
}

}  // namespace nx
