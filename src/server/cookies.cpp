/*
 * Reads one cookie from a request's Cookie fields and builds the text of a Set-Cookie field.
 * cookie walks every Cookie field in arrival order and splits each on semicolons. It returns the
 * first pair whose trimmed name matches exactly and whose value, once unquoted, passes validValue.
 * formatSetCookie appends only the attributes that are set, in a fixed order.
 */
#include "server/cookies.h"

namespace zz::http {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Cookie values are limited to the printable ASCII a browser may send.
bool validValue(std::string_view v) {
  for (unsigned char c : v)
    if (c < 0x20 || c >= 0x7F || c == '"' || c == ';' || c == '\\' || c == ',' || c == ' ')
      return false;
  return true;
}

}  // namespace

std::optional<std::string> cookie(const Request& req, std::string_view name) {
  for (auto line : req.headers.getAll("Cookie")) {
    while (!line.empty()) {
      auto semi = line.find(';');
      auto part = trim(line.substr(0, semi));
      line = semi == std::string_view::npos ? std::string_view{} : line.substr(semi + 1);
      auto eq = part.find('=');
      // Names compare case-sensitively, and a pair without '=' is skipped.
      if (eq == std::string_view::npos || trim(part.substr(0, eq)) != name) continue;
      auto value = trim(part.substr(eq + 1));
      // A quoted value such as "abc" yields abc, while a lone quote is kept and then rejected by
      // validValue.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      // An invalid value does not end the search, so a later pair of the same name can still be
      // returned.
      if (validValue(value)) return std::string(value);
    }
  }
  return std::nullopt;
}

std::string formatSetCookie(const SetCookie& c) {
  std::string out = c.name + "=" + c.value;
  if (!c.path.empty()) out += "; Path=" + c.path;
  if (c.maxAge) out += "; Max-Age=" + std::to_string(*c.maxAge);
  if (c.httpOnly) out += "; HttpOnly";
  if (c.secure) out += "; Secure";
  if (!c.sameSite.empty()) out += "; SameSite=" + c.sameSite;
  return out;
}

}  // namespace zz::http
