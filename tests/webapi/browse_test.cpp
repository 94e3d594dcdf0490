// The browsing endpoints on a hand-made generation: folder levels, songs by
// identifier, album pages, single albums and playlists.
#include "webapi/browse.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "service/endpoint_fixture.h"
#include "util/spill.h"
#include "webapi/catalog_fixture.h"

namespace zz::webapi {
namespace {

using service::fixture::RecordingSink;
using testcatalog::get;

// A hand-made generation. "Empty" and "Empty/Nothing" hold no songs, and the Abbey Road songs are
// listed track 2 first. The playlists include one with an unknown and a repeated entry, one with a
// read error, and one at the top level.
std::shared_ptr<const library::Snapshot> catalog() {
  return testcatalog::make(
      {".", "Rock", "Rock/Beatles", "Rock/Beatles/Abbey Road", "Empty", "Empty/Nothing", "Русское",
       "Playlists"},
      {
          {"top.mp3", "Top", "Solo", "Misc"},
          {"Rock/Beatles/Abbey Road/02 Something.mp3", "Something", "The Beatles", "Abbey Road", 2},
          {"Rock/Beatles/Abbey Road/01 Come Together.mp3", "Come Together", "The Beatles",
           "Abbey Road", 1, 0, 259, "cover-ct"},
          {"Rock/loose.mp3", "Loose", "Band", "Rock"},
          {"Русское/Лето.mp3", "Лето", "Дождь", "Лето"},
          {"Русское/Дождь.mp3", "Дождь", "Лето", "Лето"},
      },
      {
          testcatalog::playlist("Playlists/mix.m3u",
                                {"s:Rock/Beatles/Abbey Road/01 Come Together.mp3", "s:gone",
                                 "s:Rock/Beatles/Abbey Road/01 Come Together.mp3"}),
          testcatalog::playlist("Playlists/broken.m3u", {}, "не удалось прочитать файл"),
          testcatalog::playlist("top.m3u8", {"s:top.mp3"}),
      });
}

// Builds a fresh FolderIndex over the snapshot on each call, since browse::folders takes one
// alongside it.
http::Response folders(const library::Snapshot& s, const http::Request& req) {
  library::FolderIndex index(s);
  return browse::folders(s, index, req);
}

// Also checks the status and content type, so callers get a JSON object only from a 200 answer.
boost::json::object parse(const http::Response& r) {
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.headers.get("Content-Type"), "application/json; charset=utf-8");
  return boost::json::parse(r.body).as_object();
}

// The values of `key` in the objects of the list `list`.
std::vector<std::string> column(const boost::json::object& o, std::string_view list,
                                std::string_view key = "id") {
  // Every item must be an object whose key holds a string, or the JSON accessors throw.
  std::vector<std::string> out;
  for (const auto& item : o.at(list).as_array())
    out.emplace_back(item.as_object().at(key).as_string());
  return out;
}

// Not-found answers are plain text, not JSON.
void expectNotFound(const http::Response& r) {
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found\n");
  EXPECT_EQ(r.headers.get("Content-Type"), "text/plain; charset=utf-8");
}

// Folders come in catalog order, not by name, and "Empty" is left out because it holds no songs.
// Each song carries an album ID made of its folder and album name, "a:./Misc" for a top-level
// song.
TEST(Folders, TopLevelAnswer) {
  auto s = catalog();
  auto r = folders(*s, get(""));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.body,
            R"({"folderCount":3,"folders":[)"
            R"({"id":"d:Rock","path":"Rock","name":"Rock","parent":"."},)"
            R"({"id":"d:Русское","path":"Русское","name":"Русское","parent":"."},)"
            R"({"id":"d:Playlists","path":"Playlists","name":"Playlists","parent":"."}],)"
            R"("path":".","playlistCount":1,"playlists":[)"
            R"({"changed":"2023-11-14T22:13:20Z","coverArt":"","created":"2023-11-14T22:13:20Z",)"
            R"("duration":60,"id":"p:top.m3u8","missingCount":0,"name":"top","public":false,)"
            R"("readError":"","songCount":1,"zerezOdizePath":"top.m3u8"}],)"
            R"("songCount":1,"songs":[)"
            R"({"id":"s:top.mp3","path":"top.mp3","title":"Top","artist":"Solo","album":"Misc",)"
            R"("albumId":"a:./Misc","duration":60,"suffix":"mp3","contentType":"audio/mpeg",)"
            R"("size":0,"modified":0}]})"
            "\n");
  // An empty "path" is the top level too.
  EXPECT_EQ(folders(*s, get("path=")).body, r.body);
  // "." names the top level as well.
  EXPECT_EQ(folders(*s, get("path=.")).body, r.body);
}

