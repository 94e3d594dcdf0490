#pragma once
// The substring scan under the search endpoints: the first occurrence of a
// short needle in megabytes of lower-cased text.
#include <cstddef>
#include <string_view>

namespace zz::library {

// Position of the first occurrence of `needle` (not empty) in `haystack`,
// or std::string_view::npos. The same answer as haystack.find(needle), but
// testing 16 positions at a time: the C library's memmem walks short
// needles a byte at a time.
std::size_t findSubstring(std::string_view haystack, std::string_view needle);

}  // namespace zz::library
