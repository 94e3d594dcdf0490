#pragma once
// Errors cross module boundaries as values. An Error carries a kind, which
// callers branch on, and a short English text for the log, which no caller
// compares or searches; the HTTP layers map failures to their own answers.
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>

namespace zz {

enum class ErrorKind {
  invalid,     // the input was refused: malformed, unknown or out of range
  notFound,    // what was asked for does not exist
  permission,  // the system refused access (file modes, a read-only database)
  busy,        // another holder has it now; trying again later may succeed
  io,          // the system or an external tool failed
  corrupt,     // stored data is unreadable or fails its own checks
  cancelled,   // the work's context ended (cancelled or past its deadline)
};

struct Error {
  ErrorKind kind = ErrorKind::io;
  std::string text;
};

// The kind's name, for tests and diagnostics.
std::string_view kindName(ErrorKind kind);
std::ostream& operator<<(std::ostream& out, ErrorKind kind);
// The text, as gtest and diagnostics print an error.
std::ostream& operator<<(std::ostream& out, const Error& error);

// The kind of a failed system call's errno value.
ErrorKind errnoKind(int err);

template <class T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(ErrorKind kind, std::string text) {
  return std::unexpected<Error>(Error{kind, std::move(text)});
}

// Passes an error on unchanged.
inline std::unexpected<Error> fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

// Passes an error on with its kind, its text preceded by `context`.
inline std::unexpected<Error> fail(std::string_view context, Error error) {
  std::string text(context);
  text += error.text;
  error.text = std::move(text);
  return std::unexpected<Error>(std::move(error));
}

}  // namespace zz
