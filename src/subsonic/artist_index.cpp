#include "subsonic/artist_index.h"

#include "service/generation_cache.h"
#include "util/utf8.h"

namespace zz::subsonic {

ArtistIndex::ArtistIndex(const library::Snapshot& s) : artists(subsonic::artists(s)) {
  names.reserve(artists.size(), 0);
  for (const auto& a : artists) names.add(utf8::toLower(a.Name));
}

std::shared_ptr<const ArtistIndex> artistIndex(const library::SnapshotPtr& generation) {
  // One per process, as the handler is; it keys on the generation itself, so
  // libraries of different handlers (tests) never see each other's artists.
  static service::GenerationCache<ArtistIndex> cache;
  return cache.get(generation);
}

}  // namespace zz::subsonic
