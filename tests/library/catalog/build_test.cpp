/*
 * Checks build(), which orders a Snapshot's songs, indexes them by ID, derives albums from folder
 * and album name and recomputes playlist totals. It also checks buildNavigation(), which fills
 * MusicFolders from Folders. Each test makes songs from a SongSpec through makeSong, which gives
 * them the same IDs the build derives, then runs the builder on the snapshot and compares the
 * result. Albums stored before the build are discarded, and songs the build must change are copied
 * rather than edited in place.
 */
#include "library/catalog/build.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "library/catalog/id.h"
#include "library/catalog/navigation.h"

namespace zz::library {
namespace {

using ::testing::ElementsAre;

// Defaults put every song in album A by artist X with zero numbers, so each test sets only the
// fields that matter.
struct SongSpec {
  std::string path;
  std::string album = "A";
  std::string artist = "X";
  std::int64_t year = 0, disc = 0, track = 0, modified = 0, duration = 0;
  std::string genre = "", cover = "";
};

std::shared_ptr<Song> makeSong(const SongSpec& spec) {
  auto s = std::make_shared<Song>();
  s->Path = spec.path;
  s->ID = ID("s", spec.path);
  s->Title = spec.path;
  s->Album = spec.album;
  s->Artist = spec.artist;
  // The album ID joins the song's folder and album name: f/1.mp3 in album A gives ID("a", "f/A"),
  // so equal names in different folders are different albums.
  s->AlbumID = ID("a", std::string(folderOf(spec.path)) + "/" + spec.album);
  s->Year = spec.year;
  s->Disc = spec.disc;
  s->Track = spec.track;
  s->Modified = spec.modified;
  s->Duration = spec.duration;
  s->Genre = spec.genre;
  s->CoverArt = spec.cover;
  return s;
}

Snapshot generation(std::initializer_list<SongSpec> specs) {
  Snapshot snap;
  for (const auto& spec : specs) snap.Songs.push_back(makeSong(spec));
  return snap;
}

std::vector<std::string> paths(const std::vector<SongPtr>& songs) {
  std::vector<std::string> out;
  for (const auto& s : songs) out.push_back(s->Path.str());
  return out;
}

std::vector<std::string> folderPaths(const std::vector<Folder>& folders) {
  std::vector<std::string> out;
  for (const auto& f : folders) out.push_back(f.Path);
  return out;
}

// Builds a Folder whose ID comes from d and the path, whose name is the text after the last slash
// or the whole path, and whose parent is folderOf(path); . gets an empty parent.
Folder folder(const std::string& path) {
  auto slash = path.rfind('/');
  return Folder{ID("d", path), path, slash == std::string::npos ? path : path.substr(slash + 1),
                path == "." ? "" : std::string(folderOf(path))};
}

// Byte order puts upper case first: B (0x42) before a (0x61) before b. ByID must hold the same
// pointers, and absent playlists become an empty list.
TEST(Build, SortsSongsByPathBytesAndFillsByID) {
  auto snap = generation({{.path = "b/x.mp3"}, {.path = "B/x.mp3"}, {.path = "a.mp3"}});
  build(snap);
  EXPECT_THAT(paths(snap.Songs), ElementsAre("B/x.mp3", "a.mp3", "b/x.mp3"));
  ASSERT_EQ(snap.ByID.size(), 3u);
  for (const auto& s : snap.Songs) EXPECT_EQ(snap.ByID.find(s->ID), s);  // shared, not copied
  ASSERT_TRUE(snap.Playlists);
  EXPECT_TRUE(snap.Playlists->empty());
}

// In path order the songs are f/1, f/2, f/3. The year comes from f/1 even though it is 0. Genre
// and cover come from f/2, the first that has them, so Jazz from f/3 is skipped, and the differing
// artist of f/3 makes the album artist kVariousArtists.
TEST(Build, AlbumTakesItsFieldsFromItsSongsInPathOrder) {
  auto snap = generation({
      {.path = "f/3.mp3", .artist = "Y", .year = 1999, .modified = 30, .genre = "Jazz"},
      {.path = "f/1.mp3", .year = 0, .modified = 50},
      {.path = "f/2.mp3", .year = 2001, .modified = 10, .genre = "Rock", .cover = "s-2"},
  });
  build(snap);
  ASSERT_EQ(snap.Albums.size(), 1u);
  const Album& a = snap.Albums[0];
  EXPECT_EQ(a.ID, ID("a", "f/A"));
  EXPECT_EQ(a.Name, "A");
  EXPECT_EQ(a.Artist, kVariousArtists);
  EXPECT_EQ(a.Year, 0);  // from the first song, even without a year
  EXPECT_EQ(a.Genre, "Rock");
  EXPECT_EQ(a.CoverArt, "s-2");
  EXPECT_EQ(a.Modified, 50);
  EXPECT_EQ(a.SongCount, 3);
  EXPECT_EQ(a.Songs[0], snap.Songs[0]);
}

// The album artist stays the various-artists text even though f/4 returns to X.
TEST(Build, VariousArtistsStaysOnceSet) {
  auto snap = generation({{.path = "f/1.mp3", .artist = "X"},
                          {.path = "f/2.mp3", .artist = "X"},
                          {.path = "f/3.mp3", .artist = "Y"},
                          {.path = "f/4.mp3", .artist = "X"}});
  build(snap);
  ASSERT_EQ(snap.Albums.size(), 1u);
  EXPECT_EQ(snap.Albums[0].Artist, "Разные исполнители");

  auto same = generation({{.path = "f/1.mp3", .artist = "X"}, {.path = "f/2.mp3", .artist = "X"}});
  build(same);
  EXPECT_EQ(same.Albums[0].Artist, "X");
}

TEST(Build, OneAlbumPerFolderAndName) {
  auto snap = generation(
      {{.path = "A/CD1/1.mp3"}, {.path = "A/CD2/1.mp3"}, {.path = "A/CD2/2.mp3", .album = "B"}});
  build(snap);
  // Two folders with album A, plus album B in A/CD2, give three albums.
  ASSERT_EQ(snap.Albums.size(), 3u);
  EXPECT_NE(snap.Albums[0].ID, snap.Albums[1].ID);
  EXPECT_EQ(snap.Albums[0].SongCount + snap.Albums[1].SongCount + snap.Albums[2].SongCount, 3);
}

// Songs without disc or track, both 0, come first. Equal pairs, such as y and z or b and d at disc
// 1 track 2, keep their path order.
TEST(Build, AlbumSongsByDiscThenTrackKeepingPathOrderForTies) {
  auto snap = generation({
      {.path = "f/a.mp3", .disc = 2, .track = 1},
      {.path = "f/b.mp3", .disc = 1, .track = 2},
      {.path = "f/c.mp3", .disc = 1, .track = 1},
      {.path = "f/z.mp3"},
      {.path = "f/y.mp3"},
      {.path = "f/d.mp3", .disc = 1, .track = 2},
  });
  build(snap);
  ASSERT_EQ(snap.Albums.size(), 1u);
  EXPECT_THAT(paths(snap.Albums[0].Songs),
              ElementsAre("f/y.mp3", "f/z.mp3", "f/c.mp3", "f/b.mp3", "f/d.mp3", "f/a.mp3"));
}

// Names compare lower-cased, Cyrillic included; A and a tie and fall back to ID order.
TEST(Build, AlbumsByLowerCasedNameThenID) {
  auto snap = generation({{.path = "1/x.mp3", .album = "b"},
                          {.path = "2/x.mp3", .album = "A"},
                          {.path = "3/x.mp3", .album = "a"},
                          {.path = "4/x.mp3", .album = "Щ"},
                          {.path = "5/x.mp3", .album = "ж"}});
  build(snap);
  std::vector<std::string> names;
  for (const auto& a : snap.Albums) names.push_back(a.Name);
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(names[2], "b");
  EXPECT_EQ(names[3], "ж");  // lower-cased Щ is щ, after ж
  EXPECT_EQ(names[4], "Щ");
  EXPECT_LT(snap.Albums[0].ID, snap.Albums[1].ID);
  EXPECT_EQ(std::set<std::string>({names[0], names[1]}), std::set<std::string>({"A", "a"}));
}

// The stored album has no songs behind it and is dropped in favour of the one derived from
// f/1.mp3.
TEST(Build, StoredAlbumsAreReplacedByDerivedOnes) {
  auto snap = generation({{.path = "f/1.mp3"}});
  Album stale;
  stale.ID = "a-stale";
  stale.Name = "Gone";
  stale.SongCount = 9;
  snap.Albums.edit() = {stale};
  build(snap);
  ASSERT_EQ(snap.Albums.size(), 1u);
  EXPECT_EQ(snap.Albums[0].ID, ID("a", "f/A"));
  EXPECT_EQ(snap.Albums[0].SongCount, 1);
}

TEST(Build, RepairedAlbumNameJoinsTheRepairedAlbum) {
  // "Привет" stored in Windows-1251 and read as Latin-1.
  auto snap = generation({{.path = "f/1.mp3",
                           .album = "\xc3\x8f\xc3\xb0\xc3\xa8\xc3\xa2\xc3\xa5"
                                    "\xc3\xb2"},
                          {.path = "f/2.mp3", .album = "Привет"}});
  // The repaired name equals the second song's, so both land in one album whose ID uses the
  // repaired name.
  build(snap);
  ASSERT_EQ(snap.Albums.size(), 1u);
  EXPECT_EQ(snap.Albums[0].Name, "Привет");
  EXPECT_EQ(snap.Albums[0].ID, ID("a", "f/Привет"));
  EXPECT_EQ(snap.Albums[0].SongCount, 2);
}

// build gives next a new Song with the repaired album, while the object old points to keeps its
// original text.
TEST(Build, SongsSharedWithAnotherGenerationAreNotChangedInPlace) {
  auto broken = makeSong({.path = "f/1.mp3", .album = "\xc3\x8f\xc3\xb0\xc3\xa8"});
  SongPtr old = broken;  // the previous generation still holds it
  Snapshot next;
  next.Songs = {old};
  build(next);
  EXPECT_EQ(old->Album, "\xc3\x8f\xc3\xb0\xc3\xa8");
  EXPECT_EQ(next.Songs[0]->Album, "При");
  EXPECT_NE(next.Songs[0], old);
}

// s-gone matches no song and is skipped, while the repeat of f/1 counts again: three songs, 10 + 5
// + 10 = 25 seconds, and the cover of f/2, the first entry with one.
TEST(Build, PlaylistTotalsAreRecomputed) {
  auto snap = generation({{.path = "f/1.mp3", .duration = 10, .cover = ""},
                          {.path = "f/2.mp3", .duration = 5, .cover = "c2"}});
  Playlist p;
  p.Path = "Lists/p.m3u";
  p.SongIDs = {ID("s", "f/1.mp3"), "s-gone", ID("s", "f/2.mp3"), ID("s", "f/1.mp3")};
  p.SongCount = 99;
  snap.Playlists = std::vector<Playlist>{p};
  build(snap);
  const auto& got = (*snap.Playlists)[0];
  EXPECT_EQ(got.SongCount, 3);
  EXPECT_EQ(got.Duration, 25);
  EXPECT_EQ(got.CoverArt, "c2");
}

// A folder stays when it or a folder beneath it holds a song or playlist. Lists and Lists/Only
// stay through the playlist, Rock and Rock/Live through the song, and . is kept too; Empty,
// Empty/Sub and Rock/Nothing go, while Folders keeps all eight.
TEST(Navigation, KeepsFoldersWithSongsOrPlaylistsAtSomeDepth) {
  Snapshot snap;
  snap.Songs.push_back(makeSong({.path = "Rock/Live/1.mp3"}));
  Playlist p;
  p.Path = "Lists/Only/p.m3u";
  snap.Playlists = std::vector<Playlist>{p};
  for (const char* p :
       {".", "Empty", "Empty/Sub", "Lists", "Lists/Only", "Rock", "Rock/Live", "Rock/Nothing"})
    snap.Folders.push_back(folder(p));
  buildNavigation(snap);
  EXPECT_THAT(folderPaths(snap.MusicFolders),
              ElementsAre(".", "Lists", "Lists/Only", "Rock", "Rock/Live"));
  EXPECT_EQ(snap.Folders.size(), 8u);
}

// With folders but no songs, . alone stays; with no folders at all the list is empty.
TEST(Navigation, WithoutSongsOnlyTheMusicDirectoryRemains) {
  Snapshot snap;
  snap.Folders = {folder("."), folder("a"), folder("a/b")};
  buildNavigation(snap);
  EXPECT_THAT(folderPaths(snap.MusicFolders), ElementsAre("."));

  Snapshot nothing;
  buildNavigation(nothing);
  EXPECT_TRUE(nothing.MusicFolders.empty());
}

}  // namespace
}  // namespace zz::library
