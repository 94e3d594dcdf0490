#include "subsonic/xml_encode.h"

namespace zz::subsonic {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The code point of the valid UTF-8 sequence at s[i] and its length, or a
// length of 0 when the bytes there are not one. Over-long forms and
// surrogates are invalid, as in the JSON writer.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  return n;
}

bool xmlChar(char32_t cp) {
  if (cp < 0x20) return cp == '\t' || cp == '\n' || cp == '\r';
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
    char32_t cp = 0;
    std::size_t n = decode(s, i, cp);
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
  if (const std::string* s = v.text()) return *s;
  return std::nullopt;
}

void element(std::string& out, std::string_view name, const Object& v, bool root) {
  const auto keys = v.sorted();
  out += '<';
  out += name;
  if (root) appendAttribute(out, "xmlns", kXmlNamespace);
  bool content = false;
  for (const Object::Entry* e : keys) {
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
      element(out, key, *child, false);
    } else if (const List* items = value.list()) {
      for (const Value& item : *items) {
        if (const Object* child = item.object()) {
          element(out, key, *child, false);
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

std::string xmlDocument(const Object& body) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  element(out, "subsonic-response", body, true);
  return out;
}

}  // namespace zz::subsonic
