#include "library/catalog/build.h"

#include <algorithm>
#include <unordered_map>

#include "library/catalog/navigation.h"
#include "library/catalog/tag_repair.h"
#include "library/playlist/playlist.h"
#include "util/utf8.h"

namespace zz::library {
namespace {

bool sameText(const Song& a, const Song& b) {
  return a.Title == b.Title && a.Artist == b.Artist && a.Album == b.Album && a.Genre == b.Genre &&
         a.AlbumID == b.AlbumID;
}

// A song owned by this generation alone is repaired in place (it was created
// mutable and nobody else can see it); a shared one is replaced by a repaired
// copy only when the repair changes something.
void repair(SongPtr& song) {
  if (!wantsRepair(*song)) return;
  if (song.use_count() == 1) {
    repairText(const_cast<Song&>(*song));
    return;
  }
  Song copy = *song;
  repairText(copy);
  if (!sameText(copy, *song)) song = std::make_shared<const Song>(std::move(copy));
}

Album startAlbum(const Song& song) {
  Album a;
  a.ID = song.AlbumID;
  a.Name = song.Album;
  a.Artist = song.Artist;
  a.Year = song.Year;
  a.CoverArt = song.CoverArt;
  return a;
}

void addSong(Album& a, const SongPtr& song) {
  if (a.Artist != song->Artist) a.Artist = kVariousArtists;
  a.Songs.push_back(song);
  ++a.SongCount;
  if (song->Modified > a.Modified) a.Modified = song->Modified;
  if (a.CoverArt.empty()) a.CoverArt = song->CoverArt;
  if (a.Genre.empty()) a.Genre = song->Genre;
}

void sortAlbums(std::vector<Album>& albums) {
  // Lower-case each name once instead of in every comparison.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(albums.size());
  for (std::size_t i = 0; i < albums.size(); ++i)
    keys.emplace_back(utf8::toLower(albums[i].Name), i);
  std::sort(keys.begin(), keys.end(), [&](const auto& x, const auto& y) {
    if (x.first != y.first) return x.first < y.first;
    return albums[x.second].ID < albums[y.second].ID;
  });
  std::vector<Album> sorted;
  sorted.reserve(albums.size());
  for (const auto& k : keys) sorted.push_back(std::move(albums[k.second]));
  albums = std::move(sorted);
}

}  // namespace

void buildSongs(Snapshot& snap) {
  std::erase(snap.Songs, nullptr);
  // A list read or walked one song at a time has room for twice as many.
  snap.Songs.shrink_to_fit();
  for (auto& song : snap.Songs) repair(song);
  // A stored catalog comes in this order already.
  const auto byPath = [](const SongPtr& a, const SongPtr& b) { return a->Path < b->Path; };
  if (!std::is_sorted(snap.Songs.begin(), snap.Songs.end(), byPath))
    std::sort(snap.Songs.begin(), snap.Songs.end(), byPath);

  SongsByID byID;
  byID.reserve(snap.Songs.size());
  std::vector<Album> albums;
  // Views into the songs' own AlbumID texts, which outlive this table.
  std::unordered_map<std::string_view, std::size_t> albumIndex;
  // Songs sorted by path mostly follow their album's other songs: the last
  // album spares most lookups.
  std::size_t last = 0;
  for (const auto& song : snap.Songs) {
    byID.insert(song);
    if (albums.empty() || albums[last].ID != song->AlbumID) {
      auto [it, created] = albumIndex.try_emplace(song->AlbumID, albums.size());
      if (created) albums.push_back(startAlbum(*song));
      last = it->second;
    }
    addSong(albums[last], song);
  }

  for (auto& a : albums) {
    std::stable_sort(a.Songs.begin(), a.Songs.end(), [](const SongPtr& x, const SongPtr& y) {
      if (x->Disc != y->Disc) return x->Disc < y->Disc;
      return x->Track < y->Track;
    });
  }
  sortAlbums(albums);
  snap.ByID = std::move(byID);
  snap.Albums = std::move(albums);
}

void build(Snapshot& snap) {
  buildSongs(snap);
  buildPlaylists(snap);
  buildNavigation(snap);
}

}  // namespace zz::library
