#pragma once
// Decisions of the cover art operation that need no I/O: which song's
// picture a song, album, artist or folder identifier names, the image type
// of the bytes found, and how they are served.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "library/catalog/model.h"
#include "library/probe/probe.h"
#include "server/content.h"
#include "util/context.h"
#include "util/result.h"
#include "util/time.h"

namespace zz::service {

// Folder images larger than this are not served: a picture cut short would
// be answered as if it were whole.
inline constexpr std::size_t kFolderImageLimit = 20971520;

// Reads the embedded picture of an open audio file: library::ExtractCover,
// or a stand-in in tests.
using CoverExtractor = std::function<Result<std::string>(const Context& ctx, int fd)>;

// The song identifier that an artist ("artist-…") or folder ("1" for the
// music directory, else a "d-…" identifier of a music folder) identifier
// names through the first pictured song in catalog order; "" when none.
std::string coverFor(const library::Snapshot& snapshot, std::string_view id);

// The song whose picture `id` names: the song itself, an album's cover song,
// or what coverFor finds. Null when it names no song.
library::SongPtr resolveCoverSong(const library::Snapshot& snapshot, std::string_view id);

// "image/jpeg" or "image/png" when the leading bytes carry that signature,
// else "": no other type is served.
std::string_view sniffImageType(std::string_view bytes);

// The answer body for picture bytes: typed by their signature, last modified
// at the generation's scan time. Absent for an empty or unrecognised picture.
std::optional<http::Content> coverContent(std::string bytes, const Time& scannedAt);

}  // namespace zz::service
