#pragma once
// One client connection, served on its own thread: reads requests one after
// another (keep-alive, pipelining), runs the handler and writes each answer.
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

// What the server knows of a connection while its thread runs.
struct ConnectionRecord {
  int fd = -1;
  // Waiting for the first byte of a request: the server may close it.
  std::atomic<bool> idle{true};
  std::atomic<std::int64_t> idleSince{0};  // steady clock, nanoseconds
  // While the connection waits for more of a request it has begun (its head
  // or its body): when its last bytes came, or it began to wait. 0 when not
  // waiting so. The server may close one that has waited long.
  std::atomic<std::int64_t> stalledSince{0};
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

  // Serves until the client leaves, a limit is hit or the server closes the
  // connection. Leaves the socket open for the caller to close.
  void run();

 private:
  using Parser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;
  enum class HeadOutcome { ok, closed, tooLarge, bad };
  class Sink;

  void serve();
  bool awaitRequest(bool first);
  HeadOutcome readHead(Clock::time_point deadline);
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
