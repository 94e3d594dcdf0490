#pragma once
// Method-and-path routing. A pattern is a path of segments:
//   "/a/b"         only that path;
//   "/a/"          that path and everything below it (a subtree);
//   "/a/{$}"       only "/a/", not what lies below it;
//   "/rest/{name}" one non-empty segment in that place, read back with
//                  Request::pathValue("name").
// The most specific matching pattern wins whatever the order of add():
// position by position, a literal segment beats a wildcard, which beats a
// subtree. Patterns of the request's method are tried first, "GET" patterns
// also answer "HEAD", and patterns registered without a method come last.
// Paths that match nothing are answered 404, paths that match only for other
// methods 405 with "Allow", a subtree named without its "/" and paths not in
// clean form are redirected with 301.
//
// add() is not thread-safe; once the table is built, serve() may run from
// any number of threads at once.
#include <string>
#include <string_view>
#include <vector>

#include "server/http.h"
#include "util/result.h"

namespace zz::http {

class Router {
 public:
  // `method` empty means any method. Fails on a malformed pattern or one
  // that matches exactly the same requests as an earlier one.
  Status add(std::string_view method, std::string_view pattern, Handler handler);

  // Runs the chosen handler with req.pathValues filled in, or answers itself.
  Response serve(Request& req) const;

 private:
  struct Segment {
    bool wildcard = false;
    std::string text;  // the literal, or the wildcard's name
  };
  // What follows the segments: nothing, exactly one "/" ("{$}"), or a
  // subtree.
  enum class End { exact, slash, subtree };
  struct Route {
    std::string method;
    std::vector<Segment> segments;
    End end = End::exact;
    Handler handler;
  };
  using PathSegments = std::vector<std::string_view>;

  static bool matches(const Route& r, const PathSegments& path);
  static bool exactMatch(const Route& r, const PathSegments& path);
  static bool moreSpecific(const Route& a, const Route& b);
  const Route* match(std::string_view method, const PathSegments& path) const;
  const Route* bestOf(std::string_view method, const PathSegments& path) const;
  std::vector<std::string> allowedMethods(const PathSegments& path) const;

  std::vector<Route> routes_;
};

}  // namespace zz::http
