#include "library/scanner.h"

#include <thread>

#include "library/build.h"
#include "library/catalog_json.h"
#include "library/keep_closed.h"
#include "library/navigation.h"
#include "library/playlist.h"
#include "library/scan_pass.h"

namespace zz::library {
namespace {

// Closes the queue and joins the workers on every way out of the walk, so
// that no worker outlives the pass or waits for jobs that never come.
class WorkerGroup {
 public:
  explicit WorkerGroup(ScanQueue& jobs) : jobs_(jobs) {}
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;
  ~WorkerGroup() { join(); }

  template <class Fn>
  void start(Fn fn) {
    threads_.emplace_back(fn);
  }
  void join() {
    jobs_.close();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

 private:
  ScanQueue& jobs_;
  std::vector<std::thread> threads_;
};

}  // namespace

std::string scanPass(Library& lib, const Context& ctx) {
  ScanPass pass(lib, ctx);
  return pass.run();
}

ScanPass::ScanPass(Library& lib, const Context& ctx)
    : lib_(lib), ctx_(ctx), jobs_(kScanQueueSize, ctx) {}

std::string ScanPass::run() {
  old_ = lib_.Snapshot();
  oldPaths_.reserve(old_->Songs.size());
  for (const auto& song : old_->Songs) oldPaths_.emplace(song->Path, song);
  next_ = std::make_shared<Snapshot>();
  next_->Playlists.emplace();

  zz::Status walked;
  {
    WorkerGroup workers(jobs_);
    for (int i = 0; i < kScanWorkers; ++i) workers.start([this] { work(); });
    walked = walk();
    workers.join();
  }
  // A worker that broke down (out of memory) fails the pass rather than
  // silently dropping a record.
  if (workerError_) std::rethrow_exception(workerError_);

  if (!walked || ctx_.done()) return std::string(kScanWalkFailed);
  keepClosed(*next_, *old_, closedFolders_);
  if (!old_->Songs.empty() && next_->Songs.empty()) return std::string(kScanEmpty);
  return finish();
}

std::string ScanPass::finish() {
  next_->ScannedAt = Time::now();
  build(*next_);

  if (!playlistPaths_.empty()) {
    SongsByPath songs;
    songs.reserve(next_->Songs.size());
    for (const auto& song : next_->Songs) songs.emplace(song->Path, song);
    for (const auto& path : playlistPaths_) {
      if (ctx_.done()) return std::string(kScanCancelled);
      next_->Playlists->push_back(readPlaylist(lib_.Root(), path, songs));
    }
  }
  buildPlaylists(*next_);
  buildNavigation(*next_);

  std::string body;
  try {
    body = catalogJSON(*next_);
  } catch (const std::exception&) {
    return std::string(kScanEncodeFailed);
  }
  if (!lib_.storeBody(body, ctx_)) return std::string(kScanStoreFailed);
  lib_.publish(std::move(next_));
  return {};
}

}  // namespace zz::library
