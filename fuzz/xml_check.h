/*
 * Checks a document in one left-to-right pass with a single cursor, pos_, into the viewed text.
 * run() checks UTF-8 and the exact declaration, then element() recurses through the tree. It calls
 * name() for tags and attributes, text() for character data and attribute values, and reference()
 * at each "&". Every failure goes through fail(), which stores the reason and offset in error_ and
 * returns false; callers pass that false straight up and run() returns error_. The text is held by
 * view, so it must outlive the checker.
 */
#pragma once
// A strict check that a Subsonic XML answer is well-formed: one declaration,
// one root element, balanced elements, quoted attributes, character data
// without a raw "<" or "&", only known entity and character references, and
// only characters XML allows.
#include <string>
#include <string_view>
#include <vector>

#include "util/utf8.h"

namespace zz::fuzz {

class XmlCheck {
 public:
  explicit XmlCheck(std::string_view doc) : s_(doc) {}

  // Empty when the document is well-formed, else what is wrong.
  std::string run() {
    // Validating UTF-8 first lets the byte scans below treat multi-byte characters one byte at a
    // time, apart from the two sequences text() refuses.
    if (!utf8::valid(s_)) return "invalid UTF-8";
    constexpr std::string_view decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // The declaration must match byte for byte, with double quotes and one newline, so a leading
    // blank or byte-order mark fails.
    if (!s_.starts_with(decl)) return "no declaration";
    pos_ = decl.size();
    if (!element()) return error_;
    if (pos_ != s_.size()) return "text after the root element";
    return {};
  }

 private:
  bool fail(std::string why) {
    // The offset is where the cursor stood, for example "mismatched end tag at 57".
    error_ = std::move(why) + " at " + std::to_string(pos_);
    return false;
  }
  static bool nameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == ':';
  }
  std::string_view name() {
    std::size_t start = pos_;
    while (pos_ < s_.size() && nameChar(s_[pos_])) ++pos_;
    // This may be empty; each caller checks for that.
    return s_.substr(start, pos_ - start);
  }
  // At "&": one of the five entities or a character reference to an
  // allowed character.
  bool reference() {
    std::size_t semi = s_.find(';', pos_);
    // The 12-byte cap from "&" to ";" bounds the search; "&#1114111;" spans 9.
    if (semi == std::string_view::npos || semi - pos_ > 12) return fail("bad reference");
    std::string_view ref = s_.substr(pos_ + 1, semi - pos_ - 1);
    // The cursor moves past ";" before validation, so a failure's offset points just after the
    // reference.
    pos_ = semi + 1;
    if (ref == "amp" || ref == "lt" || ref == "gt" || ref == "quot" || ref == "apos") return true;
    if (!ref.starts_with('#') || ref.size() < 2) return fail("unknown entity");
    // Only a lowercase "x" marks hex: in "&#X41;" the "X" is read as a decimal digit and fails.
    bool hex = ref[1] == 'x';
    std::string_view digits = ref.substr(hex ? 2 : 1);
    if (digits.empty()) return fail("empty character reference");
    unsigned long cp = 0;
    for (char c : digits) {
      int d = c >= '0' && c <= '9'          ? c - '0'
              : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
              : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                            : -1;
      if (d < 0) return fail("bad character reference");
      cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(d);
      // Checking after every digit keeps cp at most 0x10FFFF * 16 + 15, so it cannot overflow.
      if (cp > 0x10FFFF) return fail("character reference out of range");
    }
    if (!xmlChar(cp)) return fail("reference to a character XML forbids");
    return true;
  }
  static bool xmlChar(unsigned long cp) {
    // Tab, line feed and carriage return are the only control characters allowed.
    if (cp < 0x20) return cp == 9 || cp == 10 || cp == 13;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    return cp != 0xFFFE && cp != 0xFFFF;
  }
  // Character data up to `stop` (exclusive of it); refuses raw "<", and
  // for attribute values also a raw quote.
  bool text(char stop) {
    while (pos_ < s_.size() && s_[pos_] != stop) {
      char c = s_[pos_];
      // Inside an attribute value a raw "<" fails, while a raw ">" passes.
      if (c == '<') return stop == '<' ? true : fail("raw < in attribute");
      if (c == '&') {
        if (!reference()) return false;
        // reference() has already moved pos_ past the ";".
        continue;
      }
      auto b = static_cast<unsigned char>(c);
      if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') return fail("control character");
      // These are the UTF-8 forms of U+FFFE and U+FFFF, which xmlChar() also refuses.
      if (b == 0xEF && s_.substr(pos_, 3) == "\xEF\xBF\xBE") return fail("U+FFFE");
      if (b == 0xEF && s_.substr(pos_, 3) == "\xEF\xBF\xBF") return fail("U+FFFF");
      ++pos_;
    }
    return true;
  }
  bool element() {
    if (++depth_ > 200) return fail("nesting too deep");
    if (pos_ >= s_.size() || s_[pos_] != '<') return fail("element expected");
    ++pos_;
    std::string_view tag = name();
    if (tag.empty()) return fail("element without a name");
    std::vector<std::string_view> attributes;
    while (true) {
      // Exactly one space must come before each attribute: in `<a  b="1">` the second space gives
      // an empty attribute name.
      if (s_.substr(pos_, 2) == "/>") {
        pos_ += 2;
        --depth_;
        return true;
      }
      if (pos_ < s_.size() && s_[pos_] == '>') {
        ++pos_;
        break;
      }
      if (pos_ >= s_.size() || s_[pos_] != ' ') return fail("blank expected before attribute");
      ++pos_;
      std::string_view attr = name();
      if (attr.empty()) return fail("attribute without a name");
      for (auto a : attributes)
        if (a == attr) return fail("repeated attribute");
      attributes.push_back(attr);
      // The value must follow "=" directly and be in double quotes.
      if (s_.substr(pos_, 2) != "=\"") return fail("attribute without a quoted value");
      pos_ += 2;
      if (!text('"')) return false;
      if (pos_ >= s_.size()) return fail("unterminated attribute");
      ++pos_;
    }
    // Content is text up to "<", then either the matching end tag or a child element. A comment,
    // CDATA or "<?" fails as "element without a name".
    while (true) {
      if (!text('<')) return false;
      if (pos_ >= s_.size()) return fail("unclosed element");
      if (s_.substr(pos_, 2) == "</") {
        pos_ += 2;
        // The end tag must repeat the name and close with ">" with no blank in between.
        if (name() != tag) return fail("mismatched end tag");
        if (pos_ >= s_.size() || s_[pos_] != '>') return fail("bad end tag");
        ++pos_;
        --depth_;
        return true;
      }
      if (!element()) return false;
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  // Counts open elements for the 200 limit.
  int depth_ = 0;
  std::string error_;
};

}  // namespace zz::fuzz
