// Resolution of cover identifiers: every cover in the catalog is a song's,
// so album, artist and folder identifiers are mapped to one song.
#include "library/catalog/id.h"
#include "service/cover.h"

namespace zz::service {
namespace {

constexpr std::string_view kArtistPrefix = "artist-";

library::SongPtr songByID(const library::Snapshot& snapshot, std::string_view id) {
  if (id.empty()) return nullptr;
  return snapshot.ByID.find(id);
}

// Songs sorted by path come in runs of one artist: the digest is computed
// once per run.
class ArtistMatch {
 public:
  explicit ArtistMatch(std::string_view id) : id_(id) {}
  bool operator()(std::string_view artist) {
    if (!last_ || *last_ != artist) {
      last_ = artist;
      matches_ = library::ID("artist", artist) == id_;
    }
    return matches_;
  }

 private:
  std::string_view id_;
  std::optional<std::string> last_;
  bool matches_ = false;
};

std::string artistCover(const library::Snapshot& snapshot, std::string_view id) {
  ArtistMatch match(id);
  for (const auto& song : snapshot.Songs)
    if (song && !song->CoverArt.empty() && match(song->Artist)) return song->CoverArt.str();
  for (const auto& album : snapshot.Albums)
    if (!album.CoverArt.empty() && match(album.Artist)) return album.CoverArt;
  return {};
}

std::string folderCover(const library::Snapshot& snapshot, std::string_view id) {
  for (const auto& folder : snapshot.MusicFolders) {
    const bool root = folder.Path == ".";
    if (root ? id != "1" : id != library::ID("d", folder.Path)) continue;
    const std::string prefix = folder.Path + "/";
    for (const auto& song : snapshot.Songs)
      if (song && !song->CoverArt.empty() && (root || song->Path.starts_with(prefix)))
        return song->CoverArt.str();
    return {};
  }
  return {};
}

}  // namespace

std::string coverFor(const library::Snapshot& snapshot, std::string_view id) {
  if (id.starts_with(kArtistPrefix)) return artistCover(snapshot, id);
  return folderCover(snapshot, id);
}

library::SongPtr resolveCoverSong(const library::Snapshot& snapshot, std::string_view id) {
  if (auto song = songByID(snapshot, id)) return song;
  for (const auto& album : snapshot.Albums) {
    if (album.ID != id || album.CoverArt.empty()) continue;
    if (auto song = songByID(snapshot, album.CoverArt)) return song;
    break;
  }
  return songByID(snapshot, coverFor(snapshot, id));
}

}  // namespace zz::service
