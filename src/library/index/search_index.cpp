#include "library/index/search_index.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "library/index/search_substring.h"
#include "util/utf8.h"

namespace zz::library {
namespace {

// Appends `s` lower-cased. Plain ASCII, the common case, skips the Unicode
// tables; the result is the same.
void appendLower(std::string& out, std::string_view s) {
  bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return (c & 0x80) == 0; });
  if (!ascii) {
    out += utf8::toLower(s);
    return;
  }
  for (char c : s) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
}

// Lower-cased texts remembered by where their text is stored: a generation
// keeps each repeated artist, album or title once (catalog/text.h), so the
// songs of an album share them and most are lower-cased once.
class LowerCache {
 public:
  std::string_view of(std::string_view s) {
    Entry& e = entries_[(reinterpret_cast<std::uintptr_t>(s.data()) >> 1) % entries_.size()];
    if (e.data != s.data() || e.size != s.size()) {
      e.data = s.data();
      e.size = s.size();
      e.lower.clear();
      appendLower(e.lower, s);
    }
    return e.lower;
  }

 private:
  struct Entry {
    const char* data = nullptr;
    std::size_t size = 0;
    std::string lower;
  };
  std::array<Entry, 512> entries_;
};

// Appends a song's path lower-cased. Songs come by path, so a song's folder
// is mostly the one before: its lower-cased text is taken again.
class PathLower {
 public:
  void append(std::string& out, std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view folder = slash == path.npos ? std::string_view() : path.substr(0, slash);
    if (folder != folder_) {
      folder_ = folder;
      lower_.clear();
      appendLower(lower_, folder);
    }
    out += lower_;
    appendLower(out, path.substr(folder.size()));
  }

 private:
  std::string_view folder_;  // in the previous song's path
  std::string lower_;
};

}  // namespace

void TextColumn::mark(Signature& sig, std::string_view text) {
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    const std::uint32_t triple =
        static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])) |
        static_cast<std::uint32_t>(static_cast<unsigned char>(text[i + 1])) << 8 |
        static_cast<std::uint32_t>(static_cast<unsigned char>(text[i + 2])) << 16;
    const unsigned bit = (triple * 0x9E3779B1u) >> 24;  // 0..255
    sig[bit >> 6] |= std::uint64_t{1} << (bit & 63);
  }
}

void TextColumn::reserve(std::size_t records, std::size_t bytes) {
  ends_.reserve(records);
  signatures_.reserve(records);
  text_.reserve(bytes);
}

void TextColumn::add(std::string_view lowered) {
  text_.append(lowered);
  ends_.push_back(static_cast<std::uint32_t>(text_.size()));
  Signature sig{};
  mark(sig, lowered);
  signatures_.push_back(sig);
}

std::vector<std::size_t> TextColumn::find(std::string_view needle) const {
  if (needle.empty()) return {};
  // A needle of fewer than three bytes has no triple to filter by.
  if (needle.size() < 3) return scanAll(needle);
  Signature want{};
  mark(want, needle);
  std::vector<std::size_t> out;
  const std::string_view text = text_;
  std::size_t start = 0;
  for (std::size_t r = 0; r < ends_.size(); ++r) {
    const Signature& sig = signatures_[r];
    const std::size_t end = ends_[r];
    const std::uint64_t missing =
        (want[0] & ~sig[0]) | (want[1] & ~sig[1]) | (want[2] & ~sig[2]) | (want[3] & ~sig[3]);
    if (missing == 0 && findSubstring(text.substr(start, end - start), needle) != text.npos)
      out.push_back(r);
    start = end;
  }
  return out;
}

std::vector<std::size_t> TextColumn::scanAll(std::string_view needle) const {
  std::vector<std::size_t> out;
  const std::string_view text = text_;
  std::size_t pos = 0;
  std::size_t record = 0;  // only moves forward: one scan walks ends_ once
  while (pos < text.size()) {
    const std::size_t found = findSubstring(text.substr(pos), needle);
    if (found == std::string_view::npos) break;
    const std::size_t at = pos + found;
    while (ends_[record] <= at) ++record;
    if (at + needle.size() <= ends_[record]) {
      out.push_back(record);
      pos = ends_[record];  // one hit per record is enough
    } else {
      pos = at + 1;  // ran into the next record; look again further on
    }
  }
  return out;
}

SearchIndex::SearchIndex(const Snapshot& s) {
  std::string joined;
  std::size_t bytes = 0;
  for (const auto& song : s.Songs)
    bytes += song->Title.size() + song->Artist.size() + song->Album.size() + song->Path.size() + 3;
  songs.reserve(s.Songs.size(), bytes);
  auto cache = std::make_unique<LowerCache>();
  PathLower paths;
  for (const auto& song : s.Songs) {
    joined.clear();
    joined += cache->of(song->Title);
    joined += ' ';
    joined += cache->of(song->Artist);
    joined += ' ';
    joined += cache->of(song->Album);
    joined += ' ';
    paths.append(joined, song->Path);
    songs.add(joined);
  }

  albums.reserve(s.Albums.size(), 0);
  for (const auto& album : s.Albums) {
    joined.clear();
    appendLower(joined, album.Name);
    joined += ' ';
    appendLower(joined, album.Artist);
    albums.add(joined);
  }

  folders.reserve(s.MusicFolders.size(), 0);
  for (const auto& folder : s.MusicFolders) {
    joined.clear();
    appendLower(joined, folder.Path);
    folders.add(joined);
  }
}

}  // namespace zz::library
