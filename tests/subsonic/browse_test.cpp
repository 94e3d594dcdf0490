// Browsing by folder and by artist, songs and albums, on a published
// generation.
#include <boost/json/serialize.hpp>

#include "catalog.h"
#include "frame_fixture.h"
#include "subsonic/json_encode.h"
#include "subsonic/views.h"

namespace zz::subsonic::testing {
namespace {

namespace bj = boost::json;

// Builds a catalog of seven folders and seven songs, publishes it with a fixed scan time, and
// checks what the folder, artist, song and album endpoints answer through the handler that
// FrameTest sets up. SetUp must call the base first, because lib only exists once FrameTest::SetUp
// has opened it. The answer helper turns a JSON body into its envelope object, and field reduces a
// list of objects to one key each, as text, so that a whole ordering can be compared in one line.
// The sort order of children, index groups and albums is what most cases pin down.
class BrowseTest : public FrameTest {
 protected:
  void SetUp() override {
    // Opens the library and account store, registers the owner and builds the handler; publish
    // below depends on lib from here.
    FrameTest::SetUp();
    // "Empty" has no songs and "." holds the loose root song; song fields follow SongSpec order:
    // path, title, artist, album, year, genre, coverArt, track.
    auto s = catalog({".", "ABBA", "ABBA/Gold", "ABBA/Waterloo", "Empty", "élan", "Misc"},
                     {
                         {"root.mp3", "Root", "1999 Band", "Loose"},
                         {"ABBA/Gold/01.mp3", "Dancing Queen", "ABBA", "Gold", 1992, "Pop", "", 1},
                         {"ABBA/Gold/02.mp3", "Waterloo", "ABBA", "Gold", 1992, "Pop", "c-gold", 2},
                         {"ABBA/Waterloo/01.mp3", "Honey", "ABBA", "Waterloo", 1974, "", "c-wat"},
                         {"élan/x.mp3", "X", "élan", "Élan"},
                         {"Misc/1.mp3", "One", "ABBA", "Mixed", 0, "", "c-mixed", 1},
                         {"Misc/2.mp3", "Two", "Guest", "Mixed", 0, "", "", 2},
                     });
    // 1700000000.987654321 s; the indexes test expects lastModified in milliseconds,
    // 1700000000987, with the sub-millisecond digits dropped.
    s->ScannedAt = Time::fromUnixNanos(1700000000'987654321);
    lib->publish(s);
  }

  // Records a failure when the body has no envelope and returns an empty object, so the caller's
  // lookups find nothing instead of reading a non-object.
  bj::object answer(std::string_view endpoint, std::string_view query = "") {
    auto env = envelope(json(endpoint, query));
    EXPECT_TRUE(env.is_object());
    if (!env.is_object()) return {};
    return env.as_object();
  }

  static std::vector<std::string> field(const bj::value& list, std::string_view key) {
    std::vector<std::string> out;
    for (const auto& item : list.as_array()) {
      const auto* v = item.as_object().if_contains(key);
      out.push_back(!v               ? "<none>"
                    : v->is_string() ? std::string(v->as_string())
                                     : bj::serialize(*v));
    }
    return out;
  }

  // The folder identifier as a scan makes it; it is compared against the id of the first root
  // child.
  const std::string abbaFolder = folderID("ABBA");
};

using Names = std::vector<std::string>;

// Folders come before loose songs. "Empty", with no songs, is left out, and élan sorts before Misc
// even though its first byte is above 'M', so the order is not plain byte order.
TEST_F(BrowseTest, MusicDirectoryOfTheRoot) {
  auto dir = answer("getMusicDirectory", "id=1").at("directory").as_object();
  EXPECT_EQ(dir.at("id"), "1");
  EXPECT_EQ(dir.at("name"), "Коллекция");
  EXPECT_FALSE(dir.contains("parent"));
  const auto& child = dir.at("child");
  EXPECT_EQ(field(child, "title"), (Names{"ABBA", "élan", "Misc", "Root"}));
  EXPECT_EQ(field(child, "isDir"), (Names{"true", "true", "true", "false"}));
  // Every child of the root points back to the root id "1".
  EXPECT_EQ(field(child, "parent"), (Names{"1", "1", "1", "1"}));
  // The first song with a cover anywhere below the folder, in path order.
  EXPECT_EQ(field(child, "coverArt"), (Names{"c-gold", "<none>", "c-mixed", "<none>"}));
  EXPECT_EQ(field(child, "id")[0], abbaFolder);
}

TEST_F(BrowseTest, MusicDirectoryOfAFolderAndOfAnAlbum) {
  // Gold's cover is c-gold because 01.mp3 has none and 02.mp3 is the first song below it that has
  // one.
  auto dir = answer("getMusicDirectory", "id=" + abbaFolder).at("directory").as_object();
  EXPECT_EQ(dir.at("name"), "ABBA");
  EXPECT_EQ(dir.at("parent"), "1");
  EXPECT_EQ(field(dir.at("child"), "title"), (Names{"Gold", "Waterloo"}));
  EXPECT_EQ(field(dir.at("child"), "coverArt"), (Names{"c-gold", "c-wat"}));

  // An album id is "a-", the folder path, "/", and the album name; Mixed has songs by two artists,
  // and its parent is the root id.
  auto album = answer("getMusicDirectory", "id=a-Misc/Mixed").at("directory").as_object();
  EXPECT_EQ(album.at("name"), "Mixed");
  EXPECT_EQ(album.at("parent"), "1");
  EXPECT_EQ(field(album.at("child"), "title"), (Names{"One", "Two"}));

  // A folder without songs, a song id and an artist id are all refused with code 70.
  for (std::string id : {folderID("Empty"), std::string("s-root.mp3"), artistID("ABBA")})
    EXPECT_EQ(json("getMusicDirectory", "id=" + id), failed(70, "Папка не найдена")) << id;
}

// A since value below lastModified, or one that does not parse as a plain integer ("abc", "-5",
// "1e3"), gives the full answer. An equal or later one, including "+" written as %2B, leaves only
// two keys.
TEST_F(BrowseTest, IndexesFollowIfModifiedSince) {
  constexpr std::int64_t kLast = 1700000000987;
  auto full = answer("getIndexes").at("indexes").as_object();
  EXPECT_EQ(full.at("lastModified"), kLast);
  EXPECT_EQ(full.at("ignoredArticles"), "");
  // Only folders are grouped; élan is under É, after M.
  EXPECT_EQ(field(full.at("index"), "name"), (Names{"A", "M", "É"}));
  // Songs lying directly in the root are listed as children, not under an index letter.
  EXPECT_EQ(field(full.at("child"), "title"), (Names{"Root"}));
  for (std::string since : {"0", "1700000000986", "abc", "%2B1700000000986", "-5", "1e3"})
    EXPECT_EQ(answer("getIndexes", "ifModifiedSince=" + since).at("indexes"), full) << since;
  for (std::string since : {"1700000000987", "%2B1700000000987", "99999999999999"}) {
    auto only = answer("getIndexes", "ifModifiedSince=" + since).at("indexes").as_object();
    EXPECT_EQ(only.size(), 2u) << since;
    EXPECT_EQ(only.at("lastModified"), kLast);
  }
}

TEST_F(BrowseTest, ArtistsWithTheirAlbums) {
  // The artist list is built from the songs' artists, plus one entry for the album that has
  // several artists.
  auto artists = answer("getArtists").at("artists").as_object();
  EXPECT_EQ(artists.at("ignoredArticles"), "");
  const auto& index = artists.at("index");
  // "1999 Band" starts with a digit and goes under "#"; the Cyrillic Р group sorts after É.
  EXPECT_EQ(field(index, "name"), (Names{"#", "A", "G", "É", "Р"}));
  std::vector<std::string> names, counts, covers;
  for (const auto& group : index.as_array()) {
    for (auto n : field(group.at("artist"), "name")) names.push_back(n);
    for (auto n : field(group.at("artist"), "albumCount")) counts.push_back(n);
    for (auto n : field(group.at("artist"), "coverArt")) covers.push_back(n);
  }
  EXPECT_EQ(names, (Names{"1999 Band", "ABBA", "Guest", "élan", "Разные исполнители"}));
  // ABBA: Gold, Waterloo and Mixed, where it only sings one song.
  EXPECT_EQ(counts, (Names{"1", "3", "1", "1", "1"}));
  EXPECT_EQ(covers, (Names{"<none>", "c-gold", "<none>", "<none>", "c-mixed"}));

  // Albums are sorted by year: Mixed (0), then Waterloo (1974), then Gold (1992).
  auto abba = answer("getArtist", "id=" + artistID("ABBA")).at("artist").as_object();
  EXPECT_EQ(abba.at("name"), "ABBA");
  // By year, albums without one first.
  EXPECT_EQ(field(abba.at("album"), "name"), (Names{"Mixed", "Waterloo", "Gold"}));
  // Album entries in an artist view carry no song list.
  EXPECT_FALSE(abba.at("album").as_array()[0].as_object().contains("song"));
  auto guest = answer("getArtist", "id=" + artistID("Guest")).at("artist").as_object();
  // Guest sings only in Mixed, so it is the one album listed for it.
  EXPECT_EQ(field(guest.at("album"), "name"), (Names{"Mixed"}));
  // An unknown artist name gives code 70.
  EXPECT_EQ(json("getArtist", "id=" + artistID("Nobody")), failed(70, "Исполнитель не найден"));
}

// The label is the first code point in upper case. ǆ becomes Ǆ, the capital form and not the title
// case form. Digits, punctuation, an empty name and a name starting with an invalid byte all give
// "#".
TEST(IndexLabel, FirstLetterInUpperCaseOrHash) {
  struct Case {
    std::string name, label;
  } cases[] = {{"abba", "A"},
               {"Abba", "A"},
               {"élan", "É"},
               {"ёлка", "Ё"},
               {"1999", "#"},
               {"(x)", "#"},
               {"", "#"},
               {"\xFF"
                "a",
                "#"},
               {"ǆ", "Ǆ"}};
  for (const auto& c : cases) EXPECT_EQ(indexLabel(c.name), c.label) << c.name;

  // Records and names are parallel lists; each record is filed under the label of the name at the
  // same position.
  List recs;
  std::vector<std::string_view> names = {"élan", "abba", "ёлка", "1999", "Abba", "(x)"};
  for (auto n : names) recs.push_back(payload("n", n));
  // Groups come out in the order #, A, É, Ё, and within a group records keep their input order, so
  // abba stays before Abba and 1999 before (x).
  EXPECT_EQ(toJSON(Value(indexed(recs, names))),
            R"j([{"name":"#","artist":[{"n":"1999"},{"n":"(x)"}]},)j"
            R"j({"name":"A","artist":[{"n":"abba"},{"n":"Abba"}]},)j"
            R"j({"name":"É","artist":[{"n":"élan"}]},{"name":"Ё","artist":[{"n":"ёлка"}]}])j");
}

// Pins the full key order of a song view. duration 100 and size 1234 come from the catalog helper,
// and created is the whole-second UTC text of 1700000000 s.
TEST_F(BrowseTest, SongViewKeepsTheCatalogKeysInOrder) {
  const std::string body = json("getSong", "id=s-ABBA/Gold/02.mp3");
  EXPECT_NE(body.find(R"("song":{"id":"s-ABBA/Gold/02.mp3","path":"ABBA/Gold/02.mp3",)"
                      R"("title":"Waterloo","artist":"ABBA","album":"Gold","genre":"Pop",)"
                      R"("albumId":"a-ABBA/Gold/Gold","coverArt":"c-gold","year":1992,"track":2,)"
                      R"("duration":100,"suffix":"mp3","contentType":"audio/mpeg","size":1234,)"
                      R"("modified":1700000000123456789,"parent":")" +
                      folderID("ABBA/Gold") + R"(","isDir":false,"type":"music","artistId":")" +
                      artistID("ABBA") + R"(","created":"2023-11-14T22:13:20Z"})"),
            std::string::npos)
      << body;
  // A song in the root folder has the root id "1" as its parent.
  EXPECT_NE(json("getSong", "id=s-root.mp3").find(R"("parent":"1")"), std::string::npos);
  // An album id is not accepted where a song is expected.
  EXPECT_EQ(json("getSong", "id=a-ABBA/Gold/Gold"), failed(70, "Трек не найден"));
}

// songCount 2 and duration 200 are the two Gold songs of 100 s each; the song list comes before
// artistId.
TEST_F(BrowseTest, AlbumWithItsSongs) {
  const std::string body = json("getAlbum", "id=a-ABBA/Gold/Gold");
  EXPECT_NE(body.find(R"("album":{"id":"a-ABBA/Gold/Gold","name":"Gold","artist":"ABBA",)"
                      R"("year":1992,"genre":"Pop","coverArt":"c-gold","songCount":2,)"
                      R"("modified":1700000000123456789,"song":[{"id":"s-ABBA/Gold/01.mp3")"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find(R"(}],"artistId":")" + artistID("ABBA") +
                      R"(","duration":200,"created":"2023-11-14T22:13:20Z"})"),
            std::string::npos)
      << body;
  // A song id is refused as an album with code 70.
  EXPECT_EQ(json("getAlbum", "id=s-root.mp3"), failed(70, "Альбом не найден"));
}

