#pragma once
// A small catalog generation for the endpoint tests, derived by the same
// build as a scanned one.
#include <memory>
#include <string>
#include <vector>

#include "library/catalog/build.h"
#include "library/catalog/id.h"
#include "library/catalog/model.h"

namespace zz::subsonic::testing {

struct SongSpec {
  std::string path, title, artist, album;
  std::int64_t year = 0;
  std::string genre = "";
  std::string coverArt = "";
  std::int64_t track = 0;
};

inline std::shared_ptr<library::Snapshot> catalog(const std::vector<std::string>& folders,
                                                  const std::vector<SongSpec>& songs) {
  auto s = std::make_shared<library::Snapshot>();
  for (const auto& path : folders) {
    library::Folder f;
    f.ID = library::ID("d", path);
    f.Path = path;
    if (path == ".") {
      f.Name = ".";
    } else {
      auto slash = path.rfind('/');
      f.Name = slash == std::string::npos ? path : path.substr(slash + 1);
      f.Parent = std::string(library::folderOf(path));
    }
    s->Folders.push_back(std::move(f));
  }
  for (const auto& spec : songs) {
    auto song = std::make_shared<library::Song>();
    song->ID = "s-" + spec.path;
    song->Path = spec.path;
    song->Title = spec.title;
    song->Artist = spec.artist;
    song->Album = spec.album;
    song->AlbumID = "a-" + std::string(library::folderOf(spec.path)) + "/" + spec.album;
    song->Year = spec.year;
    song->Genre = spec.genre;
    song->CoverArt = spec.coverArt;
    song->Track = spec.track;
    song->Duration = 100;
    song->Suffix = "mp3";
    song->ContentType = "audio/mpeg";
    song->Size = 1234;
    song->Modified = 1700000000'123456789;
    s->Songs.push_back(std::move(song));
  }
  s->Playlists.emplace();
  library::build(*s);
  return s;
}

}  // namespace zz::subsonic::testing
