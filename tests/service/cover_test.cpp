// The cover art operation: resolution of identifiers, picture typing and the
// cache name without a server; whole answers over a real music directory,
// with embedded pictures extracted by the real ffmpeg, the cover cache and
// the extraction slots.
#include "service/cover.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "auth/store.h"
#include "library/catalog/build.h"
#include "library/catalog/id.h"
#include "library/fixtures.h"
#include "library/library.h"
#include "server/http_date.h"
#include "service/cover_cache.h"
#include "service/endpoint_fixture.h"
#include "service/handler.h"

namespace zz::service {
namespace {

using namespace fixture;

namespace fsys = std::filesystem;
using library::ID;

const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "jpeg body";
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "png body";

// The cases show that typing goes by leading bytes only. A complete signature with nothing after
// it passes, one byte short fails, and any byte before the signature fails, whether a space or
// another marker. Other image formats, markup and empty input all give "".
TEST(CoverSniff, OnlyJpegAndPngSignaturesPass) {
  struct Case {
    std::string bytes;
    std::string_view type;
  } cases[] = {
      {kJpeg, "image/jpeg"},
      {std::string("\xFF\xD8\xFF", 3), "image/jpeg"},
      {kPng, "image/png"},
      {std::string("\x89PNG\r\n\x1A\n", 8), "image/png"},
      {std::string("\xFF\xD8", 2), ""},
      {std::string("\x89PNG\r\n\x1A", 7), ""},
      {std::string("\xFF\xFE\xFF\xD8\xFF", 5), ""},  // UTF-16 byte order mark first
      {" " + kJpeg, ""},
      {"GIF89a\x01\x00\x01\x00", ""},
      {std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), ""},
      {"BM\x36\x00", ""},
      {"<html>cover</html>", ""},
      {"", ""},
  };
  // Several cases share an expected type, so the printed bytes identify which case failed.
  for (const auto& c : cases)
    EXPECT_EQ(sniffImageType(c.bytes), c.type) << testing::PrintToString(c.bytes);
}

// coverContent types the body by sniffing it, dates it with the scan time passed in and leaves the
// entity tag empty. Bytes that sniff to no type give no content at all.
TEST(CoverContent, TypedByTheBytesAndDatedByTheScan) {
  const Time scanned = Time::fromUnixNanos(1700000000'123456789);
  auto png = coverContent(kPng, scanned);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->contentType, "image/png");
  EXPECT_EQ(png->modified, scanned);
  EXPECT_EQ(png->etag, "");
  // The body must be the in-memory alternative of the variant; std::get throws on any other
  // alternative.
  EXPECT_EQ(*std::get<http::Content::Memory>(png->body), kPng);

  EXPECT_FALSE(coverContent("GIF89a", scanned));
  EXPECT_FALSE(coverContent("", scanned));
}

// The cache name is the identifier, a hyphen, the modification time and ".jpg". A negative time
// keeps its minus sign, so -5 gives a double hyphen: "--5.jpg".
TEST(CoverCacheName, SongStateAsPlainFileName) {
  const std::string id = ID("s", "Album/01.flac");
  EXPECT_EQ(coverCacheName(id, 1700000000123456789), id + "-1700000000123456789.jpg");
  EXPECT_EQ(coverCacheName(id, 0), id + "-0.jpg");
  EXPECT_EQ(coverCacheName(id, -5), id + "--5.jpg");
  // Identifiers that would make the name a path, or a hidden or odd file.
  for (auto bad : {"", ".", "..", "../s-1", "s/1", "s-1/..", ".s-1", "s:1", "s-1\n", "s 1"})
    EXPECT_EQ(coverCacheName(bad, 1), "") << testing::PrintToString(std::string(bad));
}

// A generation made by hand, derived with the catalog build; songs carry
// real identifiers.
library::SongPtr song(const std::string& path, const std::string& artist, bool pictured,
                      const std::string& album = "Album") {
  // A song's identifier derives from its path, and its album identifier from its folder plus album
  // name. Songs in one folder with the same album name therefore share an album, and a pictured
  // song names itself as its cover.
  auto s = std::make_shared<library::Song>();
  s->ID = ID("s", path);
  s->Path = path;
  s->Title = path;
  s->Artist = artist;
  s->Album = album;
  s->AlbumID = ID("a", std::string(library::folderOf(path)) + "/" + album);
  if (pictured) s->CoverArt = s->ID;
  return s;
}

// The root "." is its own name and has no parent. Any other path takes its last component as name
// and folderOf as parent, so "Rock/Sub" gives name "Sub" and parent "Rock".
library::Folder folder(const std::string& path) {
  library::Folder f;
  f.ID = ID("d", path);
  f.Path = path;
  f.Name = path == "." ? "." : fsys::path(path).filename().string();
  f.Parent = path == "." ? "" : std::string(library::folderOf(path));
  return f;
}

std::shared_ptr<library::Snapshot> generation(std::vector<library::SongPtr> songs,
                                              std::vector<std::string> folders) {
  auto snap = std::make_shared<library::Snapshot>();
  snap->Songs = std::move(songs);
  for (const auto& f : folders) snap->Folders.push_back(folder(f));
  // Playlists is engaged empty so a test can push a playlist into it after the build.
  snap->Playlists.emplace();
  // build derives the albums and the other lookups the resolver reads from the songs and folders
  // placed above. The stale case below edits the albums it produced.
  library::build(*snap);
  return snap;
}

// The cases show how each form resolves. An album or artist goes to a pictured song of its own,
// and artist names match case-sensitively. "1" gives the first pictured song in path order. A
// folder counts pictured songs in its subfolders too, so Rock reaches Rock/Sub/z past the
// unpictured Rock/x. The root folder gives none.
TEST(CoverResolve, SongAlbumArtistAndFolderIdentifiers) {
  // Path order: A/1, A/2, Mixed/m1, Mixed/m2, Rock/Sub/z, Rock/x, Rock2/y.
  auto snap = generation(
      {
          song("A/1.mp3", "Ann", false),
          song("A/2.mp3", "Ann", true),
          song("Mixed/m1.mp3", "Gus", false),
          song("Mixed/m2.mp3", "Hal", true),
          song("Rock/Sub/z.mp3", "Dee", true),
          song("Rock/x.mp3", "Bob", false),
          song("Rock2/y.mp3", "Cy", true),
          song("Bare/b.mp3", "Bob", false, "Bare"),
      },
      {".", "A", "Bare", "Empty", "Mixed", "Rock", "Rock/Sub", "Rock2"});
  // These helpers repeat the identifier derivations used by song(), so expected values match the
  // generation.
  auto sid = [](const std::string& path) { return ID("s", path); };
  auto album = [](const std::string& folder, const std::string& name) {
    return ID("a", folder + "/" + name);
  };
  // The playlist's cover names a pictured song, yet the cases still expect no song for the
  // playlist identifier.
  library::Playlist list;
  list.ID = ID("p", "A/list.m3u");
  list.CoverArt = sid("A/2.mp3");
  snap->Playlists->push_back(list);

  struct Case {
    std::string id;
    // An empty song means resolution must give null.
    std::string song;  // "" for none
  } cases[] = {
      // A song is its own cover song, pictured or not: the picture is
      // looked for afterwards.
      {sid("A/1.mp3"), sid("A/1.mp3")},
      {sid("A/2.mp3"), sid("A/2.mp3")},
      {album("A", "Album"), sid("A/2.mp3")},
      {album("Mixed", "Album"), sid("Mixed/m2.mp3")},
      {album("Bare", "Bare"), ""},
      {ID("artist", "Ann"), sid("A/2.mp3")},
      {ID("artist", "Dee"), sid("Rock/Sub/z.mp3")},
      // Only the album of several artists carries this artist's picture.
      {ID("artist", std::string(library::kVariousArtists)), sid("Mixed/m2.mp3")},
      {ID("artist", "Gus"), ""},
      {ID("artist", "Bob"), ""},
      {ID("artist", "ann"), ""},
      {"artist-", ""},
      {"1", sid("A/2.mp3")},
      {ID("d", "."), ""},
      {ID("d", "A"), sid("A/2.mp3")},
      {ID("d", "Rock"), sid("Rock/Sub/z.mp3")},
      {ID("d", "Rock/Sub"), sid("Rock/Sub/z.mp3")},
      {ID("d", "Rock2"), sid("Rock2/y.mp3")},
      {ID("d", "Bare"), ""},
      {ID("d", "Empty"), ""},  // not a music folder
      {list.ID, ""},
      {ID("s", "Nowhere.mp3"), ""},
      {"", ""},
      {"0", ""},
  };
  for (const auto& c : cases) {
    auto found = resolveCoverSong(*snap, c.id);
    // A null result compares as "", so the none case needs no separate branch.
    EXPECT_EQ(found ? found->ID : "", c.song) << c.id;
  }
  // coverFor returns the recorded cover identifier. For an artist that is the pictured song; a
  // song identifier yields "", whereas resolveCoverSong answers with the song itself.
  EXPECT_EQ(coverFor(*snap, ID("artist", "Ann")), sid("A/2.mp3"));
  EXPECT_EQ(coverFor(*snap, sid("A/2.mp3")), "");

  // A cover identifier naming a song missing from the generation leads
  // nowhere, for albums and for the other forms alike.
  auto stale = generation({song("S/a.mp3", "Sam", false)}, {".", "S"});
  // The snapshot holds songs through const pointers. The cast lets the test plant a cover
  // identifier naming a song absent from the generation. The derived album gets the same
  // identifier through edit().
  auto& songs = const_cast<library::Song&>(*stale->Songs.front());
  songs.CoverArt = sid("S/gone.mp3");
  stale->Albums.edit().front().CoverArt = sid("S/gone.mp3");
  // Album, artist, "1" and folder forms all end at the missing song and must give null.
  for (auto id : {album("S", "Album"), ID("artist", "Sam"), std::string("1"), ID("d", "S")}) {
    EXPECT_EQ(resolveCoverSong(*stale, id), nullptr) << id;
  }
  // coverFor still reports the planted identifier, because only resolveCoverSong checks it against
  // the songs.
  EXPECT_EQ(coverFor(*stale, "1"), sid("S/gone.mp3"));
}

// Parent directories are created first so callers can name nested paths. The stream is a
// temporary, so it is flushed and closed when the statement ends.
void writeFile(const std::string& path, const std::string& bytes) {
  fsys::create_directories(fsys::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Names are sorted so comparisons do not depend on directory order. The error_code overload makes
// a missing directory give an empty list instead of throwing.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fsys::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Each test gets a fresh music tree and data directory, with the library and account store both
// opened over the data directory. Extraction is wrapped so every run is counted.
class CoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto lib = library::Library::Open(music.path, data.path);
    ASSERT_TRUE(lib) << lib.error();
    library = std::move(*lib);
    auto store = auth::Store::Open(data.path);
    ASSERT_TRUE(store) << store.error();
    accounts = std::move(*store);
    handler = std::make_unique<Handler>(*library, *accounts, data.path, "test",
                                        Context::background(), "");
    handler->extractCover = [runs = runs](const Context& ctx, int fd) {
      ++*runs;
      return library::ExtractCover(ctx, fd);
    };
  }

  // A song at `path` (a placeholder file unless one exists) with a folder
  // image `cover` and an embedded picture as given.
  library::SongPtr addSong(const std::string& path, const std::string& cover, bool embedded,
                           std::int64_t modified = 1700000000'000000001) {
    // A placeholder is written only when no file exists, so a real audio fixture copied in
    // beforehand is kept.
    if (!fsys::exists(music.path + "/" + path)) writeFile(music.path + "/" + path, "audio");
    // The song counts as pictured when it has a folder image or an embedded picture.
    auto s = song(path, "Artist", !cover.empty() || embedded);
    // The cast sets fields the song helper does not take, before the song is published.
    auto& m = const_cast<library::Song&>(*s);
    m.CoverPath = cover;
    m.EmbeddedCover = embedded;
    m.Modified = modified;
    songs.push_back(s);
    return s;
  }

  void publish() {
    // The root plus each distinct song folder, in first-seen order, becomes the folder list. The
    // scan time stamped on the snapshot becomes the date of folder-image answers.
    std::vector<std::string> folders = {"."};
    for (const auto& s : songs) {
      std::string f(library::folderOf(s->Path));
      if (std::find(folders.begin(), folders.end(), f) == folders.end()) folders.push_back(f);
    }
    auto snap = generation(songs, folders);
    snap->ScannedAt = scannedAt;
    library->publish(snap);
  }

  http::Request request(std::string_view id, std::vector<std::pair<std::string, std::string>> h,
                        const std::string& method, Context ctx) {
    http::Request req;
    req.method = method;
    req.path = "/api/v1/cover";
    // The identifier goes into the query unescaped, which is why identifiers containing separators
    // are avoided.
    req.rawQuery = "id=" + std::string(id);
    req.target = req.path + "?" + req.rawQuery;
    req.ctx = std::move(ctx);
    for (auto& [k, v] : h) req.headers.add(k, v);
    return req;
  }

  Answer get(std::string_view id, std::vector<std::pair<std::string, std::string>> h = {},
             const std::string& method = "GET", Context ctx = Context::background()) {
    auto req = request(id, std::move(h), method, std::move(ctx));
    // finish turns the handler's response into an Answer, including its body.
    return finish(handler->cover(req));
  }

  std::string coversDir() const { return data.path + "/covers"; }
  std::string cachePath(const library::Song& s) const {
    // A song's cache entry is named by its recorded modification time, so a republished song with
    // a new time maps to a different file.
    return coversDir() + "/" + coverCacheName(s.ID, s.Modified);
  }

  // A stand-in extractor that answers `bytes` and counts its runs.
  void extractWith(Result<std::string> bytes) {
    // The file descriptor is ignored and the same result is returned on every run, which is still
    // counted.
    handler->extractCover = [runs = runs, bytes](const Context&, int) {
      ++*runs;
      return bytes;
    };
  }

  // outside is a directory beyond the music tree, the target of links and escaping paths.
  TempDir music, data, outside;
  std::unique_ptr<library::Library> library;
  std::unique_ptr<auth::Store> accounts;
  std::unique_ptr<Handler> handler;
  std::vector<library::SongPtr> songs;
  Time scannedAt = Time::fromUnixNanos(1700000000'000000000);
  std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);
};

TEST_F(CoverTest, FolderImagesWithTheirTypeScanTimeRangesAndConditions) {
  writeFile(music.path + "/Jpeg/cover.jpg", kJpeg);
  writeFile(music.path + "/Png/Folder.PNG", kPng);
  auto jpeg = addSong("Jpeg/a.mp3", "Jpeg/cover.jpg", true);
  auto png = addSong("Png/b.mp3", "Png/Folder.PNG", false);
  publish();
  // Every folder-image answer carries the scan time as Last-Modified, in HTTP date form.
  const std::string date = http::formatHttpDate(scannedAt);

  struct Case {
    std::string id, type, bytes;
  } cases[] = {
      {jpeg->ID.str(), "image/jpeg", kJpeg},         {png->ID.str(), "image/png", kPng},
      {jpeg->AlbumID.str(), "image/jpeg", kJpeg},    {ID("d", "Png"), "image/png", kPng},
      {ID("artist", "Artist"), "image/jpeg", kJpeg}, {"1", "image/jpeg", kJpeg},
  };
  // Every identifier form that reaches a song with a folder image serves that file. The artist and
  // "1" reach the JPEG song, which comes first in path order.
  for (const auto& c : cases) {
    auto a = get(c.id);
    EXPECT_EQ(a.status, 200) << c.id;
    EXPECT_EQ(a.header("Content-Type"), c.type) << c.id;
    EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "*") << c.id;
    EXPECT_EQ(a.header("Last-Modified"), date) << c.id;
    // No entity tag is sent, matching the empty etag from coverContent.
    EXPECT_EQ(a.header("ETag"), "") << c.id;
    EXPECT_EQ(a.body, c.bytes) << c.id;
  }

