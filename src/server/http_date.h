#pragma once
// HTTP dates (RFC 9110 section 5.6.7): whole seconds in GMT.
#include <optional>
#include <string>
#include <string_view>

#include "util/time.h"

namespace zz::http {

// IMF-fixdate, e.g. "Sun, 06 Nov 1994 08:49:37 GMT"; the fraction of a
// second is dropped.
std::string formatHttpDate(Time t);

// Accepts IMF-fixdate and the two obsolete forms senders still use: RFC 850
// ("Sunday, 06-Nov-94 08:49:37 GMT") and asctime ("Sun Nov  6 08:49:37 1994").
// A two-digit year is taken as the latest year with those digits that is not
// more than 50 years ahead of `now`.
std::optional<Time> parseHttpDate(std::string_view text, Time now = Time::now());

}  // namespace zz::http
