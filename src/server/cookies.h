#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "server/http.h"

namespace zz::http {

// The value of the first cookie called `name` in the request's Cookie fields.
std::optional<std::string> cookie(const Request& req, std::string_view name);

struct SetCookie {
  std::string name, value;
  std::string path = "/";
  std::optional<long> maxAge{};  // absent: a cookie for the browser session
  bool httpOnly = true;
  bool secure = false;
  std::string sameSite = "Strict";
};

// "name=value; Path=/; Max-Age=N; HttpOnly; Secure; SameSite=Strict".
std::string formatSetCookie(const SetCookie& c);

}  // namespace zz::http
