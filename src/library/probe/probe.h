#pragma once
// Reading an audio file's facts and tags with ffprobe, and its embedded
// picture with ffmpeg. The tools never see a path of the music tree: the
// caller's open file becomes their standard input and they are told to read
// /proc/self/fd/0, restricted to local protocols and the audio containers.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "library/catalog/model.h"
#include "util/context.h"
#include "util/result.h"

namespace zz::library {

inline constexpr std::size_t kProbeOutputLimit = 2097152;
inline constexpr std::size_t kCoverOutputLimit = 4194304;
// The data memory of one cover extraction: a picture of some 8000 x 8000
// pixels decodes in it, a small file that decodes to gigabytes fails.
inline constexpr std::uint64_t kCoverDataLimit = 256ull << 20;
inline constexpr std::chrono::seconds kMediaToolTimeout{20};

// Probes the open audio file `fd`, within 20 seconds of `ctx`.
Result<Metadata> Probe(const Context& ctx, int fd);

// The first frame of the first video stream of `fd` (its embedded picture)
// as JPEG, scaled to fit 512x512; the bytes are returned unchecked.
Result<std::string> ExtractCover(const Context& ctx, int fd);

}  // namespace zz::library
