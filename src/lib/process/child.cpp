#include "lib/process/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <utility>

#include "lib/process/look_path.h"

extern char** environ;

namespace zz::process {
namespace {

// Without a pidfd the exit of the child is noticed by polling at this pace.
constexpr int kReapTickMs = 20;
// Reads per wake-up, so that a flood of output can't starve the checks of
// the context.
constexpr int kReadsPerWake = 16;

std::string errnoText(int err) {
  return ::strerrordesc_np(err) ? ::strerrordesc_np(err) : "error";
}

ExitStatus fromWaitStatus(int status) {
  ExitStatus e;
  if (WIFEXITED(status)) e.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
  return e;
}

int pidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

// posix_spawn attributes and file actions, released on every path.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

std::string ExitStatus::describe() const {
  if (signal != 0) {
    const char* abbrev = ::sigabbrev_np(signal);
    return "signal " + std::to_string(signal) + (abbrev ? std::string(" (") + abbrev + ")" : "");
  }
  return "exit status " + std::to_string(code);
}

Result<Child> Child::Start(const Command& cmd, bool collectOutput) {
  auto path = lookPath(cmd.program);
  if (!path) return fail(path.error());
  auto sysFail = [&](const char* what, int err) {
    return fail(errnoKind(err), cmd.program + ": " + what + ": " + errnoText(err));
  };

  UniqueFd devNull, pipeRead, pipeWrite;
  int source[3] = {cmd.stdinFd, cmd.stdoutFd, cmd.stderrFd};
  if (collectOutput) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return sysFail("pipe", errno);
    pipeRead.reset(p[0]);
    pipeWrite.reset(p[1]);
    source[1] = p[1];
  }
  // Descriptors 0 to 2 are lifted above 2 first, so that placing one of
  // them can't overwrite another before it has been placed.
  UniqueFd lifted[3];
  for (int i = 0; i < 3; ++i) {
    if (source[i] < 0) {
      if (!devNull) {
        devNull.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (!devNull) return sysFail("open /dev/null", errno);
      }
      source[i] = devNull.get();
    }
    if (source[i] < 3) {
      lifted[i].reset(::fcntl(source[i], F_DUPFD_CLOEXEC, 3));
      if (!lifted[i]) return sysFail("dup", errno);
      source[i] = lifted[i].get();
    }
  }

  SpawnSetup setup;
  for (int i = 0; i < 3; ++i) posix_spawn_file_actions_adddup2(&setup.actions, source[i], i);
  // Whatever another thread opened without close-on-exec stays with us too.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  // The server's own signal mask and ignored signals are not the tool's.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(cmd.program.c_str()));
  for (const auto& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envv;
  char** envp = environ;
  if (cmd.env) {
    for (const auto& e : *cmd.env) envv.push_back(const_cast<char*>(e.c_str()));
    envv.push_back(nullptr);
    envp = envv.data();
  }

  pid_t pid = -1;
  if (int err = ::posix_spawn(&pid, path->c_str(), &setup.actions, &setup.attr, argv.data(), envp))
    return sysFail("start", err);

  Child c;
  c.name_ = cmd.program;
  c.pid_ = pid;
  c.pidfd_.reset(pidfdOpen(pid));
  if (collectOutput) {
    ::fcntl(pipeRead.get(), F_SETFL, ::fcntl(pipeRead.get(), F_GETFL) | O_NONBLOCK);
    c.pipe_ = std::move(pipeRead);
  }
  if (cmd.dataLimit) {
    // posix_spawn can't set a limit, so it is set from here as soon as the
    // program has started; the tool is still loading its libraries then,
    // long before it reads its input. A child that can't be bounded is not
    // left running (the destructor kills it).
    rlimit rl{static_cast<rlim_t>(*cmd.dataLimit), static_cast<rlim_t>(*cmd.dataLimit)};
    if (::prlimit(pid, RLIMIT_DATA, &rl, nullptr) != 0) return sysFail("limit memory", errno);
  }
  return c;
}

Child::Child(Child&& o) noexcept
    : name_(std::move(o.name_)),
      pid_(std::exchange(o.pid_, -1)),
      pidfd_(std::move(o.pidfd_)),
      pipe_(std::move(o.pipe_)),
      exit_(std::exchange(o.exit_, std::nullopt)) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    reset();
    name_ = std::move(o.name_);
    pid_ = std::exchange(o.pid_, -1);
    pidfd_ = std::move(o.pidfd_);
    pipe_ = std::move(o.pipe_);
    exit_ = std::exchange(o.exit_, std::nullopt);
  }
  return *this;
}

