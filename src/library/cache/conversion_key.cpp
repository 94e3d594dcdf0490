/*
 * Builds the versioned key of a conversion from song ID, source modification time and size, and
 * the cached file name as that key's "flac" ID plus ".flac".
 */
#include "library/cache/conversion_key.h"

#include "library/catalog/id.h"

namespace zz::library {

std::string conversionKey(std::string_view songID, std::int64_t modifiedNanos, std::int64_t size) {
  std::string key = "v1:";
  key += songID;
  key += ':';
  key += std::to_string(modifiedNanos);
  key += ':';
  key += std::to_string(size);
  return key;
}

std::string convertedFileName(std::string_view songID, std::int64_t modifiedNanos,
                              std::int64_t size) {
  return ID("flac", conversionKey(songID, modifiedNanos, size)) + ".flac";
}

}  // namespace zz::library
