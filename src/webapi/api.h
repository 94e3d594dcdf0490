#pragma once
// The web API over the shared core: setup and sign-in, system state,
// browsing and search, the Cast queue and its media, appearance choices,
// and the web client's files.
#include <memory>
#include <optional>
#include <string>

#include "server/http.h"
#include "service/handler.h"
#include "webapi/cast_grants.h"

namespace zz::webapi {

class Api {
 public:
  Api(service::Handler& core, std::shared_ptr<GrantTable> grants);

  // Session guard: a live "zm_session" cookie, and for state-changing
  // methods the mutation rule.
  http::Handler guarded(http::Handler next);

  // Sign-in, setup and system endpoints.
  http::Response setupState(http::Request& req);
  http::Response login(http::Request& req);
  http::Response password(http::Request& req);
  http::Response logout(http::Request& req);
  http::Response info(http::Request& req);
  http::Response scan(http::Request& req);
  http::Response health(http::Request& req);

  // Browsing and search endpoints.
  http::Response folders(http::Request& req);
  http::Response search(http::Request& req);
  http::Response songs(http::Request& req);
  http::Response albums(http::Request& req);
  http::Response album(http::Request& req);
  http::Response playlist(http::Request& req);

  // Cast: a media grant for a queue of songs, and the receiver's media
  // requests, which carry the grant's ticket instead of a cookie.
  http::Response castQueue(http::Request& req);
  http::Response castMedia(http::Request& req);

  // Appearance choices; checks a session cookie or token credentials itself.
  http::Response appearance(http::Request& req);

 private:
  std::string sessionCookie(const http::Request& req, const std::string& id,
                            std::optional<long> maxAge) const;

  service::Handler& core_;
  const std::shared_ptr<GrantTable> grants_;
};

// Adds the web API's routes to the core's router; called once while the
// core is built, before serving starts. The routes keep the API object, and
// with it `grants`, the Cast media grants.
void registerRoutes(service::Handler& core,
                    std::shared_ptr<GrantTable> grants = std::make_shared<GrantTable>());

}  // namespace zz::webapi
