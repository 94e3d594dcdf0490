// Album lists, song filters, genres, search and playlists over a published
// generation.
#include "subsonic/lists.h"

#include <boost/json/serialize.hpp>

#include "catalog.h"
#include "frame_fixture.h"
#include "subsonic/views.h"

namespace zz::subsonic::testing {
namespace {

namespace bj = boost::json;
using Names = std::vector<std::string>;

// Each test starts from one published generation: five songs in four folders, with years 0 to 2000
// and mixed-case genres, plus two playlists.
class ListsTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    auto s = catalog({".", "a", "b", "c", "d"},
                     {
                         {"a/1.mp3", "Waterloo", "ABBA", "Alpha", 1974, "Pop; Rock"},
                         {"a/2.mp3", "SOS", "ABBA", "Alpha", 1974, "rock"},
                         {"b/1.mp3", "Blue", "Zed", "Bravo", 1990, "Jazz"},
                         {"c/1.mp3", "Sea", "Mid", "Charlie", 2000, "Ambient"},
                         {"d/1.mp3", "Nil", "Anon", "Delta", 0, ""},
                     });
    library::Playlist p;
    p.ID = "p-mix";
    p.Name = "Mix";
    p.Path = "mix.m3u";
    // The duplicate ID is kept and the unknown "s-gone.mp3" is dropped, so getPlaylist lists Blue
    // twice.
    p.SongIDs = {"s-b/1.mp3", "s-gone.mp3", "s-b/1.mp3"};
    s->Playlists->push_back(p);
    library::Playlist odd;
    odd.ID = "p-odd";
    // The name holds <, &, >, double quotes and the U+2028 separator, so escaping can be checked
    // in both JSON and XML.
    odd.Name = "Ночь <&> \"1\"\xE2\x80\xA8";
    odd.Path = "Списки/ночь.m3u8";
    odd.SongIDs = {"s-a/2.mp3", "s-c/1.mp3"};
    odd.MissingCount = 3;
    odd.Error = "Сохрани плейлист в UTF-8 (.m3u8)";
    // Created has a nanosecond part of 5, which is written as a nine-digit fraction. Changed has
    // 0, so it is written with no fraction.
    odd.Created = Time{1700000000, 5};
    odd.Changed = Time{1700000100, 0};
    s->Playlists->push_back(odd);
    // build runs after both playlists are added and before publish, so the published generation
    // includes them.
    library::build(*s);
    lib->publish(s);
  }

  // A list of the envelope's payload, by a path of keys.
  bj::value at(std::string_view endpoint, std::string_view query,
               std::initializer_list<std::string_view> path) {
    bj::value v = envelope(json(endpoint, query));
    for (auto key : path) {
      // A missing key or a non-object returns null. The is_array checks in the callers then report
      // this as "<not a list>" rather than throwing.
      if (!v.is_object() || !v.as_object().contains(key)) return nullptr;
      v = v.as_object().at(key);
    }
    return v;
  }

  Names names(std::string_view endpoint, std::string_view query,
              std::initializer_list<std::string_view> path, std::string_view key = "name") {
    Names out;
    bj::value list = at(endpoint, query, path);
    if (!list.is_array()) return {"<not a list>"};
    for (const auto& item : list.as_array()) {
      const auto& v = item.as_object().at(key);
      // A value that is not a string is serialized, so a number such as a year of 1974 compares as
      // "1974".
      out.push_back(v.is_string() ? std::string(v.as_string()) : bj::serialize(v));
    }
    return out;
  }
};

