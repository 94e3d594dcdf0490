/*
 * Builds one shared Api object over the service handler and grant table, then registers routes on
 * the handler's router: the client's static files served from h.statics, then the JSON API. bind
 * turns Api member functions into router handlers, and most API routes are further wrapped by
 * api->guarded before being added. Any registration the router refuses stops the process, so the
 * table must hold only patterns the router accepts.
 */
#include <cstdio>
#include <cstdlib>

#include "webapi/api.h"

namespace zz::webapi {

Api::Api(service::Handler& core, std::shared_ptr<GrantTable> grants)
    : core_(core), grants_(std::move(grants)) {}

void registerRoutes(service::Handler& h, std::shared_ptr<GrantTable> grants) {
  auto api = std::make_shared<Api>(h, std::move(grants));
  // The returned handler holds its own copy of the shared_ptr, so the Api stays alive as long as
  // any route keeps it. The reference capture of api is read only here, while registration runs.
  auto bind = [&api](http::Response (Api::*fn)(http::Request&)) -> http::Handler {
    return [api, fn](http::Request& req) { return (*api.*fn)(req); };
  };
  auto add = [&h](std::string_view method, std::string_view pattern, http::Handler handler) {
    // The table is fixed: a pattern it refuses is a programming error.
    if (auto added = h.router.add(method, pattern, std::move(handler)); !added) {
      // The pattern is copied into a std::string because a string_view need not end in a NUL,
      // which %s requires.
      std::fprintf(stderr, "route %s: %s\n", std::string(pattern).c_str(),
                   added.error().text.c_str());
      std::abort();
    }
  };

  constexpr auto js = "text/javascript; charset=utf-8";
  add("GET", "/{$}",
      [&h](http::Request&) { return h.statics.file("index.html", "text/html; charset=utf-8"); });
  add("GET", "/app.js", [&h, js](http::Request&) { return h.statics.file("app.js", js); });
  add("GET", "/style.css",
      [&h](http::Request&) { return h.statics.file("style.css", "text/css; charset=utf-8"); });
  // Each name is copied per iteration and captured by value, so every handler keeps its own file
  // name.
  for (std::string name :
       {"core.js", "cast.js", "folders.js", "views.js", "casting.js", "remote.js"})
    add("GET", "/" + name, [&h, name, js](http::Request&) { return h.statics.file(name, js); });
  add("GET", "/icons/", [&h](http::Request& req) {
    // sizeof counts the terminating NUL, so 7 characters are dropped: a request for /icons/a.svg
    // asks the icons tree for a.svg.
    return h.statics.tree(req, "icons", std::string_view(req.path).substr(sizeof("/icons/") - 1));
  });
  add("GET", "/favicon.ico",
      [&h](http::Request& req) { return h.statics.tree(req, "icons", "favicon.ico"); });
  add("GET", "/fonts/", [&h](http::Request& req) {
    return h.statics.tree(req, "fonts", std::string_view(req.path).substr(sizeof("/fonts/") - 1));
  });

  // The health, setup, login, cast media and appearance routes are added without guarded; the
  // others pass through it.
  add("GET", "/healthz", bind(&Api::health));
  add("GET", "/api/v1/setup", bind(&Api::setupState));
  add("POST", "/api/v1/setup", bind(&Api::login));
  add("POST", "/api/v1/login", bind(&Api::login));
  add("POST", "/api/v1/password", api->guarded(bind(&Api::password)));
  add("POST", "/api/v1/logout", api->guarded(bind(&Api::logout)));
  add("GET", "/api/v1/system/info", api->guarded(bind(&Api::info)));
  add("POST", "/api/v1/scan", api->guarded(bind(&Api::scan)));
  add("GET", "/api/v1/stream", api->guarded([&h](http::Request& req) { return h.stream(req); }));
  add("GET", "/api/v1/cover", api->guarded([&h](http::Request& req) { return h.cover(req); }));
  add("GET", "/api/v1/folders", api->guarded(bind(&Api::folders)));
  add("GET", "/api/v1/search", api->guarded(bind(&Api::search)));
  add("GET", "/api/v1/songs", api->guarded(bind(&Api::songs)));
  add("POST", "/api/v1/cast/queue", api->guarded(bind(&Api::castQueue)));
  add("GET", "/api/v1/cast/media", bind(&Api::castMedia));
  add("GET", "/api/v1/playlist", api->guarded(bind(&Api::playlist)));
  add("GET", "/api/v1/albums", api->guarded(bind(&Api::albums)));
  add("GET", "/api/v1/album", api->guarded(bind(&Api::album)));
  add("GET", "/api/v1/appearance", bind(&Api::appearance));
  add("POST", "/api/v1/appearance", bind(&Api::appearance));
}

}  // namespace zz::webapi
