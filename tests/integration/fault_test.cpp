// Faults injected into the real binary: SIGKILL while it stores its catalog
// and account, a data directory that fills up or turns read-only, media
// tools that hang, crash or flood, and a music directory that goes away in
// the middle of a pass.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "integration/fault_kit.h"
#include "lib/crypto/sha256.h"
#include "library/fixtures.h"
#include "library/library.h"

namespace zz::testing {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

constexpr char kUser[] = "alice";
constexpr char kWalkFailed[] =
    "Каталог недоступен или сканирование прервано; сохранён предыдущий индекс";
constexpr char kStoreFailed[] = "Не удалось сохранить индекс";

std::string catalogID(const std::string& kind, const std::string& value) {
  return kind + "-" + crypto::sha256Hex(kind + ":" + value).substr(0, 32);
}

// Songs of the catalog that a start-up would load from `data`, or the
// loader's error.
Result<std::size_t> storedSongs(const std::string& music, const std::string& data) {
  auto lib = library::Library::Open(music, data);
  if (!lib) return fail(lib.error());
  std::size_t n = (*lib)->Snapshot()->Songs.size();
  (*lib)->Close();
  return n;
}

// Scans `music` in this process with a stand-in probe, so that a large tree
// gets its stored catalog in seconds; the server then finds every file
// unchanged. The number of songs stored, or the error.
Result<std::size_t> seedCatalog(const std::string& music, const std::string& data) {
  auto lib = library::Library::Open(music, data);
  if (!lib) return fail(lib.error());
  (*lib)->probe = [](const Context&, int) -> Result<library::Metadata> {
    library::Metadata m;
    m.Codec = "flac";
    m.Channels = 1;
    m.Title = "A song with a title long enough to weigh something";
    m.Artist = "Some artist";
    m.Album = "Some album";
    m.Duration = 3;
    m.SampleRate = 44100;
    m.BitDepth = 16;
    return m;
  };
  if (!(*lib)->StartScan(Context::background())) return fail(ErrorKind::busy, "no pass");
  while ((*lib)->Status().Scanning) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!(*lib)->Status().LastError.empty()) return fail(ErrorKind::io, (*lib)->Status().LastError);
  std::size_t n = (*lib)->Snapshot()->Songs.size();
  (*lib)->Close();
  return n;
}

// `count` hard links of one FLAC file in folders of 100.
void linkSongs(const std::string& source, const std::string& music, int from, int count) {
  for (int i = from; i < from + count; ++i) {
    auto dir = music + "/F" + std::to_string(i / 100);
    fsys::create_directories(dir);
    fsys::create_hard_link(source, dir + "/t" + std::to_string(i) + ".flac");
  }
}

// Gives every link of `path` a new modification time, so the next pass
// probes them again.
void touch(const std::string& path) {
  static int step = 0;
  timespec t[2];
  t[0].tv_sec = t[1].tv_sec = 1700000000 + (++step);
  t[0].tv_nsec = t[1].tv_nsec = 0;
  ::utimensat(AT_FDCWD, path.c_str(), t, 0);
}

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    data = tmp.path + "/data";
    music = tmp.path + "/music";
    fsys::create_directories(music);
  }
  std::map<std::string, std::string> toolEnv() { return {{"PATH", tools.searchPath()}}; }

  TempDir tmp;
  ToolBox tools;
  std::string data, music;
};

// What the account is known to be while requests are cut off by kills.
struct AccountState {
  std::mutex mu;
  std::string password;         // confirmed by a 200
  std::string pendingPassword;  // a change sent, no answer yet
  std::string remembered;       // a remembered session confirmed by a 200
  bool rememberedLive = false;  // no password change sent since
  int counter = 0;
};

