#pragma once
// The album lists of one catalog generation in the orders that clients ask
// for, sorted once when the generation is published rather than per request.
#include <cstdint>
#include <vector>

#include "library/catalog/model.h"

namespace zz::library {

// Positions in Snapshot::Albums (which is by lower-cased name, then ID).
// Every sort is stable, so equal keys keep the Albums order.
struct AlbumOrders {
  explicit AlbumOrders(const Snapshot& s);

  std::vector<std::uint32_t> byArtist;          // by lower-cased Artist
  std::vector<std::uint32_t> newest;            // by Modified, newest first
  std::vector<std::uint32_t> byYear;            // by Year, earliest first
  std::vector<std::uint32_t> byYearDescending;  // by Year, latest first
};

}  // namespace zz::library
