/*
 * Parses entity tags and tag lists, with takeTag doing the work for both. takeTag consumes an
 * optional W/ prefix and a quoted run of etagc characters. The opaque views it returns point into
 * the caller's text, so that text must outlive every parsed tag.
 */
#include "server/entity_tag.h"

namespace zz::http {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// etagc: "!", "#" to "~", and bytes from 0x80 on.
bool isTagChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return u == 0x21 || (u >= 0x23 && u <= 0x7E) || u >= 0x80;
}

void skipBlanks(std::string_view& s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
}

// Reads one tag from the front of `s` and removes it.
std::optional<EntityTag> takeTag(std::string_view& s) {
  EntityTag tag;
  if (s.starts_with("W/")) {
    tag.weak = true;
    s.remove_prefix(2);
  }
  if (s.empty() || s.front() != '"') return std::nullopt;
  std::size_t end = 1;
  while (end < s.size() && s[end] != '"') {
    if (!isTagChar(s[end])) return std::nullopt;
    ++end;
  }
  // No closing quote was found, so text such as "abc without its end quote is rejected.
  if (end == s.size()) return std::nullopt;
  tag.opaque = s.substr(0, end + 1);
  s.remove_prefix(end + 1);
  return tag;
}

}  // namespace

std::optional<EntityTag> parseEntityTag(std::string_view text) {
  skipBlanks(text);
  auto tag = takeTag(text);
  skipBlanks(text);
  if (!tag || !text.empty()) return std::nullopt;
  return tag;
}

std::optional<EntityTagList> parseEntityTagList(std::string_view text) {
  skipBlanks(text);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  // The star counts only as the whole trimmed value, and a value like *, "a" fails because takeTag
  // needs a quote.
  if (text == "*") return EntityTagList{.any = true, .tags = {}};
  EntityTagList list;
  while (true) {
    skipBlanks(text);
    if (text.empty()) break;
    // Stray commas, as in , ,"a", are skipped like empty list elements.
    if (text.front() == ',') {
      text.remove_prefix(1);
      continue;
    }
    auto tag = takeTag(text);
    if (!tag) return std::nullopt;
    list.tags.push_back(*tag);
    skipBlanks(text);
    // After a tag only a comma or the end may follow, so "a" "b" is rejected.
    if (!text.empty() && text.front() != ',') return std::nullopt;
  }
  if (list.tags.empty()) return std::nullopt;
  return list;
}

}  // namespace zz::http
