// Fuzz target: UTF-8 text from the server decoded into UTF-16, with buffers
// of every size, and the broken-tail detection the lexer uses per block. The
// fast conversions (ASCII runs with SSE2 and with 64-bit words) must give
// exactly what the plain character-by-character conversion gives, in both
// directions, with ample and with exact room.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/NxFunctions.h"
#include "platform/Utf8.h"

namespace {

using namespace nx;

std::u16string PlainDecode(const uint8_t* s, size_t n) {
  std::u16string r;
  utf8::DecodeUtf8(s, n, [&r](char16_t c) { r.push_back(c); });
  return r;
}

std::string PlainEncode(const char16_t* s, size_t n) {
  std::string r;
  utf8::EncodeUtf8(s, n, [&r](char b) { r.push_back(b); });
  return r;
}

template <class Ascii>
void CheckDecode(const uint8_t* s, size_t n, const std::u16string& expected) {
  for (size_t room : {n, expected.size()}) {
    std::vector<char16_t> out(room);
    const size_t r = utf8::DecodeTo<Ascii>(s, n, out.data(), room);
    if (r != expected.size() || (r > 0 && std::memcmp(out.data(), expected.data(), r * 2) != 0))
      std::abort();
  }
}

template <class Ascii>
void CheckEncode(const char16_t* s, size_t n, const std::string& expected) {
  for (size_t room : {n * utf8::MaxBytesPerUnit, expected.size()}) {
    std::vector<char> out(room);
    const size_t r = utf8::EncodeTo<Ascii>(s, n, out.data(), room);
    if (r != expected.size() || (r > 0 && std::memcmp(out.data(), expected.data(), r) != 0))
      std::abort();
  }
}

void CheckFastForms(const uint8_t* data, size_t size) {
  const std::u16string decoded = PlainDecode(data, size);
  if (utf8::Utf16Length(data, size) != decoded.size()) std::abort();
  CheckDecode<utf8::TWordAscii>(data, size, decoded);
  CheckDecode<utf8::TFastAscii>(data, size, decoded);

  // The input read as UTF-16 units too, for unpaired surrogates.
  std::u16string units(size / 2, u'\0');
  if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
  for (const std::u16string* w : {&decoded, static_cast<const std::u16string*>(&units)}) {
    const std::string encoded = PlainEncode(w->data(), w->size());
    if (utf8::Utf8Length(w->data(), w->size()) != encoded.size()) std::abort();
    CheckEncode<utf8::TWordAscii>(w->data(), w->size(), encoded);
    CheckEncode<utf8::TFastAscii>(w->data(), w->size(), encoded);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* s = reinterpret_cast<const char*>(data);
  int32_t n = static_cast<int32_t>(size);

  CheckFastForms(data, size);

  std::u16string wide = Utf8Decode(std::string_view(s, size));
  // Decoding is lenient, so the re-encoded text decodes to the same units.
  std::string again = Utf8Encode(wide);
  if (Utf8Decode(again) != wide) std::abort();

  int32_t need = Utf8ToUnicode(nullptr, 0, s, n);
  if (need != static_cast<int32_t>(wide.size())) std::abort();
  for (uint32_t room : {1u, 2u, 3u, static_cast<uint32_t>(need), static_cast<uint32_t>(need) + 1,
                        static_cast<uint32_t>(n) + 1}) {
    std::vector<char16_t> buf(room);
    int32_t r = Utf8ToUnicode(buf.data(), room, s, n);
    if (r < 0 || static_cast<uint32_t>(r) > room) std::abort();
    if (r > 0 && buf[static_cast<size_t>(r) - 1] != 0) std::abort();
  }

  std::vector<char> out(wide.size() * 3 + 1);
  int32_t w = UnicodeToUtf8(out.data(), static_cast<uint32_t>(out.size()), wide.data(),
                            static_cast<int32_t>(wide.size()));
  if (w < 0 || static_cast<size_t>(w) > out.size()) std::abort();
  if (!wide.empty() && std::string(out.data(), static_cast<size_t>(w) - 1) != again) std::abort();

  int32_t broken = DetectUtf8LastBrockenChar(data, n);
  if (broken < 0 || broken > 6 || broken > n) std::abort();
  return 0;
}