// Remembered sign-ins and, with `changePasswords`, password changes, each a
// save of the account file, until the server stops answering.
void churnAccount(int port, AccountState& st, bool changePasswords, std::atomic<bool>& stop) {
  auto send = [&](const std::string& target, Headers h, const std::string& body) {
    std::string raw = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\n";
    for (auto& [k, v] : h) raw += k + ": " + v + "\r\n";
    return sendRaw(port, raw + "\r\n" + body);
  };
  try {
    while (!stop) {
      std::string password;
      {
        std::lock_guard lock(st.mu);
        password = st.password;
      }
      std::string session;
      for (int i = 0; i < 3 && !stop; ++i) {
        auto r = send("/api/v1/login", kMutation, signInBody(kUser, password, "true"));
        if (r.status != 200) return;
        session = sessionOf(r);
        std::lock_guard lock(st.mu);
        st.remembered = session;
        st.rememberedLive = true;
      }
      if (!changePasswords) continue;
      std::string next;
      {
        std::lock_guard lock(st.mu);
        next = "password-" + std::to_string(++st.counter) + "-long enough";
        st.pendingPassword = next;
        st.rememberedLive = false;
      }
      boost::json::object change{{"oldPassword", password}, {"newPassword", next}};
      auto r = send("/api/v1/password", withCookie(session), boost::json::serialize(change));
      if (r.status != 200) return;
      std::lock_guard lock(st.mu);
      st.password = next;
      st.pendingPassword.clear();
    }
  } catch (const std::exception&) {
    // The server is gone.
  }
}

TEST_F(Faults, KillNineDuringCatalogAndAccountSavesLosesNothing) {
#if defined(__SANITIZE_THREAD__)
  // Forty restarts over 3,000 songs: many minutes at ThreadSanitizer's
  // speed. The saves it interrupts run under it in the other fault tests; the
  // release run keeps this one.
  GTEST_SKIP() << "too slow under ThreadSanitizer";
#endif
  auto flac = fixtures::audio(fixtures::flac());
  ASSERT_TRUE(flac) << flac.error();
  constexpr int kSongs = 3000;
  linkSongs(*flac, music, 0, kSongs);
  auto seeded = seedCatalog(music, data);
  ASSERT_TRUE(seeded) << seeded.error();
  ASSERT_EQ(*seeded, static_cast<std::size_t>(kSongs));

  AccountState st;
  st.password = "first password";
  int files = kSongs;
  std::string remembered;
  {
    auto s = startServer(data, music);
    ASSERT_TRUE(s);
    ASSERT_FALSE(setUpAccount(*s, data, kUser, st.password).empty());
    remembered = sessionOf(
        s->request("POST", "/api/v1/login", kMutation, signInBody(kUser, st.password, "true")));
    auto info = waitScanEnd(*s, remembered, 120s);
    ASSERT_TRUE(info);
    ASSERT_EQ(songCount(*info), kSongs) << s->log();
    ASSERT_EQ(s->stop(SIGTERM), 0);
  }
  // Polls until the running pass has handled `n` files (it is then building,
  // storing or publishing) or has ended.
  auto waitHandled = [](ServerProcess& s, const std::string& session, int n) {
    auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
      auto info = systemInfo(s, session);
      if (info) {
        const auto& scan = info->at("scan").as_object();
        if (!scan.at("scanning").as_bool() || scan.at("visited").as_int64() >= n) return true;
      }
      std::this_thread::sleep_for(2ms);
    }
    return false;
  };
  // How long a start takes until its pass, with one new song, has ended, and
  // how much of that comes after the last file was handled.
  std::chrono::milliseconds passTime{}, tailTime{};
  {
    linkSongs(*flac, music, files++, 1);
    auto s = startServer(data, music);
    ASSERT_TRUE(s);
    auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitHandled(*s, remembered, files));
    auto handled = std::chrono::steady_clock::now();
    auto info = waitScanEnd(*s, remembered, 120s);
    ASSERT_TRUE(info);
    ASSERT_EQ(songCount(*info), files);
    auto end = std::chrono::steady_clock::now();
    passTime = std::chrono::duration_cast<std::chrono::milliseconds>(end - begin);
    tailTime = std::chrono::duration_cast<std::chrono::milliseconds>(end - handled);
    ASSERT_EQ(s->stop(SIGKILL), 128 + SIGKILL);
  }
  auto stored = storedSongs(music, data);
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_EQ(*stored, static_cast<std::size_t>(files));

  std::random_device seeder;
  const unsigned seed = seeder();
  SCOPED_TRACE("seed " + std::to_string(seed) + ", pass " + std::to_string(passTime.count()) +
               " ms, after the last file " + std::to_string(tailTime.count()) + " ms");
  std::mt19937 rng(seed);
  // Even runs: anywhere from start-up to the end of the pass (loading, walk,
  // probing). Odd runs: after the last file, where the catalog is built,
  // serialised, stored and published.
  std::uniform_int_distribution<int> anyTime(0, static_cast<int>(passTime.count()) + 50);
  std::uniform_int_distribution<int> tail(0, static_cast<int>(tailTime.count()) * 3 / 2 + 20);

  int keptOld = 0, tookNew = 0;
  constexpr int kRuns = 40;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    // Each run adds a song, so the catalog written by its pass is new.
    linkSongs(*flac, music, files++, 1);
    auto s = startServer(data, music);
    ASSERT_TRUE(s) << "start after a kill failed";
    const auto ready = std::chrono::steady_clock::now();

    std::string session;
    // The previous kill left a readable account: no setup, and the last
    // confirmed (or the pending) password and remembered session work.
    EXPECT_EQ(s->request("GET", "/api/v1/setup").body, "{\"required\":false}\n") << s->log();
    {
      std::lock_guard lock(st.mu);
      if (st.rememberedLive) {
        EXPECT_TRUE(systemInfo(*s, st.remembered)) << "remembered session lost";
      }
      auto r = s->request("POST", "/api/v1/login", kMutation, signInBody(kUser, st.password));
      if (r.status != 200 && !st.pendingPassword.empty()) {
        r = s->request("POST", "/api/v1/login", kMutation, signInBody(kUser, st.pendingPassword));
        if (r.status == 200) st.password = st.pendingPassword;
      }
      ASSERT_EQ(r.status, 200) << "neither the confirmed nor the pending password signs in";
      st.pendingPassword.clear();
      session = sessionOf(r);
    }

    std::atomic<bool> stop{false};
    // A password change ends every session, the one that watches the pass
    // included: odd runs sign in only.
    std::thread churn(churnAccount, s->port(), std::ref(st), run % 2 == 0, std::ref(stop));
    if (run % 2 == 0) {
      std::this_thread::sleep_until(ready + std::chrono::milliseconds(anyTime(rng)));
    } else {
      EXPECT_TRUE(waitHandled(*s, session, files));
      std::this_thread::sleep_for(std::chrono::milliseconds(tail(rng)));
    }
    ::kill(s->pid(), SIGKILL);
    EXPECT_EQ(s->wait(5s), 128 + SIGKILL);
    stop = true;
    churn.join();

    auto now = storedSongs(music, data);
    ASSERT_TRUE(now) << "the stored catalog does not load: " << now.error();
    if (*now == static_cast<std::size_t>(files)) {
      ++tookNew;
    } else {
      EXPECT_EQ(*now, *stored) << "neither the previous nor the new catalog";
      ++keptOld;
    }
    stored = *now;
  }
  // Kills fell both before and after the row was written.
  EXPECT_GT(keptOld, 0);
  EXPECT_GT(tookNew, 0);
  RecordProperty("keptPrevious", keptOld);
  RecordProperty("tookNew", tookNew);
  EXPECT_FALSE(fsys::exists(data + "/setup-code"));
}

