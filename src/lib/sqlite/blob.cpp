/*
 * Wraps an sqlite3_blob for one value in the main database. The handle is closed on destruction
 * and on move-assignment, and a moved-from Blob reports size 0 and fails its reads and writes.
 */
#include "lib/sqlite/blob.h"

#include <sqlite3.h>

#include <limits>
#include <utility>

namespace zz::sqlite {

Result<Blob> Blob::open(const Database& db, const char* table, const char* column,
                        std::int64_t rowid, bool writable) {
  sqlite3_blob* blob = nullptr;
  int rc = sqlite3_blob_open(db.handle(), "main", table, column, rowid, writable ? 1 : 0, &blob);
  if (rc != SQLITE_OK) {
    Error err = failure(db.handle(), rc);
    sqlite3_blob_close(blob);
    return fail(std::move(err));
  }
  return Blob(blob, db.handle());
}

// db_ is copied rather than cleared, because only blob_ records whether a handle is open.
Blob::Blob(Blob&& o) noexcept : blob_(std::exchange(o.blob_, nullptr)), db_(o.db_) {}

Blob& Blob::operator=(Blob&& o) noexcept {
  if (this != &o) {
    sqlite3_blob_close(blob_);
    blob_ = std::exchange(o.blob_, nullptr);
    db_ = o.db_;
  }
  return *this;
}

Blob::~Blob() {
  sqlite3_blob_close(blob_);
}

std::size_t Blob::size() const {
  return blob_ ? static_cast<std::size_t>(sqlite3_blob_bytes(blob_)) : 0;
}

zz::Status Blob::read(std::size_t offset, char* out, std::size_t n) const {
  if (!blob_) return fail(ErrorKind::io, "blob: not open");
  constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<int>::max());
  // SQLite takes int offsets and lengths, so values above INT_MAX are refused rather than
  // truncated by the cast. A range running past the end of the value is refused by SQLite itself.
  if (offset > kMax || n > kMax) return fail(ErrorKind::invalid, "blob: read out of range");
  int rc = sqlite3_blob_read(blob_, out, static_cast<int>(n), static_cast<int>(offset));
  if (rc != SQLITE_OK) return fail(failure(db_, rc));
  return {};
}

zz::Status Blob::write(std::size_t offset, std::string_view bytes) {
  if (!blob_) return fail(ErrorKind::io, "blob: not open");
  constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<int>::max());
  // Uses the same bounds as read. A write can't grow the value, so bytes reaching past its end
  // make SQLite fail.
  if (offset > kMax || bytes.size() > kMax)
    return fail(ErrorKind::invalid, "blob: write out of range");
  int rc = sqlite3_blob_write(blob_, bytes.data(), static_cast<int>(bytes.size()),
                              static_cast<int>(offset));
  if (rc != SQLITE_OK) return fail(failure(db_, rc));
  return {};
}

}  // namespace zz::sqlite
