// Audio streaming through the real binary: the route, its guard, and songs
// found by the scan, stored and converted to FLAC.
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

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The catalog identifier of a song at `path`.
std::string songID(const std::string& path) {
  return "s-" + crypto::sha256Hex("s:" + path).substr(0, 32);
}

class StreamServer : public ::testing::Test {
 protected:
  void SetUp() override {
    data = tmp.path + "/data";
    music = tmp.path + "/music";
    fsys::create_directories(music + "/Album");
    auto alac = fixtures::audio(fixtures::alac(24));
    auto mp3 = fixtures::audio(fixtures::mp3(128));
    ASSERT_TRUE(alac) << alac.error();
    ASSERT_TRUE(mp3) << mp3.error();
    fsys::copy_file(*alac, music + "/Album/song.m4a");
    fsys::copy_file(*mp3, music + "/Album/other.mp3");

    server = std::make_unique<ServerProcess>(data, music);
    ASSERT_TRUE(server->waitReady()) << server->log();
    auto code = readFile(data + "/setup-code");
    auto r = server->request(
        "POST", "/api/v1/setup",
        {{"X-ZerezOdize-Request", "1"}, {"Content-Type", "application/json"}},
        R"({"code":")" + code + R"(","username":"alice","password":"correct horse battery"})");
    ASSERT_EQ(r.status, 200) << r.body;
    auto cookie = r.header("Set-Cookie");
    session = {{"Cookie", cookie.substr(0, cookie.find(';'))}};
  }

  // Waits until the first scan has published the two songs.
  bool waitForSongs() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      auto info = server->request("GET", "/api/v1/system/info", session);
      if (info.status == 200) {
        auto v = boost::json::parse(info.body);
        if (v.as_object().at("songs").to_number<int>() == 2) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  HttpReply get(const std::string& query, Headers extra = {}, const std::string& method = "GET") {
    Headers h = session;
    h.insert(h.end(), extra.begin(), extra.end());
    return server->request(method, "/api/v1/stream?" + query, h);
  }

  TempDir tmp;
  std::string data, music;
  std::unique_ptr<ServerProcess> server;
  Headers session;
};

TEST_F(StreamServer, RouteAndGuard) {
  auto anonymous = server->request("GET", "/api/v1/stream?id=" + songID("Album/other.mp3"));
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(anonymous.body, "{\"error\":\"Требуется вход\"}\n");

  auto unknown = get("id=s-00000000000000000000000000000000");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "404 page not found\n");

  // Not a media path of the front door: no cross-origin answer.
  auto options = server->request("OPTIONS", "/api/v1/stream", session);
  EXPECT_EQ(options.status, 405);
  EXPECT_EQ(options.header("Access-Control-Allow-Origin"), "");
}

TEST_F(StreamServer, StoredAndConvertedSongs) {
  ASSERT_TRUE(waitForSongs()) << server->log();
  const std::string mp3 = readFile(music + "/Album/other.mp3");
  const std::string mp3ID = songID("Album/other.mp3");
  const std::string alacID = songID("Album/song.m4a");

  auto stored = get("id=" + mp3ID);
  EXPECT_EQ(stored.status, 200);
  EXPECT_EQ(stored.header("Content-Type"), "audio/mpeg");
  EXPECT_EQ(stored.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(stored.header("Cache-Control"), "no-store");
  EXPECT_EQ(stored.body, mp3);

  auto range = get("id=" + mp3ID, {{"Range", "bytes=0-0"}});
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.header("Content-Range"), "bytes 0-0/" + std::to_string(mp3.size()));
  EXPECT_EQ(range.body, mp3.substr(0, 1));

  auto refused = get("id=" + mp3ID + "&format=flac");
  EXPECT_EQ(refused.status, 415);
  EXPECT_EQ(refused.body, "Lossless conversion is available for ALAC\n");

  auto flac = get("id=" + alacID + "&format=flac");
  ASSERT_EQ(flac.status, 200) << flac.body;
  EXPECT_EQ(flac.header("Content-Type"), "audio/flac");
  EXPECT_TRUE(flac.header("ETag").ends_with("-flac-v1\"")) << flac.header("ETag");
  EXPECT_EQ(flac.header("Content-Length"), std::to_string(flac.body.size()));
  EXPECT_TRUE(flac.body.starts_with("fLaC"));

  std::vector<fsys::path> cached(fsys::directory_iterator(data + "/lossless-cache"), {});
  ASSERT_EQ(cached.size(), 1u);
  auto made = fsys::last_write_time(cached[0]);
  auto again = get("id=" + alacID + "&format=flac", {{"If-None-Match", flac.header("ETag")}});
  EXPECT_EQ(again.status, 304);
  auto head = get("id=" + alacID + "&format=flac", {}, "HEAD");
  EXPECT_EQ(head.header("Content-Length"), std::to_string(flac.body.size()));
  EXPECT_TRUE(head.body.empty());
  // Served from the same converted file, which the hits marked as used.
  EXPECT_EQ(std::vector<fsys::path>(fsys::directory_iterator(data + "/lossless-cache"), {}),
            cached);
  EXPECT_GE(fsys::last_write_time(cached[0]), made);
}

}  // namespace
}  // namespace zz::testing
