#pragma once
// Helpers shared by the web API and the Subsonic API: numeric parameters
// with a default and a cap, list slicing, and the playlist map.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "library/model.h"
#include "server/query.h"
#include "util/json_writer.h"

namespace zz::service {

// Bounds of the paging parameters.
inline constexpr std::int64_t kMaxOffset = 10000000;
inline constexpr std::int64_t kMaxPageSize = 500;

// The first value of `key` as a base-10 integer (optional sign, digits, in
// the 64-bit range), capped at `max`. Missing, empty, malformed and negative
// values give `def`.
std::int64_t num(const http::FormValues& form, std::string_view key, std::int64_t def,
                 std::int64_t max);

// Items from position `offset` up to but not including `offset` + `size`,
// cut at the end of the list; empty when `offset` is at or past the end.
// Negative values count as 0.
template <class T>
std::span<const T> page(std::span<const T> items, std::int64_t offset, std::int64_t size) {
  const auto n = items.size();
  const auto from = static_cast<std::size_t>(std::max<std::int64_t>(offset, 0));
  if (from >= n) return {};
  const auto count = std::min(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)), n - from);
  return items.subspan(from, count);
}

template <class T>
std::span<const T> page(const std::vector<T>& items, std::int64_t offset, std::int64_t size) {
  return page(std::span<const T>(items), offset, size);
}

// The playlist map of `p`, a playlist of the generation `s`: an object with
// its keys in ascending order, "readError" and "coverArt" always present,
// "public" false, and with `entries` the "entry" list of the songs its
// SongIDs name in `s` (in list order, repetitions kept, unknown ones skipped).
void playlistResponse(json::Writer& w, const library::Snapshot& s, const library::Playlist& p,
                      bool entries);

}  // namespace zz::service
