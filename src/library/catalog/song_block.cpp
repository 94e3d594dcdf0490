/*
 * Keeps song records in chunks that never move. compactSongs copies each record nothing else holds
 * into one new block, then seals the block's arena.
 */
#include "library/catalog/song_block.h"

#include "library/catalog/record_fields.h"

namespace zz::library {
namespace {

constexpr std::size_t kChunkSongs = 1024;

}  // namespace

Song& SongBlock::add() {
  // Each time size_ reaches 1024, 2048 and so on, the chunks are full and a new one is added;
  // earlier chunks stay where they are.
  if (size_ == chunks_.size() * kChunkSongs)
    chunks_.push_back(std::make_unique<Song[]>(kChunkSongs));
  Song& song = chunks_.back()[size_ % kChunkSongs];
  ++size_;
  return song;
}

Song& SongBlock::copy(const Song& from) {
  Song& to = add();
  forEachField<Song>([&](const auto& f) {
    if constexpr (std::is_same_v<typename std::remove_cvref_t<decltype(f)>::Type, Text>)
      to.*f.member = texts_.intern(from.*f.member);
    else
      to.*f.member = from.*f.member;
  });
  return to;
}

void compactSongs(std::vector<SongPtr>& songs) {
  std::shared_ptr<SongBlock> block;
  for (auto& song : songs) {
    // A use count of one means no other pointer shares this record or its block.
    if (!song || song.use_count() != 1) continue;
    if (!block) block = std::make_shared<SongBlock>();
    song = shareSong(block, block->copy(*song));
  }
  if (block) block->texts().seal();
}

}  // namespace zz::library
