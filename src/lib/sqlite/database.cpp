/*
 * Owns one SQLite connection through an Impl that holds the handle and a mutex. failure maps
 * result codes to ErrorKind and keeps the connection's message. CancelScope attaches a context
 * through the progress handler, so running statements stop once the context ends.
 */
#include "lib/sqlite/database.h"

#include <sqlite3.h>

#include "lib/sqlite/large_memory.h"

namespace zz::sqlite {

struct Database::Impl {
  sqlite3* db = nullptr;
  mutable std::mutex mu;
  // sqlite3_close_v2 accepts null; while statements are unfinalized, it defers the close until
  // they are finalized.
  ~Impl() { sqlite3_close_v2(db); }
};

namespace {

ErrorKind kindOf(int code) {
  // Extended codes keep the primary code in the low byte, so SQLITE_BUSY_SNAPSHOT maps like
  // SQLITE_BUSY.
  switch (code & 0xff) {  // the primary code of an extended one
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ErrorKind::busy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ErrorKind::corrupt;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ErrorKind::permission;
    case SQLITE_INTERRUPT:
      return ErrorKind::cancelled;
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
    case SQLITE_RANGE:
    case SQLITE_TOOBIG:
      return ErrorKind::invalid;
    default:
      return ErrorKind::io;
  }
}

}  // namespace

Error failure(sqlite3* db, int code) {
  std::string text = "sqlite: ";
  // With no connection, or no message from it, the generic text for the code is used.
  const char* msg = db ? sqlite3_errmsg(db) : nullptr;
  text += msg ? msg : sqlite3_errstr(code);
  return {kindOf(code), std::move(text)};
}

Result<Database> Database::open(const std::string& path) {
  useLargePageMemory();
  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // sqlite3_open_v2 can return a handle even on failure, so the message is read from it and the
    // handle is then closed.
    Error err = failure(db, rc);
    sqlite3_close_v2(db);
    return fail(std::move(err));
  }
  // Turned on so errors carry the detailed codes that kindOf reduces.
  sqlite3_extended_result_codes(db, 1);
  Database out;
  out.impl_ = std::make_unique<Impl>();
  out.impl_->db = db;
  return out;
}

Database::Database() = default;
Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;
Database::~Database() = default;

sqlite3* Database::handle() const {
  return impl_ ? impl_->db : nullptr;
}

zz::Status Database::exec(std::string_view sql) {
  if (!impl_) return fail(ErrorKind::io, "sqlite: database is closed");
  // sqlite3_exec needs a terminated text; walk the statements instead so a
  // view works too.
  const char* tail = sql.data();
  const char* end = sql.data() + sql.size();
  while (tail < end) {
    sqlite3_stmt* raw = nullptr;
    const char* next = nullptr;
    int rc = sqlite3_prepare_v2(impl_->db, tail, static_cast<int>(end - tail), &raw, &next);
    if (rc != SQLITE_OK) return fail(failure(impl_->db, rc));
    tail = next;
    if (!raw) continue;  // white space or a comment
    Statement stmt(raw);
    // A failing statement stops the text; later statements are not run, and earlier ones keep
    // their effect.
    if (auto r = stmt.run(); !r) return r;
  }
  return {};
}

Result<Statement> Database::prepare(std::string_view sql) {
  if (!impl_) return fail(ErrorKind::io, "sqlite: database is closed");
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(impl_->db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  if (rc != SQLITE_OK) return fail(failure(impl_->db, rc));
  // Only the first statement of the text is compiled. Text of only white space or comments yields
  // no statement and is refused.
  if (!raw) return fail(ErrorKind::invalid, "sqlite: empty statement");
  return Statement(raw);
}

zz::Status Database::setBusyTimeout(int milliseconds) {
  if (!impl_) return fail(ErrorKind::io, "sqlite: database is closed");
  int rc = sqlite3_busy_timeout(impl_->db, milliseconds);
  if (rc != SQLITE_OK) return fail(failure(impl_->db, rc));
  return {};
}

std::unique_lock<std::mutex> Database::lock() const {
  // The returned lock then owns no mutex, so holding it locks nothing.
  if (!impl_) return {};  // a closed database has nothing to guard
  return std::unique_lock(impl_->mu);
}

void Database::close() {
  impl_.reset();
}

namespace {

int progress(void* arg) {
  return static_cast<const Context*>(arg)->done() ? 1 : 0;
}

}  // namespace

CancelScope::CancelScope(const Database& db, const Context& ctx) : db_(db.handle()), ctx_(ctx) {
  // Checked every 1000 virtual machine instructions; a non-zero return makes the statement fail
  // with SQLITE_INTERRUPT, which kindOf maps to cancelled. The handler is given ctx_, the scope's
  // own copy, so the pointer stays valid while the scope lives.
  if (db_) sqlite3_progress_handler(db_, 1000, progress, &ctx_);
}

CancelScope::~CancelScope() {
  // The handler must be removed here, since it points at ctx_, which ends with the scope.
  if (db_) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
}

}  // namespace zz::sqlite
