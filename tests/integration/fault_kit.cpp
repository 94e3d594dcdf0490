/*
 * Helpers the fault tests use to watch and disturb a running server. Child processes and open
 * descriptors are read from /proc. ToolBox writes shell wrappers for ffprobe and ffmpeg that read
 * their mode file on every run, so set() changes the next call without a restart. Tmpfs mounts a
 * size-capped tmpfs and detaches it when destroyed. The socket helpers talk to the server over
 * IPv4 loopback without an HTTP client.
 */
#include "integration/fault_kit.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "lib/process/look_path.h"

namespace zz::testing {

namespace fsys = std::filesystem;

std::vector<ProcInfo> childrenOf(pid_t parent) {
  std::vector<ProcInfo> out;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return out;
  while (auto* e = ::readdir(proc.get())) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Only entries whose whole name is a positive number are processes; a name such as "self"
    // leaves end on a letter.
    if (*end != '\0' || pid <= 0) continue;
    // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
    auto stat = readFile("/proc/" + std::string(e->d_name) + "/stat");
    // The name in parentheses may itself hold ')', so the last one ends it: "123 (a) b) S 45 ..."
    // gives comm "a) b", state S and parent 45.
    auto close = stat.rfind(')');
    auto open = stat.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = '?';
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid != parent) continue;
    out.push_back({static_cast<pid_t>(pid), state, stat.substr(open + 1, close - open - 1)});
  }
  return out;
}

// Checks at least once, then every 50 ms. An empty list means the children are gone; anything else
// is what remained at the deadline.
std::vector<ProcInfo> waitNoChildren(pid_t parent, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto kids = childrenOf(parent);
    if (kids.empty() || std::chrono::steady_clock::now() >= until) return kids;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string describe(const std::vector<ProcInfo>& procs) {
  std::string out;
  for (const auto& p : procs)
    out += std::to_string(p.pid) + " " + p.comm + " " + std::string(1, p.state) + "; ";
  return out;
}

int descriptorCount(pid_t pid) {
  int n = 0;
  std::error_code ec;
  for (auto it = fsys::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != fsys::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

// The slow file is written first so that a script in slow mode always finds it. The real tool is
// looked up on this process's PATH, with /usr/bin as the fallback.
ToolBox::ToolBox() {
  setSlowSeconds(1);
  for (const char* tool : {"ffprobe", "ffmpeg"}) {
    auto found = process::lookPath(tool);
    auto real = found ? *found : std::string("/usr/bin/") + tool;
    // A missing or unknown mode falls through to the last branch and runs the real tool. exec
    // replaces the shell, so the server's child is the tool itself, or sleep or cat; crash signals
    // the shell instead.
    std::string script =
        "#!/bin/sh\n"
        "here=$(dirname \"$0\")\n"
        "mode=$(cat \"$here/" +
        std::string(tool) +
        ".mode\" 2>/dev/null)\n"
        "case \"$mode\" in\n"
        "  slow) sleep \"$(cat \"$here/slow\")\"; exec " +
        real +
        " \"$@\" ;;\n"
        "  hang) exec sleep 100000 ;;\n"
        "  crash) kill -SEGV $$ ;;\n"
        "  flood) exec cat /dev/zero ;;\n"
        "  *) exec " +
        real +
        " \"$@\" ;;\n"
        "esac\n";
    auto path = dir_.path + "/" + tool;
    writeFile(path, script);
    ::chmod(path.c_str(), 0755);
    set(tool, "real");
  }
}

std::string ToolBox::searchPath() const {
  const char* path = std::getenv("PATH");
  return dir_.path + ":" + (path ? path : "/usr/bin:/bin");
}

void ToolBox::set(const std::string& tool, const std::string& mode) {
  writeFile(dir_.path + "/" + tool + ".mode", mode);
}

void ToolBox::setSlowSeconds(double seconds) {
  writeFile(dir_.path + "/slow", std::to_string(seconds));
}

Tmpfs::Tmpfs(std::string path, std::size_t bytes) : path_(std::move(path)) {
  std::error_code ec;
  fsys::create_directories(path_, ec);
  options_ = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options_.c_str()) != 0) {
    error_ = std::string("mount tmpfs on ") + path_ + ": " + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

Tmpfs::~Tmpfs() {
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

bool Tmpfs::setReadOnly(bool readOnly) {
  unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
  return ::mount("tmpfs", path_.c_str(), "tmpfs", flags, options_.c_str()) == 0;
}

// Writes 64 KiB blocks until a write fails, then halves the block each time down to one byte to
// take the last scraps of space; a failing one-byte write ends the loop. If open fails, nothing is
// written but the path is still returned.
std::string Tmpfs::fill() {
  auto path = path_ + "/filler";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::string block(65536, 'x');
  while (fd >= 0) {
    auto n = ::write(fd, block.data(), block.size());
    if (n <= 0) {
      if (block.size() == 1) break;
      block.resize(block.size() / 2);  // the last bytes of the last page
    }
  }
  if (fd >= 0) ::close(fd);
  return path;
}

bool Tmpfs::detach() {
  if (!mounted_) return false;
  if (::umount2(path_.c_str(), MNT_DETACH) != 0) return false;
  mounted_ = false;
  return true;
}

// The receive buffer is set before connect so that it applies to the connection. MSG_NOSIGNAL
// turns a closed peer into an error rather than SIGPIPE, and a short send counts as a failure. The
// caller owns the returned socket.
int sendOnly(int port, const std::string& raw, int receiveBuffer) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receiveBuffer > 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(raw.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

HttpReply sendHalfClosed(int port, const std::string& raw, std::chrono::seconds limit) {
  HttpReply r;
  int fd = sendOnly(port, raw);
  if (fd < 0) return r;
  ::shutdown(fd, SHUT_WR);
  // SO_RCVTIMEO bounds each recv call, so reading stops once no data has arrived for the limit.
  timeval t{static_cast<time_t>(limit.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  std::string in;
  char buf[65536];
  for (;;) {
    auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto headEnd = in.find("\r\n\r\n");
  if (in.size() >= 12 && headEnd != std::string::npos) {
    // Offset 9 is where the code in "HTTP/1.1 200 OK" begins, and atoi reads 200. Without a blank
    // line ending the head, the status is left as constructed.
    r.status = std::atoi(in.c_str() + 9);
    r.body = in.substr(headEnd + 4);
  }
  return r;
}

std::unique_ptr<ServerProcess> startServer(const std::string& data, const std::string& music,
                                           std::map<std::string, std::string> env,
                                           int descriptorLimit) {
  auto s = std::make_unique<ServerProcess>(data, music, std::move(env), descriptorLimit);
  // A server that never becomes ready is destroyed here and nullptr is returned.
  if (!s->waitReady()) return nullptr;
  return s;
}

}  // namespace zz::testing
