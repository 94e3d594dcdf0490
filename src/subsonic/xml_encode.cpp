/*
 * Turns an answer tree into XML text. appendEscaped copies runs of plain ASCII at once and decodes
 * the rest as UTF-8, writing references for markup characters and for tab, line feed and carriage
 * return. element walks one sorted key list twice, first writing scalar members as attributes and
 * then writing maps and list items as child elements, with an optional spill callback taking the
 * buffer between list items.
 */
#include "subsonic/xml_encode.h"

#include <array>

#include "util/utf8.h"

namespace zz::subsonic {
namespace {

// Written once for each byte that does not start valid UTF-8 and once for each decoded character
// outside the XML range.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Printable ASCII bytes written as they are in texts and attributes.
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  // Bytes below 0x20 stay out, so tab, line feed and carriage return reach the switch and become
  // references, which keeps them intact in attribute values.
  for (int b = 0x20; b < 0x7F; ++b) plain[b] = true;
  for (unsigned char b : {'"', '\'', '&', '<', '>'}) plain[b] = false;
  return plain;
}();

bool xmlChar(char32_t cp) {
  if (cp < 0x20) return cp == '\t' || cp == '\n' || cp == '\r';
  // UTF-16 surrogates and the two noncharacters are not XML characters; everything else from 0x20
  // up passes.
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  return cp != 0xFFFE && cp != 0xFFFF;
}

void appendAttribute(std::string& out, std::string_view key, std::string_view text) {
  out += ' ';
  out += key;
  out += "=\"";
  appendEscaped(out, text);
  out += '"';
}

}  // namespace

void appendEscaped(std::string& out, std::string_view s) {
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
    char32_t cp = 0;
    // Non-ASCII bytes are never plain, so they are decoded here. n is the length of the sequence,
    // or 0 when it is invalid, in which case one byte is replaced and the next is tried. For "a<b"
    // the run copies "a", then "<" decodes with n = 1 and becomes "&lt;".
    std::size_t n = utf8::decodeOne(s, i, cp);
    if (n == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    switch (cp) {
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\t':
        out += "&#x9;";
        break;
      case '\n':
        out += "&#xA;";
        break;
      case '\r':
        out += "&#xD;";
        break;
      default:
        if (xmlChar(cp))
          out.append(s.substr(i, n));
        else
          out += kReplacement;
    }
    i += n;
  }
}

std::string escaped(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  appendEscaped(out, s);
  return out;
}

std::optional<std::string_view> scalar(const Value& v) {
  if (const bool* b = v.boolean()) return *b ? "true" : "false";
  if (const Number* n = v.number()) return n->text;
  if (auto s = v.text()) return *s;
  return std::nullopt;
}

namespace {

void element(std::string& out, std::string_view name, const Object& v, bool root,
             const Spill* spill) {
  // Sorted once, so attributes and children both come out in byte order of their keys.
  const auto keys = v.sorted();
  out += '<';
  out += name;
  if (root) appendAttribute(out, "xmlns", kXmlNamespace);
  bool content = false;
  for (const Object::Entry* e : keys) {
    // A "value" member of any type forces the open-and-close form even when it writes no text; an
    // empty list or map does the same.
    if (e->first == "value") {
      content = true;
      continue;
    }
    if (auto text = scalar(e->second)) {
      appendAttribute(out, e->first, *text);
    } else if (e->second.list() || e->second.object()) {
      content = true;
    }
  }
  if (!content) {
    out += "/>";
    return;
  }
  out += '>';
  if (const Value* text = v.find("value")) {
    if (auto t = scalar(*text)) appendEscaped(out, *t);
  }
  for (const Object::Entry* e : keys) {
    const auto& [key, value] = *e;
    if (const Object* child = value.object()) {
      element(out, key, *child, false, spill);
    } else if (const List* items = value.list()) {
      for (const Value& item : *items) {
        // Checked only between list items, so one item may take the buffer past kSpillBytes before
        // the buffer is handed over.
        if (spill && out.size() >= kSpillBytes) (*spill)(out);
        if (const Object* child = item.object()) {
          element(out, key, *child, false, spill);
        } else if (auto text = scalar(item)) {
          out += '<';
          out += key;
          out += '>';
          appendEscaped(out, *text);
          out += "</";
          out += key;
          out += '>';
        }
      }
    }
  }
  out += "</";
  out += name;
  out += '>';
}

}  // namespace

void element(std::string& out, std::string_view name, const Object& v, bool root) {
  element(out, name, v, root, nullptr);
}

std::string xmlDocument(const Object& body) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  element(out, "subsonic-response", body, true, nullptr);
  return out;
}

void writeXmlDocument(const Object& body, const Spill& spill) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  element(out, "subsonic-response", body, true, &spill);
  spill(out);
}

}  // namespace zz::subsonic
