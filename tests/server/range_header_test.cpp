/*
 * Checks planRanges, which turns a Range header and a body size into one of three plans: send the
 * whole body, send a list of byte ranges, or answer that the range is unsatisfiable. Also checks
 * parseRangeHeader, which keeps each spec exactly as written. Each ByteRange in the tables is a
 * start and a length.
 */
#include "server/range_header.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace zz::http {
namespace {

using Kind = RangePlan::Kind;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

struct Case {
  std::string header;
  std::uint64_t size;
  Kind kind;
  // Left empty unless the kind is kPartial.
  std::vector<ByteRange> ranges = {};
};

TEST(PlanRanges, Table) {
  // Some worked cases at a size of 100. "-10" is the last ten bytes, {90, 10}. Ends past the body,
  // and numbers too large for 64 bits, are clipped to the size. A spec starting at or past the end
  // is dropped while the others stay, as in "100-,0-0". "-0" asks for nothing, and so does any
  // spec against an empty body.
  const std::vector<Case> cases = {
      {"bytes=0-0", 100, Kind::kPartial, {{0, 1}}},
      {"bytes=0-", 100, Kind::kPartial, {{0, 100}}},
      {"bytes=99-", 100, Kind::kPartial, {{99, 1}}},
      {"bytes=-10", 100, Kind::kPartial, {{90, 10}}},
      {"bytes=-1000", 100, Kind::kPartial, {{0, 100}}},
      {"bytes=50-1000", 100, Kind::kPartial, {{50, 50}}},
      {"BYTES=1-2", 100, Kind::kPartial, {{1, 2}}},
      {"bytes= 1-2 ,\t4-5 ", 100, Kind::kPartial, {{1, 2}, {4, 2}}},
      {"bytes=1-2,,4-5,", 100, Kind::kPartial, {{1, 2}, {4, 2}}},
      {"bytes=100-,0-0", 100, Kind::kPartial, {{0, 1}}},
      {"bytes=0-99999999999999999999999", 100, Kind::kPartial, {{0, 100}}},
      {"bytes=-99999999999999999999999", 100, Kind::kPartial, {{0, 100}}},

      // Merging overlapping and adjacent ranges; disjoint ones keep their order.
      {"bytes=0-9,5-14", 100, Kind::kPartial, {{0, 15}}},
      {"bytes=0-9,10-19", 100, Kind::kPartial, {{0, 20}}},
      {"bytes=30-39,0-9,5-6", 100, Kind::kPartial, {{0, 10}, {30, 10}}},
      {"bytes=20-29,0-9", 100, Kind::kPartial, {{20, 10}, {0, 10}}},

      {"bytes=100-", 100, Kind::kUnsatisfiable},
      {"bytes=-0", 100, Kind::kUnsatisfiable},
      {"bytes=100-200, -0", 100, Kind::kUnsatisfiable},
      {"bytes=99999999999999999999999-", 100, Kind::kUnsatisfiable},
      {"bytes=0-", 0, Kind::kUnsatisfiable},
      {"bytes=-5", 0, Kind::kUnsatisfiable},

      // Ignored fields: the whole body is sent.
      {"bytes=5-1", 100, Kind::kWhole},
      {"bytes=99999999999999999999999-5", 100, Kind::kWhole},
      {"bytes=", 100, Kind::kWhole},
      {"bytes=,", 100, Kind::kWhole},
      {"bytes=-", 100, Kind::kWhole},
      {"bytes=a-b", 100, Kind::kWhole},
      {"bytes=1-2-3", 100, Kind::kWhole},
      {"bytes=1 -2", 100, Kind::kWhole},
      {"bytes=+1-2", 100, Kind::kWhole},
      {"bytes=0-1,x", 100, Kind::kWhole},
      {"items=0-1", 100, Kind::kWhole},
      {"0-1", 100, Kind::kWhole},
      {"", 100, Kind::kWhole},
      // More bytes asked for than the body has.
      {"bytes=0-,0-", 100, Kind::kWhole},
      {"bytes=0-60,40-99", 100, Kind::kWhole},
      {"bytes=0-0,0-0", 1, Kind::kWhole},
      {"bytes=0-,0-", kMax / 2 + 2, Kind::kWhole},

      {"bytes=-5", kMax, Kind::kPartial, {{kMax - 5, 5}}},
      {"bytes=0-", kMax, Kind::kPartial, {{0, kMax}}},
  };
  // Requests for more bytes than the body holds fall back to the whole body. For example,
  // "0-60,40-99" asks for 61 + 60 = 121 of 100 bytes, even though the two ranges would merge. In
  // the kMax / 2 + 2 case each range is 2^63 + 1 bytes, and their sum wraps to 2 in 64 bits; the
  // expected kWhole shows the total is checked without that wrap.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header + " of " + std::to_string(c.size));
    RangePlan plan = planRanges(c.header, c.size);
    // When ranges merge, the result comes out in ascending order, as the "30-39,0-9,5-6" case
    // expects. Without merging, the header's order is kept.
    EXPECT_EQ(plan.kind, c.kind);
    EXPECT_EQ(plan.ranges, c.ranges);
  }
}

TEST(PlanRanges, ManyRangesAreCapped) {
  // Builds n one-byte ranges 0-0, 2-2, 4-4 and so on. The gaps keep them from merging, so the
  // count that reaches planRanges is exactly n.
  auto header = [](std::size_t n) {
    std::string h = "bytes=";
    for (std::size_t i = 0; i < n; ++i) {
      if (i) h += ',';
      h += std::to_string(2 * i);
      h += '-';
      h += std::to_string(2 * i);
    }
    return h;
  };
  // The size of 1000 assumes the last range, at 2 * (kMaxRanges - 1), still lies inside the body.
  RangePlan atCap = planRanges(header(kMaxRanges), 1000);
  EXPECT_EQ(atCap.kind, Kind::kPartial);
  EXPECT_EQ(atCap.ranges.size(), kMaxRanges);
  // One range past the cap drops the whole header, rather than cutting the list short.
  EXPECT_EQ(planRanges(header(kMaxRanges + 1), 1000).kind, Kind::kWhole);
}

TEST(ParseRangeHeader, KeepsSpecsAsWritten) {
  auto specs = parseRangeHeader("bytes=-5, 7-, 1-2");
  ASSERT_TRUE(specs);
  ASSERT_EQ(specs->size(), 3u);
  // The suffix spec "-5" has no first, and its last holds the suffix length. The spec "7-" has no
  // last.
  EXPECT_FALSE((*specs)[0].first);
  EXPECT_EQ((*specs)[0].last, 5u);
  EXPECT_EQ((*specs)[1].first, 7u);
  EXPECT_FALSE((*specs)[1].last);
  EXPECT_EQ((*specs)[2].first, 1u);
  EXPECT_EQ((*specs)[2].last, 2u);
}

}  // namespace
}  // namespace zz::http
