#pragma once
// The endpoint names that the Subsonic API knows, compared exactly.
#include <string_view>

#include "subsonic/call.h"

namespace zz::subsonic {

using Endpoint = Outcome (*)(const Call&);

// The endpoint of that name, or nullptr for a name the table lacks.
Endpoint findEndpoint(std::string_view name);

}  // namespace zz::subsonic
