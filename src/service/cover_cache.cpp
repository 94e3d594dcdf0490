/*
 * Keeps extracted cover pictures as files named after the song identifier and its modification
 * time, and remembers songs whose extraction failed. read and store both build the name through
 * coverCacheName and give up when it comes back empty, so an identifier with any character other
 * than letters, digits and '-' is never cached. store writes under a random temporary name through
 * fs::writeFileAtomic. FailedCovers keeps one size and modification-time pair per song under a
 * single mutex.
 */
#include "service/cover_cache.h"

#include <cstring>

#include "lib/crypto/random.h"
#include "lib/fs/file_io.h"

namespace zz::service {
namespace {

bool plainToken(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// "cover-" and a random decimal number, unique among concurrent writers.
Result<std::string> temporaryName() {
  auto bytes = crypto::randomBytes(sizeof(std::uint64_t));
  if (!bytes) return fail(bytes.error());
  std::uint64_t n = 0;
  std::memcpy(&n, bytes->data(), sizeof n);
  return "cover-" + std::to_string(n);
}

}  // namespace

std::string coverCacheName(std::string_view songID, std::int64_t modifiedNanos) {
  // The identifier becomes part of a path: only plain tokens may.
  if (!plainToken(songID)) return {};
  // For song "ab-12" modified at 5 ns the name is "ab-12-5.jpg"; a new modification time gives a
  // new name, so an outdated picture is not read.
  return std::string(songID) + "-" + std::to_string(modifiedNanos) + ".jpg";
}

std::optional<std::string> CoverCache::read(std::string_view songID,
                                            std::int64_t modifiedNanos) const {
  const std::string name = coverCacheName(songID, modifiedNanos);
  if (name.empty()) return std::nullopt;
  auto bytes = fs::readFile(dir_ + "/" + name);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

Status CoverCache::store(std::string_view songID, std::int64_t modifiedNanos,
                         std::string_view bytes) const {
  const std::string name = coverCacheName(songID, modifiedNanos);
  if (name.empty()) return fail(ErrorKind::invalid, "cover cache: unusable song identifier");
  if (auto made = fs::makeDirs(dir_, 0700); !made) return made;
  auto temp = temporaryName();
  if (!temp) return fail(temp.error());
  return fs::writeFileAtomic(dir_ + "/" + name, *temp, bytes);
}

bool FailedCovers::contains(std::string_view songID, std::int64_t size,
                            std::int64_t modifiedNanos) const {
  std::lock_guard lock(mu_);
  auto it = files_.find(std::string(songID));
  // A hit needs both the size and the modification time to be equal, so any change to the audio
  // file lets extraction run again.
  return it != files_.end() && it->second == std::pair(size, modifiedNanos);
}

void FailedCovers::add(std::string_view songID, std::int64_t size, std::int64_t modifiedNanos) {
  std::lock_guard lock(mu_);
  if (files_.size() >= 65536) files_.clear();
  files_[std::string(songID)] = {size, modifiedNanos};
}

}  // namespace zz::service
