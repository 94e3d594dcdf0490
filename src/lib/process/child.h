#pragma once
// A child process started from a fixed argument vector (never a shell) and
// the object that owns it: a Child that has not been reaped is killed and
// reaped when it is destroyed, so no path leaves a zombie or a runaway tool.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/fs/unique_fd.h"
#include "lib/process/limited_buffer.h"
#include "util/context.h"
#include "util/result.h"

namespace zz::process {

struct Command {
  // A plain name, looked up on PATH, or a path containing "/".
  std::string program;
  // The arguments after the program name.
  std::vector<std::string> args;
  // Standard input, output and error of the child; -1 connects /dev/null.
  // The child gets duplicates; the caller keeps (and closes) its own. No
  // other descriptor reaches the child.
  int stdinFd = -1;
  int stdoutFd = -1;
  int stderrFd = -1;
  // "NAME=value" entries that replace the environment; absent: ours.
  std::optional<std::vector<std::string>> env;
  // The most data memory (RLIMIT_DATA: heap and private mappings) the child
  // may hold, in bytes; absent: ours.
  std::optional<std::uint64_t> dataLimit;
};

struct ExitStatus {
  int code = 0;    // exit code of a child that exited
  int signal = 0;  // the signal that ended it, or 0
  bool success() const { return code == 0 && signal == 0; }
  // "exit status 3" or "signal 9 (KILL)".
  std::string describe() const;
};

class Child {
 public:
  // Starts `cmd`. With `collectOutput` the child's standard output is a pipe
  // that Wait drains, and cmd.stdoutFd is not used.
  static Result<Child> Start(const Command& cmd, bool collectOutput = false);

  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // Sends `sig` unless the child has already been reaped.
  void Signal(int sig);
  // Waits until the child has ended and, when collecting, its output pipe is
  // at end of file; output goes into `out` (dropped when null). The child is
  // killed and reaped when `ctx` ends first ("<program>: killed: <context
  // error>") or when `out` refuses a write (the buffer's error). A child
  // that was already reaped reports its status again.
  Result<ExitStatus> Wait(const Context& ctx, LimitedBuffer* out = nullptr);

 private:
  Child() = default;
  Status drain(LimitedBuffer* out);
  void reap(bool block);
  void kill();
  void reset();

  std::string name_;
  pid_t pid_ = -1;
  UniqueFd pidfd_;  // absent where the kernel has no pidfd_open
  UniqueFd pipe_;   // read end of the output pipe while collecting
  std::optional<ExitStatus> exit_;
};

}  // namespace zz::process
