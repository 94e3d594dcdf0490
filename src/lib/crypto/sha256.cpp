#include "lib/crypto/sha256.h"

#include <cstdio>
#include <cstdlib>

#include "lib/crypto/digest.h"
#include "util/hex.h"

namespace zz::crypto {

Sha256Digest sha256(std::string_view data) {
  Sha256Digest d;
  // Only a crypto library without its default algorithms fails here; going
  // on with an unset digest would make unequal secrets compare equal.
  if (!digestInto(DigestKind::sha256, data, d)) {
    std::fputs("fatal: SHA-256 is unavailable in the crypto library\n", stderr);
    std::abort();
  }
  return d;
}

std::string sha256Hex(std::string_view data) {
  auto d = sha256(data);
  return toHex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

}  // namespace zz::crypto
