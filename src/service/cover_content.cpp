#include "service/cover.h"

namespace zz::service {

std::optional<http::Content> coverContent(std::string bytes, const Time& scannedAt) {
  const std::string_view type = sniffImageType(bytes);
  if (type.empty()) return std::nullopt;
  auto content = http::Content::memory(std::string(type), std::move(bytes));
  // No entity tag: conditional requests work by the scan time alone.
  content.modified = scannedAt;
  return content;
}

}  // namespace zz::service
