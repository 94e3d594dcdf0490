/*
 * Checks Unicode case mapping, the trimming of Unicode blanks and the replacement of bad bytes. It
 * then checks the log attribute formatter, which puts a space before each key=value and quotes any
 * value holding a blank, quote, equals sign or control.
 */
#include <gtest/gtest.h>

#include "util/log.h"
#include "util/utf8.h"

namespace zz {
namespace {

TEST(Utf8, CaseMappingAndTrimming) {
  EXPECT_EQ(utf8::toUpper("ёжик abc"), "ЁЖИК ABC");
  EXPECT_EQ(utf8::toLower("ÄÖÜ Б"), "äöü б");
  EXPECT_EQ(utf8::trimSpace("\xC2\xA0 alice\t\xE3\x80\x80"), "alice");  // NBSP, ideographic space
  EXPECT_EQ(utf8::trimSpace("   "), "");
  // The literal is split so that "b" is not read as one more hex digit of the \xFF escape.
  EXPECT_EQ(utf8::sanitize("a\xFF"
                           "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_FALSE(utf8::valid("\xC3"));
}

TEST(Log, QuotesValuesWithBlanksQuotesEqualsOrControls) {
  EXPECT_EQ(log::formatAttrs({{"address", "127.0.0.1:4534"}, {"tool", "ffprobe"}}),
            " address=127.0.0.1:4534 tool=ffprobe");
  EXPECT_EQ(log::formatAttrs({{"error", "no such file"}, {"x", "a=b"}, {"y", "q\"\n"}}),
            " error=\"no such file\" x=\"a=b\" y=\"q\\\"\\n\"");
  // Inside quotes, backslash, carriage return and tab get short escapes; other controls and DEL
  // get a \x escape in lower-case hex.
  EXPECT_EQ(log::formatAttrs({{"z", "\\\r\t\x01\x7F"}}), R"( z="\\\r\t\x01\x7f")");
}

}  // namespace
}  // namespace zz
