#include "library/index/folder_index.h"

#include "library/catalog/id.h"

namespace zz::library {

FolderIndex::FolderIndex(const Snapshot& s) {
  // Songs come sorted by path, so one folder's songs mostly follow each
  // other: remember the last folder to skip most lookups.
  Members* last = nullptr;
  std::string_view lastFolder;
  for (std::size_t i = 0; i < s.Songs.size(); ++i) {
    std::string_view folder = folderOf(s.Songs[i]->Path);
    if (last == nullptr || folder != lastFolder) {
      auto it = byFolder_.find(folder);
      if (it == byFolder_.end())
        it = byFolder_.emplace(std::string(folder), Members{ID("d", folder), {}, {}}).first;
      last = &it->second;
      lastFolder = it->first;
    }
    last->songs.push_back(static_cast<std::uint32_t>(i));
    const std::string_view cover = s.Songs[i]->CoverArt;
    if (cover.empty()) continue;
    // The first song with a cover claims its folder and every one above it
    // not yet claimed; a claimed folder's ancestors are claimed already.
    for (std::string_view dir = folder; firstCover_.try_emplace(dir, cover).second;
         dir = folderOf(dir)) {
      if (dir == ".") break;
    }
  }
  if (s.Playlists) {
    for (std::size_t i = 0; i < s.Playlists->size(); ++i) {
      std::string_view folder = folderOf((*s.Playlists)[i].Path);
      auto it = byFolder_.find(folder);
      if (it == byFolder_.end())
        it = byFolder_.emplace(std::string(folder), Members{ID("d", folder), {}, {}}).first;
      it->second.playlists.push_back(static_cast<std::uint32_t>(i));
    }
  }
}

std::string_view FolderIndex::firstCoverBelow(std::string_view folder) const {
  auto it = firstCover_.find(folder);
  return it == firstCover_.end() ? std::string_view() : it->second;
}

std::string_view FolderIndex::idOf(std::string_view folder) const {
  const Members* members = find(folder);
  return members ? std::string_view(members->id) : std::string_view();
}

const FolderIndex::Members* FolderIndex::find(std::string_view folder) const {
  auto it = byFolder_.find(folder);
  return it == byFolder_.end() ? nullptr : &it->second;
}

}  // namespace zz::library
