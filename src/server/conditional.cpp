/*
 * Decides conditional requests. evaluatePreconditions may give 412 from If-Match, or from
 * If-Unmodified-Since only when If-Match is absent. It then checks If-None-Match, or
 * If-Modified-Since for GET and HEAD when If-None-Match is absent or unreadable, which may give
 * 304 or 412. ifRangeHolds tests an If-Range value. Entity tags are parsed with parseEntityTag and
 * compared with strongMatch or weakMatch; dates are parsed with parseHttpDate.
 * evaluatePreconditions ignores the date fields when no last-modified time is known.
 */
#include "server/conditional.h"

#include <string>

#include "server/entity_tag.h"
#include "server/http_date.h"

namespace zz::http {
namespace {

// Several fields of one list-valued name form one list.
std::optional<EntityTagList> tagList(const Headers& headers, std::string_view name,
                                     std::string& joined) {
  // Every value of the field goes into the caller's joined string, separated by ", ". Two If-Match
  // fields "a" and "b" are therefore parsed as one two-tag list.
  for (std::string_view v : headers.getAll(name)) {
    if (!joined.empty()) joined += ", ";
    joined += v;
  }
  return parseEntityTagList(joined);
}

bool anyMatches(const EntityTagList& list, const std::optional<EntityTag>& current,
                bool (*match)(const EntityTag&, const EntityTag&)) {
  // A list with any set matches even when the current tag is absent or cannot be parsed.
  if (list.any) return true;
  if (!current) return false;
  for (const auto& tag : list.tags)
    if (match(tag, *current)) return true;
  return false;
}

std::optional<Time> dateField(const Headers& headers, std::string_view name) {
  auto value = headers.get(name);
  return value ? parseHttpDate(*value) : std::nullopt;
}

}  // namespace

Precondition evaluatePreconditions(std::string_view method, const Headers& headers,
                                   const Validators& current) {
  std::optional<EntityTag> currentTag = parseEntityTag(current.etag);

  if (headers.has("If-Match")) {
    std::string joined;
    auto list = tagList(headers, "If-Match", joined);
    // A field that cannot be read cannot be shown to match.
    if (!list || !anyMatches(*list, currentTag, strongMatch))
      return Precondition::kPreconditionFailed;
  } else if (auto since = dateField(headers, "If-Unmodified-Since");
             since && current.lastModified && *current.lastModified > *since) {
    return Precondition::kPreconditionFailed;
  }

  bool safe = method == "GET" || method == "HEAD";
  std::string joined;
  // A malformed If-None-Match counts as absent, so a date may still decide.
  std::optional<EntityTagList> noneMatch;
  if (headers.has("If-None-Match")) noneMatch = tagList(headers, "If-None-Match", joined);
  if (noneMatch) {
    // A match means the client already holds this representation. GET and HEAD get 304; any other
    // method gets 412.
    if (anyMatches(*noneMatch, currentTag, weakMatch))
      return safe ? Precondition::kNotModified : Precondition::kPreconditionFailed;
  } else if (safe) {
    // Equal seconds count as unmodified. lastModified 100 with If-Modified-Since 100 gives 304.
    if (auto since = dateField(headers, "If-Modified-Since");
        since && current.lastModified && *current.lastModified <= *since)
      return Precondition::kNotModified;
  }
  return Precondition::kProceed;
}

bool ifRangeHolds(std::string_view value, const Validators& current) {
  auto tag = parseEntityTag(value);
  if (tag) {
    auto currentTag = parseEntityTag(current.etag);
    return currentTag && strongMatch(*tag, *currentTag);
  }
  auto date = parseHttpDate(value);
  return date && current.lastModified && *date == *current.lastModified;
}

}  // namespace zz::http
