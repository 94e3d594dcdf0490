/*
 * Checks formatHttpDate and parseHttpDate. Formatting writes the fixed "Sun, 06 Nov 1994" form.
 * Parsing accepts that form and two others: the dashed form with a full day name, and the asctime
 * form. A two-digit year is resolved against the current time that is passed in.
 */
#include "server/http_date.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zz::http {
namespace {

constexpr std::int64_t kExample = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
const Time kNow{1704164645, 0};               // in 2024

TEST(HttpDate, Format) {
  EXPECT_EQ(formatHttpDate(Time{kExample, 0}), "Sun, 06 Nov 1994 08:49:37 GMT");
  // Nanoseconds are dropped, not rounded: 999999999 still prints second 37.
  EXPECT_EQ(formatHttpDate(Time{kExample, 999999999}), "Sun, 06 Nov 1994 08:49:37 GMT");
  // One second before the epoch formats as the last second of the previous day, so negative
  // seconds work.
  EXPECT_EQ(formatHttpDate(Time{-1, 0}), "Wed, 31 Dec 1969 23:59:59 GMT");
  // A default Time formats as the first second of year one, so its zero is not the Unix epoch.
  EXPECT_EQ(formatHttpDate(Time{}), "Mon, 01 Jan 0001 00:00:00 GMT");
  EXPECT_EQ(formatHttpDate(Time{951782400, 0}), "Tue, 29 Feb 2000 00:00:00 GMT");
  // The four-digit years are written by hand, the others as before.
  constexpr std::int64_t kYearOne = -62135596800;
  EXPECT_EQ(formatHttpDate(Time{kYearOne - 86400, 0}), "Sun, 31 Dec 0000 00:00:00 GMT");
  // Year 0 has 366 days. One day before year one, minus a further 366 days, is therefore the last
  // day of year -1, which prints as "-001".
  EXPECT_EQ(formatHttpDate(Time{kYearOne - 367 * 86400, 0}), "Fri, 31 Dec -001 00:00:00 GMT");
  EXPECT_EQ(formatHttpDate(Time{253402300799, 0}), "Fri, 31 Dec 9999 23:59:59 GMT");
  // One second past the last four-digit year, the year is written with five digits.
  EXPECT_EQ(formatHttpDate(Time{253402300800, 0}), "Sat, 01 Jan 10000 00:00:00 GMT");
}

TEST(HttpDate, ParsesTheThreeForms) {
  // The asctime form pads a one-digit day with a space. "Nov 16" is 10 days past kExample, so it
  // expects 10 * 86400 more seconds.
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", kExample},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kExample},
      {"Sun Nov  6 08:49:37 1994", kExample},
      {"Wed Nov 16 08:49:37 1994", kExample + 10 * 86400},
      {"  Sun, 06 Nov 1994 08:49:37 GMT ", kExample},
      {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
      // Leap second: the next minute's first second.
      {"Sun, 06 Nov 1994 08:49:60 GMT", kExample + 23},
      // Two-digit years: at most 50 years ahead of now, else the century before.
      {"Wednesday, 06-Nov-30 00:00:00 GMT", 1920153600},
      {"Thursday, 06-Nov-80 00:00:00 GMT", 342316800},
  };
  for (const auto& [text, sec] : cases) {
    SCOPED_TRACE(text);
    // kNow decides the century of a two-digit year. Year "30" is six years past kNow's year, so it
    // is kept in kNow's century. Year "80" would be 56 years ahead, so it moves to the century
    // before.
    auto t = parseHttpDate(text, kNow);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->sec, sec);
    EXPECT_EQ(t->nsec, 0);
  }
}

TEST(HttpDate, RejectsOtherText) {
  // The rejected inputs include: a zone other than GMT, trailing text, an unpadded day in the
  // fixed form, lowercase names, 31 February, hour 24, minute 60, a four-digit year in the dashed
  // form, an unpadded asctime day, ISO 8601 text and bare seconds.
  for (std::string text : {
           "",
           "Sun, 06 Nov 1994 08:49:37 UTC",
           "Sun, 06 Nov 1994 08:49:37 GMT x",
           "Sun, 6 Nov 1994 08:49:37 GMT",
           "sun, 06 nov 1994 08:49:37 GMT",
           "Sun, 31 Feb 1994 08:49:37 GMT",
           "Sun, 06 Nov 1994 24:00:00 GMT",
           "Sun, 06 Nov 1994 08:60:00 GMT",
           "Sun, 06 Foo 1994 08:49:37 GMT",
           "Xyz, 06 Nov 1994 08:49:37 GMT",
           "Sunday, 06-Nov-1994 08:49:37 GMT",
           "Sun Nov 6 08:49:37 1994",
           "1994-11-06T08:49:37Z",
           "784111777",
       }) {
    EXPECT_FALSE(parseHttpDate(text, kNow)) << text;
  }
}

TEST(HttpDate, RoundTrip) {
  for (std::int64_t sec :
       {std::int64_t{0}, kExample, std::int64_t{4102444799}, Time::kZeroSeconds}) {
    // Each second must come back unchanged after formatting and then parsing.
    auto back = parseHttpDate(formatHttpDate(Time{sec, 0}), kNow);
    ASSERT_TRUE(back) << sec;
    EXPECT_EQ(back->sec, sec);
  }
}

}  // namespace
}  // namespace zz::http
