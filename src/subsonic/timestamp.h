#pragma once
#include <cstdint>
#include <string>

namespace zz::subsonic {

// The instant `nano` nanoseconds after 1970-01-01T00:00:00Z as RFC 3339 in
// UTC with whole seconds, the fraction cut off.
std::string timestamp(std::int64_t nano);

}  // namespace zz::subsonic
