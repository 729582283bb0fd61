// Shared pieces of the monitor tests: expected wire bytes, a clock the test
// moves, and a packer over a transport that counts (and can refuse or fail)
// connection attempts and writes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lumeno/LumenoMessages.h"

namespace nx::test {

// Big-endian wire bytes of expected messages.
class TWire {
 public:
  TWire& Int(int64_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int s = 24; s >= 0; s -= 8) FBytes.push_back(static_cast<uint8_t>(u >> s));
    return *this;
  }
  TWire& Str(const std::string& s) {
    Int(static_cast<int64_t>(s.size()));
    FBytes.insert(FBytes.end(), s.begin(), s.end());
    return *this;
  }
  TWire& Raw(std::vector<uint8_t> b) {
    FBytes.insert(FBytes.end(), b.begin(), b.end());
    return *this;
  }
  const std::vector<uint8_t>& Bytes() const { return FBytes; }

 private:
  std::vector<uint8_t> FBytes;
};

// The test's clock.
inline std::atomic<uint32_t> GTestTick{0};
inline uint32_t TestTick() {
  return GTestTick.load();
}

class TCountingVio : public TNxVioTcp {
 public:
  std::atomic<int> Connects{0};
  std::atomic<int> Writes{0};
  std::atomic<bool> Refuse{false};
  std::atomic<bool> Raise{false};
  std::string LastHost;
  int32_t LastPort = 0;

  bool TryConnect() override {
    ++Connects;
    LastHost = GetHost();
    LastPort = GetPort();
    if (Raise) throw SocketException("connect raised");
    if (Refuse) return false;
    return TNxVioTcp::TryConnect();
  }
  int32_t Write(const uint8_t* Buffer, int32_t Offset, int32_t Count) override {
    ++Writes;
    return TNxVioTcp::Write(Buffer, Offset, Count);
  }
};

class TTestPacker : public TSocketMessagePacker {
 public:
  explicit TTestPacker(TCountingVio* AVio = new TCountingVio)
      : TSocketMessagePacker(std::unique_ptr<TNxVioTcp>(AVio)), Vio(AVio) {}
  TCountingVio* const Vio;
};

}  // namespace nx::test
