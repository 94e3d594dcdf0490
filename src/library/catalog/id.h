#pragma once
#include <string>
#include <string_view>

namespace zz::library {

// Identifier of a catalog object: kind, "-", and the first 16 bytes of
// SHA-256 over kind ":" value as 32 lower-case hex digits.
std::string ID(std::string_view kind, std::string_view value);

// The folder part of a catalog path: the text before its last "/", or ".".
std::string_view folderOf(std::string_view path);

}  // namespace zz::library
