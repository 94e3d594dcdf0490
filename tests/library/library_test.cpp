/*
 * Exercises Library from opening a data directory through loading, storing, publishing and
 * scanning. Open creates the data directory and its two SQLite files, decodes any stored catalog
 * row and rebuilds the derived records and indexes. store writes the single catalog row, publish
 * swaps the generation that Snapshot hands to readers, and StartScan runs the installed pass on
 * another thread while Status reports its counters. The fixture keeps the music and data paths
 * under a fresh temporary directory, and storeRaw writes rows through openCatalog directly. Tests
 * that start a pass poll Status until Scanning clears, for at most about one second.
 */
#include "library/library.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "library/catalog/catalog_json.h"
#include "library/catalog/id.h"
#include "library/index/indexes.h"
#include "library/storage.h"
#include "library/stored_catalog.h"
#include "support/temp_dir.h"

namespace zz::library {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// The path is taken byte for byte, so a change of letter case gives another ID. The third check
// shows that the kind changes the 32 characters after the separator, not only the leading letter.
// Every ID is the kind letter, a separator and 32 characters, hence 2 + 32.
TEST(ID, KnownValueAndByteExactInputs) {
  EXPECT_EQ(ID("s", "abc"), "s-efff0385da714c8573aaf55138e8a030");
  EXPECT_NE(ID("s", "a/B.flac"), ID("s", "a/b.flac"));
  EXPECT_NE(ID("d", "x"), ID("s", "x").replace(0, 1, "d"));
  EXPECT_EQ(ID("d", ".").size(), 2u + 32u);
}

// Counts the process's open descriptors on Linux. Any descriptor the iterator holds while listing
// is present in every call alike, so a before/after difference still shows descriptors an Open
// left behind.
int openDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : stdfs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

class LibraryTest : public ::testing::Test {
 protected:
  // data_ sits two levels below base_ and is not created here, so Open has to create missing
  // parents itself. Only the music directory is made in advance.
  void SetUp() override {
    music_ = base_ + "/music";
    data_ = base_ + "/data/nested";
    stdfs::create_directories(music_);
  }

  // On failure the error is recorded and null is returned, so callers still need ASSERT_TRUE on
  // the result before using it.
  std::unique_ptr<Library> open() {
    auto lib = Library::Open(music_, data_);
    EXPECT_TRUE(lib) << lib.error();
    return lib ? std::move(*lib) : nullptr;
  }

  // Writes the catalog row directly, as an earlier run would have left it.
  void storeRaw(std::string_view body) {
    // Created here because no Open has run yet. openCatalog supplies the schema, and the body is
    // bound as a blob to the first parameter of the store statement.
    stdfs::create_directories(data_);
    auto db = openCatalog(data_);
    ASSERT_TRUE(db) << db.error();
    auto stmt = db->prepare(kStoreCatalog);
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bindBlob(1, body));
    ASSERT_TRUE(stmt->run());
  }

  std::string storedBody() { return test::storedCatalog(data_); }

  // Expects the statement to yield at least one row and returns its first column as an integer.
  static std::int64_t pragma(sqlite::Database& db, std::string_view sql) {
    auto stmt = db.prepare(sql);
    EXPECT_TRUE(stmt);
    EXPECT_EQ(stmt->step(), true);
    return stmt->columnInt(0);
  }

  test::TempDir tmp_{"zz-library"};
  std::string base_ = tmp_.path, music_, data_;
};

