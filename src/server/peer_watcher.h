#pragma once
// Notices clients that go away while their request runs. One thread waits
// with epoll for the peer's close (or an error) on every connection and
// cancels the context of the request that connection is running.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "lib/fs/unique_fd.h"
#include "util/context.h"
#include "util/result.h"

namespace zz::http {

// The request a connection is running, as the watcher sees it. Thread-safe.
class PeerState {
 public:
  // The peer already left: `ctx` is cancelled at once.
  void begin(const Context& ctx);
  void end();
  // Called by the watcher; cancels the running request, if any.
  void gone();

 private:
  std::mutex mu_;
  std::optional<Context> current_;
  bool gone_ = false;
};

class PeerWatcher {
 public:
  static Result<std::unique_ptr<PeerWatcher>> start();
  ~PeerWatcher();  // stops and joins the thread
  PeerWatcher(const PeerWatcher&) = delete;
  PeerWatcher& operator=(const PeerWatcher&) = delete;

  // Both thread-safe; call unwatch() before the descriptor is closed.
  Status watch(int fd, std::uint64_t id, std::shared_ptr<PeerState> state);
  void unwatch(int fd, std::uint64_t id);

 private:
  PeerWatcher(UniqueFd epoll, UniqueFd wake);
  void loop();

  UniqueFd epoll_;
  UniqueFd wake_;  // eventfd that ends the loop
  std::mutex mu_;
  std::unordered_map<std::uint64_t, std::shared_ptr<PeerState>> states_;
  std::thread thread_;
};

}  // namespace zz::http
