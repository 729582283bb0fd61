// Lenient UTF-8 <-> UTF-16 transcoding shared by the whole library: the one
// place that decides how malformed text is replaced.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nx::utf8 {

constexpr char16_t ReplacementChar = 0xFFFD;

inline bool IsHighSurrogate(char16_t c) noexcept {
  return c >= 0xD800 && c <= 0xDBFF;
}
inline bool IsLowSurrogate(char16_t c) noexcept {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// Lenient UTF-16 to UTF-8: an unpaired surrogate becomes U+FFFD. Calls
// put(byte) for every output byte.
template <class Put>
inline void EncodeUtf8(const char16_t* s, size_t n, Put&& put) {
  size_t i = 0;
  while (i < n) {
    uint32_t c = s[i++];
    if (IsHighSurrogate(static_cast<char16_t>(c)) && i < n && IsLowSurrogate(s[i])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(s[i++]) - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = ReplacementChar;
    }
    if (c < 0x80) {
      put(static_cast<char>(c));
    } else if (c < 0x800) {
      put(static_cast<char>(0xC0 | (c >> 6)));
      put(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      put(static_cast<char>(0xE0 | (c >> 12)));
      put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      put(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      put(static_cast<char>(0xF0 | (c >> 18)));
      put(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      put(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

// Lenient UTF-8 to UTF-16: every maximal ill-formed subsequence becomes one
// U+FFFD. Calls put(unit) for every output unit.
template <class Put>
inline void DecodeUtf8(const uint8_t* s, size_t n, Put&& put) {
  size_t i = 0;
  while (i < n) {
    uint8_t b = s[i];
    if (b < 0x80) {
      put(static_cast<char16_t>(b));
      ++i;
      continue;
    }
    int need;
    uint32_t c;
    uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      c = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      c = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      put(ReplacementChar);
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      uint8_t lower = k == 0 ? lo : 0x80;
      uint8_t upper = k == 0 ? hi : 0xBF;
      if (j >= n || s[j] < lower || s[j] > upper) {
        ok = false;
        break;
      }
      c = (c << 6) | (s[j] & 0x3F);
    }
    if (!ok) {
      put(ReplacementChar);
      i = j;  // resume at the byte that broke the sequence
      continue;
    }
    i = j;
    if (c >= 0x10000) {
      c -= 0x10000;
      put(static_cast<char16_t>(0xD800 + (c >> 10)));
      put(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      put(static_cast<char16_t>(c));
    }
  }
}

}  // namespace nx::utf8
