#pragma once
// Threads with a chosen stack size that nobody joins: connection threads
// end on their own and keep what they use alive themselves.
#include <cstddef>
#include <functional>

#include "util/result.h"

namespace zz::http {

Status startDetached(std::size_t stackBytes, std::function<void()> fn);

}  // namespace zz::http
