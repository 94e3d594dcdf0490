/*
 * Opens the service's two SQLite databases in the data directory. Each file is first created with
 * owner-only permissions so that SQLite finds it there, then opened. Statements that must run
 * before the schema go first, then the schema itself. Only the catalog passes such statements: its
 * page size.
 */
#include "library/storage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zz::library {
namespace {

Error sysError(std::string_view op, const std::string& path, int err) {
  return {errnoKind(err), std::string(op) + " " + path + ": " + std::strerror(err)};
}

std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  // Adds a slash only when dir lacks one; an empty dir gives the bare name.
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

// SQLite would create the file world-readable; its WAL and shared-memory
// files take the database file's mode, so making it 0600 first covers all.
zz::Status createPrivate(const std::string& path) {
  // Without O_EXCL an existing file opens as it is, and the 0600 mode applies only when the file
  // is created.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(sysError("open", path, errno));
  ::close(fd);
  return {};
}

Result<sqlite::Database> openWithSchema(const std::string& path, std::string_view schema,
                                        std::string_view before = {}) {
  if (auto r = createPrivate(path); !r) return fail(std::move(r.error()));
  auto db = sqlite::Database::open(path);
  if (!db) return db;
  // The statements in `before` run ahead of the schema, so they come before its switch to WAL and
  // before the table is created.
  if (!before.empty())
    if (auto r = db->exec(before); !r) return fail(std::move(r.error()));
  if (auto r = db->exec(schema); !r) return fail(std::move(r.error()));
  return db;
}

}  // namespace

Result<sqlite::Database> openCatalog(const std::string& dataDir) {
  return openWithSchema(join(dataDir, "catalog.db"), kCatalogSchema, kCatalogPageSize);
}

Result<sqlite::Database> openPersonal(const std::string& dataDir) {
  return openWithSchema(join(dataDir, "personal.db"), kPersonalSchema);
}

}  // namespace zz::library
