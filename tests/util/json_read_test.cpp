/*
 * Checks the member readers and the two parsers. read matches a member name without regard to case
 * and lets the last matching member win. It returns false only for a value of the wrong type, and
 * leaves the target untouched then, and also when the member is null or absent. parseFirst accepts
 * text after a complete value; parse refuses it.
 */
#include "util/json_read.h"

#include <gtest/gtest.h>

namespace zz::json {
namespace {

TEST(JsonRead, MembersMatchWithoutCaseAndLastWins) {
  auto v = parse(R"({"USERNAME":"a","username":"b","Remember":true,"Extra":1})");
  ASSERT_TRUE(v);
  std::string user;
  std::optional<bool> remember;
  ASSERT_TRUE(read(v->as_object(), "Username", user));
  ASSERT_TRUE(read(v->as_object(), "remember", remember));
  // Both "USERNAME" and "username" match "Username", and the later one wins; "Extra" is simply not
  // read.
  EXPECT_EQ(user, "b");
  EXPECT_EQ(remember, true);
}

TEST(JsonRead, WrongTypesFailAndNullLeavesFieldsAlone) {
  auto v = parse(R"({"s":1,"n":"1","b":"true","f":1.5,"z":null,"big":18446744073709551615})");
  ASSERT_TRUE(v);
  const auto& o = v->as_object();
  std::string s = "kept";
  std::int64_t n = 7;
  bool b = false;
  EXPECT_FALSE(read(o, "s", s));
  EXPECT_FALSE(read(o, "n", n));
  EXPECT_FALSE(read(o, "b", b));
  EXPECT_FALSE(read(o, "f", n));
  // The largest unsigned 64-bit value does not fit in int64_t, so the read fails instead of
  // wrapping.
  EXPECT_FALSE(read(o, "big", n));
  EXPECT_TRUE(read(o, "z", s));
  EXPECT_TRUE(read(o, "absent", n));
  EXPECT_EQ(s, "kept");
  EXPECT_EQ(n, 7);
}

TEST(JsonRead, ParseFirstIgnoresWhatFollowsACompleteValue) {
  EXPECT_TRUE(parseFirst(R"({"a":1} trailing garbage)"));
  EXPECT_TRUE(parseFirst(R"({"a":1}{"b":2})"));
  EXPECT_FALSE(parseFirst(R"({"a":)"));
  EXPECT_FALSE(parseFirst(""));
  EXPECT_FALSE(parse(R"({"a":1} x)"));
}

}  // namespace
}  // namespace zz::json
