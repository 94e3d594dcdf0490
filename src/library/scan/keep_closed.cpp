/*
 * Appends the previous generation's records under refused folders to the new snapshot. Paths are
 * matched by prefix with a trailing slash, so closed folder 'a' does not take 'ab/x.mp3'.
 */
#include "library/scan/keep_closed.h"

#include <algorithm>

namespace zz::library {

void keepClosed(Snapshot& next, const Snapshot& old, const std::vector<std::string>& closed) {
  if (closed.empty()) return;
  std::vector<std::string> prefixes;
  prefixes.reserve(closed.size());
  for (const auto& dir : closed) prefixes.push_back(dir + "/");
  auto below = [&](std::string_view path) {
    return std::ranges::any_of(prefixes, [&](const std::string& p) { return path.starts_with(p); });
  };

  for (const auto& song : old.Songs)
    if (below(song->Path)) next.Songs.push_back(song);
  for (const auto& folder : old.Folders)
    if (below(folder.Path)) next.Folders.push_back(folder);
  // When old has playlists, next gets a list even if none match.
  if (!old.Playlists) return;
  if (!next.Playlists) next.Playlists.emplace();
  for (const auto& playlist : *old.Playlists)
    if (below(playlist.Path)) next.Playlists->push_back(playlist);
}

}  // namespace zz::library
