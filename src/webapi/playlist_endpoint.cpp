/*
 * Finds the playlist named by "id" and sends its full map piece by piece, or 404.
 */
#include "server/json_response.h"
#include "server/query.h"
#include "service/paging.h"
#include "webapi/browse.h"

namespace zz::webapi::browse {

http::Response playlist(const library::SnapshotPtr& s, const http::Request& req) {
  auto form = http::queryValues(req);
  auto id = form.first("id");
  // A missing id, a null snapshot or an absent playlist list all give 404.
  if (id && s && s->Playlists) {
    for (const auto& p : *s->Playlists) {
      if (p.ID != *id) continue;
      // The lambda copies the pointer, so the snapshot, and p inside it, stay alive until the
      // writer's pieces are spilled.
      return http::piecewise(200, "application/json; charset=utf-8", [s, &p](const Spill& spill) {
        json::Writer w;
        w.spillTo(spill);
        writePlaylistMap(w, *s, p, true);
        std::string rest = w.take() + '\n';
        spill(rest);
      });
    }
  }
  return http::plainError(404, "404 page not found");
}

}  // namespace zz::webapi::browse
