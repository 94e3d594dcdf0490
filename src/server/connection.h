#pragma once
// One client connection: reads requests one after another (keep-alive,
// pipelining), runs the handler and writes each answer. Between requests it
// holds no thread: it is parked until its client writes again.
#include <atomic>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "server/http.h"
#include "server/peer_watcher.h"
#include "server/read_buffer.h"
#include "server/response_head.h"
#include "server/server_options.h"
#include "server/socket.h"

namespace zz::http {

// What the server knows of a connection while it is open.
struct ConnectionRecord {
  int fd = -1;
  // Waiting for the first byte of a request: the server may close it.
  std::atomic<bool> idle{true};
  std::atomic<std::int64_t> idleSince{0};  // steady clock, nanoseconds
  // While the connection waits for more of a request it has begun (its head
  // or its body): when its last bytes came, or it began to wait. 0 when not
  // waiting so. The server may close one that has waited long.
  std::atomic<std::int64_t> stalledSince{0};
  // While parked: when it is closed unless its client writes (steady clock,
  // nanoseconds); 0 otherwise. Whoever sets it to 0 first, the thread that
  // takes it up or the server closing it, acts.
  std::atomic<std::int64_t> parkedUntil{0};
  std::shared_ptr<PeerState> peer = std::make_shared<PeerState>();
};

// Server state a connection reads; outlives every connection.
struct ConnectionEnv {
  const ServerOptions& options;
  const Handler& handler;
  const Context& serverCtx;  // parent of every request context
  const std::atomic<bool>& closing;
};

class Connection {
 public:
  using Clock = std::chrono::steady_clock;

  Connection(const ConnectionEnv& env, Socket& socket, std::string peer, ConnectionRecord& record,
             Clock::time_point accepted);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Serves the requests that have come in. True when the connection then
  // waits for its next request: park it until its client writes, at most
  // until waitDeadline(). False when it has ended (the client left, a limit
  // was hit or the server closes it); the socket is left for the caller to
  // close.
  bool resume();
  // How long a parked connection may wait: the header limit from its
  // acceptance for the first request, the idle limit for later ones.
  Clock::time_point waitDeadline() const;

 private:
  using Parser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;
  enum class HeadOutcome { ok, wait, closed, tooLarge, bad };
  class Sink;

  enum class Next { ready, wait, end };

  // Serves requests while they come in; false once the connection ended.
  bool serve();
  // What comes next once the buffer holds no more requests; the socket is
  // read only when `woken` (its client was seen to write).
  Next nextRequest(bool woken);
  void beginHead();
  // Reads the head as far as the client has sent it: `wait` when the rest
  // has not come yet (park until it does, or until headDeadline_).
  HeadOutcome readHead();
  bool serveOne();  // true to keep the connection for another request
  Result<BodyRead> readBody(std::size_t limit);
  Status readBodyInto(std::string& out, std::size_t want, Clock::time_point deadline);
  // Reads more of the current request, marking the connection as waiting on
  // its client meanwhile.
  Socket::ReadResult readMore(Clock::time_point deadline);
  bool drainBody();
  bool writeResponse(const Request& req, const Response& res, int version, bool keepAlive);
  bool writeStream(const Request& req, const Response& res, const Framing& framing, int version,
                   bool keepAlive);
  // The answer with the server's own headers added.
  Response withOwnHeaders(Response res) const;
  void sendError(int status, std::string_view message);
  void lingerClose();

  const ConnectionEnv& env_;
  Socket& socket_;
  std::string peer_;
  ConnectionRecord& record_;
  Clock::time_point accepted_;
  bool first_ = true;  // no request begun yet
  // While a head is being read: by when it must be complete.
  std::optional<Clock::time_point> headDeadline_;
  ReadBuffer buf_;
  std::optional<Parser> parser_;
  std::string head_;         // output buffer, reused
  std::string carry_;        // body bytes read ahead of the handler
  bool bodyBroken_ = false;  // the body can't be read any more
  bool expectContinue_ = false;
  bool continueSent_ = false;
  std::optional<Clock::time_point> bodyDeadline_;  // set at the first read of a body
  bool linger_ = false;                            // input may be pending when we close
};

}  // namespace zz::http
