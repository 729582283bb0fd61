// Fuzz target: UTF-8 text from the server decoded into UTF-16, with buffers
// of every size, and the broken-tail detection the lexer uses per block.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/NxFunctions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nx;
  const char* s = reinterpret_cast<const char*>(data);
  int32_t n = static_cast<int32_t>(size);

  std::u16string wide = Utf8Decode(std::string_view(s, size));
  // Decoding is lenient, so the re-encoded text decodes to the same units.
  std::string again = Utf8Encode(wide);
  if (Utf8Decode(again) != wide) std::abort();

  int32_t need = Utf8ToUnicode(nullptr, 0, s, n);
  if (need != static_cast<int32_t>(wide.size())) std::abort();
  for (uint32_t room : {1u, 2u, 3u, static_cast<uint32_t>(need), static_cast<uint32_t>(need) + 1}) {
    std::vector<char16_t> buf(room);
    int32_t r = Utf8ToUnicode(buf.data(), room, s, n);
    if (r < 0 || static_cast<uint32_t>(r) > room) std::abort();
    if (r > 0 && buf[static_cast<size_t>(r) - 1] != 0) std::abort();
  }

  std::vector<char> out(wide.size() * 3 + 1);
  int32_t w = UnicodeToUtf8(out.data(), static_cast<uint32_t>(out.size()), wide.data(),
                            static_cast<int32_t>(wide.size()));
  if (w < 0 || static_cast<size_t>(w) > out.size()) std::abort();

  int32_t broken = DetectUtf8LastBrockenChar(data, n);
  if (broken < 0 || broken > 6 || broken > n) std::abort();
  return 0;
}
