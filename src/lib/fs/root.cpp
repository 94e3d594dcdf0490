/*
 * Opens, inspects and lists files beneath a held directory descriptor. Every lookup goes through
 * openBeneath, which uses openat2 so the kernel keeps resolution inside the directory. Errors
 * carry a kind and text of the form "op path: reason". Listings are sorted by name, and a Root can
 * check that its descriptor still matches its path or take over another Root's directory.
 */
#include "lib/fs/root.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

namespace zz::fs {
namespace {

std::string errnoText(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
      return "permission denied";
    case EXDEV:
      return "path escapes the directory";
    case ENAMETOOLONG:
      return "file name too long";
    default: {
      std::string text = std::strerror(err);
      // Lower-cased at the first letter to read after the colon: "No such file or directory"
      // becomes "no such file or directory".
      if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = static_cast<char>(text[0] + 32);
      return text;
    }
  }
}

Error opError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += errnoText(err);
  return {errnoKind(err), std::move(text)};
}

FileInfo::Type typeOfMode(mode_t mode) {
  if (S_ISREG(mode)) return FileInfo::Type::Regular;
  if (S_ISDIR(mode)) return FileInfo::Type::Directory;
  if (S_ISLNK(mode)) return FileInfo::Type::Symlink;
  return FileInfo::Type::Other;
}

// openat2 beneath `dirfd`; the kernel refuses absolute paths, ".." above the
// start and symbolic links that lead out.
Result<UniqueFd> openBeneath(int dirfd, std::string_view op, std::string_view relPath, int flags) {
  // An embedded NUL would cut the C string short, so such a path is refused as invalid.
  if (relPath.empty() || relPath.find('\0') != std::string_view::npos)
    return fail(opError(op, relPath, EINVAL));
  std::string path(relPath);
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC | O_NOCTTY);
  // Magic links such as those under /proc are refused as well.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  // EAGAIN means the kernel saw a concurrent rename it could not rule out.
  for (int attempt = 0;; ++attempt) {
    long fd = ::syscall(SYS_openat2, dirfd, path.c_str(), &how, sizeof how);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    int err = errno;
    // EINTR always retries; EAGAIN retries only while attempt is below 16, so a steady EAGAIN
    // gives up on the seventeenth call. EINTR advances the same counter.
    if (err == EINTR || (err == EAGAIN && attempt < 16)) continue;
    return fail(opError(op, relPath, err));
  }
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

std::int64_t unixNanos(std::int64_t sec, std::int64_t nsec) {
  // 128-bit arithmetic keeps seconds times a billion from overflowing before the clamp: 1 s and 5
  // ns give 1000000005, and times beyond about 292 years from 1970 clamp to the int64 limits.
  const __int128 ns = static_cast<__int128>(sec) * 1000000000 + nsec;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  if (ns > kMax) return kMax;
  if (ns < kMin) return kMin;
  return static_cast<std::int64_t>(ns);
}

Result<FileInfo> stat(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    // The text carries no path; openFileWithInfo adds one.
    return fail(errnoKind(err), "stat: " + errnoText(err));
  }
  FileInfo info;
  info.type = typeOfMode(st.st_mode);
  info.size = static_cast<std::int64_t>(st.st_size);
  info.modifiedNanos = unixNanos(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  return info;
}

Result<Root> Root::open(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(opError("open", dir, errno));
  return Root(UniqueFd(fd), dir);
}

bool Root::atPath() const {
  struct stat held {};
  struct stat named {};
  // True only when the held descriptor and the path name the same device and inode; a failed stat
  // of either counts as no match.
  if (::fstat(fd_.get(), &held) != 0 || ::stat(path_.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

Status Root::takeOver(const Root& other) {
  if (!fd_ || !other.fd_) return fail(opError("open", path_, EBADF));
  // dup3 puts the other Root's directory under this Root's descriptor number in one step, closing
  // the old directory; the stored path is left as it was.
  if (::dup3(other.fd_.get(), fd_.get(), O_CLOEXEC) < 0) return fail(opError("open", path_, errno));
  return {};
}

Result<UniqueFd> Root::openFile(std::string_view relPath) const {
  auto opened = openFileWithInfo(relPath);
  if (!opened) return fail(std::move(opened.error()));
  return std::move(opened->fd);
}

Result<OpenedFile> Root::openFileWithInfo(std::string_view relPath) const {
  // Non-blocking so that opening a named pipe returns at once.
  auto fd = openBeneath(fd_.get(), "open", relPath, O_RDONLY | O_NONBLOCK);
  if (!fd) return fail(std::move(fd.error()));
  auto info = fs::stat(fd->get());
  if (!info) return fail("open " + std::string(relPath) + ": ", std::move(info.error()));
  // O_NONBLOCK is the only status flag it was opened with, so clearing all
  // of them takes one call instead of reading them first.
  if (info->regular() && ::fcntl(fd->get(), F_SETFL, 0) < 0)
    return fail(opError("open", relPath, errno));
  return OpenedFile{std::move(*fd), *info};
}

Result<UniqueFd> Root::openDirectory(std::string_view relPath) const {
  return openBeneath(fd_.get(), "open", relPath, O_RDONLY | O_DIRECTORY);
}

Result<std::vector<DirEntry>> Root::list(std::string_view relPath) const {
  return listing(relPath, false);
}

Result<std::vector<DirEntry>> Root::listWithInfo(std::string_view relPath) const {
  return listing(relPath, true);
}

Result<std::vector<DirEntry>> Root::listing(std::string_view relPath, bool withInfo) const {
  auto fd = openBeneath(fd_.get(), "list", relPath, O_RDONLY | O_DIRECTORY);
  if (!fd) return fail(std::move(fd.error()));
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd->get()));
  // If fdopendir fails, the descriptor is still owned by fd and closed with it.
  if (!dir) return fail(opError("list", relPath, errno));
  fd->release();  // now owned by `dir`

  std::vector<DirEntry> entries;
  for (;;) {
    // Cleared first because readdir returns null both at the end and on an error.
    errno = 0;
    dirent* e = ::readdir(dir.get());
    if (!e) {
      if (errno != 0) return fail(opError("list", relPath, errno));
      break;
    }
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    DirEntry entry;
    entry.name = std::string(name);
    switch (e->d_type) {
      case DT_REG:
        entry.type = FileInfo::Type::Regular;
        break;
      case DT_DIR:
        entry.type = FileInfo::Type::Directory;
        break;
      case DT_LNK:
        entry.type = FileInfo::Type::Symlink;
        break;
      case DT_UNKNOWN: {
        struct stat st {};
        // When the file system gives no type, the entry is examined without following links; if
        // that fails the type is not set here.
        if (::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
          entry.type = typeOfMode(st.st_mode);
        break;
      }
      default:
        entry.type = FileInfo::Type::Other;
    }
    if (withInfo && entry.type == FileInfo::Type::Regular) {
      struct stat st {};
      // With info asked for, regular files are examined again; an entry that has vanished or
      // cannot be examined is reported as Other.
      if (::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        entry.type = typeOfMode(st.st_mode);
        entry.size = static_cast<std::int64_t>(st.st_size);
        entry.modifiedNanos = unixNanos(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
      } else {
        entry.type = FileInfo::Type::Other;
      }
    }
    entries.push_back(std::move(entry));
  }
  // Names are ordered by byte value, so "B" sorts before "a".
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace zz::fs
