// A loopback TCP relay between a client under test and the test server.
//
// It forwards every connection it accepts to the target. Armed with
// CutAfterNextClientPacket, it passes the client's next data on to the
// server, waits for the server's answer, and then closes the client's side
// without passing that answer on: the client sees its connection lost after
// the server did the work. Later connections are relayed normally again.
// Frozen, it stands for a server that stopped (SIGSTOP): connections are
// still accepted, but nothing more passes either way.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nx::test {

class LoopbackRelay {
 public:
  // Forwards to Host:Port; listens on 127.0.0.1 at a free port.
  LoopbackRelay(const std::string& Host, uint16_t Port);
  ~LoopbackRelay();
  LoopbackRelay(const LoopbackRelay&) = delete;
  LoopbackRelay& operator=(const LoopbackRelay&) = delete;

  uint16_t Port() const { return FPort; }
  // True when the relay listens.
  bool Listening() const { return FListener >= 0; }
  // The next data a client sends is the last the server answers to it.
  void CutAfterNextClientPacket() { FCut.store(true); }
  // From now on nothing passes, on open and on new connections.
  void Freeze() { FFrozen.store(true); }
  // Connections cut so far.
  int Cuts() const { return FCuts.load(); }
  // Connections accepted so far.
  int Accepted() const { return FAccepted.load(); }
  // Every byte the clients have sent so far, in the order it passed.
  std::string ClientBytes() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FClientBytes;
  }

 private:
  void AcceptLoop();
  void Relay(int Client);

  std::string FHost;
  uint16_t FTargetPort;
  uint16_t FPort = 0;
  int FListener = -1;
  int FWake[2] = {-1, -1};
  std::atomic<bool> FStop{false};
  std::atomic<bool> FCut{false};
  std::atomic<bool> FFrozen{false};
  std::atomic<int> FCuts{0};
  std::atomic<int> FAccepted{0};
  std::thread FAcceptThread;
  mutable std::mutex FLock;
  std::vector<std::thread> FRelays;
  std::string FClientBytes;
};

}  // namespace nx::test
