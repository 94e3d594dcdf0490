// Casting through the real binary: a Cast ticket lets exactly its own songs
// and pictures through without a cookie, and stops working at sign-out.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "integration/server_process.h"
#include "lib/crypto/sha256.h"
#include "library/fixtures.h"

namespace zz::testing {
namespace {

namespace fsys = std::filesystem;
using Headers = std::vector<std::pair<std::string, std::string>>;

const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "folder image";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string songID(const std::string& path) {
  return "s-" + crypto::sha256Hex("s:" + path).substr(0, 32);
}

class CastServer : public ::testing::Test {
 protected:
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
    auto code = readFile(data + "/setup-code");
    auto r = server->request(
        "POST", "/api/v1/setup", {{"X-ZerezOdize-Request", "1"}},
        R"({"code":")" + code + R"(","username":"alice","password":"correct horse battery"})");
    ASSERT_EQ(r.status, 200) << r.body;
    auto cookie = r.header("Set-Cookie");
    session = {{"Cookie", cookie.substr(0, cookie.find(';'))}, {"X-ZerezOdize-Request", "1"}};
  }

  bool waitForSongs() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      auto info = server->request("GET", "/api/v1/system/info", session);
      if (info.status == 200 &&
          boost::json::parse(info.body).as_object().at("songs").to_number<int>() == 2)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  void expectRefused(const std::string& target) {
    auto r = server->request("GET", target);
    EXPECT_EQ(r.status, 401) << target;
    EXPECT_EQ(r.body, "Media grant expired or invalid\n") << target;
  }

  TempDir tmp;
  std::string data, music;
  std::unique_ptr<ServerProcess> server;
  Headers session;
};

TEST_F(CastServer, TicketAdmitsItsOwnMediaUntilSignOut) {
  ASSERT_TRUE(waitForSongs()) << server->log();
  const std::string cast = songID("Cast/song.mp3");
  const std::string kept = songID("Kept/song.mp3");

  EXPECT_EQ(
      server->request("POST", "/api/v1/cast/queue", {}, R"({"ids":[")" + cast + "\"]}").status,
      401);
  auto q = server->request("POST", "/api/v1/cast/queue", session, R"({"ids":[")" + cast + "\"]}");
  ASSERT_EQ(q.status, 200) << q.body;
  auto media = boost::json::parse(q.body).at("items").at(0).at("media");
  const std::string audio(media.at("contentId").as_string());
  const std::string picture(media.at("metadata").at("images").at(0).at("url").as_string());
  const std::string ticket = audio.substr(audio.find("ticket=") + 7, 64);
  EXPECT_EQ(audio, "/api/v1/cast/media?ticket=" + ticket + "&id=" + cast);
  EXPECT_EQ(picture, "/api/v1/cast/media?ticket=" + ticket + "&kind=cover&id=" + cast);

  // The receiver sends no cookie.
  auto song = server->request("GET", audio);
  EXPECT_EQ(song.status, 200);
  EXPECT_EQ(song.header("Content-Type"), "audio/mpeg");
  EXPECT_EQ(song.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(song.body, readFile(music + "/Cast/song.mp3"));
  auto range = server->request("GET", audio, {{"Range", "bytes=0-3"}});
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body, song.body.substr(0, 4));
  auto image = server->request("GET", picture);
  EXPECT_EQ(image.status, 200);
  EXPECT_EQ(image.header("Content-Type"), "image/jpeg");
  EXPECT_EQ(image.body, kJpeg);

  expectRefused("/api/v1/cast/media?ticket=" + ticket + "&id=" + kept);
  expectRefused("/api/v1/cast/media?ticket=" + ticket + "&kind=cover&id=" + kept);
  expectRefused("/api/v1/cast/media?ticket=" + std::string(64, '0') + "&id=" + cast);
  // The songs' own routes still need the cookie.
  EXPECT_EQ(server->request("GET", "/api/v1/stream?id=" + cast).status, 401);

  ASSERT_EQ(server->request("POST", "/api/v1/logout", session).status, 200);
  expectRefused(audio);
  expectRefused(picture);
}

}  // namespace
}  // namespace zz::testing
