#pragma once
// The browsing tests' catalogs: identifiers are short readable texts ("s:"
// and the path) so that expected answers can be written out.
#include <memory>
#include <string>
#include <vector>

#include "server/http.h"
#include "support/catalog_builder.h"

namespace zz::testcatalog {

// The song fields in the order the tests' tables give them.
struct SongSpec {
  std::string path, title, artist, album;
  std::int64_t track = 0;
  std::int64_t disc = 0;
  std::int64_t duration = 60;
  std::string coverArt = "";
};

inline const test::CatalogStyle kStyle{
    .songPrefix = "s:", .albumPrefix = "a:", .scanFolderIDs = false};

inline library::Playlist playlist(const std::string& path, std::vector<std::string> ids,
                                  std::string error = "") {
  library::Playlist p;
  p.ID = "p:" + path;
  auto slash = path.rfind('/');
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  p.Name = file.substr(0, file.rfind('.'));
  p.Path = path;
  p.SongIDs = std::move(ids);
  p.Error = std::move(error);
  p.Created = p.Changed = Time::fromUnixNanos(1700000000'000000000);
  return p;
}

// Folders in scan order, songs in any order, playlists in scan order; built
// as a scan builds it, not yet published.
inline std::shared_ptr<library::Snapshot> make(std::vector<std::string> folders,
                                               std::vector<SongSpec> songs,
                                               std::vector<library::Playlist> playlists) {
  std::vector<test::SongSpec> specs;
  specs.reserve(songs.size());
  for (auto& s : songs)
    specs.push_back({.path = std::move(s.path),
                     .title = std::move(s.title),
                     .artist = std::move(s.artist),
                     .album = std::move(s.album),
                     .track = s.track,
                     .disc = s.disc,
                     .duration = s.duration,
                     .coverArt = std::move(s.coverArt)});
  return test::catalog(folders, specs, std::move(playlists), kStyle);
}

inline http::Request get(std::string rawQuery) {
  http::Request r;
  r.method = "GET";
  r.rawQuery = std::move(rawQuery);
  return r;
}

}  // namespace zz::testcatalog
