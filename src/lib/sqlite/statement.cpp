/*
 * Wraps one sqlite3_stmt that the Statement owns and finalizes on destruction or move assignment;
 * a moved-from Statement holds null. Binders and reset turn SQLite result codes into errors
 * through check, which uses the statement's database handle for the message. A caller binds, calls
 * step until it yields false (or calls run), reads columns of the current row, and may reset to
 * clear the bindings and reuse the statement.
 */
#include "lib/sqlite/statement.h"

#include <sqlite3.h>

#include <utility>

#include "lib/sqlite/database.h"

namespace zz::sqlite {
namespace {

// SQLite treats a null pointer as NULL, so an empty blob needs a real one.
const char kEmpty = 0;

}  // namespace

// The source is left null, so its destructor's finalize does nothing.
Statement::Statement(Statement&& o) noexcept : stmt_(std::exchange(o.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& o) noexcept {
  // Without the self check, finalizing the own statement would destroy the one being kept.
  if (this != &o) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(o.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

zz::Status Statement::check(int rc) const {
  if (rc == SQLITE_OK) return {};
  // A Statement without a statement reports its error with no database handle.
  return fail(failure(stmt_ ? sqlite3_db_handle(stmt_) : nullptr, rc));
}

zz::Status Statement::bind(int index, std::int64_t value) {
  return check(sqlite3_bind_int64(stmt_, index, value));
}

zz::Status Statement::bindText(int index, std::string_view text) {
  // SQLITE_TRANSIENT has SQLite copy the text, so `text` may go away after the call.
  return check(
      sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

zz::Status Statement::bindBlob(int index, std::string_view bytes) {
  return check(sqlite3_bind_blob64(stmt_, index, bytes.empty() ? &kEmpty : bytes.data(),
                                   bytes.size(), SQLITE_TRANSIENT));
}

zz::Status Statement::bindBlobView(int index, std::string_view bytes) {
  // SQLITE_STATIC makes SQLite use the caller's bytes as they are, without a copy.
  return check(sqlite3_bind_blob64(stmt_, index, bytes.empty() ? &kEmpty : bytes.data(),
                                   bytes.size(), SQLITE_STATIC));
}

zz::Status Statement::bindNull(int index) {
  return check(sqlite3_bind_null(stmt_, index));
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Any code other than a row or done is an error, taken from the database handle.
  return fail(failure(sqlite3_db_handle(stmt_), rc));
}

zz::Status Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return fail(std::move(r.error()));
    if (!*r) return {};
  }
}

zz::Status Statement::reset() {
  // The code of the reset itself is dropped; only clearing the bindings is checked.
  sqlite3_reset(stmt_);
  return check(sqlite3_clear_bindings(stmt_));
}

int Statement::columns() const {
  return sqlite3_column_count(stmt_);
}

bool Statement::isNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t Statement::columnInt(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

std::string Statement::columnText(int column) const {
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // A NULL column gives a null pointer and so an empty string; the byte count is read after the
  // text call, so it counts the text form.
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
           : std::string();
}

std::string_view Statement::columnBlob(int column) const {
  auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
  // An empty blob and a NULL both come back as an empty view.
  return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
           : std::string_view();
}

}  // namespace zz::sqlite
