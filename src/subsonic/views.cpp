/*
 * Turns the catalog records of one snapshot into answer objects: songs, albums, artists,
 * playlists, folders and directory indexes. Song and album views start from the catalog's stored
 * fields through forEachField, skipping list-typed ones. They then add derived fields such as
 * parent, artistId, duration and created. Snapshot texts are borrowed, not copied, so no view may
 * outlive its snapshot. Identifiers come from the snapshot's index where it holds them and are
 * built with library::ID otherwise. childFolders and folderSongs combine into the index and
 * directory answers.
 */
#include "subsonic/views.h"

#include <utf8proc.h>

#include <algorithm>
#include <type_traits>

#include "library/catalog/id.h"
#include "library/catalog/record_fields.h"
#include "library/index/indexes.h"
#include "subsonic/params.h"
#include "subsonic/timestamp.h"

namespace zz::subsonic {
namespace {

// The fields a song's view can hold: the stored ones and five of its own.
constexpr std::size_t kSongFields = library::kFieldCount<library::Song> + 5;

// An empty text leaves the key out entirely.
void optText(Object& o, std::string_view key, std::string_view v) {
  if (!v.empty()) o.add(key, v);
}

// Texts of catalog records are borrowed: the catalog generation they belong
// to outlives the answer.
Value fieldValue(const std::string& v) {
  // One overload per stored field type: strings and Text are borrowed, integers and booleans
  // become values, and times are formatted as UTC text.
  return Borrowed{v};
}
Value fieldValue(const library::Text& v) {
  return Borrowed{v.view()};
}
Value fieldValue(std::int64_t v) {
  return v;
}
Value fieldValue(bool v) {
  return v;
}
Value fieldValue(const Time& t) {
  return formatUTC(t);
}

// Any field type other than these five scalars counts as a list and is skipped by the views. A new
// scalar field type needs adding here, plus a fieldValue overload, or it is left out.
template <class F>
constexpr bool isList() {
  using T = typename F::Type;
  return !(std::is_same_v<T, std::string> || std::is_same_v<T, library::Text> ||
           std::is_same_v<T, std::int64_t> || std::is_same_v<T, bool> || std::is_same_v<T, Time>);
}

// The record's single-valued fields as the catalog stores them: same names,
// same order, the same ones left out when empty.
template <class Rec>
void addStoredFields(Object& o, const Rec& r) {
  // add is used without a search, which relies on the catalog's field names being distinct.
  library::forEachField<Rec>([&](const auto& f) {
    if constexpr (!isList<std::remove_cvref_t<decltype(f)>>())
      if (!f.omitted(r)) o.add(f.name(), fieldValue(f.of(r)));
  });
}

std::int64_t totalDuration(const library::Album& a) {
  std::int64_t sum = 0;
  for (const auto& s : a.Songs) sum += s->Duration;
  return sum;
}

}  // namespace

std::string folderID(std::string_view folder) {
  // The path "." is the root and gets kRootFolderID; every other path gets an identifier of kind
  // "d" built over the path.
  if (folder == ".") return std::string(kRootFolderID);
  return library::ID("d", folder);
}

std::string_view folderID(const library::Folder& folder) {
  // A folder's own identifier is the one of kind "d" over its path.
  return folder.Path == "." ? kRootFolderID : std::string_view(folder.ID);
}

std::string artistID(std::string_view name) {
  return library::ID("artist", name);
}

Value artistIDOf(const library::Snapshot& g, std::string_view name) {
  // Every album and song artist is in the list; a record of another origin
  // gets its identifier made.
  if (const library::Artist* a = g.Index->artists.find(name)) return Borrowed{a->ID};
  // A name missing from the index gets the same kind of identifier built directly.
  return artistID(name);
}

namespace {

Value parentIDOf(const library::Snapshot& g, std::string_view path) {
  const std::string_view folder = library::folderOf(path);
  // A song at the top level has the root as parent; other folders take the index's identifier, or
  // one built over the folder path.
  if (folder == ".") return Borrowed{kRootFolderID};
  if (std::string_view id = g.Index->folders.idOf(folder); !id.empty()) return Borrowed{id};
  return library::ID("d", folder);
}

}  // namespace

Object newSubSong(const library::Snapshot& g, const library::Song& s) {
  // The five own fields added below are parent, isDir, type, artistId and created; adding one here
  // means raising kSongFields.
  Object o = Object::record(kSongFields);
  addStoredFields(o, s);
  // add asserts that none of these names is already among the stored fields.
  o.add("parent", parentIDOf(g, s.Path));
  o.add("isDir", false);
  o.add("type", "music");
  o.add("artistId", artistIDOf(g, s.Artist));
  o.add("created", timestamp(s.Modified));
  return o;
}

List subSongs(const library::Snapshot& g, const std::vector<library::SongPtr>& songs) {
  List out;
  out.reserve(songs.size());
  for (const auto& s : songs) out.push_back(newSubSong(g, *s));
  return out;
}

Object newSubAlbum(const library::Snapshot& g, const library::Album& a, bool withSongs) {
  Object o = Object::record(library::kFieldCount<library::Album> + 3);
  addStoredFields(o, a);
  // The song list is added only when asked for and when the album has songs.
  if (withSongs && !a.Songs.empty()) o.add("song", subSongs(g, a.Songs));
  o.add("artistId", artistIDOf(g, a.Artist));
  // The duration is summed over the album's songs each time a view is made.
  o.add("duration", totalDuration(a));
  o.add("created", timestamp(a.Modified));
  return o;
}

Object playlistView(const library::Playlist& p) {
  // A map, not a record: its keys go out in byte order. Every field but the
  // song list is there, empty ones too; the songs are the "entry" list of a
  // single playlist's answer.
  Object o;
  library::forEachField<library::Playlist>([&](const auto& f) {
    if constexpr (!isList<std::remove_cvref_t<decltype(f)>>()) o.add(f.name(), fieldValue(f.of(p)));
  });
  // Every playlist is answered as not public.
  o.add("public", false);
  return o;
}

Object artistRecord(const library::Artist& a, List albums) {
  Object o = Object::record(5);
  o.add("id", Borrowed{a.ID});
  o.add("name", Borrowed{a.Name});
  // coverArt and album are left out when empty, so the record holds at most five fields.
  if (!a.CoverArt.empty()) o.add("coverArt", Borrowed{a.CoverArt});
  o.add("albumCount", a.AlbumCount);
  if (!albums.empty()) o.add("album", std::move(albums));
  return o;
}

Object subFolder::record() const {
  // parent and coverArt are omitted when empty.
  Object o = Object::record(6);
  o.add("id", ID);
  optText(o, "parent", Parent);
  o.add("isDir", true);
  o.add("title", Name);
  o.add("name", Name);
  optText(o, "coverArt", CoverArt);
  return o;
}

std::optional<Object> artistWithAlbums(const library::Snapshot& s, std::string_view id) {
  const auto& all = s.Index->artists.artists();
  // Artists are scanned linearly by ID; no match gives nullopt for the caller to answer.
  auto found =
      std::find_if(all.begin(), all.end(), [&](const library::Artist& a) { return a.ID == id; });
  if (found == all.end()) return std::nullopt;
  const std::string& name = found->Name;

  // By year, albums of one year in catalog order.
  List albums;
  for (std::uint32_t i : s.Index->albumOrders.byYear) {
    const library::Album& a = s.Albums[i];
    // An artist takes part in an album as its album artist or as the artist of any one of its
    // songs, so the album appears under each such artist.
    bool takesPart = a.Artist == name ||
                     std::any_of(a.Songs.begin(), a.Songs.end(), [&](const library::SongPtr& song) {
                       return song->Artist == name;
                     });
    if (takesPart) albums.push_back(newSubAlbum(s, a));
  }
  return artistRecord(*found, std::move(albums));
}

std::string indexLabel(std::string_view name) {
  // An empty name is filed under "#".
  if (name.empty()) return "#";
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(name.data()),
                            static_cast<utf8proc_ssize_t>(name.size()), &cp);
  // A first character that is not valid UTF-8 is also filed under "#".
  if (n <= 0 || cp < 0) return "#";
  // Only letters get a label of their own; digits, punctuation and symbols go under "#". Example:
  // "élan" gives "É", and "2Pac" gives "#".
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      break;
    default:
      return "#";
  }
  utf8proc_uint8_t buf[4];
  // The label is the upper case of the first code point, encoded in at most four bytes.
  auto len = utf8proc_encode_char(utf8proc_toupper(cp), buf);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
}

