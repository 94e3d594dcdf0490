/*
 * Keeps the skipped count lock-free, and the list of refused folder paths as an immutable shared
 * vector that is replaced under foldersMu_ on each addition.
 */
#include "library/scan/scan_progress.h"

namespace zz::library {

void ScanProgress::folderSkipped(const std::string& path) {
  skipped.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(foldersMu_);
  std::size_t n = folders_ ? folders_->size() : 0;
  // Past the limit only the count grows.
  if (n >= kMaxSkippedFolders) return;
  auto list = std::make_shared<std::vector<std::string>>();
  list->reserve(n + 1);
  if (folders_) *list = *folders_;
  list->push_back(path);
  folders_ = std::move(list);
}

std::shared_ptr<const std::vector<std::string>> ScanProgress::skippedFolders() const {
  std::lock_guard lock(foldersMu_);
  return folders_;
}

void ScanProgress::reset() {
  visited = 0;
  updated = 0;
  errors = 0;
  skipped = 0;
  std::lock_guard lock(foldersMu_);
  folders_.reset();
}

}  // namespace zz::library