Child::~Child() {
  reset();
}

void Child::reset() {
  if (pid_ >= 0 && !exit_) kill();
  pid_ = -1;
  pidfd_.reset();
  pipe_.reset();
  exit_.reset();
}

void Child::Signal(int sig) {
  if (pid_ >= 0 && !exit_) ::kill(pid_, sig);
}

void Child::kill() {
  pipe_.reset();
  if (pid_ < 0 || exit_) return;
  ::kill(pid_, SIGKILL);
  reap(true);
}

void Child::reap(bool block) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    exit_ = fromWaitStatus(status);
    pidfd_.reset();
  } else if (r < 0) {
    // Someone else reaped it (SIGCHLD ignored process-wide); its status is lost.
    exit_ = ExitStatus{.code = -1, .signal = 0};
    pidfd_.reset();
  }
}

Status Child::drain(LimitedBuffer* out) {
  char chunk[65536];
  for (int i = 0; i < kReadsPerWake; ++i) {
    ssize_t n = ::read(pipe_.get(), chunk, sizeof chunk);
    if (n > 0) {
      if (out) {
        if (auto st = out->write(std::string_view(chunk, static_cast<std::size_t>(n))); !st)
          return st;
      }
      continue;
    }
    if (n == 0) {
      pipe_.reset();
      return {};
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
    int err = errno;
    return fail(errnoKind(err), name_ + ": read output: " + errnoText(err));
  }
  return {};
}

Result<ExitStatus> Child::Wait(const Context& ctx, LimitedBuffer* out) {
  if (pid_ < 0) return fail(ErrorKind::invalid, "process: wait without a child");
  if (exit_ && !pipe_) return *exit_;

  // The cancel callback may still be running after our registration is
  // dropped, so it shares ownership of the descriptor it writes to.
  auto wake = std::make_shared<UniqueFd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!*wake) {
    int err = errno;
    kill();
    return fail(errnoKind(err), name_ + ": eventfd: " + errnoText(err));
  }
  auto registration = ctx.onCancel([wake] {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake->get(), &one, sizeof one);
  });

  while (!exit_ || pipe_) {
    if (ctx.done()) {
      std::string why = ctx.error();
      kill();
      return fail(ErrorKind::cancelled, name_ + ": killed: " + why);
    }
    int timeout = -1;
    if (auto deadline = ctx.deadline()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Context::Clock::now());
      timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX));
    }
    pollfd fds[3];
    nfds_t n = 0;
    fds[n++] = {wake->get(), POLLIN, 0};
    int pipeAt = -1, pidAt = -1;
    if (pipe_) {
      pipeAt = static_cast<int>(n);
      fds[n++] = {pipe_.get(), POLLIN, 0};
    }
    if (!exit_) {
      if (pidfd_) {
        pidAt = static_cast<int>(n);
        fds[n++] = {pidfd_.get(), POLLIN, 0};
      } else if (timeout < 0 || timeout > kReapTickMs) {
        timeout = kReapTickMs;
      }
    }
    if (::poll(fds, n, timeout) < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      kill();
      return fail(errnoKind(err), name_ + ": poll: " + errnoText(err));
    }
    if (pipeAt >= 0 && fds[pipeAt].revents != 0) {
      if (auto st = drain(out); !st) {
        kill();
        return fail(st.error());
      }
    }
    if (!exit_ && (pidAt < 0 || fds[pidAt].revents != 0)) reap(false);
  }
  return *exit_;
}

}  // namespace zz::process
