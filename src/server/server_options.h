#pragma once
// Limits of the HTTP server; the defaults are the production values, tests
// shorten the timeouts.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "server/http.h"

namespace zz::http {

struct ServerOptions {
  // A request's header must be complete this long after its first byte is
  // awaited (for a new connection: after it is accepted).
  std::chrono::milliseconds headerTimeout{5000};
  // A request body must keep coming: each read of it waits at most
  // bodyReadTimeout, and the whole of it must arrive within bodyReadTimeout
  // plus bodyTimePerByte for each byte declared (or, without a length, each
  // byte the handler reads). Every body this server takes is small, so this
  // still lets a client sending a few bytes a second finish.
  std::chrono::milliseconds bodyReadTimeout{10000};
  std::chrono::milliseconds bodyTimePerByte{200};
  // How long a keep-alive connection may wait for its next request.
  std::chrono::milliseconds idleTimeout{60000};
  // Request line and header fields together; larger heads are answered 431.
  std::size_t maxHeaderBytes = 64 * 1024;
  // Simultaneous connections (further lowered to fit the descriptor limit).
  // At the limit the longest-idle keep-alive connection is closed to make
  // room; without one, the connection that has waited longest (and at least
  // stallGrace) for the next bytes of its request.
  std::size_t maxConnections = 4096;
  std::chrono::milliseconds stallGrace{1000};
  // Stacks of the threads that serve connections; pages are committed on use.
  std::size_t threadStackBytes = 512 * 1024;
  // A body the handler left unread is read and dropped up to this size so
  // the connection can be reused; a longer one closes the connection.
  std::size_t drainBodyBytes = 256 * 1024;
  // Put on the answers the server makes without the handler (refusals of
  // broken requests, OPTIONS *), as the handler puts them on its own.
  Headers ownAnswerHeaders;
  // Called once the listener is bound, with its port, before serving.
  std::function<void(std::uint16_t port)> onListening;
};

}  // namespace zz::http
