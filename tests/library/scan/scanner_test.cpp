/*
 * Tests the scanner's pieces on their own and then whole passes. The first block checks rules that
 * need no tree: audio and service names, content types, cover choice, building a Song from
 * Metadata, the unchanged check, keepClosed and ScanQueue. ScannerTest then builds a music tree of
 * generated audio in a temporary directory. It opens a Library whose probe hook records each
 * probed path before delegating, starts scans and polls Status until Scanning clears. Tests
 * compare Status counters, the Snapshot's songs, folders and playlists, and the stored catalog
 * body. Others call library::scan directly to check that a pass maps a previous generation and a
 * tree to the next one without storing anything.
 */
#include "library/scan/scanner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "library/catalog/catalog_json.h"
#include "library/catalog/id.h"
#include "library/fixtures.h"
#include "library/index/indexes.h"
#include "library/library.h"
#include "library/probe/probe.h"
#include "library/scan/content_type.h"
#include "library/scan/cover_file.h"
#include "library/scan/keep_closed.h"
#include "library/scan/scan_names.h"
#include "library/scan/scan_queue.h"
#include "library/scan/song_record.h"
#include "library/storage.h"
#include "library/stored_catalog.h"
#include "support/temp_dir.h"
#include "util/time.h"

namespace zz::library {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using Type = fs::FileInfo::Type;

// ---------------------------------------------------------------------------
// Name rules, media types, covers and records, without a tree.

TEST(ScanNames, AudioFilesByExtensionInAnyCase) {
  struct Case {
    std::string_view name;
    bool audio;
  } cases[] = {
      {"Song.MP3", true},   {"Song.Flac", true}, {".hidden.flac", true}, {"a.b.wv", true},
      {"x.opus", true},     {"x.AIFF", true},    {"notes.txt", false},   {"song.mp3.txt", false},
      {"flac", false},      {"song.mp", false},  {"song.mp33", false},   {"song.", false},
      {"x.d\u017Ff", true},  // long s folds to s
      {"x.\u017Ff", false},
  };
  // The last extension decides, in any case: "song.mp3.txt" is not audio, a bare "flac" or "song."
  // has none, and hidden files count. Comparison folds case by Unicode rules, so U+017F long s
  // matches s in "dſf", while "ſf" is no known extension.
  for (const auto& c : cases) EXPECT_EQ(isAudioFile(c.name), c.audio) << c.name;
}

TEST(ScanNames, ServiceFolders) {
  struct Case {
    std::string_view name;
    bool service;
  } cases[] = {
      {".hidden", true},
      {".", true},
      {"@eaDir", true},
      {"@EADIR", true},
      {"#recycle", true},
      {"#snapshot", true},
      {"@Recycle", true},
      {"@Recently-Snapshot", true},
      {"$RECYCLE.BIN", true},
      {"$recycle.bin", true},
      {"System Volume Information", true},
      {"lost+found", true},
      {"LOST+FOUND", true},
      {"eaDir", false},
      {"Music", false},
      {"lost+found2", false},
      {"@eaDir ", false},
  };
  // Names match whole and in any case, so a trailing space, an added digit or a missing "@" leaves
  // an ordinary folder; any dot-name, "." included, is a service folder.
  for (const auto& c : cases) EXPECT_EQ(serviceFolder(c.name), c.service) << c.name;
}

TEST(ScanNames, ContentTypes) {
  struct Case {
    std::string_view suffix, type;
  } cases[] = {
      {"aac", "audio/aac"},
      {"aif", "audio/aiff"},
      {"aiff", "audio/aiff"},
      {"flac", "audio/flac"},
      {"m4a", "audio/mp4"},
      {"mp3", "audio/mpeg"},
      {"ogg", "audio/ogg"},
      {"opus", "audio/ogg"},
      {"wav", "audio/wav"},
      {"ape", "application/octet-stream"},
      {"dsf", "application/octet-stream"},
      {"wma", "application/octet-stream"},
      {"wv", "application/octet-stream"},
      {"MP3", "application/octet-stream"},  // suffixes are lower case already
  };
  // Unlisted suffixes fall back to application/octet-stream, and the lookup expects a lower-case
  // suffix.
  for (const auto& c : cases) EXPECT_EQ(contentTypeOf(c.suffix), c.type) << c.suffix;
}

// Sorts by the bytes of each name, the order findCover receives listings in.
std::vector<fs::DirEntry> listing(std::vector<fs::DirEntry> entries) {
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  return entries;
}

TEST(FindCover, PreferenceOrderThenByteOrder) {
  // The chosen file is the best of the candidates by name preference, then by byte order, so
  // Cover.JPG beats cover.jpg. The next case expects front.png over cover.jpeg.
  EXPECT_EQ(findCover("A", listing({{"folder.jpg", Type::Regular},
                                    {"Cover.JPG", Type::Regular},
                                    {"cover.jpg", Type::Regular}})),
            "A/Cover.JPG");
  EXPECT_EQ(findCover("A/B", listing({{"cover.jpeg", Type::Regular},
                                      {"front.png", Type::Regular},
                                      {"song.flac", Type::Regular}})),
            "A/B/front.png");
  // Only regular files count.
  EXPECT_EQ(findCover("A", listing({{"cover.jpg", Type::Directory},
                                    {"folder.jpg", Type::Symlink},
                                    {"FRONT.JPG", Type::Regular}})),
            "A/FRONT.JPG");
  // In the root folder "." the path is the bare name, with no "./" prefix.
  EXPECT_EQ(findCover(".", listing({{"Folder.png", Type::Regular}})), "Folder.png");
  // An unknown extension, or a name with extra leading text, matches nothing and gives the empty
  // path.
  EXPECT_EQ(findCover("A", listing({{"cover.gif", Type::Regular}, {"xcover.jpg", Type::Regular}})),
            "");
}

TEST(SongRecord, FromProbeWithFallbacks) {
  fs::FileInfo info{Type::Regular, 1234, 1700000000123456789};
  Metadata md;
  md.Codec = "alac";
  md.Duration = 200;
  md.Cover = true;
  // With only a codec, a duration and the cover flag, the record falls back on the path. The title
  // comes from the file name without its extension, the album from the folder name ("." at the
  // root), and the artist is the default text. The suffix is lower-cased and picks the content
  // type.
  auto s = songFromProbe("Song.M4A", md, info);
  EXPECT_EQ(s.MetadataVersion, 2);
  EXPECT_EQ(s.ID, ID("s", "Song.M4A"));
  EXPECT_EQ(s.Title, "Song");
  EXPECT_EQ(s.Album, ".");
  EXPECT_EQ(s.Artist, "Неизвестный исполнитель");
  // The album ID combines the folder path and the album name, so "." and "." give "./.".
  EXPECT_EQ(s.AlbumID, ID("a", "./."));
  EXPECT_EQ(s.Suffix, "m4a");
  EXPECT_EQ(s.ContentType, "audio/mp4");
  // An ALAC record gets StreamFormat flac; the FLAC record below gets none.
  EXPECT_EQ(s.StreamFormat, "flac");
  EXPECT_EQ(s.Size, 1234);
  EXPECT_EQ(s.Modified, 1700000000123456789);
  EXPECT_TRUE(s.EmbeddedCover);
  // An empty cover path still leaves CoverArt set, because EmbeddedCover is true.
  setCover(s, "");
  EXPECT_EQ(s.CoverArt, s.ID);  // the embedded picture is enough

  md = {};
  md.Title = "T";
  md.Artist = "X";
  md.Album = "Alb";
  md.Codec = "flac";
  s = songFromProbe("Rock/Live/.hidden.flac", md, info);
  EXPECT_EQ(s.Title, "T");
  EXPECT_EQ(s.AlbumID, ID("a", "Rock/Live/Alb"));
  EXPECT_EQ(s.StreamFormat, "");
  setCover(s, "");
  // With neither an embedded picture nor a cover file there is no CoverArt.
  EXPECT_EQ(s.CoverArt, "");
  setCover(s, "Rock/Live/cover.jpg");
  EXPECT_EQ(s.CoverArt, s.ID);

  md.Title.clear();
  md.Album.clear();
  s = songFromProbe("Rock/Live/.hidden.flac", md, info);
  // Only the last extension is removed, so ".hidden.flac" becomes ".hidden"; the album falls back
  // to the folder name "Live".
  EXPECT_EQ(s.Title, ".hidden");
  EXPECT_EQ(s.Album, "Live");
}

TEST(SongRecord, UnchangedOnlyWithSameFileAndCurrentRules) {
  Song base;
  base.MetadataVersion = 2;
  base.Suffix = "flac";
  base.Codec = "flac";
  base.Size = 10;
  base.Modified = 99;
  fs::FileInfo same{Type::Regular, 10, 99};
  // A record is unchanged when its size and modification time match the file and it was made under
  // MetadataVersion 2.
  EXPECT_TRUE(unchanged(base, same));

  struct Case {
    const char* what;
    void (*edit)(Song&, fs::FileInfo&);
  } cases[] = {
      {"size", [](Song&, fs::FileInfo& i) { i.size = 11; }},
      {"time", [](Song&, fs::FileInfo& i) { i.modifiedNanos = 100; }},
      {"old rules", [](Song& s, fs::FileInfo&) { s.MetadataVersion = 1; }},
      {"mp4 without codec",
       [](Song& s, fs::FileInfo&) {
         s.Suffix = "m4a";
         s.Codec.clear();
       }},
  };
  // Each case alters one thing on fresh copies of base and same, so a failure names the only
  // difference.
  for (const auto& c : cases) {
    Song s = base;
    fs::FileInfo info = same;
    c.edit(s, info);
    EXPECT_FALSE(unchanged(s, info)) << c.what;
  }
  base.Codec.clear();  // only MP4 records need a codec
  // A FLAC record without a codec still counts as unchanged; only the m4a suffix requires one.
  EXPECT_TRUE(unchanged(base, same));
}

// Records with only the path set are enough for keepClosed, which selects by path.
SongPtr songAt(std::string path) {
  auto s = std::make_shared<Song>();
  s->Path = std::move(path);
  return s;
}

// A folder with only its path set and every other member empty.
Folder folderAt(std::string path) {
  return Folder{"", std::move(path), "", ""};
}

TEST(KeepClosed, CarriesRecordsBelowRefusedFoldersInOldOrder) {
  Snapshot old;
  for (auto p : {"A/1.flac", "A/B/2.flac", "AB/3.flac", "C/4.flac", "A"})
    old.Songs.push_back(songAt(p));
  for (auto p : {".", "A", "A/B", "AB", "C", "C/D"}) old.Folders.push_back(folderAt(p));
  old.Playlists.emplace();
  for (auto p : {"A/mix.m3u", "AB/x.m3u", "C/D/y.m3u"}) {
    Playlist list;
    list.Path = p;
    old.Playlists->push_back(list);
  }

  Snapshot next;
  next.Songs.push_back(songAt("new.flac"));
  next.Playlists.emplace();
  // The closed folders are "A" and "C/D"; everything strictly below them is appended to next after
  // next's own entries, in old order.
  keepClosed(next, old, {"A", "C/D"});

  std::vector<std::string> songs, folders, playlists;
  for (const auto& s : next.Songs) songs.push_back(s->Path.str());
  for (const auto& f : next.Folders) folders.push_back(f.Path);
  for (const auto& p : *next.Playlists) playlists.push_back(p.Path);
  // AB/3.flac shares the "A" prefix but not the separator, so it stays out, as does the song whose
  // path is exactly "A".
  EXPECT_EQ(songs, (std::vector<std::string>{"new.flac", "A/1.flac", "A/B/2.flac"}));
  // Only A/B is copied: the closed folders themselves and ".", "AB" and "C" are not.
  EXPECT_EQ(folders, (std::vector<std::string>{"A/B"}));
  EXPECT_EQ(playlists, (std::vector<std::string>{"A/mix.m3u", "C/D/y.m3u"}));
  EXPECT_EQ(next.Songs[1], old.Songs[0]);  // the same record, unchanged

  Snapshot untouched;
  // With no closed folders nothing is added, and a Playlists that was never set stays unset.
  keepClosed(untouched, old, {});
  EXPECT_TRUE(untouched.Songs.empty());
  EXPECT_FALSE(untouched.Playlists);
}

TEST(ScanQueue, BoundedUntilCancelledAndDrainedAfterClose) {
  auto ctx = Context::withCancel(Context::background());
  // The queue holds 8 jobs, and every wait below is tied to this context.
  ScanQueue q(8, ctx);
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(q.push({std::to_string(i), ""}));
  // The ninth push must block until the pop below frees a slot.
  auto blocked = std::async(std::launch::async, [&] { return q.push({"8", ""}); });
  EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);
  ASSERT_EQ(q.pop()->path, "0");  // room again
  EXPECT_TRUE(blocked.get());