  // The range is inclusive: bytes=1-3 yields the three bytes from offset 1, with the total length
  // after the slash.
  auto part = get(png->ID, {{"Range", "bytes=1-3"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.header("Content-Range"), "bytes 1-3/" + std::to_string(kPng.size()));
  EXPECT_EQ(part.body, kPng.substr(1, 3));

  // HEAD reports the full length but sends no body.
  auto head = get(png->ID, {}, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(kPng.size()));
  EXPECT_EQ(head.body, "");

  // Conditions by date only: equal to or later than the scan time.
  for (auto [since, status] : {std::pair{date, 304},
                               {http::formatHttpDate(scannedAt.plusSeconds(60)), 304},
                               {http::formatHttpDate(scannedAt.plusSeconds(-1)), 200}}) {
    // A date equal to or later than the scan time gives 304, and one second earlier gives 200. The
    // CORS header appears on 304 answers too.
    auto a = get(jpeg->ID, {{"If-Modified-Since", since}});
    EXPECT_EQ(a.status, status) << since;
    EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "*") << since;
  }
  // No entity tag is ever sent, so If-None-Match cannot match and the full picture is served.
  auto tagged = get(jpeg->ID, {{"If-None-Match", "\"anything\""}});
  EXPECT_EQ(tagged.status, 200);

  // The folder image wins over the embedded picture, which is never read.
  EXPECT_EQ(*runs, 0);
  // The JPEG song also has an embedded picture. Serving folder images neither ran extraction nor
  // created the cache directory.
  EXPECT_FALSE(fsys::exists(coversDir()));
}

TEST_F(CoverTest, WithoutAPictureTheAnswerIsNotFound) {
  writeFile(music.path + "/Gif/cover.jpg", "GIF89a\x01\x00\x01\x00");
  writeFile(music.path + "/Text/cover.jpg", "not a picture");
  writeFile(outside.path + "/secret.jpg", kJpeg);
  fsys::create_directories(music.path + "/Link");
  // The link itself sits inside the music tree, but its target is outside.
  fsys::create_symlink(outside.path + "/secret.jpg", music.path + "/Link/cover.jpg");
  fsys::create_directories(music.path + "/Dir/cover.jpg");
  // Opening a named pipe for reading blocks until a writer appears. The loop below runs each
  // request asynchronously with a timeout to catch a stall.
  ASSERT_EQ(::mkfifo((music.path + "/Pipe.jpg").c_str(), 0600), 0);
  // The outside directory's name is used to build a relative cover path that climbs out of the
  // music root.
  const std::string outsideName = fsys::path(outside.path).filename();

  struct Case {
    std::string name, cover;
    bool embedded;
  } cases[] = {
      {"Plain/a.mp3", "", false},
      // A folder image that is not JPEG or PNG: the embedded picture of the
      // same song is not tried.
      {"Gif/a.mp3", "Gif/cover.jpg", true},
      {"Text/a.mp3", "Text/cover.jpg", false},
      {"Link/a.mp3", "Link/cover.jpg", false},
      {"Dotdot/a.mp3", "../" + outsideName + "/secret.jpg", false},
      {"Absolute/a.mp3", outside.path + "/secret.jpg", false},
      {"Dir/a.mp3", "Dir/cover.jpg", false},
      {"Pipe/a.mp3", "Pipe.jpg", false},
      {"Missing/a.mp3", "Missing/cover.jpg", false},
  };
  std::vector<std::string> ids;
  for (const auto& c : cases) ids.push_back(addSong(c.name, c.cover, c.embedded)->ID.str());
  // An embedded picture in an audio file that is gone, or outside the tree.
  ids.push_back(addSong("Gone/a.mp3", "", true)->ID.str());
  ::unlink((music.path + "/Gone/a.mp3").c_str());
  writeFile(outside.path + "/song.mp3", "audio");
  fsys::create_directories(music.path + "/Out");
  fsys::create_symlink(outside.path + "/song.mp3", music.path + "/Out/a.mp3");
  ids.push_back(addSong("Out/a.mp3", "", true)->ID.str());
  publish();
  // These identifiers resolve to nothing: empty, unknown song, playlist, unknown artist, and a
  // folder whose only song is unpictured.
  ids.insert(ids.end(),
             {"", "s-nothing", ID("p", "list.m3u"), ID("artist", "Nobody"), ID("d", "Plain")});

  for (const auto& id : ids) {
    // A named pipe must not stall the request.
    auto answer = std::async(std::launch::async, [&] { return get(id); });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << id;
    auto a = answer.get();
    EXPECT_EQ(a.status, 404) << id;
    EXPECT_EQ(a.body, "404 page not found\n") << id;
    EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8") << id;
    // Not-found answers carry no CORS header, unlike picture answers.
    EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "") << id;
  }
  // No case ran extraction, not even the GIF song with an embedded picture or the missing and
  // outside audio files.
  EXPECT_EQ(*runs, 0);
}

