#pragma once
// The songs and playlists of one catalog generation grouped by the folder
// their file lies in, so that a folder level does not scan every song, with
// each such folder's identifier.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "library/catalog/model.h"

namespace zz::library {

class FolderIndex {
 public:
  struct Members {
    std::string id;                        // ID("d", folder)
    std::vector<std::uint32_t> songs;      // positions in Songs, ascending
    std::vector<std::uint32_t> playlists;  // positions in Playlists, ascending
  };

  explicit FolderIndex(const Snapshot& s);

  // What lies directly in `folder` ("." for the music directory); nullptr
  // when nothing does.
  const Members* find(std::string_view folder) const;
  // The identifier of `folder` when a song or playlist lies directly in it;
  // "" otherwise.
  std::string_view idOf(std::string_view folder) const;
  // The cover of the first song, in path order, anywhere below `folder`
  // that has one; empty when none has.
  std::string_view firstCoverBelow(std::string_view folder) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Members, Hash, std::equal_to<>> byFolder_;
  // Views into the generation's songs, which outlive the index.
  std::unordered_map<std::string_view, std::string_view> firstCover_;
};

}  // namespace zz::library
