#pragma once
// Errors cross module boundaries as values: a short English text that never
// reaches a user; the HTTP layer maps failures to its own answers.
#include <expected>
#include <string>

namespace zz {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace zz