TEST_F(CoverTest, FolderImagesUpToTheLimit) {
  std::string exact = kJpeg;
  // The image is padded to exactly kFolderImageLimit bytes, keeping the JPEG signature at the
  // front.
  exact.resize(kFolderImageLimit, 'x');
  writeFile(music.path + "/Exact/cover.jpg", exact);
  std::string longer = exact + "y";
  writeFile(music.path + "/Long/cover.jpg", longer);
  writeFile(music.path + "/Empty/cover.jpg", "");
  auto atLimit = addSong("Exact/a.mp3", "Exact/cover.jpg", true);
  auto tooLong = addSong("Long/a.mp3", "Long/cover.jpg", true);
  auto tooLongOnly = addSong("Long/b.mp3", "Long/cover.jpg", false);
  auto empty = addSong("Empty/a.mp3", "Empty/cover.jpg", true);
  publish();
  extractWith(kPng);

  auto whole = get(atLimit->ID);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body.size(), kFolderImageLimit);
  // EXPECT_TRUE keeps the large body out of the failure message.
  EXPECT_TRUE(whole.body == exact);
  EXPECT_EQ(*runs, 0);

  // A longer image is not served cut short; like an image that gives no
  // bytes, it leaves the embedded picture to answer.
  for (const auto& s : {tooLong, empty}) {
    auto a = get(s->ID);
    EXPECT_EQ(a.status, 200) << s->Path;
    EXPECT_EQ(a.header("Content-Type"), "image/png") << s->Path;
    EXPECT_EQ(a.body, kPng) << s->Path;
  }
  // One run each came from the over-limit image and the empty image. The image at the limit ran
  // none.
  EXPECT_EQ(*runs, 2);
  // An over-limit image with no embedded picture to fall back on gives 404.
  EXPECT_EQ(get(tooLongOnly->ID).status, 404);
}

