#include "library/scan/scanner.h"

#include <algorithm>
#include <thread>

#include "library/catalog/build.h"
#include "library/catalog/navigation.h"
#include "library/catalog/song_block.h"
#include "library/index/indexes.h"
#include "library/playlist/playlist.h"
#include "library/scan/keep_closed.h"
#include "library/scan/scan_pass.h"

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

// The time of a pass, written with all nine fraction digits: the stored
// document then keeps its length from pass to pass, so that an unchanged
// pass rewrites the time in place rather than storing everything again. The
// nanosecond this may add is below what the clock tells apart.
Time passTime() {
  Time t = Time::now();
  if (t.nsec % 10 == 0) t.nsec += 1;
  return t;
}

}  // namespace

Result<Scanned> scan(const SnapshotPtr& previous, const fs::Root& musicDir, const ProbeFn& probe,
                     ScanProgress& progress, const Context& ctx) {
  ScanPass pass(previous, musicDir, probe, progress, ctx);
  return pass.run();
}

ScanPass::ScanPass(const SnapshotPtr& previous, const fs::Root& root, const ProbeFn& probe,
                   ScanProgress& progress, const Context& ctx)
    : root_(root),
      probe_(probe),
      progress_(progress),
      ctx_(ctx),
      old_(previous ? previous : std::make_shared<const Snapshot>()),
      jobs_(kScanQueueSize, ctx) {}

Result<Scanned> ScanPass::run() {
  auto byPath = [](const SongPtr& a, const SongPtr& b) { return a->Path < b->Path; };
  if (std::is_sorted(old_->Songs.begin(), old_->Songs.end(), byPath)) {
    oldByPath_ = old_->Songs;
  } else {
    sortedOld_ = old_->Songs;
    std::sort(sortedOld_.begin(), sortedOld_.end(), byPath);
    oldByPath_ = sortedOld_;
  }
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

  // A directory that left its path during the walk was read to the end, but
  // it is no longer the music directory.
  if (!walked || ctx_.done() || !root_.atPath())
    return fail(ErrorKind::io, std::string(kScanWalkFailed));
  const std::size_t walkedSongs = next_->Songs.size();
  keepClosed(*next_, *old_, closedFolders_);
  // What keepClosed carries over are previous records, unchanged.
  sameRecords_ += next_->Songs.size() - walkedSongs;
  if (!old_->Songs.empty() && next_->Songs.empty())
    return fail(ErrorKind::notFound, std::string(kScanEmpty));
  return finish();
}

Result<Scanned> ScanPass::finish() {
  next_->ScannedAt = passTime();
  // With the same song records the build would derive the same songs, table
  // and albums again; an unchanged tree shares them instead.
  const bool sameSongs = keptEverySong();
  if (sameSongs) {
    next_->Songs = old_->Songs;
    next_->ByID = old_->ByID;
    next_->Albums = old_->Albums;
  } else {
    // The records this pass made go into one block with their texts; kept
    // ones stay shared with the previous generation.
    compactSongs(next_->Songs);
    buildSongs(*next_);
  }

  if (!playlistPaths_.empty()) {
    SongsByPath songs;
    songs.reserve(next_->Songs.size());
    for (const auto& song : next_->Songs) songs.emplace(song->Path, song);
    for (const auto& path : playlistPaths_) {
      if (ctx_.done()) return fail(ErrorKind::cancelled, std::string(kScanCancelled));
      next_->Playlists->push_back(readPlaylist(root_, path, songs));
    }
  }
  buildPlaylists(*next_);
  // An unchanged tree changes only the time at the end of the stored
  // document.
  const bool unchangedTree = sameSongs && sameDocument();
  // The navigation folders follow from the songs, folders and playlists
  // alone.
  if (unchangedTree)
    next_->MusicFolders = old_->MusicFolders;
  else
    buildNavigation(*next_);
  // Made here, once, while no reader can see the generation yet; an
  // unchanged tree shares the previous generation's.
  deriveIndexes(*next_, old_.get());

  Scanned out;
  out.documentChanged = !unchangedTree;
  out.generation = std::move(next_);
  return out;
}

bool ScanPass::keptEverySong() const {
  // Paths are unique in both generations, so one previous record per path
  // for every record makes the two sets of records the same.
  return next_->Songs.size() == old_->Songs.size() && sameRecords_ == old_->Songs.size();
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
