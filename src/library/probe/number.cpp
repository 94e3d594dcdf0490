#include "library/probe/number.h"

#include <limits>

namespace zz::library {

std::int64_t number(std::string_view s) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    int digit = c - '0';
    if (n > (kMax - digit) / 10) {
      n = kMax;
      continue;  // the remaining digits can only keep it at the cap
    }
    n = n * 10 + digit;
  }
  return n;
}

}  // namespace zz::library
