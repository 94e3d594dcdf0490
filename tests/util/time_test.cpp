/*
 * Checks formatUTC and parseRFC3339 on whole and fractional instants. The formatter drops trailing
 * zero fraction digits and writes years beyond four digits as they fall. The parser accepts any
 * offset and refuses text without a zone. It also refuses any instant whose UTC year leaves the
 * four-digit range, so everything it reads formats back to text it can read again.
 */
#include "util/time.h"

#include <gtest/gtest.h>

namespace zz {
namespace {

TEST(Time, FormatsUtcWithOnlyTheFractionDigitsNeeded) {
  // A default Time is not the Unix epoch: it formats as the first instant of year one, unlike
  // Time{0, 0}.
  EXPECT_EQ(formatUTC(Time{}), "0001-01-01T00:00:00Z");
  EXPECT_EQ(formatUTC(Time{0, 0}), "1970-01-01T00:00:00Z");
  EXPECT_EQ(formatUTC(Time{1700000000, 500000000}), "2023-11-14T22:13:20.5Z");
  EXPECT_EQ(formatUTC(Time{1700000000, 123456789}), "2023-11-14T22:13:20.123456789Z");
  // One nanosecond before the epoch keeps a non-negative fraction: the second becomes -1 and the
  // fraction 999999999.
  EXPECT_EQ(formatUTC(Time::fromUnixNanos(-1)), "1969-12-31T23:59:59.999999999Z");
  // The first and last instants of four-digit years, and years beyond them.
  EXPECT_EQ(formatUTC(Time{-62167219200, 0}), "0000-01-01T00:00:00Z");
  EXPECT_EQ(formatUTC(Time{253402300799, 0}), "9999-12-31T23:59:59Z");
  EXPECT_EQ(formatUTC(Time{253402300800, 0}), "10000-01-01T00:00:00Z");
  // One second before year 0000 falls in year -1 and is written as "-001", which the parser would
  // not take back.
  EXPECT_EQ(formatUTC(Time{-62167219201, 0}), "-001-12-31T23:59:59Z");
}

TEST(Time, ParsesWhatItFormatsAndOtherOffsets) {
  for (Time t : {Time{}, Time{0, 0}, Time{1700000000, 500000000}, Time{-5, 1}}) {
    auto back = parseRFC3339(formatUTC(t));
    ASSERT_TRUE(back) << formatUTC(t);
    EXPECT_EQ(*back, t);
  }
  // Subtracting the +03:00 offset from 01:13:20.5 gives 22:13:20.5 UTC on the day before, the same
  // instant as the formatted case above.
  auto withOffset = parseRFC3339("2023-11-15T01:13:20.5+03:00");
  ASSERT_TRUE(withOffset);
  EXPECT_EQ(*withOffset, (Time{1700000000, 500000000}));
  // formatLocal keeps a zone offset and all needed fraction digits, so ten nanoseconds survive the
  // round trip.
  auto local = parseRFC3339(formatLocal(Time{1700000000, 10}));
  ASSERT_TRUE(local);
  EXPECT_EQ(*local, (Time{1700000000, 10}));
  for (auto bad :
       {"", "2023-11-14", "2023-13-14T22:13:20Z", "2023-11-14T22:13:20", "2023-11-14T22:13:20.Z"})
    EXPECT_FALSE(parseRFC3339(bad)) << bad;
}

// Whatever is read can be written back in a form that is read again: the
// UTC instant stays within the years 0000 to 9999.
TEST(Time, RefusesInstantsOutsideFourDigitYears) {
  for (auto edge : {"0000-01-01T00:00:00Z", "9999-12-31T23:59:59.999999999Z",
                    "0000-01-01T01:00:00+01:00", "9999-12-31T22:59:59-01:00"}) {
    auto t = parseRFC3339(edge);
    ASSERT_TRUE(t) << edge;
    auto back = parseRFC3339(formatUTC(*t));
    ASSERT_TRUE(back) << formatUTC(*t);
    EXPECT_EQ(*back, *t);
  }
  // Half an hour past midnight at +01:00 lands in year -1, and half an hour before midnight at
  // -01:00 lands in year 10000; a sixtieth second is refused as well.
  for (auto out :
       {"0000-01-01T00:30:00+01:00", "9999-12-31T23:30:00-01:00", "9999-12-31T23:59:60Z"})
    EXPECT_FALSE(parseRFC3339(out)) << out;
}

}  // namespace
}  // namespace zz
