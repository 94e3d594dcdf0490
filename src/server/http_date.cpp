/*
 * Formats and parses HTTP dates as whole seconds since the Unix epoch. Parsing trims blanks and
 * tries the three grammars in turn; each is a chain of Scanner steps that must consume the whole
 * text. The fields are then checked against the chrono calendar and turned into seconds.
 * Formatting splits the seconds into a day count and a time of day with floor division, so times
 * before 1970 also work. It writes four-digit years by hand and falls back to snprintf for other
 * years.
 */
#include "server/http_date.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

namespace zz::http {
namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  // Rounds toward negative infinity: floorDiv(-1, 86400) is -1, where plain division gives 0 and
  // would put the last second of 1969 on 1 January 1970.
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// A left-to-right reader over the date text; every step fails the parse on a
// mismatch, so callers chain them with &&.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  bool literal(std::string_view lit) {
    // substr clamps at the end of the text, so a literal running past it compares unequal instead
    // of throwing.
    if (s_.substr(pos_, lit.size()) != lit) return false;
    pos_ += lit.size();
    return true;
  }
  bool digits(std::size_t n, int& out) {
    if (pos_ + n > s_.size()) return false;
    out = 0;
    for (std::size_t i = 0; i < n; ++i) {
      char c = s_[pos_ + i];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    pos_ += n;
    return true;
  }
  // asctime pads a one-digit day with a space.
  bool paddedDay(int& out) {
    if (pos_ < s_.size() && s_[pos_] == ' ') {
      ++pos_;
      // Only one digit follows the space, so "Nov  6" reads 6, and a two-digit day such as 16
      // takes the plain path.
      return digits(1, out);
    }
    return digits(2, out);
  }
  template <std::size_t N>
  bool oneOf(const std::array<std::string_view, N>& names, int& index) {
    // The first matching name wins, and since no name in these tables is a prefix of another, the
    // order of the tables does not matter.
    for (std::size_t i = 0; i < N; ++i)
      if (literal(names[i])) {
        index = static_cast<int>(i);
        return true;
      }
    return false;
  }
  bool clock(int& h, int& m, int& s) {
    return digits(2, h) && literal(":") && digits(2, m) && literal(":") && digits(2, s);
  }
  bool atEnd() const { return pos_ == s_.size(); }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

bool imfFixdate(std::string_view s, Fields& f) {
  Scanner in(s);
  int weekday;
  return in.oneOf(kDays, weekday) && in.literal(", ") && in.digits(2, f.day) && in.literal(" ") &&
         in.oneOf(kMonths, f.month) && in.literal(" ") && in.digits(4, f.year) && in.literal(" ") &&
         in.clock(f.hour, f.minute, f.second) && in.literal(" GMT") && in.atEnd();
}

bool rfc850(std::string_view s, Fields& f) {
  Scanner in(s);
  int weekday;
  return in.oneOf(kLongDays, weekday) && in.literal(", ") && in.digits(2, f.day) &&
         in.literal("-") && in.oneOf(kMonths, f.month) && in.literal("-") && in.digits(2, f.year) &&
         in.literal(" ") && in.clock(f.hour, f.minute, f.second) && in.literal(" GMT") &&
         in.atEnd();
}

bool asctime(std::string_view s, Fields& f) {
  Scanner in(s);
  int weekday;
  return in.oneOf(kDays, weekday) && in.literal(" ") && in.oneOf(kMonths, f.month) &&
         in.literal(" ") && in.paddedDay(f.day) && in.literal(" ") &&
         in.clock(f.hour, f.minute, f.second) && in.literal(" ") && in.digits(4, f.year) &&
         in.atEnd();
}

int yearOf(Time t) {
  year_month_day ymd{sys_days{days{floorDiv(t.sec, 86400)}}};
  return static_cast<int>(ymd.year());
}

std::string_view trimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Two digits of `n` (0..99) at `out`.
char* twoDigits(char* out, int n) {
  *out++ = static_cast<char>('0' + n / 10);
  *out++ = static_cast<char>('0' + n % 10);
  return out;
}

}  // namespace

std::string formatHttpDate(Time t) {
  std::int64_t dayCount = floorDiv(t.sec, 86400);
  std::int64_t secOfDay = t.sec - dayCount * 86400;
  sys_days date{days{dayCount}};
  year_month_day ymd{date};
  weekday wd{date};
  const int yearNumber = static_cast<int>(ymd.year());
  // Pairs of digits can only spell 0000 to 9999; any other year, negative ones included, goes to
  // snprintf.
  if (yearNumber >= 0 && yearNumber <= 9999) {
    // Every answer with a file carries one: written by hand, as printf costs
    // several times more.
    char buf[29];
    char* p = std::copy_n(kDays[wd.c_encoding()].data(), 3, buf);
    *p++ = ',';
    *p++ = ' ';
    p = twoDigits(p, static_cast<int>(static_cast<unsigned>(ymd.day())));
    *p++ = ' ';
    p = std::copy_n(kMonths[static_cast<unsigned>(ymd.month()) - 1].data(), 3, p);
    *p++ = ' ';
    // The year is written as two pairs: 1994 gives 19, then 94.
    p = twoDigits(twoDigits(p, yearNumber / 100), yearNumber % 100);
    *p++ = ' ';
    p = twoDigits(p, static_cast<int>(secOfDay / 3600));
    *p++ = ':';
    p = twoDigits(p, static_cast<int>(secOfDay / 60 % 60));
    *p++ = ':';
    p = twoDigits(p, static_cast<int>(secOfDay % 60));
    p = std::copy_n(" GMT", 4, p);
    return std::string(buf, p);
  }
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                        kDays[wd.c_encoding()].data(), static_cast<unsigned>(ymd.day()),
                        kMonths[static_cast<unsigned>(ymd.month()) - 1].data(),
                        static_cast<int>(ymd.year()), static_cast<int>(secOfDay / 3600),
                        static_cast<int>(secOfDay / 60 % 60), static_cast<int>(secOfDay % 60));
  return std::string(buf, static_cast<std::size_t>(n));
}

std::optional<Time> parseHttpDate(std::string_view text, Time now) {
  text = trimOWS(text);
  Fields f;
  // IMF-fixdate and asctime carry four-digit years, so only the RFC 850 form needs a century
  // added.
  if (!imfFixdate(text, f) && !asctime(text, f)) {
    if (!rfc850(text, f)) return std::nullopt;
    // Worked example: if the current year is 2025, the base century is 2000. Then 94 becomes 2094,
    // which is more than 50 years ahead, so it drops to 1994, while 30 stays as 2030.
    int current = yearOf(now);
    f.year += current - current % 100;
    if (f.year > current + 50) f.year -= 100;
  }
  // The scanner gives the month as an index from 0.
  year_month_day ymd{year{f.year}, month{static_cast<unsigned>(f.month + 1)},
                     day{static_cast<unsigned>(f.day)}};
  // 60 is a leap second; it lands on the next minute's first second.
  if (!ymd.ok() || f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
  // The day count is negative before 1970, so the resulting seconds are signed too.
  std::int64_t dayCount = sys_days{ymd}.time_since_epoch().count();
  return Time{dayCount * 86400 + f.hour * 3600 + f.minute * 60 + f.second, 0};
}

}  // namespace zz::http
