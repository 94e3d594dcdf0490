// The router and path cleaning: any method and decoded path (as the request
// target parser hands them over), against a table like the front door's and
// a few patterns taken from the input.
#include <fuzzer/FuzzedDataProvider.h>

#include "check.h"
#include "server/clean_path.h"
#include "server/router.h"

namespace {

using zz::http::Request;
using zz::http::Response;

Response answer(Request& req, std::string name) {
  // A handler only ever sees a clean path and non-empty one-segment values.
  FUZZ_CHECK(zz::http::isCleanPath(req.path));
  for (const auto& [key, value] : req.pathValues) {
    FUZZ_CHECK(!key.empty());
    FUZZ_CHECK(!value.empty());
    FUZZ_CHECK(value.find('/') == std::string::npos);
  }
  Response r;
  r.body = std::move(name);
  return r;
}

void addRoute(zz::http::Router& router, std::string_view method, std::string pattern) {
  auto h = [pattern](Request& req) { return answer(req, pattern); };
  (void)router.add(method, pattern, h);
}

void checkClean(std::string_view path) {
  std::string clean = zz::http::cleanPath(path);
  FUZZ_CHECK(zz::http::isCleanPath(clean));
  FUZZ_CHECK(zz::http::cleanPath(clean) == clean);
  FUZZ_CHECK(zz::http::isCleanPath(path) == (clean == path));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  zz::http::Router router;
  for (const char* p : {"/{$}", "/app.js", "/icons/", "/fonts/", "/healthz", "/api/v1/setup",
                        "/api/v1/stream", "/api/v1/cast/media", "/api/v1/appearance"})
    addRoute(router, "GET", p);
  for (const char* p : {"/api/v1/setup", "/api/v1/login", "/api/v1/appearance", "/rest/{endpoint}"})
    addRoute(router, "POST", p);
  addRoute(router, "GET", "/rest/{endpoint}");
  addRoute(router, "", "/any/{a}/x/{b}/");

  int extra = in.ConsumeIntegralInRange(0, 3);
  for (int i = 0; i < extra; ++i) {
    std::string method = in.ConsumeRandomLengthString(8);
    addRoute(router, method, in.ConsumeRandomLengthString(40));
  }

  Request req;
  req.method = in.ConsumeRandomLengthString(10);
  req.rawQuery = in.ConsumeRandomLengthString(20);
  req.path = in.ConsumeRemainingBytesAsString();
  checkClean(req.path);

  const std::string original = req.path;
  Response res = router.serve(req);
  switch (res.status) {
    case 200:
      FUZZ_CHECK(req.path == original);
      break;
    case 301: {
      auto location = res.headers.get("Location");
      FUZZ_CHECK(location.has_value());
      // Never a redirect off the site ("//host" or "/\host" in a browser).
      FUZZ_CHECK(location->starts_with('/'));
      FUZZ_CHECK(!location->starts_with("//") && !location->starts_with("/\\"));
      break;
    }
    case 404:
      break;
    case 405:
      FUZZ_CHECK(res.headers.has("Allow"));
      break;
    default:
      FUZZ_CHECK(false && "unexpected status");
  }
  return 0;
}
