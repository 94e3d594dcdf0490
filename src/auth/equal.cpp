/*
 * Compares two texts in time that does not depend on their contents by hashing both and OR-ing
 * every byte difference of the digests.
 */
#include "auth/equal.h"

#include "lib/crypto/sha256.h"

namespace zz::auth {

bool equal(std::string_view a, std::string_view b) {
  auto x = crypto::sha256(a);
  auto y = crypto::sha256(b);
  unsigned diff = 0;
  for (std::size_t i = 0; i < x.size(); ++i) diff |= static_cast<unsigned>(x[i] ^ y[i]);
  return diff == 0;
}

}  // namespace zz::auth
