#pragma once
// Tools for the fault and hostile-input tests of the real binary: a look at
// the server's children and descriptors, stand-ins for the media tools, and a
// small tmpfs mounted by the test.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "integration/owner_client.h"

namespace zz::testing {

struct ProcInfo {
  pid_t pid = 0;
  char state = '?';  // 'Z' for a zombie
  std::string comm;
};
// Every process whose parent is `parent`, from /proc.
std::vector<ProcInfo> childrenOf(pid_t parent);
// Waits until `parent` has no children; the ones left at the deadline.
std::vector<ProcInfo> waitNoChildren(pid_t parent, std::chrono::milliseconds limit);
std::string describe(const std::vector<ProcInfo>& procs);
// Open descriptors of a process.
int descriptorCount(pid_t pid);

// A directory that shadows ffprobe and ffmpeg on the search path. Each tool
// is a script that reads its behaviour from a file beside it, so one running
// server can be taken through several of them:
//   real   the installed tool with the same arguments
//   slow   sleeps `slowSeconds`, then the installed tool
//   hang   never ends
//   crash  kills itself with SIGSEGV
//   flood  writes zeros until it is stopped
class ToolBox {
 public:
  ToolBox();
  const std::string& dir() const { return dir_.path; }
  // The PATH for the server: this directory first, then the usual one.
  std::string searchPath() const;
  void set(const std::string& tool, const std::string& mode);
  void setSlowSeconds(double seconds);

 private:
  TempDir dir_;
};

// A tmpfs of `bytes` mounted on `path` for the life of the object. Mounting
// needs root; `mounted()` says whether it worked and `error()` why not.
class Tmpfs {
 public:
  Tmpfs(std::string path, std::size_t bytes);
  ~Tmpfs();
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  // Remounts read-only or read-write; false on failure.
  bool setReadOnly(bool readOnly);
  // Writes a file until the file system is full; its path.
  std::string fill();
  // Detaches the mount at once, even while it is in use.
  bool detach();

 private:
  std::string path_;
  std::string options_;
  bool mounted_ = false;
  std::string error_;
};

// Sends `raw`, ends the sending side and reads the answer until the server
// closes or `limit` passes; status 0 when no answer came.
HttpReply sendHalfClosed(int port, const std::string& raw, std::chrono::seconds limit);
// Connects and sends `raw` without reading; the connected socket, or -1. A
// `receiveBuffer` above 0 shrinks the socket's receive buffer first, so that an
// answer left unread backs up into the server.
int sendOnly(int port, const std::string& raw, int receiveBuffer = 0);

// Starts a server and waits until it accepts connections.
std::unique_ptr<ServerProcess> startServer(const std::string& data, const std::string& music,
                                           std::map<std::string, std::string> env = {},
                                           int descriptorLimit = 0);

}  // namespace zz::testing
