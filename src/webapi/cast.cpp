// The Cast queue endpoint, which records a media grant, and the Cast media
// endpoint, through which a receiver without the user's cookie reaches the
// streaming and cover operations for exactly the granted songs and pictures.
#include "webapi/cast.h"

#include "auth/store.h"
#include "lib/crypto/random.h"
#include "library/library.h"
#include "server/cookies.h"
#include "server/json_response.h"
#include "server/query.h"
#include "util/hex.h"
#include "webapi/api.h"

namespace zz::webapi {

http::Response Api::castQueue(http::Request& req) {
  if (!req.readBody) return http::plainError(400, kCastQueueSize);
  auto body = req.readBody(kCastBodyLimit);
  if (!body || body->truncated) return http::plainError(400, kCastQueueSize);
  auto ids = castQueueIDs(body->data);
  if (!ids) return http::plainError(400, kCastQueueSize);

  // The session guard let the request through, so the cookie is there.
  const std::string session = http::cookie(req, "zm_session").value_or("");
  const auto snapshot = core_.lib.Snapshot();
  auto songs = castQueueSongs(snapshot.get(), *ids);
  if (!songs) return http::plainError(400, kCastUnknownTrack);

  auto random = crypto::randomBytes(kTicketBytes);
  if (!random) return http::plainError(500, kCastGrantFailed);
  const std::string ticket = toHex(*random);

  const auto live = [this](std::string_view s) { return core_.auth.Session(s); };
  const Time expires = grants_->now().plusSeconds(kGrantLifetimeSeconds);
  if (!grants_->add(ticket, castGrant(session, expires, *songs), live))
    return http::plainError(429, kCastTooMany);
  return http::jsonResponse(200, castQueueAnswer(*songs, ticket, expires));
}

http::Response Api::castMedia(http::Request& req) {
  const auto query = http::queryValues(req);
  const MediaKind kind = query.get("kind") == "cover" ? MediaKind::Cover : MediaKind::Audio;
  const std::optional<GrantMatch> match = grants_->find(query.get("ticket"), kind, query.get("id"));
  // The session is checked after the table's lock is released.
  const auto live = [this](std::string_view s) { return core_.auth.Session(s); };
  if (!match || !GrantTable::admits(*match, live)) return http::plainError(401, kCastGrantInvalid);
  return kind == MediaKind::Cover ? core_.cover(req) : core_.stream(req);
}

}  // namespace zz::webapi
