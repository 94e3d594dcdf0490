#include "library/scanner.h"

#include <algorithm>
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

  // The music directory is what its path names. Once the folder there was
  // moved away, unmounted, or a share mounted over it, the pass reads what
  // the path names now, and fails when it names nothing.
  if (!lib_.Root().atPath()) {
    auto now = fs::Root::open(lib_.Root().path());
    if (!now) return std::string(kScanWalkFailed);
    moved_ = std::move(*now);
  }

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

  // A directory that left its path during the walk was read to the end, but
  // it is no longer the music directory.
  if (!walked || ctx_.done() || !root().atPath()) return std::string(kScanWalkFailed);
  keepClosed(*next_, *old_, closedFolders_);
  if (!old_->Songs.empty() && next_->Songs.empty()) return std::string(kScanEmpty);
  return finish();
}

std::string ScanPass::finish() {
  next_->ScannedAt = Time::now();
  // With the same song records the build would derive the same songs, table
  // and albums again; an unchanged tree takes them over instead.
  const bool sameSongs = keptEverySong();
  if (sameSongs) {
    next_->Songs = old_->Songs;
    next_->ByID = old_->ByID;
    next_->Albums = old_->Albums;
  } else {
    build(*next_);
  }

  if (!playlistPaths_.empty()) {
    SongsByPath songs;
    songs.reserve(next_->Songs.size());
    for (const auto& song : next_->Songs) songs.emplace(song->Path, song);
    for (const auto& path : playlistPaths_) {
      if (ctx_.done()) return std::string(kScanCancelled);
      next_->Playlists->push_back(readPlaylist(root(), path, songs));
    }
  }
  buildPlaylists(*next_);
  buildNavigation(*next_);

  // An unchanged tree changes only the time at the end of the stored
  // document, so only that is written when the row holds the previous one.
  if (sameSongs && sameDocument()) {
    auto rewritten = lib_.storeScannedAt(old_, next_, ctx_);
    if (!rewritten) return std::string(kScanStoreFailed);
    if (*rewritten) return publish();
  }

  std::string body;
  try {
    body = catalogJSON(*next_);
  } catch (const std::exception&) {
    return std::string(kScanEncodeFailed);
  }
  if (!lib_.storeGeneration(next_, body, ctx_)) return std::string(kScanStoreFailed);
  return publish();
}

std::string ScanPass::publish() {
  if (moved_ && !lib_.moveMusicDir(*moved_)) return std::string(kScanWalkFailed);
  lib_.publish(std::move(next_));
  return {};
}

bool ScanPass::keptEverySong() const {
  if (next_->Songs.size() != old_->Songs.size()) return false;
  // Paths are unique in both generations, so one match per record makes the
  // two sets of records the same.
  for (const auto& song : next_->Songs)
    if (previousRecord(song->Path) != song) return false;
  return true;
}

namespace {

bool sameFolder(const Folder& a, const Folder& b) {
  return a.ID == b.ID && a.Path == b.Path && a.Name == b.Name && a.Parent == b.Parent;
}

bool samePlaylist(const Playlist& a, const Playlist& b) {
  return a.ID == b.ID && a.Name == b.Name && a.Path == b.Path && a.SongIDs == b.SongIDs &&
         a.SongCount == b.SongCount && a.Duration == b.Duration &&
         a.MissingCount == b.MissingCount && a.CoverArt == b.CoverArt && a.Error == b.Error &&
         a.Created == b.Created && a.Changed == b.Changed;
}

template <class T, class Same>
bool sameList(const std::vector<T>& a, const std::vector<T>& b, Same same) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), same);
}

}  // namespace

bool ScanPass::sameDocument() const {
  if (!old_->Playlists || !next_->Playlists) return false;
  return sameList(old_->Folders, next_->Folders, sameFolder) &&
         sameList(*old_->Playlists, *next_->Playlists, samePlaylist);
}

}  // namespace zz::library
