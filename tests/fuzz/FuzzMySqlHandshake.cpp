// Fuzz target: the server's greeting, the OK packet and the public key of
// the SHA-256 plug-ins as a peer sends them.
#include <cstdint>
#include <string>

#include "mysql/client/MyRSAKey.h"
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
  for (int form = 0; form < 4; ++form) {
    TMyPacketReader r(payload);
    try {
      // The fourth form: protocol 4.1 with session-state reports.
      DecodeOkPacket(r, form == 0 || form == 3, form != 2, form == 3);
    } catch (const ArgumentException&) {
      // A read past the payload: refused.
    }
  }
  TRSAKey key;
  try {
    key.ImportFrom(SplitKeyLines(std::string(reinterpret_cast<const char*>(data), size)));
    key.Encrypt(TBytes{1, 2, 3}, RSA_PKCS1_PADDING);
  } catch (const Exception&) {
    // A broken key or a modulus too small for the data.
  }
  return 0;
}
