/*
 * Tests the directory-rooted file handle: opening and listing paths relative to a held directory,
 * refusing any path or symlink that resolves outside it, and the error kinds its failures carry. A
 * fixture builds a small music tree with one file placed beside the root rather than inside it. It
 * opens a Root on that tree in SetUp and gives a locked directory its rights back in TearDown. One
 * standalone test checks how seconds and nanoseconds combine into a saturating 64-bit nanosecond
 * count.
 */
#include "lib/fs/root.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "support/temp_dir.h"

namespace zz::fs {
namespace {

namespace stdfs = std::filesystem;

class RootTest : public ::testing::Test {
 protected:
  // The tree is music/Rock/Live, with Rock/01.flac and top.mp3 inside it and secret.txt one level
  // up in base_, which is where paths that escape the root would land.
  void SetUp() override {
    dir_ = base_ + "/music";
    stdfs::create_directories(dir_ + "/Rock/Live");
    write("Rock/01.flac", "audio");
    write("top.mp3", "x");
    write(base_ + "/secret.txt", "outside", true);
    auto root = Root::open(dir_);
    ASSERT_TRUE(root) << root.error();
    // root_ is filled only after open has succeeded, so every test body may dereference it.
    root_.emplace(std::move(*root));
  }
  // Gives the owner back full rights on locked, which one test sets to mode 0, so the temporary
  // directory can be removed; the error_code overload keeps this from throwing when locked was
  // never made.
  void TearDown() override {
    std::error_code ec;
    stdfs::permissions(dir_ + "/locked", stdfs::perms::owner_all, ec);
  }

  // With absolute set, rel is used as a full path; otherwise it is taken relative to the music
  // directory.
  void write(const std::string& rel, const std::string& content, bool absolute = false) {
    std::ofstream(absolute ? rel : dir_ + "/" + rel) << content;
  }

  // tmp_ is declared before base_ and dir_, so its path already exists when base_ is initialised
  // from it.
  test::TempDir tmp_{"zz-root"};
  std::string base_ = tmp_.path, dir_;
  std::optional<Root> root_;
};

TEST(FileTimes, NanosecondsSaturateInsteadOfWrapping) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // Each row holds seconds, nanoseconds and the expected total. 1700000000 s and 5 ns give
  // 1700000000 × 10^9 + 5, and -1 s plus 999999999 ns give -1. The int64 maximum
  // 9223372036854775807 splits into 9223372036 s and 854775807 ns, so one nanosecond more, or any
  // larger second count, must stay at the maximum; the low end clamps the same way.
  struct Case {
    std::int64_t sec, nsec, nanos;
  } cases[] = {
      {0, 0, 0},
      {-1, 999999999, -1},
      {1700000000, 5, 1700000000'000000005},
      {9223372036, 854775807, kMax},  // 2262-04-11T23:47:16.854775807Z
      {9223372036, 854775808, kMax},
      {13569465600, 0, kMax},  // 2400-01-01
      {kMax, 999999999, kMax},
      {-9223372037, 145224192, kMin},  // 1677-09-21T00:12:43.145224192Z
      {-9223372037, 145224191, kMin},
      {kMin, 0, kMin},
  };
  for (const auto& c : cases)
    EXPECT_EQ(unixNanos(c.sec, c.nsec), c.nanos) << c.sec << " " << c.nsec;
}

TEST_F(RootTest, OpensFilesInsideTheDirectory) {
  // Paths with .. or . components are accepted as long as they stay inside the root.
  for (const char* path : {"Rock/01.flac", "top.mp3", "Rock/Live/../01.flac", "./top.mp3"}) {
    auto fd = root_->openFile(path);
    ASSERT_TRUE(fd) << path << ": " << fd.error();
    auto info = stat(fd->get());
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->regular()) << path;
    // A regular file is blocking again after the non-blocking open.
    EXPECT_EQ(::fcntl(fd->get(), F_GETFL) & O_NONBLOCK, 0) << path;
  }
  auto info = stat(root_->openFile("Rock/01.flac")->get());
  // Rock/01.flac holds the five bytes written in SetUp.
  EXPECT_EQ(info->size, 5);
  EXPECT_GT(info->modifiedNanos, 0);

