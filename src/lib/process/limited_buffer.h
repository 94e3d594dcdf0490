#pragma once
// A byte buffer with an upper bound, for collecting the output of a child
// tool: a write that would take the unread content past the limit stores
// nothing and fails, so a runaway tool can't exhaust memory.
#include <cstddef>
#include <string>
#include <string_view>

#include "util/result.h"

namespace zz::process {

inline constexpr std::string_view kOutputTooLarge = "media output too large";

class LimitedBuffer {
 public:
  explicit LimitedBuffer(std::size_t limit) : limit_(limit) {}

  // Appends all of `bytes`, or nothing when the unread content would then
  // exceed the limit; the content may reach the limit exactly.
  Status write(std::string_view bytes);
  // Copies up to `n` unread bytes into `dst` and consumes them.
  std::size_t read(char* dst, std::size_t n);

  std::size_t limit() const { return limit_; }
  // Length of the unread content.
  std::size_t size() const { return data_.size() - start_; }
  std::string_view view() const { return std::string_view(data_).substr(start_); }
  // Moves the unread content out and leaves the buffer empty.
  std::string take();

 private:
  std::size_t limit_;
  std::string data_;
  std::size_t start_ = 0;
};

}  // namespace zz::process
