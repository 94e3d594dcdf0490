// Whole HTTP/1.1 requests as a client sends them, through the real
// connection code: the input is written into one end of a local socket pair,
// a Connection serves the other end, and what it answers is read back.
// Pipelining, bodies (length and chunked), Expect, keep-alive and the error
// answers are all reached this way.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "check.h"
#include "server/connection.h"
#include "server/cookies.h"
#include "server/query.h"
#include "server/range_header.h"

namespace {

using namespace zz::http;

Response handle(Request& req) {
  auto query = queryValues(req);
  (void)cookie(req, "zm_session");
  Response res;
  if (req.path.starts_with("/body")) {
    // Reads a bounded part of the body, as handlers do.
    std::size_t limit = query.get("limit").size() * 100;
    auto body = req.readBody(limit);
    res.body = body ? std::to_string(body->data.size()) : body.error().text;
    if (body) FUZZ_CHECK(body->data.size() <= limit);
  } else if (req.path.starts_with("/stream")) {
    std::string text(query.get("text"));
    auto plan = planRanges(req.header("Range").value_or(""), text.size());
    res.contentLength = text.size();
    res.stream = [text](BodySink& sink) { return sink.write(text); };
    (void)plan;
  } else if (req.path.starts_with("/close")) {
    res.headers.set("Connection", "close");
  } else {
    res.body = req.method + " " + req.path;
  }
  return res;
}

void serve(std::string_view input) {
  int fds[2];
  FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
  zz::UniqueFd client(fds[0]);
  // The whole request goes in first; the answers are drained meanwhile so
  // that a long run of pipelined requests can't fill the socket.
  std::size_t written = 0;
  while (written < input.size()) {
    ssize_t n = ::send(client.get(), input.data() + written, input.size() - written, MSG_NOSIGNAL);
    FUZZ_CHECK(n > 0);
    written += static_cast<std::size_t>(n);
  }
  ::shutdown(client.get(), SHUT_WR);
  std::string output;
  std::thread reader([&] {
    char buf[16384];
    while (true) {
      ssize_t n = ::recv(client.get(), buf, sizeof buf, 0);
      if (n <= 0) return;
      output.append(buf, static_cast<std::size_t>(n));
    }
  });

  {
    ServerOptions options;
    options.headerTimeout = std::chrono::milliseconds(2000);
    options.maxHeaderBytes = 8 * 1024;
    options.drainBodyBytes = 4 * 1024;
    Handler handler = handle;
    zz::Context serverCtx = zz::Context::background();
    std::atomic<bool> closing{false};
    ConnectionEnv env{options, handler, serverCtx, closing};
    Socket socket{zz::UniqueFd(fds[1])};
    ConnectionRecord record;
    record.fd = socket.fd();
    Connection conn(env, socket, "127.0.0.1:1", record, Connection::Clock::now());
    // As the server's pool does: a connection that waits for more is resumed
    // once its client is seen to write (here the rest of the input, or its
    // end), or given up at its deadline.
    while (conn.resume()) {
      pollfd ready{socket.fd(), POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          conn.waitDeadline() - Connection::Clock::now());
      if (::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0) break;
    }
  }  // the socket closes here and the reader sees the end
  reader.join();
  if (!output.empty())
    FUZZ_CHECK(output.starts_with("HTTP/1.1 ") || output.starts_with("HTTP/1.0 "));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Larger than the socket buffers would need a writer thread as well.
  if (size > 64 * 1024) return 0;
  serve(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