TEST_F(ListsTest, AlbumListTypes) {
  const auto list2 = [&](std::string_view q) {
    return names("getAlbumList2", q, {"albumList2", "album"});
  };
  EXPECT_EQ(list2(""), (Names{"Alpha", "Bravo", "Charlie", "Delta"}));
  // The artists sort as ABBA, Anon, Mid, Zed, so their albums come in the order Alpha, Delta,
  // Charlie, Bravo.
  EXPECT_EQ(list2("type=alphabeticalByArtist"), (Names{"Alpha", "Delta", "Charlie", "Bravo"}));
  EXPECT_EQ(list2("type=byYear&fromYear=1970&toYear=1995"), (Names{"Alpha", "Bravo"}));
  // When fromYear is later than toYear, the range is walked downward: Charlie (2000) comes before
  // Bravo (1990).
  EXPECT_EQ(list2("type=byYear&fromYear=2000&toYear=1990"), (Names{"Charlie", "Bravo"}));
  // Year 0 counts as a real year, so Delta falls in the range and comes first.
  EXPECT_EQ(list2("type=byYear&fromYear=0&toYear=1980"), (Names{"Delta", "Alpha"}));
  // The genre matches without regard to case and within "Pop; Rock". Both of Alpha's songs
  // qualify; no other album has rock.
  EXPECT_EQ(list2("type=byGenre&genre=ROCK"), (Names{"Alpha"}));
  EXPECT_EQ(list2("type=recent"), Names{});
  EXPECT_EQ(list2("size=2&offset=1"), (Names{"Bravo", "Charlie"}));
  // A negative size returns every album. A size of 0, or an offset at or past the end, returns an
  // empty list.
  EXPECT_EQ(list2("size=-1"), (Names{"Alpha", "Bravo", "Charlie", "Delta"}));
  EXPECT_EQ(list2("size=0"), Names{});
  EXPECT_EQ(list2("offset=4"), Names{});
  // The order of a random list is not fixed, so it is sorted and checked only as a permutation of
  // the four albums.
  Names shuffled = list2("type=random");
  std::sort(shuffled.begin(), shuffled.end());
  EXPECT_EQ(shuffled, (Names{"Alpha", "Bravo", "Charlie", "Delta"}));

  const std::string years = failed(10, "Нужны оба года: fromYear и toYear");
  EXPECT_EQ(json("getAlbumList2", "type=byYear"), years);
  EXPECT_EQ(json("getAlbumList2", "type=byYear&fromYear=1990"), years);
  // A toYear that is not a number gets the same code-10 error as a missing year, on getAlbumList
  // as well.
  EXPECT_EQ(json("getAlbumList", "type=byYear&fromYear=1990&toYear=x"), years);
  EXPECT_EQ(json("getAlbumList", "type=byGenre"), failed(10, "Не хватает параметра genre"));
  // Type names are case-sensitive: "Newest" is refused with code 0, the same as an unknown type.
  for (std::string_view type : {"Newest", "bogus"})
    EXPECT_EQ(json("getAlbumList", "type=" + std::string(type)),
              failed(0, "Такой порядок альбомов не поддерживается"));
}

TEST_F(ListsTest, AlbumListDirectoryEntriesHaveEveryKey) {
  // Offset 3 picks Delta, whose empty genre and cover and zero year show that every key is present
  // even when its value is empty.
  bj::value first = at("getAlbumList", "size=1&offset=3", {"albumList", "album"});
  ASSERT_TRUE(first.is_array());
  EXPECT_EQ(bj::serialize(first),
            R"([{"album":"Delta","artist":"Anon","artistId":")" + artistID("Anon") +
                R"(","coverArt":"","created":"2023-11-14T22:13:20Z","duration":100,"genre":"",)"
                R"("id":"a-d/Delta","isDir":true,"parent":"1","songCount":1,"title":"Delta",)"
                R"("year":0}])");
}

