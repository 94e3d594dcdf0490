/*
 * Checks the JSON writers for songs, albums, playlists, folders, scan status and whole snapshots,
 * and readCatalog, which parses that text back into a Snapshot. Writer tests compare exact
 * strings, so key order, which empty values are omitted, escaping and time format are all fixed.
 * Reader tests cover a write–read–write round trip, lenient key matching and the inputs that must
 * be refused.
 */
#include "library/catalog/catalog_json.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "library/catalog/catalog_read.h"

namespace zz::library {
namespace {

// Writes one song through a fresh json::Writer and returns the text it built.
std::string songJSON(const Song& s) {
  json::Writer w;
  writeSong(w, s);
  return w.take();
}

// Every field is set to a non-empty value so each optional key appears in the output.
Song fullSong() {
  Song s;
  s.OriginalYear = 1969;
  s.MetadataVersion = 2;
  s.Codec = "alac";
  s.StreamFormat = "flac";
  s.ID = "s-1";
  s.Path = "Rock/01.m4a";
  s.Title = "Come <Together>";
  s.Artist = "Кино";
  s.Album = "Abbey";
  s.Genre = "Rock; Pop";
  s.AlbumID = "a-1";
  s.CoverArt = "s-1";
  s.Year = 1970;
  s.Track = 1;
  s.Disc = 2;
  s.Duration = 259;
  s.Suffix = "m4a";
  s.ContentType = "audio/mp4";
  s.BitDepth = 16;
  s.SampleRate = 44100;
  s.BitRate = 1011;
  s.Size = 1234567;
  s.Modified = 1700000000123456789;
  s.CoverPath = "Rock/cover.jpg";
  s.EmbeddedCover = true;
  return s;
}

TEST(CatalogJSON, SongKeysInFieldOrder) {
  EXPECT_EQ(songJSON(fullSong()),
            R"({"originalYear":1969,"metadataVersion":2,"zerezOdizeCodec":"alac",)"
            R"("zerezOdizeStreamFormat":"flac","id":"s-1","path":"Rock/01.m4a",)"
            R"("title":"Come \u003cTogether\u003e","artist":"Кино","album":"Abbey",)"
            R"("genre":"Rock; Pop","albumId":"a-1","coverArt":"s-1","year":1970,"track":1,)"
            R"("discNumber":2,"duration":259,"suffix":"m4a","contentType":"audio/mp4",)"
            R"("bitDepth":16,"samplingRate":44100,"bitRate":1011,"size":1234567,)"
            R"("modified":1700000000123456789,"coverPath":"Rock/cover.jpg","embeddedCover":true})");
}

TEST(CatalogJSON, EmptyValuesAreLeftOutOnlyWhereAllowed) {
  // With every field empty the optional song keys drop out, while id, path, title, artist, album,
  // albumId, duration, suffix, contentType, size and modified are always written.
  EXPECT_EQ(songJSON(Song{}),
            R"({"id":"","path":"","title":"","artist":"","album":"","albumId":"","duration":0,)"
            R"("suffix":"","contentType":"","size":0,"modified":0})");

  Album a;
  a.ID = "a-1";
  a.Name = "N";
  a.Artist = "X";
  a.SongCount = 0;
  json::Writer w;
  writeAlbum(w, a);
  // songCount and modified stay even at zero, while year, genre and coverArt are left out when
  // empty.
  EXPECT_EQ(w.take(), R"({"id":"a-1","name":"N","artist":"X","songCount":0,"modified":0})");

  Playlist p;
  p.ID = "p-1";
  p.Name = "Mix";
  p.Path = "Mix.m3u8";
  json::Writer pw;
  writePlaylist(pw, p);
  // Unset times print as 0001-01-01T00:00:00Z, and songIds, coverArt and readError are left out
  // when empty.
  EXPECT_EQ(
      pw.take(),
      R"({"id":"p-1","name":"Mix","zerezOdizePath":"Mix.m3u8","songCount":0,"duration":0,)"
      R"("missingCount":0,"created":"0001-01-01T00:00:00Z","changed":"0001-01-01T00:00:00Z"})");
}

TEST(CatalogJSON, AlbumWithAndWithoutSongs) {
  Album a;
  a.ID = "a-1";
  a.Name = "N";
  a.Artist = "X";
  a.Year = 2001;
  a.Genre = "G";
  a.CoverArt = "s-1";
  a.SongCount = 1;
  a.Modified = 5;
  Song s;
  s.ID = "s-1";
  a.Songs.push_back(std::make_shared<const Song>(s));
  json::Writer with, without;
  writeAlbum(with, a);
  // false leaves out the song array, which otherwise sits between songCount and modified.
  writeAlbum(without, a, false);
  EXPECT_EQ(with.take(), R"({"id":"a-1","name":"N","artist":"X","year":2001,"genre":"G",)"
                         R"("coverArt":"s-1","songCount":1,"song":[)" +
                             songJSON(s) + R"(],"modified":5})");
  EXPECT_EQ(without.take(), R"({"id":"a-1","name":"N","artist":"X","year":2001,"genre":"G",)"
                            R"("coverArt":"s-1","songCount":1,"modified":5})");
}

TEST(CatalogJSON, PlaylistFolderAndStatus) {
  Playlist p;
  p.ID = "p-1";
  p.Name = "best";
  p.Path = "Lists/best.m3u";
  p.SongIDs = {"s-1", "s-1"};
  p.SongCount = 2;
  p.Duration = 10;
  p.MissingCount = 1;
  p.CoverArt = "s-1";
  p.Error = "Плейлист больше 4 МБ";
  p.Created = Time{1700000000, 500000000};
  p.Changed = Time{1700000000, 0};
  json::Writer w;
  writePlaylist(w, p);
  // Half a second is written as .5, and whole seconds carry no fraction.
  EXPECT_EQ(w.take(), R"({"id":"p-1","name":"best","zerezOdizePath":"Lists/best.m3u",)"
                      R"("songIds":["s-1","s-1"],"songCount":2,"duration":10,"missingCount":1,)"
                      R"("coverArt":"s-1","readError":"Плейлист больше 4 МБ",)"
                      R"("created":"2023-11-14T22:13:20.5Z","changed":"2023-11-14T22:13:20Z"})");

  json::Writer fw;
  writeFolder(fw, Folder{"d-1", ".", ".", ""});
  EXPECT_EQ(fw.take(), R"({"id":"d-1","path":".","name":".","parent":""})");

  Status st;
  json::Writer sw;
  writeStatus(sw, st);
  // lastError and skippedFolders are omitted while empty; started with Time{0, 0} is the Unix
  // epoch.
  EXPECT_EQ(sw.take(), R"({"scanning":false,"visited":0,"updated":0,"errors":0,)"
                       R"("started":"0001-01-01T00:00:00Z","skipped":0})");
  st.Scanning = true;
  st.Visited = 3;
  st.Updated = 2;
  st.Errors = 1;
  st.LastError = "Сканирование прервано; сохранён предыдущий индекс";
  st.Started = Time{0, 0};
  st.Skipped = 2;
  st.SkippedFolders =
      std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"a", "b"});
  json::Writer sw2;
  writeStatus(sw2, st);
  EXPECT_EQ(sw2.take(), R"({"scanning":true,"visited":3,"updated":2,"errors":1,)"
                        R"("lastError":"Сканирование прервано; сохранён предыдущий индекс",)"
                        R"("started":"1970-01-01T00:00:00Z","skipped":2,)"
                        R"("skippedFolders":["a","b"]})");
}

