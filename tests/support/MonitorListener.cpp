/*
 * Decodes SQL monitor messages and receives them over a loopback socket. Receive is the single
 * step that brings in input: it accepts a connection when none is open, or else appends what
 * arrives to FBuffer. Next decodes from the front of that buffer and calls Receive whenever no
 * whole message is left, while ReadRaw takes bytes from the same buffer undecoded. Closing a
 * connection empties the buffer, so bytes of two connections never mix.
 */
#include "MonitorListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace nx::test {

namespace {

// A bounds-checked cursor over the input; Incomplete is thrown when the
// input ends inside the message.
struct Incomplete {};

class TCursor {
 public:
  TCursor(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}

  // Reads four bytes, highest first: 00 00 01 02 gives 258. The bytes are widened to uint32_t
  // before the shift, so a high bit never lands in the sign of an int.
  int32_t Integer() {
    Need(4);
    const uint32_t v = (uint32_t{FData[FPos]} << 24) | (uint32_t{FData[FPos + 1]} << 16) |
                       (uint32_t{FData[FPos + 2]} << 8) | uint32_t{FData[FPos + 3]};
    FPos += 4;
    return static_cast<int32_t>(v);
  }
  uint32_t Cardinal() { return static_cast<uint32_t>(Integer()); }
  std::string String() {
    const int32_t n = Count("string length");
    Need(static_cast<size_t>(n));
    std::string s(reinterpret_cast<const char*>(FData + FPos), static_cast<size_t>(n));
    FPos += static_cast<size_t>(n);
    return s;
  }
  // The range is checked before any data is asked for, so a corrupt length raises an error at once
  // instead of looking like a message that is still arriving. What names the field in the error
  // text.
  int32_t Count(const char* What) {
    const int32_t n = Integer();
    if (n < 0 || n > MonitorDecodeLimit)
      throw EMonitorDecodeError(std::string("invalid ") + What + ": " + std::to_string(n));
    return n;
  }
  size_t Pos() const { return FPos; }

 private:
  void Need(size_t n) const {
    // FPos never passes FSize, so the subtraction cannot wrap, whereas FPos + n might.
    if (FSize - FPos < n) throw Incomplete();
  }

  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
};

// The vector grows only as entries are read, so a large count with little data behind it ends in
// Incomplete without a large allocation.
std::vector<TWireParam> ReadParams(TCursor& c) {
  const int32_t n = c.Count("parameter count");
  std::vector<TWireParam> params;
  for (int32_t i = 0; i < n; ++i) {
    TWireParam p;
    p.Name = c.String();
    p.DataType = c.String();
    p.ParamType = c.String();
    p.Value = c.String();
    params.push_back(std::move(p));
  }
  return params;
}

// The steady clock keeps deadlines right when the system time is changed.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Works on a local message and moves it to Out only when complete, so Out is untouched by a
// partial or malformed one. Nothing is kept between calls: a partial message is decoded again from
// its first byte.
size_t DecodeMonitorMessage(const uint8_t* Data, size_t Size, TWireMessage& Out) {
  TCursor c(Data, Size);
  TWireMessage m;
  try {
    m.Type = c.Integer();
    switch (m.Type) {
      case 6:
        break;
      case 1:
      case 2:
      case 4:
      case 5:
        // These types share this beginning. A type 1 message with the description "ab" ends after
        // it and takes 4 + 4 + 4 + 4 + 2 = 18 bytes.
        m.ProcessId = c.Integer();
        m.EventType = c.Integer();
        m.Description = c.String();
        if (m.Type == 2) m.ExeName = c.String();
        if (m.Type == 4) {
          m.EventID = c.Integer();
          m.Time = c.Cardinal();
          m.ObjectID = c.Integer();
          m.ObjectName = c.String();
          m.ObjectType = c.Integer();
          m.ObjectTypeName = c.String();
          m.ParentID = c.Integer();
          m.ParentName = c.String();
          m.ParentType = c.Integer();
          m.ParentTypeName = c.String();
          m.SQL = c.String();
          m.Params = ReadParams(c);
          const int32_t n = c.Count("call-stack count");
          for (int32_t i = 0; i < n; ++i) m.CallStack.push_back(c.String());
        }
        if (m.Type == 5) {
          m.EventID = c.Integer();
          m.Time = c.Cardinal();
          m.Failed = c.Integer();
          m.ErrorText = c.String();
          m.Params = ReadParams(c);
          m.RowsAffected = c.Integer();
        }
        break;
      default:
        throw EMonitorDecodeError("unknown message type " + std::to_string(m.Type));
    }
  } catch (const Incomplete&) {
    // Zero is free to mean "incomplete", as even a probe takes 4 bytes.
    return 0;
  }
  Out = std::move(m);
  return c.Pos();
}

TMonitorListener::TMonitorListener() {
  FListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FListenFd < 0) throw std::runtime_error("socket");
  int one = 1;
  ::setsockopt(FListenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(FListenFd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
      ::listen(FListenFd, 16) != 0 ||
      ::getsockname(FListenFd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(FListenFd);
    throw std::runtime_error("bind/listen");
  }
  FPort = ntohs(a.sin_port);
}

TMonitorListener::~TMonitorListener() {
  CloseConnection();
  ::close(FListenFd);
}

bool TMonitorListener::HasPendingConnection(int TimeoutMs) const {
  pollfd p{FListenFd, POLLIN, 0};
  return ::poll(&p, 1, TimeoutMs) > 0;
}

bool TMonitorListener::Accept(int TimeoutMs) {
  if (!HasPendingConnection(TimeoutMs)) return false;
  const int fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  // The old connection is dropped only once a new one has been accepted, along with its unread
  // bytes and probe count.
  CloseConnection();
  FConnFd = fd;
  ++FConnections;
  return true;
}

bool TMonitorListener::AcceptOnly(int TimeoutMs) {
  return Accept(TimeoutMs);
}

void TMonitorListener::CloseConnection() {
  if (FConnFd >= 0) ::close(FConnFd);
  FConnFd = -1;
  FBuffer.clear();
  FProbes = 0;
}

// rcReceived only means "look again": it is also returned after an accept attempt or a poll that
// brought nothing. A time-out is therefore reported by the following call, when no time is left.
// On rcEnded the descriptor stays open, and closing it is left to the caller.
TMonitorListener::TReceive TMonitorListener::Receive(int64_t Deadline) {
  const int64_t left = Deadline - NowMs();
  if (left <= 0) return rcTimedOut;
  if (FConnFd < 0) {
    Accept(static_cast<int>(left));
    return rcReceived;
  }
  pollfd p{FConnFd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left)) <= 0) return rcReceived;
  uint8_t buf[16384];
  const ssize_t n = ::recv(FConnFd, buf, sizeof buf, 0);
  if (n <= 0) return rcEnded;
  FBuffer.insert(FBuffer.end(), buf, buf + n);
  return rcReceived;
}

