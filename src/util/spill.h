#pragma once
// Where a writer of a long text hands what it has written so far, so that
// the text is sent in pieces and never held whole. The receiver takes the
// piece (the string is left empty).
#include <cstddef>
#include <functional>
#include <string>

namespace zz {

using Spill = std::function<void(std::string& piece)>;

// Writers spill once their text has grown past this.
inline constexpr std::size_t kSpillBytes = 64 * 1024;

}  // namespace zz
