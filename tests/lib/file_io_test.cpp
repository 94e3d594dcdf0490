/*
 * Exercises the file helpers in a temporary directory per test. readFile separates a missing file
 * (success holding an empty optional) from a real failure (an error). writeFile and makeDirs
 * create entries with owner-only modes. writeFileAtomic fills a named temporary beside the target
 * and then replaces the target with it, and removeFile treats an absent file as done.
 */
#include "lib/fs/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/temp_dir.h"

namespace zz::fs {
namespace {

namespace stdfs = std::filesystem;

// tmp_ is declared before dir_, so it already exists when dir_ copies its path during
// construction.
class FileIOTest : public ::testing::Test {
 protected:
  void SetUp() override {}

  std::string at(std::string_view name) const { return dir_ + "/" + std::string(name); }

  // Keeps the setuid, setgid and sticky bits too, so a match with 0600 or 0700 also proves none of
  // them is set.
  static unsigned mode(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  test::TempDir tmp_{"zz-file-io"};
  std::string dir_ = tmp_.path;
};

TEST_F(FileIOTest, ReadFileTellsMissingFromFailure) {
  // The outer result of readFile is the error and the inner optional is the content. A missing
  // file, or a missing parent folder, is success with no value.
  auto missing = readFile(at("nothing"));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  EXPECT_FALSE(readFile(at("nothing/below"))->has_value());

  // An embedded NUL byte survives the round trip.
  ASSERT_TRUE(writeFile(at("f"), std::string("a\0b", 3)));
  EXPECT_EQ(readFile(at("f"))->value(), std::string("a\0b", 3));

  // A 200000-byte file with one changed byte deep inside checks that the whole content comes back
  // in order.
  std::string big(200000, 'x');
  big[123456] = 'y';
  ASSERT_TRUE(writeFile(at("big"), big));
  EXPECT_EQ(readFile(at("big"))->value(), big);

  // A directory path fails outright instead of reading as absent.
  auto dir = readFile(dir_);
  EXPECT_FALSE(dir) << "a directory is an error, not a missing file";
}

TEST_F(FileIOTest, MakeDirsCreatesParentsPrivately) {
  std::string deep = at("a/b/c");
  ASSERT_TRUE(makeDirs(deep));
  EXPECT_TRUE(stdfs::is_directory(deep));
  EXPECT_EQ(mode(at("a")), 0700u);
  EXPECT_EQ(mode(deep), 0700u);
  // Repeating the call on existing folders succeeds, with or without a trailing slash.
  EXPECT_TRUE(makeDirs(deep)) << "existing directories are fine";
  EXPECT_TRUE(makeDirs(deep + "/")) << "a trailing slash is fine";

  // A file in the way of a folder, or of its parent, makes makeDirs fail.
  ASSERT_TRUE(writeFile(at("file"), "x"));
  EXPECT_FALSE(makeDirs(at("file")));
  EXPECT_FALSE(makeDirs(at("file/below")));
}

TEST_F(FileIOTest, WriteFileIsPrivateAndTruncates) {
  ASSERT_TRUE(writeFile(at("f"), "long content"));
  EXPECT_EQ(mode(at("f")), 0600u);
  ::chmod(at("f").c_str(), 0644);
  // Rewriting an existing file shortens it to the new content and sets its mode back to 0600 after
  // the chmod to 0644.
  ASSERT_TRUE(writeFile(at("f"), "short"));
  EXPECT_EQ(readFile(at("f"))->value(), "short");
  EXPECT_EQ(mode(at("f")), 0600u);
  // writeFile doesn't create missing parent folders.
  EXPECT_FALSE(writeFile(at("missing/f"), "x"));
}

TEST_F(FileIOTest, WriteFileAtomicReplacesAndLeavesNoTemporary) {
  // The temporary is given as a bare name and placed beside the target, here target.tmp in the
  // test folder.
  ASSERT_TRUE(writeFileAtomic(at("target"), "target.tmp", "first"));
  EXPECT_EQ(readFile(at("target"))->value(), "first");
  EXPECT_EQ(mode(at("target")), 0600u);

  // A stale temporary with loose permissions is overwritten, not trusted.
  ASSERT_TRUE(writeFile(at("target.tmp"), "stale stale stale"));
  ::chmod(at("target.tmp").c_str(), 0666);
  ASSERT_TRUE(writeFileAtomic(at("target"), "target.tmp", "second"));
  EXPECT_EQ(readFile(at("target"))->value(), "second");
  EXPECT_EQ(mode(at("target")), 0600u);
  EXPECT_FALSE(stdfs::exists(at("target.tmp")));
}

TEST_F(FileIOTest, WriteFileAtomicFailureKeepsTarget) {
  ASSERT_TRUE(writeFileAtomic(at("target"), "target.tmp", "original"));

  // The temporary can't be created.
  ASSERT_TRUE(stdfs::create_directory(at("target.tmp")));
  EXPECT_FALSE(writeFileAtomic(at("target"), "target.tmp", "new"));
  EXPECT_EQ(readFile(at("target"))->value(), "original");
  stdfs::remove(at("target.tmp"));

  // The rename fails: the target is a non-empty directory.
  ASSERT_TRUE(stdfs::create_directories(at("busy/inside")));
  EXPECT_FALSE(writeFileAtomic(at("busy"), "busy.tmp", "new"));
  EXPECT_TRUE(stdfs::is_directory(at("busy/inside")));
  EXPECT_FALSE(stdfs::exists(at("busy.tmp"))) << "the temporary is cleaned up";

  // A temporary name with a slash, an empty one, or one equal to the target's name is refused, as
  // is a target in a missing folder. None of these touch the target.
  EXPECT_FALSE(writeFileAtomic(at("target"), "sub/target.tmp", "new"));
  EXPECT_FALSE(writeFileAtomic(at("target"), "", "new"));
  EXPECT_FALSE(writeFileAtomic(at("target"), "target", "new"));
  EXPECT_FALSE(writeFileAtomic(at("missing/target"), "target.tmp", "new"));
  EXPECT_EQ(readFile(at("target"))->value(), "original");
}

TEST_F(FileIOTest, RemoveFile) {
  ASSERT_TRUE(writeFile(at("f"), "x"));
  EXPECT_TRUE(removeFile(at("f")));
  EXPECT_FALSE(stdfs::exists(at("f")));
  // Removing a file that is already gone counts as success, but a non-empty directory is refused.
  EXPECT_TRUE(removeFile(at("f"))) << "already gone is fine";
  ASSERT_TRUE(stdfs::create_directories(at("d/inside")));
  EXPECT_FALSE(removeFile(at("d")));
}

}  // namespace
}  // namespace zz::fs
