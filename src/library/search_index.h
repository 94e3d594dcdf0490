#pragma once
// Lower-cased search texts of one catalog generation, made once per
// generation so that a search is a plain substring scan.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "library/model.h"

namespace zz::library {

// Texts of one kind of record, back to back in one buffer: a scan over one
// buffer is much faster than one scan per record.
class TextColumn {
 public:
  void reserve(std::size_t records, std::size_t bytes);
  void add(std::string_view lowered);
  // Positions of the records whose own text contains `needle` (not empty),
  // ascending. A match that runs across two records does not count.
  std::vector<std::size_t> find(std::string_view needle) const;
  std::size_t size() const { return ends_.size(); }

 private:
  std::string text_;
  std::vector<std::size_t> ends_;  // end of each record's text in text_
};

struct SearchIndex {
  // Builds the texts of `s`: per song Title, Artist, Album and Path joined by
  // single blanks; per album Name and Artist; per MusicFolders entry its Path.
  // All lower-cased with the simple case mapping.
  explicit SearchIndex(const Snapshot& s);

  TextColumn songs;    // in Songs order
  TextColumn albums;   // in Albums order
  TextColumn folders;  // in MusicFolders order
};

}  // namespace zz::library
