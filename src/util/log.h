#pragma once
// Process log: one line per event on standard error, "2006/01/02 15:04:05
// LEVEL message key=value ...". Only the process itself logs; never pass a
// secret as an attribute.
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace zz::log {

using Attr = std::pair<std::string_view, std::string_view>;

void info(std::string_view message, std::initializer_list<Attr> attrs = {});
void error(std::string_view message, std::initializer_list<Attr> attrs = {});

// The line as written, without the date; exposed for tests.
std::string formatAttrs(std::initializer_list<Attr> attrs);

}  // namespace zz::log
