#include "library/catalog/songs_by_id.h"

#include <functional>

#include "library/catalog/model.h"

namespace zz::library {
namespace {

std::size_t hashOf(std::string_view id) {
  return std::hash<std::string_view>{}(id);
}

// Slots for `songs` at most half full.
std::size_t slotsFor(std::size_t songs) {
  std::size_t n = 16;
  while (n < songs * 2) n *= 2;
  return n;
}

}  // namespace

SongsByID::Data& SongsByID::own() {
  if (!data_)
    data_ = std::make_shared<Data>();
  else if (data_.use_count() > 1)
    data_ = std::make_shared<Data>(*data_);
  return *data_;
}

void SongsByID::place(Data& d, std::uint32_t position) {
  const std::size_t mask = d.slots.size() - 1;
  std::size_t i = hashOf(d.songs[position]->ID) & mask;
  while (d.slots[i] != 0) i = (i + 1) & mask;
  d.slots[i] = position + 1;
}

void SongsByID::reserve(std::size_t songs) {
  Data& d = own();
  d.songs.reserve(songs);
  if (d.slots.size() >= slotsFor(songs)) return;
  d.slots.assign(slotsFor(songs), 0);
  for (std::uint32_t p = 0; p < d.songs.size(); ++p) place(d, p);
}

void SongsByID::insert(SongPtr song) {
  Data& d = own();
  if (d.slots.size() < slotsFor(d.songs.size() + 1)) reserve(d.songs.size() + 1);
  const std::size_t mask = d.slots.size() - 1;
  for (std::size_t i = hashOf(song->ID) & mask; d.slots[i] != 0; i = (i + 1) & mask) {
    SongPtr& held = d.songs[d.slots[i] - 1];
    if (held->ID == song->ID) {
      held = std::move(song);
      return;
    }
  }
  d.songs.push_back(std::move(song));
  place(d, static_cast<std::uint32_t>(d.songs.size() - 1));
}

SongPtr SongsByID::find(std::string_view id) const {
  if (!data_ || data_->slots.empty()) return nullptr;
  const Data& d = *data_;
  const std::size_t mask = d.slots.size() - 1;
  for (std::size_t i = hashOf(id) & mask; d.slots[i] != 0; i = (i + 1) & mask) {
    const SongPtr& held = d.songs[d.slots[i] - 1];
    if (held->ID == id) return held;
  }
  return nullptr;
}

}  // namespace zz::library
