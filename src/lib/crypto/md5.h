#pragma once
#include <string>
#include <string_view>

#include "util/result.h"

namespace zz::crypto {

// Lower-case hexadecimal text of the MD5 digest of `data`, 32 digits.
Result<std::string> md5Hex(std::string_view data);

}  // namespace zz::crypto
