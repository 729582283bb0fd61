// Fuzz target: what a proxy (or, on the server side, a SOCKS client) sends
// during the negotiation. Input: one byte choosing the side and protocol
// (low two bits: 0 HTTP CONNECT, 1 SOCKS 4, 2 SOCKS 5, 3 SOCKS server side)
// and the size of the pieces the peer's bytes arrive in (the bits above),
// then the peer's bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "transport/NxVioTcp.h"

namespace {

// A TCP transport whose socket is the fuzz input.
class TFuzzVio : public nx::TNxVioTcp {
 public:
  TFuzzVio(const nx::TProxyOptions& proxy, const uint8_t* data, size_t size, size_t piece)
      : TNxVioTcp(&proxy, "fuzz", "10.1.2.3", 3306, nx::ivIPv4),
        FData(data),
        FSize(size),
        FPiece(piece) {}
  using TNxVioTcp::ProxyNegotiate;

  int32_t ReadNoWait(uint8_t* Buffer, int32_t Offset, int32_t Count) override {
    size_t n = std::min({static_cast<size_t>(Count), FSize - FPos, FPiece});
    std::memcpy(Buffer + Offset, FData + FPos, n);
    FPos += n;
    return static_cast<int32_t>(n);
  }
  int32_t WriteNoWait(const uint8_t*, int32_t, int32_t Count) override { return Count; }
  int32_t Write(const uint8_t*, int32_t, int32_t Count) override { return Count; }

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPiece;
  size_t FPos = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nx;
  if (size < 1) return 0;
  int mode = data[0] & 3;
  size_t piece = (data[0] >> 2) + 1;
  TProxyOptions proxy;
  proxy.Hostname = "proxy";
  proxy.Username = "user";
  proxy.Password = "secret";
  proxy.SocksVersion = mode == 1 ? svSocks4 : mode == 2 ? svSocks5 : svNoSocks;
  TFuzzVio vio(proxy, data + 1, size - 1, piece);
  try {
    if (mode == 3) {
      std::string host;
      int32_t port = 0;
      vio.ReadSocksRequest(host, port);
      if (port < 0 || port > 65535) abort();
      vio.WriteSocksResponse("127.0.0.1", port);
    } else {
      vio.ProxyNegotiate();
    }
  } catch (const Exception&) {
    // Refused: fine, as long as nothing was read out of bounds.
  }
  return 0;
}
