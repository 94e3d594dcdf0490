// The walking task of a pass: folders depth first, entries in byte order of
// their names, audio files handed to the workers through the queue.
#include "library/catalog/id.h"
#include "library/playlist/playlist.h"
#include "library/scan/cover_file.h"
#include "library/scan/scan_names.h"
#include "library/scan/scan_pass.h"
#include "library/scan/song_record.h"
#include "util/utf8.h"

namespace zz::library {

zz::Status ScanPass::walk() {
  if (ctx_.done()) return fail(ErrorKind::cancelled, ctx_.error());
  addFolder(".", ".");
  return walkFolder(".");
}

zz::Status ScanPass::walkFolder(const std::string& path) {
  // Listed with sizes and times, so that an unchanged file costs one
  // examination and no open.
  auto entries = root_.listWithInfo(path);
  if (!entries) {
    // A folder the server may not read, or whose path is longer than the
    // system takes, is skipped like a closed one: it must not stop every
    // later pass.
    if (path == "." || !(entries.error().kind == ErrorKind::permission ||
                         entries.error().kind == ErrorKind::invalid))
      return fail(entries.error());
    closedFolders_.push_back(path);
    progress_.folderSkipped(path);
    return {};
  }
  // The folder is listed here anyway, so its cover is looked up once for all
  // of its songs.
  std::string cover = findCover(path, *entries);
  // One buffer for the paths of all entries: most are unchanged files whose
  // path is only looked up.
  const std::string prefix = path == "." ? std::string() : path + "/";
  std::string child;
  for (const auto& e : *entries) {
    if (ctx_.done()) return fail(ErrorKind::cancelled, ctx_.error());
    child.assign(prefix);
    child += e.name;
    switch (e.type) {
      case fs::FileInfo::Type::Symlink:
        break;  // never followed
      case fs::FileInfo::Type::Directory:
        // A name that is not UTF-8 can't survive the JSON catalog.
        if (serviceFolder(e.name) || !utf8::valid(e.name)) break;
        addFolder(child, e.name);
        if (auto r = walkFolder(child); !r) return r;
        break;
      default:
        if (!addFile(child, e, cover)) return fail(ErrorKind::cancelled, ctx_.error());
    }
  }
  return {};
}

void ScanPass::addFolder(const std::string& path, std::string_view name) {
  Folder f;
  f.ID = ID("d", path);
  f.Path = path;
  f.Name = std::string(name);
  if (path != ".") f.Parent = std::string(folderOf(path));
  next_->Folders.push_back(std::move(f));
}

bool ScanPass::addFile(const std::string& path, const fs::DirEntry& entry,
                       const std::string& cover) {
  const std::string& name = entry.name;
  bool valid = utf8::valid(name);
  if (PlaylistSupported(name) && valid) playlistPaths_.push_back(path);
  if (!isAudioFile(name)) return true;
  // Stored under a mangled name it could no longer be opened, so it counts
  // as a failed file.
  if (!valid) {
    progress_.fileFailed();
    return true;
  }
  if (entry.type == fs::FileInfo::Type::Regular) {
    auto previous = walkedRecord(path);
    fs::FileInfo info{entry.type, entry.size, entry.modifiedNanos};
    if (previous && unchanged(*previous, info)) {
      append(kept(previous, cover), previous);
      progress_.fileVisited(false);
      return true;
    }
  }
  return jobs_.push(ScanJob{path, cover});
}

}  // namespace zz::library
