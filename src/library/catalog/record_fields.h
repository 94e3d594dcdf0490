#pragma once
// The one declaration of each catalog record's fields: the name it is stored
// and answered under, the member that holds it, and whether it is left out
// when empty (0, false, "", an empty or absent list). The catalog writer,
// the catalog reader and the Subsonic views all walk these lists, so a field
// is added, renamed or reordered here and nowhere else. The order is the
// order of the stored document and of the answers.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "library/catalog/model.h"

namespace zz::library {

enum class Presence : bool { Always, OmittedWhenEmpty };

// A field name, kept with the quotes and colon that precede its value in
// JSON, so that writers append the key in one step.
template <std::size_t N>
struct FieldName {
  char quoted[N + 2] = {};  // "name":

  constexpr FieldName(const char (&name)[N]) {
    quoted[0] = '"';
    for (std::size_t i = 0; i + 1 < N; ++i) quoted[i + 1] = name[i];
    quoted[N] = '"';
    quoted[N + 1] = ':';
  }
  constexpr std::string_view name() const { return {quoted + 1, N - 1}; }
  constexpr std::string_view key() const { return {quoted, N + 2}; }
};

template <class Rec, class T, std::size_t N>
struct Field {
  using Record = Rec;
  using Type = T;
  FieldName<N> label;
  T Rec::*member;
  Presence presence;

  constexpr std::string_view name() const { return label.name(); }
  // The name quoted, with its colon.
  constexpr std::string_view key() const { return label.key(); }
  const T& of(const Rec& r) const { return r.*member; }
  bool omitted(const Rec& r) const {
    return presence == Presence::OmittedWhenEmpty && isEmpty(r.*member);
  }

 private:
  static bool isEmpty(const std::string& v) { return v.empty(); }
  static bool isEmpty(const Text& v) { return v.empty(); }
  static bool isEmpty(std::int64_t v) { return v == 0; }
  static bool isEmpty(bool v) { return !v; }
  static bool isEmpty(const Time&) { return false; }  // times are always written
  template <class U>
  static bool isEmpty(const std::vector<U>& v) {
    return v.empty();
  }
  template <class U>
  static bool isEmpty(const std::shared_ptr<U>& v) {
    return !v || isEmpty(*v);
  }
};

template <class Rec, class T, std::size_t N>
constexpr Field<Rec, T, N> field(const char (&name)[N], T Rec::*member,
                                 Presence presence = Presence::Always) {
  return {FieldName<N>(name), member, presence};
}

inline constexpr Presence kOmitEmpty = Presence::OmittedWhenEmpty;

// Fields<Rec>::list: the fields of a record, in order; Fields<Rec>::what:
// the record's name in messages.
template <class Rec>
struct Fields;

template <>
struct Fields<Song> {
  static constexpr std::string_view what = "song";
  static constexpr auto list = std::tuple{
      field("originalYear", &Song::OriginalYear, kOmitEmpty),
      field("metadataVersion", &Song::MetadataVersion, kOmitEmpty),
      field("zerezOdizeCodec", &Song::Codec, kOmitEmpty),
      field("zerezOdizeStreamFormat", &Song::StreamFormat, kOmitEmpty),
      field("id", &Song::ID),
      field("path", &Song::Path),
      field("title", &Song::Title),
      field("artist", &Song::Artist),
      field("album", &Song::Album),
      field("genre", &Song::Genre, kOmitEmpty),
      field("albumId", &Song::AlbumID),
      field("coverArt", &Song::CoverArt, kOmitEmpty),
      field("year", &Song::Year, kOmitEmpty),
      field("track", &Song::Track, kOmitEmpty),
      field("discNumber", &Song::Disc, kOmitEmpty),
      field("duration", &Song::Duration),
      field("suffix", &Song::Suffix),
      field("contentType", &Song::ContentType),
      field("bitDepth", &Song::BitDepth, kOmitEmpty),
      field("samplingRate", &Song::SampleRate, kOmitEmpty),
      field("bitRate", &Song::BitRate, kOmitEmpty),
      field("size", &Song::Size),
      field("modified", &Song::Modified),  // nanoseconds since 1970
      field("coverPath", &Song::CoverPath, kOmitEmpty),
      field("embeddedCover", &Song::EmbeddedCover, kOmitEmpty),
  };
};

template <>
struct Fields<Album> {
  static constexpr std::string_view what = "album";
  static constexpr auto list = std::tuple{
      field("id", &Album::ID),
      field("name", &Album::Name),
      field("artist", &Album::Artist),
      field("year", &Album::Year, kOmitEmpty),
      field("genre", &Album::Genre, kOmitEmpty),
      field("coverArt", &Album::CoverArt, kOmitEmpty),
      field("songCount", &Album::SongCount),
      field("song", &Album::Songs, kOmitEmpty),  // by disc, track, path
      field("modified", &Album::Modified),
  };
};

template <>
struct Fields<Folder> {
  static constexpr std::string_view what = "folder";
  static constexpr auto list = std::tuple{
      field("id", &Folder::ID),
      field("path", &Folder::Path),
      field("name", &Folder::Name),
      field("parent", &Folder::Parent),
  };
};

template <>
struct Fields<Playlist> {
  static constexpr std::string_view what = "playlist";
  static constexpr auto list = std::tuple{
      field("id", &Playlist::ID),
      field("name", &Playlist::Name),
      field("zerezOdizePath", &Playlist::Path),
      field("songIds", &Playlist::SongIDs, kOmitEmpty),
      field("songCount", &Playlist::SongCount),
      field("duration", &Playlist::Duration),
      field("missingCount", &Playlist::MissingCount),
      field("coverArt", &Playlist::CoverArt, kOmitEmpty),
      field("readError", &Playlist::Error, kOmitEmpty),
      field("created", &Playlist::Created),
      field("changed", &Playlist::Changed),
  };
};

// The stored document. MusicFolders and ByID are derived, never stored.
template <>
struct Fields<Snapshot> {
  static constexpr std::string_view what = "catalog";
  static constexpr auto list = std::tuple{
      field("playlists", &Snapshot::Playlists),  // null when absent
      field("songs", &Snapshot::Songs),          // by Path in byte order
      field("folders", &Snapshot::Folders),      // in scan order
      field("albums", &Snapshot::Albums),        // by lower-cased Name, then ID
      field("scannedAt", &Snapshot::ScannedAt),
  };
};

template <>
struct Fields<Status> {
  static constexpr std::string_view what = "status";
  static constexpr auto list = std::tuple{
      field("scanning", &Status::Scanning),
      field("visited", &Status::Visited),
      field("updated", &Status::Updated),
      field("errors", &Status::Errors),
      field("lastError", &Status::LastError, kOmitEmpty),
      field("started", &Status::Started),
      field("skipped", &Status::Skipped),
      field("skippedFolders", &Status::SkippedFolders, kOmitEmpty),
  };
};

// Calls `f(field)` for each field of Rec, in order.
template <class Rec, class F>
constexpr void forEachField(F&& f) {
  std::apply([&](const auto&... fs) { (f(fs), ...); }, Fields<Rec>::list);
}

// How many fields Rec has.
template <class Rec>
inline constexpr std::size_t kFieldCount = std::tuple_size_v<decltype(Fields<Rec>::list)>;

}  // namespace zz::library
