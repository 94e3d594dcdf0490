/*
 * Exercises the database wrapper against real files in a temporary directory: running text with
 * several statements, binding parameters, reading columns, and the error kinds that failures
 * carry. Each test opens its own connection through the fixture's openDB, and the locking test
 * opens two connections to one file. Errors are checked both by their SQLite message text and by
 * their ErrorKind, which callers use to tell causes apart.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "lib/fs/file_io.h"
#include "lib/sqlite/database.h"
#include "support/temp_dir.h"

namespace zz::sqlite {
namespace {

namespace stdfs = std::filesystem;

class SqliteTest : public ::testing::Test {
 protected:
  // path_ can only be built once dir_ holds the temporary directory.
  void SetUp() override { path_ = dir_ + "/test.db"; }

  // Uses EXPECT rather than ASSERT, since gtest's ASSERT cannot be used in a function that returns
  // a value.
  Database openDB() {
    auto db = Database::open(path_);
    EXPECT_TRUE(db.has_value()) << db.error();
    return std::move(*db);
  }

  // tmp_ comes before dir_, so dir_ is initialised from a path that already exists.
  test::TempDir tmp_{"zz-sqlite"};
  std::string dir_ = tmp_.path, path_;
};

TEST_F(SqliteTest, ExecRunsEveryStatementOfAText) {
  auto db = openDB();
  ASSERT_TRUE(
      db.exec("PRAGMA journal_mode=WAL; CREATE TABLE t (a INTEGER, b TEXT);\n "
              "INSERT INTO t VALUES (1, 'x'); INSERT INTO t VALUES (2, 'y'); "
              "PRAGMA user_version=7;"));
  auto count = db.prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(count);
  ASSERT_EQ(count->step(), true);
  EXPECT_EQ(count->columnInt(0), 2);

  auto version = db.prepare("PRAGMA user_version");
  ASSERT_TRUE(version);
  ASSERT_EQ(version->step(), true);
  EXPECT_EQ(version->columnInt(0), 7);

  auto mode = db.prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode);
  ASSERT_EQ(mode->step(), true);
  // The journal mode reads back in lower case.
  EXPECT_EQ(mode->columnText(0), "wal");
}

TEST_F(SqliteTest, ExecStopsAtTheFirstFailingStatement) {
  auto db = openDB();
  auto r = db.exec(
      "CREATE TABLE t (a INTEGER); INSERT INTO missing VALUES (1); "
      "INSERT INTO t VALUES (1);");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("missing"), std::string::npos) << r.error();
  // The CREATE ran, so t exists, but the INSERT after the failing one never did, so t is empty.
  auto count = db.prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(count);
  ASSERT_EQ(count->step(), true);
  EXPECT_EQ(count->columnInt(0), 0);
}

TEST_F(SqliteTest, PlaceholdersBindTextIntegersAndBlobs) {
  auto db = openDB();
  // CHECK(id=1) lets exactly one row in, which gives a constraint failure to test further down.
  ASSERT_TRUE(db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY CHECK(id=1), name TEXT, body BLOB)"));
  // Six bytes with an embedded NUL, a 0xff byte and a quote, so only a length-based copy reads it
  // back whole.
  const std::string blob("a\0b\xff\"c", 6);
  {
    auto ins = db.prepare("INSERT INTO t(id,name,body) VALUES(?,?,?)");
    ASSERT_TRUE(ins);
    ASSERT_TRUE(ins->bind(1, std::int64_t{1}));
    // A value is data, never SQL.
    ASSERT_TRUE(ins->bindText(2, "x'); DROP TABLE t; --"));
    ASSERT_TRUE(ins->bindBlob(3, blob));
    ASSERT_TRUE(ins->run());
  }
  auto sel = db.prepare("SELECT name, body FROM t WHERE id=?");
  ASSERT_TRUE(sel);
  ASSERT_TRUE(sel->bind(1, std::int64_t{1}));
  ASSERT_EQ(sel->step(), true);
  // The text comes back verbatim, and table t still exists.
  EXPECT_EQ(sel->columnText(0), "x'); DROP TABLE t; --");
  EXPECT_EQ(sel->columnBlob(1), blob);
  // step returns false once the single row is consumed.
  EXPECT_EQ(sel->step(), false);

  // The CHECK constraint refuses a second row as an error value.
  auto bad = db.prepare("INSERT INTO t(id,body) VALUES(2,?)");
  ASSERT_TRUE(bad);
  ASSERT_TRUE(bad->bindBlob(1, ""));
  auto r = bad->run();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("CHECK"), std::string::npos) << r.error();
  // A constraint failure is of kind invalid.
  EXPECT_EQ(r.error().kind, ErrorKind::invalid);
}

TEST_F(SqliteTest, EmptyBlobIsNotNull) {
  auto db = openDB();
  ASSERT_TRUE(db.exec("CREATE TABLE t (body BLOB NOT NULL)"));
  auto ins = db.prepare("INSERT INTO t VALUES(?)");
  ASSERT_TRUE(ins);
  // Both ways of binding an empty view are run, with reset between them, and each must store a
  // non-null empty blob.
  ASSERT_TRUE(ins->bindBlob(1, std::string_view()));
  ASSERT_TRUE(ins->run());
  ASSERT_TRUE(ins->reset());
  ASSERT_TRUE(ins->bindBlobView(1, std::string_view()));
  ASSERT_TRUE(ins->run());
  auto sel = db.prepare("SELECT body FROM t");
  ASSERT_TRUE(sel);
  for (int row = 0; row < 2; ++row) {
    ASSERT_EQ(sel->step(), true);
    EXPECT_FALSE(sel->isNull(0));
    EXPECT_EQ(sel->columnBlob(0), "");
  }
}

TEST_F(SqliteTest, SyntaxErrorIsAValue) {
  auto db = openDB();
  auto stmt = db.prepare("SELEC 1");
  ASSERT_FALSE(stmt);
  EXPECT_NE(stmt.error().text.find("syntax"), std::string::npos) << stmt.error();
}

TEST_F(SqliteTest, BusyTimeoutWaitsThenFails) {
  // Two connections to the same file.
  auto writer = openDB();
  auto other = openDB();
  ASSERT_TRUE(writer.exec("PRAGMA journal_mode=WAL; CREATE TABLE t (a INTEGER);"));
  ASSERT_TRUE(other.setBusyTimeout(150));
  // BEGIN IMMEDIATE takes the write lock and holds it until COMMIT.
  ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE; INSERT INTO t VALUES (1);"));
  auto start = std::chrono::steady_clock::now();
  auto r = other.exec("INSERT INTO t VALUES (2)");
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("locked"), std::string::npos) << r.error();
  EXPECT_EQ(r.error().kind, ErrorKind::busy);
  // The 100 ms lower bound leaves slack under the 150 ms timeout and shows the call waited instead
  // of failing at once.
  EXPECT_GE(waited, std::chrono::milliseconds(100));
  ASSERT_TRUE(writer.exec("COMMIT"));
  // Once the lock is released, the same insert goes through.
  EXPECT_TRUE(other.exec("INSERT INTO t VALUES (2)"));
}

TEST_F(SqliteTest, CancelledContextInterruptsAStatement) {
  auto db = openDB();
  auto ctx = Context::withCancel(Context::background());
  // The context is cancelled before the scope attaches it, so the first step should already be
  // interrupted.
  ctx.cancel();
  CancelScope scope(db, ctx);
  // Counting to 100000000 takes long enough that only an interrupt ends it quickly.
  auto stmt = db.prepare(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 100000000) "
      "SELECT count(*) FROM n");
  ASSERT_TRUE(stmt);
  auto r = stmt->step();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("interrupt"), std::string::npos) << r.error();
  EXPECT_EQ(r.error().kind, ErrorKind::cancelled);
}

// Callers tell a refused write and an unreadable file from other failures by
// the kind alone.
TEST_F(SqliteTest, FailuresCarryTheKindOfTheirCause) {
  struct Case {
    const char* what;
    std::string fileContent;  // written before opening; empty: a new database
    const char* setup;
    const char* statement;
    ErrorKind kind;
  } cases[] = {
      {"write to a read-only connection", "", "CREATE TABLE t (a INTEGER); PRAGMA query_only=1",
       "INSERT INTO t VALUES (1)", ErrorKind::permission},
      {"file that is no database", std::string(4096, 'x'), "", "SELECT * FROM sqlite_master",
       ErrorKind::corrupt},
      {"missing table", "", "", "INSERT INTO missing VALUES (1)", ErrorKind::io},
  };
  for (const auto& c : cases) {
    // Each case gets its own file, named after its description.
    const std::string path = dir_ + "/" + c.what + ".db";
    // Empty content writes nothing, so open creates a fresh database.
    if (!c.fileContent.empty()) {
      ASSERT_TRUE(fs::writeFile(path, c.fileContent)) << c.what;
    }
    auto db = Database::open(path);
    ASSERT_TRUE(db) << c.what << ": " << db.error();
    // An empty setup text is expected to succeed as a no-op.
    ASSERT_TRUE(db->exec(c.setup)) << c.what;
    auto r = db->exec(c.statement);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what << ": " << r.error();
  }
}

TEST_F(SqliteTest, ClosedDatabaseRefusesWork) {
  auto db = openDB();
  // Prepared before close; the test expects it to still yield its row afterwards.
  auto stmt = db.prepare("SELECT 1");
  ASSERT_TRUE(stmt);
  db.close();
  // A closed Database tests false.
  EXPECT_FALSE(db);
  EXPECT_FALSE(db.exec("SELECT 1"));
  EXPECT_FALSE(db.prepare("SELECT 1"));
  // A statement that outlived its database is still finalised safely.
  EXPECT_EQ(stmt->step(), true);
}

}  // namespace
}  // namespace zz::sqlite
