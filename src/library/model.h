#pragma once
// The catalog records. A published Snapshot is never changed again: readers
// share it through std::shared_ptr<const Snapshot> without locks, and songs
// are shared between Songs, ByID and the albums instead of being copied.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/time.h"

namespace zz::library {

// Every record the scanner makes carries this probing-rules version; stored
// records with a lower one are probed again.
inline constexpr std::int64_t kMetadataVersion = 2;

struct Song {
  std::int64_t OriginalYear = 0;     // originalYear, omitted when empty
  std::int64_t MetadataVersion = 0;  // metadataVersion, omitted when empty
  std::string Codec;                 // zerezOdizeCodec, omitted when empty
  std::string StreamFormat;          // zerezOdizeStreamFormat, omitted when empty
  std::string ID;                    // id
  std::string Path;                  // path
  std::string Title;                 // title
  std::string Artist;                // artist
  std::string Album;                 // album
  std::string Genre;                 // genre, omitted when empty
  std::string AlbumID;               // albumId
  std::string CoverArt;              // coverArt, omitted when empty
  std::int64_t Year = 0;             // year, omitted when empty
  std::int64_t Track = 0;            // track, omitted when empty
  std::int64_t Disc = 0;             // discNumber, omitted when empty
  std::int64_t Duration = 0;         // duration
  std::string Suffix;                // suffix
  std::string ContentType;           // contentType
  std::int64_t BitDepth = 0;         // bitDepth, omitted when empty
  std::int64_t SampleRate = 0;       // samplingRate, omitted when empty
  std::int64_t BitRate = 0;          // bitRate, omitted when empty
  std::int64_t Size = 0;             // size
  std::int64_t Modified = 0;         // modified (nanoseconds since 1970)
  std::string CoverPath;             // coverPath, omitted when empty
  bool EmbeddedCover = false;        // embeddedCover, omitted when empty
};

using SongPtr = std::shared_ptr<const Song>;

struct Album {
  std::string ID;              // id
  std::string Name;            // name
  std::string Artist;          // artist
  std::int64_t Year = 0;       // year, omitted when empty
  std::string Genre;           // genre, omitted when empty
  std::string CoverArt;        // coverArt, omitted when empty
  std::int64_t SongCount = 0;  // songCount
  std::vector<SongPtr> Songs;  // song, omitted when empty; by disc, track, path
  std::int64_t Modified = 0;   // modified
};

struct Folder {
  std::string ID;      // id
  std::string Path;    // path; "." is the music directory
  std::string Name;    // name
  std::string Parent;  // parent; "" for the music directory
};

struct Playlist {
  std::string ID;                    // id
  std::string Name;                  // name
  std::string Path;                  // zerezOdizePath
  std::vector<std::string> SongIDs;  // songIds, omitted when empty
  std::int64_t SongCount = 0;        // songCount
  std::int64_t Duration = 0;         // duration
  std::int64_t MissingCount = 0;     // missingCount
  std::string CoverArt;              // coverArt, omitted when empty
  std::string Error;                 // readError, omitted when empty
  Time Created;                      // created
  Time Changed;                      // changed
};

struct Indexes;

struct Snapshot {
  std::vector<Folder> MusicFolders;                   // not written
  std::optional<std::vector<Playlist>> Playlists;     // playlists; absent only before any catalog
  std::vector<SongPtr> Songs;                         // songs, by Path in byte order
  std::vector<Folder> Folders;                        // folders, in scan order
  std::vector<Album> Albums;                          // albums, by lower-cased Name, then ID
  Time ScannedAt;                                     // scannedAt
  std::unordered_map<std::string, SongPtr> ByID;      // not written
  // Derived from the fields above when the generation is published
  // (library/indexes.h); not written.
  std::shared_ptr<const Indexes> Index;
};

using SnapshotPtr = std::shared_ptr<const Snapshot>;

struct Status {
  bool Scanning = false;                    // scanning
  std::int64_t Visited = 0;                 // visited
  std::int64_t Updated = 0;                 // updated
  std::int64_t Errors = 0;                  // errors
  std::string LastError;                    // lastError, omitted when empty
  Time Started;                             // started
  std::int64_t Skipped = 0;                 // skipped
  // skippedFolders, omitted when empty. Never appended to in place: each
  // addition stores a new list, so copies handed out stay valid.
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
