#pragma once
// The catalog records. A published Snapshot is never changed again: readers
// share it through std::shared_ptr<const Snapshot> without locks, and songs
// are shared between Songs, ByID and the albums instead of being copied.
// Their stored and answered names are declared in record_fields.h. A song's
// texts are Text values, most of them views into the arena of the block the
// song was loaded or made in (song_block.h).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "library/catalog/songs_by_id.h"
#include "library/catalog/text.h"
#include "util/shared_value.h"
#include "util/time.h"

namespace zz::library {

// Every record the scanner makes carries this probing-rules version; stored
// records with a lower one are probed again.
inline constexpr std::int64_t kMetadataVersion = 2;

struct Song {
  // Texts first, then numbers: the order of the fields in documents and
  // answers is record_fields.h's, so the members are laid out for size.
  Text Codec;
  Text StreamFormat;
  Text ID;
  Text Path;
  Text Title;
  Text Artist;
  Text Album;
  Text Genre;
  Text AlbumID;
  Text CoverArt;
  Text Suffix;
  Text ContentType;
  Text CoverPath;
  std::int64_t OriginalYear = 0;
  std::int64_t MetadataVersion = 0;
  std::int64_t Year = 0;
  std::int64_t Track = 0;
  std::int64_t Disc = 0;
  std::int64_t Duration = 0;
  std::int64_t BitDepth = 0;
  std::int64_t SampleRate = 0;
  std::int64_t BitRate = 0;
  std::int64_t Size = 0;
  std::int64_t Modified = 0;  // nanoseconds since 1970
  bool EmbeddedCover = false;
};

using SongPtr = std::shared_ptr<const Song>;

struct Album {
  std::string ID;
  std::string Name;
  std::string Artist;
  std::int64_t Year = 0;
  std::string Genre;
  std::string CoverArt;
  std::int64_t SongCount = 0;
  std::vector<SongPtr> Songs;  // by disc, track, path
  std::int64_t Modified = 0;
};

struct Folder {
  std::string ID;
  std::string Path;  // "." is the music directory
  std::string Name;
  std::string Parent;  // "" for the music directory
};

struct Playlist {
  std::string ID;
  std::string Name;
  std::string Path;
  std::vector<std::string> SongIDs;
  std::int64_t SongCount = 0;
  std::int64_t Duration = 0;
  std::int64_t MissingCount = 0;
  std::string CoverArt;
  std::string Error;
  Time Created;
  Time Changed;
};

struct Indexes;

struct Snapshot {
  std::vector<Folder> MusicFolders;                // derived, not stored
  std::optional<std::vector<Playlist>> Playlists;  // absent only before any catalog
  std::vector<SongPtr> Songs;                      // by Path in byte order
  std::vector<Folder> Folders;                     // in scan order
  // A pass that changes no song shares the albums and the song table with
  // the previous generation instead of copying them.
  Shared<std::vector<Album>> Albums;  // by lower-cased Name, then ID
  Time ScannedAt;
  SongsByID ByID;  // derived, not stored
  // What the endpoints look up, derived with the generation before anyone
  // can see it (library/index/indexes.h); not stored.
  std::shared_ptr<const Indexes> Index;
};

using SnapshotPtr = std::shared_ptr<const Snapshot>;

struct Status {
  bool Scanning = false;
  std::int64_t Visited = 0;
  std::int64_t Updated = 0;
  std::int64_t Errors = 0;
  std::string LastError;
  Time Started;
  std::int64_t Skipped = 0;
  // Never appended to in place: each addition stores a new list, so copies
  // handed out stay valid.
  std::shared_ptr<const std::vector<std::string>> SkippedFolders;
};

// What probing one audio file yields; not serialised.
struct Metadata {
  std::string Codec;
  std::int64_t Channels = 0;
  std::string Title, Artist, Album, Genre;
  std::int64_t Year = 0, OriginalYear = 0, Track = 0, Disc = 0, Duration = 0;
  std::int64_t BitDepth = 0, SampleRate = 0, BitRate = 0;
  bool Cover = false;
};

}  // namespace zz::library
