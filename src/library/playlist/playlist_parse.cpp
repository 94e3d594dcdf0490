/*
 * Turns the text of an M3U playlist into the IDs of the catalog songs it lists. Oversized or
 * non-UTF-8 text yields only an error. Otherwise each line that is neither blank nor a comment is
 * joined to the playlist's folder, normalised lexically and looked up by Path. Every entry that
 * escapes the collection or names no song is counted as missing. PlaylistSupported decides by
 * extension which files are read at all.
 */
#include <algorithm>
#include <cctype>

#include "library/catalog/id.h"
#include "library/playlist/playlist.h"
#include "util/utf8.h"

namespace zz::library {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string_view extensionOf(std::string_view name) {
  // Only the last path component is searched, so "a.b/list" has no extension, while a file named
  // just ".m3u" counts as a playlist.
  auto base = name.substr(name.rfind('/') + 1);  // npos + 1 == 0
  auto dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : base.substr(dot);
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// Lexical normalisation of a relative "/"-separated path: drops "." and empty
// components and cancels each name against a following "..". Leading ".."
// components that can't be cancelled are kept, so an escape stays visible.
std::string cleanRelative(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    auto slash = path.find('/');
    auto part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    // For example, "rock/../jazz/a.flac" becomes "jazz/a.flac", but "../x" keeps its ".." so that
    // outsideCollection can catch it.
    if (part == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
    } else {
      parts.push_back(part);
    }
  }
  if (parts.empty()) return ".";
  std::string out;
  for (auto p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

// Any colon rejects the entry, as a drive letter or a URL would carry one.
bool outsideCollection(std::string_view entry, std::string_view candidate) {
  return entry.starts_with('/') || entry.find(':') != std::string_view::npos || candidate == ".." ||
         candidate.starts_with("../");
}

}  // namespace

bool PlaylistSupported(std::string_view name) {
  auto ext = extensionOf(name);
  return equalsIgnoringAsciiCase(ext, ".m3u") || equalsIgnoringAsciiCase(ext, ".m3u8");
}

ParsedPlaylist parsePlaylist(std::string_view name, std::string_view data,
                             const SongsByPath& songs) {
  ParsedPlaylist out;
  // The size limit is checked before the BOM is stripped.
  if (data.size() > kMaxPlaylistBytes) {
    out.err = "Плейлист больше 4 МБ";
    return out;
  }
  if (data.starts_with(kBom)) data.remove_prefix(kBom.size());
  if (!utf8::valid(data)) {
    out.err = "Сохрани плейлист в UTF-8 (.m3u8)";
    return out;
  }

  const auto folder = folderOf(name);
  while (!data.empty()) {
    auto lf = data.find('\n');
    auto line = data.substr(0, lf);
    data = lf == std::string_view::npos ? std::string_view() : data.substr(lf + 1);
    // Lines ending in CRLF lose the carriage return as well.
    if (line.ends_with('\r')) line.remove_suffix(1);

    line = utf8::trimSpace(line);
    if (line.empty() || line.starts_with('#')) continue;
    std::string entry(line);
    std::ranges::replace(entry, '\\', '/');

    std::string joined(folder);
    joined += '/';
    joined += entry;
    // With folder "rock", the entry "..\jazz\a.flac" is looked up as "jazz/a.flac".
    const std::string candidate = cleanRelative(joined);
    if (outsideCollection(entry, candidate)) {
      ++out.missing;
      continue;
    }
    auto it = songs.find(candidate);
    if (it == songs.end() || !it->second) {
      ++out.missing;
      continue;
    }
    out.ids.push_back(it->second->ID.str());
  }
  return out;
}

}  // namespace zz::library
