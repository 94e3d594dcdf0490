#include "util/json_writer.h"

#include <gtest/gtest.h>

namespace zz::json {
namespace {

TEST(JsonWriter, EscapesHtmlSeparatorsAndControlCharacters) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"<script>&", R"("\u003cscript\u003e\u0026")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t\x01\x1f", R"("\n\r\t\u0001\u001f")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"Привет", "\"Привет\""},
      {"\xFF", "\"\xEF\xBF\xBD\""},                                  // stray byte
      {"a\xC3", "\"a\xEF\xBF\xBD\""},                                // truncated sequence
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong
      {"\xF0\x9F\x8E\xB5", "\"\xF0\x9F\x8E\xB5\""},                  // 4-byte sequence kept
  };
  for (const auto& c : cases) {
    std::string out;
    // appendString appends, so each case starts from an empty string; the surrogate case shows one
    // replacement per byte, three bytes in and three replacements out.
    appendString(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// Members keep the order they were added, "b" before "a", and every value inside the list, empty
// containers included, gets its own comma.
TEST(JsonWriter, NestsContainersWithCommasInOrder) {
  Writer w;
  w.beginObject()
      .member("b", 1)
      .member("a", true)
      .key("list")
      .beginArray()
      .value("x")
      .beginObject()
      .endObject()
      .beginArray()
      .endArray()
      .null()
      .endArray()
      .member("n", std::int64_t{-9223372036854775807 - 1})
      .endObject();
  // The smallest int64_t is written as -9223372036854775807 - 1 because the literal
  // 9223372036854775808 does not fit the type; the writer prints it in full.
  EXPECT_EQ(w.text(), R"({"b":1,"a":true,"list":["x",{},[],null],"n":-9223372036854775808})");
}

}  // namespace
}  // namespace zz::json
