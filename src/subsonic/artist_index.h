#pragma once
// The artist list of one catalog generation, made once per generation:
// getArtists, getArtist and search3 all start from it, and making it walks
// every song of every album.
#include <memory>
#include <vector>

#include "library/model.h"
#include "service/search_index.h"
#include "subsonic/views.h"

namespace zz::subsonic {

struct ArtistIndex {
  explicit ArtistIndex(const library::Snapshot& s);

  std::vector<subArtist> artists;  // artists(s): by lower-cased name, then name
  service::TextColumn names;       // the lower-cased names, in the same order
};

// The index of `generation`, made on first use and kept while it is the
// generation last asked for. Safe for concurrent use.
std::shared_ptr<const ArtistIndex> artistIndex(const library::SnapshotPtr& generation);

}  // namespace zz::subsonic
