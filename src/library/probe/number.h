#pragma once
// Reading the leading number of a tag value such as "7/12" or "2001-05-03".
#include <cstdint>
#include <string_view>

namespace zz::library {

// The integer formed by the leading ASCII digits of `s`: 0 when there are
// none, the largest int64 when they don't fit.
std::int64_t number(std::string_view s);

}  // namespace zz::library
