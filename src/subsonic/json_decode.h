#pragma once
// Answer trees from JSON text, for maps that other modules write as JSON.
#include <string_view>

#include "subsonic/value.h"
#include "util/result.h"

namespace zz::subsonic {

// Objects become maps (keys in byte order), arrays lists, integers numbers
// with their decimal text.
Result<Value> fromJSON(std::string_view text);

}  // namespace zz::subsonic
