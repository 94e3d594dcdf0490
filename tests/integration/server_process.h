#pragma once
// Runs the real server binary on a free loopback port with its own data and
// music directories, and talks plain HTTP/1.1 to it.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace zz::testing {

struct HttpReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(std::string_view name) const;  // first, or empty
  std::vector<std::string> headerAll(std::string_view name) const;
};

// Sends `raw` (a complete request) and reads the answer until the server
// closes the connection.
HttpReply sendRaw(int port, const std::string& raw);

struct TempDir : test::TempDir {
  TempDir() : test::TempDir("zz-test") {}
};

class ServerProcess {
 public:
  // Starts the binary with these directories; `env` adds or replaces
  // variables (PATH among them). A `descriptorLimit` above 0 is the
  // process's limit of open files (soft and hard), which bounds its
  // connections to three quarters of it.
  ServerProcess(std::string dataDir, std::string musicDir,
                std::map<std::string, std::string> env = {}, int descriptorLimit = 0);
  ~ServerProcess();  // SIGKILLs a server still running
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Waits until the port accepts connections; false if the process ended.
  bool waitReady(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Sends a signal and waits for the exit; the exit status, or -1 on timeout.
  int stop(int sig, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Waits for the process to end by itself; its exit status or -1.
  int wait(std::chrono::milliseconds limit);
  std::string log() const;  // what it wrote to standard error so far
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

  HttpReply request(const std::string& method, const std::string& target,
                    std::vector<std::pair<std::string, std::string>> headers = {},
                    const std::string& body = "");

 private:
  int port_ = 0;
  pid_t pid_ = -1;
  std::string logPath_;
};

int freePort();

}  // namespace zz::testing
