#include "server/request_target.h"

#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>

namespace zz::http {

namespace {

Result<std::string> decodePath(std::string_view encoded) {
  if (encoded.find('%') == std::string_view::npos) return std::string(encoded);
  auto pct = boost::urls::make_pct_string_view(encoded);
  if (!pct) return fail(ErrorKind::invalid, "invalid escape in path");
  return pct->decode();
}

}  // namespace

Result<Target> parseTarget(std::string_view target) {
  if (target == "*") return Target{"*", ""};
  Target out;
  std::string_view encodedPath;
  if (target.starts_with('/')) {
    std::size_t q = target.find('?');
    encodedPath = target.substr(0, q);
    if (q != std::string_view::npos) out.rawQuery = target.substr(q + 1);
  } else {
    auto url = boost::urls::parse_absolute_uri(target);
    if (!url || !url->has_authority()) return fail(ErrorKind::invalid, "malformed request target");
    encodedPath = std::string_view(url->encoded_path());
    // After an authority the path is empty or absolute. Boost.URL 1.81 ends a
    // port at its first non-digit and hands the rest over as a relative path
    // ("http://h:80x/a" gives "x/a"), which is no valid target.
    if (!encodedPath.empty() && !encodedPath.starts_with('/'))
      return fail(ErrorKind::invalid, "malformed request target");
    out.rawQuery = std::string_view(url->encoded_query());
  }
  auto path = decodePath(encodedPath);
  if (!path) return fail(path.error());
  out.path = path->empty() ? "/" : std::move(*path);
  return out;
}

}  // namespace zz::http
