/*
 * Drives readPlaylist over real files in a temporary music directory, opened as an fs::Root, with
 * a one-song collection keyed by path. Each test writes a file relative to that root and checks
 * the Playlist it yields: ID and Path from the given name, Name from the file name, entries
 * resolved against the collection, and Created and Changed from the file time. Files that cannot
 * be read at all give kUnreadable with no entries and zero times. Files that are read but refused
 * keep their times.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "library/catalog/id.h"
#include "library/playlist/playlist.h"
#include "support/temp_dir.h"

namespace zz::library {
namespace {

namespace stdfs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The one error text shared by a missing path, a directory, a path beside the root and a named
// pipe.
constexpr std::string_view kUnreadable = "Не удалось прочитать плейлист";

class ReadPlaylistTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = base_ / "music";
    stdfs::create_directory(dir_);
    auto root = fs::Root::open(dir_.string());
    ASSERT_TRUE(root) << root.error();
    root_.emplace(std::move(*root));

    auto s = std::make_shared<Song>();
    s->Path = "Rock/01.flac";
    s->ID = ID("s", s->Path);
    songs_.emplace(s->Path, s);
  }
  // Creates the parent folders, and writes in binary so the bytes, line endings included, reach
  // the file unchanged.
  void write(const std::string& rel, const std::string& data) {
    stdfs::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel, std::ios::binary) << data;
  }

  Playlist read(std::string_view name) { return readPlaylist(*root_, name, songs_); }

  static void expectUnreadable(const Playlist& p) {
    EXPECT_EQ(p.Error, kUnreadable);
    EXPECT_THAT(p.SongIDs, IsEmpty());
    EXPECT_TRUE(p.Created.isZero());
    EXPECT_TRUE(p.Changed.isZero());
  }

  test::TempDir tmp_{"zz-playlist"};
  stdfs::path base_ = tmp_.path;  // holds the music directory and a file beside it
  stdfs::path dir_;
  std::optional<fs::Root> root_;
  SongsByPath songs_;
};

TEST_F(ReadPlaylistTest, ReadsEntriesAndFileTime) {
  write("Lists/Mix.M3U8", "#EXTM3U\n..\\Rock\\01.flac\nnothing.mp3\n../Rock/01.flac\n");
  const std::int64_t mtime = 1700000000123456789;
  timespec times[2] = {{0, UTIME_OMIT}, {mtime / 1000000000, mtime % 1000000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / "Lists/Mix.M3U8").c_str(), times, 0), 0);

  auto p = read("Lists/Mix.M3U8");
  EXPECT_EQ(p.ID, ID("p", "Lists/Mix.M3U8"));
  EXPECT_EQ(p.Name, "Mix");
  EXPECT_EQ(p.Path, "Lists/Mix.M3U8");
  EXPECT_EQ(p.Error, "");
  EXPECT_THAT(p.SongIDs, ElementsAre(ID("s", "Rock/01.flac"), ID("s", "Rock/01.flac")));
  EXPECT_EQ(p.MissingCount, 1);
  EXPECT_EQ(p.Created, Time::fromUnixNanos(mtime));
  EXPECT_EQ(p.Changed, Time::fromUnixNanos(mtime));
}

// Only the last extension is removed, dots in folders are ignored, and a file named only ".m3u"
// gives an empty name.
TEST_F(ReadPlaylistTest, NameIsTheFileNameWithoutItsLastExtension) {
  for (auto [path, name] :
       {std::pair{"top.m3u", "top"}, std::pair{"a.b/Live.2020.m3u", "Live.2020"},
        std::pair{"Lists/.m3u", ""}}) {
    write(path, "");
    EXPECT_EQ(read(path).Name, name) << path;
  }
}

// 4194304 bytes, exactly 4 × 1024 × 1024, still fits. One byte more is refused with no entries,
// but the file time is still filled in.
TEST_F(ReadPlaylistTest, SizeLimitAppliesToTheFile) {
  std::string data = "Rock/01.flac\n#";
  data.resize(4194304, 'x');
  write("exact.m3u", data);
  auto fits = read("exact.m3u");
  EXPECT_EQ(fits.Error, "");
  EXPECT_THAT(fits.SongIDs, ElementsAre(ID("s", "Rock/01.flac")));

  data.push_back('x');
  write("over.m3u", data);
  auto over = read("over.m3u");
  EXPECT_EQ(over.Error, "Плейлист больше 4 МБ");
  EXPECT_THAT(over.SongIDs, IsEmpty());
  EXPECT_FALSE(over.Created.isZero());
}

// The bytes after the first line are not UTF-8, which rejects the whole file: even the resolvable
// first line gives no entry, and nothing is counted missing.
TEST_F(ReadPlaylistTest, WindowsEncodedFileAsksForUtf8) {
  write("ru.m3u", "Rock/01.flac\n\xCA\xE8\xED\xEE/01.flac\n");
  auto p = read("ru.m3u");
  EXPECT_EQ(p.Error, "Сохрани плейлист в UTF-8 (.m3u8)");
  EXPECT_THAT(p.SongIDs, IsEmpty());
  EXPECT_EQ(p.MissingCount, 0);
  EXPECT_FALSE(p.Changed.isZero());
}

TEST_F(ReadPlaylistTest, UnreadableFiles) {
  stdfs::create_directories(dir_ / "folder.m3u");
  write("../outside.m3u", "Rock/01.flac\n");  // beside the music directory
  for (const char* name : {"missing.m3u", "folder.m3u", "../outside.m3u"}) {
    SCOPED_TRACE(name);
    auto p = read(name);
    expectUnreadable(p);
    EXPECT_EQ(p.ID, ID("p", name));
    EXPECT_EQ(p.Path, name);
  }
}

// Opening a pipe for reading would wait for a writer. If the read does not finish within 10
// seconds, opening the write end frees the blocked thread so the test can end.
TEST_F(ReadPlaylistTest, NamedPipeDoesNotBlock) {
  const auto fifo = dir_ / "pipe.m3u";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto result = std::async(std::launch::async, [&] { return read("pipe.m3u"); });
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Release the blocked reader so that the test ends instead of hanging.
    int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd >= 0) ::close(fd);
    FAIL() << "reading a named pipe blocked";
  }
  expectUnreadable(result.get());
}

}  // namespace
}  // namespace zz::library
