#pragma once
#include <string>
#include <string_view>

namespace zz {

// `s` escaped for HTML text and attribute values.
std::string htmlEscape(std::string_view s);

}  // namespace zz
