#pragma once
// A generation's songs by identifier: the songs once, and a table of their
// positions, rather than a node with a copy of the identifier per song.
// Copies share the table until one of them is changed, so a generation that
// keeps every song of the previous one keeps its table too.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace zz::library {

struct Song;
using SongPtr = std::shared_ptr<const Song>;

class SongsByID {
 public:
  void reserve(std::size_t songs);
  // Adds `song` (not null) under its ID, in place of one with the same ID.
  void insert(SongPtr song);
  // The song with identifier `id`; null when there is none.
  SongPtr find(std::string_view id) const;
  std::size_t size() const { return data_ ? data_->songs.size() : 0; }
  bool empty() const { return size() == 0; }

  // True when both share one table (for the test that a pass over an
  // unchanged tree copies nothing).
  bool sameAs(const SongsByID& other) const { return data_ == other.data_; }

 private:
  struct Data {
    std::vector<SongPtr> songs;
    // Open addressing: the upper half of the identifier's hash and the
    // position in songs plus one; 0 is an empty slot. The hash spares
    // reading the songs of other identifiers.
    std::vector<std::uint64_t> slots;
  };
  Data& own();
  static void place(Data& d, std::uint32_t position);
  std::shared_ptr<Data> data_;
};

}  // namespace zz::library
