/*
 * The outer loop runs over preferences, so cover.jpg anywhere in the listing beats an earlier
 * folder.jpg.
 */
#include "library/scan/cover_file.h"

#include "library/scan/scan_names.h"

namespace zz::library {

std::string findCover(std::string_view dir, const std::vector<fs::DirEntry>& entries) {
  for (std::string_view cover : kCoverNames) {
    for (const auto& e : entries) {
      if (e.type != fs::FileInfo::Type::Regular || !equalFold(e.name, cover)) continue;
      // At the root the bare name is returned, with no './' prefix.
      if (dir == ".") return e.name;
      std::string path(dir);
      path += '/';
      path += e.name;
      return path;
    }
  }
  return {};
}

}  // namespace zz::library