bool TMonitorListener::Next(TWireMessage& Msg, int TimeoutMs) {
  // One deadline covers the whole call, so a stream of probes cannot extend the wait. With a
  // TimeoutMs of 0, only messages already in the buffer can be returned.
  const int64_t deadline = NowMs() + TimeoutMs;
  for (;;) {
    // Whole messages already buffered come first.
    TWireMessage m;
    size_t used;
    while ((used = DecodeMonitorMessage(FBuffer.data(), FBuffer.size(), m)) > 0) {
      FBuffer.erase(FBuffer.begin(), FBuffer.begin() + static_cast<ptrdiff_t>(used));
      if (m.Type == 6) {
        ++FProbes;
        continue;
      }
      // Three probes followed by an event leave 3 here; a second event straight after it leaves 0.
      FProbesBeforeLast = FProbes;
      FProbes = 0;
      Msg = std::move(m);
      return true;
    }
    switch (Receive(deadline)) {
      case rcTimedOut:
        return false;
      case rcEnded:
        if (!FBuffer.empty())
          throw EMonitorDecodeError("connection ended inside a message (" +
                                    std::to_string(FBuffer.size()) + " bytes)");
        CloseConnection();
        break;
      case rcReceived:
        break;
    }
  }
}

std::vector<uint8_t> TMonitorListener::ReadRaw(size_t Count, int TimeoutMs) {
  const int64_t deadline = NowMs() + TimeoutMs;
  // Accepting a connection also counts as rcReceived, so the loop carries on to read from it.
  // Bytes beyond Count stay in the buffer for the next call.
  while (FBuffer.size() < Count && Receive(deadline) == rcReceived) {
  }
  const size_t n = std::min(Count, FBuffer.size());
  std::vector<uint8_t> out(FBuffer.begin(), FBuffer.begin() + static_cast<ptrdiff_t>(n));
  FBuffer.erase(FBuffer.begin(), FBuffer.begin() + static_cast<ptrdiff_t>(n));
  return out;
}

bool TMonitorListener::WaitPeerClosed(int TimeoutMs) {
  const int64_t deadline = NowMs() + TimeoutMs;
  for (;;) {
    // Tested before Receive, which would otherwise accept a new connection; with none open the
    // answer is true at once. Data that arrives during the wait is kept in FBuffer, so Next can
    // still decode it after the peer has closed.
    if (FConnFd < 0) return true;
    switch (Receive(deadline)) {
      case rcTimedOut:
        return false;
      case rcEnded:
        return true;
      case rcReceived:
        break;
    }
  }
}

}  // namespace nx::test
