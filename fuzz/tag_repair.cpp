// Repair of Cyrillic tags mis-read as Latin-1: a second repair changes
// nothing, and valid UTF-8 stays valid.
#include "check.h"
#include "library/catalog/tag_repair.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string once = zz::library::repairCyrillic(text);
  std::string twice = zz::library::repairCyrillic(once);
  FUZZ_CHECK(twice == once);
  if (zz::utf8::valid(text)) FUZZ_CHECK(zz::utf8::valid(once));
  // Text that isn't valid UTF-8 is never touched.
  if (!zz::utf8::valid(text)) FUZZ_CHECK(once == text);

  zz::library::Song song;
  song.Path = "dir/file.mp3";
  song.Title = song.Artist = song.Genre = song.Album = std::string(text);
  song.AlbumID = "a-unchanged";
  zz::library::repairText(song);
  FUZZ_CHECK(song.Title == once && song.Album == once);
  FUZZ_CHECK((song.AlbumID == "a-unchanged") == (once == text));
  return 0;
}
