/*
 * Drives one HTTP/1.x connection over a Socket with a Beast buffer_body parser. serve loops
 * through nextRequest, beginHead, readHead and serveOne, and returns to the caller whenever the
 * socket would block, so a parked connection holds no thread. serveOne validates the head and
 * builds a Request whose readBody pulls body bytes on demand through readBodyInto. It then runs
 * the handler, drains any unread body and writes the answer, streaming through Sink when the
 * response has a stream. The idle, idleSince and stalledSince fields of ConnectionRecord are
 * updated along the way. linger_ makes resume end with lingerClose when input may still be
 * pending.
 */
#include "server/connection.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <charconv>

#include "server/request_target.h"

namespace zz::http {

namespace beasthttp = boost::beast::http;

namespace {

// nextRequest shrinks the buffer back to this size once it holds no request, and reads a new
// request's first bytes with this much room.
constexpr std::size_t kInitialBuffer = 8 * 1024;
// Minimum space offered to the parser per put in readBodyInto, even when fewer bytes are buffered.
constexpr std::size_t kBodyChunk = 16 * 1024;
// How long lingerClose keeps reading after it shuts down writing.
constexpr auto kLinger = std::chrono::milliseconds(500);
// Bodies longer than this get no more time to arrive than one of this length.
constexpr std::uint64_t kMaxScaledBody = 256 * 1024;

std::int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string_view view(boost::beast::string_view s) {
  return {s.data(), s.size()};
}

}  // namespace

// Writes a streamed body: the head goes out with the first bytes, so a
// stream that fails before writing anything can still be answered 500.
class Connection::Sink : public BodySink {
 public:
  // Holds references to the connection's socket, head buffer and framing, so it must not outlive
  // the writeStream call that creates it.
  Sink(Socket& socket, const Context& ctx, std::string& head, const Framing& framing)
      : socket_(socket), ctx_(ctx), head_(head), framing_(framing) {}

  Status write(std::string_view data) override {
    // Empty writes return at once. They neither send the head nor emit a zero-size chunk, which
    // would end a chunked body.
    if (data.empty()) return {};
    if (auto st = admit(data.size()); !st) return st;
    Status st;
    if (framing_.kind == Framing::Kind::chunked) {
      char size[20];
      // Two of the 20 bytes are left for CRLF, and a 64-bit size needs at most 16 hex digits. For
      // example, 4096 becomes "1000\r\n".
      auto end = std::to_chars(size, size + sizeof size - 2, data.size(), 16).ptr;
      *end++ = '\r';
      *end++ = '\n';
      // If the head has not gone out yet, it is sent in the same write as the first chunk.
      st = socket_.write({pendingHead(), std::string_view(size, end - size), data, "\r\n"});
    } else {
      st = socket_.write({pendingHead(), data});
    }
    return settle(std::move(st), data.size());
  }

  Status sendFile(int fd, std::uint64_t offset, std::uint64_t count) override {
    if (count == 0) return {};
    if (auto st = admit(count); !st) return st;
    bool chunked = framing_.kind == Framing::Kind::chunked;
    Status st;
    // The chunk header, plus the head on first use, is written before sendFile so the file bytes
    // follow it. The chunk's closing CRLF is written afterwards.
    if (chunked) {
      char size[20];
      auto end = std::to_chars(size, size + sizeof size - 2, count, 16).ptr;
      *end++ = '\r';
      *end++ = '\n';
      st = socket_.write({pendingHead(), std::string_view(size, end - size)}, true);
    } else if (!headSent_) {
      st = socket_.write({pendingHead()}, true);
    }
    // A failed earlier write skips the file transfer, and settle marks the sink failed.
    if (st) st = socket_.sendFile(fd, offset, count);
    if (st && chunked) st = socket_.write({"\r\n"});
    return settle(std::move(st), count);
  }

  const Context& context() const override { return ctx_; }

  bool headSent() const { return headSent_; }
  bool failed() const { return failed_; }
  std::uint64_t written() const { return written_; }

 private:
  // Refuses any write after a failure, and with length framing any write past the declared length.
  // With length 100 and 90 written, a 20-byte write fails and breaks the sink.
  Status admit(std::uint64_t n) {
    if (failed_) return fail(ErrorKind::io, "connection broken");
    if (framing_.kind == Framing::Kind::length && n > framing_.length - written_) {
      failed_ = true;
      return fail(ErrorKind::invalid, "body longer than its declared length");
    }
    return {};
  }
  // Hands out the head only once, and marks it sent before the write. A failed write therefore
  // still counts it as sent, and writeStream then sends no 500.
  std::string_view pendingHead() {
    if (headSent_) return {};
    headSent_ = true;
    return head_;
  }
  // Counts bytes only on success. written() is what writeStream compares with the declared length.
  Status settle(Status st, std::uint64_t n) {
    if (!st)
      failed_ = true;
    else
      written_ += n;
    return st;
  }

