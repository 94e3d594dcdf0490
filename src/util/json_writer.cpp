#include "util/json_writer.h"

#include <array>
#include <charconv>

#include "util/escape.h"
#include "util/utf8.h"

namespace zz::json {
namespace {

// Bytes copied as they are: printable ASCII but the quote, the backslash
// and the characters that would open markup in an HTML page.
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  for (int b = 0x20; b < 0x80; ++b) plain[b] = true;
  for (unsigned char b : {'"', '\\', '<', '>', '&'}) plain[b] = false;
  return plain;
}();

void appendUnicodeEscape(std::string& out, unsigned code) {
  static const char hex[] = "0123456789abcdef";
  out += "\\u";
  out += hex[(code >> 12) & 0xF];
  out += hex[(code >> 8) & 0xF];
  out += hex[(code >> 4) & 0xF];
  out += hex[code & 0xF];
}

}  // namespace

void appendString(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    // Copy a run of bytes that need no escaping in one step.
    std::size_t run = i;
    while (run < s.size() && kPlain[static_cast<unsigned char>(s[run])]) ++run;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      continue;
    }
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // Not plain: a quote, a backslash, a control character or markup.
      if (auto escaped = shortEscape(c); !escaped.empty())
        out += escaped;
      else
        appendUnicodeEscape(out, c);
      ++i;
      continue;
    }
    char32_t cp;
    std::size_t n = utf8::decodeOne(s, i, cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    // Line and paragraph separators end a statement in JavaScript.
    if (cp == 0x2028 || cp == 0x2029) {
      appendUnicodeEscape(out, cp);
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
}

void Writer::separate() {
  if (spill_ && out_.size() >= kSpillBytes) spill_(out_);
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

Writer& Writer::beginObject() {
  separate();
  out_ += '{';
  first_.push_back(true);
  return *this;
}

Writer& Writer::endObject() {
  out_ += '}';
  first_.pop_back();
  return *this;
}

Writer& Writer::beginArray() {
  separate();
  out_ += '[';
  first_.push_back(true);
  return *this;
}

Writer& Writer::endArray() {
  out_ += ']';
  first_.pop_back();
  return *this;
}

Writer& Writer::key(std::string_view k) {
  separate();
  appendString(out_, k);
  out_ += ':';
  afterKey_ = true;
  return *this;
}

Writer& Writer::value(std::string_view s) {
  separate();
  appendString(out_, s);
  return *this;
}

Writer& Writer::value(bool b) {
  separate();
  out_ += b ? "true" : "false";
  return *this;
}

Writer& Writer::integer(std::int64_t n) {
  separate();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, end);
  return *this;
}

Writer& Writer::null() {
  separate();
  out_ += "null";
  return *this;
}

Writer& Writer::raw(std::string_view json) {
  separate();
  out_ += json;
  return *this;
}

std::string& Writer::rawValue() {
  separate();
  return out_;
}

}  // namespace zz::json
