#include "lib/crypto/sha256.h"

#include <openssl/sha.h>

#include "util/hex.h"

namespace zz::crypto {

Sha256Digest sha256(std::string_view data) {
  Sha256Digest d;
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d.data());
  return d;
}

std::string sha256Hex(std::string_view data) {
  auto d = sha256(data);
  return toHex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

}  // namespace zz::crypto