  // A relative link that resolves within the root is followed.
  stdfs::create_symlink("Rock/01.flac", dir_ + "/inside-link.flac");
  EXPECT_TRUE(root_->openFile("inside-link.flac"));
  EXPECT_TRUE(root_->openDirectory("."));
}

TEST_F(RootTest, RefusesPathsThatLeaveTheDirectory) {
  stdfs::create_symlink("/tmp", dir_ + "/tmp-link");
  stdfs::create_symlink(base_ + "/secret.txt", dir_ + "/abs-link.txt");
  stdfs::create_symlink("../secret.txt", dir_ + "/rel-link.txt");
  stdfs::create_symlink("../../secret.txt", dir_ + "/Rock/deep-link.txt");
  // This link reaches the outside file through /proc without any .. component.
  stdfs::create_symlink("/proc/self/root" + base_ + "/secret.txt", dir_ + "/proc-link.txt");
  const char* refused[] = {
      "..",         "../secret.txt", "Rock/../../secret.txt", "/etc/passwd",        "tmp-link",
      "tmp-link/x", "abs-link.txt",  "rel-link.txt",          "Rock/deep-link.txt", "proc-link.txt",
      "",           "top.mp3\0x",
  };
  for (std::string_view path : refused) {
    // A const char* entry stops at its first NUL, so this entry arrives as top.mp3 and compares
    // equal here. It is swapped for the full nine-byte view, so what must be refused is the name
    // with the NUL inside it.
    if (path == "top.mp3\0x") path = std::string_view("top.mp3\0x", 9);
    EXPECT_FALSE(root_->openFile(path)) << path;
    // list applies the same containment rules as openFile.
    EXPECT_FALSE(root_->list(path)) << path;
  }
  EXPECT_FALSE(root_->openDirectory(".."));
  EXPECT_FALSE(root_->openDirectory("tmp-link"));
}

TEST_F(RootTest, OpeningANamedPipeDoesNotBlock) {
  ASSERT_EQ(::mkfifo((dir_ + "/pipe.mp3").c_str(), 0600), 0);
  // With no writer, a blocking open would hang here for ever.
  auto fd = root_->openFile("pipe.mp3");
  ASSERT_TRUE(fd) << fd.error();
  auto info = stat(fd->get());
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->regular());
  EXPECT_EQ(info->type, FileInfo::Type::Other);
}

TEST_F(RootTest, ListsEntriesSortedByNameBytesWithoutFollowingLinks) {
  write("B.mp3", "");
  write("a.mp3", "");
  write("\xc3\xa4.mp3", "");  // ä sorts after every ASCII name
  stdfs::create_directory(dir_ + "/Z");
  stdfs::create_symlink("Rock", dir_ + "/link-dir");
  ::mkfifo((dir_ + "/fifo").c_str(), 0600);

  auto entries = root_->list(".");
  ASSERT_TRUE(entries) << entries.error();
  std::vector<std::pair<std::string, FileInfo::Type>> got;
  for (const auto& e : *entries) got.emplace_back(e.name, e.type);
  using T = FileInfo::Type;
  std::vector<std::pair<std::string, FileInfo::Type>> want = {
      {"B.mp3", T::Regular},   {"Rock", T::Directory},       {"Z", T::Directory},
      {"a.mp3", T::Regular},   {"fifo", T::Other},           {"link-dir", T::Symlink},
      {"top.mp3", T::Regular}, {"\xc3\xa4.mp3", T::Regular},
  };
  // Byte order puts every uppercase name before the lowercase ones, so B, Rock and Z come before
  // a. link-dir is reported as Symlink, not as the directory it points to.
  EXPECT_EQ(got, want);

  auto sub = root_->list("Rock");
  ASSERT_TRUE(sub);
  // Rock holds 01.flac and Live, and the digit sorts before the letter.
  ASSERT_EQ(sub->size(), 2u);
  EXPECT_EQ((*sub)[0].name, "01.flac");
  EXPECT_EQ((*sub)[1].name, "Live");

  auto missing = root_->list("nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::notFound) << missing.error();
  // Listing a regular file fails too.
  EXPECT_FALSE(root_->list("top.mp3"));
}

// A refused listing must be told apart from other failures. The owner of the
// test process may be root, which no mode refuses, so the check runs in a
// child that gives up its privileges first.
TEST_F(RootTest, RefusedListingIsOfKindPermission) {
  stdfs::create_directory(dir_ + "/locked");
  write("locked/a.mp3", "");
  // Mode 0 on locked refuses both listing it and opening anything inside it; base and music are
  // made 0755 so the unprivileged child can still reach the root.
  ASSERT_EQ(::chmod((dir_ + "/locked").c_str(), 0), 0);
  ASSERT_EQ(::chmod(base_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group is dropped before the user, since after setuid the process can no longer change
    // its group. Each failed check exits with its own code from 10 to 15, and _exit skips the test
    // framework's exit handlers in the child.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    auto root = Root::open(dir_);
    if (!root) ::_exit(11);
    auto list = root->list("locked");
    if (list) ::_exit(12);
    if (list.error().kind != ErrorKind::permission) ::_exit(13);
    auto open = root->openFile("locked/a.mp3");
    if (open || open.error().kind != ErrorKind::permission) ::_exit(14);
    // The root itself must still list, so the refusal is specific to locked.
    if (!root->list(".")) ::_exit(15);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // A non-zero code names the child check that failed.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(RootTest, OpenFailsForAMissingDirectoryAndCloseReleasesTheHandle) {
  EXPECT_FALSE(Root::open(base_ + "/none"));
  // A path naming a regular file is not a directory and is refused.
  EXPECT_FALSE(Root::open(base_ + "/secret.txt"));
  // After close, every operation on the handle fails.
  root_->close();
  EXPECT_FALSE(root_->openFile("top.mp3"));
  EXPECT_FALSE(root_->list("."));
}

}  // namespace
}  // namespace zz::fs
