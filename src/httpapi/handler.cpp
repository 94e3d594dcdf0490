/*
 * Builds the web handler. The constructor stores its collaborators and fills the router with a
 * fixed table of static files and API routes. NewHandler wraps a shared handler in a function that
 * passes each request through frontDoor into the router. Routes are registered once, inside the
 * constructor, after every member they reach has been set.
 */
#include "httpapi/handler.h"

#include <cstdio>
#include <cstdlib>

#include "httpapi/front_door.h"

namespace zz::httpapi {

Handler::Handler(library::Library& lib, auth::Store& auth, std::string dataDir,
                 std::string version, Context ctx, std::string_view trustedProxy)
    : lib(lib),
      auth(auth),
      version(std::move(version)),
      dataDir(std::move(dataDir)),
      ctx(std::move(ctx)),
      trust(trustedProxy) {
  routes();
}

void Handler::routes() {
  // Captures this as a raw pointer; NewHandler keeps the object alive through the shared pointer
  // held by the function it returns.
  auto bind = [this](http::Response (Handler::*fn)(http::Request&)) -> http::Handler {
    return [this, fn](http::Request& req) { return (this->*fn)(req); };
  };
  auto add = [this](std::string_view method, std::string_view pattern, http::Handler h) {
    // The table is fixed: a pattern it refuses is a programming error.
    if (auto added = router.add(method, pattern, std::move(h)); !added) {
      // A refused pattern stops the process during construction, so no route can go missing.
      std::fprintf(stderr, "route %s: %s\n", std::string(pattern).c_str(), added.error().c_str());
      std::abort();
    }
  };

  constexpr auto js = "text/javascript; charset=utf-8";
  add("GET", "/{$}", [this](http::Request&) { return statics.file("index.html", "text/html; charset=utf-8"); });
  add("GET", "/app.js", [this, js](http::Request&) { return statics.file("app.js", js); });
  add("GET", "/style.css",
      [this](http::Request&) { return statics.file("style.css", "text/css; charset=utf-8"); });
  // Each name is copied into its own handler, so the URL and the file match: /core.js serves
  // core.js.
  for (std::string name : {"core.js", "cast.js", "folders.js", "views.js", "casting.js", "remote.js"})
    add("GET", "/" + name, [this, name, js](http::Request&) { return statics.file(name, js); });
  add("GET", "/icons/", [this](http::Request& req) {
    // sizeof counts the terminating NUL, so this strips the seven characters of "/icons/":
    // /icons/play.svg asks for play.svg.
    return statics.tree(req, "icons", std::string_view(req.path).substr(sizeof("/icons/") - 1));
  });
  add("GET", "/favicon.ico",
      [this](http::Request& req) { return statics.tree(req, "icons", "favicon.ico"); });
  add("GET", "/fonts/", [this](http::Request& req) {
    return statics.tree(req, "fonts", std::string_view(req.path).substr(sizeof("/fonts/") - 1));
  });

  // Health, setup, login, cast media and appearance are registered without web().
  add("GET", "/healthz", bind(&Handler::health));
  add("GET", "/api/v1/setup", bind(&Handler::setupState));
  add("POST", "/api/v1/setup", bind(&Handler::login));
  add("POST", "/api/v1/login", bind(&Handler::login));
  add("POST", "/api/v1/password", web(bind(&Handler::password)));
  add("POST", "/api/v1/logout", web(bind(&Handler::logout)));
  add("GET", "/api/v1/system/info", web(bind(&Handler::info)));
  add("POST", "/api/v1/scan", web(bind(&Handler::scan)));
  add("GET", "/api/v1/stream", web(bind(&Handler::stream)));
  add("GET", "/api/v1/cover", web(bind(&Handler::cover)));
  add("GET", "/api/v1/folders", web(bind(&Handler::folders)));
  add("GET", "/api/v1/search", web(bind(&Handler::search)));
  add("GET", "/api/v1/songs", web(bind(&Handler::songs)));
  add("POST", "/api/v1/cast/queue", web(bind(&Handler::castQueue)));
  add("GET", "/api/v1/cast/media", bind(&Handler::castMedia));
  add("GET", "/api/v1/playlist", web(bind(&Handler::playlist)));
  add("GET", "/api/v1/albums", web(bind(&Handler::albums)));
  add("GET", "/api/v1/album", web(bind(&Handler::album)));
  add("GET", "/api/v1/appearance", bind(&Handler::appearance));
  add("POST", "/api/v1/appearance", bind(&Handler::appearance));
}

http::Handler NewHandler(library::Library& lib, auth::Store& users, std::string dataDir,
                         std::string version, Context ctx,
                         const std::vector<std::string>& trustedProxy,
                         const std::function<void(Handler&)>& extend) {
  auto h = std::make_shared<Handler>(lib, users, std::move(dataDir), std::move(version),
                                     std::move(ctx),
                                     trustedProxy.empty() ? std::string_view{} : trustedProxy.front());
  // The hook runs before the handler is shared, so its changes are in place before any request is
  // served.
  if (extend) extend(*h);
  return [h](http::Request& req) {
    // frontDoor sees each request first and is given the router as the next step.
    return frontDoor(req, [&h](http::Request& r) { return h->router.serve(r); });
  };
}

}  // namespace zz::httpapi
