/*
 * Reads and writes whole files with POSIX calls, turning errno into errors that name the operation
 * and path. Every write goes through finish, which sets the mode, writes every byte, flushes and
 * closes. writeFileAtomic wraps it with a temporary file and a rename, both made through one
 * directory descriptor so they stay in the same directory.
 */
#include "lib/fs/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "lib/fs/unique_fd.h"

namespace zz::fs {
namespace {

std::unexpected<Error> sysError(std::string_view op, std::string_view path, int err) {
  // For example "open /d/x: Permission denied", with the kind taken from errno.
  return fail(errnoKind(err),
              std::string(op) + " " + std::string(path) + ": " + std::strerror(err));
}

Status writeAll(int fd, std::string_view content, std::string_view path) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("write", path, errno);
    }
    // write may take only part of the buffer; the loop resumes after the bytes written.
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes, flushes and closes; close errors count because some file systems
// report write failures only there.
Status finish(UniqueFd fd, std::string_view content, std::string_view path) {
  // Set here as well because open applies 0600 only when it creates the file; a truncated existing
  // file would otherwise keep its mode.
  if (::fchmod(fd.get(), 0600) != 0) return sysError("chmod", path, errno);
  if (auto ok = writeAll(fd.get(), content, path); !ok) return ok;
  if (::fsync(fd.get()) != 0) return sysError("sync", path, errno);
  // release keeps the holder from closing the descriptor a second time.
  if (::close(fd.release()) != 0) return sysError("close", path, errno);
  return {};
}

}  // namespace

Result<std::optional<std::string>> readFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // A missing file is the one open failure returned as an empty value, not an error.
    if (errno == ENOENT) return std::optional<std::string>();
    return sysError("open", path, errno);
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("read", path, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(out));
}

Status makeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return fail(ErrorKind::invalid, "mkdir: empty path");
  std::filesystem::path prefix;
  for (const auto& part : std::filesystem::path(path)) {
    prefix /= part;
    // The root, . and .. are joined into the prefix but never created; a trailing slash yields an
    // empty component, also skipped.
    if (part.empty() || part == "/" || part == "." || part == "..") continue;
    if (::mkdir(prefix.c_str(), mode) == 0) continue;
    int err = errno;
    struct stat st;
    if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    // An existing non-directory is reported as ENOTDIR: with a file named a, makeDirs("a/b") fails
    // on "a".
    return sysError("mkdir", prefix.string(), err == EEXIST ? ENOTDIR : err);
  }
  return {};
}

Status writeFile(const std::string& path, std::string_view content) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return sysError("open", path, errno);
  return finish(std::move(fd), content, path);
}

Status writeFileAtomic(const std::string& path, std::string_view tempName,
                       std::string_view content) {
  std::filesystem::path target(path);
  std::string name = target.filename().string();
  std::string tmp(tempName);
  // The temporary name must be a plain name distinct from the target's, since both are resolved in
  // the same directory.
  if (name.empty() || tmp.empty() || tmp.find('/') != std::string::npos || tmp == name)
    return fail(ErrorKind::invalid, "write " + path + ": invalid file or temporary name");
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::string tmpPath = (dir / tmp).string();

  UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirFd) return sysError("open", dir.string(), errno);
  UniqueFd fd(::openat(dirFd.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return sysError("open", tmpPath, errno);
  auto ok = finish(std::move(fd), content, tmpPath);
  if (ok && ::renameat(dirFd.get(), tmp.c_str(), dirFd.get(), name.c_str()) != 0)
    ok = sysError("rename", tmpPath, errno);
  if (!ok) {
    ::unlinkat(dirFd.get(), tmp.c_str(), 0);
    return ok;
  }
  ::fsync(dirFd.get());
  return {};
}

Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return sysError("remove", path, errno);
  return {};
}

}  // namespace zz::fs
