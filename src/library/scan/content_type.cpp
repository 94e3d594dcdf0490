/*
 * Maps a lower-case suffix without its dot to a media type by linear search over nine pairs, with
 * application/octet-stream for any other suffix, including upper-case ones.
 */
#include "library/scan/content_type.h"

#include <utility>

namespace zz::library {

std::string_view contentTypeOf(std::string_view suffix) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"aac", "audio/aac"},   {"aif", "audio/aiff"}, {"aiff", "audio/aiff"},
      {"flac", "audio/flac"}, {"m4a", "audio/mp4"},  {"mp3", "audio/mpeg"},
      {"ogg", "audio/ogg"},   {"opus", "audio/ogg"}, {"wav", "audio/wav"},
  };
  for (const auto& [s, type] : kTypes)
    if (s == suffix) return type;
  return "application/octet-stream";
}

}  // namespace zz::library
