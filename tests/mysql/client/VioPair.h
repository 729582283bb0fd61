// Two connected TCP transports over the loopback interface: the two ends of
// a conversation for the packet layer tests and the fuzz target.
#pragma once

#include <memory>

#include "transport/NxVioTcp.h"

namespace nx::test {

struct TVioPair {
  // The accepted end: the side under test.
  std::unique_ptr<TNxVioTcp> Ours;
  // The connecting end: the scripted peer. Closing it sends the end of the
  // stream at once (the accepted end keeps the listener's lingering close).
  std::unique_ptr<TNxVioTcp> Peer;
};

inline TVioPair MakeVioPair() {
  TNxVioTcp listener;
  listener.SetIPVersion(ivIPv4);
  listener.SetBindAddress("127.0.0.1");
  listener.SetPort(0);
  listener.Bind();
  listener.Listen(1);
  TVioPair pair;
  pair.Peer = std::make_unique<TNxVioTcp>("127.0.0.1", listener.GetLocalPort(), ivIPv4);
  pair.Peer->Connect();
  TSocketRef sd;
  std::unique_ptr<TSockAddr> from;
  listener.Accept(sd, from);
  pair.Ours = listener.CreateNew(sd, std::move(from));
  return pair;
}

}  // namespace nx::test
