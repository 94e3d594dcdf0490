/*
 * Answers one playlist by id with a linear scan of the snapshot's playlists; a missing id, no
 * playlist list or no match gives 404.
 */
#include "httpapi/browse.h"
#include "httpapi/paging.h"
#include "server/json_response.h"
#include "server/query.h"

namespace zz::httpapi::browse {

http::Response playlist(const library::Snapshot& s, const http::Request& req) {
  auto form = http::queryValues(req);
  auto id = form.first("id");
  if (id && s.Playlists) {
    for (const auto& p : *s.Playlists) {
      if (p.ID != *id) continue;
      json::Writer w;
      playlistResponse(w, s, p, true);
      return http::jsonResponse(200, w);
    }
  }
  return http::plainError(404, "404 page not found");
}

}  // namespace zz::httpapi::browse
