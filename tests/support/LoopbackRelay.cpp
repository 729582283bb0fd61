// The loopback relay of the reconnect tests.
#include "LoopbackRelay.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace nx::test {

namespace {

// Tries the resolved addresses in order until one connects, so a host with both IPv6 and IPv4
// addresses works when only one answers. Returns -1 on failure; otherwise the caller must close
// the descriptor.
int ConnectTo(const std::string& Host, uint16_t Port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(Host.c_str(), std::to_string(Port).c_str(), &hints, &list) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = list; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(list);
  if (fd >= 0) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

// send may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a closed peer into a false return instead of a SIGPIPE that would end the test process.
bool SendAll(int Fd, const char* Data, ssize_t Size) {
  while (Size > 0) {
    const ssize_t n = send(Fd, Data, static_cast<size_t>(Size), MSG_NOSIGNAL);
    if (n <= 0) return false;
    Data += n;
    Size -= n;
  }
  return true;
}

}  // namespace

LoopbackRelay::LoopbackRelay(const std::string& Host, uint16_t Port)
    : FHost(Host), FTargetPort(Port) {
  if (pipe(FWake) != 0) return;
  FListener = socket(AF_INET, SOCK_STREAM, 0);
  if (FListener < 0) return;
  int one = 1;
  setsockopt(FListener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  // The port in addr is still zero, so bind picks a free one and getsockname reads it back for
  // FPort.
  if (bind(FListener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(FListener, 16) != 0 ||
      getsockname(FListener, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    close(FListener);
    FListener = -1;
    return;
  }
  FPort = ntohs(addr.sin_port);
  // Started last, because the thread uses FListener and FWake as soon as it runs.
  FAcceptThread = std::thread([this] { AcceptLoop(); });
}

LoopbackRelay::~LoopbackRelay() {
  FStop.store(true);
  if (FWake[1] >= 0) {
    const char c = 0;
    (void)!write(FWake[1], &c, 1);
  }
  // The byte in the pipe is never read, so it stays readable and wakes every polling thread. The
  // accept thread is joined first, so that no relay can be added after the swap below.
  if (FAcceptThread.joinable()) FAcceptThread.join();
  std::vector<std::thread> relays;
  {
    std::lock_guard<std::mutex> guard(FLock);
    relays.swap(FRelays);
  }
  // Joined without FLock, since a relay may still need it to record client bytes; holding it here
  // could deadlock.
  for (std::thread& t : relays) t.join();
  if (FListener >= 0) close(FListener);
  for (int fd : FWake)
    if (fd >= 0) close(fd);
}

void LoopbackRelay::AcceptLoop() {
  while (!FStop.load()) {
    pollfd fds[2] = {{FListener, POLLIN, 0}, {FWake[0], POLLIN, 0}};
    if (poll(fds, 2, -1) <= 0) continue;
    if (fds[1].revents != 0) return;
    const int client = accept(FListener, nullptr, nullptr);
    if (client < 0) continue;
    ++FAccepted;
    std::lock_guard<std::mutex> guard(FLock);
    FRelays.emplace_back([this, client] { Relay(client); });
  }
}

void LoopbackRelay::Relay(int Client) {
  const int server = ConnectTo(FHost, FTargetPort);
  if (server < 0) {
    close(Client);
    return;
  }
  bool awaitingAnswer = false;
  char buf[65536];
  while (!FStop.load()) {
    if (FFrozen.load()) {
      // Nothing passes; only the end of the relay is watched for.
      pollfd wake{FWake[0], POLLIN, 0};
      // Both sockets stay open while frozen, so the peers see silence rather than a closed
      // connection.
      if (poll(&wake, 1, -1) > 0) break;
      continue;
    }
    pollfd fds[3] = {{Client, POLLIN, 0}, {server, POLLIN, 0}, {FWake[0], POLLIN, 0}};
    // The 50 ms limit brings an idle relay back to the FFrozen test.
    if (poll(fds, 3, 50) <= 0) continue;
    if (fds[2].revents != 0) break;
    if (fds[0].revents != 0) {
      const ssize_t n = recv(Client, buf, sizeof buf, 0);
      if (n <= 0) break;
      // The exchange disarms the cut as it takes it, so one arming cuts one connection.
      if (!awaitingAnswer && FCut.exchange(false)) awaitingAnswer = true;
      {
        std::lock_guard<std::mutex> guard(FLock);
        FClientBytes.append(buf, static_cast<size_t>(n));
      }
      if (!SendAll(server, buf, n)) break;
    }
    if (fds[1].revents != 0) {
      const ssize_t n = recv(server, buf, sizeof buf, 0);
      if (n <= 0) break;
      // FCuts rises before the sockets close, so a client that notices the loss finds it already
      // counted.
      if (awaitingAnswer) {
        // The server has answered: the client never hears it.
        ++FCuts;
        break;
      }
      if (!SendAll(Client, buf, n)) break;
    }
  }
  shutdown(Client, SHUT_RDWR);
  close(Client);
  close(server);
}

}  // namespace nx::test
