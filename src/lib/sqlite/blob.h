#pragma once
// Incremental access to one blob of one row: a large value is read in pieces
// instead of being loaded whole, or changed in place without being rewritten.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/sqlite/database.h"
#include "util/result.h"

struct sqlite3_blob;

namespace zz::sqlite {

class Blob {
 public:
  // Opens `column` of the row with this rowid in `table`, for writing too
  // when `writable`. The handle must be dropped before the connection is
  // used to change the row by other means.
  static Result<Blob> open(const Database& db, const char* table, const char* column,
                           std::int64_t rowid, bool writable = false);

  Blob(Blob&& o) noexcept;
  Blob& operator=(Blob&& o) noexcept;
  Blob(const Blob&) = delete;
  Blob& operator=(const Blob&) = delete;
  ~Blob();

  std::size_t size() const;
  // Copies `n` bytes starting at `offset` into `out`.
  zz::Status read(std::size_t offset, char* out, std::size_t n) const;
  // Overwrites bytes starting at `offset`; the size of the value stays.
  zz::Status write(std::size_t offset, std::string_view bytes);

 private:
  Blob(sqlite3_blob* blob, sqlite3* db) : blob_(blob), db_(db) {}
  sqlite3_blob* blob_ = nullptr;
  sqlite3* db_ = nullptr;
};

}  // namespace zz::sqlite
