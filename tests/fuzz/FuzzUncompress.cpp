// Fuzz target: decompression of a compressed packet body as a peer sends it.
// Input: 3 bytes of announced uncompressed length (little endian, as in the
// compressed packet header), then the compressed bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/MemUtils.h"
#include "platform/ZLib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nx;
  if (size < 3) return 0;
  int32_t announced = data[0] | (data[1] << 8) | (data[2] << 16);
  const uint8_t* body = data + 3;
  int32_t bodyLen = static_cast<int32_t>(size - 3);

  std::vector<uint8_t> out(static_cast<size_t>(announced));
  int32_t outLen = announced;
  try {
    DoUncompress(out.data(), outLen, body, bodyLen);
  } catch (const Exception&) {
    // Refused: fine, as long as nothing was read or written out of bounds.
  }

  // Whatever the input, a round trip through our own compressor is exact.
  std::vector<uint8_t> packed(static_cast<size_t>(bodyLen) + bodyLen / 1000 + 64);
  int32_t packedLen = static_cast<int32_t>(packed.size());
  DoCompress(packed.data(), packedLen, body, bodyLen);
  std::vector<uint8_t> back(static_cast<size_t>(bodyLen));
  int32_t backLen = bodyLen;
  DoUncompress(back.data(), backLen, packed.data(), packedLen);
  if (bodyLen > 0 && std::memcmp(back.data(), body, static_cast<size_t>(bodyLen)) != 0)
    std::abort();
  return 0;
}
