/*
 * Splits genre tags at separators through one helper: genre turns a raw tag into one "; "-joined
 * text of at most eight parts, and Genres splits a stored text back into its parts.
 */
#include "library/catalog/genre.h"

#include "util/utf8.h"

namespace zz::library {
namespace {

constexpr std::size_t kMaxGenres = 8;

// Calls `fn` with every trimmed, non-empty part of `s` between separators,
// until it returns false.
template <class Fn>
void forEachPart(std::string_view s, std::string_view separators, Fn fn) {
  while (true) {
    auto at = s.find_first_of(separators);
    auto part = utf8::trimSpace(s.substr(0, at));
    if (!part.empty() && !fn(part)) return;
    if (at == std::string_view::npos) return;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

std::string genre(std::string_view s) {
  std::string out;
  std::size_t kept = 0;
  // The explicit length keeps the NUL byte as a second separator, which a plain literal would end
  // at.
  forEachPart(s, std::string_view(";\0", 2), [&](std::string_view part) {
    if (kept > 0) out += "; ";
    out += part;
    // Returning false stops after the eighth part; for example "a; ;b" gives "a; b".
    return ++kept < kMaxGenres;
  });
  return out;
}

std::vector<std::string> Genres(std::string_view s) {
  std::vector<std::string> out;
  forEachPart(s, ";", [&](std::string_view part) {
    out.emplace_back(part);
    return true;
  });
  return out;
}

}  // namespace zz::library
