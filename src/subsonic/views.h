#pragma once
// How songs, albums, artists and folders look in the Subsonic API, and the
// walks over one catalog generation that the browsing endpoints share.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/catalog/model.h"
#include "library/index/artist_index.h"
#include "library/index/folder_index.h"
#include "subsonic/value.h"

namespace zz::subsonic {

// The name of the music directory, as a folder and as the one music folder.
inline constexpr std::string_view kCollectionName = "Коллекция";
inline constexpr std::string_view kRootFolderID = "1";

// "1" for the music directory ("."), else the catalog identifier of kind "d".
std::string folderID(std::string_view folder);
// The same for a folder of the catalog, from the identifier it carries.
std::string_view folderID(const library::Folder& folder);
// The catalog identifier of kind "artist" over the name as tagged.
std::string artistID(std::string_view name);

// The views borrow the texts of the song or album (and its songs) and the
// identifiers of the indexes of `g`, the catalog generation being answered,
// which must outlive them.
Object newSubSong(const library::Snapshot& g, const library::Song& s);
List subSongs(const library::Snapshot& g, const std::vector<library::SongPtr>& songs);
// The album, with its songs only when `withSongs` (and it has any).
Object newSubAlbum(const library::Snapshot& g, const library::Album& a, bool withSongs = false);
// The identifier of the artist `name`, borrowed from `g`'s artist list.
Value artistIDOf(const library::Snapshot& g, std::string_view name);

// The playlist map: every field of the playlist but its song list, empty
// ones too, and "public" false.
Object playlistView(const library::Playlist& p);

// An artist of the generation's artist list, borrowing its texts; with
// `albums` when not empty.
Object artistRecord(const library::Artist& a, List albums = {});

struct subFolder {
  std::string ID;
  std::string Parent;
  std::string Name;  // also the title
  std::string CoverArt;
  Object record() const;
};

// The artist with identifier `id` in the generation's artist list, with its
// albums by year.
std::optional<Object> artistWithAlbums(const library::Snapshot& s, std::string_view id);

// The label an item named `name` is grouped under: its first letter in upper
// case, or "#".
std::string indexLabel(std::string_view name);
// Groups `records` under the labels of `names` (same positions), the groups
// in byte order of their labels and the items in input order; each group is
// a record with "name" and "artist" (for folders as well).
List indexed(List records, const std::vector<std::string_view>& names);
// indexed() over the generation's artist list.
List indexedArtists(const std::vector<library::Artist>& artists);
// indexed() over folders, by their names.
template <class T>
List indexedByName(const std::vector<T>& items) {
  List recs;
  std::vector<std::string_view> names;
  for (const T& item : items) {
    recs.push_back(item.record());
    names.push_back(item.Name);
  }
  return indexed(std::move(recs), names);
}

// The music folders directly inside `parent`, each with the cover of the
// first song below it that has one. `index` must have been made from `s`.
std::vector<subFolder> childFolders(const library::Snapshot& s, const library::FolderIndex& index,
                                    std::string_view parent);
// The songs lying directly in `folder`, in path order. `index` must have
// been made from `s`.
List folderSongs(const library::Snapshot& s, const library::FolderIndex& index,
                 std::string_view folder);

// The payload map of getIndexes for the parameter ifModifiedSince.
Object folderIndexes(const library::Snapshot& s, const library::FolderIndex& index,
                     std::optional<std::string_view> since);
// The payload map of getMusicDirectory, when `id` names a music folder or an
// album.
std::optional<Object> musicDirectory(const library::Snapshot& s, const library::FolderIndex& index,
                                     std::string_view id);

// Records of a list of views.
template <class T>
List records(const std::vector<T>& items) {
  List out;
  out.reserve(items.size());
  for (const T& item : items) out.push_back(item.record());
  return out;
}

}  // namespace zz::subsonic
