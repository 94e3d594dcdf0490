/*
 * Hashes data with MD5 into a 16-byte buffer and returns it as 32 hexadecimal characters.
 */
#include "lib/crypto/md5.h"

#include <array>

#include "lib/crypto/digest.h"
#include "util/hex.h"

namespace zz::crypto {

Result<std::string> md5Hex(std::string_view data) {
  std::array<unsigned char, 16> digest;
  if (!digestInto(DigestKind::md5, data, digest))
    return fail(ErrorKind::io, "md5: digest unavailable");
  return toHex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace zz::crypto
