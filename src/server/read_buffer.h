#pragma once
// Bytes received on a connection and not yet parsed. Bytes of a pipelined
// next request stay here after the current one is consumed.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace zz::http {

class ReadBuffer {
 public:
  explicit ReadBuffer(std::size_t initial) : data_(initial) {}

  const char* data() const { return data_.data() + begin_; }
  std::size_t size() const { return end_ - begin_; }
  bool empty() const { return begin_ == end_; }
  std::size_t capacity() const { return data_.size(); }

  void consume(std::size_t n) {
    begin_ += n;
    if (begin_ == end_) begin_ = end_ = 0;
  }

  // Makes room for at least one more byte at the end, moving the unread
  // bytes to the front or growing up to `max` bytes; false when full.
  bool makeRoom(std::size_t max) {
    if (end_ < data_.size()) return true;
    if (begin_ > 0) {
      std::memmove(data_.data(), data_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
      return true;
    }
    if (data_.size() >= max) return false;
    data_.resize(std::min(max, data_.size() * 2));
    return true;
  }
  char* tail() { return data_.data() + end_; }
  std::size_t room() const { return data_.size() - end_; }
  void commit(std::size_t n) { end_ += n; }

  // Gives back memory a large head needed, once it is consumed.
  void shrinkTo(std::size_t size) {
    if (empty() && data_.size() > size) {
      data_.resize(size);
      data_.shrink_to_fit();
    }
  }

 private:
  std::vector<char> data_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace zz::http
