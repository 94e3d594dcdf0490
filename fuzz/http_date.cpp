// HTTP dates in their three forms: whatever parses formats to an
// IMF-fixdate that parses back to the same instant.
#include <fuzzer/FuzzedDataProvider.h>

#include "check.h"
#include "server/http_date.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // "now" decides the century of two-digit years: any instant from 1970 to
  // about 2500.
  zz::Time now{in.ConsumeIntegralInRange<std::int64_t>(0, 16725225600), 0};
  std::string text = in.ConsumeRemainingBytesAsString();
  auto t = zz::http::parseHttpDate(text, now);
  if (!t) return 0;
  FUZZ_CHECK(t->nsec == 0);
  std::string formatted = zz::http::formatHttpDate(*t);
  FUZZ_CHECK(formatted.size() == 29);
  auto again = zz::http::parseHttpDate(formatted, now);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *t);
  FUZZ_CHECK(zz::http::formatHttpDate(*again) == formatted);
  return 0;
}