TEST(CatalogJSON, EmptyGenerationHasNullPlaylistsAndEmptyLists) {
  // An absent playlist list is null and an empty one []; songs, folders and albums are always
  // arrays.
  EXPECT_EQ(catalogJSON(Snapshot{}), R"({"playlists":null,"songs":[],"folders":[],"albums":[],)"
                                     R"("scannedAt":"0001-01-01T00:00:00Z"})");
  Snapshot derived;
  derived.Playlists.emplace();
  EXPECT_EQ(catalogJSON(derived).substr(0, 16), R"({"playlists":[],)");
}

TEST(CatalogRead, RoundTripKeepsEveryStoredField) {
  Snapshot snap;
  snap.Songs.push_back(std::make_shared<const Song>(fullSong()));
  snap.Songs.push_back(std::make_shared<const Song>(Song{}));
  snap.Folders = {Folder{"d-1", ".", ".", ""}, Folder{"d-2", "Rock", "Rock", "."}};
  Album a;
  a.ID = "a-1";
  a.Name = "Abbey";
  a.SongCount = 1;
  a.Songs = {snap.Songs[0]};
  snap.Albums.edit() = {a};
  Playlist p;
  p.ID = "p-1";
  p.SongIDs = {"s-1"};
  p.Created = Time{1700000000, 1};
  snap.Playlists = std::vector<Playlist>{p};
  snap.ScannedAt = Time{1700000001, 999999999};

  // Written, read, then written again must give the same text.
  std::string text = catalogJSON(snap);
  Snapshot back;
  ASSERT_TRUE(readCatalog(text, back));
  ASSERT_EQ(back.Albums.size(), 1u);
  EXPECT_TRUE(back.Albums[0].Songs.empty());  // albums are derived again by the build
  // Albums come back without their song list, so it is restored by hand before the text is
  // compared.
  back.Albums.edit()[0].Songs = {back.Songs[0]};
  EXPECT_EQ(catalogJSON(back), text);
  ASSERT_TRUE(back.Playlists);
  EXPECT_EQ(back.ScannedAt, snap.ScannedAt);
  // 1700000000123456789 exceeds 2^53, so a double cannot hold it exactly; the value must be read
  // as an integer.
  EXPECT_EQ(back.Songs[0]->Modified, 1700000000123456789);
}

