/*
 * Checks the playlist handling that needs no files. parsePlaylist resolves M3U text against a
 * fixed collection keyed by song path, PlaylistSupported tests the file extension, and
 * buildPlaylists fills each playlist's totals from a generation's songs. The ParseCase table runs
 * through one parameterized test. Each row gives the playlist path that entries resolve from, the
 * text, the expected song IDs in order, and the number of entries that matched no song.
 */
#include "library/playlist/playlist.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>

#include "library/catalog/id.h"

namespace zz::library {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Built once on first use. It includes "C:/a.mp3" so drive-letter entries are shown to be refused
// even when a song has that path, and a name ending in a space.
const SongsByPath& collection() {
  static const SongsByPath songs = [] {
    SongsByPath m;
    for (const char* p : {"Rock/01.flac", "Rock/02.flac", "top.mp3", "Lists/local.mp3",
                          "Кино/Звезда.flac", "with space .mp3", "C:/a.mp3"}) {
      auto s = std::make_shared<Song>();
      s->Path = p;
      s->ID = ID("s", p);
      m.emplace(p, std::move(s));
    }
    return m;
  }();
  return songs;
}

// Turns song paths into the IDs parsePlaylist should return, keeping order and repeats.
std::vector<std::string> idsOf(std::initializer_list<const char*> paths) {
  std::vector<std::string> ids;
  for (const char* p : paths) ids.push_back(ID("s", p));
  return ids;
}

struct ParseCase {
  // Short description, printed on failure and turned into the test's name.
  const char* what;
  const char* name;
  std::string data;
  std::vector<std::string> ids;
  // Entries that resolved to no song, or that were refused as pointing outside the collection.
  std::int64_t missing;
};

// Prints only the description, so a failure does not dump the whole playlist text.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.what;
}

class ParsePlaylistTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParsePlaylistTest, ResolvesEntries) {
  const auto& c = GetParam();
  auto got = parsePlaylist(c.name, c.data, collection());
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.ids, c.ids);
  EXPECT_EQ(got.missing, c.missing);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParsePlaylistTest,
    ::testing::Values(
        ParseCase{"backslashes up from a subfolder", "Lists/best.m3u", "..\\Rock\\01.flac",
                  idsOf({"Rock/01.flac"}), 0},
        ParseCase{"relative to the playlist's folder", "Lists/best.m3u", "local.mp3\n",
                  idsOf({"Lists/local.mp3"}), 0},
        ParseCase{"two levels up", "Lists/sub/x.m3u8", "../../Rock/02.flac",
                  idsOf({"Rock/02.flac"}), 0},
        ParseCase{"leaving the music directory",
                  "best.m3u",
                  "../x.mp3\n../top.mp3\n..\nRock/../../top.mp3\nLists/../../Rock/01.flac",
                  {},
                  5},
        ParseCase{"up and back in", "best.m3u", "Rock/../top.mp3", idsOf({"top.mp3"}), 0},
        ParseCase{"outside the collection",
                  "Lists/best.m3u",
                  "D:\\Music\\a.mp3\nhttp://example.com/a.mp3\n/home/a.mp3\n"
                  "\\\\server\\share\\a.mp3\nRock/a:b.mp3",
                  {},
                  5},
        // Even when the resolved path names a song.
        ParseCase{"drive letter matching a song path", "best.m3u", "C:\\a.mp3\nC:/a.mp3", {}, 2},
        ParseCase{"absolute path of an existing song", "best.m3u", "/top.mp3", {}, 1},
        ParseCase{"repetitions kept", "best.m3u", "top.mp3\nRock/01.flac\ntop.mp3",
                  idsOf({"top.mp3", "Rock/01.flac", "top.mp3"}), 0},
        ParseCase{"comments, directives and blank lines", "best.m3u",
                  "#EXTM3U\n#EXTINF:215,Artist - Title\n\n   \t\ntop.mp3\n# top.mp3\n",
                  idsOf({"top.mp3"}), 0},
        ParseCase{"white space around entries", "best.m3u", "  \ttop.mp3 \t\n  #x\n",
                  idsOf({"top.mp3"}), 0},
        ParseCase{"white space inside a name kept", "best.m3u", "with space .mp3",
                  idsOf({"with space .mp3"}), 0},
        ParseCase{"letter case matters", "best.m3u", "rock/01.flac\nTOP.MP3", {}, 2},
        ParseCase{"redundant separators", "best.m3u", "./Rock//01.flac/\nRock/./02.flac",
                  idsOf({"Rock/01.flac", "Rock/02.flac"}), 0},
        ParseCase{"the folder itself", "Lists/best.m3u", ".\n./", {}, 2},
        ParseCase{"Cyrillic names", "best.m3u8", "Кино/Звезда.flac", idsOf({"Кино/Звезда.flac"}),
                  0},
        ParseCase{"unknown files", "best.m3u", "nothing.mp3\nRock/03.flac", {}, 2},
        ParseCase{"empty file", "best.m3u", "", {}, 0},
        ParseCase{"only a byte order mark", "best.m3u", "\xEF\xBB\xBF", {}, 0},
        ParseCase{"last line without line feed", "best.m3u", "#EXTM3U\r\ntop.mp3\r",
                  idsOf({"top.mp3"}), 0}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so every other byte, each byte
      // of Cyrillic included, becomes '_'. Descriptions must stay distinct after this replacement.
      std::string n = info.param.what;
      for (char& ch : n) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

TEST(ParsePlaylist, ByteOrderMarkAndCrLfGiveTheSameEntries) {
  const std::string plain = "#EXTM3U\n..\\Rock\\01.flac\nmissing.mp3\n../top.mp3\n";
  const std::string windows =
      "\xEF\xBB\xBF#EXTM3U\r\n..\\Rock\\01.flac\r\nmissing.mp3\r\n../top.mp3\r\n";
  auto a = parsePlaylist("Lists/best.m3u", plain, collection());
  auto b = parsePlaylist("Lists/best.m3u", windows, collection());
  EXPECT_THAT(a.ids, ElementsAre(ID("s", "Rock/01.flac"), ID("s", "top.mp3")));
  EXPECT_EQ(a.missing, 1);
  EXPECT_EQ(b.ids, a.ids);
  EXPECT_EQ(b.missing, a.missing);
  EXPECT_EQ(b.err, "");
}

// The three inputs are a bad line after a good one, the same after a full byte order mark, and an
// incomplete two-byte mark. Each refuses the whole text, with no entries and no missing count.
TEST(ParsePlaylist, RefusesTextThatIsNotUtf8) {
  // "Кино/01.flac" in Windows-1251, beside an entry that would resolve.
  for (std::string data : {std::string("top.mp3\n\xCA\xE8\xED\xEE/01.flac\n"),
                           std::string("\xEF\xBB\xBFtop.mp3\n\xCA\xE8\xED\xEE/01.flac\n"),
                           std::string("\xEF\xBBtop.mp3\n")}) {
    auto got = parsePlaylist("best.m3u", data, collection());
    EXPECT_EQ(got.err, "Сохрани плейлист в UTF-8 (.m3u8)");
    EXPECT_THAT(got.ids, IsEmpty());
    EXPECT_EQ(got.missing, 0);
  }
}

// The limit counts the whole input and includes its last byte: 4194304 bytes parse, and one more
// is refused before any entry is resolved.
TEST(ParsePlaylist, SizeLimitIsFourMebibytes) {
  std::string data = "top.mp3\nnothing.mp3\n#";
  data.resize(4194304, 'x');  // the rest is one long comment line
  auto fits = parsePlaylist("best.m3u", data, collection());
  EXPECT_EQ(fits.err, "");
  EXPECT_THAT(fits.ids, ElementsAre(ID("s", "top.mp3")));
  EXPECT_EQ(fits.missing, 1);

  data.push_back('x');
  auto over = parsePlaylist("best.m3u", data, collection());
  EXPECT_EQ(over.err, "Плейлист больше 4 МБ");
  EXPECT_THAT(over.ids, IsEmpty());
  EXPECT_EQ(over.missing, 0);
}

// Only a final component ending in ".m3u" or ".m3u8", in any letter case, is accepted. A bare
// "m3u", a folder named like a playlist, other extensions and the empty name are refused.
TEST(PlaylistSupported, ByExtensionInAnyCase) {
  for (const char* name : {"best.m3u", "Lists/Mix.M3U8", "a.b/c.m3u", "Lists/x.M3u"}) {
    EXPECT_TRUE(PlaylistSupported(name)) << name;
  }
  for (const char* name : {"best.m3u.bak", "m3u", "Lists.m3u/a.mp3", "x.pls", "x.m3u9", ""}) {
    EXPECT_FALSE(PlaylistSupported(name)) << name;
  }
}

// Builds a song whose ID is derived from its path, as the collection's songs are.
SongPtr song(const char* path, std::int64_t duration, const char* cover) {
  auto s = std::make_shared<Song>();
  s->Path = path;
  s->ID = ID("s", path);
  s->Duration = duration;
  s->CoverArt = cover;
  return s;
}

// Totals count every listed ID found in ByID, repeats included. a, b, a and c give 4 songs and 100
// + 200 + 100 + 300 = 700. The cover comes from the first found song that has one: a has none, so
// b's "c-b". SongIDs and MissingCount pass through unchanged, and the stale totals are
// overwritten.
TEST(BuildPlaylists, TotalsFromTheSongsOfTheGeneration) {
  Snapshot snap;
  for (auto s : {song("a.mp3", 100, ""), song("b.mp3", 200, "c-b"), song("c.mp3", 300, "c-c")}) {
    snap.ByID.insert(s);
  }
  Playlist full;
  full.SongIDs = {ID("s", "a.mp3"), ID("s", "b.mp3"), ID("s", "gone.mp3"), ID("s", "a.mp3"),
                  ID("s", "c.mp3")};
  full.MissingCount = 2;
  // Totals of an earlier generation must not leak into the new ones.
  full.SongCount = 99;
  full.Duration = 9999;
  full.CoverArt = "stale";
  Playlist empty;
  empty.SongCount = 3;
  empty.CoverArt = "stale";
  Playlist gone;
  gone.SongIDs = {ID("s", "gone.mp3")};
  snap.Playlists = std::vector<Playlist>{full, empty, gone};

  buildPlaylists(snap);
  ASSERT_TRUE(snap.Playlists);
  const auto& p = *snap.Playlists;
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].SongCount, 4);
  EXPECT_EQ(p[0].Duration, 700);
  EXPECT_EQ(p[0].CoverArt, "c-b");
  EXPECT_EQ(p[0].SongIDs, full.SongIDs);
  EXPECT_EQ(p[0].MissingCount, 2);
  for (const auto& q : {p[1], p[2]}) {
    EXPECT_EQ(q.SongCount, 0);
    EXPECT_EQ(q.Duration, 0);
    EXPECT_EQ(q.CoverArt, "");
  }
  EXPECT_EQ(p[2].SongIDs, gone.SongIDs);
}

// An unset playlist list becomes an empty one, so a built generation always has Playlists set.
TEST(BuildPlaylists, GivesAGenerationWithoutPlaylistsAnEmptyList) {
  Snapshot snap;
  buildPlaylists(snap);
  ASSERT_TRUE(snap.Playlists);
  EXPECT_THAT(*snap.Playlists, IsEmpty());
}

}  // namespace
}  // namespace zz::library
