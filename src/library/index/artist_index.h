#pragma once
// The artists of one catalog generation, made when it is published:
// getArtists, getArtist and search3 start from the list, and every song and
// album view carries its artist's identifier.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "library/catalog/model.h"
#include "library/index/search_index.h"

namespace zz::library {

struct Artist {
  std::string ID;  // kind "artist" over the name as tagged
  std::string Name;
  std::string CoverArt;  // of the first album or song that has one
  std::int64_t AlbumCount = 0;
};

class ArtistIndex {
 public:
  // Every album artist and song artist of the albums of `s`.
  explicit ArtistIndex(const Snapshot& s);

  // By lower-cased name, then by name.
  const std::vector<Artist>& artists() const { return artists_; }
  // The lower-cased names, in the same order.
  const TextColumn& names() const { return names_; }
  // The artist named exactly `name`; nullptr when no album or song of the
  // generation names it.
  const Artist* find(std::string_view name) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::vector<Artist> artists_;
  TextColumn names_;
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> byName_;
};

}  // namespace zz::library
