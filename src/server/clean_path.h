#pragma once
// Canonical form of a request path: one leading "/", no empty, "." or ".."
// segments, and the final "/" kept when the path had one.
#include <string>
#include <string_view>

namespace zz::http {

// True when cleanPath would return the path unchanged.
bool isCleanPath(std::string_view path);

std::string cleanPath(std::string_view path);

}  // namespace zz::http