// `names` must match `records` position for position; names[i] is read for each record without a
// size check.
List indexed(List records, const std::vector<std::string_view>& names) {
  std::vector<std::pair<std::string, List>> groups;
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::string label = indexLabel(names[i]);
    // Groups are found by linear search in first-seen order. The stable sort then orders labels by
    // bytes and keeps each group's artists in input order. Example: "B", "#", "É" end as "#", "B",
    // "É".
    auto g = std::find_if(groups.begin(), groups.end(),
                          [&](const auto& group) { return group.first == label; });
    if (g == groups.end()) {
      groups.emplace_back(std::move(label), List{});
      g = groups.end() - 1;
    }
    g->second.push_back(std::move(records[i]));
  }
  std::stable_sort(groups.begin(), groups.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  List out;
  out.reserve(groups.size());
  for (auto& [label, items] : groups) {
    Object group = Object::record();
    group.set("name", label);
    group.set("artist", std::move(items));
    out.push_back(std::move(group));
  }
  return out;
}

List indexedArtists(const std::vector<library::Artist>& artists) {
  List recs;
  std::vector<std::string_view> names;
  recs.reserve(artists.size());
  names.reserve(artists.size());
  for (const auto& a : artists) {
    recs.push_back(artistRecord(a));
    names.push_back(a.Name);
  }
  return indexed(std::move(recs), names);
}

