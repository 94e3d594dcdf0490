/*
 * Checks Router and cleanPath. Router matches a request's method and cleaned path against
 * registered patterns and calls the chosen handler; otherwise it answers 301, 404 or 405 itself.
 * cleanPath reduces a path to its canonical form. tableRouter registers every route with a handler
 * that echoes its method, its pattern and any captured path values, so each Table case can name
 * the winner it expects. A trailing slash marks a subtree, "{name}" takes one segment, and "{$}"
 * makes a pattern match only the path ending at its slash.
 */
#include "server/router.h"

#include <gtest/gtest.h>

#include "server/clean_path.h"

namespace zz::http {
namespace {

// Each handler answers with its own pattern text, so a case can name the
// route it expects.
Router tableRouter() {
  Router r;
  const std::pair<const char*, const char*> routes[] = {
      {"GET", "/{$}"},
      {"GET", "/app.js"},
      {"GET", "/icons/"},
      {"GET", "/fonts/"},
      {"GET", "/healthz"},
      {"GET", "/api/v1/setup"},
      {"POST", "/api/v1/setup"},
      {"POST", "/api/v1/login"},
      {"GET", "/rest/{endpoint}"},
      {"POST", "/rest/{endpoint}"},
      {"GET", "/rest/special"},
      {"GET", "/files/"},
      {"GET", "/files/deep/"},
      {"GET", "/files/{name}/meta"},
      {"GET", "/files/deep/{$}"},
      {"PUT", "/files/deep/{name}"},
      {"HEAD", "/probe"},
      {"GET", "/probe"},
      {"", "/any"},
      {"POST", "/any"},
  };
  for (auto [method, pattern] : routes) {
    // An empty method gives the label " /any" with a leading space, which is what the DELETE /any
    // case expects.
    std::string label = std::string(method) + " " + pattern;
    EXPECT_TRUE(r.add(method, pattern,
                      [label](Request& req) {
                        Response res;
                        res.body = label;
                        // Captured segments are appended as " name=value", so each body shows what
                        // its wildcard took.
                        for (auto& [k, v] : req.pathValues) res.body += " " + k + "=" + v;
                        return res;
                      })
                    .has_value())
        << label;
  }
  return r;
}

struct Case {
  const char* method;
  const char* path;
  const char* query;
  int status;
  const char* expect;  // body for 200, Location for 301, Allow for 405
};

TEST(Router, Table) {
  // Specificity decides the winner. /rest/special is added after /rest/{endpoint} yet wins for
  // GET; POST has only the wildcard. /rest/ and /rest/a/b get 404 because a wildcard takes exactly
  // one non-empty segment. /files/deep/meta goes to the /files/deep/ subtree, not to
  // /files/{name}/meta. A bare /icons redirects for GET but gets 405 for POST.
  const Case cases[] = {
      // Exact paths and "{$}".
      {"GET", "/", "", 200, "GET /{$}"},
      {"GET", "/index.html", "", 404, ""},
      {"GET", "/app.js", "", 200, "GET /app.js"},
      {"GET", "/app.js/", "", 404, ""},
      {"GET", "/healthz", "", 200, "GET /healthz"},
      // GET answers HEAD; a HEAD pattern of its own comes first.
      {"HEAD", "/healthz", "", 200, "GET /healthz"},
      {"HEAD", "/probe", "", 200, "HEAD /probe"},
      {"GET", "/probe", "", 200, "GET /probe"},
      // Subtrees.
      {"GET", "/icons/", "", 200, "GET /icons/"},
      {"GET", "/icons/a/b.png", "", 200, "GET /icons/"},
      {"GET", "/icons", "", 301, "/icons/"},
      {"GET", "/fonts", "v=1", 301, "/fonts/?v=1"},
      {"POST", "/icons", "", 405, "GET, HEAD"},
      // Specificity beats registration order.
      {"GET", "/rest/ping", "", 200, "GET /rest/{endpoint} endpoint=ping"},
      {"GET", "/rest/ping.view", "", 200, "GET /rest/{endpoint} endpoint=ping.view"},
      {"GET", "/rest/special", "", 200, "GET /rest/special"},
      {"POST", "/rest/special", "", 200, "POST /rest/{endpoint} endpoint=special"},
      {"GET", "/rest/", "", 404, ""},
      {"GET", "/rest", "", 404, ""},
      {"GET", "/rest/a/b", "", 404, ""},
      {"GET", "/files/x", "", 200, "GET /files/"},
      {"GET", "/files/x/meta", "", 200, "GET /files/{name}/meta name=x"},
      {"GET", "/files/deep/meta", "", 200, "GET /files/deep/"},
      {"GET", "/files/deep/", "", 200, "GET /files/deep/{$}"},
      {"GET", "/files/deep/x/y", "", 200, "GET /files/deep/"},
      {"PUT", "/files/deep/x", "", 200, "PUT /files/deep/{name} name=x"},
      {"GET", "/files/deep", "", 301, "/files/deep/"},
      // Wrong method: 405 with a sorted Allow list.
      {"DELETE", "/api/v1/login", "", 405, "POST"},
      {"DELETE", "/api/v1/setup", "", 405, "GET, HEAD, POST"},
      {"DELETE", "/rest/ping", "", 405, "GET, HEAD, POST"},
      {"OPTIONS", "/healthz", "", 405, "GET, HEAD"},
      // A pattern without a method takes every method the others leave.
      {"DELETE", "/any", "", 200, " /any"},
      {"POST", "/any", "", 200, "POST /any"},
      // Unclean paths go to their clean form, query kept.
      {"GET", "//healthz", "", 301, "/healthz"},
      {"GET", "/api/v1/../../healthz", "a=%20b", 301, "/healthz?a=%20b"},
      {"GET", "/./app.js", "", 301, "/app.js"},
      {"GET", "/icons//x.png", "", 301, "/icons/x.png"},
      {"GET", "/icons/x/..", "", 301, "/icons/"},
      {"GET", "/../..", "", 301, "/"},
      {"POST", "/nowhere/../x", "", 301, "/x"},
      // Decoded characters are escaped again in the Location.
      {"GET", "/icons/a b?/./c", "", 301, "/icons/a%20b%3F/c"},
      {"GET", "/nothing", "", 404, ""},
  };
  Router r = tableRouter();
  // A fresh Request for each case keeps pathValues from leaking between cases.
  for (const auto& c : cases) {
    Request req;
    req.method = c.method;
    req.path = c.path;
    req.rawQuery = c.query;
    // Cleaning happens before matching and for any method: POST /nowhere/../x is redirected to /x
    // although no /x route exists.
    Response res = r.serve(req);
    std::string where = std::string(c.method) + " " + c.path;
    EXPECT_EQ(res.status, c.status) << where;
    switch (c.status) {
      case 200:
        EXPECT_EQ(res.body, c.expect) << where;
        break;
      case 301:
        // value_or("-") makes a missing header fail, even where the expected text is empty.
        EXPECT_EQ(res.headers.get("Location").value_or("-"), c.expect) << where;
        break;
      case 405:
        EXPECT_EQ(res.headers.get("Allow").value_or("-"), c.expect) << where;
        EXPECT_EQ(res.body, "Method Not Allowed\n") << where;
        break;
      case 404:
        EXPECT_EQ(res.body, "404 page not found\n") << where;
        break;
    }
  }
}

TEST(Router, ErrorAnswersArePlainText) {
  Router r = tableRouter();
  Request req;
  req.method = "GET";
  req.path = "/missing";
  Response res = r.serve(req);
  // The router's own error answers carry a plain-text type with nosniff.
  EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "text/plain; charset=utf-8");
  EXPECT_EQ(res.headers.get("X-Content-Type-Options").value_or(""), "nosniff");

