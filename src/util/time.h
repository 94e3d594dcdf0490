#pragma once
// Wall-clock instants with nanosecond precision and the year range of the
// catalog's texts: the zero time is 0001-01-01T00:00:00Z.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace zz {

struct Time {
  static constexpr std::int64_t kZeroSeconds = -62135596800;  // 0001-01-01T00:00:00Z
  std::int64_t sec = kZeroSeconds;                            // seconds since 1970-01-01T00:00:00Z
  std::int32_t nsec = 0;                                      // 0 to 999 999 999

  static Time now();
  static Time fromUnixNanos(std::int64_t ns);
  std::int64_t unixNanos() const;  // only for times within ±292 years of 1970
  bool isZero() const { return sec == kZeroSeconds && nsec == 0; }
  Time plusSeconds(std::int64_t s) const { return Time{sec + s, nsec}; }

  auto operator<=>(const Time&) const = default;
};

// RFC 3339 in UTC with "Z", fraction digits only as needed.
std::string formatUTC(Time t);
// RFC 3339 in the local zone with its offset, fraction digits only as needed.
std::string formatLocal(Time t);
// Parses RFC 3339 (any offset, optional fraction).
Result<Time> parseRFC3339(std::string_view text);

}  // namespace zz
