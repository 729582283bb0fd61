// Loopback peers for the transport tests, written on the plain socket calls
// so that they do not share code with what they test.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace nx::test {

// An open descriptor, closed on destruction.
class TFd {
 public:
  TFd() = default;
  explicit TFd(int fd) : FFd(fd) {}
  TFd(TFd&& o) noexcept : FFd(o.Release()) {}
  TFd& operator=(TFd&& o) noexcept {
    Reset(o.Release());
    return *this;
  }
  ~TFd() { Reset(); }
  int Get() const { return FFd; }
  int Release() { return std::exchange(FFd, -1); }
  void Reset(int fd = -1) {
    if (FFd != -1) ::close(FFd);
    FFd = fd;
  }
  explicit operator bool() const { return FFd != -1; }

  // Sends everything; false when the peer is gone.
  bool SendAll(const void* data, size_t len) const {
    const auto* p = static_cast<const uint8_t*>(data);
    while (len > 0) {
      ssize_t n = ::send(FFd, p, len, MSG_NOSIGNAL);
      if (n <= 0) return false;
      p += n;
      len -= static_cast<size_t>(n);
    }
    return true;
  }
  bool SendAll(const std::vector<uint8_t>& b) const { return SendAll(b.data(), b.size()); }
  bool SendAll(const std::string& s) const { return SendAll(s.data(), s.size()); }

  // Receives exactly len bytes (fewer when the peer closes or timeoutMs passes).
  std::vector<uint8_t> RecvExactly(size_t len, int timeoutMs = 5000) const {
    std::vector<uint8_t> out;
    while (out.size() < len) {
      pollfd p{FFd, POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) <= 0) break;
      uint8_t buf[4096];
      ssize_t n = ::recv(FFd, buf, std::min(sizeof buf, len - out.size()), 0);
      if (n <= 0) break;
      out.insert(out.end(), buf, buf + n);
    }
    return out;
  }

  // Sets SO_LINGER 0 and closes: the peer sees a reset.
  void Reset_Abortive() {
    linger l{1, 0};
    ::setsockopt(FFd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Reset();
  }

 private:
  int FFd = -1;
};

// A listening socket on the loopback interface with a free port.
class TListener {
 public:
  explicit TListener(bool ipv6 = false, int backlog = 16) : FIPv6(ipv6) {
    FFd = TFd(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!FFd) throw std::runtime_error("socket");
    int one = 1;
    ::setsockopt(FFd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage ss{};
    socklen_t len;
    if (ipv6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    }
    if (::bind(FFd.Get(), reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
        ::listen(FFd.Get(), backlog) != 0)
      throw std::runtime_error("bind/listen");
    ::getsockname(FFd.Get(), reinterpret_cast<sockaddr*>(&ss), &len);
    FPort = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  }

  int Port() const { return FPort; }
  std::string Host() const { return FIPv6 ? "::1" : "127.0.0.1"; }
  int Fd() const { return FFd.Get(); }

  // Waits up to timeoutMs for a connection.
  TFd Accept(int timeoutMs = 5000) {
    pollfd p{FFd.Get(), POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return TFd();
    return TFd(::accept4(FFd.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  }

 private:
  bool FIPv6;
  TFd FFd;
  int FPort = 0;
};

// A plain client connection to a loopback port (used to fill a backlog).
inline TFd ConnectRaw(int port, bool nonBlocking) {
  TFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

// Runs a peer body on its own thread; joins on destruction.
class TPeerThread {
 public:
  template <class F>
  explicit TPeerThread(F&& body) : FThread(std::forward<F>(body)) {}
  ~TPeerThread() {
    if (FThread.joinable()) FThread.join();
  }
  void Join() { FThread.join(); }

 private:
  std::thread FThread;
};

inline std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }
inline std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One step of a scripted conversation: receive exactly Expect (checked),
// then after DelayMs send Reply.
struct TPeerStep {
  std::vector<uint8_t> Expect;
  std::vector<uint8_t> Reply;
  int DelayMs = 0;
};

// A peer on loopback that accepts one connection and follows a script. After
// the script it keeps the connection until the other side closes it (or
// closes at once with CloseAfterScript). Mismatch() names the first step
// whose bytes differed or did not arrive.
class TScriptedPeer {
 public:
  explicit TScriptedPeer(std::vector<TPeerStep> script, bool closeAfterScript = false,
                         bool ipv6 = false)
      : FListener(ipv6), FScript(std::move(script)), FClose(closeAfterScript) {
    FThread = std::thread([this] { Run(); });
  }
  ~TScriptedPeer() { Finish(); }
  int Port() const { return FListener.Port(); }
  void Finish() {
    if (FThread.joinable()) FThread.join();
  }
  // Joins first.
  const std::string& Mismatch() {
    Finish();
    return FMismatch;
  }

 private:
  static std::string Hex(const std::vector<uint8_t>& b) {
    std::string s;
    for (uint8_t c : b) {
      char t[4];
      snprintf(t, sizeof t, "%02X ", c);
      s += t;
    }
    return s;
  }
  void Run() {
    TFd c = FListener.Accept();
    if (!c) {
      FMismatch = "no connection";
      return;
    }
    for (size_t i = 0; i < FScript.size(); ++i) {
      const TPeerStep& step = FScript[i];
      if (!step.Expect.empty()) {
        auto got = c.RecvExactly(step.Expect.size(), 3000);
        if (got != step.Expect) {
          FMismatch = "step " + std::to_string(i) + ": expected " + Hex(step.Expect) + "got " + Hex(got);
          return;
        }
      }
      if (step.DelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(step.DelayMs));
      if (!step.Reply.empty() && !c.SendAll(step.Reply)) {
        FMismatch = "step " + std::to_string(i) + ": send failed";
        return;
      }
    }
    if (FClose) return;
    // Anything further the client sends ends up here until it closes.
    c.RecvExactly(SIZE_MAX, 3000);
  }

  TListener FListener;
  std::vector<TPeerStep> FScript;
  bool FClose;
  std::string FMismatch;
  std::thread FThread;
};

}  // namespace nx::test
