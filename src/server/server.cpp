#include "server/server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/connection.h"
#include "server/listen_address.h"
#include "server/peer_watcher.h"
#include "server/socket.h"
#include "server/worker_pool.h"

namespace zz::http {

struct Server::Core : std::enable_shared_from_this<Core> {
  Core(std::string address, Handler handler, ServerOptions options)
      : address(std::move(address)),
        handler(std::move(handler)),
        options(std::move(options)),
        env{this->options, this->handler, ctx, closing} {}
  ~Core() {
    if (pool) pool->stop();
  }
  class Live;
  using Clock = std::chrono::steady_clock;

  const std::string address;
  const Handler handler;
  const ServerOptions options;
  const Context ctx = Context::background();  // cancelled when the drain deadline passes
  std::atomic<bool> closing{false};
  std::atomic<std::uint16_t> port{0};
  UniqueFd wake{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};  // ends the accept loop
  const ConnectionEnv env;
  std::unique_ptr<PeerWatcher> watcher;  // set before the first connection
  std::shared_ptr<WorkerPool> pool;      // set before the first connection
  // The earliest parkedUntil of a parked connection, or later (steady clock,
  // nanoseconds): before it, no parked connection is due to be closed.
  std::atomic<std::int64_t> nextExpiry{INT64_MAX};

  std::mutex mu;
  std::condition_variable changed;  // a connection ended, or closing began
  std::unordered_map<std::uint64_t, std::shared_ptr<ConnectionRecord>> conns;
  std::uint64_t nextId = 0;

  Status acceptLoop(int listener, std::size_t limit);
  bool waitForRoom(std::size_t limit);
  bool closeOneWaiting();
  void startConnection(UniqueFd fd, const sockaddr_storage& peer);
  void forget(std::uint64_t id, int fd);
  void closeConnections(bool idleOnly);
  // Parks a new connection until its client writes.
  void park(std::unique_ptr<Live> live);
  // Sets how long a connection about to be parked may wait.
  void expireAt(ConnectionRecord& rec, Clock::time_point deadline);
  // Closes the parked connections whose wait has run out.
  void closeExpired();
};

// An open connection with everything it needs, owned by whoever runs it or
// by the pool while it is parked.
class Server::Core::Live final : public Parked {
 public:
  Live(std::shared_ptr<Core> core, UniqueFd fd, std::string peer,
       std::shared_ptr<ConnectionRecord> record, std::uint64_t id, Clock::time_point accepted)
      : core_(std::move(core)),
        record_(std::move(record)),
        id_(id),
        socket_(std::move(fd)),
        conn_(core_->env, socket_, std::move(peer), *record_, accepted) {}
  // Forgotten before the descriptor closes, so nobody acts on a reused one.
  ~Live() override { core_->forget(id_, socket_.fd()); }

  int fd() const override { return socket_.fd(); }
  bool resume() override {
    // The server may be closing it for waiting too long: then the client
    // finds it closed, and nothing more is read.
    record_->parkedUntil.store(0);
    if (!conn_.resume()) return false;
    core_->expireAt(*record_, conn_.waitDeadline());
    return true;
  }
  ConnectionRecord& record() { return *record_; }
  Connection::Clock::time_point waitDeadline() const { return conn_.waitDeadline(); }

