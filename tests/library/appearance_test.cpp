// Appearance choices: the checks made before a save, and storage in a real
// personal.db opened by the library service.
#include "library/appearance.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "library/library.h"
#include "support/temp_dir.h"

namespace zz::library {
namespace {

namespace stdfs = std::filesystem;

// Account ids are 64-character strings; a third one, all c, serves as an account with nothing
// stored.
const std::string kUser(64, 'a');
const std::string kOtherUser(64, 'b');

// Albums a-one and a-two plus music folders ., Rock, Rock/Live and b; the tests below expect only
// these to pass as targets.
std::shared_ptr<Snapshot> catalog() {
  auto s = std::make_shared<Snapshot>();
  for (const char* id : {"a-one", "a-two"}) {
    Album a;
    a.ID = id;
    s->Albums.edit().push_back(a);
  }
  for (const char* path : {".", "Rock", "Rock/Live", "b"}) {
    Folder f;
    f.Path = path;
    s->MusicFolders.push_back(f);
  }
  // A folder the scan entered but that holds nothing is not themable.
  Folder empty;
  empty.Path = "Empty";
  s->Folders.push_back(empty);
  return s;
}

// Themes are matched exactly and case-sensitively, so Velvet, a trailing space and the empty
// string are refused. Targets are exact too: ./Rock and Rock/ do not match Rock, an album id is
// not a folder, and the kind must be lowercase album or folder.
TEST(AppearanceCheck, ThemesKindsAndTargets) {
  auto snap = catalog();
  struct Case {
    AppearanceChoice choice;
    std::string error;  // "" when the save may go ahead
  } cases[] = {
      {{"album", "a-one", "velvet"}, ""},
      {{"album", "a-two", "inherit"}, ""},
      {{"folder", ".", "auto"}, ""},
      {{"folder", "Rock/Live", "base"}, ""},
      {{"folder", "Rock", "studio"}, ""},
      {{"folder", "b", "signal"}, ""},
      {{"album", "a-one", "Velvet"}, "invalid theme"},
      {{"album", "a-one", "dark"}, "invalid theme"},
      {{"album", "a-one", ""}, "invalid theme"},
      {{"album", "a-one", "velvet "}, "invalid theme"},
      // The theme is checked first, so an unknown target with a bad theme
      // reports the theme.
      {{"album", "a-none", "dark"}, "invalid theme"},
      {{"album", "a-none", "velvet"}, "unknown collection"},
      {{"album", "A-ONE", "velvet"}, "unknown collection"},
      {{"album", ".", "velvet"}, "unknown collection"},
      {{"folder", "a-one", "velvet"}, "unknown collection"},
      {{"folder", "Empty", "velvet"}, "unknown collection"},
      {{"folder", "./Rock", "velvet"}, "unknown collection"},
      {{"folder", "Rock/", "velvet"}, "unknown collection"},
      {{"folder", "", "velvet"}, "unknown collection"},
      {{"Folder", ".", "velvet"}, "unknown collection"},
      {{"Album", "a-one", "velvet"}, "unknown collection"},
      {{"artist", "a-one", "velvet"}, "unknown collection"},
      {{"", "", "inherit"}, "unknown collection"},
  };
  for (const auto& c : cases) {
    auto r = checkChoice(*snap, c.choice);
    // A passing check maps to the empty string, so success and failure compare against one field.
    EXPECT_EQ(r ? std::string() : r.error().text, c.error)
        << c.choice.Kind << " " << c.choice.Target << " " << c.choice.Theme;
    // Every refusal, whether of theme or of target, is of kind invalid.
    if (!r) {
      EXPECT_EQ(r.error().kind, ErrorKind::invalid) << c.choice.Target;
    }
  }
  // With an empty snapshot even the root folder . is unknown, so no target is accepted without a
  // published catalog.
  EXPECT_EQ(checkChoice(Snapshot{}, {"folder", ".", "auto"}).error().text, "unknown collection");
}

class AppearanceStore : public ::testing::Test {
 protected:
  // The music directory must exist before Library::Open.
  void SetUp() override {
    stdfs::create_directories(base_ + "/music");
    open();
  }
  // Closes the library in TearDown, before the fixture's members, tmp_ among them, are destroyed.
  void TearDown() override { lib_.reset(); }

