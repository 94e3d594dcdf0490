#pragma once
// Incremental reading of one blob of one row, so that a large value can be
// consumed in pieces instead of being loaded whole.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/sqlite/database.h"
#include "util/result.h"

struct sqlite3_blob;

namespace zz::sqlite {

class BlobReader {
 public:
  // Opens `column` of the row with this rowid in `table` for reading. The
  // reader must be dropped before the connection is used to change the row.
  static Result<BlobReader> open(const Database& db, const char* table, const char* column,
                                 std::int64_t rowid);

  BlobReader(BlobReader&& o) noexcept;
  BlobReader& operator=(BlobReader&& o) noexcept;
  BlobReader(const BlobReader&) = delete;
  BlobReader& operator=(const BlobReader&) = delete;
  ~BlobReader();

  std::size_t size() const;
  // Copies `n` bytes starting at `offset` into `out`.
  zz::Status read(std::size_t offset, char* out, std::size_t n) const;

 private:
  BlobReader(sqlite3_blob* blob, sqlite3* db) : blob_(blob), db_(db) {}
  sqlite3_blob* blob_ = nullptr;
  sqlite3* db_ = nullptr;
};

}  // namespace zz::sqlite
