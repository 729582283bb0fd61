// Lenient UTF-8 <-> UTF-16 transcoding shared by the whole library: the one
// place that decides how malformed text is replaced.
//
// Every form goes through the same character steps (EncodeChar, DecodeChar).
// The plain forms call them for every character; the fast forms (EncodeTo,
// DecodeTo) copy runs of ASCII many characters at a time and call them for
// everything else, so both give the same result by construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nx::utf8 {

constexpr char16_t ReplacementChar = 0xFFFD;

inline bool IsHighSurrogate(char16_t c) noexcept {
  return c >= 0xD800 && c <= 0xDBFF;
}
inline bool IsLowSurrogate(char16_t c) noexcept {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// Most UTF-8 bytes one UTF-16 unit can give (a pair gives 4 for 2 units, an
// unpaired surrogate the 3 of U+FFFD).
constexpr size_t MaxBytesPerUnit = 3;

// Encodes the character at s[i] (a pair as one character, an unpaired
// surrogate as U+FFFD), calling put(byte) for each of its bytes; returns the
// index after it.
template <class Put>
[[gnu::always_inline]] inline size_t EncodeChar(const char16_t* s, size_t n, size_t i, Put&& put) {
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
  return i;
}

// Decodes the character at s[i], calling put(unit) for each of its UTF-16
// units; a maximal ill-formed subsequence gives one U+FFFD. Returns the index
// after what was consumed.
template <class Put>
[[gnu::always_inline]] inline size_t DecodeChar(const uint8_t* s, size_t n, size_t i, Put&& put) {
  const uint8_t b = s[i];
  if (b < 0x80) {
    put(static_cast<char16_t>(b));
    return i + 1;
  }
  auto isTail = [s, n](size_t j) { return j < n && (s[j] & 0xC0) == 0x80; };
  if (b >= 0xC2 && b <= 0xDF) {
    if (!isTail(i + 1)) {
      put(ReplacementChar);
      return i + 1;
    }
    put(static_cast<char16_t>(((b & 0x1F) << 6) | (s[i + 1] & 0x3F)));
    return i + 2;
  }
  // The second byte's range excludes overlong forms, surrogates and code
  // points above U+10FFFF.
  uint8_t lo = 0x80, hi = 0xBF;
  if (b >= 0xE0 && b <= 0xEF) {
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
    if (i + 1 >= n || s[i + 1] < lo || s[i + 1] > hi) {
      put(ReplacementChar);
      return i + 1;
    }
    if (!isTail(i + 2)) {
      put(ReplacementChar);
      return i + 2;  // resume at the byte that broke the sequence
    }
    put(static_cast<char16_t>(((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F)));
    return i + 3;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
    if (i + 1 >= n || s[i + 1] < lo || s[i + 1] > hi) {
      put(ReplacementChar);
      return i + 1;
    }
    for (size_t j = i + 2; j < i + 4; ++j) {
      if (!isTail(j)) {
        put(ReplacementChar);
        return j;
      }
    }
    const uint32_t c = (((b & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) |
                        ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu)) -
                       0x10000;
    put(static_cast<char16_t>(0xD800 + (c >> 10)));
    put(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    return i + 4;
  }
  put(ReplacementChar);  // a continuation byte or one that never starts a sequence
  return i + 1;
}

// ---------------------------------------------------------------------------
// Plain forms: one character step after the other.
// ---------------------------------------------------------------------------

template <class Put>
inline void EncodeUtf8(const char16_t* s, size_t n, Put&& put) {
  for (size_t i = 0; i < n;) i = EncodeChar(s, n, i, put);
}

template <class Put>
inline void DecodeUtf8(const uint8_t* s, size_t n, Put&& put) {
  for (size_t i = 0; i < n;) i = DecodeChar(s, n, i, put);
}

// UTF-8 bytes of n units, and UTF-16 units of n bytes.
inline size_t Utf8Length(const char16_t* s, size_t n) {
  size_t r = 0;
  EncodeUtf8(s, n, [&r](char) { ++r; });
  return r;
}
inline size_t Utf16Length(const uint8_t* s, size_t n) {
  size_t r = 0;
  DecodeUtf8(s, n, [&r](char16_t) { ++r; });
  return r;
}

// ---------------------------------------------------------------------------
// ASCII runs. Widen copies the ASCII bytes at the start of s[0, n) to out as
// units, Narrow the ASCII units at the start of s[0, n) to out as bytes; both
// return how many they copied. out has room for `room` elements, at least
// the run itself; a whole block may be stored where room allows, and what
// lies behind the run is overwritten by the caller afterwards.
// ---------------------------------------------------------------------------

// Eight bytes (four units) at a time in a 64-bit word: any machine.
struct TWordAscii {
  static size_t Widen(const uint8_t* s, size_t n, char16_t* out, size_t /*room*/) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, s + i, 8);
      if (w & 0x8080808080808080ull) break;
      for (size_t k = 0; k < 8; ++k) out[i + k] = s[i + k];
    }
    for (; i < n && s[i] < 0x80; ++i) out[i] = s[i];
    return i;
  }
  static size_t Narrow(const char16_t* s, size_t n, char* out, size_t /*room*/) {
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      uint64_t w;
      std::memcpy(&w, s + i, 8);
      if (w & 0xFF80FF80FF80FF80ull) break;
      for (size_t k = 0; k < 4; ++k) out[i + k] = static_cast<char>(s[i + k]);
    }
    for (; i < n && s[i] < 0x80; ++i) out[i] = static_cast<char>(s[i]);
    return i;
  }
};

