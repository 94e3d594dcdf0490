// The stored catalog in pieces: written piece by piece it is the text
// written whole, and decoded as it is read in pieces, wherever the text is
// cut (inside keys, escapes, multi-byte letters, numbers), the result is the
// one of decoding it whole.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "library/catalog/catalog_json.h"
#include "library/catalog/catalog_read.h"

namespace zz::library {
namespace {

Snapshot sample() {
  Snapshot snap;
  for (int i = 0; i < 3; ++i) {
    auto s = std::make_shared<Song>();
    s->ID = "s-" + std::to_string(i);
    s->Path = "Кино/Группа крови/0" + std::to_string(i) + " Песня \"№\\\n\u2028.flac";
    s->Title = "Звезда по имени <Солнце> & co";
    s->Artist = "Кино";
    s->AlbumID = "a-1";
    s->Year = 1988;
    s->Track = i + 1;
    s->Size = 9007199254740993;
    s->Modified = 1700000000123456789;
    s->EmbeddedCover = i % 2 == 0;
    snap.Songs.push_back(s);
  }
  Album a;
  a.ID = "a-1";
  a.Name = "Группа крови";
  a.SongCount = 3;
  a.Songs = snap.Songs;
  snap.Albums.edit() = {a};
  snap.Folders = {Folder{"d-1", ".", ".", ""}, Folder{"d-2", "Кино", "Кино", "."}};
  Playlist p;
  p.ID = "p-1";
  p.Name = "Лучшее";
  p.SongIDs = {"s-0", "s-2", "s-0"};
  p.Created = Time{1700000000, 5};
  snap.Playlists = std::vector<Playlist>{p};
  snap.ScannedAt = Time{1700000001, 120000000};
  return snap;
}

// The stored form of what was decoded; album songs are not kept, so they
// are compared through "songs".
std::string decoded(const Snapshot& s) {
  Snapshot copy = s;
  for (auto& a : copy.Albums.edit()) a.Songs.clear();
  return catalogJSON(copy);
}

TEST(CatalogPieces, EveryCutGivesTheWholeResult) {
  const std::string text = catalogJSON(sample());
  Snapshot whole;
  ASSERT_TRUE(readCatalog(text, whole));
  const std::string expected = decoded(whole);
  ASSERT_EQ(whole.Songs.size(), 3u);
  EXPECT_EQ(whole.Songs[1]->Path, sample().Songs[1]->Path);

  for (std::size_t size : {1u, 2u, 3u, 5u, 7u, 64u, 1000u}) {
    Snapshot snap;
    CatalogDecoder decoder(snap);
    for (std::size_t at = 0; at < text.size(); at += size)
      ASSERT_TRUE(decoder.write(std::string_view(text).substr(at, size))) << size;
    ASSERT_TRUE(decoder.finish()) << size;
    EXPECT_EQ(decoded(snap), expected) << size;
  }
}

TEST(CatalogPieces, WrittenInPiecesIsTheWholeText) {
  const Snapshot snap = sample();
  const std::string whole = catalogJSON(snap);
  // The largest record here is a song of about 400 bytes: pieces end at the
  // first record boundary past the piece size.
  for (std::size_t piece : {1u, 100u, 1000u, 1u << 20}) {
    std::string joined;
    std::size_t calls = 0;
    ASSERT_TRUE(writeCatalog(
        snap,
        [&](std::string_view p) {
          EXPECT_FALSE(p.empty());
          EXPECT_LT(p.size(), piece + 1024) << piece;
          joined += p;
          ++calls;
          return true;
        },
        piece));
    EXPECT_EQ(joined, whole) << piece;
    if (piece == 1) {
      EXPECT_GT(calls, 6u);  // 3 songs, 1 album, 2 folders
    }
  }

  // A sink that refuses stops the writing: nothing more is handed over.
  std::size_t calls = 0;
  EXPECT_FALSE(writeCatalog(
      snap,
      [&](std::string_view) {
        ++calls;
        return calls < 2;
      },
      1));
  EXPECT_EQ(calls, 2u);
}

TEST(CatalogPieces, RefusalsSurviveTheCuts) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"songs":[{"title":"a"}]}   )", true},
      {R"({"songs":[{"title":"a"}]} x)", false},               // text after the document
      {R"({"songs":[{"title":"a"}])", false},                  // cut short
      {R"({"songs":[{"title":"a","year":"19"}]})", false},     // wrong type
      {R"({"songs":[{"title":"a","ScannedAt":"x"}]})", true},  // unknown in a song
      {R"({"scannedAt":"2024-03-01T12:00:00.5+02:00"})", true},
      {R"({"scannedAt":"2024-03-01T12:00:00.5+02"})", false},  // not a time
      {"", false},
  };
  for (const auto& c : cases) {
    for (std::size_t size : {1u, 4u, 1000u}) {
      Snapshot snap;
      CatalogDecoder decoder(snap);
      bool ok = true;
      for (std::size_t at = 0; ok && at < c.text.size(); at += size)
        ok = static_cast<bool>(decoder.write(std::string_view(c.text).substr(at, size)));
      if (ok) ok = static_cast<bool>(decoder.finish());
      EXPECT_EQ(ok, c.ok) << c.text << " in pieces of " << size;
      // An error is final.
      if (!ok) {
        EXPECT_FALSE(decoder.write(" "));
      }
    }
  }
}

}  // namespace
}  // namespace zz::library
