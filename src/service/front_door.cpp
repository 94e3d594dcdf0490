#include "service/front_door.h"

namespace zz::service {

// The Cast sender library is loaded from the vendor's static host, and the
// sender talks to the vendor's domains; nothing else leaves the origin.
const char kContentSecurityPolicy[] =
    "default-src 'self'; img-src 'self'; media-src 'self'; style-src 'self'; "
    "script-src 'self' https://www.gstatic.com; "
    "connect-src 'self' https://*.google.com https://*.gstatic.com; "
    "frame-src https://*.google.com; frame-ancestors 'none'; base-uri 'none'; "
    "form-action 'self'";

http::Headers securityHeaders() {
  http::Headers headers;
  headers.add("X-Content-Type-Options", "nosniff");
  headers.add("Referrer-Policy", "no-referrer");
  headers.add("Cache-Control", "no-store");
  headers.add("Content-Security-Policy", kContentSecurityPolicy);
  return headers;
}

namespace {

http::Headers mediaHeaders() {
  http::Headers headers = securityHeaders();
  headers.add("Access-Control-Allow-Origin", "*");
  headers.add("Access-Control-Expose-Headers",
              "Content-Length, Content-Range, Accept-Ranges, ETag");
  return headers;
}

// Every answer passes here: the fixed fields are made once, and the
// answer's own fields are moved, not copied.
http::Response withSecurityHeaders(http::Response r, bool media) {
  static const http::Headers kPlain = securityHeaders();
  static const http::Headers kMedia = mediaHeaders();
  http::Headers headers = media ? kMedia : kPlain;
  for (auto& [k, v] : r.headers.release()) {
    if (headers.has(k)) continue;
    headers.add(std::move(k), std::move(v));
  }
  r.headers = std::move(headers);
  return r;
}

}  // namespace

bool isMediaPath(std::string_view path) {
  if (path.ends_with(".view")) path.remove_suffix(5);
  return path == "/rest/stream" || path == "/rest/download" || path == "/rest/getCoverArt" ||
         path == "/api/v1/cast/media";
}

http::Response frontDoor(http::Request& req, const http::Handler& next) {
  if (req.rawQuery.size() > kMaxRawQuery)
    return withSecurityHeaders(http::plainError(414, "Request too large"), false);
  bool media = isMediaPath(req.path);
  if (media && req.method == "OPTIONS") {
    http::Response r;
    r.status = 204;
    r.headers.add("Access-Control-Allow-Methods", "GET, HEAD, OPTIONS");
    r.headers.add("Access-Control-Allow-Headers", "Range, Content-Type");
    return withSecurityHeaders(std::move(r), true);
  }
  return withSecurityHeaders(next(req), media);
}

}  // namespace zz::service
