/*
 * Serves FLAC conversions of ALAC files from a cache directory. Open bounds the call by
 * kLosslessTimeout and waits for a slot; convert then names the target after the source's stat,
 * and either reuses an existing file, touching its time for trimming, or probes the source,
 * prunes, encodes with ffmpeg into a TempFile, checks the output size and that the source did not
 * change, and renames the result into place. prune removes leftover .part files and evicts
 * converted files beyond a byte budget. probe and run are replaceable members, and convert calls
 * only through them.
 */
#include "library/cache/lossless_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "lib/fs/file_io.h"
#include "lib/fs/root.h"
#include "lib/process/run.h"
#include "library/cache/cache_eviction.h"
#include "library/cache/conversion_key.h"
#include "library/cache/lossless_encoder.h"
#include "library/probe/probe.h"

namespace zz::library {
namespace {

// Builds "op path: reason" from errno, with the error kind chosen by errnoKind.
Error sysError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += std::strerror(err);
  return {errnoKind(err), std::move(text)};
}

// An absolute form, so that ffmpeg can never read the output name as a
// protocol ("name:...") and a later change of working directory is harmless.
std::string absolute(std::string dir) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(dir, ec);
  // If the absolute form cannot be found, the path is kept as given.
  return ec ? dir : abs.lexically_normal().string();
}

// The probe and ffmpeg both read the source from its current position, so convert rewinds it
// before each of them.
zz::Status rewind(int fd) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return fail(sysError("seek", "source", errno));
  return {};
}

// A regular file opened for reading, or nothing.
std::optional<UniqueFd> openRegular(const std::string& path) {
  // O_NOFOLLOW makes a symlink at the name fail to open, which counts as a miss.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::nullopt;
  auto info = fs::stat(fd.get());
  if (!info || !info->regular()) return std::nullopt;
  return fd;
}

// The temporary output of one conversion; removed unless kept.
class TempFile {
 public:
  static Result<TempFile> create(const std::string& dir) {
    std::string pattern = dir + "/encoding-XXXXXXXXXXXX.part";
    // The suffix length 5 covers ".part", so only the X's are replaced; the descriptor is closed
    // because ffmpeg writes by path.
    int fd = ::mkostemps(pattern.data(), 5, O_CLOEXEC);
    if (fd < 0) return fail(sysError("create", pattern, errno));
    ::close(fd);
    return TempFile(std::move(pattern));
  }
  TempFile(TempFile&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    // The destructor removes the file unless commit or a move cleared the path.
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  // Renames the file to `target`; afterwards there is nothing to remove.
  zz::Status commit(const std::string& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return fail(sysError("rename", path_, errno));
    // Clearing the path keeps the destructor from deleting the renamed file.
    path_.clear();
    return {};
  }

 private:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

LosslessCache::LosslessCache(std::string dir, int slots)
    : probe(Probe),
      run([](const Context& ctx, const process::Command& cmd) { return process::Run(ctx, cmd); }),
      dir_(absolute(std::move(dir))),
      slot_(slots) {}

Result<UniqueFd> LosslessCache::Open(const Context& ctx, int source, std::string_view songID) {
  Context bounded = Context::withTimeout(ctx, kLosslessTimeout);
  auto lease = slot_.acquire(bounded);
  // A wait that times out or is cancelled fails as cancelled, with the bounded context's error.
  if (!lease) return fail(ErrorKind::cancelled, bounded.error());
  return convert(bounded, source, songID);
}

Result<UniqueFd> LosslessCache::convert(const Context& ctx, int source, std::string_view songID) {
  auto before = fs::stat(source);
  if (!before) return fail(before.error());
  if (auto made = fs::makeDirs(dir_); !made) return fail(made.error());
  // The name depends on the source's size and time, so a changed source gets a new name; the old
  // file stays until prune evicts it.
  const std::string target =
      dir_ + "/" + convertedFileName(songID, before->modifiedNanos, before->size);

  if (auto hit = openRegular(target)) {
    // The modification time records the last use for trimming.
    ::futimens(hit->get(), nullptr);
    return std::move(*hit);
  }

  if (auto st = rewind(source); !st) return fail(st.error());
  auto meta = probe(ctx, source);
  if (!meta) return fail(meta.error());
  if (!convertibleLossless(*meta))
    return fail(ErrorKind::invalid, std::string(kUnsupportedLossless));
  if (auto st = rewind(source); !st) return fail(st.error());
  // Room is made before encoding; the budget counts only files already converted.
  if (auto st = prune(kLosslessBudget); !st) return fail(st.error());

  auto temp = TempFile::create(dir_);
  if (!temp) return fail(temp.error());
  process::Command cmd;
  cmd.program = "ffmpeg";
  cmd.args = flacEncoderArgs(meta->BitDepth, temp->path());
  cmd.stdinFd = source;
  // Any tool failure is reported as kLosslessEncodingFailed, keeping the kind of the run error.
  if (auto st = run(ctx, cmd); !st)
    return fail(st.error().kind, std::string(kLosslessEncodingFailed));

  struct stat out {};
  if (::stat(temp->path().c_str(), &out) != 0) return fail(sysError("stat", temp->path(), errno));
  // An output beyond kLosslessMaxFile means ffmpeg hit its -fs stop; an empty one is rejected as
  // well. Returning here lets TempFile delete the output.
  if (out.st_size <= 0 || static_cast<std::uint64_t>(out.st_size) > kLosslessMaxFile)
    return fail(ErrorKind::invalid, std::string(kLosslessTooLarge));

  auto after = fs::stat(source);
  if (!after) return fail(after.error());
  // A size or time differing from the stat taken before encoding discards the output with a busy
  // error.
  if (after->size != before->size || after->modifiedNanos != before->modifiedNanos)
    return fail(ErrorKind::busy, std::string(kSourceChanged));

  if (auto st = temp->commit(target); !st) return fail(st.error());
  // The committed file is opened again by name for the caller.
  UniqueFd fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return fail(sysError("open", target, errno));
  return fd;
}

zz::Status LosslessCache::prune(std::uint64_t budget) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(dir_.c_str()));
  if (!dir) return fail(sysError("list", dir_, errno));
  const int dfd = ::dirfd(dir.get());

  std::vector<CacheEntry> entries;
  // errno is cleared before each readdir, so a null result with errno still 0 means the end of the
  // listing.
  errno = 0;
  while (const dirent* d = ::readdir(dir.get())) {
    std::string_view name = d->d_name;
    if (name.ends_with(".part")) {
      // Only the slot holder prunes, so no conversion owns these any more.
      ::unlinkat(dfd, d->d_name, 0);
    } else if (name.ends_with(".flac")) {
      struct stat st {};
      // Only regular files count toward the budget; symlinks and other entries are left alone.
      if (::fstatat(dfd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
        entries.push_back({std::string(name), static_cast<std::uint64_t>(st.st_size),
                           fs::unixNanos(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)});
      }
    }
    errno = 0;
  }
  if (errno != 0) return fail(sysError("list", dir_, errno));

  // A file that is already gone (ENOENT) is not an error.
  for (const auto& e : evictions(std::move(entries), budget)) {
    if (::unlinkat(dfd, e.name.c_str(), 0) != 0 && errno != ENOENT)
      return fail(sysError("remove", dir_ + "/" + e.name, errno));
  }
  return {};
}

}  // namespace zz::library
