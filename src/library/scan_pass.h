#pragma once
// State of one scanner pass, shared by the walking task and the workers.
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "library/library.h"
#include "library/scan_queue.h"
#include "util/context.h"
#include "util/result.h"

namespace zz::library {

class ScanPass {
 public:
  ScanPass(Library& lib, const Context& ctx);
  // Runs the pass; "" once the new generation is published.
  std::string run();

 private:
  // The walk (walking task only).
  zz::Status walk();
  zz::Status walkFolder(const std::string& path);
  void addFolder(const std::string& path, std::string_view name);
  bool addFile(const std::string& path, const fs::DirEntry& entry, const std::string& cover);
  void skipped(const std::string& path);

  // The workers.
  void work();
  void handle(const ScanJob& job);
  SongPtr previousRecord(const std::string& path) const;
  // The previous record of an unchanged file, with its cover data refreshed.
  static SongPtr kept(const SongPtr& previous, const std::string& cover);
  void append(SongPtr song);
  void visited(bool changed);
  void failed();

  // The music directory as this pass reads it.
  const fs::Root& root() const { return moved_ ? *moved_ : lib_.Root(); }
  // The rest of the pass once the songs are known.
  std::string finish();
  // Makes next_ the current generation, with the handle moved first.
  std::string publish();
  // Every record of the previous generation was kept as it was, and no other.
  bool keptEverySong() const;
  // The new generation's document is the previous one's but for ScannedAt.
  bool sameDocument() const;

  Library& lib_;
  Context ctx_;
  // The directory found at the music directory's path when that is no longer
  // the one the library's handle holds (moved away, unmounted, or a share
  // mounted over it since).
  std::optional<fs::Root> moved_;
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
