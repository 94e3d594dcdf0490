/*
 * Draws bytes from RAND_bytes, whose count is an int, hence the INT_MAX limit; zero gives an empty
 * string without calling it.
 */
#include "lib/crypto/random.h"

#include <openssl/rand.h>

#include <climits>

namespace zz::crypto {

Result<std::string> randomBytes(std::size_t n) {
  if (n > INT_MAX) return fail(ErrorKind::invalid, "random: request too large");
  std::string out(n, '\0');
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    return fail(ErrorKind::io, "random: secure random source failed");
  return out;
}

}  // namespace zz::crypto
