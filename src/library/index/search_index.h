#pragma once
// Lower-cased search texts of one catalog generation, made when it is
// published so that a search is a substring scan of plain buffers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "library/catalog/model.h"

namespace zz::library {

// Texts of one kind of record, back to back in one buffer, each with a
// signature of the byte triples it holds.
class TextColumn {
 public:
  void reserve(std::size_t records, std::size_t bytes);
  void add(std::string_view lowered);
  // Positions of the records whose own text contains `needle` (not empty),
  // ascending. A match that runs across two records does not count.
  std::vector<std::size_t> find(std::string_view needle) const;
  std::size_t size() const { return ends_.size(); }

 private:
  // One bit per hashed triple of consecutive bytes. A text can hold the
  // needle only if its signature has every bit of the needle's, so most
  // records are passed over without reading their text.
  using Signature = std::array<std::uint64_t, 4>;
  static void mark(Signature& sig, std::string_view text);

  std::vector<std::size_t> scanAll(std::string_view needle) const;

  std::string text_;
  // End of each record's text in text_; four bytes cover several million
  // songs' texts.
  std::vector<std::uint32_t> ends_;
  std::vector<Signature> signatures_;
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
