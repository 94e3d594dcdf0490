/*
 * Repairs text whose Cyrillic letters arrived as characters in U+00C0..U+00FF, U+00A8 and U+00B8,
 * turning them back into Cyrillic. The text is decoded and split into runs of letters. Only a run
 * of two or more such high letters with no ASCII letter triggers the repair. Then every run
 * without an ASCII letter is converted. repairText applies this to a song's text fields and
 * derives the album ID again when the album changes.
 */
#include "library/tag_repair.h"

#include <utf8proc.h>

#include <cstdint>
#include <vector>

#include "library/id.h"

namespace zz::library {
namespace {

bool isHighLetter(char32_t c) {
  return (c >= 0xC0 && c <= 0xFF) || c == 0xA8 || c == 0xB8;
}
bool isAsciiLetter(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

struct Word {
  std::size_t start = 0;
  std::size_t end = 0;
  int high = 0;
  int plain = 0;
};

// Decodes s into code points; false when a byte sequence isn't valid UTF-8
// (it would decode as U+FFFD) or a character lies above U+00FF, since such
// text is never repaired.
bool decodeLatin1Range(std::string_view s, std::vector<char32_t>& out) {
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    utf8proc_int32_t cp;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    // A result of n <= 0 marks an invalid sequence; a code point above U+00FF leaves the whole
    // string as it was.
    if (n <= 0 || cp > 0xFF) return false;
    out.push_back(static_cast<char32_t>(cp));
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::vector<Word> findWords(const std::vector<char32_t>& chars) {
  std::vector<Word> words;
  // A word is a maximal run of high and ASCII letters; blanks, digits, punctuation and other
  // characters end it.
  for (std::size_t i = 0; i < chars.size();) {
    if (!isHighLetter(chars[i]) && !isAsciiLetter(chars[i])) {
      ++i;
      continue;
    }
    Word w;
    w.start = i;
    for (; i < chars.size(); ++i) {
      if (isHighLetter(chars[i])) {
        ++w.high;
      } else if (isAsciiLetter(chars[i])) {
        ++w.plain;
      } else {
        break;
      }
    }
    w.end = i;
    words.push_back(w);
  }
  return words;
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
  std::vector<char32_t> chars;
  if (!decodeLatin1Range(s, chars)) return std::string(s);
  auto words = findWords(chars);
  bool needed = false;
  for (const auto& w : words) {
    // "Café" has three ASCII letters beside its one high letter, so it alone never triggers a
    // repair.
    if (w.plain == 0 && w.high >= 2) {
      needed = true;
      break;
    }
  }
  if (!needed) return std::string(s);

  for (const auto& w : words) {
    // Words that mix in ASCII letters stay as they are, even when other words are converted.
    if (w.plain != 0) continue;
    for (std::size_t i = w.start; i < w.end; ++i) chars[i] = cyrillicOf(chars[i]);
  }
  std::string out;
  out.reserve(s.size() * 2);
  // Each U+00B9 in the whole text becomes U+2116, inside words or not, but only once a repair is
  // needed.
  for (char32_t c : chars) appendUtf8(out, c == 0xB9 ? char32_t{0x2116} : c);  // № sign
  return out;
}

void repairText(Song& song) {
  song.Title = repairCyrillic(song.Title);
  song.Artist = repairCyrillic(song.Artist);
  song.Genre = repairCyrillic(song.Genre);
  std::string album = repairCyrillic(song.Album);
  // An album left unchanged keeps its AlbumID.
  if (album == song.Album) return;
  song.Album = std::move(album);
  // Builds the same folder, slash and album key that songFromProbe uses, so the ID follows the
  // repaired name.
  std::string key(folderOf(song.Path));
  key += '/';
  key += song.Album;
  song.AlbumID = ID("a", key);
}

}  // namespace zz::library
