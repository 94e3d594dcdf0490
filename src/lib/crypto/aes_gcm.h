#pragma once
// AES-256-GCM with a 12-byte nonce, a 16-byte tag and no additional
// authenticated data.
#include <cstddef>
#include <string>
#include <string_view>

#include "util/result.h"

namespace zz::crypto {

inline constexpr std::size_t kAesKeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

// The ciphertext of `plaintext` followed by the tag.
Result<std::string> gcmSeal(std::string_view key, std::string_view nonce,
                            std::string_view plaintext);
// The plaintext of `sealed` (ciphertext followed by the tag), or the error
// "cipher: message authentication failed" when the tag does not verify.
Result<std::string> gcmOpen(std::string_view key, std::string_view nonce, std::string_view sealed);

}  // namespace zz::crypto
