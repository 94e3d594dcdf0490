// The shared parameter reader and list slicer.
#include "service/paging.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace zz::service {
namespace {

// num takes the first "n" as a plain decimal integer. Leading zeros and a percent-encoded "+" are
// accepted, and a value above the cap of 100 becomes 100, even int64 max. Empty, negative,
// non-decimal, spaced, or int64-overflowing text (9223372036854775808) gives the default of 7.
TEST(Num, DefaultsAndCaps) {
  struct Case {
    const char* query;
    std::int64_t want;
  } cases[] = {
      {"", 7},
      {"n=", 7},
      {"n", 7},
      {"n=0", 0},
      {"n=42", 42},
      {"n=042", 42},
      {"n=%2B42", 42},  // "+42"
      {"n=-0", 0},
      {"n=100", 100},
      {"n=101", 100},
      {"n=9223372036854775807", 100},
      {"n=-1", 7},
      {"n=9223372036854775808", 7},
      {"n=1234567890123456789012345", 7},
      {"n=1e3", 7},
      {"n=0x10", 7},
      {"n=4.0", 7},
      {"n=+4", 7},  // "+" is a blank in a query
      {"n=%2B-4", 7},
      {"n=%2B", 7},
      {"n=-", 7},
      {"n=5%20", 7},
      {"n=%20%205", 7},
      {"n=five", 7},
      {"n=3&n=9", 3},
      {"n=&n=9", 7},  // the first value counts, even when empty
      {"m=3", 7},
  };
  for (const auto& c : cases)
    EXPECT_EQ(num(http::FormValues::parse(c.query), "n", 7, 100), c.want) << c.query;
}

// page yields the items from offset, at most size of them. An offset at or past the end gives
// nothing, a negative offset counts as 0 ({-1,2} gives {0,1}), and a negative size gives nothing.
// Offset and size both at int64 max must not overflow.
TEST(Page, SlicesAndCuts) {
  std::vector<int> items{0, 1, 2, 3, 4};
  constexpr auto big = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t offset, size;
    std::vector<int> want;
  } cases[] = {
      {0, 2, {0, 1}},      {3, 2, {3, 4}}, {3, 10, {3, 4}}, {4, 1, {4}},
      {5, 1, {}},          {6, 1, {}},     {0, 0, {}},      {0, 5, {0, 1, 2, 3, 4}},
      {2, big, {2, 3, 4}}, {big, big, {}}, {-1, 2, {0, 1}}, {1, -1, {}},
  };
  for (const auto& c : cases) {
    auto got = page(items, c.offset, c.size);
    EXPECT_EQ(std::vector<int>(got.begin(), got.end()), c.want) << c.offset << " " << c.size;
  }
  // An empty list gives an empty page whatever the bounds.
  EXPECT_TRUE(page(std::vector<int>{}, 0, 10).empty());
}

}  // namespace
}  // namespace zz::service
