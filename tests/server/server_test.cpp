/*
 * Exercises the HTTP/1.x server end to end. First the pure helpers for request targets, listen
 * addresses and response heads are tested directly. Then a real Server on an ephemeral loopback
 * port is driven by a small blocking socket client. TestServer runs listenAndServe on an async
 * task, learns the bound port through onListening, and calls shutdown in its destructor before
 * waiting for the task. Client splits replies by Content-Length, chunked framing or end of stream,
 * and keeps unread bytes buffered so pipelined answers stay apart. The timing tests depend on
 * quick()'s short header and idle limits.
 */
#include "server/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include "lib/fs/unique_fd.h"
#include "server/listen_address.h"
#include "server/request_target.h"
#include "server/response_head.h"

namespace zz::http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// ---- Pure pieces ----

TEST(RequestTarget, Forms) {
  struct Case {
    const char* target;
    bool ok;
    const char* path;
    const char* query;
  } cases[] = {
      {"/a%20b/c?x=%20y&z", true, "/a b/c", "x=%20y&z"},
      {"/rest/ping.view?u=a|b", true, "/rest/ping.view", "u=a|b"},
      {"/a%2Fb", true, "/a/b", ""},
      {"/?", true, "/", ""},
      {"http://host:80/p%41th?q=1", true, "/pAth", "q=1"},
      {"http://host", true, "/", ""},
      {"*", true, "*", ""},
      {"/bad%zz", false, "", ""},
      {"/bad%2", false, "", ""},
      {"host:80", false, "", ""},
      // A port with letters must not leave a relative path behind.
      {"http://hos:34t54/rest/ping.view?u=a", false, "", ""},
      {"http://host:8a", false, "", ""},
  };
  // An absolute-form target is reduced to its path, and an empty path becomes "/". The path is
  // decoded, %2F included, while rawQuery stays encoded. An authority-form target and a port with
  // letters fail.
  for (const auto& c : cases) {
    auto t = parseTarget(c.target);
    ASSERT_EQ(t.has_value(), c.ok) << c.target;
    if (!c.ok) continue;
    EXPECT_EQ(t->path, c.path) << c.target;
    EXPECT_EQ(t->rawQuery, c.query) << c.target;
  }
}

TEST(ListenAddress, Split) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  } cases[] = {
      {"127.0.0.1:4534", true, "127.0.0.1", 4534},
      {"[::1]:80", true, "::1", 80},
      {":8080", true, "", 8080},
      {"localhost:0", true, "localhost", 0},
      {"127.0.0.1", false, "", 0},
      {"::1:80", false, "", 0},
      {"h:65536", false, "", 0},
      {"h:x", false, "", 0},
      {"[::1:80", false, "", 0},
  };
  // A bracketed host is IPv6 and loses its brackets; "::1:80" without brackets fails. An empty
  // host is allowed, but a port above 65535 or with letters fails.
  for (const auto& c : cases) {
    auto hp = splitHostPort(c.text);
    ASSERT_EQ(hp.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(hp->host, c.host);
    EXPECT_EQ(hp->port, c.port);
  }
}

TEST(ResponseHead, Framing) {
  // Builds a Response with a plain body or a no-op stream, and an optional announced length.
  auto make = [](int status, std::string body, bool stream, std::optional<std::uint64_t> len) {
    Response r;
    r.status = status;
    r.body = std::move(body);
    if (stream) r.stream = [](BodySink&) -> Status { return {}; };
    r.contentLength = len;
    return r;
  };
  using K = Framing::Kind;
  struct Case {
    const char* method;
    int version;
    Response res;
    K kind;
    std::uint64_t length;
    bool sendBody;
  } cases[] = {
      {"GET", 11, make(200, "hello", false, {}), K::length, 5, true},
      {"HEAD", 11, make(200, "hello", false, {}), K::length, 5, false},
      {"HEAD", 11, make(200, "", false, {}), K::none, 0, false},
      {"GET", 11, make(200, "", false, {}), K::length, 0, true},
      {"GET", 11, make(204, "x", false, {}), K::none, 0, false},
      {"GET", 11, make(304, "x", false, {}), K::none, 0, false},
      {"GET", 11, make(200, "", true, 42), K::length, 42, true},
      {"HEAD", 11, make(200, "", true, 42), K::length, 42, false},
      {"GET", 11, make(200, "", true, {}), K::chunked, 0, true},
      {"GET", 10, make(200, "", true, {}), K::close, 0, true},
  };
  // What the table expects from planFraming. 204 and 304 send nothing. HEAD keeps the length a GET
  // would state but sends no body; an empty HEAD body gives no length at all. A stream uses its
  // announced length if it has one. Without one, HTTP/1.1 gets chunked coding and HTTP/1.0 ends
  // the body by closing.
  for (const auto& c : cases) {
    Framing f = planFraming(c.method, c.version, c.res);
    EXPECT_EQ(f.kind, c.kind) << c.method << " " << c.res.status;
    EXPECT_EQ(f.length, c.length) << c.method << " " << c.res.status;
    EXPECT_EQ(f.sendBody, c.sendBody) << c.method << " " << c.res.status;
  }
}