#if defined(__SSE2__)
// Sixteen characters at a time with SSE2 (always there on x86-64).
struct TSse2Ascii {
  static size_t Widen(const uint8_t* s, size_t n, char16_t* out, size_t room) {
    const size_t limit = n < room ? n : room;
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= limit; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(v, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(v, zero));
      const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
      if (high != 0) return i + static_cast<size_t>(__builtin_ctz(high));
    }
    for (; i < n && s[i] < 0x80; ++i) out[i] = s[i];
    return i;
  }
  static size_t Narrow(const char16_t* s, size_t n, char* out, size_t room) {
    const size_t limit = n < room ? n : room;
    const __m128i zero = _mm_setzero_si128();
    const __m128i nonAscii = _mm_set1_epi16(static_cast<short>(0xFF80));
    size_t i = 0;
    for (; i + 16 <= limit; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 8));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
      // Two mask bits per unit, set for an ASCII unit.
      const unsigned ma = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(a, nonAscii), zero)));
      const unsigned mb = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(b, nonAscii), zero)));
      const uint32_t ascii = ma | (mb << 16);
      if (ascii != 0xFFFFFFFFu) return i + static_cast<size_t>(__builtin_ctz(~ascii)) / 2;
    }
    for (; i < n && s[i] < 0x80; ++i) out[i] = static_cast<char>(s[i]);
    return i;
  }
};
using TFastAscii = TSse2Ascii;
#else
using TFastAscii = TWordAscii;
#endif

// ---------------------------------------------------------------------------
// Fast forms: write the whole converted text to out, whose room (in units or
// bytes) is at least its converted length (Utf16Length / Utf8Length; n units
// resp. MaxBytesPerUnit * n bytes always suffice), and return the count
// written. Elements of out behind the result may have been written too.
// ---------------------------------------------------------------------------

template <class Ascii = TFastAscii>
inline size_t DecodeTo(const uint8_t* s, size_t n, char16_t* out, size_t room) {
  size_t i = 0, o = 0;
  while (i < n) {
    if (s[i] < 0x80) {
      const size_t k = Ascii::Widen(s + i, n - i, out + o, room - o);
      i += k;
      o += k;
    } else {
      i = DecodeChar(s, n, i, [out, &o](char16_t c) { out[o++] = c; });
    }
  }
  return o;
}

template <class Ascii = TFastAscii>
inline size_t EncodeTo(const char16_t* s, size_t n, char* out, size_t room) {
  size_t i = 0, o = 0;
  while (i < n) {
    if (s[i] < 0x80) {
      const size_t k = Ascii::Narrow(s + i, n - i, out + o, room - o);
      i += k;
      o += k;
    } else {
      i = EncodeChar(s, n, i, [out, &o](char b) { out[o++] = b; });
    }
  }
  return o;
}

// String results. The worst case is reserved and the rest given back when
// it is large, so that a kept string does not hold three times its size.
inline std::u16string DecodeToString(std::string_view s) {
  std::u16string r(s.size(), u'\0');
  r.resize(DecodeTo(reinterpret_cast<const uint8_t*>(s.data()), s.size(), r.data(), r.size()));
  if (r.capacity() > 2 * r.size() + 64) r.shrink_to_fit();
  return r;
}

inline std::string EncodeToString(std::u16string_view s) {
  std::string r(s.size() * MaxBytesPerUnit, '\0');
  r.resize(EncodeTo(s.data(), s.size(), r.data(), r.size()));
  if (r.capacity() > 2 * r.size() + 64) r.shrink_to_fit();
  return r;
}

}  // namespace nx::utf8