  auto full = std::async(std::launch::async, [&] { return q.push({"9", ""}); });
  EXPECT_EQ(full.wait_for(50ms), std::future_status::timeout);
  // Cancelling releases the waiting push with false, and any later push fails at once.
  ctx.cancel();
  EXPECT_FALSE(full.get());
  EXPECT_FALSE(q.push({"10", ""}));

  // After close, pop returns the queued jobs in order and then nothing: "0" was popped earlier,
  // "8" got in, and "9" and "10" never did.
  q.close();
  std::vector<std::string> drained;
  while (auto job = q.pop()) drained.push_back(job->path);
  EXPECT_EQ(drained, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
}

TEST(ScanQueue, DeadlineEndsAWaitingPush) {
  // With room for one job, the second push can only wait for the 100 ms deadline and then fails; 5
  // s is a generous bound.
  ScanQueue q(1, Context::withTimeout(Context::background(), 100ms));
  ASSERT_TRUE(q.push({"a", ""}));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(q.push({"b", ""}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// ---------------------------------------------------------------------------
// Passes over a generated tree of real audio files.

// The path a descriptor was opened from, to tell which files were probed.
std::string pathOfFd(int fd) {
  // Reads the /proc/self/fd link; on failure the error code is swallowed and the path is empty.
  std::error_code ec;
  return stdfs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

class ScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the music directory is created; data stays absent until a library writes it, which the
    // direct scan test relies on.
    music_ = base_ + "/music";
    data_ = base_ + "/data";
    stdfs::create_directories(music_);
  }
  void TearDown() override {
    // Closes the library before releasing it, then restores the modes of refused folders so the
    // temporary directory can delete them.
    if (lib_) lib_->Close();
    lib_.reset();
    // Refused folders must be opened up again to be removed.
    for (auto& dir : refused_) ::chmod(dir.c_str(), 0755);
  }

  // Opens the library with the scanner and a probe that records what it
  // probed before handing over to the real one.
  void open() {
    auto lib = Library::Open(music_, data_);
    ASSERT_TRUE(lib) << lib.error();
    lib_ = std::move(*lib);
    // Records the path relative to the music root, skipping the root and its slash, then runs the
    // test's own probe if one is set or else the real Probe.
    lib_->probe = [this](const Context& ctx, int fd) {
      {
        // probed_ is shared with scan() and probed(), so every access holds probedMu_.
        std::lock_guard lock(probedMu_);
        probed_.push_back(pathOfFd(fd).substr(music_.size() + 1));
      }
      return probeWith_ ? probeWith_(ctx, fd) : Probe(ctx, fd);
    };
  }

  Status scan(const Context& ctx = Context::background()) {
    {
      std::lock_guard lock(probedMu_);
      probed_.clear();
    }
    EXPECT_TRUE(lib_->StartScan(ctx));
    // Polls every 5 ms for at most 12000 rounds, 60 s; the expectation below flags a pass still
    // running.
    for (int i = 0; i < 12000 && lib_->Status().Scanning; ++i) std::this_thread::sleep_for(5ms);
    auto st = lib_->Status();
    EXPECT_FALSE(st.Scanning);
    return st;
  }

  std::vector<std::string> probed() {
    std::lock_guard lock(probedMu_);
    auto sorted = probed_;
    // Sorted so that comparisons don't depend on the order the probes ran in.
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }

  // Copies a generated audio file into the tree.
  void put(const std::string& rel, const fixtures::Audio& spec) {
    auto src = fixtures::audio(spec);
    ASSERT_TRUE(src) << src.error();
    auto dst = stdfs::path(music_) / rel;
    stdfs::create_directories(dst.parent_path());
    // Overwrites, so a test can replace a file already in the tree.
    stdfs::copy_file(*src, dst, stdfs::copy_options::overwrite_existing);
  }
  void write(const std::string& rel, std::string_view text) {
    auto dst = stdfs::path(music_) / rel;
    stdfs::create_directories(dst.parent_path());
    std::ofstream(dst, std::ios::binary) << text;
  }
  void touch(const std::string& rel) {
    // atime becomes now and mtime becomes 1600000000 s plus 5 ns, so the record's Modified becomes
    // 1600000000000000005 and no longer matches.
    timespec times[2] = {{0, UTIME_NOW}, {1600000000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (music_ + "/" + rel).c_str(), times, 0), 0);
  }

  std::string storedBody() { return test::storedCatalog(data_); }

  static std::vector<std::string> songPaths(const Snapshot& s) {
    std::vector<std::string> out;
    for (const auto& song : s.Songs) out.push_back(song->Path.str());
    return out;
  }
  static std::vector<std::string> folderPaths(const Snapshot& s) {
    std::vector<std::string> out;
    for (const auto& f : s.Folders) out.push_back(f.Path);
    return out;
  }
  static SongPtr song(const Snapshot& s, const std::string& path) {
    // Looks up by ID, so a song that is not present gives a null pointer.
    return s.ByID.find(ID("s", path));
  }
  // The catalog document without the time of the pass.
  static std::string catalogWithoutTime(const Snapshot& s) {
    Snapshot copy = s;
    // ScannedAt differs between passes, so it is cleared before the documents are compared.
    copy.ScannedAt = {};
    return catalogJSON(copy);
  }

  static fixtures::Audio tagged(std::string title, std::string album, std::string artist,
                                int track) {
    auto a = fixtures::flac();
    // A one-second FLAC carrying title, album, artist and track tags.
    a.seconds = 1;
    a.tags = {
        {"title", title}, {"album", album}, {"artist", artist}, {"track", std::to_string(track)}};
    return a;
  }

  // The tree most tests start from: tagged and untagged files, names in
  // mixed case, things the walk must leave alone, a playlist.
  void standardTree() {
    put("Rock/Album/01.flac", tagged("One", "Album", "X", 1));
    put("Rock/Album/02.flac", tagged("Two", "Album", "X", 2));
    // There are two cover candidates; Cover.JPG is the one the first pass expects.
    write("Rock/Album/Cover.JPG", "jpeg");
    write("Rock/Album/folder.jpg", "jpeg");
    auto plain = fixtures::mp3(128);
    plain.seconds = 1;
    put("top.mp3", plain);
    put("Mixed/Song.MP3", plain);
    put("Mixed/Song.Flac", tagged("Flac", "M", "Y", 0));
    // Hidden files are scanned; the hidden folder below is not.
    put("Mixed/.hidden.flac", tagged("Hidden", "M", "Y", 0));
    write("Mixed/notes.txt", "not music");
    // A file link and a folder link, neither of which the walk follows.
    stdfs::create_symlink("../Rock/Album/01.flac", music_ + "/Mixed/link.flac");
    stdfs::create_directory_symlink("../Rock", music_ + "/Mixed/linkdir");
    put("Mixed/.hidden/inside.flac", tagged("H", "H", "H", 0));
    // This file lies only in a service folder, so it is never probed.
    put("@eaDir/thumb.flac", tagged("E", "E", "E", 0));
    stdfs::create_directories(music_ + "/Empty/Deeper");
    // The first entry resolves from Lists to Rock/Album/02.flac; missing.flac counts as missing.
    write("Lists/best.m3u", "#EXTM3U\n../Rock/Album/02.flac\nmissing.flac\n");
  }
  // Sorted by bytes, so "Mixed/.hidden.flac" and upper-case names come first.
  const std::vector<std::string> kStandardSongs = {"Mixed/.hidden.flac", "Mixed/Song.Flac",
                                                   "Mixed/Song.MP3",     "Rock/Album/01.flac",
                                                   "Rock/Album/02.flac", "top.mp3"};

  test::TempDir tmp_{"zz-scanner"};
  std::string base_ = tmp_.path, music_, data_;
  std::unique_ptr<Library> lib_;
  std::mutex probedMu_;
  std::vector<std::string> probed_;
  ProbeFn probeWith_;
  std::vector<std::string> refused_;
};

TEST_F(ScannerTest, FirstPassRecordsTheTreeAndSkipsWhatItMust) {
  standardTree();
  open();
  auto st = scan();
  EXPECT_EQ(st.LastError, "");
  // Six audio files: the links, the hidden and service folders and notes.txt add none.
  EXPECT_EQ(st.Visited, 6);
  EXPECT_EQ(st.Updated, 6);
  EXPECT_EQ(st.Errors, 0);
  EXPECT_EQ(probed(), kStandardSongs);

  auto snap = lib_->Snapshot();
  EXPECT_EQ(songPaths(*snap), kStandardSongs);
  // Folders in walk order (byte order, each before its contents); links,
  // hidden and service folders are not entered.
  EXPECT_EQ(folderPaths(*snap), (std::vector<std::string>{".", "Empty", "Empty/Deeper", "Lists",
                                                          "Mixed", "Rock", "Rock/Album"}));
  // The root is named "." with an empty parent; folders directly under it have "." as their
  // parent.
  EXPECT_EQ(snap->Folders[0].Name, ".");
  EXPECT_EQ(snap->Folders[0].Parent, "");
  EXPECT_EQ(snap->Folders[2].Name, "Deeper");
  EXPECT_EQ(snap->Folders[2].Parent, "Empty");
  EXPECT_EQ(snap->Folders[3].Parent, ".");
  EXPECT_EQ(snap->Folders[2].ID, ID("d", "Empty/Deeper"));

  auto one = song(*snap, "Rock/Album/01.flac");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->Title, "One");
  EXPECT_EQ(one->Track, 1);
  EXPECT_EQ(one->Codec, "flac");
  EXPECT_EQ(one->ContentType, "audio/flac");
  // Cover.JPG is chosen over folder.jpg, and a cover file makes CoverArt the song's own ID.
  EXPECT_EQ(one->CoverPath, "Rock/Album/Cover.JPG");
  EXPECT_EQ(one->CoverArt, one->ID);
  EXPECT_EQ(one->Size, static_cast<std::int64_t>(stdfs::file_size(music_ + "/Rock/Album/01.flac")));
  auto top = song(*snap, "top.mp3");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->Album, ".");
  EXPECT_EQ(top->Title, "top");
  // An untagged MP3 at the root gets its title from the file name, the album ".", and the default
  // artist text.
  EXPECT_EQ(top->Artist, "Неизвестный исполнитель");
  EXPECT_EQ(top->Suffix, "mp3");
  EXPECT_EQ(top->CoverArt, "");
  EXPECT_EQ(song(*snap, "Mixed/Song.MP3")->Suffix, "mp3");
  EXPECT_EQ(song(*snap, "Mixed/Song.MP3")->ContentType, "audio/mpeg");

  ASSERT_TRUE(snap->Playlists);
  ASSERT_EQ(snap->Playlists->size(), 1u);
  const auto& list = snap->Playlists->front();
  EXPECT_EQ(list.Path, "Lists/best.m3u");
  // Only the resolvable entry becomes a song ID; SongCount counts it and MissingCount the other.
  EXPECT_EQ(list.SongIDs, (std::vector<std::string>{ID("s", "Rock/Album/02.flac")}));
  EXPECT_EQ(list.MissingCount, 1);
  EXPECT_EQ(list.SongCount, 1);
  EXPECT_FALSE(snap->ScannedAt.isZero());
  EXPECT_FALSE(snap->Albums.empty());
  // The stored document is exactly the snapshot's catalog JSON.
  EXPECT_EQ(storedBody(), catalogJSON(*snap));
}

TEST_F(ScannerTest, UnchangedTreeIsNotProbedAgainAndATouchedFileIs) {
  standardTree();
  open();
  ASSERT_EQ(scan().LastError, "");
  auto first = lib_->Snapshot();

  auto st = scan();
  EXPECT_EQ(st.LastError, "");
  EXPECT_EQ(st.Visited, 6);
  // Every file is visited but none is updated or probed, since size, time and MetadataVersion
  // still match.
  EXPECT_EQ(st.Updated, 0);
  EXPECT_TRUE(probed().empty());
  auto second = lib_->Snapshot();
  EXPECT_NE(second, first);  // a new generation, with the same contents
  EXPECT_EQ(catalogWithoutTime(*second), catalogWithoutTime(*first));
  EXPECT_EQ(storedBody(), catalogJSON(*second));
  EXPECT_EQ(second->Index, first->Index);  // the same records: the same indexes
  // ... and the same albums and song table, not copies of them.
  EXPECT_TRUE(second->Albums.sameAs(first->Albums));
  EXPECT_TRUE(second->ByID.sameAs(first->ByID));

  touch("Mixed/Song.Flac");
  // Cover data is refreshed without probing.
  write("Mixed/cover.png", "png");
  st = scan();
  EXPECT_EQ(st.Visited, 6);
  // Only the touched file counts as updated; the new cover changes Song.MP3's CoverPath without a
  // probe or an update.
  EXPECT_EQ(st.Updated, 1);
  EXPECT_EQ(probed(), (std::vector<std::string>{"Mixed/Song.Flac"}));
  auto third = lib_->Snapshot();
  EXPECT_EQ(song(*third, "Mixed/Song.Flac")->Modified, 1600000000000000005);
  EXPECT_EQ(song(*third, "Mixed/Song.MP3")->CoverPath, "Mixed/cover.png");
  EXPECT_EQ(song(*third, "Mixed/Song.MP3")->CoverArt, ID("s", "Mixed/Song.MP3"));
  // Records that did not change at all are shared between generations, while changed content gets
  // fresh indexes, albums and song table.
  EXPECT_EQ(song(*third, "Rock/Album/01.flac"), song(*second, "Rock/Album/01.flac"));
  EXPECT_NE(third->Index, second->Index);
  EXPECT_FALSE(third->Albums.sameAs(second->Albums));
  EXPECT_FALSE(third->ByID.sameAs(second->ByID));

  // A new file is probed; a removed one is gone.
  stdfs::remove(music_ + "/top.mp3");
  put("Rock/Album/03.flac", tagged("Three", "Album", "X", 3));
  st = scan();
  // Still six: one file was removed and one added.
  EXPECT_EQ(st.Visited, 6);
  EXPECT_EQ(probed(), (std::vector<std::string>{"Rock/Album/03.flac"}));
  EXPECT_FALSE(song(*lib_->Snapshot(), "top.mp3"));
  EXPECT_TRUE(song(*lib_->Snapshot(), "Rock/Album/03.flac"));
}

TEST_F(ScannerTest, FirstPassAfterLoadingAnUnchangedTreeRewritesOnlyTheTime) {
  standardTree();
  open();
  ASSERT_EQ(scan().LastError, "");
  lib_->Close();
  lib_.reset();
  {
    // From here on a store of the whole document fails; rewriting the time
    // in place does not go through an UPDATE.
    auto db = sqlite::Database::open(data_ + "/catalog.db");
    ASSERT_TRUE(db);
    ASSERT_TRUE(
        db->exec("CREATE TRIGGER whole_store BEFORE UPDATE ON catalog "
                 "BEGIN SELECT RAISE(ABORT, 'whole store'); END"));
  }
  open();
  const SnapshotPtr loaded = lib_->Snapshot();
  auto st = scan();
  EXPECT_EQ(st.LastError, "");
  // The catalog loaded from the store gives records that this pass treats as unchanged, so nothing
  // is probed.
  EXPECT_TRUE(probed().empty());
  auto next = lib_->Snapshot();
  EXPECT_NE(next, loaded);
  EXPECT_EQ(storedBody(), catalogJSON(*next));
  // Every pass writes its time with all nine fraction digits, so the
  // document keeps its length and the time fits in place.
  EXPECT_EQ(formatUTC(next->ScannedAt).size(),
            std::string("2026-01-01T00:00:00.123456789Z").size());
}

// The pass alone, without a library: from the previous generation and the
// tree to the next generation and whether its document changed, storing
// nothing.
TEST_F(ScannerTest, PassIsAFunctionOfThePreviousGenerationAndTheTree) {
  standardTree();
  auto root = fs::Root::open(music_);
  ASSERT_TRUE(root) << root.error();
  const auto ctx = Context::background();
  ScanProgress progress;
  // An empty previous generation makes every file new.
  auto first = library::scan(std::make_shared<const Snapshot>(), *root, Probe, progress, ctx);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->documentChanged);
  EXPECT_EQ(songPaths(*first->generation), kStandardSongs);
  // The playlist is resolved in the same pass.
  EXPECT_EQ(first->generation->Playlists->front().SongCount, 1);
  // It comes with its indexes, made from its own records.
  ASSERT_TRUE(first->generation->Index);
  EXPECT_EQ(first->generation->Index->search.songs.size(), kStandardSongs.size());
  EXPECT_EQ(first->generation->Index->search.songs.find("top.mp3").size(), 1u);
  EXPECT_EQ(progress.visited, 6);
  EXPECT_EQ(progress.updated, 6);
  // The pass writes nothing: the data directory was never created.
  EXPECT_FALSE(stdfs::exists(data_));

