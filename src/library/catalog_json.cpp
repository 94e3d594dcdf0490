#include "library/catalog_json.h"

#include <sys/mman.h>

#include <charconv>
#include <cstdint>
#include <unordered_map>
#include <utility>

namespace zz::library {
namespace {

void time(json::Writer& w, std::string_view key, const Time& t) {
  w.member(key, formatUTC(t));
}

void optString(json::Writer& w, std::string_view key, const std::string& s) {
  if (!s.empty()) w.member(key, s);
}

// Appends one JSON object member by member. The catalog document runs to a
// hundred megabytes, so its records are written straight into the text with
// their keys already quoted, rather than through the general writer.
class Object {
 public:
  explicit Object(std::string& out) : out_(out) { out_ += '{'; }
  ~Object() { out_ += '}'; }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // `name` is the quoted key with its colon, such as "\"id\":".
  std::string& member(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += name;
    return out_;
  }
  void text(std::string_view name, std::string_view value) {
    json::appendString(member(name), value);
  }
  void number(std::string_view name, std::int64_t value) {
    char buf[24];
    auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    member(name).append(buf, end);
  }
  void optText(std::string_view name, std::string_view value) {
    if (!value.empty()) text(name, value);
  }
  void optNumber(std::string_view name, std::int64_t value) {
    if (value != 0) number(name, value);
  }
  void instant(std::string_view name, const Time& t) { text(name, formatUTC(t)); }

