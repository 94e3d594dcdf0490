#include "library/id.h"

#include "lib/crypto/sha256.h"

namespace zz::library {

std::string ID(std::string_view kind, std::string_view value) {
  static const char digits[] = "0123456789abcdef";
  std::string input;
  input.reserve(kind.size() + 1 + value.size());
  input.append(kind).append(":").append(value);
  auto d = crypto::sha256(input);
  // The kind, a hyphen and the first 16 bytes of the digest in hexadecimal.
  std::string out;
  out.reserve(kind.size() + 1 + 32);
  out.append(kind) += '-';
  for (std::size_t i = 0; i < 16; ++i) {
    out += digits[d[i] >> 4];
    out += digits[d[i] & 0xF];
  }
  return out;
}

std::string_view folderOf(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view(".") : path.substr(0, slash);
}

}  // namespace zz::library
