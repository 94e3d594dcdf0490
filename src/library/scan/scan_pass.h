#pragma once
// State of one scan pass, shared by the walking task and the workers.
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/scan/scan_queue.h"
#include "library/scan/scanner.h"

namespace zz::library {

class ScanPass {
 public:
  ScanPass(const SnapshotPtr& previous, const fs::Root& root, const ProbeFn& probe,
           ScanProgress& progress, const Context& ctx);
  Result<Scanned> run();

 private:
  // The walk (walking task only).
  zz::Status walk();
  zz::Status walkFolder(const std::string& path);
  void addFolder(const std::string& path, std::string_view name);
  bool addFile(const std::string& path, const fs::DirEntry& entry, const std::string& cover);

  // The workers.
  void work();
  void handle(const ScanJob& job);
  SongPtr previousRecord(std::string_view path) const;
  // previousRecord() for the walk, which meets the paths nearly in the order
  // of oldByPath_: most lookups are one comparison at the cursor.
  SongPtr walkedRecord(std::string_view path);
  // The previous record of an unchanged file, with its cover data refreshed.
  static SongPtr kept(const SongPtr& previous, const std::string& cover);
  // Adds `song` for the path whose previous record is `previous`.
  void append(SongPtr song, const SongPtr& previous);

  // The rest of the pass once the songs are known.
  Result<Scanned> finish();
  // Every record of the previous generation was kept as it was, and no other.
  bool keptEverySong() const;
  // The new generation's document is the previous one's but for ScannedAt.
  bool sameDocument() const;

  const fs::Root& root_;
  const ProbeFn& probe_;
  ScanProgress& progress_;
  Context ctx_;
  SnapshotPtr old_;
  // Previous records by path in byte order: old_->Songs, or a sorted copy of
  // them (sortedOld_) for a generation not made by build().
  std::vector<SongPtr> sortedOld_;
  std::span<const SongPtr> oldByPath_;
  std::size_t cursor_ = 0;  // walking task only
  std::shared_ptr<Snapshot> next_;
  ScanQueue jobs_;

  // Guards next_->Songs, sameRecords_ and workerError_ during the walk.
  std::mutex songsMu_;
  // How many of next_->Songs are the previous record of their path.
  std::size_t sameRecords_ = 0;
  std::exception_ptr workerError_;

  std::vector<std::string> closedFolders_;
  std::vector<std::string> playlistPaths_;
};

}  // namespace zz::library
