#pragma once
// UTF-8 helpers over utf8proc: validation, repair, case mapping, white space.
#include <string>
#include <string_view>

namespace zz::utf8 {

// Decodes the well-formed UTF-8 sequence at s[i] (no over-long forms, no
// surrogates): its length, with the code point in `cp`, or 0 when the bytes
// there are not one.
std::size_t decodeOne(std::string_view s, std::size_t i, char32_t& cp);

bool valid(std::string_view s);
// Replaces every byte that is not part of valid UTF-8 by U+FFFD.
std::string sanitize(std::string_view s);
// Unicode simple case mapping; invalid bytes pass through unchanged.
std::string toUpper(std::string_view s);
std::string toLower(std::string_view s);
// Removes leading and trailing Unicode white space.
std::string_view trimSpace(std::string_view s);

}  // namespace zz::utf8
