#pragma once
// Reading the stored catalog document back. Keys are matched without regard
// to case (the last match wins), unknown keys are ignored, missing keys and
// null leave a field at its zero value, and a value of the wrong JSON type
// is an error.
#include <string_view>

#include "library/model.h"
#include "util/result.h"

namespace zz::library {

// Decodes `body` into `out`, which should be the empty generation. Only the
// stored members are filled; ByID and MusicFolders are left to build(). The
// songs inside stored albums are type-checked but not kept, since build()
// derives every album from "songs".
zz::Status readCatalog(std::string_view body, Snapshot& out);

}  // namespace zz::library
