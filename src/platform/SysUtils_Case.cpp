// Case mapping of UTF-16 text through ICU.
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "platform/SysUtils.h"

namespace nx {

namespace {

// Takes whole code points, so map sees a surrogate pair as one character, and writes each result
// back as one or two units.
template <typename F>
std::u16string MapCodePoints(std::u16string_view s, F map) {
  std::u16string result;
  result.reserve(s.size());
  const int32_t len = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < len) {
    UChar32 c;
    U16_NEXT(s.data(), i, len, c);
    // Unpaired surrogates come back unchanged.
    UChar32 m = U_IS_SURROGATE(c) ? c : map(c);
    if (U_IS_BMP(m)) {
      result.push_back(static_cast<char16_t>(m));
    } else {
      result.push_back(static_cast<char16_t>(U16_LEAD(m)));
      result.push_back(static_cast<char16_t>(U16_TRAIL(m)));
    }
  }
  return result;
}

}  // namespace

// u_toupper maps one code point to one code point without a locale, so U+00DF stays as it is and
// never grows into two letters.
std::u16string AnsiUpperCase(std::u16string_view s) {
  return MapCodePoints(s, [](UChar32 c) { return u_toupper(c); });
}

std::u16string AnsiLowerCase(std::u16string_view s) {
  return MapCodePoints(s, [](UChar32 c) { return u_tolower(c); });
}

}  // namespace nx