TEST_F(ListsTest, SongFilters) {
  EXPECT_EQ(names("getSongsByGenre", "genre=rock", {"songsByGenre", "song"}, "title"),
            (Names{"Waterloo", "SOS"}));
  EXPECT_EQ(
      names("getSongsByGenre", "genre=rock&count=1&offset=1", {"songsByGenre", "song"}, "title"),
      (Names{"SOS"}));
  EXPECT_EQ(json("getSongsByGenre", "genre=rock&toYear=1"),
            failed(10, "Нужны оба года: fromYear и toYear"));
  // A size of 30 exceeds the matches. Sea (2000) and Nil (year 0) fall outside 1970–1990, leaving
  // three songs.
  Names random = names("getRandomSongs", "size=30&fromYear=1970&toYear=1990",
                       {"randomSongs", "song"}, "title");
  std::sort(random.begin(), random.end());
  EXPECT_EQ(random, (Names{"Blue", "SOS", "Waterloo"}));
  EXPECT_EQ(names("getRandomSongs", "size=1", {"randomSongs", "song"}, "title").size(), 1u);
}

TEST_F(ListsTest, GenresCountSongsAndAlbums) {
  // "Rock" and "rock" merge into one Rock genre with two songs on one album. Delta's empty genre
  // adds no entry.
  EXPECT_EQ(bj::serialize(at("getGenres", "", {"genres", "genre"})),
            R"([{"albumCount":1,"songCount":1,"value":"Ambient"},)"
            R"({"albumCount":1,"songCount":1,"value":"Jazz"},)"
            R"({"albumCount":1,"songCount":1,"value":"Pop"},)"
            R"({"albumCount":1,"songCount":2,"value":"Rock"}])");
  // Without f=json the answer comes back as XML; the Rock element closes the genres list.
  auto x = get("getGenres", credentials());
  EXPECT_NE(x.body.find(R"(<genre albumCount="1" songCount="2">Rock</genre></genres>)"),
            std::string::npos)
      << x.body;
}

TEST_F(ListsTest, Search) {
  const auto songs = [&](std::string_view q) {
    return names("search3", q, {"searchResult3", "song"}, "title");
  };
  // The surrounding quotes are stripped, and the term matches the artist.
  EXPECT_EQ(songs("query=%22abba%22"), (Names{"Waterloo", "SOS"}));
  // Every term must match the same song, so only Waterloo remains.
  EXPECT_EQ(songs("query=abba+waterloo"), (Names{"Waterloo"}));
  EXPECT_EQ(songs("query=b%2F"), (Names{"Blue"}));  // the path counts too
  // An empty query matches all five songs.
  EXPECT_EQ(songs("").size(), 5u);
  EXPECT_EQ(names("search3", "query=a&songCount=0", {"searchResult3", "album"}),
            (Names{"Alpha", "Bravo", "Charlie", "Delta"}));
  EXPECT_EQ(songs("query=a&songCount=0"), Names{});
  // Only ABBA and Anon contain "a". The offset skips ABBA, and the count of 2 is not reached.
  EXPECT_EQ(names("search3", "query=a&artistOffset=1&artistCount=2", {"searchResult3", "artist"}),
            (Names{"Anon"}));
  // Quotes are removed, whitespace including the no-break space and tab separates terms, and every
  // term is lower-cased.
  EXPECT_EQ(searchTerms("\"\"Hello\u00A0World \t x\""),
            (std::vector<std::string>{"hello", "world", "x"}));
}

// search3 reads lower-cased texts kept per generation: a newly published
// generation is searched, not the texts of the one before it.
TEST_F(ListsTest, SearchFollowsNewGeneration) {
  auto next = catalog({".", "e"}, {{"e/1.flac", "Лето", "Кино", "Ёлка", 1988, "Rock"}});
  library::build(*next);
  lib->publish(next);
  const auto songs = [&](std::string_view q) {
    return names("search3", q, {"searchResult3", "song"}, "title");
  };
  EXPECT_EQ(songs("query=%D0%9B%D0%95%D0%A2%D0%9E"), Names{"Лето"});  // ЛЕТО
  // One term matches the album and the other the artist, and both must hit the same song.
  EXPECT_EQ(songs("query=%D1%91%D0%BB%D0%BA%D0%B0+%D0%BA%D0%B8%D0%BD%D0%BE"),
            Names{"Лето"});  // ёлка кино
  // Songs of the generation this one replaced are no longer found.
  EXPECT_EQ(songs("query=waterloo"), Names{});
  EXPECT_EQ(names("search3", "query=%D0%81%D0%9B%D0%9A", {"searchResult3", "album"}),
            Names{"Ёлка"});  // ЁЛК
}

