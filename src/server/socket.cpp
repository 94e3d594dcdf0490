/*
 * Reads wait in poll() for readiness up to an optional deadline and then take data with a
 * non-blocking recv, so a read never blocks past its deadline. Writes gather up to eight pieces
 * into one sendmsg and resume after partial sends. sendFile moves file bytes with sendfile and
 * falls back to a pread-and-write copy when the kernel refuses the descriptor. Every loop retries
 * on EINTR.
 */
#include "server/socket.h"

#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zz::http {

Socket::ReadResult Socket::read(char* buf, std::size_t size,
                                std::optional<Clock::time_point> deadline) {
  while (true) {
    int timeoutMs = -1;
    if (deadline) {
      // Rounding up means a deadline 0.4 ms away polls for 1 ms instead of reporting a timeout
      // before it has passed.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return {ReadStatus::timeout};
      // Capped at 2^30 ms so the value fits poll's int; a longer wait simply loops back here.
      timeoutMs = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    pollfd p{fd_.get(), POLLIN, 0};
    int rc = ::poll(&p, 1, timeoutMs);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return {ReadStatus::error};
    }
    if (rc == 0) continue;  // the deadline check above ends the wait
    // If the readiness poll reported is gone by now, EAGAIN sends the loop back to poll instead of
    // blocking past the deadline.
    ssize_t n = ::recv(fd_.get(), buf, size, MSG_DONTWAIT);
    if (n > 0) return {ReadStatus::data, static_cast<std::size_t>(n)};
    // A zero-byte recv is the peer's orderly close.
    if (n == 0) return {ReadStatus::eof};
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return {ReadStatus::error};
  }
}

Socket::ReadResult Socket::tryRead(char* buf, std::size_t size) {
  while (true) {
    ssize_t n = ::recv(fd_.get(), buf, size, MSG_DONTWAIT);
    if (n > 0) return {ReadStatus::data, static_cast<std::size_t>(n)};
    if (n == 0) return {ReadStatus::eof};
    if (errno == EINTR) continue;
    // Nothing buffered: the caller decides whether to wait.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {ReadStatus::pending};
    return {ReadStatus::error};
  }
}

Status Socket::write(std::initializer_list<std::string_view> pieces, bool more) {
  iovec iov[8];
  int count = 0;
  for (auto piece : pieces)
    if (!piece.empty() && count < 8) iov[count++] = {const_cast<char*>(piece.data()), piece.size()};
  // next walks the iovec array as pieces are sent, and count holds how many remain.
  iovec* next = iov;
  while (count > 0) {
    msghdr msg{};
    msg.msg_iov = next;
    msg.msg_iovlen = static_cast<std::size_t>(count);
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a signal.
    ssize_t n = ::sendmsg(fd_.get(), &msg, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(ErrorKind::io, std::string("write: ") + std::strerror(errno));
    }
    auto sent = static_cast<std::size_t>(n);
    // Drops fully sent iovecs and trims the first partial one: pieces of 10 and 20 bytes with 15
    // sent leave one iovec of 15 bytes starting 5 bytes into the second piece.
    while (count > 0 && sent >= next->iov_len) {
      sent -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + sent;
      next->iov_len -= sent;
    }
  }
  return {};
}

Status Socket::sendFile(int fd, std::uint64_t offset, std::uint64_t count) {
  auto off = static_cast<off_t>(offset);
  while (count > 0) {
    // At most 2^30 bytes per call; sendfile advances off itself, so a fallback copy starts where
    // it stopped.
    std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(count, 1 << 30));
    ssize_t n = ::sendfile(fd_.get(), fd, &off, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Descriptors sendfile can't read from (pipes, some file systems).
      if (errno == EINVAL || errno == ENOSYS)
        return copyFile(fd, static_cast<std::uint64_t>(off), count);
      return fail(ErrorKind::io, std::string("sendfile: ") + std::strerror(errno));
    }
    // A zero return means the file holds fewer than offset plus count bytes.
    if (n == 0) return fail(ErrorKind::io, "sendfile: file ended early");
    count -= static_cast<std::uint64_t>(n);
  }
  return {};
}

Status Socket::copyFile(int fd, std::uint64_t offset, std::uint64_t count) {
  char buf[64 * 1024];
  while (count > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof buf));
    // pread reads at an explicit offset, leaving the file's own position untouched.
    ssize_t n = ::pread(fd, buf, want, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(ErrorKind::io, std::string("read: ") + std::strerror(errno));
    }
    if (n == 0) return fail(ErrorKind::io, "sendfile: file ended early");
    if (auto st = write({std::string_view(buf, static_cast<std::size_t>(n))}); !st) return st;
    offset += static_cast<std::uint64_t>(n);
    count -= static_cast<std::uint64_t>(n);
  }
  return {};
}

// Sends end of stream while the descriptor stays open for reading.
void Socket::shutdownWrite() {
  ::shutdown(fd_.get(), SHUT_WR);
}

}  // namespace zz::http
