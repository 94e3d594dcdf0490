// The process: configuration, start-up order, periodic rescans, serving,
// and shutdown on the first SIGINT or SIGTERM.
#include <csignal>
#include <thread>

#include "app/allocator_settings.h"
#include "app/config.h"
#include "app/rescan_ticker.h"
#include "app/version.h"
#include "auth/store.h"
#include "lib/fs/file_io.h"
#include "lib/process/look_path.h"
#include "library/library.h"
#include "server/request_count.h"
#include "server/server.h"
#include "service/front_door.h"
#include "service/handler.h"
#include "subsonic/frame.h"
#include "util/heap_trimmer.h"
#include "util/log.h"
#include "webapi/api.h"

namespace {

using namespace zz;
using namespace std::chrono_literals;

constexpr auto kRescanPeriod = 15min;
// How long the shutdown task lets requests already running finish, counted from the signal.
constexpr auto kDrainLimit = 10s;
// The trimmer checks every 10 seconds; together with kQuietRequests, a period of at most 100
// requests counts as quiet.
constexpr auto kHeapTrimPeriod = 10s;
// Requests in one trim period below which the server counts as quiet.
constexpr std::uint64_t kQuietRequests = 100;

// Blocks both signals in every thread; one task waits for the first of them.
sigset_t shutdownSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

int main() {
  // Runs first because the allocator must be tuned before any other thread exists.
  app::TuneAllocator();
  // Writes to a closed connection then fail with an error instead of killing the process with
  // SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t signals = shutdownSignals();
  // Blocked before any thread starts, so every later thread inherits the mask and only the sigwait
  // in the shutdown task receives SIGINT or SIGTERM.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  app::Config cfg = app::Load();

  if (auto made = fs::makeDirs(cfg.DataDir); !made) {
    log::error("cannot create data directory", {{"error", made.error().text}});
    return 1;
  }
  // Both media tools must be found on the search path, or start-up stops here.
  for (const char* tool : {"ffprobe", "ffmpeg"}) {
    if (!process::lookPath(tool)) {
      log::error("required media tool is missing", {{"tool", tool}});
      return 1;
    }
  }
  auto lib = library::Library::Open(cfg.MusicDir, cfg.DataDir);
  if (!lib) {
    log::error("cannot open library", {{"error", lib.error().text}});
    return 1;
  }
  auto users = auth::Store::Open(cfg.DataDir);
  if (!users) {
    log::error("cannot open authentication store");
    std::_Exit(1);
  }

  // Cancelling this root context ends the rescan ticker's loop and whatever else was handed it.
  Context root = Context::withCancel(Context::background());
  (*lib)->StartScan(root);
  // The ticker's first request comes one full period after the start-up scan above.
  app::RescanTicker ticker(**lib, root, kRescanPeriod);
  http::RequestCount requests;
  // The predicate reads the count kept by requests.counting, which wraps the handler passed to the
  // server below.
  HeapTrimmer trimmer(root, kHeapTrimPeriod,
                      [&requests] { return requests.atMostSinceLastCall(kQuietRequests); });

  http::ServerOptions serverOptions;
  serverOptions.ownAnswerHeaders = service::securityHeaders();
  http::Server server(cfg.ListenAddress,
                      requests.counting(service::NewHandler(**lib, **users, cfg.DataDir,
                                                            app::kVersion, root, {cfg.TrustedProxy},
                                                            [](service::Handler& h) {
                                                              // Both the web API and the Subsonic routes are
                                                              // registered on the same handler.
                                                              webapi::registerRoutes(h);
                                                              subsonic::registerRoutes(h);
                                                            })),
                      std::move(serverOptions));

  // Captures by reference, so it must be joined before server, lib and root are destroyed.
  std::thread shutdownTask([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    root.cancel();
    // The drain deadline is measured from the signal, not from when shutdown began serving.
    if (auto drained = server.shutdown(std::chrono::steady_clock::now() + kDrainLimit); !drained)
      log::error("graceful shutdown failed", {{"error", drained.error().text}});
  });

  log::info("zerezOdize Server is listening",
            {{"address", cfg.ListenAddress}, {"version", app::kVersion}, {"developer", "Vireviz"}});
  // Blocks until the server stops; on a clean stop main then waits for the shutdown task.
  if (auto served = server.listenAndServe(); !served) {
    log::error("server stopped", {{"error", served.error().text}});
    std::_Exit(1);
  }
  // Requests still running use the library: let the drain finish first.
  shutdownTask.join();
  (*lib)->Close();
  return 0;
}