TEST(Folders, InnerLevels) {
  auto s = catalog();
  auto rock = parse(folders(*s, get("path=Rock")));
  EXPECT_EQ(rock.at("path"), "Rock");
  EXPECT_EQ(column(rock, "folders", "path"), std::vector<std::string>{"Rock/Beatles"});
  EXPECT_EQ(column(rock, "songs", "path"), std::vector<std::string>{"Rock/loose.mp3"});
  EXPECT_EQ(rock.at("playlists").as_array().size(), 0u);

  // "+" decodes to a space and %2F to "/", giving "Rock/Beatles/Abbey Road".
  auto album = parse(folders(*s, get("path=Rock%2FBeatles%2FAbbey+Road")));
  EXPECT_EQ(album.at("folderCount"), 0);
  // Songs in catalog (path) order, not track order.
  EXPECT_EQ(column(album, "songs", "title"),
            (std::vector<std::string>{"Come Together", "Something"}));

  auto lists = parse(folders(*s, get("path=Playlists")));
  // Playlists keep catalog order too: "mix" comes before "broken".
  EXPECT_EQ(column(lists, "playlists", "name"), (std::vector<std::string>{"mix", "broken"}));
  EXPECT_EQ(lists.at("playlistCount"), 2);
  // Playlists in a folder listing are summaries, without their entries or song IDs.
  EXPECT_FALSE(lists.at("playlists").as_array()[0].as_object().contains("entry"));
  EXPECT_FALSE(lists.at("playlists").as_array()[0].as_object().contains("songIds"));
}

TEST(Folders, PathsThatNameNoMusicFolder) {
  auto s = catalog();
  // The value is used as given; empty folders are not part of the navigation.
  for (auto path : {"Rock/", ".%2FRock", "%2FRock", "rock", "Empty", "Empty%2FNothing", "Nope",
                    "Rock%2F..%2FRock"})
    expectNotFound(folders(*s, get(std::string("path=") + path)));
}

// An unscanned snapshot still answers the top level with every list empty, but knows no inner
// folder.
TEST(Folders, BeforeTheFirstScan) {
  library::Snapshot empty;  // no playlists list at all
  auto r = folders(empty, get(""));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"folderCount":0,"folders":[],"path":".","playlistCount":0,"playlists":[],)"
                    R"("songCount":0,"songs":[]})"
                    "\n");
  expectNotFound(folders(empty, get("path=Rock")));
}

// Paging applies offset and size to songs, folders and playlists separately, while the counts stay
// totals. size defaults to 200 and is capped at 500. A negative, exponent or overflowing size
// falls back to the default.
TEST(Folders, OnePageAppliesToEveryList) {
  std::vector<std::string> dirs{".", "Big"};
  std::vector<testcatalog::SongSpec> songs;
  std::vector<library::Playlist> playlists;
  // Zero-padded names make path order match the numbers, so the first song of each page is
  // predictable.
  for (int i = 1; i <= 450; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Big/%03d.mp3", i);
    songs.push_back({name, "t", "a", "b"});
  }
  for (int i = 1; i <= 3; ++i) {
    dirs.push_back("Big/sub" + std::to_string(i));
    songs.push_back({"Big/sub" + std::to_string(i) + "/x.mp3", "t", "a", "b"});
    playlists.push_back(testcatalog::playlist("Big/list" + std::to_string(i) + ".m3u", {}));
  }
  auto s = testcatalog::make(dirs, songs, playlists);

  // first is the number in the first song's name; with offset 2, songs start at 003 and one of the
  // three folders and playlists is left.
  struct Case {
    std::string query;
    std::size_t songs, first, folders, playlists;
  } cases[] = {
      {"path=Big", 200, 1, 3, 3},
      {"path=Big&offset=0&size=200", 200, 1, 3, 3},
      {"path=Big&offset=2", 200, 3, 1, 1},
      {"path=Big&offset=400&size=200", 50, 401, 0, 0},
      {"path=Big&offset=450", 0, 0, 0, 0},
      {"path=Big&offset=99999999999", 0, 0, 0, 0},
      {"path=Big&size=0", 0, 0, 0, 0},
      {"path=Big&size=5000", 450, 1, 3, 3},  // capped at 500
      {"path=Big&size=-1", 200, 1, 3, 3},
      {"path=Big&size=1e3", 200, 1, 3, 3},
      {"path=Big&size=1234567890123456789012345", 200, 1, 3, 3},
      {"path=Big&size=2&size=300", 2, 1, 2, 2},  // the first value counts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto o = parse(folders(*s, get(c.query)));
    // The counts are totals and do not change with the page.
    EXPECT_EQ(o.at("songCount"), 450);
    EXPECT_EQ(o.at("folderCount"), 3);
    EXPECT_EQ(o.at("playlistCount"), 3);
    auto paths = column(o, "songs", "path");
    ASSERT_EQ(paths.size(), c.songs);
    if (c.songs > 0) {
      char first[32];
      // %03zu prints the size_t zero-padded, the same way as the names.
      std::snprintf(first, sizeof first, "Big/%03zu.mp3", c.first);
      EXPECT_EQ(paths.front(), first);
    }
    EXPECT_EQ(o.at("folders").as_array().size(), c.folders);
    EXPECT_EQ(o.at("playlists").as_array().size(), c.playlists);
  }
}

