#pragma once
// One-shot message digests. The algorithm is looked up once per process and
// each thread keeps its own digest context: looking an algorithm up takes
// the library's global locks, and identifiers are hashed many times in every
// answer.
#include <cstddef>
#include <span>
#include <string_view>

namespace zz::crypto {

enum class DigestKind { md5, sha256 };

// Writes the digest of `data` to `out`, which must hold at least its size
// (16 or 32 bytes). False when the library can't compute it.
bool digestInto(DigestKind kind, std::string_view data, std::span<unsigned char> out);

}  // namespace zz::crypto
