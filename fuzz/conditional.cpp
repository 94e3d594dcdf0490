// Conditional request fields (If-Match, If-None-Match, If-Modified-Since,
// If-Unmodified-Since, If-Range) and the entity tags inside them.
#include <fuzzer/FuzzedDataProvider.h>

#include "check.h"
#include "server/conditional.h"
#include "server/entity_tag.h"

namespace {

constexpr const char* kFields[] = {"If-Match", "If-None-Match", "If-Modified-Since",
                                   "If-Unmodified-Since", "if-none-match"};

void checkTags(std::string_view text) {
  if (auto tag = zz::http::parseEntityTag(text)) {
    FUZZ_CHECK(tag->opaque.size() >= 2);
    FUZZ_CHECK(tag->opaque.front() == '"' && tag->opaque.back() == '"');
  }
  if (auto list = zz::http::parseEntityTagList(text)) {
    FUZZ_CHECK(list->any != !list->tags.empty());
    for (const auto& tag : list->tags) {
      FUZZ_CHECK(tag.opaque.size() >= 2);
      FUZZ_CHECK(tag.opaque.front() == '"' && tag.opaque.back() == '"');
      // Every tag of a list is a tag on its own.
      FUZZ_CHECK(zz::http::parseEntityTag(tag.opaque).has_value());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::string etag = in.ConsumeRandomLengthString(40);
  zz::http::Validators current{etag, std::nullopt};
  if (in.ConsumeBool()) current.lastModified = zz::Time{in.ConsumeIntegral<std::int32_t>(), 0};
  std::string method = in.ConsumeBool() ? "GET" : in.ConsumeRandomLengthString(8);

  zz::http::Headers headers;
  int count = in.ConsumeIntegralInRange(0, 5);
  for (int i = 0; i < count; ++i) {
    std::string value = in.ConsumeRandomLengthString(100);
    checkTags(value);
    headers.add(in.PickValueInArray(kFields), std::move(value));
  }
  std::string ifRange = in.ConsumeRemainingBytesAsString();
  checkTags(ifRange);

  auto outcome = zz::http::evaluatePreconditions(method, headers, current);
  // 304 only ever answers a safe method.
  if (outcome == zz::http::Precondition::kNotModified)
    FUZZ_CHECK(method == "GET" || method == "HEAD");
  bool holds = zz::http::ifRangeHolds(ifRange, current);
  if (holds && zz::http::parseEntityTag(ifRange)) {
    // An entity tag holds only by strong comparison.
    FUZZ_CHECK(!zz::http::parseEntityTag(ifRange)->weak);
  }
  return 0;
}