  // Unchanged: no probe, the same records, and no document to store but the
  // new time.
  ProbeFn never = [](const Context&, int) -> Result<Metadata> {
    // Fails the test if called, so the pass is shown to probe no unchanged file.
    ADD_FAILURE() << "probed an unchanged file";
    return fail(ErrorKind::invalid, "unexpected");
  };
  ScanProgress again;
  auto second = library::scan(first->generation, *root, never, again, ctx);
  ASSERT_TRUE(second) << second.error();
  // Only the time differs, so there is no document to store.
  EXPECT_FALSE(second->documentChanged);
  // The Songs vectors hold the same pointers, not equal copies.
  EXPECT_EQ(second->generation->Songs, first->generation->Songs);
  EXPECT_EQ(catalogWithoutTime(*second->generation), catalogWithoutTime(*first->generation));
  EXPECT_EQ(again.visited, 6);
  EXPECT_EQ(again.updated, 0);

  // A removed file changes the document.
  stdfs::remove(music_ + "/top.mp3");
  auto third = library::scan(second->generation, *root, never, again, ctx);
  ASSERT_TRUE(third) << third.error();
  // A removal changes the document even though nothing was probed, and the new indexes no longer
  // find the file.
  EXPECT_TRUE(third->documentChanged);
  EXPECT_FALSE(song(*third->generation, "top.mp3"));
  ASSERT_TRUE(third->generation->Index);
  EXPECT_TRUE(third->generation->Index->search.songs.find("top.mp3").empty());
}

