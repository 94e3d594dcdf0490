#pragma once
// The read-only browsing and search endpoints as pure functions of one
// catalog generation and the request; the Handler methods pass them the
// current generation.
#include "library/catalog/model.h"
#include "library/index/folder_index.h"
#include "library/index/search_index.h"
#include "server/http.h"
#include "util/json_writer.h"

namespace zz::webapi::browse {

// GET /api/v1/folders: one level of the folder tree ("path", "offset",
// "size"). `index` must have been made from `s`.
http::Response folders(const library::Snapshot& s, const library::FolderIndex& index,
                       const http::Request& req);

// GET /api/v1/search: songs, albums and folders whose lower-cased text holds
// "q" ("offset", "size"). `index` must have been made from `s`.
http::Response search(const library::Snapshot& s, const library::SearchIndex& index,
                      const http::Request& req);

// GET /api/v1/songs: the songs named by the comma-separated "ids".
http::Response songs(const library::Snapshot& s, const http::Request& req);

// GET /api/v1/albums: a page of albums without their songs ("offset", "size").
http::Response albums(const library::Snapshot& s, const http::Request& req);

// GET /api/v1/album: one album ("id") with its songs.
http::Response album(const library::Snapshot& s, const http::Request& req);

// GET /api/v1/playlist: one playlist ("id") with its songs. A playlist may
// name a song any number of times, so its answer is written in pieces as it
// is sent, holding `s` until then.
http::Response playlist(const library::SnapshotPtr& s, const http::Request& req);

// The playlist map of `p`, a playlist of `s`: every field of the playlist
// but its song list, empty ones too, and "public" false, keys in byte order;
// with `entries`, "entry" lists the songs its SongIDs name in `s` (in list
// order, repetitions kept, unknown ones skipped).
void writePlaylistMap(json::Writer& w, const library::Snapshot& s, const library::Playlist& p,
                      bool entries);

}  // namespace zz::webapi::browse