// Every save on a full data directory fails with its documented answer,
// nothing already stored is harmed, and the server goes on serving and
// starts again from what is there. A read-only one stops the start cleanly.
TEST_F(Faults, FullOrReadOnlyDataDirectoryRefusesSavesAndKeepsState) {
  Tmpfs disk(data, 8 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs: " << disk.error();
  auto flac = fixtures::audio([] {
    auto a = fixtures::flac();
    a.cover = "64x48";
    return a;
  }());
  ASSERT_TRUE(flac) << flac.error();
  linkSongs(*flac, music, 0, 3);
  const auto cover = "/api/v1/cover?id=" + catalogID("s", "F0/t0.flac");

  auto s = startServer(data, music);
  ASSERT_TRUE(s);
  ASSERT_FALSE(setUpAccount(*s, data, kUser, "first password").empty());
  auto login =
      s->request("POST", "/api/v1/login", kMutation, signInBody(kUser, "first password", "true"));
  ASSERT_EQ(login.status, 200);
  const auto remembered = sessionOf(login);
  auto info = waitScanEnd(*s, remembered, 60s);
  ASSERT_TRUE(info);
  ASSERT_EQ(songCount(*info), 3);

  // Full: the next pass would store a catalog many times larger, which needs
  // new pages in the database's log.
  const auto filler = disk.fill();
  linkSongs(*flac, music, 3, 40);
  const auto account = readFile(data + "/account.enc");

  login =
      s->request("POST", "/api/v1/login", kMutation, signInBody(kUser, "first password", "true"));
  EXPECT_EQ(login.status, 500);
  EXPECT_EQ(login.body, "Не удалось сохранить сеанс\n");
  EXPECT_TRUE(login.header("Set-Cookie").empty());
  auto plain = s->request("POST", "/api/v1/login", kMutation, signInBody(kUser, "first password"));
  ASSERT_EQ(plain.status, 200);
  const auto session = sessionOf(plain);

  boost::json::object change{{"oldPassword", "first password"}, {"newPassword", "second password"}};
  auto pw =
      s->request("POST", "/api/v1/password", withCookie(session), boost::json::serialize(change));
  EXPECT_EQ(pw.status, 400);
  EXPECT_EQ(pw.body, "{\"error\":\"Проверьте текущий пароль и длину нового: от 12 символов\"}\n");
  // Nothing changed in memory: the old password and the sessions still work.
  EXPECT_TRUE(systemInfo(*s, session));
  EXPECT_TRUE(systemInfo(*s, remembered));

  auto out = s->request("POST", "/api/v1/logout", withCookie(remembered));
  EXPECT_EQ(out.status, 500);
  EXPECT_EQ(out.body, "Не удалось завершить сеанс\n");
  EXPECT_TRUE(systemInfo(*s, remembered));

  info = rescan(*s, session, 60s);
  ASSERT_TRUE(info);
  EXPECT_EQ(lastError(*info), kStoreFailed);
  EXPECT_EQ(songCount(*info), 3);

  // An embedded picture is still served; only its cache file is missing.
  auto picture = s->request("GET", cover, withCookie(session, {}));
  EXPECT_EQ(picture.status, 200);
  EXPECT_EQ(picture.header("Content-Type"), "image/jpeg");
  EXPECT_EQ(s->request("GET", "/healthz").status, 200);
  EXPECT_EQ(readFile(data + "/account.enc"), account);
  EXPECT_EQ(s->stop(SIGTERM), 0) << s->log();

  // SQLite can't set up its shared log index on a full disk, not even to
  // read: a start then ends with one line and touches nothing.
  {
    ServerProcess full(data, music);
    EXPECT_EQ(full.wait(10s), 1);
    EXPECT_NE(full.log().find("ERROR cannot open library error="), std::string::npos) << full.log();
  }
  EXPECT_EQ(readFile(data + "/account.enc"), account);

  // With room again it starts from the previous state, and everything saves.
  fsys::remove(filler);
  s = startServer(data, music);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->request("GET", "/api/v1/setup").body, "{\"required\":false}\n");
  info = systemInfo(*s, remembered);
  ASSERT_TRUE(info) << "the remembered session was lost";
  if (info->at("scan").as_object().at("scanning").as_bool()) {
    EXPECT_EQ(songCount(*info), 3);
  }
  info = waitScanEnd(*s, remembered, 60s);
  ASSERT_TRUE(info);
  EXPECT_EQ(lastError(*info), "");
  EXPECT_EQ(songCount(*info), 43);
  login =
      s->request("POST", "/api/v1/login", kMutation, signInBody(kUser, "first password", "true"));
  EXPECT_EQ(login.status, 200);
  EXPECT_EQ(s->stop(SIGTERM), 0);

  // Read-only: open files keep a file system writable, so this is met at a
  // start, which ends with one line and changes nothing.
  const auto stored = readFile(data + "/account.enc");
  ASSERT_TRUE(disk.setReadOnly(true));
  ServerProcess refused(data, music);
  EXPECT_EQ(refused.wait(10s), 1);
  EXPECT_NE(refused.log().find("ERROR cannot open library error="), std::string::npos)
      << refused.log();
  ASSERT_TRUE(disk.setReadOnly(false));
  EXPECT_EQ(readFile(data + "/account.enc"), stored);
  s = startServer(data, music);
  ASSERT_TRUE(s);
  info = systemInfo(*s, sessionOf(login));
  ASSERT_TRUE(info);
  EXPECT_EQ(songCount(*info), 43);
}

