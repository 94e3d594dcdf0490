// The Range field against a body of any size, and the multipart frame laid
// out for what it selects.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>

#include "check.h"
#include "server/multipart.h"
#include "server/range_header.h"

using zz::http::ByteRange;
using zz::http::RangePlan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Half the runs use any 64-bit size, reaching the top of the range; the rest use small bodies.
  std::uint64_t bodySize = in.ConsumeBool() ? in.ConsumeIntegral<std::uint64_t>()
                                            : in.ConsumeIntegralInRange<std::uint64_t>(0, 4096);
  std::string field = in.ConsumeRemainingBytesAsString();

  // The parse is checked on its own, apart from planning: "-500" has only a last, "100-" only a
  // first.
  if (auto specs = zz::http::parseRangeHeader(field)) {
    FUZZ_CHECK(!specs->empty());
    for (const auto& s : *specs) {
      FUZZ_CHECK(s.first || s.last);
      if (s.first && s.last) FUZZ_CHECK(*s.first <= *s.last);
    }
  }

  RangePlan plan = zz::http::planRanges(field, bodySize);
  // Only a partial plan carries ranges.
  if (plan.kind != RangePlan::Kind::kPartial) {
    FUZZ_CHECK(plan.ranges.empty());
    return 0;
  }
  FUZZ_CHECK(!plan.ranges.empty());
  std::uint64_t total = 0;
  for (const auto& r : plan.ranges) {
    FUZZ_CHECK(r.length > 0);
    FUZZ_CHECK(r.first < bodySize);
    // This is written as a subtraction because first + length could wrap; first < bodySize,
    // checked above, keeps the subtraction from wrapping.
    FUZZ_CHECK(r.length <= bodySize - r.first);
    total += r.length;
    FUZZ_CHECK(total <= bodySize);
  }
  // Sent ranges never overlap or touch: those are merged.
  std::vector<ByteRange> sorted = plan.ranges;
  // After sorting by start, each range must begin at least two past the previous last byte; 0-9
  // and 10-19 would have been merged into one.
  std::ranges::sort(sorted, {}, &ByteRange::first);
  for (std::size_t i = 1; i < sorted.size(); ++i)
    FUZZ_CHECK(sorted[i].first > sorted[i - 1].last() + 1);

  // Multipart framing applies only to two or more ranges. Its length must be the tail plus the
  // part heads plus the selected bytes.
  if (plan.ranges.size() > 1) {
    auto layout =
        zz::http::layoutByteRanges("0123456789abcdef", "audio/flac", plan.ranges, bodySize);
    FUZZ_CHECK(layout.partHeads.size() == plan.ranges.size());
    std::uint64_t length = layout.tail.size() + total;
    for (const auto& head : layout.partHeads) length += head.size();
    FUZZ_CHECK(layout.length == length);
  }
  return 0;
}
