// A rooted handle whose directory leaves its path, and one that takes over
// the directory now found there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lib/fs/root.h"
#include "support/temp_dir.h"

namespace zz::fs {
namespace {

namespace stdfs = std::filesystem;

TEST(RootMove, NoticesItsPathAndTakesOverTheDirectoryThere) {
  test::TempDir tmp("zz-root-move");
  const std::string base = tmp.path, dir = base + "/music";
  stdfs::create_directories(dir);
  std::ofstream(dir + "/old.flac") << "old";

  auto held = Root::open(dir);
  ASSERT_TRUE(held) << held.error();
  EXPECT_TRUE(held->atPath());
  const int fd = held->fd();

  // Moved away: the handle still reads it, but it is no longer at the path.
  stdfs::rename(dir, base + "/moved");
  EXPECT_FALSE(held->atPath());
  EXPECT_TRUE(held->openFile("old.flac"));

  // Another directory at the path: taken over under the same descriptor.
  stdfs::create_directories(dir);
  std::ofstream(dir + "/new.flac") << "new";
  auto now = Root::open(dir);
  ASSERT_TRUE(now);
  ASSERT_TRUE(held->takeOver(*now));
  EXPECT_EQ(held->fd(), fd);
  EXPECT_TRUE(held->atPath());
  EXPECT_TRUE(held->openFile("new.flac"));
  EXPECT_FALSE(held->openFile("old.flac"));
  // The taken-over handle keeps its own descriptor and stays usable.
  EXPECT_TRUE(now->openFile("new.flac"));

  // Removed: nothing at the path.
  stdfs::remove_all(dir);
  EXPECT_FALSE(held->atPath());

  held->close();
  EXPECT_FALSE(held->takeOver(*now));
}

}  // namespace
}  // namespace zz::fs