// The walk meets files in the byte order of each folder's names, which is not
// the byte order of whole paths where a name sorts before "/"; a previous
// generation made by hand need not be in path order at all. Either way every
// unchanged file finds its record.
TEST_F(ScannerTest, UnchangedFilesFindTheirRecordsInAnyOrder) {
  // By whole paths, "A 2/1.mp3", "A-3/1.mp3" and "A.mp3" sort before "A/1.mp3", since space, '-'
  // and '.' are below '/'. The walk instead lists "A" first in the root and finishes it before
  // moving on, and "a" sorts after every upper-case name.
  auto plain = fixtures::mp3(128);
  plain.seconds = 1;
  for (const char* path : {"A/1.mp3", "A/B/1.mp3", "A 2/1.mp3", "A-3/1.mp3", "A.mp3", "a/1.mp3"})
    put(path, plain);
  auto root = fs::Root::open(music_);
  ASSERT_TRUE(root) << root.error();
  const auto ctx = Context::background();
  ScanProgress progress;
  // A null previous generation is accepted like an empty one.
  auto first = library::scan(nullptr, *root, Probe, progress, ctx);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->generation->Songs.size(), 6u);

  auto reversed = std::make_shared<Snapshot>(*first->generation);
  // A previous generation in reverse order must match just as well.
  std::reverse(reversed->Songs.begin(), reversed->Songs.end());
  ProbeFn never = [](const Context&, int) -> Result<Metadata> {
    ADD_FAILURE() << "probed an unchanged file";
    return fail(ErrorKind::io, "unexpected");
  };
  for (const SnapshotPtr& previous : {first->generation, SnapshotPtr(reversed)}) {
    ScanProgress again;
    auto next = library::scan(previous, *root, never, again, ctx);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(again.visited, 6);
    EXPECT_EQ(again.updated, 0);
    EXPECT_FALSE(next->documentChanged);
    // Even for the reversed input the Songs come back equal to the previous ones, the same
    // pointers in the same order.
    EXPECT_EQ(next->generation->Songs, previous->Songs);
  }
}

