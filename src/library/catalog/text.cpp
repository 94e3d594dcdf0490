/*
 * Stores texts in 256 KiB chunks as a 32-bit length followed by the bytes. Interning goes through
 * an open-addressed table of block pointers that is kept at most half full and is dropped by
 * seal().
 */
#include "library/catalog/text.h"

#include <algorithm>
#include <functional>

namespace zz::library {
namespace {

// Large enough that a hundred thousand songs' texts take a few hundred
// chunks, small enough that a small catalog wastes little.
constexpr std::size_t kChunk = 256 * 1024;

std::string_view textAt(const char* block) {
  std::uint32_t n;
  std::memcpy(&n, block, sizeof n);
  return {block + sizeof n, n};
}

}  // namespace

const char* TextArena::store(std::string_view s) {
  // Blocks start at even addresses (see Text::kOwned).
  const std::size_t need = (sizeof(std::uint32_t) + s.size() + 1) & ~std::size_t{1};
  if (need > left_) {
    // A text larger than a chunk gets a chunk of its own size; the rest of the previous chunk goes
    // unused.
    const std::size_t size = std::max(kChunk, need);
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    free_ = chunks_.back().get();
    left_ = size;
  }
  char* block = free_;
  const auto n = static_cast<std::uint32_t>(s.size());
  std::memcpy(block, &n, sizeof n);
  std::memcpy(block + sizeof n, s.data(), s.size());
  free_ += need;
  left_ -= need;
  return block;
}

void TextArena::grow() {
  std::vector<const char*> old = std::move(slots_);
  slots_.assign(old.empty() ? 1024 : old.size() * 2, nullptr);
  const std::size_t mask = slots_.size() - 1;
  for (const char* block : old) {
    if (!block) continue;
    std::size_t i = std::hash<std::string_view>{}(textAt(block)) & mask;
    while (slots_[i]) i = (i + 1) & mask;
    slots_[i] = block;
  }
}

Text TextArena::intern(std::string_view s) {
  if (s.empty()) return {};
  // This also builds the first 1024-slot table, on first use or after seal(). With 1024 slots,
  // adding the 513th text doubles the table.
  if ((used_ + 1) * 2 > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = std::hash<std::string_view>{}(s)&mask;
  for (; slots_[i]; i = (i + 1) & mask)
    if (textAt(slots_[i]) == s) return Text::borrowed(slots_[i]);
  slots_[i] = store(s);
  ++used_;
  return Text::borrowed(slots_[i]);
}

void TextArena::seal() {
  slots_ = {};
  used_ = 0;
}

}  // namespace zz::library
