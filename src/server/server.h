#pragma once
// The HTTP/1.1 server: one listening socket and a pool of threads
// (worker_pool.h). A connection between requests waits in the pool's epoll
// set; a request is served on one pool thread with blocking I/O, and the
// pool grows while its threads are held, so a long audio stream or a slow
// client never holds up other requests.
//
// Thread-safety: listenAndServe() runs on one thread at a time; shutdown()
// and port() may be called from any thread, also while listenAndServe()
// runs. The handler is called from many pool threads at once. Destroy the
// server only after listenAndServe() has returned; connections still
// finishing keep the handler alive until they end.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "server/http.h"
#include "server/server_options.h"
#include "util/result.h"

namespace zz::http {

class Server {
 public:
  // `address` as "host:port" ("127.0.0.1:4534", "[::1]:4534", ":4534").
  Server(std::string address, Handler handler, ServerOptions options = {});
  // Closes whatever is still open, as a shutdown whose deadline has passed.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and serves until shutdown(). Returns success after shutdown, or an
  // error text such as "listen tcp 127.0.0.1:4534: bind: address already in
  // use" when binding fails or accepting breaks down. Raises the soft limit
  // of open files to the hard limit and ignores SIGPIPE for the process.
  Status listenAndServe();

  // Stops accepting at once (listenAndServe returns), closes idle
  // connections and lets running requests finish until `deadline`; then
  // cancels their contexts, closes their sockets and fails with "context
  // deadline exceeded". Answers after their request ask to close the
  // connection. May be called before or after listenAndServe.
  Status shutdown(std::chrono::steady_clock::time_point deadline);

  // The bound port, 0 before binding (useful with port 0).
  std::uint16_t port() const;

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace zz::http
