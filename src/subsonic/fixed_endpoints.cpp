/*
 * Endpoints that answer with fixed, empty payloads, so a client calling them gets a valid success.
 * It also holds getScanStatus, which reports the library's scanning flag and the song count of the
 * request's snapshot.
 */
#include "library/library.h"
#include "service/handler.h"
#include "subsonic/endpoints.h"

namespace zz::subsonic {

Outcome envelopeOnly(const Call&) {
  // An empty object gives a bare success envelope with no payload key.
  return Object{};
}

Outcome getNowPlaying(const Call&) {
  return payload("nowPlaying", Object{});
}
Outcome getStarred(const Call&) {
  return payload("starred", Object{});
}
Outcome getStarred2(const Call&) {
  return payload("starred2", Object{});
}
Outcome getTopSongs(const Call&) {
  return payload("topSongs", Object{});
}
Outcome getSimilarSongs(const Call&) {
  return payload("similarSongs", Object{});
}
Outcome getSimilarSongs2(const Call&) {
  return payload("similarSongs2", Object{});
}
Outcome getArtistInfo(const Call&) {
  return payload("artistInfo", Object{});
}
Outcome getArtistInfo2(const Call&) {
  return payload("artistInfo2", Object{});
}
// Both album information endpoints answer under the same key.
Outcome getAlbumInfo(const Call&) {
  return payload("albumInfo", Object{});
}

Object openSubsonicExtensions() {
  // An empty list, so no OpenSubsonic extensions are announced.
  return payload("openSubsonicExtensions", List{});
}

Outcome getOpenSubsonicExtensions(const Call&) {
  return openSubsonicExtensions();
}

Outcome getScanStatus(const Call& c) {
  Object o;
  o.set("scanning", c.handler.lib.Status().Scanning);
  // The count comes from the request's snapshot, which is read separately from the scanning flag
  // above.
  o.set("count", static_cast<std::int64_t>(c.snapshot.Songs.size()));
  return payload("scanStatus", std::move(o));
}

}  // namespace zz::subsonic
