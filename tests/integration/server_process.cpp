/*
 * Runs the binary named by ZZ_SERVER_BINARY as a child process on a loopback port from freePort,
 * with its standard error written to a log file beside the data directory. request writes a raw
 * HTTP/1.1 request with Connection: close, so sendRaw can read until the server closes and then
 * parse the status, the headers and a body that may be chunked. After construction waitReady polls
 * the port; wait and stop reap the child and set pid_ to -1, which keeps the destructor from
 * signalling it again.
 */
#include "integration/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// The test's own environment, copied into the child's.
extern char** environ;

namespace zz::testing {
namespace {

// Returns -1 rather than throwing, so waitReady can poll with it.
int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// ASCII case-insensitive comparison, as header names need.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

std::string HttpReply::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return {};
}

std::vector<std::string> HttpReply::headerAll(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) out.push_back(v);
  return out;
}

HttpReply sendRaw(int port, const std::string& raw) {
  int fd = connectTo(port);
  if (fd < 0) throw std::runtime_error("cannot connect");
  // send may write only part; on an error the rest is dropped and whatever answer arrives is still
  // read. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
  for (std::size_t sent = 0; sent < raw.size();) {
    auto n = send(fd, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string in;
  char buf[65536];
  // Reads to end of stream, which the Connection: close of request guarantees.
  for (;;) {
    auto n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  HttpReply r;
  auto headEnd = in.find("\r\n\r\n");
  // Without a blank line after the head the reply stays status 0 with no headers and no body.
  if (headEnd == std::string::npos) return r;
  std::istringstream head(in.substr(0, headEnd));
  std::string line;
  std::getline(head, line);
  // In "HTTP/1.1 200 OK" the code starts at offset 9; atoi stops at the following space.
  if (line.size() >= 12) r.status = std::atoi(line.c_str() + 9);
  while (std::getline(head, line)) {
    // getline splits on '\n' only, leaving the '\r' of each CRLF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    auto value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    r.headers.emplace_back(line.substr(0, colon), value);
  }
  r.body = in.substr(headEnd + 4);
  if (iequals(r.header("Transfer-Encoding"), "chunked")) {
    // Chunk sizes in hexadecimal, each chunk and size line ending in CRLF.
    std::string body;
    std::size_t at = 0;
    while (at < r.body.size()) {
      auto eol = r.body.find("\r\n", at);
      if (eol == std::string::npos) break;
      // A size line "1a" gives 26 bytes; the extra 2 below skip the CRLF after the data. A zero
      // size ends the body and any trailers are ignored.
      std::size_t size = std::stoul(r.body.substr(at, eol - at), nullptr, 16);
      if (size == 0) break;
      body.append(r.body, eol + 2, size);
      at = eol + 2 + size + 2;
    }
    r.body = std::move(body);
  }
  return r;
}

// Binding to port 0 lets the kernel pick an unused port, read back with getsockname; the socket is
// closed so the server can bind that port.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

ServerProcess::ServerProcess(std::string dataDir, std::string musicDir,
                             std::map<std::string, std::string> env, int descriptorLimit) {
  port_ = freePort();
  const char* binary = std::getenv("ZZ_SERVER_BINARY");
  if (!binary) throw std::runtime_error("ZZ_SERVER_BINARY is not set");
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    // The test's own ZEREZODIZE_ variables are dropped so only those set here reach the server.
    if (kv.rfind("ZEREZODIZE_", 0) == 0) continue;
    vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  vars["ZEREZODIZE_LISTEN"] = "127.0.0.1:" + std::to_string(port_);
  vars["ZEREZODIZE_DATA_DIR"] = dataDir;
  vars["ZEREZODIZE_MUSIC_DIR"] = musicDir;
  // Caller variables are applied last, so they replace the three above too.
  for (auto& [k, v] : env) vars[k] = v;
  std::vector<std::string> envStrings;
  for (auto& [k, v] : vars) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // envp points into envStrings, which outlive the execve below.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  // The log sits beside the data directory, named after it.
  logPath_ = dataDir + ".log";
  pid_ = fork();
  if (pid_ == 0) {
    // In the child: standard error goes to the log, standard input and output to /dev/null.
    int logFd = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(logFd, 2);
    int nullFd = open("/dev/null", O_RDWR);
    dup2(nullFd, 0);
    dup2(nullFd, 1);
    if (descriptorLimit > 0) {
      rlimit rl{static_cast<rlim_t>(descriptorLimit), static_cast<rlim_t>(descriptorLimit)};
      // Exit status 126 marks a refused limit and 127 a failed exec, both seen through wait.
      if (setrlimit(RLIMIT_NOFILE, &rl) != 0) _exit(126);
    }
    char* argv[] = {const_cast<char*>(binary), nullptr};
    execve(binary, argv, envp.data());
    _exit(127);
  }
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    // SIGKILL cannot be caught; waitpid then reaps the child.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  unlink(logPath_.c_str());
}

bool ServerProcess::waitReady(std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    int fd = connectTo(port_);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    int status;
    // The child ended before listening; pid_ -1 keeps the destructor from killing that pid.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

int ServerProcess::wait(std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // A death by signal reads as 128 plus its number, so SIGTERM (15) gives 143.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

int ServerProcess::stop(int sig, std::chrono::milliseconds limit) {
  kill(pid_, sig);
  return wait(limit);
}

std::string ServerProcess::log() const {
  std::ifstream in(logPath_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

HttpReply ServerProcess::request(const std::string& method, const std::string& target,
                                 std::vector<std::pair<std::string, std::string>> headers,
                                 const std::string& body) {
  // Host and Connection: close come first, before the caller's headers.
  std::string raw = method + " " + target +
                    " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                    "\r\nConnection: close\r\n";
  for (auto& [k, v] : headers) raw += k + ": " + v + "\r\n";
  // A POST always states its length, Content-Length: 0 when empty; other methods only when they
  // carry a body.
  if (!body.empty() || method == "POST")
    raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  raw += "\r\n" + body;
  return sendRaw(port_, raw);
}

}  // namespace zz::testing
