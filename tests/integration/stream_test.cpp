// Audio streaming through the real binary: the route, its guard, and songs
// found by the scan, stored and converted to FLAC.
#include <gtest/gtest.h>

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

// Each test gets a music folder holding one ALAC song and one MP3 song from the fixtures, a
// started server, and a signed-in session whose headers carry only the cookie.
class StreamServer : public ::testing::Test {
 protected:
  void SetUp() override {
    data = tmp.path + "/data";
    music = tmp.path + "/music";
    fsys::create_directories(music + "/Album");
    // fixtures::audio returns an expected path, and a failure stops the setup with the fixture's
    // error text.
    auto alac = fixtures::audio(fixtures::alac(24));
    auto mp3 = fixtures::audio(fixtures::mp3(128));
    ASSERT_TRUE(alac) << alac.error();
    ASSERT_TRUE(mp3) << mp3.error();
    fsys::copy_file(*alac, music + "/Album/song.m4a");
    fsys::copy_file(*mp3, music + "/Album/other.mp3");

    server = std::make_unique<ServerProcess>(data, music);
    ASSERT_TRUE(server->waitReady()) << server->log();
    // An empty session string means the account setup failed, and the server log is printed with
    // it.
    sessionID = setUpAccount(*server, data, "alice", "correct horse battery");
    ASSERT_FALSE(sessionID.empty()) << server->log();
    // The empty list leaves out the marker header, which the GET and HEAD calls here don't need.
    session = withCookie(sessionID, {});
  }

  // Sends the session cookie plus any extra headers to the stream route with the given query. The
  // method can be switched to HEAD.
  HttpReply get(const std::string& query, Headers extra = {}, const std::string& method = "GET") {
    Headers h = session;
    h.insert(h.end(), extra.begin(), extra.end());
    return server->request(method, "/api/v1/stream?" + query, h);
  }

  TempDir tmp;
  std::string data, music;
  std::unique_ptr<ServerProcess> server;
  std::string sessionID;
  Headers session;
};

TEST_F(StreamServer, RouteAndGuard) {
  auto anonymous = server->request("GET", "/api/v1/stream?id=" + songID("Album/other.mp3"));
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(anonymous.body, "{\"error\":\"Требуется вход\"}\n");

  // An id shaped like a song id but matching no song gets a plain 404.
  auto unknown = get("id=s-00000000000000000000000000000000");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "404 page not found\n");

  // Not a media path of the front door: no cross-origin answer.
  auto options = server->request("OPTIONS", "/api/v1/stream", session);
  EXPECT_EQ(options.status, 405);
  EXPECT_EQ(options.header("Access-Control-Allow-Origin"), "");
}

TEST_F(StreamServer, StoredAndConvertedSongs) {
  // Waits until the scan has stored both songs, since their ids are only found after that.
  ASSERT_TRUE(waitForSongs(*server, sessionID, 2)) << server->log();
  const std::string mp3 = readFile(music + "/Album/other.mp3");
  const std::string mp3ID = songID("Album/other.mp3");
  const std::string alacID = songID("Album/song.m4a");

  auto stored = get("id=" + mp3ID);
  EXPECT_EQ(stored.status, 200);
  EXPECT_EQ(stored.header("Content-Type"), "audio/mpeg");
  EXPECT_EQ(stored.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(stored.header("Cache-Control"), "no-store");
  EXPECT_EQ(stored.body, mp3);

  // A one-byte range at offset 0 answers 206 and reports the full file size after the slash.
  auto range = get("id=" + mp3ID, {{"Range", "bytes=0-0"}});
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.header("Content-Range"), "bytes 0-0/" + std::to_string(mp3.size()));
  EXPECT_EQ(range.body, mp3.substr(0, 1));

  // Conversion to FLAC is refused with 415 for a song that isn't ALAC.
  auto refused = get("id=" + mp3ID + "&format=flac");
  EXPECT_EQ(refused.status, 415);
  EXPECT_EQ(refused.body, "Lossless conversion is available for ALAC\n");

  auto flac = get("id=" + alacID + "&format=flac");
  ASSERT_EQ(flac.status, 200) << flac.body;
  EXPECT_EQ(flac.header("Content-Type"), "audio/flac");
  // The ETag ends in the conversion's name and revision, and Content-Length matches the whole
  // converted body.
  EXPECT_TRUE(flac.header("ETag").ends_with("-flac-v1\"")) << flac.header("ETag");
  EXPECT_EQ(flac.header("Content-Length"), std::to_string(flac.body.size()));
  EXPECT_TRUE(flac.body.starts_with("fLaC"));

  // The conversion leaves exactly one file in the cache folder, and its time is noted before the
  // repeat requests.
  std::vector<fsys::path> cached(fsys::directory_iterator(data + "/lossless-cache"), {});
  ASSERT_EQ(cached.size(), 1u);
  auto made = fsys::last_write_time(cached[0]);
  // Sending the ETag back gets a 304 with no body.
  auto again = get("id=" + alacID + "&format=flac", {{"If-None-Match", flac.header("ETag")}});
  EXPECT_EQ(again.status, 304);
  auto head = get("id=" + alacID + "&format=flac", {}, "HEAD");
  EXPECT_EQ(head.header("Content-Length"), std::to_string(flac.body.size()));
  EXPECT_TRUE(head.body.empty());
  // Served from the same converted file, which the hits marked as used.
  EXPECT_EQ(std::vector<fsys::path>(fsys::directory_iterator(data + "/lossless-cache"), {}),
            cached);
  // The check is GE rather than GT because the file time need not move past the noted value within
  // the clock's resolution.
  EXPECT_GE(fsys::last_write_time(cached[0]), made);
}

}  // namespace
}  // namespace zz::testing
