#include "library/cache/lossless_encoder.h"

namespace zz::library {

bool convertibleLossless(const Metadata& m) {
  return m.Codec == "alac" && (m.BitDepth == 16 || m.BitDepth == 24) && m.Channels >= 1 &&
         m.Channels <= 8;
}

std::vector<std::string> flacEncoderArgs(std::int64_t bitDepth, const std::string& output) {
  // Only the MOV demuxer may read the input, and only from the descriptor
  // handed over: the tool never sees a path of the music tree. "-fs" is one
  // byte above the accepted size so that an oversized result is detectable.
  return {"-nostdin",
          "-v",
          "error",
          "-protocol_whitelist",
          "file,pipe",
          "-format_whitelist",
          "mov",
          "-i",
          "/proc/self/fd/0",
          "-map",
          "0:a:0",
          "-vn",
          "-sn",
          "-dn",
          "-map_metadata",
          "-1",
          "-c:a",
          "flac",
          "-sample_fmt",
          bitDepth == 24 ? "s32" : "s16",
          "-bits_per_raw_sample",
          std::to_string(bitDepth),
          "-compression_level",
          "0",
          "-threads",
          "1",
          "-fs",
          std::to_string(kLosslessMaxFile + 1),
          "-f",
          "flac",
          "-y",
          output};
}

}  // namespace zz::library
