/*
 * Normalizes request paths. isCleanPath accepts a path only if no segment between slashes is
 * empty, "." or "..", and cleanPath returns such a path as a plain copy. Any other path is rebuilt
 * from a stack of segments.
 */
#include "server/clean_path.h"

#include <vector>

namespace zz::http {

bool isCleanPath(std::string_view path) {
  if (!path.starts_with('/')) return false;
  // Every segment but a final empty one must be a real name.
  std::size_t pos = 1;
  while (pos < path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view seg = path.substr(pos, slash - pos);
    if (seg.empty() || seg == "." || seg == "..") return false;
    pos = slash + 1;
  }
  return true;
}

std::string cleanPath(std::string_view path) {
  if (isCleanPath(path)) return std::string(path);
  std::vector<std::string_view> segments;
  std::size_t pos = 0;
  // Looping while pos <= size also visits the empty segment after a final slash, which is then
  // skipped. For "/a/./b/../c/" the stack goes a; a b; a; a c, and the result is "/a/c/".
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view seg = path.substr(pos, slash - pos);
    if (seg == "..") {
      // ".." above the root stays at the root.
      if (!segments.empty()) segments.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segments.push_back(seg);
    }
    pos = slash + 1;
  }

  std::string out;
  out.reserve(path.size() + 1);
  for (auto seg : segments) {
    out += '/';
    out += seg;
  }
  // An empty stack, as for "/.." or "//", returns "/" before the trailing-slash step, so "//" is
  // never produced.
  if (out.empty()) return "/";
  if (path.ends_with('/')) out += '/';
  return out;
}

}  // namespace zz::http
