/*
 * Names each error kind for printing and sorts a failed system call's errno into a kind. Printing
 * an Error writes only its text.
 */
#include "util/result.h"

#include <cerrno>
#include <ostream>

namespace zz {

std::string_view kindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::invalid:
      return "invalid";
    case ErrorKind::notFound:
      return "not found";
    case ErrorKind::permission:
      return "permission";
    case ErrorKind::busy:
      return "busy";
    case ErrorKind::io:
      return "io";
    case ErrorKind::corrupt:
      return "corrupt";
    case ErrorKind::cancelled:
      return "cancelled";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return "unknown";
}

std::ostream& operator<<(std::ostream& out, ErrorKind kind) {
  return out << kindName(kind);
}

std::ostream& operator<<(std::ostream& out, const Error& error) {
  return out << error.text;
}

ErrorKind errnoKind(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return ErrorKind::notFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return ErrorKind::permission;
    case EINVAL:
    case ENAMETOOLONG:
      return ErrorKind::invalid;
    case EAGAIN:
    case EBUSY:
    case EADDRINUSE:
      return ErrorKind::busy;
    // Any errno not listed above counts as io, so an unexpected failure reads as a system failure
    // and not as refused input.
    default:
      return ErrorKind::io;
  }
}

}  // namespace zz
