// The appearance choice body (POST /api/v1/appearance), at most 4096 bytes.
#include "check.h"
#include "util/json_read.h"
#include "util/utf8.h"
#include "webapi/appearance.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > zz::webapi::kAppearanceBodyLimit) return 0;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto choice = zz::webapi::decodeChoice(body);
  if (!choice) return 0;
  FUZZ_CHECK(zz::utf8::valid(choice->Kind));
  FUZZ_CHECK(zz::utf8::valid(choice->Target));
  FUZZ_CHECK(zz::utf8::valid(choice->Theme));
  // Only an object of the three members gets through.
  auto value = zz::json::parseFirst(body);
  FUZZ_CHECK(value && value->is_object());
  for (const auto& member : value->get_object()) {
    auto lower = zz::utf8::toLower(member.key());
    FUZZ_CHECK(lower == "kind" || lower == "target" || lower == "theme");
    FUZZ_CHECK(member.value().is_string() || member.value().is_null());
  }
  return 0;
}
