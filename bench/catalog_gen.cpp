/*
 * Builds a synthetic catalog from one seeded generator, so the same shape and seed always give the
 * same songs, folders and playlists. generateCatalog walks the albums in order, starting a new
 * artist folder every sixth album and spreading the remaining song count over the albums still to
 * come. It then appends the singles folder through addSingles and finally draws playlists from the
 * finished song list. Every random choice goes through the one Words instance, so the order of
 * calls to below() fixes the output: adding, removing or reordering a draw changes everything
 * generated after it. Song, folder and album IDs are derived from generated paths and names.
 */
#include "catalog_gen.h"

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "library/catalog/id.h"

namespace zz::bench {
namespace {

using library::Folder;
using library::Playlist;
using library::Song;

// Each entry starts with a lower-case letter that word() upper-cases; word() indexes these with
// below(24), so the length must stay 24.
constexpr std::array<std::string_view, 24> kLatin = {
    "ka", "ro", "mi",  "sen", "tor", "la",  "vin", "der", "as",  "mo", "lit",  "ber",
    "no", "ve", "gar", "sil", "tu",  "ran", "el",  "fo",  "dis", "ma", "quin", "ho"};
constexpr std::array<std::string_view, 24> kCyrillic = {
    "ка", "ро", "ми",  "сен", "тор", "ла",  "вин", "дер", "ас",  "мо", "лит", "бер",
    "но", "ве", "гар", "сил", "ту",  "ран", "ель", "фо",  "дис", "ма", "жук", "хо"};
// Drawn with below(8) here and in addSingles, so the count must stay 8.
constexpr std::array<std::string_view, 8> kGenres = {
    "Rock", "Рок", "Jazz", "Электроника", "Pop; Rock", "Classical", "Шансон", "Folk"};

// bitRate is in kbit/s: setAudio turns it into bytes per second by multiplying by 125.
struct Format {
  std::string_view suffix, contentType, codec;
  std::int64_t bitDepth, sampleRate, bitRate;
};
// Entry 1, the mp3 format, is the one addSingles gives every single.
constexpr std::array<Format, 4> kFormats = {{
    {"flac", "audio/flac", "flac", 16, 44100, 900},
    {"mp3", "audio/mpeg", "mp3", 0, 44100, 320},
    {"flac", "audio/flac", "flac", 24, 96000, 2800},
    {"m4a", "audio/mp4", "alac", 16, 44100, 1000},
}};

class Words {
 public:
  explicit Words(std::uint64_t seed) : rng_(seed) {}

  // Uniform over 0..n-1; n must be at least 1, which is why addSingles checks for an empty artist
  // list before drawing an index.
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string word(bool cyrillic) {
    std::string w;
    // Two to four syllables.
    int syllables = 2 + below(3);
    for (int i = 0; i < syllables; ++i) w += cyrillic ? kCyrillic[below(24)] : kLatin[below(24)];
    if (cyrillic) {
      // Upper-case the first letter: the syllables all start with a two-byte
      // letter of U+0430..U+044F.
      unsigned char b0 = static_cast<unsigned char>(w[0]), b1 = static_cast<unsigned char>(w[1]);
      // Decodes the two-byte letter and moves it from U+0430..U+044F down by 0x20 to its capital;
      // e.g. "к" D0 BA gives 0x43A, minus 0x20 gives 0x41A, re-encoded as D0 9A "К", while "р" D1
      // 80 becomes D0 A0, so both bytes are rewritten.
      int cp = ((b0 & 0x1f) << 6 | (b1 & 0x3f)) - 0x20;
      w[0] = static_cast<char>(0xc0 | (cp >> 6));
      w[1] = static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      // The Latin syllables start with a lower-case ASCII letter, and subtracting 32 gives its
      // capital.
      w[0] = static_cast<char>(w[0] - 32);
    }
    return w;
  }

  std::string phrase(bool cyrillic, int words) {
    std::string p = word(cyrillic);
    for (int i = 1; i < words; ++i) {
      p += ' ';
      p += word(cyrillic);
    }
    return p;
  }