TEST(ResponseHead, FieldsAreTheServers) {
  Response r = plainError(404, "gone");
  // Framing fields set by the handler are replaced. Content-Length becomes the 5 bytes of the body
  // plainError built, and Connection follows the keep-alive argument.
  r.headers.add("Content-Length", "999");
  r.headers.add("Connection", "keep-alive");
  // The CR LF inside the value is turned into two spaces, so it can't start a new field.
  r.headers.add("X-Split", "a\r\nInjected: yes");
  std::string head;
  // The bool argument false gives "Connection: close"; the last argument is the request's version.
  appendHead(head, r, planFraming("GET", 11, r), false, 11);
  EXPECT_TRUE(head.starts_with("HTTP/1.1 404 Not Found\r\n")) << head;
  EXPECT_NE(head.find("\r\nContent-Length: 5\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("999"), std::string::npos) << head;
  EXPECT_EQ(head.find("keep-alive"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nX-Split: a  Injected: yes\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nConnection: close\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nDate: "), std::string::npos) << head;
  EXPECT_TRUE(head.ends_with("\r\n\r\n"));

  r.status = 299;
  head.clear();
  appendHead(head, r, planFraming("GET", 10, r), true, 10);
  // An unknown status gets a generic reason phrase, and the status line says HTTP/1.1 even for a
  // 1.0 request. Keep-alive on a 1.0 request must be spelled out in the head.
  EXPECT_TRUE(head.starts_with("HTTP/1.1 299 status code 299\r\n")) << head;
  EXPECT_NE(head.find("\r\nConnection: keep-alive\r\n"), std::string::npos) << head;
}

// ---- A tiny blocking client ----

struct Reply {
  int status = 0;
  Headers headers;
  std::string body;
};

class Client {
 public:
  explicit Client(std::uint16_t port, const char* host = "127.0.0.1") {
    sockaddr_storage ss{};
    socklen_t len;
    // A colon in host picks IPv6. The port goes into network byte order.
    if (std::string_view(host).find(':') != std::string_view::npos) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(port);
      inet_pton(AF_INET6, host, &a->sin6_addr);
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_port = htons(port);
      inet_pton(AF_INET, host, &a->sin_addr);
      len = sizeof *a;
    }
    fd_.reset(::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // A failed connect shows only through connected(); later sends and reads on the socket then
    // fail quietly.
    connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&ss), len) == 0;
  }
  bool connected() const { return connected_; }
  int fd() const { return fd_.get(); }

  void send(std::string_view data) {
    while (!data.empty()) {
      // MSG_NOSIGNAL stops a write to a closed peer from raising SIGPIPE. A short write goes on
      // with the rest, and an error gives up.
      ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void close() { fd_.reset(); }

  // Reads one answer; the status is 0 when the connection ended first.
  // `head` answers carry no body whatever their length says.
  Reply read(bool head = false, std::chrono::milliseconds timeout = 5s) {
    // Every fill() below checks this one deadline, so the timeout covers the whole reply.
    deadline_ = Clock::now() + timeout;
    Reply r;
    std::string line;
    if (!readLine(line) || line.size() < 12) return r;
    // The three status digits follow "HTTP/1.1 ", nine characters in; a line shorter than twelve
    // can't hold them.
    r.status = std::stoi(line.substr(9, 3));
    while (readLine(line) && !line.empty()) {
      auto colon = line.find(':');
      // Splits each field on the first colon and skips exactly one following space.
      r.headers.add(line.substr(0, colon), line.substr(colon + 2));
    }
    // 1xx, 204 and 304 answers and HEAD replies end at the blank line, so their Content-Length is
    // not read as a body.
    if (head || r.status == 204 || r.status == 304 || r.status < 200) return r;
    if (auto te = r.headers.get("Transfer-Encoding"); te && *te == "chunked") {
      while (readLine(line)) {
        // Chunk sizes are hex, and stoul stops at a ';' extension. A size of zero ends the body
        // after one more line, the final empty line.
        std::size_t size = std::stoul(line, nullptr, 16);
        if (size == 0) {
          readLine(line);
          break;
        }
        r.body += take(size);
        // Drops the CR LF that follows each chunk's data.
        readLine(line);
      }
    } else if (auto cl = r.headers.get("Content-Length")) {
      r.body = take(std::stoul(std::string(*cl)));
    } else {
      // Without a length or chunked coding, the body runs until the server closes.
      r.body = readToEnd();
    }
    return r;
  }

  // True when the server closed the connection (end of stream or reset)
  // within the timeout, with nothing more sent.
  bool closedWithin(std::chrono::milliseconds timeout) {
    // Buffered bytes mean the server did send more, so the connection does not count as closed.
    if (!buffered_.empty()) return false;
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    // Peeks, so that an answer that arrives instead stays readable.
    char c;
    // A recv of 0 means end of stream and -1 a reset. A waiting byte is only peeked, so it stays
    // in the socket.
    return ::recv(fd_.get(), &c, 1, MSG_PEEK) <= 0;
  }

  std::string readToEnd(std::chrono::milliseconds timeout = 5s) {
    deadline_ = Clock::now() + timeout;
    // Bytes already buffered come first, so nothing read earlier is lost.
    std::string out = std::move(buffered_);
    buffered_.clear();
    while (fill()) {
      out += buffered_;
      buffered_.clear();
    }
    return out;
  }

 private:
  bool fill() {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    pollfd p{fd_.get(), POLLIN, 0};
    // Returns false on a passed deadline, a poll timeout, end of stream or an error; callers can't
    // tell these apart.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[16384];
    ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
    if (n <= 0) return false;
    buffered_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  bool readLine(std::string& line) {
    std::size_t pos;
    // Keeps reading until a full line ending in CR LF is buffered.
    while ((pos = buffered_.find("\r\n")) == std::string::npos)
      if (!fill()) return false;
    line = buffered_.substr(0, pos);
    buffered_.erase(0, pos + 2);
    return true;
  }
  std::string take(std::size_t n) {
    while (buffered_.size() < n)
      if (!fill()) break;
    std::string out = buffered_.substr(0, n);
    buffered_.erase(0, out.size());
    return out;
  }

  UniqueFd fd_;
  bool connected_ = false;
  std::string buffered_;
  Clock::time_point deadline_;
};

// A server on an ephemeral port, run on its own thread.
class TestServer {
 public:
  explicit TestServer(Handler handler, ServerOptions options = {},
                      std::string address = "127.0.0.1:0") {
    std::promise<std::uint16_t> bound;
    auto ready = bound.get_future();
    // The promise carries the bound port from the server thread. If it doesn't arrive within 5 s,
    // port_ stays 0, which the tests' ASSERT_NE on the port catches.
    options.onListening = [&bound](std::uint16_t port) { bound.set_value(port); };
    server_ = std::make_unique<Server>(std::move(address), std::move(handler), std::move(options));
    // listenAndServe blocks until shutdown, so it runs on its own task, and its Status is kept for
    // result().
    serving_ = std::async(std::launch::async, [this] { return server_->listenAndServe(); });
    if (ready.wait_for(5s) == std::future_status::ready) port_ = ready.get();
  }
  ~TestServer() {
    if (serving_.valid()) {
      // Gives a server still running at the end of a test a two-second graceful shutdown, then
      // joins the task.
      server_->shutdown(Clock::now() + 2s);
      serving_.wait();
    }
  }

  std::uint16_t port() const { return port_; }
  Server& server() { return *server_; }
  // A std::future can be read only once, so result() may be called only once.
  Status result() { return serving_.get(); }
  bool stoppedWithin(std::chrono::milliseconds d) {
    return serving_.wait_for(d) == std::future_status::ready;
  }

 private:
  std::unique_ptr<Server> server_;
  std::future<Status> serving_;
  std::uint16_t port_ = 0;
};

// Short limits make the timeout tests fast: a request head must be finished within 200 ms, and a
// connection may idle 500 ms between requests.
ServerOptions quick() {
  ServerOptions o;
  o.headerTimeout = 200ms;
  o.idleTimeout = 500ms;
  return o;
}

Response text(std::string body) {
  Response r;
  r.headers.set("Content-Type", "text/plain");
  r.body = std::move(body);
  return r;
}

// Builds an HTTP/1.1 GET head with a Host field. extra holds more field lines, each ending in CR
// LF.
std::string get(std::string_view path, std::string_view extra = "") {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: t\r\n" + std::string(extra) + "\r\n";
}

// ---- Connections ----

TEST(Server, KeepAliveServesRequestsOnOneConnection) {
  std::mutex mu;
  std::vector<std::string> seen;
  TestServer srv(
      [&](Request& req) {
        // seen is filled on connection threads, hence the mutex.
        std::lock_guard lock(mu);
        seen.push_back(req.method + " " + req.path + " ? " + req.rawQuery + " from " + req.peer +
                       " ua=" + std::string(req.header("user-agent").value_or("")));
        return text("hello " + req.path);
      },
      quick());
  ASSERT_NE(srv.port(), 0);
  // Once listening, server().port() reports the same bound port.
  EXPECT_EQ(srv.server().port(), srv.port());

  Client c(srv.port());
  c.send(get("/a%20b?x=%20y", "User-Agent: t1\r\n"));
  Reply r1 = c.read();
  c.send(get("/second"));
  Reply r2 = c.read();
  EXPECT_EQ(r1.status, 200);
  EXPECT_EQ(r1.body, "hello /a b");
  // "hello /a b" is 10 bytes. The path reaches the handler decoded, while the query stays raw.
  EXPECT_EQ(r1.headers.get("Content-Length").value_or(""), "10");
  EXPECT_EQ(r1.headers.get("Content-Type").value_or(""), "text/plain");
  EXPECT_TRUE(r1.headers.has("Date"));
  // Keep-alive is the default for HTTP/1.1, so no Connection field is written.
  EXPECT_FALSE(r1.headers.has("Connection"));
  EXPECT_EQ(r2.body, "hello /second");

  sockaddr_in local{};
  socklen_t len = sizeof local;
  getsockname(c.fd(), reinterpret_cast<sockaddr*>(&local), &len);
  // The peer the server reports is the client's own local address and port.
  std::string peer = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
  std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "GET /a b ? x=%20y from " + peer + " ua=t1");
  // With no User-Agent the header lookup gives an empty value, and rawQuery is empty too.
  EXPECT_EQ(seen[1], "GET /second ?  from " + peer + " ua=");
}

TEST(Server, PipelinedRequestsAndHeadAnswers) {
  TestServer srv([](Request& req) { return text("body of " + req.path); }, quick());
  Client c(srv.port());
  // Three requests in one write: the HEAD answer must carry no body, or the
  // answers after it would be misread.
  c.send(get("/one") + "HEAD /two HTTP/1.1\r\nHost: t\r\n\r\n" + get("/three"));
  Reply one = c.read();
  Reply two = c.read(true);
  Reply three = c.read();
  EXPECT_EQ(one.body, "body of /one");
  EXPECT_EQ(two.status, 200);
  // The HEAD answer still states the 12 bytes that "body of /two" would take.
  EXPECT_EQ(two.headers.get("Content-Length").value_or(""), "12");
  EXPECT_EQ(three.body, "body of /three");
  // After the three answers, the connection stays open.
  EXPECT_FALSE(c.closedWithin(50ms));
}

TEST(Server, HttpVersionsAndConnectionClose) {
  TestServer srv([](Request&) { return text("x"); }, quick());
  struct Case {
    std::string request;
    bool staysOpen;
    const char* connection;
  } cases[] = {
      {get("/"), true, ""},
      {get("/", "Connection: close\r\n"), false, "close"},
      {"GET / HTTP/1.0\r\n\r\n", false, "close"},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true, "keep-alive"},
  };
  // HTTP/1.0 closes by default and keeps the connection only when asked, echoing "keep-alive"
  // back. An HTTP/1.1 "close" request is echoed as "close".
  for (const auto& k : cases) {
    Client c(srv.port());
    c.send(k.request);
    Reply r = c.read();
    EXPECT_EQ(r.status, 200) << k.request;
    EXPECT_EQ(r.headers.get("Connection").value_or(""), k.connection) << k.request;
    EXPECT_EQ(c.closedWithin(100ms), !k.staysOpen) << k.request;
  }
}

TEST(Server, MalformedRequestsAreRefusedAndClosed) {
  std::atomic<int> calls = 0;
  ServerOptions o = quick();
  o.maxHeaderBytes = 4096;
  TestServer srv(
      [&](Request&) {
        ++calls;
        return text("x");
      },
      o);
  struct Case {
    std::string request;
    int status;
  } cases[] = {
      {"NOT A REQUEST\r\n\r\n", 400},
      {"GET /bad%zz HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
       "0\r\n\r\n",
       400},
      {"GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(5000, 'a') + "\r\n\r\n", 431},
      {"GET / HTTP/1.1\r\nHost: t\r\nExpect: magic\r\n\r\n", 417},
      {"GET * HTTP/1.1\r\nHost: t\r\n\r\n", 400},
  };
  // The cases are: a garbled request line, a bad escape in the target, a missing Host, a doubled
  // Host, Content-Length together with chunked coding, a 5000-byte field over the 4096-byte limit
  // (431), an unknown Expect (417), and GET with "*". Each is answered with "Connection: close"
  // and then closed.
  for (const auto& k : cases) {
    Client c(srv.port());
    c.send(k.request);
    Reply r = c.read();
    EXPECT_EQ(r.status, k.status) << k.request.substr(0, 60);
    EXPECT_EQ(r.headers.get("Connection").value_or(""), "close");
    EXPECT_TRUE(c.closedWithin(1s)) << k.request.substr(0, 60);
  }
  // No refused request reached the handler.
  EXPECT_EQ(calls, 0);

  Client c(srv.port());
  c.send("OPTIONS * HTTP/1.1\r\nHost: t\r\n\r\n");
  Reply r = c.read();
  EXPECT_EQ(r.status, 200);
  // Content-Length 0, rather than the one byte of the handler's "x", shows the server answered
  // OPTIONS * itself.
  EXPECT_EQ(r.headers.get("Content-Length").value_or(""), "0");
}

TEST(Server, SlowOrSilentClientsAreCut) {
  TestServer srv([](Request&) { return text("x"); }, quick());
  auto start = Clock::now();

  Client silent(srv.port());
  Client slow(srv.port());
  // The second part arrives 100 ms later, but the head never ends, and the extra data does not
  // restart the 200 ms header limit.
  slow.send("GET / HTTP/1.1\r\n");
  std::this_thread::sleep_for(100ms);
  slow.send("Host: t\r\n");  // still no end of head
  EXPECT_TRUE(silent.closedWithin(2s));
  EXPECT_TRUE(slow.closedWithin(2s));
  auto took = Clock::now() - start;
  // Both closes land near the 200 ms header limit. The lower bound of 180 ms allows for timer
  // slack.
  EXPECT_GE(took, 180ms);
  EXPECT_LT(took, 1500ms);

  // A kept connection gets the idle limit, and its next head the header
  // limit counted from its first byte.
  Client kept(srv.port());
  kept.send(get("/"));
  EXPECT_EQ(kept.read().status, 200);
  // 300 ms exceeds the 200 ms header limit but not the 500 ms idle limit, so the wait between
  // requests falls under the idle limit.
  std::this_thread::sleep_for(300ms);  // longer than the header limit
  kept.send(get("/"));
  EXPECT_EQ(kept.read().status, 200);
  // A head that is started but never finished is then cut by the header limit.
  kept.send("GET / HTTP/1.1\r\n");
  EXPECT_TRUE(kept.closedWithin(2s));

  Client idle(srv.port());
  idle.send(get("/"));
  EXPECT_EQ(idle.read().status, 200);
  start = Clock::now();
  EXPECT_TRUE(idle.closedWithin(3s));
  // The close comes no sooner than the 500 ms idle limit, less slack.
  EXPECT_GE(Clock::now() - start, 400ms);
}

// ---- Bodies ----

TEST(Server, ReadsBodiesWithLimits) {
  std::mutex mu;
  std::vector<std::string> got;
  TestServer srv(
      [&](Request& req) {
        // The query carries the byte limit for readBody.
        std::size_t limit = std::stoul(req.rawQuery);
        auto body = req.readBody(limit);
        std::lock_guard lock(mu);
        // Records the data, followed by "|more" if it was cut at the limit, "|all" if complete, or
        // "error" if reading failed.
        got.push_back(body ? body->data + (body->truncated ? "|more" : "|all") : "error");
        return text("ok");
      },
      quick());

  Client c(srv.port());
  auto post = [](std::string_view query, std::string_view fields, std::string_view body) {
    return "POST /?" + std::string(query) + " HTTP/1.1\r\nHost: t\r\n" + std::string(fields) +
           "\r\n" + std::string(body);
  };
  c.send(post("5", "Content-Length: 5\r\n", "hello"));
  EXPECT_EQ(c.read().status, 200);
  // Reading 4 of 5 bytes leaves one unread. The server discards it, so the next request still
  // parses.
  c.send(post("4", "Content-Length: 5\r\n", "hello"));  // rest drained, connection kept
  EXPECT_EQ(c.read().status, 200);
  // The chunk extension ";ext=1" is skipped.
  c.send(post("100", "Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n4;ext=1\r\ndefg\r\n0\r\n\r\n"));
  EXPECT_EQ(c.read().status, 200);
  c.send(post("2", "Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n"));
  EXPECT_EQ(c.read().status, 200);
  // A request with no body fields reads as an empty, complete body.
  c.send(post("10", "", ""));
  Reply last = c.read();
  EXPECT_EQ(last.status, 200);
  EXPECT_FALSE(c.closedWithin(50ms));

  std::lock_guard lock(mu);
  EXPECT_EQ(got,
            (std::vector<std::string>{"hello|all", "hell|more", "abcdefg|all", "ab|more", "|all"}));
}

TEST(Server, UnreadBodies) {
  ServerOptions o = quick();
  // An unread body of up to 1000 bytes is drained and the connection kept; a longer one closes the
  // connection.
  o.drainBodyBytes = 1000;
  TestServer srv([](Request&) { return text("skipped"); }, o);

  // Small: read and dropped; the connection goes on.
  Client small(srv.port());
  small.send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 500\r\n\r\n" + std::string(500, 'x'));
  Reply r = small.read();
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.headers.has("Connection"));
  small.send(get("/"));
  EXPECT_EQ(small.read().body, "skipped");

  // Large: answered, then closed.
  Client large(srv.port());
  large.send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 100000\r\n\r\n" +
             std::string(2000, 'x'));
  r = large.read();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.get("Connection").value_or(""), "close");
  EXPECT_TRUE(large.closedWithin(2s));
}

TEST(Server, ExpectContinueOnlyWhenTheBodyIsRead) {
  TestServer srv(
      [](Request& req) {
        if (req.path == "/read") {
          auto body = req.readBody(100);
          return text(body ? body->data : "error");
        }
        return text("not read");
      },
      quick());

  Client c(srv.port());
  c.send("POST /read HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
  // The interim 100 comes only once the handler calls readBody; after it, the client sends the 4
  // bytes.
  Reply interim = c.read(false, 2s);
  EXPECT_EQ(interim.status, 100);
  c.send("data");
  Reply r = c.read();
  EXPECT_EQ(r.body, "data");

  Client d(srv.port());
  d.send("POST /skip HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
  // This handler never reads, so no 100 is sent and the client never sends its body. The server
  // answers and then closes.
  r = d.read();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "not read");
  EXPECT_EQ(r.headers.get("Connection").value_or(""), "close");
}

class TempFile {
 public:
  explicit TempFile(std::string_view content) {
    char name[] = "/tmp/zz-server-test-XXXXXX";
    // mkstemp fills in the XXXXXX and opens the file. Unlinking it at once leaves only the
    // descriptor, so the file goes away with it.
    fd_.reset(mkstemp(name));
    unlink(name);
    [[maybe_unused]] auto n = ::write(fd_.get(), content.data(), content.size());
  }
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

TEST(Server, StreamsBodies) {
  TempFile file("0123456789abcdefghij");
  TestServer srv(
      [&](Request& req) {
        Response r;
        if (req.path == "/file") {
          r.contentLength = 10;
          // sendFile takes a descriptor, an offset and a length: here bytes 5 to 14 of the file,
          // "56789abcde".
          r.stream = [&](BodySink& sink) { return sink.sendFile(file.fd(), 5, 10); };
        } else if (req.path == "/chunked") {
          r.stream = [&](BodySink& sink) -> Status {
            if (auto st = sink.write("start:"); !st) return st;
            // Mixes plain writes and file bytes in one chunked body; the first three file bytes
            // are "012".
            if (auto st = sink.sendFile(file.fd(), 0, 3); !st) return st;
            return sink.write(":end");
          };
        } else if (req.path == "/fails-early") {
          r.contentLength = 10;
          // The stream fails before writing a single byte.
          r.stream = [](BodySink&) -> Status { return fail(ErrorKind::io, "disk gone"); };
        } else if (req.path == "/short") {
          r.contentLength = 10;
          // Sends 3 of the 10 announced bytes.
          r.stream = [](BodySink& sink) { return sink.write("abc"); };
        } else if (req.path == "/long") {
          r.contentLength = 2;
          r.stream = [](BodySink& sink) -> Status {
            if (auto st = sink.write("a"); !st) return st;
            // This write would bring the body to 4 of the 2 announced bytes. The test below
            // expects only "a" to reach the client.
            return sink.write("bcd");
          };
        }
        return r;
      },
      quick());

  Client c(srv.port());
  c.send(get("/file"));
  Reply r = c.read();
  EXPECT_EQ(r.body, "56789abcde");
  EXPECT_EQ(r.headers.get("Content-Length").value_or(""), "10");
  c.send("HEAD /file HTTP/1.1\r\nHost: t\r\n\r\n");
  r = c.read(true);
  // HEAD still reports the stream's announced length.
  EXPECT_EQ(r.headers.get("Content-Length").value_or(""), "10");
  c.send(get("/chunked"));
  r = c.read();
  EXPECT_EQ(r.headers.get("Transfer-Encoding").value_or(""), "chunked");
  EXPECT_EQ(r.body, "start:012:end");
  c.send(get("/file"));  // still in step after the chunked answer
  EXPECT_EQ(c.read().body, "56789abcde");

  Client old(srv.port());
  old.send("GET /chunked HTTP/1.0\r\n\r\n");
  r = old.read();
  // HTTP/1.0 has no chunked coding, so the body ends with the connection, and read() falls back to
  // readToEnd.
  EXPECT_FALSE(r.headers.has("Transfer-Encoding"));
  EXPECT_EQ(r.body, "start:012:end");

  Client early(srv.port());
  early.send(get("/fails-early"));
  r = early.read();
  // A stream that fails before writing anything is answered 500, and the connection is then
  // closed.
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(early.closedWithin(1s));

  // A body shorter or longer than announced ends the connection, so the
  // client can't take it for complete.
  for (auto [path, sent] : {std::pair{"/short", "abc"}, std::pair{"/long", "a"}}) {
    Client bad(srv.port());
    bad.send(get(path));
    auto start = Clock::now();
    std::string raw = bad.readToEnd(2s);
    EXPECT_LT(Clock::now() - start, 1s) << path;  // closed, not waiting
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 200 OK")) << path;
    // Everything after the blank line is exactly what the stream got out within the announced
    // length.
    EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), sent) << path;
  }
}

TEST(Server, HandlerExceptionIsAnswered500) {
  // The exception is answered with 500, and the connection is closed.
  TestServer srv([](Request&) -> Response { throw std::runtime_error("bug"); }, quick());
  Client c(srv.port());
  c.send(get("/"));
  EXPECT_EQ(c.read().status, 500);
  EXPECT_TRUE(c.closedWithin(1s));
}

// ---- Cancellation and shutdown ----

TEST(Server, ClientDisconnectCancelsTheRequest) {
  std::promise<std::string> outcome;
  std::atomic<bool> started = false;
  TestServer srv(
      [&](Request& req) {
        started = true;
        // waitFor returns true once the request's context ends; error() then gives the reason.
        bool ended = req.ctx.waitFor(5s);
        outcome.set_value(ended ? req.ctx.error() : "still live");
        return text("late");
      },
      quick());

  Client c(srv.port());
  c.send(get("/wait"));
  while (!started) std::this_thread::sleep_for(5ms);
  auto start = Clock::now();
  // Closing the socket is the client's only signal, and it comes while the handler is still
  // waiting.
  c.close();
  auto f = outcome.get_future();
  ASSERT_EQ(f.wait_for(3s), std::future_status::ready);
  // Within a second, the context reports "context canceled".
  EXPECT_EQ(f.get(), "context canceled");
  EXPECT_LT(Clock::now() - start, 1s);
}

TEST(Server, ShutdownClosesIdleConnectionsAtOnce) {
  TestServer srv([](Request&) { return text("x"); }, ServerOptions{});
  Client c(srv.port());
  c.send(get("/"));
  EXPECT_EQ(c.read().status, 200);
  Client fresh(srv.port());  // never sent anything

  auto start = Clock::now();
  // The idle and never-used connections are closed at once, so shutdown returns well before its 5
  // s deadline and listenAndServe succeeds.
  EXPECT_TRUE(srv.server().shutdown(Clock::now() + 5s));
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_TRUE(srv.stoppedWithin(1s));
  EXPECT_TRUE(srv.result());
  EXPECT_TRUE(c.closedWithin(1s));
  EXPECT_TRUE(fresh.closedWithin(1s));
  // After shutdown the listener is gone, so a new connect fails.
  EXPECT_FALSE(Client(srv.port()).connected());
}

TEST(Server, ShutdownWaitsForRunningRequests) {
  std::atomic<bool> started = false;
  TestServer srv(
      [&](Request&) {
        started = true;
        std::this_thread::sleep_for(300ms);
        return text("finished");
      },
      ServerOptions{});
  Client c(srv.port());
  c.send(get("/"));
  while (!started) std::this_thread::sleep_for(5ms);

  auto start = Clock::now();
  EXPECT_TRUE(srv.server().shutdown(Clock::now() + 5s));
  // shutdown blocks until the 300 ms handler finishes, so it returns no sooner than about 200 ms
  // after the call.
  EXPECT_GE(Clock::now() - start, 200ms);
  EXPECT_TRUE(srv.stoppedWithin(100ms));  // the listener closed first
  Reply r = c.read();
  EXPECT_EQ(r.body, "finished");
  // The answer to the running request is marked "close" because the server is stopping.
  EXPECT_EQ(r.headers.get("Connection").value_or(""), "close");
  EXPECT_TRUE(c.closedWithin(1s));
}

TEST(Server, ShutdownDeadlineCancelsRunningRequests) {
  std::atomic<bool> started = false;
  std::promise<std::string> outcome;
  TestServer srv(
      [&](Request& req) {
        started = true;
        bool ended = req.ctx.waitFor(10s);
        outcome.set_value(ended ? req.ctx.error() : "still live");
        return text("late");
      },
      ServerOptions{});
  Client c(srv.port());
  c.send(get("/"));
  while (!started) std::this_thread::sleep_for(5ms);

  auto start = Clock::now();
  // With 200 ms allowed and a handler waiting 10 s, shutdown gives up with a deadline error and
  // cancels the running request's context.
  Status st = srv.server().shutdown(Clock::now() + 200ms);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "context deadline exceeded");
  EXPECT_LT(Clock::now() - start, 1s);
  auto f = outcome.get_future();
  ASSERT_EQ(f.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(f.get(), "context canceled");
  // Either the connection was closed, or the late answer still got out; the test accepts both.
  EXPECT_TRUE(c.closedWithin(2s) || c.read().status == 200);
}

TEST(Server, IdleFloodDoesNotKeepNewClientsOut) {
#if defined(__SANITIZE_THREAD__)
  // Its limits are in seconds, and ThreadSanitizer takes seconds to start
  // hundreds of connection threads on a busy machine.
  GTEST_SKIP() << "timed for the release build";
#endif
  // Beyond the connection limit the longest-idle ones make room.
  ServerOptions o;
  // 200 idle clients exceed the limit of 64. A client that sends a request must still be served
  // within 3 s, as idle ones are closed to make room.
  o.maxConnections = 64;
  TestServer limited([](Request&) { return text("served"); }, o);
  std::vector<std::unique_ptr<Client>> flood;
  for (int i = 0; i < 200; ++i) flood.push_back(std::make_unique<Client>(limited.port()));
  Client late(limited.port());
  late.send(get("/"));
  EXPECT_EQ(late.read(false, 3s).body, "served");
  int closed = 0;
  // closedWithin(0ms) polls without waiting. At least one of the flood must already be closed.
  for (auto& c : flood) closed += c->closedWithin(0ms) ? 1 : 0;
  EXPECT_GT(closed, 0);

  // Within the limit a thousand idle connections cost little and block
  // nobody.
  TestServer wide([](Request&) { return text("served"); }, ServerOptions{});
  flood.clear();
  for (int i = 0; i < 1000; ++i) {
    flood.push_back(std::make_unique<Client>(wide.port()));
    ASSERT_TRUE(flood.back()->connected());
  }
  // With default options the last of the 1000 is served, and a newcomer is served within a second.
  flood[999]->send(get("/"));
  EXPECT_EQ(flood[999]->read().body, "served");
  auto start = Clock::now();
  Client newcomer(wide.port());
  newcomer.send(get("/"));
  EXPECT_EQ(newcomer.read(false, 2s).body, "served");
  EXPECT_LT(Clock::now() - start, 1s);
}

// Threads of this process, from /proc.
std::size_t threadCount() {
  std::size_t n = 0;
  // Each entry under /proc/self/task is one thread of this process.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(Server, WaitingConnectionsHoldNoThreads) {
  TestServer srv([](Request&) { return text("x"); }, ServerOptions{});
  const std::size_t before = threadCount();
  // Kept open between requests, never used, or halfway through a head.
  const std::string request = get("/");
  const std::size_t half = request.size() / 2;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 120; ++i) {
    clients.push_back(std::make_unique<Client>(srv.port()));
    // The clients come in thirds by i % 3. Remainder 0 completes a request and stays open, 1 sends
    // half a head, and 2 only connects.
    if (i % 3 == 0) {
      clients.back()->send(request);
      ASSERT_EQ(clients.back()->read().status, 200);
    } else if (i % 3 == 1) {
      clients.back()->send(request.substr(0, half));
    }
  }
  std::this_thread::sleep_for(100ms);
  // 120 waiting connections must add fewer than 10 threads.
  EXPECT_LT(threadCount(), before + 10);
  // And each is served when it goes on.
  for (int i = 0; i < 120; ++i) clients[i]->send(i % 3 == 1 ? request.substr(half) : request);
  for (auto& c : clients) EXPECT_EQ(c->read().status, 200);
}

