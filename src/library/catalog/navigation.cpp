#include "library/catalog/navigation.h"

#include <unordered_set>

#include "library/catalog/id.h"

namespace zz::library {
namespace {

// Marks the folder of `path` and every folder above it. Stopping at the first
// folder already marked is enough: its ancestors were marked with it.
void markFolders(std::unordered_set<std::string_view>& used, std::string_view path) {
  std::string_view dir = folderOf(path);
  while (used.insert(dir).second) {
    if (dir == "." || dir == "/") return;
    dir = folderOf(dir);
  }
}

}  // namespace

void buildNavigation(Snapshot& snap) {
  // Views into the generation's own paths, which outlive the set.
  std::unordered_set<std::string_view> used{"."};
  for (const auto& song : snap.Songs) markFolders(used, song->Path);
  if (snap.Playlists)
    for (const auto& p : *snap.Playlists) markFolders(used, p.Path);

  std::vector<Folder> folders;
  for (const auto& f : snap.Folders)
    if (used.contains(f.Path)) folders.push_back(f);
  snap.MusicFolders = std::move(folders);
}

}  // namespace zz::library
