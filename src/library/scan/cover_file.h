#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "lib/fs/root.h"

namespace zz::library {

// The path of the cover image of folder `dir`, chosen from its listing
// `entries` (sorted by name bytes): the first regular file whose name matches
// the most preferred cover name without regard to case; "" when none does.
std::string findCover(std::string_view dir, const std::vector<fs::DirEntry>& entries);

}  // namespace zz::library
