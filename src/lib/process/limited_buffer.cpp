/*
 * Holds the unread bytes as data_ from start_ onward: write appends at the back, while read and
 * take consume from the front.
 */
#include "lib/process/limited_buffer.h"

#include <algorithm>
#include <cstring>

namespace zz::process {

Status LimitedBuffer::write(std::string_view bytes) {
  // Written as a subtraction so no sum can overflow: with limit 10 and 6 bytes unread, a 4-byte
  // write passes (6 > 6 is false) and a 5-byte write fails.
  if (bytes.size() > limit_ || size() > limit_ - bytes.size())
    return fail(ErrorKind::invalid, std::string(kOutputTooLarge));
  if (start_ > 0 && start_ == data_.size()) {
    data_.clear();
    start_ = 0;
  }
  data_.append(bytes);
  return {};
}

std::size_t LimitedBuffer::read(char* dst, std::size_t n) {
  n = std::min(n, size());
  std::memcpy(dst, data_.data() + start_, n);
  start_ += n;
  if (start_ == data_.size()) {
    data_.clear();
    start_ = 0;
  }
  return n;
}

std::string LimitedBuffer::take() {
  std::string out = start_ == 0 ? std::move(data_) : data_.substr(start_);
  data_.clear();
  start_ = 0;
  return out;
}

}  // namespace zz::process