 private:
  std::string& out_;
  bool first_ = true;
};

// Where each song's text already stands in the document, so that the albums
// repeat it instead of writing it again.
using Written = std::unordered_map<const Song*, std::pair<std::size_t, std::size_t>>;

void appendSong(std::string& out, const Song& s) {
  Object o(out);
  o.optNumber(R"("originalYear":)", s.OriginalYear);
  o.optNumber(R"("metadataVersion":)", s.MetadataVersion);
  o.optText(R"("zerezOdizeCodec":)", s.Codec);
  o.optText(R"("zerezOdizeStreamFormat":)", s.StreamFormat);
  o.text(R"("id":)", s.ID);
  o.text(R"("path":)", s.Path);
  o.text(R"("title":)", s.Title);
  o.text(R"("artist":)", s.Artist);
  o.text(R"("album":)", s.Album);
  o.optText(R"("genre":)", s.Genre);
  o.text(R"("albumId":)", s.AlbumID);
  o.optText(R"("coverArt":)", s.CoverArt);
  o.optNumber(R"("year":)", s.Year);
  o.optNumber(R"("track":)", s.Track);
  o.optNumber(R"("discNumber":)", s.Disc);
  o.number(R"("duration":)", s.Duration);
  o.text(R"("suffix":)", s.Suffix);
  o.text(R"("contentType":)", s.ContentType);
  o.optNumber(R"("bitDepth":)", s.BitDepth);
  o.optNumber(R"("samplingRate":)", s.SampleRate);
  o.optNumber(R"("bitRate":)", s.BitRate);
  o.number(R"("size":)", s.Size);
  o.number(R"("modified":)", s.Modified);
  o.optText(R"("coverPath":)", s.CoverPath);
  if (s.EmbeddedCover) o.member(R"("embeddedCover":)") += "true";
}

void appendAlbum(std::string& out, const Album& a, bool withSongs, const Written* written) {
  Object o(out);
  o.text(R"("id":)", a.ID);
  o.text(R"("name":)", a.Name);
  o.text(R"("artist":)", a.Artist);
  o.optNumber(R"("year":)", a.Year);
  o.optText(R"("genre":)", a.Genre);
  o.optText(R"("coverArt":)", a.CoverArt);
  o.number(R"("songCount":)", a.SongCount);
  if (withSongs && !a.Songs.empty()) {
    o.member(R"("song":)") += '[';
    bool first = true;
    for (const auto& s : a.Songs) {
      if (!first) out += ',';
      first = false;
      if (written) {
        if (auto it = written->find(s.get()); it != written->end()) {
          out.append(out, it->second.first, it->second.second);
          continue;
        }
      }
      appendSong(out, *s);
    }
    out += ']';
  }
  o.number(R"("modified":)", a.Modified);
}

void appendFolder(std::string& out, const Folder& f) {
  Object o(out);
  o.text(R"("id":)", f.ID);
  o.text(R"("path":)", f.Path);
  o.text(R"("name":)", f.Name);
  o.text(R"("parent":)", f.Parent);
}

void appendPlaylist(std::string& out, const Playlist& p) {
  Object o(out);
  o.text(R"("id":)", p.ID);
  o.text(R"("name":)", p.Name);
  o.text(R"("zerezOdizePath":)", p.Path);
  if (!p.SongIDs.empty()) {
    o.member(R"("songIds":)") += '[';
    for (std::size_t i = 0; i < p.SongIDs.size(); ++i) {
      if (i) out += ',';
      json::appendString(out, p.SongIDs[i]);
    }
    out += ']';
  }
  o.number(R"("songCount":)", p.SongCount);
  o.number(R"("duration":)", p.Duration);
  o.number(R"("missingCount":)", p.MissingCount);
  o.optText(R"("coverArt":)", p.CoverArt);
  o.optText(R"("readError":)", p.Error);
  o.instant(R"("created":)", p.Created);
  o.instant(R"("changed":)", p.Changed);
}

// A fresh region of a hundred megabytes costs one fault per 4 KiB page as
// it is first written, which on a virtual machine outweighs the writing
// itself; huge pages take one per 2 MiB. Only advice: without them nothing
// changes.
void reserveLarge(std::string& out, std::size_t size) {
  if (size <= out.capacity()) return;
  out.reserve(size);
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  auto begin = reinterpret_cast<std::uintptr_t>(out.data());
  auto end = begin + out.capacity();
  begin = (begin + kHugePage - 1) & ~(kHugePage - 1);
  end &= ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Songs written before the space for the whole document is set aside, to
// learn their average size.
constexpr std::size_t kSampleSongs = 256;

void appendSnapshot(std::string& out, const Snapshot& snap) {
  out += R"({"playlists":)";
  if (snap.Playlists) {
    out += '[';
    for (std::size_t i = 0; i < snap.Playlists->size(); ++i) {
      if (i) out += ',';
      appendPlaylist(out, (*snap.Playlists)[i]);
    }
    out += ']';
  } else {
    out += "null";
  }

  out += R"(,"songs":[)";
  Written written;
  written.reserve(snap.Songs.size());
  const std::size_t songsStart = out.size();
  for (std::size_t i = 0; i < snap.Songs.size(); ++i) {
    if (i == kSampleSongs) {
      // Every song appears twice (in "songs" and in its album); growing the
      // text step by step would copy it over and over. Space set aside but
      // never written costs nothing, so the guess is generous.
      std::size_t perSong = (out.size() - songsStart) / i * 5 / 4 + 16;
      reserveLarge(out, out.size() + 2 * perSong * (snap.Songs.size() - i) + perSong * i +
                            256 * snap.Folders.size() + 512 * snap.Albums.size() + 4096);
    }
    if (i) out += ',';
    std::size_t at = out.size();
    appendSong(out, *snap.Songs[i]);
    written.try_emplace(snap.Songs[i].get(), at, out.size() - at);
  }
  out += ']';
  // The albums repeat the songs; should the guess have fallen short, this is
  // the last chance to grow the text in one step.
  const std::size_t songsBytes = out.size() - songsStart;
  reserveLarge(
      out, out.size() + songsBytes + 256 * snap.Folders.size() + 512 * snap.Albums.size() + 4096);

  out += R"(,"folders":[)";
  for (std::size_t i = 0; i < snap.Folders.size(); ++i) {
    if (i) out += ',';
    appendFolder(out, snap.Folders[i]);
  }
  out += ']';

  out += R"(,"albums":[)";
  for (std::size_t i = 0; i < snap.Albums.size(); ++i) {
    if (i) out += ',';
    appendAlbum(out, snap.Albums[i], true, &written);
  }
  out += ']';

  out += R"(,"scannedAt":)";
  json::appendString(out, formatUTC(snap.ScannedAt));
  out += '}';
}

}  // namespace

void writeSong(json::Writer& w, const Song& song) {
  appendSong(w.rawValue(), song);
}

void writeAlbum(json::Writer& w, const Album& album, bool withSongs) {
  appendAlbum(w.rawValue(), album, withSongs, nullptr);
}

void writeFolder(json::Writer& w, const Folder& folder) {
  appendFolder(w.rawValue(), folder);
}

void writePlaylist(json::Writer& w, const Playlist& playlist) {
  appendPlaylist(w.rawValue(), playlist);
}

void writeSnapshot(json::Writer& w, const Snapshot& snapshot) {
  std::string out;
  appendSnapshot(out, snapshot);
  w.raw(out);
}

void writeStatus(json::Writer& w, const Status& st) {
  w.beginObject();
  w.member("scanning", st.Scanning);
  w.member("visited", st.Visited);
  w.member("updated", st.Updated);
  w.member("errors", st.Errors);
  optString(w, "lastError", st.LastError);
  time(w, "started", st.Started);
  w.member("skipped", st.Skipped);
  if (st.SkippedFolders && !st.SkippedFolders->empty()) {
    w.key("skippedFolders").beginArray();
    for (const auto& f : *st.SkippedFolders) w.value(f);
    w.endArray();
  }
  w.endObject();
}

std::string catalogJSON(const Snapshot& snapshot) {
  std::string out;
  appendSnapshot(out, snapshot);
  return out;
}

}  // namespace zz::library
