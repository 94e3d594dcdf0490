#pragma once
#include <cstddef>
#include <string>

#include "util/result.h"

namespace zz::crypto {

// `n` bytes from the system's secure random source; an error when the source
// fails, never weaker bytes.
Result<std::string> randomBytes(std::size_t n);

}  // namespace zz::crypto
