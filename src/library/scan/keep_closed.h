#pragma once
#include <string>
#include <vector>

#include "library/catalog/model.h"

namespace zz::library {

// Carries the songs, folders and playlists below the folders in `closed`
// (whose listing was refused) over from `old` into `next`, unchanged and in
// their order in `old`.
void keepClosed(Snapshot& next, const Snapshot& old, const std::vector<std::string>& closed);

}  // namespace zz::library
