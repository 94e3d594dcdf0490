// Query strings and form bodies: decoding, repeated names, malformed pairs.
#include "server/query.h"

#include <gtest/gtest.h>

namespace zz::http {
namespace {

using V = std::vector<std::string_view>;

TEST(FormValues, DecodesPairsInOrder) {
  // Seven pairs come out. The empty segment inside "&&" is skipped, and "c" has no '=' at all.
  // Only the first '=' splits "e", so its value is "p=q". A '+' decodes to a space and %2B to '+'.
  auto f = FormValues::parse("a=1&b=x+y%2Bz&a=3&&c&d=&e=p=q&x%5B%5D=%D0%BB%D0%B5%D1%82%D0%BE");
  EXPECT_TRUE(f.valid());
  EXPECT_EQ(f.first("a"), "1");
  EXPECT_EQ(f.all("a"), (V{"1", "3"}));
  // get returns the first value, just as first does, but gives an empty string where first gives
  // nullopt.
  EXPECT_EQ(f.get("b"), "x y+z");
  EXPECT_TRUE(f.has("c"));  // a name without "=" has an empty value
  EXPECT_EQ(f.first("c"), "");
  EXPECT_EQ(f.first("d"), "");
  EXPECT_EQ(f.get("e"), "p=q");
  EXPECT_EQ(f.get("x[]"), "лето");
  EXPECT_FALSE(f.has("A"));  // names are case-sensitive
  EXPECT_EQ(f.first("missing"), std::nullopt);
  EXPECT_EQ(f.get("missing"), "");
  EXPECT_EQ(f.all("missing"), V{});
  EXPECT_EQ(f.pairs().size(), 7u);
}

TEST(FormValues, MalformedPairsAreLeftOut) {
  // Each text holds one bad percent escape. Only that pair is dropped: the pairs around it stay,
  // and valid() turns false.
  for (auto bad : {"a=1&b=%zz&c=3", "a=1&%4=x&c=3", "a=1&b=100%&c=3"}) {
    auto f = FormValues::parse(bad);
    EXPECT_FALSE(f.valid()) << bad;
    EXPECT_EQ(f.get("a"), "1") << bad;
    EXPECT_EQ(f.get("c"), "3") << bad;
    EXPECT_EQ(f.pairs().size(), 2u) << bad;
  }
  EXPECT_TRUE(FormValues::parse("").valid());
  // Empty segments add no pairs.
  EXPECT_TRUE(FormValues::parse("&&").pairs().empty());
}

TEST(FormValues, AppendKeepsOrderAndValidity) {
  auto body = FormValues::parse("u=body&x=1");
  // append puts the query's pairs after the body's, so get still prefers the body value. One
  // invalid source makes the combined set invalid.
  body.append(FormValues::parse("u=query&y=%"));
  EXPECT_EQ(body.get("u"), "body");
  EXPECT_EQ(body.all("u"), (V{"body", "query"}));
  EXPECT_FALSE(body.valid());

  Request req;
  req.rawQuery = "id=s%3Aabc&size=10";
  // queryValues decodes req.rawQuery, so %3A becomes ':'.
  auto q = queryValues(req);
  EXPECT_EQ(q.get("id"), "s:abc");
  EXPECT_EQ(q.get("size"), "10");
}

}  // namespace
}  // namespace zz::http
