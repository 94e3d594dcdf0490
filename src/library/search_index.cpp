/*
 * Keeps the lower-cased search texts of one generation and finds the records whose text holds a
 * substring. SearchIndex's constructor joins each record's fields into one entry of a TextColumn.
 * find scans that column's single buffer and maps each hit's offset back to a record through the
 * running end offsets.
 */
#include "library/search_index.h"

#include <algorithm>

#include "library/search_substring.h"
#include "util/utf8.h"

namespace zz::library {
namespace {

// Appends `s` lower-cased. Plain ASCII, the common case, skips the Unicode
// tables; the result is the same.
void appendLower(std::string& out, std::string_view s) {
  // A byte with its high bit clear is ASCII; one other byte sends the whole string through
  // utf8::toLower.
  bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return (c & 0x80) == 0; });
  if (!ascii) {
    out += utf8::toLower(s);
    return;
  }
  for (char c : s) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
}

}  // namespace

void TextColumn::reserve(std::size_t records, std::size_t bytes) {
  ends_.reserve(records);
  text_.reserve(bytes);
}

void TextColumn::add(std::string_view lowered) {
  text_.append(lowered);
  // ends_ holds running end offsets, so texts "ab" and "cde" give 2 and 5, and record i spans
  // ends_[i-1] up to ends_[i].
  ends_.push_back(text_.size());
}

std::vector<std::size_t> TextColumn::find(std::string_view needle) const {
  std::vector<std::size_t> out;
  // An empty needle matches no record rather than every record.
  if (needle.empty()) return out;
  const std::string_view text = text_;
  std::size_t pos = 0;
  std::size_t record = 0;  // only moves forward: one scan walks ends_ once
  while (pos < text.size()) {
    const std::size_t found = findSubstring(text.substr(pos), needle);
    if (found == std::string_view::npos) break;
    const std::size_t at = pos + found;
    while (ends_[record] <= at) ++record;
    // With ends 2 and 5, needle "bc" found at offset 1 reaches offset 3, past record 0's end at 2,
    // so it is a crossing match and is not counted.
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
  for (const auto& song : s.Songs) {
    joined.clear();
    appendLower(joined, song->Title);
    joined += ' ';
    appendLower(joined, song->Artist);
    joined += ' ';
    appendLower(joined, song->Album);
    joined += ' ';
    appendLower(joined, song->Path);
    songs.add(joined);
  }

  // A byte count of 0 reserves only the end offsets; the text buffer grows as entries are added.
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