  req.path = "/icons";
  res = r.serve(req);
  // A redirect body links to its target.
  EXPECT_EQ(res.body, "<a href=\"/icons/\">Moved Permanently</a>.\n\n");
}

TEST(Router, RejectsBadPatterns) {
  auto h = [](Request&) { return Response{}; };
  Router r;
  ASSERT_TRUE(r.add("GET", "/rest/{endpoint}", h));
  // Each pattern is refused: no leading slash, "{$}" not at the end, an empty wildcard, a wildcard
  // sharing a segment with text, an empty segment, a repeated wildcard name, a method with a
  // space, a "..." wildcard, and /rest/{other}. The last has the same shape and method as the
  // route already added.
  const std::pair<const char*, const char*> bad[] = {
      {"GET", "rest"},     {"GET", "/a/{$}/b"}, {"GET", "/a/{}"},
      {"GET", "/a/x{id}"}, {"GET", "/a//b"},    {"GET", "/{a}/{a}"},
      {"G T", "/x"},       {"GET", "/{x...}"},  {"GET", "/rest/{other}"},
  };
  for (auto [method, pattern] : bad)
    EXPECT_FALSE(r.add(method, pattern, h).has_value()) << method << " " << pattern;
  // The same pattern under another method is accepted.
  EXPECT_TRUE(r.add("POST", "/rest/{endpoint}", h));
  // An empty Handler is refused.
  EXPECT_FALSE(r.add("GET", "/none", Handler{}));
}

TEST(CleanPath, Forms) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/"},           {"", "/"},
      {"a", "/a"},          {"//", "/"},
      {"/a//b", "/a/b"},    {"/a/./b/", "/a/b/"},
      {"/a/../b", "/b"},    {"/../a", "/a"},
      {"/a/b/..", "/a"},    {"/a/.", "/a"},
      {"/a/", "/a/"},       {"/a/b/../../..", "/"},
      {"/.../a", "/.../a"}, {"/a..b/", "/a..b/"},
  };
  // Only whole "." and ".." segments are removed, so "/.../a" and "/a..b/" stay as they are. A
  // ".." above the root stops at "/". isCleanPath holds exactly when cleaning leaves the text
  // unchanged, so "" and "a" count as unclean.
  for (auto [in, out] : cases) {
    EXPECT_EQ(cleanPath(in), out) << in;
    EXPECT_EQ(isCleanPath(in), std::string_view(in) == out) << in;
  }
}

}  // namespace
}  // namespace zz::http
