#pragma once
// A connected TCP socket with blocking writes and reads that wait with
// poll() until an optional deadline. Another thread may call shutdownBoth()
// (through the descriptor) to wake a reader or writer.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "lib/fs/unique_fd.h"
#include "util/result.h"

namespace zz::http {

class Socket {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Socket(UniqueFd fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }

  enum class ReadStatus { data, eof, timeout, error, pending };
  struct ReadResult {
    ReadStatus status;
    std::size_t bytes = 0;
  };
  // Reads what is there, at most `size` bytes, waiting for at least one
  // byte until `deadline` (forever when absent).
  ReadResult read(char* buf, std::size_t size, std::optional<Clock::time_point> deadline);
  // Reads what is there without waiting: `pending` when nothing is.
  ReadResult tryRead(char* buf, std::size_t size);

  // Sends all the pieces in order. `more` tells the kernel that more data
  // follows at once, so a short head is not sent as a packet of its own.
  Status write(std::initializer_list<std::string_view> pieces, bool more = false);
  // Sends `count` bytes of the file `fd` from `offset` with sendfile(2).
  Status sendFile(int fd, std::uint64_t offset, std::uint64_t count);

  // Ends sending; the peer reads end of stream after what was sent.
  void shutdownWrite();

 private:
  Status copyFile(int fd, std::uint64_t offset, std::uint64_t count);

  UniqueFd fd_;
};

}  // namespace zz::http
