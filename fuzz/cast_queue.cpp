// The Cast queue body (POST /api/v1/cast/queue), at most 100000 bytes.
#include "check.h"
#include "util/utf8.h"
#include "webapi/cast.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > zz::webapi::kCastBodyLimit) return 0;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto ids = zz::webapi::castQueueIDs(body);
  if (!ids) return 0;
  FUZZ_CHECK(!ids->empty() && ids->size() <= zz::webapi::kCastQueueMax);
  for (const auto& id : *ids) {
    FUZZ_CHECK(zz::utf8::valid(id));
    // What goes into a media address is escaped to URL-safe bytes.
    for (unsigned char c : zz::webapi::queryEscape(id))
      FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                 c == '-' || c == '_' || c == '.' || c == '~' || c == '%' || c == '+');
  }
  return 0;
}