  Socket& socket_;
  const Context& ctx_;
  std::string& head_;
  const Framing& framing_;
  bool headSent_ = false;
  bool failed_ = false;
  std::uint64_t written_ = 0;
};

Connection::Connection(const ConnectionEnv& env, Socket& socket, std::string peer,
                       ConnectionRecord& record, Clock::time_point accepted)
    : env_(env),
      socket_(socket),
      peer_(std::move(peer)),
      record_(record),
      accepted_(accepted),
      buf_(kInitialBuffer) {}

// An exception is handled like a hit limit: the connection ends, and lingerClose runs because
// unread input may remain.
bool Connection::resume() {
  try {
    if (serve()) return true;
  } catch (...) {
    // Allocation failures and the like end this connection only.
    linger_ = true;
  }
  // Cleared on every ending, so the server does not treat an ending connection as idle and
  // closable.
  record_.idle = false;
  if (linger_) lingerClose();
  return false;
}

Connection::Clock::time_point Connection::waitDeadline() const {
  // A head that was begun but not finished keeps its own deadline across parking.
  if (headDeadline_) return *headDeadline_;
  return first_ ? accepted_ + env_.options.headerTimeout : Clock::now() + env_.options.idleTimeout;
}

bool Connection::serve() {
  // Resumed because the client wrote (or hung up); after an answer, more is
  // read only once the client is seen to write again.
  for (bool woken = true;; woken = false) {
    // A set headDeadline_ means a head was begun and then parked. Reading resumes without starting
    // a new parser.
    if (!headDeadline_) {
      switch (nextRequest(woken)) {
        case Next::ready:
          break;
        case Next::wait:
          return true;
        case Next::end:
          return false;
      }
      beginHead();
    }
    switch (readHead()) {
      case HeadOutcome::ok:
        // Clearing the deadline marks the head complete, so the next pass begins a fresh request.
        headDeadline_.reset();
        break;
      case HeadOutcome::wait:
        return true;
      case HeadOutcome::closed:
        return false;
      case HeadOutcome::tooLarge:
        sendError(431, "431 Request Header Fields Too Large");
        return false;
      case HeadOutcome::bad:
        sendError(400, "400 Bad Request");
        return false;
    }
    if (!serveOne()) return false;
  }
}

Connection::Next Connection::nextRequest(bool woken) {
  // Bytes left after the previous request are the start of a pipelined one. They are parsed
  // without reading the socket.
  if (!buf_.empty()) return Next::ready;  // pipelined
  buf_.shrinkTo(kInitialBuffer);
  record_.idleSince = nowNanos();
  record_.idle = true;
  // Checked after idle is set: shutdown sets closing, then closes idle ones.
  if (env_.closing) return Next::end;
  // Without a wake-up, the connection returns to be parked rather than read from a client that has
  // not signalled.
  if (!woken) return Next::wait;
  buf_.makeRoom(kInitialBuffer);
  auto r = socket_.tryRead(buf_.tail(), buf_.room());
  // A wake with nothing to read parks again, and the connection stays idle.
  if (r.status == Socket::ReadStatus::pending) return Next::wait;
  record_.idle = false;
  // End of stream or an error between requests: the client left, and no answer is needed.
  if (r.status != Socket::ReadStatus::data) return Next::end;
  buf_.commit(r.bytes);
  return Next::ready;
}

void Connection::beginHead() {
  // A new connection has the header limit from its acceptance; a reused one
  // from the arrival of its next request.
  headDeadline_ = (first_ ? accepted_ : Clock::now()) + env_.options.headerTimeout;
  first_ = false;
  parser_.emplace();
  // The parser reports header_limit once the head exceeds maxHeaderBytes, and readHead answers
  // that with 431.
  parser_->header_limit(static_cast<std::uint32_t>(env_.options.maxHeaderBytes));
  parser_->body_limit(boost::none);  // handlers bound what they read
  // Per-request body state is reset here, since one Connection serves many requests.
  carry_.clear();
  bodyBroken_ = expectContinue_ = continueSent_ = false;
  bodyDeadline_.reset();
}

Connection::HeadOutcome Connection::readHead() {
  // Cleared whenever reading resumes, and set again only if the connection has to wait.
  record_.stalledSince = 0;
  // Buffer cap: room for a maximal head plus 4096 bytes, e.g. 12288 for maxHeaderBytes 8192.
  // Needing more room than this is answered 431.
  std::size_t maxBuffer = env_.options.maxHeaderBytes + 4096;
  while (true) {
    if (!buf_.empty()) {
      boost::system::error_code ec;
      // put consumes only what it parsed. Remaining bytes, such as the body or a pipelined
      // request, stay in buf_.
      std::size_t used = parser_->put(boost::asio::const_buffer(buf_.data(), buf_.size()), ec);
      buf_.consume(used);
      if (!ec && parser_->is_header_done()) return HeadOutcome::ok;
      if (ec == beasthttp::error::header_limit) return HeadOutcome::tooLarge;
      if (ec && ec != beasthttp::error::need_more) return HeadOutcome::bad;
      // Progress without an error may leave more input to parse, so put runs again before the
      // socket is read.
      if (!ec && used > 0) continue;
    }
    if (!buf_.makeRoom(maxBuffer)) return HeadOutcome::tooLarge;
    auto r = socket_.tryRead(buf_.tail(), buf_.room());
    if (r.status == Socket::ReadStatus::pending) {
      // A client too slow with its head is cut without an answer.
      if (Clock::now() >= *headDeadline_) return HeadOutcome::closed;
      // Waiting for the rest of a request it began, holding no thread.
      record_.stalledSince = nowNanos();
      return HeadOutcome::wait;
    }
    // Gone, or cut by the server at the deadline.
    if (r.status != Socket::ReadStatus::data) return HeadOutcome::closed;
    buf_.commit(r.bytes);
  }
}

bool Connection::serveOne() {
  auto& msg = parser_->get();
  int version = static_cast<int>(msg.version());
  // version() is major*10+minor, so 10 and 11 are HTTP/1.0 and 1.1.
  if (version != 10 && version != 11) {
    sendError(505, "505 HTTP Version Not Supported");
    return false;
  }

  Request req;
  req.method = view(msg.method_string());
  req.target = view(msg.target());
  auto target = parseTarget(req.target);
  // HTTP/1.1 needs exactly one Host; a length and a chunked coding together
  // could frame the body two ways. A transfer coding that does not end in
  // chunked leaves the body's end unknown: the parser would read no body and
  // take the body's bytes for the next request, while a proxy in front may
  // frame them otherwise.
  bool badHost = msg.count(beasthttp::field::host) > 1 ||
                 (version == 11 && msg.count(beasthttp::field::host) == 0);
  bool coded = msg.count(beasthttp::field::transfer_encoding) > 0;
  bool twoFramings = coded && msg.count(beasthttp::field::content_length) > 0;
  bool unframed = coded && !parser_->chunked();
  if (!target || badHost || twoFramings || unframed) {
    sendError(400, "400 Bad Request");
    return false;
  }
  req.path = std::move(target->path);
  req.rawQuery = std::move(target->rawQuery);
  for (const auto& field : msg)
    req.headers.add(std::string(view(field.name_string())), std::string(view(field.value())));
  // keep_alive follows the version's default and the Connection field.
  bool keepAlive = msg.keep_alive();

  if (auto expect = msg[beasthttp::field::expect]; !expect.empty()) {
    if (version < 11 || !equalsIgnoreCase(view(expect), "100-continue")) {
      sendError(417, "417 Expectation Failed");
      return false;
    }
    // 100 Continue is owed only while a body remains unread. A request whose parse is already done
    // needs none.
    expectContinue_ = !parser_->is_done();
  }

  // An asterisk target is accepted only for OPTIONS. It is answered here, without the handler.
  if (req.path == "*") {
    if (req.method != "OPTIONS") {
      sendError(400, "400 Bad Request");
      return false;
    }
    Response res = withOwnHeaders(Response{});
    return writeResponse(req, res, version, keepAlive && drainBody()) && keepAlive;
  }

  req.peer = peer_;
  req.ctx = Context::withCancel(env_.serverCtx);
  // readBody captures this. It is cleared after the handler returns so a Request kept by the
  // handler cannot reach the connection.
  req.readBody = [this](std::size_t limit) { return readBody(limit); };
  record_.peer->begin(req.ctx);

  Response res;
  try {
    // A throwing handler yields a 500, and the connection closes after it.
    res = env_.handler(req);
  } catch (...) {
    res = withOwnHeaders(plainError(500, "Internal Server Error"));
    keepAlive = false;
  }
  req.readBody = nullptr;

  if (!parser_->is_done()) {
    // A client waiting for "100 Continue" may never send the body.
    if (bodyBroken_ || (expectContinue_ && !continueSent_) || !drainBody()) {
      keepAlive = false;
      linger_ = true;
    }
  }
  if (env_.closing) keepAlive = false;
  // A handler can end keep-alive by setting Connection: close on its answer.
  if (auto c = res.headers.get("Connection"); c && equalsIgnoreCase(*c, "close")) keepAlive = false;

  bool ok = writeResponse(req, res, version, keepAlive);
  record_.peer->end();
  // Work a handler left running on the request's behalf ends with it.
  req.ctx.cancel();
  return ok && keepAlive;
}

Result<BodyRead> Connection::readBody(std::size_t limit) {
  if (bodyBroken_) return fail(ErrorKind::io, "request body is unavailable");
  BodyRead out;
  // Bytes read past an earlier limit are handed out first.
  out.data = std::move(carry_);
  carry_.clear();
  // One byte beyond the limit is sought, to detect a longer body. For limit 1000, up to 1001 bytes
  // are read; the extra byte sets truncated and is kept in carry_.
  std::size_t want = limit == SIZE_MAX ? limit : limit + 1;
  if (out.data.size() < want && !parser_->is_done()) {
    if (expectContinue_ && !continueSent_) {
      continueSent_ = true;
      // The interim answer is sent at most once, on the first read that needs the socket.
      if (auto st = socket_.write({"HTTP/1.1 100 Continue\r\n\r\n"}); !st) {
        bodyBroken_ = true;
        return fail(st.error());
      }
    }
    if (!bodyDeadline_) {
      // Scaled to what will be read: the declared length, or what the
      // handler asks for.
      const std::uint64_t bytes =
          std::min<std::uint64_t>({parser_->content_length().value_or(want), want, kMaxScaledBody});
      // The deadline is set once per request. With bodyReadTimeout 10 s and bodyTimePerByte 1 µs,
      // a 1 MB declared body is capped at 262144 bytes, giving about 10.26 s in all.
      bodyDeadline_ = Clock::now() + env_.options.bodyReadTimeout +
                      env_.options.bodyTimePerByte * static_cast<std::int64_t>(bytes);
    }
    if (auto st = readBodyInto(out.data, want, *bodyDeadline_); !st) {
      bodyBroken_ = true;
      return fail(st.error());
    }
  }
  if (out.data.size() > limit) {
    // Keeps the bytes from offset limit onwards for the next call.
    carry_.assign(out.data, limit);
    out.data.resize(limit);
    out.truncated = true;
  }
  return out;
}

Status Connection::readBodyInto(std::string& out, std::size_t want, Clock::time_point deadline) {
  // The same cap bounds a chunk header, which must fit in the buffer.
  std::size_t maxBuffer = env_.options.maxHeaderBytes + 4096;
  bool needInput = buf_.empty();
  while (!parser_->is_done() && out.size() < want) {
    if (needInput) {
      if (!buf_.makeRoom(maxBuffer)) return fail(ErrorKind::invalid, "chunk header too long");
      // Each read waits at most bodyReadTimeout, and never past the overall deadline.
      auto r = readMore(std::min(deadline, Clock::now() + env_.options.bodyReadTimeout));
      if (r.status == Socket::ReadStatus::timeout)
        return fail(ErrorKind::io, "timeout reading the request body");
      if (r.status != Socket::ReadStatus::data)
        return fail(ErrorKind::io, "request body ended early");
      buf_.commit(r.bytes);
    }
    // The parser gets at least kBodyChunk bytes of space, but no more than is still wanted. With
    // want 1001 and 200 already read, room is 801.
    std::size_t room = std::min(want - out.size(), std::max(buf_.size(), kBodyChunk));
    std::size_t old = out.size();
    out.resize(old + room);
    auto& body = parser_->get().body();
    // buffer_body writes decoded bytes straight into out. The body.size left afterwards is unused
    // space, which the resize trims off.
    body.data = out.data() + old;
    body.size = room;
    body.more = true;
    boost::system::error_code ec;
    std::size_t used = parser_->put(boost::asio::const_buffer(buf_.data(), buf_.size()), ec);
    buf_.consume(used);
    out.resize(old + room - body.size);
    // The pointer is cleared so the parser does not keep pointing into out, which later resizes
    // may move.
    body.data = nullptr;
    body.size = 0;
    // need_buffer means the given space filled up, and need_more means more input is needed;
    // neither ends the read.
    if (ec && ec != beasthttp::error::need_more && ec != beasthttp::error::need_buffer)
      return fail(ErrorKind::invalid, "malformed request body: " + ec.message());
    // The socket is read again only when the buffer is empty, the parser needs more, or no
    // progress was made without running out of space.
    needInput = buf_.empty() || ec == beasthttp::error::need_more ||
                (used == 0 && ec != beasthttp::error::need_buffer);
  }
  return {};
}

Socket::ReadResult Connection::readMore(Clock::time_point deadline) {
  record_.stalledSince = nowNanos();
  auto r = socket_.read(buf_.tail(), buf_.room(), deadline);
  record_.stalledSince = 0;
  return r;
}

bool Connection::drainBody() {
  // Discards at most drainBodyBytes. A longer body, or one not complete within headerTimeout,
  // returns false so the caller closes instead of reading on.
  if (parser_->is_done()) return true;
  carry_.clear();
  std::string discard;
  auto st = readBodyInto(discard, env_.options.drainBodyBytes + 1,
                         Clock::now() + env_.options.headerTimeout);
  return st && parser_->is_done();
}

bool Connection::writeResponse(const Request& req, const Response& res, int version,
                               bool keepAlive) {
  Framing framing = planFraming(req.method, version, res);
  // Framing of kind close makes the head announce closing.
  if (framing.kind == Framing::Kind::close) keepAlive = false;
  head_.clear();
  appendHead(head_, res, framing, keepAlive, version);
  if (res.stream && framing.sendBody) return writeStream(req, res, framing, version, keepAlive);
  // When framing sends no body, only the head goes out.
  std::string_view body = framing.sendBody ? std::string_view(res.body) : std::string_view();
  return socket_.write({head_, body}).has_value();
}

bool Connection::writeStream(const Request& req, const Response& res, const Framing& framing,
                             int version, bool keepAlive) {
  Sink sink(socket_, req.ctx, head_, framing);
  Status st;
  try {
    st = res.stream(sink);
  } catch (...) {
    st = fail(ErrorKind::io, "stream failed");
  }
  // On a stream error or a failed sink write the connection ends, since part of the body may
  // already be on the wire.
  if (!st || sink.failed()) {
    if (!sink.headSent()) {
      // Nothing went out yet: the client learns of the failure.
      Response err = withOwnHeaders(plainError(500, "Internal Server Error"));
      Framing f = planFraming(req.method, version, err);
      head_.clear();
      appendHead(head_, err, f, false, version);
      [[maybe_unused]] auto sent = socket_.write({head_, err.body});
    }
    return false;
  }
  // A stream that wrote nothing still owes the head.
  if (!sink.headSent() && !socket_.write({head_})) return false;
  // With fewer bytes than declared, the client would wait for more, so the connection ends.
  if (framing.kind == Framing::Kind::length && sink.written() != framing.length) return false;
  // The zero-size chunk ends a chunked body.
  if (framing.kind == Framing::Kind::chunked && !socket_.write({"0\r\n\r\n"})) return false;
  return keepAlive;
}

Response Connection::withOwnHeaders(Response res) const {
  for (const auto& [name, value] : env_.options.ownAnswerHeaders)
    if (!res.headers.has(name)) res.headers.add(name, value);
  return res;
}

void Connection::sendError(int status, std::string_view message) {
  Response res = withOwnHeaders(plainError(status, message));
  head_.clear();
  // Errors are framed as for an HTTP/1.1 GET and always announce closing.
  Framing framing = planFraming("GET", 11, res);
  appendHead(head_, res, framing, false, 11);
  [[maybe_unused]] auto sent = socket_.write({head_, res.body});
  // The request body may still be unread, so closing lingers.
  linger_ = true;
}

// Closing a socket with unread input resets the connection, and the reset
// can destroy the answer before the client reads it: stop sending, then read
// briefly until the client closes its side.
void Connection::lingerClose() {
  socket_.shutdownWrite();
  auto deadline = Clock::now() + kLinger;
  char scratch[4096];
  // At most 256 KiB is read and discarded, all within kLinger of the shutdown. End of stream, an
  // error or the timeout stops it sooner.
  for (std::size_t total = 0; total < 256 * 1024;) {
    auto r = socket_.read(scratch, sizeof scratch, deadline);
    if (r.status != Socket::ReadStatus::data) return;
    total += r.bytes;
  }
}

}  // namespace zz::http
