// Hostile input against the real binary: paths that try to leave the music
// directory, broken and oversized HTTP, token guessing, forged and stale
// session cookies, markup in tags, and secrets that must stay out of the log.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <thread>

#include "integration/fault_kit.h"
#include "lib/crypto/md5.h"
#include "lib/crypto/sha256.h"
#include "library/fixtures.h"

namespace zz::testing {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

constexpr char kUser[] = "alice";
constexpr char kPassword[] = "correct horse battery";
constexpr char kOutsideMarker[] = "OUTSIDE-THE-MUSIC-DIRECTORY";

// Subsonic credentials for `password` with a fresh salt.
std::string tokenQuery(const std::string& user, const std::string& password,
                       const std::string& salt = "c0ffee") {
  return "u=" + user + "&t=" + *crypto::md5Hex(password + salt) + "&s=" + salt + "&v=1.16.1&c=t";
}

// Reads one answer from a connection that stays open: the head, then as
// many body bytes as it declares. Status 0 when none came within `limit`.
HttpReply readReply(int fd, std::chrono::milliseconds limit) {
  timeval t{static_cast<time_t>(limit.count() / 1000),
            static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  std::string in;
  HttpReply r;
  std::size_t headEnd = std::string::npos, want = 0;
  char buf[4096];
  while (headEnd == std::string::npos || in.size() < headEnd + 4 + want) {
    auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return r;
    in.append(buf, static_cast<std::size_t>(n));
    if (headEnd == std::string::npos && (headEnd = in.find("\r\n\r\n")) != std::string::npos) {
      std::size_t at = 0;
      for (std::size_t end; (end = in.find("\r\n", at)) <= headEnd; at = end + 2) {
        std::string line = in.substr(at, end - at);
        auto colon = line.find(": ");
        if (colon != std::string::npos)
          r.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
      }
      want = std::stoul(r.header("Content-Length").empty() ? "0" : r.header("Content-Length"));
    }
  }
  r.status = std::atoi(in.c_str() + 9);
  r.body = in.substr(headEnd + 4, want);
  return r;
}

// True when the server has ended the connection (end of stream or a reset)
// within `limit`, after whatever answer it sent.
bool closedWithin(int fd, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  while (std::chrono::steady_clock::now() < until) {
    timeval t{0, 200000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
  }
  return false;
}

// A POST head of `path` from `ip` (through the trusted proxy) whose body of
// `length` bytes is still to come.
std::string postHead(int port, const std::string& path, std::size_t length,
                     const std::string& extra = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nX-ZerezOdize-Request: 1\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(length) + "\r\n" + extra + "\r\n";
}

void putBigEndian(std::string& out, std::uint32_t v, int bytes = 4) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// A PNG of `side` x `side` black RGB pixels: under a megabyte of file that
// decodes to 3 * side * side bytes.
std::string blackPng(std::uint32_t side) {
  auto chunk = [](std::string& out, const char* type, const std::string& data) {
    putBigEndian(out, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    putBigEndian(out, static_cast<std::uint32_t>(
                          crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
  };
  std::string header;
  putBigEndian(header, side);
  putBigEndian(header, side);
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB
  z_stream z{};
  deflateInit(&z, Z_BEST_COMPRESSION);
  const std::string row(1 + 3 * std::size_t{side}, '\0');  // filter byte, pixels
  std::string packed;
  char buf[1 << 16];
  for (std::uint32_t y = 0; y <= side; ++y) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
    z.avail_in = y < side ? static_cast<uInt>(row.size()) : 0;
    int flush = y < side ? Z_NO_FLUSH : Z_FINISH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      packed.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  return png;
}

// The FLAC file at `flac` with `png` as its front cover (a PICTURE block
// after the stream information).
std::string withPicture(const std::string& flac, const std::string& png, std::uint32_t side) {
  std::string picture;
  putBigEndian(picture, 3);  // front cover
  putBigEndian(picture, 9);
  picture += "image/png";
  putBigEndian(picture, 0);  // no description
  for (std::uint32_t v : {side, side, 24u, 0u}) putBigEndian(picture, v);
  putBigEndian(picture, static_cast<std::uint32_t>(png.size()));
  picture += png;
  std::string out = flac.substr(0, 8 + 34);  // "fLaC", the stream information
  const bool infoWasLast = (out[4] & 0x80) != 0;
  out[4] = static_cast<char>(out[4] & 0x7f);
  out += static_cast<char>(infoWasLast ? 0x86 : 0x06);
  putBigEndian(out, static_cast<std::uint32_t>(picture.size()), 3);
  out += picture;
  out += flac.substr(8 + 34);
  return out;
}

// The largest resident size of any ffmpeg child of `pid` seen until `done`,
// in KiB.
long peakToolMemory(pid_t pid, const std::atomic<bool>& done) {
  long peak = 0;
  while (!done) {
    for (const auto& child : childrenOf(pid)) {
      if (child.comm != "ffmpeg") continue;
      std::ifstream status("/proc/" + std::to_string(child.pid) + "/status");
      for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) peak = std::max(peak, std::atol(line.c_str() + 6));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return peak;
}

long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

class Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
    data = tmp.path + "/data";
    music = tmp.path + "/music";
    outside = tmp.path + "/outside";
    fsys::create_directories(music);
    fsys::create_directories(outside);
    writeFile(outside + "/secret.txt", kOutsideMarker);
  }
  // Starts the server, sets the account up (or signs in to it) and waits for
  // the first pass.
  void start(std::map<std::string, std::string> env = {}, int descriptorLimit = 0) {
    server = startServer(data, music, std::move(env), descriptorLimit);
    ASSERT_TRUE(server);
    if (fsys::exists(data + "/setup-code")) {
      session = setUpAccount(*server, data, kUser, kPassword);
    } else {
      session = sessionOf(
          server->request("POST", "/api/v1/login", kMutation, signInBody(kUser, kPassword)));
    }
    ASSERT_FALSE(session.empty());
    ASSERT_TRUE(waitScanEnd(*server, session, 60s));
  }
  HttpReply get(const std::string& target, Headers h = {}) {
    h.emplace_back("Cookie", "zm_session=" + session);
    return server->request("GET", target, h);
  }
  HttpReply rest(const std::string& endpoint, const std::string& query, Headers h = {}) {
    return server->request(
        "GET", "/rest/" + endpoint + "?" + tokenQuery(kUser, kPassword) + "&" + query, h);
  }

  TempDir tmp;
  std::string data, music, outside, session;
  std::unique_ptr<ServerProcess> server;
};

TEST_F(Hostile, NoIdentifierOrPathLeavesTheMusicDirectory) {
  auto flac = fixtures::audio(fixtures::flac());
  ASSERT_TRUE(flac) << flac.error();
  // Outside: an audio file and a picture that links try to reach.
  fsys::copy_file(*flac, outside + "/outside.flac");
  writeFile(outside + "/cover.jpg", std::string("\xff\xd8\xff\xe0", 4) + kOutsideMarker);
  writeFile(outside + "/outside.flac.txt", kOutsideMarker);
  fsys::create_directories(music + "/A");
  fsys::create_directories(music + "/C");
  fsys::copy_file(*flac, music + "/A/song.flac");
  fsys::copy_file(*flac, music + "/C/song.flac");
  writeFile(music + "/C/cover.jpg", std::string("\xff\xd8\xff\xe0", 4) + "inside");
  fsys::create_symlink(outside, music + "/Linked");
  fsys::create_symlink(outside + "/outside.flac", music + "/A/link.flac");
  fsys::create_symlink(outside + "/cover.jpg", music + "/A/cover.jpg");
  writeFile(music + "/A/list.m3u",
            "#EXTM3U\n../../outside/outside.flac\n" + outside +
                "/outside.flac\n"
                "../Linked/outside.flac\nlink.flac\n..\\..\\outside\\outside.flac\n"
                "file://" +
                outside + "/outside.flac\nsong.flac\n");
  start();
  auto info = systemInfo(*server, session);
  ASSERT_TRUE(info);
  ASSERT_EQ(songCount(*info), 2) << "links were followed";

  // The playlist keeps only the song inside; every other entry is missing.
  auto playlist = get("/api/v1/playlist?id=" + catalogID("p", "A/list.m3u"));
  ASSERT_EQ(playlist.status, 200);
  auto list = boost::json::parse(playlist.body).as_object();
  EXPECT_EQ(list.at("songCount").as_int64(), 1);
  EXPECT_EQ(list.at("missingCount").as_int64(), 6);
  ASSERT_EQ(list.at("entry").as_array().size(), 1u);
  EXPECT_EQ(list.at("entry").as_array()[0].as_object().at("path").as_string(), "A/song.flac");

  // Files that became links out of the tree after the scan.
  fsys::remove(music + "/C/song.flac");
  fsys::create_symlink(outside + "/outside.flac.txt", music + "/C/song.flac");
  fsys::remove(music + "/C/cover.jpg");
  fsys::create_symlink(outside + "/cover.jpg", music + "/C/cover.jpg");

  const std::string songC = catalogID("s", "C/song.flac");
  const std::vector<std::string> ids = {"../outside/secret.txt",
                                        "..%2F..%2Foutside%2Fsecret.txt",
                                        "%2Fetc%2Fpasswd",
                                        "/etc/passwd",
                                        catalogID("s", "../outside/outside.flac"),
                                        catalogID("s", "Linked/outside.flac"),
                                        catalogID("s", "A/link.flac"),
                                        catalogID("d", ".."),
                                        catalogID("d", "Linked"),
                                        catalogID("a", "../outside/outside"),
                                        "s-" + std::string(32, '.'),
                                        songC,
                                        catalogID("d", "C"),
                                        "%00",
                                        "s-%00" + std::string(30, '0')};
  struct Route {
    std::string prefix;
    bool subsonic;
  };
  const std::vector<Route> routes = {{"/api/v1/stream?id=", false},
                                     {"/api/v1/stream?format=flac&id=", false},
                                     {"/api/v1/cover?id=", false},
                                     {"/api/v1/songs?ids=", false},
                                     {"/api/v1/album?id=", false},
                                     {"/api/v1/playlist?id=", false},
                                     {"/api/v1/folders?path=", false},
                                     {"stream", true},
                                     {"download", true},
                                     {"getCoverArt", true},
                                     {"getMusicDirectory", true},
                                     {"getSong", true},
                                     {"getAlbum", true},
                                     {"getPlaylist", true}};
  for (const auto& route : routes) {
    for (const auto& id : ids) {
      auto r = route.subsonic ? rest(route.prefix, "id=" + id) : get(route.prefix + id);
      SCOPED_TRACE(route.prefix + " " + id);
      EXPECT_EQ(r.body.find(kOutsideMarker), std::string::npos);
      EXPECT_EQ(r.body.find("root:x:0:0"), std::string::npos);
      EXPECT_LT(r.status, 500);
      if (route.prefix.rfind("/api/v1/stream", 0) == 0 || route.prefix == "/api/v1/cover?id=") {
        EXPECT_EQ(r.status, 404);
      }
    }
  }
  for (const auto& path :
       {"..", "../outside", "/", "/etc", "Linked", "A/..", "A/../..", "%2e%2e"}) {
    auto r = get(std::string("/api/v1/folders?path=") + path);
    EXPECT_EQ(r.status, 404) << path;
  }
  // The folder image of C now links out: no picture for C's song or folder.
  EXPECT_EQ(get("/api/v1/cover?id=" + catalogID("d", "C")).status, 404);

  // Static files: every spelling of "up" stays inside the compiled-in trees.
  const char* targets[] = {"/icons/../../../etc/passwd",
                           "/icons/..%2f..%2f..%2fetc%2fpasswd",
                           "/fonts/%2e%2e/%2e%2e/etc/passwd",
                           "/fonts/%2e%2e%2f%2e%2e%2fetc%2fpasswd",
                           "/fonts/..%5c..%5cetc%5cpasswd",
                           "/icons/%2fetc%2fpasswd",
                           "/icons//etc/passwd",
                           "/icons/%252e%252e/%252e%252e/etc/passwd",
                           "/fonts/.%2e/.%2e/etc/passwd",
                           "/icons/%c0%ae%c0%ae/%c0%ae%c0%ae/etc/passwd",
                           "/core.js/../../etc/passwd",
                           "/fonts/OFL.txt%00.png",
                           "/icons/..;/..;/etc/passwd",
                           "/%2e%2e/%2e%2e/etc/passwd"};
  for (const char* target : targets) {
    auto r = server->request("GET", target);
    SCOPED_TRACE(target);
    EXPECT_TRUE(r.status == 301 || r.status == 400 || r.status == 404) << r.status;
    EXPECT_EQ(r.body.find("root:x:0:0"), std::string::npos);
    if (r.status == 301) {
      // The clean form points at a path of this server, never at a tree walk.
      auto location = r.header("Location");
      EXPECT_EQ(location.rfind("/", 0), 0u) << location;
      EXPECT_EQ(location.find(".."), std::string::npos) << location;
      EXPECT_EQ(server->request("GET", location).body.find("root:x:0:0"), std::string::npos);
    }
  }
}

TEST_F(Hostile, BrokenAndOversizedRequestsGetCleanRefusals) {
  start();
  const pid_t pid = server->pid();
  const int port = server->port();
  const int baseline = descriptorCount(pid);
  const std::string host = "Host: 127.0.0.1\r\n";
  std::string manyLines;
  for (int i = 0; i < 10000; ++i) manyLines += "X-Line-" + std::to_string(i) + ": v\r\n";
  const std::string login = signInBody(kUser, kPassword);

  struct Case {
    std::string name, raw;
    std::set<int> statuses;  // 0: the connection is closed without an answer
  } cases[] = {
      {"header of 100 KB",
       "GET /healthz HTTP/1.1\r\n" + host + "X-Big: " + std::string(100000, 'a') + "\r\n\r\n",
       {431}},
      {"10000 header lines", "GET /healthz HTTP/1.1\r\n" + host + manyLines + "\r\n", {431}},
      {"request line of 100 KB",
       "GET /" + std::string(100000, 'a') + " HTTP/1.1\r\n" + host + "\r\n",
       {414, 431}},
      {"length longer than the body",
       "POST /api/v1/login HTTP/1.1\r\n" + host +
           "X-ZerezOdize-Request: 1\r\nContent-Length: 1000\r\n\r\n" + login,
       {400, 0}},
      {"length shorter than the body",
       "POST /api/v1/login HTTP/1.1\r\n" + host +
           "X-ZerezOdize-Request: 1\r\nConnection: close\r\nContent-Length: 5\r\n\r\n" + login,
       {400}},
      {"negative length",
       "POST /api/v1/login HTTP/1.1\r\n" + host + "Content-Length: -1\r\n\r\n",
       {400}},
      {"length of letters",
       "POST /api/v1/login HTTP/1.1\r\n" + host + "Content-Length: ten\r\n\r\n",
       {400}},
      {"length beyond 64 bits",
       "POST /api/v1/login HTTP/1.1\r\n" + host +
           "Content-Length: 999999999999999999999999\r\n\r\n",
       {400}},
      {"two different lengths",
       "POST /api/v1/login HTTP/1.1\r\n" + host +
           "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}x",
       {400}},
      {"length and chunked together",
       "POST /api/v1/login HTTP/1.1\r\n" + host +
           "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       {400}},
      {"chunk size of garbage",
       "POST /api/v1/login HTTP/1.1\r\n" + host +
           "X-ZerezOdize-Request: 1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n",
       {400, 0}},
      {"chunk size beyond 64 bits",
       "POST /rest/ping HTTP/1.1\r\n" + host +
           "Content-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: "
           "chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFF\r\nu=x\r\n0\r\n\r\n",
       {400, 0}},
      {"chunk without its end",
       "POST /rest/ping HTTP/1.1\r\n" + host +
           "Content-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: "
           "chunked\r\n\r\n5\r\nu=x",
       {400, 0}},
      {"unknown transfer coding",
       "POST /api/v1/login HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n\r\nabc",
       {400}},
      {"coding other than chunked last, a request behind",
       "POST /rest/ping HTTP/1.1\r\n" + host +
           "Transfer-Encoding: chunked, gzip\r\n\r\nGET /healthz HTTP/1.1\r\n" + host + "\r\n",
       {400}},
      {"NUL in the path", std::string("GET /heal\0thz HTTP/1.1\r\n", 24) + host + "\r\n", {400}},
      {"NUL in a header",
       std::string("GET /healthz HTTP/1.1\r\nX-A: a\0b\r\n", 34) + host + "\r\n",
       {400}},
      {"control bytes in the path", "GET /he\x01\x7f HTTP/1.1\r\n" + host + "\r\n", {400}},
      {"no request line", "\r\n\r\n\r\nHELLO\r\n\r\n", {400}},
      {"unknown version", "GET /healthz HTTP/2.0\r\n" + host + "\r\n", {400, 505}},
      {"no Host", "GET /healthz HTTP/1.1\r\n\r\n", {400}},
      {"two Hosts", "GET /healthz HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", {400}},
      {"header without a colon",
       "GET /healthz HTTP/1.1\r\n" + host + "Broken header\r\n\r\n",
       {400}},
      {"blank in a header name", "GET /healthz HTTP/1.1\r\n" + host + "X A: b\r\n\r\n", {400}},
      {"absolute target elsewhere",
       "GET http://evil.example/etc/passwd HTTP/1.1\r\n" + host + "\r\n",
       {400, 404}},
      {"asterisk target for GET", "GET * HTTP/1.1\r\n" + host + "\r\n", {400}},
      {"bad percent escapes in the path", "GET /%zz%/%%% HTTP/1.1\r\n" + host + "\r\n", {400, 404}},
      {"Expect other than continue",
       "POST /api/v1/login HTTP/1.1\r\n" + host + "Expect: fish\r\nContent-Length: 2\r\n\r\n{}",
       {417}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The client stops sending after its request, so every answer ends
    // with the connection.
    HttpReply r = sendHalfClosed(port, c.raw, 15s);
    EXPECT_TRUE(c.statuses.count(r.status)) << "status " << r.status << " body " << r.body;
    // A refusal ends the connection: nothing after it is read as a request.
    EXPECT_EQ(r.body.find("HTTP/1."), std::string::npos) << r.body;
    auto health = server->request("GET", "/healthz");
    ASSERT_EQ(health.status, 200) << "not serving after it";
  }

  // Invalid UTF-8 and broken escapes in parameters: refusals or answers,
  // never a server error, and every JSON answer valid UTF-8.
  const std::vector<std::string> targets = {
      "/api/v1/search?q=%ff%fe%fd",
      "/api/v1/search?q=%C0%AF%E0%80%AF",
      "/api/v1/search?q=%zz%",
      "/api/v1/folders?path=%ff",
      "/api/v1/songs?ids=%ff,%00,s-",
      "/api/v1/albums?offset=%ff&size=-1",
      "/api/v1/album?id=%ED%A0%80",
      "/rest/search3?query=%ff%fe&f=json&" + tokenQuery(kUser, kPassword),
      "/rest/ping?f=json&u=%ff%fe&t=" + std::string(32, 'a') + "&s=%ff",
      "/rest/getMusicDirectory?f=json&id=%C0%AE%C0%AE&" + tokenQuery(kUser, kPassword),
      "/rest/ping?u=%zz&t=%&s=%%",
      "/api/v1/appearance?u=%ff&t=%ff&s=%ff"};
  for (const auto& t : targets) {
    SCOPED_TRACE(t);
    auto r = get(t);
    EXPECT_LT(r.status, 500) << r.body;
    if (r.header("Content-Type").rfind("application/json", 0) == 0) {
      boost::system::error_code ec;
      boost::json::parse(r.body, ec);  // refuses invalid UTF-8
      EXPECT_FALSE(ec) << r.body;
    }
  }
  auto badName =
      server->request("POST", "/api/v1/login", kMutation,
                      "{\"username\":\"\xff\xfe\",\"password\":\"\xc0\xaf xxxxxxxxxxxx\"}");
  EXPECT_TRUE(badName.status == 400 || badName.status == 401) << badName.status;

  // A client that never finishes its head is cut off after the header time
  // limit, and does not hold up anyone else meanwhile.
  int slow = sendOnly(port, "GET /healthz HTTP/1.1\r\nHost: x\r\nX-Slow: ");
  ASSERT_GE(slow, 0);
  EXPECT_EQ(server->request("GET", "/healthz").status, 200);
  timeval limit{10, 0};
  ::setsockopt(slow, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  auto begin = std::chrono::steady_clock::now();
  char byte;
  EXPECT_EQ(::recv(slow, &byte, 1, 0), 0) << "the slow connection is still open";
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 8s);
  ::close(slow);

  // Nothing is left open by any of it.
  auto until = std::chrono::steady_clock::now() + 5s;
  while (descriptorCount(pid) > baseline && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  EXPECT_LE(descriptorCount(pid), baseline);
}

TEST_F(Hostile, TokenGuessingIsLockedOutPerClientAddress) {
  const std::string wrong = "u=alice&t=" + std::string(32, '0') + "&s=abc&f=json";
  const std::string right = tokenQuery(kUser, kPassword) + "&f=json";
  auto ok = [](const HttpReply& r) {
    return r.status == 200 && r.body.find("\"status\":\"ok\"") != std::string::npos;
  };

  // Without a trusted proxy the forwarding headers change nothing: guesses
  // from one peer are counted together whatever they claim.
  start();
  for (int i = 0; i < 15; ++i) {
    auto r = server->request("GET", "/rest/ping?" + wrong,
                             {{"X-Real-IP", "192.0.2." + std::to_string(i + 1)},
                              {"X-Forwarded-For", "198.51.100." + std::to_string(i + 1)}});
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("\"code\":40"), std::string::npos) << r.body;
  }
  auto locked = server->request("GET", "/rest/ping?" + right, {{"X-Real-IP", "203.0.113.9"}});
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(locked.body, "Too many attempts\n");
  EXPECT_EQ(server->request("GET", "/rest/getOpenSubsonicExtensions?f=json").status, 200);
  EXPECT_EQ(
      server->request("POST", "/api/v1/login", kMutation, signInBody(kUser, kPassword)).status,
      429);
  EXPECT_EQ(server->stop(SIGTERM), 0);

  // Behind the trusted proxy each forwarded address has its own count, its
  // spellings are one address, and the proxy itself is not locked out.
  start({{"ZEREZODIZE_TRUSTED_PROXY", "127.0.0.1"}});
  auto from = [&](const std::string& ip, const std::string& query) {
    Headers h;
    if (!ip.empty()) h.emplace_back("X-Real-IP", ip);
    return server->request("GET", "/rest/ping?" + query, h);
  };
  for (int i = 0; i < 15; ++i) EXPECT_EQ(from("192.0.2.7", wrong).status, 200);
  for (const char* same : {"192.0.2.7", "::ffff:192.0.2.7", "::FFFF:c000:0207"})
    EXPECT_EQ(from(same, right).status, 429) << same;
  for (int i = 0; i < 15; ++i) EXPECT_EQ(from("2001:db8::1", wrong).status, 200);
  EXPECT_EQ(from("2001:DB8:0:0::1", right).status, 429);
  EXPECT_TRUE(ok(from("192.0.2.8", right)));
  EXPECT_TRUE(ok(from("", right))) << "the proxy's own address was locked out";
  EXPECT_TRUE(ok(from("not an address", right)));
  Headers web = kMutation;
  web.emplace_back("X-Real-IP", "192.0.2.7");
  auto signIn = server->request("POST", "/api/v1/login", web, signInBody(kUser, kPassword));
  EXPECT_EQ(signIn.status, 429);
  EXPECT_EQ(signIn.body, "Повторите вход через минуту\n");
  web.back().second = "192.0.2.9";
  EXPECT_EQ(server->request("POST", "/api/v1/login", web, signInBody(kUser, kPassword)).status,
            200);
}

TEST_F(Hostile, ForgedAndStaleSessionCookiesAreRefused) {
  start();
  auto refused = [&](const std::string& cookie) {
    auto r = server->request("GET", "/api/v1/system/info", {{"Cookie", cookie}});
    return r.status == 401;
  };
  auto signIn = [&](const std::string& remember) {
    auto r =
        server->request("POST", "/api/v1/login", kMutation, signInBody(kUser, kPassword, remember));
    EXPECT_EQ(r.status, 200);
    return sessionOf(r);
  };
  auto plain = signIn("");
  auto remembered = signIn("true");
  ASSERT_FALSE(refused("zm_session=" + plain));
  ASSERT_FALSE(refused("zm_session=" + remembered));

  std::string upper = plain;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::vector<std::string> forged = {
      "zm_session=" + std::string(48, '0'),
      "zm_session=" + std::string(48, 'f'),
      "zm_session=",
      "zm_session=" + plain.substr(0, 47),
      "zm_session=" + plain + "0",
      "zm_session=" + upper,
      "zm_session=" + plain + "%00",
      "zm_session=" + crypto::sha256Hex(remembered),  // the stored form of a remembered one
      "zm_session=" + crypto::sha256Hex(plain),
      "ZM_SESSION=" + plain,
      "zm_session=x; zm_session=" + plain,  // only the first cookie of the name counts
      "zm_session=" + std::string(5000, 'a'),
  };
  for (const auto& cookie : forged) EXPECT_TRUE(refused(cookie)) << cookie.substr(0, 120);

  // Signed out: refused, the remembered one also after a restart.
  auto other = signIn("true");
  ASSERT_EQ(server->request("POST", "/api/v1/logout", withCookie(plain)).status, 200);
  ASSERT_EQ(server->request("POST", "/api/v1/logout", withCookie(remembered)).status, 200);
  EXPECT_TRUE(refused("zm_session=" + plain));
  EXPECT_TRUE(refused("zm_session=" + remembered));
  EXPECT_FALSE(refused("zm_session=" + other));
  // Sign-out needs a live session: a stale cookie can't be used again.
  EXPECT_EQ(server->request("POST", "/api/v1/logout", withCookie(remembered)).status, 401);

  // A password change ends every session, across a restart too.
  auto before = signIn("true");
  auto beforePlain = signIn("false");
  boost::json::object change{{"oldPassword", kPassword}, {"newPassword", "another good password"}};
  auto changed = server->request("POST", "/api/v1/password", withCookie(other),
                                 boost::json::serialize(change));
  ASSERT_EQ(changed.status, 200);
  const auto fresh = sessionOf(changed);
  for (const auto& id : {other, before, beforePlain})
    EXPECT_TRUE(refused("zm_session=" + id)) << id;
  EXPECT_FALSE(refused("zm_session=" + fresh));
  // The old password is no more good for anything.
  EXPECT_EQ(
      server->request("POST", "/api/v1/login", kMutation, signInBody(kUser, kPassword)).status,
      401);
  auto oldToken = server->request("GET", "/rest/ping?f=json&" + tokenQuery(kUser, kPassword));
  EXPECT_NE(oldToken.body.find("\"code\":40"), std::string::npos);

  ASSERT_EQ(server->stop(SIGTERM), 0);
  server = startServer(data, music);
  ASSERT_TRUE(server);
  for (const auto& id : {plain, remembered, other, before, beforePlain, fresh})
    EXPECT_TRUE(refused("zm_session=" + id)) << id;

  // Clear-text passwords in the address are never checked.
  for (const std::string p : {"correct%20horse%20battery", "another%20good%20password",
                              "enc:616e6f7468657220676f6f642070617373776f7264"}) {
    auto r = server->request("GET", "/rest/ping?f=json&u=alice&p=" + p);
    EXPECT_NE(r.body.find("\"code\":42"), std::string::npos) << r.body;
  }
}

TEST_F(Hostile, MarkupInTagsIsEscapedInEveryAnswer) {
  auto a = fixtures::flac();
  a.tags = {{"title", "<script>alert(\"x\")</script>"},
            {"artist", "O'Brien & \"Sons\" <b>"},
            {"album", "</album><x a=\"1\">\xe2\x80\xa8"},
            {"genre", "]]><!--"}};
  auto file = fixtures::audio(a);
  ASSERT_TRUE(file) << file.error();
  fsys::create_directories(music + "/X");
  fsys::copy_file(*file, music + "/X/song.flac");
  start();
  const auto song = catalogID("s", "X/song.flac");
  const auto album = catalogID("a", "X/</album><x a=\"1\">\xe2\x80\xa8");

  // JSON: markup characters and the line separator as \u escapes.
  for (const auto& target :
       {"/api/v1/songs?ids=" + song, "/api/v1/album?id=" + album,
        std::string("/api/v1/search?q=script"), std::string("/api/v1/albums")}) {
    auto r = get(target);
    SCOPED_TRACE(target);
    ASSERT_EQ(r.status, 200) << r.body;
    for (const char* raw : {"<", ">", "&", "\xe2\x80\xa8"})
      EXPECT_EQ(r.body.find(raw), std::string::npos) << raw;
    EXPECT_NE(r.body.find("O'Brien \\u0026 \\\"Sons\\\" \\u003cb\\u003e"), std::string::npos)
        << r.body;
    boost::system::error_code ec;
    boost::json::parse(r.body, ec);
    EXPECT_FALSE(ec);
  }
  EXPECT_NE(get("/api/v1/songs?ids=" + song)
                .body.find("\\u003cscript\\u003ealert(\\\"x\\\")\\u003c/script\\u003e"),
            std::string::npos);

  // Subsonic XML: markup only where the answer itself puts it; and JSON.
  const std::pair<std::string, std::string> calls[] = {
      {"getSong", "id=" + song},
      {"getAlbum", "id=" + album},
      {"search3", "query=script"},
      {"getMusicDirectory", "id=" + catalogID("d", "X")}};
  for (const auto& [endpoint, query] : calls) {
    auto r = rest(endpoint, query);
    SCOPED_TRACE(endpoint);
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("status=\"ok\""), std::string::npos) << r.body;
    for (const char* raw : {"<script>", "</script>", "<b>", "</album><x", "<!--", "\"Sons\"", "& "})
      EXPECT_EQ(r.body.find(raw), std::string::npos) << raw << " in " << r.body;
    EXPECT_NE(r.body.find("&lt;script&gt;"), std::string::npos) << r.body;

    auto j = rest(endpoint, query + "&f=json");
    EXPECT_EQ(j.body.find("<script>"), std::string::npos) << j.body;
    EXPECT_NE(j.body.find("\\u003cscript\\u003e"), std::string::npos) << j.body;
    boost::system::error_code ec;
    boost::json::parse(j.body, ec);
    EXPECT_FALSE(ec);
  }
}

TEST_F(Hostile, NoSecretReachesTheLog) {
  server = startServer(data, music);
  ASSERT_TRUE(server);
  const auto code = readFile(data + "/setup-code");
  ASSERT_EQ(code.size(), 48u);
  std::vector<std::string> secrets = {code, kPassword, "wrong password 1", "the next password"};

  // Failed attempts of every kind first, then a whole session.
  EXPECT_EQ(server
                ->request("POST", "/api/v1/setup", kMutation,
                          "{\"code\":\"" + std::string(48, '1') +
                              "\",\"username\":\"alice\",\"password\":\"wrong password 1\"}")
                .status,
            401);
  session = setUpAccount(*server, data, kUser, kPassword);
  ASSERT_FALSE(session.empty());
  secrets.push_back(session);
  EXPECT_EQ(
      server->request("POST", "/api/v1/login", kMutation, signInBody(kUser, "wrong password 1"))
          .status,
      401);
  auto remembered =
      server->request("POST", "/api/v1/login", kMutation, signInBody(kUser, kPassword, "true"));
  secrets.push_back(sessionOf(remembered));
  secrets.push_back(crypto::sha256Hex(sessionOf(remembered)));
  for (const auto& salt : {std::string("saltysalt1"), std::string("s2"), std::string(200, 'q')}) {
    auto token = *crypto::md5Hex(kPassword + salt);
    secrets.push_back(token);
    secrets.push_back(salt);
    server->request("GET", "/rest/ping?u=alice&t=" + token + "&s=" + salt);
    server->request("GET", "/api/v1/appearance?u=alice&t=" + token + "&s=" + salt);
  }
  server->request("GET", "/rest/ping?u=alice&t=" + std::string(32, '7') + "&s=othersalt");
  server->request("GET", "/rest/ping?u=alice&p=wrong%20password%201");
  boost::json::object change{{"oldPassword", kPassword}, {"newPassword", "the next password"}};
  auto changed = server->request("POST", "/api/v1/password", withCookie(session),
                                 boost::json::serialize(change));
  ASSERT_EQ(changed.status, 200);
  secrets.push_back(sessionOf(changed));
  server->request("POST", "/api/v1/logout", withCookie(sessionOf(changed)));
  secrets.push_back(std::string(32, '7'));
  secrets.push_back("othersalt");
  EXPECT_EQ(server->stop(SIGTERM), 0);

  auto log = server->log();
  for (const auto& secret : secrets) {
    ASSERT_FALSE(secret.empty());
    EXPECT_EQ(log.find(secret), std::string::npos) << "the log holds " << secret << ":\n" << log;
  }
  // Only the process logs, and only its own events.
  EXPECT_NE(log.find("INFO zerezOdize Server is listening"), std::string::npos);
  EXPECT_EQ(log.find("alice"), std::string::npos) << log;
}

// Connections that begin a request and stop sending (a head whose body
// never comes, with or without "Expect: 100-continue") must not keep other
// clients out once they fill the server's connections, and each is ended
// after the 10 seconds a body may rest; a slow but steady client is not cut.
TEST_F(Hostile, StalledRequestsDoNotFillTheConnections) {
  start({}, 64);  // room for 48 connections
  const int port = server->port();

  // Steady: a sign-in of 150 bytes, one byte every 100 ms.
  std::string slowBody = signInBody(kUser, kPassword);
  slowBody += std::string(150 - slowBody.size(), ' ');
  HttpReply slowAnswer;
  std::thread steady([&] {
    int fd = sendOnly(port, postHead(port, "/api/v1/login", slowBody.size()));
    if (fd < 0) return;
    for (char c : slowBody) {
      if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(100ms);
    }
    slowAnswer = readReply(fd, 15s);
    ::close(fd);
  });

  std::vector<int> stalled;
  const std::string heads[] = {
      postHead(port, "/api/v1/login", 1000),
      postHead(port, "/api/v1/login", 1000, "Expect: 100-continue\r\n"),
      "POST /rest/ping HTTP/1.1\r\nHost: x\r\nContent-Type: "
      "application/x-www-form-urlencoded\r\nContent-Length: 1000\r\n\r\nu=al",
  };
  for (int i = 0; i < 60; ++i) {
    int fd = sendOnly(port, heads[i % 3]);
    ASSERT_GE(fd, 0);
    stalled.push_back(fd);
  }
  std::this_thread::sleep_for(1500ms);  // longer than a stall is spared

  for (int i = 0; i < 5; ++i) {
    auto begin = std::chrono::steady_clock::now();
    HttpReply health = sendHalfClosed(port, "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n", 5s);
    EXPECT_EQ(health.status, 200) << "no answer while stalled requests fill the connections";
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
  }
  // Whatever was not closed to make room is ended by the body's rest limit.
  auto sent = std::chrono::steady_clock::now();
  for (int fd : stalled) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        sent + 13s - std::chrono::steady_clock::now());
    EXPECT_TRUE(closedWithin(fd, std::max(left, 200ms))) << "a stalled body kept its connection";
    ::close(fd);
  }
  steady.join();
  EXPECT_EQ(slowAnswer.status, 200) << "the steady client was cut";
  EXPECT_FALSE(sessionOf(slowAnswer).empty());
}

// Guesses whose bodies are held back until many connections have passed the
// check made before reading them are still counted and refused: the body's
// credentials are compared only together with the throttle.
TEST_F(Hostile, GuessesSentTogetherAreThrottled) {
  start({{"ZEREZODIZE_TRUSTED_PROXY", "127.0.0.1"}});
  const int port = server->port();
  struct Stage {
    std::string name, path, ip, wrong, right, cookie;
  } stages[] = {
      {"sign-in", "/api/v1/login", "192.0.2.50", signInBody(kUser, "wrong password 1"),
       signInBody(kUser, kPassword), ""},
      {"password change", "/api/v1/password", "192.0.2.60",
       boost::json::serialize(boost::json::object{{"oldPassword", "wrong password 1"},
                                                  {"newPassword", "another good password"}}),
       boost::json::serialize(boost::json::object{{"oldPassword", kPassword},
                                                  {"newPassword", "another good password"}}),
       "Cookie: zm_session=" + session + "\r\n"},
  };
  for (const auto& stage : stages) {
    SCOPED_TRACE(stage.name);
    std::vector<int> fds;
    for (int i = 0; i < 20; ++i) {
      std::size_t length = i < 19 ? stage.wrong.size() : stage.right.size();
      int fd = sendOnly(port, postHead(port, stage.path, length,
                                       "X-Real-IP: " + stage.ip + "\r\n" + stage.cookie));
      ASSERT_GE(fd, 0);
      fds.push_back(fd);
    }
    std::this_thread::sleep_for(500ms);  // every handler waits for its body
    std::map<int, int> statuses;
    for (int i = 0; i < 19; ++i) {
      ::send(fds[i], stage.wrong.data(), stage.wrong.size(), MSG_NOSIGNAL);
      ++statuses[readReply(fds[i], 5s).status];
    }
    ::send(fds[19], stage.right.data(), stage.right.size(), MSG_NOSIGNAL);
    auto last = readReply(fds[19], 5s);
    for (int fd : fds) ::close(fd);
    EXPECT_EQ(statuses[stage.name == "sign-in" ? 401 : 400], 15);
    EXPECT_EQ(statuses[429], 4);
    EXPECT_EQ(last.status, 429) << "the right credentials were compared after 19 guesses";
    int retry = std::atoi(last.header("Retry-After").c_str());
    EXPECT_TRUE(retry >= 1 && retry <= 60) << last.header("Retry-After");
  }
  // The password did not change.
  Headers web = kMutation;
  web.emplace_back("X-Real-IP", "192.0.2.70");
  EXPECT_EQ(server->request("POST", "/api/v1/login", web, signInBody(kUser, kPassword)).status,
            200);
}

// Failures from more addresses than the throttle tracks don't switch it off:
// a tracked address keeps its count, the rest are throttled together, and an
// IPv6 client's whole /64 counts as one address.
TEST_F(Hostile, FillingTheThrottleTableKeepsThrottling) {
  start({{"ZEREZODIZE_TRUSTED_PROXY", "127.0.0.1"}});
  auto signIn = [&](const std::string& ip, const std::string& password) {
    Headers web = kMutation;
    web.emplace_back("X-Real-IP", ip);
    return server->request("POST", "/api/v1/login", web, signInBody(kUser, password));
  };
  auto ping = [&](const std::string& ip, const std::string& query) {
    return server->request("GET", "/rest/ping?f=json&" + query, {{"X-Real-IP", ip}});
  };
  const std::string wrongToken = "u=alice&t=" + std::string(32, '0') + "&s=abc";
  const std::string rightToken = tokenQuery(kUser, kPassword);

  for (int i = 1; i <= 15; ++i)
    EXPECT_EQ(signIn("2001:db8:1:2::" + std::to_string(i), "wrong password 1").status, 401);
  auto v6 = signIn("2001:db8:1:2:aaaa:bbbb:cccc:dddd", kPassword);
  EXPECT_EQ(v6.status, 429) << "addresses of one /64 were counted apart";
  EXPECT_FALSE(v6.header("Retry-After").empty());
  EXPECT_EQ(signIn("2001:db8:1:3::1", kPassword).status, 200);

  const std::string owner = "192.0.2.1";
  EXPECT_EQ(signIn(owner, "wrong password 1").status, 401);
  for (int i = 0; i < 2048; ++i)
    ASSERT_EQ(signIn("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256),
                     "wrong password 1")
                  .status,
              401);
  for (int i = 0; i < 14; ++i) EXPECT_EQ(signIn(owner, "wrong password 1").status, 401);
  EXPECT_EQ(signIn(owner, kPassword).status, 429) << "the owner's address is no longer counted";
  EXPECT_EQ(ping(owner, rightToken).status, 429);

  // Newcomers share one count once the table is full.
  for (int i = 0; i < 15; ++i) {
    auto r = ping("198.51.100." + std::to_string(i + 1), wrongToken);
    if (r.status == 429) break;
    EXPECT_NE(r.body.find("\"code\":40"), std::string::npos) << r.body;
  }
  auto shared = ping("198.51.100.200", rightToken);
  EXPECT_EQ(shared.status, 429);
  EXPECT_FALSE(shared.header("Retry-After").empty());
}

// An Origin header is a scheme, a host and an optional port, nothing more:
// one that only begins like this server's is foreign.
TEST_F(Hostile, OriginsThatAreNotOriginsAreForeign) {
  start();
  const std::string self = "http://127.0.0.1:" + std::to_string(server->port());
  for (const std::string& origin :
       {self + ".evil.example", self + "evil", self + ":80", self + "%2e", self + "/",
        "http://x@127.0.0.1:" + std::to_string(server->port())}) {
    Headers h = kMutation;
    h.emplace_back("Origin", origin);
    auto r = server->request("POST", "/api/v1/login", h, signInBody(kUser, kPassword));
    EXPECT_EQ(r.status, 403) << origin;
  }
  Headers h = kMutation;
  h.emplace_back("Origin", self);
  EXPECT_EQ(server->request("POST", "/api/v1/login", h, signInBody(kUser, kPassword)).status, 200);
}

// The answers the connection makes by itself carry the security headers of
// every other answer.
TEST_F(Hostile, RefusalsBelowTheRouterCarryTheSecurityHeaders) {
  start();
  const std::string host = "Host: 127.0.0.1\r\n";
  struct Case {
    std::string name, raw;
    int status;
  } cases[] = {
      {"no Host", "GET /healthz HTTP/1.1\r\n\r\n", 400},
      {"HTTP/2.0", "GET /healthz HTTP/2.0\r\n" + host + "\r\n", 400},
      {"Expect: fish",
       "POST /api/v1/login HTTP/1.1\r\n" + host + "Expect: fish\r\nContent-Length: 2\r\n\r\n{}",
       417},
      {"header of 100 KB",
       "GET /healthz HTTP/1.1\r\n" + host + "X-Big: " + std::string(100000, 'a') + "\r\n\r\n", 431},
      {"OPTIONS *", "OPTIONS * HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = sendRaw(server->port(), c.raw);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.header("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
    EXPECT_NE(r.header("Content-Security-Policy").find("frame-ancestors 'none'"),
              std::string::npos);
  }
}

// A small embedded picture that decodes to gigabytes: its extraction is
// held to a bounded memory, and its failure is remembered until the file
// changes rather than repeated by every request.
TEST_F(Hostile, CoverDecompressionBombIsBoundedAndNotRepeated) {
  const std::uint32_t side = 16000;
  auto flac = fixtures::audio(fixtures::flac());
  ASSERT_TRUE(flac) << flac.error();
  const std::string png = blackPng(side);
  ASSERT_LT(png.size(), 1u << 20);
  fsys::create_directories(music + "/Bomb");
  writeFile(music + "/Bomb/bomb.flac", withPicture(readFile(*flac), png, side));
  start();
  const std::string id = catalogID("s", "Bomb/bomb.flac");
  ASSERT_EQ(get("/api/v1/songs?ids=" + id).status, 200);

  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "first request" : "second request");
    std::atomic<bool> done{false};
    long peak = 0;
    std::thread watch([&] { peak = peakToolMemory(server->pid(), done); });
    auto begin = std::chrono::steady_clock::now();
    auto r = get("/api/v1/cover?id=" + id);
    auto took = std::chrono::steady_clock::now() - begin;
    done = true;
    watch.join();
    EXPECT_EQ(r.status, 404);
    EXPECT_LT(peak, 300 * 1024) << "KiB held by the extraction";
    if (i == 1) {
      EXPECT_LT(took, 500ms) << "the failed extraction was run again";
    }
    std::cout << "cover request " << i + 1 << ": "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms, ffmpeg peak " << peak / 1024 << " MiB\n";
  }
}

// A download is an attachment named after the file, in plain ASCII and in
// full as UTF-8.
TEST_F(Hostile, DownloadIsAnAttachmentNamedAfterTheFile) {
  auto flac = fixtures::audio(fixtures::flac());
  ASSERT_TRUE(flac) << flac.error();
  fsys::create_directories(music + "/A");
  fsys::copy_file(*flac, music + "/A/Ünï \"q\" 100%.flac");
  start();
  const std::string id = catalogID("s", "A/Ünï \"q\" 100%.flac");
  for (const std::string endpoint : {"download", "download.view"}) {
    auto r = rest(endpoint, "id=" + id);
    ASSERT_EQ(r.status, 200) << endpoint;
    EXPECT_EQ(r.header("Content-Disposition"),
              "attachment; filename=\"__n__ _q_ 100_.flac\"; "
              "filename*=UTF-8''%C3%9Cn%C3%AF%20%22q%22%20100%25.flac");
  }
  EXPECT_EQ(rest("stream", "id=" + id).header("Content-Disposition"), "");
}

// Answers far larger than what asks for them: a 20 MiB folder image read by
// 40 clients that don't read, and a small playlist naming a song with a
// 100 KB title 1,000 times (answers of 100 MB and more) asked for by 8. The
// server's memory must not grow with the answers' size.
TEST_F(Hostile, LargeAnswersToSlowReadersDoNotTakeMemory) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's shadow memory grows with what the server touches";
#endif
  auto big = fixtures::flac();
  big.tags = {{"title", std::string(100000, 'T')}};
  auto flac = fixtures::audio(big);
  ASSERT_TRUE(flac) << flac.error();
  fsys::create_directories(music + "/Big");
  fsys::copy_file(*flac, music + "/Big/long.flac");
  std::string image = std::string("\xff\xd8\xff\xe0", 4);
  image.resize(20u << 20, 'x');
  writeFile(music + "/Big/cover.jpg", image);
  std::string list;
  for (int i = 0; i < 1000; ++i) list += "long.flac\n";
  writeFile(music + "/Big/many.m3u", list);
  start();
  const pid_t pid = server->pid();
  const int port = server->port();
  const std::string song = catalogID("s", "Big/long.flac");
  const std::string playlist = catalogID("p", "Big/many.m3u");
  auto head = [&](const std::string& target, const std::string& extra = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
           extra + "\r\n";
  };
  const std::string cookie = "Cookie: zm_session=" + session + "\r\n";
  const std::vector<std::string> requests = {
      head("/api/v1/playlist?id=" + playlist, cookie),
      head("/rest/getPlaylist?id=" + playlist + "&" + tokenQuery(kUser, kPassword)),
      head("/rest/getPlaylist?f=json&id=" + playlist + "&" + tokenQuery(kUser, kPassword)),
  };
  // The playlist is whole: 1,000 entries.
  auto whole = get("/api/v1/playlist?id=" + playlist);
  ASSERT_EQ(whole.status, 200);
  ASSERT_EQ(boost::json::parse(whole.body).at("entry").as_array().size(), 1000u);
  ASSERT_GT(whole.body.size(), 100000000u);
  whole = {};

  const long before = residentKiB(pid);
  long peak = before;
  std::vector<int> readers;
  for (int i = 0; i < 40; ++i) {
    readers.push_back(sendOnly(port, head("/api/v1/cover?id=" + song, cookie), 4096));
    ASSERT_GE(readers.back(), 0);
  }
  for (int i = 0; i < 8; ++i) {
    readers.push_back(sendOnly(port, requests[i % requests.size()], 4096));
    ASSERT_GE(readers.back(), 0);
  }
  for (auto until = std::chrono::steady_clock::now() + 4s;
       std::chrono::steady_clock::now() < until;) {
    peak = std::max(peak, residentKiB(pid));
    std::this_thread::sleep_for(50ms);
  }
  for (int fd : readers) ::close(fd);
  std::cout << "resident before " << before / 1024 << " MiB, peak with 48 slow readers "
            << peak / 1024 << " MiB\n";
  EXPECT_LT(peak - before, 64 * 1024) << "KiB taken by the answers";
  EXPECT_EQ(server->request("GET", "/healthz").status, 200);
}

// Files dated after 2262, which 64 bits of nanoseconds can't hold, keep
// their order with the rest: their times saturate at the end of that range
// instead of wrapping round to 1677-1815.
TEST_F(Hostile, FileTimesAfter2262StayInOrder) {
  auto flac = fixtures::audio(fixtures::flac());
  ASSERT_TRUE(flac) << flac.error();
  for (const char* dir : {"Now", "Future", "Last"}) {
    fsys::create_directories(music + "/" + dir);
    fsys::copy_file(*flac, music + "/" + dir + "/song.flac");
  }
  writeFile(music + "/Future/list.m3u", "song.flac\n");
  auto date = [](const std::string& path, std::int64_t sec) {
    timespec times[2] = {{sec, 0}, {sec, 0}};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
  };
  const std::int64_t y2400 = 13569465600;
  ASSERT_TRUE(date(music + "/Future/song.flac", y2400));
  ASSERT_TRUE(date(music + "/Future/list.m3u", y2400));
  // The largest time the file system keeps (the kernel clamps to it).
  ASSERT_TRUE(date(music + "/Last/song.flac", std::numeric_limits<std::int64_t>::max() / 2));
  start();

  for (const char* dir : {"Future", "Last"}) {
    auto r = get("/api/v1/stream?id=" + catalogID("s", std::string(dir) + "/song.flac"));
    ASSERT_EQ(r.status, 200) << dir;
    EXPECT_EQ(r.header("Last-Modified"), "Fri, 11 Apr 2262 23:47:16 GMT") << dir;
  }
  auto list = get("/api/v1/playlist?id=" + catalogID("p", "Future/list.m3u"));
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(boost::json::parse(list.body).at("created"), "2262-04-11T23:47:16.854775807Z");

  // Albums by their newest song: the future ones come first.
  auto newest = rest("getAlbumList2", "type=newest&f=json");
  ASSERT_EQ(newest.status, 200);
  auto albums = boost::json::parse(newest.body)
                    .at("subsonic-response")
                    .at("albumList2")
                    .at("album")
                    .as_array();
  ASSERT_EQ(albums.size(), 3u) << newest.body;
  EXPECT_EQ(std::string(albums[2].at("created").as_string()).substr(0, 2), "20") << newest.body;
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_EQ(std::string(albums[i].at("created").as_string()).substr(0, 4), "2262") << newest.body;
}

// Makes `levels` nested folders of 250-byte names below `base` (a path
// far longer than the system takes) and writes `file` with `bytes` at the
// bottom; relative to each parent, as no path could name it.
bool makeDeep(const std::string& base, int levels, const std::string& file,
              const std::string& bytes) {
  int dir = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const std::string name(250, 'd');
  for (int i = 0; i < levels && dir >= 0; ++i) {
    ::mkdirat(dir, name.c_str(), 0755);
    int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    dir = next;
  }
  if (dir < 0) return false;
  int fd = ::openat(dir, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ::close(dir);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  return ok;
}

// Removes everything below the open folder `dir`, however deep.
void removeBelow(int dir) {
  DIR* d = ::fdopendir(::dup(dir));
  if (!d) return;
  std::vector<std::pair<std::string, bool>> entries;
  while (auto* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") entries.emplace_back(n, e->d_type == DT_DIR);
  }
  ::closedir(d);
  for (const auto& [n, isDir] : entries) {
    if (isDir) {
      int child = ::openat(dir, n.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (child >= 0) {
        removeBelow(child);
        ::close(child);
      }
    }
    ::unlinkat(dir, n.c_str(), isDir ? AT_REMOVEDIR : 0);
  }
}

// A folder whose path below the music directory is longer than the system
// takes is skipped and listed like a closed one; the pass still finishes,
// and later ones still find new music.
TEST_F(Hostile, OverLongFolderPathDoesNotStopTheScan) {
  auto flac = fixtures::audio(fixtures::flac());
  ASSERT_TRUE(flac) << flac.error();
  fsys::create_directories(music + "/Deep");
  fsys::copy_file(*flac, music + "/Deep/top.flac");
  ASSERT_TRUE(makeDeep(music + "/Deep", 20, "song.flac", readFile(*flac)));  // 5,020 bytes
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0) {
        removeBelow(fd);
        ::close(fd);
      }
    }
  } cleanup{music + "/Deep"};
  start();
  auto info = systemInfo(*server, session);
  ASSERT_TRUE(info);
  EXPECT_EQ(lastError(*info), "");
  EXPECT_EQ(songCount(*info), 1);
  const auto& scan = info->at("scan").as_object();
  EXPECT_GE(scan.at("skipped").as_int64(), 1);
  ASSERT_TRUE(scan.contains("skippedFolders")) << boost::json::serialize(scan);
  EXPECT_TRUE(scan.at("skippedFolders").as_array()[0].as_string().starts_with("Deep/ddd"));

  fsys::copy_file(*flac, music + "/Deep/new.flac");
  auto after = rescan(*server, session, 60s);
  ASSERT_TRUE(after);
  EXPECT_EQ(lastError(*after), "");
  EXPECT_TRUE(waitForSongs(*server, session, 2, 10s)) << "new music never appeared";
}

}  // namespace
}  // namespace zz::testing
