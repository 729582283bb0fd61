// UTF-8 spellings of UTF-16 texts, so that test tables read plainly.
#pragma once

#include <string>
#include <string_view>

#include "core/NxFunctions.h"

namespace nx {

inline std::u16string W(std::string_view s) {
  return Utf8Decode(s);
}
inline std::string U8(std::u16string_view s) {
  return Utf8Encode(s);
}

}  // namespace nx
