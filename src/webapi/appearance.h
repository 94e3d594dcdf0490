#pragma once
// The appearance endpoint's request and answer forms, apart from the I/O of
// Handler::appearance.
#include <string>
#include <string_view>
#include <vector>

#include "library/appearance.h"
#include "library/catalog/model.h"
#include "util/result.h"

namespace zz::webapi {

inline constexpr std::size_t kAppearanceBodyLimit = 4096;

// One JSON object of the members kind, target and theme (names in any case,
// each a string or null; absent ones stay empty). Anything after the object
// is ignored. Another member, another type or a non-object is an error.
Result<library::AppearanceChoice> decodeChoice(std::string_view body);

// {"choices":[...],"originalYears":{...}}: the choices in the given order and
// the original year of every song of `snapshot` that has one, keyed by song
// ID in byte order. `snapshot` may be null.
std::string appearanceAnswer(const std::vector<library::AppearanceChoice>& choices,
                             const library::Snapshot* snapshot);

}  // namespace zz::webapi
