#include "lib/crypto/md5.h"

#include <openssl/evp.h>

#include "util/hex.h"

namespace zz::crypto {

Result<std::string> md5Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  std::size_t size = 0;
  if (EVP_Q_digest(nullptr, "MD5", nullptr, data.data(), data.size(), digest, &size) != 1)
    return fail("md5: digest unavailable");
  return toHex(std::string_view(reinterpret_cast<const char*>(digest), size));
}

}  // namespace zz::crypto
