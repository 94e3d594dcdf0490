#pragma once
// Derivation of a catalog generation from its stored parts: songs, folders
// and playlists are the source; the song table, the albums, the playlist
// totals and the navigation folders follow from them on every build.
#include "library/catalog/model.h"

namespace zz::library {

// The artist of an album whose songs do not all share one artist.
inline constexpr std::string_view kVariousArtists = "Разные исполнители";

// Repairs tag text, sorts Songs by path bytes and rebuilds ByID and Albums.
// Only for a generation no other task can see yet; songs still shared with
// another generation are copied before they are repaired. A song held only
// by this generation is repaired in place, so it must have been made as a
// mutable Song (std::make_shared<Song>).
void buildSongs(Snapshot& snapshot);

// buildSongs(), then the playlist totals and MusicFolders.
void build(Snapshot& snapshot);

}  // namespace zz::library
