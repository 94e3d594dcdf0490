#include <algorithm>
#include <string>

#include "library/catalog/catalog_json.h"
#include "server/json_response.h"
#include "server/query.h"
#include "service/paging.h"
#include "util/utf8.h"
#include "webapi/browse.h"

namespace zz::webapi::browse {

http::Response search(const library::Snapshot& s, const library::SearchIndex& index,
                      const http::Request& req) {
  auto form = http::queryValues(req);
  // One substring, no word splitting: a query may run across the blank
  // between two joined fields.
  std::string query = utf8::toLower(utf8::trimSpace(form.get("q")));

  std::vector<std::size_t> songs, albums, folders;
  if (!query.empty()) {
    songs = index.songs.find(query);
    albums = index.albums.find(query);
    // The music directory itself is never a result.
    for (std::size_t i : index.folders.find(query))
      if (s.MusicFolders[i].Path != ".") folders.push_back(i);
  }

  std::int64_t offset = service::num(form, "offset", 0, service::kMaxOffset);
  std::int64_t size = service::num(form, "size", 100, service::kMaxPageSize);

  json::Writer w;
  w.beginObject();
  w.key("albums").beginArray();
  for (std::size_t i : service::page(albums, offset, size))
    library::writeAlbum(w, s.Albums[i], false);
  w.endArray();
  w.key("folders").beginArray();
  for (std::size_t i : service::page(folders, offset, size))
    library::writeFolder(w, s.MusicFolders[i]);
  w.endArray();
  w.key("songs").beginArray();
  for (std::size_t i : service::page(songs, offset, size)) library::writeSong(w, *s.Songs[i]);
  w.endArray();
  // The largest of the three counts, not their sum.
  w.member("total", std::max({songs.size(), albums.size(), folders.size()}));
  w.endObject();
  return http::jsonResponse(200, w);
}

}  // namespace zz::webapi::browse
