/*
 * Answers one level of the folder tree: subfolders come from the snapshot's folder list, and
 * playlists and songs come from the folder index, each list paged with the same offset and size.
 */
#include <string_view>
#include <vector>

#include "library/catalog/catalog_json.h"
#include "server/json_response.h"
#include "server/query.h"
#include "service/paging.h"
#include "webapi/browse.h"

namespace zz::webapi::browse {

http::Response folders(const library::Snapshot& s, const library::FolderIndex& index,
                       const http::Request& req) {
  auto form = http::queryValues(req);
  // Taken as given: "Rock/" and "./Rock" name no folder.
  std::string_view folder = form.get("path");
  // A missing or empty path means the root ".".
  if (folder.empty()) folder = ".";

  // The root always exists; any other path must equal the Path of some music folder, or the answer
  // is 404.
  bool found = folder == ".";
  std::vector<const library::Folder*> children;
  for (const auto& f : s.MusicFolders) {
    if (f.Path == folder) found = true;
    if (f.Parent == folder) children.push_back(&f);
  }
  if (!found) return http::plainError(404, "404 page not found");

  static const library::FolderIndex::Members kNone;
  const library::FolderIndex::Members* members = index.find(folder);
  // An existing folder without an index entry gets empty playlist and song lists rather than a
  // null.
  if (members == nullptr) members = &kNone;

  // Offset and size page each of the three lists independently, while the counts are totals before
  // paging. For example, offset 200 and size 200 give items 200 to 399 of every list.
  std::int64_t offset = service::num(form, "offset", 0, service::kMaxOffset);
  std::int64_t size = service::num(form, "size", 200, service::kMaxPageSize);

  json::Writer w;
  w.beginObject();
  w.member("folderCount", children.size());
  w.key("folders").beginArray();
  for (const auto* f : service::page(children, offset, size)) library::writeFolder(w, *f);
  w.endArray();
  w.member("path", folder);
  w.member("playlistCount", members->playlists.size());
  w.key("playlists").beginArray();
  // The index lists hold positions into the snapshot's Playlists and Songs vectors.
  for (auto i : service::page(members->playlists, offset, size))
    writePlaylistMap(w, s, (*s.Playlists)[i], false);
  w.endArray();
  w.member("songCount", members->songs.size());
  w.key("songs").beginArray();
  for (auto i : service::page(members->songs, offset, size)) library::writeSong(w, *s.Songs[i]);
  w.endArray();
  w.endObject();
  return http::jsonResponse(200, w);
}

}  // namespace zz::webapi::browse