// Identifiers are split at commas and looked up one by one: an unknown one is skipped, a repeated
// one is answered again, and the order is kept.
TEST(Songs, ByIdentifier) {
  auto s = catalog();
  const std::string a = "s%3Atop.mp3", b = "s%3ARock%2Floose.mp3";
  auto o = parse(browse::songs(*s, get("ids=" + a + "," + b + ",s:unknown," + a)));
  EXPECT_EQ(column(o, "songs", "path"),
            (std::vector<std::string>{"top.mp3", "Rock/loose.mp3", "top.mp3"}));

  // Nothing is trimmed around the pieces.
  EXPECT_EQ(browse::songs(*s, get("ids=+" + a)).body, "{\"songs\":[]}\n");
  EXPECT_EQ(browse::songs(*s, get("")).body, "{\"songs\":[]}\n");
  EXPECT_EQ(browse::songs(*s, get("ids=")).body, "{\"songs\":[]}\n");
}

TEST(Songs, AtMostOneHundredIdentifiers) {
  auto s = catalog();
  // 100 commas make 101 pieces, one over the limit; exactly 100 identifiers are accepted.
  auto r = browse::songs(*s, get("ids=" + std::string(100, ',')));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "Too many IDs\n");
  EXPECT_EQ(r.headers.get("Content-Type"), "text/plain; charset=utf-8");

  std::string hundred = "s:top.mp3";
  for (int i = 1; i < 100; ++i) hundred += ",s:top.mp3";
  EXPECT_EQ(parse(browse::songs(*s, get("ids=" + hundred))).at("songs").as_array().size(), 100u);
}

// Album pages give the total and albums without their songs, ordered by lower-cased name, then ID.
// "Лето" has songs by two artists and shows the fixed mixed-artists text.
TEST(Albums, PagesLeaveTheSongsOut) {
  auto s = catalog();
  auto o = parse(browse::albums(*s, get("")));
  EXPECT_EQ(o.at("total"), 4);
  // By lower-cased name, then identifier.
  EXPECT_EQ(column(o, "albums", "name"),
            (std::vector<std::string>{"Abbey Road", "Misc", "Rock", "Лето"}));
  for (const auto& a : o.at("albums").as_array()) EXPECT_FALSE(a.as_object().contains("song"));
  EXPECT_EQ(o.at("albums").as_array()[3].as_object().at("artist"), "Разные исполнители");

  // "x" is no number, so size takes the default and offset 3 leaves just the fourth album.
  auto tail = parse(browse::albums(*s, get("offset=3&size=x")));
  EXPECT_EQ(column(tail, "albums", "name"), std::vector<std::string>{"Лето"});
  EXPECT_EQ(tail.at("total"), 4);
  // An offset equal to the total gives an empty page, with the total kept.
  EXPECT_EQ(browse::albums(*s, get("offset=4")).body, "{\"albums\":[],\"total\":4}\n");
  EXPECT_EQ(browse::albums(library::Snapshot{}, get("")).body, "{\"albums\":[],\"total\":0}\n");
}

// One album comes with its songs ordered by disc, then track, and takes its cover from the song
// that has one. The ID is "a:" plus folder and album name, matched with case.
TEST(Albums, OneAlbumWithItsSongs) {
  auto s = catalog();
  auto r = browse::album(*s, get("id=a%3ARock%2FBeatles%2FAbbey+Road%2FAbbey+Road"));
  auto o = parse(r);
  EXPECT_EQ(o.at("songCount"), 2);
  EXPECT_EQ(o.at("coverArt"), "cover-ct");
  // By disc, then track.
  EXPECT_EQ(column(o, "song", "title"), (std::vector<std::string>{"Come Together", "Something"}));
  EXPECT_TRUE(
      r.body.starts_with(R"({"id":"a:Rock/Beatles/Abbey Road/Abbey Road","name":"Abbey Road",)"));

  expectNotFound(browse::album(*s, get("")));
  expectNotFound(browse::album(*s, get("id=")));
  expectNotFound(browse::album(*s, get("id=A%3ARock%2FBeatles%2FAbbey+Road%2FAbbey+Road")));
}

