// Locale-aware comparison of UTF-16 strings through the C library's locale
// services (wcscoll_l, towlower_l) over the user's default locale.

#include <cerrno>
#include <clocale>
#include <cwchar>
#include <cwctype>
#include <locale.h>
#include <string>

#include "core/MemUtils.h"

namespace nx {

namespace {

// The locales of the comparisons, made once (thread-safe static
// initialisation) and only read afterwards; locale_t objects may be used by
// several threads at once. They live as long as the process.
struct TCompareLocales {
  locale_t Collate = locale_t(0);  // order of the strings
  locale_t CaseMap = locale_t(0);  // case folding of the case-insensitive forms
};

// A locale that maps case beyond ASCII: tested on U+00C9 (E with acute).
bool FoldsNonAscii(locale_t loc) {
  return towlower_l(wint_t(0xC9), loc) == wint_t(0xE9);
}

TCompareLocales MakeLocales() {
  TCompareLocales l;
  // The user's default: every category from the environment, or at least
  // collation and character types when another category names a missing
  // locale.
  l.Collate = newlocale(LC_ALL_MASK, "", locale_t(0));
  if (l.Collate == locale_t(0))
    l.Collate = newlocale(LC_COLLATE_MASK | LC_CTYPE_MASK, "", locale_t(0));
  if (l.Collate == locale_t(0)) l.Collate = newlocale(LC_ALL_MASK, "C", locale_t(0));
  l.CaseMap = l.Collate;
  // The C and POSIX locales collate by code point (which is what we want
  // there) but fold ASCII letters only; take case mapping from C.UTF-8.
  if (l.Collate == locale_t(0) || !FoldsNonAscii(l.Collate)) {
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    if (utf8 != locale_t(0)) l.CaseMap = utf8;
  }
  return l;
}

const TCompareLocales& Locales() {
  static const TCompareLocales locales = MakeLocales();
  return locales;
}

// UTF-16 units to code points; a lone surrogate keeps its own value.
std::wstring ToWide(const char16_t* s, size_t n, bool fold, locale_t caseMap) {
  std::wstring w;
  w.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    if (fold) {
      c = caseMap != locale_t(0)   ? static_cast<uint32_t>(towlower_l(wint_t(c), caseMap))
          : (c >= 'A' && c <= 'Z') ? c + 32
                                   : c;
    }
    w.push_back(static_cast<wchar_t>(c));
  }
  return w;
}

int32_t Sign(int r) {
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Compares two texts that may hold zero characters: segment by segment
// between the zeros, a text that ends first being the smaller.
int32_t Collate(const std::wstring& a, const std::wstring& b) {
  const TCompareLocales& l = Locales();
  size_t i = 0, j = 0;
  for (;;) {
    const wchar_t* sa = a.c_str() + i;  // each segment ends at a zero
    const wchar_t* sb = b.c_str() + j;
    int r;
    errno = 0;
    if (l.Collate != locale_t(0)) {
      r = wcscoll_l(sa, sb, l.Collate);
      if (errno != 0) return -2;
    } else {
      r = std::wcscmp(sa, sb);
    }
    if (r != 0) return Sign(r);
    i += std::wcslen(sa);
    j += std::wcslen(sb);
    const bool endA = i >= a.size(), endB = j >= b.size();
    if (endA || endB) return endA == endB ? 0 : (endA ? -1 : 1);
    ++i;  // over the zero characters
    ++j;
  }
}

int32_t Compare(const char16_t* s1, size_t n1, const char16_t* s2, size_t n2, bool ignoreCase) {
  const locale_t caseMap = Locales().CaseMap;
  return Collate(ToWide(s1, n1, ignoreCase, caseMap), ToWide(s2, n2, ignoreCase, caseMap));
}

size_t Len(const char16_t* s) {
  return s == nullptr ? 0 : std::char_traits<char16_t>::length(s);
}
const char16_t* NotNil(const char16_t* s) {
  return s == nullptr ? u"" : s;
}

}  // namespace

int32_t AnsiStrCompWS(const char16_t* S1, const char16_t* S2) {
  return Compare(NotNil(S1), Len(S1), NotNil(S2), Len(S2), false);
}

int32_t AnsiStrICompWS(const char16_t* S1, const char16_t* S2) {
  return Compare(NotNil(S1), Len(S1), NotNil(S2), Len(S2), true);
}

int32_t AnsiStrLCompWS(const char16_t* S1, const char16_t* S2, int32_t MaxLen) {
  const size_t n = MaxLen < 0 ? 0 : static_cast<size_t>(MaxLen);
  if (n == 0) return 0;
  return Compare(S1, n, S2, n, false);
}

int32_t AnsiStrLICompWS(const char16_t* S1, const char16_t* S2, int32_t MaxLen) {
  const size_t n = MaxLen < 0 ? 0 : static_cast<size_t>(MaxLen);
  if (n == 0) return 0;
  return Compare(S1, n, S2, n, true);
}

}  // namespace nx
