#pragma once
// The cache of extracted pictures: one file per song state in
// DataDir/covers, named "<song id>-<modified ns>.jpg", holding exactly the
// bytes the extraction produced. Files are never removed by the server; a
// changed audio file gets a new name and its old picture stays behind.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "util/result.h"

namespace zz::service {

// The file name for a song state, or "" when the identifier is not a plain
// token of letters, digits and "-" and so can't name a file of the cache.
std::string coverCacheName(std::string_view songID, std::int64_t modifiedNanos);

class CoverCache {
 public:
  explicit CoverCache(std::string dir) : dir_(std::move(dir)) {}

  // The cached bytes; absent when there is no file or it can't be read.
  std::optional<std::string> read(std::string_view songID, std::int64_t modifiedNanos) const;

  // Creates the directory (0700) when needed and writes the bytes under a
  // random "cover-…" name (0600) that is renamed onto the final name, so a
  // reader never sees a partial file. The temporary file is removed when
  // writing or renaming fails.
  Status store(std::string_view songID, std::int64_t modifiedNanos, std::string_view bytes) const;

  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// Songs whose embedded picture could not be extracted, by the audio file's
// size and modification time: an extraction that failed (a picture too
// large to decode, a broken file) is not run again until the file changes.
// Thread-safe; holds at most 65536 songs, forgetting all when full.
class FailedCovers {
 public:
  bool contains(std::string_view songID, std::int64_t size, std::int64_t modifiedNanos) const;
  void add(std::string_view songID, std::int64_t size, std::int64_t modifiedNanos);

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::pair<std::int64_t, std::int64_t>> files_;
};

}  // namespace zz::service
