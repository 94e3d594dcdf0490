// M3U/M3U8 playlist text from the music folder, resolved against a few songs.
#include <fuzzer/FuzzedDataProvider.h>

#include <set>

#include "check.h"
#include "library/playlist/playlist.h"

namespace {

const zz::library::SongsByPath& songs() {
  // The table is built on the first call and kept for the life of the process, so every run
  // resolves against the same songs.
  static const auto* table = [] {
    auto* t = new zz::library::SongsByPath;
    for (const char* path : {"a.flac", "dir/b.mp3", "dir/sub/c.m4a", "д е/ф.flac", "x:y.ogg"}) {
      auto song = std::make_shared<zz::library::Song>();
      song->Path = path;
      // Each ID is "s-" plus its path, for example "s-dir/b.mp3", so distinct paths give distinct
      // IDs.
      song->ID = std::string("s-") + path;
      (*t)[path] = song;
    }
    return t;
  }();
  return *table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::string name = in.ConsumeRandomLengthString(40);
  std::string text = in.ConsumeRemainingBytesAsString();
  auto parsed = zz::library::parsePlaylist(name, text, songs());
  FUZZ_CHECK(parsed.missing >= 0);
  // On an error, nothing may be resolved or counted as missing.
  if (!parsed.err.empty()) {
    FUZZ_CHECK(parsed.ids.empty() && parsed.missing == 0);
    return 0;
  }
  std::set<std::string> known;
  for (const auto& [path, song] : songs()) known.insert(song->ID.str());
  for (const auto& id : parsed.ids) FUZZ_CHECK(known.contains(id));
  // Each entry is one line.
  std::size_t lines = 1;
  // The count is newlines plus one: "a\nb" gives 2, and a trailing newline adds one empty line, so
  // the bound is loose.
  for (char c : text) lines += c == '\n';
  // Each line yields at most one entry, either a resolved ID or a missing one.
  FUZZ_CHECK(parsed.ids.size() + static_cast<std::size_t>(parsed.missing) <= lines);
  return 0;
}