// The answer with a streamed body read out into its body.
http::Response whole(http::Response r) {
  // Runs a streamed body into a RecordingSink and moves the bytes into body; a plain body is left
  // as it is.
  if (r.stream) {
    RecordingSink sink;
    EXPECT_TRUE(r.stream(sink));
    r.body = sink.bytes;
    r.stream = nullptr;
  }
  return r;
}

// The duration of 518 is the two kept entries of 259 seconds each, and the cover comes from their
// song.
TEST(Playlist, MapWithEntries) {
  auto s = catalog();
  auto r = whole(browse::playlist(s, get("id=p%3APlaylists%2Fmix.m3u")));
  ASSERT_EQ(r.status, 200);
  auto o = parse(r);
  // The unknown entry is skipped, the repeated one kept.
  EXPECT_EQ(column(o, "entry", "title"),
            (std::vector<std::string>{"Come Together", "Come Together"}));
  std::string head = R"({"changed":"2023-11-14T22:13:20Z","coverArt":"cover-ct",)"
                     R"("created":"2023-11-14T22:13:20Z","duration":518,"entry":[)";
  EXPECT_TRUE(r.body.starts_with(head)) << r.body;
  std::string tail = R"(],"id":"p:Playlists/mix.m3u","missingCount":0,"name":"mix","public":false,)"
                     R"("readError":"","songCount":2,"zerezOdizePath":"Playlists/mix.m3u"})"
                     "\n";
  EXPECT_TRUE(r.body.ends_with(tail)) << r.body;
}

// A playlist that names one song of a long title many times is answered in
// pieces of about kSpillBytes and one entry, never as one text.
TEST(Playlist, LongAnswerIsSentInPieces) {
  // 200 entries of a song with a 100000-character title make an answer of over 20 million bytes.
  const std::string title(100000, 'x');
  auto s = testcatalog::make(
      {".", "L"}, {{"L/long.mp3", title, "A", "B"}},
      {testcatalog::playlist("L/many.m3u", std::vector<std::string>(200, "s:L/long.mp3"))});
  auto r = browse::playlist(s, get("id=p%3AL%2Fmany.m3u"));
  ASSERT_EQ(r.status, 200);
  ASSERT_TRUE(r.stream);
  // A streamed answer has no Content-Length up front.
  EXPECT_FALSE(r.contentLength);
  // Records the largest write and the number of writes while keeping the bytes.
  struct PieceSink : RecordingSink {
    Status write(std::string_view data) override {
      largest = std::max(largest, data.size());
      ++pieces;
      return RecordingSink::write(data);
    }
    std::size_t largest = 0, pieces = 0;
  } sink;
  ASSERT_TRUE(r.stream(sink));
  EXPECT_GT(sink.bytes.size(), 200 * title.size());
  // A piece may pass kSpillBytes by at most about two titles plus some slack, so no piece holds
  // the whole answer.
  EXPECT_LT(sink.largest, zz::kSpillBytes + 2 * title.size() + 4096);
  // 200 entries must arrive in more than 50 pieces.
  EXPECT_GT(sink.pieces, 50u);
  auto o = boost::json::parse(sink.bytes).as_object();
  EXPECT_EQ(o.at("entry").as_array().size(), 200u);
}

// A playlist that could not be read is still answered, with no entries and its error text in
// readError.
TEST(Playlist, UnreadableFileAndUnknownIdentifier) {
  auto s = catalog();
  auto r = whole(browse::playlist(s, get("id=p%3APlaylists%2Fbroken.m3u")));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            R"({"changed":"2023-11-14T22:13:20Z","coverArt":"","created":"2023-11-14T22:13:20Z",)"
            R"("duration":0,"entry":[],"id":"p:Playlists/broken.m3u","missingCount":0,)"
            R"("name":"broken","public":false,"readError":"не удалось прочитать файл",)"
            R"("songCount":0,"zerezOdizePath":"Playlists/broken.m3u"})"
            "\n");
  expectNotFound(browse::playlist(s, get("id=p%3Anope.m3u")));
  expectNotFound(browse::playlist(s, get("")));
  // An identifier known in another generation is not found in an empty one.
  expectNotFound(
      browse::playlist(std::make_shared<const library::Snapshot>(), get("id=p%3Atop.m3u8")));
}

}  // namespace
}  // namespace zz::webapi
