#pragma once
#include <array>
#include <string>
#include <string_view>

namespace zz::crypto {

using Sha256Digest = std::array<unsigned char, 32>;

Sha256Digest sha256(std::string_view data);
// Lower-case hexadecimal text of the digest, 64 digits.
std::string sha256Hex(std::string_view data);

}  // namespace zz::crypto
