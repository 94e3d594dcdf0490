/*
 * Maps identifiers to songs with a power-of-two, open-addressed table of 64-bit slots over a
 * vector of songs. Copies of a SongsByID share one Data until a change. Each change goes through
 * own(), which copies Data if another copy still holds it. Lookups compare the stored hash half
 * before reading any song's ID.
 */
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
  // For 20 songs: 16 < 40, then 32 < 40, so 64 slots. A power of two lets & mask stand in for the
  // modulo.
  std::size_t n = 16;
  while (n < songs * 2) n *= 2;
  return n;
}

}  // namespace

SongsByID::Data& SongsByID::own() {
  // Copying a shared Data keeps a change from showing in the other SongsByID.
  if (!data_)
    data_ = std::make_shared<Data>();
  else if (data_.use_count() > 1)
    data_ = std::make_shared<Data>(*data_);
  return *data_;
}

namespace {

std::uint64_t slotOf(std::size_t hash, std::uint32_t position) {
  // Keeps the hash's upper 32 bits and puts position + 1 in the lower bits, so position 0 becomes
  // 1 and 0 still marks an empty slot.
  return (static_cast<std::uint64_t>(hash) & 0xFFFFFFFF00000000u) | (position + 1u);
}

bool sameHash(std::uint64_t slot, std::size_t hash) {
  return (slot ^ static_cast<std::uint64_t>(hash)) >> 32 == 0;
}

std::uint32_t positionOf(std::uint64_t slot) {
  return static_cast<std::uint32_t>(slot) - 1u;
}

}  // namespace

void SongsByID::place(Data& d, std::uint32_t position) {
  const std::size_t mask = d.slots.size() - 1;
  const std::size_t hash = hashOf(d.songs[position]->ID);
  std::size_t i = hash & mask;
  while (d.slots[i] != 0) i = (i + 1) & mask;
  d.slots[i] = slotOf(hash, position);
}

void SongsByID::reserve(std::size_t songs) {
  Data& d = own();
  d.songs.reserve(songs);
  if (d.slots.size() >= slotsFor(songs)) return;
  d.slots.assign(slotsFor(songs), 0);
  // Every song is placed again in the larger table; positions in songs stay the same.
  for (std::uint32_t p = 0; p < d.songs.size(); ++p) place(d, p);
}

void SongsByID::insert(SongPtr song) {
  Data& d = own();
  if (d.slots.size() < slotsFor(d.songs.size() + 1)) reserve(d.songs.size() + 1);
  const std::size_t mask = d.slots.size() - 1;
  const std::size_t hash = hashOf(song->ID);
  std::size_t i = hash & mask;
  // Probes linearly to an empty slot. An equal ID replaces the held song at its position, so
  // size() is unchanged.
  for (; d.slots[i] != 0; i = (i + 1) & mask) {
    if (!sameHash(d.slots[i], hash)) continue;
    SongPtr& held = d.songs[positionOf(d.slots[i])];
    if (held->ID == song->ID) {
      held = std::move(song);
      return;
    }
  }
  d.songs.push_back(std::move(song));
  d.slots[i] = slotOf(hash, static_cast<std::uint32_t>(d.songs.size() - 1));
}

SongPtr SongsByID::find(std::string_view id) const {
  if (!data_ || data_->slots.empty()) return nullptr;
  const Data& d = *data_;
  const std::size_t mask = d.slots.size() - 1;
  const std::size_t hash = hashOf(id);
  for (std::size_t i = hash & mask; d.slots[i] != 0; i = (i + 1) & mask) {
    if (!sameHash(d.slots[i], hash)) continue;
    const SongPtr& held = d.songs[positionOf(d.slots[i])];
    if (held->ID == id) return held;
  }
  return nullptr;
}

}  // namespace zz::library
