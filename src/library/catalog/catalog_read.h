#pragma once
// Reading the stored catalog document back. Keys are matched without regard
// to case (the last match in document order wins), unknown keys are ignored,
// missing keys and null leave a field at its zero value, and a value of the
// wrong JSON type is an error.
//
// The document is decoded as it is parsed, straight into the records: no
// tree of the whole document is built, and unknown members are skipped.
#include <memory>
#include <string_view>

#include "library/catalog/model.h"
#include "util/result.h"

namespace zz::library {

// Decodes a document handed over in pieces, for reading it from storage
// without holding all of it. Only the stored members are filled; ByID and
// MusicFolders are left to build(). The songs inside stored albums are
// type-checked but not kept, since build() derives every album from "songs".
class CatalogDecoder {
 public:
  // `out` should be the empty generation; it must outlive the decoder.
  explicit CatalogDecoder(Snapshot& out);
  ~CatalogDecoder();
  CatalogDecoder(const CatalogDecoder&) = delete;
  CatalogDecoder& operator=(const CatalogDecoder&) = delete;

  // The next piece of the text. An error is final.
  zz::Status write(std::string_view piece);
  // The end of the text: a document left incomplete is an error.
  zz::Status finish();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Decodes the whole document `body` into `out` (see CatalogDecoder).
zz::Status readCatalog(std::string_view body, Snapshot& out);

}  // namespace zz::library
