/*
 * Checks entity-tag parsing and comparison. parseEntityTag reads one tag, which may be weak, from
 * text with spaces around it. parseEntityTagList reads a comma-separated list of tags or a lone
 * "*". strongMatch and weakMatch then compare two parsed tags.
 */
#include "server/entity_tag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zz::http {
namespace {

TEST(EntityTag, ParseOne) {
  auto strong = parseEntityTag(" \"abc\" ");
  ASSERT_TRUE(strong);
  EXPECT_FALSE(strong->weak);
  // The surrounding spaces are trimmed, but the opaque value keeps its quotes.
  EXPECT_EQ(strong->opaque, "\"abc\"");

  auto weak = parseEntityTag("W/\"s-123-flac-v1\"");
  ASSERT_TRUE(weak);
  EXPECT_TRUE(weak->weak);
  EXPECT_EQ(weak->opaque, "\"s-123-flac-v1\"");

  EXPECT_TRUE(parseEntityTag("\"\""));
  EXPECT_TRUE(parseEntityTag("\"\xc3\xa9\""));  // bytes from 0x80 on are allowed
  // The rejected inputs are: empty text, a tag without quotes, a missing closing quote, a
  // lowercase "w/" prefix, a space inside the quotes, text after the closing quote, and two tags
  // where one is expected.
  for (std::string bad : {"", "abc", "\"abc", "w/\"abc\"", "\"a b\"", "\"a\"b", "\"a\" \"b\""})
    EXPECT_FALSE(parseEntityTag(bad)) << bad;
}

TEST(EntityTag, ParseList) {
  // Empty list members between commas are skipped, so three tags come out.
  auto list = parseEntityTagList(" \"a\" ,, W/\"b\",\"c\" ");
  ASSERT_TRUE(list);
  EXPECT_FALSE(list->any);
  ASSERT_EQ(list->tags.size(), 3u);
  EXPECT_EQ(list->tags[0].opaque, "\"a\"");
  EXPECT_TRUE(list->tags[1].weak);
  EXPECT_EQ(list->tags[1].opaque, "\"b\"");
  EXPECT_EQ(list->tags[2].opaque, "\"c\"");

  auto any = parseEntityTagList(" * ");
  ASSERT_TRUE(any);
  EXPECT_TRUE(any->any);

  // The rejected inputs are: empty text, a list holding only commas, two tags with no comma
  // between them, "*" mixed with tags, and unquoted members.
  for (std::string bad : {"", " , ", "\"a\" \"b\"", "*, \"a\"", "\"a\", *", "a", "\"a\", b"})
    EXPECT_FALSE(parseEntityTagList(bad)) << bad;
}

TEST(EntityTag, Comparison) {
  // The comparison table of RFC 9110 section 8.8.3.2.
  struct Case {
    const char* a;
    const char* b;
    bool strong;
    bool weak;
  };
  for (const Case& c : std::vector<Case>{
           {"W/\"1\"", "W/\"1\"", false, true},
           {"W/\"1\"", "W/\"2\"", false, false},
           {"W/\"1\"", "\"1\"", false, true},
           {"\"1\"", "\"1\"", true, true},
           {"\"1\"", "\"2\"", false, false},
       }) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    auto a = parseEntityTag(c.a);
    auto b = parseEntityTag(c.b);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(strongMatch(*a, *b), c.strong);
    EXPECT_EQ(weakMatch(*a, *b), c.weak);
    // strongMatch is also checked with its operands swapped, and must give the same result.
    EXPECT_EQ(strongMatch(*b, *a), c.strong);
  }
}

}  // namespace
}  // namespace zz::http
