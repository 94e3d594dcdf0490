#pragma once
// The Cast queue without I/O: reading a queue request, the grant it makes,
// and the ready queue items whose addresses carry the grant's ticket.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "library/catalog/model.h"
#include "util/json_writer.h"
#include "util/result.h"
#include "util/time.h"
#include "webapi/cast_grants.h"

namespace zz::webapi {

inline constexpr std::size_t kCastBodyLimit = 100000;
inline constexpr std::size_t kCastQueueMax = 1000;
inline constexpr std::size_t kTicketBytes = 32;

inline constexpr std::string_view kCastQueueSize = "Queue must contain 1–1000 tracks";
inline constexpr std::string_view kCastUnknownTrack = "Unknown track";
inline constexpr std::string_view kCastGrantFailed = "Cannot create grant";
inline constexpr std::string_view kCastTooMany = "Too many active Cast queues";
inline constexpr std::string_view kCastGrantInvalid = "Media grant expired or invalid";

// The `ids` of a queue request body (its first JSON value; other members are
// ignored, a null entry reads as ""). An error when the body does not decode,
// `ids` is not a list of texts, or holds 0 or more than kCastQueueMax.
Result<std::vector<std::string>> castQueueIDs(std::string_view body);

// The songs `ids` name in `snapshot` (which may be null), in order, duplicates
// included; an error when one names no song.
Result<std::vector<library::SongPtr>> castQueueSongs(const library::Snapshot* snapshot,
                                                     const std::vector<std::string>& ids);

// A grant of `session` until `expires` for `songs` and their pictures.
MediaGrant castGrant(std::string session, Time expires, const std::vector<library::SongPtr>& songs);

// `s` escaped as a URL query component: bytes other than letters, digits and
// "-_.~" as %XX, a blank as "+".
std::string queryEscape(std::string_view s);

// The media address of a song's audio, and of a picture, under `ticket`.
std::string castAudioAddress(std::string_view ticket, const library::Song& song);
std::string castCoverAddress(std::string_view ticket, std::string_view coverArt);

// One Cast queue item for `song`; object keys in ascending byte order, the
// song itself in its catalog form.
void writeCastItem(json::Writer& w, const library::Song& song, std::string_view ticket);

// The queue answer: `expiresAt` (local zone, fraction as needed) and one item
// per song in order.
std::string castQueueAnswer(const std::vector<library::SongPtr>& songs, std::string_view ticket,
                            Time expires);

}  // namespace zz::webapi
