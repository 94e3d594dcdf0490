#pragma once
// A small hand-made catalog generation for the browsing tests, derived with
// the same build as a scanned one. Identifiers are short readable texts so
// that expected answers can be written out.
#include <memory>
#include <string>
#include <vector>

#include "library/catalog/build.h"
#include "library/catalog/id.h"
#include "library/catalog/model.h"
#include "server/http.h"

namespace zz::testcatalog {

struct SongSpec {
  std::string path, title, artist, album;
  std::int64_t track = 0;
  std::int64_t disc = 0;
  std::int64_t duration = 60;
  std::string coverArt = "";
};

inline library::SongPtr song(const SongSpec& spec) {
  auto s = std::make_shared<library::Song>();
  s->ID = "s:" + spec.path;
  s->Path = spec.path;
  s->Title = spec.title;
  s->Artist = spec.artist;
  s->Album = spec.album;
  s->AlbumID = "a:" + std::string(library::folderOf(spec.path)) + "/" + spec.album;
  s->Track = spec.track;
  s->Disc = spec.disc;
  s->Duration = spec.duration;
  s->CoverArt = spec.coverArt;
  s->Suffix = "mp3";
  s->ContentType = "audio/mpeg";
  return s;
}

inline library::Folder folder(const std::string& path) {
  library::Folder f;
  f.ID = "d:" + path;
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

inline library::Playlist playlist(const std::string& path, std::vector<std::string> ids,
                                  std::string error = "") {
  library::Playlist p;
  p.ID = "p:" + path;
  auto slash = path.rfind('/');
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  p.Name = file.substr(0, file.rfind('.'));
  p.Path = path;
  p.SongIDs = std::move(ids);
  p.Error = std::move(error);
  p.Created = p.Changed = Time::fromUnixNanos(1700000000'000000000);
  return p;
}

// Folders in scan order, songs in any order, playlists in scan order; built
// as a scan builds it, not yet published.
inline std::shared_ptr<library::Snapshot> make(std::vector<std::string> folders,
                                               std::vector<SongSpec> songs,
                                               std::vector<library::Playlist> playlists) {
  auto s = std::make_shared<library::Snapshot>();
  for (const auto& f : folders) s->Folders.push_back(folder(f));
  for (const auto& spec : songs) s->Songs.push_back(song(spec));
  s->Playlists = std::move(playlists);
  library::build(*s);
  return s;
}

inline http::Request get(std::string rawQuery) {
  http::Request r;
  r.method = "GET";
  r.rawQuery = std::move(rawQuery);
  return r;
}

}  // namespace zz::testcatalog
