#pragma once
// The song record the scanner keeps for one audio file: when the previous
// record still describes the file, and how a new one is made from a probe.
#include <string_view>

#include "lib/fs/root.h"
#include "library/catalog/model.h"

namespace zz::library {

// Artist of a song without an artist tag.
inline constexpr std::string_view kUnknownArtist = "Неизвестный исполнитель";

// True when `previous` can be kept for the file now described by `info`:
// same size and modification time, made by the current probing rules, and
// not an MP4 record from before codecs were recorded.
bool unchanged(const Song& previous, const fs::FileInfo& info);

// A new record for the file at `path` from its probe result. Cover fields
// are left to setCover.
Song songFromProbe(std::string_view path, const Metadata& md, const fs::FileInfo& info);

// Sets CoverPath and CoverArt for a folder whose cover file is `coverPath`
// ("" when it has none).
void setCover(Song& song, std::string_view coverPath);
// True when setCover would leave `song` as it is.
bool coverCurrent(const Song& song, std::string_view coverPath);

}  // namespace zz::library