// Media tools that misbehave are stopped at their limits and leave no child
// process or descriptor behind; the server goes on scanning and serving.
TEST_F(Faults, HangingCrashingAndFloodingToolsAreStoppedAndCleanedUp) {
  auto flac = fixtures::audio([] {
    auto a = fixtures::flac();
    a.cover = "64x48";
    return a;
  }());
  auto alac = fixtures::audio(fixtures::alac());
  ASSERT_TRUE(flac) << flac.error();
  ASSERT_TRUE(alac) << alac.error();
  fsys::create_directories(music + "/A");
  fsys::copy_file(*flac, music + "/A/one.flac");
  fsys::copy_file(*alac, music + "/A/two.m4a");

  auto s = startServer(data, music, toolEnv());
  ASSERT_TRUE(s);
  auto session = setUpAccount(*s, data, kUser, "first password");
  ASSERT_FALSE(session.empty());
  auto info = waitScanEnd(*s, session, 60s);
  ASSERT_TRUE(info);
  ASSERT_EQ(songCount(*info), 2);
  const pid_t pid = s->pid();
  const int baseline = descriptorCount(pid);
  auto settled = [&](const std::string& what) {
    auto left = waitNoChildren(pid, 5s);
    EXPECT_TRUE(left.empty()) << what << ": " << describe(left);
    auto until = std::chrono::steady_clock::now() + 5s;
    while (descriptorCount(pid) > baseline && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(50ms);
    EXPECT_LE(descriptorCount(pid), baseline) << what;
  };
  const auto cover = "/api/v1/cover?id=" + catalogID("s", "A/one.flac");
  const auto flacStream = "/api/v1/stream?format=flac&id=" + catalogID("s", "A/two.m4a");

  // Crashing and flooding tools fail at once.
  for (const char* mode : {"crash", "flood"}) {
    SCOPED_TRACE(mode);
    tools.set("ffprobe", mode);
    tools.set("ffmpeg", mode);
    touch(music + "/A/one.flac");
    touch(music + "/A/two.m4a");
    auto begin = std::chrono::steady_clock::now();
    auto after = rescan(*s, session, 30s);
    ASSERT_TRUE(after);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 15s);
    EXPECT_EQ(after->at("scan").as_object().at("errors").as_int64(), 2);
    EXPECT_EQ(songCount(*after), 2);  // the previous records stay
    EXPECT_EQ(lastError(*after), "");
    EXPECT_EQ(s->request("GET", cover, withCookie(session, {})).status, 404);
    settled(mode);
  }
  // A conversion whose ffmpeg crashes (its source probed by the real tool).
  tools.set("ffprobe", "real");
  tools.set("ffmpeg", "crash");
  auto lossless = s->request("GET", flacStream, withCookie(session, {}));
  EXPECT_EQ(lossless.status, 503);
  EXPECT_EQ(lossless.body, "Cannot prepare lossless stream\n");
  settled("crashed conversion");

  // Hanging tools are killed at their time limits: probing and cover
  // extraction after 20 seconds, a conversion when its client goes away.
  tools.set("ffprobe", "hang");
  tools.set("ffmpeg", "hang");
  auto begin = std::chrono::steady_clock::now();
  std::thread coverRequest([&] {
    auto r = s->request("GET", cover, withCookie(session, {}));
    EXPECT_EQ(r.status, 404);
  });
  auto after = rescan(*s, session, 60s);
  coverRequest.join();
  ASSERT_TRUE(after);
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(took, 19s);
  EXPECT_LT(took, 40s);
  // Both files are still changed since their last good probe.
  EXPECT_EQ(after->at("scan").as_object().at("errors").as_int64(), 2);
  EXPECT_EQ(songCount(*after), 2);
  settled("hang");

  // The conversion probes its source first, then hangs in ffmpeg until its
  // client goes away.
  tools.set("ffprobe", "real");
  int client =
      sendOnly(s->port(), "GET " + flacStream +
                              " HTTP/1.1\r\nHost: x\r\nCookie: zm_session=" + session + "\r\n\r\n");
  ASSERT_GE(client, 0);
  auto until = std::chrono::steady_clock::now() + 10s;
  bool converting = false;
  while (!converting && std::chrono::steady_clock::now() < until) {
    for (const auto& p : childrenOf(pid)) converting = converting || p.comm == "sleep";
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(converting) << describe(childrenOf(pid));
  ::close(client);
  settled("abandoned conversion");

  // Real tools again: scans and requests work as before.
  tools.set("ffmpeg", "real");
  touch(music + "/A/one.flac");
  touch(music + "/A/two.m4a");
  after = rescan(*s, session, 60s);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->at("scan").as_object().at("errors").as_int64(), 0);
  EXPECT_EQ(after->at("scan").as_object().at("updated").as_int64(), 2);
  EXPECT_EQ(s->request("GET", cover, withCookie(session, {})).status, 200);
  EXPECT_EQ(s->request("GET", flacStream, withCookie(session, {})).status, 200);
  settled("real");
  std::vector<fsys::path> parts;
  for (auto& e : fsys::directory_iterator(data + "/lossless-cache"))
    if (e.path().extension() == ".part") parts.push_back(e.path());
  EXPECT_TRUE(parts.empty());
}