std::vector<subFolder> childFolders(const library::Snapshot& s, const library::FolderIndex& index,
                                    std::string_view parent) {
  std::vector<subFolder> out;
  // The parent's identifier is computed once; a parent of "." gives kRootFolderID.
  const std::string parentID = folderID(parent);
  for (const auto& f : s.MusicFolders) {
    // Only direct children are taken: folders whose Parent equals `parent` exactly.
    if (f.Parent != parent) continue;
    out.push_back(subFolder{std::string(folderID(f)), parentID, f.Name,
                            std::string(index.firstCoverBelow(f.Path))});
  }
  return out;
}

List folderSongs(const library::Snapshot& s, const library::FolderIndex& index,
                 std::string_view folder) {
  List out;
  // A folder missing from the index has no songs; the member positions index s.Songs.
  if (const auto* members = index.find(folder)) {
    out.reserve(members->songs.size());
    for (auto i : members->songs) out.push_back(newSubSong(s, *s.Songs[i]));
  }
  return out;
}

Object folderIndexes(const library::Snapshot& s, const library::FolderIndex& index,
                     std::optional<std::string_view> since) {
  std::int64_t lastModified = 0;
  // Milliseconds with the fraction cut off; the zero time gives 0.
  if (s.ScannedAt.sec >= 0) lastModified = s.ScannedAt.sec * 1000 + s.ScannedAt.nsec / 1000000;
  Object o;
  o.set("lastModified", lastModified);
  o.set("ignoredArticles", "");
  // A missing or non-decimal `since` answers everything. A `since` at or after lastModified (12345
  // with since=12345) leaves out index and child.
  std::optional<std::int64_t> sinceValue = since ? decimal(*since) : std::nullopt;
  if (!sinceValue || *sinceValue < lastModified) {
    // The index lists the top-level folders; the songs lying directly in the root folder go out as
    // child.
    o.set("index", indexedByName(childFolders(s, index, ".")));
    o.set("child", folderSongs(s, index, "."));
  }
  return o;
}

std::optional<Object> musicDirectory(const library::Snapshot& s, const library::FolderIndex& index,
                                     std::string_view id) {
  for (const auto& f : s.MusicFolders) {
    if (folderID(f) != id) continue;
    Object o;
    o.set("id", id);
    // The root is named kCollectionName and has no parent; every other folder names its parent's
    // identifier.
    o.set("name", f.Path == "." ? std::string(kCollectionName) : f.Name);
    if (f.Path != ".") o.set("parent", folderID(f.Parent));
    // Subfolders come first among the children, then the folder's songs.
    List children = records(childFolders(s, index, f.Path));
    for (auto& song : folderSongs(s, index, f.Path)) children.push_back(std::move(song));
    o.set("child", std::move(children));
    return o;
  }
  // When no folder matches, an album's ID also names a directory: its songs as children, under the
  // root.
  for (const auto& a : s.Albums) {
    if (a.ID != id) continue;
    Object o;
    o.set("id", id);
    o.set("name", a.Name);
    o.set("parent", kRootFolderID);
    o.set("child", subSongs(s, a.Songs));
    return o;
  }
  // An id that matches neither a folder nor an album gives nullopt.
  return std::nullopt;
}

}  // namespace zz::subsonic