TEST_F(ScannerTest, FailedFilesAreCountedAndDoNotStallThePass) {
  put("a/good.flac", tagged("Good", "A", "X", 1));
  // A FIFO named like audio; opening it for reading would wait for a writer, so the 30 s bound
  // below checks that the pass does not hang on it.
  ASSERT_EQ(::mkfifo((music_ + "/a/x.mp3").c_str(), 0644), 0);
  // Not audio at all: it is probed, and the probe fails.
  write("a/garbage.flac", std::string(4096, 'z'));
  // A name that is not UTF-8 would be mangled in the stored catalog.
  put("a/bad\xff.flac", tagged("Bad", "A", "X", 2));
  // A folder with a non-UTF-8 name is not entered, and its file is neither visited nor counted as
  // an error.
  put("bad\xfe/in.flac", tagged("In", "B", "X", 1));
  open();
  auto start = std::chrono::steady_clock::now();
  auto st = scan();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_EQ(st.LastError, "");
  EXPECT_EQ(st.Visited, 4);  // good, pipe, garbage, bad name
  // The pipe, the garbage and the bad name fail; only good.flac is updated.
  EXPECT_EQ(st.Errors, 3);
  EXPECT_EQ(st.Updated, 1);
  auto snap = lib_->Snapshot();
  EXPECT_EQ(songPaths(*snap), (std::vector<std::string>{"a/good.flac"}));
  EXPECT_EQ(folderPaths(*snap), (std::vector<std::string>{".", "a"}));
  // The pipe and the bad name fail before probing, so only two files reach the probe.
  EXPECT_EQ(probed(), (std::vector<std::string>{"a/garbage.flac", "a/good.flac"}));
}

