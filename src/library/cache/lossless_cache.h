#pragma once
// ALAC songs converted to FLAC with ffmpeg, kept in a directory of the data
// directory under a name derived from the song and the state of its file,
// and trimmed to a byte budget, least recently used first. One conversion
// (or cache hit) runs at a time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "lib/fs/unique_fd.h"
#include "lib/process/child.h"
#include "library/cache/lossless_encoder.h"
#include "library/catalog/model.h"
#include "util/context.h"
#include "util/result.h"
#include "util/slots.h"

namespace zz::library {

inline constexpr std::uint64_t kLosslessBudget = 536870912;
inline constexpr std::chrono::seconds kLosslessTimeout{120};

inline constexpr std::string_view kUnsupportedLossless = "unsupported lossless source";
inline constexpr std::string_view kLosslessEncodingFailed = "lossless encoding failed";
inline constexpr std::string_view kLosslessTooLarge = "lossless cache file too large";
inline constexpr std::string_view kSourceChanged = "source changed during encoding";

class LosslessCache {
 public:
  using ProbeFn = std::function<Result<Metadata>(const Context&, int fd)>;
  using RunFn = std::function<zz::Status(const Context&, const process::Command&)>;

  // `dir` is created on first use; `slots` is the number of calls of Open
  // that may proceed at once.
  explicit LosslessCache(std::string dir, int slots = 1);
  LosslessCache(const LosslessCache&) = delete;
  LosslessCache& operator=(const LosslessCache&) = delete;

  // A descriptor open for reading on the FLAC form of the ALAC file `source`
  // (an open, seekable file whose position does not matter), converting it
  // first unless a converted file for the same song, size and modification
  // time exists. Takes at most 120 seconds of `ctx`, waiting included.
  Result<UniqueFd> Open(const Context& ctx, int source, std::string_view songID);

  // Removes leftover temporary files and then the least recently used
  // converted files until they take at most `budget` bytes.
  zz::Status prune(std::uint64_t budget);

  const std::string& directory() const { return dir_; }

  // The probe and the tool runner; replaceable so that tests can watch or
  // break them.
  ProbeFn probe;
  RunFn run;

 private:
  Result<UniqueFd> convert(const Context& ctx, int source, std::string_view songID);

  const std::string dir_;
  Slots slot_;
};

}  // namespace zz::library