  void open() {
    // The previous Library is destroyed before a new one opens the same data directory.
    lib_.reset();
    auto lib = Library::Open(base_ + "/music", base_ + "/data");
    ASSERT_TRUE(lib) << lib.error();
    lib_ = std::move(*lib);
    // Choices are checked against the published snapshot, so the catalog is published after every
    // open.
    lib_->publish(catalog());
  }

  std::vector<AppearanceChoice> read(const std::string& user = kUser) {
    auto r = Appearances(*lib_, Context::background(), user);
    // A failed read is reported and yields an empty list, so the comparison after it still runs.
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::vector<AppearanceChoice>{};
  }

  zz::Status set(AppearanceChoice c, const std::string& user = kUser) {
    // Every call uses a background context that never ends.
    return SetAppearance(*lib_, Context::background(), user, c);
  }

  test::TempDir tmp_{"zz-appearance"};
  std::string base_ = tmp_.path;
  std::unique_ptr<Library> lib_;
};

using Choices = std::vector<AppearanceChoice>;

TEST_F(AppearanceStore, SaveReplaceAndRemove) {
  EXPECT_EQ(read(), Choices{});

  ASSERT_TRUE(set({"album", "a-one", "velvet"}));
  EXPECT_EQ(read(), (Choices{{"album", "a-one", "velvet"}}));

  // Saving a second theme for the same target replaces the first rather than adding a row.
  ASSERT_TRUE(set({"album", "a-one", "signal"}));
  EXPECT_EQ(read(), (Choices{{"album", "a-one", "signal"}}));

  // inherit removes the stored choice instead of storing it.
  ASSERT_TRUE(set({"album", "a-one", "inherit"}));
  EXPECT_EQ(read(), Choices{});
  // Removing what is not stored is no error.
  EXPECT_TRUE(set({"album", "a-one", "inherit"}));
  EXPECT_EQ(read(), Choices{});
}

TEST_F(AppearanceStore, ReadOrderAccountsAndRestart) {
  for (AppearanceChoice c :
       {AppearanceChoice{"folder", "b", "auto"}, AppearanceChoice{"folder", "Rock/Live", "base"},
        AppearanceChoice{"album", "a-two", "studio"}, AppearanceChoice{"folder", ".", "velvet"},
        AppearanceChoice{"folder", "Rock", "signal"}})
    ASSERT_TRUE(set(c)) << c.Target;
  // A choice by another account on a target this account never sets.
  ASSERT_TRUE(set({"album", "a-one", "velvet"}, kOtherUser));

  // Kind, then target, in byte order: "." < "R" < "b".
  const Choices mine = {{"album", "a-two", "studio"},
                        {"folder", ".", "velvet"},
                        {"folder", "Rock", "signal"},
                        {"folder", "Rock/Live", "base"},
                        {"folder", "b", "auto"}};
  // Rows come back sorted, whatever order they were saved in.
  EXPECT_EQ(read(), mine);
  EXPECT_EQ(read(kOtherUser), (Choices{{"album", "a-one", "velvet"}}));
  // An account with no rows reads as empty.
  EXPECT_EQ(read(std::string(64, 'c')), Choices{});

  // Removing one account's choice leaves the other's alone.
  ASSERT_TRUE(set({"album", "a-one", "inherit"}));
  EXPECT_EQ(read(kOtherUser), (Choices{{"album", "a-one", "velvet"}}));

  // Reopening the library reads the same rows back from personal.db on disk.
  open();
  EXPECT_EQ(read(), mine);
  EXPECT_EQ(read(kOtherUser), (Choices{{"album", "a-one", "velvet"}}));
}

TEST_F(AppearanceStore, RefusedChoicesStoreNothing) {
  ASSERT_TRUE(set({"album", "a-one", "velvet"}));
  // A bad theme, an unknown album, even when removing with inherit, and an unknown kind are each
  // refused.
  for (AppearanceChoice c :
       {AppearanceChoice{"album", "a-one", "dark"}, AppearanceChoice{"album", "a-none", "signal"},
        AppearanceChoice{"album", "a-none", "inherit"},
        AppearanceChoice{"artist", "a-one", "signal"}})
    EXPECT_FALSE(set(c)) << c.Kind << " " << c.Target << " " << c.Theme;
  EXPECT_EQ(set({"album", "a-one", "Signal"}).error().text, "invalid theme");
  EXPECT_EQ(set({"album", "a-none", "signal"}).error().text, "unknown collection");
  EXPECT_EQ(set({"album", "a-none", "signal"}).error().kind, ErrorKind::invalid);
  // Only the choice saved first remains.
  EXPECT_EQ(read(), (Choices{{"album", "a-one", "velvet"}}));
}

TEST_F(AppearanceStore, ChoicesOutliveTheirCollection) {
  ASSERT_TRUE(set({"album", "a-one", "velvet"}));
  ASSERT_TRUE(set({"folder", "Rock", "base"}));
  // A rescan after renames: the old album and folder are gone.
  lib_->publish(std::make_shared<Snapshot>());
  // Reading does not filter by the current snapshot, so both rows remain.
  EXPECT_EQ(read(), (Choices{{"album", "a-one", "velvet"}, {"folder", "Rock", "base"}}));
  // They can't be changed any more, but stay listed.
  EXPECT_EQ(set({"album", "a-one", "inherit"}).error().text, "unknown collection");
  EXPECT_EQ(read().size(), 2u);
}

TEST_F(AppearanceStore, TargetsAreDataNotStatements) {
  // The odd id is added to the catalog so the check passes and the text reaches the database as a
  // target.
  auto snap = catalog();
  const std::string odd = "x' OR '1'='1\"; DROP TABLE appearance; --";
  Album a;
  a.ID = odd;
  snap->Albums.edit().push_back(a);
  lib_->publish(snap);
  ASSERT_TRUE(set({"album", odd, "velvet"}));
  ASSERT_TRUE(set({"album", "a-one", "base"}, kOtherUser));
  EXPECT_EQ(read(), (Choices{{"album", odd, "velvet"}}));
  // The same text passed as an account id finds nothing.
  EXPECT_EQ(read(odd), Choices{});
  ASSERT_TRUE(set({"album", odd, "inherit"}));
  EXPECT_EQ(read(), Choices{});
  // Removing the odd target leaves the other account's row in place.
  EXPECT_EQ(read(kOtherUser).size(), 1u);
}

TEST_F(AppearanceStore, EndedContextOrClosedDatabaseIsAnError) {
  auto ended = Context::withCancel(Context::background());
  ended.cancel();
  // A cancelled context refuses the save with kind cancelled, and nothing is stored.
  auto stopped = SetAppearance(*lib_, ended, kUser, {"album", "a-one", "velvet"});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, ErrorKind::cancelled);
  EXPECT_FALSE(Appearances(*lib_, ended, kUser));
  EXPECT_EQ(read(), Choices{});

  // A write the database refuses is not of kind invalid: callers tell it
  // apart from a refused choice.
  {
    // The personal database's lock is held only inside this block and is released before set runs.
    auto lock = lib_->Personal().lock();
    // query_only makes the connection refuse writes, which the next save must report as kind
    // permission.
    ASSERT_TRUE(lib_->Personal().exec("PRAGMA query_only=1"));
  }
  auto readOnly = set({"album", "a-one", "velvet"});
  ASSERT_FALSE(readOnly);
  EXPECT_EQ(readOnly.error().kind, ErrorKind::permission) << readOnly.error();

  // After Close, reads fail and a save reports kind io.
  lib_->Close();
  EXPECT_FALSE(Appearances(*lib_, Context::background(), kUser));
  auto closed = set({"album", "a-one", "velvet"});
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, ErrorKind::io);
}

}  // namespace
}  // namespace zz::library
