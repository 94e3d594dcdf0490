/*
 * Checks incremental BLOB access on one stored row. A value larger than a page is read back in
 * fixed-size pieces, reads and writes that run past the end are refused, and a handle opened for
 * reading cannot write. Opening a missing row or a missing table fails.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "lib/sqlite/blob.h"
#include "support/temp_dir.h"

namespace zz::sqlite {
namespace {

TEST(Blob, ReadsARowInPiecesAndRefusesMissingRows) {
  test::TempDir tmp("zz-blob");
  {
    auto db = Database::open(tmp.at("t.db"));
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, body BLOB NOT NULL);"));
    // Larger than a page, so the value runs over several.
    std::string value;
    // Appends 0,1,2,… until the text reaches at least 20000 bytes.
    for (int i = 0; value.size() < 20000; ++i) value += std::to_string(i) + ",";
    auto ins = db->prepare("INSERT INTO t VALUES (1, ?)");
    ASSERT_TRUE(ins);
    ASSERT_TRUE(ins->bindBlob(1, value));
    ASSERT_TRUE(ins->run());

    {
      auto blob = Blob::open(*db, "t", "body", 1);
      ASSERT_TRUE(blob) << blob.error();
      ASSERT_EQ(blob->size(), value.size());
      std::string back(value.size(), '\0');
      // The odd piece size of 4093 keeps piece boundaries from lining up with page boundaries; the
      // last piece is cut to what remains.
      for (std::size_t at = 0; at < value.size(); at += 4093) {
        std::size_t n = std::min<std::size_t>(4093, value.size() - at);
        ASSERT_TRUE(blob->read(at, back.data() + at, n));
      }
      EXPECT_EQ(back, value);
      char past[2];
      // Starting at the last byte, two bytes would run one past the end.
      EXPECT_FALSE(blob->read(value.size() - 1, past, 2));

      // Written in place: the size stays, bytes past the end are refused, and
      // a handle opened for reading can't write.
      EXPECT_FALSE(blob->write(0, "z"));
    }
    {
      auto w = Blob::open(*db, "t", "body", 1, true);
      ASSERT_TRUE(w) << w.error();
      // Three bytes at size-3 end exactly at the end; at size-2 they would overrun it by one.
      ASSERT_TRUE(w->write(value.size() - 3, "END"));
      EXPECT_FALSE(w->write(value.size() - 2, "END"));
    }
    auto sel = db->prepare("SELECT body FROM t WHERE id=1");
    ASSERT_TRUE(sel);
    ASSERT_TRUE(sel->step());
    value.replace(value.size() - 3, 3, "END");
    EXPECT_EQ(sel->columnBlob(0), value);

    EXPECT_FALSE(Blob::open(*db, "t", "body", 2));
    EXPECT_FALSE(Blob::open(*db, "none", "body", 1));
  }
}

}  // namespace
}  // namespace zz::sqlite
