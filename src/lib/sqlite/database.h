#pragma once
// A thin owner of one SQLite connection. The connection may be used from
// several tasks, one statement sequence at a time: hold lock() across a
// prepare/bind/step sequence that must not interleave with another task's.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/sqlite/statement.h"
#include "util/context.h"
#include "util/result.h"

struct sqlite3;

namespace zz::sqlite {

class Database {
 public:
  Database();
  // Opens (creating it if missing) the database file at `path`.
  static Result<Database> open(const std::string& path);

  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;
  ~Database();

  explicit operator bool() const { return impl_ != nullptr; }

  // Executes a text of one or more statements separated by ";".
  zz::Status exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  zz::Status setBusyTimeout(int milliseconds);

  [[nodiscard]] std::unique_lock<std::mutex> lock() const;
  // Closes the connection; errors while closing are ignored.
  void close();

  sqlite3* handle() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// While alive, statements of `db` stop with an "interrupted" error once
// `ctx` has ended.
class CancelScope {
 public:
  CancelScope(const Database& db, const Context& ctx);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  sqlite3* db_;
  Context ctx_;
};

// The connection's last error: its text, and the kind of the result code.
Error failure(sqlite3* db, int code);

}  // namespace zz::sqlite
