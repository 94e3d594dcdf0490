#include "service/mutation.h"

#include <optional>

namespace zz::service {
namespace {

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The host and port of a serialised origin, as written: a scheme of http or
// https (any case), "://", a host (a name of letters, digits, '-', '.' and
// '_', or a bracketed IPv6 literal) and an optional all-digit port, and
// nothing else: no path, user, query, fragment or percent escape.
std::optional<std::string_view> originHostAndPort(std::string_view origin) {
  auto sep = origin.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string scheme(origin.substr(0, sep));
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view rest = origin.substr(sep + 3);
  std::size_t i = 0;
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    for (char c : rest.substr(1, close - 1))
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'))
        return std::nullopt;
    i = close + 1;
  } else {
    while (i < rest.size() && (isAlpha(rest[i]) || isDigit(rest[i]) || rest[i] == '-' ||
                               rest[i] == '.' || rest[i] == '_'))
      ++i;
    if (i == 0) return std::nullopt;
  }
  if (i < rest.size()) {
    if (rest[i] != ':' || i + 1 == rest.size()) return std::nullopt;
    for (char c : rest.substr(i + 1))
      if (!isDigit(c)) return std::nullopt;
  }
  return rest;
}

}  // namespace

bool mutationAllowed(const http::Request& req) {
  auto marker = req.header("X-ZerezOdize-Request");
  if (!marker || *marker != "1") return false;
  auto origin = req.header("Origin");
  if (!origin || origin->empty()) return true;
  auto hostAndPort = originHostAndPort(*origin);
  auto host = req.header("Host");
  return hostAndPort && host && *hostAndPort == *host;
}

}  // namespace zz::service
