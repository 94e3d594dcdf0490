#pragma once
// Naming of converted files: the name changes whenever the source file's
// size or modification time changes, so a stale conversion is never served.
#include <cstdint>
#include <string>
#include <string_view>

namespace zz::library {

// "v1:<song id>:<modification time in ns>:<size in bytes>".
std::string conversionKey(std::string_view songID, std::int64_t modifiedNanos, std::int64_t size);

// "flac-<32 hex digits>.flac": the "flac" identifier of the conversion key.
std::string convertedFileName(std::string_view songID, std::int64_t modifiedNanos,
                              std::int64_t size);

}  // namespace zz::library
