// Fuzz target: the server's greeting and the OK packet as a peer sends them.
#include <cstdint>

#include "mysql/client/MySqlErrors.h"
#include "mysql/client/MySqlSession.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nx;
  const std::span<const uint8_t> payload(data, size);
  try {
    const TMyGreeting g = DecodeGreeting(payload);
    if (g.AuthPluginName.size() > size) __builtin_trap();
    GetPluginKind(g.AuthPluginName);
  } catch (const EMySqlException&) {
    // Refused with a client error.
  }
  for (int form = 0; form < 3; ++form) {
    TMyPacketReader r(payload);
    try {
      DecodeOkPacket(r, form == 0, form != 2);
    } catch (const ArgumentException&) {
      // A read past the payload: refused.
    }
  }
  return 0;
}