TEST_F(ScannerTest, RejectedProbeKeepsThePreviousRecord) {
  put("a/1.flac", tagged("One", "A", "X", 1));
  put("a/2.flac", tagged("Two", "A", "X", 2));
  open();
  ASSERT_EQ(scan().LastError, "");
  auto before = song(*lib_->Snapshot(), "a/2.flac");

  touch("a/2.flac");
  // The tests/tools ffprobe in exit mode makes the probe of the touched file fail.
  std::string path = ::getenv("PATH");
  ::setenv("PATH", (std::string(ZZ_SOURCE_DIR) + "/tests/tools:" + path).c_str(), 1);
  ::setenv("ZZ_STANDIN_MODE", "exit", 1);
  auto st = scan();
  ::setenv("PATH", path.c_str(), 1);
  ::unsetenv("ZZ_STANDIN_MODE");

  EXPECT_EQ(st.LastError, "");
  EXPECT_EQ(st.Visited, 2);
  EXPECT_EQ(st.Errors, 1);
  // Visited 2, one error and none updated: the untouched file needed no probe.
  EXPECT_EQ(st.Updated, 0);
  auto after = song(*lib_->Snapshot(), "a/2.flac");
  ASSERT_TRUE(after);
  EXPECT_EQ(after, before);  // the old size and time, so it is probed again next time
}

