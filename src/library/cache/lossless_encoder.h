#pragma once
// What the converter accepts and how it calls ffmpeg.
#include <cstdint>
#include <string>
#include <vector>

#include "library/catalog/model.h"

namespace zz::library {

// The largest converted file kept; the encoder stops one byte past it.
inline constexpr std::uint64_t kLosslessMaxFile = 536870912;

// ALAC with 16 or 24 bits per sample and 1 to 8 channels.
bool convertibleLossless(const Metadata& m);

// The ffmpeg arguments that read the ALAC audio of standard input and write
// FLAC of the same bit depth to `output`, stopping past the size cap.
std::vector<std::string> flacEncoderArgs(std::int64_t bitDepth, const std::string& output);

}  // namespace zz::library
