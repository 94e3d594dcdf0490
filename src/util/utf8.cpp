/*
 * UTF-8 helpers. decodeOne checks sequences by hand and is strict about over-long forms and
 * surrogates. The rest go through utf8proc's iterator; validation, repair, case mapping and
 * white-space trimming all walk the text one code point at a time and treat a failed decode as one
 * bad byte.
 */
#include "util/utf8.h"

#include <utf8proc.h>

namespace zz::utf8 {
namespace {

// Decodes one code point at s[i]; returns its length, or 0 for invalid bytes.
std::size_t decode(std::string_view s, std::size_t i, utf8proc_int32_t& cp) {
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  // utf8proc_iterate reports a bad sequence with a negative value, which maps to 0 here, the same
  // as a decode that read nothing.
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void encode(std::string& out, utf8proc_int32_t cp) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(cp, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// Invalid bytes are copied one at a time, unchanged, and decoding starts again at the next byte.
template <class F>
std::string mapCodePoints(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    utf8proc_int32_t cp;
    std::size_t n = decode(s, i, cp);
    if (n == 0) {
      out.push_back(s[i]);
      ++i;
      continue;
    }
    encode(out, f(cp));
    i += n;
  }
  return out;
}

bool isSpace(utf8proc_int32_t cp) {
  // NEL, no-break space and tab through carriage return are listed outright; the rest comes from
  // the space, line and paragraph separator categories.
  if (cp == 0x85 || cp == 0xA0) return true;
  if (cp >= 0x09 && cp <= 0x0D) return true;
  auto cat = utf8proc_category(cp);
  return cp == ' ' || cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL ||
         cat == UTF8PROC_CATEGORY_ZP;
}

}  // namespace

std::size_t decodeOne(std::string_view s, std::size_t i, char32_t& cp) {
  // Requires i < s.size(); s[i] is read without a check.
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t n;
  // lo and hi bound the second byte only. E0 needs at least A0, which refuses over-long three-byte
  // forms. ED allows at most 9F, which refuses surrogates. F0 needs at least 90, and F4 allows at
  // most 8F, which ends at U+10FFFF. C0, C1, F5 and up, and lone continuation bytes return 0.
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
  // A sequence cut off by the end of the text is invalid.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
    // E2 80 A8 builds 0x2, then 0x80, then 0x2028.
    cp = (cp << 6) | (b & 0x3F);
  }
  return n;
}

// An empty string is valid.
bool valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    utf8proc_int32_t cp;
    std::size_t n = decode(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string sanitize(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    utf8proc_int32_t cp;
    std::size_t n = decode(s, i, cp);
    // Each bad byte gets its own U+FFFD, so a three-byte sequence cut to two bytes becomes two
    // replacement characters.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string toUpper(std::string_view s) {
  return mapCodePoints(s, utf8proc_toupper);
}
std::string toLower(std::string_view s) {
  return mapCodePoints(s, utf8proc_tolower);
}

std::string_view trimSpace(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    utf8proc_int32_t cp;
    std::size_t n = decode(s, begin, cp);
    if (n == 0 || !isSpace(cp)) break;
    begin += n;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    utf8proc_int32_t cp;
    std::size_t n = decode(s, start, cp);
    // If decoding from there does not end exactly at `end`, stray bytes sit at the tail, and
    // trimming stops.
    if (n == 0 || start + n != end || !isSpace(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace zz::utf8
