#pragma once
// Request parameters of the Subsonic API: the merged form (body values
// before query values), read as the first value of a name, with an empty
// value counting as absent.
#include <cstdint>
#include <optional>
#include <string_view>

#include "server/http.h"
#include "server/query.h"
#include "util/result.h"

namespace zz::subsonic {

// Bodies of form posts are read up to this many bytes; longer ones are refused.
inline constexpr std::size_t kMaxBodyBytes = 65536;

class Params {
 public:
  Params() = default;
  explicit Params(http::FormValues form) : form_(std::move(form)) {}

  // The first value of `name`, absent when missing or empty.
  std::optional<std::string_view> get(std::string_view name) const;
  // The first value of `name`, "" when absent.
  std::string_view text(std::string_view name) const { return get(name).value_or(""); }
  const http::FormValues& form() const { return form_; }

 private:
  http::FormValues form_;
};

// The merged form of `req`: for a POST of type
// application/x-www-form-urlencoded the body's pairs, then the query's.
// Fails on a malformed pair or a body over kMaxBodyBytes.
Result<Params> readParams(http::Request& req);

// A decimal integer with an optional sign that fits 64 bits.
std::optional<std::int64_t> decimal(std::string_view text);

// The first parameter that `endpoint` requires and `params` lacks.
std::optional<std::string_view> missingParameter(std::string_view endpoint, const Params& params);

}  // namespace zz::subsonic
