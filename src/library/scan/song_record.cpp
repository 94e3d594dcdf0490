/*
 * Decides whether a previous song record still fits its file, and builds a new record from a probe
 * result, filling an empty title, album or artist from the path or a fixed text. The caller tests
 * unchanged first and probes only when it fails. For a new record, songFromProbe is followed by
 * setCover. For a kept record, coverCurrent tells whether setCover would change anything.
 */
#include "library/scan/song_record.h"

#include "library/catalog/id.h"
#include "library/scan/content_type.h"
#include "library/scan/scan_names.h"
#include "util/utf8.h"

namespace zz::library {
namespace {

// Returns the text after the last slash, for example "a/b/c.flac" gives "c.flac"; a path without a
// slash is returned whole.
std::string_view baseName(std::string_view path) {
  return path.substr(path.rfind('/') + 1);  // npos + 1 == 0
}

Text coverArtFor(const Song& song, std::string_view coverPath) {
  // Cover art is the song's own ID whenever the folder has a cover file or the file embeds one;
  // otherwise it is empty.
  return !coverPath.empty() || song.EmbeddedCover ? song.ID : Text();
}

}  // namespace

bool unchanged(const Song& previous, const fs::FileInfo& info) {
  // Any one mismatch here sends the file back to the probe, so raising kMetadataVersion reprobes
  // every file on the next pass.
  return previous.Modified == info.modifiedNanos && previous.Size == info.size &&
         !(previous.Suffix == "m4a" && previous.Codec.empty()) &&
         previous.MetadataVersion >= kMetadataVersion;
}

Song songFromProbe(std::string_view path, const Metadata& md, const fs::FileInfo& info) {
  Song s;
  s.MetadataVersion = kMetadataVersion;
  s.ID = ID("s", path);
  s.Path = std::string(path);
  s.Title = md.Title;
  s.Artist = md.Artist;
  s.Album = md.Album;
  s.Genre = md.Genre;
  s.Year = md.Year;
  s.OriginalYear = md.OriginalYear;
  s.Track = md.Track;
  s.Disc = md.Disc;
  s.Duration = md.Duration;
  s.BitDepth = md.BitDepth;
  s.SampleRate = md.SampleRate;
  s.BitRate = md.BitRate;
  s.EmbeddedCover = md.Cover;
  s.Size = info.size;
  s.Modified = info.modifiedNanos;

  std::string_view name = baseName(path);
  std::string_view ext = extensionOf(name);
  // Drops the extension's first character and lower-cases the rest, so "Song.FLAC" gives "flac";
  // no extension gives "".
  s.Suffix = utf8::toLower(ext.substr(ext.empty() ? 0 : 1));
  // The title falls back to the file name without its extension, so "01 Intro.mp3" gives "01
  // Intro".
  if (s.Title.empty()) s.Title = std::string(name.substr(0, name.size() - ext.size()));
  std::string_view dir = folderOf(path);
  // The album falls back to the name of the folder that holds the file.
  if (s.Album.empty()) s.Album = std::string(baseName(dir));
  if (s.Artist.empty()) s.Artist = std::string(kUnknownArtist);
  // The album key joins the folder with the album name, so one album name in two folders makes two
  // albums.
  std::string albumKey(dir);
  albumKey += '/';
  albumKey += s.Album;
  s.AlbumID = ID("a", albumKey);
  s.ContentType = std::string(contentTypeOf(s.Suffix));
  s.Codec = md.Codec;
  if (s.Codec == "alac") s.StreamFormat = "flac";
  return s;
}

void setCover(Song& song, std::string_view coverPath) {
  song.CoverPath = std::string(coverPath);
  song.CoverArt = coverArtFor(song, coverPath);
}

bool coverCurrent(const Song& song, std::string_view coverPath) {
  // Asked for every unchanged file of every pass: compares without making
  // the expected text.
  if (song.CoverPath != coverPath) return false;
  // Uses the same rule as coverArtFor, tested on the stored fields.
  return !coverPath.empty() || song.EmbeddedCover ? song.CoverArt == song.ID
                                                  : song.CoverArt.empty();
}

}  // namespace zz::library
