/*
 * Formats a Unix time in nanoseconds as UTC text without its fraction.
 */
#include "subsonic/timestamp.h"

#include "util/time.h"

namespace zz::subsonic {

std::string timestamp(std::int64_t nano) {
  Time t = Time::fromUnixNanos(nano);
  t.nsec = 0;
  return formatUTC(t);
}

}  // namespace zz::subsonic
