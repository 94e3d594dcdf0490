/*
 * Builds a route table from patterns and, for each request, picks the most specific matching route
 * for the cleaned path and calls its handler with the wildcard values filled in. add() splits a
 * pattern into literal and wildcard segments plus how it ends, and rejects malformed patterns and
 * exact duplicates. serve() matches with the request's method, then with GET for HEAD, then with
 * method-less routes. It redirects to the clean path or to a subtree's slash form, and otherwise
 * answers 404, or 405 with the methods that would match.
 */
#include "server/router.h"

#include <algorithm>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/pchars.hpp>

#include "server/clean_path.h"
#include "util/html.h"

namespace zz::http {

namespace {

// "/" -> {""}, "/a/b" -> {"a", "b"}, "/a/" -> {"a", ""}.
std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> out;
  // Starts past the leading '/', which add() requires of every pattern.
  std::size_t pos = 1;
  while (true) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) {
      // min keeps substr in range for an empty path.
      out.push_back(path.substr(std::min(pos, path.size())));
      return out;
    }
    out.push_back(path.substr(pos, slash - pos));
    pos = slash + 1;
  }
}

bool isIdentifier(std::string_view s) {
  // Wildcard names must be identifiers: "{id}" and "{_x1}" pass, while "{1x}" and "{a-b}" fail.
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

bool isToken(std::string_view s) {
  // An empty method passes, since all_of is true on empty input; add() stores it as "any method".
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

Response redirect(const Request& req, std::string_view path) {
  // The path is percent-encoded again, keeping '/' and path characters, while the query is
  // appended as received.
  std::string location = boost::urls::encode(path, boost::urls::pchars + '/');
  if (!req.rawQuery.empty()) {
    location += '?';
    location += req.rawQuery;
  }
  Response r;
  r.status = 301;
  // Only GET and HEAD get a small HTML body; other methods get the Location alone.
  if (req.method == "GET" || req.method == "HEAD") {
    r.headers.set("Content-Type", "text/html; charset=utf-8");
    r.body = "<a href=\"" + htmlEscape(location) + "\">Moved Permanently</a>.\n\n";
  }
  r.headers.set("Location", std::move(location));
  return r;
}

}  // namespace

Status Router::add(std::string_view method, std::string_view pattern, Handler handler) {
  // Errors name the pattern, e.g. pattern "/a/{}": bad wildcard name.
  auto bad = [&](std::string_view why) {
    return fail(ErrorKind::invalid,
                "pattern \"" + std::string(pattern) + "\": " + std::string(why));
  };
  if (!isToken(method)) return bad("bad method");
  if (!pattern.starts_with('/')) return bad("path must begin with \"/\"");
  if (!handler) return bad("no handler");

  Route route;
  route.method = method;
  auto segs = splitPath(pattern);
  for (std::size_t i = 0; i < segs.size(); ++i) {
    std::string_view seg = segs[i];
    bool last = i + 1 == segs.size();
    // A trailing empty segment means the pattern ended in '/': "/a/" is segment a with a subtree
    // end, and "/" alone is a subtree with no segments, matching every path.
    if (last && seg.empty()) {
      route.end = End::subtree;
    } else if (seg == "{$}") {
      // "{$}" adds no segment: "/a/{$}" is segment a ending in exactly one slash.
      if (!last) return bad("{$} must be the last segment");
      route.end = End::slash;
    } else if (seg.starts_with('{') && seg.ends_with('}')) {
      std::string_view name = seg.substr(1, seg.size() - 2);
      if (!isIdentifier(name)) return bad("bad wildcard name");
      for (const auto& s : route.segments)
        if (s.wildcard && s.text == name) return bad("duplicate wildcard name");
      route.segments.push_back({true, std::string(name)});
    } else if (seg.empty()) {
      // An empty inner segment, as in "/a//b", is refused.
      return bad("empty segment");
    } else if (seg.find_first_of("{}") != std::string_view::npos) {
      return bad("wildcard must be a whole segment");
    } else {
      route.segments.push_back({false, std::string(seg)});
    }
  }

  for (const auto& r : routes_) {
    // Wildcard names don't count, so "/u/{id}" and "/u/{name}" with the same method clash.
    bool same = r.method == route.method && r.end == route.end &&
                std::ranges::equal(r.segments, route.segments, [](auto& a, auto& b) {
                  return a.wildcard == b.wildcard && (a.wildcard || a.text == b.text);
                });
    if (same) return bad("matches the same requests as an earlier pattern");
  }
  route.handler = std::move(handler);
  routes_.push_back(std::move(route));
  return {};
}

bool Router::matches(const Route& r, const PathSegments& path) {
  std::size_t n = r.segments.size();
  switch (r.end) {
    case End::exact:
      if (path.size() != n) return false;
      break;
    case End::slash:
      // The single extra path segment must be empty, i.e. the path ends in '/' right after the
      // segments.
      if (path.size() != n + 1 || !path.back().empty()) return false;
      break;
    case End::subtree:
      // A subtree needs at least one more segment: "/a/" matches "/a/" (segments a and "") and
      // "/a/b", but not "/a".
      if (path.size() < n + 1) return false;
      break;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const Segment& s = r.segments[i];
    // A wildcard takes any non-empty segment; a literal must be equal byte for byte.
    if (s.wildcard ? path[i].empty() : s.text != path[i]) return false;
  }
  return true;
}

bool Router::exactMatch(const Route& r, const PathSegments& path) {
  // Only a subtree route can fail this: pattern "/a/" is exact for path "/a/" but not for "/a/b".
  return r.end != End::subtree || (path.size() == r.segments.size() + 1 && path.back().empty());
}

// For two routes that match the same path: the first position where they
// differ decides, a literal beating a wildcard beating a subtree.
bool Router::moreSpecific(const Route& a, const Route& b) {
  auto rank = [](const Route& r, std::size_t i) {
    // Literal 2, wildcard 1; right after the segments a subtree ranks 0 and the other ends 2.
    if (i < r.segments.size()) return r.segments[i].wildcard ? 1 : 2;
    if (i == r.segments.size()) return r.end == End::subtree ? 0 : 2;
    return 2;
  };
  // "/a/{x}" against "/a/" for path "/a/b": position 0 ties, and at position 1 the wildcard's 1
  // beats the subtree's 0.
  std::size_t n = std::max(a.segments.size(), b.segments.size()) + 1;
  for (std::size_t i = 0; i < n; ++i) {
    int ra = rank(a, i), rb = rank(b, i);
    if (ra != rb) return ra > rb;
  }
  return false;
}

const Router::Route* Router::bestOf(std::string_view method, const PathSegments& path) const {
  const Route* best = nullptr;
  for (const auto& r : routes_)
    if (r.method == method && matches(r, path) && (!best || moreSpecific(r, *best))) best = &r;
  return best;
}

const Router::Route* Router::match(std::string_view method, const PathSegments& path) const {
  if (const Route* r = bestOf(method, path)) return r;
  if (method == "HEAD")
    if (const Route* r = bestOf("GET", path)) return r;
  // Method-less routes are only a fallback, even against a less specific route of the request's
  // method.
  return bestOf("", path);
}

std::vector<std::string> Router::allowedMethods(const PathSegments& path) const {
  std::vector<std::string> out;
  for (const auto& r : routes_)
    if (!r.method.empty() && matches(r, path)) out.push_back(r.method);
  // GET routes also answer HEAD; sort and unique remove the duplicates that several matching
  // routes produce.
  if (std::ranges::find(out, "GET") != out.end()) out.push_back("HEAD");
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Response Router::serve(Request& req) const {
  // Routes are matched on the cleaned path; the raw path only decides the redirect below.
  std::string clean = cleanPath(req.path);
  auto segs = splitPath(clean);
  const Route* route = match(req.method, segs);

  // "/icons" names the subtree "/icons/" when nothing answers it exactly.
  if ((!route || !exactMatch(*route, segs)) && !clean.ends_with('/')) {
    std::string withSlash = clean + '/';
    auto slashSegs = splitPath(withSlash);
    const Route* r2 = match(req.method, slashSegs);
    // Redirects only when the slash form is matched exactly: "/icons" with a "/icons/" route
    // redirects, but not when only a broader subtree such as "/" would take it.
    if (r2 && exactMatch(*r2, slashSegs)) return redirect(req, withSlash);
  }
  // A path that cleaning changed is redirected to its clean form rather than served.
  if (clean != req.path) return redirect(req, clean);

  if (route) {
    // Cleared first, so only this route's wildcards are present.
    req.pathValues.clear();
    for (std::size_t i = 0; i < route->segments.size(); ++i)
      if (route->segments[i].wildcard)
        req.pathValues.emplace_back(route->segments[i].text, std::string(segs[i]));
    return route->handler(req);
  }

  auto allowed = allowedMethods(segs);
  // For a path without a trailing slash, the methods that match its slash form are added to Allow
  // as well.
  if (!clean.ends_with('/')) {
    std::string withSlash = clean + '/';
    auto more = allowedMethods(splitPath(withSlash));
    allowed.insert(allowed.end(), more.begin(), more.end());
    std::ranges::sort(allowed);
    allowed.erase(std::unique(allowed.begin(), allowed.end()), allowed.end());
  }
  // No route matches under any method.
  if (allowed.empty()) return plainError(404, "404 page not found");
  std::string allow;
  for (const auto& m : allowed) {
    if (!allow.empty()) allow += ", ";
    allow += m;
  }
  Response r = plainError(405, "Method Not Allowed");
  r.headers.set("Allow", std::move(allow));
  return r;
}

}  // namespace zz::http
