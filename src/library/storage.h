#pragma once
// The files of the data directory that the library service owns.
#include <string>
#include <string_view>

#include "lib/sqlite/database.h"
#include "util/result.h"

namespace zz::library {

inline constexpr std::string_view kCatalogSchema =
    "PRAGMA journal_mode=WAL; PRAGMA busy_timeout=5000; CREATE TABLE IF NOT EXISTS catalog (id "
    "INTEGER PRIMARY KEY CHECK(id=1), body BLOB NOT NULL); PRAGMA user_version=1;";
inline constexpr std::string_view kPersonalSchema =
    "PRAGMA journal_mode=WAL; PRAGMA busy_timeout=5000;\n CREATE TABLE IF NOT EXISTS appearance "
    "(user_id TEXT NOT NULL, kind TEXT NOT NULL, target TEXT NOT NULL, theme TEXT NOT NULL, "
    "PRIMARY KEY(user_id,kind,target));";
// The one row of catalog.db holds a document of a hundred megabytes and more:
// large pages cut the pages SQLite writes and chains through sixteenfold.
// Takes effect only when the file is created; older files keep their size.
inline constexpr std::string_view kCatalogPageSize = "PRAGMA page_size=65536;";
inline constexpr std::string_view kLoadCatalog = "SELECT body FROM catalog WHERE id=1";
// Whether the row exists, without loading its body; the body is then read in
// pieces through the blob interface.
inline constexpr std::string_view kHasCatalog = "SELECT 1 FROM catalog WHERE id=1";
// A row of the given size in zeros, which the document is then written
// into piece by piece.
inline constexpr std::string_view kReserveCatalog =
    "INSERT INTO catalog(id,body) VALUES(1,zeroblob(?)) ON CONFLICT(id) DO UPDATE SET "
    "body=excluded.body";
inline constexpr std::string_view kStoreCatalog =
    "INSERT INTO catalog(id,body) VALUES(1,?) ON CONFLICT(id) DO UPDATE SET body=excluded.body";

// Opens dataDir/catalog.db and applies kCatalogSchema.
Result<sqlite::Database> openCatalog(const std::string& dataDir);
// Opens dataDir/personal.db and applies kPersonalSchema.
Result<sqlite::Database> openPersonal(const std::string& dataDir);

}  // namespace zz::library