 private:
  std::shared_ptr<Core> core_;
  std::shared_ptr<ConnectionRecord> record_;
  std::uint64_t id_;
  Socket socket_;
  Connection conn_;
};

namespace {

// Lets the server hold as many connections as the system allows.
std::size_t connectionLimit(std::size_t wanted) {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return wanted;
  if (rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
    getrlimit(RLIMIT_NOFILE, &rl);
  }
  if (rl.rlim_cur == RLIM_INFINITY) return wanted;
  // Leave a quarter of the descriptors to what handlers open.
  auto fit = static_cast<std::size_t>(rl.rlim_cur / 4 * 3);
  return std::max<std::size_t>(16, std::min(wanted, fit));
}

bool temporaryAcceptError(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

}  // namespace

Server::Server(std::string address, Handler handler, ServerOptions options)
    : core_(std::make_shared<Core>(std::move(address), std::move(handler), std::move(options))) {}

Server::~Server() {
  shutdown(std::chrono::steady_clock::now());
  Core& c = *core_;
  if (!c.pool) return;
  // Every socket is closed by now, so what still runs ends soon: give it a
  // moment, then end the pool's threads before the process may exit.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  {
    std::unique_lock lock(c.mu);
    c.changed.wait_until(lock, deadline, [&] { return c.conns.empty(); });
  }
  c.pool->stop();
  c.pool->join(deadline);
}

std::uint16_t Server::port() const {
  return core_->port;
}

Status Server::listenAndServe() {
  Core& c = *core_;
  if (c.closing) return {};
  if (!c.wake)
    return fail(ErrorKind::io, "listen tcp " + c.address + ": eventfd: " + std::strerror(errno));
  std::signal(SIGPIPE, SIG_IGN);
  std::size_t limit = connectionLimit(c.options.maxConnections);
  if (!c.watcher) {
    auto w = PeerWatcher::start();
    if (!w) return fail("listen tcp " + c.address + ": ", std::move(w.error()));
    c.watcher = std::move(*w);
  }
  if (!c.pool) {
    // An epoll set and a thread per processor (at least two, so that one
    // blocked thread holds up at most half of them for a watcher tick); the
    // watcher's tick closes connections parked too long. The raw pointer is
    // safe: the pool stops, and ticks no more, before the core is destroyed.
    const std::size_t sets = std::max(2u, std::thread::hardware_concurrency());
    auto p =
        WorkerPool::start(sets, c.options.threadStackBytes, [core = &c] { core->closeExpired(); });
    if (!p) return fail("listen tcp " + c.address + ": ", std::move(p.error()));
    c.pool = std::move(*p);
  }
  auto listener = listenTcp(c.address);
  if (!listener) return fail(listener.error());
  c.port = localPort(listener->get());
  if (c.options.onListening) c.options.onListening(c.port);
  return c.acceptLoop(listener->get(), limit);
}

Status Server::Core::acceptLoop(int listener, std::size_t limit) {
  auto backoff = std::chrono::milliseconds(0);
  while (true) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {wake.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return fail(ErrorKind::io, "accept tcp " + address + ": poll: " + std::strerror(errno));
    }
    if (closing || fds[1].revents) return {};
    if (!waitForRoom(limit)) return {};

    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    UniqueFd fd(::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC));
    if (!fd) {
      int err = errno;
      if (err == EINTR || err == ECONNABORTED || err == EAGAIN || err == EPROTO) continue;
      if (temporaryAcceptError(err)) {
        // Out of descriptors or memory: make room as at the limit, or wait
        // for connections to end.
        std::unique_lock lock(mu);
        if (closeOneWaiting()) {
          backoff = std::chrono::milliseconds(0);
          changed.wait_for(lock, std::chrono::milliseconds(100));
          continue;
        }
        backoff = std::min(std::max(backoff * 2, std::chrono::milliseconds(5)),
                           std::chrono::milliseconds(1000));
        changed.wait_for(lock, backoff, [&] { return closing.load(); });
        continue;
      }
      return fail(errnoKind(err), "accept tcp " + address + ": " + std::strerror(err));
    }
    backoff = std::chrono::milliseconds(0);
    int one = 1;
    setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    startConnection(std::move(fd), peer);
  }
}

// At the limit, the connection idle the longest makes room; without one,
// the one that has waited longest for the rest of a request it began (a
// head or body that stopped coming): neither idle nor stalled clients may
// keep new ones out. Connections that are answering, however slowly their
// clients read, are left alone. The caller holds mu.
bool Server::Core::closeOneWaiting() {
  // A parked connection whose client has written since waits for a thread,
  // not for its client, whatever its flags from its last wait say.
  std::vector<const ConnectionRecord*> written;
  auto waiting = [&](const ConnectionRecord& rec) {
    return std::find(written.begin(), written.end(), &rec) == written.end();
  };
  auto hasInput = [&](const ConnectionRecord& rec) {
    int n = 0;
    if (::ioctl(rec.fd, FIONREAD, &n) != 0 || n == 0) return false;
    written.push_back(&rec);
    return true;
  };
  while (true) {
    ConnectionRecord* oldest = nullptr;
    for (auto& [id, rec] : conns)
      if (rec->idle && waiting(*rec) && (!oldest || rec->idleSince < oldest->idleSince))
        oldest = rec.get();
    if (!oldest) break;
    if (hasInput(*oldest)) continue;
    oldest->idle = false;  // not picked twice
    ::shutdown(oldest->fd, SHUT_RDWR);
    return true;
  }
  auto stalledBefore =
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          (std::chrono::steady_clock::now() - options.stallGrace).time_since_epoch())
          .count();
  while (true) {
    ConnectionRecord* stalled = nullptr;
    std::int64_t since = 0;
    for (auto& [id, rec] : conns) {
      std::int64_t s = rec->stalledSince;
      if (s != 0 && s <= stalledBefore && waiting(*rec) && (!stalled || s < since)) {
        stalled = rec.get();
        since = s;
      }
    }
    if (!stalled) return false;
    if (hasInput(*stalled)) continue;
    stalled->stalledSince = 0;  // not picked twice
    ::shutdown(stalled->fd, SHUT_RDWR);
    return true;
  }
}

