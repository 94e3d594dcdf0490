#pragma once
// Finding an executable the way a shell would, without running one.
#include <string>
#include <string_view>

#include "util/result.h"

namespace zz::process {

// A name containing "/" is checked as it stands; a plain name is searched in
// the absolute directories of PATH, in order. Relative PATH entries are
// skipped so that the working directory never supplies a program.
Result<std::string> lookPath(std::string_view name);

}  // namespace zz::process
