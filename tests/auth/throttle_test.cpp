/*
 * Checks Throttle's per-key failure count. Fifteen failures in one 60-second window, counted from
 * the first failure, make wait() return the time left in that window. Keys come from throttleKey,
 * which groups IPv6 addresses by their /64. When the table is full, untracked keys share one
 * window.
 */
#include "auth/throttle.h"

#include <gtest/gtest.h>

#include <string>

namespace zz::auth {
namespace {

using std::chrono::seconds;

const Clock::Monotonic t0{std::chrono::hours(100)};

// An empty result from wait() means no wait is due.
bool allowed(const Throttle& t, std::string_view ip, Clock::Monotonic now) {
  return !t.wait(ip, now);
}

TEST(Throttle, FifteenFailuresCloseTheWindowUntilItEnds) {
  Throttle t;
  EXPECT_TRUE(allowed(t, "10.0.0.1", t0));
  for (int i = 0; i < 14; ++i) t.failed("10.0.0.1", t0 + seconds(i));
  EXPECT_TRUE(allowed(t, "10.0.0.1", t0 + seconds(14)));
  t.failed("10.0.0.1", t0 + seconds(14));
  // The window opened at t0 and lasts 60 seconds, so at t0+14 the time left is 60 - 14 = 46
  // seconds.
  EXPECT_EQ(t.wait("10.0.0.1", t0 + seconds(14)), seconds(46));
  EXPECT_TRUE(allowed(t, "10.0.0.2", t0 + seconds(14))) << "other addresses are unaffected";

  // The window runs from the first failure and does not slide.
  EXPECT_FALSE(allowed(t, "10.0.0.1", t0 + seconds(60)));
  // The end instant t0+60 still falls inside the window; one nanosecond later the address is let
  // through.
  EXPECT_TRUE(allowed(t, "10.0.0.1", t0 + seconds(60) + std::chrono::nanoseconds(1)));
}

TEST(Throttle, AfterTheWindowTheNextFailureStartsOver) {
  Throttle t;
  for (int i = 0; i < 15; ++i) t.failed("a", t0);
  // Sixty-one seconds after the fifteenth failure, the window that began at t0 has ended.
  Clock::Monotonic later = t0 + seconds(61);
  ASSERT_TRUE(allowed(t, "a", later));
  t.failed("a", later);  // count 1 in a new window
  for (int i = 0; i < 13; ++i) t.failed("a", later + seconds(1));
  EXPECT_TRUE(allowed(t, "a", later + seconds(1))) << "14 failures in the new window";
  t.failed("a", later + seconds(1));
  EXPECT_FALSE(allowed(t, "a", later + seconds(1)));
  EXPECT_TRUE(allowed(t, "a", later + seconds(61)));
}

TEST(Throttle, IPv6AddressesCountByTheirSlash64) {
  Throttle t;
  // Fifteen different hosts in one /64 add up to a single count, so the whole prefix is held while
  // the neighbouring /64 is not.
  for (int i = 0; i < 15; ++i) t.failed("2001:db8:1:2::" + std::to_string(i + 1), t0);
  EXPECT_FALSE(allowed(t, "2001:db8:1:2:ffff:ffff:ffff:ffff", t0));
  EXPECT_TRUE(allowed(t, "2001:db8:1:3::1", t0));
  struct Case {
    const char *ip, *key;
  } cases[] = {{"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
               {"2001:DB8:0:0::1", "2001:db8::/64"},
               {"::1", "::/64"},
               {"192.0.2.1", "192.0.2.1"},
               {"not:an:address", "not:an:address"},
               {"", ""}};
  // Keys are written in lower case with runs of zeros compressed; IPv4 addresses and text that
  // doesn't parse, the empty string included, are kept unchanged.
  for (const auto& c : cases) EXPECT_EQ(throttleKey(c.ip), c.key) << c.ip;
}

// A full table throttles the addresses it can't hold together, and the ones
// it holds each by their own count.
TEST(Throttle, FullTableSharesOneWindowAmongNewcomers) {
  Throttle t;
  for (int i = 0; i < 2048; ++i) t.failed("addr" + std::to_string(i), t0);
  for (int i = 0; i < 14; ++i) t.failed("addr0", t0 + seconds(1));
  EXPECT_FALSE(allowed(t, "addr0", t0 + seconds(1))) << "a tracked address keeps counting";
  EXPECT_TRUE(allowed(t, "addr1", t0 + seconds(1)));

  // None of these fit in the full table, so their fifteen single failures add up in the one shared
  // count.
  for (int i = 0; i < 15; ++i) t.failed("newcomer" + std::to_string(i), t0 + seconds(2));
  EXPECT_FALSE(allowed(t, "newcomer0", t0 + seconds(2)));
  EXPECT_FALSE(allowed(t, "never failed", t0 + seconds(2)));
  EXPECT_TRUE(allowed(t, "addr1", t0 + seconds(2))) << "tracked addresses aren't in the share";

  // Once the windows have ended they are swept and each counts on its own.
  Clock::Monotonic later = t0 + seconds(63);
  EXPECT_TRUE(allowed(t, "newcomer0", later));
  for (int i = 0; i < 15; ++i) t.failed("newcomer0", later);
  EXPECT_FALSE(allowed(t, "newcomer0", later));
  EXPECT_TRUE(allowed(t, "newcomer1", later));
}

}  // namespace
}  // namespace zz::auth
