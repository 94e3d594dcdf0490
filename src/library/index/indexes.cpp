#include "library/index/indexes.h"

#include <algorithm>
#include <memory>

namespace zz::library {
namespace {

// The album fields the indexes read; songs by identity.
bool sameAlbum(const Album& a, const Album& b) {
  return a.ID == b.ID && a.Name == b.Name && a.Artist == b.Artist && a.Year == b.Year &&
         a.CoverArt == b.CoverArt && a.Modified == b.Modified && a.Songs == b.Songs;
}

bool samePaths(const auto& a, const auto& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const auto& x, const auto& y) { return x.Path == y.Path; });
}

// True when the indexes of `a` are those of `b`.
bool sameRecords(const Snapshot& a, const Snapshot& b) {
  if (a.Songs != b.Songs) return false;
  if (!a.Albums.sameAs(b.Albums) &&
      !std::equal(a.Albums.begin(), a.Albums.end(), b.Albums.begin(), b.Albums.end(), sameAlbum))
    return false;
  if (!samePaths(a.MusicFolders, b.MusicFolders)) return false;
  if (a.Playlists.has_value() != b.Playlists.has_value()) return false;
  return !a.Playlists || samePaths(*a.Playlists, *b.Playlists);
}

}  // namespace

void deriveIndexes(Snapshot& s, const Snapshot* previous) {
  s.Index = nullptr;
  if (previous && previous->Index && sameRecords(s, *previous)) {
    // The views the indexes hold point into songs `s` shares.
    s.Index = previous->Index;
    return;
  }
  s.Index = std::make_shared<const Indexes>(s);
}

}  // namespace zz::library