TEST_F(CoverTest, EmbeddedPictureIsExtractedOnceThenServedFromTheCache) {
  struct Fixture {
    std::string name;
    fixtures::Audio spec;
  } kinds[] = {{"Flac/a.flac", fixtures::flac()}, {"Mp3/a.mp3", fixtures::mp3(128)}};
  for (auto& k : kinds) {
    k.spec.cover = "64x48";
    auto file = fixtures::audio(k.spec);
    ASSERT_TRUE(file) << file.error();
    fsys::create_directories(fsys::path(music.path + "/" + k.name).parent_path());
    // The fixture is copied in before addSong, so no placeholder overwrites it.
    fsys::copy_file(*file, music.path + "/" + k.name);
  }
  // Distinct modification times give the two songs distinct cache names.
  auto flac = addSong("Flac/a.flac", "", true, 1700000000'000000001);
  auto mp3 = addSong("Mp3/a.mp3", "", true, 1700000000'000000002);
  publish();

  int expectedRuns = 0;
  for (const auto& s : {flac, mp3}) {
    auto first = get(s->ID);
    ASSERT_EQ(first.status, 200) << s->Path << first.body;
    EXPECT_EQ(first.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(first.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(*runs, ++expectedRuns);
    // The extracted bytes are stored verbatim under the song's cache name.
    EXPECT_EQ(readAll(cachePath(*s)), first.body) << s->Path;

    auto second = get(s->ID);
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.body, first.body);
    EXPECT_EQ(*runs, expectedRuns) << "served from the cache without ffmpeg";
  }

  struct stat st {};
  ASSERT_EQ(::stat(coversDir().c_str(), &st), 0);
  // The cache directory is private to the owner, at 0700, and each cached file is 0600.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(cachePath(*flac).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(filesIn(coversDir()),
            (std::vector<std::string>{coverCacheName(flac->ID, flac->Modified),
                                      coverCacheName(mp3->ID, mp3->Modified)}));

  // A rescan that records a new modification time makes a new file; the
  // old one stays.
  const std::string oldName = coverCacheName(flac->ID, flac->Modified);
  // Clearing the songs means the republished generation holds only the changed record. It has the
  // same path, so the same identifier.
  songs.clear();
  auto changed = addSong("Flac/a.flac", "", true, 1800000000'000000000);
  publish();
  auto again = get(changed->ID);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(*runs, expectedRuns + 1);
  EXPECT_TRUE(fsys::exists(cachePath(*changed)));
  EXPECT_TRUE(fsys::exists(coversDir() + "/" + oldName));
  // Three files remain: the two earlier entries plus the new one. The old FLAC entry was not
  // removed.
  EXPECT_EQ(filesIn(coversDir()).size(), 3u);
}

TEST_F(CoverTest, CacheFilesAreTakenAsTheyAreAndUnreadableOnesReplaced) {
  auto s = addSong("A/a.flac", "", true);
  auto other = addSong("B/b.flac", "", true);
  publish();
  extractWith(kJpeg);

  // Whatever the cache holds is the picture: a PNG there is served, a file
  // that is no picture gives 404, neither runs an extraction.
  writeFile(cachePath(*s), kPng);
  writeFile(cachePath(*other), "garbage");
  EXPECT_EQ(get(s->ID).body, kPng);
  // Unrecognised cache bytes give 404, without falling back to extraction.
  EXPECT_EQ(get(other->ID).status, 404);
  EXPECT_EQ(*runs, 0);

  // An unreadable cache entry (a directory in its place) is extracted
  // anew; failing to store the picture is not the client's concern.
  fsys::remove(cachePath(*s));
  // A directory in place of the cache file makes reading it fail.
  fsys::create_directories(cachePath(*s));
  auto a = get(s->ID);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, kJpeg);
  EXPECT_EQ(*runs, 1);
  // The directory still occupies the song's cache name, so storing failed, yet the client got the
  // picture and only these two names are present.
  EXPECT_EQ(filesIn(coversDir()),
            (std::vector<std::string>{coverCacheName(other->ID, 1700000000'000000001),
                                      coverCacheName(s->ID, 1700000000'000000001)}))
      << "no temporary file is left behind";
}

TEST_F(CoverTest, FailedOrUnrecognisedExtractionIsNotFound) {
  auto s = addSong("A/a.flac", "", true);
  publish();

  // An extraction error becomes a plain 404.
  extractWith(fail(ErrorKind::io, "ffmpeg: exit status 1"));
  EXPECT_EQ(get(s->ID).status, 404);
  EXPECT_TRUE(filesIn(coversDir()).empty()) << "nothing is cached for a failed extraction";
  // The failure is remembered for that state of the file.
  extractWith(std::string("GIF89a"));
  EXPECT_EQ(get(s->ID).status, 404);
  EXPECT_EQ(*runs, 1) << "a failed extraction was run again";

  // A changed file is tried again; the bytes of a successful extraction are
  // kept whatever they are.
  writeFile(music.path + "/A/a.flac", "other audio");
  EXPECT_EQ(get(s->ID).status, 404);
  // The GIF bytes are cached even though sniffing rejects them, and the answer is 404.
  EXPECT_EQ(readAll(cachePath(*s)), "GIF89a");
  EXPECT_EQ(*runs, 2);
}

TEST_F(CoverTest, ClientThatLeavesWhileWaitingForASlotGetsNothing) {
  writeFile(music.path + "/Folder/cover.png", kPng);
  auto embedded = addSong("A/a.flac", "", true);
  auto cached = addSong("B/b.flac", "", true);
  auto folderImage = addSong("Folder/c.flac", "Folder/cover.png", true);
  publish();
  extractWith(kJpeg);
  writeFile(cachePath(*cached), kJpeg);

  // Both slots are taken here; the next test shows that holding one plus a running extraction
  // leaves none free.
  auto first = handler->coverSlots.tryAcquire();
  auto second = handler->coverSlots.tryAcquire();
  ASSERT_TRUE(first && second);

  // Already gone when the request arrives.
  auto gone = Context::withCancel(Context::background());
  gone.cancel();
  // A request already cancelled gets 503 with no body and closes the connection.
  auto a = get(embedded->ID, {}, "GET", gone);
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.body, "");
  EXPECT_EQ(a.header("Connection"), "close");

  // Leaves while waiting in line.
  auto client = Context::withCancel(Context::background());
  auto waiting =
      std::async(std::launch::async, [&] { return get(embedded->ID, {}, "GET", client); });
  // With no slot free, the request is still waiting after 200 milliseconds.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  client.cancel();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Cancelling the client ends the wait with an empty body.
  EXPECT_EQ(waiting.get().body, "");

  // Neither request reached the extractor, and only the pre-written cache file exists.
  EXPECT_EQ(*runs, 0) << "no extraction starts";
  EXPECT_EQ(filesIn(coversDir()),
            (std::vector<std::string>{coverCacheName(cached->ID, 1700000000'000000001)}));

  // Cache hits and folder images never wait for a slot.
  EXPECT_EQ(get(cached->ID).status, 200);
  EXPECT_EQ(get(folderImage->ID).status, 200);
}

TEST_F(CoverTest, SlotIsHeldUntilTheAnswerIsSent) {
  auto s = addSong("A/a.flac", "", true);
  publish();
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  // The extractor signals that it started, then blocks until released, holding its slot meanwhile.
  handler->extractCover = [&](const Context&, int) -> Result<std::string> {
    entered.set_value();
    released.wait();
    return kJpeg;
  };
  // Taking one slot leaves the request exactly the other one.
  auto mine = handler->coverSlots.tryAcquire();
  ASSERT_TRUE(mine);

  auto req = request(s->ID, {}, "GET", Context::background());
  // cover() is called directly, without finish, so the response stays unsent after it returns.
  auto pending = std::async(std::launch::async, [&] { return handler->cover(req); });
  entered.get_future().wait();
  EXPECT_FALSE(handler->coverSlots.tryAcquire()) << "the extraction holds the other slot";
  release.set_value();
  http::Response resp = pending.get();
  // Returning the response does not free the slot; it is tied to the unsent answer.
  EXPECT_FALSE(handler->coverSlots.tryAcquire()) << "still held while the answer is unsent";

  auto a = finish(std::move(resp));
  EXPECT_EQ(a.body, kJpeg);
  // Only after finish sends the body can the slot be acquired again.
  EXPECT_TRUE(handler->coverSlots.tryAcquire());
}

}  // namespace
}  // namespace zz::service