// The music directory renamed away or unmounted while a pass walks it: the
// pass fails, the previous catalog stays, and once a directory is back at
// the path, the next pass reads that one.
TEST_F(Faults, MusicDirectoryVanishingMidPassKeepsThePreviousCatalog) {
  auto flac = fixtures::audio(fixtures::flac());
  ASSERT_TRUE(flac) << flac.error();
  struct Case {
    const char* name;
    bool mounted;
  } cases[] = {{"renamed", false}, {"unmounted", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto base = tmp.path + "/" + c.name;
    const auto dir = base + "/music", dataDir = base + "/data";
    std::unique_ptr<Tmpfs> disk;
    // Links can't cross file systems: each tree gets its own source file,
    // kept in a folder the scan skips.
    auto fillTree = [&](int count) {
      fsys::create_directories(dir + "/.source");
      if (!fsys::exists(dir + "/.source/one.flac"))
        fsys::copy_file(*flac, dir + "/.source/one.flac");
      linkSongs(dir + "/.source/one.flac", dir, 0, count);
    };
    if (c.mounted) {
      disk = std::make_unique<Tmpfs>(dir, 8 << 20);
      // The last case: the renamed one has run by now.
      if (!disk->mounted()) GTEST_SKIP() << "needs root to mount a tmpfs: " << disk->error();
    }
    fillTree(8);
    tools.set("ffprobe", "real");
    auto s = startServer(dataDir, dir, toolEnv());
    ASSERT_TRUE(s);
    auto session = setUpAccount(*s, dataDir, kUser, "first password");
    auto info = waitScanEnd(*s, session, 60s);
    ASSERT_TRUE(info);
    ASSERT_EQ(songCount(*info), 8);

    // Every song changed, each probe half a second: the pass takes seconds.
    tools.setSlowSeconds(0.5);
    tools.set("ffprobe", "slow");
    touch(dir + "/.source/one.flac");
    auto r = s->request("POST", "/api/v1/scan", withCookie(session));
    ASSERT_EQ(r.body, "{\"started\":true}\n");
    std::this_thread::sleep_for(600ms);
    if (c.mounted) {
      ASSERT_TRUE(disk->detach());
    } else {
      fsys::rename(dir, dir + "-gone");
    }
    info = waitScanEnd(*s, session, 60s);
    ASSERT_TRUE(info);
    EXPECT_EQ(lastError(*info), kWalkFailed);
    EXPECT_EQ(songCount(*info), 8);

    // Still gone at the next pass (an empty mount point in its place, or
    // nothing): refused as well.
    tools.set("ffprobe", "real");
    info = rescan(*s, session, 60s);
    ASSERT_TRUE(info);
    EXPECT_FALSE(lastError(*info).empty());
    EXPECT_EQ(songCount(*info), 8);

    // Back at its path (the old folder, or a newly mounted share) with one
    // song more: that tree is read.
    if (c.mounted) {
      disk = std::make_unique<Tmpfs>(dir, 8 << 20);
      ASSERT_TRUE(disk->mounted()) << disk->error();
    } else {
      fsys::rename(dir + "-gone", dir);
    }
    fillTree(0);
    linkSongs(dir + "/.source/one.flac", dir, c.mounted ? 0 : 8, c.mounted ? 9 : 1);
    info = rescan(*s, session, 60s);
    ASSERT_TRUE(info);
    EXPECT_EQ(lastError(*info), "");
    EXPECT_EQ(songCount(*info), 9);
    auto song = s->request("GET", "/api/v1/stream?id=" + catalogID("s", "F0/t8.flac"),
                           withCookie(session, {}));
    EXPECT_EQ(song.status, 200);
    EXPECT_TRUE(song.body == readFile(*flac)) << "not the song's file";
    EXPECT_EQ(s->stop(SIGTERM), 0);
  }
}

}  // namespace
}  // namespace zz::testing
