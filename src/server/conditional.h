#pragma once
// Evaluation of conditional request fields (RFC 9110 section 13.2.2) against
// the validators of the selected representation.
#include <optional>
#include <string_view>

#include "server/http.h"
#include "util/time.h"

namespace zz::http {

struct Validators {
  std::string_view etag;  // full tag as sent in "ETag", or empty
  // In whole seconds, as sent in "Last-Modified"; unset when none is sent,
  // and then the date conditions are ignored.
  std::optional<Time> lastModified;
};

enum class Precondition {
  kProceed,
  kNotModified,         // 304
  kPreconditionFailed,  // 412
};

// If-Match (strong comparison) or else If-Unmodified-Since, then
// If-None-Match (weak comparison) or else If-Modified-Since, the latter two
// giving 304 only to GET and HEAD.
Precondition evaluatePreconditions(std::string_view method, const Headers& headers,
                                   const Validators& current);

// Whether the Range of a request carrying "If-Range: value" still applies: an
// entity tag must match strongly, a date must equal the last modification.
bool ifRangeHolds(std::string_view value, const Validators& current);

}  // namespace zz::http