TEST_F(ScannerTest, CancelledPassKeepsThePreviousGenerationAndStore) {
  put("a/1.flac", tagged("One", "A", "X", 1));
  put("a/2.flac", tagged("Two", "A", "X", 2));
  open();
  ASSERT_EQ(scan().LastError, "");
  auto before = lib_->Snapshot();
  auto stored = storedBody();

  touch("a/1.flac");
  touch("a/2.flac");
  std::promise<void> entered;
  std::once_flag once;
  // Blocks until the context ends, then fails as cancelled. The promise tells the test that a
  // probe is running before it cancels, and call_once keeps a second probe from setting it again.
  probeWith_ = [&](const Context& ctx, int) -> Result<Metadata> {
    std::call_once(once, [&] { entered.set_value(); });
    while (!ctx.waitFor(1h)) {
    }
    return fail(ErrorKind::cancelled, ctx.error());
  };
  auto ctx = Context::withCancel(Context::background());
  ASSERT_TRUE(lib_->StartScan(ctx));
  entered.get_future().wait();
  ctx.cancel();
  // Up to 2000 polls of 5 ms, 10 s.
  for (int i = 0; i < 2000 && lib_->Status().Scanning; ++i) std::this_thread::sleep_for(5ms);
  auto st = lib_->Status();
  EXPECT_FALSE(st.Scanning);
  // The message for an unreachable or interrupted pass; the generation and the stored body are
  // those from before the pass.
  EXPECT_EQ(st.LastError,
            "Каталог недоступен или сканирование прервано; сохранён предыдущий индекс");
  EXPECT_EQ(lib_->Snapshot(), before);
  EXPECT_EQ(storedBody(), stored);

  // The next pass is whole again.
  probeWith_ = nullptr;
  // Both touched files are updated now, so the cancelled pass kept nothing partial.
  st = scan();
  EXPECT_EQ(st.LastError, "");
  EXPECT_EQ(st.Updated, 2);
}

TEST_F(ScannerTest, EmptiedMusicDirectoryKeepsThePreviousCatalog) {
  put("a/1.flac", tagged("One", "A", "X", 1));
  open();
  // An empty tree is accepted while the catalog has no songs.
  stdfs::rename(music_ + "/a", base_ + "/away");
  auto st = scan();
  EXPECT_EQ(st.LastError, "");
  EXPECT_TRUE(lib_->Snapshot()->Songs.empty());

  stdfs::rename(base_ + "/away", music_ + "/a");
  ASSERT_EQ(scan().LastError, "");
  auto before = lib_->Snapshot();
  auto stored = storedBody();
  ASSERT_EQ(before->Songs.size(), 1u);

  stdfs::rename(music_ + "/a", base_ + "/away");
  // Once the catalog has songs, an empty tree is refused with its own message, and the previous
  // generation and store stay.
  st = scan();
  EXPECT_EQ(st.LastError,
            "Пустой результат: проверьте подключение коллекции; предыдущий индекс сохранён");
  EXPECT_FALSE(st.Scanning);
  EXPECT_EQ(lib_->Snapshot(), before);
  EXPECT_EQ(storedBody(), stored);
}

