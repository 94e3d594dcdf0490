/*
 * Tests the child-process layer. LimitedBuffer caps unread output, and lookPath resolves programs.
 * Run starts a Command, sends its standard output to a buffer or a descriptor, and reports an exit
 * code, signal, deadline or cancel as error text. The Context given to Run comes from
 * background(), withTimeout or withCancel, and ending it must kill the child quickly. Several
 * tests read /proc to prove that no child, zombie or descriptor outlives a run, and that the child
 * sees only descriptors 0 to 2, its own environment and default signal handling.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "lib/fs/unique_fd.h"
#include "lib/process/child.h"
#include "lib/process/limited_buffer.h"
#include "lib/process/look_path.h"
#include "lib/process/run.h"

namespace zz::process {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Wraps a script in a Command that runs sh -c.
Command sh(std::string script) {
  Command c;
  c.program = "sh";
  c.args = {"-c", std::move(script)};
  return c;
}

Context background() {
  return Context::background();
}

// Processes whose parent is this one, zombies included.
std::vector<pid_t> childrenOfSelf() {
  // Reads the stat line of every numeric /proc entry. The state and parent id are read after the
  // last ')', because the command name in parentheses may itself hold spaces or parentheses.
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    std::ifstream in("/proc/" + std::string(e->d_name) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid()) out.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(d);
  return out;
}

// Counts this process's open descriptors by listing /proc/self/fd, skipping the dot entries.
int openFdCount() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n - 1;  // the directory stream itself
}

// mkstemp fills in the XXXXXX so the name is unique and creates the file with mode 0600. Callers
// unlink it themselves.
std::string tempFileWith(const std::string& content) {
  char name[] = "/tmp/zz-process-test-XXXXXX";
  int fd = ::mkstemp(name);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(fd);
  return name;
}

// The limit counts bytes held: 5 plus 5 fills it exactly, and the next one-byte write fails with
// the error text without changing the content.
TEST(LimitedBufferTest, AcceptsUpToTheLimitAndRefusesWholeWritesPastIt) {
  LimitedBuffer b(10);
  ASSERT_TRUE(b.write("12345"));
  ASSERT_TRUE(b.write("67890"));
  EXPECT_EQ(b.size(), 10u);
  auto refused = b.write("x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "media output too large");
  EXPECT_EQ(b.view(), "1234567890");

  // A single write larger than the whole limit stores nothing, not even a prefix.
  LimitedBuffer big(4);
  EXPECT_FALSE(big.write("12345"));
  EXPECT_EQ(big.size(), 0u);
}

// After 3 of the 4 bytes are read, only 1 is held, so 3 more fit and reach the limit of 4 again.
// take then returns every unread byte and empties the buffer.
TEST(LimitedBufferTest, OnlyUnreadContentCountsAgainstTheLimit) {
  LimitedBuffer b(4);
  ASSERT_TRUE(b.write("abcd"));
  char got[3];
  EXPECT_EQ(b.read(got, 3), 3u);
  EXPECT_EQ(std::string(got, 3), "abc");
  EXPECT_TRUE(b.write("efg"));
  EXPECT_FALSE(b.write("h"));
  EXPECT_EQ(b.take(), "defg");
  EXPECT_EQ(b.size(), 0u);
}

// A plain name is searched on PATH and comes back as an absolute path. An absolute path is checked
// as an executable file, so a 0600 file and a directory both fail.
TEST(LookPathTest, FindsPlainNamesOnThePathAndChecksPaths) {
  auto found = lookPath("sh");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->front(), '/');
  EXPECT_TRUE(lookPath(*found));

  auto missing = lookPath("zz-no-such-tool");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text.find("not found"), std::string::npos);
  std::string plain = tempFileWith("#!/bin/sh\n");  // mode 0600: not executable
  EXPECT_FALSE(lookPath(plain));
  ::unlink(plain.c_str());
  EXPECT_FALSE(lookPath("/tmp"));  // a directory
  EXPECT_FALSE(lookPath(""));
}

TEST(LookPathTest, SkipsRelativePathEntries) {
  std::string saved = ::getenv("PATH");
  ::setenv("PATH", ".:bin:", 1);
  // Every entry of this PATH is relative, including the empty one after the trailing colon, so sh
  // is not found. PATH is restored before the check, so a failure doesn't leave it changed.
  auto found = lookPath("sh");
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_FALSE(found);
}

TEST(RunTest, ReportsExitStatusAndSignal) {
  // The error text is the program name followed by the exit status, or by the signal number and
  // its name.
  struct Case {
    std::string script;
    std::string error;  // empty: success
  } cases[] = {
      {"exit 0", ""},
      {"exit 3", "sh: exit status 3"},
      {"kill -TERM $$", "sh: signal 15 (TERM)"},
      {"kill -KILL $$", "sh: signal 9 (KILL)"},
  };
  for (const auto& c : cases) {
    LimitedBuffer out(1024);
    auto st = process::Run(background(), sh(c.script), out);
    if (c.error.empty())
      EXPECT_TRUE(st) << c.script << ": " << st.error();
    else
      EXPECT_EQ(st ? "" : st.error().text, c.error) << c.script;
  }
}

TEST(RunTest, MissingProgramIsAnError) {
  Command c;
  c.program = "zz-no-such-tool";
  LimitedBuffer out(16);
  auto st = process::Run(background(), c, out);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text.find("zz-no-such-tool"), std::string::npos);
}

// Only standard output reaches the buffer; what the script writes to standard error is not
// collected.
TEST(RunTest, CollectsStandardOutputAndDiscardsStandardError) {
  LimitedBuffer out(1024);
  ASSERT_TRUE(process::Run(background(), sh("echo to-err >&2; echo to-out"), out));
  EXPECT_EQ(out.view(), "to-out\n");
}

TEST(RunTest, DataLimitBindsTheTool) {
  // The limit is set just after the start, while a real tool still loads.
  auto c = sh("sleep 0.2; grep 'Max data size' /proc/$$/limits");
  // 64 << 20 is 67108864 bytes, which the limits file then shows as both the soft and the hard
  // limit.
  c.dataLimit = 64u << 20;
  LimitedBuffer out(1024);
  ASSERT_TRUE(process::Run(background(), c, out));
  EXPECT_NE(out.take().find("67108864             67108864"), std::string::npos);
}

TEST(RunTest, OutputLimitIsExactAndOverflowKillsTheTool) {
  // The buffer holds 65536 bytes, so output of exactly that size succeeds and one byte more fails
  // with the overflow error.
  for (auto [bytes, ok] : {std::pair{65536, true}, {65537, false}}) {
    Command c;
    c.program = "head";
    c.args = {"-c", std::to_string(bytes), "/dev/zero"};
    LimitedBuffer out(65536);
    auto st = process::Run(background(), c, out);
    EXPECT_EQ(st.has_value(), ok) << bytes;
    if (!ok) {
      EXPECT_EQ(st.error().text, "media output too large");
    }
  }
  // A tool that never stops writing is stopped at the limit, not at a deadline.
  Command flood;
  flood.program = "cat";
  flood.args = {"/dev/zero"};
  LimitedBuffer out(1 << 20);
  auto start = Clock::now();
  // The 10-second deadline is only a backstop: the run must end in under 5 seconds, at the output
  // limit, and leave no child behind.
  auto st = process::Run(Context::withTimeout(background(), 10s), flood, out);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "media output too large");
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_TRUE(childrenOfSelf().empty());
}

TEST(RunTest, StandardInputIsTheGivenFileAndReadableThroughProc) {
  std::string path = tempFileWith("line one\nline two\n");
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  // The tool reopens the file, so the caller's offset doesn't matter.
  ASSERT_EQ(::lseek(fd.get(), 0, SEEK_END), 18);
  // Reopening /proc/self/fd/0 gives a fresh offset at the start of the file. Plain cat reads the
  // shared descriptor from where the caller left it, at the end, and so prints nothing.
  for (const char* script : {"cat /proc/self/fd/0", "cat"}) {
    Command c = sh(script);
    c.stdinFd = fd.get();
    LimitedBuffer out(1024);
    ASSERT_TRUE(process::Run(background(), c, out));
    EXPECT_EQ(out.view(), std::string(script) == "cat" ? "" : "line one\nline two\n") << script;
  }
  ::unlink(path.c_str());
}

TEST(RunTest, OutputCanGoToAGivenDescriptor) {
  std::string path = tempFileWith("");
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  Command c = sh("echo written");
  c.stdoutFd = fd.get();
  ASSERT_TRUE(process::Run(background(), c));
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "written");
  ::unlink(path.c_str());
}

TEST(RunTest, ChildGetsOnlyTheThreeStandardDescriptors) {
  // Neither a descriptor without close-on-exec nor one at 0..2 of ours leaks.
  int leaky = ::dup(STDERR_FILENO);
  ASSERT_GE(leaky, 3);
  LimitedBuffer out(1024);
  // The shell lists its own descriptors from a forked ls.
  auto st = process::Run(background(), sh("ls /proc/$$/fd; true"), out);
  ::close(leaky);
  ASSERT_TRUE(st) << st.error();
  // Exactly descriptors 0, 1 and 2 are open in the shell, and the extra copy of standard error is
  // not among them.
  EXPECT_EQ(out.view(), "0\n1\n2\n");
}

TEST(RunTest, EnvironmentAndSignalDispositionsAreTheChildsOwn) {
  Command c = sh("echo \"$ZZ_ONE|$HOME\"");
  // env replaces the whole environment, so ZZ_ONE is set and HOME is empty.
  c.env = std::vector<std::string>{"ZZ_ONE=1"};
  LimitedBuffer out(64);
  ASSERT_TRUE(process::Run(background(), c, out));
  EXPECT_EQ(out.view(), "1|\n");

  // A signal ignored by the server must not stay ignored in the tool.
  struct sigaction ignore {
  }, saved{};
  // With SIGINT ignored in this process, the script's kill -INT still ends it with signal 2, so
  // the child starts with default handling. The old action is restored right after the run.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, &saved);
  auto st = process::Run(background(), sh("kill -INT $$; exit 0"));
  ::sigaction(SIGINT, &saved, nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "sh: signal 2 (INT)");
}

TEST(RunTest, HangingToolIsKilledAtTheDeadline) {
  Command c;
  c.program = "sleep";
  c.args = {"30"};
  // Both forms of Run, with and without an output buffer, are killed at 200 ms and report the
  // deadline in the error.
  for (bool collect : {true, false}) {
    auto start = Clock::now();
    LimitedBuffer out(16);
    auto ctx = Context::withTimeout(background(), 200ms);
    auto st = collect ? process::Run(ctx, c, out) : process::Run(ctx, c);
    auto took = Clock::now() - start;
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text, "sleep: killed: context deadline exceeded");
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 2s);
  }
  EXPECT_TRUE(childrenOfSelf().empty());
}

TEST(RunTest, CancelKillsPromptly) {
  Command c;
  c.program = "sleep";
  c.args = {"30"};
  auto ctx = Context::withCancel(background());
  // Cancels from another thread 100 ms into the run. The 2-second bound shows that the kill
  // follows the cancel promptly.
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    ctx.cancel();
  });
  auto start = Clock::now();
  LimitedBuffer out(16);
  auto st = process::Run(ctx, c, out);
  canceller.join();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "sleep: killed: context canceled");
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_TRUE(childrenOfSelf().empty());

  // An ended context starts nothing.
  auto st2 = process::Run(ctx, sh("exit 0"));
  ASSERT_FALSE(st2);
  EXPECT_EQ(st2.error().text, "sh: context canceled");
}

TEST(RunTest, DiscardedFloodStillEndsAtTheDeadline) {
  Command c;
  c.program = "cat";
  c.args = {"/dev/zero"};
  auto child = Child::Start(c, true);
  ASSERT_TRUE(child) << child.error();
  auto start = Clock::now();
  // Wait is given no buffer here, yet the endless output still stops at the 300 ms deadline.
  auto exit = child->Wait(Context::withTimeout(background(), 300ms), nullptr);
  ASSERT_FALSE(exit);
  EXPECT_EQ(exit.error().text, "cat: killed: context deadline exceeded");
  EXPECT_LT(Clock::now() - start, 3s);
}

TEST(ChildTest, DestroyingARunningChildKillsAndReapsIt) {
  Command c;
  c.program = "sleep";
  c.args = {"30"};
  pid_t pid;
  {
    auto child = Child::Start(c);
    ASSERT_TRUE(child) << child.error();
    pid = child->pid();
    // kill with signal 0 only checks that the process exists.
    EXPECT_EQ(::kill(pid, 0), 0);
  }
  // ESRCH afterwards means not even a zombie is left, so the destructor both killed and reaped the
  // child.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(ChildTest, WaitReportsTheExitAgainAndSignalAfterExitIsHarmless) {
  auto child = Child::Start(sh("exit 7"));
  ASSERT_TRUE(child);
  auto first = child->Wait(background());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->code, 7);
  // Signalling a child that has already exited and been waited for does no harm, and a second Wait
  // reports the same exit.
  child->Signal(SIGTERM);
  auto again = child->Wait(background());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->describe(), "exit status 7");
}

TEST(RunTest, ManyRunsLeaveNoDescriptorsOrChildren) {
  int before = openFdCount();
  for (int i = 0; i < 40; ++i) {
    LimitedBuffer out(8);
    // The runs cycle through success, output overflow (16 bytes into an 8-byte buffer), a 10 ms
    // deadline, and a failing exit without a buffer.
    switch (i % 4) {
      case 0:
        EXPECT_TRUE(process::Run(background(), sh("echo ok"), out));
        break;
      case 1:
        EXPECT_FALSE(process::Run(background(), sh("echo too-long-output"), out));
        break;
      case 2:
        EXPECT_FALSE(
            process::Run(Context::withTimeout(background(), 10ms), sh("exec sleep 5"), out));
        break;
      case 3:
        EXPECT_FALSE(process::Run(background(), sh("exit 1")));
        break;
    }
  }
  // After 40 runs the descriptor count matches the one taken at the start, and no children remain.
  EXPECT_EQ(openFdCount(), before);
  EXPECT_TRUE(childrenOfSelf().empty());
}

}  // namespace
}  // namespace zz::process
