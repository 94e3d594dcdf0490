// The request target of a request line: origin, absolute and asterisk forms.
#include "check.h"
#include "server/request_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto target = zz::http::parseTarget(text);
  if (!target) return 0;
  FUZZ_CHECK(!target->path.empty());
  if (text != "*") FUZZ_CHECK(target->path.starts_with('/'));
  // The raw query is a piece of the target, never more.
  FUZZ_CHECK(target->rawQuery.size() < text.size() || target->rawQuery.empty());
  if (text.starts_with('/')) {
    FUZZ_CHECK(target->path.size() <= text.size());
    auto q = text.find('?');
    FUZZ_CHECK(target->rawQuery == (q == std::string_view::npos ? "" : text.substr(q + 1)));
  }
  return 0;
}
