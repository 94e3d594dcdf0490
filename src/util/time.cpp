/*
 * Converts instants to and from RFC 3339 text with nanosecond fractions. format does the calendar
 * work for a given UTC offset, and formatUTC and formatLocal add the zone suffix. parseRFC3339
 * reads fixed positions, turns the date into days through std::chrono, subtracts the offset and
 * refuses instants outside years 0000 to 9999.
 */
#include "util/time.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace zz {
namespace {

using namespace std::chrono;

// Rounds toward negative infinity: floorDiv(-1, 86400) is -1, where plain division gives 0. This
// keeps times before 1970 on the right day.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Writes exactly `width` zero-padded digits, from the last digit back; the buffer holds four, and
// higher digits are dropped.
void appendDigits(std::string& out, unsigned value, int width) {
  char buf[4];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buf, static_cast<std::size_t>(width));
}

std::string format(Time t, std::int64_t offsetSeconds) {
  std::int64_t local = t.sec + offsetSeconds;
  std::int64_t days = floorDiv(local, 86400);
  // Because days is floored, secOfDay is always 0 to 86399: local -1 gives days -1 and 86399,
  // which is 1969-12-31T23:59:59.
  std::int64_t secOfDay = local - days * 86400;
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  int year = static_cast<int>(ymd.year());
  std::string out;
  out.reserve(32);
  if (year >= 0 && year <= 9999) {
    // Written digit by digit: answers carry one of these per song.
    appendDigits(out, static_cast<unsigned>(year), 4);
    out += '-';
    appendDigits(out, static_cast<unsigned>(ymd.month()), 2);
    out += '-';
    appendDigits(out, static_cast<unsigned>(ymd.day()), 2);
    out += 'T';
    appendDigits(out, static_cast<unsigned>(secOfDay / 3600), 2);
    out += ':';
    appendDigits(out, static_cast<unsigned>(secOfDay / 60 % 60), 2);
    out += ':';
    appendDigits(out, static_cast<unsigned>(secOfDay % 60), 2);
  } else {
    // Years outside 0 to 9999 go through snprintf so that a negative or five-digit year still
    // prints with its sign and full width.
    char buf[80];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", year,
                          static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                          static_cast<int>(secOfDay / 3600), static_cast<int>(secOfDay / 60 % 60),
                          static_cast<int>(secOfDay % 60));
    out.assign(buf, static_cast<std::size_t>(n));
  }
  if (t.nsec != 0) {
    char frac[16];
    // The fraction is printed as nine digits, then trailing zeros are dropped: nsec 500000000
    // gives ".5".
    std::snprintf(frac, sizeof frac, ".%09d", t.nsec);
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return out;
}

}  // namespace

Time Time::now() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return Time{ts.tv_sec, static_cast<std::int32_t>(ts.tv_nsec)};
}

Time Time::fromUnixNanos(std::int64_t ns) {
  // Flooring keeps nsec in 0 to 999999999 for negative input: ns -1 gives sec -1 and nsec
  // 999999999.
  std::int64_t s = floorDiv(ns, 1000000000);
  return Time{s, static_cast<std::int32_t>(ns - s * 1000000000)};
}

std::int64_t Time::unixNanos() const {
  return sec * 1000000000 + nsec;
}

std::string formatUTC(Time t) {
  // Appends to the temporary that format returns, so no second string is built.
  return format(t, 0) += 'Z';
}

std::string formatLocal(Time t) {
  time_t secs = static_cast<time_t>(t.sec);
  std::tm tm{};
  localtime_r(&secs, &tm);
  // The offset is the one in force at that instant, so daylight saving is taken into account; an
  // offset of zero is written as Z.
  std::int64_t off = tm.tm_gmtoff;
  if (off == 0) return format(t, 0) + "Z";
  char zone[8];
  // Hours and minutes come from the absolute offset, with the sign written apart: -19800 seconds
  // gives "-05:30".
  std::int64_t a = off < 0 ? -off : off;
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", off < 0 ? '-' : '+', static_cast<int>(a / 3600),
                static_cast<int>(a / 60 % 60));
  return format(t, off) + zone;
}

Result<Time> parseRFC3339(std::string_view s) {
  auto digits = [&](std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, se;
  // The size check guarantees positions 4 through 19 exist before they are indexed; the digits
  // checks also refuse signs and spaces.
  if (!digits(0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(5, 2, mo) || s[7] != '-' ||
      !digits(8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(11, 2, h) || s[13] != ':' ||
      !digits(14, 2, mi) || s[16] != ':' || !digits(17, 2, se))
    return fail(ErrorKind::invalid, "time: cannot parse " + std::string(s));
  std::size_t pos = 19;
  std::int32_t nsec = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    // The first fraction digit is worth 10^8 nanoseconds. After nine digits scale has dropped to
    // 0, so further digits are accepted but add nothing.
    std::int64_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nsec += static_cast<std::int32_t>((s[pos] - '0') * scale);
      scale /= 10;
      ++pos;
    }
    if (pos == start) return fail(ErrorKind::invalid, "time: cannot parse " + std::string(s));
  }
  std::int64_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    // The pos + 3 test makes sure s[pos + 3] exists before the colon is read; digits checks the
    // bounds of the minute digits itself.
    if (!digits(pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(pos + 4, 2, om))
      return fail(ErrorKind::invalid, "time: cannot parse " + std::string(s));
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return fail(ErrorKind::invalid, "time: cannot parse " + std::string(s));
  }
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // ymd.ok() refuses days that do not exist, such as 2023-02-29. A seconds value of 60 is allowed
  // and simply rolls into the next minute.
  if (pos != s.size() || !ymd.ok() || h > 23 || mi > 59 || se > 60)
    return fail(ErrorKind::invalid, "time: cannot parse " + std::string(s));
  std::int64_t days = sys_days{ymd}.time_since_epoch().count();
  // Subtracting the offset gives UTC: 12:00:00+02:00 becomes 10:00:00Z.
  std::int64_t sec = days * 86400 + h * 3600 + mi * 60 + se - offset;
  // An offset or a leap second can carry the instant out of the four-digit
  // years; formatUTC could not write it back in a form read here.
  constexpr std::int64_t kFirst = -62167219200;  // 0000-01-01T00:00:00Z
  constexpr std::int64_t kLast = 253402300799;   // 9999-12-31T23:59:59Z
  if (sec < kFirst || sec > kLast)
    return fail(ErrorKind::invalid, "time: out of range " + std::string(s));
  return Time{sec, nsec};
}

}  // namespace zz
