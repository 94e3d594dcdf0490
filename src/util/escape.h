#pragma once
// The escapes JSON texts and quoted log values share.
#include <string_view>

namespace zz {

// The two-character escape of a quote, a backslash, a line feed, a carriage
// return or a tab; empty for any other byte, which each format escapes in
// its own way or copies.
constexpr std::string_view shortEscape(unsigned char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return {};
  }
}

}  // namespace zz
