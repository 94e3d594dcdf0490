#pragma once
// State of one scan pass, shared by the walking task and the workers.
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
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
  // The previous record of an unchanged file, with its cover data refreshed.
  static SongPtr kept(const SongPtr& previous, const std::string& cover);
  void append(SongPtr song);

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
  // Previous records by path; the views point into old_.
  std::unordered_map<std::string_view, SongPtr> oldPaths_;
  std::shared_ptr<Snapshot> next_;
  ScanQueue jobs_;

  std::mutex songsMu_;  // guards next_->Songs and workerError_ during the walk
  std::exception_ptr workerError_;

  std::vector<std::string> closedFolders_;
  std::vector<std::string> playlistPaths_;
};

}  // namespace zz::library
