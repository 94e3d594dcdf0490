#pragma once
#include <string_view>

namespace zz::auth {

// Compares the SHA-256 digests of `a` and `b` over all 32 bytes, so the time
// taken tells nothing about where or whether the texts differ. Every check of
// a name, password, setup code or token goes through here.
bool equal(std::string_view a, std::string_view b);

}  // namespace zz::auth
