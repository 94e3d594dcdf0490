/*
 * Decodes the stored catalog JSON into a Snapshot by walking a table of setters. readCatalog
 * parses the text into one tree. readObject then lower-cases each member name and calls the setter
 * that a static table of that record type holds for it. A setter is either field<Rec, Member>,
 * which forwards to the readValue overload for the member's type, or a hand-written one for lists
 * and nested records, which goes back through readList, readRecords or readObject. The first
 * failing Status stops the walk, and its message names the path, e.g. "json: catalog.songs:
 * song.title: not a string".
 */
#include "library/catalog_read.h"

#include <boost/json.hpp>
#include <unordered_map>

#include "util/json_read.h"
#include "util/utf8.h"

namespace zz::library {
namespace {

namespace bj = boost::json;

// Null leaves `out` as it was, so a null member keeps the zero value of a fresh record; every
// readValue overload keeps this rule.
zz::Status readValue(const bj::value& v, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return fail("not a string");
  const auto& s = v.get_string();
  out.assign(s.data(), s.size());
  return {};
}

zz::Status readValue(const bj::value& v, std::int64_t& out) {
  if (v.is_null()) return {};
  // Whatever json::asInt cannot turn into an integer is an error rather than being skipped.
  auto n = json::asInt(v);
  if (!n) return fail("not an integer");
  out = *n;
  return {};
}

zz::Status readValue(const bj::value& v, bool& out) {
  if (v.is_null()) return {};
  if (!v.is_bool()) return fail("not a boolean");
  out = v.get_bool();
  return {};
}

zz::Status readValue(const bj::value& v, Time& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return fail("not a time");
  const auto& s = v.get_string();
  // A string that parseRFC3339 rejects fails with the parser's own message, moved out of its
  // result.
  auto t = parseRFC3339(std::string_view(s.data(), s.size()));
  if (!t) return fail(std::move(t.error()));
  out = *t;
  return {};
}

// Lower-cases a member name into `buf` so it can be looked up in a table of
// lower-case keys; plain ASCII names need no case tables.
std::string_view lowerKey(std::string_view key, std::string& buf) {
  buf.assign(key);
  for (char& c : buf) {
    // On the first non-ASCII byte the whole name is lowered again from `key` with the Unicode
    // tables, replacing the partly lowered copy.
    if (static_cast<unsigned char>(c) >= 0x80) {
      buf = utf8::toLower(key);
      return buf;
    }
    // Adding 32 maps an ASCII capital to its small letter, e.g. 'I' (73) to 'i' (105); other bytes
    // stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return buf;
}

template <class Rec>
using Setter = zz::Status (*)(const bj::value&, Rec&);

template <class Rec>
using FieldTable = std::unordered_map<std::string_view, Setter<Rec>>;

// Turns a pointer to member into a Setter, e.g. field<Song, &Song::Title> reads one value into
// song.Title through the readValue overload that fits the member's type.
template <class Rec, auto Member>
zz::Status field(const bj::value& v, Rec& r) {
  return readValue(v, r.*Member);
}

// Walks the members once, in document order, so a later duplicate wins.
template <class Rec>
zz::Status readObject(const bj::value& v, Rec& out, const FieldTable<Rec>& table,
                      std::string_view what) {
  if (v.is_null()) return {};
  if (!v.is_object()) return fail(std::string(what) + ": not an object");
  std::string buf;
  for (const auto& m : v.get_object()) {
    auto key = m.key();
    // The view returned by lowerKey points into `buf`, which the next member overwrites, so it is
    // used only for this lookup.
    auto it = table.find(lowerKey(std::string_view(key.data(), key.size()), buf));
    if (it == table.end()) continue;
    if (auto r = it->second(m.value(), out); !r)
      return fail(std::string(what) + "." + std::string(key) + ": " + r.error());
  }
  return {};
}

// Lists: null empties the list, anything but an array is an error.
template <class T, class Fn>
zz::Status readList(const bj::value& v, std::vector<T>& out, Fn&& one) {
  // Clearing first makes a repeated key replace the list rather than append to it.
  out.clear();
  if (v.is_null()) return {};
  if (!v.is_array()) return fail("not a list");
  const auto& arr = v.get_array();
  out.reserve(arr.size());
  for (const auto& item : arr) {
    // Each item is decoded into a default-constructed element, so its missing members keep their
    // zero values.
    out.emplace_back();
    if (auto r = one(item, out.back()); !r) return r;
  }
  return {};
}

template <class T>
zz::Status readRecords(const bj::value& v, std::vector<T>& out, const FieldTable<T>& table,
                       std::string_view what) {
  return readList(
      v, out, [&](const bj::value& item, T& rec) { return readObject(item, rec, table, what); });
}

const FieldTable<Song>& songFields() {
  // Built once on first use. Every key must be lower-case, because readObject lowers each member
  // name before the lookup.
  static const FieldTable<Song> t = {
      {"originalyear", field<Song, &Song::OriginalYear>},
      {"metadataversion", field<Song, &Song::MetadataVersion>},
      {"zerezodizecodec", field<Song, &Song::Codec>},
      {"zerezodizestreamformat", field<Song, &Song::StreamFormat>},
      {"id", field<Song, &Song::ID>},
      {"path", field<Song, &Song::Path>},
      {"title", field<Song, &Song::Title>},
      {"artist", field<Song, &Song::Artist>},
      {"album", field<Song, &Song::Album>},
      {"genre", field<Song, &Song::Genre>},
      {"albumid", field<Song, &Song::AlbumID>},
      {"coverart", field<Song, &Song::CoverArt>},
      {"year", field<Song, &Song::Year>},
      {"track", field<Song, &Song::Track>},
      {"discnumber", field<Song, &Song::Disc>},
      {"duration", field<Song, &Song::Duration>},
      {"suffix", field<Song, &Song::Suffix>},
      {"contenttype", field<Song, &Song::ContentType>},
      {"bitdepth", field<Song, &Song::BitDepth>},
      {"samplingrate", field<Song, &Song::SampleRate>},
      {"bitrate", field<Song, &Song::BitRate>},
      {"size", field<Song, &Song::Size>},
      {"modified", field<Song, &Song::Modified>},
      {"coverpath", field<Song, &Song::CoverPath>},
      {"embeddedcover", field<Song, &Song::EmbeddedCover>},
  };
  return t;
}

zz::Status readSongs(const bj::value& v, std::vector<SongPtr>& out) {
  return readList(v, out, [](const bj::value& item, SongPtr& ptr) {
    // Each song gets its own shared record, which is stored in the list only once it has decoded;
    // on an error the slot stays an empty pointer.
    auto song = std::make_shared<Song>();
    if (auto r = readObject(item, *song, songFields(), "song"); !r) return r;
    ptr = std::move(song);
    return zz::Status{};
  });
}

// An album's songs repeat records of "songs" and the build derives albums
// anew, so they are only checked: decoded into one scratch record whose
// strings keep their capacity, and not kept.
zz::Status albumSongs(const bj::value& v, Album&) {
  if (v.is_null()) return {};
  if (!v.is_array()) return fail("not a list");
  Song scratch;
  for (const auto& item : v.get_array())
    if (auto r = readObject(item, scratch, songFields(), "song"); !r) return r;
  return {};
}

const FieldTable<Album>& albumFields() {
  static const FieldTable<Album> t = {
      {"id", field<Album, &Album::ID>},
      {"name", field<Album, &Album::Name>},
      {"artist", field<Album, &Album::Artist>},
      {"year", field<Album, &Album::Year>},
      {"genre", field<Album, &Album::Genre>},
      {"coverart", field<Album, &Album::CoverArt>},
      {"songcount", field<Album, &Album::SongCount>},
      {"song", albumSongs},
      {"modified", field<Album, &Album::Modified>},
  };
  return t;
}

const FieldTable<Folder>& folderFields() {
  static const FieldTable<Folder> t = {
      {"id", field<Folder, &Folder::ID>},
      {"path", field<Folder, &Folder::Path>},
      {"name", field<Folder, &Folder::Name>},
      {"parent", field<Folder, &Folder::Parent>},
  };
  return t;
}

zz::Status playlistSongIDs(const bj::value& v, Playlist& p) {
  // Each item is one identifier string; a null item leaves that identifier empty.
  return readList(v, p.SongIDs,
                  [](const bj::value& item, std::string& id) { return readValue(item, id); });
}

const FieldTable<Playlist>& playlistFields() {
  static const FieldTable<Playlist> t = {
      {"id", field<Playlist, &Playlist::ID>},
      {"name", field<Playlist, &Playlist::Name>},
      {"zerezodizepath", field<Playlist, &Playlist::Path>},
      {"songids", playlistSongIDs},
      {"songcount", field<Playlist, &Playlist::SongCount>},
      {"duration", field<Playlist, &Playlist::Duration>},
      {"missingcount", field<Playlist, &Playlist::MissingCount>},
      {"coverart", field<Playlist, &Playlist::CoverArt>},
      {"readerror", field<Playlist, &Playlist::Error>},
      {"created", field<Playlist, &Playlist::Created>},
      {"changed", field<Playlist, &Playlist::Changed>},
  };
  return t;
}

zz::Status snapshotPlaylists(const bj::value& v, Snapshot& s) {
  // Null resets the optional rather than storing an empty list, so "no playlists stored" stays
  // apart from "an empty list".
  if (v.is_null()) {
    s.Playlists.reset();
    return {};
  }
  // The playlists are decoded into a local list and moved in only on success, so a failure leaves
  // s.Playlists as it was.
  std::vector<Playlist> list;
  if (auto r = readRecords(v, list, playlistFields(), "playlist"); !r) return r;
  s.Playlists = std::move(list);
  return {};
}

zz::Status snapshotSongs(const bj::value& v, Snapshot& s) {
  return readSongs(v, s.Songs);
}

zz::Status snapshotFolders(const bj::value& v, Snapshot& s) {
  return readRecords(v, s.Folders, folderFields(), "folder");
}

zz::Status snapshotAlbums(const bj::value& v, Snapshot& s) {
  return readRecords(v, s.Albums, albumFields(), "album");
}

const FieldTable<Snapshot>& snapshotFields() {
  static const FieldTable<Snapshot> t = {
      {"playlists", snapshotPlaylists},
      {"songs", snapshotSongs},
      {"folders", snapshotFolders},
      {"albums", snapshotAlbums},
      {"scannedat", field<Snapshot, &Snapshot::ScannedAt>},
  };
  return t;
}

}  // namespace

zz::Status readCatalog(std::string_view body, Snapshot& out) {
  try {
    // One arena for the whole parse tree: the document can be large and is
    // dropped as a whole once decoded.
    bj::monotonic_resource arena;
    boost::system::error_code ec;
    // With the error_code overload, bad JSON is reported through `ec`; the try block turns any
    // exception raised while parsing or decoding into a Status.
    bj::value doc = bj::parse(body, ec, &arena);
    if (ec) return fail("json: " + ec.message());
    // `out` is filled member by member, so on failure it holds whatever was decoded before the bad
    // member.
    if (auto r = readObject(doc, out, snapshotFields(), "catalog"); !r)
      return fail("json: " + r.error());
    return {};
  } catch (const std::exception& e) {
    return fail(std::string("json: ") + e.what());
  }
}

}  // namespace zz::library
