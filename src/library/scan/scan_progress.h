#pragma once
// The counters of the running scan pass. The pass's workers count every file
// without a lock; Library::Status() reads them while the pass runs and after
// it ended, until the next pass starts.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zz::library {

// How many refused folders the status lists by path.
inline constexpr std::size_t kMaxSkippedFolders = 20;

class ScanProgress {
 public:
  std::atomic<std::int64_t> visited{0};
  std::atomic<std::int64_t> updated{0};
  std::atomic<std::int64_t> errors{0};
  std::atomic<std::int64_t> skipped{0};

  // A file seen, probed again when `changed`.
  void fileVisited(bool changed) {
    if (changed) updated.fetch_add(1, std::memory_order_relaxed);
    visited.fetch_add(1, std::memory_order_relaxed);
  }
  // A file that could not be read or probed.
  void fileFailed() {
    errors.fetch_add(1, std::memory_order_relaxed);
    visited.fetch_add(1, std::memory_order_relaxed);
  }
  // A folder whose listing was refused; the first kMaxSkippedFolders are
  // listed by path.
  void folderSkipped(const std::string& path);
  // The listed folders. Each addition makes a new list, so a list handed out
  // stays as it was.
  std::shared_ptr<const std::vector<std::string>> skippedFolders() const;
  // Back to zero, for a new pass.
  void reset();

 private:
  mutable std::mutex foldersMu_;  // guards folders_; taken per refused folder only
  std::shared_ptr<const std::vector<std::string>> folders_;
};

}  // namespace zz::library
