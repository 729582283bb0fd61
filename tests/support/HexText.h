#pragma once

#include <string>
#include <string_view>

namespace nx::test {

// Bytes as upper-case hexadecimal digits, as the server's HEX() gives them.
inline std::string HexText(std::string_view Bytes) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(Bytes.size() * 2);
  for (const unsigned char c : Bytes) {
    out += Digits[c >> 4];
    out += Digits[c & 15];
  }
  return out;
}

}  // namespace nx::test
