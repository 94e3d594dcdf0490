// The stored catalog document. Whatever it decodes to, written out again by
// the catalog writer, decodes to the same records; and the document decodes
// alike whole and cut into pieces.
#include <fuzzer/FuzzedDataProvider.h>

#include "check.h"
#include "library/catalog/catalog_json.h"
#include "library/catalog/catalog_read.h"

namespace {

using namespace zz::library;

// Field-by-field equality of two songs; a field left out here goes unchecked by the round trip
// below.
bool sameSong(const Song& a, const Song& b) {
  return a.OriginalYear == b.OriginalYear && a.MetadataVersion == b.MetadataVersion &&
         a.Codec == b.Codec && a.StreamFormat == b.StreamFormat && a.ID == b.ID &&
         a.Path == b.Path && a.Title == b.Title && a.Artist == b.Artist && a.Album == b.Album &&
         a.Genre == b.Genre && a.AlbumID == b.AlbumID && a.CoverArt == b.CoverArt &&
         a.Year == b.Year && a.Track == b.Track && a.Disc == b.Disc && a.Duration == b.Duration &&
         a.Suffix == b.Suffix && a.ContentType == b.ContentType && a.BitDepth == b.BitDepth &&
         a.SampleRate == b.SampleRate && a.BitRate == b.BitRate && a.Size == b.Size &&
         a.Modified == b.Modified && a.CoverPath == b.CoverPath &&
         a.EmbeddedCover == b.EmbeddedCover;
}

// Compares the albums' songs by content, through their pointers, and in order.
bool sameAlbum(const Album& a, const Album& b) {
  if (a.Songs.size() != b.Songs.size()) return false;
  for (std::size_t i = 0; i < a.Songs.size(); ++i)
    if (!sameSong(*a.Songs[i], *b.Songs[i])) return false;
  return a.ID == b.ID && a.Name == b.Name && a.Artist == b.Artist && a.Year == b.Year &&
         a.Genre == b.Genre && a.CoverArt == b.CoverArt && a.SongCount == b.SongCount &&
         a.Modified == b.Modified;
}

bool sameFolder(const Folder& a, const Folder& b) {
  return a.ID == b.ID && a.Path == b.Path && a.Name == b.Name && a.Parent == b.Parent;
}

bool samePlaylist(const Playlist& a, const Playlist& b) {
  return a.ID == b.ID && a.Name == b.Name && a.Path == b.Path && a.SongIDs == b.SongIDs &&
         a.SongCount == b.SongCount && a.Duration == b.Duration &&
         a.MissingCount == b.MissingCount && a.CoverArt == b.CoverArt && a.Error == b.Error &&
         a.Created == b.Created && a.Changed == b.Changed;
}

// Sensitive to order: the same items in another order count as different.
template <class T, class F>
bool sameList(const std::vector<T>& a, const std::vector<T>& b, F same) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same(a[i], b[i])) return false;
  return true;
}

bool sameSnapshot(const Snapshot& a, const Snapshot& b) {
  // A missing playlist list and an empty one count as different.
  if (a.Playlists.has_value() != b.Playlists.has_value()) return false;
  if (a.Playlists && !sameList(*a.Playlists, *b.Playlists, samePlaylist)) return false;
  return sameList(a.Songs, b.Songs, [](auto& x, auto& y) { return sameSong(*x, *y); }) &&
         sameList(a.Folders, b.Folders, sameFolder) &&
         sameList(a.Albums.get(), b.Albums.get(), sameAlbum) && a.ScannedAt == b.ScannedAt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // The first bytes give the two cut points; the rest of the input is the document.
  std::size_t cut1 = in.ConsumeIntegral<std::uint16_t>();
  std::size_t cut2 = in.ConsumeIntegral<std::uint16_t>();
  std::string body = in.ConsumeRemainingBytesAsString();

  Snapshot first;
  bool ok = readCatalog(body, first).has_value();

  // The same text in three pieces decodes alike.
  Snapshot pieces;
  // Clamped so that cut1 + cut2 never exceeds the body; e.g. for a 10-byte body with cut1 300,
  // cut1 becomes 10 and cut2 0, leaving the last two pieces empty.
  cut1 = std::min(cut1, body.size());
  cut2 = std::min(cut2, body.size() - cut1);
  CatalogDecoder decoder(pieces);
  std::string_view text(body);
  // Stops at the first piece that fails, so only acceptance as a whole is compared, not the error.
  bool piecesOk = decoder.write(text.substr(0, cut1)) && decoder.write(text.substr(cut1, cut2)) &&
                  decoder.write(text.substr(cut1 + cut2)) && decoder.finish();
  // Split and whole decoding must agree on whether the document is accepted.
  FUZZ_CHECK(piecesOk == ok);
  if (!ok) return 0;
  FUZZ_CHECK(sameSnapshot(first, pieces));

  std::string written = catalogJSON(first);
  Snapshot second;
  auto again = readCatalog(written, second);
  // Prints the refused document before the check aborts, so the crash report shows what the writer
  // produced.
  if (!again) {
    std::fprintf(stderr, "written catalog refused: %s\n%s\n", again.error().text.c_str(),
                 written.c_str());
  }
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(sameSnapshot(first, second));
  // Writing is stable: a second write of the decoded catalog reproduces the first byte for byte.
  FUZZ_CHECK(catalogJSON(second) == written);
  return 0;
}
