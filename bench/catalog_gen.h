#pragma once
// A generated catalog shaped like a real collection: artists with several
// albums of about a dozen songs each, tags in Cyrillic and Latin text, paths
// "Artist/Album (Year)/01 Title.flac", most folders with a cover file, a few
// playlists. The same arguments give the same catalog.
#include <cstdint>
#include <string_view>

#include "library/catalog/model.h"

namespace zz::bench {

struct CatalogShape {
  int songs = 100000;
  int albums = 8000;
  int playlists = 20;
  int playlistLength = 100;
  // Songs, out of `songs`, in one extra folder kSinglesFolder at the top
  // level, which is then one of the `albums`; 0 for none.
  int bigFolder = 0;
  std::uint64_t seed = 1;
};

inline constexpr std::string_view kSinglesFolder = "Синглы";

// Songs, folders and playlists as a scan stores them, before the build.
library::Snapshot generateCatalog(const CatalogShape& shape);

}  // namespace zz::bench
