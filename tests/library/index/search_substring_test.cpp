// The block-wise substring scan against std::string_view::find: hits on
// both sides of every 16-byte block border and in the short tail.
#include "library/index/search_substring.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace zz::library {
namespace {

TEST(FindSubstring, FixedCases) {
  struct Case {
    std::string_view haystack, needle;
  } cases[] = {
      {"", "a"},
      {"a", "a"},
      {"ab", "abc"},
      {"abababababababababababababababab", "bab"},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "ab"},
      {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "xy"},
      {"first and last byte match but not the middle: axxb ........ aob", "aob"},
      {"летом была гроза, а лето прошло без дождей, и снова лето", "лето"},
      {"0123456789abcdef0123456789abcdef0123456789abcdef", "f0"},
      {"0123456789abcdef0123456789abcdef0123456789abcdef", "bcdef"},
      {"\xff\x80\xff\x80\xff\x80\xff\x80\xff\x80\xff\x80\xff\x80\xff\x80\x80\xff", "\x80\xff"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(findSubstring(c.haystack, c.needle), c.haystack.find(c.needle))
        << c.haystack << " / " << c.needle;
  EXPECT_EQ(findSubstring("abc", ""), 0u);
}

// Every needle length up to past two blocks, at every position of texts of
// every length up to three blocks, in a small alphabet so that near misses
// (first and last byte equal, middle not) are common.
TEST(FindSubstring, AgreesWithFindEverywhere) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> letter(0, 2);
  const char alphabet[] = {'a', 'b', '\xd0'};
  for (std::size_t n = 0; n <= 48; ++n) {
    for (int round = 0; round < 20; ++round) {
      std::string text(n, 'a');
      for (char& ch : text) ch = alphabet[letter(rng)];
      for (std::size_t k = 1; k <= 36 && k <= n + 1; ++k) {
        // A needle cut from the text at a random place, and one made up.
        std::string made(k, 'a');
        for (char& ch : made) ch = alphabet[letter(rng)];
        std::string cut =
            n >= k ? text.substr(std::uniform_int_distribution<std::size_t>(0, n - k)(rng), k)
                   : made;
        for (const std::string& needle : {cut, made})
          ASSERT_EQ(findSubstring(text, needle), std::string_view(text).find(needle))
              << "text " << text << " needle " << needle;
      }
    }
  }
}

TEST(FindSubstring, LargeTextWithOneHitNearTheEnd) {
  std::string text(1 << 20, 'k');
  for (std::size_t i = 0; i < text.size(); i += 3) text[i] = 'a';
  for (std::size_t at : {text.size() - 4, text.size() - 5, text.size() - 17}) {
    std::string t = text;
    t.replace(at, 4, "kaka");
    t[at] = 'q';  // "qaka": q appears nowhere else
    EXPECT_EQ(findSubstring(t, "qaka"), at);
    EXPECT_EQ(findSubstring(t, "qakaa"), std::string_view(t).find("qakaa"));
  }
}

}  // namespace
}  // namespace zz::library
