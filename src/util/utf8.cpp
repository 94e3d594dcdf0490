#include "util/utf8.h"

#include <utf8proc.h>

namespace zz::utf8 {
namespace {

// Decodes one code point at s[i]; returns its length, or 0 for invalid bytes.
std::size_t decode(std::string_view s, std::size_t i, utf8proc_int32_t& cp) {
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void encode(std::string& out, utf8proc_int32_t cp) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(cp, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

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
  if (cp == 0x85 || cp == 0xA0) return true;
  if (cp >= 0x09 && cp <= 0x0D) return true;
  auto cat = utf8proc_category(cp);
  return cp == ' ' || cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL ||
         cat == UTF8PROC_CATEGORY_ZP;
}

}  // namespace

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

std::string toUpper(std::string_view s) { return mapCodePoints(s, utf8proc_toupper); }
std::string toLower(std::string_view s) { return mapCodePoints(s, utf8proc_tolower); }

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
    if (n == 0 || start + n != end || !isSpace(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace zz::utf8
