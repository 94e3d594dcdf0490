// The probing workers of a pass: unchanged files keep their records, new and
// changed ones are probed.
#include <algorithm>

#include "library/scan/scan_pass.h"
#include "library/scan/song_record.h"

namespace zz::library {

void ScanPass::work() {
  while (auto job = jobs_.pop()) {
    if (ctx_.done()) continue;  // drain without work
    try {
      handle(*job);
    } catch (const std::exception&) {
      std::lock_guard lock(songsMu_);
      if (!workerError_) workerError_ = std::current_exception();
    }
  }
}

void ScanPass::handle(const ScanJob& job) {
  SongPtr previous = previousRecord(job.path);

  auto fd = root_.openFile(job.path);
  if (!fd) {
    progress_.fileFailed();
    if (previous && fd.error().kind == ErrorKind::permission) append(previous, previous);
    return;
  }
  // Pipes, sockets and devices are never read.
  auto info = fs::stat(fd->get());
  if (!info || !info->regular()) {
    progress_.fileFailed();
    return;
  }

  bool changed = !previous || !unchanged(*previous, *info);
  SongPtr record;
  if (!changed) {
    record = kept(previous, job.cover);
  } else {
    auto md = probe_(ctx_, fd->get());
    fd->reset();
    if (!md) {
      progress_.fileFailed();
      if (previous) append(previous, previous);
      return;
    }
    auto song = std::make_shared<Song>(songFromProbe(job.path, *md, *info));
    setCover(*song, job.cover);
    record = std::move(song);
  }
  fd->reset();
  append(std::move(record), previous);
  progress_.fileVisited(changed);
}

namespace {

bool pathBefore(const SongPtr& song, std::string_view path) {
  return song->Path < path;
}

}  // namespace

SongPtr ScanPass::previousRecord(std::string_view path) const {
  auto it = std::lower_bound(oldByPath_.begin(), oldByPath_.end(), path, pathBefore);
  return it != oldByPath_.end() && (*it)->Path == path ? *it : nullptr;
}

SongPtr ScanPass::walkedRecord(std::string_view path) {
  if (cursor_ < oldByPath_.size() && oldByPath_[cursor_]->Path == path)
    return oldByPath_[cursor_++];
  // Folder names that sort before "/" put a folder's files elsewhere in path
  // order; the search finds them and the cursor follows.
  auto it = std::lower_bound(oldByPath_.begin(), oldByPath_.end(), path, pathBefore);
  if (it == oldByPath_.end() || (*it)->Path != path) return nullptr;
  cursor_ = static_cast<std::size_t>(it - oldByPath_.begin()) + 1;
  return *it;
}

SongPtr ScanPass::kept(const SongPtr& previous, const std::string& cover) {
  // Cover data is refreshed on every pass; the record is shared with the
  // previous generation while it stays the same.
  if (coverCurrent(*previous, cover)) return previous;
  auto copy = std::make_shared<Song>(*previous);
  setCover(*copy, cover);
  return copy;
}

void ScanPass::append(SongPtr song, const SongPtr& previous) {
  const bool same = song && song == previous;
  std::lock_guard lock(songsMu_);
  next_->Songs.push_back(std::move(song));
  if (same) ++sameRecords_;
}

}  // namespace zz::library