// A fresh directory yields a generation with no playlist list at all (serialized as null) and the
// zero time, and no pass has started yet.
TEST_F(LibraryTest, FreshDataDirectoryStartsWithTheEmptyGeneration) {
  auto lib = open();
  ASSERT_TRUE(lib);
  EXPECT_EQ(catalogJSON(*lib->Snapshot()),
            R"({"playlists":null,"songs":[],"folders":[],"albums":[],)"
            R"("scannedAt":"0001-01-01T00:00:00Z"})");
  auto st = lib->Status();
  EXPECT_FALSE(st.Scanning);
  EXPECT_TRUE(st.Started.isZero());

  // The data directory is private to the owner (0700) and both database files are owner read/write
  // only (0600).
  struct stat dirInfo {};
  ASSERT_EQ(::stat(data_.c_str(), &dirInfo), 0);
  EXPECT_EQ(dirInfo.st_mode & 0777, 0700u);
  for (const char* name : {"catalog.db", "personal.db"}) {
    struct stat st {};
    ASSERT_EQ(::stat((data_ + "/" + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  lib->Close();

  auto db = sqlite::Database::open(data_ + "/catalog.db");
  ASSERT_TRUE(db);
  // Opening alone stores no row: the schema version is 1 and the catalog table is empty.
  EXPECT_EQ(pragma(*db, "PRAGMA user_version"), 1);
  EXPECT_EQ(pragma(*db, "SELECT count(*) FROM catalog"), 0);
  auto mode = db->prepare("PRAGMA journal_mode");
  ASSERT_EQ(mode->step(), true);
  // The journal mode is kept in the file, so it is still WAL when the test opens the file on its
  // own.
  EXPECT_EQ(mode->columnText(0), "wal");
  auto personal = sqlite::Database::open(data_ + "/personal.db");
  ASSERT_TRUE(personal);
  EXPECT_TRUE(personal->exec("INSERT INTO appearance VALUES ('u','album','a-1','dark')"));
  // The second insert differs only in the last column and is refused, so the first three columns
  // act as a key.
  EXPECT_FALSE(personal->exec("INSERT INTO appearance VALUES ('u','album','a-1','light')"));
}

// A zero-length body is treated as if no row were stored: Playlists stays unset and there are no
// songs.
TEST_F(LibraryTest, EmptyBodyIsLikeNoRow) {
  storeRaw("");
  auto lib = open();
  ASSERT_TRUE(lib);
  EXPECT_FALSE(lib->Snapshot()->Playlists);
  EXPECT_TRUE(lib->Snapshot()->Songs.empty());
}

// The bodies are truncated JSON, a year given as a string, and albums given as an object instead
// of an array. Each must fail Open, leave the descriptor count as it was, and leave the row
// exactly as stored. The warm-up Open and the removal of data_ come first so that one-time opens
// are not counted as leaks.
TEST_F(LibraryTest, UndecodableBodyFailsOpenClosesEverythingAndKeepsTheRow) {
  // Warm up anything opened once per process (locale, SQLite's own files).
  open().reset();
  stdfs::remove_all(data_);
  for (std::string body : {std::string("{\"songs\":["), std::string(R"({"songs":[{"year":"x"}]})"),
                           std::string(R"({"albums":{}})")}) {
    storeRaw(body);
    int before = openDescriptors();
    auto lib = Library::Open(music_, data_);
    EXPECT_FALSE(lib) << body;
    EXPECT_EQ(openDescriptors(), before) << body;
    EXPECT_EQ(storedBody(), body);
  }
}

// The error text names the missing path, and no descriptor stays open.
TEST_F(LibraryTest, OpenReportsAMissingMusicDirectory) {
  int before = openDescriptors();
  auto lib = Library::Open(base_ + "/none", data_);
  ASSERT_FALSE(lib);
  EXPECT_NE(lib.error().text.find("none"), std::string::npos) << lib.error();
  EXPECT_EQ(openDescriptors(), before);
}

// Only the songs, folders and playlist entries are taken from the stored row. Songs come back
// ordered by path (f/1 before f/2). The stored album is replaced by one built from the songs'
// AlbumID with a SongCount of 2. Playlist totals are recomputed: one listed song of duration 7.
TEST_F(LibraryTest, LoadedCatalogIsRebuiltFromItsSongs) {
  Song s1;
  s1.Path = "f/2.mp3";
  s1.ID = ID("s", s1.Path);
  s1.Album = "A";
  s1.Artist = "X";
  s1.AlbumID = ID("a", "f/A");
  s1.Duration = 7;
  Song s2 = s1;
  s2.Path = "f/1.mp3";
  s2.ID = ID("s", s2.Path);
  Snapshot stored;
  stored.Songs = {std::make_shared<const Song>(s1), std::make_shared<const Song>(s2)};
  stored.Folders = {Folder{ID("d", "."), ".", ".", ""}, Folder{ID("d", "f"), "f", "f", "."},
                    Folder{ID("d", "e"), "e", "e", "."}};
  Album wrong;
  wrong.ID = "a-wrong";
  wrong.Name = "Other";
  wrong.SongCount = 5;
  stored.Albums.edit() = {wrong};
  Playlist p;
  p.Path = "p.m3u";
  p.SongIDs = {s1.ID.str()};
  stored.Playlists = std::vector<Playlist>{p};
  storeRaw(catalogJSON(stored));

  auto lib = open();
  ASSERT_TRUE(lib);
  auto snap = lib->Snapshot();
  ASSERT_EQ(snap->Songs.size(), 2u);
  EXPECT_EQ(snap->Songs[0]->Path, "f/1.mp3");
  ASSERT_EQ(snap->Albums.size(), 1u);
  EXPECT_EQ(snap->Albums[0].ID, ID("a", "f/A"));
  EXPECT_EQ(snap->Albums[0].SongCount, 2);
  EXPECT_EQ(snap->ByID.size(), 2u);
  EXPECT_EQ(snap->Folders.size(), 3u);
  EXPECT_EQ(snap->MusicFolders.size(), 2u);
  ASSERT_TRUE(snap->Playlists);
  EXPECT_EQ((*snap->Playlists)[0].SongCount, 1);
  EXPECT_EQ((*snap->Playlists)[0].Duration, 7);
}

// Two stores leave one row holding the later time. A store under a cancelled context fails and
// writes nothing, so the reopen sees 1700000001 and not 1.
TEST_F(LibraryTest, StoredGenerationIsWhatTheNextOpenLoads) {
  auto lib = open();
  ASSERT_TRUE(lib);
  Snapshot next;
  Song s;
  s.Path = "a.mp3";
  s.ID = ID("s", s.Path);
  s.AlbumID = ID("a", "./A");
  s.Album = "A";
  next.Songs = {std::make_shared<Song>(s)};
  next.Folders = {Folder{ID("d", "."), ".", ".", ""}};
  next.ScannedAt = Time{1700000000, 42};
  next.Playlists.emplace();
  ASSERT_TRUE(lib->store(next, Context::background()));
  // A second store replaces the one row.
  next.ScannedAt = Time{1700000001, 0};
  ASSERT_TRUE(lib->store(next, Context::background()));

  auto cancelled = Context::withCancel(Context::background());
  cancelled.cancel();
  Snapshot other = next;
  other.ScannedAt = Time{1, 0};
  EXPECT_FALSE(lib->store(other, cancelled));
  lib->Close();

  auto again = open();
  ASSERT_TRUE(again);
  auto snap = again->Snapshot();
  EXPECT_EQ(snap->ScannedAt, (Time{1700000001, 0}));
  ASSERT_EQ(snap->Songs.size(), 1u);
  EXPECT_EQ(snap->Albums.size(), 1u);
  // Loaded with its indexes.
  ASSERT_TRUE(snap->Index);
  // The search index returns song positions: "a.mp3" matches the song at position 0.
  EXPECT_EQ(snap->Index->search.songs.find("a.mp3"), std::vector<std::size_t>{0});
  EXPECT_EQ(snap->Index->albumOrders.newest.size(), 1u);
  auto db = sqlite::Database::open(data_ + "/catalog.db");
  EXPECT_EQ(pragma(*db, "SELECT count(*) FROM catalog"), 1);
}

// publish makes the given generation the one Snapshot returns and fills its Index. The Index
// object is reused (same pointer) when the song records are the same, and built anew once a song
// is added.
TEST_F(LibraryTest, PublishIsSeenByReaders) {
  auto lib = open();
  ASSERT_TRUE(lib);
  auto before = lib->Snapshot();
  EXPECT_TRUE(before->Index);  // even the empty generation before any catalog
  auto next = std::make_shared<Snapshot>();
  next->Playlists.emplace();
  Song song;
  song.Path = "x/b.mp3";
  song.Artist = "B";
  next->Songs = {std::make_shared<Song>(song)};
  lib->publish(next);
  EXPECT_EQ(lib->Snapshot(), next);
  // Published with the indexes of its own records.
  ASSERT_TRUE(next->Index);
  EXPECT_EQ(next->Index->search.songs.find("x/b"), std::vector<std::size_t>{0});
  EXPECT_EQ(before->Index->search.songs.size(), 0u);

  // A generation of the same records, as a pass over an unchanged tree
  // makes, shares them; one with another song does not.
  auto same = std::make_shared<Snapshot>(*next);
  same->ScannedAt = Time{1700000000, 0};
  lib->publish(same);
  EXPECT_EQ(same->Index, next->Index);
  auto other = std::make_shared<Snapshot>(*same);
  other->Songs.push_back(std::make_shared<Song>(song));
  lib->publish(other);
  EXPECT_NE(other->Index, next->Index);
  EXPECT_EQ(other->Index->search.songs.size(), 2u);
  EXPECT_FALSE(before->Playlists);  // readers of the old generation keep it
}

// With no pass installed, StartScan still returns true. The pass ends at once with no error,
// Started is stamped no earlier than the call, the generation is untouched, and a further start is
// accepted.
TEST_F(LibraryTest, NullPassEndsAtOnceAndChangesNothing) {
  auto lib = open();
  ASSERT_TRUE(lib);
  lib->setPass(nullptr);  // instead of the scanner's
  auto before = lib->Snapshot();
  auto start = Time::now();
  ASSERT_TRUE(lib->StartScan(Context::background()));
  for (int i = 0; i < 500 && lib->Status().Scanning; ++i) std::this_thread::sleep_for(2ms);
  auto st = lib->Status();
  EXPECT_FALSE(st.Scanning);
  EXPECT_EQ(st.LastError, "");
  EXPECT_GE(st.Started, start);
  EXPECT_EQ(lib->Snapshot(), before);
  EXPECT_TRUE(lib->StartScan(Context::background()));
}

// A pass that runs until the test lets it go.
struct HeldPass {
  // Set once when the pass begins, so a HeldPass can serve only one run.
  std::promise<void> started;
  // The test sets this to let the blocked pass return.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false};
  // Returned by the pass; Library reports it as LastError.
  std::string result;

  // The lambda captures this, so the HeldPass must outlive any pass built from it. The counters
  // are set before started is signalled, so the test sees them as soon as it stops waiting.
  Library::PassFn fn() {
    return [this](Library&, ScanProgress& progress, const Context&) {
      progress.visited = 6;
      progress.fileFailed();
      progress.folderSkipped("closed");
      started.set_value();
      released.wait();
      finished = true;
      return result;
    };
  }
};

// While a pass runs, a second StartScan is refused and leaves the counters alone. After the pass
// they stay until the next start resets them. A Status taken earlier is a copy that later passes
// do not change.
TEST_F(LibraryTest, OnlyOnePassAtATime) {
  auto lib = open();
  ASSERT_TRUE(lib);
  HeldPass pass;
  pass.result = "Сканирование прервано; сохранён предыдущий индекс";
  lib->setPass(pass.fn());
  ASSERT_TRUE(lib->StartScan(Context::background()));
  pass.started.get_future().wait();
  EXPECT_TRUE(lib->Status().Scanning);
  auto during = lib->Status();
  EXPECT_FALSE(lib->StartScan(Context::background()));
  // The 6 assigned directly plus the one fileFailed counts give 7.
  EXPECT_EQ(lib->Status().Visited, 7);  // the refused start left the counters alone
  EXPECT_EQ(during.Visited, 7);
  EXPECT_EQ(during.Errors, 1);
  EXPECT_EQ(during.Skipped, 1);
  ASSERT_TRUE(during.SkippedFolders);
  EXPECT_EQ(*during.SkippedFolders, std::vector<std::string>{"closed"});
  pass.release.set_value();
  for (int i = 0; i < 500 && lib->Status().Scanning; ++i) std::this_thread::sleep_for(2ms);
  auto st = lib->Status();
  EXPECT_FALSE(st.Scanning);
  EXPECT_EQ(st.LastError, pass.result);
  EXPECT_EQ(st.Visited, 7);  // kept after the pass until the next start
  EXPECT_EQ(st.Errors, 1);

  lib->setPass(nullptr);
  ASSERT_TRUE(lib->StartScan(Context::background()));
  for (int i = 0; i < 500 && lib->Status().Scanning; ++i) std::this_thread::sleep_for(2ms);
  st = lib->Status();
  EXPECT_EQ(st.Visited, 0);  // a new pass starts from zero
  EXPECT_EQ(st.Skipped, 0);
  EXPECT_FALSE(st.SkippedFolders);
  EXPECT_EQ(during.Visited, 7);  // a status handed out stays as it was
  EXPECT_EQ(during.SkippedFolders->size(), 1u);
}

// Close blocks while the held pass runs (still pending after 100 ms), and starts are refused from
// the moment closing begins. Once released, Close returns after the pass has finished, and the
// music root no longer opens directories.
TEST_F(LibraryTest, CloseWaitsForTheRunningPassAndStopsNewOnes) {
  auto lib = open();
  ASSERT_TRUE(lib);
  HeldPass pass;
  lib->setPass(pass.fn());
  ASSERT_TRUE(lib->StartScan(Context::background()));
  pass.started.get_future().wait();
  auto closing = std::async(std::launch::async, [&] { lib->Close(); });
  EXPECT_EQ(closing.wait_for(100ms), std::future_status::timeout);
  EXPECT_FALSE(lib->StartScan(Context::background()));
  pass.release.set_value();
  closing.get();
  EXPECT_TRUE(pass.finished);
  EXPECT_FALSE(lib->Status().Scanning);
  EXPECT_FALSE(lib->StartScan(Context::background()));
  EXPECT_FALSE(lib->Root().openDirectory("."));
}

// An exception escaping the pass still clears Scanning, and LastError gets a fixed message instead
// of the exception's text.
TEST_F(LibraryTest, PassThatThrowsStillEnds) {
  auto lib = open();
  ASSERT_TRUE(lib);
  lib->setPass([](Library&, ScanProgress&, const Context&) -> std::string {
    throw std::runtime_error("boom");
  });
  ASSERT_TRUE(lib->StartScan(Context::background()));
  for (int i = 0; i < 500 && lib->Status().Scanning; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_FALSE(lib->Status().Scanning);
  EXPECT_EQ(lib->Status().LastError, "Не удалось подготовить индекс");
  lib->Close();
}

}  // namespace
}  // namespace zz::library
