/*
 * Checks tokenMatches against the account's password and the given salt. The hex digest is
 * accepted in either case but must be exactly 32 characters long. The user name must equal the
 * account's byte for byte, the salt must hold 1 to 256 bytes, and an account with an empty name
 * never matches.
 */
#include "auth/token.h"

#include <gtest/gtest.h>

#include <string>

namespace zz::auth {
namespace {

// MD5 of "secret-password-1" followed by "c19b2d".
constexpr std::string_view kRight = "12fc174c9b92682ccdc2bceb772f136c";

TEST(Token, Cases) {
  Account account{"alice", "secret-password-1", {}};
  struct Case {
    std::string name;
    std::string user, token, salt;
    bool want;
  } cases[] = {
      {"right", "alice", std::string(kRight), "c19b2d", true},
      {"upper-case digits", "alice", "12FC174C9B92682CCDC2BCEB772F136C", "c19b2d", true},
      {"other salt", "alice", std::string(kRight), "c19b2e", false},
      {"name in other case", "Alice", std::string(kRight), "c19b2d", false},
      {"name with blank", " alice", std::string(kRight), "c19b2d", false},
      {"31 characters", "alice", std::string(kRight.substr(0, 31)), "c19b2d", false},
      {"33 characters", "alice", std::string(kRight) + "0", "c19b2d", false},
      {"empty salt", "alice", std::string(kRight), "", false},
      {"257-byte salt", "alice", std::string(kRight), std::string(257, 's'), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tokenMatches(account, c.user, c.token, c.salt), c.want) << c.name;

  // MD5 of the password followed by 256 times "s": the longest salt allowed.
  EXPECT_TRUE(
      tokenMatches(account, "alice", "f8dcfec0ecad409e6b5a4383fec496a7", std::string(256, 's')));

  // Even an empty user name with the right token is refused when the account's own name is empty.
  Account noName{"", "secret-password-1", {}};
  EXPECT_FALSE(tokenMatches(noName, "", std::string(kRight), "c19b2d")) << "no account";
}

}  // namespace
}  // namespace zz::auth
