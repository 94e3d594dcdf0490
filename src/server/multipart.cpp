#include "server/multipart.h"

#include <sys/random.h>

#include <array>
#include <atomic>
#include <cstring>

#include "util/hex.h"
#include "util/time.h"

namespace zz::http {

MultipartLayout layoutByteRanges(std::string_view boundary, std::string_view partType,
                                 const std::vector<ByteRange>& ranges, std::uint64_t size) {
  MultipartLayout out;
  out.contentType = "multipart/byteranges; boundary=" + std::string(boundary);
  for (const auto& r : ranges) {
    // The line break before a delimiter belongs to the delimiter.
    std::string head = out.partHeads.empty() ? "--" : "\r\n--";
    head += boundary;
    head += "\r\n";
    if (!partType.empty()) {
      head += "Content-Type: ";
      head += partType;
      head += "\r\n";
    }
    head += "Content-Range: bytes " + std::to_string(r.first) + "-" + std::to_string(r.last()) +
            "/" + std::to_string(size) + "\r\n\r\n";
    out.length += head.size() + r.length;
    out.partHeads.push_back(std::move(head));
  }
  out.tail = "\r\n--" + std::string(boundary) + "--\r\n";
  out.length += out.tail.size();
  return out;
}

std::string randomBoundary() {
  std::array<char, 16> bytes{};
  if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    // The delimiter only has to be unlikely in the body, not secret: without
    // the kernel's source, the clock and a counter still differ per answer.
    static std::atomic<std::uint64_t> counter{0};
    std::int64_t now = Time::now().unixNanos();
    std::uint64_t n = counter.fetch_add(1) * 0x9E3779B97F4A7C15ull;
    std::memcpy(bytes.data(), &now, sizeof now);
    std::memcpy(bytes.data() + sizeof now, &n, sizeof n);
  }
  return toHex(std::string_view(bytes.data(), bytes.size()));
}

}  // namespace zz::http
