/*
 * Makes random identifiers for sessions and the setup code, and the hexadecimal SHA-256 digests
 * used to file sessions and to name the account.
 */
#include "auth/identifiers.h"

#include <cstdio>
#include <cstdlib>

#include "lib/crypto/random.h"
#include "lib/crypto/sha256.h"
#include "util/hex.h"

namespace zz::auth {

std::string Random() {
  auto bytes = crypto::randomBytes(24);
  if (!bytes) {
    std::fputs("fatal: secure random source failed\n", stderr);
    std::abort();
  }
  return toHex(*bytes);
}

std::string sessionHash(std::string_view id) {
  return crypto::sha256Hex(id);
}

std::string accountID(std::string_view username) {
  // The prefix means the name "admin" is hashed as "user:admin", not as the bare name.
  return crypto::sha256Hex("user:" + std::string(username));
}

}  // namespace zz::auth