TEST(Server, RequestsThatTakeLongDoNotHoldUpOthers) {
  // More of them than the server has processors, each holding its thread.
  constexpr int kSlow = 6;
  std::promise<void> release;
  // A shared_future lets all six handlers wait on the one release.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> waiting = 0;
  TestServer srv(
      [&](Request& req) {
        if (req.path == "/slow") {
          ++waiting;
          // Each slow handler holds its thread until released or until 10 s pass.
          released.wait_for(10s);
        }
        return text(req.path);
      },
      ServerOptions{});
  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<Client>(srv.port()));
    slow.back()->send(get("/slow"));
  }
  // Waits up to 5 s, in 10 ms steps, for all six handlers to block.
  for (int i = 0; i < 500 && waiting < kSlow; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(waiting, kSlow);

  Client quick(srv.port());
  quick.send(get("/quick"));
  // The quick request must be served while all six handlers still block.
  Reply r = quick.read(false, 3s);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "/quick");
  release.set_value();
  // After the release, each slow client gets its own answer.
  for (auto& c : slow) EXPECT_EQ(c->read().body, "/slow");
}

TEST(Server, ListenErrorsAndIPv6Peers) {
  TestServer first([](Request&) { return text("x"); }, quick());
  std::string address = "127.0.0.1:" + std::to_string(first.port());
  Server second(address, [](Request&) { return text("x"); });
  Status st = second.listenAndServe();
  ASSERT_FALSE(st);
  // A second bind to the same port fails with exactly this text.
  EXPECT_EQ(st.error().text, "listen tcp " + address + ": bind: address already in use");

  Server bad("127.0.0.1", [](Request&) { return text("x"); });
  st = bad.listenAndServe();
  ASSERT_FALSE(st);
  // An address without a port is refused with this text.
  EXPECT_EQ(st.error().text, "listen tcp 127.0.0.1: address 127.0.0.1: missing port in address");

  UniqueFd probe(::socket(AF_INET6, SOCK_STREAM, 0));
  sockaddr_in6 loop6{};
  loop6.sin6_family = AF_INET6;
  loop6.sin6_addr = in6addr_loopback;
  // Skips the IPv6 part when the machine can't bind the IPv6 loopback.
  if (!probe || ::bind(probe.get(), reinterpret_cast<sockaddr*>(&loop6), sizeof loop6) != 0)
    GTEST_SKIP() << "no IPv6 loopback";
  probe.reset();
  TestServer v6([](Request& req) { return text(req.peer); }, quick(), "[::1]:0");
  Client c(v6.port(), "::1");
  c.send(get("/"));
  Reply r = c.read();
  // An IPv6 peer is written in brackets before its port.
  EXPECT_TRUE(r.body.starts_with("[::1]:")) << r.body;
}

}  // namespace
}  // namespace zz::http
