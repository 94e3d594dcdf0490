#pragma once
#include <string>
#include <string_view>

namespace zz {

// Appends the lower-case hexadecimal text of the bytes of `data` to `out`.
inline void appendHex(std::string& out, std::string_view data) {
  static const char digits[] = "0123456789abcdef";
  out.reserve(out.size() + data.size() * 2);
  for (unsigned char c : data) {
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
}

// Lower-case hexadecimal text of the bytes of `data`.
inline std::string toHex(std::string_view data) {
  std::string out;
  appendHex(out, data);
  return out;
}

}  // namespace zz
