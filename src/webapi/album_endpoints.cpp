/*
 * Serves the album list one page at a time, and a single album looked up by ID, both read from one
 * library snapshot.
 */
#include "library/catalog/catalog_json.h"
#include "server/json_response.h"
#include "server/query.h"
#include "service/paging.h"
#include "webapi/browse.h"

namespace zz::webapi::browse {

http::Response albums(const library::Snapshot& s, const http::Request& req) {
  auto form = http::queryValues(req);
  std::int64_t offset = service::num(form, "offset", 0, service::kMaxOffset);
  std::int64_t size = service::num(form, "size", 100, service::kMaxPageSize);

  json::Writer w;
  w.beginObject();
  w.key("albums").beginArray();
  for (const auto& a : service::page(s.Albums.get(), offset, size))
    library::writeAlbum(w, a, false);
  w.endArray();
  // The total counts every album, not just this page, so a client can work out how many pages
  // there are.
  w.member("total", s.Albums.size());
  w.endObject();
  return http::jsonResponse(200, w);
}

http::Response album(const library::Snapshot& s, const http::Request& req) {
  auto form = http::queryValues(req);
  auto id = form.first("id");
  if (id) {
    // A linear scan; the first album whose ID matches is answered.
    for (const auto& a : s.Albums) {
      if (a.ID != *id) continue;
      json::Writer w;
      library::writeAlbum(w, a, true);
      return http::jsonResponse(200, w);
    }
  }
  // A missing id and an unknown id both get this same 404.
  return http::plainError(404, "404 page not found");
}

}  // namespace zz::webapi::browse
