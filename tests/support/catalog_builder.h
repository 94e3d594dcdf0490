#pragma once
// Small hand-made catalog generations, derived by the library's own build
// step as a scanned one is. Each test program keeps the identifiers its
// expected answers are written with (CatalogStyle).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "library/catalog/build.h"
#include "library/catalog/id.h"
#include "library/catalog/model.h"

namespace zz::test {

// How the builder makes identifiers and the fields no song spells out.
struct CatalogStyle {
  std::string songPrefix;   // a song's ID: this, then its path
  std::string albumPrefix;  // an album's ID: this, its folder, "/", its name
  bool scanFolderIDs;       // folder IDs as a scan makes them, else "d:" and the path
  std::int64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds since 1970
};

struct SongSpec {
  std::string path, title, artist, album;
  std::int64_t track = 0;
  std::int64_t disc = 0;
  std::int64_t year = 0;
  std::int64_t duration = 60;
  std::string genre = "";
  std::string coverArt = "";
};

inline library::Folder folder(const std::string& path, const CatalogStyle& style) {
  library::Folder f;
  f.ID = style.scanFolderIDs ? library::ID("d", path) : "d:" + path;
  f.Path = path;
  if (path == ".") {
    f.Name = ".";
    return f;
  }
  auto slash = path.rfind('/');
  f.Name = slash == std::string::npos ? path : path.substr(slash + 1);
  f.Parent = std::string(library::folderOf(path));
  return f;
}

inline library::SongPtr song(const SongSpec& spec, const CatalogStyle& style) {
  auto s = std::make_shared<library::Song>();
  s->ID = style.songPrefix + spec.path;
  s->Path = spec.path;
  s->Title = spec.title;
  s->Artist = spec.artist;
  s->Album = spec.album;
  s->AlbumID = style.albumPrefix + std::string(library::folderOf(spec.path)) + "/" + spec.album;
  s->Track = spec.track;
  s->Disc = spec.disc;
  s->Year = spec.year;
  s->Genre = spec.genre;
  s->Duration = spec.duration;
  s->CoverArt = spec.coverArt;
  s->Suffix = "mp3";
  s->ContentType = "audio/mpeg";
  s->Size = style.size;
  s->Modified = style.modified;
  return s;
}

// Folders in scan order, songs in any order, playlists in scan order; built
// as a scan builds it, not yet published.
inline std::shared_ptr<library::Snapshot> catalog(const std::vector<std::string>& folders,
                                                  const std::vector<SongSpec>& songs,
                                                  std::vector<library::Playlist> playlists,
                                                  const CatalogStyle& style) {
  auto s = std::make_shared<library::Snapshot>();
  for (const auto& path : folders) s->Folders.push_back(folder(path, style));
  for (const auto& spec : songs) s->Songs.push_back(song(spec, style));
  s->Playlists = std::move(playlists);
  library::build(*s);
  return s;
}

}  // namespace zz::test
