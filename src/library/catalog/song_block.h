#pragma once
// The songs of a generation made together (loaded at start-up, or the new
// records of a pass) in one block: records in chunks that never move, their
// texts in one arena with each repeated text once. Each song is handed out
// as a SongPtr that shares ownership of the whole block, so a later
// generation that keeps a song keeps it where it is, copying nothing.
#include <cstddef>
#include <memory>
#include <vector>

#include "library/catalog/model.h"
#include "library/catalog/text.h"

namespace zz::library {

class SongBlock {
 public:
  SongBlock() = default;
  SongBlock(const SongBlock&) = delete;
  SongBlock& operator=(const SongBlock&) = delete;

  TextArena& texts() { return texts_; }
  std::size_t size() const { return size_; }

  // A new empty record; it stays where it is for the block's life.
  Song& add();
  // A copy of `song` whose texts are the arena's.
  Song& copy(const Song& song);

 private:
  std::vector<std::unique_ptr<Song[]>> chunks_;
  std::size_t size_ = 0;
  TextArena texts_;
};

// `song`, a record of `block`, as a pointer sharing the block.
inline SongPtr shareSong(const std::shared_ptr<SongBlock>& block, const Song& song) {
  return SongPtr(block, &song);
}

// Moves the records of `songs` that nothing else holds (made by this pass,
// each on its own) into one new block, replacing their pointers; records
// shared with another generation stay where they are.
void compactSongs(std::vector<SongPtr>& songs);

}  // namespace zz::library
