#pragma once
// Entity tags and the lists of them in If-Match and If-None-Match
// (RFC 9110 sections 8.8.3 and 13.1).
#include <optional>
#include <string_view>
#include <vector>

namespace zz::http {

struct EntityTag {
  bool weak = false;
  std::string_view opaque;  // with its double quotes
};

// One whole tag such as "\"abc\"" or "W/\"abc\"", surrounding blanks allowed.
std::optional<EntityTag> parseEntityTag(std::string_view text);

struct EntityTagList {
  bool any = false;  // the field was "*"
  std::vector<EntityTag> tags;
};

// A field value of "*" or a comma-separated list of tags (empty elements are
// skipped). Several fields of one name are passed joined by ", ". Nothing
// when the value is malformed or holds no tag at all.
std::optional<EntityTagList> parseEntityTagList(std::string_view text);

inline bool strongMatch(const EntityTag& a, const EntityTag& b) {
  return !a.weak && !b.weak && a.opaque == b.opaque;
}
inline bool weakMatch(const EntityTag& a, const EntityTag& b) {
  return a.opaque == b.opaque;
}

}  // namespace zz::http