TEST_F(BrowseTest, XmlOfAFolder) {
  // No f parameter, so the answer is XML and a folder's children become child elements carrying
  // their fields as attributes.
  auto r = get("getMusicDirectory", credentials() + "&id=" + folderID("élan"));
  EXPECT_NE(r.body.find(R"(<directory id=")" + folderID("élan") +
                        R"(" name="élan" parent="1"><child album="Élan" albumId="a-élan/Élan" )"
                        R"(artist="élan" artistId=")"),
            std::string::npos)
      << r.body;
  // type sorts last among the child's attributes, so the body ends with it.
  EXPECT_TRUE(r.body.ends_with(R"(type="music"/></directory></subsonic-response>)")) << r.body;
}

// Nothing is published here, so the lists are empty and lastModified is 0.
TEST_F(FrameTest, EmptyGenerationHasEmptyLists) {
  // The expected offset is the length of the opening {"subsonic-response":{, so indexes must be
  // the first key of the envelope.
  EXPECT_EQ(json("getIndexes")
                .find(R"("indexes":{"child":[],"ignoredArticles":"","index":[],"lastModified":0})"),
            0u + std::string_view(R"({"subsonic-response":{)").size());
  EXPECT_NE(json("getArtists").find(R"("artists":{"ignoredArticles":"","index":[]})"),
            std::string::npos);
  // Without f the empty artist list comes back as XML: an open and close tag with nothing between.
  auto x = get("getArtists", credentials());
  EXPECT_NE(x.body.find(R"(<artists ignoredArticles=""></artists>)"), std::string::npos);
  // Before anything is published, even the root folder is reported as not found.
  EXPECT_EQ(json("getMusicDirectory", "id=1"), failed(70, "Папка не найдена"));
}

}  // namespace
}  // namespace zz::subsonic::testing