// Takes away the permissions that root has regardless of mode bits, for the
// rest of the scope: the effective user becomes nobody, the saved one stays
// root so that it can be restored.
class AsNobody {
 public:
  // Only a root process switches: the real user stays, the effective one becomes 65534 and the
  // saved one 0, so the destructor can set the effective user back to 0.
  AsNobody() {
    if (::geteuid() == 0) active_ = ::setresuid(-1, 65534, 0) == 0;
  }
  ~AsNobody() {
    if (active_) (void)::setresuid(-1, 0, -1);
  }
  // This is also true when the process never was root, since mode bits then apply already.
  bool refuses() const { return ::geteuid() != 0; }

 private:
  bool active_ = false;
};

TEST_F(ScannerTest, RefusedFoldersAreCarriedOver) {
  put("open/1.flac", tagged("One", "O", "X", 1));
  put("shut/2.flac", tagged("Two", "S", "X", 1));
  put("shut/deep/3.flac", tagged("Three", "S", "X", 2));
  write("shut/mix.m3u", "2.flac\n");
  put("locked.flac", tagged("Locked", "L", "X", 1));
  char name[8];
  // 25 extra folders, z00 to z24, are created; all but z24 are refused below.
  for (int i = 0; i < 25; ++i) {
    std::snprintf(name, sizeof name, "z%02d", i);
    stdfs::create_directories(music_ + "/" + name);
  }
  open();
  ASSERT_EQ(scan().LastError, "");
  auto before = lib_->Snapshot();
  ASSERT_EQ(before->Songs.size(), 4u);

  for (auto dir : {"shut"}) {
    refused_.push_back(music_ + "/" + dir);
    ::chmod((music_ + "/" + dir).c_str(), 0);
  }
  for (int i = 0; i < 24; ++i) {
    std::snprintf(name, sizeof name, "z%02d", i);
    refused_.push_back(music_ + "/" + name);
    ::chmod((music_ + "/" + name).c_str(), 0);
  }
  // A changed file that can't be opened keeps its previous record.
  touch("locked.flac");
  ::chmod((music_ + "/locked.flac").c_str(), 0);
  // Everything else stays readable for the unprivileged pass.
  ::chmod(base_.c_str(), 0755);

  // Declared outside so that the AsNobody scope ends, and root returns, before the checks and
  // TearDown's chmod calls.
  Status st;
  {
    AsNobody nobody;
    // GTEST_SKIP returns from the test, and the destructor still restores root.
    if (!nobody.refuses()) GTEST_SKIP() << "can't drop privileges";
    st = scan();
  }
  EXPECT_EQ(st.LastError, "");
  // shut plus z00 to z23 make 25 refused folders, but SkippedFolders keeps only the first 20 in
  // walk order: shut, then z00 to z18.
  EXPECT_EQ(st.Skipped, 25);
  ASSERT_TRUE(st.SkippedFolders);
  ASSERT_EQ(st.SkippedFolders->size(), 20u);
  EXPECT_EQ(st.SkippedFolders->front(), "shut");
  EXPECT_EQ(st.SkippedFolders->back(), "z18");
  EXPECT_EQ(st.Errors, 1);  // locked.flac
  // Visited counts only open/1.flac and locked.flac.
  EXPECT_EQ(st.Visited, 2);

  auto snap = lib_->Snapshot();
  // All four songs remain: shut's two by carrying over the previous records, and locked.flac by
  // keeping its old one.
  EXPECT_EQ(songPaths(*snap), songPaths(*before));
  EXPECT_EQ(song(*snap, "shut/deep/3.flac"), song(*before, "shut/deep/3.flac"));
  EXPECT_EQ(song(*snap, "locked.flac"), song(*before, "locked.flac"));
  auto folders = folderPaths(*snap);
  EXPECT_NE(std::find(folders.begin(), folders.end(), "shut"), folders.end());
  EXPECT_NE(std::find(folders.begin(), folders.end(), "shut/deep"), folders.end());
  ASSERT_TRUE(snap->Playlists);
  ASSERT_EQ(snap->Playlists->size(), 1u);
  // The playlist under shut is carried over and still resolves its one song.
  EXPECT_EQ(snap->Playlists->front().Path, "shut/mix.m3u");
  EXPECT_EQ(snap->Playlists->front().SongCount, 1);
}

TEST_F(ScannerTest, UnreadableMusicDirectoryFailsThePass) {
  put("a/1.flac", tagged("One", "A", "X", 1));
  open();
  ASSERT_EQ(scan().LastError, "");
  auto before = lib_->Snapshot();
  auto stored = storedBody();
  refused_.push_back(music_);
  ::chmod(music_.c_str(), 0);
  ::chmod(base_.c_str(), 0755);
  Status st;
  {
    AsNobody nobody;
    if (!nobody.refuses()) GTEST_SKIP() << "can't drop privileges";
    st = scan();
  }
  // When the music root itself can't be read, the whole pass fails instead of carrying folders
  // over, and nothing counts as skipped.
  EXPECT_EQ(st.LastError,
            "Каталог недоступен или сканирование прервано; сохранён предыдущий индекс");
  EXPECT_EQ(st.Skipped, 0);
  EXPECT_EQ(lib_->Snapshot(), before);
  EXPECT_EQ(storedBody(), stored);
}

}  // namespace
}  // namespace zz::library