 private:
  std::mt19937_64 rng_;
};

// The ID depends only on the path, so one path always gets the same folder ID.
Folder folder(const std::string& path, const std::string& name, const std::string& parent) {
  return Folder{library::ID("d", path), path, name, parent};
}

// Track 7 gives "07" and track 12 gives "12".
std::string twoDigits(int n) {
  return n < 10 ? "0" + std::to_string(n) : std::to_string(n);
}

// Duration, format fields, size and modification time, in a fixed order of
// draws so that the same seed keeps giving the same catalog.
void setAudio(Song& s, const Format& fmt, Words& words) {
  // Between 120 and 419 seconds.
  s.Duration = 120 + words.below(300);
  s.Suffix = std::string(fmt.suffix);
  s.ContentType = std::string(fmt.contentType);
  s.Codec = std::string(fmt.codec);
  // Only ALAC sets a stream format; the other formats leave the field as it is.
  if (s.Codec == "alac") s.StreamFormat = "flac";
  s.BitDepth = fmt.bitDepth;
  s.SampleRate = fmt.sampleRate;
  s.BitRate = fmt.bitRate;
  // E.g. 200 s of FLAC at 900 kbit/s is 200 × 900 × 125 = 22,500,000 bytes, plus up to 4095.
  s.Size = s.Duration * fmt.bitRate * 125 + words.below(4096);
  s.Modified = 1500000000'000000000 + static_cast<std::int64_t>(words.below(1 << 30)) * 100;
}

// One flat folder of singles by artists of the collection, all tagged with
// the folder's name as their album: what a folder of loose downloads looks
// like. Its songs are four-digit numbered so that they sort in order.
void addSingles(library::Snapshot& snap, const CatalogShape& shape,
                const std::vector<std::string>& artists, Words& words) {
  // The folder's name doubles as its path and as the album name of every song in it; it sits under
  // the root ".".
  const std::string dir(kSinglesFolder);
  snap.Folders.push_back(folder(dir, dir, "."));
  // Formed as dir + "/" + album name, like the album IDs of generateCatalog.
  const std::string albumID = library::ID("a", dir + "/" + dir);
  for (int t = 1; t <= shape.bigFolder; ++t) {
    auto s = std::make_shared<Song>();
    // The script is chosen per song, so Latin and Cyrillic titles mix in this folder.
    const bool cyrillic = words.below(2) == 0;
    s->MetadataVersion = library::kMetadataVersion;
    s->Title = words.phrase(cyrillic, 1 + words.below(4));
    std::string number = std::to_string(t);
    // Pads to four digits: 7 becomes "0007"; from 10000 on the number is left as it is.
    number.insert(0, 4 - std::min<std::size_t>(4, number.size()), '0');
    s->Path = dir + "/" + number + " " + s->Title + ".mp3";
    s->ID = library::ID("s", s->Path);
    // With no artists, e.g. when every song went to this folder, a random two-word name is drawn
    // instead, which also keeps below() from being called with 0.
    s->Artist = artists.empty() ? words.phrase(cyrillic, 2)
                                : artists[words.below(static_cast<int>(artists.size()))];
    s->Album = dir;
    s->AlbumID = albumID;
    s->Genre = std::string(kGenres[words.below(8)]);
    s->Year = 1965 + words.below(58);
    setAudio(*s, kFormats[1], words);
    if (words.below(3) == 0) {
      s->EmbeddedCover = true;
      s->CoverArt = s->ID;
    }
    snap.Songs.push_back(std::move(s));
  }
}

}  // namespace

library::Snapshot generateCatalog(const CatalogShape& shape) {
  Words words(shape.seed);
  library::Snapshot snap;
  // The root folder: path and name ".", no parent.
  snap.Folders.push_back(Folder{library::ID("d", "."), ".", ".", ""});
  snap.Songs.reserve(shape.songs);

  const int albumsPerArtist = 6;
  // The folder of singles is one album of its own and takes its songs out of
  // the total.
  const bool singles = shape.bigFolder > 0;
  // The singles folder counts as one of shape.albums.
  const int albumCount = singles ? shape.albums - 1 : shape.albums;
  // E.g. 100000 songs with a big folder of 3000 leaves 97000 for the ordinary albums.
  int songsLeft = singles ? std::max(0, shape.songs - shape.bigFolder) : shape.songs;
  std::string artist;
  std::vector<std::string> artists;
  // Stops early once the songs run out, so a catalog can hold fewer albums than asked for.
  for (int a = 0; a < albumCount && songsLeft > 0; ++a) {
    // The script alternates per artist: artists 0, 2, 4 … get Cyrillic names and tags.
    const bool cyrillic = (a / albumsPerArtist) % 2 == 0;
    if (a % albumsPerArtist == 0) {
      artist = words.phrase(cyrillic, 1 + words.below(2));
      // Artist names are unique by construction.
      artist += " " + std::to_string(a / albumsPerArtist);
      snap.Folders.push_back(folder(artist, artist, "."));
      artists.push_back(artist);
    }
    const int year = 1965 + words.below(58);
    const std::string albumName = words.phrase(cyrillic, 1 + words.below(3));
    const std::string albumFolder = albumName + " (" + std::to_string(year) + ")";
    const std::string dir = artist + "/" + albumFolder;
    snap.Folders.push_back(folder(dir, albumFolder, artist));
    // About 80% of albums get a cover file and about 70% a genre; the genre index is drawn only
    // when the first draw is below 7.
    const bool cover = words.below(10) < 8;
    const std::string genre = words.below(10) < 7 ? std::string(kGenres[words.below(8)]) : "";
    const Format& fmt = kFormats[words.below(4)];

    const int albumsLeft = albumCount - a;
    // Each album but the last takes its share of what is left, give or take one; e.g. 97000 songs
    // over 7999 albums gives 12 ± 1, and the last album takes whatever remains.
    const int count = a + 1 == albumCount ? songsLeft : songsLeft / albumsLeft + words.below(3) - 1;
    for (int t = 1; t <= count && songsLeft > 0; ++t, --songsLeft) {
      auto s = std::make_shared<Song>();
      s->MetadataVersion = library::kMetadataVersion;
      s->Title = words.phrase(cyrillic, 1 + words.below(4));
      s->Path = dir + "/" + twoDigits(t) + " " + s->Title + "." + std::string(fmt.suffix);
      s->ID = library::ID("s", s->Path);
      // Some compilations have a guest artist on a few songs.
      s->Artist = words.below(20) == 0 ? words.phrase(!cyrillic, 2) : artist;
      s->Album = albumName;
      s->Genre = genre;
      s->AlbumID = library::ID("a", dir + "/" + albumName);
      s->Year = year;
      // About a quarter of songs get an original year up to nine years before the album's year.
      if (words.below(4) == 0) s->OriginalYear = year - words.below(10);
      s->Track = t;
      // Albums of more than 16 tracks are split in two discs: with 20 tracks, tracks 1–10 are disc
      // 1 and 11–20 disc 2; shorter albums get disc 0.
      s->Disc = count > 16 ? 1 + (t > count / 2) : 0;
      setAudio(*s, fmt, words);
      // A cover file takes precedence; without one, about a third of songs get an embedded cover.
      if (cover) {
        s->CoverPath = dir + "/cover.jpg";
        s->CoverArt = s->ID;
      } else if (words.below(3) == 0) {
        s->EmbeddedCover = true;
        s->CoverArt = s->ID;
      }
      snap.Songs.push_back(std::move(s));
    }
  }

  // Runs after the albums, so the singles can credit their artists and their draws come after all
  // album draws.
  if (singles) addSingles(snap, shape, artists, words);

  std::vector<Playlist> lists;
  if (shape.playlists > 0) snap.Folders.push_back(folder("Playlists", "Playlists", "."));
  for (int p = 0; p < shape.playlists; ++p) {
    Playlist list;
    // Even-numbered playlists get Cyrillic names, odd ones Latin.
    list.Name = words.phrase(p % 2 == 0, 2);
    list.Path = "Playlists/" + list.Name + ".m3u8";
    list.ID = library::ID("p", list.Path);
    // Songs are picked at random and may repeat; with no songs the list stays empty.
    for (int i = 0; i < shape.playlistLength && !snap.Songs.empty(); ++i)
      list.SongIDs.push_back(
          snap.Songs[words.below(static_cast<int>(snap.Songs.size()))]->ID.str());
    list.MissingCount = words.below(3);
    // Each playlist's time is one nanosecond apart from the previous playlist's.
    list.Created = list.Changed = Time::fromUnixNanos(1600000000'000000000 + p);
    lists.push_back(std::move(list));
  }
  snap.Playlists = std::move(lists);
  snap.ScannedAt = Time::fromUnixNanos(1700000000'123456789);
  return snap;
}

}  // namespace zz::bench
