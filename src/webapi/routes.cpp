#include "webapi/routes.h"

#include <cstdio>
#include <cstdlib>

#include "service/handler.h"

namespace zz::httpapi {

void registerRoutes(Handler& h) {
  auto bind = [&h](http::Response (Handler::*fn)(http::Request&)) -> http::Handler {
    return [&h, fn](http::Request& req) { return (h.*fn)(req); };
  };
  auto add = [&h](std::string_view method, std::string_view pattern, http::Handler handler) {
    // The table is fixed: a pattern it refuses is a programming error.
    if (auto added = h.router.add(method, pattern, std::move(handler)); !added) {
      std::fprintf(stderr, "route %s: %s\n", std::string(pattern).c_str(), added.error().c_str());
      std::abort();
    }
  };

  constexpr auto js = "text/javascript; charset=utf-8";
  add("GET", "/{$}",
      [&h](http::Request&) { return h.statics.file("index.html", "text/html; charset=utf-8"); });
  add("GET", "/app.js", [&h, js](http::Request&) { return h.statics.file("app.js", js); });
  add("GET", "/style.css",
      [&h](http::Request&) { return h.statics.file("style.css", "text/css; charset=utf-8"); });
  for (std::string name :
       {"core.js", "cast.js", "folders.js", "views.js", "casting.js", "remote.js"})
    add("GET", "/" + name, [&h, name, js](http::Request&) { return h.statics.file(name, js); });
  add("GET", "/icons/", [&h](http::Request& req) {
    return h.statics.tree(req, "icons", std::string_view(req.path).substr(sizeof("/icons/") - 1));
  });
  add("GET", "/favicon.ico",
      [&h](http::Request& req) { return h.statics.tree(req, "icons", "favicon.ico"); });
  add("GET", "/fonts/", [&h](http::Request& req) {
    return h.statics.tree(req, "fonts", std::string_view(req.path).substr(sizeof("/fonts/") - 1));
  });

  add("GET", "/healthz", bind(&Handler::health));
  add("GET", "/api/v1/setup", bind(&Handler::setupState));
  add("POST", "/api/v1/setup", bind(&Handler::login));
  add("POST", "/api/v1/login", bind(&Handler::login));
  add("POST", "/api/v1/password", h.web(bind(&Handler::password)));
  add("POST", "/api/v1/logout", h.web(bind(&Handler::logout)));
  add("GET", "/api/v1/system/info", h.web(bind(&Handler::info)));
  add("POST", "/api/v1/scan", h.web(bind(&Handler::scan)));
  add("GET", "/api/v1/stream", h.web(bind(&Handler::stream)));
  add("GET", "/api/v1/cover", h.web(bind(&Handler::cover)));
  add("GET", "/api/v1/folders", h.web(bind(&Handler::folders)));
  add("GET", "/api/v1/search", h.web(bind(&Handler::search)));
  add("GET", "/api/v1/songs", h.web(bind(&Handler::songs)));
  add("POST", "/api/v1/cast/queue", h.web(bind(&Handler::castQueue)));
  add("GET", "/api/v1/cast/media", bind(&Handler::castMedia));
  add("GET", "/api/v1/playlist", h.web(bind(&Handler::playlist)));
  add("GET", "/api/v1/albums", h.web(bind(&Handler::albums)));
  add("GET", "/api/v1/album", h.web(bind(&Handler::album)));
  add("GET", "/api/v1/appearance", bind(&Handler::appearance));
  add("POST", "/api/v1/appearance", bind(&Handler::appearance));
}

}  // namespace zz::httpapi
