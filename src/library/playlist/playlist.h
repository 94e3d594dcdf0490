#pragma once
// M3U and M3U8 playlists kept inside the music tree. They are only read:
// each file becomes a Playlist record naming the catalog songs it lists.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/fs/root.h"
#include "library/catalog/model.h"

namespace zz::library {

// Songs of one generation by their Path.
using SongsByPath = std::unordered_map<std::string, SongPtr>;

// Larger playlist files are refused rather than read.
inline constexpr std::size_t kMaxPlaylistBytes = 4 * 1024 * 1024;

// True for the extensions ".m3u" and ".m3u8" in any letter case.
bool PlaylistSupported(std::string_view name);

struct ParsedPlaylist {
  std::vector<std::string> ids;
  std::int64_t missing = 0;
  std::string err;  // Russian text for the owner; empty when the file was usable
};

// Resolves the entries of the playlist text `data` of the file at `name`
// (relative to the music directory) against `songs`. Entries outside the
// collection or naming no song only raise `missing`.
ParsedPlaylist parsePlaylist(std::string_view name, std::string_view data,
                             const SongsByPath& songs);

// Reads the playlist file `name` through `root`. Never fails: a file that
// can't be used is recorded in Error.
Playlist readPlaylist(const fs::Root& root, std::string_view name, const SongsByPath& songs);

// Recomputes SongCount, Duration and CoverArt of every playlist from ByID,
// giving the generation an empty playlist list when it has none.
void buildPlaylists(Snapshot& snap);

}  // namespace zz::library
