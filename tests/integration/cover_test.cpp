// Cover art through the real binary: the route and its guard, a folder
// image and an embedded picture found by the scan, the cover cache on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "integration/owner_client.h"
#include "lib/crypto/sha256.h"
#include "library/fixtures.h"

namespace zz::testing {
namespace {

namespace fsys = std::filesystem;

const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "folder image";

class CoverServer : public ::testing::Test {
 protected:
  // Three folders: a FLAC with an embedded 64x48 picture, an MP3 beside a folder image, and an MP3
  // beside a cover image that is a symlink to a file outside the music directory.
  void SetUp() override {
    data = tmp.path + "/data";
    music = tmp.path + "/music";
    fsys::create_directories(music + "/Embedded");
    fsys::create_directories(music + "/Folder");
    fsys::create_directories(music + "/Linked");
    auto spec = fixtures::flac();
    spec.cover = "64x48";
    auto pictured = fixtures::audio(spec);
    auto plain = fixtures::audio(fixtures::mp3(128));
    ASSERT_TRUE(pictured) << pictured.error();
    ASSERT_TRUE(plain) << plain.error();
    fsys::copy_file(*pictured, music + "/Embedded/song.flac");
    fsys::copy_file(*plain, music + "/Folder/track.mp3");
    fsys::copy_file(*plain, music + "/Linked/track.mp3");
    std::ofstream(music + "/Folder/folder.jpg", std::ios::binary) << kJpeg;
    // secret.jpg lies outside the music directory, so the scan can reach it only through the
    // symlink.
    std::ofstream(tmp.path + "/secret.jpg", std::ios::binary) << kJpeg;
    fsys::create_symlink(tmp.path + "/secret.jpg", music + "/Linked/cover.jpg");

    server = std::make_unique<ServerProcess>(data, music);
    ASSERT_TRUE(server->waitReady()) << server->log();
    sessionID = setUpAccount(*server, data, "alice", "correct horse battery");
    ASSERT_FALSE(sessionID.empty()) << server->log();
    session = withCookie(sessionID, {});
  }

  // Appends the extra headers after the session cookie; the method parameter lets HEAD go through
  // the same route.
  HttpReply get(const std::string& id, Headers extra = {}, const std::string& method = "GET") {
    Headers h = session;
    h.insert(h.end(), extra.begin(), extra.end());
    return server->request(method, "/api/v1/cover?id=" + id, h);
  }

  TempDir tmp;
  std::string data, music;
  std::unique_ptr<ServerProcess> server;
  std::string sessionID;
  Headers session;
};

TEST_F(CoverServer, ScannedPicturesAreServedAndEmbeddedOnesCached) {
  // Sent with no cookie, before any scan has finished, the route answers 401.
  auto anonymous = server->request("GET", "/api/v1/cover?id=1");
  EXPECT_EQ(anonymous.status, 401);
  // Identifiers resolve only once the scan has found all three songs.
  ASSERT_TRUE(waitForSongs(*server, sessionID, 3)) << server->log();

  // The folder image, by song, album and folder identifier.
  // The album takes its name from the folder: the file has no album tag.
  for (auto id : {catalogID("s", "Folder/track.mp3"), catalogID("a", "Folder/Folder"),
                  catalogID("d", "Folder")}) {
    auto a = get(id);
    EXPECT_EQ(a.status, 200) << id;
    EXPECT_EQ(a.header("Content-Type"), "image/jpeg") << id;
    EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "*") << id;
    EXPECT_EQ(a.body, kJpeg) << id;
  }

  // A cover file that links out of the music directory is no cover.
  EXPECT_EQ(get(catalogID("s", "Linked/track.mp3")).status, 404);
  // Neither the song nor the folder beside the symlink gets a picture.
  EXPECT_EQ(get(catalogID("d", "Linked")).status, 404);

  // The embedded picture: extracted by ffmpeg once, then read from covers.
  auto first = get("1");
  // The identifier "1" and the song's catalog identifier used below return the same picture.
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.header("Content-Type"), "image/jpeg");
  // The first request leaves exactly one file in the data directory's covers folder.
  std::vector<fsys::path> cached(fsys::directory_iterator(data + "/covers"), {});
  ASSERT_EQ(cached.size(), 1u);
  const std::string name = cached[0].filename();
  // The cached name starts with the song's catalog identifier and a dash, and ends in .jpg.
  EXPECT_TRUE(name.starts_with(catalogID("s", "Embedded/song.flac") + "-")) << name;
  EXPECT_TRUE(name.ends_with(".jpg")) << name;
  EXPECT_EQ(readFile(cached[0]), first.body);
  struct stat before {};
  ASSERT_EQ(::stat(cached[0].c_str(), &before), 0);
  // The cache file is readable and writable only by its owner.
  EXPECT_EQ(before.st_mode & 0777, 0600u);

  auto second = get(catalogID("s", "Embedded/song.flac"));
  EXPECT_EQ(second.body, first.body);
  struct stat after {};
  ASSERT_EQ(::stat(cached[0].c_str(), &after), 0);
  // An unchanged inode shows the file was read again, not written anew.
  EXPECT_EQ(after.st_ino, before.st_ino) << "served from the cache, not stored again";

  // Sending the Last-Modified value back as If-Modified-Since yields 304.
  auto unchanged = get("1", {{"If-Modified-Since", first.header("Last-Modified")}});
  EXPECT_EQ(unchanged.status, 304);
  // HEAD reports the full picture length in Content-Length but sends no body.
  auto head = get("1", {}, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(first.body.size()));
  EXPECT_TRUE(head.body.empty());
}

}  // namespace
}  // namespace zz::testing
