// What a catalog costs in memory, counted by the allocator: a generation of
// 100,000 songs as it is loaded (records, texts, song table, albums, folders,
// indexes) stays under a budget per song, and a pass over an unchanged tree
// keeps the previous generation's records instead of making a second set.
//
// This file replaces operator new and delete for the whole test program with
// ones that count the bytes held, which the other tests do not notice.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "library/catalog/build.h"
#include "library/catalog/catalog_json.h"
#include "library/catalog/catalog_read.h"
#include "library/catalog/id.h"
#include "library/index/indexes.h"
#include "library/scan/scanner.h"
#include "support/temp_dir.h"

namespace {

std::atomic<std::int64_t> gHeld{0};

void* counted(void* p) {
  if (!p) throw std::bad_alloc();
  gHeld.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  return p;
}

void release(void* p) noexcept {
  if (!p) return;
  gHeld.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

void* aligned(std::size_t n, std::align_val_t a) {
  const auto align = static_cast<std::size_t>(a);
  return counted(std::aligned_alloc(align, (n + align - 1) / align * align));
}

}  // namespace

void* operator new(std::size_t n) {
  return counted(std::malloc(n ? n : 1));
}
void* operator new[](std::size_t n) {
  return counted(std::malloc(n ? n : 1));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted(std::malloc(n ? n : 1));
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept {
  return operator new(n, t);
}
void* operator new(std::size_t n, std::align_val_t a) {
  return aligned(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return aligned(n, a);
}
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  release(p);
}

namespace zz::library {
namespace {

namespace stdfs = std::filesystem;

std::int64_t held() {
  return gHeld.load(std::memory_order_relaxed);
}

// A collection shaped like a real one: 800 artists with 10 albums of 12 or
// 13 songs each, every title its own, Cyrillic and Latin names, paths
// "Artist/Album (Year)/NN Title.flac", a cover file in every album folder.
std::shared_ptr<Snapshot> collection(int songs) {
  auto snap = std::make_shared<Snapshot>();
  snap->Playlists.emplace();
  snap->Folders.push_back(Folder{ID("d", "."), ".", ".", ""});
  const char* words[] = {"Звезда", "Summer", "Группа", "Night", "Кино", "River", "Солнце", "Blue"};
  const int albums = songs / 12 + 1;
  for (int i = 0; i < songs; ++i) {
    const int album = i * albums / songs;
    const int artist = album / 10;
    const std::string artistName = std::string(words[artist % 8]) + " " + std::to_string(artist);
    const std::string albumName =
        std::string(words[(album + 3) % 8]) + " " + words[album % 5] + " " + std::to_string(album);
    const std::string folder =
        artistName + "/" + albumName + " (" + std::to_string(1960 + album % 60) + ")";
    const std::string title =
        std::string(words[(i * 7) % 8]) + " " + words[i % 3] + " " + std::to_string(i);
    auto s = std::make_shared<Song>();
    s->Path = folder + "/" + std::to_string(i % 12 + 1) + " " + title + ".flac";
    s->ID = ID("s", s->Path);
    s->Title = title;
    s->Artist = artistName;
    s->Album = albumName;
    s->Genre = words[album % 4];
    s->AlbumID = ID("a", folder + "/" + albumName);
    s->CoverPath = folder + "/cover.jpg";
    s->CoverArt = s->ID;
    s->Suffix = "flac";
    s->ContentType = "audio/flac";
    s->Codec = "flac";
    s->MetadataVersion = kMetadataVersion;
    s->Year = 1960 + album % 60;
    s->Track = i % 12 + 1;
    s->Duration = 180 + i % 120;
    s->BitDepth = 16;
    s->SampleRate = 44100;
    s->BitRate = 900 + i % 100;
    s->Size = 20'000'000 + i;
    s->Modified = 1'700'000'000'000'000'000 + i;
    snap->Songs.push_back(std::move(s));
    if (i == 0 || (i - 1) * albums / songs != album) {
      snap->Folders.push_back(Folder{ID("d", artistName), artistName, artistName, "."});
      snap->Folders.push_back(Folder{ID("d", folder), folder, albumName, artistName});
    }
  }
  build(*snap);
  return snap;
}

// A digest of the stored document of `s`, written in pieces: comparing two
// documents of a hundred megabytes without holding either.
std::uint64_t documentDigest(const Snapshot& s) {
  std::uint64_t h = 14695981039346656037u;
  writeCatalog(s, [&](std::string_view piece) {
    for (unsigned char c : piece) h = (h ^ c) * 1099511628211u;
    return true;
  });
  return h;
}

// The bytes per song that a loaded generation of this collection holds.
// It holds about 830: the record 200, its texts about 150 (identifier, path
// and title; the rest is shared), the search texts about 190, the song
// table 37, the lists of songs, albums and folders the rest. Song records
// of thirteen std::string members took about 900 bytes alone.
constexpr std::int64_t kBytesPerSong = 900;

TEST(CatalogMemory, HundredThousandSongsStayUnderTheBudget) {
  constexpr int kSongs = 100'000;
  auto source = collection(kSongs);

  // Decoded from the stored document as start-up does, the text handed over
  // in pieces as it is written.
  const std::int64_t before = held();
  auto loaded = std::make_shared<Snapshot>();
  {
    CatalogDecoder decoder(*loaded);
    ASSERT_TRUE(writeCatalog(
        *source, [&](std::string_view piece) { return static_cast<bool>(decoder.write(piece)); }));
    ASSERT_TRUE(decoder.finish());
  }
  build(*loaded);
  deriveIndexes(*loaded);
  const std::int64_t perSong = (held() - before) / kSongs;

  ASSERT_EQ(loaded->Songs.size(), static_cast<std::size_t>(kSongs));
  EXPECT_EQ(documentDigest(*loaded), documentDigest(*source));
  EXPECT_LE(perSong, kBytesPerSong) << "bytes per song";
  RecordProperty("bytesPerSong", static_cast<int>(perSong));
}

// A probe that answers from the file name, without reading the file.
Result<Metadata> fakeProbe(const Context&, int) {
  Metadata md;
  md.Codec = "flac";
  md.Artist = "Кино";
  md.Album = "Группа крови";
  md.Genre = "Рок";
  md.Duration = 200;
  md.SampleRate = 44100;
  return md;
}

TEST(CatalogMemory, UnchangedPassKeepsThePreviousRecords) {
  test::TempDir music("zz-memory");
  constexpr int kFolders = 20, kPerFolder = 25, kSongs = kFolders * kPerFolder;
  for (int f = 0; f < kFolders; ++f) {
    const std::string dir = music.at("Альбом " + std::to_string(f));
    stdfs::create_directories(dir);
    for (int i = 0; i < kPerFolder; ++i) {
      const std::string path = dir + "/" + std::to_string(i) + " Песня.flac";
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
  }
  auto root = fs::Root::open(music.path);
  ASSERT_TRUE(root);
  const Context ctx = Context::background();
  ScanProgress progress;
  auto first = scan(std::make_shared<const Snapshot>(), *root, fakeProbe, progress, ctx);
  ASSERT_TRUE(first) << first.error();
  const SnapshotPtr one = first->generation;
  ASSERT_EQ(one->Songs.size(), static_cast<std::size_t>(kSongs));
  // The pass's new records went into one block: they share one owner.
  for (const auto& s : one->Songs) {
    EXPECT_FALSE(s.owner_before(one->Songs[0]) || one->Songs[0].owner_before(s));
  }

  const std::int64_t before = held();
  auto second = scan(one, *root, fakeProbe, progress, ctx);
  ASSERT_TRUE(second) << second.error();
  const SnapshotPtr two = second->generation;
  const std::int64_t added = held() - before;

  // The very same records, albums, song table and indexes.
  ASSERT_EQ(two->Songs.size(), one->Songs.size());
  for (std::size_t i = 0; i < two->Songs.size(); ++i) EXPECT_EQ(two->Songs[i], one->Songs[i]);
  EXPECT_TRUE(two->Albums.sameAs(one->Albums));
  EXPECT_TRUE(two->ByID.sameAs(one->ByID));
  EXPECT_EQ(two->Index, one->Index);
  EXPECT_FALSE(second->documentChanged);
  // What the new generation holds of its own is its lists of pointers and
  // folders: a fraction of one record per song (a record alone is 200
  // bytes, its texts more).
  EXPECT_LT(added / kSongs, 64) << added << " bytes for " << kSongs << " songs";
}

}  // namespace
}  // namespace zz::library
