#pragma once
// Genre tags hold several genres separated by ";" (or NUL in ID3v2.4); the
// catalog stores them joined by "; " and the Subsonic API lists them again.
#include <string>
#include <string_view>
#include <vector>

namespace zz::library {

// Normalises a raw genre tag: parts split at ";" and NUL, trimmed, empty ones
// dropped, at most the first 8 kept, joined with "; ".
std::string genre(std::string_view s);

// The genres of a stored genre text, in order: parts split at ";", trimmed,
// empty ones dropped.
std::vector<std::string> Genres(std::string_view s);

}  // namespace zz::library
