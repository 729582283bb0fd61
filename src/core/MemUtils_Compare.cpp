// Locale-aware comparison of UTF-16 strings: the run-time library's locale
// comparison (LocaleCompare) over zero-terminated or counted texts.

#include <string>

#include "core/MemUtils.h"

namespace nx {

namespace {

// Wraps raw UTF-16 pointers in views, without copying, and passes each pair to LocaleCompare,
// whose result is returned unchanged. Null is caught here because a view cannot be built by
// scanning a null pointer.
std::u16string_view Whole(const char16_t* s) {
  return s == nullptr ? std::u16string_view() : std::u16string_view(s);
}

// A positive MaxLen is trusted as given: s must then be non-null with that many readable units,
// since no terminator is looked for.
std::u16string_view Counted(const char16_t* s, int32_t MaxLen) {
  return MaxLen <= 0 ? std::u16string_view() : std::u16string_view(s, static_cast<size_t>(MaxLen));
}

}  // namespace

int32_t AnsiStrCompWS(const char16_t* S1, const char16_t* S2) {
  return LocaleCompare(Whole(S1), Whole(S2), false);
}

int32_t AnsiStrICompWS(const char16_t* S1, const char16_t* S2) {
  return LocaleCompare(Whole(S1), Whole(S2), true);
}

int32_t AnsiStrLCompWS(const char16_t* S1, const char16_t* S2, int32_t MaxLen) {
  return LocaleCompare(Counted(S1, MaxLen), Counted(S2, MaxLen), false);
}

int32_t AnsiStrLICompWS(const char16_t* S1, const char16_t* S2, int32_t MaxLen) {
  return LocaleCompare(Counted(S1, MaxLen), Counted(S2, MaxLen), true);
}

}  // namespace nx
