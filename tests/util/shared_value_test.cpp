#include "util/shared_value.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zz {
namespace {

TEST(Shared, CopiesShareUntilOneIsEdited) {
  Shared<std::vector<std::string>> none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.begin(), none.end());

  Shared<std::vector<std::string>> a(std::vector<std::string>{"x", "y"});
  Shared<std::vector<std::string>> b = a;
  EXPECT_TRUE(b.sameAs(a));
  EXPECT_EQ(&b.get(), &a.get());

  // Editing a shared value changes only the edited holder's own copy.
  b.edit().push_back("z");
  EXPECT_FALSE(b.sameAs(a));
  EXPECT_EQ(a.get(), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(b.get(), (std::vector<std::string>{"x", "y", "z"}));
  // A value held by one holder alone is edited in place.
  const auto* before = &b.get();
  b.edit()[0] = "w";
  EXPECT_EQ(&b.get(), before);
  EXPECT_EQ(b[0], "w");

  // Editing the empty holder makes it a value of its own.
  Shared<std::vector<std::string>> c = none;
  c.edit().push_back("only");
  EXPECT_EQ(c.size(), 1u);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace zz