// Key matching ignores case and the last of equal keys wins; unknown keys are skipped, and a null
// leaves the field at its default.
TEST(CatalogRead, KeysIgnoreCaseUnknownKeysAndNullsAreHarmless) {
  Snapshot snap;
  auto r = readCatalog(
      R"({"SONGS":[{"PATH":"a.mp3","Path":"b.mp3","EmbeddedCover":true,"extra":{"x":[1]},)"
      R"("year":null,"discnumber":3,"title":null}],"Folders":null,"unknown":5,)"
      R"("ScannedAt":"2024-03-01T12:00:00+02:00","playlists":[{"SongIds":["s-1"],)"
      R"("READERROR":"e"}]})",
      snap);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(snap.Songs.size(), 1u);
  EXPECT_EQ(snap.Songs[0]->Path, "b.mp3");  // the last of equal keys wins
  EXPECT_TRUE(snap.Songs[0]->EmbeddedCover);
  EXPECT_EQ(snap.Songs[0]->Disc, 3);
  EXPECT_EQ(snap.Songs[0]->Year, 0);
  // An offset time is converted to UTC: 12:00 at +02:00 becomes 10:00.
  EXPECT_EQ(formatUTC(snap.ScannedAt), "2024-03-01T10:00:00Z");
  ASSERT_TRUE(snap.Playlists);
  EXPECT_EQ((*snap.Playlists)[0].SongIDs, std::vector<std::string>{"s-1"});
  EXPECT_EQ((*snap.Playlists)[0].Error, "e");

  Snapshot none;
  ASSERT_TRUE(readCatalog(R"({"songs":[]})", none));
  EXPECT_FALSE(none.Playlists);  // absent stays absent until the build
}

TEST(CatalogRead, RefusesBrokenTextAndWrongTypes) {
  // Each text must fail: broken or trailing text, a root that is not an object, values of the
  // wrong JSON type, a non-integer or out-of-range number (2^64 − 1 for size), and times that are
  // not timestamp strings.
  const char* bad[] = {
      "{",
      "not json",
      R"({"songs":[]} x)",
      "[]",
      R"({"songs":{}})",
      R"({"songs":[1]})",
      R"({"songs":[{"year":"1999"}]})",
      R"({"songs":[{"year":1.5}]})",
      R"({"songs":[{"size":18446744073709551615}]})",
      R"({"songs":[{"title":7}]})",
      R"({"songs":[{"embeddedCover":1}]})",
      R"({"folders":[{"path":["a"]}]})",
      R"({"albums":[{"song":[{"duration":"x"}]}]})",
      R"({"albums":[{"songCount":true}]})",
      R"({"playlists":[{"songIds":[1]}]})",
      R"({"playlists":[{"created":"yesterday"}]})",
      R"({"playlists":[{"changed":0}]})",
      R"({"scannedAt":12})",
  };
  for (const char* text : bad) {
    Snapshot snap;
    EXPECT_FALSE(readCatalog(text, snap)) << text;
  }
}

}  // namespace
}  // namespace zz::library
