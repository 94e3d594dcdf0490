#pragma once
#include <string>
#include <string_view>

namespace zz {

// Lower-case hexadecimal text of the bytes of `data`.
inline std::string toHex(std::string_view data) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (unsigned char c : data) {
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  return out;
}

}  // namespace zz
