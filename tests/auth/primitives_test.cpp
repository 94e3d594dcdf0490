/*
 * Tests whole-text comparison with equal and the identifier helpers: Random's length, alphabet and
 * freshness, and the digests sessionHash and accountID give for fixed inputs.
 */
#include <gtest/gtest.h>

#include <set>

#include "auth/equal.h"
#include "auth/identifiers.h"

namespace zz::auth {
namespace {

// The embedded-NUL cases show that equal compares length and every byte, not C strings.
TEST(Equal, ComparesWholeTexts) {
  struct Case {
    std::string_view a, b;
    bool want;
  } cases[] = {
      {"", "", true},
      {"alice", "alice", true},
      {"alice", "Alice", false},
      {"alice", "alice ", false},
      {"alice", "alic", false},
      {"", "a", false},
      {std::string_view("a\0b", 3), std::string_view("a\0c", 3), false},
      {std::string_view("a\0b", 3), "a", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(equal(c.a, c.b), c.want) << "'" << c.a << "' vs '" << c.b << "'";
}

TEST(Identifiers, RandomIsFreshLowerHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string id = Random();
    // Each draw is 48 lowercase hex characters, and all 50 draws must differ.
    ASSERT_EQ(id.size(), 48u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(Identifiers, HashesAreSha256Texts) {
  EXPECT_EQ(sessionHash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(accountID("alice"), "dabd1db8d35ab13106274f61f1bf977812cce4f477b15014cf38fb796c50a4c4");
}

}  // namespace
}  // namespace zz::auth
