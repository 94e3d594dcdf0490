#include "auth/throttle.h"

#include <gtest/gtest.h>

#include <string>

namespace zz::auth {
namespace {

using std::chrono::seconds;

const Clock::Monotonic t0{std::chrono::hours(100)};

TEST(Throttle, FifteenFailuresCloseTheWindowUntilItEnds) {
  Throttle t;
  EXPECT_TRUE(t.allow("10.0.0.1", t0));
  for (int i = 0; i < 14; ++i) t.failed("10.0.0.1", t0 + seconds(i));
  EXPECT_TRUE(t.allow("10.0.0.1", t0 + seconds(14)));
  t.failed("10.0.0.1", t0 + seconds(14));
  EXPECT_FALSE(t.allow("10.0.0.1", t0 + seconds(14)));
  EXPECT_TRUE(t.allow("10.0.0.2", t0 + seconds(14))) << "other addresses are unaffected";

  // The window runs from the first failure and does not slide.
  EXPECT_FALSE(t.allow("10.0.0.1", t0 + seconds(60)));
  EXPECT_TRUE(t.allow("10.0.0.1", t0 + seconds(60) + std::chrono::nanoseconds(1)));
}

TEST(Throttle, AfterTheWindowTheNextFailureStartsOver) {
  Throttle t;
  for (int i = 0; i < 15; ++i) t.failed("a", t0);
  Clock::Monotonic later = t0 + seconds(61);
  ASSERT_TRUE(t.allow("a", later));
  t.failed("a", later);  // count 1 in a new window
  for (int i = 0; i < 13; ++i) t.failed("a", later + seconds(1));
  EXPECT_TRUE(t.allow("a", later + seconds(1))) << "14 failures in the new window";
  t.failed("a", later + seconds(1));
  EXPECT_FALSE(t.allow("a", later + seconds(1)));
  EXPECT_TRUE(t.allow("a", later + seconds(61)));
}

TEST(Throttle, FullTableRecordsNothingUntilWindowsEnd) {
  Throttle t;
  for (int i = 0; i < 2048; ++i) t.failed("addr" + std::to_string(i), t0);
  for (int i = 0; i < 20; ++i) {
    t.failed("newcomer", t0 + seconds(1));
    t.failed("addr0", t0 + seconds(1));
  }
  EXPECT_TRUE(t.allow("newcomer", t0 + seconds(1)));
  EXPECT_TRUE(t.allow("addr0", t0 + seconds(1))) << "a tracked address isn't counted either";

  // Once the windows have ended they are swept and counting resumes.
  Clock::Monotonic later = t0 + seconds(61);
  for (int i = 0; i < 15; ++i) t.failed("newcomer", later);
  EXPECT_FALSE(t.allow("newcomer", later));
}

}  // namespace
}  // namespace zz::auth
