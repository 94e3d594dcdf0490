#pragma once
// A directory handle that every file of the music collection is opened
// through. Paths are relative, "/"-separated; any path that would resolve
// outside the directory (".." components, absolute paths, symbolic links
// pointing out) is refused by the kernel (openat2 with RESOLVE_BENEATH).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/fs/unique_fd.h"
#include "util/result.h"

namespace zz::fs {

struct FileInfo {
  enum class Type { Regular, Directory, Symlink, Other };
  Type type = Type::Other;
  std::int64_t size = 0;
  std::int64_t modifiedNanos = 0;  // since 1970-01-01T00:00:00Z
  bool regular() const { return type == Type::Regular; }
};

// A file time as nanoseconds since 1970-01-01T00:00:00Z. Outside what 64
// bits of nanoseconds hold (1677-09-21 to 2262-04-11) it is the nearest end
// of that range: later times stay later, never wrapping round to the past.
std::int64_t unixNanos(std::int64_t sec, std::int64_t nsec);

// fstat of an open descriptor.
Result<FileInfo> stat(int fd);

// An open file and what fstat said of it on opening.
struct OpenedFile {
  UniqueFd fd;
  FileInfo info;
};

struct DirEntry {
  std::string name;
  FileInfo::Type type = FileInfo::Type::Other;  // from the listing; links are not followed
  // Size and modification time of a regular file; filled by listWithInfo.
  std::int64_t size = 0;
  std::int64_t modifiedNanos = 0;
};

class Root {
 public:
  static Result<Root> open(const std::string& dir);

  Root(Root&&) noexcept = default;
  Root& operator=(Root&&) noexcept = default;

  // Opens a file for reading. Never blocks on a named pipe: the descriptor is
  // opened non-blocking and made blocking again only when it is a regular
  // file. "." names the root itself.
  Result<UniqueFd> openFile(std::string_view relPath) const;
  // The same, with the file's facts from the check on opening.
  Result<OpenedFile> openFileWithInfo(std::string_view relPath) const;
  Result<UniqueFd> openDirectory(std::string_view relPath) const;
  // The entries of a directory other than "." and "..", sorted by name bytes.
  // The error text "permission denied" marks a listing refused by the system.
  Result<std::vector<DirEntry>> list(std::string_view relPath) const;
  // As list, and each regular file examined (not followed) for its size and
  // modification time: one call per file, without opening it. An entry that
  // can't be examined gets type Other.
  Result<std::vector<DirEntry>> listWithInfo(std::string_view relPath) const;

  // Whether the path the handle was opened with still names the directory
  // the handle holds (false once that was moved, removed or mounted over).
  bool atPath() const;
  // Makes this handle hold the directory of `other`. The descriptor number
  // stays and is replaced in one step, so calls running on other threads
  // meanwhile use either directory, never a closed or reused descriptor.
  Status takeOver(const Root& other);

  // Releases the directory; later calls fail as on a bad descriptor.
  void close() { fd_.reset(); }

  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }

 private:
  Root(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  Result<std::vector<DirEntry>> listing(std::string_view relPath, bool withInfo) const;
  UniqueFd fd_;
  std::string path_;
};

}  // namespace zz::fs
