#include "library/catalog/tag_repair.h"

#include <utf8proc.h>

#include <algorithm>

#include "library/catalog/id.h"

namespace zz::library {
namespace {

bool isHighLetter(char32_t c) {
  return (c >= 0xC0 && c <= 0xFF) || c == 0xA8 || c == 0xB8;
}
bool isAsciiLetter(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isLetter(char32_t c) {
  return isHighLetter(c) || isAsciiLetter(c);
}

// Calls f for each code point of s. Returns false, having stopped, at bytes
// that aren't valid UTF-8 (they would decode as U+FFFD) or at a character
// above U+00FF: such text is never repaired.
template <class F>
bool forEachLatin1(std::string_view s, F f) {
  for (std::size_t i = 0; i < s.size();) {
    utf8proc_int32_t cp;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0 || cp > 0xFF) return false;
    f(static_cast<char32_t>(cp));
    i += static_cast<std::size_t>(n);
  }
  return true;
}

// True when some word has at least two high letters and no ASCII letter.
bool needsRepair(std::string_view s) {
  // High letters are U+00A8, U+00B8 and U+00C0..U+00FF, whose UTF-8 forms
  // lead with 0xC2 or 0xC3: text without either byte, nearly all of it, is
  // passed over without decoding.
  if (std::none_of(s.begin(), s.end(), [](char c) {
        return static_cast<unsigned char>(c) == 0xC2 || static_cast<unsigned char>(c) == 0xC3;
      }))
    return false;
  bool qualifies = false;
  int high = 0;
  int plain = 0;
  auto endWord = [&] {
    if (plain == 0 && high >= 2) qualifies = true;
    high = plain = 0;
  };
  bool latin1 = forEachLatin1(s, [&](char32_t c) {
    if (isHighLetter(c)) {
      ++high;
    } else if (isAsciiLetter(c)) {
      ++plain;
    } else {
      endWord();
    }
  });
  endWord();
  return latin1 && qualifies;
}

char32_t cyrillicOf(char32_t c) {
  if (c == 0xA8) return 0x401;  // Ё
  if (c == 0xB8) return 0x451;  // ё
  return c + 0x350;             // U+00C0..U+00FF -> А..я
}

void appendUtf8(std::string& out, char32_t c) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

}  // namespace

std::string repairCyrillic(std::string_view s) {
  if (!needsRepair(s)) return std::string(s);

  std::string out;
  out.reserve(s.size() * 2);
  // A word is converted only when it turns out to hold no ASCII letter, so
  // its characters wait here until it ends.
  std::u32string word;
  bool plain = false;
  auto flushWord = [&] {
    for (char32_t c : word) appendUtf8(out, plain ? c : cyrillicOf(c));
    word.clear();
    plain = false;
  };
  forEachLatin1(s, [&](char32_t c) {
    if (isLetter(c)) {
      word.push_back(c);
      plain = plain || isAsciiLetter(c);
      return;
    }
    flushWord();
    appendUtf8(out, c == 0xB9 ? char32_t{0x2116} : c);  // №
  });
  flushWord();
  return out;
}

bool wantsRepair(const Song& song) {
  return needsRepair(song.Title) || needsRepair(song.Artist) || needsRepair(song.Genre) ||
         needsRepair(song.Album);
}

void repairText(Song& song) {
  // Run over every song of every build: text that needs no repair, nearly
  // all of it, is left in place rather than copied over itself.
  auto repair = [](Text& s) {
    if (!needsRepair(s)) return false;
    std::string repaired = repairCyrillic(s);
    if (repaired == s) return false;
    s = repaired;
    return true;
  };
  repair(song.Title);
  repair(song.Artist);
  repair(song.Genre);
  if (!repair(song.Album)) return;
  std::string key(folderOf(song.Path));
  key += '/';
  key += song.Album;
  song.AlbumID = ID("a", key);
}

}  // namespace zz::library
