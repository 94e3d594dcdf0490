#pragma once
// A prepared statement with "?" placeholders, numbered from 1.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

struct sqlite3_stmt;

namespace zz::sqlite {

class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  zz::Status bind(int index, std::int64_t value);
  zz::Status bindText(int index, std::string_view text);
  zz::Status bindBlob(int index, std::string_view bytes);
  // Binds without copying: `bytes` must stay valid until the statement is
  // reset, rebound or destroyed. For large documents.
  zz::Status bindBlobView(int index, std::string_view bytes);
  zz::Status bindNull(int index);

  // Runs the statement one step: true when a row is ready, false when done.
  Result<bool> step();
  // Runs the statement to its end, ignoring rows.
  zz::Status run();
  zz::Status reset();

  int columns() const;
  bool isNull(int column) const;
  std::int64_t columnInt(int column) const;
  std::string columnText(int column) const;
  // Valid until the next step, reset or destruction.
  std::string_view columnBlob(int column) const;

 private:
  zz::Status check(int rc) const;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace zz::sqlite
