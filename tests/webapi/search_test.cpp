// Search over songs, albums and folders: one lower-cased substring over
// joined texts, one page for all three lists, the largest count as total.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "library/index/search_index.h"
#include "webapi/browse.h"
#include "webapi/catalog_fixture.h"

namespace zz::webapi {
namespace {

using testcatalog::get;

std::shared_ptr<const library::Snapshot> catalog() {
  return testcatalog::make(
      {".", "Rock", "Rock/Beatles", "Rock/Beatles/Abbey Road", "Русское", "Русское/Лето 1985"},
      {
          {"Rock/Beatles/Abbey Road/01.mp3", "Come Together", "The Beatles", "Abbey Road"},
          {"Rock/Beatles/Abbey Road/02.mp3", "Something", "The Beatles", "Abbey Road"},
          {"Rock/beatles-live.mp3", "Help", "Cover Band", "Live"},
          {"Русское/01.mp3", "Лето", "Дождь", "Сборник"},
          {"Русское/02.mp3", "Дождь", "Лето", "Сборник"},
          {"Русское/Лето 1985/03.mp3", "Песня", "Кино", "Концерт"},
      },
      {});
}

struct Found {
  std::vector<std::string> songs, albums, folders;
  std::int64_t total = -1;
};

Found search(const library::Snapshot& s, std::string query) {
  library::SearchIndex index(s);
  auto r = browse::search(s, index, get(std::move(query)));
  EXPECT_EQ(r.status, 200);
  auto o = boost::json::parse(r.body).as_object();
  Found f;
  for (const auto& v : o.at("songs").as_array()) f.songs.emplace_back(v.at("path").as_string());
  for (const auto& v : o.at("albums").as_array()) {
    EXPECT_FALSE(v.as_object().contains("song"));
    f.albums.emplace_back(v.at("name").as_string());
  }
  for (const auto& v : o.at("folders").as_array()) f.folders.emplace_back(v.at("path").as_string());
  f.total = o.at("total").as_int64();
  return f;
}

using V = std::vector<std::string>;

TEST(Search, MatchingRules) {
  auto s = catalog();
  // Case-insensitive in both scripts, blanks around the query ignored.
  auto leto = search(*s, "q=+%D0%9B%D0%95%D0%A2%D0%9E%20");  // " ЛЕТО "
  EXPECT_EQ(leto.songs, (V{"Русское/01.mp3", "Русское/02.mp3", "Русское/Лето 1985/03.mp3"}));
  EXPECT_EQ(leto.folders, V{"Русское/Лето 1985"});
  EXPECT_EQ(leto.total, 3);

  // Two words must stand next to each other, in order, with one blank.
  EXPECT_EQ(search(*s, "q=лето+дождь").songs, V{"Русское/01.mp3"});
  EXPECT_EQ(search(*s, "q=дождь+лето").songs, V{"Русское/02.mp3"});
  EXPECT_EQ(search(*s, "q=лето%20%20дождь").songs, V{});

  // The query may run across the joined fields: artist, then album.
  auto abbey = search(*s, "q=BEATLES+abbey");
  EXPECT_EQ(abbey.songs, (V{"Rock/Beatles/Abbey Road/01.mp3", "Rock/Beatles/Abbey Road/02.mp3"}));
  EXPECT_EQ(abbey.albums, V{});  // album text is name, then artist
  EXPECT_EQ(search(*s, "q=abbey+road+the+beatles").albums, V{"Abbey Road"});

  // Paths count for songs; folders match on the whole relative path.
  auto beatles = search(*s, "q=beatles");
  EXPECT_EQ(beatles.songs, (V{"Rock/Beatles/Abbey Road/01.mp3", "Rock/Beatles/Abbey Road/02.mp3",
                              "Rock/beatles-live.mp3"}));
  EXPECT_EQ(beatles.folders, (V{"Rock/Beatles", "Rock/Beatles/Abbey Road"}));

  // Never across two records: the end of one title and the start of the next.
  EXPECT_EQ(search(*s, "q=01.mp3something").songs, V{});
}

TEST(Search, EmptyQueriesAndTheMusicDirectory) {
  auto s = catalog();
  library::SearchIndex index(*s);
  for (auto q : {"", "q=", "q=+++", "q=%09%E3%80%80"}) {
    auto r = browse::search(*s, index, get(q));
    EXPECT_EQ(r.body, "{\"albums\":[],\"folders\":[],\"songs\":[],\"total\":0}\n") << q;
  }
  // Every path holds no "." except the music directory's own and files.
  auto dot = search(*s, "q=.");
  EXPECT_EQ(dot.folders, V{});
  EXPECT_EQ(dot.songs.size(), 6u);
}

TEST(Search, TotalIsTheLargestCountAndOnePageCoversAllLists) {
  // Seven albums of mixed artists match by their artist text; three songs
  // match by title; no folder matches.
  std::vector<testcatalog::SongSpec> songs;
  for (int i = 1; i <= 7; ++i) {
    std::string dir = "A" + std::to_string(i);
    songs.push_back({dir + "/1.mp3", "x", "One", "Album " + std::to_string(i)});
    songs.push_back({dir + "/2.mp3", "y", "Two", "Album " + std::to_string(i)});
  }
  for (int i = 1; i <= 3; ++i)
    songs.push_back({"B/" + std::to_string(i) + ".mp3", "Разные песни", "Solo", "Other"});
  auto s = testcatalog::make({".", "A1", "A2", "A3", "A4", "A5", "A6", "A7", "B"}, songs, {});

  auto all = search(*s, "q=разные");
  EXPECT_EQ(all.songs.size(), 3u);
  EXPECT_EQ(all.albums.size(), 7u);
  EXPECT_EQ(all.folders.size(), 0u);
  EXPECT_EQ(all.total, 7);

  auto paged = search(*s, "q=разные&offset=2&size=3");
  EXPECT_EQ(paged.songs, V{"B/3.mp3"});
  EXPECT_EQ(paged.albums, (V{"Album 3", "Album 4", "Album 5"}));
  EXPECT_EQ(paged.total, 7);
  EXPECT_EQ(search(*s, "q=разные&size=9999").albums.size(), 7u);
  EXPECT_EQ(search(*s, "q=разные&size=-5").albums.size(), 7u);
}

}  // namespace
}  // namespace zz::webapi
