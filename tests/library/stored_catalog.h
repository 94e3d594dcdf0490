#pragma once
// The catalog document as catalog.db holds it, read with a connection of its
// own as a later run would read it.
#include <gtest/gtest.h>

#include <string>

#include "lib/sqlite/database.h"
#include "library/storage.h"

namespace zz::test {

// The stored document of `dataDir`, or "<no row>".
inline std::string storedCatalog(const std::string& dataDir) {
  auto db = sqlite::Database::open(dataDir + "/catalog.db");
  EXPECT_TRUE(db) << db.error();
  if (!db) return "<no database>";
  auto stmt = db->prepare(library::kLoadCatalog);
  EXPECT_TRUE(stmt) << stmt.error();
  if (!stmt) return "<no table>";
  auto row = stmt->step();
  EXPECT_TRUE(row) << row.error();
  return row && *row ? std::string(stmt->columnBlob(0)) : std::string("<no row>");
}

}  // namespace zz::test
