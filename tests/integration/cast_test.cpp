// Casting through the real binary: a Cast ticket lets exactly its own songs
// and pictures through without a cookie, and stops working at sign-out.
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

// The same bytes go into both folder images, and every served picture is compared against them.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "folder image";

class CastServer : public ::testing::Test {
 protected:
  // Both folders hold the same song and the same image, so a ticket can be told apart only by the
  // song it was issued for.
  void SetUp() override {
    data = tmp.path + "/data";
    music = tmp.path + "/music";
    fsys::create_directories(music + "/Cast");
    fsys::create_directories(music + "/Kept");
    auto mp3 = fixtures::audio(fixtures::mp3(128));
    ASSERT_TRUE(mp3) << mp3.error();
    fsys::copy_file(*mp3, music + "/Cast/song.mp3");
    fsys::copy_file(*mp3, music + "/Kept/song.mp3");
    std::ofstream(music + "/Cast/folder.jpg", std::ios::binary) << kJpeg;
    std::ofstream(music + "/Kept/folder.jpg", std::ios::binary) << kJpeg;

    server = std::make_unique<ServerProcess>(data, music);
    ASSERT_TRUE(server->waitReady()) << server->log();
    sessionID = setUpAccount(*server, data, "alice", "correct horse battery");
    ASSERT_FALSE(sessionID.empty()) << server->log();
    // Queue requests carry the session cookie plus the request header; a queue request with no
    // headers at all is refused with 401.
    session = withCookie(sessionID, {{"X-ZerezOdize-Request", "1"}});
  }

  // Every ticket refusal answers with the same status and text, whether the song, the ticket or
  // the session is wrong.
  void expectRefused(const std::string& target) {
    auto r = server->request("GET", target);
    EXPECT_EQ(r.status, 401) << target;
    EXPECT_EQ(r.body, "Media grant expired or invalid\n") << target;
  }

  TempDir tmp;
  std::string data, music;
  std::unique_ptr<ServerProcess> server;
  std::string sessionID;
  Headers session;
};

TEST_F(CastServer, TicketAdmitsItsOwnMediaUntilSignOut) {
  // Songs get their identifiers from the scan, so both must be in the catalog before the queue
  // request.
  ASSERT_TRUE(waitForSongs(*server, sessionID, 2)) << server->log();
  const std::string cast = songID("Cast/song.mp3");
  const std::string kept = songID("Kept/song.mp3");

  EXPECT_EQ(
      server->request("POST", "/api/v1/cast/queue", {}, R"({"ids":[")" + cast + "\"]}").status,
      401);
  auto q = server->request("POST", "/api/v1/cast/queue", session, R"({"ids":[")" + cast + "\"]}");
  ASSERT_EQ(q.status, 200) << q.body;
  // The first queue item's media object holds the receiver's audio URL and its first image URL.
  auto media = boost::json::parse(q.body).at("items").at(0).at("media");
  const std::string audio(media.at("contentId").as_string());
  const std::string picture(media.at("metadata").at("images").at(0).at("url").as_string());
  // The ticket is the 64 characters after "ticket=", which is 7 characters long.
  const std::string ticket = audio.substr(audio.find("ticket=") + 7, 64);
  EXPECT_EQ(audio, "/api/v1/cast/media?ticket=" + ticket + "&id=" + cast);
  EXPECT_EQ(picture, "/api/v1/cast/media?ticket=" + ticket + "&kind=cover&id=" + cast);

  // The receiver sends no cookie.
  auto song = server->request("GET", audio);
  EXPECT_EQ(song.status, 200);
  EXPECT_EQ(song.header("Content-Type"), "audio/mpeg");
  EXPECT_EQ(song.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(song.body, readFile(music + "/Cast/song.mp3"));
  // A byte range is honoured on a ticket request too: 206 with the first four bytes.
  auto range = server->request("GET", audio, {{"Range", "bytes=0-3"}});
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body, song.body.substr(0, 4));
  auto image = server->request("GET", picture);
  EXPECT_EQ(image.status, 200);
  EXPECT_EQ(image.header("Content-Type"), "image/jpeg");
  EXPECT_EQ(image.body, kJpeg);

  // The ticket covers only the song it was queued for, so the other folder's song and picture are
  // refused.
  expectRefused("/api/v1/cast/media?ticket=" + ticket + "&id=" + kept);
  expectRefused("/api/v1/cast/media?ticket=" + ticket + "&kind=cover&id=" + kept);
  expectRefused("/api/v1/cast/media?ticket=" + std::string(64, '0') + "&id=" + cast);
  // The songs' own routes still need the cookie.
  EXPECT_EQ(server->request("GET", "/api/v1/stream?id=" + cast).status, 401);

  // Signing out also ends the tickets issued under that session.
  ASSERT_EQ(server->request("POST", "/api/v1/logout", session).status, 200);
  expectRefused(audio);
  expectRefused(picture);
}

}  // namespace
}  // namespace zz::testing
