// The indexes a generation is published with: search texts, the artist
// list, the album orders and the folder identifiers.
#include "library/index/indexes.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "library/catalog/id.h"

namespace zz::library {
namespace {

using Positions = std::vector<std::size_t>;

TEST(TextColumn, MatchesStayInsideOneRecord) {
  TextColumn c;
  for (auto t : {"xa", "bz", "", "abab", "a"}) c.add(t);
  EXPECT_EQ(c.find("ab"), Positions{3});  // "xa|bz" does not count
  EXPECT_EQ(c.find("a"), (Positions{0, 3, 4}));
  EXPECT_EQ(c.find("baba"), Positions{});  // "abab|a"
  EXPECT_EQ(c.find("zab"), Positions{});
  EXPECT_EQ(c.find(""), Positions{});
}

// The byte-triple signatures only skip records: every answer equals that
// of looking at each record's text, for needles of every length, in Latin
// and Cyrillic text, across the joins of records.
TEST(TextColumn, SameAnswersAsAPlainScanOfEachRecord) {
  const std::vector<std::string> letters = {"a", "b", " ", "д", "а", "ё"};
  std::mt19937 random(7);
  auto text = [&](std::size_t n) {
    std::string t;
    for (std::size_t i = 0; i < n; ++i) t += letters[random() % letters.size()];
    return t;
  };
  std::vector<std::string> records;
  TextColumn c;
  for (int i = 0; i < 400; ++i) {
    records.push_back(text(random() % 40));
    c.add(records.back());
  }
  for (int i = 0; i < 2000; ++i) {
    std::string needle = text(1 + random() % 6);
    // Half of them cut from the records themselves, some across two.
    if (i % 2) {
      const std::string joined =
          records[random() % records.size()] + records[random() % records.size()];
      if (joined.empty()) continue;
      const std::size_t from = random() % joined.size();
      needle = joined.substr(from, 1 + random() % 12);
    }
    Positions want;
    for (std::size_t r = 0; r < records.size(); ++r)
      if (records[r].find(needle) != std::string::npos) want.push_back(r);
    ASSERT_EQ(c.find(needle), want) << needle;
  }
}

SongPtr song(std::string path, std::string artist, std::string cover = "") {
  auto s = std::make_shared<Song>();
  s->Path = std::move(path);
  s->ID = ID("s", s->Path);
  s->Artist = std::move(artist);
  s->CoverArt = std::move(cover);
  return s;
}

Album album(std::string id, std::string artist, std::int64_t year, std::int64_t modified,
            std::vector<SongPtr> songs, std::string cover = "") {
  Album a;
  a.ID = std::move(id);
  a.Name = a.ID;
  a.Artist = std::move(artist);
  a.Year = year;
  a.Modified = modified;
  a.CoverArt = std::move(cover);
  a.Songs = std::move(songs);
  return a;
}

std::vector<std::string> ids(const Snapshot& s, const std::vector<std::uint32_t>& order) {
  std::vector<std::string> out;
  for (auto i : order) out.push_back(s.Albums[i].ID);
  return out;
}

using Names = std::vector<std::string>;

TEST(AlbumOrders, StableSortsOfTheCatalogOrder) {
  Snapshot s;
  s.Albums.edit() = {album("a1", "beta", 1990, 5, {}), album("a2", "Alpha", 1980, 7, {}),
                     album("a3", "ALPHA", 1990, 7, {}), album("a4", "Beta", 1970, 1, {})};
  AlbumOrders o(s);
  // Equal keys keep the catalog order: "Alpha" and "ALPHA", "beta" and "Beta".
  EXPECT_EQ(ids(s, o.byArtist), (Names{"a2", "a3", "a1", "a4"}));
  EXPECT_EQ(ids(s, o.newest), (Names{"a2", "a3", "a1", "a4"}));
  EXPECT_EQ(ids(s, o.byYear), (Names{"a4", "a2", "a1", "a3"}));
  EXPECT_EQ(ids(s, o.byYearDescending), (Names{"a1", "a3", "a2", "a4"}));
}

TEST(ArtistIndex, AlbumAndSongArtistsByLowerCasedName) {
  Snapshot s;
  auto guest = song("b/2.mp3", "guest", "c-guest");
  s.Albums.edit() = {album("a1", "Zeta", 0, 0, {song("a/1.mp3", "Zeta"), guest}),
                     album("a2", "Zeta", 0, 0, {song("c/1.mp3", "Zeta", "c-z")}, ""),
                     album("a3", "Ёж", 0, 0, {song("d/1.mp3", "Ёж")}, "c-ёж"),
                     album("a4", "Guest", 0, 0, {})};
  ArtistIndex index(s);
  std::vector<std::string> names;
  for (const auto& a : index.artists()) names.push_back(a.Name);
  // "Guest" and "guest" share the lower-cased name: then by the name itself.
  EXPECT_EQ(names, (Names{"Guest", "guest", "Zeta", "Ёж"}));

  const Artist* zeta = index.find("Zeta");
  ASSERT_NE(zeta, nullptr);
  EXPECT_EQ(zeta->ID, ID("artist", "Zeta"));
  EXPECT_EQ(zeta->AlbumCount, 2);
  EXPECT_EQ(zeta->CoverArt, "c-z");  // the first album or song with a picture
  ASSERT_NE(index.find("Ёж"), nullptr);
  EXPECT_EQ(index.find("Ёж")->CoverArt, "c-ёж");
  EXPECT_EQ(index.find("guest")->AlbumCount, 1);
  EXPECT_EQ(index.find("Nobody"), nullptr);
  EXPECT_EQ(index.names().find("gu"), (Positions{0, 1}));
}

TEST(FolderIndex, IdentifiersOfFoldersHoldingSongs) {
  Snapshot s;
  s.Songs = {song("a/b/1.mp3", "x"), song("top.mp3", "x")};
  FolderIndex index(s);
  EXPECT_EQ(index.idOf("a/b"), ID("d", "a/b"));
  EXPECT_EQ(index.idOf("."), ID("d", "."));
  EXPECT_EQ(index.idOf("a"), "");  // no song lies directly in it
}

}  // namespace
}  // namespace zz::library