bool Server::Core::waitForRoom(std::size_t limit) {
  std::unique_lock lock(mu);
  while (conns.size() >= limit && !closing) {
    closeOneWaiting();
    changed.wait_for(lock, std::chrono::milliseconds(100));
  }
  return !closing;
}

void Server::Core::startConnection(UniqueFd fd, const sockaddr_storage& peer) {
  auto record = std::make_shared<ConnectionRecord>();
  record->fd = fd.get();
  record->idleSince = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  std::uint64_t id;
  {
    std::lock_guard lock(mu);
    if (closing) return;
    id = ++nextId;
    conns.emplace(id, record);
  }
  if (!watcher->watch(fd.get(), id, record->peer)) {
    forget(id, -1);
    return;
  }
  auto accepted = std::chrono::steady_clock::now();
  // Most clients send their request at once: it is read by whichever pool
  // thread is free when it comes.
  park(std::make_unique<Live>(shared_from_this(), std::move(fd), formatPeer(peer), record, id,
                              accepted));
}

void Server::Core::park(std::unique_ptr<Live> live) {
  expireAt(live->record(), live->waitDeadline());
  // A connection that can't be parked ends (and is forgotten) here.
  pool->park(std::move(live));
}

void Server::Core::expireAt(ConnectionRecord& rec, Clock::time_point deadline) {
  const std::int64_t until =
      std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
  rec.parkedUntil.store(until);
  for (std::int64_t due = nextExpiry.load(); until < due;)
    if (nextExpiry.compare_exchange_weak(due, until)) break;
}

void Server::Core::closeExpired() {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  if (now < nextExpiry.load()) return;
  // Parks during the sweep lower it again as they come.
  nextExpiry.store(INT64_MAX);
  std::int64_t next = INT64_MAX;
  std::lock_guard lock(mu);
  for (auto& [id, rec] : conns) {
    std::int64_t until = rec->parkedUntil.load();
    if (until == 0) continue;
    // Whoever clears it first acts: here the server, closing it.
    if (until <= now && rec->parkedUntil.compare_exchange_strong(until, 0))
      ::shutdown(rec->fd, SHUT_RDWR);
    else if (until != 0 && until < next)
      next = until;
  }
  for (std::int64_t due = nextExpiry.load(); next < due;)
    if (nextExpiry.compare_exchange_weak(due, next)) break;
}

void Server::Core::forget(std::uint64_t id, int fd) {
  if (fd >= 0) watcher->unwatch(fd, id);
  std::lock_guard lock(mu);
  conns.erase(id);
  changed.notify_all();
}

void Server::Core::closeConnections(bool idleOnly) {
  std::lock_guard lock(mu);
  for (auto& [id, rec] : conns)
    if (!idleOnly || rec->idle) ::shutdown(rec->fd, SHUT_RDWR);
}

Status Server::shutdown(std::chrono::steady_clock::time_point deadline) {
  Core& c = *core_;
  c.closing = true;
  std::uint64_t one = 1;
  if (c.wake) [[maybe_unused]]
    auto n = ::write(c.wake.get(), &one, sizeof one);
  c.closeConnections(true);
  {
    std::unique_lock lock(c.mu);
    c.changed.notify_all();
    if (c.changed.wait_until(lock, deadline, [&] { return c.conns.empty(); })) return {};
  }
  c.ctx.cancel();
  c.closeConnections(false);
  return fail(ErrorKind::cancelled, "context deadline exceeded");
}

}  // namespace zz::http
