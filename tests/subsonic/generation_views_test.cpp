// Views kept or looked up per catalog generation: the artist list behind
// getArtists, getArtist and search3, and the folder covers and songs behind
// getIndexes and getMusicDirectory, always those of the generation served.
#include <boost/json/serialize.hpp>

#include "catalog.h"
#include "frame_fixture.h"
#include "subsonic/views.h"

namespace zz::subsonic::testing {
namespace {

namespace bj = boost::json;
using Names = std::vector<std::string>;

class GenerationViewsTest : public FrameTest {
 protected:
  bj::value at(std::string_view endpoint, std::string_view query,
               std::initializer_list<std::string_view> path) {
    bj::value v = envelope(json(endpoint, query));
    for (auto key : path) {
      if (!v.is_object() || !v.as_object().contains(key)) return nullptr;
      v = v.as_object().at(key);
    }
    return v;
  }

  // The names in the groups of an index list.
  Names indexNames(std::string_view endpoint, std::initializer_list<std::string_view> path) {
    Names out;
    bj::value groups = at(endpoint, "", path);
    if (!groups.is_array()) return {"<not a list>"};
    for (const auto& g : groups.as_array())
      for (const auto& item : g.as_object().at("artist").as_array())
        out.push_back(std::string(item.as_object().at("name").as_string()));
    return out;
  }

  Names field(const bj::value& list, std::string_view key) {
    Names out;
    if (!list.is_array()) return {"<not a list>"};
    for (const auto& item : list.as_array()) {
      const auto* v = item.as_object().if_contains(key);
      out.push_back(!v ? "<none>" : v->is_string() ? std::string(v->as_string()) : "?");
    }
    return out;
  }
};

TEST_F(GenerationViewsTest, ArtistsFollowEachNewGeneration) {
  lib->publish(catalog({".", "a", "b"}, {{"a/1.mp3", "One", "ABBA", "Gold", 1992, "", "c-1"},
                                         {"b/1.mp3", "Two", "Кино", "Лето", 1988}}));
  EXPECT_EQ(indexNames("getArtists", {"artists", "index"}), (Names{"ABBA", "Кино"}));
  EXPECT_EQ(field(at("search3", "query=%D0%BA%D0%B8%D0%BD", {"searchResult3", "artist"}), "name"),
            Names{"Кино"});  // кин
  EXPECT_EQ(field(at("getArtist", "id=" + artistID("ABBA"), {"artist", "album"}), "name"),
            Names{"Gold"});

  // The next generation drops ABBA and adds an artist whose name sorts first.
  lib->publish(catalog({".", "b", "c"}, {{"b/1.mp3", "Two", "Кино", "Лето", 1988},
                                         {"b/2.mp3", "Three", "Кино", "Ночь", 1986},
                                         {"c/1.mp3", "Four", "Aqua", "Aquarium", 1997}}));
  EXPECT_EQ(indexNames("getArtists", {"artists", "index"}), (Names{"Aqua", "Кино"}));
  bj::value kino = at("search3", "query=%D0%9A%D0%98%D0%9D", {"searchResult3", "artist"});
  EXPECT_EQ(field(kino, "name"), Names{"Кино"});  // КИН
  EXPECT_EQ(bj::serialize(kino.as_array()[0].as_object().at("albumCount")), "2");
  EXPECT_EQ(field(at("search3", "query=abba", {"searchResult3", "artist"}), "name"), Names{});
  EXPECT_EQ(json("getArtist", "id=" + artistID("ABBA")), failed(70, "Исполнитель не найден"));
  EXPECT_EQ(field(at("getArtist", "id=" + artistID("Кино"), {"artist", "album"}), "name"),
            (Names{"Ночь", "Лето"}));
}

// A folder shows the cover of the first song below it in path order. Names
// that sort before "/" (a blank, "!", "-") put other folders' songs between
// a folder's name and its own songs in path order.
TEST_F(GenerationViewsTest, FolderCoversComeFromTheFolderOwnSongs) {
  lib->publish(catalog({".", "a", "a b", "a-c", "a/deep", "a/deep/er", "Rock", "Rock2", "bare"},
                       {
                           {"a b/1.mp3", "S1", "X", "Ab", 0, "", "c-ab"},
                           {"a-c/1.mp3", "S2", "X", "Ac", 0, "", "c-ac"},
                           {"a/1.mp3", "S3", "X", "A", 0, "", ""},
                           {"a/deep/er/1.mp3", "S4", "X", "Deep", 0, "", "c-deep"},
                           {"a/z.mp3", "S5", "X", "A", 0, "", "c-az"},
                           {"Rock2/1.mp3", "S6", "Y", "R2", 0, "", "c-rock2"},
                           {"Rock/1.mp3", "S7", "Y", "R", 0, "", ""},
                           {"bare/1.mp3", "S8", "Z", "B", 0, "", ""},
                           {"top.mp3", "S9", "Z", "Top", 0, "", "c-top"},
                       }));
  bj::value root = at("getMusicDirectory", "id=1", {"directory", "child"});
  EXPECT_EQ(field(root, "title"), (Names{"a", "a b", "a-c", "Rock", "Rock2", "bare", "S9"}));
  EXPECT_EQ(field(root, "coverArt"),
            (Names{"c-deep", "c-ab", "c-ac", "<none>", "c-rock2", "<none>", "c-top"}));
  bj::value a = at("getMusicDirectory", "id=" + folderID("a"), {"directory", "child"});
  EXPECT_EQ(field(a, "title"), (Names{"deep", "S3", "S5"}));
  EXPECT_EQ(field(a, "coverArt"), (Names{"c-deep", "<none>", "c-az"}));

  // getIndexes: the same covers, and the songs lying in the music directory.
  bj::value groups = at("getIndexes", "", {"indexes", "index"});
  Names covers;
  for (const auto& g : groups.as_array())
    for (auto c : field(g.as_object().at("artist"), "coverArt")) covers.push_back(c);
  EXPECT_EQ(covers, (Names{"c-deep", "c-ab", "c-ac", "<none>", "<none>", "c-rock2"}));
  EXPECT_EQ(field(at("getIndexes", "", {"indexes", "child"}), "title"), Names{"S9"});

  // A new generation: the root's songs and covers are its own.
  lib->publish(catalog({".", "bare"}, {{"bare/1.mp3", "S8", "Z", "B", 0, "", "c-bare"},
                                       {"new.mp3", "S10", "Z", "New"}}));
  EXPECT_EQ(field(at("getIndexes", "", {"indexes", "child"}), "title"), Names{"S10"});
  groups = at("getIndexes", "", {"indexes", "index"});
  ASSERT_EQ(groups.as_array().size(), 1u);
  EXPECT_EQ(field(groups.as_array()[0].as_object().at("artist"), "coverArt"), Names{"c-bare"});
}

}  // namespace
}  // namespace zz::subsonic::testing
