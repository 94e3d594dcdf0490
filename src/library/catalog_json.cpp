#include "library/catalog_json.h"

namespace zz::library {
namespace {

void time(json::Writer& w, std::string_view key, const Time& t) {
  w.member(key, formatUTC(t));
}

void optString(json::Writer& w, std::string_view key, const std::string& s) {
  if (!s.empty()) w.member(key, s);
}

void optInt(json::Writer& w, std::string_view key, std::int64_t n) {
  if (n != 0) w.member(key, n);
}

}  // namespace

void writeSong(json::Writer& w, const Song& s) {
  w.beginObject();
  optInt(w, "originalYear", s.OriginalYear);
  optInt(w, "metadataVersion", s.MetadataVersion);
  optString(w, "zerezOdizeCodec", s.Codec);
  optString(w, "zerezOdizeStreamFormat", s.StreamFormat);
  w.member("id", s.ID);
  w.member("path", s.Path);
  w.member("title", s.Title);
  w.member("artist", s.Artist);
  w.member("album", s.Album);
  optString(w, "genre", s.Genre);
  w.member("albumId", s.AlbumID);
  optString(w, "coverArt", s.CoverArt);
  optInt(w, "year", s.Year);
  optInt(w, "track", s.Track);
  optInt(w, "discNumber", s.Disc);
  w.member("duration", s.Duration);
  w.member("suffix", s.Suffix);
  w.member("contentType", s.ContentType);
  optInt(w, "bitDepth", s.BitDepth);
  optInt(w, "samplingRate", s.SampleRate);
  optInt(w, "bitRate", s.BitRate);
  w.member("size", s.Size);
  w.member("modified", s.Modified);
  optString(w, "coverPath", s.CoverPath);
  if (s.EmbeddedCover) w.member("embeddedCover", true);
  w.endObject();
}

void writeAlbum(json::Writer& w, const Album& a, bool withSongs) {
  w.beginObject();
  w.member("id", a.ID);
  w.member("name", a.Name);
  w.member("artist", a.Artist);
  optInt(w, "year", a.Year);
  optString(w, "genre", a.Genre);
  optString(w, "coverArt", a.CoverArt);
  w.member("songCount", a.SongCount);
  if (withSongs && !a.Songs.empty()) {
    w.key("song").beginArray();
    for (const auto& s : a.Songs) writeSong(w, *s);
    w.endArray();
  }
  w.member("modified", a.Modified);
  w.endObject();
}

void writeFolder(json::Writer& w, const Folder& f) {
  w.beginObject();
  w.member("id", f.ID);
  w.member("path", f.Path);
  w.member("name", f.Name);
  w.member("parent", f.Parent);
  w.endObject();
}

void writePlaylist(json::Writer& w, const Playlist& p) {
  w.beginObject();
  w.member("id", p.ID);
  w.member("name", p.Name);
  w.member("zerezOdizePath", p.Path);
  if (!p.SongIDs.empty()) {
    w.key("songIds").beginArray();
    for (const auto& id : p.SongIDs) w.value(id);
    w.endArray();
  }
  w.member("songCount", p.SongCount);
  w.member("duration", p.Duration);
  w.member("missingCount", p.MissingCount);
  optString(w, "coverArt", p.CoverArt);
  optString(w, "readError", p.Error);
  time(w, "created", p.Created);
  time(w, "changed", p.Changed);
  w.endObject();
}

void writeSnapshot(json::Writer& w, const Snapshot& snap) {
  w.beginObject();
  w.key("playlists");
  if (snap.Playlists) {
    w.beginArray();
    for (const auto& p : *snap.Playlists) writePlaylist(w, p);
    w.endArray();
  } else {
    w.null();
  }
  w.key("songs").beginArray();
  for (const auto& s : snap.Songs) writeSong(w, *s);
  w.endArray();
  w.key("folders").beginArray();
  for (const auto& f : snap.Folders) writeFolder(w, f);
  w.endArray();
  w.key("albums").beginArray();
  for (const auto& a : snap.Albums) writeAlbum(w, a);
  w.endArray();
  time(w, "scannedAt", snap.ScannedAt);
  w.endObject();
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
  json::Writer w;
  writeSnapshot(w, snapshot);
  return w.take();
}

}  // namespace zz::library
