// Fuzz target: Base64 decoding of untrusted text (a PEM key body), in the
// array and the stream forms, and the encode/decode round trip.
#include <cstdint>
#include <cstdlib>

#include "core/NxBase64.h"
#include "platform/Classes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nx;
  TBytes in(data, data + size);
  TBytes decoded = TBase64::Decode(in);
  if (decoded.size() > size * 3 / 4 + 3) std::abort();

  TMemoryStream src, dst;
  src.WriteBuffer(in.data(), static_cast<int32_t>(in.size()));
  src.SetPosition(0);
  TBase64::Decode(&src, &dst);
  if (dst.GetSize() != static_cast<int64_t>(decoded.size())) std::abort();
  for (size_t i = 0; i < decoded.size(); ++i)
    if (dst.Memory()[i] != decoded[i]) std::abort();

  if (TBase64::Decode(TBase64::Encode(in)) != in) std::abort();
  return 0;
}
