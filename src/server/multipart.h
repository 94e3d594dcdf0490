#pragma once
// The frame of a multipart/byteranges body (RFC 9110 section 14.6): the text
// around each range's bytes, laid out before sending so that the length of
// the whole body is known for Content-Length.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/range_header.h"

namespace zz::http {

struct MultipartLayout {
  std::string contentType;             // "multipart/byteranges; boundary=..."
  std::vector<std::string> partHeads;  // sent before the bytes of each range
  std::string tail;                    // the closing delimiter
  std::uint64_t length = 0;            // of the whole body
};

// `partType` may be empty, and then the parts carry no Content-Type.
MultipartLayout layoutByteRanges(std::string_view boundary, std::string_view partType,
                                 const std::vector<ByteRange>& ranges, std::uint64_t size);

// 32 random hexadecimal digits, so that a body is most unlikely to contain
// the delimiter.
std::string randomBoundary();

}  // namespace zz::http
