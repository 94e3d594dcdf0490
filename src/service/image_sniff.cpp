// Picture types recognised from their leading bytes, as browsers sniff them.
// No pattern that the sniffing order checks earlier (markup after blanks,
// byte order marks, documents) can begin with these bytes, so the prefix
// alone decides.
#include "service/cover.h"

namespace zz::service {
namespace {

constexpr std::string_view kJpegSignature("\xFF\xD8\xFF", 3);
constexpr std::string_view kPngSignature("\x89PNG\r\n\x1A\n", 8);

}  // namespace

std::string_view sniffImageType(std::string_view bytes) {
  if (bytes.starts_with(kJpegSignature)) return "image/jpeg";
  if (bytes.starts_with(kPngSignature)) return "image/png";
  return {};
}

}  // namespace zz::service
