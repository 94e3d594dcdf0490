#pragma once
// The texts of song records, compact: a catalog holds a dozen texts for each
// of a hundred thousand songs, and most of them (artists, albums, genres,
// covers, formats) repeat thousands of times.
//
// A Text is one word: either a heap copy of its own or a view into a
// TextArena, where a generation keeps its texts back to back, each repeated
// text once. A Text made by copying is always a copy of its own, so a copied
// record never depends on an arena; only TextArena makes views, and the
// records holding them must not outlive it (SongBlock keeps both together).
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zz::library {

class TextArena;

class Text {
 public:
  Text() noexcept = default;
  Text(std::string_view s) { own(s); }
  Text(const std::string& s) { own(s); }
  Text(const char* s) { own(s); }
  Text(const Text& other) { own(other.view()); }
  Text(Text&& other) noexcept : p_(std::exchange(other.p_, 0)) {}
  ~Text() { release(); }

  Text& operator=(const Text& other) {
    if (this != &other) Text(other).swap(*this);
    return *this;
  }
  Text& operator=(Text&& other) noexcept {
    Text(std::move(other)).swap(*this);
    return *this;
  }
  Text& operator=(std::string_view s) {
    Text(s).swap(*this);
    return *this;
  }
  Text& operator=(const std::string& s) { return *this = std::string_view(s); }
  Text& operator=(const char* s) { return *this = std::string_view(s); }

  void swap(Text& other) noexcept { std::swap(p_, other.p_); }
  void clear() noexcept { release(); }

  std::string_view view() const noexcept {
    if (!p_) return {};
    const char* block = reinterpret_cast<const char*>(p_ & ~kOwned);
    std::uint32_t n;
    std::memcpy(&n, block, sizeof n);
    return {block + sizeof n, n};
  }
  operator std::string_view() const noexcept { return view(); }
  std::string str() const { return std::string(view()); }

  const char* data() const noexcept { return view().data(); }
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return p_ == 0; }
  bool starts_with(std::string_view s) const noexcept { return view().starts_with(s); }

  friend bool operator==(const Text& a, const Text& b) noexcept {
    return a.p_ == b.p_ || a.view() == b.view();
  }
  friend bool operator==(const Text& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const Text& a, const std::string& b) noexcept { return a.view() == b; }
  friend bool operator==(const Text& a, const char* b) noexcept {
    return a.view() == std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const Text& a, const Text& b) noexcept {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const Text& a, std::string_view b) noexcept {
    return a.view() <=> b;
  }
  friend std::strong_ordering operator<=>(const Text& a, const std::string& b) noexcept {
    return a.view() <=> std::string_view(b);
  }

  friend std::ostream& operator<<(std::ostream& out, const Text& t) { return out << t.view(); }

  friend std::string operator+(const Text& a, std::string_view b) {
    std::string out(a.view());
    out += b;
    return out;
  }
  friend std::string operator+(std::string_view a, const Text& b) {
    std::string out(a);
    out += b.view();
    return out;
  }

 private:
  friend class TextArena;
  // Heap blocks are aligned, arena blocks start at even addresses: the low
  // bit marks a block of its own.
  static constexpr std::uintptr_t kOwned = 1;

  // A view of the length-prefixed block at `block` (in an arena).
  static Text borrowed(const char* block) noexcept {
    Text t;
    t.p_ = reinterpret_cast<std::uintptr_t>(block);
    return t;
  }

  const char* block() const noexcept { return reinterpret_cast<const char*>(p_); }

  void own(std::string_view s) {
    if (s.empty()) return;
    const auto n = static_cast<std::uint32_t>(s.size());
    char* block = static_cast<char*>(::operator new(sizeof n + s.size()));
    std::memcpy(block, &n, sizeof n);
    std::memcpy(block + sizeof n, s.data(), s.size());
    p_ = reinterpret_cast<std::uintptr_t>(block) | kOwned;
  }
  void release() noexcept {
    if (p_ & kOwned) ::operator delete(reinterpret_cast<void*>(p_ & ~kOwned));
    p_ = 0;
  }

  std::uintptr_t p_ = 0;
};

// A generation's texts back to back in large chunks, each distinct text once.
// Texts made here are views valid for the arena's life.
class TextArena {
 public:
  TextArena() = default;
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;
  TextArena(TextArena&&) noexcept = default;
  TextArena& operator=(TextArena&&) noexcept = default;

  // The arena's text equal to `s`, added when it has none yet.
  Text intern(std::string_view s);
  // `s` added without looking for an equal text: for texts known to be
  // unique, such as identifiers.
  Text add(std::string_view s) { return s.empty() ? Text() : Text::borrowed(store(s)); }
  // Another view of `t`, a text of this arena, sharing its storage.
  static Text again(const Text& t) noexcept { return Text::borrowed(t.block()); }
  // Drops the table that finds equal texts, once the generation is made; the
  // texts stay, and a later intern() starts a new table.
  void seal();

 private:
  const char* store(std::string_view s);
  void grow();

  std::vector<std::unique_ptr<char[]>> chunks_;
  char* free_ = nullptr;  // in the last chunk
  std::size_t left_ = 0;
  // Open addressing over the texts' blocks; null is an empty slot.
  std::vector<const char*> slots_;
  std::size_t used_ = 0;
};

}  // namespace zz::library
