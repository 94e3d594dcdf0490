// Storing generations: the whole document, or only its closing time when the
// row already holds the previous generation's document.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "library/catalog/build.h"
#include "library/catalog/catalog_json.h"
#include "library/library.h"
#include "library/storage.h"
#include "library/stored_catalog.h"
#include "support/temp_dir.h"

namespace zz::library {
namespace {

namespace stdfs = std::filesystem;

class LibraryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(base_ + "/music");
    auto lib = Library::Open(base_ + "/music", base_ + "/data");
    ASSERT_TRUE(lib) << lib.error();
    lib_ = std::move(*lib);
  }
  void TearDown() override { lib_.reset(); }

  std::string storedBody() { return test::storedCatalog(base_ + "/data"); }

  static SnapshotPtr at(Time t) {
    auto s = std::make_shared<Snapshot>();
    auto song = std::make_shared<Song>();
    song->ID = "s-1";
    song->Path = "Кино/01.flac";
    s->Songs.push_back(song);
    s->Folders = {Folder{"d-1", ".", ".", ""}};
    s->Playlists.emplace();
    s->ScannedAt = t;
    return s;
  }

  zz::Status storeWhole(const SnapshotPtr& s) {
    return lib_->storeGeneration(s, Context::background());
  }

  test::TempDir tmp_{"zz-store"};
  std::string base_ = tmp_.path;
  std::unique_ptr<Library> lib_;
};

TEST_F(LibraryStoreTest, OnlyTheTimeIsRewrittenWhenTheRowHoldsThePreviousDocument) {
  auto first = at(Time{1700000000, 123456789});
  auto second = at(Time{1700000900, 987654321});
  auto third = at(Time{1700001800, 111111111});
  ASSERT_TRUE(storeWhole(first));

  auto r = lib_->storeScannedAt(first, second, Context::background());
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_EQ(storedBody(), catalogJSON(*second));
  // The rewritten row stands for the new generation from now on.
  r = lib_->storeScannedAt(second, third, Context::background());
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(storedBody(), catalogJSON(*third));
}

TEST_F(LibraryStoreTest, TheLoadedRowCountsAsTheLoadedGeneration) {
  auto first = std::const_pointer_cast<Snapshot>(at(Time{1700000000, 123456789}));
  build(*first);
  ASSERT_TRUE(storeWhole(first));
  lib_.reset();
  auto reopened = Library::Open(base_ + "/music", base_ + "/data");
  ASSERT_TRUE(reopened) << reopened.error();
  lib_ = std::move(*reopened);

  const SnapshotPtr loaded = lib_->Snapshot();
  ASSERT_EQ(storedBody(), catalogJSON(*loaded));
  auto next = std::make_shared<Snapshot>(*loaded);
  next->ScannedAt = Time{1700000900, 987654321};
  // Without a store since the load, the row is still known to be the loaded
  // generation's: only the time is rewritten.
  auto r = lib_->storeScannedAt(loaded, next, Context::background());
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_EQ(storedBody(), catalogJSON(*next));
}

TEST_F(LibraryStoreTest, AnythingElseLeavesTheRowForAWholeStore) {
  auto first = at(Time{1700000000, 123456789});
  ASSERT_TRUE(storeWhole(first));
  const std::string stored = storedBody();
  auto expectRefused = [&](const SnapshotPtr& previous, const SnapshotPtr& next) {
    auto r = lib_->storeScannedAt(previous, next, Context::background());
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(*r);
    EXPECT_EQ(storedBody(), stored);
  };
  // Fewer fraction digits: the document changes size.
  expectRefused(first, at(Time{1700000900, 500000000}));
  // The row holds another generation's document.
  auto other = at(Time{1700000000, 123456789});
  expectRefused(other, at(Time{1700000900, 987654321}));
  ASSERT_TRUE(storeWhole(first));
  // A cancelled pass writes nothing.
  auto ctx = Context::withCancel(Context::background());
  ctx.cancel();
  EXPECT_FALSE(lib_->storeScannedAt(first, at(Time{1700000900, 987654321}), ctx));
  EXPECT_EQ(storedBody(), stored);
  // A body stored by other means is not known to be any generation's.
  ASSERT_TRUE(storeWhole(first));
  ASSERT_TRUE(lib_->storeBody(stored, Context::background()));
  expectRefused(first, at(Time{1700000900, 987654321}));
}

}  // namespace
}  // namespace zz::library
