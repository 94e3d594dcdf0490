#pragma once
// The endpoint tests' catalogs: folder identifiers as a scan makes them,
// songs with a size and a time so that every attribute of a view shows.
#include <memory>
#include <string>
#include <vector>

#include "support/catalog_builder.h"

namespace zz::subsonic::testing {

// The song fields in the order the tests' tables give them.
struct SongSpec {
  std::string path, title, artist, album;
  std::int64_t year = 0;
  std::string genre = "";
  std::string coverArt = "";
  std::int64_t track = 0;
};

inline const test::CatalogStyle kStyle{.songPrefix = "s-",
                                       .albumPrefix = "a-",
                                       .scanFolderIDs = true,
                                       .size = 1234,
                                       .modified = 1700000000'123456789};

inline std::shared_ptr<library::Snapshot> catalog(const std::vector<std::string>& folders,
                                                  const std::vector<SongSpec>& songs) {
  std::vector<test::SongSpec> specs;
  specs.reserve(songs.size());
  for (const auto& s : songs)
    specs.push_back({.path = s.path,
                     .title = s.title,
                     .artist = s.artist,
                     .album = s.album,
                     .track = s.track,
                     .year = s.year,
                     .duration = 100,
                     .genre = s.genre,
                     .coverArt = s.coverArt});
  return test::catalog(folders, specs, {}, kStyle);
}

}  // namespace zz::subsonic::testing
