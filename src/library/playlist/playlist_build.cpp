#include "library/playlist/playlist.h"

namespace zz::library {

void buildPlaylists(Snapshot& snap) {
  if (!snap.Playlists) snap.Playlists.emplace();
  for (auto& p : *snap.Playlists) {
    p.SongCount = 0;
    p.Duration = 0;
    p.CoverArt.clear();
    // Entries whose song left the collection since the file was read are skipped.
    for (const auto& id : p.SongIDs) {
      const SongPtr song = snap.ByID.find(id);
      if (!song) continue;
      const Song& s = *song;
      ++p.SongCount;
      p.Duration += s.Duration;
      if (p.CoverArt.empty()) p.CoverArt = s.CoverArt;
    }
  }
}

}  // namespace zz::library
