#pragma once
#include "library/catalog/model.h"

namespace zz::library {

// Recomputes MusicFolders: in the order of Folders, the music directory and
// every folder that holds a song or a playlist at some depth.
void buildNavigation(Snapshot& snapshot);

}  // namespace zz::library
