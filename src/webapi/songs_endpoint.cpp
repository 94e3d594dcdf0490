/*
 * Returns the songs named by a comma-separated ids query value as a JSON songs array, and refuses
 * with 400 when there are more than kMaxIDs pieces.
 */
#include <algorithm>
#include <string_view>

#include "library/catalog/catalog_json.h"
#include "server/json_response.h"
#include "server/query.h"
#include "webapi/browse.h"

namespace zz::webapi::browse {
namespace {

constexpr std::size_t kMaxIDs = 100;

}  // namespace

http::Response songs(const library::Snapshot& s, const http::Request& req) {
  auto form = http::queryValues(req);
  std::string_view ids = form.get("ids");
  // Pieces are separators plus one; an absent value is one empty piece.
  if (static_cast<std::size_t>(std::count(ids.begin(), ids.end(), ',')) + 1 > kMaxIDs)
    return http::plainError(400, "Too many IDs");

  json::Writer w;
  w.beginObject();
  w.key("songs").beginArray();
  // For ids=a,,a the pieces are a, empty and a. Unknown and empty IDs are skipped, and a repeated
  // ID is written each time it appears.
  for (;;) {
    std::size_t comma = ids.find(',');
    std::string_view id = ids.substr(0, comma);
    if (auto song = s.ByID.find(id)) library::writeSong(w, *song);
    if (comma == std::string_view::npos) break;
    ids.remove_prefix(comma + 1);
  }
  w.endArray();
  w.endObject();
  return http::jsonResponse(200, w);
}

}  // namespace zz::webapi::browse
