#pragma once
// Request and response values. Handlers turn a Request into a Response; the
// connection that owns the socket reads the one and writes the other.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/context.h"
#include "util/result.h"

namespace zz::http {

// Header fields in arrival (or insertion) order; names compare without
// regard to ASCII case.
class Headers {
 public:
  void add(std::string name, std::string value);
  // Replaces every field of that name by one.
  void set(std::string name, std::string value);
  void remove(std::string_view name);
  std::optional<std::string_view> get(std::string_view name) const;  // the first
  std::vector<std::string_view> getAll(std::string_view name) const;
  bool has(std::string_view name) const { return get(name).has_value(); }

  using Field = std::pair<std::string, std::string>;
  // Moves every field out, leaving none.
  std::vector<Field> release() { return std::exchange(fields_, {}); }
  std::vector<Field>::const_iterator begin() const { return fields_.begin(); }
  std::vector<Field>::const_iterator end() const { return fields_.end(); }
  std::size_t size() const { return fields_.size(); }

 private:
  std::vector<Field> fields_;
};

bool equalsIgnoreCase(std::string_view a, std::string_view b);

struct BodyRead {
  std::string data;        // at most the limit
  bool truncated = false;  // the body had more than the limit
};

struct Request {
  std::string method;    // "GET", "HEAD", ...
  std::string target;    // as received
  std::string path;      // percent-decoded path of the target
  std::string rawQuery;  // undecoded text after "?", without it
  Headers headers;
  std::string peer;  // remote address as "ip:port" or "[ip6]:port"
  bool tls = false;
  // Ends when the client goes away, the server stops serving, or the answer
  // has been sent.
  Context ctx = Context::background();
  // One-segment wildcard values set by the router, e.g. {"endpoint", "ping"}.
  std::vector<std::pair<std::string, std::string>> pathValues;
  // Reads the body, at most `limit` bytes (one more is peeked to tell a
  // longer body). Bodies left unread are discarded by the connection.
  std::function<Result<BodyRead>(std::size_t limit)> readBody;

  std::string_view pathValue(std::string_view name) const;
  std::optional<std::string_view> header(std::string_view name) const { return headers.get(name); }
};

// Destination of a streamed body; both calls block until the data is sent.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual Status write(std::string_view data) = 0;
  // Sends `count` bytes of `fd` from `offset` without copying them through
  // user space where the platform allows.
  virtual Status sendFile(int fd, std::uint64_t offset, std::uint64_t count) = 0;
  virtual const Context& context() const = 0;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // When set, the body is streamed by this call instead of `body`, and
  // `contentLength` is its exact length. Never called for HEAD.
  std::function<Status(BodySink&)> stream;
  std::optional<std::uint64_t> contentLength;
};

using Handler = std::function<Response(Request&)>;

// The plain error answer: the message and a line feed as UTF-8 text.
Response plainError(int status, std::string_view message);

}  // namespace zz::http