TEST_F(ListsTest, Playlists) {
  bj::value all = at("getPlaylists", "", {"playlists", "playlist"});
  ASSERT_TRUE(all.is_array());
  ASSERT_EQ(all.as_array().size(), 2u);
  EXPECT_EQ(all.as_array()[0].as_object().at("name"), "Mix");
  EXPECT_FALSE(all.as_array()[0].as_object().contains("entry"));

  // The duplicate stays; the unknown song ID gives no entry.
  EXPECT_EQ(names("getPlaylist", "id=p-mix", {"playlist", "entry"}, "title"),
            (Names{"Blue", "Blue"}));
  EXPECT_EQ(json("getPlaylist", "id=p-none"), failed(70, "Плейлист не найден"));
  EXPECT_EQ(json("getPlaylist"), failed(10, "Не хватает параметра id"));
}

// Every key of the playlist map in both forms, its texts escaped once; the
// entries are song views.
TEST_F(ListsTest, PlaylistMapsInBothForms) {
  const std::string name = "Ночь \\u003c\\u0026\\u003e \\\"1\\\"\\u2028";
  const std::string map =
      R"({"changed":"2023-11-14T22:15:00Z","coverArt":"","created":"2023-11-14T22:13:20.000000005Z",)"
      R"("duration":200,%entries%"id":"p-odd","missingCount":3,"name":")" +
      name +
      R"~(","public":false,"readError":"Сохрани плейлист в UTF-8 (.m3u8)","songCount":2,)~"
      R"("zerezOdizePath":"Списки/ночь.m3u8"})";
  auto with = [&](std::string entries) {
    std::string out = map;
    // The placeholder "%entries%" is 9 characters long; it is replaced with the text that goes
    // between duration and id.
    out.replace(out.find("%entries%"), 9, entries);
    return out;
  };
  // getPlaylists carries no entry key, so the placeholder is replaced with nothing.
  EXPECT_NE(json("getPlaylists").find(with("")), std::string::npos) << json("getPlaylists");
  bj::value one = at("getPlaylist", "id=p-odd", {"playlist"});
  ASSERT_TRUE(one.is_object());
  const auto& entries = one.as_object().at("entry").as_array();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].as_object().at("title"), "Sea");
  const std::string text = json("getPlaylist", "id=p-odd");
  // In getPlaylist the entry array sits between duration and id, and each song view starts with id
  // and path.
  EXPECT_NE(text.find(R"("duration":200,"entry":[{"id":"s-a/2.mp3","path":"a/2.mp3")"),
            std::string::npos);
  EXPECT_NE(text.find(R"(}],"id":"p-odd","missingCount":3,"name":")" + name), std::string::npos);

  const std::string xml = get("getPlaylists", credentials()).body;
  // The XML escapes with &lt;, &amp;, &gt; and &#34; but writes U+2028 as raw bytes. The element
  // is self-closed because there are no entries.
  EXPECT_NE(xml.find("<playlist changed=\"2023-11-14T22:15:00Z\" coverArt=\"\" "
                     "created=\"2023-11-14T22:13:20.000000005Z\" duration=\"200\" id=\"p-odd\" "
                     "missingCount=\"3\" name=\"Ночь &lt;&amp;&gt; &#34;1&#34;\xE2\x80\xA8\" "
                     "public=\"false\" readError=\"Сохрани плейлист в UTF-8 (.m3u8)\" "
                     "songCount=\"2\" zerezOdizePath=\"Списки/ночь.m3u8\"/>"),
            std::string::npos)
      << xml;
}

}  // namespace
}  // namespace zz::subsonic::testing
