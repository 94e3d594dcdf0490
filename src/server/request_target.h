#pragma once
// The request target of a request line, split into its decoded path and
// undecoded query. Accepts the origin form ("/a%20b?x=1"), the absolute form
// ("http://host/a?x=1") and "*".
#include <string>
#include <string_view>

#include "util/result.h"

namespace zz::http {

struct Target {
  std::string path;      // percent-decoded; "*" for the asterisk form
  std::string rawQuery;  // as received, without "?"
};

// Fails on a malformed percent escape or an unknown form.
Result<Target> parseTarget(std::string_view target);

}  // namespace zz::http
