#pragma once
// The layer every request passes before routing: security headers on every
// answer, the query-length limit, and cross-origin headers for the media
// paths that Cast receivers and players on other origins fetch.
#include "server/http.h"

namespace zz::service {

inline constexpr std::size_t kMaxRawQuery = 8192;

extern const char kContentSecurityPolicy[];

// The headers every answer carries.
http::Headers securityHeaders();

// Runs `next` (the router) for `req` unless the layer answers itself.
http::Response frontDoor(http::Request& req, const http::Handler& next);

// True for the four media paths (a ".view" suffix is ignored).
bool isMediaPath(std::string_view path);

}  // namespace zz::service
