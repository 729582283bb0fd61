// Fuzz target: the monitor decoder of the tests over a stream of untrusted
// bytes. It never reads past the input, a message it takes is taken again
// from exactly its own bytes, and no prefix of it counts as whole.
#include <cstdint>
#include <cstdlib>

#include "support/MonitorListener.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nx::test;
  size_t pos = 0;
  try {
    TWireMessage m;
    while (size_t used = DecodeMonitorMessage(data + pos, size - pos, m)) {
      if (used > size - pos) std::abort();
      TWireMessage again;
      if (DecodeMonitorMessage(data + pos, used, again) != used) std::abort();
      if (used > 4 && DecodeMonitorMessage(data + pos, used - 1, again) != 0) std::abort();
      pos += used;
    }
  } catch (const EMonitorDecodeError&) {
  }
  return 0;
}
