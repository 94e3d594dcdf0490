/*
 * Builds four orders over a snapshot's albums, each a permutation of the positions 0..n-1 that is
 * sorted by a different key.
 */
#include "library/index/album_orders.h"

#include <algorithm>
#include <numeric>
#include <string>

#include "util/utf8.h"

namespace zz::library {
namespace {

// For example, n = 3 gives {0, 1, 2}, the identity order that each sort starts from.
std::vector<std::uint32_t> positions(std::size_t n) {
  std::vector<std::uint32_t> out(n);
  std::iota(out.begin(), out.end(), std::uint32_t{0});
  return out;
}

}  // namespace

AlbumOrders::AlbumOrders(const Snapshot& s) {
  const auto& albums = s.Albums;
  std::vector<std::string> artists;
  artists.reserve(albums.size());
  // Artists are lower-cased once into a side vector indexed like Albums, so the comparator does no
  // case folding.
  for (const auto& a : albums) artists.push_back(utf8::toLower(a.Artist));

  byArtist = positions(albums.size());
  std::stable_sort(byArtist.begin(), byArtist.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return artists[a] < artists[b]; });
  newest = positions(albums.size());
  std::stable_sort(newest.begin(), newest.end(), [&](std::uint32_t a, std::uint32_t b) {
    // Greater-than puts the largest Modified value first.
    return albums[a].Modified > albums[b].Modified;
  });
  byYear = positions(albums.size());
  std::stable_sort(byYear.begin(), byYear.end(), [&](std::uint32_t a, std::uint32_t b) {
    return albums[a].Year < albums[b].Year;
  });
  byYearDescending = positions(albums.size());
  std::stable_sort(
      byYearDescending.begin(), byYearDescending.end(),
      [&](std::uint32_t a, std::uint32_t b) { return albums[a].Year > albums[b].Year; });
}

}  // namespace zz::library
