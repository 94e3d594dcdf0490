#include "library/catalog/id.h"

#include "lib/crypto/sha256.h"
#include "util/hex.h"

namespace zz::library {

std::string ID(std::string_view kind, std::string_view value) {
  std::string input;
  input.reserve(kind.size() + 1 + value.size());
  input.append(kind).append(":").append(value);
  auto d = crypto::sha256(input);
  // The kind, a hyphen and the first 16 bytes of the digest in hexadecimal,
  // written into one text.
  std::string out;
  out.reserve(kind.size() + 1 + 32);
  out.append(kind) += '-';
  appendHex(out, std::string_view(reinterpret_cast<const char*>(d.data()), 16));
  return out;
}

std::string_view folderOf(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view(".") : path.substr(0, slash);
}

}  // namespace zz::library
