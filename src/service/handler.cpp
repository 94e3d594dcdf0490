/*
 * Builds the shared handler state, and the function that passes each request through frontDoor to
 * the handler's router; also builds the answer for throttled credential checks.
 */
#include "service/handler.h"

#include "auth/store.h"
#include "service/front_door.h"

namespace zz::service {

// The lossless cache's path is built from dataDir in its member initialiser; dataDir is declared
// before it, so it is already set by then.
Handler::Handler(library::Library& lib, auth::Store& auth, std::string dataDir, std::string version,
                 Context ctx, std::string_view trustedProxy)
    : lib(lib),
      auth(auth),
      version(std::move(version)),
      dataDir(std::move(dataDir)),
      ctx(std::move(ctx)),
      trust(trustedProxy) {}

http::Response tooManyAttempts(const auth::Store& auth, std::string_view ip,
                               std::string_view message) {
  auto r = http::plainError(429, message);
  // Falls back to one second when Throttled returns no wait.
  auto wait = auth.Throttled(ip).value_or(std::chrono::seconds(1));
  r.headers.set("Retry-After", std::to_string(wait.count()));
  return r;
}

http::Handler NewHandler(library::Library& lib, auth::Store& users, std::string dataDir,
                         std::string version, Context ctx,
                         const std::vector<std::string>& trustedProxy,
                         const std::function<void(Handler&)>& extend) {
  auto h =
      std::make_shared<Handler>(lib, users, std::move(dataDir), std::move(version), std::move(ctx),
                                trustedProxy.empty() ? std::string_view{} : trustedProxy.front());
  if (extend) extend(*h);
  return [h](http::Request& req) {
    // The inner lambda refers to the outer lambda's copy of h, which lives throughout the
    // frontDoor call.
    return frontDoor(req, [&h](http::Request& r) { return h->router.serve(r); });
  };
}

}  // namespace zz::service
